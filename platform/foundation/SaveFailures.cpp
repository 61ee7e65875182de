#include "platform/foundation/SaveFailures.h"

#include <mutex>
#include <set>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {
std::mutex& failingLock() {
    static std::mutex lock;
    return lock;
}
std::set<std::string>& failingStores() {
    static std::set<std::string> stores;
    return stores;
}
}  // namespace

void reportSaveFailure(const std::string& store, const std::filesystem::path& path, const std::string& reason) {
    {
        std::lock_guard lock(failingLock());
        if (!failingStores().insert(store).second) return;
    }
    NotificationCenter::defaultCenter().post(storeCouldNotBeSavedNotification, nullptr,
                                             {{"store", store}, {"path", path.string()}, {"reason", reason}});
}

void reportSaveSuccess(const std::string& store) {
    {
        std::lock_guard lock(failingLock());
        if (failingStores().erase(store) == 0) return;
    }
    NotificationCenter::defaultCenter().post(storeWasSavedNotification, nullptr, {{"store", store}});
}

void reportDamagedStore(const std::string& store, const std::filesystem::path& path, const std::filesystem::path& aside) {
    static std::mutex toldLock;
    static std::set<std::string> told;
    {
        std::lock_guard lock(toldLock);
        if (!told.insert(store).second) return;
    }
    NotificationCenter::defaultCenter().post(storeWasDamagedNotification, nullptr,
                                             {{"store", store}, {"path", path.string()}, {"aside", aside.string()}});
}

bool storeIsFailing(const std::string& store) {
    std::lock_guard lock(failingLock());
    return failingStores().count(store) != 0;
}

}  // namespace platform
