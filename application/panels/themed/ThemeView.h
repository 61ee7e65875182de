#pragma once
// The base of the player view's bars and title bar: an optional visual-effect backdrop (its first subview) and the
// theme handed down to the themed controls inside.
#include "application/foundation/AppEnums.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/View.h"

namespace tavren {

class ThemeView : public platform::View {
public:
    using platform::View::View;
    std::string className() const override { return "ThemeView"; }

    Theme theme = Theme::dark;

    // True when there is no visual-effect backdrop (no subviews, or a first subview of another kind).
    virtual bool usesSolidBackground() const;
    // Sets the backdrop's corner radius (nothing without a backdrop; the value is not kept).
    virtual void setCornerRadius(double radius);
    // Stores the theme, installs, updates or removes the backdrop, then themes the subviews. Subclasses end their
    // overrides by calling this.
    virtual void applyTheme(Theme theme, bool transparentBackground);
    void applyThemeToSubviews(Theme theme, bool transparentBackground);
    // The backdrop, or nothing.
    std::shared_ptr<platform::VisualEffectView> backdrop() const;

private:
    void themeSubviewsOf(platform::View& view, Theme theme, bool transparentBackground);
};

}  // namespace tavren
