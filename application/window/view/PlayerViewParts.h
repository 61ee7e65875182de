#pragma once
// The small views of the player view's interface: the edge views that slide
// in from the top and bottom edges, the panel host, and the play-button group.
#include <functional>
#include <memory>
#include <optional>

#include "application/panels/media/PanelHost.h"
#include "application/panels/media/PanelView.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/TextButton.h"
#include "application/panels/themed/ThemeView.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/TrackingArea.h"

namespace tavren {

class PlayerWindow;

// A themed view pinned to one edge of the player view by a constraint; shown, hidden, faded or slid.
class PlayerViewEdgeView : public ThemeView {
public:
    using ThemeView::ThemeView;
    std::string className() const override { return "PlayerViewEdgeView"; }

    std::weak_ptr<platform::LayoutConstraint> edgeConstraint;
    // The edge constants count outwards from the edge the view is pinned to: a negative constant places the view
    // beyond that edge. A constraint on the top or right edge stores the opposite value (-1 here), since the layout
    // model measures y upwards and x to the right.
    double edgeSign = 1;
    // The edge constraint's constant, counted outwards (0 without a constraint).
    double edgeConstant() const;

    virtual double shownEdgeConstant() const { return 0; }
    virtual double hiddenEdgeConstant() const { return -22; }
    // Over the picture the view darkens it towards the edge it is pinned to (a gradient standing for the vibrant
    // material behind the bars), so white controls stay readable over a bright picture.
    std::function<bool()> darkensPicture;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    virtual void show();
    virtual void hide();
    virtual void slideIn(double duration);
    virtual void slideOut(double duration);
    virtual void fadeIn(double duration);
    virtual void fadeOut(double duration);
    // A slide or fade out is under way (the view still shows until it ends).
    bool isLeaving() const { return leaving_; }
    // Any showing or hiding made after a slide or fade out began wins over it: the leave's end hides nothing then.
    void setHidden(bool hidden) override;

protected:
    void setEdgeConstant(double value);

private:
    unsigned transitions_ = 0;
    bool leaving_ = false;
    // Starts a leave; the view is hidden at its end unless something showed or hid it meanwhile.
    void leave(double duration, const std::function<void(platform::View&)>& animate);
};

// Fades of any view: when hidden, alpha 0, unhide and animate to 1; when visible, animate to 0 and hide.
void fadeInView(const std::shared_ptr<platform::View>& view, double duration);
void fadeOutView(const std::shared_ptr<platform::View>& view, double duration);

// The host of the one control panel shown, beside the player view's right or left edge.
class PlayerViewPanel : public PlayerViewEdgeView, public PanelHost {
public:
    using PlayerViewEdgeView::PlayerViewEdgeView;
    std::string className() const override { return "PlayerViewPanel"; }

    static constexpr double barHeight = 24;
    static constexpr double panelCornerRadius = 5;

    std::shared_ptr<ImageButton> button;
    std::shared_ptr<PanelView> view;
    platform::LayoutConstraintPtr leftConstraint, rightConstraint, widthConstraint, heightConstraint;
    platform::LayoutConstraintPtr fixedTopConstraint, flexibleTopConstraint, fixedBottomConstraint,
        flexibleBottomConstraint;
    // What attach reads of the player view: its upper-view height, panel-bar, seek-bar and volume-bar heights.
    double upperViewHeight = 0, panelBarHeight = 0, seekBarHeight = 0, volumeBarHeight = 0;

    double cornerRadius() const { return panelCornerRadius; }
    double shownEdgeConstant() const override { return -cornerRadius(); }
    double hiddenEdgeConstant() const override { return -frame().size.width; }
    void show() override;
    void slideIn(double duration) override;
    void fadeIn(double duration) override;

    void awakeFromNib() override;
    void resetConstraints();
    void attach(const std::shared_ptr<ImageButton>& button, const std::shared_ptr<PanelView>& view);
    void detach();
    void setSize(const PanelView& view);
    // PanelHost
    std::shared_ptr<PanelView> hostedPanel() const override { return view; }
    void fitToPanel(const PanelView& panel) override { setSize(panel); }
    platform::Rect shownFrame() const;
    double bottomInset() const { return seekBarHeight + 2 + volumeBarHeight + 8; }
    // The panel's constants count inwards from the edge of the player view they pin (a negative one reaches beyond
    // it); the layout model measures y upwards and x to the right, so a top or right constraint stores the opposite.
    static void setInset(const platform::LayoutConstraintPtr& constraint, double inset);
    static double inset(const platform::LayoutConstraintPtr& constraint);
    // The height the panel may take between its top and bottom attachments.
    double availableHeight() const;
    double topInset() const { return upperViewHeight + 8; }
};

// The play button with the play-speed button and frame-rate label, which show while the mouse is over the group.
class PlayButtonView : public ThemeView {
public:
    using ThemeView::ThemeView;
    std::string className() const override { return "PlayButtonView"; }

    std::weak_ptr<ImageButton> playButton;
    std::weak_ptr<PlaySpeedButton> playSpeedButton;
    std::weak_ptr<FrameRateLabel> frameRateLabel;
    platform::TrackingAreaPtr trackingArea;

    void awakeFromNib() override;
    void applyTheme(Theme theme, bool transparentBackground) override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
};

}  // namespace tavren
