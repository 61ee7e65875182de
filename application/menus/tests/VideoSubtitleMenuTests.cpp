// The Video and Subtitle menus over a fake window and a fake media: the video filter menu and its presets, the
// HDR and renderer items, the status titles without a picture, the speech-speed items and the sync title, the
// subtitle style presets (their action restyles the document's overlays) and the language items.
#include <gtest/gtest.h>

#include <thread>

#include "application/foundation/Localization.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/VideoFilters.h"
#include "application/menus/SharedMenuItems.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/menus/tests/MenusTestSupport.h"
#include "application/values/LanguageCode.h"
#include "platform/appkit/Application.h"

using namespace tavren;
using namespace tavren::testing;

namespace {

// The defaults that these tests write live in the shared standard() object and would outlast a
// test, so the fixture takes them out again. Its helpers look up menu items by action and tag and
// build preset stores inside the test's folder.
class VideoSubtitleMenuTest : public MenusTest {
protected:
    // googletest calls this even after a failed ASSERT has ended the test early, so stored speech
    // speeds or a stored subtitle style cannot leak into the next test. Both keys go before the
    // base class takes down its own setup.
    void TearDown() override {
        platform::UserDefaults::standard()->removeObject("Tavren_subtitleSpeechSpeeds");
        platform::UserDefaults::standard()->removeObject(defaults::storedName(defaults::Key::defaultSubtitleOutputs));
        MenusTest::TearDown();
    }
    // Gives the first item whose action and tag both match, or null if there is none. Only the
    // menu's own items are searched, so a caller that wants an item of a submenu has to pass that
    // submenu.
    std::shared_ptr<platform::MenuItem> itemWithAction(const platform::Menu& m, const std::string& action, long tag) {
        for (auto& item : m.items())
            if (item->action() == action && item->tag() == tag) return item;
        return nullptr;
    }
    // A filter-preset store over a file of the test's folder, holding these presets.
    std::unique_ptr<EQPresetStore<VideoEQ>> presetStore(const std::vector<std::string>& names) {
        auto store = std::make_unique<EQPresetStore<VideoEQ>>(folder / "VideoEQPresets");
        // Every preset gets the same single filter, so the tests tell presets apart by name and
        // id, not by their chains.
        for (const auto& name : names) store->addPreset(name, {platform::CIFilter::make("CISepiaTone")});
        return store;
    }
};

// With no current chain, no last applied preset and an empty store, the menu still has its full
// layout: the presets header, a disabled "(None)" line, two separators, the filters, and the
// update, add and manage items at the very end.
TEST_F(VideoSubtitleMenuTest, TheFilterMenuWithoutAWindowHasEveryFilterOffAndNothingToAddOrUpdate) {
    auto store = presetStore({});
    auto items = makeVideoFilterMenu(nullptr, std::nullopt, *store);
    // Fatal, because the fixed indexes 0 to 3 below would read past the end of a shorter list.
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[0]->title(), localized("Menu > Presets"));
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->title(), "(" + localized("State > None") + ")");
    EXPECT_FALSE(items[1]->isEnabled());
    // The presets end, then the first category opens: two separators in a row.
    EXPECT_TRUE(items[2]->isSeparatorItem());
    EXPECT_TRUE(items[3]->isSeparatorItem());
    std::vector<long> tags;
    // Filter items are recognised by their action, which skips the headers, separators and preset
    // items mixed in with them. The tags are kept in menu order, so front() and back() below
    // belong to the first and last filter shown.
    for (auto& item : items)
        if (item->action() == "toggleFilter:") {
            tags.push_back(item->tag());
            EXPECT_EQ(item->state(), platform::ControlState::off);
        }
    // The expected count is summed from the catalogue, so it follows a filter added there. The
    // first and last tags are fixed numbers, so a change at either end of the menu can need a new
    // value here.
    size_t filters = 0;
    for (auto& category : videoFilterCatalogue()) filters += category.filters.size();
    EXPECT_EQ(tags.size(), filters);
    EXPECT_EQ(tags.front(), 0);
    EXPECT_EQ(tags.back(), 407);
    // These three are counted from the end because the number of filter items before them depends
    // on the catalogue.
    auto manage = items.back(), add = items[items.size() - 2], update = items[items.size() - 3];
    EXPECT_EQ(manage->action(), "manageVideoEQPresets:");
    EXPECT_EQ(add->action(), "addVideoEQPreset:");
    EXPECT_FALSE(add->isEnabled());
    // An ellipsis stands where the quoted preset name would go, and the item has no action, since
    // there is no preset it could update.
    EXPECT_EQ(update->title(), localizedFormat("Menu > Update %@", {std::string("\u2026")}));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->action(), "");
}

// The three item states come from the chain: a filter that is present but disabled gives mixed, a
// present and enabled one gives on, and an absent one gives off.
TEST_F(VideoSubtitleMenuTest, FilterStatesFollowTheFirstFilterOfEachName) {
    auto store = presetStore({});
    VideoEQ eq;
    eq.id = 0;
    auto sepia = platform::CIFilter::make("CISepiaTone");
    sepia->setEnabled(false);
    auto secondSepia = platform::CIFilter::make("CISepiaTone");  // enabled, but the first one decides
    auto blur = platform::CIFilter::make("CIGaussianBlur");
    // The order matters. The disabled sepia stands before the enabled one, so a menu that looked
    // at the last match, or at whether any match is enabled, would show on instead of mixed.
    eq.filters = {sepia, blur, secondSepia};
    auto items = makeVideoFilterMenu(&eq, std::nullopt, *store);
    struct Case {
        const char* name;
        int state;
    } cases[] = {{"CISepiaTone", platform::ControlState::mixed},
                 {"CIGaussianBlur", platform::ControlState::on},
                 {"CIColorControls", platform::ControlState::off}};
    for (const auto& c : cases) {
        std::shared_ptr<platform::MenuItem> item;
        // The tag is looked up from the filter's name, so the test does not depend on the item's
        // position. The name has to be in the catalogue, because the optional result is
        // dereferenced without a check.
        for (auto& entry : items)
            if (entry->action() == "toggleFilter:" && entry->tag() == *videoFilterTag(c.name)) item = entry;
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->state(), c.state) << c.name;
    }
    EXPECT_TRUE(items[items.size() - 2]->isEnabled());  // filters to save as a preset
}

// The id passed as the second argument names the preset applied last, while the id inside the
// chain tells whether the chain still is that preset. The update item takes its title and tag from
// the former and its enabled state from comparing the two.
TEST_F(VideoSubtitleMenuTest, TheUpdateItemNamesTheLastAppliedPresetUntilTheChainLeavesIt) {
    auto store = presetStore({"Vivid", "Soft"});
    const auto presets = store->presets();
    ASSERT_EQ(presets.size(), 2u);
    const auto vivid = presets[0];
    struct Case {
        int64_t currentId;
        bool enabled;
    } cases[] = {{vivid.id, false}, {0, true}};
    // In the first case the chain still carries Vivid's id, so there is nothing to update and the
    // item is disabled. In the second the id is 0 and the item is enabled, although the filters
    // are still copies of Vivid's: the id decides, not a comparison of the filters.
    for (const auto& c : cases) {
        VideoEQ eq = vivid;
        eq.id = c.currentId;
        auto items = makeVideoFilterMenu(&eq, vivid.id, *store);
        auto update = items[items.size() - 3];
        EXPECT_EQ(update->title(), localizedFormat("Menu > Update %@", {std::string("\"Vivid\"")}));
        EXPECT_EQ(update->action(), "updateVideoEQ:");
        EXPECT_EQ(update->tag(), vivid.id);
        EXPECT_EQ(update->isEnabled(), c.enabled) << c.currentId;
        // The preset items: the header, then both presets, the current one on.
        EXPECT_EQ(items[1]->action(), "toggleVideoEQPreset:");
        EXPECT_EQ(items[1]->tag(), vivid.id);
        // The check mark follows the chain's own id, not the last applied one, so Vivid is
        // unchecked in the second case even though the update item still names it.
        EXPECT_EQ(items[1]->state(), c.currentId == vivid.id ? 1 : 0);
        EXPECT_EQ(items[2]->tag(), presets[1].id);
    }
    // A last applied preset that was removed gives the disabled ellipsis item.
    VideoEQ eq;
    // The store holds two presets and neither has the id 999, so the lookup by last applied id
    // finds nothing and the item falls back to the form it has with no preset at all.
    auto items = makeVideoFilterMenu(&eq, 999, *store);
    EXPECT_FALSE(items[items.size() - 3]->isEnabled());
    EXPECT_EQ(items[items.size() - 3]->tag(), 0);
}

// The first half opens the menu with no media and checks its titles, states and actions. The
// second half changes the window's state and checks that the two toggling titles follow.
TEST_F(VideoSubtitleMenuTest, WithoutAPictureTheVideoMenuShowsNeutralValues) {
    auto video = menu->videoMenu.lock();
    ASSERT_TRUE(video);
    mainWindow = window;
    open(*video);
    // The two spaces at the end separate a label from its value. They stay when there is no value
    // to show, so the expected titles in these tests include them.
    EXPECT_EQ(video->currentSizeMenuItem.lock()->title(), localized("State > N/A") + "  ");
    for (auto* outlet : {&video->halfSizeMenuItem, &video->actualSizeMenuItem, &video->doubleSizeMenuItem,
                         &video->userSizeMenuItem, &video->fitToScreenMenuItem})
        EXPECT_EQ(outlet->lock()->state(), 0);
    // The size items send the window's size commands.
    EXPECT_EQ(video->halfSizeMenuItem.lock()->action(), "sizeToHalfSize:");
    EXPECT_EQ(video->actualSizeMenuItem.lock()->action(), "sizeToActualSize:");
    EXPECT_EQ(video->doubleSizeMenuItem.lock()->action(), "sizeToDoubleSize:");
    EXPECT_EQ(video->userSizeMenuItem.lock()->action(), "sizeToUserSize:");
    EXPECT_EQ(video->fitToScreenMenuItem.lock()->action(), "fitToScreen:");
    EXPECT_EQ(video->fillScreen0MenuItem.lock()->action(), "toggleFillScreen:");
    EXPECT_EQ(video->fillScreen1MenuItem.lock()->action(), "toggleFillScreen:");
    EXPECT_FALSE(video->pipMenuItem.lock()->isEnabled());
    EXPECT_EQ(video->fullScreenMenuItem.lock()->title(), localized("Video > Enter Full Screen", "MainMenu"));
    EXPECT_EQ(video->desktopBackgroundMenuItem.lock()->title(),
              localized("Video > Enter Desktop Background", "MainMenu"));
    EXPECT_EQ(video->userSizeMenuItem.lock()->title(), localized("UY5-Y6-a1c.title", "MainMenu") + "  ");
    close(*video);

    // A window at the desktop level and in full screen: the titles say how to leave, after the notifications.
    window->window()->setLevel(platform::WindowLevel::desktop);
    // The full screen bit is added to the existing mask, so the window's other style bits are
    // kept.
    window->window()->setStyleMask(window->window()->styleMask() | platform::WindowStyleMask::fullScreen);
    // Level and style are already changed when the notifications go out, and the queue is drained
    // before the menu opens, so whatever the notifications put on the main queue has run and reads
    // the new state.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::Window::didEnterFullScreenNotification, window->window());
    center.post("PlayerWindow.didEnterDesktopBackgroundNotification", window->window());
    platform::DispatchQueue::drainMain();
    open(*video);
    EXPECT_EQ(video->fullScreenMenuItem.lock()->title(), localized("Video > Exit Full Screen", "MainMenu"));
    EXPECT_EQ(video->desktopBackgroundMenuItem.lock()->title(), localized("Video > Exit Desktop Background", "MainMenu"));
    close(*video);
}

// Checks the layout and the idle state of the HDR submenu first, then the cases in which
// selectRendererMode has to leave the document without a custom mode.
TEST_F(VideoSubtitleMenuTest, HDRAndRendererItemsAndTheRendererGuards) {
    auto video = menu->videoMenu.lock();
    auto hdr = video->hdrToneMappingMenu();
    ASSERT_TRUE(hdr && hdr->submenu());
    std::vector<long> tags;
    for (auto& item : hdr->submenu()->items()) {
        // A separator is written down as 9999, so one comparison checks the tags, their order and
        // the separator's place between the modes and the brightness levels.
        tags.push_back(item->isSeparatorItem() ? 9999 : item->tag());
        if (!item->isSeparatorItem()) {
            EXPECT_EQ(item->action(), "hdrToneMappingAction:");
        }
    }
    EXPECT_EQ(tags, (std::vector<long>{0, 1, 9999, -200, -500}));
    mainWindow = window;
    openMedia({std::make_shared<FakeTrack>(MediaType::video)});
    open(*video);
    // No HDR picture: no mode is known, every item is off and the brightness levels are hidden.
    for (auto& item : hdr->submenu()->items()) {
        EXPECT_EQ(item->state(), 0);
        // Negative tags mark the brightness levels, here -200 and -500, which sets them apart from
        // the modes 0 and 1.
        if (item->tag() < 0) {
            EXPECT_TRUE(item->isHidden());
        }
    }
    close(*video);
    auto core = video->coreVideoRendererMenuItem.lock(), synchronizer = video->avFoundationRendererMenuItem.lock();
    EXPECT_EQ(core->target(), video);
    EXPECT_EQ(core->tag(), 1);
    EXPECT_EQ(synchronizer->target(), video);
    EXPECT_EQ(synchronizer->tag(), 2);
    EXPECT_FALSE(video->rendererMenuItem.lock()->isHidden());
    // The media is still opening: choosing a renderer changes nothing.
    const auto inUse = document->player()->rendererMode();
    // Picks the mode that is not in use, 2 for displayLink and 1 otherwise. The request is then a
    // real change, so it can be refused only because of the media's state and not because the mode
    // is already active.
    const long other = inUse == RendererMode::displayLink ? 2 : 1;
    video->selectRendererMode(other);
    EXPECT_FALSE(document->customRendererMode());
    // Ready, but the mode is already the one in use: nothing either; an unknown tag is ignored.
    document->setMediaState(tavren::Document::MediaState::loaded);
    document->setMediaState(tavren::Document::MediaState::readyToPlay);
    // The mode's numeric value doubles as the item's tag, hence the cast. One check after both
    // calls is enough, since either of them going through would leave a custom mode behind.
    video->selectRendererMode(long(inUse));
    video->selectRendererMode(7);
    EXPECT_FALSE(document->customRendererMode());
}

// Follows the submenu through open and close: a change made while it is closed sets a bit in its
// update mask, and the next opening brings the titles up to date.
TEST_F(VideoSubtitleMenuTest, SpeechSpeedItemsAndTheSyncTitle) {
    auto subtitle = menu->subtitleMenu.lock();
    mainWindow = window;
    // The last argument turns the second subtitle track off, so exactly one is enabled at first
    // and the sync title has a single delay to show.
    openMedia({std::make_shared<FakeTrack>(MediaType::video), std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip")),
               std::make_shared<FakeTrack>(MediaType::subtitle, Codec("ass"), false)});
    open(*subtitle);
    // The four speed items take the stored speeds in reverse order, tagged with them.
    std::vector<long> tags;
    for (auto& item : subtitle->speechSpeedMenuItem.lock()->submenu()->items()) tags.push_back(item->tag());
    // Reversed, the stored list reads 90, 180, 290, 400, so the fastest speed stands at the top.
    EXPECT_EQ(tags, (std::vector<long>{400, 290, 180, 90}));
    // One enabled subtitle track without a tracker: its delay reads 0.00; no speaker: no speech values.
    const std::string sync = localized("0Ir-Pi-Pkn.title", "MainMenu") + "  ";
    EXPECT_EQ(subtitle->syncMenuItem.lock()->title(), sync + "0.00");
    EXPECT_EQ(subtitle->speechVolumeMenuItem.lock()->title(), localized("Cmm-9P-fQY.title", "MainMenu") + "  ");
    EXPECT_EQ(subtitle->speechSpeedMenuItem.lock()->title(), localized("2h4-Co-jje.title", "MainMenu") + "  ");
    close(*subtitle);
    // A change of the stored speeds retitles the items at the next opening.
    platform::PlistArray speeds;
    // The stored numbers are doubles in rising order, while the tags are whole numbers in falling
    // order: 100.0 becomes the tag 100 on the last item.
    for (double v : {100.0, 200.0, 300.0, 500.0}) speeds.push_back(PlistValue(v));
    set("Tavren_subtitleSpeechSpeeds", PlistValue(speeds));
    platform::DispatchQueue::drainMain();
    // The bit has to be pending before the menu opens. It shows that the change of the setting was
    // noticed while the menu was closed.
    EXPECT_NE(subtitle->updateMasks() & SubtitleMenu::UpdateMask::speechSpeeds, 0u);
    open(*subtitle);
    tags.clear();
    for (auto& item : subtitle->speechSpeedMenuItem.lock()->submenu()->items()) tags.push_back(item->tag());
    EXPECT_EQ(tags, (std::vector<long>{500, 300, 200, 100}));
    close(*subtitle);
    // Two enabled subtitle tracks may differ: the sync title shows no value.
    for (auto& track : document->player()->media()->tracksForURL(document->player()->media()->resources()->front().url))
        track->setEnabled(true);
    // The sync title is marked by hand, so the test does not rely on enabling a track to request
    // the update.
    subtitle->setNeedsUpdate(SubtitleMenu::UpdateMask::sync);
    open(*subtitle);
    EXPECT_EQ(subtitle->syncMenuItem.lock()->title(), sync);
    close(*subtitle);
    EXPECT_EQ(itemWithAction(*subtitle->syncMenuItem.lock()->submenu(), "pushSubtitleSync:", 0) != nullptr, true);
}

// Pins the names, their order and the fields in which each preset differs. The order matters
// beyond the display, because the menu's tags select a preset by its position.
TEST_F(VideoSubtitleMenuTest, TheFiveStylePresets) {
    const auto& presets = subtitleStylePresets();
    ASSERT_EQ(presets.size(), 5u);
    std::vector<std::string> names;
    for (auto& [name, style] : presets) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Line Boxed", "Bounding Boxed", "No Shadow", "Dark"}));
    const SubtitleStyle base;
    EXPECT_EQ(presets[0].second, base);
    EXPECT_EQ(presets[1].second.boxStyle, SubtitleStyle::BoxStyle::line);
    EXPECT_EQ(presets[1].second.shadowRadius, 0);
    EXPECT_EQ(presets[1].second.outlineWidth, 0);
    EXPECT_EQ(presets[2].second.boxStyle, SubtitleStyle::BoxStyle::bounds);
    EXPECT_EQ(presets[3].second.shadowDepth, 1);
    EXPECT_EQ(presets[3].second.outlineWidth, 2);
    EXPECT_EQ(presets[3].second.shadowOffset, 0);
    EXPECT_EQ(presets[4].second.textColor, platform::Color::black());
    EXPECT_EQ(presets[4].second.outlineColor, platform::Color::white(0.5));
    // Everything else is the default style's.
    SubtitleStyle dark = presets[4].second;
    dark.textColor = base.textColor;
    dark.outlineColor = base.outlineColor;
    dark.shadowColor = base.shadowColor;
    EXPECT_EQ(dark, base);
}

// Follows one choice from the menu item through the document to the overlay of its window, and on
// to the stored defaults and the check mark.
TEST_F(VideoSubtitleMenuTest, ChoosingAStylePresetRestylesTheDocumentsSubtitles) {
    auto subtitle = menu->subtitleMenu.lock();
    mainWindow = window;
    auto subtitleTrack = std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip"));
    openMedia({std::make_shared<FakeTrack>(MediaType::video), subtitleTrack});
    auto overlay = std::make_shared<FakeOverlay>();
    auto media = document->player()->media();
    std::shared_ptr<Track> track;
    // The document wraps the fake in its own Track, and the overlay has to be keyed by that
    // wrapper, so it is looked up through the media by type.
    for (auto& t : media->tracksForURL(media->resources()->front().url))
        if (t->impl()->mediaType() == MediaType::subtitle) track = t;
    ASSERT_TRUE(track);
    // The document's own window (made by the window factory) carries the overlay.
    document->makeWindowControllers();
    ASSERT_FALSE(document->playerWindows().empty());
    auto own = std::dynamic_pointer_cast<FakePlayerWindow>(document->playerWindows().front());
    ASSERT_TRUE(own);
    // The overlay goes into the window that the document made and lists itself, not into the
    // fixture's window, because the document restyles the overlays of its own windows.
    own->overlays = {{track, overlay}};
    auto styles = subtitle->styleMenuItem.lock()->submenu();
    ASSERT_TRUE(styles);
    ASSERT_EQ(styles->numberOfItems(), 5);
    EXPECT_EQ(styles->itemAt(1)->target(), subtitle);
    // Tags are 1000 plus the position in the preset list, so 1001 is "Line Boxed" and the valid
    // range is 1000 to 1004.
    EXPECT_EQ(styles->itemAt(1)->tag(), 1001);
    // The item runs its action as a click does.
    styles->performActionForItemAt(1);
    // The restyling is checked only after the main queue has run, since part of the work may be
    // waiting there.
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(overlay->style);
    EXPECT_EQ(*overlay->style, subtitleStylePresets()[1].second);
    // The choice is also saved as the default style, which is why the fixture's TearDown removes
    // that key.
    EXPECT_EQ(defaults::defaultSubtitleOutputs(*platform::UserDefaults::standard()).display.style,
              subtitleStylePresets()[1].second);
    EXPECT_EQ(styles->itemAt(1)->state(), 1);
    EXPECT_EQ(styles->itemAt(0)->state(), 0);
    // Opened again, the menu checks the preset the stored style equals.
    styles->itemAt(1)->setState(0);
    // The check mark was cleared by hand just before, so the state read next can come only from
    // the opening.
    open(*subtitle);
    EXPECT_EQ(styles->itemAt(1)->state(), 1);
    close(*subtitle);
    // A tag outside the list changes nothing.
    overlay->style.reset();
    // Tries both edges of the range: 1005 is one past the fifth preset and 999 is one below the
    // first. The overlay's recorded style was reset beforehand, so a restyle by either call would
    // show.
    subtitle->changeSubtitleStylePreset(1005);
    subtitle->changeSubtitleStylePreset(999);
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(overlay->style);
}

// Checks the fixed list of codes, the name shown for each of them, and the items built from a list
// of codes.
TEST_F(VideoSubtitleMenuTest, LanguageItems) {
    const auto& codes = languageMenuCodes();
    ASSERT_EQ(codes.size(), 33u);
    EXPECT_EQ(codes.front(), "ara");
    EXPECT_EQ(codes[7], "eng");
    EXPECT_EQ(codes.back(), "vie");
    for (const auto& code : codes) {
        auto info = LanguageCode::decoded(code).info();
        ASSERT_TRUE(info) << code;
        // The name is the English one, followed by a horizontal bar and the native one if that
        // exists and is not empty. Without a native name the bar is left out too.
        const std::string expected =
            info->englishName + (info->nativeName && !info->nativeName->empty() ? " \u2015 " + *info->nativeName : "");
        EXPECT_EQ(languageDisplayName(code), expected);
    }
    EXPECT_EQ(languageDisplayName("qqq"), "");
    // The names go by three-letter codes: "eng" has one, while the two-letter "en" gives an empty
    // string just as an unknown code does.
    EXPECT_EQ(languageDisplayName("en"), "");
    auto target = std::make_shared<platform::Menu>();
    auto items = makeLanguageMenuItems({"eng", "kor"}, target, "changeLanguage:");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->title(), languageDisplayName("kor"));
    // The tag stays 0 even on the second item, so it cannot be used as an index into the codes.
    EXPECT_EQ(items[1]->tag(), 0);
    EXPECT_EQ(items[1]->target(), target);
    EXPECT_EQ(items[1]->action(), "changeLanguage:");
}

// A speaker that only keeps what it is told.
class RecordingSpeaker : public SubtitleSpeaker {
public:
    // Reports queued whichever mode the factory was asked for.
    Mode mode() const override { return Mode::queued; }
    std::string voice() const override { return voice_; }
    void setVoice(const std::string& voice) override { voice_ = voice; }
    float rate() const override { return rate_; }
    void setRate(float rate) override { rate_ = rate; }
    float volume() const override { return volume_; }
    void setVolume(float volume) override { volume_ = volume; }
    void stop() override {}

private:
    std::string voice_;
    // The starting rate of 180 equals the tag of one of the default speed items.
    float rate_ = 180, volume_ = 1;
};

TEST_F(VideoSubtitleMenuTest, SpeechTitlesFollowTheDocumentsSpeakers) {
    // The factory is set on the class, not on the document, so it has to be in place before speech
    // is switched on and the speaker is made.
    SubtitleSpeaker::setFactory([](SubtitleSpeaker::Mode) { return std::make_shared<RecordingSpeaker>(); });
    // The document's refresh requests reach the submenu by name, as the composition root routes them.
    DocumentHooks hooks = documentHooks();
    // Starts from a copy of the current hooks and replaces just this one, so the others keep
    // working. A name that matches no submenu is ignored.
    hooks.menuNeedsUpdate = [this](const std::string& name, uint64_t mask) {
        if (auto submenu = menu->submenuNamed(name)) submenu->setNeedsUpdate(mask);
    };
    setDocumentHooks(hooks);
    auto subtitle = menu->subtitleMenu.lock();
    mainWindow = window;
    openMedia({std::make_shared<FakeTrack>(MediaType::video), std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip"))});
    document->toggleSubtitleSpeech(-1);
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(document->subtitleSpeakers().size(), 1u);
    // Opening and closing once uses up the bits left by switching speech on, so the volume bit
    // checked in the loop comes from the volume change itself.
    open(*subtitle);
    close(*subtitle);
    const std::string volume = localized("Cmm-9P-fQY.title", "MainMenu") + "  ";
    // The text keeps at least one decimal and drops further trailing zeros: 0.5 gives "0.5", not
    // "0.50", and 1 gives "1.0". All four values are exact in binary, so no rounding shows in the
    // expected text.
    struct VolumeCase {
        float volume;
        const char* text;
    } volumes[] = {{0.25f, "0.25"}, {0.5f, "0.5"}, {1.0f, "1.0"}, {0.0f, "0.0"}};
    for (const auto& c : volumes) {
        document->changeSubtitleSpeechVolume(c.volume);
        platform::DispatchQueue::drainMain();
        EXPECT_NE(subtitle->updateMasks() & SubtitleMenu::UpdateMask::speechVolume, 0u);
        open(*subtitle);
        EXPECT_EQ(subtitle->speechVolumeMenuItem.lock()->title(), volume + c.text);
        close(*subtitle);
    }
    // A rate of a speed item shows that item's title; another rate its words-per-minute text.
    const std::string speed = localized("2h4-Co-jje.title", "MainMenu") + "  ";
    std::string item180;
    // Takes the title from the menu itself, so the test follows the wording of the item rather
    // than repeating it.
    for (auto& item : subtitle->speechSpeedMenuItem.lock()->submenu()->items())
        if (item->tag() == 180) item180 = item->title();
    ASSERT_FALSE(item180.empty());
    struct SpeedCase {
        float rate;
        std::string text;
    } speeds[] = {{180, item180}, {200, speechSpeedText(200)}};
    // With the default speeds 90, 180, 290 and 400, a rate of 180 matches an item and takes its
    // title, while 200 lies between two of them and falls back to speechSpeedText.
    for (const auto& c : speeds) {
        document->changeSubtitleSpeechSpeed(c.rate);
        platform::DispatchQueue::drainMain();
        open(*subtitle);
        EXPECT_EQ(subtitle->speechSpeedMenuItem.lock()->title(), speed + c.text);
        close(*subtitle);
    }
    // Clears the factory again, since it would otherwise hand recording speakers to later tests in
    // the same process.
    SubtitleSpeaker::setFactory(nullptr);
}

// Three posts of the same notification are told apart: from the main window's player, from a
// player the menu does not know, and from the former main player once no main window is set.
TEST_F(VideoSubtitleMenuTest, ADelayReportedOnAnotherThreadReachesTheSyncTitle) {
    auto subtitle = menu->subtitleMenu.lock();
    openMedia({std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip"))});
    setMainWindow(window);  // the submenus start observing the new main player
    open(*subtitle);
    close(*subtitle);
    // The sync bit must be clear here, or the check after the post would pass without the
    // notification having done anything.
    ASSERT_EQ(subtitle->updateMasks() & SubtitleMenu::UpdateMask::sync, 0u);
    auto player = document->player();
    // The lambda holds its own shared pointer to the player. join() makes sure the post has
    // happened before the main queue is drained, so the result does not depend on timing.
    std::thread([player] {
        platform::NotificationCenter::defaultCenter().post(Player::didChangeSubtitleDelayNotification, player);
    }).join();
    platform::DispatchQueue::drainMain();
    EXPECT_NE(subtitle->updateMasks() & SubtitleMenu::UpdateMask::sync, 0u);
    // Another player's delay is not this menu's.
    open(*subtitle);
    // The opening clears the bit set by the first post, so a bit seen after the stranger's post
    // could come only from that post.
    close(*subtitle);
    auto stranger = Player::make();
    platform::NotificationCenter::defaultCenter().post(Player::didChangeSubtitleDelayNotification, stranger);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(subtitle->updateMasks() & SubtitleMenu::UpdateMask::sync, 0u);
    // Without a main window the menu stops listening.
    setMainWindow(nullptr);
    // Changing the main window may itself leave bits pending, so the menu is opened and closed
    // once more before the old player posts.
    open(*subtitle);
    close(*subtitle);
    platform::NotificationCenter::defaultCenter().post(Player::didChangeSubtitleDelayNotification, player);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(subtitle->updateMasks() & SubtitleMenu::UpdateMask::sync, 0u);
}

// A fake window with a real player layer, so the Video menu has a layer to observe.
class VideoMenuLayeredWindow : public FakePlayerWindow {
public:
    // Hands out the same layer each time. The member is public so that a test can add tracks to
    // the layer the menu observes.
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return layer; }
    std::shared_ptr<PlayerLayer> layer = PlayerLayer::make();
};

// A new main window has to refresh the layer's items at the next opening, and a change of the user
// size setting has to reach the closed menu as a pending bit.
TEST_F(VideoSubtitleMenuTest, ANewMainWindowLeavesTheLayersBitsPendingAndTheUserSizeFollowsTheSetting) {
    auto video = menu->videoMenu.lock();
    open(*video);
    close(*video);
    // Compares the low 32 bits only; bits above them may be set without failing the test.
    ASSERT_EQ(video->updateMasks() & 0xFFFFFFFF, 0u);
    auto layered = std::make_shared<VideoMenuLayeredWindow>();
    layered->setDocument(document);
    // Goes through setMainWindow instead of assigning the member, because the menu has to be told
    // about the new window to start observing its layer.
    setMainWindow(layered);
    using M = VideoMenu::UpdateMask;
    for (uint64_t bit : {M::sizes, M::fillScreen, M::aspectRatioTitles, M::aspectRatioStates, M::videoEQ, M::renderer})
        EXPECT_NE(video->updateMasks() & bit, 0u) << bit;
    open(*video);
    close(*video);
    // The user size shows only with a video track in the layer, and follows its setting while closed.
    const std::string label = localized("UY5-Y6-a1c.title", "MainMenu") + "  ";
    EXPECT_EQ(video->userSizeMenuItem.lock()->title(), label);
    auto media = openMedia({std::make_shared<FakeTrack>(MediaType::video)});
    // The media was opened with a single track, so index 0 is the video track.
    layered->layer->addTrack(media->tracksForURL(media->resources()->front().url)[0]);
    open(*video);
    close(*video);
    // Confirms that adding the track left nothing pending for the user size, so the bit checked
    // next is due to the setting.
    ASSERT_EQ(video->updateMasks() & M::userSize, 0u);
    set("Tavren_userVideoSize", int64_t(720));
    platform::DispatchQueue::drainMain();
    EXPECT_NE(video->updateMasks() & M::userSize, 0u);
    open(*video);
    EXPECT_EQ(video->userSizeMenuItem.lock()->title(), label + "720");
    close(*video);
    // The fixture's TearDown does not cover this key, so the test removes it itself.
    platform::UserDefaults::standard()->removeObject("Tavren_userVideoSize");
}

}  // namespace
