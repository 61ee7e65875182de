#pragma once
// Toolbars: a row of items under a window's title, each with an identifier, a label, an image, a target and an
// action. Items may be selectable (the toolbar then keeps one selected identifier, drawn highlighted). A delegate
// makes the items inserted by identifier that the toolbar does not hold yet and lists the allowed, default and
// selectable identifiers. A ToolbarWindow shows its toolbar as a band above its content view; the content rect is the
// frame less the band.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Control.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/Image.h"

namespace platform {

class Toolbar;

class ToolbarItem : public ActionObject, public UserInterfaceItem {
public:
    explicit ToolbarItem(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string className() const override { return "ToolbarItem"; }

    const std::string& itemIdentifier() const { return identifier_; }
    std::string label;
    std::string paletteLabel;
    std::string toolTip;
    Image image;
    bool enabled = true;
    const Selector& action() const override { return action_; }
    void setAction(Selector action) { action_ = std::move(action); }
    std::shared_ptr<ActionObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<ActionObject>& target) { target_ = target; }
    long tag() const override { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    std::shared_ptr<Toolbar> toolbar() const { return toolbar_.lock(); }

private:
    friend class Toolbar;
    std::string identifier_;
    Selector action_;
    std::weak_ptr<ActionObject> target_;
    long tag_ = 0;
    std::weak_ptr<Toolbar> toolbar_;
};

using ToolbarItemPtr = std::shared_ptr<ToolbarItem>;

class ToolbarDelegate {
public:
    virtual ~ToolbarDelegate() = default;
    virtual ToolbarItemPtr itemForItemIdentifier(Toolbar&, const std::string& identifier, bool willBeInserted) {
        return nullptr;
    }
    virtual std::vector<std::string> defaultItemIdentifiers(Toolbar&) { return {}; }
    virtual std::vector<std::string> allowedItemIdentifiers(Toolbar&) { return {}; }
    virtual std::vector<std::string> selectableItemIdentifiers(Toolbar&) { return {}; }
};

class Toolbar : public ActionObject {
public:
    explicit Toolbar(std::string identifier = "") : identifier_(std::move(identifier)) {}
    std::string className() const override { return "Toolbar"; }

    const std::string& identifier() const { return identifier_; }
    const std::vector<ToolbarItemPtr>& items() const { return items_; }
    // Adds an item made elsewhere (as an interface builder does) at the end.
    void appendItem(const ToolbarItemPtr& item);
    // Inserts the item that the delegate makes for the identifier (nothing when it makes none); an index past the
    // end appends.
    void insertItemWithItemIdentifier(const std::string& identifier, size_t index);
    void removeItemAt(size_t index);
    ToolbarItemPtr itemWithIdentifier(const std::string& identifier) const;

    std::shared_ptr<ToolbarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ToolbarDelegate>& delegate) { delegate_ = delegate; }

    // The selected item's identifier (nothing when none is selected).
    const std::optional<std::string>& selectedItemIdentifier() const { return selected_; }
    void setSelectedItemIdentifier(std::optional<std::string> identifier);
    // Whether the item of the identifier can be selected: every item added by appendItem with selectable set, or one
    // the delegate lists as selectable.
    bool isSelectable(const std::string& identifier);
    void setSelectable(const std::string& identifier, bool on);

    // A click on the item: selects it when it is selectable and sends its action (to its target or along the chain).
    void clickItem(const ToolbarItemPtr& item);

    // Told of every change (the band redraws).
    std::function<void()> changed;

private:
    void noteChange() {
        if (changed) changed();
    }
    std::string identifier_;
    std::vector<ToolbarItemPtr> items_;
    std::vector<std::string> selectable_;
    std::weak_ptr<ToolbarDelegate> delegate_;
    std::optional<std::string> selected_;
};

using ToolbarPtr = std::shared_ptr<Toolbar>;

// The band that shows a toolbar: items side by side from the left, each an image over its label.
class ToolbarView : public View {
public:
    static constexpr double height = 54;
    static constexpr double itemWidth = 61;
    explicit ToolbarView(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "ToolbarView"; }
    std::shared_ptr<Toolbar> toolbar() const { return toolbar_.lock(); }
    void setToolbar(const std::shared_ptr<Toolbar>& toolbar);
    // The rectangle of the item at the index, in the band's coordinates.
    Rect rectOfItem(size_t index) const;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override;
    bool acceptsFirstMouse(const Event*) override { return true; }

private:
    std::weak_ptr<Toolbar> toolbar_;
    long pressed_ = -1;
};

// A window with a toolbar band above its content.
class ToolbarWindow : public Window {
public:
    using Window::Window;
    std::string className() const override { return "ToolbarWindow"; }
    void setUp() override;
    const std::shared_ptr<Toolbar>& toolbar() const { return toolbar_; }
    void setToolbar(std::shared_ptr<Toolbar> toolbar);
    const std::shared_ptr<ToolbarView>& toolbarView() const { return toolbarView_; }
    Rect contentRectForFrameRect(Rect frame) const override;
    Rect frameRectForContentRect(Rect content) const override;

private:
    void layoutBand();
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<ToolbarView> toolbarView_;
};

}  // namespace platform
