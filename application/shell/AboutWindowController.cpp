/*
 * Builds the About window in code, fills it from the bundle and keeps its layout in step with its
 * size. loadWindow() runs a registered builder, which creates the views and stores them in the
 * controller; windowDidLoad() then needs those views to set the texts, read the credits and start
 * the theme and resize observers. The disclosure button's state is the one record of folded or
 * unfolded: resizeForDisclosureState() turns it into a window height, and layoutContent() works
 * out the frames again from the content view's size. The credits text lives in its view, where a
 * theme change recolours it.
 */
#include "application/shell/AboutWindowController.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "application/foundation/Settings.h"
#include "application/shell/Application.h"
#include "application/shell/RichText.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextLayout.h"
#include "platform/system/Workspace.h"

#ifndef TAVREN_CONTACT_EMAIL
#define TAVREN_CONTACT_EMAIL ""
#endif

namespace tavren {

using namespace platform;

namespace {

constexpr double aboutWindowWidth = 420;
constexpr double aboutCreditsMargin = 20;

// A missing key and a value that is not a string both give an empty string, so callers need only
// test empty().
std::string aboutInfoText(const std::string& key) {
    auto value = Bundle::main().objectForInfoDictionaryKey(key);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? *text : std::string();
}

std::shared_ptr<TextField> aboutLabel(Rect frame, const Font& font) {
    auto field = std::make_shared<TextField>(frame);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setAlignment(TextAlignment::center);
    field->setFont(font);
    return field;
}

// The credits text's height when laid out at this width.
double creditsTextHeight(const AttributedString& text, double width) {
    // The text is laid out in a frame far taller than it needs, and the height is read back from
    // the last line. Coordinates grow upward, so text starts near y = 1e6: a last baseline at
    // 999900 with descent 3 and leading 1 gives 100 + 3 + 1 = 104. Rounding up keeps the last line
    // from being cut.
    if (text.empty()) return 0;
    constexpr double tall = 1e6;
    auto frame = TextFrame::make(text, {0, 0, width, tall});
    if (frame.lines().empty()) return 0;
    const auto& last = frame.lines().back();
    return std::ceil(tall - last.origin.y + last.descent + last.leading);
}

// The About window: Escape closes it (it has no Cancel button to carry the key).
class AboutWindow : public Window {
public:
    using Window::Window;
    std::string className() const override { return "AboutWindow"; }
    void keyDown(const Event& event) override {
        // Only a plain Escape closes the window; with Command, Option, Control or Shift held the
        // key goes on to the base class like any other.
        if (event.keyCode == KeyCode::escape && !(event.modifierFlags & (ModifierFlags::command | ModifierFlags::option | ModifierFlags::control | ModifierFlags::shift))) {
            performClose(nullptr);
            return;
        }
        Window::keyDown(event);
    }
};

}  // namespace

// ---- The icon and the credits view

void AppIconView::draw(GraphicsContext& context, Rect) {
    if (auto icon = ImageRegistry::named("AppIcon")) context.drawImage(*icon, bounds());
}

void CreditsTextView::setTextStorage(AttributedString text) {
    text_ = std::move(text);
    setNeedsDisplay(true);
}

void CreditsTextView::draw(GraphicsContext& context, Rect) {
    if (text_.empty()) return;
    const Rect b = bounds();
    // This text width must equal the one layoutContent() measures with, or lines would wrap
    // differently and the measured height would be wrong. For a view 404 wide both give 404 - 40 =
    // 364. The max() keeps a very narrow view from asking for a negative width.
    TextFrame::make(text_, {aboutCreditsMargin, 0, std::max(0.0, b.size.width - 2 * aboutCreditsMargin), b.size.height})
        .draw(context);
}

// ---- The controller

std::shared_ptr<AboutWindowController> AboutWindowController::make() {
    // The constructor is private, so std::make_shared cannot reach it. The handlers hold the
    // controller weakly because the controller stores them: a strong capture would make it own
    // itself and never be destroyed.
    auto controller = std::shared_ptr<AboutWindowController>(new AboutWindowController);
    std::weak_ptr<AboutWindowController> weak = controller;
    controller->addAction("disclosureButtonClicked:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->disclosureButtonClicked(sender);
    });
    controller->addAction("visitWebSite:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->visitWebSite(sender);
    });
    controller->addAction("sendEmail:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->sendEmail(sender);
    });
    return controller;
}

AboutWindowController::~AboutWindowController() {
    // The tokens are set only in windowDidLoad(), so a controller whose window was never loaded
    // has nothing to remove.
    if (themeToken_) NotificationCenter::distributedCenter().removeObserver(themeToken_);
    if (resizeToken_) NotificationCenter::defaultCenter().removeObserver(resizeToken_);
}

std::string AboutWindowController::contactAddress() { return TAVREN_CONTACT_EMAIL; }

void AboutWindowController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "AboutWindowController",
        {"window", "nameTextField", "versionTextField", "copyrightTextField", "websiteButton", "emailButton",
         "disclosureButton", "creditsTextView"},
        [](InterfaceLoader& loader) {
            // The owner may be null: the views are still built and adopted, but the early return
            // below then skips the connections.
            auto owner = loader.ownerAs<AboutWindowController>();
            const double h = foldedHeight;
            auto window = Window::create<AboutWindow>(Rect{0, 0, aboutWindowWidth, h},
                                                      WindowStyleMask::titled | WindowStyleMask::closable);
            loader.adopt(window);
            auto content = window->contentView();
            // Frames for the folded window; the controller lays them out again for every size of the window.
            auto icon = std::make_shared<AppIconView>(Rect{aboutWindowWidth / 2 - 40, h - 96, 80, 80});
            auto name = aboutLabel({20, h - 124, aboutWindowWidth - 40, 22}, Font::boldSystemFont(17));
            auto version = aboutLabel({20, h - 144, aboutWindowWidth - 40, 17}, Font::systemFont(11));
            auto copyright = aboutLabel({20, h - 164, aboutWindowWidth - 40, 17}, Font::systemFont(11));
            // The action strings here must match the names registered in make(), as the buttons
            // find their handlers by them.
            auto website = Button::make("", "visitWebSite:", {20, h - 190, aboutWindowWidth / 2 - 25, 20});
            auto email = Button::make("", "sendEmail:", {aboutWindowWidth / 2 + 5, h - 190, aboutWindowWidth / 2 - 25, 20});
            auto disclosure = Button::make("", "disclosureButtonClicked:", {20, h - 226, 160, 24});
            // This type keeps the button's state between clicks: 1 when pushed on, which
            // resizeForDisclosureState() and layoutContent() read as unfolded.
            disclosure->setButtonType(ButtonType::pushOnPushOff);
            auto scroll = std::make_shared<ScrollView>(Rect{0, 0, aboutWindowWidth, h - 240});
            auto credits = std::make_shared<CreditsTextView>(Rect{0, 0, aboutWindowWidth - 16, 0});
            scroll->setDocumentView(credits);
            for (const auto& view : std::vector<std::shared_ptr<View>>{icon, name, version, copyright, website, email,
                                                                        disclosure}) {
                loader.adopt(view);
                content->addSubview(view);
            }
            loader.adopt(scroll);
            loader.adopt(credits);
            content->addSubview(scroll);
            for (const auto& button : {website, email, disclosure}) button->setTarget(owner);
            if (!owner) return;
            loader.connect("window", [&] { owner->setWindow(window); });
            loader.connect("nameTextField", owner->nameTextField, name);
            loader.connect("versionTextField", owner->versionTextField, version);
            loader.connect("copyrightTextField", owner->copyrightTextField, copyright);
            loader.connect("websiteButton", owner->websiteButton, website);
            loader.connect("emailButton", owner->emailButton, email);
            loader.connect("disclosureButton", owner->disclosureButton, disclosure);
            loader.connect("creditsTextView", owner->creditsTextView, credits);
            // The icon view and the scroll view are not among the names listed for the builder, so
            // they are stored directly. Both are weak references, as are the labels and buttons;
            // the credits view is the one the controller shares ownership of.
            owner->iconView_ = icon;
            owner->creditsScrollView_ = scroll;
        });
}

void AboutWindowController::loadWindow() {
    // Registers the builder on first use, unless the caller has already done so.
    if (!InterfaceBuilder::isRegistered("AboutWindowController")) registerInterfaceBuilder();
    InterfaceBuilder::load("AboutWindowController", sharedAs<AboutWindowController>());
}

void AboutWindowController::windowDidLoad() {
    auto w = windowIfLoaded();
    w->setMovableByWindowBackground(true);
    // The height is set without animation and without holding the top edge, since center() places
    // the window further down. The credits are still empty at this point, which is why
    // layoutContent() runs again once they are read.
    resizeForDisclosureState(/*keepTopEdge*/ false);
    const std::string name = aboutInfoText("CFBundleName");
    if (auto field = nameTextField.lock()) field->setStringValue(name.empty() ? "Tavren" : name);
    if (auto field = versionTextField.lock()) field->setStringValue(Application::aboutVersionText());
    if (auto field = copyrightTextField.lock()) field->setStringValue(aboutInfoText("NSHumanReadableCopyright"));
    w->setTitle("About " + (name.empty() ? std::string("Tavren") : name));
    // The web site in the link colour, and the e-mail button, only when the build names them.
    if (auto button = websiteButton.lock()) {
        const auto address = Application::webSiteAddress();
        button->setAttributedTitle(AttributedString::fromUtf8(
            address, {{TextAttribute::font, Font::systemFont(11)}, {TextAttribute::foregroundColor, Color{0, 0.41, 0.85, 1}}}));
        button->setBordered(false);
        button->setHidden(address.empty());
    }
    if (auto button = emailButton.lock()) {
        button->setTitle("Write to Us");
        button->setHidden(contactAddress().empty());
    }
    if (auto button = disclosureButton.lock()) button->setTitle("Credits");
    if (auto path = Bundle::main().pathForResource("Credits", "rtf")) {
        std::ifstream in(*path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // A file that did not open leaves the stream failed without reaching its end, so the
        // credits stay as they were and the rest of the window still loads.
        if (in || in.eof()) {
            creditsTextView->setTextStorage(readRichText(bytes.str()));
            // Must follow setTextStorage(), because the handler recolours the stored text and
            // returns at once when there is none.
            appleInterfaceThemeChanged();
        }
    }
    layoutContent();
    // Centring comes after the height is set, as it depends on the final size.
    w->center();
    std::weak_ptr<AboutWindowController> weak = sharedAs<AboutWindowController>();
    // The theme notification comes from outside the process, hence the distributed center; the
    // resize notification below is the program's own and is limited to this window.
    themeToken_ = NotificationCenter::distributedCenter().addObserver(
        "AppleInterfaceThemeChangedNotification", nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->appleInterfaceThemeChanged();
        });
    // The desktop may give the window another size than asked (a wider title bar): the layout follows.
    resizeToken_ = NotificationCenter::defaultCenter().addObserver(
        Window::didResizeNotification, w, [weak](const Notification&) {
            if (auto self = weak.lock()) self->layoutContent();
        });
}

// The upper part keeps its place under the title bar, centred in the width, and fits the folded height less a title
// bar (the disclosure button shows whether or not the desktop counts its title bar in the window's height); the
// credits take the rest below it, showing their beginning.
void AboutWindowController::layoutContent() {
    auto w = windowIfLoaded();
    auto content = w ? w->contentView() : nullptr;
    if (!content) return;
    const double width = content->frame().size.width, height = content->frame().size.height;
    if (auto icon = iconView_.lock()) icon->setFrame({std::round(width / 2 - 32), height - 76, 64, 64});
    // Each number is the distance from the top of the content to the label's bottom edge, as y
    // grows upward. In content 256 high the name's bottom is at 156, and its height of 22 takes it
    // to 178, just under the icon's lower edge at 180.
    const std::pair<std::weak_ptr<TextField>*, double> labels[] = {
        {&nameTextField, 100}, {&versionTextField, 118}, {&copyrightTextField, 136}};
    for (const auto& [label, fromTop] : labels)
        if (auto field = label->lock())
            field->setFrame({20, height - fromTop, width - 40, field->frame().size.height});
    // Two equal columns with margins of 20 and a gap of 10: a width of 420 gives 185 each, so the
    // e-mail button starts at 215 and ends at 400.
    const double half = std::floor((width - 50) / 2);
    if (auto button = websiteButton.lock()) button->setFrame({20, height - 160, half, 20});
    if (auto button = emailButton.lock()) button->setFrame({30 + half, height - 160, half, 20});
    if (auto button = disclosureButton.lock()) button->setFrame({20, height - 192, 160, 24});
    auto scroll = creditsScrollView_.lock();
    if (!scroll || !creditsTextView) return;
    // The credits area ends 8 below the disclosure button. Content 600 high leaves 400 for it;
    // content lower than 200 leaves none rather than a negative height.
    const double visible = std::max(0.0, height - 200);
    scroll->setFrame({0, 0, width, visible});
    // Folded, the credits are not shown at all.
    auto disclosure = disclosureButton.lock();
    scroll->setHidden(!disclosure || disclosure->state() != 1);
    // The 16 taken from the width leaves room beside the text for the scroller.
    const double textHeight = creditsTextHeight(creditsTextView->textStorage(), width - 16 - 2 * aboutCreditsMargin);
    creditsTextView->setFrame({0, 0, width - 16, std::max(visible, textHeight + 16)});
    // The beginning of the text is at the highest y, so showing it means scrolling up by whatever
    // does not fit. A document 900 high in a visible 400 scrolls to 500; one that fits scrolls to
    // 0.
    scroll->scrollToPoint({0, std::max(0.0, creditsTextView->frame().size.height - visible)});
}

void AboutWindowController::resizeForDisclosureState(bool keepTopEdge) {
    auto w = windowIfLoaded();
    auto button = disclosureButton.lock();
    if (!w || !button) return;
    const double target = button->state() == 1 ? unfoldedHeight : foldedHeight;
    Rect frame = w->frame();
    // Positive when unfolding, negative when folding. Because the origin is the bottom-left
    // corner, going from 256 to 600 lowers it by 344 so that the title bar stays where it was, and
    // folding raises it again.
    const double difference = target - frame.size.height;
    if (keepTopEdge) frame.origin.y -= difference;
    frame.size.height = target;
    w->setFrame(frame, /*display*/ true, /*animate*/ keepTopEdge);
    // Called directly because the first resize happens before the resize observer exists.
    layoutContent();
}

void AboutWindowController::disclosureButtonClicked(Object*) { resizeForDisclosureState(/*keepTopEdge*/ true); }

// The credits follow the system's appearance (never the player's own theme setting): black on light, white on dark.
void AboutWindowController::appleInterfaceThemeChanged() {
    if (!creditsTextView) return;
    // Works on a copy and stores it back through setTextStorage(), which also asks for a redraw.
    // The colour covers the whole length, so colours set in the credits file are replaced.
    auto text = creditsTextView->textStorage();
    if (text.empty()) return;
    const bool dark = currentTheme(*UserDefaults::standard()) == Theme::dark;
    text.addAttribute(TextAttribute::foregroundColor, dark ? Color::whiteColor() : Color::black(), {0, text.length()});
    creditsTextView->setTextStorage(std::move(text));
}

void AboutWindowController::visitWebSite(Object*) {
    auto button = websiteButton.lock();
    if (!button) return;
    // The button's title is itself the address to open, so windowDidLoad() must keep it exactly
    // the address, with no added words.
    const auto& title = button->buttonCell()->attributedTitle();
    const std::string address = title ? title->utf8() : std::string();
    if (!address.empty()) Workspace::openURL(address);
}

void AboutWindowController::sendEmail(Object*) {
    const auto address = contactAddress();
    if (!address.empty()) Workspace::openURL("mailto:" + address);
}

}  // namespace tavren
