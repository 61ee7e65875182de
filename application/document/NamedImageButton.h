#pragma once
// What the document needs of a button that shows one of the application's pictures by name, tinted or not (the
// panels' themed ImageButton implements it), so the document updates such buttons without knowing the panels.
#include <string>

namespace tavren {

class NamedImageButton {
public:
    virtual ~NamedImageButton() = default;
    // Shows the named picture, then tints it or not, rebuilding the button's images after each.
    virtual void showNamedImage(const std::string& name, bool tinted) = 0;
    // Tints the picture when `on` holds and the button is enabled (plain otherwise), and rebuilds the images.
    virtual void setTintedWhileEnabled(bool on) = 0;
};

}  // namespace tavren
