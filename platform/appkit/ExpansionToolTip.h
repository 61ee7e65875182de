#pragma once
// Expansion tool tips: while the pointer rests on a text field too narrow for its text (one whose cell allows such
// tips), a tip over the field shows the whole text. The model decides which field and where (the cell's
// expansionFrameWithFrame) and follows the pointer; the host shows a borderless window of that frame, above every
// other, that the field's cell draws (drawWithExpansionFrame). Without a host presenter the tip is only recorded, so
// tests read and render it as the host would.
#include <memory>
#include <optional>

#include "platform/appkit/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform {

class GraphicsContext;
class TextField;
class Window;

struct ExpansionToolTip {
    std::weak_ptr<Window> window;
    std::weak_ptr<TextField> field;
    // The tip's frame in the window (y-up) and on the screen.
    Rect frameInWindow;
    Rect screenFrame;

    // Draws the tip into a context whose origin is the tip's bottom-left corner (the cell draws in (0, 0, w, h)).
    // Nothing when the field is gone.
    void draw(GraphicsContext& context) const;
    // The tip as the host paints it, at a scale (an invalid image when the field is gone).
    Image render(double scale = 1) const;
};

class ExpansionToolTipPresenter {
public:
    virtual ~ExpansionToolTipPresenter() = default;
    // Shows the tip (replacing any shown) or hides it.
    virtual void show(const ExpansionToolTip& tip) = 0;
    virtual void hide() = 0;
};

namespace expansionToolTips {

// The host installs its presenter once (null: record only).
void setPresenter(std::shared_ptr<ExpansionToolTipPresenter> presenter);
// The tip for the pointer at a point of a window: the deepest visible text field under it whose cell gives an
// expansion frame. Nothing otherwise, and nothing while that field is being edited.
std::optional<ExpansionToolTip> tipAt(Window& window, Point locationInWindow);
// The window reports every pointer move inside it; the tip follows (shown, moved to another field, or hidden).
void pointerMoved(Window& window, Point locationInWindow);
// A press, the pointer leaving the window, or the window closing hides the tip of that window.
void hide(const Window& window);
// The tip shown now.
std::optional<ExpansionToolTip> current();

}  // namespace expansionToolTips

}  // namespace platform
