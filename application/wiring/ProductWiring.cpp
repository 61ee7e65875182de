#include "application/wiring/ProductWiring.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/session/AirPlayInstall.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/document/Document.h"
#include "application/document/MediaStates.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFMJPEGCodec.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFVTCodec.h"
#include "application/engine/input/FFVideoDecoder.h"
#include "application/engine/input/NetworkServers.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/Settings.h"
#include "application/engine/playback/FFAudioDigitalOutUnit.h"
#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/FFVideoOutput.h"
#include "application/engine/video/RendererFactory.h"
#include "application/media/DirectoryListing.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/speech/SubtitleSpeaker.h"
#include "application/player/Media.h"
#include "application/player/MediaBackEnds.h"
#include "application/player/Player.h"
#include "application/player/RemoteWebMedia.h"
#include "application/player/UnifiedFileManager.h"
#include "application/menus/MainMenu.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/playlist/MediaItem.h"
#include "application/remote/OpenServerViewController.h"
#include "application/remote/OpenURLWindowController.h"
#include "application/remote/YTDLPController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/shell/SaveFailureAlerts.h"
#include "application/shell/ShortcutTables.h"
#include "application/subtitles/loaders/SubtitleArchives.h"
#include "application/foundation/Localization.h"
#include "application/foundation/SettingsRecovery.h"
#include "application/tools/BookmarksWindow.h"
#include "application/tools/NameWindows.h"
#include "application/tools/inspector/Inspector.h"
#include "application/tools/PresetManageWindows.h"
#include "application/tools/SeekToWindow.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/view/PictureInPicture.h"
#include "application/window/view/PlayerView.h"
#include "platform/dispatch/Dispatch.h"
#include "application/wiring/DocumentAirPlay.h"
#include "application/wiring/EmbeddedSubtitleConsumer.h"
#include "application/wiring/ServerAdapter.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/View.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/quartzcore/Layer.h"
#include "platform/quartzcore/LayerCompositor.h"
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/system/ProcessMemory.h"
#include "platform/foundation/NumberText.h"
#include "application/panels/media/PanelInterfaces.h"
#include "application/panels/playlist/PlaylistPanelView.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/TrackItems.h"
#include "server-framework/NetworkFileHandle.h"

using namespace platform;

namespace tavren {

const ProductWiring::Hook* ProductWiring::hook(std::string_view name) const {
    for (const auto& h : hooks)
        if (h.name == name) return &h;
    return nullptr;
}

void updateDisplayDepth() {
    auto screen = Screen::main();
    // 24 bits per pixel is 8 bits a channel; anything deeper asks the video output for deep-colour pictures.
    setDisplayIsDeep(screen && screen->depth > 24);
}

namespace {

// The document hooks: what a document asks of the application object and its delegate.
DocumentHooks productDocumentHooks() {
    DocumentHooks hooks;
    hooks.updateSleepAssertions = [] {
        if (auto app = Application::shared()) app->updateSleepAssertions();
    };
    hooks.updateNowPlayingInfo = [] {
        auto app = Application::shared();
        if (auto delegate = app ? std::dynamic_pointer_cast<AppDelegate>(app->delegate()) : nullptr)
            delegate->nowPlaying()->update();
    };
    hooks.mainPlayerWindow = []() -> std::shared_ptr<PlayerWindow> {
        auto app = Application::shared();
        auto window = app ? app->mainPlayerWindow() : nullptr;
        if (!window) return nullptr;
        for (const auto& document : DocumentController::shared()->documents())
            for (const auto& playerWindow : document->playerWindows())
                if (playerWindow && playerWindow->window() == window) return playerWindow;
        return nullptr;
    };
    // The document's refresh requests reach the main menu's submenu of that name (from any thread; the bits are
    // ORed on the main queue).
    hooks.menuNeedsUpdate = [](const std::string& menu, uint64_t mask) {
        // The application's menu is read on the main thread only.
        auto mark = [menu, mask] {
            if (auto mainMenu = MainMenu::shared())
                if (auto submenu = mainMenu->submenuNamed(menu)) submenu->setNeedsUpdate(mask);
        };
        if (DispatchQueue::isMainThread()) mark();
        else DispatchQueue::main()->async(mark);
    };
    hooks.showAlert = [](const std::string& message, const std::string& informative,
                         const std::shared_ptr<platform::Window>& window) {
        if (informative.empty()) std::fprintf(stderr, "tavren: %s\n", message.c_str());
        else std::fprintf(stderr, "tavren: %s (%s)\n", message.c_str(), informative.c_str());
        DispatchQueue::main()->async([message, informative, window] { showAlert(message, informative, window); });
    };
    // Saved playlists: the names a new one must avoid, and the list read again once a playlist was filed.
    hooks.savedPlaylistNames = [] {
        std::vector<std::string> names;
        if (auto app = Application::shared())
            for (const auto& playlist : app->playlists()) names.push_back(playlist.name);
        return names;
    };
    hooks.savedPlaylistsDidChange = [] {
        // Read off the main thread, as at launch (a large playlist takes a moment); the list arrives on the main queue.
        platform::DispatchQueue::global()->async([] {
            if (auto app = Application::shared()) app->loadPlaylists();
        });
    };
    // Naming an untitled playlist, a video filter preset or an equaliser preset: the add-name sheet over the
    // inspector while it is key (under the control of the matching panel), else over the player window; a named
    // playlist: the manage window.
    hooks.showAddNameSheet = [](ControlPanelTab kind, const std::shared_ptr<PlayerWindow>& window,
                                const std::vector<std::string>& names,
                                std::function<void(std::optional<std::string>)> completion) {
        const std::string prompt = localized(kind == ControlPanelTab::video   ? "AddName > Enter filter preset name."
                                             : kind == ControlPanelTab::audio ? "AddName > Enter equalizer preset name."
                                                                              : "AddName > Enter playlist name.");
        if (beginInspectorNameSheet(kind, prompt, names, completion)) return;
        auto parent = window ? window->window() : nullptr;
        if (!parent) return;
        // The panel the name belongs to comes up first (the playlist's for its name, the video or audio panel for
        // a preset); the sheet follows a quarter of a second later, once the panel is in place, and hangs from the
        // panel's control (the playlist's name button, the first preset row). Without a player view it takes the
        // window's usual place.
        auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window);
        auto bridge = impl ? std::dynamic_pointer_cast<PlayerViewBridge>(impl->playerView()) : nullptr;
        auto view = bridge ? bridge->playerView() : nullptr;
        if (!view) {
            AddNameWindowController::make()->beginSheet(parent, prompt, names, nullptr, std::move(completion));
            return;
        }
        const bool shown = view->isPanelShown(kind);
        if (!shown) view->showPanel(kind);
        std::weak_ptr<PlayerView> weakView = view;
        // When the sheet ends, the controls it was asked from stay on screen: a pending hide is cancelled.
        completion = [weakView, completion = std::move(completion)](std::optional<std::string> name) {
            if (completion) completion(std::move(name));
            if (auto v = weakView.lock()) v->cancelHideUI();
        };
        std::weak_ptr<Window> weakParent = parent;
        auto begin = [weakView, weakParent, kind, prompt, names, completion = std::move(completion)]() mutable {
            auto view = weakView.lock();
            auto parent = weakParent.lock();
            if (!view || !parent) return;
            std::shared_ptr<View> anchor;
            if (view->isPanelShown(kind)) {
                auto entry = view->panels().find(kind);
                if (entry != view->panels().end()) anchor = nameSheetPositionView(kind, entry->second.view);
            }
            AddNameWindowController::make()->beginSheet(parent, prompt, names, anchor, std::move(completion));
        };
        if (shown) begin();
        else DispatchQueue::main()->asyncAfter(0.25, std::move(begin));
    };
    // A player window places the add-name sheet under the control it was begun with.
    hooks.nameSheetAnchor = [](const Window& sheet) -> std::shared_ptr<View> {
        auto naming = std::dynamic_pointer_cast<AddNameWindowController>(sheet.windowController());
        return naming ? naming->positionView.lock() : nullptr;
    };
    hooks.showPlaylistsManageWindow = [](const std::string& playlistName) {
        if (auto app = Application::shared()) app->showPlaylistsManageWindow(playlistName);
    };
    // The preset manage windows; a double-clicked preset goes to the main player window (video) or its document.
    hooks.showVideoEQPresetsManageWindow = [] {
        if (auto windows = EQPresetsManageWindows::shared()) windows->showVideoEQPresetsManageWindow();
    };
    hooks.showAudioEQPresetsManageWindow = [] {
        if (auto windows = EQPresetsManageWindows::shared()) windows->showAudioEQPresetsManageWindow();
    };
    // The jump-to-time window, run application-modally.
    hooks.runSeekToTimeWindow = [](double duration) { return SeekToViewController::runModal(duration); };
    // The bookmarks sheet over the store of per-media bookmarks; a double-clicked row seeks the document to that
    // row's own time.
    hooks.showBookmarksSheet = [](Document& document, const std::shared_ptr<PlayerWindow>& window, const URL& mediaURL,
                                  double time, bool listOnly, std::function<void(long)> completion) {
        auto parent = window ? window->window() : nullptr;
        if (!parent) return;
        auto controller = BookmarksWindowController::make(
            {[](const URL& url) { return MediaBookmarks::mediaBookmarks(url); },
             [](const std::vector<Chapter>& list, const URL& url) { MediaBookmarks::setMediaBookmarks(list, url); }});
        std::weak_ptr<Document> weak =
            std::static_pointer_cast<Document>(std::const_pointer_cast<Object>(document.shared_from_this()));
        controller->seekToBookmark = [weak](const Chapter& bookmark) {
            if (auto self = weak.lock()) self->seekToBookmarkTime(bookmark.time.seconds);
        };
        controller->beginSheet(parent, mediaURL, time, listOnly, std::move(completion));
    };
    // The tool windows this build has: the add-name sheet, the bookmarks sheet, the jump-to-time window, the Open URL
    // dialog and the open-server window.
    hooks.hasToolWindow = [](const std::string& name) {
        return name == "addName" || name == "bookmarks" || name == "seekTo" || name == "openURL" ||
               name == "serverBrowser";
    };
    // The audio panel's pop-ups take their menus from the main menu's builders.
    hooks.audioEQMenuItems = [](const std::shared_ptr<Document>& document) { return makeAudioEQMenu(document); };
    hooks.trackSummaryText = [](const Document& document, const std::shared_ptr<Track>& only) {
        auto player = document.player();
        return player ? trackSummaryLines(player->media(), *player, only) : std::string();
    };
    hooks.plainTrackSummary = [](const Track& track) {
        TrackSummaryOptions options;
        options.textOnly = true;
        options.simplified = true;
        return trackSummary(track, options, std::nullopt).utf8();
    };
    hooks.audioDeviceMenuItems = [](const View& popUp) {
        auto panel = PanelView::enclosing(popUp);
        auto styles = panel ? panel->menuStyle : std::make_shared<MenuStyle>(Theme::dark);
        return makeAudioDeviceMenuItems(textStyles({TextStyleKey::normal, TextStyleKey::static_}, styles->textStyles()),
                                        "changeAudioDevice:");
    };
    hooks.markAudioDeviceItem = [](Menu& menu, const std::shared_ptr<AudioDevice>& device) {
        markAudioDeviceItem(menu, device);
    };
    installDocumentAirPlayHooks(hooks);
    return hooks;
}

// Enough that the decoder's and the outputs' threads seldom wait for one another's pool.
constexpr int kAllocatorPools = 8;

ProductWiring install() {
    ProductWiring wiring;
    auto real = [&wiring](std::string name, std::string note) {
        wiring.hooks.push_back({std::move(name), ProductWiring::Provision::real, std::move(note)});
    };
    auto none = [&wiring](std::string name, std::string note) {
        wiring.hooks.push_back({std::move(name), ProductWiring::Provision::none, std::move(note)});
    };
    // Settings, playback positions and windows that cannot be saved are told to the user in one alert.
    observeSaveFailures();
    real("saveFailureAlerts", "a store that cannot be saved: one alert, retried until it saves");

    // The allocator's pools: a few, shared by every thread (the decoder's threads would otherwise each keep a pool
    // of their own, a few megabytes apiece, growing apart over a film).
    if (platform::limitAllocatorPools(kAllocatorPools))
        real("Process.allocatorPools", "at most " + std::to_string(kAllocatorPools) +
                                           " allocator pools, shared by every thread");
    else
        none("Process.allocatorPools", "this allocator takes no limit on its pools");

    // Opening and playing. How long an open waits on a server (or a local pipe) that gives nothing: 15 s to connect
    // and 30 s for each read unless TAVREN_NETWORK_TIMEOUTS gives other seconds ("connect,read", for a slow link);
    // the GStreamer back end waits the two together for its whole opening.
    if (const char* given = std::getenv("TAVREN_NETWORK_TIMEOUTS"); given && *given) {
        // Two numbers in the C locale's form, each read whole.
        const std::string_view text(given);
        const size_t comma = text.find(',');
        const auto connectSeconds = comma == text.npos ? std::nullopt : platform::wholeNumber(text.substr(0, comma));
        const auto readSeconds = comma == text.npos ? std::nullopt : platform::wholeNumber(text.substr(comma + 1));
        if (connectSeconds && readSeconds && *connectSeconds > 0 && *readSeconds > 0 && *connectSeconds <= 3600 &&
            *readSeconds <= 3600)
            FFNetworkTimeouts::set(*connectSeconds, *readSeconds);
        else
            std::fprintf(stderr, "tavren: TAVREN_NETWORK_TIMEOUTS is not \"connect,read\" in seconds; ignored\n");
    }
    MediaBackEnds::reset();
    real("MediaBackEnds.opener", "FFmpeg opens every media but those meant for the GStreamer back end, which opens them");
    real("MediaBackEnds.opener.qt", "QTMedia: the GStreamer back end opens forced, codec-bound and live-web media");
    Player::setImplFactory(ImplType::ff, [](std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media) {
        return std::static_pointer_cast<PlayerImpl>(FFPlayer::make(std::move(owner), std::move(media)));
    });
    real("Player.implFactory", "FFPlayer, the FFmpeg back end");
    Player::setRendererFactory([](RendererMode mode, const std::shared_ptr<PlayerRendererDelegate>& delegate) {
        return makePlayerRenderer(mode, delegate);
    });
    real("Player.rendererFactory", "the video output's display-link and sample-buffer renderers");
    FFPlayer::setSubtitleConsumerMaker(
        [](const std::shared_ptr<SubtitleLoader>& loader) { return EmbeddedSubtitleConsumer::make(loader); });
    real("FFPlayer.subtitleConsumerMaker", "embedded subtitle packets go to their stream's loader and track");
    QTPlayer::setSubtitleConsumerMaker(
        [](const std::shared_ptr<SubtitleLoader>& loader) { return EmbeddedSubtitleConsumer::make(loader); });
    real("QTPlayer.subtitleConsumerMaker",
         "the second back end's reader of a local film's subtitle streams feeds their loaders and tracks");

    // Views draw their layers through the layer tree.
    View::setLayerFactory([] { return Layer::make(); });
    View::setLayerCompositor([](GraphicsContext& context, Layer& layer, Rect) { LayerCompositor::render(layer, context); });
    real("View.layerFactory", "quartzcore layers, composited into the view's drawing");
    View::setLayerDrawsNothing([](const Layer& layer) { return LayerCompositor::drawsNothing(layer); });
    real("View.layerDrawsNothing", "quartzcore's answer: kept view drawings hold only layers that draw nothing");

    // Each player layer a document makes gets the subtitle overlays through equipPlayerLayer().
    real("PlayerLayer.subtitleOverlayFactory", "SubtitleOverlay: shots as sublayers of the player layer's subtitle containers");
    // Tracks that carry a libass processor (ASS/SSA) are drawn by libass; every other track by the built-in renderer.
    SubtitleOverlay::setProcessorRendererFactory(makeLibassRendererFactory());
    real("SubtitleOverlay.processorRendererFactory",
         "libass draws tracks with a libass processor (ASS/SSA), the built-in renderer the others");
    // Subtitle speakers (SubtitleSpeaker) make their synthesizers through this factory.
    SpeechSynthesizer::setFactory([] { return makeESpeakSynthesizer(); });
    real("SpeechSynthesizer.factory", "espeak-ng on one synthesis thread, each speaking synthesizer on its own audio stream");

    // The screen.
    updateDisplayDepth();
    real("displayIsDeep", "from the main screen's depth; the shell updates it when screens change");

    // Saved servers and folders.
    NetworkServers::setShared(std::make_shared<FarshoreServers>());
    real("NetworkServers.shared", "the server library's manager: addresses, credentials, listings, downloads");
    UnifiedFileManger::installAsSharedListing();
    real("DirectoryListing.shared", "local folders and saved-server folders");
    farshore::NetworkFileHandle::setWaitHook(nullptr);
    none("NetworkFileHandle.waitHook", "media open on the document's opening thread, never on the main thread");

    // The application's own tables and settings.
    installBuiltInShortcutPresets();
    // The codecs a device takes undecoded, as the settings read them: the audio layer's device of that identifier.
    defaults::setPassthroughLookup([](const std::string& identifier) -> std::optional<std::optional<std::vector<int64_t>>> {
        auto device = AudioDeviceManager::sharedManager()->audioDeviceForIdentifier(identifier);
        if (!device) return std::nullopt;
        if (!device->supportsDAO()) return std::optional<std::vector<int64_t>>();
        std::vector<int64_t> values;
        for (auto codec : device->supportedDAOCodecs()) values.push_back(static_cast<int64_t>(codec));
        return std::optional<std::vector<int64_t>>(std::move(values));
    });
    real("Settings.passthroughLookup", "the audio layer's devices: the pass-through codecs of the device with the identifier");
    real("ShortcutPresets.builtIn", "the \"Default.V1\" and \"Default.V2\" key tables, built on first use");
    installAirPlay(*UserDefaults::standard());
    real("AirPlay.install", "the AirPlay settings' registered defaults and the diagnostics log housekeeping");
    try {
        HLSOutputDirectory::removeSessionsDirectory();  // presentations of an earlier run are never reused
    } catch (const std::exception&) {
    }
    setAirPlayHLSStreamFactory(makeAirPlayHLSStreamFactory());
    real("AirPlay.hlsStreamFactory", "AirPlayHLSStreamImpl: remuxed fMP4 presentations served on the local server");
    installLoopbackReceiverDevice();
    real("AirPlay.routeDevices", "the route pickers list the loopback receiver; picking it starts the document's session");

    // The documents: one controller routes every open request; the documents reach the application through hooks.
    DocumentController::setShared(std::make_shared<DocumentController>());
    real("DocumentController.shared", "the product's controller; the shell reaches it through DocumentShell");
    setDocumentHooks(productDocumentHooks());
    real("Document.hooks", "sleep assertions, Now Playing and the main player window from the application, alerts");
    // A settings file the launch could not read: the user is told, in the alert, what was restored or reset.
    if (auto notice = settingsRecoveryNotice(UserDefaults::standard()->recovery()))
        if (const auto alert = documentHooks().showAlert) alert(notice->message, notice->informative, nullptr);
    real("Document.hooks.showAddNameSheet",
         "the add-name sheet over the inspector while it is key, else over the player window, names an untitled "
         "playlist or a new filter or equaliser preset; a player window hangs it under the control it names");
    real("Document.hooks.audioPanelMenus", "the audio panel's equaliser and device pop-ups from the main menu's builders");
    installPanelInterfaces();
    real("InterfaceBuilder.panels", "the \"MediaPanelView\" and \"PlaylistPanelView\" builders the player views load");
    SeekToViewController::registerInterfaceBuilder();
    {
        auto presetWindows = std::make_shared<EQPresetsManageWindows>();
        presetWindows->applyVideoEQ = [](const VideoEQ& eq) {
            auto main = documentHooks().mainPlayerWindow;
            if (auto window = std::dynamic_pointer_cast<PlayerWindowImpl>(main ? main() : nullptr))
                window->applyVideoEQ(eq, localized("State > Filter Preset"), std::string());
        };
        presetWindows->applyAudioEQ = [](const AudioEQ& eq) {
            auto main = documentHooks().mainPlayerWindow;
            auto window = main ? main() : nullptr;
            if (auto document = window ? window->document() : nullptr) document->applyAudioEQ(eq, true, 10);
        };
        EQPresetsManageWindows::setShared(presetWindows);
    }
    real("Document.hooks.showEQPresetsManageWindows",
         "the application's filter and equaliser preset manage windows; a double click applies to the main window");
    real("Document.hooks.showBookmarksSheet", "the bookmarks sheet: add, list, rename, remove; a double click seeks");
    real("Document.hooks.runSeekToTimeWindow", "the jump-to-time window, application-modal; Jump seeks the document");
    real("Document.hooks.showPlaylistsManageWindow", "the application's playlists manage window, on the named playlist");
    real("Document.hooks.airPlay", "each document's AirPlay controller: offered, live, the session's phase, the route picker");
    // The document's speakers: the current subtitles read aloud through espeak-ng (queued, autosync, concurrent).
    SubtitleSpeaker::setFactory([](SubtitleSpeaker::Mode mode) { return SpeechSubtitleSpeaker::make(mode); });
    real("SubtitleSpeaker.factory", "SpeechSubtitleSpeaker: the current subtitles read aloud by the speech synthesizers");
    OpenURLWindowController::registerInterfaceBuilder();
    DocumentController::shared()->setOpenURLRunner([] { return OpenURLWindowController::runModal(); });
    real("DocumentController.openURLRunner", "the Open URL dialog with its history, run application-modally");
    OpenServerViewController::registerInterfaceBuilders();
    DocumentController::shared()->setRemoteServerPresenter([] {
        OpenServerViewController::showWindow([](std::optional<std::vector<URL>> urls) {
            if (urls && !urls->empty()) DocumentController::shared()->openMediaURLs(*urls);
        });
    });
    real("DocumentController.remoteServerPresenter",
         "the open-server window: saved servers, their form, connecting, browsing; Open plays the chosen files");
    real("Document.hooks.menuNeedsUpdate", "the main menu's submenus, by name; their bits wait until the submenu opens");
    PreferencesWindowController::registerInterfaceBuilder();
    Application::setPreferencesWindowFactory([] { return PreferencesWindowController::make(); });
    real("Application.preferencesWindowFactory",
         "the preferences window: twelve pages (AirPlay only with an AirPlay controller), each control writes its setting");
    MainMenu::registerInterfaceBuilder();
    real("InterfaceBuilder.MainMenu", "the menu bar with its six submenus; the shell makes the application's main menu from it");
    PIPController::setWindowFactory(&PIPController::makeBorderlessWindow);
    real("PIPController.windowFactory", "picture in picture in a borderless window of ours at the floating level");
    installPlayerWindowControllerFactory([](PlayerLayer& layer) { equipPlayerLayer(layer); });
    real("PlayerWindowController.factory", "the player window and its controller: every document window shows its picture");

    // Pass-through: AC-3 and DTS bursts reach a receiver unchanged through a device's digital stream.
    FFAudioOut::setDigitalUnitFactory(makeDigitalOutUnitFactory());
    FFAudioOut::setDigitalDataSink(makeDigitalDataSink());
    real("FFAudioOut.digitalUnitFactory",
         "FFAudioDigitalOutUnit: IEC 61937 passthrough streams, or the PCM form on an iec958 sink");
    // The bursts take the byte order of the digital format last set on the system default device.
    FFAudioDigitalOutCodec::setDefaultDeviceByteOrder([] {
        auto device = AudioDeviceManager::sharedManager()->systemDefaultDevice();
        return device && device->isBigEndian();
    });
    real("FFAudioDigitalOutCodec.defaultDeviceByteOrder",
         "the system default device's digital format: big-endian bursts where it is big-endian (sound servers here "
         "take little-endian IEC 61937)");

    // What this platform does not have (yet): set to none on purpose.
    // Wide MJPEG decodes four pictures at once through TurboJPEG.
    FFVideoDecoder::setMJPEGCodecFactory(makeMJPEGCodecFactory());
    real("FFVideoDecoder.mjpegCodecFactory", "TurboJPEG, four pictures at once");
    // Network media.
    FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    real("FFMovieAsset.cacheContextFactory", "the disk cache: read-ahead, loaded ranges, seeks back served from disk");
    FFVTCodec::setFactory(FFVTCodec::sessionFactory());
    real("FFVTCodec.factory", "decompression sessions on the VA-API device; without one, FFmpeg decodes in software");
    MediaItem::setBookmarkResolver(nullptr);
    none("MediaItem.bookmarkResolver", "no file bookmarks on this platform: stored URLs are used as they are");
    auto ytdlp = std::make_shared<YTDLPController>();
    ytdlp->checkToolInBackground();  // at launch: installs or updates the verified tool off the main thread
    RemoteURLResolver::setShared(ytdlp);
    real("RemoteURLResolver.shared",
         "yt-dlp installed and verified in the support folder's \"yt-dlp\", else the system's yt-dlp on the path, resolves "
         "http and https pages; without either a page plays as it is");
    Media::setUnarchiver([](const std::filesystem::path& archive, const std::vector<std::string>& extensions,
                            const std::vector<std::string>& keywords, const std::filesystem::path& destination) {
        return unarchiveSubtitles(archive, extensions, keywords, destination);
    });
    real("Media.unarchiver", "libarchive: subtitle entries of zip, RAR, 7z and gzip files, nested ones too, bounded");
    return wiring;
}

}  // namespace

const ProductWiring& installProductWiring() {
    static std::once_flag once;
    static ProductWiring wiring;
    std::call_once(once, [] { wiring = install(); });
    return wiring;
}

}  // namespace tavren
