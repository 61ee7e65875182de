#pragma once
// Interface builders: functions registered by name ("PlayerWindowController", "MediaPanelView", "MainMenu" …) that
// make an object graph in place of an interface file. A builder makes its objects through the loader, connects each
// outlet by name, sets targets, actions, tags and bindings, and registers cell prototypes; when it returns, the loader
// checks that every outlet the builder declared is connected and then calls awakeFromNib on every object it made
// (in the order made), and finally on the owner.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/appkit/ActionObject.h"

namespace platform {

class InterfaceLoader;

struct InterfaceBuilderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class InterfaceLoader {
public:
    explicit InterfaceLoader(std::shared_ptr<ActionObject> owner) : owner_(std::move(owner)) {}

    // The object that loads the interface (File's Owner); may be null.
    const std::shared_ptr<ActionObject>& owner() const { return owner_; }
    template <typename O>
    std::shared_ptr<O> ownerAs() const {
        return std::dynamic_pointer_cast<O>(owner_);
    }

    // Makes an object of the graph; it gets awakeFromNib after every outlet is connected.
    template <typename T, typename... Args>
    std::shared_ptr<T> make(Args&&... args) {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        adopt(object);
        return object;
    }
    // Adds an object made elsewhere to the graph.
    void adopt(const std::shared_ptr<ActionObject>& object);
    // Marks an object as top level: the loader's caller keeps it (the others are kept by their owners in the graph).
    void addTopLevel(const std::shared_ptr<ActionObject>& object);

    // Connects an outlet: stores the value in the member and records the name as connected. Works for shared and
    // weak members.
    template <typename M, typename V>
    void connect(const std::string& outlet, std::shared_ptr<M>& member, const std::shared_ptr<V>& value) {
        member = value;
        noteConnected(outlet, value != nullptr);
    }
    template <typename M, typename V>
    void connect(const std::string& outlet, std::weak_ptr<M>& member, const std::shared_ptr<V>& value) {
        member = value;
        noteConnected(outlet, value != nullptr);
    }
    // An outlet set through a setter.
    void connect(const std::string& outlet, const std::function<void()>& setter, bool connected = true) {
        if (setter) setter();
        noteConnected(outlet, connected);
    }

    const std::vector<std::shared_ptr<ActionObject>>& objects() const { return objects_; }
    const std::vector<std::shared_ptr<ActionObject>>& topLevelObjects() const { return topLevel_; }
    const std::vector<std::string>& connectedOutlets() const { return connected_; }

private:
    friend class InterfaceBuilder;
    void noteConnected(const std::string& outlet, bool connected);
    std::shared_ptr<ActionObject> owner_;
    std::vector<std::shared_ptr<ActionObject>> objects_;
    std::vector<std::shared_ptr<ActionObject>> topLevel_;
    std::vector<std::string> connected_;
    std::vector<std::string> nullOutlets_;
};

class InterfaceBuilder {
public:
    using Build = std::function<void(InterfaceLoader&)>;
    struct Result {
        std::vector<std::shared_ptr<ActionObject>> topLevelObjects;
        std::vector<std::shared_ptr<ActionObject>> objects;
        std::vector<std::string> connectedOutlets;
    };

    // Registers a builder under a name with the outlets it must connect. A second registration replaces the first.
    static void registerBuilder(const std::string& name, std::vector<std::string> outlets, Build build);
    static bool isRegistered(const std::string& name);
    static std::vector<std::string> registeredNames();
    static std::vector<std::string> declaredOutlets(const std::string& name);
    // Builds the interface for the owner. Throws InterfaceBuilderError for an unknown name, or when an outlet the
    // builder declared was left unconnected (before any awakeFromNib runs).
    static Result load(const std::string& name, const std::shared_ptr<ActionObject>& owner);
};

}  // namespace platform
