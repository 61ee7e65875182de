/*
 * Connects colour wells, the shared colour and font panels and the font manager to presenters that
 * put the panels on screen. A clicked well makes itself the colour panel's active well and target,
 * and pickColor later carries the chosen colour back to it. A font choice goes through the font
 * manager, which stores it before sending its action. The panels hold just the values and the
 * visible flag; they still work without a presenter, but nothing is shown.
 */
#include "platform/appkit/ColorPanels.h"

#include "platform/graphics/GraphicsContext.h"

namespace platform {

namespace {

// Each pointer stays null until something is installed or first asked for, so a presenter can be
// set before its panel exists.
struct SharedPanels {
    std::shared_ptr<ColorPanel> colorPanel;
    std::shared_ptr<ColorPanel::Presenter> colorPresenter;
    std::shared_ptr<FontPanel> fontPanel;
    std::shared_ptr<FontPanel::Presenter> fontPresenter;
    std::shared_ptr<FontManager> fontManager;
};

// Built on the first call, which spares callers in other static initialisers from depending on
// initialisation order.
SharedPanels& sharedPanels() {
    static SharedPanels panels;
    return panels;
}

}  // namespace

// --- ColorWell ----------------------------------------------------------------------------------------------------

ColorWell::ColorWell(Rect frame) : Control(frame) {}

ColorWell::~ColorWell() = default;

void ColorWell::setColor(const Color& color) {
    color_ = color;
    setNeedsDisplay(true);
}

// The well must be owned by a shared_ptr, since it hands itself to the panel as active well and
// target.
void ColorWell::activate(bool) {
    auto panel = ColorPanel::shared();
    // Has to come before setActiveWell: afterwards the previous well could no longer be found and
    // would stay marked active. Its deactivate also clears the panel's target, which is then set
    // anew below.
    if (auto previous = panel->activeWell(); previous && previous.get() != this) previous->deactivate();
    auto self = std::static_pointer_cast<ColorWell>(shared_from_this());
    active_ = true;
    panel->setActiveWell(self);
    panel->setTarget(self);
    panel->setAction("takeColorFrom:");
    // Set before orderFront, so a presenter showing the panel finds the well's colour already
    // there.
    panel->setColor(color_);
    panel->orderFront();
    setNeedsDisplay(true);
}

// The panel stays open; with its target cleared, a later pickColor just stores the colour.
void ColorWell::deactivate() {
    if (!active_) return;
    active_ = false;
    // Asking first avoids creating a panel merely to detach from it.
    if (ColorPanel::sharedExists()) {
        auto panel = ColorPanel::shared();
        // Another well may have taken over the panel by now, and its registration must be left
        // alone.
        if (panel->activeWell().get() == this) {
            panel->setActiveWell(nullptr);
            panel->setTarget(nullptr);
        }
    }
    setNeedsDisplay(true);
}

// Reports the change as the user's, which setColor alone does not do.
void ColorWell::takeColorFrom(ColorPanel& panel) {
    setColor(panel.color());
    userChangedValue(true);
}

// A click toggles the well. A disabled well ignores it, even while active.
void ColorWell::clicked() {
    if (!isEnabled()) return;
    if (active_) deactivate();
    else activate(true);
}

void ColorWell::draw(GraphicsContext& context, Rect) {
    const Rect b = bounds();
    // The darker border marks the active well.
    context.setFillColor(Color::white(active_ ? 0.55 : 0.75));
    context.fillRect(b);
    const Rect inner = b.insetBy(3, 3);
    // A chequer under the colour shows its transparency.
    context.setFillColor(Color::whiteColor());
    context.fillRect(inner);
    context.setFillColor(Color::white(0.8));
    const double half = inner.size.height / 2;
    for (double x = inner.minX(); x < inner.maxX(); x += half * 2)
        context.fillRect(Rect{x, inner.minY(), std::min(half, inner.maxX() - x), half});
    context.setFillColor(color_);
    context.fillRect(inner);
}

// A "value" that does not hold a Color leaves the well as it is. Nothing is reported through
// userChangedValue, so a colour arriving from the binding is not taken for a user's edit.
void ColorWell::applyBoundValue(const std::string& binding, const std::any& value) {
    if (binding == "value") {
        if (const auto* c = std::any_cast<Color>(&value)) setColor(*c);
        return;
    }
    Control::applyBoundValue(binding, value);
}

std::any ColorWell::objectValueForBinding() const { return color_; }

std::any ColorWell::valueForKey(const std::string& key) const {
    if (key == "color") return color_;
    return Control::valueForKey(key);
}

// --- ColorPanel -----------------------------------------------------------------------------------------------------

void ColorPanel::setPresenter(std::shared_ptr<Presenter> presenter) { sharedPanels().colorPresenter = std::move(presenter); }

// Once made, the panel is kept for the rest of the run, so sharedExists does not go back to false.
std::shared_ptr<ColorPanel> ColorPanel::shared() {
    auto& panels = sharedPanels();
    if (!panels.colorPanel) panels.colorPanel = std::make_shared<ColorPanel>();
    return panels.colorPanel;
}

bool ColorPanel::sharedExists() { return sharedPanels().colorPanel != nullptr; }

// Changes the colour without sending the action. A hidden panel does not tell its presenter; the
// colour is there for it at the next orderFront.
void ColorPanel::setColor(const Color& color) {
    color_ = color;
    if (auto presenter = sharedPanels().colorPresenter; presenter && visible_) presenter->update(*this);
}

void ColorPanel::setShowsAlpha(bool on) {
    showsAlpha_ = on;
    if (auto presenter = sharedPanels().colorPresenter; presenter && visible_) presenter->update(*this);
}

// The flag is set first, so a setColor made from within show already reaches the presenter.
// Calling this on a visible panel shows it again.
void ColorPanel::orderFront(Object*) {
    visible_ = true;
    if (auto presenter = sharedPanels().colorPresenter) presenter->show(*this);
}

void ColorPanel::orderOut(Object*) {
    if (!visible_) return;
    // Cleared before hide, so a presenter that calls orderOut again from there returns at the test
    // above.
    visible_ = false;
    if (auto presenter = sharedPanels().colorPresenter) presenter->hide(*this);
}

// The entry for a colour chosen by the user: unlike setColor it sends the action, and it does not
// call the presenter's update.
void ColorPanel::pickColor(const Color& color) {
    color_ = color;
    // Holds the panel alive while the receiver runs, in case that code drops its last other
    // reference.
    auto keep = shared_from_this();
    // A well that is both active and target is called directly with the panel; other receivers get
    // the action by name.
    if (auto well = activeWell(); well && action_ == "takeColorFrom:" && target().get() == well.get()) {
        well->takeColorFrom(*this);
        return;
    }
    if (auto t = target(); t && !action_.empty()) t->perform(action_, this);
}

// --- FontPanel and FontManager --------------------------------------------------------------------------------------

void FontPanel::setPresenter(std::shared_ptr<Presenter> presenter) { sharedPanels().fontPresenter = std::move(presenter); }

std::shared_ptr<FontPanel> FontPanel::shared() {
    auto& panels = sharedPanels();
    if (!panels.fontPanel) panels.fontPanel = std::make_shared<FontPanel>();
    return panels.fontPanel;
}

bool FontPanel::sharedExists() { return sharedPanels().fontPanel != nullptr; }

void FontPanel::orderFront(Object*) {
    visible_ = true;
    if (auto presenter = sharedPanels().fontPresenter) presenter->show(*this);
}

void FontPanel::orderOut(Object*) {
    if (!visible_) return;
    visible_ = false;
    if (auto presenter = sharedPanels().fontPresenter) presenter->hide(*this);
}

// The panel keeps no font of its own, so it cannot disagree with the manager.
std::optional<Font> FontPanel::panelFont() const { return FontManager::shared()->selectedFont(); }

void FontPanel::pickFont(const Font& font) {
    auto manager = FontManager::shared();
    // Stored before the action goes out, because a receiver that calls convertFont in response
    // must get the new font.
    manager->setSelectedFont(font, false);
    manager->sendAction();
}

std::shared_ptr<FontManager> FontManager::shared() {
    auto& panels = sharedPanels();
    if (!panels.fontManager) panels.fontManager = std::make_shared<FontManager>();
    return panels.fontManager;
}

void FontManager::setSelectedFont(const Font& font, bool isMultiple) {
    selected_ = font;
    multiple_ = isMultiple;
    // Tested first so that setting a font does not create the panel.
    if (FontPanel::sharedExists()) {
        auto panel = FontPanel::shared();
        if (auto presenter = sharedPanels().fontPresenter; presenter && panel->isVisible()) presenter->update(*panel);
    }
}

// The chosen font replaces the given one entirely, size included; without a choice the given font
// comes back.
Font FontManager::convertFont(const Font& font) const { return selected_ ? *selected_ : font; }

// False means there was no target or action, or that perform itself returned false.
bool FontManager::sendAction() {
    auto t = target();
    if (!t || action_.empty()) return false;
    auto keep = shared_from_this();
    return t->perform(action_, this);
}

}  // namespace platform
