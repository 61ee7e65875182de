/*
 * Binds a control panel to a player window and finds the panel that encloses a view; a new panel
 * starts with dark menu and panel styles.
 */
#include "application/panels/media/PanelView.h"

namespace tavren {

using namespace platform;

PanelView::PanelView(Rect frame)
    : ThemeView(frame),
      menuStyle(std::make_shared<MenuStyle>(Theme::dark)),
      panelStyle(std::make_shared<PanelStyle>(Theme::dark)) {}

void PanelView::setPlayerWindow(const std::shared_ptr<PlayerWindow>& window) {
    // Detaching comes before the member changes, so playerWindow() still returns the old window
    // inside detach.
    if (auto old = playerWindow_.lock()) detach(old);
    playerWindow_ = window;
    if (window) attach(window);
}

std::shared_ptr<PanelView> PanelView::enclosing(const View& view) {
    for (auto v = view.superview(); v; v = v->superview())
        if (auto panel = std::dynamic_pointer_cast<PanelView>(v)) return panel;
    return nullptr;
}

}  // namespace tavren
