// The preference importer over a preferences file of outside origin: its bytes imported into a store (in memory)
// that holds the registered defaults, the stored values repaired as the next launch does, then every structured
// setting read back through its typed getter. A file that is no dictionary imports nothing; none crashes.
// The same bytes are then the settings file itself, beside a last good copy: a file that reads as a dictionary is
// taken as it is (and becomes the copy), any other is kept aside byte for byte and the copy's values come back.
#include "application/foundation/PreferencesImporter.h"
#include "application/foundation/Settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes as the settings file, opened beside a good copy of other values.
void openAsSettingsFile(std::string_view bytes) {
    namespace fs = std::filesystem;
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("tavren-settings-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    const fs::path file = folder / "com.tavren.Tavren.plist";
    const platform::PlistDictionary good{{"Tavren_volume", platform::PlistValue(0.25)}};
    platform::PropertyListSerialization::writeFile(platform::UserDefaults::lastGoodCopyPath(file), platform::PlistValue(good));
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::optional<platform::PlistDictionary> direct;
    try {
        const auto value = platform::PropertyListSerialization::read(bytes);
        if (const auto* dictionary = value.asDictionary()) direct = *dictionary;
    } catch (const platform::PropertyListError&) {
    }
    const auto defaults = platform::UserDefaults::open(file);
    const auto recovery = defaults->recovery();
    if (direct) {
        if (recovery.outcome != platform::UserDefaults::Recovery::Outcome::none) fault("a readable file was recovered");
        if (!(defaults->persistentDomain() == *direct)) fault("a readable file was not taken as it is");
        return;
    }
    if (recovery.outcome != platform::UserDefaults::Recovery::Outcome::restored) fault("the good copy was not restored");
    if (!(defaults->persistentDomain() == good)) fault("the restored values are not the copy's");
    if (recovery.movedAside.empty() || contentsOf(recovery.movedAside) != bytes) fault("the damaged file was not kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    openAsSettingsFile(std::string_view(reinterpret_cast<const char*>(data), size));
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
