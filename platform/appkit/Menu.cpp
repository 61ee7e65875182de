#include "platform/appkit/Menu.h"

#include <algorithm>
#include <cctype>

#include "platform/appkit/Application.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace platform {

// ---- MenuItem

MenuItem::MenuItem(std::string title, Selector action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::make(std::string title, Selector action, std::string keyEquivalent) {
    return std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
}

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
    if (submenu_) submenu_->supermenu_.reset();
    submenu_ = std::move(submenu);
    if (submenu_) {
        if (auto m = menu()) submenu_->supermenu_ = m;
    }
}

bool MenuItem::isHiddenOrHasHiddenAncestor() const {
    if (hidden_) return true;
    auto m = menu();
    while (m) {
        auto super = m->supermenu();
        if (!super) break;
        long index = super->indexOfItemWithSubmenu(*m);
        if (index >= 0 && super->itemAt(index)->isHidden()) return true;
        m = super;
    }
    return false;
}

std::shared_ptr<MenuItem> MenuItem::parentItem() const {
    auto m = menu();
    if (!m) return nullptr;
    auto super = m->supermenu();
    if (!super) return nullptr;
    long index = super->indexOfItemWithSubmenu(*m);
    return index >= 0 ? super->itemAt(index) : nullptr;
}

namespace {
bool isSingleAsciiLetter(const std::string& s) { return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])); }

std::string lowerAscii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool MenuItem::matchesKeyEquivalentExactly(const Event& event) const {
    if (!matchesKeyEquivalent(event)) return false;
    uint64_t mask = keyMask_ & ModifierFlags::shortcutMask;
    if (isSingleAsciiLetter(keyEquivalent_) && std::isupper(static_cast<unsigned char>(keyEquivalent_[0])))
        mask |= ModifierFlags::shift;
    return (event.modifierFlags & ModifierFlags::shortcutMask) == mask;
}

bool MenuItem::matchesKeyEquivalent(const Event& event) const {
    if (separator_ || keyEquivalent_.empty() || event.type != EventType::keyDown) return false;
    std::string key = keyEquivalent_;
    uint64_t mask = keyMask_ & ModifierFlags::shortcutMask;
    if (isSingleAsciiLetter(key) && std::isupper(static_cast<unsigned char>(key[0]))) {
        mask |= ModifierFlags::shift;
        key = lowerAscii(key);
    }
    std::string chars = event.charactersIgnoringModifiers;
    if (isSingleAsciiLetter(chars)) chars = lowerAscii(chars);
    uint64_t flags = event.modifierFlags & ModifierFlags::shortcutMask;
    if (chars != key) return false;
    if (flags == mask) return true;
    // A character that needs Shift to be typed ("?", "+") matches an item that does not ask for Shift.
    return !isSingleAsciiLetter(key) && !(mask & ModifierFlags::shift) && (flags & ModifierFlags::shift) &&
           (flags & ~ModifierFlags::shift) == mask;
}

// ---- Menu

void Menu::setItems(const std::vector<MenuItemPtr>& items) {
    removeAllItems();
    for (auto& item : items) addItem(item);
}

void Menu::addItem(const MenuItemPtr& item) { insertItem(item, numberOfItems()); }

MenuItemPtr Menu::addItem(std::string title, Selector action, std::string keyEquivalent) {
    auto item = MenuItem::make(std::move(title), std::move(action), std::move(keyEquivalent));
    addItem(item);
    return item;
}

void Menu::insertItem(const MenuItemPtr& item, long index) {
    if (!item) return;
    if (auto old = item->menu()) old->removeItem(item);
    index = std::clamp(index, 0L, numberOfItems());
    items_.insert(items_.begin() + index, item);
    item->menu_ = std::static_pointer_cast<Menu>(shared_from_this());
    if (item->submenu_) item->submenu_->supermenu_ = item->menu_;
}

void Menu::removeItem(const MenuItemPtr& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    removeItemAt(static_cast<long>(it - items_.begin()));
}

void Menu::removeItemAt(long index) {
    if (index < 0 || index >= numberOfItems()) return;
    auto item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    item->menu_.reset();
    if (item->submenu_) item->submenu_->supermenu_.reset();
}

void Menu::removeAllItems() {
    for (auto& item : items_) {
        item->menu_.reset();
        if (item->submenu_) item->submenu_->supermenu_.reset();
    }
    items_.clear();
}

MenuItemPtr Menu::itemAt(long index) const {
    if (index < 0 || index >= numberOfItems()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

long Menu::indexOfItem(const MenuItem& item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == &item) return static_cast<long>(i);
    return -1;
}

long Menu::indexOfItemWithTag(long tag) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->tag() == tag) return static_cast<long>(i);
    return -1;
}

long Menu::indexOfItemWithTitle(const std::string& title) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->title() == title) return static_cast<long>(i);
    return -1;
}

long Menu::indexOfItemWithSubmenu(const Menu& submenu) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->submenu().get() == &submenu) return static_cast<long>(i);
    return -1;
}

MenuItemPtr Menu::itemWithTag(long tag) const { return itemAt(indexOfItemWithTag(tag)); }

MenuItemPtr Menu::itemWithTitle(const std::string& title) const { return itemAt(indexOfItemWithTitle(title)); }

bool Menu::validate(const MenuItem& item) {
    if (item.isSeparatorItem()) return false;
    // An item that only opens its submenu keeps the enabling its menu gave it (a menu may hold one disabled).
    if (item.action().empty()) return item.hasSubmenu() && item.isEnabled();
    auto app = Application::shared();
    auto target = app->targetForAction(item.action(), item.target(), const_cast<MenuItem*>(&item));
    if (!target) return false;
    return target->validateUserInterfaceItem(item);
}

void Menu::update() {
    if (auto d = delegate()) d->menuNeedsUpdate(*this);
    if (!autoenables_) return;
    auto copy = items_;
    for (auto& item : copy) {
        if (item->isSeparatorItem()) continue;
        item->setEnabled(validate(*item));
    }
}

MenuItemPtr Menu::itemForKeyEquivalent(const Event& event) {
    MenuItemPtr shifted;
    if (auto exact = itemForKeyEquivalent(event, shifted)) return exact;
    return shifted;
}

MenuItemPtr Menu::itemForKeyEquivalent(const Event& event, MenuItemPtr& shifted) {
    auto copy = items_;
    for (auto& item : copy) {
        if (item->isSeparatorItem()) continue;
        if (item->matchesKeyEquivalent(event)) {
            if (item->matchesKeyEquivalentExactly(event)) return item;
            if (!shifted) shifted = item;
        }
        if (item->submenu()) {
            item->submenu()->update();
            if (auto found = item->submenu()->itemForKeyEquivalent(event, shifted)) return found;
        }
    }
    return nullptr;
}

bool Menu::performKeyEquivalent(const Event& event) {
    if (event.type != EventType::keyDown) return false;
    auto item = itemForKeyEquivalent(event);
    if (!item) return false;
    auto owner = item->menu();
    if (owner && owner->autoenablesItems()) item->setEnabled(validate(*item));
    if (!item->isEnabled()) return false;
    return Application::shared()->sendAction(item->action(), item->target(), item.get());
}

void Menu::performActionForItemAt(long index) {
    auto item = itemAt(index);
    if (!item || item->isSeparatorItem()) return;
    if (autoenables_) item->setEnabled(validate(*item));
    if (!item->isEnabled()) return;
    Application::shared()->sendAction(item->action(), item->target(), item.get());
}

std::vector<MenuItemPtr> Menu::displayedItems(uint64_t modifierFlags) const {
    uint64_t flags = modifierFlags & ModifierFlags::shortcutMask;
    std::vector<MenuItemPtr> shown;
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item->isAlternate()) continue;  // considered with the item it stands in for
        MenuItemPtr chosen = item;
        for (size_t j = i + 1; j < items_.size() && items_[j]->isAlternate(); ++j) {
            const auto& alt = items_[j];
            if (alt->keyEquivalent() == item->keyEquivalent() &&
                (alt->keyEquivalentModifierMask() & ModifierFlags::shortcutMask) == flags && !alt->isHidden()) {
                chosen = alt;
                break;
            }
        }
        if (chosen->isHidden()) continue;
        shown.push_back(chosen);
    }
    return shown;
}

void Menu::willOpen() {
    open_ = true;
    update();
    if (auto d = delegate()) d->menuWillOpen(*this);
}

void Menu::didClose() {
    open_ = false;
    highlighted_.reset();
    if (auto d = delegate()) d->menuDidClose(*this);
}

void Menu::setHighlightedItem(const MenuItemPtr& item) {
    highlighted_ = item;
    if (auto d = delegate()) d->menuWillHighlightItem(*this, item.get());
}

namespace {
std::shared_ptr<MenuPresenter>& menuPresenterStorage() {
    static std::shared_ptr<MenuPresenter> presenter;
    return presenter;
}
}  // namespace

void Menu::setPresenter(std::shared_ptr<MenuPresenter> presenter) { menuPresenterStorage() = std::move(presenter); }

std::shared_ptr<MenuPresenter> Menu::presenter() { return menuPresenterStorage(); }

bool Menu::popUpMenuPositioningItem(const MenuItemPtr& item, Point location, const std::shared_ptr<View>& view) {
    auto keep = std::static_pointer_cast<Menu>(shared_from_this());
    auto shower = presenter();
    willOpen();
    MenuItemPtr chosen = shower ? shower->popUp(*this, item, location, view) : nullptr;
    didClose();
    if (!chosen || chosen->isSeparatorItem()) return false;
    if (auto owner = chosen->menu(); owner && owner->autoenablesItems()) chosen->setEnabled(validate(*chosen));
    if (!chosen->isEnabled()) return false;
    Application::shared()->sendAction(chosen->action(), chosen->target(), chosen.get());
    return true;
}

bool Menu::popUpContextMenu(const std::shared_ptr<Menu>& menu, const Event& event, const std::shared_ptr<View>& view) {
    if (!menu) return false;
    Point p = view ? view->convertPointFromView(event.locationInWindow, nullptr) : event.locationInWindow;
    return menu->popUpMenuPositioningItem(nullptr, p, view);
}

// ---- ScriptedMenuPresenter

void ScriptedMenuPresenter::chooseTitle(std::string title) {
    script_.push_back([this, title](Menu& menu) -> MenuItemPtr {
        for (auto& item : menu.displayedItems(flags_))
            if (item->title() == title) return item;
        return nullptr;
    });
}

void ScriptedMenuPresenter::chooseIndex(long index) {
    script_.push_back([this, index](Menu& menu) -> MenuItemPtr {
        auto shown = menu.displayedItems(flags_);
        if (index < 0 || index >= static_cast<long>(shown.size())) return nullptr;
        return shown[static_cast<size_t>(index)];
    });
}

void ScriptedMenuPresenter::dismiss() {
    script_.push_back([](Menu&) -> MenuItemPtr { return nullptr; });
}

MenuItemPtr ScriptedMenuPresenter::popUp(Menu& menu, const MenuItemPtr&, Point location,
                                         const std::shared_ptr<View>& view) {
    Shown record;
    record.title = menu.title();
    record.location = location;
    record.view = view;
    for (auto& item : menu.displayedItems(flags_)) {
        record.itemTitles.push_back(item->isSeparatorItem() ? "-" : item->title());
        record.enabled.push_back(item->isEnabled());
        record.states.push_back(item->state());
    }
    shown_.push_back(std::move(record));
    if (script_.empty()) return nullptr;
    auto choice = std::move(script_.front());
    script_.pop_front();
    auto item = choice(menu);
    // A choice inside a submenu opens and closes that submenu on the way.
    if (item && item->menu().get() != &menu) {
        std::vector<std::shared_ptr<Menu>> chain;
        for (auto m = item->menu(); m && m.get() != &menu; m = m->supermenu()) chain.push_back(m);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->willOpen();
        for (auto& m : chain) m->didClose();
    }
    return item;
}

}  // namespace platform
