// The shared item builders: play speeds, ratios, letter boxes, speech speeds, the playlist commands, web formats and
// the video settings' choices.
#include <cmath>
#include <limits>

#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/AppEnums.h"
#include "platform/coreaudio/AudioHardware.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/tests/MenusTestSupport.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"

namespace tavren::testing {
namespace {

using platform::MenuItemPtr;
using platform::PlistArray;
using platform::PlistValue;

constexpr double kSharedNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSharedInf = std::numeric_limits<double>::infinity();

// Separators become "-", so one comparison checks the grouping of the items as well as their
// titles.
std::vector<std::string> titlesOf(const std::vector<MenuItemPtr>& items) {
    std::vector<std::string> result;
    for (auto& item : items) result.push_back(item->isSeparatorItem() ? "-" : item->title());
    return result;
}
// Skips separators, so a position in the result is not a position in the menu: in the aspect ratio
// list the third tag, 133, belongs to item 3, after the separator at 2.
std::vector<long> tagsOf(const std::vector<MenuItemPtr>& items) {
    std::vector<long> result;
    for (auto& item : items)
        if (!item->isSeparatorItem()) result.push_back(item->tag());
    return result;
}

class SharedItemsTest : public MenusTest {
protected:
    // The tests write these lists into the process-wide user defaults. Removing them here, even
    // after a failed expectation, keeps one test's speeds out of the next.
    void TearDown() override {
        platform::UserDefaults::standard()->removeObject("Tavren_playSpeeds");
        platform::UserDefaults::standard()->removeObject("Tavren_subtitleSpeechSpeeds");
        MenusTest::TearDown();
    }
    // Stores the numbers unfiltered, so NaN and infinities reach the menu builders just as a
    // damaged preference would.
    void store(const std::string& name, std::vector<double> values) {
        PlistArray array;
        for (double v : values) array.push_back(PlistValue(v));
        set(name, PlistValue(array));
    }
};

TEST_F(SharedItemsTest, PlaySpeeds) {
    const std::vector<double> defaultSpeeds{0.25, 0.5, 1.0, 1.25, 1.5, 2.0, 4.0, 6.0, 8.0};
    // The tag is the speed times 100, so 1.25 gives 125. Separators set 1× apart from the slower
    // and faster speeds, and none is left at an end when a side is empty, as with the list holding
    // 1.0 alone. A current speed that is not stored, such as 0.8, gets its own item in sorted
    // place with tag 80.
    struct Case {
        std::vector<double> stored;
        std::optional<float> current;
        std::vector<std::string> titles;
        std::vector<long> tags;
        // The tag of the one item expected to be on; -1 matches no item, for a missing or NaN
        // current speed.
        long marked;
    } cases[] = {
        {defaultSpeeds, 1.0f, {"0.25×", "0.5×", "-", "1×", "-", "1.25×", "1.5×", "2×", "4×", "6×", "8×"},
         {25, 50, 100, 125, 150, 200, 400, 600, 800}, 100},
        {defaultSpeeds, 0.8f, {"0.25×", "0.5×", "0.8×", "-", "1×", "-", "1.25×", "1.5×", "2×", "4×", "6×", "8×"},
         {25, 50, 80, 100, 125, 150, 200, 400, 600, 800}, 80},
        {{1.0}, 1.0f, {"1×"}, {100}, 100},
        // Speeds that cannot become a tag are left out, never converted.
        {{kSharedNaN, 1.0, kSharedInf, -kSharedInf, 1e30, -2.0, 2.0}, std::nullopt, {"1×", "-", "2×"}, {100, 200}, -1},
        {{1.0}, float(kSharedNaN), {"1×"}, {100}, -1},
    };
    for (const auto& c : cases) {
        store("Tavren_playSpeeds", c.stored);
        auto items = makePlaySpeedMenuItems(c.current);
        EXPECT_EQ(titlesOf(items), c.titles);
        EXPECT_EQ(tagsOf(items), c.tags);
        for (auto& item : items) {
            if (item->isSeparatorItem()) continue;
            EXPECT_EQ(item->action(), "changePlaySpeed:");
            EXPECT_EQ(item->state(), item->tag() == c.marked ? 1 : 0) << item->title();
        }
    }
}

// Near matches count: both 1.7777 and 1920 / 1080 = 1.7778 read "16 : 9". A ratio without such a
// name is written with two decimals over 1, so 720 / 480 gives "1.50 : 1". Zero, negative,
// non-finite and huge values have no text.
TEST_F(SharedItemsTest, Ratios) {
    struct Case {
        double ratio;
        std::optional<std::string> text;
    } cases[] = {{1.3333, "4 : 3"}, {1.7777, "16 : 9"}, {1920.0 / 1080.0, "16 : 9"}, {720.0 / 480.0, "1.50 : 1"},
                 {2.35, "2.35 : 1"}, {1.0, "1.00 : 1"}, {0, std::nullopt}, {-2, std::nullopt}, {kSharedNaN, std::nullopt},
                 {kSharedInf, std::nullopt}, {1e300, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ratioText(c.ratio), c.text) << c.ratio;
    auto items = makeAspectRatioMenuItems();
    EXPECT_EQ(tagsOf(items), (std::vector<long>{0, 1, 133, 178, 166, 185, 235, 239, 143, 189}));
    // Ten tagged items and two separators. The separators at 2 and 5 split the tags into 0 and 1,
    // then 133 and 178, then the other six.
    EXPECT_EQ(items.size(), 12u);
    EXPECT_TRUE(items[2]->isSeparatorItem() && items[5]->isSeparatorItem());
}

TEST_F(SharedItemsTest, LetterBoxesAndVideoChoices) {
    auto boxes = makeLetterBoxMenuItems("changeLetterBoxHeight:");
    EXPECT_EQ(tagsOf(boxes), (std::vector<long>{0, 1, 2, 3}));
    for (long i = 0; i < 4; ++i) EXPECT_EQ(boxes[size_t(i)]->title(), letterBoxTitle(i));
    // With the flag set there are two choices; without it a single item remains, named as the
    // system default.
    EXPECT_EQ(tagsOf(makeHDRToneMappingMenuItems("hdrToneMappingAction:", true)), (std::vector<long>{0, 1}));
    auto bypass = makeHDRToneMappingMenuItems("hdrToneMappingAction:", false);
    ASSERT_EQ(bypass.size(), 1u);
    EXPECT_EQ(bypass[0]->title(), localized("System Default (fastest)"));
    EXPECT_EQ(tagsOf(makeDeepColorModeMenuItems("")), (std::vector<long>{0, 1, 2}));
    // The flag decides only whether the choice tagged 0 is offered; tags 1 and 2 stay the same, so
    // a stored mode keeps its meaning either way.
    EXPECT_EQ(tagsOf(makeRendererModeMenuItems("", false)), (std::vector<long>{1, 2}));
    EXPECT_EQ(tagsOf(makeRendererModeMenuItems("", true)), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(tagsOf(makeOSDTypeMenuItems("changeOSDType:")), (std::vector<long>{0, 1, 2}));
}

// The update changes items that already exist instead of building new ones, and it is all or
// nothing: with three stored speeds, or four of which one is NaN, no tag or title is touched.
TEST_F(SharedItemsTest, SpeechSpeedsNeedFourOfThem) {
    auto menu = platform::Menu::make();
    // The items start with the titles of the main menu's own string table, as the loaded menu
    // would have them.
    for (const char* key : {"29C-a8-rrK.title", "mbM-Ab-WHd.title", "YUL-rG-QdC.title", "Fwg-MW-BCL.title"})
        menu->addItem(localized(key, "MainMenu"), "changeSpeechSpeed:", "");
    const auto before = titlesOf(menu->items());
    struct Case {
        std::vector<double> stored;
        bool changes;
    } cases[] = {{{90, 180, 290}, false}, {{90, 180, kSharedNaN, 400}, false}, {{90, 180, 290, 400}, true}};
    // The case that changes the menu must stay last. Tags are reset before each case but
    // attributed titles are not, so an earlier change would break the check that none is set.
    for (const auto& c : cases) {
        for (auto& item : menu->items()) item->setTag(0);
        store("Tavren_subtitleSpeechSpeeds", c.stored);
        updateSpeechSpeedMenuItems(*menu, MainMenu::menuStaticTextStyles());
        if (!c.changes) {
            EXPECT_EQ(tagsOf(menu->items()), (std::vector<long>{0, 0, 0, 0}));
            EXPECT_FALSE(menu->itemAt(0)->attributedTitle());
        } else {
            // The menu runs from fast to slow while the stored list rises, so the last stored
            // speed, 400, lands on the first item and 90 on the fourth.
            EXPECT_EQ(tagsOf(menu->items()), (std::vector<long>{400, 290, 180, 90}));
            EXPECT_NE(menu->itemAt(3)->attributedTitle()->utf8().find(speechSpeedText(90)), std::string::npos);
        }
    }
}

// Covers the section in its plain form, with options, and for a target item whose external files
// can be removed.
TEST_F(SharedItemsTest, PlaylistCommands) {
    auto playlist = document->playlist();
    auto plain = makePlaylistMenu(playlist, {}, MainMenu::menuBoxedTextStyles());
    // Separators at 0 and 5 enclose four items, and the add command ends the list. Each alternate
    // follows the item it replaces and carries that item's tag plus 10: 0 and 10, then 1 and 11.
    EXPECT_EQ(titlesOf(plain).size(), 7u);
    EXPECT_TRUE(plain[0]->isSeparatorItem() && plain[5]->isSeparatorItem());
    EXPECT_EQ(tagsOf(plain), (std::vector<long>{0, 10, 1, 11, 0}));
    EXPECT_TRUE(plain[2]->isAlternate() && plain[4]->isAlternate());
    EXPECT_EQ(plain[6]->action(), "addPlaylistItems:");

    // Passing the ended action puts an item with a submenu at the front, where the choice matching
    // the passed value is on. Passing false for canRemoveSelected leaves the last item disabled.
    auto ended = makePlaylistMenu(playlist, {{"playlistEndedAction", PlaylistEndedAction::closeWindow},
                                             {"canRemoveSelected", false}},
                                  MainMenu::menuBoxedTextStyles());
    EXPECT_EQ(tagsOf(ended[0]->submenu()->items()), (std::vector<long>{0, 4, 1}));
    EXPECT_EQ(ended[0]->submenu()->itemAt(1)->state(), 1);
    EXPECT_FALSE(ended.back()->isEnabled());

    // The target's external files: a.idx with A.SUB is one entry; the tags carry file index × 100000 + item index.
    auto first = MediaItem::make(platform::URL::fileURL(folder / "first.mkv"));
    auto target = MediaItem::make(platform::URL::fileURL(folder / "movie.mkv"));
    for (const char* name : {"a.idx", "A.SUB", "b.sub"})
        target->addResource(platform::URL::fileURL(folder / name));
    // The target has to be in the playlist before the menu is built; an item that is not there
    // gets no section, as the last check shows.
    playlist->insert({first, target}, 0);
    auto section = makePlaylistMenu(playlist, {{"targetItem", target}}, MainMenu::menuBoxedTextStyles());
    const auto all = titlesOf(section);
    // Guards the iterator arithmetic below, which would step before the start of a shorter list.
    ASSERT_GE(all.size(), 5u);
    std::vector<std::string> tail(all.end() - 5, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-", "movie.mkv", formatText(localized("Menu > Remove %@"), {std::string("a.idx+.SUB")}),
                                              formatText(localized("Menu > Remove %@"), {std::string("b.sub")}),
                                              localized("6M9-c0-aDI.title", "MainMenu")}));
    // File indexes count the external files only, and a joined pair uses the index of its first
    // file. a.idx is 0 and gives 1; A.SUB takes 1 without an item of its own; b.sub is 2 and gives
    // 200001.
    EXPECT_EQ(section[section.size() - 3]->tag(), 0 * 100000 + 1);
    EXPECT_EQ(section[section.size() - 2]->tag(), 2 * 100000 + 1);
    // The file name is only a heading for the commands under it, so it cannot be chosen.
    EXPECT_FALSE(section[section.size() - 4]->isEnabled());

    // A target without a file has no name to show: no file-name item, the commands remain.
    target->resources.clear();
    auto bare = makePlaylistMenu(playlist, {{"targetItem", target}}, MainMenu::menuBoxedTextStyles());
    EXPECT_EQ(bare.back()->action(), "addExternalURLsToItem:");
    EXPECT_TRUE(bare[bare.size() - 2]->isSeparatorItem());
    // A target of another playlist adds nothing.
    auto stranger = MediaItem::make(platform::URL::fileURL(folder / "other.mkv"));
    // The size matches the plain menu, so an item from elsewhere is ignored rather than shown with
    // commands that could not find it.
    EXPECT_EQ(makePlaylistMenu(playlist, {{"targetItem", stranger}}, {}).size(), plain.size());
}

// The tag must lead back to the full format list, not to the offered subset. Format 0 is left out
// here, so the first item has tag 1; numbering the subset would give 0 and select the wrong
// format.
TEST_F(SharedItemsTest, WebFormatsAreTaggedByTheirPlaceInTheWholeList) {
    std::vector<RemoteWebMediaFormat> formats(4);
    formats[0].desc = "audio only";  // not offered: the caller shows the video formats only
    formats[1].size = platform::Size{1280, 720};
    formats[2].size = platform::Size{1920, 1080};
    formats[3].size = platform::Size{kSharedNaN, 1080};
    // The index list names the formats to offer and the next argument names the current one.
    // Format 2 is therefore items[1], which is on and disabled, so the format in use cannot be
    // requested again.
    auto items = makeRemoteFormatMenuItems(formats, {1, 2, 3}, 2, "changeRemoteFormat:");
    EXPECT_EQ(tagsOf(items), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(items[0]->title().rfind("720p", 0), 0u);
    EXPECT_EQ(items[1]->state(), 1);
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_TRUE(items[0]->isEnabled());
    // A size with a NaN width is not turned into a number; the title starts with "?" and the
    // format can still be listed.
    EXPECT_EQ(items[2]->title().rfind("?", 0), 0u);
}

TEST_F(SharedItemsTest, EqualiserPresetsFromAStoreFile) {
    // A presets file holding the ids 5, 120 and 101: the user list is [120, 101], the next id 121.
    const auto file = folder / "AudioEQPresets";
    PlistArray presets;
    for (int64_t id : {5, 120, 101}) {
        platform::PlistDictionary preset{{"id", PlistValue(id)}, {"name", PlistValue("P" + std::to_string(id))}};
        // Ten equal band values per preset, so the presets differ only in id and name and the tags
        // below show which ones were kept.
        PlistArray values;
        for (int band = 0; band < 10; ++band) values.push_back(PlistValue(0.0));
        preset["values"] = PlistValue(values);
        presets.push_back(PlistValue(preset));
    }
    // The file must exist before the store is built over its path, or there would be no presets to
    // load.
    platform::PropertyListSerialization::writeFile(file, PlistValue(presets));
    EQPresetStore<AudioEQ> store(file);
    auto items = makeAudioEQMenu(nullptr, store);
    ASSERT_GE(items.size(), 10u);
    // Order of the menu: the item tagged -1, the item tagged 0 at position 2, the disabled header
    // at 4, the user presets in file order, a separator, then the built-in presets. Id 5 from the
    // file gets no user item, so 120 is followed directly by 101.
    EXPECT_EQ(items[0]->tag(), -1);
    EXPECT_EQ(items[0]->action(), "changeAudioEQ:");
    EXPECT_EQ(items[2]->tag(), 0);
    EXPECT_FALSE(items[4]->isEnabled());  // the presets header
    EXPECT_EQ(items[5]->tag(), 120);
    EXPECT_EQ(items[6]->tag(), 101);
    EXPECT_TRUE(items[7]->isSeparatorItem());
    EXPECT_EQ(items[8]->tag(), AudioEQ::builtInPresets().front().id);
    // One above the highest id in use, 120, and not above the last one read, 101, which would give
    // 102 and could later reach an id already taken.
    EXPECT_EQ(store.nextPresetId(), 121);
    // Without a document: the update item names no preset and is disabled, and nothing can be added.
    auto add = items[items.size() - 2];
    EXPECT_EQ(add->action(), "addAudioEQPreset:");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(items[items.size() - 3]->isEnabled());
    EXPECT_EQ(items.back()->action(), "manageAudioEQPresets:");
}

// The shared hardware is replaced by two described devices, and the manager is reset so that it
// builds its list from them. Both are process-wide and are put back at the end.
TEST_F(SharedItemsTest, AudioDevicesAreTaggedByTheirPlaceInTheList) {
    platform::AudioDeviceDescription stereo{1, "Capture Stereo", "Tavren", 2, 48000, {}};
    platform::AudioDeviceDescription six{2, "Capture Six", "Tavren", 6, 48000, {}};
    platform::AudioHardware::setShared(std::make_shared<platform::ClockedAudioHardware>(
        std::vector<platform::AudioDeviceDescription>{stereo, six}, 1, true, 512));
    AudioDeviceManager::resetSharedManager();
    auto items = makeAudioDeviceMenuItems(MainMenu::menuStaticTextStyles(), "changeAudioDevice:");
    ASSERT_EQ(items.size(), 4u);
    // The tag -1 stands for no particular device, and the devices after the separator are numbered
    // from 0. A tag is a place in the manager's list, not the device id: device 1 has tag 0.
    EXPECT_EQ(items[0]->tag(), -1);
    EXPECT_TRUE(items[1]->isSeparatorItem());
    EXPECT_EQ(items[2]->tag(), 0);
    EXPECT_EQ(items[3]->tag(), 1);
    EXPECT_EQ(items[2]->title(), "Capture Stereo  (Tavren)");
    auto menu = platform::Menu::make();
    // The menu holds the same item objects, so marking through the menu can be checked on the
    // list.
    for (auto& item : items) menu->addItem(item);
    // The second device has tag 1 and so is items[3]. Marking is exclusive: it turns on one item
    // and turns off the rest, and a null device selects the item tagged -1.
    markAudioDeviceItem(*menu, AudioDeviceManager::sharedManager()->devices()[1]);
    EXPECT_EQ(items[3]->state(), 1);
    EXPECT_EQ(items[0]->state(), 0);
    markAudioDeviceItem(*menu, nullptr);
    EXPECT_EQ(items[0]->state(), 1);
    EXPECT_EQ(items[3]->state(), 0);
    AudioDeviceManager::resetSharedManager();
    platform::AudioHardware::setShared(nullptr);
}

}  // namespace
}  // namespace tavren::testing

namespace tavren::testing {
namespace {

// A player window that only has an equaliser.
class FilterMenuWindow final : public PlayerWindow {
public:
    std::shared_ptr<platform::Window> window() const override { return nullptr; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return nullptr; }
    std::optional<VideoEQ> currentVideoEQ() const override { return eq; }
    std::optional<int64_t> lastAppliedVideoEQId() const override { return last; }
    // A test sets these two separately. That lets it describe an edited chain, where the current
    // equaliser is no longer the preset but the last applied id still names it.
    VideoEQ eq;
    std::optional<int64_t> last;
};

TEST_F(SharedItemsTest, TheVideoFilterMenuShowsTheWindowsChainAndItsPreset) {
    EQPresetStore<VideoEQ> store(folder / "VideoEQPresets");
    // The store assigns the id, so the test uses the returned preset's id and not a fixed number.
    auto vivid = store.addPreset("Vivid", {platform::CIFilter::make("CIColorControls")});
    // Matches action and tag together, because tags repeat between actions: both a filter item and
    // the add command use 0. Gives null when nothing matches, so a caller that dereferences the
    // result relies on the item being there.
    auto find = [](const std::vector<MenuItemPtr>& items, const std::string& action, long tag) -> MenuItemPtr {
        for (auto& item : items)
            if (item->action() == action && item->tag() == tag) return item;
        return nullptr;
    };
    // No window: every filter off, the update item disabled "…", nothing to add.
    auto none = makeVideoFilterMenu(nullptr, store);
    ASSERT_TRUE(find(none, "toggleVideoEQPreset:", long(vivid.id)));
    // Tags 0 and 101 must have an item, while 207 must not, so gaps in the filter numbering
    // produce no empty entries.
    for (long tag : {0L, 101L, 207L}) {  // tag 207 is not in the catalogue
        auto entry = find(none, "toggleFilter:", tag);
        if (tag == 207) EXPECT_FALSE(entry);
        else ASSERT_TRUE(entry) << tag;
    }
    EXPECT_EQ(find(none, "toggleFilter:", 301)->title(), "Color Invert");
    EXPECT_EQ(find(none, "toggleFilter:", 0)->state(), 0);
    EXPECT_FALSE(find(none, "addVideoEQPreset:", 0)->isEnabled());
    EXPECT_EQ(none.back()->action(), "manageVideoEQPresets:");

    // A window whose chain came from Vivid and was edited: an inverter on, sepia off.
    auto window = std::make_shared<FilterMenuWindow>();
    auto invert = platform::CIFilter::make("CIColorInvert");
    auto sepia = platform::CIFilter::make("CISepiaTone");
    sepia->setEnabled(false);
    // Id 0 differs from the id of Vivid, so this chain counts as unsaved changes and not as the
    // preset itself.
    window->eq = VideoEQ{0, "", {invert, sepia}};
    window->last = vivid.id;
    auto items = makeVideoFilterMenu(window, store);
    // Three states for a filter: on when it is in the chain and enabled, mixed when it is in the
    // chain but disabled, as sepia is here, and off when it is not in the chain.
    EXPECT_EQ(find(items, "toggleFilter:", 301)->state(), platform::ControlState::on);
    EXPECT_EQ(find(items, "toggleFilter:", 303)->state(), platform::ControlState::mixed);
    EXPECT_EQ(find(items, "toggleFilter:", 0)->state(), platform::ControlState::off);
    EXPECT_EQ(find(items, "toggleVideoEQPreset:", long(vivid.id))->state(), 0);
    // The item carries the id of the last applied preset, so choosing it would update Vivid
    // although the current chain has id 0.
    auto update = find(items, "updateVideoEQ:", long(vivid.id));
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->isEnabled());
    EXPECT_NE(update->title().find("\"Vivid\""), std::string::npos);
    EXPECT_TRUE(find(items, "addVideoEQPreset:", 0)->isEnabled());
    // The preset itself current: its item on, nothing to update.
    window->eq = vivid;
    items = makeVideoFilterMenu(window, store);
    EXPECT_EQ(find(items, "toggleVideoEQPreset:", long(vivid.id))->state(), 1);
    EXPECT_FALSE(find(items, "updateVideoEQ:", long(vivid.id))->isEnabled());
}

}  // namespace
}  // namespace tavren::testing

namespace tavren::testing {
namespace {

TEST_F(SharedItemsTest, AnEmptyTitleReadsNoTitleInParentheses) {
    EXPECT_EQ(tavren::nonEmptyTitle(""), "(" + tavren::localized("State > No title") + ")");
    EXPECT_EQ(tavren::nonEmptyTitle("Holiday"), "Holiday");
    // A lookup that found no entry and gave back its key would still pass the first check, so this
    // makes sure that a real string exists.
    EXPECT_NE(tavren::localized("State > No title"), "State > No title");
}

}  // namespace
}  // namespace tavren::testing
