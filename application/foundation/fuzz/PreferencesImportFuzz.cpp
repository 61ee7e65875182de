// The preference importer over a preferences file of outside origin: its bytes imported into a store (in memory)
// that holds the registered defaults, the stored values repaired as the next launch does, then every structured
// setting read back through its typed getter. A file that is no dictionary imports nothing; none crashes.
#include "application/foundation/PreferencesImporter.h"
#include "application/foundation/Settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavren;

namespace {

const platform::PlistDictionary& registered() {
    static const platform::PlistDictionary table = [] {
        platform::PlistDictionary result;
        for (const auto& [key, value] : defaults::defaultValues({"en"}))
            result.emplace(defaults::storedName(key), value);
        return result;
    }();
    return table;
}

// One store for the run (making one reads the desktop's settings): each input starts from an empty application
// domain over the registered defaults.
platform::UserDefaults& emptiedStore() {
    static const auto store = [] {
        auto made = platform::UserDefaults::open({});
        made->registerDefaults(registered());
        return made;
    }();
    for (const auto& [name, value] : store->persistentDomain()) store->removeObject(name);
    return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::UserDefaults& store = emptiedStore();
    const auto before = store.persistentDomain();
    const bool imported =
        PreferencesImporter::importPreferences(store, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!imported && !(store.persistentDomain() == before)) {
        std::fprintf(stderr, "preferences import: a refused file changed the settings\n");
        std::abort();
    }
    defaults::migrateSettings(store);
    defaults::mirrorMenuBarSetting(store);
    (void)defaults::audioDeviceInfo(store);
    (void)defaults::farshoreInfo(store);
    (void)defaults::languageSubtitleOutputs(store);
    (void)defaults::subtitleOutputs(store, std::nullopt);
    (void)defaults::subtitleStyle(store, defaults::Key::statusMessageStyle);
    (void)defaults::subtitleStyle(store, defaults::Key::fullScreenTimeStyle);
    (void)defaults::userShortcuts(store);
    (void)defaults::codecBindings(store);
    (void)defaults::networkCacheSizeLimit(store);
    (void)currentTheme(store);
    return 0;
}
