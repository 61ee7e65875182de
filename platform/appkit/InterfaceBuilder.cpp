#include "platform/appkit/InterfaceBuilder.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {
struct BuilderEntry {
    std::vector<std::string> outlets;
    InterfaceBuilder::Build build;
};

std::mutex builderRegistryMutex;
std::map<std::string, BuilderEntry>& builderRegistry() {
    static std::map<std::string, BuilderEntry> r;
    return r;
}
}  // namespace

void InterfaceLoader::adopt(const std::shared_ptr<ActionObject>& object) {
    if (!object) return;
    if (std::find(objects_.begin(), objects_.end(), object) == objects_.end()) objects_.push_back(object);
}

void InterfaceLoader::addTopLevel(const std::shared_ptr<ActionObject>& object) {
    adopt(object);
    if (std::find(topLevel_.begin(), topLevel_.end(), object) == topLevel_.end()) topLevel_.push_back(object);
}

void InterfaceLoader::noteConnected(const std::string& outlet, bool connected) {
    if (connected) {
        if (std::find(connected_.begin(), connected_.end(), outlet) == connected_.end()) connected_.push_back(outlet);
        std::erase(nullOutlets_, outlet);
    } else {
        nullOutlets_.push_back(outlet);
    }
}

void InterfaceBuilder::registerBuilder(const std::string& name, std::vector<std::string> outlets, Build build) {
    std::lock_guard<std::mutex> lock(builderRegistryMutex);
    builderRegistry()[name] = BuilderEntry{std::move(outlets), std::move(build)};
}

bool InterfaceBuilder::isRegistered(const std::string& name) {
    std::lock_guard<std::mutex> lock(builderRegistryMutex);
    return builderRegistry().count(name) != 0;
}

std::vector<std::string> InterfaceBuilder::registeredNames() {
    std::lock_guard<std::mutex> lock(builderRegistryMutex);
    std::vector<std::string> names;
    for (auto& entry : builderRegistry()) names.push_back(entry.first);
    return names;
}

std::vector<std::string> InterfaceBuilder::declaredOutlets(const std::string& name) {
    std::lock_guard<std::mutex> lock(builderRegistryMutex);
    auto it = builderRegistry().find(name);
    return it == builderRegistry().end() ? std::vector<std::string>{} : it->second.outlets;
}

InterfaceBuilder::Result InterfaceBuilder::load(const std::string& name, const std::shared_ptr<ActionObject>& owner) {
    BuilderEntry entry;
    {
        std::lock_guard<std::mutex> lock(builderRegistryMutex);
        auto it = builderRegistry().find(name);
        if (it == builderRegistry().end()) throw InterfaceBuilderError("no interface named \"" + name + "\"");
        entry = it->second;
    }
    InterfaceLoader loader(owner);
    entry.build(loader);
    std::string missing;
    for (auto& outlet : entry.outlets)
        if (std::find(loader.connected_.begin(), loader.connected_.end(), outlet) == loader.connected_.end())
            missing += (missing.empty() ? "" : ", ") + outlet;
    if (!missing.empty())
        throw InterfaceBuilderError("interface \"" + name + "\" left outlets unconnected: " + missing);
    for (auto& object : loader.objects_)
        if (object != owner) object->awakeFromNib();
    if (owner) owner->awakeFromNib();
    return Result{loader.topLevel_, loader.objects_, loader.connected_};
}

}  // namespace platform
