// The pages: the AirPlay writes, typed numbers, the audio devices' table, the path button's drops, the screenshot
// folder, the subtitle language rows and the default-application page in a private XDG home.
#include "PreferencesTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/media/EQPresets.h"
#include "application/preferences/AirPlayPage.h"
#include "application/preferences/AudioPage.h"
#include "application/preferences/DefaultAppPage.h"
#include "application/preferences/GeneralPage.h"
#include "application/preferences/PreferencePopUpButton.h"
#include "application/preferences/SubtitlePage.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/PathControl.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/system/DefaultApplications.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace platform;
namespace fs = std::filesystem;

namespace {

using preferencestests::PreferencesTest;

std::vector<std::string> stringsOf(const std::string& name) {
    return UserDefaults::standard()->stringArray(name).value_or(std::vector<std::string>{"<none>"});
}

TEST_F(PreferencesTest, TheAirPlayPageWritesInTheOfferedOrderAndRetitlesTheAutomaticRate) {
    // Both values go into the store before the page is made, because the first checks look at the
    // state the page starts with. "mpeg4" stands for an id that the page has no entry for.
    store()->set("Tavren_airPlayRemuxVideoCodecs", PlistValue(PlistArray{PlistValue("mpeg4"), PlistValue("hevc")}));
    store()->set("Tavren_usesAirPlay", PlistValue(false));
    auto page = AirPlayPageView::make(*store());
    // Sections are disabled while AirPlay is off.
    EXPECT_FALSE(page->videoBitratePopUp->isEnabled());
    page->setUsesAirPlay(true);
    EXPECT_TRUE(page->videoBitratePopUp->isEnabled());
    EXPECT_TRUE(store()->boolValue("Tavren_usesAirPlay"));
    // The unknown id stays in the state until the first change of its row, which writes the offered ones only.
    EXPECT_EQ(page->remuxVideoCodecs().count("mpeg4"), 1u);
    // The first argument picks the video list, as the key read on the next line shows. Switching
    // "hevc" off leaves nothing that is offered, so the write gives an empty list and "mpeg4" is
    // gone with it.
    page->setRemuxCodec(true, "hevc", false);
    EXPECT_EQ(stringsOf("Tavren_airPlayRemuxVideoCodecs"), std::vector<std::string>{});
    page->setRemuxCodec(true, "hevc", true);
    EXPECT_EQ(stringsOf("Tavren_airPlayRemuxVideoCodecs"), std::vector<std::string>{"hevc"});
    // "h264" is switched on after "hevc" but is expected before it: the stored order is that of
    // the offered codecs, not that of the clicks.
    page->setRemuxCodec(true, "h264", true);
    EXPECT_EQ(stringsOf("Tavren_airPlayRemuxVideoCodecs"), (std::vector<std::string>{"h264", "hevc"}));
    // The automatic entry names the rate of the codec and resolution; the stored rate stays.
    const auto autoTitle = [&] { return page->videoBitratePopUp->itemAt(0)->title(); };
    // The expected titles are built from the same localized format as the page's, so the check
    // does not depend on the language. The rate goes from 8 at the start to 5 with "hevc", then to
    // 16 with "hevc" at "2160".
    EXPECT_EQ(autoTitle(), formatText(preferencesText("Preferences.AirPlay.AutoMbps"), {int64_t(8)}));
    page->setTranscodeVideoCodec("hevc");
    EXPECT_EQ(autoTitle(), formatText(preferencesText("Preferences.AirPlay.AutoMbps"), {int64_t(5)}));
    page->setTranscodeResolution("2160");
    EXPECT_EQ(autoTitle(), formatText(preferencesText("Preferences.AirPlay.AutoMbps"), {int64_t(16)}));
    EXPECT_EQ(store()->string("Tavren_airPlayTranscodeResolution"), "2160");
    // The automatic rate is stored as 0. The title has gone through 8, 5 and 16 by now, and none
    // of these numbers may reach the store, or the choice would no longer be automatic.
    EXPECT_EQ(store()->integer("Tavren_airPlayTranscodeVideoBitrate"), 0);
    page->setAudioBitrate(256000);
    EXPECT_EQ(store()->integer("Tavren_airPlayTranscodeAudioBitrate"), 256000);
    // The store holds bits per second and the title thousands of them: 256000 / 1000 = 256.
    EXPECT_EQ(page->audioBitratePopUp->titleOfSelectedItem(), formatText(preferencesText("Preferences.AirPlay.Kbps"), {int64_t(256)}));
    EXPECT_EQ(page->videoBitratePopUp->numberOfItems(), 17);
    // The codecs by the names users know them by.
    ASSERT_EQ(page->videoCodecPopUp->numberOfItems(), 2);
    EXPECT_EQ(page->videoCodecPopUp->itemAt(0)->title(), "H.264");
    EXPECT_EQ(page->videoCodecPopUp->itemAt(1)->title(), "HEVC");
}

TEST_F(PreferencesTest, AStoredRateThatNoEntryOffersStaysStoredUntilAnEntryIsPicked) {
    // Neither value matches an entry: no title stands for 7000000, and the resolution entries
    // carry raw texts such as "2160", not "4K". Both must be in the store before the page is built
    // from it.
    store()->set("Tavren_airPlayTranscodeVideoBitrate", PlistValue(int64_t(7000000)));
    store()->set("Tavren_airPlayTranscodeResolution", PlistValue("4K"));
    store()->set("Tavren_usesAirPlay", PlistValue(true));
    auto page = AirPlayPageView::make(*store());
    // The adapter selects nothing for an unmatched value: the button shows what it shows by itself, its first entry.
    EXPECT_EQ(page->videoBitratePopUp->indexOfSelectedItem(), 0);
    EXPECT_EQ(page->resolutionPopUp->titleOfSelectedItem(), "1080p");
    // The button's fallback to its first entry is display only. If building the page wrote that
    // entry back, the user's 4K and 7000000 would be lost just by opening the preferences.
    EXPECT_EQ(store()->string("Tavren_airPlayTranscodeResolution"), "4K");
    EXPECT_EQ(store()->integer("Tavren_airPlayTranscodeVideoBitrate"), 7000000);
    // Picking entries with the pointer writes their values: the resolution's raw text, the audio rate's integer.
    auto menus = std::make_shared<ScriptedMenuPresenter>();
    // The presenter is shared by all menus and answers in place of a user, so it has to be set
    // before the first click and taken away again at the end, or later tests would get its
    // scripted answers.
    Menu::setPresenter(menus);
    menus->chooseTitle("2160p");
    page->resolutionPopUp->performClick(nullptr);
    EXPECT_EQ(store()->string("Tavren_airPlayTranscodeResolution"), "2160");
    EXPECT_EQ(page->resolutionPopUp->titleOfSelectedItem(), "2160p");
    // The title counts in millions and the store in units: the entry for 12 writes 12 x 1000000 =
    // 12000000, which replaces the unmatched 7000000.
    menus->chooseTitle(formatText(preferencesText("Preferences.AirPlay.Mbps"), {int64_t(12)}));
    page->videoBitratePopUp->performClick(nullptr);
    EXPECT_EQ(store()->integer("Tavren_airPlayTranscodeVideoBitrate"), 12000000);
    Menu::setPresenter(nullptr);
}

TEST_F(PreferencesTest, TheMediaOpenPageListsTheSizesAndTheStoredPresets) {
    auto page = makeMediaOpenPage(*store());
    // Gives null both for an unknown identifier and for a control that is not a pop-up, which is
    // why each result is asserted before it is used.
    auto popUp = [&](const char* name) { return std::dynamic_pointer_cast<PopUpButton>(page->controlWithIdentifier(name)); };
    // Collects the tags in menu order, with separators and headings included, so a position in the
    // result is also the item's index in the menu.
    auto tags = [](PopUpButton& p) {
        std::vector<long> out;
        for (const auto& item : p.menu()->items()) out.push_back(item->tag());
        return out;
    };
    auto sizes = popUp("Tavren_defaultSizeWindowed");
    ASSERT_TRUE(sizes);
    EXPECT_EQ(tags(*sizes), (std::vector<long>{0, 50, 100, 200, 32767, 65535}));
    EXPECT_EQ(sizes->itemAt(5)->title(), defaultSizeTitle(DefaultWindowSize::fitScreen));
    // The test has stored no size before this, so the entry tagged 100 is what the page shows by
    // default.
    EXPECT_EQ(sizes->selectedTag(), 100);
    // The audio presets: "None", a separator, the menu's heading and every preset; a new preset refills the
    // audio pop-up only, and choosing it stores its id.
    auto audio = popUp("Tavren_defaultAudioEQPresetId");
    auto video = popUp("Tavren_defaultVideoEQPresetId");
    ASSERT_TRUE(audio && video);
    EXPECT_EQ(audio->itemAt(0)->title(), localized("State > None"));
    EXPECT_EQ(tags(*audio)[0], 0);
    // The separator and the heading share the tag -1000, which keeps them apart from "None" with
    // its 0: looking up a stored 0 cannot land on either of them.
    EXPECT_EQ(tags(*audio)[1], -1000);
    EXPECT_TRUE(audio->itemAt(1)->isSeparatorItem());
    EXPECT_EQ(tags(*audio)[2], -1000);
    EXPECT_FALSE(audio->itemAt(2)->isEnabled());
    EXPECT_EQ(tags(*video)[0], 0);
    EXPECT_EQ(tags(*video)[2], -1000);
    // The preset store is shared by the whole process and may already hold presets, so the test
    // compares with the counts taken here and not with fixed numbers.
    const long audioCount = audio->numberOfItems(), videoCount = video->numberOfItems();
    auto added = AudioEQPresetStore::shared().addPreset("Page test preset", AudioEQ::Content(10, 1.5f));
    // The pop-up is refilled from the main queue. Without this drain the count below would still
    // be the old one.
    DispatchQueue::drainMain();
    EXPECT_GT(audio->numberOfItems(), audioCount);
    EXPECT_EQ(video->numberOfItems(), videoCount);
    // The item is looked up after the refill, since the menu had no entry for the new preset
    // before it.
    auto item = audio->itemWithTitle("Page test preset");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->tag(), added.id);
    audio->selectItem(item);
    // Selecting the item in code stands for the user's choice, and sending the action runs the
    // write that follows such a choice; the store is checked only after both.
    audio->sendAction();
    EXPECT_EQ(store()->integer("Tavren_defaultAudioEQPresetId"), added.id);
    // The stored id is shown again after the next refill.
    AudioEQPresetStore::shared().addPreset("Another page test preset", AudioEQ::Content(10, 0.5f));
    // This second refill rebuilds the menu while a preset is selected. The selection has to be
    // found again by the stored id, as the positions may have moved.
    DispatchQueue::drainMain();
    EXPECT_EQ(audio->selectedTag(), added.id);
}

TEST_F(PreferencesTest, ABoundingBoxRulesTheEdgesItsDataViewLeavesOpen) {
    auto box = std::make_shared<BoundingBox>(Rect{0, 0, 200, 100});
    auto data = std::make_shared<View>(Rect{0, 0, 200, 98});
    box->addSubview(data);
    // Draws the box into a fresh recording each time and returns the bounding box of each stroked
    // path in drawing order. The border is stroked first, so index 0 is the border and any rules
    // follow it.
    auto strokes = [&] {
        RecordingContext context({200, 100});
        box->draw(context, box->bounds());
        std::vector<Rect> rects;
        for (const auto& op : context.opsOf(RecordingContext::OpKind::strokePath)) rects.push_back(op.path.boundingBox());
        return rects;
    };
    const auto border = strokes();
    ASSERT_EQ(border.size(), 1u);  // without a data view: the border alone
    // The box refers to its data view weakly, as the lock() calls below show, so setting it keeps
    // nothing alive; here the local pointer and the subview list do that.
    box->dataView = data;
    EXPECT_EQ(strokes().size(), 1u);  // from the bottom edge to 2 points below the top: no rule
    // The view now covers y 10 to 60 in a box 100 high, which leaves room at both ends. The rules
    // are expected at y = 10, its lower edge, and at y = 61, one point past its upper edge, each
    // inset by 1 on both sides: 200 - 2 = 198 wide.
    data->setFrame({0, 10, 200, 50});
    const auto rules = strokes();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[1], (Rect{1, 10, 198, 1}));
    EXPECT_EQ(rules[2], (Rect{1, 61, 198, 1}));
    // The pages frame their sections: the audio page's device list is its box's data view.
    auto page = makeAudioPage(*store());
    std::vector<std::shared_ptr<BoundingBox>> boxes;
    for (const auto& sub : page->subviews())
        if (auto b = std::dynamic_pointer_cast<BoundingBox>(sub)) boxes.push_back(b);
    ASSERT_EQ(boxes.size(), 2u);
    // Of the audio page's two boxes, the one with a live data view is the one around the device
    // list. Finding it this way keeps the test free of the order in which the page adds its
    // subviews.
    auto framing = std::find_if(boxes.begin(), boxes.end(), [](const auto& b) { return b->dataView.lock() != nullptr; });
    ASSERT_NE(framing, boxes.end());
    auto list = (*framing)->dataView.lock();
    auto table = page->controlWithIdentifier("Tavren_audioDeviceInfo");
    ASSERT_TRUE(table);
    // The table need not be the data view itself: it may sit deeper, for instance inside a scroll
    // view, so the test asks for a descendant. The two checks after it make sure the box's frame
    // reaches at least as far as the list's at the bottom and the top.
    EXPECT_TRUE(table->isDescendantOf(*list));
    EXPECT_LE((*framing)->frame().minY(), list->frame().minY());
    EXPECT_GE((*framing)->frame().maxY(), list->frame().maxY());
}

TEST_F(PreferencesTest, ThePreferencePopUpButtonShowsAndWritesTheBoundValue) {
    std::string value = "b";
    using Adapter = PreferencePopUpButton<std::string>;
    // The binding reads and writes the local string by reference, so the test plays the part of
    // the model and can see each write directly in that string.
    const Adapter::Binding binding{[&] { return value; }, [&](const std::string& v) { value = v; }};
    Adapter adapter{binding, {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"B again", "b"}}};
    PreferencePopUpHost<std::string> host(adapter);
    auto& button = *host.button();
    ASSERT_EQ(button.numberOfItems(), 4);
    // A tag is the entry's position and not its value, so the two entries for "b" keep different
    // tags, 1 and 3, although they write the same value.
    for (long i = 0; i < 4; ++i) EXPECT_EQ(button.itemAt(i)->tag(), i);
    // Two entries with the value: the first is shown.
    EXPECT_EQ(button.indexOfSelectedItem(), 1);
    button.selectItemAt(2);
    // Calling the coordinator stands for the pop-up's action. It turns the button's selected index
    // into that entry's value and passes it to the binding: index 2 gives "c".
    host.coordinator()->select(button);
    EXPECT_EQ(value, "c");
    // An update with the same entries reads the binding again. The value is now "c", so index 2
    // has to stay selected.
    host.update(adapter);
    EXPECT_EQ(button.indexOfSelectedItem(), 2);
    // A shorter list: a choice indexes the new list, never the old one.
    host.update(Adapter{binding, {{"X", "x"}, {"Y", "y"}}});
    // In the old list index 1 meant "b", in the new one it means "y". A coordinator that kept the
    // first adapter would write "b" here.
    button.selectItemAt(1);
    host.coordinator()->select(button);
    EXPECT_EQ(value, "y");
    // An empty list gives an empty button, and no choice reaches the binding.
    host.update(Adapter{binding, {}});
    EXPECT_EQ(button.numberOfItems(), 0);
    // With no entries there is no selected index to look up. The call must return without reading
    // the list, and the value keeps the "y" of the step before.
    host.coordinator()->select(button);
    EXPECT_EQ(value, "y");
}

TEST_F(PreferencesTest, TypedNumbersMustReadWhole) {
    struct Case {
        const char* text;
        // An empty optional means that the text is refused. Both readers are tried on the same
        // texts because they disagree on some of them: "0.25" is a real number but no integer.
        std::optional<int64_t> integer;
        std::optional<double> real;
    };
    // Spaces around a number are accepted, trailing letters are not. 99999999999 is past the
    // 32-bit range and is refused as an integer, though the result type could hold it, while it
    // reads well as a real. 1e400 is larger than a double can hold, so it counts as unreadable and
    // not as infinity.
    const Case cases[] = {
        {"6", 6, 6.0},           {" 8 ", 8, 8.0},       {"", {}, {}},       {"abc", {}, {}},
        {"2x", {}, {}},          {"99999999999", {}, 99999999999.0},        {"-3", -3, -3.0},
        {"0.25", {}, 0.25},      {"nan", {}, {}},       {"inf", {}, {}},    {"1e400", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wholeInteger(c.text), c.integer);
        EXPECT_EQ(finiteReal(c.text), c.real);
    }
}

TEST_F(PreferencesTest, AGenericNumberFieldPutsTheStoredValueBackForUnreadableText) {
    auto page = std::make_shared<PreferencePageView>(PreferencesPage::playback);
    PageBuilder b(page, *store());
    auto field = b.number(defaults::Key::seekInterval1, "Medium");
    EXPECT_EQ(field->stringValue(), "30");
    // 4294967296 is 2 to the power of 32: cut down to 32 bits it would become 0, a wrong value
    // that looks valid. Each round also puts "30" back into the field, so the next text starts
    // from the same state.
    for (const char* text : {"", "x", "1.5", "4294967296"}) {
        field->setStringValue(text);
        writeControlSetting(*store(), *field);
        EXPECT_EQ(store()->integer("Tavren_seekInterval1"), 30) << text;
        EXPECT_EQ(field->stringValue(), "30") << text;
    }
    field->setStringValue("45");
    writeControlSetting(*store(), *field);
    EXPECT_EQ(store()->integer("Tavren_seekInterval1"), 45);
}

class AudioPageTest : public PreferencesTest {
protected:
    // The silent hardware is set before the manager is reset, so the manager that the next
    // sharedManager() call gives works over it and not over the sound devices of the machine
    // running the tests.
    void SetUp() override {
        PreferencesTest::SetUp();
        AudioHardware::setShared(AudioHardware::makeNull());
        AudioDeviceManager::resetSharedManager();
    }
    // Takes things down in the reverse order of use: the page first, as it works with the store
    // and the device manager, then the base fixture's state, then the manager, and last the
    // hardware below it.
    void TearDown() override {
        page.reset();
        PreferencesTest::TearDown();
        AudioDeviceManager::resetSharedManager();
        AudioHardware::setShared(nullptr);
    }
    // Call this after the store has been seeded: loading the page already reads the saved device
    // entries and adds those that are missing. The fixture keeps the page, so a test may ignore
    // the result.
    std::shared_ptr<AudioPageView> load() {
        page = AudioPageView::make(*store());
        page->awakeFromNib();
        return page;
    }
    // Returns the text field of the first row in the given column, or null when the table gives no
    // cell there. The last argument asks the table to make the cell if it does not exist yet, as
    // nothing has been drawn in a test.
    std::shared_ptr<TextField> field(const std::string& column) {
        auto cell = page->devicesTableView->viewAt(page->devicesTableView->columnWithIdentifier(column), 0, true);
        return cell ? std::dynamic_pointer_cast<TableCellView>(cell)->textField : nullptr;
    }
    // Held here and not in the tests, so that TearDown can release the page before the manager and
    // the hardware go away, even when a test stops early at a failed assertion.
    std::shared_ptr<AudioPageView> page;
};

// The step and interval fields of their own pages: each takes only what its readers can use; a refused text puts
// the stored value back in the field. (The audio delay's step is a slider, whose every position is a step its readers
// use: the audio page's own tests walk it.)
TEST_F(AudioPageTest, StepAndIntervalFieldsTakeOnlyTheRangeTheirReadersUse) {
    // The name serves twice, as the control's identifier on the page and as the key in the store.
    // The two limits belong to the range and must be accepted; the refused texts lie outside it,
    // some only just, such as 15 and 16385 around 16 to 16384.
    const struct {
        std::shared_ptr<PreferencePageView> (*make)(UserDefaults&);
        const char* name;
        std::vector<const char*> refused;
        const char* lowest;
        const char* highest;
    } cases[] = {
        {makeSubtitlePage, "Tavren_subtitleDelayUnit", {"0", "-0.1", "0.005", "11"}, "0.01", "10"},
        {makePlaybackPage, "Tavren_playSpeedUnit", {"0", "-0.5", "0.05", "8"}, "0.1", "7.9"},
        {makePlaybackPage, "Tavren_seekInterval0", {"0", "-5", "86401"}, "1", "86400"},
        {makePlaybackPage, "Tavren_seekInterval1", {"0", "-30"}, "1", "86400"},
        {makePlaybackPage, "Tavren_seekInterval2", {"0", "-300", "100000"}, "1", "86400"},
        {makeGeneralPage, "Tavren_autohideUIInterval", {"0", "-2.5", "0.4", "3601"}, "0.5", "3600"},
        {makeGeneralPage, "Tavren_autohideMessageInterval", {"0", "-1", "1e9"}, "0.5", "3600"},
        {makeMediaOpenPage, "Tavren_networkCacheSizeLimit", {"0", "-64", "1048577"}, "1", "1048576"},
        {makeVideoPage, "Tavren_userVideoSize", {"0", "-1920", "15", "16385"}, "16", "16384"},
        {makeVideoPage, "Tavren_animationDuration", {"-0.25", "5.5", "1e9"}, "0", "5"},
        {makeVideoPage, "Tavren_orderFrontWindowDelay", {"-1", "11"}, "0", "10"},
        {makeMousePage, "Tavren_smartMagnifyRatio", {"0", "-2", "0.2", "9"}, "0.25", "8"},
        {makeSubtitlePage, "Tavren_osdDepth", {"-101", "101", "1e9"}, "-100", "100"},
        {makeSubtitlePage, "Tavren_subtitleSpeechVolume", {"-0.1", "1.5", "400"}, "0", "1"},
        {makeSubtitlePage, "Tavren_subtitleSpeechSpeed", {"0", "89", "401"}, "90", "400"},
        {makeSubtitlePage, "Tavren_subtitleSpeechSpeedUnit", {"0", "-5", "101"}, "1", "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = c.make(*store());
        auto field = std::dynamic_pointer_cast<TextField>(page->controlWithIdentifier(c.name));
        ASSERT_TRUE(field);
        // What is shown and what is stored are remembered separately because they can differ: the
        // speech volume is stored as 400 but shown as 1. A refused text has to leave both as they
        // were.
        const std::string shown = field->stringValue();
        const double stored = store()->doubleValue(c.name);
        for (const char* text : c.refused) {
            field->setStringValue(text);
            // Sending the action is what commits a typed text. Setting the string alone would
            // leave the store untouched and prove nothing about the range check.
            field->sendAction();
            EXPECT_DOUBLE_EQ(store()->doubleValue(c.name), stored) << text;
            EXPECT_EQ(field->stringValue(), shown) << text;
        }
        for (const char* text : {c.lowest, c.highest}) {
            field->setStringValue(text);
            field->sendAction();
            // The comparison leaves a small tolerance, since a text such as "7.9" or "0.1" has no
            // exact binary form and may be rounded on its way to the store.
            EXPECT_NEAR(store()->doubleValue(c.name), std::stod(text), 1e-6) << text;
        }
        // Removes the highest value just written, so that the pages built for the following cases
        // start from the registered defaults.
        store()->removeObject(c.name);
    }
}

// Unset, the speech volume is registered at 400, which the document takes as its loudest, 1: the page shows 1, the
// volume the speakers use, and leaves the stored value alone until the user types one.
TEST_F(AudioPageTest, TheSpeechVolumeFieldShowsTheVolumeTheSpeakersUse) {
    const char* name = "Tavren_subtitleSpeechVolume";
    store()->removeObject(name);
    // This is the premise of the test: once the key is removed, the registered default shows
    // through. If that default changed, the checks below would be about something else, so the
    // test stops here.
    ASSERT_DOUBLE_EQ(store()->doubleValue(name), 400.0);
    auto page = makeSubtitlePage(*store());
    auto field = std::dynamic_pointer_cast<TextField>(page->controlWithIdentifier(name));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->stringValue(), "1");
    // The persistent domain holds what was really written, without registered defaults. A missing
    // key therefore shows that building the page did not store the 1 it displays.
    EXPECT_FALSE(store()->persistentDomain().count(name));
    store()->set(name, PlistValue(0.25));
    page = makeSubtitlePage(*store());
    field = std::dynamic_pointer_cast<TextField>(page->controlWithIdentifier(name));
    EXPECT_EQ(field->stringValue(), "0.25");
}

TEST_F(AudioPageTest, NewDevicesGetAnEntryAndAbsentOnesKeepTheirs) {
    const auto devices = AudioDeviceManager::sharedManager()->devices();
    ASSERT_FALSE(devices.empty());
    // The saved entry has values unlike those of a new one, 6 channels and a delay of 0.25, so a
    // page that replaced it or reset it would be noticed in the comparison below.
    defaults::AudioDeviceInfo absent{"Unplugged DAC", 6, 0.25f, {Codec("dts")}};
    defaults::setAudioDeviceInfo(*store(), {absent});
    load();
    auto stored = defaults::audioDeviceInfo(*store());
    // The saved list grows by one entry for each present device, added after the existing one: the
    // absent device stays at index 0 and the first present one comes at index 1 with 2 channels.
    ASSERT_EQ(stored.size(), 1 + devices.size());
    EXPECT_EQ(stored[0], absent);
    EXPECT_EQ(stored[1].identifier, devices[0]->identifier());
    EXPECT_EQ(stored[1].channelCount, 2);
    // The table has rows for the present devices only, so its row count is one less than the
    // number of saved entries. A row number must therefore not be used as an index into the saved
    // list.
    EXPECT_EQ(page->numberOfRows(*page->devicesTableView), static_cast<long>(devices.size()));
}

TEST_F(AudioPageTest, AChannelCountOrDelayThatIsNoNumberOrOutOfRangePutsTheStoredValueBack) {
    load();
    auto count = field("channelCount");
    auto delay = field("delay");
    ASSERT_TRUE(count && delay);
    // 4294967297 is 2 to the power of 32 plus 1: cut down to 32 bits it would be 1, a believable
    // channel count, so it must be refused before any narrowing. 17 is the first count above the
    // limit of 16, which is accepted below.
    for (const char* text : {"", "abc", "0", "-2", "4x", "4294967297", "17", "1000000"}) {
        count->setStringValue(text);
        page->channelCountDidChange(*count);
        EXPECT_EQ(defaults::audioDeviceInfo(*store()).back().channelCount, 2) << text;
        EXPECT_EQ(count->stringValue(), "2") << text;
    }
    count->setStringValue("16");
    page->channelCountDidChange(*count);
    EXPECT_EQ(defaults::audioDeviceInfo(*store()).back().channelCount, 16);
    count->setStringValue("6");
    page->channelCountDidChange(*count);
    EXPECT_EQ(defaults::audioDeviceInfo(*store()).back().channelCount, 6);
    // A device's delay goes no further than the film's own: ±10 s.
    for (const char* text : {"", "later", "nan", "inf", "1e39", "10.5", "-11", "1e9"}) {
        delay->setStringValue(text);
        page->delayDidChange(*delay);
        // The delay is kept as a float. 1e39 is finite as a double but beyond the largest float,
        // about 3.4e38, so a check for finite doubles alone would let an infinite delay through.
        EXPECT_EQ(defaults::audioDeviceInfo(*store()).back().delay, 0.0f) << text;
    }
    // -10 is the limit itself and is accepted, while 10.5 and -11 above lie just past it.
    delay->setStringValue("-10");
    page->delayDidChange(*delay);
    EXPECT_EQ(defaults::audioDeviceInfo(*store()).back().delay, -10.0f);
    delay->setStringValue("0.5");
    page->delayDidChange(*delay);
    EXPECT_EQ(defaults::audioDeviceInfo(*store()).back().delay, 0.5f);
    // Pass-through toggles append and remove every copy.
    page->togglePassthrough(0, "dts");
    page->togglePassthrough(0, "ac3");
    auto codecs = defaults::audioDeviceInfo(*store()).back().passthroughCodecs;
    ASSERT_GE(codecs.size(), 2u);
    EXPECT_EQ(codecs.back(), Codec("ac3"));
    page->togglePassthrough(0, "ac3");
    codecs = defaults::audioDeviceInfo(*store()).back().passthroughCodecs;
    // Counting, and not just looking at the last entry, shows that no copy of the codec is left
    // anywhere in the list.
    EXPECT_EQ(std::count(codecs.begin(), codecs.end(), Codec("ac3")), 0);
    // The default device: the system default item stores the empty identifier.
    page->defaultDevicePopUpButton->selectItemAt(0);
    page->changeDefaultDevice();
    EXPECT_EQ(store()->string("Tavren_defaultAudioDeviceIdentifier"), "");
}

TEST_F(AudioPageTest, ThePassThroughButtonListsTheCodecsSortedAndItsMenuTogglesThem) {
    auto menus = std::make_shared<ScriptedMenuPresenter>();
    Menu::setPresenter(menus);
    auto device = AudioDeviceManager::sharedManager()->devices().at(0)->identifier();
    // The codecs are saved as dts, ac3, against the alphabet, so the sorted title and menu below
    // can only come from the page's own sorting. The entry carries the device's real identifier so
    // that it belongs to row 0.
    defaults::setAudioDeviceInfo(*store(), {{device, 2, 0, {Codec("dts"), Codec("ac3")}}});
    load();
    // Fetches the cell anew on each call, because a toggle can rebuild the row; a pointer kept
    // from before the click might still show the old title.
    auto button = [&] {
        auto cell = std::dynamic_pointer_cast<PassthroughCellView>(
            page->devicesTableView->viewAt(page->devicesTableView->columnWithIdentifier("passthrough"), 0, true));
        return cell ? cell->button : nullptr;
    };
    ASSERT_TRUE(button());
    EXPECT_EQ(page->devicesTableView->columnWithIdentifier("passthrough"), 3);
    EXPECT_EQ(button()->title(), "ac3, dts");
    // The menu ticks the row's codecs; choosing one takes it out, and the row's title follows.
    menus->chooseTitle("ac3");
    button()->performClick(nullptr);
    ASSERT_EQ(menus->shown().size(), 1u);
    // The first item, "-", is not a codec and carries no tick, so the codecs start at index 1.
    // Both were saved for the device, hence their state of 1.
    EXPECT_EQ(menus->shown()[0].itemTitles, (std::vector<std::string>{"-", "ac3", "dts"}));
    EXPECT_EQ(menus->shown()[0].states, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(defaults::audioDeviceInfo(*store())[0].passthroughCodecs, std::vector<Codec>{Codec("dts")});
    EXPECT_EQ(button()->title(), "dts");
    menus->chooseTitle("dts");
    // This click removes the last codec. The saved list becomes empty, and the title must fall
    // back to the word for none, since an empty button would say nothing.
    button()->performClick(nullptr);
    EXPECT_TRUE(defaults::audioDeviceInfo(*store())[0].passthroughCodecs.empty());
    EXPECT_EQ(button()->title(), localized("State > None"));
    // Dismissing the menu changes nothing.
    menus->dismiss();
    button()->performClick(nullptr);
    EXPECT_TRUE(defaults::audioDeviceInfo(*store())[0].passthroughCodecs.empty());
    Menu::setPresenter(nullptr);
}

TEST_F(AudioPageTest, ADeviceChangeAnnouncedOffTheMainThreadRedrawsOnTheMainQueue) {
    load();
    std::atomic<bool> done{false};
    std::thread other([&] {
        // The manager is given the default device it already has, so the devices are the same
        // before and after, and what is exercised is the thread the announcement comes from.
        AudioDeviceManager::sharedManager()->setSystemDefaultDevice(AudioDeviceManager::sharedManager()->systemDefaultDevice());
        done = true;
    });
    // The main thread waits here without running its queue. An announcement that waited for the
    // main thread would never end, and neither would this join; it has to be queued and return.
    other.join();
    ASSERT_TRUE(done);
    // The table rebuilds once the main queue runs.
    DispatchQueue::drainMain();
    // Reaching this point after the drain shows that the queued rebuild ran on the main thread and
    // left one row for each device.
    EXPECT_EQ(page->numberOfRows(*page->devicesTableView),
              static_cast<long>(AudioDeviceManager::sharedManager()->devices().size()));
}

TEST_F(PreferencesTest, ThePathButtonTakesOneExistingLocalItemOfItsKind) {
    const fs::path folder = testsupport::makeTempDir("path-button");
    const fs::path file = folder / "notes.txt";
    std::ofstream(file) << "x";
    ::mkfifo((folder / "pipe").c_str(), 0600);
    // Drops arrive as URL texts, so the paths are turned into file URLs first. The pipe made above
    // exists but is neither a plain file nor a folder, which tells a test for mere existence from
    // a test for the kind.
    const std::string fileURL = URL::fileURL(file).absoluteString(), folderURL = URL::fileURL(folder).absoluteString();
    using URLs = std::vector<std::optional<std::string>>;
    struct Case {
        unsigned types;
        URLs dropped;
        DragOperation expected;
    };
    // A drop is taken only if it is exactly one item, local, existing and of an allowed kind. A
    // folder and a file together are refused even where both kinds are allowed, an entry without a
    // URL is refused like an empty drop, and so is a web address that ends like a file.
    const Case cases[] = {
        {PathControl::folder, {folderURL}, DragOperations::copy},
        {PathControl::folder, {fileURL}, DragOperations::none},
        {PathControl::file, {fileURL}, DragOperations::copy},
        {PathControl::file, {folderURL}, DragOperations::none},
        {PathControl::file | PathControl::folder, {folderURL}, DragOperations::copy},
        {PathControl::file | PathControl::folder, {folderURL, fileURL}, DragOperations::none},
        {PathControl::file, {URL::fileURL(folder / "gone.txt").absoluteString()}, DragOperations::none},
        {PathControl::file, {"https://example.com/notes.txt"}, DragOperations::none},
        {PathControl::file, {URL::fileURL(folder / "pipe").absoluteString()}, DragOperations::none},
        {PathControl::file, {std::nullopt}, DragOperations::none},
        {PathControl::file, {}, DragOperations::none},
    };
    for (const auto& c : cases) {
        PathControl button;
        button.pathTypes = c.types;
        EXPECT_EQ(button.validateDrop(c.dropped), c.expected) << (c.dropped.empty() || !c.dropped[0] ? "" : *c.dropped[0]);
    }
    // Every change through the setter is told, a change to nothing too.
    PathControl button;
    std::vector<std::optional<URL>> told;
    button.urlDidChange = [&](const std::optional<URL>& url) { told.push_back(url); };
    button.setURL(URL::fileURL(folder));
    button.setURL(std::nullopt);
    // One call for the folder and one for clearing it. The second carries an empty optional, which
    // is how a listener learns that there is no path any more.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[1]);
}

TEST_F(PreferencesTest, AScreenshotFolderThatIsGoneOrReadOnlyIsRefusedWithAMessage) {
    const fs::path good = testsupport::makeTempDir("shots");
    const fs::path readOnly = good / "read-only";
    fs::create_directories(readOnly);
    // Read and execute without write: the folder can be entered and listed, but no screenshot
    // could be created in it. A check for existence alone would accept it.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path plainFile = good / "a-file";
    std::ofstream(plainFile) << "x";
    // The superuser writes anywhere: a read-only folder counts only for others.
    std::vector<fs::path> refused{good / "vanished", plainFile};
    if (::geteuid() != 0) refused.push_back(readOnly);
    auto page = std::static_pointer_cast<GeneralPageView>(makeGeneralPage(*store()));
    ASSERT_TRUE(page->screenshotPathButton);
    EXPECT_EQ(page->screenshotPathButton->pathTypes, unsigned(PathControl::folder));
    // A good folder is stored first, so that each refusal below has something to leave in place,
    // both in the store and on the button.
    EXPECT_TRUE(page->setScreenshotFolder(URL::fileURL(good, true)));
    EXPECT_EQ(defaults::bookmarkedURL(*store(), defaults::Key::screenshotDirectoryURL)->path(), URL::fileURL(good, true).path());
    const size_t alertsBefore = panels->shown().size();
    for (const fs::path& bad : refused) {
        EXPECT_FALSE(page->setScreenshotFolder(URL::fileURL(bad, true))) << bad;
        EXPECT_EQ(defaults::bookmarkedURL(*store(), defaults::Key::screenshotDirectoryURL)->path(), URL::fileURL(good, true).path());
        EXPECT_EQ(page->screenshotPathButton->url()->path(), URL::fileURL(good, true).path());
    }
    // Each refusal shows exactly one message. The count is taken relative to the start, as the
    // panels may have recorded others before.
    EXPECT_EQ(panels->shown().size(), alertsBefore + refused.size());
    // Choosing through the open panel stores the chosen folder on the next turn of the main queue.
    const fs::path other = good / "other";
    fs::create_directories(other);
    // The answer is set up before the panel is opened, because the scripted panel replies with
    // what it has been given.
    panels->answerPanel(ModalResponse::ok, {other});
    page->chooseScreenshotFolder();
    DispatchQueue::drainMain();
    // Both paths are normalized before the comparison, so that a doubled separator or a "." in one
    // of them makes no difference.
    EXPECT_EQ(fs::path(page->screenshotPathButton->url()->path()).lexically_normal().string(),
              fs::path(URL::fileURL(other, true).path()).lexically_normal().string());
    // Gives the owner the write permission back, so that the temporary folder can be cleaned up
    // like any other.
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(PreferencesTest, SubtitleRowsAddAndRemoveWithTheirNotificationsInOrder) {
    auto page = std::static_pointer_cast<SubtitlePageView>(makeSubtitlePage(*store()));
    page->awakeFromNib();
    ASSERT_EQ(page->rows().size(), 1u);  // the default row alone
    std::vector<std::string> posted;
    std::vector<std::string> names;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationToken> tokens;
    // The four observers append to the same two vectors, so these show the order across the
    // different notifications and not just that each one came. An observer per name on its own
    // list could not show this.
    for (const char* name : {SubtitleDisplayLocationDidChangeNotification, SubtitleStyleDidChangeNotification,
                             SubtitleSpeechVoiceDidChangeNotification, SubtitleSpeechSpeedDidChangeNotification})
        tokens.push_back(center.addObserver(name, nullptr, [&](const Notification& n) {
            posted.push_back(n.name);
            names.push_back(n.info<std::string>("name").value_or(""));
        }));
    page->addLanguage("kor");
    EXPECT_EQ(posted, (std::vector<std::string>{SubtitleDisplayLocationDidChangeNotification, SubtitleStyleDidChangeNotification,
                                                SubtitleSpeechVoiceDidChangeNotification, SubtitleSpeechSpeedDidChangeNotification}));
    // Each of the four notifications names the language it is about, so a listener can tell which
    // outputs to refresh.
    EXPECT_EQ(names, std::vector<std::string>(4, "kor"));
    // The new language goes in front of the default row: from here on row 0 is "kor" and row 1 the
    // default. The calls below depend on these positions.
    ASSERT_EQ(page->rows().size(), 2u);
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store()).count(LanguageCode("kor")), 1u);
    // A style edit is stored and shown in the row's preview; the style editor announces it, the page does not.
    SubtitleStyle style;
    style.fontSize = 40;
    style.textColor = Color::rgb(1, 1, 0);
    posted.clear();
    page->updateStyle(0, style);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store())[LanguageCode("kor")].display.style, style);
    ASSERT_TRUE(page->cell(0));
    EXPECT_EQ(page->cell(0)->subtitleStyle(), style);
    // The default row's edits go to the default outputs.
    page->changeSpeed(1, 240);
    EXPECT_EQ(defaults::defaultSubtitleOutputs(*store()).speech.speed, 240);
    // The names were not cleared, so the last one belongs to the speed change just made. The
    // default row has no language code and is announced under its localized title.
    EXPECT_EQ(names.back(), localized("Preview > Default Style"));
    // Removing posts nothing.
    posted.clear();
    page->removeLanguage(0);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(defaults::languageSubtitleOutputs(*store()).empty());
    // The observers hold references to this test's local vectors. Left registered, they would
    // write into dead memory at the next notification.
    for (auto& t : tokens) center.removeObserver(t);
}

// ---- Default application, in a private XDG home with the player's and two other desktop files.

class DefaultAppTest : public PreferencesTest {
protected:
    // Points the desktop's lookup at a temporary home, so that the tests neither read nor change
    // the user's own default applications. The variables are saved before they are set, as
    // TearDown needs the former values.
    void SetUp() override {
        PreferencesTest::SetUp();
        home = testsupport::makeTempDir("default-apps");
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            // An unset variable is saved as an empty optional and not as an empty string, since
            // TearDown has to unset it again and not leave it defined.
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (home / "system").c_str(), 1);
        // The desktop's name would bring in further association lists that belong to that desktop,
        // so it is unset and the plain mimeapps.list decides.
        unsetenv("XDG_CURRENT_DESKTOP");
        // A file stream does not create folders. Each of them has to exist before the files below
        // are written, or the writes would fail without a word.
        fs::create_directories(home / "config");
        fs::create_directories(home / "system/mime");
        fs::create_directories(home / "data/applications");
        // Each line gives a weight, a type and a file name pattern: "50:audio/x-scpls:*.pls" ties
        // the extension .pls to its type. These three types make up the playlist row that the
        // tests work with.
        std::ofstream(home / "system/mime/globs2") << "50:audio/x-mpegurl:*.m3u\n50:application/vnd.apple.mpegurl:*.m3u8\n"
                                                    "50:audio/x-scpls:*.pls\n";
        // The overlap is deliberate: .m3u can be opened by the player and alpha, .m3u8 by all
        // three, and .pls by the player alone, so handing a type over can be tried with one other
        // candidate, with two and with none.
        desktop("com.tavren.Tavren.desktop", "audio/x-mpegurl;application/vnd.apple.mpegurl;audio/x-scpls;");
        desktop("alpha-player.desktop", "audio/x-mpegurl;application/vnd.apple.mpegurl;");
        desktop("beta-player.desktop", "application/vnd.apple.mpegurl;");
    }
    // Sets or unsets each variable as it was found, since the environment belongs to the whole
    // process and later tests would otherwise look into this test's temporary folder.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        PreferencesTest::TearDown();
    }
    // Writes the smallest entry that declares an application for some types. The command is
    // "true", which does nothing, so it does no harm if anything starts it. The types are a list
    // in which each one ends with a semicolon.
    void desktop(const std::string& id, const std::string& types) {
        std::ofstream(home / "data/applications" / id) << "[Desktop Entry]\nType=Application\nName=" << id
                                                       << "\nExec=true %f\nMimeType=" << types << "\n";
    }
    // Asks the system's own tool which application is the default, so the pages are checked by an
    // independent reader of the files they write. The variables are given on the command line,
    // errors are dropped, and the closing newline is removed, so no answer comes back as an empty
    // string.
    std::string query(const std::string& type) {
        std::string out;
        testsupport::runCommand("XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
                                    (home / "data").string() + "' XDG_DATA_DIRS='" + (home / "system").string() +
                                    "' xdg-mime query default " + type + " 2>/dev/null",
                                &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Finds the row by name, as its position depends on the page's list of formats. -1 means not
    // found; each caller asserts against it before the number is used as an index.
    long playlistRow(DefaultAppPageView& page) {
        for (size_t i = 0; i < page.formats().size(); ++i)
            if (page.formats()[i].name == "Playlist") return static_cast<long>(i);
        return -1;
    }
    fs::path home;
    std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(DefaultAppTest, MixedThenOnThenHandedToTheFirstOtherCandidate) {
    // The player is set for only one of the row's three types, which makes the row mixed. The text
    // and image lines have nothing to do with the page and are there to show that rewriting the
    // list keeps them.
    std::ofstream(home / "config/mimeapps.list") << "[Default Applications]\naudio/x-mpegurl=com.tavren.Tavren.desktop;\n"
                                                   "text/plain=editor.desktop;\n\n[Added Associations]\nimage/png=viewer.desktop;\n";
    // The beta player is missing here because its entry declares only the .m3u8 type: candidates
    // are chosen for each type, not for the row.
    EXPECT_EQ(DefaultApplications::candidates("audio/x-mpegurl"),
              (std::vector<std::string>{"alpha-player.desktop", "com.tavren.Tavren.desktop"}));
    auto page = DefaultAppPageView::make(*store());
    page->awakeFromNib();
    const long row = playlistRow(*page);
    ASSERT_GE(row, 0);
    // The states are those of a check box: -1 for mixed, 1 when the player opens all the types of
    // the row, 0 when it is switched off.
    EXPECT_EQ(page->formats()[static_cast<size_t>(row)].state, -1);
    EXPECT_EQ(query("audio/x-mpegurl"), "com.tavren.Tavren.desktop");
    page->toggle(row, 1);
    EXPECT_EQ(page->formats()[static_cast<size_t>(row)].state, 1);
    for (const char* type : {"audio/x-mpegurl", "application/vnd.apple.mpegurl", "audio/x-scpls"})
        EXPECT_EQ(query(type), "com.tavren.Tavren.desktop") << type;
    page->toggle(row, 0);
    EXPECT_EQ(page->formats()[static_cast<size_t>(row)].state, 0);
    EXPECT_EQ(query("audio/x-mpegurl"), "alpha-player.desktop");
    // Beta could open this type too, but alpha comes first among the candidates other than the
    // player, so both shared types go to alpha.
    EXPECT_EQ(query("application/vnd.apple.mpegurl"), "alpha-player.desktop");
    // Nobody else opens .pls: the player only leaves the user's list (the desktop may still find it as the one
    // application for the type), and no empty id is written.
    const std::string list = testsupport::readFile(home / "config/mimeapps.list");
    EXPECT_EQ(list.find("audio/x-scpls="), std::string::npos) << list;
    EXPECT_EQ(list.find("=;"), std::string::npos) << list;
    EXPECT_NE(list.find("text/plain=editor.desktop;"), std::string::npos) << list;
    EXPECT_NE(list.find("image/png=viewer.desktop;"), std::string::npos) << list;
    // Nothing but the user's list was written: no probe files, no other lists.
    EXPECT_FALSE(fs::exists(home / "data/applications/mimeapps.list"));
    EXPECT_FALSE(fs::exists(home / "system/applications"));
    // Runs what may still wait on the main queue while the page is alive, and not later in another
    // test.
    DispatchQueue::drainMain();
}

// Each row shows its check box in the table: the box carries the row's state and a click on it makes the player the
// opener of the row's extensions.
TEST_F(DefaultAppTest, EachRowShowsACheckBoxWhoseClickMakesThePlayerTheOpener) {
    // Another application is the default here, so the box starts unticked and the click below goes
    // from 0 to 1 and not from the mixed state.
    std::ofstream(home / "config/mimeapps.list") << "[Default Applications]\naudio/x-mpegurl=alpha-player.desktop;\n";
    auto page = DefaultAppPageView::make(*store());
    page->awakeFromNib();
    const long row = playlistRow(*page);
    ASSERT_GE(row, 0);
    auto table = page->tableView;
    ASSERT_TRUE(table);
    TableColumn* checkColumn = nullptr;
    for (const auto& column : table->tableColumns())
        if (column->identifier() == "check") checkColumn = column.get();
    ASSERT_TRUE(checkColumn);
    // The view is asked for directly, as the table would ask for it, so nothing has to be laid out
    // or drawn on a screen.
    auto cell = page->viewFor(*table, checkColumn, row);
    ASSERT_TRUE(cell) << "the row has no check box";
    std::shared_ptr<Button> box;
    for (const auto& sub : cell->subviews())
        if (auto b = std::dynamic_pointer_cast<Button>(sub)) box = b;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->state(), 0);
    // A real click goes through the button's own action, which shows that the cell is wired to its
    // row; calling toggle() would skip that connection.
    box->performClick();
    EXPECT_EQ(page->formats()[static_cast<size_t>(row)].state, 1);
    EXPECT_EQ(query("audio/x-mpegurl"), "com.tavren.Tavren.desktop");
    DispatchQueue::drainMain();
}

// The extensions of a row are badges side by side, one per extension in the declared order: those the player opens in
// the selected control's colours, the others in the grid's; the row draws them as their boxed pictures.
TEST_F(DefaultAppTest, TheExtensionsShowAsBadgesInTheSelectedColoursWhereThePlayerOpensThem) {
    // One type goes to the player and another to alpha, so that the row has badges of both kinds
    // to compare.
    std::ofstream(home / "config/mimeapps.list") << "[Default Applications]\naudio/x-mpegurl=com.tavren.Tavren.desktop;\n"
                                                   "application/vnd.apple.mpegurl=alpha-player.desktop;\n";
    auto page = DefaultAppPageView::make(*store());
    page->awakeFromNib();
    const long row = playlistRow(*page);
    ASSERT_GE(row, 0);
    // Each entry pairs an extension with whether the player opens it. The order is the declared
    // one, which the texts and the colours below are compared with by index.
    const auto& extensions = page->formats()[static_cast<size_t>(row)].extensions;
    ASSERT_EQ(extensions.size(), 3u);
    ASSERT_TRUE(extensions[0].second) << "the player opens .m3u";
    ASSERT_FALSE(extensions[1].second) << "another application opens .m3u8";
    auto table = page->tableView;
    ASSERT_TRUE(table);
    TableColumn* column = nullptr;
    for (const auto& c : table->tableColumns())
        if (c->identifier() == "extensions") column = c.get();
    ASSERT_TRUE(column);
    auto cell = std::dynamic_pointer_cast<TableCellView>(page->viewFor(*table, column, row));
    ASSERT_TRUE(cell && cell->textField);
    const auto& value = cell->textField->attributedStringValue();
    ASSERT_TRUE(value);
    // Each badge is a single character of the attributed string, so the length is the number of
    // badges. A separator between them would make it longer.
    ASSERT_EQ(value->length(), extensions.size()) << "one badge per extension, nothing between them";
    RecordingContext context({400, 18});
    {
        // Makes the recording the current context, with the field's own appearance, for this block
        // only. The pictures are drawn and their colours chosen in it, and the earlier context is
        // back when the block ends.
        CurrentGraphicsContext current(context, cell->textField->effectiveAppearance());
        cell->textField->draw(context, cell->textField->bounds());
    }
    std::vector<std::string> expectedTexts;
    for (const auto& [extension, _] : extensions) expectedTexts.push_back("." + extension);
    EXPECT_EQ(context.texts(), expectedTexts) << context.dump();
    // Each badge fills one box, so the fills come in the order of the extensions and fills[i]
    // belongs to extensions[i].
    const auto fills = context.opsOf(RecordingContext::OpKind::fillPath);
    ASSERT_EQ(fills.size(), extensions.size()) << context.dump();
    const Color selected = SystemColor::selectedControlColor(), grid = SystemColor::gridColor();
    const Color* assigned = &selected;
    const Color* resigned = &grid;
    // Compares the parts with a small tolerance, since a colour that has gone through drawing may
    // differ in its last digits.
    auto same = [](const Color& a, const Color& b) {
        return std::fabs(a.red - b.red) < 1e-6 && std::fabs(a.green - b.green) < 1e-6 &&
               std::fabs(a.blue - b.blue) < 1e-6 && std::fabs(a.alpha - b.alpha) < 1e-6;
    };
    // If the two colours were equal, the loop below would pass whatever the badges were filled
    // with, so the difference is checked first.
    EXPECT_FALSE(same(*assigned, *resigned));
    for (size_t i = 0; i < extensions.size(); ++i)
        EXPECT_TRUE(same(fills[i].state.fillColor, extensions[i].second ? *assigned : *resigned))
            << extensions[i].first << ": " << fills[i].state.fillColor.description();

    // Every row shows all its badges inside its field: a type with more extensions than one line holds wraps onto
    // a second line, and its row is that much taller.
    bool wrapped = false;
    for (long r = 0; r < long(page->formats().size()); ++r) {
        const auto& format = page->formats()[size_t(r)];
        SCOPED_TRACE(format.name);
        // A row without a height of its own uses the table's common row height.
        const double height = page->heightOfRow(*table, r).value_or(table->rowHeight());
        auto rowCell = std::dynamic_pointer_cast<TableCellView>(page->viewFor(*table, column, r));
        ASSERT_TRUE(rowCell && rowCell->textField);
        // The cell gets the size it would have in the table, the column's width and the row's
        // height, before its field's frame is read, as the field's size depends on it.
        rowCell->setFrameSize({column->width(), height});
        const Rect field = rowCell->textField->frame();
        // The field's area in its own coordinates, starting at 0, 0. The badge frames are computed
        // in this area and have to lie within it on all four sides.
        const Rect inField{0, 0, field.width(), field.height()};
        const auto frames = DefaultAppPageView::badgeFrames(*rowCell->textField->attributedStringValue(), inField, true);
        ASSERT_EQ(frames.size(), format.extensions.size());
        // Badges on the same line share their lower edge, so the number of different values is the
        // number of lines.
        std::set<double> lines;
        for (const auto& [at, frame] : frames) {
            EXPECT_TRUE(frame.minX() >= inField.minX() && frame.maxX() <= inField.maxX() && frame.minY() >= inField.minY() &&
                        frame.maxY() <= inField.maxY()) << "badge " << at << " at " << frame.minX() << "," << frame.minY()
                                                    << " " << frame.width() << "x" << frame.height();
            lines.insert(frame.minY());
        }
        if (lines.size() > 1) {
            wrapped = true;
            EXPECT_GT(height, table->rowHeight());
        }
    }
    EXPECT_TRUE(wrapped) << "no type has more extensions than a line holds: the wrapping is not looked at";
}

}  // namespace

namespace {

// The audio table over a private PulseAudio with two null sinks, one of which goes away.
TEST_F(PreferencesTest, AnUnpluggedDeviceLeavesTheTableAndKeepsItsSavedEntry) {
    const auto folder = testsupport::makeTempDir("pulse-two-sinks");
    std::string error;
    // A private server with two silent sinks lets the test unplug a device without touching the
    // machine's sound. If the server cannot start, the assertion below prints its message.
    auto server = PulseAudioServer::start((folder / "pulse").string(), &error,
                                          {"sink_name=alpha sink_properties=device.description=Alpha",
                                           "sink_name=beta sink_properties=device.description=Beta"});
    ASSERT_TRUE(server) << error;
    auto hardware = AudioHardware::makePulseAudio(server->address());
    ASSERT_TRUE(hardware);
    // The hardware has to be in place before the manager is reset, so that the next manager lists
    // the two sinks.
    AudioHardware::setShared(hardware);
    AudioDeviceManager::resetSharedManager();
    {
        // The page lives in a block of its own, so that it is gone before the manager and the
        // hardware are reset at the end of the test.
        auto page = AudioPageView::make(*store());
        page->awakeFromNib();
        // Reads the saved entries anew on each call, so the list before the unplugging can be
        // compared with the one after it.
        auto identifiers = [] {
            std::vector<std::string> ids;
            for (const auto& e : defaults::audioDeviceInfo(*UserDefaults::standard())) ids.push_back(e.identifier);
            return ids;
        };
        const auto stored = identifiers();
        ASSERT_NE(std::find(stored.begin(), stored.end(), "Alpha"), stored.end());
        ASSERT_NE(std::find(stored.begin(), stored.end(), "Beta"), stored.end());
        // Taken as a starting point and not assumed to be 2, because the table may hold other
        // devices than the two sinks.
        const long before = page->numberOfRows(*page->devicesTableView);
        std::string out;
        // Unloading a sink's module is how a device goes away here. The inner command lists the
        // loaded modules, picks the line that names beta and prints its first column, the number
        // that unload-module takes.
        testsupport::runCommand("PULSE_SERVER='" + server->address() + "' pactl unload-module $(PULSE_SERVER='" +
                                    server->address() + "' pactl list short modules | awk '/sink_name=beta/ {print $1}')",
                                &out);
        // The device list follows on the main queue.
        bool gone = false;
        // The server reports the change in its own time, so the test polls: at most 300 rounds
        // with pauses of 20 ms, about 6 seconds, and it ends as soon as the device is gone.
        for (int i = 0; i < 300 && !gone; ++i) {
            DispatchQueue::drainMain();
            AudioDeviceManager::sharedManager()->updateDeviceList();
            gone = !AudioDeviceManager::sharedManager()->audioDeviceForIdentifier("Beta");
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(gone) << out;
        // Called directly, so the row count below does not depend on whether the announcement has
        // already reached the page.
        page->devicesDidChange();
        EXPECT_EQ(page->numberOfRows(*page->devicesTableView), before - 1);
        EXPECT_EQ(identifiers(), stored);  // the unplugged device's entry stays saved
    }
    AudioDeviceManager::resetSharedManager();
    AudioHardware::setShared(nullptr);
}

}  // namespace

namespace {

TEST_F(PreferencesTest, ALanguageRowOffersTheVoicesOfItsLanguage) {
    const auto all = SpeechSynthesizer::availableVoiceInfos();
    ASSERT_FALSE(all.empty()) << "no espeak-ng voices";
    std::vector<std::string> names;
    for (const auto& v : all) names.push_back(v.name);
    // The names alone and the full records must list the same voices in the same order, so that
    // either list can be used to find a voice.
    EXPECT_EQ(names, SpeechSynthesizer::availableVoices());
    auto page = std::static_pointer_cast<SubtitlePageView>(makeSubtitlePage(*store()));
    page->awakeFromNib();
    page->addLanguage("fra");
    ASSERT_EQ(page->rows().size(), 2u);
    // Row 0 is the French row just added; the default row has moved to index 1.
    const auto& french = page->voices(0);
    ASSERT_FALSE(french.empty());
    for (const auto& id : french) {
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& v) { return v.identifier == id; });
        ASSERT_NE(it, all.end());
        // A voice gives its language as a locale and the row has a three-letter code, so the two
        // are compared as language codes and not as texts.
        EXPECT_EQ(LanguageCode::initWithLocale(it->language), LanguageCode::init("fra")) << id << " " << it->language;
    }
    // Without this check a row that offered all voices could pass where only French ones are
    // installed; the list has to be really narrowed.
    EXPECT_LT(french.size(), all.size());
    // The default row belongs to no single language and therefore offers every voice.
    EXPECT_EQ(page->voices(1).size(), all.size());
    page->selectVoice(0, french.front());
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store())[LanguageCode("fra")].speech.voice, french.front());
}

}  // namespace

namespace {

TEST_F(PreferencesTest, AStepChangedOnAnotherThreadShowsOnTheMainQueue) {
    auto page = makePlaybackPage(*store());
    auto field = std::dynamic_pointer_cast<TextField>(page->viewWithIdentifier("Tavren_playSpeedUnit"));
    ASSERT_TRUE(field);
    const std::string before = field->stringValue();
    // Writes from another thread, as a change made outside the page would. The join right after it
    // makes sure the value is stored before the field is looked at.
    std::thread other([] { UserDefaults::standard()->set("Tavren_playSpeedUnit", PlistValue(0.25)); });
    other.join();
    // The store already holds 0.25, but the field still shows the old text: the update waits on
    // the main queue until the drain below runs it.
    EXPECT_EQ(field->stringValue(), before);  // nothing touched the view off the main thread
    DispatchQueue::drainMain();
    EXPECT_EQ(field->stringValue(), "0.25");
    // On the main thread the field follows at once.
    store()->set("Tavren_playSpeedUnit", PlistValue(0.5));
    EXPECT_EQ(field->stringValue(), "0.5");
}

}  // namespace
