// Kept drawings: controls over a picture that changes every frame are drawn when they change and composited from the
// pixels they kept in between. The scenes are painted the way the Qt canvas paints a window: one bitmap for the
// window, and for each paint a context over the pixels of the rectangle asked for, translated and clipped to it.
#include "platform/appkit/tests/AppKitTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "platform/appkit/Drawing.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/quartzcore/LayerCompositor.h"

using namespace platform;

namespace {

// The picture: an opaque fill whose colour moves on with each new picture.
class PictureView : public View {
public:
    using View::View;
    bool isOpaque() const override { return true; }
    void draw(GraphicsContext& context, Rect) override {
        context.setFillColor(Color::rgb(0.1 + 0.05 * (picture % 10), 0.8 - 0.05 * (picture % 7), 0.3, 1));
        context.fillRect(bounds());
    }
    int picture = 0;
};

// A bar darkening the picture under it, as the player's edge views do.
class BarView : public View {
public:
    using View::View;
    void draw(GraphicsContext& context, Rect) override {
        Gradient g{{Color::rgb(0, 0, 0, 0.6), Color::rgb(0, 0, 0, 0)}, {0, 1}};
        context.drawLinearGradient(g, {bounds().midX(), bounds().minY()}, {bounds().midX(), bounds().maxY()},
                                   bounds());
    }
};

// The same, flipped (y down), as a title bar is.
class FlippedBarView : public BarView {
public:
    using BarView::BarView;
    bool isFlipped() const override { return true; }
};

// A label: a translucent rounded backdrop and a text.
class LabelView : public View {
public:
    LabelView(Rect frame, std::string text) : View(frame), text(std::move(text)) {}
    void draw(GraphicsContext& context, Rect) override {
        context.setFillColor(Color::rgb(1, 1, 1, 0.35));
        context.fillRoundedRect(bounds().insetBy(1.5, 1.5), 4);
        drawTextInRect(context, AttributedString::fromUtf8(text), bounds(), TextAlignment::center);
    }
    std::string text;
};

struct Scene {
    std::shared_ptr<Window> window;
    std::shared_ptr<PictureView> picture;
    std::shared_ptr<BarView> lower, upper;
    std::shared_ptr<LabelView> time, duration, title;
    std::vector<uint32_t> screen;
    int width = 0, height = 0;
    double scale = 1;

    // Paints a rectangle of the window (all of it when none is given) into the screen's pixels.
    void paint(std::optional<Rect> dirty = std::nullopt) {
        const Rect r = dirty.value_or(Rect(0, 0, 320, 180));
        const int px = int(std::floor(r.minX() * scale));
        const int py = int(std::floor((180 - r.maxY()) * scale));
        const int pw = int(std::ceil(r.width() * scale)), ph = int(std::ceil(r.height() * scale));
        ImageContext context(screen.data() + size_t(py) * size_t(width) + size_t(px), pw, ph, size_t(width) * 4,
                             false, scale);
        context.translate(-r.minX(), -r.minY());
        context.clipToRect(r);
        window->drawViews(context);
    }
    // The picture moves on, and only its rectangle is painted again, as the player's presenter asks.
    void nextPicture() {
        ++picture->picture;
        window->viewNeedsDisplay(*picture, picture->bounds());
        paint();
    }
};

// Translucent pixels composited in two steps (into the kept pixels, then onto the picture) round to 8 bits twice: a
// level or two apart from drawing them in one step. A stale or missing control is tens of levels apart.
constexpr int kRounding = 2;

class KeptDrawingTest : public appkit_test::AppKitTest {
protected:
    Scene makeScene(bool keep) {
        Scene s;
        s.window = makeWindow({100, 100, 320, 180});
        s.picture = std::make_shared<PictureView>(Rect{0, 0, 320, 180});
        s.window->setContentView(s.picture);
        s.lower = std::make_shared<BarView>(Rect{0, 0, 320, 48});
        s.upper = std::make_shared<FlippedBarView>(Rect{0, 140, 320, 40});
        s.time = std::make_shared<LabelView>(Rect{8.5, 10, 70, 20}, "01:23:45");
        s.duration = std::make_shared<LabelView>(Rect{240, 10, 70, 20}, "02:00:00");
        s.title = std::make_shared<LabelView>(Rect{100, 12, 120, 20}, "Loop Film");
        s.lower->addSubview(s.time);
        s.lower->addSubview(s.duration);
        s.upper->addSubview(s.title);
        s.picture->addSubview(s.lower);
        s.picture->addSubview(s.upper);
        s.lower->setKeepsDrawing(keep);
        s.upper->setKeepsDrawing(keep);
        s.scale = s.window->backingScaleFactor();
        s.width = int(320 * s.scale);
        s.height = int(180 * s.scale);
        s.screen.assign(size_t(s.width) * size_t(s.height), 0xff000000u);
        return s;
    }

    // The largest difference of one colour channel between the two scenes' screens.
    static int largestDifference(const Scene& a, const Scene& b) {
        int worst = 0;
        for (size_t i = 0; i < a.screen.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst, std::abs(int((a.screen[i] >> shift) & 0xff) - int((b.screen[i] >> shift) & 0xff)));
        return worst;
    }
};

TEST_F(KeptDrawingTest, ANewPictureCompositesTheControlsWithoutDrawingThem) {
    Scene kept = makeScene(true), direct = makeScene(false);
    kept.paint();
    direct.paint();
    ASSERT_TRUE(kept.lower->hasKeptDrawing());
    ASSERT_TRUE(kept.upper->hasKeptDrawing());
    const auto labelDraws = kept.time->drawCount(), barDraws = kept.lower->drawCount();
    const auto pictureDraws = kept.picture->drawCount();
    for (int i = 0; i < 5; ++i) {
        kept.nextPicture();
        direct.nextPicture();
    }
    EXPECT_EQ(kept.picture->drawCount(), pictureDraws + 5);
    EXPECT_EQ(kept.time->drawCount(), labelDraws);
    EXPECT_EQ(kept.lower->drawCount(), barDraws);
    EXPECT_EQ(kept.title->drawCount(), 1u);
    EXPECT_EQ(kept.duration->drawCount(), 1u);
    // The controls drawn straight over the picture each time (the old way) did draw.
    EXPECT_EQ(direct.time->drawCount(), 6u);
    EXPECT_LE(largestDifference(kept, direct), kRounding);
}

// A label that changes is drawn again with what lies under it (its bar), clipped to its place; its neighbours in the
// bar and the other bar are not drawn.
TEST_F(KeptDrawingTest, AChangedLabelIsDrawnAgainAloneWithWhatLiesUnderIt) {
    Scene kept = makeScene(true), direct = makeScene(false);
    kept.paint();
    direct.paint();
    for (Scene* s : {&kept, &direct}) {
        s->time->text = "01:23:46";
        s->time->setNeedsDisplay(true);
        s->nextPicture();
    }
    EXPECT_EQ(kept.time->drawCount(), 2u);
    EXPECT_EQ(kept.lower->drawCount(), 2u);
    EXPECT_EQ(kept.duration->drawCount(), 1u);
    EXPECT_EQ(kept.title->drawCount(), 1u);
    EXPECT_EQ(kept.upper->drawCount(), 1u);
    EXPECT_LE(largestDifference(kept, direct), kRounding);
    // A label moved within its bar: its old and new places are drawn again.
    for (Scene* s : {&kept, &direct}) {
        s->time->setFrameOrigin({30.5, 14});
        s->nextPicture();
    }
    EXPECT_EQ(kept.duration->drawCount(), 1u);
    EXPECT_LE(largestDifference(kept, direct), kRounding);
    // A paint of only part of the window, which the bar reaches into, composites the same pixels.
    for (Scene* s : {&kept, &direct}) {
        ++s->picture->picture;
        s->paint(Rect{50, 30, 100, 60});
    }
    EXPECT_EQ(kept.time->drawCount(), 3u);
    EXPECT_LE(largestDifference(kept, direct), kRounding);
}

// Every change of what a kept drawing shows draws it again; the screen is what drawing everything would give.
TEST_F(KeptDrawingTest, EveryChangeOfAControlShowsAsADrawingOfEverythingWould) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
    };
    const Case cases[] = {
        {"a label hidden", [](Scene& s) { s.time->setHidden(true); }},
        {"a bar hidden", [](Scene& s) { s.lower->setHidden(true); }},
        {"a label faded", [](Scene& s) { s.time->setAlphaValue(0.4); }},
        {"a bar faded", [](Scene& s) { s.lower->setAlphaValue(0.5); }},
        {"a label moved by a fraction", [](Scene& s) { s.time->setFrameOrigin({20.25, 12}); }},
        {"a bar moved", [](Scene& s) { s.lower->setFrameOrigin({0, 7}); }},
        {"a label in the flipped bar moved", [](Scene& s) { s.title->setFrameOrigin({90.5, 4}); }},
        {"the flipped bar faded", [](Scene& s) { s.upper->setAlphaValue(0.7); }},
        {"a label removed", [](Scene& s) { s.time->removeFromSuperview(); }},
        {"a label added", [](Scene& s) { s.lower->addSubview(std::make_shared<LabelView>(Rect{200, 8, 60, 20}, "2×")); }},
        // What the label shows changes behind its back: only a request to draw everything again shows it.
        {"the views drawn again as a whole",
         [](Scene& s) {
             s.time->text = "00:00:01";
             s.picture->setNeedsDisplay(true);
         }},
        {"the window drawn again",
         [](Scene& s) {
             s.time->text = "00:00:01";
             s.window->setViewsNeedDisplay(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene kept = makeScene(true), direct = makeScene(false);
        kept.paint();
        direct.paint();
        for (Scene* s : {&kept, &direct}) {
            c.change(*s);
            s->nextPicture();
        }
        EXPECT_LE(largestDifference(kept, direct), kRounding);
        // And the next picture composites what was drawn for the change.
        const auto draws = kept.lower->drawCount();
        kept.nextPicture();
        direct.nextPicture();
        EXPECT_EQ(kept.lower->drawCount(), draws);
        EXPECT_LE(largestDifference(kept, direct), kRounding);
    }
}

// A layer changes without telling its view: a control whose layer shows something is drawn straight into the window
// with each paint, and kept again once its layer draws nothing.
TEST_F(KeptDrawingTest, AControlWhoseLayerShowsIsDrawnStraightIntoTheWindow) {
    View::setLayerFactory([] { return Layer::make(); });
    View::setLayerCompositor([](GraphicsContext& context, Layer& layer, Rect) { LayerCompositor::render(layer, context); });
    View::setLayerDrawsNothing([](const Layer& layer) { return LayerCompositor::drawsNothing(layer); });
    {
        Scene kept = makeScene(true), direct = makeScene(false);
        for (Scene* s : {&kept, &direct}) {
            auto badge = std::make_shared<View>(Rect{150, 10, 30, 20});
            badge->setWantsLayer(true);
            badge->layer()->setFrame(badge->bounds());
            s->lower->addSubview(badge);
            s->paint();
        }
        auto badgeLayer = [](Scene& s) { return s.lower->subviews().back()->layer(); };
        EXPECT_TRUE(kept.lower->hasKeptDrawing()) << "an empty layer is kept";
        const auto draws = kept.time->drawCount();
        for (Scene* s : {&kept, &direct}) {
            badgeLayer(*s)->setBackgroundColor(Color::rgb(1, 0.5, 0));
            s->nextPicture();
        }
        EXPECT_LE(largestDifference(kept, direct), kRounding) << "the layer's colour shows at once";
        EXPECT_FALSE(kept.lower->hasKeptDrawing());
        for (Scene* s : {&kept, &direct}) {
            badgeLayer(*s)->setBackgroundColor(Color::rgb(0, 0.5, 1));
            s->nextPicture();
        }
        EXPECT_LE(largestDifference(kept, direct), kRounding) << "and each change of it";
        EXPECT_GT(kept.time->drawCount(), draws + 1);
        for (Scene* s : {&kept, &direct}) {
            badgeLayer(*s)->setBackgroundColor(std::nullopt);
            s->nextPicture();
        }
        EXPECT_LE(largestDifference(kept, direct), kRounding);
        EXPECT_TRUE(kept.lower->hasKeptDrawing()) << "kept again once the layer draws nothing";
    }
    View::setLayerDrawsNothing(nullptr);
    View::setLayerCompositor(nullptr);
    View::setLayerFactory(nullptr);
}

// A recording context keeps every drawing call: kept pixels are for contexts with pixels of their own.
TEST_F(KeptDrawingTest, ARecordingSeesEveryControlDrawn) {
    Scene kept = makeScene(true);
    kept.paint();
    for (int i = 0; i < 2; ++i) {
        RecordingContext recording({320, 180});
        kept.window->drawViews(recording);
        const auto texts = recording.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "01:23:45"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Loop Film"), texts.end());
    }
    EXPECT_EQ(kept.time->drawCount(), 3u);
}

}  // namespace

namespace {

// What a window asks its host to show.
class AskedRects : public WindowHost {
public:
    void show() override {}
    void hide() override {}
    void frameChanged() override {}
    void needsDisplay(Rect r) override { asked = asked ? asked->united(r) : r; }
    std::optional<Rect> asked;
};

// A label's new text asks the window to show the label's rectangle, and that paint draws the label and what lies under
// it, nothing else, whether the bars keep their drawing or not; every drawing stays inside the rectangle.
TEST_F(KeptDrawingTest, ALabelsChangePaintsItsRectangleWithOnlyWhatLiesThere) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "drawn directly");
        Scene s = makeScene(keep);
        auto owned = std::make_unique<AskedRects>();
        auto& host = *owned;
        s.window->setHost(std::move(owned));
        s.paint();
        host.asked.reset();
        s.duration->text = "-00:41";
        s.duration->setNeedsDisplay(true);
        ASSERT_TRUE(host.asked);
        const Rect label = s.duration->convertRectToView(s.duration->bounds(), nullptr);
        EXPECT_EQ(*host.asked, label);
        std::vector<std::pair<const char*, std::shared_ptr<View>>> views{
            {"picture", s.picture}, {"lower bar", s.lower}, {"upper bar", s.upper},
            {"duration", s.duration}, {"time", s.time}, {"title", s.title}};
        std::vector<uint64_t> before;
        for (const auto& [name, view] : views) before.push_back(view->drawCount());
        RecordingContext recording({320, 180});
        recording.translate(-label.minX(), -label.minY());
        recording.clipToRect(label);
        s.window->drawViews(recording);
        const std::set<std::string> drawn{"picture", "lower bar", "duration"};
        for (size_t i = 0; i < views.size(); ++i)
            EXPECT_EQ(views[i].second->drawCount() - before[i], drawn.count(views[i].first) ? 1u : 0u) << views[i].first;
        const auto texts = recording.texts();
        EXPECT_EQ(texts, std::vector<std::string>{"-00:41"});
        for (const auto& op : recording.ops())
            if (op.kind == RecordingContext::OpKind::fillPath || op.kind == RecordingContext::OpKind::gradient ||
                op.kind == RecordingContext::OpKind::drawGlyphs) {
                EXPECT_TRUE(Rect(0, 0, label.width(), label.height()).contains(op.state.clipBoundingBox.origin))
                    << recording.dump();
            }
        s.window->setHost(nullptr);
    }
}

}  // namespace
