#pragma once
// Menus: a model of items (title, attributed title, action, target, tag, state, enabled, hidden, alternate with a
// modifier mask, key equivalent, submenu, separator, image, represented object), validated through the responder
// chain and shown by a presenter (Qt menus in the product, a scripted presenter in tests). Key equivalents are
// matched here, never by the host.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Event.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/ActionObject.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Image.h"

namespace platform {

class Menu;
class View;
class Screen;

// Control and menu item states.
namespace ControlState {
constexpr int mixed = -1;
constexpr int off = 0;
constexpr int on = 1;
}  // namespace ControlState

class MenuItem : public ActionObject, public UserInterfaceItem {
public:
    MenuItem() = default;
    MenuItem(std::string title, Selector action, std::string keyEquivalent);
    static std::shared_ptr<MenuItem> make(std::string title = "", Selector action = "", std::string keyEquivalent = "");
    static std::shared_ptr<MenuItem> separator();
    std::string className() const override { return "MenuItem"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // An attributed title replaces the plain one when shown; the plain title keeps its text.
    const std::optional<AttributedString>& attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(std::optional<AttributedString> title) { attributedTitle_ = std::move(title); }
    const Selector& action() const override { return action_; }
    void setAction(Selector action) { action_ = std::move(action); }
    std::shared_ptr<ActionObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<ActionObject>& target) { target_ = target; }
    long tag() const override { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    int state() const { return state_; }
    void setState(int state) { state_ = state; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool on) { hidden_ = on; }
    bool isHiddenOrHasHiddenAncestor() const;
    bool isAlternate() const { return alternate_; }
    void setAlternate(bool on) { alternate_ = on; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    uint64_t keyEquivalentModifierMask() const { return keyMask_; }
    void setKeyEquivalentModifierMask(uint64_t mask) { keyMask_ = mask; }
    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu);
    bool hasSubmenu() const { return submenu_ != nullptr; }
    bool isSeparatorItem() const { return separator_; }
    const Image& image() const { return image_; }
    void setImage(const Image& image) { image_ = image; }
    const Image& onStateImage() const { return onStateImage_; }
    void setOnStateImage(const Image& image) { onStateImage_ = image; }
    const Image& mixedStateImage() const { return mixedStateImage_; }
    void setMixedStateImage(const Image& image) { mixedStateImage_ = image; }
    const std::shared_ptr<Object>& representedObject() const { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<Object> object) { representedObject_ = std::move(object); }
    int indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(int level) { indentationLevel_ = std::clamp(level, 0, 15); }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string tip) { toolTip_ = std::move(tip); }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    // A custom view shown in place of the title.
    const std::shared_ptr<View>& view() const { return view_; }
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    std::shared_ptr<Menu> menu() const { return menu_.lock(); }
    std::shared_ptr<MenuItem> parentItem() const;

    // True when the key event matches the key equivalent and its modifier mask.
    bool matchesKeyEquivalent(const Event& event) const;
    // True when it matches them as they are, without the allowance for the Shift that typing a character needs.
    bool matchesKeyEquivalentExactly(const Event& event) const;

private:
    friend class Menu;
    std::string title_;
    std::optional<AttributedString> attributedTitle_;
    Selector action_;
    std::weak_ptr<ActionObject> target_;
    long tag_ = 0;
    int state_ = ControlState::off;
    bool enabled_ = true;
    bool hidden_ = false;
    bool alternate_ = false;
    bool separator_ = false;
    std::string keyEquivalent_;
    uint64_t keyMask_ = ModifierFlags::command;
    std::shared_ptr<Menu> submenu_;
    Image image_;
    Image onStateImage_;
    Image mixedStateImage_;
    std::shared_ptr<Object> representedObject_;
    int indentationLevel_ = 0;
    std::string toolTip_;
    std::string identifier_;
    std::shared_ptr<View> view_;
    std::weak_ptr<Menu> menu_;
};

using MenuItemPtr = std::shared_ptr<MenuItem>;

class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu&) {}
    virtual void menuWillOpen(Menu&) {}
    virtual void menuDidClose(Menu&) {}
    virtual void menuWillHighlightItem(Menu&, MenuItem*) {}
    // The area of the screen the menu may use; nothing for the whole screen.
    virtual std::optional<Rect> confinementRectForMenu(Menu&, Screen*) { return std::nullopt; }
};

class MenuPresenter;

class Menu : public ActionObject {
public:
    Menu() = default;
    explicit Menu(std::string title) : title_(std::move(title)) {}
    static std::shared_ptr<Menu> make(std::string title = "") { return std::make_shared<Menu>(std::move(title)); }
    std::string className() const override { return "Menu"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    // Items
    const std::vector<MenuItemPtr>& items() const { return items_; }
    void setItems(const std::vector<MenuItemPtr>& items);
    long numberOfItems() const { return static_cast<long>(items_.size()); }
    void addItem(const MenuItemPtr& item);
    MenuItemPtr addItem(std::string title, Selector action, std::string keyEquivalent);
    void insertItem(const MenuItemPtr& item, long index);
    void removeItem(const MenuItemPtr& item);
    void removeItemAt(long index);
    void removeAllItems();
    MenuItemPtr itemAt(long index) const;
    long indexOfItem(const MenuItem& item) const;
    long indexOfItemWithTag(long tag) const;
    long indexOfItemWithTitle(const std::string& title) const;
    long indexOfItemWithSubmenu(const Menu& submenu) const;
    MenuItemPtr itemWithTag(long tag) const;
    MenuItemPtr itemWithTitle(const std::string& title) const;
    std::shared_ptr<Menu> supermenu() const { return supermenu_.lock(); }

    std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MenuDelegate>& delegate) { delegate_ = delegate; }
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    double minimumWidth() const { return minimumWidth_; }
    void setMinimumWidth(double width) { minimumWidth_ = width; }
    bool showsStateColumn() const { return showsStateColumn_; }
    void setShowsStateColumn(bool on) { showsStateColumn_ = on; }

    // Asks the delegate to refresh the items (menuNeedsUpdate), then enables each item when auto-enabling is on:
    // an item with a submenu and no action keeps its own enabling (the delegate may have disabled it); an item whose action nobody implements is disabled; otherwise
    // the target (or the first object along the chain) validates it.
    void update();
    // The enabling auto-enabling gives the item, without changing it.
    static bool validate(const MenuItem& item);

    // Key equivalents: the first item (depth first, in order) matching the event; its action is sent when the item
    // validates. True when an enabled item took the event.
    bool performKeyEquivalent(const Event& event);
    // The item a key event would choose, without sending anything: the first that matches it exactly, else the first
    // that matches it with the Shift allowance (so ⌥⇧→ is never taken by the ⌥→ item before its own).
    MenuItemPtr itemForKeyEquivalent(const Event& event);
    MenuItemPtr itemForKeyEquivalent(const Event& event, MenuItemPtr& shifted);
    // Sends the item's action as if the user chose it (nothing when the item is disabled).
    void performActionForItemAt(long index);

    // The items shown for the held modifier keys: hidden ones left out, and an alternate item shown in place of the
    // item before it when the flags equal its modifier mask.
    std::vector<MenuItemPtr> displayedItems(uint64_t modifierFlags) const;

    // Opening and closing, as presenters drive them.
    void willOpen();
    void didClose();
    bool isOpen() const { return open_; }
    MenuItemPtr highlightedItem() const { return highlighted_.lock(); }
    void setHighlightedItem(const MenuItemPtr& item);

    // Pops the menu up with the item at the location in the view's coordinates (or on screen when the view is null).
    // Returns true when the user chose an item, whose action has then been sent.
    bool popUpMenuPositioningItem(const MenuItemPtr& item, Point location, const std::shared_ptr<View>& view);
    static bool popUpContextMenu(const std::shared_ptr<Menu>& menu, const Event& event, const std::shared_ptr<View>& view);

    static void setPresenter(std::shared_ptr<MenuPresenter> presenter);
    static std::shared_ptr<MenuPresenter> presenter();

private:
    friend class MenuItem;
    std::string title_;
    std::vector<MenuItemPtr> items_;
    std::weak_ptr<Menu> supermenu_;
    std::weak_ptr<MenuDelegate> delegate_;
    std::weak_ptr<MenuItem> highlighted_;
    bool autoenables_ = true;
    bool showsStateColumn_ = true;
    bool open_ = false;
    double minimumWidth_ = 0;
};

using MenuPtr = std::shared_ptr<Menu>;

// Shows a pop-up menu and reports the chosen item (or nothing when dismissed). It drives the menu's (and each
// opened submenu's) willOpen and didClose.
class MenuPresenter {
public:
    virtual ~MenuPresenter() = default;
    virtual MenuItemPtr popUp(Menu& menu, const MenuItemPtr& positioningItem, Point location,
                              const std::shared_ptr<View>& view) = 0;
};

// A presenter for tests: records each menu it shows and answers from a script of choices.
class ScriptedMenuPresenter : public MenuPresenter {
public:
    using Choice = std::function<MenuItemPtr(Menu&)>;
    struct Shown {
        std::string title;
        std::vector<std::string> itemTitles;     // displayed items (separators as "-")
        std::vector<bool> enabled;
        std::vector<int> states;
        Point location;
        std::weak_ptr<View> view;
    };
    // Chooses the displayed item with this title; nothing (dismissal) when none has it.
    void chooseTitle(std::string title);
    void chooseIndex(long index);
    void choose(Choice choice) { script_.push_back(std::move(choice)); }
    void dismiss();
    const std::vector<Shown>& shown() const { return shown_; }
    // Modifier flags held while the menu is open (for alternates).
    void setModifierFlags(uint64_t flags) { flags_ = flags; }

    MenuItemPtr popUp(Menu& menu, const MenuItemPtr& positioningItem, Point location,
                      const std::shared_ptr<View>& view) override;

private:
    std::deque<Choice> script_;
    std::vector<Shown> shown_;
    uint64_t flags_ = 0;
};

}  // namespace platform
