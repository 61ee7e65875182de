#include "application/panels/themed/ThemeView.h"

#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/TextButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/ThemeSliderCell.h"
#include "application/panels/themed/ThemeSupport.h"
#include "platform/appkit/Slider.h"

namespace tavren {

using namespace platform;

std::shared_ptr<VisualEffectView> ThemeView::backdrop() const {
    if (subviews().empty()) return nullptr;
    return std::dynamic_pointer_cast<VisualEffectView>(subviews().front());
}

bool ThemeView::usesSolidBackground() const { return backdrop() == nullptr; }

void ThemeView::setCornerRadius(double radius) {
    if (auto b = backdrop()) b->setCornerRadius(radius);
}

void ThemeView::applyTheme(Theme newTheme, bool transparentBackground) {
    theme = newTheme;
    if (transparentBackground) {
        if (auto b = backdrop()) b->removeFromSuperview();
    } else if (auto b = backdrop()) {
        b->setMaterial(10);
    } else {
        auto effect = std::make_shared<VisualEffectView>(bounds());
        effect->setBlendingMode(VisualEffectView::BlendingMode::withinWindow);
        effect->setMaterial(10);
        effect->setState(VisualEffectView::State::active);
        effect->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
        effect->setWantsLayer(true);
        addSubview(effect, Ordering::below, nullptr);
        effect->setCornerRadius(5);
    }
    applyThemeToSubviews(newTheme, transparentBackground);
}

void ThemeView::applyThemeToSubviews(Theme newTheme, bool transparentBackground) {
    themeSubviewsOf(*this, newTheme, transparentBackground);
}

void ThemeView::themeSubviewsOf(View& view, Theme newTheme, bool transparent) {
    auto subviews = view.subviews();
    for (auto& sub : subviews) {
        auto control = std::dynamic_pointer_cast<Control>(sub);
        if (!control) {
            // A plain view (a nested ThemeView included) is walked; its own theme and backdrop stay as they are.
            themeSubviewsOf(*sub, newTheme, transparent);
            continue;
        }
        if (auto image = std::dynamic_pointer_cast<ImageButton>(control)) {
            image->theme = newTheme;
            image->transparentBackground = transparent;
            image->updateImages();
        } else if (auto text = std::dynamic_pointer_cast<TextButton>(control)) {
            text->updateColors(newTheme, transparent);
        } else if (auto label = std::dynamic_pointer_cast<ThemeLabel>(control)) {
            label->applyTheme(newTheme, transparent);
        } else if (auto receiver = std::dynamic_pointer_cast<ThemeReceiver>(control)) {
            receiver->applyTheme(newTheme, transparent);
        } else if (auto slider = std::dynamic_pointer_cast<Slider>(control)) {
            if (auto cell = slider->cellAs<ThemeSliderCell>()) {
                cell->colors = ThemeSliderCell::Colors(newTheme, transparent);
                if (auto v = cell->controlView()) v->setNeedsDisplay(true);
            }
        }
        // Other controls are left alone, and so are their subviews.
    }
}

}  // namespace tavren
