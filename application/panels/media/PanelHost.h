#pragma once
// The view that hosts the control panel shown beside a player view (the player view's PlayerViewPanel), as the
// panels reach it: a panel whose rows changed asks its host to fit its height again. Main thread only.
#include <memory>

namespace platform {
class View;
}

namespace tavren {

class PanelView;

class PanelHost {
public:
    virtual ~PanelHost() = default;
    // The panel the host shows, if any.
    virtual std::shared_ptr<PanelView> hostedPanel() const = 0;
    // Sizes the host to the panel's height, within the height it may take.
    virtual void fitToPanel(const PanelView& panel) = 0;
};

// The first host in the view's tree (the view itself, then its subviews, depth first); none without one.
std::shared_ptr<PanelHost> findPanelHost(const std::shared_ptr<platform::View>& view);

}  // namespace tavren
