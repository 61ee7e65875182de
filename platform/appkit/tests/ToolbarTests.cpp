/*
 * Draws a toolbar band that is in no window straight into a recording context, then inspects the
 * recorded operations to see what each item painted and where.
 */
#include <gtest/gtest.h>

#include "AppKitTestSupport.h"
#include "platform/appkit/Toolbar.h"
#include "platform/graphics/RecordingContext.h"

using namespace platform;
using namespace appkit_test;

namespace {

class ToolbarTest : public AppKitTest {};

// An item without an image shows a drawn stand-in in its image's square and no text there: the only texts drawn
// are the labels under the squares.
TEST_F(ToolbarTest, AnItemWithoutAnImageShowsAGlyphAndNoLetter) {
    auto toolbar = std::make_shared<Toolbar>();
    for (const char* name : {"General", "Video"}) {
        auto item = std::make_shared<ToolbarItem>(name);
        item->label = name;
        toolbar->appendItem(item);
    }
    ToolbarView band({0, 0, 400, ToolbarView::height});
    band.setToolbar(toolbar);
    RecordingContext context({400, ToolbarView::height});
    band.draw(context, band.bounds());
    EXPECT_EQ(context.texts(), (std::vector<std::string>{"General", "Video"})) << context.dump();
    for (size_t i = 0; i < 2; ++i) {
        const Rect item = band.rectOfItem(i);
        // A 24-point square centred across the item, from 30 to 6 points below its maxY edge.
        const Rect square{item.midX() - 12, item.maxY() - 30, 24, 24};
        bool drawn = false;
        for (const auto& op : context.opsOf(RecordingContext::OpKind::fillPath)) {
            const Rect box = op.path.boundingBox();
            // One filled path that lies wholly inside the square, give or take half a point, is
            // enough. Empty paths are skipped, and a fill larger than the square, such as one
            // across the whole band, does not count.
            drawn = drawn || (!box.isEmpty() && box.minX() >= square.minX() - 0.5 && box.maxX() <= square.maxX() + 0.5 &&
                              box.minY() >= square.minY() - 0.5 && box.maxY() <= square.maxY() + 0.5);
        }
        EXPECT_TRUE(drawn) << "nothing drawn in item " << i << "'s image square\n" << context.dump();
    }
}

}  // namespace
