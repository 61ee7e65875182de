#include "platform/appkit/ActionObject.h"

#include <algorithm>

namespace platform {

ActionObject::~ActionObject() = default;

void ActionObject::addAction(const Selector& selector, ActionHandler handler) { actions_[selector] = std::move(handler); }

void ActionObject::removeAction(const Selector& selector) { actions_.erase(selector); }

bool ActionObject::respondsTo(std::string_view selector) const { return actions_.count(Selector(selector)) != 0; }

bool ActionObject::perform(std::string_view selector, Object* sender) {
    auto it = actions_.find(Selector(selector));
    if (it == actions_.end()) return false;
    auto handler = it->second;  // the handler may replace the table's entry while it runs
    handler(sender);
    return true;
}

std::vector<Selector> ActionObject::actions() const {
    std::vector<Selector> list;
    for (auto& entry : actions_) list.push_back(entry.first);
    std::sort(list.begin(), list.end());
    return list;
}

void ActionObject::setValueForKey(const std::any& value, const std::string& key) {
    if (!value.has_value()) setNilValueForKey(key);
}

bool ActionObject::validateUserInterfaceItem(const UserInterfaceItem&) { return true; }

}  // namespace platform
