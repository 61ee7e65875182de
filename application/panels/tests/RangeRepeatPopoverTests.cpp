// The repeat-range popover of a film's window, over the real document, player and window: its subtitle button shows
// only while a subtitle track is on, its times follow the document's range as it changes, and the pushpin follows
// the setting in every open popover.
#include "application/foundation/Settings.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "application/window/RangeRepeatPopover.h"
#include "platform/appkit/Popover.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextLayout.h"

namespace tavren::paneltests {
namespace {

class RangeRepeatPopover : public ProductPanels {
protected:
    void TearDown() override {
        platform::UserDefaults::standard()->removeObject(defaults::storedName(defaults::Key::keepsRangeRepeatPopoverOnScreen));
        ProductPanels::TearDown();
    }
    // The popover opened by the window's range-repeat button.
    std::shared_ptr<RangeRepeatViewController> open(const tavren::Document& document) {
        auto window = windowOf(document);
        window->platformWindow()->orderFront(nullptr);
        auto button = viewOf(document)->rangeRepeatButton.lock();
        if (!button) return nullptr;
        window->window()->perform("rangeRepeatButtonClicked:", button.get());
        return std::dynamic_pointer_cast<RangeRepeatViewController>(window->rangeRepeatUI());
    }
};

TEST_F(RangeRepeatPopover, TheSubtitleButtonFollowsTheSubtitleTracksAsTheyAreSwitched) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto subtitles = tracksOf(*document, MediaType::subtitle);
    ASSERT_EQ(subtitles.size(), 3u);
    for (const auto& track : subtitles)
        if (track->isEnabled()) document->deselectTrack(track);
    platform::DispatchQueue::drainMain();
    auto ui = open(*document);
    ASSERT_TRUE(ui);
    ASSERT_TRUE(ui->popover() && ui->popover()->isShown());
    auto button = ui->subtitleButton.lock();
    ASSERT_TRUE(button);
    struct Step {
        const char* name;
        int select, deselect;  // an index into the subtitle tracks, or -1
        bool shown;
    };
    const Step steps[] = {
        {"no subtitle track on", -1, -1, false},
        {"the second embedded one on", 1, -1, true},
        {"the file's one on beside it", 2, -1, true},
        {"the embedded one off, the file's still on", -1, 1, true},
        {"the last one off", -1, 2, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.select >= 0) document->selectTrack(subtitles[size_t(step.select)], false);
        if (step.deselect >= 0) document->deselectTrack(subtitles[size_t(step.deselect)]);
        platform::DispatchQueue::drainMain();
        EXPECT_EQ(!button->isHidden(), step.shown);
    }
}

// Every titled button of the popover shows its whole title ("Reset Range" was cut at both ends), and no two of its
// controls overlap.
TEST_F(RangeRepeatPopover, EveryButtonShowsItsWholeTitleAndNoControlsOverlap) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto ui = open(*document);
    ASSERT_TRUE(ui && ui->popover());
    auto root = ui->view();
    ASSERT_TRUE(root);
    std::vector<std::shared_ptr<platform::View>> controls;
    for (const auto& sub : root->subviews())
        if (std::dynamic_pointer_cast<platform::Control>(sub)) controls.push_back(sub);
    for (const auto& view : controls) {
        auto button = std::dynamic_pointer_cast<platform::Button>(view);
        if (!button || std::dynamic_pointer_cast<ImageButton>(button) || button->title().empty()) continue;
        // The title's letters with 4 points of bezel each side.
        const double text = platform::measureText(platform::AttributedString::fromUtf8(button->title(), button->cell()->textAttributes())).width;
        EXPECT_LE(text + 8, button->frame().width() + 0.5) << "\"" << button->title() << "\"";
    }
    // The two subtitle step buttons sit under the subtitle button, which hides them while no subtitle range is set.
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_TRUE(controls[i]->frame().intersection(controls[j]->frame()).isEmpty())
                << controls[i]->className() << " at " << controls[i]->frame().minX() << "," << controls[i]->frame().minY()
                << " and " << controls[j]->className() << " at " << controls[j]->frame().minX() << ","
                << controls[j]->frame().minY();
}

TEST_F(RangeRepeatPopover, TheTimesFollowTheRangeAndThePushpinFollowsInEveryPopover) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto ui = open(*document);
    ASSERT_TRUE(ui);
    auto begin = ui->setBeginButton.lock(), end = ui->setEndButton.lock();
    ASSERT_TRUE(begin && end);
    EXPECT_EQ(begin->title(), end->title());  // no range: both undefined
    // A range set elsewhere (the menu, the keys): the titles at once, with no wait.
    document->setRepeatRange(TimeRange{Time(1.5), Time(2.0)}, false);
    EXPECT_NE(begin->title().find("1.5"), std::string::npos) << begin->title();
    EXPECT_NE(end->title().find("3.5"), std::string::npos) << end->title();
    document->setRepeatRange(std::nullopt, false);
    EXPECT_EQ(begin->title(), end->title());

    // A second popover on the same document: the pushpin of one pins both.
    auto other = RangeRepeatViewController::make();
    other->setDocument(document);
    ASSERT_TRUE(other->view());
    auto pinOf = [](const RangeRepeatViewController& controller) {
        auto view = controller.rangeRepeatView();
        auto pin = view ? view->pushpinButton.lock() : nullptr;
        return pin && pin->isTinted;
    };
    EXPECT_FALSE(pinOf(*ui));
    EXPECT_FALSE(pinOf(*other));
    ui->perform("toggleKeepPopoverOnScreen:", nullptr);
    EXPECT_TRUE(pinOf(*ui));
    EXPECT_TRUE(pinOf(*other));
    EXPECT_EQ(ui->popover()->behavior(), platform::Popover::Behavior::applicationDefined);
    other->perform("toggleKeepPopoverOnScreen:", nullptr);
    EXPECT_FALSE(pinOf(*ui));
    EXPECT_FALSE(pinOf(*other));
    EXPECT_EQ(ui->popover()->behavior(), platform::Popover::Behavior::semitransient);
}

}  // namespace
}  // namespace tavren::paneltests
