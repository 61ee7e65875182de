#pragma once
// The window class of dialogs that run either as a sheet or as an application-modal window (closing it ends
// whichever runs), and the "NumberIsZero" value transformer that bindings use to enable or show a control only when
// a number is zero.
#include <any>
#include <string>

#include "platform/appkit/Control.h"
#include "platform/appkit/Window.h"

namespace tavren {

class ModalWindow : public platform::Window {
public:
    using platform::Window::Window;
    std::string className() const override { return "ModalWindow"; }
    // Attached as a sheet: the sheet parent ends the sheet with 0. Otherwise: the application stops its modal loop
    // with 0. Then the window closes. A sheet without a parent only closes.
    void close() override;
};

class NumberIsZeroTransformer : public platform::ValueTransformer {
public:
    std::string className() const override { return "NumberIsZeroTransformer"; }
    static constexpr const char* name = "NumberIsZero";
    bool allowsReverseTransformation() const override { return true; }
    // An integer gives whether it is 0; anything else, or nothing, gives nothing.
    std::any transformedValue(const std::any& value) const override;
    // A Boolean gives 0 for true and 1 for false; anything else gives nothing.
    std::any reverseTransformedValue(const std::any& value) const override;
    // Registers the transformer under its name (done at application start).
    static void registerTransformer();
};

}  // namespace tavren
