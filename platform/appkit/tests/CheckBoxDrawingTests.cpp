// A check box draws its mark over a fill of another colour whether it is enabled or not, so that a box that is on
// and disabled still shows that it is on.
#include "AppKitTestSupport.h"

#include "platform/appkit/Button.h"
#include "platform/graphics/RecordingContext.h"

using namespace platform;
using namespace appkit_test;

namespace {

class CheckBoxDrawingTest : public AppKitTest {};

TEST_F(CheckBoxDrawingTest, ABoxThatIsOnShowsItsMarkEnabledOrNot) {
    struct Case {
        bool on, enabled;
    };
    for (const auto& c : std::vector<Case>{{true, true}, {true, false}, {false, true}, {false, false}}) {
        auto box = Button::make("Display", "", {0, 0, 100, 20});
        box->setButtonType(ButtonType::switchButton);
        box->setState(c.on ? 1 : 0);
        box->setEnabled(c.enabled);
        RecordingContext context({100, 20});
        box->draw(context, box->bounds());
        const auto fills = context.opsOf(RecordingContext::OpKind::fillPath);
        const auto strokes = context.opsOf(RecordingContext::OpKind::strokePath);
        ASSERT_FALSE(fills.empty());
        const Color fill = fills.front().state.fillColor;
        // The box's outline, then the mark's two strokes when it is on.
        ASSERT_EQ(strokes.size(), c.on ? 3u : 1u) << c.on << c.enabled;
        if (c.on) {
            EXPECT_NE(strokes[1].state.strokeColor, fill) << "the mark vanishes into the box (enabled " << c.enabled << ")";
        }
        if (!c.on) { EXPECT_NE(fill, SystemColor::controlAccentColor()); }
    }
}

}  // namespace
