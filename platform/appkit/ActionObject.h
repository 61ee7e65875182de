#pragma once
// The base of the object model: observable, reference-counted objects that can carry a table of actions.
//
// Actions are selector strings kept as written ("togglePlay:"). An object registers the actions it implements
// (selector → handler taking the sender); `respondsTo`, `perform` and `tryToPerform` (in Responder) read that table.
// Menu items and controls ask their target (or the responder chain) to validate them through
// `validateUserInterfaceItem`.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Observable.h"

namespace platform {

using Selector = std::string;

// Anything that sends an action and can be validated: menu items, controls, toolbar items.
class UserInterfaceItem {
public:
    virtual ~UserInterfaceItem() = default;
    virtual const Selector& action() const = 0;
    virtual long tag() const = 0;
};

class ActionObject : public Observable {
public:
    using ActionHandler = std::function<void(Object* sender)>;

    ActionObject() = default;
    ActionObject(const ActionObject&) = delete;
    ActionObject& operator=(const ActionObject&) = delete;
    ~ActionObject() override;

    // The class name, for diagnostics and for interface builders' identifiers.
    virtual std::string className() const { return "ActionObject"; }

    // Actions this object implements.
    void addAction(const Selector& selector, ActionHandler handler);
    void removeAction(const Selector& selector);
    virtual bool respondsTo(std::string_view selector) const;
    // Runs the handler of the selector; false when this object does not implement it.
    virtual bool perform(std::string_view selector, Object* sender);
    std::vector<Selector> actions() const;

    // Enabling of a menu item or control whose action this object would receive. Default: enabled.
    virtual bool validateUserInterfaceItem(const UserInterfaceItem& item);

    // Key-value writing, as bindings use it: an empty value goes to setNilValueForKey. Does nothing by default.
    virtual void setValueForKey(const std::any& value, const std::string& key);
    virtual void setNilValueForKey(const std::string& key) {}

    // Called on every object an interface builder made, after all its outlets are connected.
    virtual void awakeFromNib() {}

    template <typename T>
    std::weak_ptr<T> weakAs() {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }

private:
    std::unordered_map<Selector, ActionHandler> actions_;
};

using ActionObjectPtr = std::shared_ptr<ActionObject>;

}  // namespace platform
