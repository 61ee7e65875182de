#pragma once
// What the themed controls ask of the windows and controls around them.
#include "application/foundation/AppEnums.h"

#include <memory>

namespace platform {
class ViewController;
class Window;
}

namespace tavren {

class PanelView;

// The inspector's window class derives from this, so that themed controls can tell it from other windows.
class InspectorWindowKind {
public:
    virtual ~InspectorWindowKind() = default;
    // The repeat-range popover controller opened for the inspector's range-repeat button: the inspector keeps it
    // (weakly), so that it can hand it the next main window's document.
    virtual std::shared_ptr<platform::ViewController> rangeRepeatUI() const { return nullptr; }
    virtual void setRangeRepeatUI(const std::shared_ptr<platform::ViewController>&) {}
    // The panel the inspector shows now (the one whose tab button is tinted), if any.
    virtual std::shared_ptr<PanelView> shownPanel() const { return nullptr; }
    // The main player window's picture changed size: the inspector's video panel shows the new size.
    virtual void updateVideoPanel() {}
};

bool isInspectorWindow(const platform::Window* window);

// A control that themes parts of its own when a ThemeView hands the theme down (the seek slider, its cell and its
// time tool tip).
class ThemeReceiver {
public:
    virtual ~ThemeReceiver() = default;
    virtual void applyTheme(Theme theme, bool transparentBackground) = 0;
};

}  // namespace tavren
