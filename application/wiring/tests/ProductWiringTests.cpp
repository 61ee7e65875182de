/*
 * Checks that installing the product's wiring puts the intended implementation behind each global
 * hook, and that several of those hooks work end to end. A table pairs a hook's name with the
 * provision its record must carry and a probe of the global itself; the first test compares that
 * table with the record installProductWiring returns. The next four tests install the wiring too,
 * relying on repeat calls being harmless, then drive archive unpacking, display depth, embedded
 * subtitle packets and saved server addresses. The last test needs no wiring: it reads a list of
 * link targets and searches their archives' symbols. Hooks, screens and saved servers are
 * process-wide state, so what one test leaves set is what the next one starts from.
 */
#include <gtest/gtest.h>

#include "application/window/view/PictureInPicture.h"

#include "application/engine/video/PlayerLayer.h"

#include <algorithm>
#include <set>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/shell/Application.h"
#include "platform/system/ProcessMemory.h"
#include "platform/testsupport/AllocatingThreads.h"
#include "platform/avfoundation/RoutePicker.h"
#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFVTCodec.h"
#include "application/engine/input/FFVideoDecoder.h"
#include "application/engine/input/NetworkServers.h"
#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/FFVideoOutput.h"
#include "application/media/DirectoryListing.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/player/Media.h"
#include "application/player/MediaBackEnds.h"
#include "application/player/Player.h"
#include "application/player/RemoteWebMedia.h"
#include "application/player/UnifiedFileManager.h"
#include "application/playlist/MediaItem.h"
#include "application/remote/OpenServerViewController.h"
#include "application/remote/OpenURLWindowController.h"
#include "application/remote/YTDLPController.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/airplay/session/AirPlayPlan.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/ShortcutPresets.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/tools/PresetManageWindows.h"
#include "application/wiring/ProductWiring.h"
#include "application/foundation/Settings.h"
#include "server-framework/NetworkFileHandle.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "application/wiring/ServerAdapter.h"
#include "platform/appkit/Screen.h"
#include "platform/graphics/ImageContext.h"
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/appkit/View.h"
#include "platform/foundation/UserDefaults.h"
#include "application/shell/SaveFailureAlerts.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/NetworkFileManager.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

using namespace tavren;
using Provision = ProductWiring::Provision;

namespace {

// One row of the table. The name is the key for looking the hook up in the wiring's record, so it
// must match exactly. The provision and the probe are checked separately, so a record that says
// real while the global is empty still fails.
struct Expected {
    const char* name;
    // A row with Provision::none carries a probe as well; it confirms that the hook was left empty
    // rather than skipping the check.
    Provision provision;
    std::function<bool()> inPlace;  // the global really holds what the record says
};

// Building the rows runs none of the probes; they run when the test calls inPlace, after the
// wiring is installed. The rows must match the record one for one, so a hook added to the wiring
// needs a row here too.
std::vector<Expected> expectedHooks() {
    return {
        {"MediaBackEnds.opener", Provision::real, [] { return MediaBackEnds::isAvailable(ImplType::ff); }},
        {"MediaBackEnds.opener.qt", Provision::real, [] { return MediaBackEnds::isAvailable(ImplType::qt); }},
        {"Player.implFactory", Provision::real, [] { return Player::installedImplFactory(ImplType::ff) != nullptr; }},
        {"Player.rendererFactory", Provision::real, [] { return Player::installedRendererFactory() != nullptr; }},
        {"FFPlayer.subtitleConsumerMaker", Provision::real,
         [] { return FFPlayer::installedSubtitleConsumerMaker() != nullptr; }},
        {"QTPlayer.subtitleConsumerMaker", Provision::real,
         [] { return QTPlayer::installedSubtitleConsumerMaker() != nullptr; }},
        {"View.layerFactory", Provision::real,
         [] {
             // The factory is probed through its effect: a plain view that asks for a layer must
             // end up holding one.
             auto view = std::make_shared<platform::View>(platform::Rect(0, 0, 10, 10));
             view->setWantsLayer(true);
             return view->layer() != nullptr;
         }},
        {"View.layerDrawsNothing", Provision::real,
         [] {
             // A kept drawing holds a subview whose layer draws nothing.
             auto view = std::make_shared<platform::View>(platform::Rect(0, 0, 10, 10));
             // Keeping has to be switched on before the draw, because the probe asks afterwards
             // whether that draw was kept. The child gets a layer but no content, which makes it
             // the case this hook has to answer for.
             view->setKeepsDrawing(true);
             auto child = std::make_shared<platform::View>(platform::Rect(0, 0, 5, 5));
             child->setWantsLayer(true);
             view->addSubview(child);
             platform::ImageContext context(10, 10);
             view->displayRectIgnoringOpacity(view->bounds(), context);
             return view->hasKeptDrawing();
         }},
        {"PlayerLayer.subtitleOverlayFactory", Provision::real, [] {
             // The layer is equipped here by hand, so this row covers equipPlayerLayer itself. The
             // PlayerWindowController.factory row covers a layer that comes ready equipped from
             // the product's own window.
             auto layer = PlayerLayer::make();
             equipPlayerLayer(*layer);
             return layer->subtitle()->hasOverlayFactory();
         }},
        {"SubtitleOverlay.processorRendererFactory", Provision::real,
         [] { return SubtitleOverlay::installedProcessorRendererFactory() != nullptr; }},
        {"SpeechSynthesizer.factory", Provision::real, [] { return platform::SpeechSynthesizer::hasFactory(); }},
        // glibc's allocator (an instrumented build's own allocator has no pools to limit).
        {"Process.allocatorPools", platform::allocatorHasPools() ? Provision::real : Provision::none, [] {
             // With no pools the count reads -1, which agrees with the Provision::none chosen for
             // this row by the same allocatorHasPools test.
             if (!platform::allocatorHasPools()) return platform::allocatorPoolCount() == -1;
             // However many threads allocate at once, they share the product's few pools.
             const int before = platform::allocatorPoolCount();
             testsupport::allocateOnThreadsAtOnce(24);
             // The bound allows for pools that existed before the probe. Starting from 3, the 24
             // threads may bring the count up to 8; starting from 12, it may not go past 12. A
             // starting count of 0 or less fails the row.
             return before > 0 && platform::allocatorPoolCount() <= std::max(before, 8);
         }},
        {"displayIsDeep", Provision::real, [] {
             auto screen = platform::Screen::main();
             // Compares against whatever main screen the process has at this moment, so the row
             // holds on different machines. No screen, or a depth of 24, expects false; a depth of
             // 30 expects true.
             return displayIsDeep() == (screen && screen->depth > 24);
         }},
        {"NetworkServers.shared", Provision::real,
         [] { return std::dynamic_pointer_cast<FarshoreServers>(NetworkServers::shared()) != nullptr; }},
        {"DirectoryListing.shared", Provision::real,
         [] { return std::dynamic_pointer_cast<UnifiedDirectoryListing>(DirectoryListing::shared()) != nullptr; }},
        {"NetworkFileHandle.waitHook", Provision::none, [] { return !farshore::NetworkFileHandle::hasWaitHook(); }},
        {"ShortcutPresets.builtIn", Provision::real,
         [] { return !presetShortcuts("Default.V1").empty() && !presetShortcuts("Default.V2").empty(); }},
        {"AirPlay.install", Provision::real,
         [] { return platform::UserDefaults::standard()->object(AirPlaySettings::transcodeVideoCodecKey).has_value(); }},
        {"AirPlay.hlsStreamFactory", Provision::real, [] {
             auto factory = airPlayHLSStreamFactory();
             if (!factory) return false;
             AirPlayPlaybackPlan plan;
             plan.mode = AirPlayMode::remuxAV;
             auto stream = factory(plan, {});
             // The class is noted before the stream is stopped. A factory that returns null gives
             // false here, and the null check below then skips the stop.
             bool product = dynamic_cast<AirPlayHLSStreamImpl*>(stream.get()) != nullptr;
             if (stream) stream->stop(true);
             return product;
         }},
        {"AirPlay.routeDevices", Provision::real, [] {
             auto devices = platform::availableOutputDevices();
             auto maker = airPlayRouteMaker();
             // The size test comes first because devices[0] may only be read when there is a
             // device. The maker must be selective as well: it yields a route for the loopback
             // receiver's identifier and null for any other name tried here.
             return devices.size() == 1 && devices[0].deviceID == loopbackReceiverDeviceID && maker &&
                    maker(loopbackReceiverDeviceID) != nullptr && maker("elsewhere") == nullptr;
         }},
        {"Document.hooks.airPlay", Provision::real, [] {
             const auto hooks = documentHooks();
             // The callbacks are only tested for being set. None is called, so the probe starts no
             // playback and needs no open document.
             return hooks.canUseAirPlay && hooks.isAirPlayActive && hooks.airPlayPhase && hooks.airPlayRoutePicker &&
                    hooks.airPlaySetPlaying && hooks.airPlaySeek && hooks.airPlaySeekToEdge && hooks.airPlayCurrentTime &&
                    hooks.airPlayUpdateRoutePickerAppearance && hooks.airPlayMediaWillClose;
         }},
        {"DocumentController.shared", Provision::real, [] { return DocumentController::shared() != nullptr; }},
        {"Document.hooks", Provision::real, [] {
             const auto hooks = documentHooks();
             return hooks.updateSleepAssertions && hooks.updateNowPlayingInfo && hooks.mainPlayerWindow && hooks.showAlert &&
                    hooks.savedPlaylistNames && hooks.savedPlaylistsDidChange;
         }},
        {"Document.hooks.showAddNameSheet", Provision::real, [] {
             const auto hooks = documentHooks();
             // hasToolWindow is tested before it is called, so an unset hook turns the probe false
             // instead of being invoked. The order of these operands matters.
             return hooks.showAddNameSheet && hooks.nameSheetAnchor && hooks.hasToolWindow &&
                    hooks.hasToolWindow("addName");
         }},
        {"Document.hooks.audioPanelMenus", Provision::real, [] {
             const auto hooks = documentHooks();
             // The menu builder is really called, with null, and must still return items; an
             // installed callback that yields an empty menu would fail the row.
             return hooks.audioEQMenuItems && hooks.audioDeviceMenuItems && hooks.markAudioDeviceItem &&
                    !hooks.audioEQMenuItems(nullptr).empty();
         }},
        {"InterfaceBuilder.panels", Provision::real, [] {
             return platform::InterfaceBuilder::isRegistered("MediaPanelView") &&
                    platform::InterfaceBuilder::isRegistered("PlaylistPanelView");
         }},
        {"Document.hooks.showPlaylistsManageWindow", Provision::real,
         [] { return bool(documentHooks().showPlaylistsManageWindow); }},
        {"DocumentController.remoteServerPresenter", Provision::real, [] {
             return DocumentController::shared()->hasRemoteServerPresenter() && documentHooks().hasToolWindow("serverBrowser") &&
                    platform::InterfaceBuilder::isRegistered(OpenServerViewController::interfaceName) &&
                    platform::InterfaceBuilder::isRegistered(FarshoreInfoViewController::interfaceName);
         }},
        {"Document.hooks.runSeekToTimeWindow", Provision::real, [] {
             const auto hooks = documentHooks();
             return hooks.runSeekToTimeWindow && hooks.hasToolWindow && hooks.hasToolWindow("seekTo") &&
                    platform::InterfaceBuilder::isRegistered("SeekToViewController");
         }},
        {"Document.hooks.showBookmarksSheet", Provision::real, [] {
             const auto hooks = documentHooks();
             return hooks.showBookmarksSheet && hooks.hasToolWindow && hooks.hasToolWindow("bookmarks");
         }},
        {"Document.hooks.showEQPresetsManageWindows", Provision::real, [] {
             const auto hooks = documentHooks();
             // The two hooks that open the windows are separate from the callbacks that apply a
             // preset, which sit on the shared object. Both sides must be set, and the shared
             // pointer is tested before it is followed.
             return hooks.showVideoEQPresetsManageWindow && hooks.showAudioEQPresetsManageWindow &&
                    EQPresetsManageWindows::shared() && EQPresetsManageWindows::shared()->applyVideoEQ &&
                    EQPresetsManageWindows::shared()->applyAudioEQ;
         }},
        {"DocumentController.openURLRunner", Provision::real, [] {
             return DocumentController::shared()->hasOpenURLRunner() && documentHooks().hasToolWindow &&
                    documentHooks().hasToolWindow("openURL") &&
                    platform::InterfaceBuilder::isRegistered(OpenURLWindowController::interfaceName);
         }},
        {"SubtitleSpeaker.factory", Provision::real, [] { return SubtitleSpeaker::hasFactory(); }},
        {"Document.hooks.menuNeedsUpdate", Provision::real, [] { return bool(documentHooks().menuNeedsUpdate); }},
        {"InterfaceBuilder.MainMenu", Provision::real, [] { return platform::InterfaceBuilder::isRegistered("MainMenu"); }},
        {"Application.preferencesWindowFactory", Provision::real, [] {
             const auto& make = tavren::Application::installedPreferencesWindowFactory();
             // The factory is run, not just found: the cast fails for null and for any controller
             // of another class.
             return make && std::dynamic_pointer_cast<PreferencesWindowController>(make()) != nullptr &&
                    platform::InterfaceBuilder::isRegistered("PreferencesWindowController");
         }},
        {"PIPController.windowFactory", Provision::real, [] {
             auto make = PIPController::installedWindowFactory();
             auto window = make ? make(platform::Rect(0, 0, 320, 180)) : nullptr;
             // The style is compared for equality, so a window that is borderless but carries
             // further style flags would not pass.
             return window && window->styleMask() == platform::WindowStyleMask::borderless;
         }},
        {"FFAudioOut.digitalUnitFactory", Provision::real,
         [] {
             auto factory = FFAudioOut::installedDigitalUnitFactory();
             // A factory must be set, and given null for both arguments it must return null rather
             // than a unit.
             return factory && factory(nullptr, nullptr) == nullptr;  // the pass-through test plays through it
         }},
        {"FFAudioDigitalOutCodec.defaultDeviceByteOrder", Provision::real, [] {
             return FFAudioDigitalOutCodec::hasDefaultDeviceByteOrder();
         }},
        {"PlayerWindowController.factory", Provision::real, [] {
             auto controller = makePlayerWindowController();
             // Three conditions in an order that keeps each dereference valid: the controller is
             // the product's class, it has a player window, and that player window wraps the very
             // window the controller has loaded. A null controller fails the cast and ends the
             // test there.
             if (!std::dynamic_pointer_cast<PlayerWindowControllerImpl>(controller) || !controller->playerWindow() ||
                 controller->playerWindow()->window() != controller->windowIfLoaded())
                 return false;
             // Its player layer draws subtitles: the product's overlays are installed on it.
             auto layer = std::dynamic_pointer_cast<PlayerLayer>(controller->playerWindow()->playerOutlet());
             return layer && layer->subtitle()->hasOverlayFactory();
         }},
        {"FFMovieAsset.cacheContextFactory", Provision::real,
         [] { return FFMovieAsset::installedCacheContextFactory() != nullptr; }},
        {"FFVTCodec.factory", Provision::real,
         [] {
             // The session codec on the system device (the engine's decode-status test shows it falling back).
             auto factory = FFVTCodec::installedFactory();
             // The cast tells the session codec from any other codec the factory might return, and
             // a null result fails it as well.
             return factory && std::dynamic_pointer_cast<FFVTDecompressionCodec>(factory(nullptr, {})) != nullptr;
         }},
        {"FFVideoDecoder.mjpegCodecFactory", Provision::real,
         [] { return FFVideoDecoder::installedMJPEGCodecFactory() != nullptr; }},
        {"MediaItem.bookmarkResolver", Provision::none,
         [] { return MediaItem::installedBookmarkResolver() == nullptr; }},
        {"RemoteURLResolver.shared", Provision::real,
         [] { return std::dynamic_pointer_cast<YTDLPController>(RemoteURLResolver::shared()) != nullptr; }},
        {"Media.unarchiver", Provision::real, [] { return Media::hasUnarchiver(); }},
        {"saveFailureAlerts", Provision::real, [] { return observingSaveFailures(); }},  // the archive test below runs it
        {"Settings.passthroughLookup", Provision::real, [] {
             // Without a lookup installed the answers below would say nothing about the wiring, so
             // the probe stops here.
             if (!defaults::hasPassthroughLookup()) return false;
             // Every device the audio layer knows is found, and an unknown identifier is not.
             for (const auto& device : AudioDeviceManager::sharedManager()->devices())
                 if (!defaults::supportedPassthroughCodecs(device->identifier())) return false;
             // The result is an optional, and only its presence is tested. A known device that
             // supports no codecs therefore passes the loop as long as some value comes back,
             // while a missing value means the device was not found.
             return !defaults::supportedPassthroughCodecs("no such device").has_value();
         }},
    };
}

// Runs a command through the shell and returns its standard output. The exit status is dropped and
// a failed start gives an empty string, so a caller has to judge success by the text. Arguments
// reach the shell as written and must be quoted by the caller.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // Output is appended by byte count, so zero bytes in it survive. An output of 10000 bytes
    // arrives as 4096, 4096 and 1808, and the next read returns 0 and ends the loop.
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(ProductWiring, InstallsEveryHookOnceAndSaysWhichHaveNone) {
    // A test's stand-in left in place is replaced by the product's own on the first install.
    FFPlayer::setSubtitleConsumerMaker(nullptr);
    // Held by reference because the next line compares addresses: a second call must hand back the
    // same object, not an equal copy.
    const ProductWiring& wiring = installProductWiring();
    EXPECT_EQ(&installProductWiring(), &wiring);  // idempotent: the same record, nothing installed twice

    const auto expected = expectedHooks();
    // The lookups below go from table to record and would miss a hook that only the record has.
    // Comparing the sizes catches that: one extra hook fails here even though each row still
    // passes.
    EXPECT_EQ(wiring.hooks.size(), expected.size());
    for (const auto& e : expected) {
        const auto* hook = wiring.hook(e.name);
        // A missing hook ends the test because the pointer is used next. The checks after it do
        // not stop the loop, so one run reports all the rows that disagree.
        ASSERT_NE(hook, nullptr) << e.name;
        EXPECT_EQ(hook->provision, e.provision) << e.name;
        // A note is required of each hook, the real ones included, not just of those left without
        // an implementation.
        EXPECT_FALSE(hook->note.empty()) << e.name;
        EXPECT_TRUE(e.inPlace()) << e.name;
    }
}

// A subtitle archive added to a media is unpacked by the product's unarchiver: its subtitle files (the one inside the
// nested zip too) become tracks of the media, the readme is left out by the keyword.
TEST(ProductWiring, SubtitleArchivesAddedToAMediaBecomeTracks) {
    installProductWiring();
    const auto video = testsupport::fixture("libass/styled-font.mkv");
    const auto zip = testsupport::fixture("archives/nested.zip");
    // Checked up front so that a missing fixture is reported as such, not as a media that fails to
    // open or a track count of zero.
    ASSERT_TRUE(std::filesystem::exists(video) && std::filesystem::exists(zip));
    auto media = Media::make(platform::URL::fileURL(video));
    ASSERT_TRUE(media);
    std::vector<Media::Status::Kind> kinds;
    // The callback records each status kind into a local vector, which outlives the call. The
    // returned URLs are those of the unpacked subtitle files, and the last argument is the keyword
    // list that filters names.
    auto added = media->addURL(platform::URL::fileURL(zip), std::nullopt, std::nullopt, {"readme"},
                               [&](const Media::Status& status) { kinds.push_back(status.kind); });
    // One file comes from the outer archive and one from the nested zip. A third entry would mean
    // the readme got through; a single one, that the nested zip was not opened.
    ASSERT_EQ(added.size(), 2u);
    std::set<std::string> names;
    for (const auto& url : added) {
        names.insert(url.lastPathComponent());
        auto tracks = media->tracksForURL(url);
        ASSERT_EQ(tracks.size(), 1u) << url.lastPathComponent();
        EXPECT_EQ(tracks[0]->impl()->mediaType(), MediaType::subtitle);
        EXPECT_EQ(tracks[0]->impl()->subtitles()->size(), 2u);
    }
    // A set ignores the order in which the files were unpacked. Together with the count of two it
    // also rules out duplicates, since outer.srt twice would collapse into one name.
    EXPECT_EQ(names, (std::set<std::string>{"inner.srt", "outer.srt"}));
    // Only the presence of an unarchivedURL status is required; how many arrive, and when, is left
    // open.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), Media::Status::Kind::unarchivedURL), kinds.end());
}

TEST(ProductWiring, DisplayDepthFollowsTheMainScreen) {
    installProductWiring();
    auto screen = platform::Screen::make(platform::Rect(0, 0, 1920, 1080), platform::Rect(0, 0, 1920, 1080));
    // The depth is written straight to the screen object, so updateDisplayDepth is called after
    // each change and before displayIsDeep is read. The three steps cover both sides of the limit,
    // 30 above it and 24 on it, and then no screen.
    screen->depth = 30;
    platform::Screen::setScreens({screen});
    updateDisplayDepth();
    EXPECT_TRUE(displayIsDeep());
    screen->depth = 24;
    updateDisplayDepth();
    EXPECT_FALSE(displayIsDeep());
    // An empty list leaves no main screen, which must count as not deep. The list stays empty when
    // the test ends.
    platform::Screen::setScreens({});
    updateDisplayDepth();
    EXPECT_FALSE(displayIsDeep());
}

// The installed consumer maker turns an embedded SRT stream's packets into subtitles of its track.
TEST(ProductWiring, EmbeddedSubtitlePacketsReachTheirTrack) {
    installProductWiring();
    const auto path = testsupport::fixture("media/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    AVFormatContext* context = nullptr;
    // Opening returns 0 on success and a negative error code otherwise. Reading the stream
    // information may return a positive number too, hence the looser check on the next line.
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    auto embedded = embeddedSubtitleLoaders(nullptr, context);
    // Stays -1 when no SubRip stream is found, which the assertion after the loop catches before
    // the index is used. With several such streams the last one visited would be taken.
    int srtIndex = -1;
    for (auto& [index, loader] : embedded.loaders)
        if (context->streams[index]->codecpar->codec_id == AV_CODEC_ID_SUBRIP) srtIndex = index;
    ASSERT_GE(srtIndex, 0);
    auto loader = embedded.loaders[srtIndex];
    // The first pair of parentheses fetches the installed maker, the second calls it with the
    // loader of the chosen stream.
    auto consumer = FFPlayer::installedSubtitleConsumerMaker()(loader);
    ASSERT_NE(consumer, nullptr);

    AVPacket* packet = av_packet_alloc();
    // The read returns a negative value at the end of the file, which ends the loop. Packets of
    // all streams come through here, so the others have to be passed over by index.
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == srtIndex) {
            // The consumer takes ownership, so it gets a clone with its own reference; the loop's
            // packet is emptied and reused on the next read. The deleter takes its pointer by
            // value because av_packet_free wants the address of a pointer to set to null.
            FFFrame::PacketRef ref(av_packet_clone(packet), [](AVPacket* p) { av_packet_free(&p); });
            consumer->packetTime(std::move(ref));
        }
        // Runs for packets of other streams as well, since each successful read hands over a
        // reference that must be dropped before the packet is filled again.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);

    // Read after the file is closed, so the track's subtitles must hold their own text and not
    // lean on packet or context memory.
    auto subtitles = loader->embeddedTrack->subtitles();
    ASSERT_EQ(subtitles->size(), 2u);
    EXPECT_EQ((*subtitles)[0].plainText(), u"Hello");
    // The tolerance accepts a start between 0.15 and 0.25, leaving room for rounding in the
    // container's time stamps.
    EXPECT_NEAR((*subtitles)[0].start(), 0.2, 0.05);
    EXPECT_EQ((*subtitles)[1].plainText(), u"World");
}

// A saved server's internal URL resolves to the server's own address with no credentials in it; the credentials come
// apart. No server needs to answer: the FTP client forms its address from the record.
TEST(ProductWiring, SavedServerAddressesCarryNoCredentials) {
    installProductWiring();
    farshore::FarshoreInfo info(farshore::FarshoreType::ftp);
    info.host = "127.0.0.1";
    info.port = 2121;
    info.username = "walter";
    auto& manager = farshore::NetworkFileManager::shared();
    // The manager is shared by the whole process. This copy of the list is put back at the end, so
    // servers saved before the test are kept.
    auto saved = manager.serverInfos();
    manager.setServerInfos({info});
    // The URL names the server only by the record's identifier. Host, port and user name are not
    // in it, so the address further down has to be built from the saved record.
    auto url = *platform::URL::make("tavren-internal://" + info.identifier + "/films/movie.mkv");

    auto servers = NetworkServers::shared();
    ASSERT_TRUE(servers);
    EXPECT_TRUE(servers->hasClient(url));
    auto client = servers->serverClient(url);
    ASSERT_TRUE(client);
    auto address = client->address(url);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->scheme(), "ftp");
    EXPECT_EQ(address->absoluteString().find("walter"), std::string::npos) << address->absoluteString();
    // Searching for the user name covers it anywhere in the address, path included. The @ sign
    // covers a user part of any other form, such as an empty name.
    EXPECT_EQ(address->absoluteString().find('@'), std::string::npos) << address->absoluteString();
    auto credentials = client->userpassword(url);
    ASSERT_TRUE(credentials);
    // The name is itself optional inside the returned pair, so it is compared with an optional
    // holding the record's user name.
    EXPECT_EQ(credentials->first, std::optional<std::string>("walter"));

    // A server that is not saved has no client.
    EXPECT_FALSE(servers->hasClient(*platform::URL::make("tavren-internal://NOT-SAVED/a.mkv")));
    manager.close(info);
    manager.setServerInfos(saved);
}

// Nothing made for tests is reachable from the product's link line: no test-support or GoogleTest target in the
// closure of the root's dependencies, and no stand-in class in any of its archives.
TEST(ProductWiring, NoTestStandInOnTheProductLinkLine) {
    // The path comes from a macro set by the build. The file has one target per line: its name, a
    // tab, then the path of its archive, which may be empty.
    std::ifstream in(TAVREN_PRODUCT_LINK_LINE);
    ASSERT_TRUE(in) << TAVREN_PRODUCT_LINK_LINE;
    std::vector<std::pair<std::string, std::string>> targets;
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // Splits at the first tab, so a line ending in its tab gives a name with an empty path.
        targets.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    // The checks for unwanted names would all pass on an empty or unrelated list. Requiring
    // certain targets first shows that the list really describes the product.
    std::vector<std::string> names;
    for (auto& [name, file] : targets) names.push_back(name);
    // The closure is the product's, reaching the engine, the subtitles and the server library.
    for (const char* needed : {"app_wiring", "app_player", "engine_video", "engine_playback", "subtitles_loaders",
                               "farshore", "platform_appkit"})
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;

    int archives = 0;
    for (auto& [name, file] : targets) {
        EXPECT_EQ(name.find("testsupport"), std::string::npos) << name;
        // The search is case-sensitive, so both spellings are looked for.
        EXPECT_EQ(name.find("GTest"), std::string::npos) << name;
        EXPECT_EQ(name.find("gtest"), std::string::npos) << name;
        EXPECT_EQ(name.find("_tests"), std::string::npos) << name;
        // A target without an archive has had its name checked but has no symbols to search, and
        // it is not counted.
        if (file.empty()) continue;
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        ++archives;
        // Names are demangled so that a namespace such as testing:: can be found as plain text.
        // Only defined symbols are listed, so a hit means the archive contains the code itself.
        // The quotes keep a path with spaces whole.
        const std::string symbols = run("nm -C --defined-only '" + file + "' 2>/dev/null");
        // Error output is discarded, so a failed nm shows only as empty text. Without this check
        // the searches below would find nothing in it and pass.
        ASSERT_FALSE(symbols.empty()) << file;
        for (const char* standIn : {"FFVideoSink", "testsupport::", "testing::"})
            EXPECT_EQ(symbols.find(standIn), std::string::npos) << standIn << " in " << file;
    }
    // Seven matches the number of targets required by name above. It keeps the symbol search from
    // passing unnoticed when the paths in the list are empty.
    EXPECT_GE(archives, 7);
}
