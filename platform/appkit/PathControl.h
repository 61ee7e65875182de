#pragma once
// A path control used as a click-to-choose button for a file or a folder: it shows a URL's path (or a placeholder),
// draws itself as a filled, shadowed button that lights up while pressed, sends its button action to its target on a
// single click (the owner typically runs an open panel), and accepts a dropped item only when it is one existing local
// file or folder of the kinds it is for. Every URL change through setURL is told to urlDidChange.
#include <functional>
#include <optional>

#include "platform/appkit/Control.h"
#include "platform/foundation/URL.h"

namespace platform {

class PathControl : public Control {
public:
    // What a drop may be.
    enum PathType : unsigned { file = 1, folder = 2 };

    explicit PathControl(Rect frame = {});
    std::string className() const override { return "PathControl"; }

    unsigned pathTypes = file | folder;
    std::function<void(const std::optional<URL>&)> urlDidChange;
    // Sent to the target on a single click (the control's own action is not used).
    Selector buttonAction;

    const std::optional<URL>& url() const { return url_; }
    void setURL(std::optional<URL> url);
    const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(std::string text);
    // What the control shows: the URL's path, or the placeholder.
    std::string displayedText() const;

    // The drop it would take: copy for exactly one dropped URL naming an existing local file or folder whose kind
    // the control is for; none otherwise.
    DragOperation validateDrop(const std::vector<std::optional<std::string>>& droppedURLs) const;

    void updateTrackingAreas() override;
    void mouseEntered(const Event& event) override {}
    void mouseExited(const Event& event) override;
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override {}
    void mouseUp(const Event& event) override;
    void draw(GraphicsContext& context, Rect dirtyRect) override;

    DragOperation draggingEntered(DraggingInfo& info) override;
    DragOperation draggingUpdated(DraggingInfo& info) override { return draggingEntered(info); }
    bool performDragOperation(DraggingInfo& info) override;

private:
    static std::vector<std::optional<std::string>> droppedURLs(DraggingInfo& info);
    std::optional<URL> url_;
    std::string placeholder_;
    TrackingAreaPtr trackingArea_;
};

using PathControlPtr = std::shared_ptr<PathControl>;

}  // namespace platform
