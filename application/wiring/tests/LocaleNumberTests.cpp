// The product as a German desktop runs it: LANG and LC_ALL name de_DE.UTF-8 (a locale that writes a decimal comma,
// made by the fixture script with localedef) when the Qt host makes its application object, as the program does. The
// numbers whose form the product fixes keep their point everywhere the user reads them: the status messages of the
// keys and commands, the menus' titles, the jump-to-time line, the style window's labels and the preferences' steps;
// the speed list reads back what it shows; a panel field takes "1.25" whole and refuses "2abc". A speed chosen from
// the menu and a volume stepped down keep the value the user chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <langinfo.h>
#include <locale.h>
#include <regex>
#include <string>
#include <vector>

#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/menus/MainMenu.h"
#include "application/menus/SubMenus.h"
#include "application/panels/rows/SubtitleRows.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "application/player/Player.h"
#include "application/preferences/AudioPage.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/preferences/SubtitlePage.h"
#include "application/tools/SeekToWindow.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/wiring/tests/JumpToTimeSupport.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using namespace paneltests;
using defaults::Key;

constexpr const char* kGerman = "de_DE.UTF-8";

// A number in the C locale's form, written without the printf family (the reference the texts are checked against).
std::string fixed(double value, int decimals) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

// A localized format with its one number put in by hand.
std::string filled(const std::string& format, const std::string& conversion, const std::string& number) {
    std::string text = localized(format);
    const auto at = text.find(conversion);
    return at == std::string::npos ? text : text.replace(at, conversion.size(), number);
}

class GermanDesktop : public ProductPanels {
protected:
    static void SetUpTestSuite() {
        // The environment of a German desktop, with the locale the fixture script made, before Qt is started.
        const auto locales = testsupport::fixture("locale");
        ASSERT_TRUE(fs::exists(locales / kGerman / "LC_NUMERIC")) << "missing fixture (scripts/fixtures/locale.sh): " << locales;
        setenv("LOCPATH", locales.c_str(), 1);
        setenv("LANG", kGerman, 1);
        setenv("LC_ALL", kGerman, 1);
        unsetenv("LANGUAGE");
        static int argc = 1;
        static char name[] = "app_wiring_locale_tests";
        static char* argv[] = {name, nullptr};
        // As the program makes its host: the application object first, then the host started over it.
        platform::QtHost::createApplication(argc, argv);
        platform::QtHost::start(argc, argv, platform::QtHostOptions{true});
        // The host took the desktop's locale for its texts: the tests run where the faults were seen.
        ASSERT_STREQ(std::setlocale(LC_COLLATE, nullptr), kGerman);
    }
    void SetUp() override {
        locale_t german = newlocale(LC_NUMERIC_MASK, kGerman, static_cast<locale_t>(nullptr));
        ASSERT_TRUE(german);
        ASSERT_STREQ(nl_langinfo_l(RADIXCHAR, german), ",");
        freelocale(german);
        ProductPanels::SetUp();
        useProductApplication();
        installSubtitleStyleWindow(*app);
        mainMenu = MainMenu::load(app);
        store()->set(defaults::storedName(Key::showsStatusMessage), PlistValue(true));
    }
    void TearDown() override {
        for (auto key : {Key::volume, Key::playSpeeds, Key::audioDelayUnit, Key::subtitleDelayUnit, Key::playSpeedUnit,
                         Key::showsStatusMessage, Key::subtitleSpeechVolume})
            store()->removeObject(defaults::storedName(key));
        ProductPanels::TearDown();
    }
    static std::shared_ptr<platform::UserDefaults> store() { return platform::UserDefaults::standard(); }

    // The film, open and paused in the product's window, made the main player window.
    std::shared_ptr<tavren::Document> openFilm(const std::string& fixture = "playback/two_tones_srt.mkv") {
        auto document = open({copyFixture(fixture, "film.mkv")});
        if (!document) return nullptr;
        auto window = document->playerWindows().front()->window();
        app->windowDidBecomeKey(window);
        platform::DispatchQueue::drainMain();
        return document;
    }
    // The first subtitle track of the film, chosen for display.
    static std::shared_ptr<Track> showFirstSubtitles(tavren::Document& document) {
        auto track = tracksOf(document, MediaType::subtitle).at(0);
        document.selectTrack(track, true);
        platform::DispatchQueue::drainMain();
        return track;
    }
    // The cell of the first row of the type in the panel of the tab, the panel shown and laid out.
    template <class Cell>
    static std::shared_ptr<Cell> rowCell(tavren::Document& document, ControlPanelTab tab, MediaPanelView::RowType type) {
        viewOf(document)->showPanel(tab);
        auto panel = panelOf<MediaPanelView>(document, tab);
        if (!panel) return nullptr;
        panel->rebuild();
        auto table = panel->tableView.lock();
        table->reloadData();
        windowOf(document)->window()->layoutIfNeeded();
        for (size_t i = 0; i < panel->rows.size(); ++i)
            if (panel->rows[i].type == type) return std::dynamic_pointer_cast<Cell>(table->viewAt(0, long(i), true));
        return nullptr;
    }
    std::shared_ptr<MessageOSD> osd(const tavren::Document& document) {
        return document.playerWindows().front()->messageOSD();
    }
    // Sends the main menu's item of the action as choosing it does.
    bool choose(const std::string& action, long tag = 0) {
        std::function<platform::MenuItemPtr(platform::Menu&)> find = [&](platform::Menu& menu) -> platform::MenuItemPtr {
            menu.update();
            for (const auto& item : menu.items()) {
                if (item->action() == action && item->tag() == tag) return item;
                if (auto sub = item->submenu())
                    if (auto found = find(*sub)) return found;
            }
            return nullptr;
        };
        auto item = find(*app->mainMenu());
        if (!item) return false;
        const bool sent = app->sendAction(item->action(), item->target(), item.get());
        platform::DispatchQueue::drainMain();
        return sent;
    }
    // Every title of the menu and its submenus as the user reads them, each submenu brought up to date first.
    static void titles(platform::Menu& menu, std::vector<std::string>& out) {
        menu.update();
        for (const auto& item : menu.items()) {
            // The plain title holds the whole text; an attributed one draws its values as badges.
            out.push_back(item->title());
            if (item->attributedTitle()) out.push_back(item->attributedTitle()->utf8());
            if (auto sub = item->submenu()) titles(*sub, out);
        }
    }
    std::vector<std::string> menuTitles() {
        std::vector<std::string> out;
        for (const auto& name : {"media", "audio", "subtitle", "playback"})
            if (auto sub = mainMenu->submenuNamed(name)) {
                sub->setNeedsUpdate(0xFFFFFFFF);
                titles(*sub, out);
            }
        return out;
    }
    static std::shared_ptr<platform::View> withIdentifier(const platform::View& view, const std::string& identifier) {
        for (const auto& sub : view.subviews()) {
            if (sub->identifier() == identifier) return sub;
            if (auto found = withIdentifier(*sub, identifier)) return found;
        }
        return nullptr;
    }
    // The preferences window on the page.
    std::shared_ptr<platform::View> preferencesPage(PreferencesPage which) {
        if (!app->sendAction("showPreferencesWindow:", nullptr, nullptr)) return nullptr;
        auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
        if (!preferences) return nullptr;
        auto item = preferences->pages().at(which).item;
        preferences->selectPage(item.get());
        platform::DispatchQueue::drainMain();
        if (which == PreferencesPage::audio) return preferences->audioPageView;
        if (which == PreferencesPage::subtitle) return preferences->subtitlePageView;
        return preferences->playbackPageView;
    }

    std::shared_ptr<MainMenu> mainMenu;
};

// The keys and menu commands of a playing film tell their numbers with a point: the speed one step up, the volume
// one step down from full (which also stores 0.9, not the float's 0.8999999762) and the audio and subtitle sync.
TEST_F(GermanDesktop, StatusMessagesOfTheKeysAndCommandsWriteAPoint) {
    store()->set(defaults::storedName(Key::volume), PlistValue(1.0));
    auto document = openFilm();
    ASSERT_TRUE(document);
    auto window = document->playerWindows().front()->window();
    document->selectTrack(tracksOf(*document, MediaType::subtitle).at(0), true);
    platform::DispatchQueue::drainMain();

    // Down, as the default shortcuts bind it: the volume one coarse step down.
    document->player()->setVolume(1.0f);
    const std::string down = "\xEF\x9C\x81";  // the down arrow's function-key character
    app->sendEvent(platform::Event::key(platform::EventType::keyDown, 125, down, down, 0, window));
    app->sendEvent(platform::Event::key(platform::EventType::keyUp, 125, down, down, 0, window));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(osd(*document)->message, localized("xcX-AJ-BmL.title", "MainMenu"));
    EXPECT_EQ(osd(*document)->info, "0.9");
    EXPECT_EQ(store()->doubleValue(defaults::storedName(Key::volume)), 0.9);
    EXPECT_EQ(document->player()->volume(), 0.9f);

    struct Case {
        const char* action;
        std::string info;
    };
    const std::vector<Case> cases{
        {"increasePlaySpeed:", "1.1\u00D7"},
        {"pushAudioSync:", filled("%.1f sec.", "%.1f", "0.1")},
        {"pushSubtitleSync:", filled("%.1f sec.", "%.1f", "0.1")},
    };
    for (const auto& c : cases) {
        osd(*document)->info.clear();
        osd(*document)->submessages.clear();
        ASSERT_TRUE(choose(c.action)) << c.action;
        // The info, or the lines under the message (one per subtitle track).
        std::string shown = osd(*document)->info;
        for (const auto& line : osd(*document)->submessages) shown += "|" + line;
        EXPECT_NE(shown.find(c.info), std::string::npos) << c.action << ": " << shown;
        EXPECT_EQ(shown.find(','), std::string::npos) << c.action << ": " << shown;
    }
    EXPECT_EQ(document->player()->playSpeed(), 1.1f);
}

// The menus' titles: the tracks' sample rate, frame rate and bit rate, the file's size, the audio sync and volume,
// the subtitle sync, the play time's frame rate. No title holds a decimal comma.
TEST_F(GermanDesktop, TheMenuTitlesWriteTheirNumbersWithAPoint) {
    store()->set(defaults::storedName(Key::volume), PlistValue(0.75));
    auto document = openFilm();
    ASSERT_TRUE(document);
    document->player()->setAudioDelay(-0.25);
    const auto all = menuTitles();
    std::string joined;
    for (const auto& t : all) joined += t + "\n";
    for (const std::string& expected : {std::string(", 48.000 kHz"), std::string(", 25.00 fps"), std::string("1.2 MB"),
                                        std::string("  0.75"), std::string("  -0.25"), std::string("  0.00")})
        EXPECT_NE(joined.find(expected), std::string::npos) << "no title holds \"" << expected << "\":\n" << joined;
    EXPECT_TRUE(std::regex_search(joined, std::regex(", [0-9]+\\.[0-9]{2} (kbps|mbps)"))) << joined;
    EXPECT_TRUE(std::regex_search(joined, std::regex("[0-9]{2}:[0-9]{2} \\([0-9]+\\.[0-9] fps\\)"))) << joined;
    EXPECT_FALSE(std::regex_search(joined, std::regex("[0-9],[0-9]"))) << joined;
}

// The chapters' item of the file's menu and of the Playback menu gives their bare count, without the item word.
TEST_F(GermanDesktop, TheChapterItemsGiveTheBareCount) {
    auto document = openFilm("media/multi.mkv");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->player()->mediaImpl()->chapters().size(), 2u);
    const std::string expected = localized("BcL-zM-Y08.title", "MainMenu") + "  " + filled("Count > %ld", "%ld", "2");
    auto playback = mainMenu->playbackMenu.lock();
    ASSERT_TRUE(playback);
    playback->setNeedsUpdate(0xFFFFFFFF);
    playback->update();
    auto chapters = playback->chaptersMenuItem.lock();
    ASSERT_TRUE(chapters);
    EXPECT_EQ(chapters->title(), expected);
    // The file's menu under its header in the Media menu.
    std::vector<std::string> fileMenu;
    auto media = mainMenu->mediaMenu.lock();
    ASSERT_TRUE(media);
    media->setNeedsUpdate(0xFFFFFFFF);
    media->update();
    for (const auto& item : media->items())
        if (auto sub = item->submenu(); sub && item->title().find("film.mkv") != std::string::npos) titles(*sub, fileMenu);
    EXPECT_NE(std::find(fileMenu.begin(), fileMenu.end(), expected), fileMenu.end()) << expected;
}

// A speed chosen from the Playback menu plays at that speed and is the one checked item; the list keeps fractions
// that the float times 100 would cut (0.7 × 100 is 69.99998 in single precision).
TEST_F(GermanDesktop, ASpeedChosenFromTheMenuPlaysAtItsValueAndIsTheOneCheckedItem) {
    PlistArray speeds;
    for (double s : {0.5, 0.7, 0.9, 1.0, 1.15, 2.3}) speeds.push_back(PlistValue(s));
    speeds.push_back(PlistValue(int64_t(3)));
    store()->set(defaults::storedName(Key::playSpeeds), PlistValue(speeds));
    auto document = openFilm();
    ASSERT_TRUE(document);
    auto playback = mainMenu->playbackMenu.lock();
    ASSERT_TRUE(playback);
    auto speedItem = playback->speedMenuItem.lock();
    ASSERT_TRUE(speedItem && speedItem->submenu());
    struct Case {
        const char* title;
        long tag;
        float speed;
    };
    for (const Case& c : {Case{"0.7\u00D7", 70, 0.7f}, Case{"0.9\u00D7", 90, 0.9f}, Case{"1.15\u00D7", 115, 1.15f},
                          Case{"2.3\u00D7", 230, 2.3f}, Case{"3\u00D7", 300, 3.0f}}) {
        playback->setNeedsUpdate(PlaybackMenu::UpdateMask::playSpeed);
        playback->update();
        std::vector<std::string> shown, checked;
        platform::MenuItemPtr pick;
        for (const auto& item : speedItem->submenu()->items()) {
            if (item->isSeparatorItem()) continue;
            shown.push_back(item->title() + "/" + std::to_string(item->tag()));
            if (item->title() == c.title) pick = item;
        }
        ASSERT_TRUE(pick) << c.title;
        EXPECT_EQ(pick->tag(), c.tag) << c.title;
        ASSERT_TRUE(app->sendAction(pick->action(), pick->target(), pick.get()));
        platform::DispatchQueue::drainMain();
        EXPECT_EQ(document->player()->playSpeed(), c.speed) << c.title;
        EXPECT_EQ(osd(*document)->info, c.title);
        playback->setNeedsUpdate(PlaybackMenu::UpdateMask::playSpeed);
        playback->update();
        for (const auto& item : speedItem->submenu()->items())
            if (!item->isSeparatorItem() && item->state() == 1) checked.push_back(item->title());
        EXPECT_EQ(checked, std::vector<std::string>{c.title}) << c.title;
        EXPECT_EQ(speedItem->submenu()->items().size(), playback->speedMenuItem.lock()->submenu()->items().size());
        std::string list;
        for (const auto& s : shown) list += s + " ";
        EXPECT_EQ(list.find("0.69"), std::string::npos) << list;
    }
}

// Jump to Time, from the Playback menu: its line writes the per cent with a point, and "1,5" is no time.
TEST_F(GermanDesktop, TheJumpToTimeLineWritesAPointAndRefusesADecimalComma) {
    auto document = openFilm();
    ASSERT_TRUE(document);
    auto typed = [&](const std::string& text) {
        std::pair<std::string, bool> seen;
        platform::DispatchQueue::main()->async([&, text] {
            auto seekTo = testsupport_jumptotime::typeIntoJumpToTime(*app, text);
            if (!seekTo) return;
            seen = {seekTo->resultField.lock()->stringValue(), seekTo->jumpButton.lock()->isEnabled()};
            app->abortModal();
        });
        EXPECT_TRUE(choose("seekToTime:"));
        return seen;
    };
    EXPECT_EQ(typed("0:04"), std::make_pair(std::string("00:00:04\uFF0F00:00:08 (50.00%)"), true));
    EXPECT_EQ(typed("2.5"), std::make_pair(std::string("00:00:02.5\uFF0F00:00:08 (31.25%)"), true));
    EXPECT_EQ(typed("1,5"), std::make_pair(std::string("--:--:--\uFF0F00:00:08"), false));
}

// The subtitle style window's value labels and its font's size.
TEST_F(GermanDesktop, TheStyleWindowsLabelsWriteAPoint) {
    auto document = openFilm();
    ASSERT_TRUE(document);
    ASSERT_TRUE(choose("showSubtitleStyleWindow:"));
    auto style = sharedSubtitleStyleWindowController();
    ASSERT_TRUE(style);
    const auto outline = style->outlineWidthTextField.lock();
    ASSERT_TRUE(outline);
    const double width = style->subtitleStyle.outlineWidth;
    EXPECT_EQ(outline->stringValue(), localized("outlineWidth", "SubtitleStyleWindowController") + "  " + fixed(width, 1));
    for (auto field : {style->shadowRadiusTextField.lock(), style->shadowOffsetTextField.lock(),
                       style->boxMarginTextField.lock(), style->boxCornerTextField.lock()}) {
        ASSERT_TRUE(field);
        EXPECT_TRUE(std::regex_search(field->stringValue(), std::regex("  -?[0-9]+\\.[0-9]$"))) << field->stringValue();
    }
    auto font = style->fontButton.lock();
    ASSERT_TRUE(font);
    EXPECT_FALSE(std::regex_search(font->title(), std::regex("[0-9],[0-9]"))) << font->title();
    if (auto window = style->window()) window->close();
}

// The preferences: the audio delay step and the speed step show a point; the speed list shows its fractions with a
// point, split by commas, and a list typed back in that form is stored as typed.
TEST_F(GermanDesktop, ThePreferencesStepsAndSpeedListWriteAPointAndReadBackWhatTheyShow) {
    store()->set(defaults::storedName(Key::audioDelayUnit), PlistValue(0.1));
    store()->set(defaults::storedName(Key::playSpeedUnit), PlistValue(0.1));
    auto audio = std::dynamic_pointer_cast<AudioPageView>(preferencesPage(PreferencesPage::audio));
    ASSERT_TRUE(audio && audio->delayUnitTextField);
    EXPECT_EQ(audio->delayUnitTextField->stringValue(), filled("%.1f sec.", "%.1f", "0.1"));
    store()->set(defaults::storedName(Key::audioDelayUnit), PlistValue(0.25));
    EXPECT_EQ(audio->delayUnitTextField->stringValue(), filled("%.2f sec.", "%.2f", "0.25"));

    store()->set(defaults::storedName(Key::subtitleDelayUnit), PlistValue(0.1));
    auto subtitle = std::dynamic_pointer_cast<SubtitlePageView>(preferencesPage(PreferencesPage::subtitle));
    ASSERT_TRUE(subtitle && subtitle->delayUnitTextField);
    EXPECT_EQ(subtitle->delayUnitTextField->stringValue(), filled("%.1f sec.", "%.1f", "0.1"));

    auto playback = preferencesPage(PreferencesPage::playback);
    ASSERT_TRUE(playback);
    auto unit = std::dynamic_pointer_cast<platform::TextField>(withIdentifier(*playback, "speedUnitTextField"));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->stringValue(), "0.1\u00D7");
    auto list = std::dynamic_pointer_cast<platform::TextField>(
        withIdentifier(*playback, defaults::storedName(Key::playSpeeds)));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->stringValue(), "0.25, 0.5, 1, 1.25, 1.5, 2, 4, 6, 8");
    list->selectText();
    list->insertText("0.7, 1, 1.15, 2.5");
    list->endEditing(platform::TextMovement::returnKey);
    platform::DispatchQueue::drainMain();
    std::vector<double> stored;
    if (auto array = store()->array(defaults::storedName(Key::playSpeeds)))
        for (const auto& v : *array) stored.push_back(v.asReal().value_or(v.asInteger().value_or(-1)));
    EXPECT_EQ(stored, (std::vector<double>{0.7, 1, 1.15, 2.5}));
}

// A panel's number field: "1.25" is read whole, "2abc" and "1,5" are refused and leave the value as it was.
TEST_F(GermanDesktop, APanelFieldReadsATypedNumberWholeOrRefusesIt) {
    auto document = openFilm();
    ASSERT_TRUE(document);
    auto track = showFirstSubtitles(*document);
    auto sync = rowCell<SubtitleSyncCellView>(*document, ControlPanelTab::subtitle, MediaPanelView::RowType::subtitleSync);
    ASSERT_TRUE(sync && sync->textField);
    struct Case {
        const char* typed;
        double delay;
    };
    for (const Case& c : {Case{"1.25", 1.25}, Case{"2abc", 1.25}, Case{"1,5", 1.25}, Case{"-0.5", -0.5}, Case{"0.3x", -0.5}}) {
        typeInto(*sync->textField, c.typed);
        platform::DispatchQueue::drainMain();
        EXPECT_NEAR(document->player()->subtitleDelay(track), c.delay, 1e-9) << c.typed;
    }
}

// The volume's steps from the Audio menu are summed in decimal and rounded to the step, halves away from zero: 0.25
// up a tenth is 0.35, which is 0.4, where the binary sum 0.34999999 gave 0.3.
TEST_F(GermanDesktop, TheVolumeStepsRoundTheDecimalSumHalvesAwayFromZero) {
    auto document = openFilm();
    ASSERT_TRUE(document);
    struct Case {
        float start;
        const char* action;
        long tag;
        double volume;
        std::string info;
    };
    const std::vector<Case> cases{
        {0.25f, "increaseVolume:", 0, 0.4, "0.4"},   {0.45f, "increaseVolume:", 0, 0.6, "0.6"},
        {0.45f, "decreaseVolume:", 0, 0.4, "0.4"},   {0.65f, "decreaseVolume:", 0, 0.6, "0.6"},
        {0.33f, "increaseVolume:", 0, 0.4, "0.4"},   {0.15f, "decreaseVolume:", 0, 0.1, "0.1"},
        {0.5f, "increaseVolume:", 1, 0.51, "0.51"},  {0.7f, "increaseVolume:", 1, 0.71, "0.71"},
        {0.29f, "decreaseVolume:", 1, 0.28, "0.28"}, {0.05f, "decreaseVolume:", 0, 0.0, "0.0"},
    };
    for (const auto& c : cases) {
        document->player()->setVolume(c.start);
        osd(*document)->info.clear();
        ASSERT_TRUE(choose(c.action, c.tag)) << c.action << " " << c.tag;
        EXPECT_EQ(osd(*document)->info, c.info) << c.start << " " << c.action << " " << c.tag;
        EXPECT_EQ(store()->doubleValue(defaults::storedName(Key::volume)), c.volume) << c.start << " " << c.action;
        EXPECT_EQ(document->player()->volume(), static_cast<float>(c.volume)) << c.start << " " << c.action;
    }
}

// The speech volume steps a tenth at a time from the Subtitle menu and lands on each tenth: the status message and
// the menu's speech volume item read "0.7", never "0.70", and the setting keeps the tenth, up from silence to full and
// back down.
TEST_F(GermanDesktop, TheSpeechVolumeStepsLandOnEveryTenth) {
    store()->set(defaults::storedName(Key::subtitleSpeechVolume), PlistValue(0.0));
    auto document = openFilm();
    ASSERT_TRUE(document);
    auto track = showFirstSubtitles(*document);
    document->toggleSubtitleSpeech(*track->id());
    ASSERT_EQ(document->subtitleSpeakers().size(), 1u);
    ASSERT_EQ(document->subtitleSpeechVolume(), 0.0f);
    auto menu = mainMenu->submenuNamed("subtitle");
    ASSERT_TRUE(menu);
    const std::string name = localized("Cmm-9P-fQY.title", "MainMenu") + "  ";
    auto menuValue = [&] {
        menu->setNeedsUpdate(0xFFFFFFFF);
        std::vector<std::string> all;
        titles(*menu, all);
        for (const auto& t : all)
            if (t.rfind(name, 0) == 0) return t.substr(name.size());
        return std::string("(no speech volume item)");
    };
    auto step = [&](const char* action, int tenths) {
        osd(*document)->info.clear();
        ASSERT_TRUE(choose(action)) << action;
        const std::string expected = fixed(tenths / 10.0, 1);
        EXPECT_EQ(osd(*document)->info, expected) << action;
        EXPECT_EQ(menuValue(), expected) << action;
        EXPECT_EQ(document->subtitleSpeakers().front()->volume(), static_cast<float>(tenths / 10.0)) << expected;
        EXPECT_EQ(store()->doubleValue(defaults::storedName(Key::subtitleSpeechVolume)), tenths / 10.0) << expected;
    };
    for (int tenths = 1; tenths <= 10; ++tenths) step("increaseSubtitleSpeechVolume:", tenths);
    step("increaseSubtitleSpeechVolume:", 10);
    for (int tenths = 9; tenths >= 0; --tenths) step("decreaseSubtitleSpeechVolume:", tenths);
}

// A number typed into the subtitle or audio sync field and taken rounded to hundredths: after Return the field shows
// the delay the track took, not what was typed, also when the delay was already that value.
TEST_F(GermanDesktop, ASyncFieldShowsTheRoundedDelayAfterReturn) {
    auto document = openFilm();
    ASSERT_TRUE(document);
    auto track = showFirstSubtitles(*document);
    // Room for the whole panel, so that the clicks into the fields reach them.
    windowOf(*document)->window()->setFrame({0, 0, 900, 1050});
    struct Case {
        const char* typed;
        double delay;
        std::string shown;
    };
    const std::vector<Case> cases{{"1.235", 1.24, "1.24"}, {"1.2449", 1.24, "1.24"}, {"-0.004", 0, "0"},
                                  {"-1.235", -1.24, "-1.24"}};
    for (auto [tab, type] : {std::pair{ControlPanelTab::subtitle, MediaPanelView::RowType::subtitleSync},
                             std::pair{ControlPanelTab::audio, MediaPanelView::RowType::audioSync}}) {
        auto cell = rowCell<ValueCellView>(*document, tab, type);
        ASSERT_TRUE(cell && cell->textField);
        for (const auto& c : cases) {
            typeInto(*cell->textField, c.typed);
            platform::DispatchQueue::drainMain();
            const double delay = type == MediaPanelView::RowType::audioSync ? document->player()->audioDelay()
                                                                            : document->player()->subtitleDelay(track);
            EXPECT_NEAR(delay, c.delay, 1e-9) << c.typed;
            EXPECT_EQ(cell->textField->stringValue(), c.shown) << c.typed;
            EXPECT_EQ(cell->textField->doubleValue(), c.delay) << c.typed;
        }
    }
}

}  // namespace
}  // namespace tavren
