// The themed controls on the recording context: colour tables per theme, over-video flag, window and state, picture
// sizes, slider geometry and drawing, label opacity.
#include <gtest/gtest.h>

#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/panels/InterfaceResources.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/TextButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/ThemeSliderCell.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/panels/themed/ThemeView.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"

using namespace platform;
using namespace tavren;
using Op = RecordingContext::OpKind;

namespace platform {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stand in the
// namespace of Color and Rect. In the unnamed namespace below they would not be found, and a
// failed EXPECT_EQ on a rectangle would not print in this form.
inline void PrintTo(const Color& c, std::ostream* os) { *os << c.description(); }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}
}  // namespace platform

namespace {

bool same(const Color& a, const Color& b) {
    return std::fabs(a.red - b.red) < 1e-6 && std::fabs(a.green - b.green) < 1e-6 && std::fabs(a.blue - b.blue) < 1e-6 &&
           std::fabs(a.alpha - b.alpha) < 1e-6;
}
// A macro, not a function, so that a failure names the line of the test. On a failure the
// arguments are evaluated a second time for the message, so a call passed in, such as a lambda
// that records a drawing, runs again. An optional has to be known to hold a value before it is
// dereferenced here.
#define EXPECT_COLOR(a, b) EXPECT_TRUE(same((a), (b))) << (a).description() << " vs " << (b).description()

// Adds nothing to Window but the InspectorWindowKind base. That base is what sets it apart from
// the fixture's plain window: dark controls that are not over video are expected in other colours
// inside it.
class InspectorWindow : public Window, public InspectorWindowKind {
public:
    using Window::Window;
};

// Gives each test an active application whose one window is key, with the pointer far away. A
// control added to that window therefore starts in its normal state, and a test changes one
// condition at a time from there.
class Themed : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::drainMain();
        app = std::make_shared<platform::Application>();
        // The shared application is set and activated before the window is made key, since the
        // normal state asserted in the tests needs both an active application and a key window.
        platform::Application::setShared(app);
        app->activate();
        Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055})});
        // The image tests look pictures up by name and dereference the result, so the names must
        // be registered before a test body runs.
        registerInterfaceResources();
        window = Window::make({0, 0, 400, 200}, WindowStyleMask::titled);
        window->makeKeyAndOrderFront();
        // This point lies outside the 400 by 200 window, so no control counts as rolled over until
        // a test moves the pointer in.
        window->setMouseLocationOutsideOfEventStream({-1000, -1000});
    }
    void TearDown() override {
        // Queued work is run while the shared application is still set; the next line takes it
        // away.
        DispatchQueue::drainMain();
        platform::Application::setShared(nullptr);
    }
    // Draws a view alone into a recording context in its own coordinates.
    static std::shared_ptr<RecordingContext> record(View& view) {
        auto context = std::make_shared<RecordingContext>(Size{view.bounds().width(), view.bounds().height()});
        // Current only for this function: the guard ends on return, while the shared pointer keeps
        // the recorded operations alive for the caller. The view's own appearance is passed so
        // that colours depending on it resolve as they would in its window.
        CurrentGraphicsContext current(*context, view.effectiveAppearance());
        view.draw(*context, view.bounds());
        return context;
    }
    std::shared_ptr<platform::Application> app;
    std::shared_ptr<Window> window;
};

// ---- TextButton

struct TextRow {
    const char* column;
    Theme theme;
    bool overVideo;
    // Picks the window the button is put into, which is the sole difference between the last two
    // rows of the table.
    bool inspector;
    // fill alpha per state (−1: none), fill white level, text colour, shadow
    struct Set {
        // With a negative alpha the white level is not looked at; expectSet then asks that there
        // be no fill at all, which is not the same as a fill of alpha 0.
        double fillWhite, fillAlpha;  // fillAlpha < 0: no fill
        Color text;
        bool shadow;
    } normal, inactive, disabled, rollover, pressed;
};

const Color kWhite = Color::whiteColor();
const Color kBlack = Color::black();
const Color kGray = Color::white(0.5);

// Must stay below the three colour constants: objects of one source file are initialised in the
// order of their definition, so a table placed above them would copy colours not yet set. To read
// an entry: {1, 0.2, kWhite, false} is a fill of white at alpha 0.2 under white text without a
// shadow.
const TextRow kTextRows[] = {
    {"light, over video", Theme::light, true, false,
     {0, -1, kWhite, true}, {0, -1, Color::white(1, 0.5), false}, {0, -1, kGray, false},
     {1, 0.8, kBlack, false}, {0.8, 0.8, kBlack, false}},
    {"light", Theme::light, false, false,
     {1, 0.6, kBlack, false}, {1, 0.6, Color::white(0, 0.5), false}, {1, 0.6, kGray, false},
     {1, 0.8, kBlack, false}, {1, 1.0, kBlack, false}},
    {"dark, over video", Theme::dark, true, false,
     {0, -1, kWhite, true}, {0, -1, Color::white(1, 0.5), false}, {0, -1, kGray, false},
     {0, 0.5, kWhite, false}, {0, 0.7, kWhite, false}},
    {"dark, inspector", Theme::dark, false, true,
     {0, -1, kWhite, false}, {0, -1, Color::white(1, 0.5), false}, {0, -1, kGray, false},
     {1, 0.2, kWhite, false}, {1, 0.3, kWhite, false}},
    {"dark, other window", Theme::dark, false, false,
     {0, 0.3, kWhite, false}, {0, 0.3, Color::white(1, 0.5), false}, {0, 0.3, kGray, false},
     {0, 0.5, kWhite, false}, {0, 0.7, kWhite, false}},
};

// Compares one state's set with its row. A failing ASSERT in here leaves this helper but not the
// test that called it, so the remaining sets and rows are still checked; the trace tells which one
// failed.
void expectSet(const TextButton::Colors& got, const TextRow::Set& want, const std::string& where) {
    SCOPED_TRACE(where);
    if (want.fillAlpha < 0) {
        EXPECT_FALSE(got.fill.has_value());
    } else {
        ASSERT_TRUE(got.fill.has_value());
        EXPECT_COLOR(*got.fill, Color::white(want.fillWhite, want.fillAlpha));
    }
    EXPECT_COLOR(got.text, want.text);
    // Presence is compared in both directions. The block below goes by the shadow the button
    // really has, so a missing one is reported here and never dereferenced.
    EXPECT_EQ(got.shadow.has_value(), want.shadow);
    if (got.shadow) {
        EXPECT_EQ(got.shadow->blurRadius, 2);
        EXPECT_EQ(got.shadow->offset, (Size{0, 0}));
        EXPECT_COLOR(got.shadow->effectiveColor(), kBlack);
    }
}

TEST_F(Themed, TextButtonColourTablesPerThemeOverVideoAndWindow) {
    auto inspector = Window::create<InspectorWindow>(Rect{0, 0, 300, 300}, WindowStyleMask::titled);
    for (const auto& row : kTextRows) {
        auto button = std::make_shared<TextButton>(Rect{0, 0, 80, 20});
        (row.inspector ? inspector : window)->contentView()->addSubview(button);
        // The button must already be in its window at this call. Both dark rows without video pass
        // the same arguments, dark and false, yet expect no normal fill in the inspector and black
        // at 0.3 elsewhere, so the set can only come from the window.
        button->updateColors(row.theme, row.overVideo);
        expectSet(button->normalColors, row.normal, std::string(row.column) + " normal");
        expectSet(button->inactiveColors, row.inactive, std::string(row.column) + " inactive");
        expectSet(button->disabledColors, row.disabled, std::string(row.column) + " disabled");
        expectSet(button->rolloverColors, row.rollover, std::string(row.column) + " rollover");
        expectSet(button->pressedColors, row.pressed, std::string(row.column) + " pressed");
    }
    // Before any theme: the initial sets.
    TextButton fresh;
    // These three sets equal those of the "dark, inspector" row, though this button is in no
    // window and was given no theme.
    expectSet(fresh.normalColors, {0, -1, kWhite, false}, "initial normal");
    expectSet(fresh.rolloverColors, {1, 0.2, kWhite, false}, "initial rollover");
    expectSet(fresh.pressedColors, {1, 0.3, kWhite, false}, "initial pressed");
}

TEST_F(Themed, TextButtonStateOrderAndFillRules) {
    // A ThemeView that was never given a theme counts as a solid background, and over such a view
    // the button draws its fill. The later steps turn this on and off.
    auto solid = std::make_shared<ThemeView>(Rect{0, 0, 200, 100});
    window->contentView()->addSubview(solid);
    auto button = std::make_shared<TextButton>(Rect{10, 10, 80, 24});
    button->setTitle("Speed");
    solid->addSubview(button);
    button->updateColors(Theme::dark, false);
    // Both helpers draw the button anew at each call, so they show the state at that moment and
    // not an earlier recording.
    auto fills = [&] { return record(*button)->opsOf(Op::fillPath); };
    // Without any glyphs the answer is the clear colour, so a missing title fails the comparison
    // instead of reading the front of an empty list.
    auto textColour = [&] {
        auto glyphs = record(*button)->opsOf(Op::drawGlyphs);
        return glyphs.empty() ? Color::clear() : glyphs.front().state.fillColor;
    };

    // Key window of the active application: normal.
    EXPECT_EQ(&button->currentColors(), &button->normalColors);
    auto ops = fills();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_COLOR(ops[0].state.fillColor, Color::white(0, 0.3));
    // The path is in the button's own coordinates, so it starts at 0, 0 although the button's
    // frame starts at 10, 10.
    EXPECT_EQ(ops[0].path, Path::roundedRect({0, 0, 80, 24}, 4, 4));
    EXPECT_COLOR(textColour(), kWhite);
    // Pointer inside: rollover; pressed wins over rollover; disabled wins over everything and draws no fill.
    window->setMouseLocationOutsideOfEventStream({20, 20});
    EXPECT_EQ(&button->currentColors(), &button->rolloverColors);
    // The pointer is left inside, so the rollover condition still holds and pressing has to win
    // over it. The same is done with disabling below, where the button is still highlighted as
    // well.
    button->setHighlighted(true);
    EXPECT_EQ(&button->currentColors(), &button->pressedColors);
    button->setEnabled(false);
    EXPECT_EQ(&button->currentColors(), &button->disabledColors);
    // The disabled set does hold a fill, black at alpha 0.3 for a dark button in this window. It
    // is the drawing that leaves it out, not the colour table.
    EXPECT_TRUE(fills().empty());
    EXPECT_COLOR(textColour(), kGray);
    // Inactive window: inactive colours.
    button->setEnabled(true);
    button->setHighlighted(false);
    // With the button enabled, not highlighted and the pointer away again, the window's state
    // alone can decide the next set.
    window->setMouseLocationOutsideOfEventStream({-1000, -1000});
    auto other = Window::make({500, 500, 100, 100}, WindowStyleMask::titled);
    // Making another window key takes that status from the first one while the application stays
    // active, so this tests the window's part on its own.
    other->makeKeyAndOrderFront();
    EXPECT_EQ(&button->currentColors(), &button->inactiveColors);
    EXPECT_COLOR(textColour(), Color::white(1, 0.5));
    // The window is made key again so that the sheet is the one cause of the inactive colours that
    // follow.
    window->makeKeyWindow();
    // A sheet makes the window inactive too.
    auto sheet = Window::make({0, 0, 50, 50}, WindowStyleMask::titled);
    window->beginSheet(sheet);
    EXPECT_EQ(&button->currentColors(), &button->inactiveColors);
    window->endSheet(sheet);
    EXPECT_EQ(&button->currentColors(), &button->normalColors);

    // Over a ThemeView with a backdrop no state draws a fill; removing the backdrop brings it back.
    solid->applyTheme(Theme::dark, false);
    EXPECT_FALSE(solid->usesSolidBackground());
    EXPECT_TRUE(fills().empty());
    // The theme reaches the button inside the view too: its sets become those of dark over video,
    // with no normal fill and a rollover fill of black at 0.5. That explains the counts 0 and 1
    // below, although the background is solid again.
    solid->applyTheme(Theme::dark, true);
    EXPECT_TRUE(solid->usesSolidBackground());
    EXPECT_EQ(fills().size(), 0u);  // over video the normal set has no fill…
    window->setMouseLocationOutsideOfEventStream({20, 20});
    EXPECT_EQ(fills().size(), 1u);  // …but the rollover set has one
    // Not in a ThemeView: no fill rectangle at all.
    auto loose = std::make_shared<TextButton>(Rect{0, 0, 50, 20});
    window->contentView()->addSubview(loose);
    // In these colours both the normal and the rollover set have a fill, so its absence comes from
    // the superview not being a ThemeView, wherever the pointer is.
    loose->updateColors(Theme::dark, false);
    EXPECT_TRUE(record(*loose)->opsOf(Op::fillPath).empty());
}

TEST_F(Themed, TextButtonTrackingRedrawsAndTheShadowStaysInTheAttributes) {
    auto button = std::make_shared<TextButton>(Rect{0, 0, 80, 20});
    window->contentView()->addSubview(button);
    // The move lands outside the 80 by 20 button, so it does not roll it over. The tracking area
    // is looked at only after an event has gone through the application.
    app->sendEvent(Event::mouse(EventType::mouseMoved, {300, 150}, 0, 0, window));
    ASSERT_TRUE(button->trackingArea);
    EXPECT_EQ(button->trackingArea->options(), 129u);
    EXPECT_EQ(button->trackingArea->rect(), button->bounds());
    button->updateColors(Theme::dark, true);
    button->setTitle("2×");
    // The recording is thrown away; drawing is what writes the current set into the button's
    // attributes, so the check on them needs a draw first.
    record(*button);
    ASSERT_TRUE(button->attributes.count(TextAttribute::shadow));
    button->setEnabled(false);
    record(*button);
    // The attributes outlive a draw. The disabled set has no shadow, so drawing it must take out
    // the entry left by the normal set, or the gray title would keep the old shadow.
    EXPECT_FALSE(button->attributes.count(TextAttribute::shadow));
    EXPECT_COLOR(*button->attributes[TextAttribute::foregroundColor].get<Color>(), kGray);
}

TEST_F(Themed, PlaySpeedButtonDrawsNothingWhenDisabled) {
    auto button = std::make_shared<PlaySpeedButton>(Rect{0, 0, 60, 20});
    window->contentView()->addSubview(button);
    button->setTitle("1.0×");
    button->updateColors(Theme::dark, false);
    auto enabled = record(*button);
    auto fill = enabled->opsOf(Op::fillPath);
    ASSERT_EQ(fill.size(), 1u);  // its own fill whatever the superview
    EXPECT_EQ(fill[0].path, Path::roundedRect({0, 0, 60, 20}, 4, 4));
    EXPECT_EQ(enabled->texts(), std::vector<std::string>{"1.0×"});
    button->setEnabled(false);
    // No operation of any kind is recorded, neither fill nor title. A disabled TextButton, in
    // contrast, still draws its title in gray.
    EXPECT_TRUE(record(*button)->ops().empty());
}

// ---- ImageButton

struct ImageRow {
    Theme theme;
    bool overVideo;
    bool tinted;
    // There are no columns for inactive and disabled because the test derives them from normal:
    // the same colour at alpha 0.5 and 0.1.
    Color normal, pressed;
    bool shadow;
};

TEST_F(Themed, ImageButtonPalettePerThemeOverVideoAndTint) {
    Color accent = SystemColor::controlAccentColor();
    // A quarter of the way to black: white goes from 1 to 0.75, which the last line of this test
    // checks against a literal so that the expected values do not rest on the blend alone.
    Color accentPressed = blendedColor(accent, 0.25, kBlack);
    Color whitePressed = blendedColor(kWhite, 0.25, kBlack);
    // The eight combinations of theme, video and tint. The shadow follows the video flag, and
    // pressed is the blend of normal except for the light, untinted button without video, where
    // black could not get darker and gray is used.
    const ImageRow rows[] = {
        {Theme::dark, true, false, kWhite, whitePressed, true},     {Theme::dark, true, true, accent, accentPressed, true},
        {Theme::light, true, false, kWhite, whitePressed, true},    {Theme::light, true, true, accent, accentPressed, true},
        {Theme::dark, false, false, kWhite, whitePressed, false},   {Theme::dark, false, true, accent, accentPressed, false},
        {Theme::light, false, true, accent, accentPressed, false},  {Theme::light, false, false, kBlack, kGray, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.theme == Theme::dark ? "dark" : "light") + (r.overVideo ? " over video" : "") +
                     (r.tinted ? " tinted" : ""));
        auto p = ImageButton::palette(r.theme, r.overVideo, r.tinted);
        EXPECT_COLOR(p.normal, r.normal);
        EXPECT_COLOR(p.pressed, r.pressed);
        EXPECT_COLOR(p.inactive, r.normal.withAlpha(0.5));
        EXPECT_COLOR(p.disabled, r.normal.withAlpha(0.1));
        EXPECT_EQ(p.shadow, r.shadow);
    }
    EXPECT_COLOR(whitePressed, Color::white(0.75));
}

TEST_F(Themed, ImageButtonImageSizesAndColours) {
    auto button = std::make_shared<ImageButton>(Rect{0, 0, 30, 30});
    window->contentView()->addSubview(button);
    // No name, or a name of no resource: no image in any state.
    button->updateImages();
    EXPECT_FALSE(button->normalImage || button->inactiveImage || button->disabledImage || button->rolloverImage ||
                 button->pressedImage);
    EXPECT_FALSE(button->image().isValid());
    button->imageName = "noSuchPicture";
    button->updateImages();
    EXPECT_FALSE(button->normalImage);
    EXPECT_FALSE(button->image().isValid());

    button->imageName = ResourceImageName::trash;
    button->transparentBackground = true;
    button->updateImages();
    Size picture = ImageRegistry::named(ResourceImageName::trash)->size();
    // A transparent background makes the normal and pressed pictures 2 points larger in each
    // direction, so a 16 by 16 picture would become 18 by 18. The inactive and disabled ones keep
    // the size of the resource.
    EXPECT_EQ(button->normalImage->size(), (Size{picture.width + 2, picture.height + 2}));
    EXPECT_EQ(button->pressedImage->size(), (Size{picture.width + 2, picture.height + 2}));
    EXPECT_EQ(button->inactiveImage->size(), picture);
    EXPECT_EQ(button->disabledImage->size(), picture);
    // A template would be recoloured when drawn; the built picture carries the palette's colour
    // itself and must not be one.
    EXPECT_FALSE(button->normalImage->isTemplate());

    // Light theme, not tinted, not over video: black, gray when pressed, black at 50 % and 10 %.
    button->transparentBackground = false;
    button->theme = Theme::light;
    button->updateImages();
    EXPECT_EQ(button->normalImage->size(), picture);
    // Returns the pixel with the highest alpha, whatever its brightness. The picture is drawn at
    // scale 4 so that some pixels lie wholly inside the shape, where antialiased edges do not
    // lower the alpha. If nothing was drawn the result is clear, with alpha 0, and the checks
    // fail.
    auto darkest = [](const Image& image) {
        ImageContext context(64, 64, false, 4);
        context.drawImage(image, {0, 0, image.size().width, image.size().height});
        Color best = Color::clear();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                Color c = context.pixel(x, y);
                if (c.alpha > best.alpha) best = c;
            }
        return best;
    };
    Color normal = darkest(*button->normalImage);
    EXPECT_NEAR(normal.red, 0, 0.02);
    EXPECT_NEAR(normal.alpha, 1, 0.02);
    Color pressed = darkest(*button->pressedImage);
    EXPECT_NEAR(pressed.red, 0.5, 0.02);
    EXPECT_NEAR(darkest(*button->inactiveImage).alpha, 0.5, 0.02);
    EXPECT_NEAR(darkest(*button->disabledImage).alpha, 0.1, 0.02);
}

TEST_F(Themed, ImageButtonCurrentImageFollowsEnablingActivityAndThePointer) {
    auto button = std::make_shared<ImageButton>(Rect{0, 0, 30, 30});
    window->contentView()->addSubview(button);
    button->imageName = ResourceImageName::trash;
    button->updateImages();
    // Two images count as the same when they share one drawer. Size would not do: without a
    // transparent background the normal picture is as large as the disabled one.
    auto shows = [&](const std::optional<Image>& image) {
        return image && button->image().isValid() && button->image().drawer() == image->drawer();
    };
    // The rollover image is the normal image object.
    EXPECT_EQ(button->rolloverImage->drawer(), button->normalImage->drawer());
    EXPECT_TRUE(shows(button->normalImage));
    EXPECT_EQ(button->alternateImage().drawer(), button->pressedImage->drawer());
    button->setEnabled(false);
    EXPECT_TRUE(shows(button->disabledImage));
    button->setEnabled(true);
    // Window not key: the inactive image, unless the pointer is over the button when the image is picked.
    auto other = Window::make({500, 500, 100, 100}, WindowStyleMask::titled);
    other->makeKeyAndOrderFront();
    // Setting the pointer position or the key window is not relied on to refresh the button here;
    // this call makes it pick its image again from the state of the moment.
    button->activeStateDidChange();
    EXPECT_TRUE(shows(button->inactiveImage));
    window->setMouseLocationOutsideOfEventStream({10, 10});
    button->activeStateDidChange();
    EXPECT_TRUE(shows(button->normalImage));
}

TEST_F(Themed, ImageButtonThemeFollowsTheWindowsAppearanceAndTintedButtonsRebuild) {
    auto button = std::make_shared<ImageButton>(Rect{0, 0, 30, 30});
    button->imageName = ResourceImageName::audio;
    window->setAppearance(Appearance::named(Appearance::vibrantDark));
    // Set against the window's dark appearance on purpose, so the check after addSubview proves
    // that joining the window replaced the value.
    button->theme = Theme::light;
    window->contentView()->addSubview(button);
    EXPECT_EQ(button->theme, Theme::dark);
    auto lightWindow = Window::make({0, 0, 100, 100}, WindowStyleMask::titled);
    lightWindow->setAppearance(Appearance::named(Appearance::aqua));
    lightWindow->contentView()->addSubview(button);
    EXPECT_EQ(button->theme, Theme::light);
    ASSERT_TRUE(button->normalImage);
    // An appearance change rebuilds a tinted button only.
    auto before = button->normalImage->drawer();
    // The window turns dark, yet the drawer stays the same object: an untinted button keeps the
    // pictures it has built.
    lightWindow->setAppearance(Appearance::named(Appearance::darkAqua));
    EXPECT_EQ(button->normalImage->drawer(), before);
    button->isTinted = true;
    // The appearance has to differ from the current one for a change to happen, so it goes back
    // from dark to light. The new drawer shows that the tinted button built its pictures again.
    lightWindow->setAppearance(Appearance::named(Appearance::aqua));
    EXPECT_NE(button->normalImage->drawer(), before);
}

// ---- ThemeView

TEST_F(Themed, ThemeViewBackdropAndTheWalk) {
    auto bar = std::make_shared<ThemeView>(Rect{0, 0, 300, 50});
    window->contentView()->addSubview(bar);
    EXPECT_TRUE(bar->usesSolidBackground());
    // The tree covers the cases of the walk: a themed control below a plain view, a nested
    // ThemeView with a button, a control that is not themed, and a slider whose cell takes the
    // colours.
    auto plain = std::make_shared<View>(Rect{0, 0, 100, 50});
    auto label = std::make_shared<ThemeLabel>(Rect{0, 0, 50, 20});
    plain->addSubview(label);
    auto nested = std::make_shared<ThemeView>(Rect{100, 0, 100, 50});
    auto nestedButton = std::make_shared<TextButton>(Rect{0, 0, 50, 20});
    nested->addSubview(nestedButton);
    auto other = std::make_shared<Button>(Rect{200, 0, 50, 20});
    auto hiddenLabel = std::make_shared<ThemeLabel>(Rect{0, 0, 10, 10});
    other->addSubview(hiddenLabel);  // inside a control that is not themed: never reached
    auto slider = std::make_shared<Slider>(Rect{0, 30, 100, 20}, std::make_shared<ThemeSliderCell>());
    bar->addSubview(plain);
    bar->addSubview(nested);
    bar->addSubview(other);
    bar->addSubview(slider);

    // Applied twice on purpose: the second call must reuse the backdrop, which the count of effect
    // views below confirms.
    bar->applyTheme(Theme::light, false);
    bar->applyTheme(Theme::light, false);
    int backdrops = 0;
    for (auto& v : bar->subviews())
        if (std::dynamic_pointer_cast<VisualEffectView>(v)) ++backdrops;
    EXPECT_EQ(backdrops, 1);
    ASSERT_TRUE(bar->backdrop());
    // The first subview is drawn behind its siblings; anywhere else in the list the backdrop could
    // cover the controls.
    EXPECT_EQ(bar->subviews().front(), bar->backdrop());
    EXPECT_EQ(bar->backdrop()->material(), 10);
    EXPECT_EQ(bar->backdrop()->blendingMode(), VisualEffectView::BlendingMode::withinWindow);
    EXPECT_EQ(bar->backdrop()->state(), VisualEffectView::State::active);
    EXPECT_EQ(bar->backdrop()->autoresizingMask(), 18u);
    EXPECT_EQ(bar->backdrop()->cornerRadius(), 5);
    EXPECT_EQ(bar->backdrop()->frame(), bar->bounds());
    EXPECT_FALSE(bar->usesSolidBackground());
    bar->setCornerRadius(8);
    EXPECT_EQ(bar->backdrop()->cornerRadius(), 8);

    EXPECT_EQ(bar->theme, Theme::light);
    EXPECT_EQ(label->theme, Theme::light);
    EXPECT_EQ(nested->theme, Theme::dark);     // the nested view keeps its own theme…
    EXPECT_TRUE(nested->usesSolidBackground());  // …and gets no backdrop
    EXPECT_COLOR(nestedButton->normalColors.text, kBlack);  // but its buttons are themed
    // Still the theme a label starts with; had the walk gone into the plain button, it would be
    // light.
    EXPECT_EQ(hiddenLabel->theme, Theme::dark);
    EXPECT_EQ(slider->cellAs<ThemeSliderCell>()->colors, ThemeSliderCell::Colors(Theme::light, false));

    bar->applyTheme(Theme::dark, true);
    EXPECT_FALSE(bar->backdrop());
    EXPECT_TRUE(bar->usesSolidBackground());
    // A label keeps "over video" as an empty theme, not as dark, although dark was passed. The
    // label test below uses the same convention in its rows.
    EXPECT_FALSE(label->theme.has_value());
    bar->setCornerRadius(3);  // no backdrop: nothing happens
}

// ---- ThemeLabel and FrameRateLabel

TEST_F(Themed, LabelOpacityColoursAndShadowDepth) {
    auto label = std::make_shared<ThemeLabel>(Rect{0, 0, 120, 20});
    label->setStringValue("00:42");
    window->contentView()->addSubview(label);
    struct Row {
        std::optional<Theme> theme;
        bool enabled, active;
        // Disabled comes before inactive: the last row is both and expects 0.2. An inactive label
        // is fainter with a theme, 0.5, than over video, 0.7.
        double opacity;
        Color colour;
        // How often the text is drawn. Over video it is drawn twice, each time in a layer with the
        // shadow, which deepens the shadow; with a theme it is drawn once and without one.
        size_t passes;
    } rows[] = {
        {std::nullopt, true, true, 1.0, kWhite, 2},  {std::nullopt, true, false, 0.7, kWhite, 2},
        {std::nullopt, false, true, 0.2, kWhite, 2}, {Theme::dark, true, true, 1.0, kWhite, 1},
        {Theme::dark, true, false, 0.5, kWhite, 1},  {Theme::light, true, true, 1.0, kBlack, 1},
        {Theme::light, false, false, 0.2, kBlack, 1},
    };
    auto other = Window::make({500, 500, 100, 100}, WindowStyleMask::titled);
    for (auto& r : rows) {
        SCOPED_TRACE(std::string(r.theme ? (*r.theme == Theme::dark ? "dark" : "light") : "over video") +
                     (r.enabled ? "" : " disabled") + (r.active ? "" : " inactive"));
        label->theme = r.theme;
        label->setEnabled(r.enabled);
        (r.active ? window : other)->makeKeyAndOrderFront();
        EXPECT_DOUBLE_EQ(label->currentOpacity(), r.opacity);
        auto context = record(*label);
        auto glyphs = context->opsOf(Op::drawGlyphs);
        ASSERT_EQ(glyphs.size(), r.passes);
        Color expected = r.opacity < 1 ? r.colour.withAlpha(r.opacity) : r.colour;
        EXPECT_COLOR(glyphs[0].state.fillColor, expected);
        // Shadowed text is drawn in a transparency layer that is composited with the shadow.
        auto layers = context->opsOf(Op::endLayer);
        if (!r.theme) {
            ASSERT_EQ(layers.size(), r.passes);
            ASSERT_TRUE(layers[0].state.shadow.has_value());
            EXPECT_EQ(layers[0].state.shadow->blurRadius, 1);
            // The shadow fades together with the text: over an inactive video window it is white
            // level 0.3 at alpha 0.7, the same alpha as the glyphs.
            EXPECT_COLOR(layers[0].state.shadow->effectiveColor(), Color::white(0.3, r.opacity));
        } else {
            for (auto& l : layers) EXPECT_FALSE(l.state.shadow.has_value());
            EXPECT_FALSE(glyphs[0].state.shadow.has_value());
        }
    }
}

TEST_F(Themed, LabelClicksSendTheActionOnceForASingleClick) {
    auto label = std::make_shared<ThemeLabel>(Rect{0, 0, 120, 20});
    window->contentView()->addSubview(label);
    label->setAction("showTime:");
    int sent = 0;
    // The label is given an action but no target, so the action has to find its handler on the
    // window that contains it.
    window->addAction("showTime:", [&](Object*) { ++sent; });
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {5, 5}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {5, 5}, 0, 1, window));
    // The second press carries a click count of 2, as in a double click. It must not send the
    // action again, so the count stays at 1.
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {5, 5}, 0, 2, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {5, 5}, 0, 2, window));
    EXPECT_EQ(sent, 1);
}

TEST_F(Themed, LabelFontAndAlignmentLiveInItsAttributes) {
    ThemeLabel label;
    ASSERT_TRUE(label.labelFont());
    EXPECT_EQ(label.labelFont()->pointSize(), 11);
    EXPECT_TRUE(label.labelFont()->hasMonospacedDigits());
    EXPECT_EQ(label.labelAlignment(), TextAlignment::natural);
    // Taking the font away leaves none at all; the 11-point default does not come back.
    label.setLabelFont(std::nullopt);
    EXPECT_FALSE(label.labelFont());
    label.setLabelAlignment(TextAlignment::right);
    EXPECT_EQ(label.labelAlignment(), TextAlignment::right);
}

TEST_F(Themed, FrameRateLabelPlate) {
    auto inspector = Window::create<InspectorWindow>(Rect{0, 0, 300, 300}, WindowStyleMask::titled);
    auto label = std::make_shared<FrameRateLabel>(Rect{0, 0, 60, 18});
    // The label is made in code, so the call a nib would cause is made by hand; the centring
    // checked next is set there.
    label->awakeFromNib();
    EXPECT_EQ(label->labelAlignment(), TextAlignment::center);
    label->setStringValue("23.976");
    window->contentView()->addSubview(label);
    label->applyTheme(Theme::dark, true);
    EXPECT_FALSE(label->fillColor);
    EXPECT_TRUE(record(*label)->opsOf(Op::fillPath).empty());
    label->applyTheme(Theme::light, false);
    EXPECT_COLOR(*label->fillColor, Color::white(1, 0.6));
    label->applyTheme(Theme::dark, false);
    EXPECT_COLOR(*label->fillColor, Color::white(0, 0.3));
    // Moving the label is followed by a second call with the same arguments, since the plate
    // colour is checked as the result of applyTheme in the current window: black at 0.3 before,
    // white at 0.1 in the inspector.
    inspector->contentView()->addSubview(label);
    label->applyTheme(Theme::dark, false);
    EXPECT_COLOR(*label->fillColor, Color::white(1, 0.1));
    auto context = record(*label);
    auto plate = context->opsOf(Op::fillPath);
    ASSERT_EQ(plate.size(), 1u);
    // The 60 by 18 bounds drawn in by 1 point on each side, which gives 58 by 16 from 1, 1.
    EXPECT_EQ(plate[0].path, Path::roundedRect({1, 1, 58, 16}, 4, 4));
}

// ---- ThemeSliderCell

class SliderCellTest : public Themed {
protected:
    // The cell reads its geometry from the slider that holds it, so tests need a real slider in
    // the window. The default width of 200 is the one behind the bar rectangles and clips expected
    // below.
    std::shared_ptr<Slider> makeSlider(double height, double min, double max, double value, double width = 200) {
        auto slider = std::make_shared<Slider>(Rect{0, 0, width, height}, std::make_shared<ThemeSliderCell>());
        slider->setMinValue(min);
        slider->setMaxValue(max);
        slider->cell()->Cell::setDoubleValue(value);  // unclamped, as a bound value may arrive
        window->contentView()->addSubview(slider);
        return slider;
    }
};

TEST_F(SliderCellTest, KnobAndBarGeometry) {
    // The figures follow one pattern. The knob is as thick as the slider is high, up to 25, and
    // travels over the width less its own: for 2.5 of 10 at height 20, (200 − 20) × 0.25 = 45. Bar
    // and knob are centred: (40 − 7) / 2 = 16.5 becomes 17. At height 1 the bar shrinks to 2
    // points, and (1 − 2) / 2 = −0.5 becomes −1.
    struct Row {
        double height, min, max, value;
        Rect bar, knob;
        double thickness;
    } rows[] = {
        {40, 0, 100, 50, {0, 17, 200, 7}, {88, 8, 25, 25}, 25},        // 16.5 and 87.5 round up
        {40, 0, 100, 0, {0, 17, 200, 7}, {0, 8, 25, 25}, 25},
        {40, 0, 100, 100, {0, 17, 200, 7}, {175, 8, 25, 25}, 25},
        {40, 0, 100, 250, {0, 17, 200, 7}, {175, 8, 25, 25}, 25},       // clamped
        {40, 0, 100, std::nan(""), {0, 17, 200, 7}, {0, 8, 25, 25}, 25},  // NaN counts as 0
        {40, 5, 5, 5, {0, 17, 200, 7}, {0, 8, 25, 25}, 25},             // min = max: at the left edge
        {1, 0, 100, 50, {0, -1, 200, 2}, {100, 0, 1, 1}, 1},            // a 2-point bar beyond the bounds
        {0, 0, 100, 50, {0, -1, 200, 2}, {}, 0},                        // no knob at all
        {20, 0, 10, 2.5, {0, 7, 200, 7}, {45, 0, 20, 20}, 20},
    };
    for (auto& r : rows) {
        SCOPED_TRACE("height " + std::to_string(r.height) + " value " + std::to_string(r.value));
        auto slider = makeSlider(r.height, r.min, r.max, r.value);
        auto cell = slider->cellAs<ThemeSliderCell>();
        EXPECT_EQ(cell->barRectFlipped(false), r.bar);
        EXPECT_EQ(cell->knobRectFlipped(true), r.knob);
        EXPECT_EQ(cell->knobThickness(), r.thickness);
    }
    // Halves round away from zero: a 10-point slider's 7-point bar sits at y 2 (1.5 → 2).
    EXPECT_EQ(makeSlider(10, 0, 1, 0)->cellAs<ThemeSliderCell>()->barRectFlipped(false), (Rect{0, 2, 200, 7}));
    // Not in a slider: zero rectangles and a 25-point knob thickness.
    ThemeSliderCell loose;
    // A cell outside a slider has no width or value to place anything by, so it must answer with
    // empty rectangles and not reach for a missing control.
    EXPECT_EQ(loose.knobRectFlipped(false), Rect{});
    EXPECT_EQ(loose.barRectFlipped(false), Rect{});
    EXPECT_EQ(loose.knobThickness(), 25);
}

TEST_F(SliderCellTest, ColoursPerThemeAndHalvedWhenInactive) {
    // The second argument stands for the transparent look, whose colours here are unlike those of
    // the light theme it is passed with.
    ThemeSliderCell::Colors transparent(Theme::light, true), dark(Theme::dark, false), light(Theme::light, false);
    EXPECT_COLOR(transparent.knob.fill, kWhite);
    EXPECT_COLOR(*transparent.knob.shadow, kBlack);
    EXPECT_COLOR(*transparent.bar.fill, Color::white(1, 0.5));
    EXPECT_COLOR(*transparent.bar.outline, Color::white(0, 0.2));
    EXPECT_COLOR(dark.knob.fill, kWhite);
    EXPECT_FALSE(dark.bar.outline);
    EXPECT_COLOR(light.knob.fill, Color::white(1.0 / 3));
    EXPECT_COLOR(*light.knob.shadow, kWhite);
    EXPECT_COLOR(*light.bar.fill, Color::white(0, 0.2));
    EXPECT_EQ(ThemeSliderCell().colors, dark);

    auto slider = makeSlider(40, 0, 100, 50);
    auto cell = slider->cellAs<ThemeSliderCell>();
    cell->colors = transparent;
    // Each call draws into a new context and leaves the cell's colours alone, so the difference
    // between the two recordings below comes from the window's state at the time of drawing.
    auto draw = [&] {
        auto context = std::make_shared<RecordingContext>(Size{200, 40});
        CurrentGraphicsContext current(*context);
        cell->drawWithFrame(*context, slider->bounds(), *slider);
        return context;
    };
    auto context = draw();
    auto fills = context->opsOf(Op::fillPath);
    auto strokes = context->opsOf(Op::strokePath);
    ASSERT_EQ(fills.size(), 3u);  // accent part, right part, knob
    Color accent = SystemColor::controlAccentColor();
    EXPECT_COLOR(fills[0].state.fillColor, accent);
    // The bar rectangle 0, 17, 200, 7 drawn in by 1 point on each side. The path spans the whole
    // bar; the clip checked next is what limits it to its part.
    EXPECT_EQ(fills[0].path, Path::roundedRect({1, 18, 198, 5}, 2, 2));
    EXPECT_EQ(fills[0].state.clipBoundingBox, (Rect{0, 17, 90, 7}));  // up to the knob's left edge + 2
    EXPECT_COLOR(fills[1].state.fillColor, Color::white(1, 0.5));
    // The knob's rectangle ends at 88 + 25 = 113. The right part starts 2 points before that, at
    // 111, and runs to 200, which leaves a width of 89.
    EXPECT_EQ(fills[1].state.clipBoundingBox, (Rect{111, 17, 89, 7}));
    EXPECT_COLOR(fills[2].state.fillColor, kWhite);
    // The circle is the knob's rectangle 88, 8, 25, 25 drawn in by 2 points on each side, so it is
    // 21 points wide. The rectangle's rim leaves room for the shadow of blur 2.
    EXPECT_EQ(fills[2].path, Path::ellipse({90, 10, 21, 21}));
    ASSERT_TRUE(fills[2].state.shadow);
    EXPECT_EQ(fills[2].state.shadow->blurRadius, 2);
    ASSERT_EQ(strokes.size(), 2u);  // the outline on both parts
    EXPECT_COLOR(strokes[0].state.strokeColor, Color::white(0, 0.2));

    // Inactive window: every colour at half its alpha.
    auto other = Window::make({500, 500, 100, 100}, WindowStyleMask::titled);
    other->makeKeyAndOrderFront();
    context = draw();
    fills = context->opsOf(Op::fillPath);
    ASSERT_EQ(fills.size(), 3u);
    // Halving multiplies the alpha a colour already has: the accent goes from 1 to 0.5, and the
    // right part from 0.5 to 0.25. The knob's shadow is halved too.
    EXPECT_COLOR(fills[0].state.fillColor, accent.withAlpha(0.5));
    EXPECT_COLOR(fills[1].state.fillColor, Color::white(1, 0.25));
    EXPECT_COLOR(fills[2].state.fillColor, Color::white(1, 0.5));
    EXPECT_COLOR(fills[2].state.shadow->effectiveColor(), Color::white(0, 0.5));
}

TEST_F(SliderCellTest, KnobAtTheEndsLeavesTwoPointsOfEachPart) {
    auto slider = makeSlider(40, 0, 100, 0);
    auto cell = slider->cellAs<ThemeSliderCell>();
    RecordingContext context({200, 40});
    CurrentGraphicsContext current(context);
    // The bar is drawn directly, without the knob, so two fills are expected here and not three.
    cell->drawBarInside(context, cell->barRectFlipped(false), false);
    auto fills = context.opsOf(Op::fillPath);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].state.clipBoundingBox.width(), 2);  // accent: only under the knob's left edge
    // At the maximum the knob spans 175 to 200, so the right part is clipped from 198 to 200. A
    // second context is used because the first still holds the fills of the earlier draw.
    slider->cell()->Cell::setDoubleValue(100);
    RecordingContext right({200, 40});
    cell->drawBarInside(right, cell->barRectFlipped(false), false);
    auto rightFills = right.opsOf(Op::fillPath);
    ASSERT_EQ(rightFills.size(), 2u);
    EXPECT_EQ(rightFills[1].state.clipBoundingBox.width(), 2);
}

TEST_F(SliderCellTest, CellsFromBuildersFollowTheAppearanceAndTheActiveState) {
    auto slider = makeSlider(20, 0, 1, 0.5);
    auto cell = slider->cellAs<ThemeSliderCell>();
    EXPECT_EQ(cell->effectiveAppearanceObservation, 0u);  // made in code: no observation
    // The flag is cleared before each step, so that finding it set afterwards can only come from
    // that step.
    slider->setNeedsDisplay(false);
    cell->awakeFromNib();
    EXPECT_NE(cell->effectiveAppearanceObservation, 0u);
    EXPECT_TRUE(slider->needsDisplay());  // the initial call
    slider->setNeedsDisplay(false);
    // The appearance is set on the application, not on the slider or its window; the window has
    // none of its own in this test and so inherits it.
    app->setAppearance(Appearance::named(Appearance::darkAqua));
    EXPECT_TRUE(slider->needsDisplay());
    slider->setNeedsDisplay(false);
    // Called on the content view, not on the slider: the change has to travel down the view tree
    // to reach the cell.
    window->contentView()->activeStateDidChange();
    EXPECT_TRUE(slider->needsDisplay());
}

// ---- Interface resources

TEST_F(Themed, NamedImagesExistAsTemplates) {
    for (const auto& name : interfaceImageNames()) {
        SCOPED_TRACE(name);
        auto image = ImageRegistry::named(name);
        ASSERT_TRUE(image.has_value());
        // Whether a picture is a template is decided by its name alone, so the flag must agree
        // with the registry's own rule for that name.
        EXPECT_EQ(image->isTemplate(), ImageRegistry::isTemplateName(name));
        EXPECT_GT(image->size().width, 0);
        // Something is drawn.
        ImageContext context(32, 32, false, 2);
        context.drawImage(*image, {0, 0, 16, 16});
        // Drawn at 16 points and scale 2, the picture covers the 32 by 32 pixels. Counting those
        // above half alpha catches a name that is registered but draws nothing, while still
        // accepting thin line pictures.
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (context.pixel(x, y).alpha > 0.5) ++opaque;
        EXPECT_GT(opaque, 4);
    }
    // The "_10" fallback of the shared image constructor.
    ImageRegistry::registerImage("shuffle_10_Template", *ImageRegistry::named(ResourceImageName::sync));
    // The picture registered above as shuffle_10_Template answers to the name "shuffle" with the
    // suffix "_Template": the "_10" goes between the two. The next line has no picture in either
    // form and yields none.
    EXPECT_TRUE(makeImage("shuffle", "_Template"));
    EXPECT_FALSE(makeImage("nothing", "_Template"));
    EXPECT_FALSE(ImageRegistry::named("../etc/passwd"));
}

// A plain TEST without the fixture, since looking up the titles needs neither an application nor a
// window. The keys and their table are those of PanelTitleKey, so a renamed key without a text in
// the table fails here.
TEST(InterfaceResources, PanelTitlesHaveTextsInTheMainMenuTable) {
    const std::pair<const char*, const char*> titles[] = {{PanelTitleKey::media, "Media"},
                                                          {PanelTitleKey::audio, "Audio"},
                                                          {PanelTitleKey::video, "Video"},
                                                          {PanelTitleKey::subtitle, "Subtitle"}};
    for (auto [key, text] : titles) EXPECT_EQ(localized(key, PanelTitleKey::table), text) << key;
}

}  // namespace

#undef EXPECT_COLOR  // a unity batch's next file may define its own
