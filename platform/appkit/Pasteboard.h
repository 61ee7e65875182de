#pragma once
// The pasteboard with typed items, and what a drag carries: a pasteboard, the source's allowed operations, the
// location. Drags between our own views run entirely in the model (the window follows the pointer and asks the
// views under it); drags from other applications arrive through the host as the same dragging information.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/ActionObject.h"

namespace platform {

class Window;
class View;
class Event;

using PasteboardType = std::string;

namespace PasteboardTypes {
inline const PasteboardType string = "public.utf8-plain-text";
inline const PasteboardType fileURL = "public.file-url";
inline const PasteboardType url = "public.url";
inline const PasteboardType png = "public.png";
inline const PasteboardType tiff = "public.tiff";
}  // namespace PasteboardTypes

using DragOperation = uint64_t;
namespace DragOperations {
constexpr DragOperation none = 0;
constexpr DragOperation copy = 1;
constexpr DragOperation link = 2;
constexpr DragOperation generic = 4;
constexpr DragOperation privateOperation = 8;
constexpr DragOperation move = 16;
constexpr DragOperation deleteOperation = 32;
constexpr DragOperation every = UINT64_MAX;
}  // namespace DragOperations

// One item: the same content under one or more types.
class PasteboardItem : public ActionObject {
public:
    std::string className() const override { return "PasteboardItem"; }
    static std::shared_ptr<PasteboardItem> make() { return std::make_shared<PasteboardItem>(); }
    // An item holding a URL ("file://…" gives a file URL, anything else a URL).
    static std::shared_ptr<PasteboardItem> withURL(const std::string& url);

    void setData(std::vector<uint8_t> data, const PasteboardType& type);
    void setString(const std::string& text, const PasteboardType& type);
    std::optional<std::vector<uint8_t>> data(const PasteboardType& type) const;
    std::optional<std::string> string(const PasteboardType& type) const;
    std::vector<PasteboardType> types() const;
    bool hasType(const PasteboardType& type) const;
    // The URL this item carries (file URL first), or nothing.
    std::optional<std::string> url() const;

private:
    std::vector<std::pair<PasteboardType, std::vector<uint8_t>>> entries_;
};

using PasteboardItemPtr = std::shared_ptr<PasteboardItem>;

class Pasteboard {
public:
    static std::shared_ptr<Pasteboard> general();
    static std::shared_ptr<Pasteboard> drag();
    static std::shared_ptr<Pasteboard> withUniqueName();

    // Empties the pasteboard; returns the new change count.
    long clearContents();
    bool writeObjects(const std::vector<PasteboardItemPtr>& items);
    std::vector<PasteboardItemPtr> pasteboardItems() const;
    // Types of the first item (what a single-item read sees), or of all items.
    std::vector<PasteboardType> types() const;
    std::optional<PasteboardType> availableType(const std::vector<PasteboardType>& types) const;
    // The first item's content.
    bool setString(const std::string& text, const PasteboardType& type);
    std::optional<std::string> string(const PasteboardType& type) const;
    bool setData(std::vector<uint8_t> data, const PasteboardType& type);
    std::optional<std::vector<uint8_t>> data(const PasteboardType& type) const;
    // Every URL on the pasteboard, in item order.
    std::vector<std::string> urls() const;
    long changeCount() const;

    // Told when the content changes (the host mirrors the general pasteboard to the system clipboard).
    void setChangeHandler(std::function<void()> handler);

private:
    mutable std::mutex mutex_;
    std::vector<PasteboardItemPtr> items_;
    long changeCount_ = 0;
    std::function<void()> changeHandler_;
};

using PasteboardPtr = std::shared_ptr<Pasteboard>;

class DraggingSession;

// What the destination of a drag is told.
class DraggingInfo {
public:
    PasteboardPtr pasteboard;
    DragOperation sourceOperationMask = DragOperations::every;
    Point location;                       // in the destination window's base coordinates
    std::weak_ptr<Window> destinationWindow;
    std::weak_ptr<Object> source;         // our own view or object, or empty for drags from other applications
    long sequenceNumber = 0;
    std::weak_ptr<DraggingSession> session;

    PasteboardPtr draggingPasteboard() const { return pasteboard; }
    DragOperation draggingSourceOperationMask() const { return sourceOperationMask; }
    Point draggingLocation() const { return location; }
    std::shared_ptr<Object> draggingSource() const { return source.lock(); }

    // The dragged items in order, each offered as a URL when it carries one and as the item otherwise.
    void enumerateItems(const std::function<void(const std::optional<std::string>& url, const PasteboardItemPtr& item)>&
                            visit) const;
};

// The source side of a drag.
class DraggingSource {
public:
    enum class Context { outsideApplication = 0, withinApplication = 1 };
    virtual ~DraggingSource() = default;
    virtual DragOperation sourceOperationMask(DraggingSession&, Context context) {
        return context == Context::withinApplication ? DragOperations::every : DragOperations::copy;
    }
    virtual void draggingSessionWillBegin(DraggingSession&, Point screenPoint) {}
    virtual void draggingSessionMoved(DraggingSession&, Point screenPoint) {}
    virtual void draggingSessionEnded(DraggingSession&, Point screenPoint, DragOperation operation) {}
};

struct DraggingItem {
    PasteboardItemPtr item;
    Rect draggingFrame;  // in the source view's coordinates
};

// A drag in progress, started by a view on a mouse-down or mouse-dragged event.
class DraggingSession : public std::enable_shared_from_this<DraggingSession> {
public:
    PasteboardPtr pasteboard;
    std::vector<DraggingItem> items;
    std::weak_ptr<View> sourceView;
    DraggingSource* source = nullptr;  // lives as long as the source view
    long sequenceNumber = 0;
    bool animatesToStartingPositionsOnCancelOrFail = true;
    int draggingFormation = 0;

    std::weak_ptr<View> currentDestination;
    DragOperation lastOperation = DragOperations::none;
};

}  // namespace platform
