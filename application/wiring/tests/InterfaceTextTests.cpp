// What a user reads, the product put together with a film open: every item of the main menu under both shortcut
// presets (with the key equivalent shown beside it), every preferences page, the inspector's panels, the player
// window's panels and the tool windows. Each text must be a word of ours, not a key of a localization table, an
// interface-file key or an enumeration's name, and every character drawn must be in a font of the machine's (the
// fonts-dejavu-core of a default Debian desktop, and what the product adds), asked through fontconfig's coverage.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/menus/MainMenu.h"
#include "application/menus/SharedMenuItems.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/tools/SeekToWindow.h"
#include "application/tools/inspector/Inspector.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/values/LanguageCode.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/OutlineView.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Toolbar.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/FontCoverage.h"
#include "platform/graphics/QtSupport.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/testsupport/TestSupport.h"
#include "../../../platform/system/tests/SystemTestSupport.h"

using namespace tavren;
using platform::DispatchQueue;
namespace fs = std::filesystem;

namespace {

// One text as the user meets it: where, and whether it is a title, where words belong (a menu's title, a window's,
// a page's, a column's), rather than a value such as a time or a ratio.
struct Shown {
    std::string where;
    std::string text;
    bool title = false;
};

// The keys of the localization tables with the texts they stand for ("key" = "text"; lines of the .strings files).
std::map<std::string, std::string> tableKeys() {
    std::map<std::string, std::string> keys;
    const fs::path folder = platform::Bundle::main().resourcesDirectory() / "en.lproj";
    static const std::regex line(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;)re");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".strings") continue;
        std::ifstream in(entry.path());
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (std::regex_search(text, m, line) && m[1] != m[2]) keys.emplace(m[1], m[2]);
        }
    }
    return keys;
}

bool hasLetter(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c)) return true;
        // Letters beyond ASCII (accented Latin, Greek, Cyrillic, CJK …); the punctuation and symbol blocks
        // (U+2000–U+2BFF, E2 80–E2 AF) and the full-width punctuation (EF BC 80–8F) are not letters.
        if (c >= 0xC3 && c < 0xE2) return true;
        if (c >= 0xE3 && c < 0xEF) return true;
    }
    return false;
}

// Why the text reads as a key instead of a word, or "" when it is a word.
std::string keyLike(const Shown& shown, const std::map<std::string, std::string>& keys) {
    const std::string& t = shown.text;
    // "1Tl-db-VZu.title": an object of the interface file and its property, or the object alone.
    static const std::regex interfaceKey(
        R"((^|[^A-Za-z0-9-])[A-Za-z0-9]{3}-[A-Za-z0-9]{2}-[A-Za-z0-9]{3}(\.[A-Za-z]+|$))");
    static const std::regex enumName(R"(^[A-Z][A-Za-z0-9]*(\.[A-Za-z_][A-Za-z0-9_]*)+$)");
    if (t.find(" > ") != std::string::npos) return "a localization table's key";
    if (std::regex_search(t, interfaceKey)) return "an interface-file key";
    if (std::regex_match(t, enumName)) return "an enumeration's name";
    if (auto it = keys.find(t); it != keys.end() && it->second != t) return "the key of \"" + it->second + "\"";
    if (shown.title && !t.empty() && !hasLetter(t)) return "no letters where words belong";
    // The menus name keys as a PC keyboard marks them (Ctrl, Alt, Shift, Super); so does everything else.
    for (const char* symbol : {"⌘", "⌥", "⌃", "⇧"})
        if (t.find(symbol) != std::string::npos) return "a key named by another keyboard's symbol " + std::string(symbol);
    return "";
}

// The alerts the product puts up, as the user reads them: each one is recorded and answered with its last button
// (Cancel where there is one, so nothing is imported or removed).
class AlertReader : public platform::PanelPresenter {
public:
    long runAlert(platform::Alert& alert, const std::shared_ptr<platform::Window>&) override {
        const std::string where = "alert \"" + alert.messageText + "\"";
        read.push_back({where, alert.messageText, true});
        if (!alert.informativeText.empty()) read.push_back({where + " (informative)", alert.informativeText});
        for (const auto& button : alert.buttons()) read.push_back({where + " (button)", button.title, true});
        return alert.buttons().empty() ? 0 : alert.buttons().back().tag;
    }
    long runSavePanel(platform::SavePanel&, const std::shared_ptr<platform::Window>&) override { return 0; }
    long runOpenPanel(platform::OpenPanel&, const std::shared_ptr<platform::Window>&) override { return 0; }
    std::vector<Shown> read;
};

class InterfaceTexts : public testaudio::CaptureFixture {
protected:
    static void SetUpTestSuite() {
        platform::qtsupport::ensureGui();
        systemtests::sharedSessionBus();
    }
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        platform::AnimationContext::reset();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        installProductWiring();
        controller = DocumentController::shared();
        product = makeProductApplication();
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
        // As the program starts: the style window behind the subtitle menu's item, then the menu bar.
        installSubtitleStyleWindow(*app);
        mainMenu = MainMenu::load(app);
        previousPresenter = platform::PanelPresenter::current();
        platform::PanelPresenter::set(alerts);
    }
    void TearDown() override {
        platform::PanelPresenter::set(previousPresenter);
        platform::UserDefaults::standard()->removeObject("Tavren_shortcutPresetName");
        for (auto& document : controller->documents()) document->close();
        DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 20) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    void settle() {
        for (int i = 0; i < 20; ++i) runUntil([] { return false; }, 0.01);
    }

    std::shared_ptr<tavren::Document> openPaused(const std::string& name) {
        const fs::path media = testsupport::fixture(name);
        EXPECT_TRUE(fs::exists(media)) << media;
        delegate->openURLs(*app, {media.string()});
        std::shared_ptr<tavren::Document> document;
        const bool ready = runUntil([&] {
            auto open = controller->documents();
            if (open.size() != 1 || !open.front()->hasMedia() || open.front()->playerWindows().empty()) return false;
            document = open.front();
            return document->mediaState() == tavren::Document::MediaState::readyToPlay;
        }, 60);
        EXPECT_TRUE(ready) << name;
        if (!ready) return nullptr;
        document->player()->pause();
        document->playerWindows().front()->window()->makeKeyAndOrderFront();
        return document;
    }

    // A menu as the host shows it: opened (it applies its pending updates), validated, then each item's title and
    // the key equivalent drawn beside it; submenus likewise.
    void readMenu(platform::Menu& menu, const std::string& where, int depth = 0) {
        if (depth > 6) return;
        menu.willOpen();
        menu.update();
        for (const auto& item : menu.items()) {
            if (item->isSeparatorItem()) continue;
            std::string title = item->title();
            if (const auto& attributed = item->attributedTitle()) {
                std::u16string kept;
                for (char16_t c : attributed->string())
                    if (c != u'\uFFFC') kept += c;
                const std::string plain = platform::AttributedString(kept).utf8();
                if (title.empty()) title = plain;
            }
            const std::string here = where + " ▸ " + title;
            seen.push_back({here, title, item->submenu() != nullptr});
            if (!item->toolTip().empty()) seen.push_back({here + " (tip)", item->toolTip()});
            const std::string key =
                platform::keyEquivalentNames(item->keyEquivalent(), item->keyEquivalentModifierMask()).text();
            if (!key.empty()) seen.push_back({here + " (key)", key});
            if (auto sub = item->submenu()) readMenu(*sub, here, depth + 1);
        }
    }

    // The texts of a view tree: titles, labels, fields and their placeholders, the items of its pop-ups, tips,
    // segment labels, column titles and the cells of every row (outlines expanded).
    void readView(const std::shared_ptr<platform::View>& view, const std::string& where, int depth = 0) {
        if (!view || depth > 40) return;
        const std::string here = where + " / " + view->className();
        if (!view->toolTip().empty()) seen.push_back({here + " (tip)", view->toolTip()});
        if (auto popUp = std::dynamic_pointer_cast<platform::PopUpButton>(view)) {
            if (popUp->menu()) readMenu(*popUp->menu(), here);
        } else if (auto button = std::dynamic_pointer_cast<platform::Button>(view)) {
            if (!button->title().empty()) seen.push_back({here, button->title()});
        } else if (auto field = std::dynamic_pointer_cast<platform::TextField>(view)) {
            if (!field->stringValue().empty()) seen.push_back({here, field->stringValue()});
            if (!field->placeholderString().empty()) seen.push_back({here + " (placeholder)", field->placeholderString()});
        } else if (auto text = std::dynamic_pointer_cast<platform::TextView>(view)) {
            if (!text->string().empty()) seen.push_back({here, text->string()});
        } else if (auto segments = std::dynamic_pointer_cast<platform::SegmentedControl>(view)) {
            for (long i = 0; i < segments->segmentCount(); ++i) {
                if (!segments->segment(i).label.empty()) seen.push_back({here, segments->segment(i).label});
                if (!segments->segment(i).toolTip.empty()) seen.push_back({here + " (tip)", segments->segment(i).toolTip});
            }
        }
        if (auto table = std::dynamic_pointer_cast<platform::TableView>(view)) {
            if (auto outline = std::dynamic_pointer_cast<platform::OutlineView>(table))
                for (long row = 0; row < outline->numberOfRows() && row < 2000; ++row) {
                    auto item = outline->itemAtRow(row);
                    if (outline->isExpandable(item) && !outline->isItemExpanded(item)) outline->expandItem(item);
                }
            for (const auto& column : table->tableColumns())
                if (!column->title().empty()) seen.push_back({here + " (column)", column->title(), true});
            for (long row = 0; row < table->numberOfRows() && row < 2000; ++row)
                for (long column = 0; column < table->numberOfColumns(); ++column)
                    readView(table->viewAt(column, row, true), here + " row " + std::to_string(row), depth + 1);
        }
        for (const auto& sub : view->subviews()) readView(sub, here, depth + 1);
    }

    // A window: its title, its toolbar's labels, its views, and what it draws (every glyph run of its content).
    void readWindow(const std::shared_ptr<platform::Window>& window) {
        if (!window) return;
        const std::string where = "window \"" + window->title() + "\" (" + window->className() + ")";
        if (!window->title().empty()) seen.push_back({where, window->title(), true});
        if (auto toolbarWindow = std::dynamic_pointer_cast<platform::ToolbarWindow>(window))
            if (const auto& toolbar = toolbarWindow->toolbar())
                for (const auto& item : toolbar->items()) seen.push_back({where + " toolbar", item->label, true});
        readView(window->contentView(), where);
        if (auto content = window->contentView()) {
            platform::RecordingContext context(content->bounds().size, content->isFlipped());
            content->displayRectIgnoringOpacity(content->bounds(), context);
            for (const auto& text : context.texts()) seen.push_back({where + " (drawn)", text});
        }
        if (auto sheet = window->attachedSheet()) readWindow(sheet);
    }
    void readVisibleWindows() {
        for (const auto& window : app->windows())
            if (window->isVisible() && !window->isSheet()) readWindow(window);
    }

    // Sends a command the way its menu item does; a modal window it runs is read and ended inside its run, and the
    // windows it opened are read and then closed again.
    void readCommand(const std::string& action) {
        std::set<platform::Window*> before;
        for (const auto& window : app->windows())
            if (window->isVisible()) before.insert(window.get());
        auto modalRead = std::make_shared<bool>(false);
        DispatchQueue::main()->async([this, modalRead] {
            if (auto modal = app->modalWindow()) {
                settle();
                readWindow(modal);
                *modalRead = true;
                app->abortModal();
            }
        });
        app->sendAction(action, nullptr, nullptr);
        settle();
        readVisibleWindows();
        for (const auto& window : app->windows()) {
            if (auto sheet = window->attachedSheet()) window->endSheet(sheet);
            if (window->isVisible() && !before.count(window.get())) window->orderOut();
        }
        DispatchQueue::drainMain();
    }

    // Everything a user reads in the product with a film open.
    void readEverything() {
        auto document = openPaused("media/multi.mkv");
        ASSERT_TRUE(document);
        ASSERT_TRUE(mainMenu);
        for (const char* preset : {"Default.V1", "Default.V2"}) {
            platform::UserDefaults::standard()->set("Tavren_shortcutPresetName", std::string(preset));
            DispatchQueue::drainMain();
            settle();
            readMenu(*app->mainMenu(), std::string("main menu (") + preset + ")");
        }
        readVisibleWindows();

        // The player window's panels, one after the other.
        for (const char* panel : {"toggleMediaPanel:", "toggleVideoPanel:", "toggleAudioPanel:", "toggleSubtitlePanel:",
                                  "togglePlaylistPanel:"}) {
            app->sendAction(panel, nullptr, nullptr);
            settle();
            readVisibleWindows();
        }

        // The preferences, page by page.
        ASSERT_TRUE(app->sendAction("showPreferencesWindow:", nullptr, nullptr));
        auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
        ASSERT_TRUE(preferences);
        ASSERT_FALSE(preferences->pages().empty());
        for (const auto& [page, entry] : preferences->pages()) {
            preferences->showPage(page);
            settle();
            readWindow(preferences->window());
            readView(entry.view, "preferences page \"" + (entry.item ? entry.item->label : std::string()) + "\"");
        }
        preferences->window()->orderOut();

        // The inspector with each of its panels.
        ASSERT_TRUE(app->sendAction("toggleInspectorWindow:", nullptr, nullptr));
        auto inspector = applicationInspector();
        ASSERT_TRUE(inspector && inspector->windowIfLoaded());
        std::vector<ControlPanelTab> tabs;
        for (const auto& [tab, entry] : inspector->panels) tabs.push_back(tab);
        ASSERT_FALSE(tabs.empty());
        for (auto tab : tabs) {
            if (inspector->shownPanel() != tab) inspector->togglePanel(tab);
            runUntil([&] { return !inspector->inInternalLiveResize; });
            settle();
            readWindow(inspector->windowIfLoaded());
        }

        // The tool windows, over the player window.
        document->playerWindows().front()->window()->makeKeyAndOrderFront();
        for (const char* command : {"seekToTime:", "showSubtitleStyleWindow:", "addBookmark:", "editBookmarks:",
                                    "manageVideoEQPresets:", "manageAudioEQPresets:", "changePlaylistName:",
                                    "showAboutPanel:", "sendBugReport:", "openURL:", "openRemoteServer:"}) {
            readCommand(command);
            document->playerWindows().front()->window()->makeKeyAndOrderFront();
        }

        // The repeat-range popover, from its button on the player window's control bar.
        std::function<std::shared_ptr<platform::Button>(const std::shared_ptr<platform::View>&)> rangeButton =
            [&](const std::shared_ptr<platform::View>& view) -> std::shared_ptr<platform::Button> {
            if (auto button = std::dynamic_pointer_cast<platform::Button>(view);
                button && button->action() == "rangeRepeatButtonClicked:")
                return button;
            for (const auto& sub : view->subviews())
                if (auto found = rangeButton(sub)) return found;
            return nullptr;
        };
        auto playerWindow = document->playerWindows().front()->window();
        auto button = rangeButton(playerWindow->contentView());
        ASSERT_TRUE(button) << "no repeat-range button on the player window";
        std::set<platform::Window*> before;
        for (const auto& window : app->windows())
            if (window->isVisible()) before.insert(window.get());
        app->sendAction(button->action(), button->target(), button.get());
        settle();
        for (const auto& window : app->windows())
            if (window->isVisible() && !before.count(window.get())) {
                readWindow(window);
                popoverRead = true;
            }

        // The alerts of the first minutes: the updates explained, the import asked about, a file that is not there.
        for (const char* command : {"checkForUpdates:", "importPreferences:"}) readCommand(command);
        const size_t alertsBefore = alerts->read.size();
        delegate->openURLs(*app, {(fs::path(testsupport::fixture("media")) / "not-there.mkv").string()});
        runUntil([&] { return alerts->read.size() > alertsBefore; });
        seen.insert(seen.end(), alerts->read.begin(), alerts->read.end());
    }

    void expectTrackMenusDrawEveryCharacter(const std::string& film, const std::vector<std::string>& trackNames);

    std::vector<Shown> seen;
    bool popoverRead = false;
    std::shared_ptr<AlertReader> alerts = std::make_shared<AlertReader>();
    std::shared_ptr<platform::PanelPresenter> previousPresenter;
    std::shared_ptr<MainMenu> mainMenu;
    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
    ProductApplication product;
};

// Letters of the scripts the system font does not cover (CJK, Hangul, the Indic scripts, Thai, Lao …): they appear
// only in names written in their own script (a language's own name, a film's title or track name) and need a font of
// that script installed, as the README says. Punctuation and symbols are never of these.
bool needsAFontOfItsScript(char32_t c) {
    return (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x0F00 && c <= 0x109F) ||
           (c >= 0x1100 && c <= 0x11FF) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x3130 && c <= 0x318F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

std::string codePoints(const std::u32string& characters) {
    std::ostringstream out;
    for (char32_t c : characters) out << " U+" << std::hex << std::uppercase << static_cast<unsigned long>(c);
    return out.str();
}

// The walk's judge on its own: keys of every kind are caught, words and values (times, file names) pass.
TEST(InterfaceTextJudge, CatchesKeysAndLetsWordsAndValuesPass) {
    const std::map<std::string, std::string> keys{{"Show Inspector", "Show Inspector"},
                                                  {"Window > Show Inspector", "Show Inspector"},
                                                  {"PlayWhenOpened", "Play when opened"}};
    const Shown caught[] = {
        {"menu", "Window > Show Inspector"}, {"page", "abc-XY-123.title"},   {"page", "1Tl-db-VZu"},
        {"pop-up", "Direction.none"},        {"pop-up", "Player.SeekDirection.forward"},
        {"menu", "---", true},               {"page", "PlayWhenOpened"},    {"field", "⌥⌘S"},
    };
    for (const auto& shown : caught) EXPECT_NE(keyLike(shown, keys), "") << shown.text;
    const Shown passed[] = {
        {"menu", "Show Inspector", true}, {"page", "Show the always-on-top button"}, {"menu", "multi.mkv"},
        {"label", "00:00:30"},            {"menu", "16:9"},                          {"menu", "Forward"},
        {"menu", "日本語", true},         {"field", "Alt+Ctrl+S"},                   {"menu", "Default (version 1)"},
    };
    for (const auto& shown : passed) EXPECT_EQ(keyLike(shown, keys), "") << shown.text;
}

TEST_F(InterfaceTexts, EveryTextTheUserReadsIsAWordNotAKey) {
    readEverything();
    const auto keys = tableKeys();
    ASSERT_GT(keys.size(), 100u) << "the localization tables were not found";
    // The walk reached each part: the menus' items, the pages, the panels and the tool windows.
    auto reached = [&](const std::string& part) {
        return std::any_of(seen.begin(), seen.end(), [&](const Shown& s) { return s.where.find(part) != std::string::npos; });
    };
    for (const std::string& part : std::vector<std::string>{"main menu (Default.V1)", "main menu (Default.V2)",
                                                            "preferences page", "InspectorWindow",
                                                            "window \"" + localized("Jump to Time") + "\"",
                                                            "window \"" + localized("Open URL") + "\"",
                                                            "window \"" + localized("Network Server") + "\"",
                                                            "PopoverWindow", "alert \"" + localized("Import > Message"),
                                                            "not-there.mkv"})
        EXPECT_TRUE(reached(part)) << "nothing read from " << part;
    EXPECT_TRUE(popoverRead) << "the repeat-range popover did not open";
    std::set<std::string> reported;
    for (const auto& shown : seen) {
        const std::string why = keyLike(shown, keys);
        if (!why.empty() && reported.insert(shown.text + "@" + shown.where).second)
            ADD_FAILURE() << "\"" << shown.text << "\" is " << why << ": " << shown.where;
    }
}

TEST_F(InterfaceTexts, EveryCharacterDrawnHasAGlyphInTheInstalledFonts) {
    readEverything();
    // The jump-to-time window's result line in both its forms, whatever the walk typed.
    seen.push_back({"jump-to-time result", SeekToViewController::resultLine(std::nullopt, 30)});
    seen.push_back({"jump-to-time result", SeekToViewController::resultLine(12.5, 30)});
    std::map<char32_t, std::string> firstSeen;
    for (const auto& shown : seen)
        for (char32_t c : platform::charactersWithoutGlyph(shown.text))
            if (!needsAFontOfItsScript(c)) firstSeen.emplace(c, "\"" + shown.text + "\" in " + shown.where);
    for (const auto& [c, where] : firstSeen)
        ADD_FAILURE() << "no installed font draws" << codePoints(std::u32string(1, c)) << ": " << where;
    EXPECT_FALSE(seen.empty());
}

}  // namespace

namespace {

// The top menu of a main-menu place ("main menu (Default.V1) ▸ Audio ▸ …" gives "Audio"), or "".
std::string topMenuOf(const std::string& where) {
    const std::string mark = ") \u25B8 ";
    if (where.rfind("main menu (", 0) != 0) return "";
    const size_t start = where.find(mark);
    if (start == std::string::npos) return "";
    const size_t from = start + mark.size();
    return where.substr(from, where.find(" \u25B8 ", from) - from);
}

// The walk of a film whose tracks are named in scripts of their own: the main menu under both presets is read, the
// menus that list the tracks found by the tracks' names, and every character they draw (the track names, the
// languages' own names) must have a glyph in the installed fonts.
void InterfaceTexts::expectTrackMenusDrawEveryCharacter(const std::string& film,
                                                        const std::vector<std::string>& trackNames) {
    auto document = openPaused(film);
    ASSERT_TRUE(document);
    ASSERT_TRUE(mainMenu);
    for (const char* preset : {"Default.V1", "Default.V2"}) {
        platform::UserDefaults::standard()->set("Tavren_shortcutPresetName", std::string(preset));
        DispatchQueue::drainMain();
        settle();
        readMenu(*app->mainMenu(), std::string("main menu (") + preset + ")");
    }
    // The menus that list the tracks, and each name found in one.
    std::set<std::string> trackMenus;
    for (const auto& name : trackNames) {
        bool found = false;
        for (const auto& shown : seen)
            if (shown.text.find(name) != std::string::npos) {
                trackMenus.insert(topMenuOf(shown.where));
                found = true;
            }
        EXPECT_TRUE(found) << "the track \"" << name << "\" is in no menu";
    }
    trackMenus.erase("");
    EXPECT_GE(trackMenus.size(), 2u) << "the track names were not found in the Audio and Subtitle menus";
    size_t read = 0;
    std::map<char32_t, std::string> missing;
    for (const auto& shown : seen) {
        if (!trackMenus.count(topMenuOf(shown.where))) continue;
        ++read;
        for (char32_t c : platform::charactersWithoutGlyph(shown.text))
            missing.emplace(c, "\"" + shown.text + "\" in " + shown.where);
    }
    EXPECT_GT(read, 8u);
    for (const auto& [c, where] : missing)
        ADD_FAILURE() << "drawn as a box:" << codePoints(std::u32string(1, c)) << ": " << where;
}

// A film whose tracks are named in Japanese: every character of the Audio and Subtitle menus (the track names, the
// languages' own names) has a glyph in the installed fonts, the Japanese ones included (the Debian packages bring a
// font that covers CJK).
TEST_F(InterfaceTexts, TheAudioAndSubtitleMenusOfAFilmWithJapaneseTracksDrawEveryCharacter) {
    expectTrackMenusDrawEveryCharacter("media/japanese_tracks.mkv",
                                       {"日本語（主音声）", "監督による解説", "日本語字幕", "ふりがな付き・カタカナ"});
}

// Likewise with tracks named in Korean, Hindi and Thai (Hangul, Devanagari and Thai letters, each with its marks).
TEST_F(InterfaceTexts, TheAudioAndSubtitleMenusOfAFilmWithKoreanHindiAndThaiTracksDrawEveryCharacter) {
    expectTrackMenusDrawEveryCharacter("media/korean_hindi_thai_tracks.mkv",
                                       {"한국어 원음", "हिन्दी डबिंग", "เสียงพากย์ภาษาไทย", "한국어 자막", "हिन्दी उपशीर्षक",
                                        "คำบรรยายภาษาไทย"});
}

// The preferences' language pop-ups name every language they offer also in its own script: each of those names,
// whatever its script, is drawn with glyphs of the installed fonts.
TEST_F(InterfaceTexts, TheLanguagePopUpsDrawEveryLanguagesOwnName) {
    auto document = openPaused("media/multi.mkv");
    ASSERT_TRUE(document);
    ASSERT_TRUE(app->sendAction("showPreferencesWindow:", nullptr, nullptr));
    auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
    ASSERT_TRUE(preferences);
    for (const auto& [page, entry] : preferences->pages()) {
        preferences->showPage(page);
        settle();
        readView(entry.view, "preferences page \"" + (entry.item ? entry.item->label : std::string()) + "\"");
    }
    preferences->window()->orderOut();
    // Each offered language's own name (Korean, Hindi and Thai among them) is read from a pop-up of the pages.
    std::map<char32_t, std::string> missing;
    std::set<std::string> ownNamesRead;
    for (const auto& code : languageMenuCodes()) {
        const auto info = LanguageCode::decoded(code).info();
        ASSERT_TRUE(info) << code;
        if (!info->nativeName || info->nativeName->empty()) continue;
        bool read = false;
        for (const auto& shown : seen) {
            if (shown.where.find("PopUpButton") == std::string::npos) continue;
            if (shown.text.find(*info->nativeName) == std::string::npos) continue;
            read = true;
            for (char32_t c : platform::charactersWithoutGlyph(shown.text))
                missing.emplace(c, "\"" + shown.text + "\" in " + shown.where);
        }
        EXPECT_TRUE(read) << "no language pop-up shows " << *info->nativeName;
        if (read) ownNamesRead.insert(code);
    }
    for (const char* code : {"kor", "hin", "tha", "jpn", "zho"}) EXPECT_TRUE(ownNamesRead.count(code)) << code;
    for (const auto& [c, where] : missing)
        ADD_FAILURE() << "drawn as a box:" << codePoints(std::u32string(1, c)) << ": " << where;
}

}  // namespace
