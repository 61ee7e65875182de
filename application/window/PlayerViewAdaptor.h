#pragma once
// What the player window needs of its content view: the player layer it shows, the status-message overlay, the
// binding to a document, the hold on the controls during a screenshot and the rectangle of the picture. The player
// view answers it through an adaptor; until a window gets one, BasicPlayerView (a layer-backed view that shows the
// player layer and nothing else) stands in, so a document's window always shows its picture.
#include <functional>
#include <memory>
#include <optional>

#include "application/document/PlayerWindow.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/window/view/PlayerView.h"
#include "platform/appkit/View.h"

namespace tavren {

class PlayerViewAdaptor {
public:
    virtual ~PlayerViewAdaptor() = default;
    virtual std::shared_ptr<platform::View> view() const = 0;
    virtual std::shared_ptr<PlayerLayer> playerLayer() const = 0;
    virtual std::shared_ptr<MessageOSD> messageOSD() const = 0;
    // The player view shows the document (detaching from the one it showed); none detaches it.
    virtual void setDocument(const std::shared_ptr<Document>& document) = 0;
    // The controls (bars and panel) stay hidden while this is set.
    virtual bool preventsShowUI() const = 0;
    virtual void setPreventsShowUI(bool on) = 0;
    // Whether the bars and the panel are all hidden.
    virtual bool isUIHidden() const { return true; }
    virtual void showUI() {}
    virtual void hideUI(std::function<void()> completion) {
        if (completion) completion();
    }
    virtual bool isAnimatingUI() const { return false; }
    virtual void hideSeekToolTip() {}
    virtual bool isPanelShown() const { return false; }
    virtual void closePanel() {}
    virtual void setTitleBarHidden(bool) {}
    // Where the picture is drawn, in the window's coordinates (y up); nothing without a picture.
    virtual std::optional<platform::Rect> videoRectInWindow() const;
    // The view's own message overlay shows a message or adds a submessage; false when it has none of its own.
    virtual bool setMessage(const std::string&, const std::string&, bool) { return false; }
    virtual bool addSubmessage(const std::string&) { return false; }
    // Rebuilds the full-screen time overlay when the view shows one.
    virtual void refreshFullScreenTimeOSD() {}
    // The styles the user edited for the status message and the full-screen time (a view without the overlay
    // skips it).
    virtual void setMessageStyle(const SubtitleStyle&) {}
    virtual void setFullScreenTimeStyle(const SubtitleStyle&) {}
};

// A content view that only shows a player layer (filling its bounds) and keeps a message overlay model.
class BasicPlayerView final : public platform::View, public PlayerViewAdaptor {
public:
    static std::shared_ptr<BasicPlayerView> make(platform::Rect frame);
    explicit BasicPlayerView(platform::Rect frame);
    std::string className() const override { return "BasicPlayerView"; }

    std::shared_ptr<platform::View> view() const override;
    std::shared_ptr<PlayerLayer> playerLayer() const override { return playerLayer_; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return messageOSD_; }
    void setDocument(const std::shared_ptr<Document>& document) override { document_ = document; }
    std::shared_ptr<Document> document() const { return document_.lock(); }
    bool preventsShowUI() const override { return preventsShowUI_; }
    void setPreventsShowUI(bool on) override { preventsShowUI_ = on; }

    void setFrame(platform::Rect frame) override;
    bool isOpaque() const override { return true; }
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;

private:
    void layoutPlayerLayer();
    std::shared_ptr<PlayerLayer> playerLayer_ = PlayerLayer::make();
    std::shared_ptr<MessageOSD> messageOSD_ = std::make_shared<MessageOSD>();
    std::weak_ptr<Document> document_;
    bool preventsShowUI_ = false;
};

// The product's player view seen through the adaptor.
class PlayerViewBridge final : public PlayerViewAdaptor {
public:
    explicit PlayerViewBridge(std::shared_ptr<PlayerView> view) : view_(std::move(view)) {}
    const std::shared_ptr<PlayerView>& playerView() const { return view_; }

    std::shared_ptr<platform::View> view() const override { return view_; }
    std::shared_ptr<PlayerLayer> playerLayer() const override { return view_->playerLayer(); }
    std::shared_ptr<MessageOSD> messageOSD() const override { return view_->messageOSD(); }
    void setDocument(const std::shared_ptr<Document>& document) override { view_->setDocument(document); }
    bool preventsShowUI() const override { return view_->preventsShowUI(); }
    void setPreventsShowUI(bool on) override { view_->setPreventsShowUI(on); }
    bool isUIHidden() const override;
    void showUI() override { view_->showUI(); }
    void hideUI(std::function<void()> completion) override { view_->hideUI(std::move(completion)); }
    bool isAnimatingUI() const override { return view_->animationStates() != 0; }
    bool isPanelShown() const override { return view_->shownPanelKind().has_value(); }
    void closePanel() override { view_->closePanel(); }
    void hideSeekToolTip() override;
    void setTitleBarHidden(bool hidden) override;
    std::optional<platform::Rect> videoRectInWindow() const override;
    bool setMessage(const std::string& title, const std::string& info, bool digits) override {
        view_->messageOSD()->setMessage(title, info, digits);
        return true;
    }
    bool addSubmessage(const std::string& text) override {
        view_->messageOSD()->addSubmessage(text);
        return true;
    }
    void refreshFullScreenTimeOSD() override;
    void setMessageStyle(const SubtitleStyle& style) override { view_->messageOSD()->setStyle(style); }
    void setFullScreenTimeStyle(const SubtitleStyle& style) override {
        const auto& osd = view_->fullScreenTimeOSD();
        if (!osd || osd->style() == style) return;
        osd->setStyle(style);
        osd->updateContents();
    }

private:
    std::shared_ptr<PlayerView> view_;
};

// The content of a new player window: the player view loaded through its interface builder.
std::shared_ptr<PlayerViewAdaptor> makePlayerViewAdaptor(platform::Rect frame);

}  // namespace tavren
