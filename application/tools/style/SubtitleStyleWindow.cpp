/*
 * Runs the window in which one subtitle style is edited against a live sample. The controls are
 * bound by key to the controller: a change arrives in setValueForKey, goes into the working copy
 * of the style, and commitChange then redraws the sample, calls the handler given to edit and
 * posts a notification. Fonts and whole styles picked from menus or the font panel pass through
 * the same commitChange. The window has to be loaded before edit is called, since edit fills
 * outlets that loading connects. One controller is shared, so a new edit replaces the previous
 * style and handler.
 */
#include "application/tools/style/SubtitleStyleWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SettingsKey.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/SubtitleText.h"
#include "application/values/LanguageCode.h"
#include "application/menus/SharedMenuItems.h"
#include "application/panels/themed/ImageButton.h"
#include "application/window/view/PlayerOSDs.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Slider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/quartzcore/Layer.h"
#include "platform/foundation/NumberText.h"

using namespace platform;

namespace tavren {

namespace {

// The language a copy-menu item stands for, kept in the item so that a list changed in the meantime cannot make it
// copy another language's style.
class StyleCopyLanguage : public Object {
public:
    explicit StyleCopyLanguage(std::string code) : code(std::move(code)) {}
    std::string code;
};

// Keys whose row label also shows the current number. Each needs a branch in updateValueLabel and
// a connected text field; a key without them is skipped there and its label keeps the bare title.
const char* const styleWindowLabelKeys[] = {"outlineWidth", "shadowRadius", "shadowDepth",
                                            "shadowOffset", "boxMargin",    "boxCorner"};

bool styleWindowHasLabel(const std::string& key) {
    return std::any_of(std::begin(styleWindowLabelKeys), std::end(styleWindowLabelKeys),
                       [&](const char* k) { return key == k; });
}

// The languages with their own outputs, by display name.
std::vector<std::pair<std::string, std::string>> styleCopyLanguages() {
    std::vector<std::pair<std::string, std::string>> languages;  // display name, code
    for (const auto& [code, outputs] : defaults::languageSubtitleOutputs(*UserDefaults::standard()))
        languages.emplace_back(languageDisplayName(code.rawValue()), code.rawValue());
    // Names are compared byte by byte, so in UTF-8 a name starting with an accented capital sorts
    // after one starting with Z. Languages with equal names keep the order in which the settings
    // list them.
    std::stable_sort(languages.begin(), languages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return languages;
}

// Strips a text field down to a static label: without these settings it would take clicks and
// typing and draw a bezel and a background.
std::shared_ptr<TextField> styleWindowLabel(Rect frame) {
    auto field = std::make_shared<TextField>(frame);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    return field;
}

}  // namespace

// --- The preview ------------------------------------------------------------------------------------------------------

SubtitleStylePreviewView::SubtitleStylePreviewView(Rect frame)
    : View(frame), previewLayer_(PlayerLayer::make()), previewOSD_(std::make_shared<UserOSD>()) {}

// Builds the layer tree once the view is set up: the player layer's root goes in at the bottom, so
// that the action button, a subview, stays above it. Without a backing layer nothing is built and
// the sample is not attached.
void SubtitleStylePreviewView::awakeFromNib() {
    setWantsLayer(true);
    auto viewLayer = layer();
    if (!viewLayer) return;
    viewLayer->setFrame(bounds());
    auto root = previewLayer_->layer();
    root->setFrame(viewLayer->bounds());
    root->setAutoresizingMask(LayerAutoresizingMask::widthSizable | LayerAutoresizingMask::heightSizable);
    root->setContentsScale(viewLayer->contentsScale());
    previewLayer_->updateContentsScale();
    // The old background layer has to leave the tree before its replacement is set, or it would
    // stay behind as a stray sublayer. The new one gets its colour later, in updateLayer.
    if (auto old = previewLayer_->backgroundLayer()) old->removeFromSuperlayer();
    previewLayer_->setBackgroundLayer(Layer::make());
    viewLayer->insertSublayer(root, 0);
    viewLayer->setBackgroundColor(Color::black());
    SubtitleOSDLocation location;
    location.horizontal = SubtitleOSDLocation::Horizontal::videoCenter;
    location.vertical = SubtitleOSDLocation::Vertical::videoCenter;
    previewOSD_->setLocation(location);
    // The preview stands on the window's background: a thin outline or shadow is drawn thick enough to be seen.
    previewOSD_->keepsLengthsVisible = true;
    previewOSD_->attach(previewLayer_);
    // Each edit redraws the sample: the preview is drawn again with it.
    std::weak_ptr<View> weakView = std::static_pointer_cast<View>(weak_from_this().lock());
    // The handler is kept by the preview layer, which this view owns. A strong reference here
    // would form a cycle and keep the view alive.
    previewLayer_->setOverlaysDidChangeHandler([weakView] {
        if (auto view = weakView.lock()) view->setNeedsDisplay(true);
    });
}

// The root layer is sized from the view's layer, so the view's layer must get its new frame first.
// The sample is then marked for rendering again, because it was drawn for the old size.
void SubtitleStylePreviewView::frameSizeDidChange(Size oldSize) {
    View::frameSizeDidChange(oldSize);
    if (auto viewLayer = layer()) {
        viewLayer->setFrame(bounds());
        previewLayer_->layer()->setFrame(viewLayer->bounds());
        previewLayer_->layout();
        previewOSD_->setNeedsRender(true);
    }
}

void SubtitleStylePreviewView::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    updateLayer();
}

void SubtitleStylePreviewView::viewDidChangeEffectiveAppearance() {
    View::viewDidChangeEffectiveAppearance();
    updateLayer();
}

// Sets what depends on the appearance: the background colour and the button's images. A layer
// keeps the colour it was given and does not follow the system colours, so this runs again when
// the view enters a window, when the appearance changes, and from edit. Without a window it does
// nothing.
void SubtitleStylePreviewView::updateLayer() {
    auto w = window();
    if (!w) return;
    if (auto background = previewLayer_->backgroundLayer()) {
        // The window background of the appearance the view is drawn in.
        CurrentDrawingAppearance drawn(effectiveAppearance());
        background->setBackgroundColor(SystemColor::windowBackgroundColor());
    }
    if (auto button = actionButton.lock()) {
        // The window's own appearance, else the application's theme.
        auto appearance = w->appearance();
        button->theme = appearance ? (appearance->isDark() ? Theme::dark : Theme::light)
                                   : currentTheme(*UserDefaults::standard());
        button->transparentBackground = false;
        button->updateImages();
    }
}

// Picks the sample by the name of what is edited, compared with the localized strings, so callers
// must pass exactly those. The status message and full screen time samples mark part of their text
// with the second colour; other names become a title above the sample characters.
AttributedString SubtitleStylePreviewView::sampleText(const std::string& name, const SubtitleStyle& style) {
    const std::string sample = "\nABC abc 123 !?\",'.@";
    // A style without a second colour shows that part of the sample in its first colour.
    const Color second = style.textColor2 ? *style.textColor2 : style.textColor;
    if (name == localized("Preview > Status Message")) {
        AttributedString text = AttributedString::fromUtf8(name);
        text.append(AttributedString::fromUtf8(sample, {{SubtitleAttributeKey::foregroundColor2, AttributeValue(second)},
                                                        {SubtitleAttributeKey::subscript, AttributeValue(true)}}));
        return text;
    }
    if (name == localized("Preview > Full Screen Time")) {
        const bool remaining = UserDefaults::standard()->boolValue("Tavren_showsRemainedTime");
        AttributedString text = AttributedString::fromUtf8(std::string(remaining ? "-1:23:45" : "1:23:45") + "  ");
        // The time of day of the sample instant, as the full-screen time overlay writes it.
        text.append(AttributedString::fromUtf8(FullScreenTimeOSD::clockText(12840),
                                               {{SubtitleAttributeKey::foregroundColor2, AttributeValue(second)}}));
        return text;
    }
    // A name of exactly three bytes is looked up as a language code: "deu" becomes the language's
    // native name, or its English name if the native one is missing or empty. An unknown code, or
    // a name of another length, is shown as it is.
    std::string title = name;
    if (name.size() == 3) {
        if (auto info = LanguageCode(name).info())
            title = info->nativeName && !info->nativeName->empty() ? *info->nativeName : info->englishName;
    }
    return AttributedString::fromUtf8(title + sample);
}

// The second colour is read from the style the OSD already holds, so a new style has to be set on
// the OSD before this is called; edit and commitChange both keep that order.
void SubtitleStylePreviewView::updateSampleText(const std::string& name) {
    previewOSD_->setAttributedString(sampleText(name, previewOSD_->style()));
}

// --- The controller ---------------------------------------------------------------------------------------------------

std::shared_ptr<SubtitleStyleWindowController> SubtitleStyleWindowController::make() {
    auto controller = std::shared_ptr<SubtitleStyleWindowController>(new SubtitleStyleWindowController);
    // Runs after construction because the actions capture a weak reference to the controller,
    // which can only be had once a shared pointer owns it.
    controller->installActions();
    return controller;
}

void SubtitleStyleWindowController::installActions() {
    // The actions are stored in the controller itself, so they hold it weakly; a strong capture
    // would keep it alive for good.
    std::weak_ptr<SubtitleStyleWindowController> weak = sharedAs<SubtitleStyleWindowController>();
    addAction("selectFont:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->selectFont(sender);
    });
    addAction("actionButtonClicked:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->actionButtonClicked(sender);
    });
    addAction("copySubtitleStyleFrom:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->copySubtitleStyleFrom(sender);
    });
    addAction("close:", [weak](Object*) {
        auto self = weak.lock();
        auto window = self ? self->windowIfLoaded() : nullptr;
        if (!window) return;
        // As a sheet the window must be ended through its parent, so that the parent leaves its
        // sheet state; standing alone, it is simply closed.
        if (auto parent = window->sheetParent()) parent->endSheet(window);
        else window->close();
    });
    // The alignment segments and the box style menu carry their values as tags.
    addAction("alignmentChosen:", [weak](Object* sender) {
        // The tag of the segment, not its position, is the alignment value, and windowDidLoad
        // assigns those tags. The index is negative when no segment is selected, and then the
        // style is left alone.
        auto self = weak.lock();
        auto control = dynamic_cast<SegmentedControl*>(sender);
        if (self && control && control->selectedSegment() >= 0)
            self->setValueForKey(static_cast<double>(control->tagForSegment(control->selectedSegment())), "alignment");
    });
    addAction("boxStyleChosen:", [weak](Object* sender) {
        auto self = weak.lock();
        auto popUp = dynamic_cast<PopUpButton*>(sender);
        if (self && popUp) self->setValueForKey(static_cast<double>(popUp->selectedTag()), "boxStyle");
    });
}

// Registers the code that builds the window. The names in the list match those passed to
// loader.connect at the end, so an outlet added or renamed has to change in both places, as well
// as in the controller.
void SubtitleStyleWindowController::registerInterfaceBuilder() {
    static const std::vector<std::string> outlets = {
        "window", "previewView", "previewView.actionButton", "fontButton", "textColorWell", "textColor2Well",
        "alignmentSegmentedControl", "closeButton", "outlineWidthTextField", "shadowRadiusTextField",
        "shadowDepthTextField", "shadowOffsetTextField", "boxMarginTextField", "boxCornerTextField"};
    InterfaceBuilder::registerBuilder("SubtitleStyleWindowController", outlets, [](InterfaceLoader& loader) {
        auto owner = loader.ownerAs<SubtitleStyleWindowController>();
        auto window = Window::make({0, 0, 480, 616}, WindowStyleMask::titled | WindowStyleMask::closable);
        loader.adopt(window);
        auto content = window->contentView();
        auto add = [&](const std::shared_ptr<View>& view) {
            loader.adopt(view);
            content->addSubview(view);
        };
        // The preview across the top, its action button in its upper right corner.
        auto preview = std::make_shared<SubtitleStylePreviewView>(Rect{0, 456, 480, 160});
        add(preview);
        // Placed in the preview's own coordinates: in a view of 480 by 160 the 24 point button at
        // 448, 128 leaves 8 points free to the right and above.
        auto action = std::make_shared<ImageButton>(Rect{448, 128, 24, 24});
        loader.adopt(action);
        preview->addSubview(action);
        action->setAction("actionButtonClicked:");

        // The baseline of the current row, moved down as rows are added: 420 for the font, 388 for
        // the text colour, 356 for the line spacing, then 28 less for each row until the box
        // corner at 48. One more row would land at 20 and run into the Close button, which covers
        // 12 to 36.
        double y = 420;
        auto row = [&](const std::string& title) {
            add(styleWindowLabel({16, y, 150, 17}));
            std::static_pointer_cast<TextField>(content->subviews().back())->setStringValue(title);
        };
        row(localized("fontButtonTitle", "SubtitleStyleWindowController"));
        auto font = Button::make("", "selectFont:", {170, y - 4, 294, 24});
        add(font);
        y -= 32;
        row(localized("textColor", "SubtitleStyleWindowController"));
        auto text = std::make_shared<ColorWell>(Rect{170, y - 2, 44, 22});
        // The second well lies over the right end of the first, 194 to 214 within 170 to 214. It
        // is added later and so lies on top; edit hides it or narrows the first well to make room.
        auto text2 = std::make_shared<ColorWell>(Rect{194, y - 2, 20, 22});
        add(text);
        add(text2);
        auto alignment = std::make_shared<SegmentedControl>(Rect{250, y - 4, 214, 24});
        alignment->setSegmentCount(3);
        alignment->setLabel("Left", 0);
        alignment->setLabel("Center", 1);
        alignment->setLabel("Right", 2);
        alignment->setAction("alignmentChosen:");
        add(alignment);
        y -= 32;
        std::map<std::string, std::shared_ptr<TextField>> labels;
        // Adds a labelled slider bound to the owner's key and moves down one row. The key serves
        // three purposes: the localized title, the binding, and the entry in labels from which the
        // value labels are connected below.
        auto slider = [&](const std::string& key, double min, double max) {
            auto label = styleWindowLabel({16, y, 150, 17});
            label->setStringValue(localized(key, "SubtitleStyleWindowController"));
            add(label);
            labels[key] = label;
            auto s = std::make_shared<Slider>(Rect{170, y - 2, 294, 21});
            s->setMinValue(min);
            s->setMaxValue(max);
            add(s);
            if (owner) s->bind("value", owner, key);
            y -= 28;
        };
        auto well = [&](const std::string& key) {
            auto label = styleWindowLabel({16, y, 150, 17});
            label->setStringValue(localized(key, "SubtitleStyleWindowController"));
            add(label);
            auto w = std::make_shared<ColorWell>(Rect{170, y - 2, 44, 22});
            add(w);
            if (owner) w->bind("value", owner, key);
            y -= 28;
        };
        slider("lineSpacing", -10, 30);
        well("outlineColor");
        slider("outlineWidth", 0, 10);
        well("shadowColor");
        slider("shadowRadius", 0, 10);
        slider("shadowDepth", 1, 10);
        slider("shadowOffset", 0, 10);
        slider("shadowAngle", 0, 360);
        // The tags are the numeric values of the box style, which setValueForKey accepts from 0 to
        // 3. A new entry needs that range widened, or choosing it would give no box.
        auto box = std::make_shared<PopUpButton>(Rect{170, y - 4, 150, 24});
        for (const auto& [title, tag] : std::vector<std::pair<std::string, long>>{
                 {"None", 0}, {"Line", 1}, {"Bounds", 2}, {"Two Tone", 3}}) {
            box->addItem(title);
            box->itemAt(box->numberOfItems() - 1)->setTag(tag);
        }
        box->setAction("boxStyleChosen:");
        auto boxLabel = styleWindowLabel({16, y, 150, 17});
        boxLabel->setStringValue(localized("boxStyle", "SubtitleStyleWindowController"));
        add(boxLabel);
        add(box);
        y -= 28;
        well("boxColor");
        slider("boxMargin", 0, 30);
        slider("boxCorner", 0, 30);
        auto close = Button::make("Close", "close:", {384, 12, 80, 24});
        add(close);
        // Without an owner the views are still laid out, but there is nothing to send actions to,
        // bind to or connect.
        if (!owner) return;
        for (const auto& control : std::vector<std::shared_ptr<Control>>{font, alignment, box, close, action})
            control->setTarget(owner);
        text->bind("value", owner, "textColor");
        text2->bind("value", owner, "textColor2");
        alignment->bind("selectedTag", owner, "alignment");
        box->bind("selectedTag", owner, "boxStyle");
        // This key is derived from the font name and size and setValueForKey ignores it, so the
        // title flows only from the controller to the button.
        font->bind("title", owner, "fontButtonTitle");
        window->setDelegate(owner);
        loader.connect("window", [&] { owner->setWindow(window); });
        loader.connect("previewView", owner->previewView, preview);
        loader.connect("previewView.actionButton", preview->actionButton, action);
        loader.connect("fontButton", owner->fontButton, font);
        loader.connect("textColorWell", owner->textColorWell, text);
        loader.connect("textColor2Well", owner->textColor2Well, text2);
        loader.connect("alignmentSegmentedControl", owner->alignmentSegmentedControl, alignment);
        loader.connect("closeButton", owner->closeButton, close);
        loader.connect("outlineWidthTextField", owner->outlineWidthTextField, labels["outlineWidth"]);
        loader.connect("shadowRadiusTextField", owner->shadowRadiusTextField, labels["shadowRadius"]);
        loader.connect("shadowDepthTextField", owner->shadowDepthTextField, labels["shadowDepth"]);
        loader.connect("shadowOffsetTextField", owner->shadowOffsetTextField, labels["shadowOffset"]);
        loader.connect("boxMarginTextField", owner->boxMarginTextField, labels["boxMargin"]);
        loader.connect("boxCornerTextField", owner->boxCornerTextField, labels["boxCorner"]);
    });
}

// The builder is registered once, on the first load. Loading passes this controller as owner,
// which is what gives the controls their target and fills the outlets.
void SubtitleStyleWindowController::loadWindow() {
    if (!InterfaceBuilder::isRegistered("SubtitleStyleWindowController")) registerInterfaceBuilder();
    InterfaceBuilder::load("SubtitleStyleWindowController", sharedAs<SubtitleStyleWindowController>());
}

void SubtitleStyleWindowController::windowDidLoad() {
    // Ties the segments to alignment values: the first argument is the tag, the second the
    // segment's position. Until this has run, neither selecting by tag nor alignmentChosen can
    // work with the style's values.
    if (auto control = alignmentSegmentedControl.lock()) {
        control->setTag(SubtitleStyle::left, 0);
        control->setTag(SubtitleStyle::center, 1);
        control->setTag(SubtitleStyle::right, 2);
        control->selectSegmentWithTag(subtitleStyle.textAlignment);
    }
    if (auto preview = previewView.lock()) {
        if (auto button = preview->actionButton.lock()) {
            button->imageName = "NSActionTemplate";
            button->updateImages();
        }
    }
    if (auto button = closeButton.lock()) button->setTitle(localized("Button > Close"));
    // The colour panel is shared by the application; with its alpha slider shown, the wells can
    // also choose translucent colours.
    ColorPanel::shared()->setShowsAlpha(true);
}

// Starts editing a copy of the given style. The handler is not called and no notification is
// posted here, so merely opening the window writes nothing back; it receives the whole style on
// each later change. Name, style and handler are set first because the calls below read the name
// and the style.
void SubtitleStyleWindowController::edit(const std::string& newName, const SubtitleStyle& style,
                                         std::function<void(const SubtitleStyle&)> handler) {
    name = newName;
    subtitleStyle = style;
    subtitleStyleHandler = std::move(handler);
    // Only these two overlays use a second colour. For them the first well shrinks from 44 to 22
    // points, ending at 192 just before the second well at 194; for other names it takes the full
    // 44 and the second well is hidden.
    const bool twoColors = name == localized("Preview > Status Message") || name == localized("Preview > Full Screen Time");
    if (auto well = textColorWell.lock()) {
        Rect frame = well->frame();
        frame.size.width = twoColors ? 22 : 44;
        well->setFrame(frame);
    }
    if (auto well = textColor2Well.lock()) well->setHidden(!twoColors);
    auto preview = previewView.lock();
    SubtitleStyle shown = subtitleStyle;
    // The sample is drawn at a fixed size so that it fits the preview whatever size the style has.
    // Only this copy is changed; the real size stays in subtitleStyle.
    shown.fontSize = 50;
    if (preview) {
        preview->previewOSD()->setStyle(shown);
        preview->updateSampleText(name);
        // The window is shown again after this: the preview takes the appearance of now.
        preview->updateLayer();
    }
    refreshBindings();
}

// Gives the bound controls their values. Numbers go out as doubles, integers and the enum
// included, which is the form setValueForKey reads back. Unknown keys go to the base class.
std::any SubtitleStyleWindowController::valueForKey(const std::string& key) const {
    const SubtitleStyle& s = subtitleStyle;
    // If the named font is not installed, the title describes the system font at the same size;
    // the stored font name is not changed.
    if (key == "fontButtonTitle") {
        auto font = Font::named(s.fontName, s.fontSize);
        return fontTitle(font ? *font : Font::systemFont(s.fontSize));
    }
    if (key == "textColor") return s.textColor;
    // The well needs a colour even if the style has no second one, so it shows white. The style
    // stays without one until a colour is set.
    if (key == "textColor2") return s.textColor2 ? *s.textColor2 : Color::whiteColor();
    if (key == "alignment") return static_cast<double>(s.textAlignment);
    if (key == "lineSpacing") return s.lineSpacing;
    if (key == "outlineColor") return s.outlineColor;
    if (key == "outlineWidth") return s.outlineWidth;
    if (key == "shadowColor") return s.shadowColor;
    if (key == "shadowRadius") return s.shadowRadius;
    if (key == "shadowDepth") return static_cast<double>(s.shadowDepth);
    if (key == "shadowOffset") return s.shadowOffset;
    // The slider turns the opposite way and starts a quarter turn off. Both directions compute 450
    // minus the angle, so they undo each other: slider 45 is stored as 405 and reads back as 45.
    // The stored angle is not reduced to a single turn; the slider's 0 to 360 gives 450 down to
    // 90.
    if (key == "shadowAngle") return (360 - s.shadowAngle) + 90;
    if (key == "boxStyle") return static_cast<double>(static_cast<int64_t>(s.boxStyle));
    if (key == "boxColor") return s.boxColor;
    // The width stands for the whole margin, as setValueForKey makes the height half of it: 10 on
    // the slider is stored as 10 by 5. A style loaded with another proportion keeps it until this
    // value is set.
    if (key == "boxMargin") return s.boxMargin.width;
    if (key == "boxCorner") return s.boxCornerRadius;
    return WindowController::valueForKey(key);
}

// Takes an edit into the style. A colour key needs a colour and the others a finite number; a
// mismatch or an unknown key falls through to the final return, so nothing is committed. Alignment
// and shadow depth are clamped before rounding, because converting a double outside the integer
// range has no defined result; a depth of 3.6 becomes 4.
void SubtitleStyleWindowController::setValueForKey(const std::any& value, const std::string& key) {
    SubtitleStyle& s = subtitleStyle;
    const Color* color = std::any_cast<Color>(&value);
    const std::optional<double> number = anyAsDouble(value);
    // Values that are not numbers (or not finite) change nothing.
    const bool finite = number && std::isfinite(*number);
    if (key == "textColor" && color) s.textColor = *color;
    else if (key == "textColor2" && color) s.textColor2 = *color;
    else if (key == "outlineColor" && color) s.outlineColor = *color;
    else if (key == "shadowColor" && color) s.shadowColor = *color;
    else if (key == "boxColor" && color) s.boxColor = *color;
    else if (key == "alignment" && finite) s.textAlignment = static_cast<int64_t>(std::llround(std::clamp(*number, -1e9, 1e9)));
    else if (key == "lineSpacing" && finite) s.lineSpacing = *number;
    else if (key == "outlineWidth" && finite) s.outlineWidth = *number;
    else if (key == "shadowRadius" && finite) s.shadowRadius = *number;
    else if (key == "shadowDepth" && finite) s.shadowDepth = static_cast<int64_t>(std::llround(std::clamp(*number, -1e9, 1e9)));
    else if (key == "shadowOffset" && finite) s.shadowOffset = *number;
    else if (key == "shadowAngle" && finite) s.shadowAngle = (360 - *number) + 90;
    else if (key == "boxStyle" && finite) {
        // Only the whole numbers 0 to 3 name a box style. Anything else, such as 4 or 2.5, becomes
        // none rather than an enum value that does not exist.
        const double raw = *number;
        s.boxStyle = raw >= 0 && raw <= 3 && raw == std::floor(raw) ? static_cast<SubtitleStyle::BoxStyle>(static_cast<int64_t>(raw))
                                                                    : SubtitleStyle::BoxStyle::none;
    } else if (key == "boxMargin" && finite) s.boxMargin = Size{*number, *number * 0.5};
    else if (key == "boxCorner" && finite) s.boxCornerRadius = *number;
    else return;
    commitChange();
    if (styleWindowHasLabel(key)) updateValueLabel(key);
}

// The single way out for a change: sample first, then the handler, then the notification. Handler
// and notification get the style with its real font size, not the preview's 50.
void SubtitleStyleWindowController::commitChange() {
    if (auto preview = previewView.lock()) {
        SubtitleStyle shown = subtitleStyle;
        shown.fontSize = 50;
        if (preview->previewOSD()->style() != shown) preview->previewOSD()->setStyle(shown);
        // The sample's second colour follows the style.
        preview->updateSampleText(name);
    }
    if (subtitleStyleHandler) subtitleStyleHandler(subtitleStyle);
    // The notification's object is the window this one is a sheet of, and stays null when the
    // window stands alone or is not loaded.
    ObjectPtr object;
    if (auto window = windowIfLoaded()) object = window->sheetParent();
    NotificationCenter::defaultCenter().post(SubtitleStyleDidChangeNotification, object,
                                             {{"name", name}, {"style", subtitleStyle}});
}

// Announces the keys as changed although nothing changes between the two calls; that makes the
// bound controls read their values again through valueForKey. It is needed whenever the style is
// replaced as a whole, past setValueForKey.
void SubtitleStyleWindowController::refreshBindings() {
    for (const char* key : {"fontButtonTitle", "alignment", "lineSpacing", "textColor", "textColor2", "outlineColor",
                            "outlineWidth", "shadowColor", "shadowRadius", "shadowDepth", "shadowOffset",
                            "shadowAngle", "boxStyle", "boxColor", "boxMargin", "boxCorner"}) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
        if (styleWindowHasLabel(key)) updateValueLabel(key);
    }
    // The segments carry the alignments as tags; the one of the style is selected.
    if (auto control = alignmentSegmentedControl.lock()) control->selectSegmentWithTag(subtitleStyle.textAlignment);
}

void SubtitleStyleWindowController::updateValueLabel(const std::string& key) {
    std::shared_ptr<TextField> label;
    if (key == "outlineWidth") label = outlineWidthTextField.lock();
    else if (key == "shadowRadius") label = shadowRadiusTextField.lock();
    else if (key == "shadowDepth") label = shadowDepthTextField.lock();
    else if (key == "shadowOffset") label = shadowOffsetTextField.lock();
    else if (key == "boxMargin") label = boxMarginTextField.lock();
    else if (key == "boxCorner") label = boxCornerTextField.lock();
    // The number comes through valueForKey, so the label shows the same value as the slider.
    // Before the window is loaded there is no label and the call ends here.
    auto value = anyAsDouble(valueForKey(key));
    if (!label || !value) return;
    const std::string title = localized(key, "SubtitleStyleWindowController");
    char buffer[64];
    // The depth is a whole number and is shown without decimals; the others get one, as in "2.5"
    // after the title and two spaces.
    if (key == "shadowDepth") platform::cSnprintf(buffer, sizeof buffer, "%ld", static_cast<long>(std::llround(*value)));
    else platform::cSnprintf(buffer, sizeof buffer, "%.1f", *value);
    label->setStringValue(title + "  " + buffer);
}

// Builds titles such as "Helvetica Bold  (24)". Style names that only mean the ordinary cut are
// left out, and the PostScript name steps in when family and style give nothing. The size is
// written without trailing zeros: 24, but 13.5.
std::string SubtitleStyleWindowController::fontTitle(const Font& font) {
    std::string displayName = font.familyName();
    const std::string style = font.styleName();
    if (!style.empty() && style != "Regular" && style != "Book" && style != "Normal") displayName += " " + style;
    if (displayName.empty()) displayName = font.postScriptName();
    const Font bold = Font::boldSystemFont(font.pointSize());
    const Font plain = Font::systemFont(font.pointSize());
    std::string plainName = plain.familyName();
    // The bold system font may report no style name of its own and would then be titled just like
    // the plain one; the word is added only in that case.
    if (font.postScriptName() == bold.postScriptName() && displayName == plainName) displayName += " Bold";
    char size[32];
    platform::cSnprintf(size, sizeof size, "%g", font.pointSize());
    return displayName + "  (" + size + ")";
}

// The font button's title is derived from both fields, so its change is announced by hand once
// they are set.
void SubtitleStyleWindowController::applyFont(const Font& font) {
    subtitleStyle.fontName = font.postScriptName();
    subtitleStyle.fontSize = font.pointSize();
    commitChange();
    willChangeValueForKey("fontButtonTitle");
    didChangeValueForKey("fontButtonTitle");
}

// Replaces the style as a whole, font included, and keeps the handler and the name. The controls
// are refreshed first, then the result is committed like any other edit.
void SubtitleStyleWindowController::applyStyle(const SubtitleStyle& style) {
    subtitleStyle = style;
    refreshBindings();
    commitChange();
}

std::shared_ptr<Menu> SubtitleStyleWindowController::makeFontMenu() {
    auto menu = std::make_shared<Menu>("");
    // Items are enabled by hand; automatic enabling would override that.
    menu->setAutoenablesItems(false);
    auto self = sharedAs<SubtitleStyleWindowController>();
    auto item = [&](const std::string& title, long tag) {
        auto i = menu->addItem(title, "selectFont:", "");
        i->setTarget(self);
        i->setTag(tag);
        i->setState(0);
    };
    item(fontTitle(Font::systemFont(subtitleStyle.fontSize)), 0);
    item(fontTitle(Font::boldSystemFont(subtitleStyle.fontSize)), 1);
    menu->addItem(MenuItem::separator());
    item(localized("Menu > Show Font Panel"), 2);
    return menu;
}

// Serves three senders, told apart by type: an item of the font menu, the font button, which opens
// that menu, and otherwise the font manager. The tags 0, 1 and 2 are those given in makeFontMenu,
// and the two system fonts keep the current size.
void SubtitleStyleWindowController::selectFont(Object* sender) {
    if (auto* item = dynamic_cast<MenuItem*>(sender)) {
        const double size = subtitleStyle.fontSize;
        switch (item->tag()) {
        case 0: applyFont(Font::systemFont(size)); break;
        case 1: applyFont(Font::boldSystemFont(size)); break;
        case 2: {
            auto manager = FontManager::shared();
            // From here on picks in the font panel come back to this method with the manager as
            // sender. The selected font has to be set as well, because the pick is worked out by
            // converting it.
            manager->setTarget(sharedAs<SubtitleStyleWindowController>());
            manager->setAction("selectFont:");
            FontPanel::shared()->orderFront();
            auto font = Font::named(subtitleStyle.fontName, size);
            manager->setSelectedFont(font ? *font : Font::systemFont(size), false);
            break;
        }
        default: break;
        }
        return;
    }
    if (auto* button = dynamic_cast<Button*>(sender)) {
        auto menu = makeFontMenu();
        auto view = std::static_pointer_cast<View>(button->shared_from_this());
        popUp(*menu, view, true, view->bounds());
        return;
    }
    // The font manager: the user picked a font in the panel.
    auto manager = FontManager::shared();
    if (auto selected = manager->selectedFont()) applyFont(manager->convertFont(*selected));
}

// Items carry their source as a tag: -1 for the default style, 0 to 999 for languages, from 1000
// for templates, 2000 and 3000 for the two overlays. Each list must therefore stay below 1000
// entries, or its tags would run into the next range.
std::shared_ptr<Menu> SubtitleStyleWindowController::makeCopyMenu() {
    auto menu = std::make_shared<Menu>("");
    menu->setAutoenablesItems(false);
    auto self = sharedAs<SubtitleStyleWindowController>();
    auto heading = [&](const std::string& title) {
        auto i = menu->addItem(title, "", "");
        i->setEnabled(false);
        i->setTag(0);
    };
    auto item = [&](const std::string& title, long tag, bool enabled) {
        auto i = menu->addItem(title, "copySubtitleStyleFrom:", "");
        i->setTarget(self);
        i->setTag(tag);
        i->setEnabled(enabled);
        i->setState(0);
        return i;
    };
    heading(localized("Menu > Copy From Language"));
    const auto languages = styleCopyLanguages();
    for (size_t i = 0; i < languages.size(); ++i) {
        // While a language is edited, name holds its code, so the entry that would copy the style
        // onto itself is disabled.
        auto entry = item(languages[i].first, static_cast<long>(i), languages[i].second != name);
        entry->setRepresentedObject(std::make_shared<StyleCopyLanguage>(languages[i].second));
    }
    const std::string defaultName = localized("Preview > Default Style");
    item(defaultName, -1, name != defaultName);
    menu->addItem(MenuItem::separator());
    heading(localized("Menu > Copy from Template"));
    const auto& templates = subtitleStylePresets();
    for (size_t i = 0; i < templates.size(); ++i) item(templates[i].first, 1000 + static_cast<long>(i), true);
    menu->addItem(MenuItem::separator());
    item(localized("Preview > Status Message"), 2000, true);
    item(localized("Preview > Full Screen Time"), 3000, true);
    return menu;
}

void SubtitleStyleWindowController::actionButtonClicked(Object* sender) {
    auto* button = dynamic_cast<Button*>(sender);
    if (!button) return;
    auto menu = makeCopyMenu();
    auto view = std::static_pointer_cast<View>(button->shared_from_this());
    popUp(*menu, view, true, view->bounds().offsetBy(-4, 0));
}

// Reads the tag ranges set in makeCopyMenu: 1002, for instance, is the third template. A language
// or template that can no longer be found leaves the style as it is.
void SubtitleStyleWindowController::copySubtitleStyleFrom(Object* sender) {
    auto* item = dynamic_cast<MenuItem*>(sender);
    if (!item) return;
    const long tag = item->tag();
    auto& store = *UserDefaults::standard();
    if (tag < 0) {
        applyStyle(defaults::defaultSubtitleOutputs(store).display.style);
    } else if (tag < 1000) {
        // The code travels in the item; the list is read again only to check it still has its outputs.
        auto code = std::dynamic_pointer_cast<StyleCopyLanguage>(item->representedObject());
        if (!code) return;
        const auto outputs = defaults::languageSubtitleOutputs(store);
        auto it = outputs.find(LanguageCode(code->code));
        if (it == outputs.end()) return;
        applyStyle(it->second.display.style);
    } else if (tag < 2000) {
        const auto& templates = subtitleStylePresets();
        const size_t index = static_cast<size_t>(tag - 1000);
        if (index >= templates.size()) return;
        applyStyle(templates[index].second);
    } else if (tag == 2000) {
        applyStyle(SubtitleStyle::statusMessagePreset());
    } else if (tag == 3000) {
        applyStyle(SubtitleStyle::fullScreenTimePreset());
    }
}

// The font and colour panels belong to the whole application and would outlive the window.
// Clearing the manager's target and deactivating the well stops later picks from reaching a style
// that is no longer on screen. The panels are looked up only if they exist, so that closing does
// not create them.
void SubtitleStyleWindowController::windowWillClose(Window&) {
    if (FontPanel::sharedExists()) FontPanel::shared()->orderOut();
    FontManager::shared()->setTarget(nullptr);
    if (ColorPanel::sharedExists()) {
        auto panel = ColorPanel::shared();
        if (auto well = panel->activeWell()) well->deactivate();
        panel->orderOut();
    }
}

// Moving to a display of another pixel density changes the scale; the preview's layers are not
// updated by themselves and would be drawn blurred or too fine.
void SubtitleStyleWindowController::windowDidChangeBackingProperties(Window&) {
    auto window = windowIfLoaded();
    auto preview = previewView.lock();
    if (!window || !preview) return;
    preview->previewLayer()->layer()->setContentsScale(window->backingScaleFactor());
    preview->previewLayer()->updateContentsScale();
}

// --- The product's way in ---------------------------------------------------------------------------------------------

std::shared_ptr<SubtitleStyleWindowController> sharedSubtitleStyleWindowController() {
    // Created on first use and kept until the application ends, so closing the window does not
    // discard the controller.
    static std::shared_ptr<SubtitleStyleWindowController> controller;
    if (!controller) controller = SubtitleStyleWindowController::make();
    return controller;
}

// Adds the action that opens the window for the default style. Asking for the window comes first,
// as that loads it and connects the outlets edit needs; if none can be made, nothing is shown.
void installSubtitleStyleWindow(ActionObject& application) {
    application.addAction("showSubtitleStyleWindow:", [](Object*) {
        auto controller = sharedSubtitleStyleWindowController();
        auto window = controller->window();
        if (!window) return;
        window->setTitle(localized("Preview > Default Style"));
        auto& store = *UserDefaults::standard();
        controller->edit(localized("Preview > Default Style"), defaults::defaultSubtitleOutputs(store).display.style,
                         [](const SubtitleStyle& style) {
                             // The outputs are read anew at each change and only their style is
                             // replaced, so other settings in them that changed while the window
                             // was open are not overwritten with old values.
                             auto& store = *UserDefaults::standard();
                             auto outputs = defaults::defaultSubtitleOutputs(store);
                             outputs.display.style = style;
                             defaults::setDefaultSubtitleOutputs(store, outputs);
                         });
        controller->showWindow(nullptr);
    });
}

}  // namespace tavren
