// The layer tree: geometry about the anchor point, the sublayer list, autoresizing, layout and display through the
// delegate, implicit actions inside and outside transactions, observation of the bounds, and the composited picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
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

TEST(LayerCompositor, ACornerRadiusRoundsTheBackgroundTheBorderAndTheMask) {
    // A 60×40 layer with a white background, a red border 2 wide and a radius of 10, holding a green sublayer that
    // fills it; with and without masking.
    auto make = [](bool masks) {
        auto root = Layer::make();
        root->setFrame({0, 0, 60, 40});
        root->setBackgroundColor(Color::whiteColor());
        root->setBorderWidth(2);
        root->setBorderColor(Color::rgb(1, 0, 0));
        root->setCornerRadius(10);
        root->setMasksToBounds(masks);
        auto fill = Layer::make();
        fill->setFrame({0, 0, 30, 40});  // the left half
        fill->setBackgroundColor(Color::rgb(0, 1, 0));
        root->addSublayer(fill);
        return root;
    };
    {
        auto root = make(true);
        Image image = LayerCompositor::composite(*root);
        auto at = [&](int x, int y) { return image.pixel(x, 40 - y - 1); };
        EXPECT_EQ(at(0, 0).alpha8(), 0);    // the corners stay clear
        EXPECT_EQ(at(1, 38).alpha8(), 0);
        EXPECT_EQ(at(59, 39).alpha8(), 0);
        EXPECT_EQ(at(58, 1).alpha8(), 0);
        EXPECT_EQ(at(0, 20).red8(), 255);   // the border along a side
        EXPECT_EQ(at(0, 20).green8(), 0);
        EXPECT_EQ(at(30, 0).red8(), 255);
        EXPECT_EQ(at(40, 20), Color::whiteColor());  // the background inside the border
        EXPECT_EQ(at(20, 20).green8(), 255);         // the sublayer
        EXPECT_EQ(at(20, 20).red8(), 0);
        EXPECT_EQ(at(3, 1).alpha8(), 0);             // the sublayer cut by the rounded corner
        // The border follows the rounded corner: on the diagonal of the corner's arc.
        const int onArc = int(std::floor(10 - 9 * std::sqrt(0.5)));  // the pixel whose centre lies on it
        EXPECT_GT(at(onArc, onArc).red8(), 100);
        EXPECT_GT(at(onArc, onArc).alpha8(), 100);
        // The sure cover leaves the corners out.
        EXPECT_TRUE(near(LayerCompositor::opaqueCover(*root), Rect(10, 10, 40, 20)));
    }
    {
        // Without the mask the sublayer is not cut; the background and the border still round.
        auto root = make(false);
        Image image = LayerCompositor::composite(*root);
        auto at = [&](int x, int y) { return image.pixel(x, 40 - y - 1); };
        EXPECT_EQ(at(0, 0).alpha8(), 0);
        EXPECT_EQ(at(3, 1).green8(), 255);
    }
    {
        // A black masking layer whose grey sublayer covers it all: the corners' soft edge is grey, no black shows
        // through it.
        auto root = Layer::make();
        root->setFrame({0, 0, 60, 40});
        root->setBackgroundColor(Color::black());
        root->setMasksToBounds(true);
        root->setCornerRadius(5);
        auto grey = Layer::make();
        grey->setFrame({0, 0, 60, 40});
        grey->setBackgroundColor(Color::white(0.9));
        root->addSublayer(grey);
        Image image = LayerCompositor::composite(*root);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                const Color c = image.pixel(x, y);
                if (c.alpha8() == 0) continue;
                // Every partly covered pixel is the grey (colours read unpremultiplied).
                EXPECT_NEAR(c.red8(), 230, 12) << x << "," << y << " alpha " << c.alpha8();
            }
        EXPECT_EQ(image.pixel(0, 0).alpha8(), 0);
    }
    // The recording context keeps the rounded paths: the background's fill, the mask and the border are curved.
    auto root = make(true);
    RecordingContext context({60, 40});
    LayerCompositor::render(*root, context);
    auto curved = [](const Path& path) {
        return std::any_of(path.elements().begin(), path.elements().end(),
                           [](const Path::Element& e) { return e.type == Path::ElementType::curveTo || e.type == Path::ElementType::quadTo; });
    };
    const auto clips = context.opsOf(RecordingContext::OpKind::clip);
    EXPECT_TRUE(std::any_of(clips.begin(), clips.end(), [&](const auto& op) { return curved(op.path); })) << context.dump();
    const auto fills = context.opsOf(RecordingContext::OpKind::fillPath);
    ASSERT_FALSE(fills.empty());
    EXPECT_TRUE(curved(fills.front().path)) << context.dump();
    const auto strokes = context.opsOf(RecordingContext::OpKind::strokePath);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_TRUE(curved(strokes.front().path));
    EXPECT_TRUE(near(strokes.front().path.boundingBox(), Rect(1, 1, 58, 38)));
    // A radius wider than half the short side is drawn as half of it; a negative one as none.
    root->setCornerRadius(-3);
    EXPECT_EQ(root->cornerRadius(), 0);
    root->setCornerRadius(500);
    EXPECT_EQ(root->cornerRadius(), 500);
    Image pill = LayerCompositor::composite(*root);
    EXPECT_EQ(pill.pixel(30, 20).alpha8(), 255);
    EXPECT_EQ(pill.pixel(2, 2).alpha8(), 0);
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

// ---- what lies under an opaque picture ------------------------------------------------------------------------

namespace {

// A video frame's contents: opaque pixels of one colour at a size, or none at all (a picture that fails).
class OpaquePicture final : public LayerContents {
public:
    OpaquePicture(int w, int h, uint32_t colour, bool fails = false) : w_(w), h_(h), colour_(colour), fails_(fails) {}
    Image image() const override {
        if (fails_) return Image();
        std::vector<uint32_t> pixels(size_t(w_) * size_t(h_), colour_);
        return Image::fromPixels(w_, h_, pixels.data(), size_t(w_) * 4);
    }
    std::optional<Size> pixelSize() const override { return Size{double(w_), double(h_)}; }
    bool isOpaque() const override { return true; }

private:
    int w_, h_;
    uint32_t colour_;
    bool fails_;
};

// The player's stack: a black root that masks, a black container filling it, and the picture layer inside, a 16:9
// picture letterboxed into a 4:3 window (bars above and below).
struct PictureTree {
    std::shared_ptr<Layer> root = Layer::make(), container = Layer::make(), picture = Layer::make();
    PictureTree(std::shared_ptr<const LayerContents> contents) {
        root->setFrame({0, 0, 160, 120});
        root->setBackgroundColor(Color::black());
        root->setMasksToBounds(true);
        container->setFrame(root->bounds());
        container->setBackgroundColor(Color::black());
        picture->setFrame(root->bounds());
        picture->setContentsGravity(ContentsGravity::resizeAspect);
        picture->setContents(std::move(contents));
        container->addSublayer(picture);
        root->addSublayer(container);
    }
};

// The area of every fill the tree's rendering drew, and whether one of them reached a point.
struct Fills {
    double area = 0;
    bool reaches(Point p) const {
        for (const auto& box : boxes)
            if (box.contains(p)) return true;
        return false;
    }
    std::vector<Rect> boxes;
};

Fills fillsOf(const Layer& root) {
    RecordingContext context({160, 120});
    LayerCompositor::render(root, context);
    Fills fills;
    for (const auto& op : context.opsOf(RecordingContext::OpKind::fillPath)) {
        const Rect box = op.state.ctm.apply(op.path.boundingBox());
        fills.boxes.push_back(box);
        fills.area += box.width() * box.height();
    }
    return fills;
}

}  // namespace

TEST(LayerCompositor, FillsOnlyWhatAnOpaquePictureLeavesUncovered) {
    // The picture (160×90) covers the middle; the bars are 15 high each.
    const Point middle{80, 60};
    struct Case {
        const char* name;
        std::function<void(PictureTree&)> change;
        bool picturesMiddleFilled;
    };
    const std::vector<Case> cases{
        {"an opaque picture", [](PictureTree&) {}, false},
        {"a translucent picture layer", [](PictureTree& t) { t.picture->setOpacity(0.5); }, true},
        {"a hidden picture layer", [](PictureTree& t) { t.picture->setHidden(true); }, true},
        {"a rotated picture layer",
         [](PictureTree& t) { t.picture->setAffineTransform(AffineTransform::rotation(0.1)); }, true},
        {"contents that may hold alpha",
         [](PictureTree& t) {
             uint32_t pixel = 0xFFFF0000;
             t.picture->setContentsImage(Image::fromPixels(1, 1, &pixel, 4));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureTree tree(std::make_shared<OpaquePicture>(16, 9, 0xFF00FF00));
        c.change(tree);
        const Fills fills = fillsOf(*tree.root);
        EXPECT_EQ(fills.reaches(middle), c.picturesMiddleFilled);
        if (!c.picturesMiddleFilled) {
            // The two bars and thin margins: about a third of one fill of the window (it was three fills).
            EXPECT_LT(fills.area, 160.0 * 120 / 3);
            EXPECT_TRUE(fills.reaches({80, 5}));
            EXPECT_TRUE(fills.reaches({80, 115}));
        }
    }
}

TEST(LayerCompositor, TheBarsAroundAnOpaquePictureAreBlackAndAFailedPictureShowsBlack) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the picture fails" : "the picture draws");
        PictureTree tree(std::make_shared<OpaquePicture>(16, 9, 0xFF00FF00, fails));
        // Stale pixels everywhere first: whatever the render leaves shows red.
        ImageContext context(160, 120, false, 1, Color::rgb(1, 0, 0));
        LayerCompositor::render(*tree.root, context);
        // Rows count from the top: layer y = 120 - row - 1.
        auto at = [&](int x, int y) { return context.pixel(x, 120 - y - 1); };
        for (Point p : {Point{2, 2}, Point{80, 10}, Point{158, 117}, Point{80, 14}, Point{80, 105}})
            EXPECT_EQ(at(int(p.x), int(p.y)), Color::black()) << p.x << "," << p.y;
        for (Point p : {Point{80, 60}, Point{1, 16}, Point{158, 103}}) {
            const Color c = at(int(p.x), int(p.y));
            EXPECT_EQ(c.red8(), 0) << p.x << "," << p.y;
            EXPECT_EQ(c.green8(), fails ? 0 : 255) << p.x << "," << p.y;
        }
    }
}

TEST(LayerCompositor, TheOpaqueCoverIsInTheSpaceTheLayerIsRenderedInto) {
    PictureTree tree(std::make_shared<OpaquePicture>(16, 9, 0xFF00FF00));
    tree.root->setFrame({10, 20, 160, 120});
    // The root's own black covers its frame.
    EXPECT_EQ(LayerCompositor::opaqueCover(*tree.root), (Rect{10, 20, 160, 120}));
    // Without backgrounds only the picture is sure.
    tree.root->setBackgroundColor(std::nullopt);
    tree.container->setBackgroundColor(Color{0, 0, 0, 0.5});
    EXPECT_TRUE(near(LayerCompositor::opaqueCover(*tree.root), Rect{10, 35, 160, 90}));
    tree.picture->setHidden(true);
    EXPECT_TRUE(LayerCompositor::opaqueCover(*tree.root).isEmpty());
}

// A layer said to draw nothing leaves every pixel of a clear bitmap clear when rendered; one said to draw something
// does not (views keep their drawing only over layers that draw nothing).
TEST(LayerCompositor, DrawsNothingExactlyWhenRenderingLeavesTheBitmapClear) {
    struct Case {
        const char* name;
        std::function<void(Layer&)> setUp;
    };
    const uint32_t pixel = 0xFF2040A0;
    const Case cases[] = {
        {"empty", [](Layer&) {}},
        {"a clear background", [](Layer& l) { l.setBackgroundColor(Color::clear()); }},
        {"a background", [](Layer& l) { l.setBackgroundColor(Color::rgb(1, 0, 0)); }},
        {"a hidden background", [](Layer& l) { l.setBackgroundColor(Color::rgb(1, 0, 0)); l.setHidden(true); }},
        {"a background at opacity 0", [](Layer& l) { l.setBackgroundColor(Color::rgb(1, 0, 0)); l.setOpacity(0); }},
        {"contents", [&](Layer& l) { l.setContentsImage(Image::fromPixels(1, 1, &pixel, 4)); }},
        {"a border", [](Layer& l) { l.setBorderWidth(2); }},
        {"an empty sublayer", [](Layer& l) {
             auto sub = Layer::make();
             sub->setFrame({2, 2, 10, 10});
             l.addSublayer(sub);
         }},
        {"a sublayer with a background", [](Layer& l) {
             auto sub = Layer::make();
             sub->setFrame({2, 2, 10, 10});
             sub->setBackgroundColor(Color::rgb(0, 1, 0));
             l.addSublayer(sub);
         }},
        {"a hidden sublayer with a background", [](Layer& l) {
             auto sub = Layer::make();
             sub->setFrame({2, 2, 10, 10});
             sub->setBackgroundColor(Color::rgb(0, 1, 0));
             sub->setHidden(true);
             l.addSublayer(sub);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = Layer::make();
        layer->setFrame({0, 0, 20, 20});
        c.setUp(*layer);
        ImageContext context(20, 20);
        LayerCompositor::render(*layer, context);
        bool drew = false;
        context.readPixels([&](const uint32_t* p, int w, int h, size_t stride) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (p[size_t(y) * (stride / 4) + size_t(x)] != 0) drew = true;
        });
        EXPECT_EQ(LayerCompositor::drawsNothing(*layer), !drew);
    }
}
