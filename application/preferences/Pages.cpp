// The pages made of plain rows: general, media opening, video, playlist, full screen, playback and mouse.
#include <filesystem>
#include <unistd.h>

#include "application/foundation/AppEnums.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/media/EQPresets.h"
#include "application/menus/SharedMenuItems.h"
#include "application/preferences/GeneralPage.h"
#include "application/preferences/Pages.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/preferences/SettingReaders.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;
using tavren::defaults::Key;

namespace tavren {

namespace {

using Items = std::vector<std::pair<std::string, long>>;

// Wording that belongs to the preferences goes through here; titles that are looked up with
// localized do not.
std::string t(const std::string& key) { return preferencesText(key); }

// A setting the page keeps though nothing acts on it here: its check box shows the stored value, disabled, with the
// reason beneath.
void keptCheckBox(PageBuilder& b, Key key, const std::string& title) {
    // The row is built like a working one and then disabled, so the stored value still shows but
    // cannot be changed here. The note is added only when settingReader has an entry for the key.
    b.checkBox(key, title)->setEnabled(false);
    if (auto entry = settingReader(key)) b.note(t(entry->disabledReason));
}

// A language pop-up: "None" (tag −1), a separator (tag −1000), then every offered language by its display name (tag
// 0). It shows the stored code's language ("None" for no code, nothing for a code it does not offer); its own action
// stores the chosen language's code, or the empty string for "None".
std::shared_ptr<PopUpButton> languagePopUp(PageBuilder& b, Key key, const std::string& label) {
    auto popUp = std::make_shared<PopUpButton>(Rect{0, 0, 320, 24});
    const std::string name = defaults::storedName(key);
    const auto& menu = popUp->menu();
    // The menu is rebuilt from nothing, so "None" is sure to be item 0, which the selection below
    // relies on.
    menu->removeAllItems();
    auto none = menu->addItem(localized("State > None"), "", "");
    none->setTag(-1);
    none->setState(0);
    auto separator = MenuItem::separator();
    separator->setTag(-1000);
    menu->addItem(separator);
    for (const auto& item : makeLanguageMenuItems(languageMenuCodes(), nullptr, "")) {
        // The language items lose any action of their own; the choice is handled by the pop-up's
        // action, set further down.
        item->setAction("");
        menu->addItem(item);
    }
    popUp->setAutoenablesItems(false);
    const std::string stored = b.store().string(name).value_or("");
    // Only a code of exactly three characters is looked up. An empty or two-letter value leaves
    // this empty and ends up showing "None", while a three-letter code without a menu item ends up
    // selecting nothing.
    const std::string shown = stored.size() == 3 ? languageDisplayName(stored) : "";
    // A code the page does not offer selects nothing.
    if (stored.size() != 3) popUp->selectItemAt(0);
    else popUp->selectItemAt(shown.empty() ? -1 : menu->indexOfItemWithTitle(shown));
    popUp->setIdentifier(name);
    // The stored name is part of the selector because one page holds two of these pop-ups; with a
    // shared selector both would meet in one action, which writes to a single setting.
    const std::string selector = "languagePopUpButtonDidSelect:" + name;
    // The action keeps a plain pointer, so the store has to outlive the page.
    UserDefaults* store = &b.store();
    b.page()->addAction(selector, [store, name](Object* sender) {
        auto* p = dynamic_cast<PopUpButton*>(sender);
        if (!p || !p->selectedItem()) return;
        // The items carry no code, so the choice is turned back into one by its title: the first
        // offered code whose display name matches is stored. "None", or a title that matches no
        // code, stores the empty string.
        const std::string title = p->selectedItem()->title();
        std::string value;
        if (title != localized("State > None"))
            for (const auto& code : languageMenuCodes())
                if (languageDisplayName(code) == title) {
                    value = code;
                    break;
                }
        store->set(name, PlistValue(value));
    });
    // The target is the page, since the action was registered there under the same selector.
    popUp->setTarget(b.page());
    popUp->setAction(selector);
    b.row(label, popUp, 28);
    return popUp;
}

// Each tag is the enumerator's own integer, so the order of the list can change without changing
// what a tag means.
Items defaultSizeItems() {
    Items items;
    for (auto size : {DefaultWindowSize::current, DefaultWindowSize::half, DefaultWindowSize::normal,
                      DefaultWindowSize::twice, DefaultWindowSize::userSize, DefaultWindowSize::fitScreen})
        items.push_back({defaultSizeTitle(size), static_cast<long>(size)});
    return items;
}

// An equaliser-preset pop-up: "None" (0), a separator, then the presets as the menus list them (a disabled
// heading, each preset tagged with its id); it shows the stored id again after every refill.
void fillPresetPopUp(PopUpButton& popUp, bool video, const UserDefaults& store) {
    // Everything is removed first because this also runs as a refill; otherwise the presets would
    // be listed again after each change.
    const auto& menu = popUp.menu();
    menu->removeAllItems();
    menu->addItem(localized("State > None"), "", "")->setTag(0);
    auto separator = MenuItem::separator();
    separator->setTag(-1000);
    menu->addItem(separator);
    const auto items = video ? makeVideoEQPresetMenu("", std::nullopt) : makeEQPresetMenuItems("", EQPresetStore<AudioEQ>::shared());
    for (const auto& item : items) menu->addItem(item);
    popUp.setAutoenablesItems(false);
    // Has to come last: the stored preset can only be selected once its item is in the menu.
    showControlSetting(store, popUp);
}

// The pop-up refills when its presets change (on the main queue when the change comes from elsewhere).
void presetPopUp(PageBuilder& b, Key key, const std::string& label, bool video) {
    // The pop-up starts without items; fillPresetPopUp puts them in now and again after each
    // change of the presets.
    auto popUp = b.popUp(key, label, {});
    UserDefaults* store = &b.store();
    fillPresetPopUp(*popUp, video, *store);
    // The observer holds the pop-up weakly, so a notification that arrives after the pop-up is
    // gone does nothing and does not touch the store.
    std::weak_ptr<PopUpButton> weak = popUp;
    auto refill = [weak, video, store] {
        if (auto p = weak.lock()) fillPresetPopUp(*p, video, *store);
    };
    NotificationCenter::defaultCenter().addObserver(
        b.page().get(), video ? VideoEQPresetsDidChangeNotification : AudioEQPresetsDidChangeNotification, nullptr,
        [refill](const Notification&) {
            // Controls are changed on the main thread only. A notification posted there refills at
            // once, and one from another thread is queued, with the weak pointer checked when the
            // block runs.
            if (DispatchQueue::isMainThread()) refill();
            else DispatchQueue::main()->async(refill);
        });
}

// The numbers are the integers kept in the settings. updateDirectionPopUps reads them back as
// MouseEventAction, so they have to stay equal to its enumerators; the gaps between them do not
// matter.
Items mouseActionItems() {
    return {{localized("MouseEventAction.none"), 0},         {localized("MouseEventAction.seekByInterval"), 1},
            {localized("MouseEventAction.seekSubtitle"), 2}, {localized("MouseEventAction.stepFrame"), 3},
            {localized("MouseEventAction.fullscreen"), 10},  {localized("MouseEventAction.playPause"), 20},
            {localized("MouseEventAction.changeVolume"), 50}};
}

Items directionItems() {
    return {{localized("State > Auto"), 0},
            {localized("Player.SeekDirection.forward"), 1},
            {localized("Player.SeekDirection.backward"), 2}};
}

// Takes over titles and tags only, so a setting offers the same choices here as in its menu,
// without the menu items' actions or states.
Items fromMenuItems(const std::vector<MenuItemPtr>& menuItems) {
    Items items;
    for (const auto& item : menuItems) items.push_back({item->title(), item->tag()});
    return items;
}

std::shared_ptr<PreferencePageView> newPage(PreferencesPage page) { return std::make_shared<PreferencePageView>(page); }

// A style-valued setting edited in the subtitle style window (status messages, full-screen time).
void styleButton(PageBuilder& b, Key key, const std::string& label, const std::string& previewName) {
    auto button = Button::make(t("Edit Style…"), "", {0, 0, 140, 24});
    // The suffix keeps the button's identifier apart from the plain stored name, which other
    // controls use to be found by their setting.
    button->setIdentifier(defaults::storedName(key) + ".button");
    const std::string selector = "editStyle:" + defaults::storedName(key);
    // The page owns the action, so a strong pointer to the page inside it would keep both alive
    // for good.
    std::weak_ptr<PreferencePageView> weakPage = b.page();
    UserDefaults* store = &b.store();
    // A shared pointer to a shared pointer: the lambda's captures are constant, but what they
    // point to can change. The first click creates the controller there and later clicks use it
    // again.
    auto controller = std::make_shared<std::shared_ptr<SubtitleStyleWindowController>>();
    b.page()->addAction(selector, [weakPage, store, key, previewName, controller](Object*) {
        auto page = weakPage.lock();
        if (!page) return;
        // Created on the first click, so a page whose button is never used makes no style window.
        if (!*controller) *controller = SubtitleStyleWindowController::make();
        auto window = (*controller)->window();
        if (!window) return;
        (*controller)->edit(localized(previewName), defaults::subtitleStyle(*store, key),
                            [store, key](const SubtitleStyle& style) { defaults::setSubtitleStyle(*store, style, key); });
        // A sheet of the preferences window; a page in no window shows nothing.
        if (auto parent = page->window()) parent->beginSheet(window);
    });
    button->setTarget(b.page());
    button->setAction(selector);
    b.row(label, button, 30);
}

// Creating a file in a folder takes both write and search permission, hence the two flags. A
// missing path, or a plain file, gives false; the error code form keeps is_directory from
// throwing.
bool writableFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

void showFolderAlert(const std::shared_ptr<Window>& window, const std::string& path) {
    auto alert = std::make_shared<Alert>();
    alert->alertStyle = Alert::Style::warning;
    alert->messageText = t("The screenshot folder cannot be used.");
    alert->informativeText = formatText(t("“%@” does not exist or cannot be written. Screenshots are not saved there."), {path});
    alert->addButton(localized("Button > OK"));
    // The completion handler does nothing but hold the alert, which keeps the object alive for as
    // long as the sheet holds its handler. Without a window the alert runs modally instead.
    if (window) alert->beginSheetModal(window, [alert](long) {});
    else alert->runModal();
}

}  // namespace

// ---- General

void GeneralPageView::setScreenshotPathButton(const std::shared_ptr<PathControl>& button) {
    // A null button only clears the field. Otherwise the page must already be owned by a shared
    // pointer, because shared_from_this is used below; makeGeneralPage creates it that way.
    screenshotPathButton = button;
    if (!button) return;
    button->pathTypes = PathControl::folder;
    button->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
    button->buttonAction = "screenshotPathButtonClicked:";
    button->setPlaceholderString(localized("Button > Choose a folder to save screenshots…"));
    // The stored folder is set before urlDidChange is assigned, so showing it does not count as a
    // new choice.
    button->setURL(defaults::bookmarkedURL(store_, Key::screenshotDirectoryURL));
    std::weak_ptr<GeneralPageView> weak = std::static_pointer_cast<GeneralPageView>(weak_from_this().lock());
    // A folder dropped on the button is stored as a chosen one is.
    button->urlDidChange = [weak](const std::optional<URL>& url) {
        auto self = weak.lock();
        if (!self || !url) return;
        // A folder that is already stored is left alone. This also ends the round trip from
        // setScreenshotFolder: it stores first and sets the button after, so a change reported
        // from there finds the same path in the store.
        const auto stored = defaults::bookmarkedURL(self->store_, Key::screenshotDirectoryURL);
        if (!stored || stored->path() != url->path()) self->setScreenshotFolder(*url);
    };
}

void GeneralPageView::editStatusMessageStyle() {
    // The controller stays in the page's field, so later clicks reuse one style window.
    if (!subtitleStyleWindowController) subtitleStyleWindowController = SubtitleStyleWindowController::make();
    auto window = subtitleStyleWindowController->window();
    if (!window) return;
    UserDefaults* store = &store_;
    // The editor is loaded with the stored style before the sheet opens, and each style it passes
    // back is written to the same key.
    subtitleStyleWindowController->edit(localized("Preview > Status Message"),
                                        defaults::subtitleStyle(store_, Key::statusMessageStyle),
                                        [store](const SubtitleStyle& style) {
                                            defaults::setSubtitleStyle(*store, style, Key::statusMessageStyle);
                                        });
    if (auto parent = this->window()) parent->beginSheet(window);
}

void GeneralPageView::chooseScreenshotFolder() {
    auto presenter = PanelPresenter::current();
    // Without a presenter there is nothing to show the panel, and the setting stays as it is.
    if (!presenter) return;
    OpenPanel panel;
    // The panel opens at the folder in force, if there is one.
    if (auto stored = defaults::bookmarkedURL(store_, Key::screenshotDirectoryURL)) panel.directoryURL = stored->path();
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.prompt = localized("Button > OK");
    // A cancelled panel changes nothing. The check for an empty list also guards the front()
    // below.
    if (presenter->runOpenPanel(panel, window()) != ModalResponse::ok || panel.urls().empty()) return;
    std::weak_ptr<GeneralPageView> weak = std::static_pointer_cast<GeneralPageView>(weak_from_this().lock());
    const auto chosen = URL::fileURL(panel.urls().front(), true);
    // Storing waits for a later turn of the main queue, so an alert about an unusable folder
    // appears after this method has returned. The page may be gone by then, hence the weak
    // pointer.
    DispatchQueue::main()->async([weak, chosen] {
        if (auto self = weak.lock()) self->setScreenshotFolder(chosen);
    });
}

// The one way in for both a chosen and a dropped folder. It returns false, with the setting
// untouched, when the URL is not a file URL or the folder fails writableFolder; otherwise it
// stores the folder, brings the button into line and returns true.
bool GeneralPageView::setScreenshotFolder(const URL& url) {
    if (!url.isFileURL() || !writableFolder(url.path())) {
        // The alert names the path of a file URL, and the whole address of any other.
        showFolderAlert(window(), url.isFileURL() ? url.path() : url.absoluteString());
        // The button goes back to the folder in force.
        if (screenshotPathButton) {
            // The handler is taken off while the button is set back and returned afterwards, so
            // the reset is not handled as another choice. With no folder stored the button ends up
            // empty.
            auto keep = std::move(screenshotPathButton->urlDidChange);
            screenshotPathButton->setURL(defaults::bookmarkedURL(store_, Key::screenshotDirectoryURL));
            screenshotPathButton->urlDidChange = std::move(keep);
        }
        return false;
    }
    // Stored before the button is touched, because urlDidChange compares a new URL with the stored
    // one.
    defaults::setBookmarkedURL(store_, url, Key::screenshotDirectoryURL);
    // After a drop the button already shows this path and is left alone; after a choice in the
    // panel it still shows the old one and is updated.
    if (screenshotPathButton && (!screenshotPathButton->url() || screenshotPathButton->url()->path() != url.path()))
        screenshotPathButton->setURL(url);
    return true;
}

// Rows appear in the order of the builder calls, and finish comes after the last of them. The
// page's own actions are registered first, under the same selectors that the style button and the
// path button use.
std::shared_ptr<PreferencePageView> makeGeneralPage(UserDefaults& store) {
    auto page = std::make_shared<GeneralPageView>(store);
    PageBuilder b(page, store);
    // The actions live in the page, so they hold it weakly; a strong pointer would form a cycle.
    std::weak_ptr<GeneralPageView> weak = page;
    page->addAction("statusMessageStyleButtonClicked:", [weak](Object*) {
        if (auto p = weak.lock()) p->editStatusMessageStyle();
    });
    page->addAction("screenshotPathButtonClicked:", [weak](Object*) {
        if (auto p = weak.lock()) p->chooseScreenshotFolder();
    });
    b.section(t("Appearance"));
    // The page keeps this pop-up in a field, as it does the media key check box further down, so
    // both can be reached without a search by identifier.
    page->themePopUpButton = b.popUp(Key::theme, t("Theme:"), {{t("Dark"), 0}, {t("Light"), 1}});
    b.checkBox(Key::transparentTitleBar, t("Transparent title bar"));
    b.checkBox(Key::showsMediaTitleInTitleBar, t("Show the media title in the title bar"));
    b.checkBox(Key::showsTopmostButton, t("Show the always-on-top button"));
    b.section(t("Windows and documents"));
    b.checkBox(Key::opensInNewDocument, t("Open media in a new window"));
    b.checkBox(Key::quitsWhenLastWindowClosed, t("Quit when the last window is closed"));
    b.popUp(Key::recentDocumentsMode, t("Recent documents:"), {{t("Don't remember"), 0}, {t("Remember"), 1}, {t("Remember and show"), 2}});
    b.checkBox(Key::clearsRecentDocumentsWhenQuit, t("Clear recent documents when quitting"));
    b.checkBox(Key::selectsTrackSeparately, t("Select tracks separately"));
    b.checkBox(Key::showsLanguageAsName, t("Show languages by name"));
    b.section(t("Messages"));
    b.checkBox(Key::showsStatusMessage, t("Show status messages"));
    {
        auto button = Button::make(t("Edit Style…"), "statusMessageStyleButtonClicked:", {0, 0, 140, 24});
        button->setTarget(page);
        button->setIdentifier("statusMessageStyleButton");
        b.row(t("Status message style:"), button, 30);
    }
    b.number(Key::autohideMessageInterval, t("Hide messages after:"), t("seconds"));
    b.section(t("Screenshots"));
    {
        auto button = std::make_shared<PathControl>(Rect{0, 0, 420, 24});
        button->setIdentifier("screenshotPathButton");
        b.row(t("Save screenshots in:"), button, 30);
        // This call sets the path button's target, placeholder, stored folder and drop handling.
        // The selector it assigns is the one registered at the top of this function.
        page->setScreenshotPathButton(button);
        // The note appears only if a folder is stored and cannot be used now, for example after it
        // was deleted. No stored folder means no note. The check is made once, when the page is
        // built.
        if (auto stored = defaults::bookmarkedURL(store, Key::screenshotDirectoryURL); stored && !writableFolder(stored->path()))
            b.note(formatText(t("“%@” does not exist or cannot be written: choose another folder."), {stored->path()}));
    }
    b.popUp(Key::screenshotImageFormat, t("Format:"), {{"PNG", 0}, {"JPEG", 1}});
    b.section(t("Controls"));
    page->mediaKeyButton = b.checkBox(Key::supportsAppleRemote, t("Control playback with the media keys"));
    b.checkBox(Key::supportsTouchBar, t("Show the seek bar on a touch bar"));
    b.checkBox(Key::hidesUIWhenMouseExited, t("Hide the controls when the pointer leaves the window"));
    b.number(Key::autohideUIInterval, t("Hide the controls after:"), t("seconds"));
    b.checkBox(Key::keepsRangeRepeatPopoverOnScreen, t("Keep the repeat-range popover on screen"));
    b.checkBox(Key::showsRemainedTime, t("Show the remaining time"));
    b.checkBox(Key::keepsVolume, t("Keep the volume between launches"));
    b.finish();
    return page;
}

// ---- Media opening

std::shared_ptr<PreferencePageView> makeMediaOpenPage(UserDefaults& store) {
    auto page = newPage(PreferencesPage::mediaOpen);
    PageBuilder b(page, store);
    b.section(t("Languages"));
    // Both pop-ups come from one function; the key decides the identifier, the selector and the
    // setting written.
    languagePopUp(b, Key::audiovisualLanguage, t("Audio language:"));
    languagePopUp(b, Key::subtitleLanguage, t("Subtitle language:"));
    b.checkBox(Key::dontUseSubtitleIfSameLanguageAudioSelected, t("No subtitles when the audio is in the subtitle language"));
    b.checkBox(Key::selectsFirstSubtitleIfSpecifiedLanguageNotFound, t("Select the first subtitle when the language is not found"));
    b.checkBox(Key::prefersEmbeddedTracks, t("Prefer embedded tracks"));
    b.section(t("Window"));
    // The same list of sizes serves two separate settings, one for windowed and one for full-sized
    // windows.
    b.popUp(Key::defaultSizeWindowed, t("Window size:"), defaultSizeItems());
    b.popUp(Key::defaultSizeFullSized, t("Size of a full-sized window:"), defaultSizeItems());
    b.checkBox(Key::autoFillScreen, t("Fill the screen"));
    b.checkBox(Key::autoFullScreen, t("Enter full screen"));
    b.section(t("Playback"));
    b.checkBox(Key::autoPlay, t("Play when opened"));
    b.checkBox(Key::restoresLastPlayTime, t("Resume from the last position"));
    // The last argument picks the kind of preset, and with it both the menu that is listed and the
    // notification that refills it.
    presetPopUp(b, Key::defaultVideoEQPresetId, t("Video filter preset:"), true);
    presetPopUp(b, Key::defaultAudioEQPresetId, t("Audio equalizer preset:"), false);
    // A tag is the picture height its title names, such as 1080 for "1080p". Lowest and Highest
    // use values far outside the listed heights, so they cannot be mistaken for one, and 0 stands
    // for Automatic.
    b.popUp(Key::preferredVideoQuality, t("Web video quality:"),
            {{t("Automatic"), 0}, {t("Lowest"), -99999}, {"360p", 360}, {"720p", 720}, {"1080p", 1080},
             {"1440p", 1440}, {"2160p", 2160}, {"4320p", 4320}, {t("Highest"), 99999}});
    b.section(t("Network"));
    b.number(Key::networkCacheSizeLimit, t("Network cache size limit:"), "MiB");
    b.checkBox(Key::disableNetworkVolumeIOCache, t("Read network volumes without the system cache"));
    b.finish();
    return page;
}

// ---- Video

std::shared_ptr<PreferencePageView> makeVideoPage(UserDefaults& store) {
    auto page = newPage(PreferencesPage::video);
    PageBuilder b(page, store);
    b.section(t("Decoding"));
    b.popUp(Key::videoDecodeMode, t("Decoder:"), {{localized("VideoDecodeMode.software"), 0}, {localized("VideoDecodeMode.hardware"), 1}, {localized("VideoDecodeMode.hardwareRetry"), 2}});
    b.popUp(Key::mjpegDecodeType, t("MJPEG decoder:"), {{"libjpeg-turbo", 0}, {"FFmpeg", 1}, {t("System"), 2}});
    // The only choice has tag 1, not 0.
    b.popUp(Key::deinterlacer, t("Deinterlacer:"), {{"yadif", 1}});
    {
        // Codec bindings: "codec=qt" pairs that send a codec to the second back end.
        auto field = std::make_shared<TextField>(Rect{0, 0, 420, 22});
        field->setEditable(true);
        field->setBezeled(true);
        field->setDrawsBackground(true);
        const std::string name = defaults::storedName(Key::codecBindings);
        field->setIdentifier(name);
        std::string text;
        // Shows the dictionary as one line, such as "vp9=qt, av1=qt". The separator goes in front
        // of each pair but the first, and values that are not strings are passed over.
        for (const auto& [codec, value] : store.dictionary(name).value_or(PlistDictionary{}))
            if (auto s = value.asString()) text += (text.empty() ? "" : ", ") + codec + "=" + *s;
        field->setStringValue(text);
        UserDefaults* s = &store;
        page->addAction("writeCodecBindings:", [s, name](Object* sender) {
            auto* f = dynamic_cast<TextField*>(sender);
            if (!f) return;
            // The field's text replaces the whole dictionary, so a pair removed from the text is
            // removed from the setting, and an empty field stores an empty dictionary.
            PlistDictionary bindings;
            std::string piece;
            // The added comma ends the last piece, which would otherwise never be stored. With
            // "vp9=qt, av1 = qt" the loop sees "vp9=qt" and " av1 = qt" and stores qt for both
            // names.
            for (char c : f->stringValue() + ",") {
                if (c != ',') {
                    piece += c;
                    continue;
                }
                // The first equals sign splits the piece, so "a=b=c" gives the name a and the
                // value "b=c". A piece without one, or with a blank name, is dropped; "a=" is kept
                // with an empty value, and a repeated name keeps its last value.
                auto eq = piece.find('=');
                // Strips spaces only; tabs stay part of the name or value.
                auto trim = [](std::string v) {
                    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
                    while (!v.empty() && v.back() == ' ') v.pop_back();
                    return v;
                };
                if (eq != std::string::npos && !trim(piece.substr(0, eq)).empty())
                    bindings[trim(piece.substr(0, eq))] = PlistValue(trim(piece.substr(eq + 1)));
                piece.clear();
            }
            s->set(name, PlistValue(std::move(bindings)));
        });
        field->setTarget(page);
        field->setAction("writeCodecBindings:");
        b.row(t("Codec bindings:"), field, 28);
    }
    b.section(t("Picture"));
    // The choices of this setting and the next two are taken from the menus' own builders, so
    // titles and tags agree with the menus.
    b.popUp(Key::deepColorMode, t("Deep color:"), fromMenuItems(makeDeepColorModeMenuItems("")));
    b.popUp(Key::rendererMode, t("Renderer:"),
            fromMenuItems(makeRendererModeMenuItems("", PreferencesWindowController::automaticRendererOffered())));
    b.popUp(Key::hdrToneMapping, t("HDR tone mapping:"), fromMenuItems(makeHDRToneMappingMenuItems("", true)));
    b.popUp(Key::fillingType, t("Fill screen by:"), {{localized("FillingType.crop"), 0}, {localized("FillingType.stretch"), 1}});
    b.checkBox(Key::usesPixelMatching, t("Match pixels at actual size"));
    b.number(Key::userVideoSize, t("User video size:"), t("pixels wide"));
    b.section(t("Window"));
    // From 1 on, the tags run through a grid of three by three, row by row from the top left. Tag
    // 6 gives row (6 − 1) / 3 = 1 and column (6 − 1) % 3 = 2, counted from 0: middle right.
    b.popUp(Key::resizeCenter, t("Keep fixed when resizing:"),
            {{t("Automatic"), 0}, {t("Top left"), 1}, {t("Top center"), 2}, {t("Top right"), 3}, {t("Middle left"), 4},
             {t("Center"), 5}, {t("Middle right"), 6}, {t("Bottom left"), 7}, {t("Bottom center"), 8}, {t("Bottom right"), 9}});
    b.checkBox(Key::animatesWindowResize, t("Animate window resizing"));
    b.checkBox(Key::keepsWindowAspectRatio, t("Keep the window's aspect ratio"));
    b.popUp(Key::topmostMode, t("Always on top:"), {{t("Never"), 0}, {t("While playing"), 1}, {t("Always"), 2}});
    b.popUp(Key::animationType, t("Panel animation:"), {{t("None"), 0}, {t("Fade"), 1}, {t("Slide"), 2}});
    b.number(Key::animationDuration, t("Animation duration:"), t("seconds"));
    b.number(Key::orderFrontWindowDelay, t("Show the window after:"), t("seconds"));
    b.finish();
    return page;
}

// ---- Playlist

std::shared_ptr<PreferencePageView> makePlaylistPage(UserDefaults& store) {
    auto page = newPage(PreferencesPage::playlist);
    PageBuilder b(page, store);
    b.section(t("Finding media"));
    b.checkBox(Key::findsSeries, t("Add the other episodes of a series"));
    b.checkBox(Key::findsAllMedia, t("Add every media of the folder"));
    b.checkBox(Key::findsInSubfolders, t("Look in subfolders"));
    // This setting is shown but cannot be changed here, unlike the other search options around it.
    keptCheckBox(b, Key::findsAudios, t("Find external audio files"));
    b.checkBox(Key::findsSubtitles, t("Find external subtitle files"));
    b.checkBox(Key::findsAllForOne, t("Find them for a single file too"));
    b.words(Key::keywordsToIgnore, t("Keywords to ignore:"));
    b.section(t("Playing"));
    b.checkBox(Key::shuffle, t("Shuffle"));
    // The choices carry the titles the Playlist menu gives them, so one setting reads the same in both places.
    b.popUp(Key::repeatMode, t("Repeat:"), {{repeatModeTitle(0), 0}, {repeatModeTitle(1), 1}, {repeatModeTitle(2), 2}});
    {
        Items mediaEnded;
        // Tags come from the enumerators and titles from titleKey, so a new action needs an entry
        // in this list and a title key, but no number typed here.
        for (auto a : {MediaEndedAction::none, MediaEndedAction::close, MediaEndedAction::openNext})
            mediaEnded.push_back({localized(titleKey(a)), long(a)});
        b.popUp(Key::mediaEndedAction, localized("Playlist > When media ended") + ":", mediaEnded);
        Items playlistEnded;
        for (auto a : {PlaylistEndedAction::none, PlaylistEndedAction::quitTavren, PlaylistEndedAction::closeWindow})
            playlistEnded.push_back({localized(titleKey(a)), long(a)});
        b.popUp(Key::playlistEndedAction, localized("Playlist > When playlist ended") + ":", playlistEnded);
    }
    b.checkBox(Key::keepsMovieSettingsInPlaylist, t("Keep each media's settings in the playlist"));
    b.checkBox(Key::showsExternalURLs, t("Show external files of an item"));
    b.section(t("Keys in the playlist panel"));
    b.checkBox(Key::usesUpDownArrowKeysInPlaylistPanel, t("Up and down arrows move the selection"));
    b.checkBox(Key::usesReturnEnterKeysInPlaylistPanel, t("Return and Enter open the selection"));
    b.checkBox(Key::usesEscapeKeyToCloseControlPanel, t("Escape closes the panel"));
    b.finish();
    return page;
}

// ---- Full screen

namespace {

// The menu-bar choice goes through its setter, which mirrors the system's own key.
void menuBarPopUp(PageBuilder& b) {
    auto popUp = std::make_shared<PopUpButton>(Rect{0, 0, 253, 24});
    // On: the bar hides in full screen; Off: it stays.
    for (auto [title, tag] : Items{{localized("System Default"), 0}, {localized("State > On"), 1}, {localized("State > Off"), 2}}) {
        popUp->addItem(title);
        popUp->lastItem()->setTag(tag);
    }
    // Selected by tag and not by position; the tags 0, 1 and 2 have to match the integer values of
    // the stored mode.
    popUp->selectItemWithTag(static_cast<long>(defaults::autoHidesMenuBarInFullScreen(b.store())));
    popUp->setIdentifier(defaults::storedName(Key::autoHidesMenuBarInFullScreen));
    UserDefaults* store = &b.store();
    // This pop-up is built by hand because it needs an action of its own: the write has to go
    // through setAutoHidesMenuBarInFullScreen and not straight to the stored key.
    b.page()->addAction("writeMenuBar:", [store](Object* sender) {
        if (auto* p = dynamic_cast<PopUpButton*>(sender)) defaults::setAutoHidesMenuBarInFullScreen(*store, p->selectedTag());
    });
    popUp->setTarget(b.page());
    popUp->setAction("writeMenuBar:");
    b.row(t("Hide the menu bar in full screen:"), popUp, 28);
    // One line each: a note does not wrap.
    b.note(t("On: in full screen the menu bar shows only on demand (F10 or Alt)."));
    b.note(t("Off: it stays over the picture. System Default hides it here."));
}

}  // namespace

std::shared_ptr<PreferencePageView> makeFullScreenPage(UserDefaults& store) {
    auto page = newPage(PreferencesPage::fullScreen);
    PageBuilder b(page, store);
    b.checkBox(Key::playsWhenEnterFullScreen, t("Play when entering full screen"));
    b.checkBox(Key::pausesWhenExitFullScreen, t("Pause when leaving full screen"));
    b.checkBox(Key::autoplaysWhenAppSwitched, t("Play and pause when switching applications"));
    b.checkBox(Key::blacksOutOtherScreens, t("Black out the other screens"));
    b.checkBox(Key::liveFullScreenTransition, t("Live transition"));
    b.section(t("Time"));
    b.checkBox(Key::showsSystemTimeOSD, t("Show the time of day"));
    b.checkBox(Key::showsPlayerTimeOSD, t("Show the playing time"));
    // The preview name is passed as a key and is localized only when the button is clicked.
    styleButton(b, Key::fullScreenTimeStyle, t("Time style:"), "Preview > Full Screen Time");
    menuBarPopUp(b);
    b.finish();
    return page;
}

// ---- Playback

std::shared_ptr<PreferencePageView> makePlaybackPage(UserDefaults& store) {
    auto page = newPage(PreferencesPage::playback);
    PageBuilder b(page, store);
    b.section(t("Seeking"));
    // Each interval's unit, the longer ones followed by the modifier keys that seek by them (named as the menus name
    // them).
    std::shared_ptr<TextField> secLabels[3];
    const Key intervals[3] = {Key::seekInterval0, Key::seekInterval1, Key::seekInterval2};
    const char* labels[3] = {"Short seek:", "Medium seek:", "Long seek:"};
    for (int i = 0; i < 3; ++i) {
        // The number field is made without a unit, and a wider label is placed 8 points to its
        // right, with room for the modifier names.
        auto field = b.number(intervals[i], t(labels[i]));
        secLabels[i] = TextField::labelWithString("", {field->frame().maxX() + 8, field->frame().minY() + 3, 260, 18});
        secLabels[i]->setIdentifier("seekInterval" + std::to_string(i) + "SecLabel");
        page->addSubview(secLabels[i]);
    }
    secLabels[0]->setStringValue(t("seconds"));
    // The localized word is read back from the first label and starts the other two, so the three
    // rows use the same unit.
    const std::string s = secLabels[0]->stringValue();
    // The modifiers as the menus name them, without the "+" that joins them to a key.
    auto held = [](uint64_t flags) {
        std::string names = modifierKeyNames(flags);
        if (!names.empty() && names.back() == '+') names.pop_back();
        return names;
    };
    secLabels[1]->setStringValue(s + "  :  " + held(ModifierFlags::option));
    secLabels[2]->setStringValue(s + "  :  " + held(ModifierFlags::option | ModifierFlags::shift));
    b.checkBox(Key::usesKeyFrameSeeking, t("Seek to key frames"));
    b.section(t("Speed"));
    auto speedField = b.number(Key::playSpeedUnit, t("Speed step:"));
    {
        // The step as a factor ("%.1f×"), following the setting on the main queue.
        auto speedUnit = TextField::labelWithString("", {speedField->frame().maxX() + 8, speedField->frame().minY() + 3, 120, 18});
        speedUnit->setIdentifier("speedUnitTextField");
        page->addSubview(speedUnit);
        UserDefaults* st = &store;
        // Reads the setting afresh on each call, so one function serves both the first display and
        // later changes. A step of 0.5 is shown as "0.5×".
        auto show = [st](TextField& field) {
            const float unit = static_cast<float>(st->doubleValue(defaults::storedName(Key::playSpeedUnit)));
            field.setStringValue(formatText("%.1f\u00D7", {static_cast<double>(unit)}));
        };
        // The first display is made by hand, so the label has its text before any change is
        // observed.
        show(*speedUnit);
        // The observer must not keep the label alive. It locks the weak pointer when the refill
        // runs, which may be later than the change itself.
        std::weak_ptr<TextField> weak = speedUnit;
        ObservationCenter::shared().addObserver(
            static_cast<const Object*>(speedUnit.get()),
            [weak, show](const KVNotification&) {
                auto refill = [weak, show] {
                    if (auto f = weak.lock()) show(*f);
                };
                // A change made off the main thread is queued for it, since the refill sets a
                // control's text.
                if (DispatchQueue::isMainThread()) refill();
                else DispatchQueue::main()->async(refill);
            },
            std::static_pointer_cast<Observable>(store.shared_from_this()), defaults::storedName(Key::playSpeedUnit));
    }
    b.words(Key::playSpeeds, t("Speeds in the menu:"));
    b.section(t("Seek bar"));
    b.checkBox(Key::showsFrameRate, t("Show the frame rate"));
    b.checkBox(Key::showsChaptersInSeekSlider, t("Show chapters"));
    b.checkBox(Key::showsBookmarksInSeekSlider, t("Show bookmarks"));
    b.checkBox(Key::showsChapterInTimeToolTip, t("Show the chapter in the time tip"));
    b.checkBox(Key::showsThumbnailInTimeToolTip, t("Show a thumbnail in the time tip"));
    b.checkBox(Key::showsThumbnailsInTouchBar, t("Show thumbnails on a touch bar"));
    b.finish();
    return page;
}

// ---- Mouse

namespace {

// The label of a control's row (the label column's text at the control's height), if any.
std::shared_ptr<View> rowLabel(View& page, const View& control) {
    for (const auto& view : page.subviews()) {
        auto label = std::dynamic_pointer_cast<TextField>(view);
        if (label && !label->isEditable() && label->frame().maxX() <= control.frame().minX() &&
            std::abs(label->frame().midY() - control.frame().midY()) < 6)
            return label;
    }
    return nullptr;
}

// The direction comes first in each pair and the action that decides its visibility second;
// updateDirectionPopUps unpacks them in that order. A further click with a direction needs a pair
// here.
std::vector<std::pair<Key, Key>> mouseDirectionSettings() {
    return {{Key::leftClickDirection, Key::leftClickAction},
            {Key::leftDoubleClickDirection, Key::leftDoubleClickAction},
            {Key::rightClickDirection, Key::rightClickAction},
            {Key::middleClickDirection, Key::middleClickAction}};
}

// Shows or hides each direction row according to the stored action, not the pop-up's current
// selection, so a new action has to be written before this is called.
void updateDirectionPopUps(PreferencePageView& page, const UserDefaults& store) {
    for (auto [direction, action] : mouseDirectionSettings()) {
        // Pop-ups are found by the stored name of their setting. One that is not on the page is
        // skipped.
        auto popUp = page.controlWithIdentifier(defaults::storedName(direction));
        if (!popUp) continue;
        // The stored action, or the registered default when the stored integer is no action.
        const auto value = defaults::enumValue<MouseEventAction>(store, action);
        // Only these three actions can go two ways. Play or pause, full screen, volume and no
        // action hide the row.
        const bool directed = value == MouseEventAction::seekByInterval || value == MouseEventAction::seekSubtitle ||
                              value == MouseEventAction::stepFrame;
        // Hiding leaves the stored direction alone, so it is back when a directed action is chosen
        // again. The label is hidden with the pop-up, or it would stand alone in its row.
        popUp->setHidden(!directed);
        if (auto label = rowLabel(page, *popUp)) label->setHidden(!directed);
    }
}

}  // namespace

std::shared_ptr<PreferencePageView> makeMousePage(UserDefaults& store) {
    auto page = newPage(PreferencesPage::mouse);
    PageBuilder b(page, store);
    b.section(t("Clicks"));
    // A click action's pop-up stores its choice, then the direction pop-ups show only for actions with a direction.
    UserDefaults* st = &store;
    std::weak_ptr<PreferencePageView> weak = page;
    page->addAction("actionDidChange:", [weak, st](Object* sender) {
        auto p = weak.lock();
        if (!p) return;
        // Writes first, then refreshes: the other way round the rows would follow the previous
        // action. A sender that is not a control writes nothing, but the rows are still refreshed.
        if (auto* control = dynamic_cast<Control*>(sender)) writeControlSetting(*st, *control);
        updateDirectionPopUps(*p, *st);
    });
    // Replaces the action the pop-up got from the builder, which is why actionDidChange: has to
    // store the choice itself. The lambda captures by reference and is used only within this
    // function.
    auto clickAction = [&](Key key, const std::string& label) { b.popUp(key, label, mouseActionItems())->setAction("actionDidChange:"); };
    clickAction(Key::leftClickAction, t("Left click:"));
    b.popUp(Key::leftClickDirection, t("Left click direction:"), directionItems());
    clickAction(Key::leftDoubleClickAction, t("Left double click:"));
    b.popUp(Key::leftDoubleClickDirection, t("Left double click direction:"), directionItems());
    clickAction(Key::middleClickAction, t("Middle click:"));
    b.popUp(Key::middleClickDirection, t("Middle click direction:"), directionItems());
    clickAction(Key::rightClickAction, t("Right click:"));
    b.popUp(Key::rightClickDirection, t("Right click direction:"), directionItems());
    b.section(t("Scrolling"));
    // The scroll actions offer the same list as the clicks but have no direction pop-up, so they
    // keep the builder's action; a check box reverses each of them instead.
    b.popUp(Key::vScrollAction, t("Vertical scroll:"), mouseActionItems());
    b.checkBox(Key::vScrollReversed, t("Reverse vertical scrolling"));
    b.popUp(Key::hScrollAction, t("Horizontal scroll:"), mouseActionItems());
    b.checkBox(Key::hScrollReversed, t("Reverse horizontal scrolling"));
    b.section(t("Gestures"));
    b.checkBox(Key::supportsMagnifyGesture, t("Pinch to resize"));
    b.checkBox(Key::supportsSmartMagnifyGesture, t("Double tap to zoom"));
    b.number(Key::smartMagnifyRatio, t("Zoom ratio:"));
    b.checkBox(Key::supportsRotateGesture, t("Rotate with two fingers"));
    b.finish();
    // Sets the first visibility from the stored actions. It has to follow the rows above, because
    // the pop-ups and their labels are looked up on the page.
    updateDirectionPopUps(*page, store);
    return page;
}

}  // namespace tavren
