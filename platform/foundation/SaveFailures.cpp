#include "platform/foundation/SaveFailures.h"

#include <mutex>
#include <set>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {
// Never destroyed: the settings are saved once more as the program ends (from an exit handler, or from a save still
// under way on a worker), and that save reports here after the static objects made later than the settings are gone.
std::mutex& failingLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<std::string>& failingStores() {
    static auto* stores = new std::set<std::string>;
    return *stores;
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

void reportDamagedStore(const std::string& store, const std::filesystem::path& path, const std::filesystem::path& aside,
                        bool partlyRead) {
    static auto* toldLock = new std::mutex;
    static auto* told = new std::set<std::string>;
    {
        std::lock_guard lock(*toldLock);
        if (!told->insert(store).second) return;
    }
    NotificationCenter::defaultCenter().post(storeWasDamagedNotification, nullptr,
                                             {{"store", store},
                                              {"path", path.string()},
                                              {"aside", aside.string()},
                                              {"partlyRead", partlyRead}});
}

bool storeIsFailing(const std::string& store) {
    std::lock_guard lock(failingLock());
    return failingStores().count(store) != 0;
}

}  // namespace platform
