// The layer tree: geometry about the anchor point, the sublayer list, autoresizing, layout and display through the
// delegate, implicit actions inside and outside transactions, observation of the bounds, and the composited picture.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/quartzcore/Layer.h"
#include "platform/quartzcore/LayerCompositor.h"

using namespace platform;

namespace {

bool near(const Rect& a, const Rect& b, double e = 1e-9) {
    return std::abs(a.x() - b.x()) < e && std::abs(a.y() - b.y()) < e && std::abs(a.width() - b.width()) < e &&
           std::abs(a.height() - b.height()) < e;
}

class RecordingDelegate : public LayerDelegate {
public:
    std::optional<LayerAction> actionForLayer(const Layer&, const std::string& key) override {
        if (key == "transform") return std::nullopt;
        return LayerAction::nullAction;
    }
    void layoutSublayersOfLayer(Layer& layer) override { ++layouts; }
    void drawLayer(Layer& layer, GraphicsContext& context) override {
        ++draws;
        context.setFillColor(Color::rgb(0, 0, 1));
        context.fillRect(layer.bounds());
    }
    int layouts = 0;
    int draws = 0;
};

TEST(Layer, FrameFollowsPositionAnchorAndTransform) {
    auto layer = Layer::make();
    layer->setFrame({10, 20, 100, 50});
    EXPECT_EQ(layer->bounds(), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(layer->position(), (Point{60, 45}));
    EXPECT_TRUE(near(layer->frame(), {10, 20, 100, 50}));
    // A quarter turn about the centre swaps the frame's sides around the same centre.
    layer->setAffineTransform(AffineTransform::rotation(M_PI / 2));
    EXPECT_TRUE(near(layer->frame(), {35, -5, 50, 100}, 1e-6));
    // With the anchor at the origin, the position names the bounds' lower-left corner.
    layer->setAffineTransform(AffineTransform::identity());
    layer->setAnchorPoint({0, 0});
    EXPECT_TRUE(near(layer->frame(), {60, 45, 100, 50}));
    // The bounds' origin shifts what the layer shows, not where it sits.
    layer->setBounds({5, 5, 100, 50});
    EXPECT_TRUE(near(layer->frame(), {60, 45, 100, 50}));
    EXPECT_EQ(layer->transformToSuperlayer().apply(Point{5, 5}), (Point{60, 45}));
}

TEST(Layer, SublayersInsertAtIndexAndMoveBetweenParents) {
    auto a = Layer::make(), b = Layer::make(), c = Layer::make(), other = Layer::make();
    auto root = Layer::make();
    root->addSublayer(a);
    root->addSublayer(b);
    root->insertSublayer(c, 0);
    EXPECT_EQ(root->sublayers(), (std::vector<LayerPtr>{c, a, b}));
    root->insertSublayer(other, 99);  // clamped to the end
    EXPECT_EQ(root->sublayers().back(), other);
    EXPECT_EQ(a->indexInSuperlayer(), 1u);
    // Re-inserting a sublayer moves it.
    root->insertSublayer(b, 0);
    EXPECT_EQ(root->sublayers(), (std::vector<LayerPtr>{b, c, a, other}));
    // Adding to another parent takes it out of the first.
    auto second = Layer::make();
    second->addSublayer(a);
    EXPECT_EQ(root->sublayers().size(), 3u);
    EXPECT_EQ(a->superlayer(), second);
    a->removeFromSuperlayer();
    EXPECT_FALSE(a->superlayer());
    EXPECT_TRUE(second->sublayers().empty());
}

TEST(Layer, AutoresizingFollowsTheSuperlayersBounds) {
    auto root = Layer::make();
    root->setFrame({0, 0, 200, 100});
    auto fill = Layer::make(), pinned = Layer::make();
    fill->setFrame(root->bounds());
    fill->setAutoresizingMask(LayerAutoresizingMask::widthSizable | LayerAutoresizingMask::heightSizable);
    pinned->setFrame({150, 10, 40, 20});
    pinned->setAutoresizingMask(LayerAutoresizingMask::minXMargin);  // keeps its distance to the right edge
    root->addSublayer(fill);
    root->addSublayer(pinned);
    root->setBounds({0, 0, 300, 150});
    EXPECT_TRUE(near(fill->frame(), {0, 0, 300, 150}));
    EXPECT_TRUE(near(pinned->frame(), {250, 10, 40, 20}));
}

TEST(Layer, LayoutAndDisplayGoThroughTheDelegate) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto root = Layer::make();
    root->setDelegate(delegate);
    root->setFrame({0, 0, 20, 10});
    root->layoutIfNeeded();
    EXPECT_EQ(delegate->layouts, 1);
    root->layoutIfNeeded();  // nothing marked
    EXPECT_EQ(delegate->layouts, 1);
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(delegate->layouts, 2);

    root->setNeedsDisplayOnBoundsChange(true);
    root->setBounds({0, 0, 30, 10});
    EXPECT_TRUE(root->needsDisplay());
    root->displayIfNeeded();
    EXPECT_EQ(delegate->draws, 1);
    ASSERT_TRUE(root->contents());
    Image picture = root->contents()->image();
    EXPECT_EQ(picture.pixelsWide(), 30);
    EXPECT_EQ(picture.pixel(15, 5).blue8(), 255);
    // The delegate is weak: once it goes, the layer carries on without it.
    delegate.reset();
    root->setNeedsLayout();
    root->layoutIfNeeded();
}

TEST(Layer, ImplicitActionsRespectTheDelegateAndTransactions) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto root = Layer::make(), layer = Layer::make();
    layer->setDelegate(delegate);
    // Outside a tree nothing animates.
    layer->setAffineTransform(AffineTransform::scaling(2, 2));
    EXPECT_TRUE(layer->animations().empty());
    root->addSublayer(layer);
    layer->setBounds({0, 0, 10, 10});           // the delegate's null action
    layer->setAffineTransform(AffineTransform::identity());  // the default action
    ASSERT_EQ(layer->animations().size(), 1u);
    EXPECT_EQ(layer->animations()[0].key, "transform");
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"transform"});
    clock->advanceSeconds(0.3);
    EXPECT_TRUE(layer->animationKeys().empty());  // over after the default 0.25 s

    // Inside a transaction that disables actions, and in one nested in it, nothing animates.
    layer->removeAllAnimations();
    Transaction::begin();
    Transaction::setDisableActions(true);
    Transaction::begin();
    layer->setAffineTransform(AffineTransform::scaling(3, 3));
    Transaction::commit();
    Transaction::commit();
    EXPECT_TRUE(layer->animations().empty());
    EXPECT_EQ(Transaction::depth(), 0);
    // A layer without a delegate animates what is animatable.
    auto plain = Layer::make();
    root->addSublayer(plain);
    plain->setHidden(true);
    EXPECT_EQ(plain->animations().back().key, "hidden");
}

TEST(Layer, BoundsChangesAreObservable) {
    auto layer = Layer::make();
    std::vector<Rect> seen;
    auto observation = layer->observe("bounds", KVOptions::newValue,
                                      [&](Observable&, const std::string&, const KVChange& change) {
                                          seen.push_back(*kvValue<Rect>(*change.newValue));
                                      });
    layer->setFrame({0, 0, 40, 30});
    layer->setFrame({5, 5, 40, 30});  // only the position moves
    layer->setBounds({0, 0, 50, 30});
    EXPECT_EQ(seen, (std::vector<Rect>{{0, 0, 40, 30}, {0, 0, 50, 30}}));
}

// ---- compositing -------------------------------------------------------------------------------------------------

TEST(LayerCompositor, DrawsBackgroundContentsSublayersAndBorderInPlace) {
    auto root = Layer::make();
    root->setFrame({0, 0, 100, 80});
    root->setBackgroundColor(Color::black());
    // A 2×2 picture stretched into a sublayer at (10, 20, 40, 30): red left column, green right column.
    uint32_t pixels[4] = {0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00};
    auto video = Layer::make();
    video->setFrame({10, 20, 40, 30});
    video->setContentsImage(Image::fromPixels(2, 2, pixels, 8));
    root->addSublayer(video);
    // A bordered layer partly outside a clipping parent.
    auto clip = Layer::make();
    clip->setFrame({60, 0, 40, 40});
    clip->setMasksToBounds(true);
    auto inner = Layer::make();
    inner->setFrame({20, 20, 40, 40});
    inner->setBackgroundColor(Color::whiteColor());
    clip->addSublayer(inner);
    root->addSublayer(clip);
    auto hidden = Layer::make();
    hidden->setFrame({0, 0, 100, 80});
    hidden->setBackgroundColor(Color::rgb(1, 1, 0));
    hidden->setHidden(true);
    root->addSublayer(hidden);

    Image image = LayerCompositor::composite(*root);
    ASSERT_EQ(image.pixelsWide(), 100);
    ASSERT_EQ(image.pixelsHigh(), 80);
    // Pixel rows count from the top: layer y = 80 - row.
    auto at = [&](double x, double y) { return image.pixel(int(x), int(80 - y - 1)); };
    EXPECT_EQ(at(5, 5), Color::black());
    EXPECT_EQ(at(15, 35).red8(), 255);    // left half of the picture
    EXPECT_EQ(at(45, 35).green8(), 255);  // right half
    EXPECT_EQ(at(15, 55), Color::black()); // above the picture
    EXPECT_EQ(at(90, 30), Color::whiteColor());  // inside the clip
    EXPECT_EQ(at(90, 50), Color::black());       // the same layer outside its parent's bounds
}

TEST(LayerCompositor, TransformsTurnAboutTheAnchorAndBordersDrawOnTop) {
    auto root = Layer::make();
    root->setFrame({0, 0, 60, 60});
    auto bar = Layer::make();
    bar->setFrame({10, 25, 40, 10});  // a horizontal bar through the centre
    bar->setBackgroundColor(Color::whiteColor());
    bar->setAffineTransform(AffineTransform::rotation(M_PI / 2));  // now vertical
    root->addSublayer(bar);
    auto framed = Layer::make();
    framed->setFrame({0, 0, 10, 10});
    framed->setBackgroundColor(Color::rgb(0, 0, 1));
    framed->setBorderWidth(2);
    framed->setBorderColor(Color::rgb(1, 0, 0));
    root->addSublayer(framed);
    Image image = LayerCompositor::composite(*root);
    auto at = [&](int x, int y) { return image.pixel(x, 60 - y - 1); };
    EXPECT_EQ(at(30, 45).alpha8(), 255);  // on the turned bar
    EXPECT_EQ(at(45, 30).alpha8(), 0);    // where it lay before
    EXPECT_EQ(at(0, 5).red8(), 255);      // the border
    EXPECT_EQ(at(5, 5).blue8(), 255);     // the inside
}

}  // namespace

namespace {
// A picture that can be written straight into a bitmap: it records where, and fills that rectangle with one colour.
class DirectPicture final : public platform::LayerContents {
public:
    platform::Image image() const override {
        ++imageCalls;
        return platform::Image();
    }
    std::optional<platform::Size> pixelSize() const override { return platform::Size{640, 360}; }
    bool drawDirect(const platform::GraphicsContext::DirectTarget& target, const platform::Rect& destination) const override {
        destinations.push_back(destination);
        for (int y = int(destination.minY()); y < int(destination.maxY()); ++y)
            for (int x = int(destination.minX()); x < int(destination.maxX()); ++x)
                *reinterpret_cast<uint32_t*>(target.pixels + size_t(y) * target.stride + size_t(x) * 4) = 0xFF0000FFu;
        return true;
    }
    mutable std::vector<platform::Rect> destinations;
    mutable int imageCalls = 0;
};
}  // namespace

TEST(LayerCompositing, APictureThatDrawsDirectlyIsWrittenOnceAtItsPixelRectangle) {
    auto root = platform::Layer::make();
    root->setBounds({0, 0, 400, 300});
    auto video = platform::Layer::make();
    video->setFrame({0, 0, 400, 300});
    video->setContentsGravity(platform::ContentsGravity::resizeAspect);
    auto picture = std::make_shared<DirectPicture>();
    video->setContents(picture);
    root->addSublayer(video);
    // At 2 pixels a point: a 16:9 picture fitted in 400 × 300 points is 800 × 450 pixels, centred (rows run down).
    platform::Image out = platform::LayerCompositor::composite(*root, 2);
    ASSERT_EQ(picture->destinations.size(), 1u);
    EXPECT_EQ(picture->destinations[0], platform::Rect(0, 75, 800, 450));
    EXPECT_EQ(picture->imageCalls, 0);  // no intermediate bitmap of the picture was made
    EXPECT_EQ(out.pixel(400, 300).blue, 1.0);
    EXPECT_EQ(out.pixel(400, 10).alpha, 0.0);
    // A faded layer goes through its transparency layer: the picture is then drawn as an image.
    video->setOpacity(0.5);
    platform::LayerCompositor::composite(*root, 2);
    EXPECT_EQ(picture->destinations.size(), 1u);
    EXPECT_EQ(picture->imageCalls, 1);
}

TEST(LayerCompositing, TheLayersFiltersChangeItsPictureWhetherWrittenDirectlyOrDrawn) {
    auto root = platform::Layer::make();
    root->setBounds({0, 0, 400, 300});
    auto video = platform::Layer::make();
    video->setFrame({0, 0, 400, 300});
    video->setContentsGravity(platform::ContentsGravity::resizeAspect);
    auto picture = std::make_shared<DirectPicture>();  // opaque blue
    video->setContents(picture);
    root->addSublayer(video);
    auto invert = platform::CIFilter::make("CIColorInvert");
    video->setFilters(std::vector<std::shared_ptr<platform::CIFilter>>{invert});
    platform::Image out = platform::LayerCompositor::composite(*root, 2);
    ASSERT_EQ(picture->destinations.size(), 1u);  // still one step into the bitmap
    EXPECT_EQ(out.pixel(400, 300).red, 1.0);       // blue inverted is yellow
    EXPECT_EQ(out.pixel(400, 300).green, 1.0);
    EXPECT_EQ(out.pixel(400, 300).blue, 0.0);
    EXPECT_EQ(out.pixel(400, 10).alpha, 0.0);  // outside the picture nothing changed
    // A disabled filter leaves the picture alone.
    invert->setEnabled(false);
    out = platform::LayerCompositor::composite(*root, 2);
    EXPECT_EQ(out.pixel(400, 300).blue, 1.0);
    // A picture drawn as an image is filtered too.
    invert->setEnabled(true);
    const uint32_t red[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
    video->setContentsImage(platform::Image::fromPixels(2, 2, red, 8));
    out = platform::LayerCompositor::composite(*root, 1);
    EXPECT_EQ(out.pixel(200, 150).red, 0.0);
    EXPECT_EQ(out.pixel(200, 150).green, 1.0);
    EXPECT_EQ(out.pixel(200, 150).blue, 1.0);
}
