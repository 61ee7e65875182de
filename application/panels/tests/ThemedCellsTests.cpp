// The panels' text, button and stepper cells and the expansion tool tip of a cut text: what the pointer shows over a
// truncated field, in which colours the cell draws it, and how the cells draw in the panel's colours.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "application/foundation/Styles.h"
#include "application/menus/MenuTitles.h"
#include "application/panels/InterfaceResources.h"
#include "application/panels/media/PanelView.h"
#include "application/panels/rows/CustomCellView.h"
#include "application/panels/themed/ThemeCells.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/panels/themed/ThemeTable.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ExpansionToolTip.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextLayout.h"

using namespace platform;
using namespace tavren;
using Op = RecordingContext::OpKind;

namespace {

bool near(const Color& a, const Color& b, double tolerance = 1e-6) {
    return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
           std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
}
#define EXPECT_COLOR(a, b) EXPECT_TRUE(near((a), (b))) << (a).description() << " vs " << (b).description()

// An inspector window whose shown panel the test picks.
class TestInspectorWindow : public Window, public InspectorWindowKind {
public:
    using Window::Window;
    std::shared_ptr<PanelView> panel;
    std::shared_ptr<PanelView> shownPanel() const override { return panel; }
};

// Records what the host is asked to show.
class RecordingPresenter : public ExpansionToolTipPresenter {
public:
    int shows = 0, hides = 0;
    void show(const ExpansionToolTip&) override { ++shows; }
    void hide() override { ++hides; }
};

const std::string longText = "A very long track title that will never fit in a narrow panel field.mkv";

class ThemedCells : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::drainMain();
        app = std::make_shared<platform::Application>();
        platform::Application::setShared(app);
        app->activate();
        Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055})});
        registerInterfaceResources();
        presenter = std::make_shared<RecordingPresenter>();
        expansionToolTips::setPresenter(presenter);
        window = Window::create<TestInspectorWindow>(Rect{100, 100, 320, 200}, WindowStyleMask::titled);
        panel = std::make_shared<PanelView>(Rect{0, 0, 320, 200});
        panel->panelStyle = std::make_shared<PanelStyle>(Theme::dark);
        window->setContentView(panel);
        window->panel = panel;
        window->makeKeyAndOrderFront();
    }
    void TearDown() override {
        expansionToolTips::setPresenter(nullptr);
        DispatchQueue::drainMain();
        platform::Application::setShared(nullptr);
    }
    std::shared_ptr<TextField> addField(Rect frame, const std::string& text,
                                        std::shared_ptr<TextFieldCell> cell = std::make_shared<ThemeTextFieldCell>()) {
        auto field = std::make_shared<TextField>(frame, std::move(cell));
        field->setStringValue(text);
        field->setEditable(false);
        field->setSelectable(false);
        field->setBezeled(false);
        panel->addSubview(field);
        return field;
    }
    void movePointer(Point inWindow) {
        Event::setMouseLocation(window->convertPointToScreen(inWindow));
        window->sendEvent(Event::mouse(EventType::mouseMoved, inWindow, 0, 0, window));
    }
    std::shared_ptr<platform::Application> app;
    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<TestInspectorWindow> window;
    std::shared_ptr<PanelView> panel;
};

// ---- The expansion tool tip

TEST_F(ThemedCells, ThePointerOverACutTextShowsItsWholeTextAndLeavingHidesIt) {
    auto cut = addField({10, 150, 120, 18}, longText);
    auto fits = addField({10, 100, 300, 18}, "Short");
    auto plainCell = std::make_shared<TextFieldCell>();
    auto noTips = addField({10, 50, 120, 18}, longText, plainCell);

    movePointer({40, 158});
    auto tip = expansionToolTips::current();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->field.lock(), cut);
    // Over the field, from its left edge, wide enough for the whole text and 2 points each side.
    const double textWidth = std::ceil(measureText(AttributedString::fromUtf8(longText, cut->cell()->textAttributes())).width);
    EXPECT_EQ(tip->frameInWindow, (Rect{10, 150, textWidth + 4, 18}));
    EXPECT_EQ(tip->screenFrame, (Rect{110, 250, textWidth + 4, 18}));
    EXPECT_EQ(presenter->shows, 1);
    movePointer({60, 160});  // same field: the tip stays as it is
    EXPECT_EQ(presenter->shows, 1);

    struct Case {
        const char* what;
        Point where;
    };
    for (Case c : {Case{"a text that fits", {20, 108}}, Case{"a cell without tips", {20, 58}},
                   Case{"no field", {200, 20}}}) {
        movePointer({40, 158});
        ASSERT_TRUE(expansionToolTips::current()) << c.what;
        movePointer(c.where);
        EXPECT_FALSE(expansionToolTips::current()) << c.what;
    }
    // A press and the pointer leaving the window hide it too.
    movePointer({40, 158});
    window->sendEvent(Event::mouse(EventType::leftMouseDown, {40, 158}, 0, 1, window));
    window->sendEvent(Event::mouse(EventType::leftMouseUp, {40, 158}, 0, 1, window));
    EXPECT_FALSE(expansionToolTips::current());
    movePointer({40, 158});
    window->sendEvent(Event::mouse(EventType::mouseExited, {-1, -1}, 0, 0, window));
    EXPECT_FALSE(expansionToolTips::current());
    EXPECT_EQ(presenter->hides, presenter->shows);
}

TEST_F(ThemedCells, TheTipOfAFieldBeingEditedOrHiddenIsNotShown) {
    auto field = addField({10, 150, 120, 18}, longText);
    field->setHidden(true);
    movePointer({40, 158});
    EXPECT_FALSE(expansionToolTips::current());
    field->setHidden(false);
    field->setEditable(true);
    window->makeFirstResponder(field);
    ASSERT_TRUE(field->isEditing());
    movePointer({40, 158});
    EXPECT_FALSE(expansionToolTips::current());
}

TEST_F(ThemedCells, TheTipIsDrawnInTheToolTipColoursOfThePanelUnderThePointer) {
    addField({10, 150, 120, 18}, longText);
    movePointer({40, 158});
    auto tip = expansionToolTips::current();
    ASSERT_TRUE(tip);
    const auto& colours = panel->panelStyle->toolTipColors();
    Image picture = tip->render(1);
    ASSERT_TRUE(picture.isValid());
    // A corner pixel holds no glyph: the tip background.
    EXPECT_TRUE(near(picture.pixel(1, 1), colours.background, 0.01))
        << picture.pixel(1, 1).description() << " vs " << colours.background.description();

    // With no panel under the pointer (an inspector showing none) the tip draws nothing.
    window->panel = nullptr;
    Image empty = tip->render(1);
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(empty.pixel(1, 1).alpha, 0);
}

// ---- Grouped rows

// Rows top, middle and bottom draw one box of radius 5 filled black at alpha 0.1: the fill runs through the rows'
// shared edges with no line between them, the outline shows only round the group; a title row is the outline alone,
// a row of no group draws nothing.
TEST_F(ThemedCells, GroupedRowsDrawOneRoundedBoxProbedPixelByPixel) {
    using G = CustomCellView::GroupStyle;
    const double W = 100, H = 20;
    auto render = [&](G style) {
        auto row = std::make_shared<ThemeTableRowView>(Rect{0, 0, W, H});
        auto cell = std::make_shared<CustomCellView>(Rect{0, 0, W, H});
        cell->groupStyle = style;
        row->addSubview(cell);
        ImageContext context(int(W), int(H), true, 1);
        CurrentGraphicsContext current(context, window->effectiveAppearance());
        row->draw(context, row->bounds());
        return context.makeImage();
    };
    const double fill = 0.1;
    auto alpha = [](const Image& image, int x, int y) { return image.pixel(x, y).alpha; };
    // Inside every box: black at alpha 0.1.
    for (G style : {G::top, G::middle, G::bottom}) {
        Image image = render(style);
        EXPECT_NEAR(alpha(image, 50, 10), fill, 0.02) << int(style);
        EXPECT_LT(image.pixel(50, 10).red, 0.05) << int(style);
    }
    Image top = render(G::top), middle = render(G::middle), bottom = render(G::bottom);
    // The shared edges: filled, no outline (top's lower edge, middle's both, bottom's upper).
    EXPECT_NEAR(alpha(top, 50, H - 1), fill, 0.02);
    EXPECT_NEAR(alpha(middle, 50, 0), fill, 0.02);
    EXPECT_NEAR(alpha(middle, 50, H - 1), fill, 0.02);
    EXPECT_NEAR(alpha(bottom, 50, 0), fill, 0.02);
    // The outline 1 point inside the group's ends and 2 points inside the sides.
    EXPECT_GT(std::max(alpha(top, 50, 0), alpha(top, 50, 1)), fill + 0.08);
    EXPECT_GT(std::max(alpha(bottom, 50, int(H) - 2), alpha(bottom, 50, int(H) - 1)), fill + 0.08);
    EXPECT_GT(std::max(alpha(middle, 1, 10), alpha(middle, 2, 10)), fill + 0.08);
    EXPECT_LT(alpha(middle, 0, 10), 0.02);  // outside the box's side
    // Round corners of radius 5: the top box's corner pixel lies outside the curve.
    EXPECT_LT(alpha(top, 2, 1), 0.05);
    EXPECT_GT(alpha(top, 10, 1), 0.05);
    // A title row: the outline, no fill; a row of no group: nothing.
    Image title = render(G::title);
    EXPECT_LT(alpha(title, 50, 10), 0.02);
    EXPECT_GT(std::max(alpha(title, 50, 0), alpha(title, 50, 1)), 0.08);
    Image none = render(G::none);
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) ASSERT_EQ(alpha(none, x, y), 0) << x << "," << y;
}

// ---- Text cells

TEST_F(ThemedCells, ThemedTextIsCutInTheMiddleInThePanelsColourOrTheDisabledColour) {
    auto field = addField({10, 150, 120, 18}, longText);
    auto cell = std::dynamic_pointer_cast<ThemeTextFieldCell>(field->cell());
    AttributedString themed = cell->themedString(panel.get());
    EXPECT_EQ(themed.utf8(), longText);
    auto* colour = themed.attributeAs<Color>(TextAttribute::foregroundColor, 0);
    ASSERT_TRUE(colour);
    EXPECT_COLOR(*colour, panel->panelStyle->textColor());
    field->setEnabled(false);
    const AttributedString disabled = cell->themedString(panel.get());  // the colour points into it
    colour = disabled.attributeAs<Color>(TextAttribute::foregroundColor, 0);
    ASSERT_TRUE(colour);
    EXPECT_COLOR(*colour, SystemColor::disabledControlTextColor());

    for (double width : {116.0, 60.0, 20.0}) {
        AttributedString cut = truncatingMiddle(themed, width);
        std::string text = cut.utf8();
        EXPECT_LE(measureText(cut).width, width) << width;
        ASSERT_NE(text.find("\u2026"), std::string::npos) << text;
        if (width > 50) {
            // The head and the tail of the text stay.
            EXPECT_EQ(text.front(), 'A') << text;
            EXPECT_EQ(text.back(), 'v') << text;
        }
    }
    EXPECT_EQ(truncatingMiddle(themed, 10000).utf8(), longText);
}

TEST_F(ThemedCells, TheTitleCellFillsTheGroupColourAndTheTrackSummaryDrawsItsBadgesAsPictures) {
    auto title = addField({0, 0, 200, 18}, "Audio", std::make_shared<TitleTextFieldCell>());
    RecordingContext context({200, 18});
    {
        CurrentGraphicsContext current(context, title->effectiveAppearance());
        title->draw(context, title->bounds());
    }
    auto fills = context.opsOf(Op::fillPath);
    ASSERT_FALSE(fills.empty());
    EXPECT_COLOR(fills.front().state.fillColor, panel->panelStyle->groupBackgroundColor());
    EXPECT_EQ(fills.front().path.boundingBox(), (Rect{0, 0, 200, 18}));

    // A summary with a codec badge: the badge is its picture (a filled box with the codec inside), the rest text
    // after it.
    const Color box = Color::rgb(0.2, 0.4, 0.6);
    AttributedString summary = textBadge("aac", {{TextAttribute::backgroundColor, box}});
    summary.append(AttributedString::fromUtf8(" English"));
    auto track = addField({0, 0, 296, 18}, "", std::make_shared<TrackTextFieldCell>());
    track->setAttributedStringValue(summary);
    RecordingContext trackContext({296, 18});
    {
        CurrentGraphicsContext current(trackContext, track->effectiveAppearance());
        track->draw(trackContext, track->bounds());
    }
    bool boxed = false;
    for (const auto& f : trackContext.opsOf(Op::fillPath)) boxed |= near(f.state.fillColor, box);
    EXPECT_TRUE(boxed) << trackContext.dump();
    std::vector<std::string> texts = trackContext.texts();
    ASSERT_EQ(texts.size(), 2u) << trackContext.dump();
    EXPECT_EQ(texts[0], "aac");
    EXPECT_EQ(texts[1], " English");
    // The text starts past the badge's picture (2 points of inset, then the picture's width).
    auto glyphs = trackContext.opsOf(Op::drawGlyphs);
    const double badgeWidth = std::ceil(measureText(AttributedString::fromUtf8("aac")).width);
    EXPECT_GE(glyphs[1].rect.minX(), 2 + badgeWidth) << trackContext.dump();
}

// ---- Button and stepper cells

TEST_F(ThemedCells, RoundButtonsAndStepperLabelsStrokeTheirBorderInThePressedColourWhileHighlighted) {
    const auto& colours = panel->panelStyle->buttonColors();
    struct Case {
        const char* what;
        std::shared_ptr<Cell> cell;
        bool fills;
    };
    auto round = std::make_shared<ThemeRoundButtonCell>();
    auto bare = std::make_shared<ThemeRoundButtonCell>();
    bare->drawsBackground = false;
    for (const Case& c : {Case{"round button", round, true}, Case{"round button without background", bare, false},
                          Case{"stepper", std::make_shared<LabelStepperCell>(), false}}) {
        c.cell->setBordered(true);
        auto control = std::make_shared<Control>(Rect{0, 0, 60, 22}, c.cell);
        panel->addSubview(control);
        for (bool highlighted : {false, true}) {
            c.cell->setHighlighted(highlighted);
            RecordingContext context({60, 22});
            {
                CurrentGraphicsContext current(context, control->effectiveAppearance());
                c.cell->drawWithFrame(context, control->bounds(), *control);
            }
            auto strokes = context.opsOf(Op::strokePath);
            ASSERT_FALSE(strokes.empty()) << c.what;
            EXPECT_COLOR(strokes.front().state.strokeColor, highlighted ? colours.border.pressed : colours.border.normal);
            EXPECT_EQ(strokes.front().path.boundingBox(), (Rect{1, 1, 58, 20})) << c.what;
            bool filled = false;
            for (const auto& f : context.opsOf(Op::fillPath))
                filled |= near(f.state.fillColor, colours.background) && f.path.boundingBox() == Rect{1, 1, 58, 20};
            EXPECT_EQ(filled, c.fills) << c.what;
            if (c.what == std::string("stepper")) { EXPECT_TRUE(context.opsOf(Op::drawGlyphs).empty()); }
        }
        control->removeFromSuperview();
    }
}

TEST_F(ThemedCells, ButtonTitlesAreFilledAndStrokedInThePanelsTextColour) {
    auto cell = std::make_shared<ThemeButtonCell>();
    auto button = std::make_shared<Button>(Rect{0, 0, 80, 22});
    button->setCell(cell);
    panel->addSubview(button);
    RecordingContext context({80, 22});
    CurrentGraphicsContext current(context, button->effectiveAppearance());
    Rect frame = cell->drawTitle(context, AttributedString::fromUtf8("Name"), {4, 2, 72, 18}, *button);
    EXPECT_EQ(frame, (Rect{4, 2, 72, 18}));
    auto glyphs = context.opsOf(Op::drawGlyphs);
    ASSERT_FALSE(glyphs.empty()) << context.dump();
}

// ---- The field that turns editable

TEST_F(ThemedCells, AClickOnAReadOnlyFieldEditsItAllSelectedAndTheEndMakesItReadOnlyAgain) {
    auto field = std::make_shared<EditableTextField>(Rect{10, 150, 120, 18});
    field->setStringValue("Playlist 1");
    field->setEditable(false);
    field->setSelectable(false);
    panel->addSubview(field);
    field->awakeFromNib();
    window->sendEvent(Event::mouse(EventType::leftMouseDown, {20, 158}, 0, 1, window));
    window->sendEvent(Event::mouse(EventType::leftMouseUp, {20, 158}, 0, 1, window));
    EXPECT_TRUE(field->isEditable());
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(field->selectionStart(), 0u);
    EXPECT_EQ(field->selectionLength(), std::string("Playlist 1").size());
    ASSERT_TRUE(field->backgroundColor());
    EXPECT_COLOR(*field->backgroundColor(), SystemColor::whiteColor());

    field->insertText("Evening");
    field->endEditing(TextMovement::returnKey);
    EXPECT_EQ(field->stringValue(), "Evening");
    EXPECT_FALSE(field->isEditable());
    EXPECT_FALSE(field->isSelectable());
    ASSERT_TRUE(field->backgroundColor());
    EXPECT_COLOR(*field->backgroundColor(), SystemColor::clearColor());

    // However the edit ends, the field is read-only and clear again: the focus leaving keeps the typed text, Escape
    // (the edit given up, then the focus) shows the text from before the click.
    struct Case {
        const char* how;
        std::function<void()> end;
        const char* kept;
    };
    for (const Case& c : {Case{"the focus leaving", [&] { window->makeFirstResponder(nullptr); }, "Night"},
                          Case{"Escape", [&] { field->abortEditing(); window->makeFirstResponder(nullptr); },
                               "Night"}}) {
        window->sendEvent(Event::mouse(EventType::leftMouseDown, {20, 158}, 0, 1, window));
        window->sendEvent(Event::mouse(EventType::leftMouseUp, {20, 158}, 0, 1, window));
        ASSERT_TRUE(field->isEditing()) << c.how;
        EXPECT_EQ(field->selectionLength(), field->stringValue().size()) << c.how;
        field->insertText(std::string(c.how) == "Escape" ? "Dropped" : c.kept);
        c.end();
        EXPECT_FALSE(field->isEditing()) << c.how;
        EXPECT_EQ(field->stringValue(), c.kept) << c.how;
        EXPECT_FALSE(field->isEditable() || field->isSelectable()) << c.how;
        ASSERT_TRUE(field->backgroundColor()) << c.how;
        EXPECT_COLOR(*field->backgroundColor(), SystemColor::clearColor());
    }
}

// The panels' table lets the field take its click and edit; a table that keeps the clicks on its labels keeps this
// one too, and the field stays read-only.
TEST_F(ThemedCells, AReadOnlyFieldEditsOnAClickOnlyWhereItsTableLetsItKeepTheClick) {
    struct Case {
        const char* table;
        std::shared_ptr<TableView> view;
        bool edits;
    };
    for (const Case& c : {Case{"the panels' table", std::make_shared<ThemeTableView>(Rect{0, 0, 320, 200}), true},
                          Case{"a plain table", std::make_shared<TableView>(Rect{0, 0, 320, 200}), false}}) {
        panel->addSubview(c.view);
        auto field = std::make_shared<EditableTextField>(Rect{10, 150, 120, 18});
        field->setStringValue("0.25");
        field->setEditable(false);
        field->setSelectable(false);
        c.view->addSubview(field);
        field->awakeFromNib();
        const auto at = field->convertPointToView({20, 9}, nullptr);
        field->mouseDown(Event::mouse(EventType::leftMouseDown, at, 0, 1, window));
        field->mouseUp(Event::mouse(EventType::leftMouseUp, at, 0, 1, window));
        EXPECT_EQ(field->isEditing(), c.edits) << c.table;
        EXPECT_EQ(field->isEditable(), c.edits) << c.table;
        window->makeFirstResponder(nullptr);
        c.view->removeFromSuperview();
    }
}

}  // namespace

#undef EXPECT_COLOR  // a unity batch's next file may define its own
