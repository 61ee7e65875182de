/*
 * Walks a view tree by recursion, testing every visited view with a dynamic cast and ending at the
 * first match.
 */
#include "application/panels/media/PanelHost.h"

#include "platform/appkit/View.h"

namespace tavren {

std::shared_ptr<PanelHost> findPanelHost(const std::shared_ptr<platform::View>& view) {
    if (!view) return nullptr;
    if (auto host = std::dynamic_pointer_cast<PanelHost>(view)) return host;
    for (const auto& sub : view->subviews())
        if (auto host = findPanelHost(sub)) return host;
    return nullptr;
}

}  // namespace tavren
