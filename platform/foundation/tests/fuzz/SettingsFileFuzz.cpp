// Fuzz target over the settings file as the next launch finds it (cut short, overwritten, of another program): the
// bytes are the settings file, opened beside a last good copy of other values. A file that reads as a dictionary is
// taken as it is; any other is kept aside byte for byte and the copy's values come back, in the domain and in the
// settings file written again. Nothing is lost and nothing crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The run's own folder, removed when the run ends (kept for the whole process, so the removal still finds it).
const fs::path& folder() {
    static const fs::path* made = [] {
        auto* path = new fs::path(fs::temp_directory_path() / ("tavren-settings-fuzz-" + std::to_string(::getpid())));
        fs::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
        return path;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // the reader's limits have their own target; large files only cost time here
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path());
    const fs::path file = folder() / "com.tavren.Tavren.plist";
    const platform::PlistDictionary good{{"Tavren_volume", platform::PlistValue(0.25)}};
    platform::PropertyListSerialization::writeFile(platform::UserDefaults::lastGoodCopyPath(file),
                                                   platform::PlistValue(good));
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::optional<platform::PlistDictionary> direct;
    try {
        const auto value = platform::PropertyListSerialization::read(bytes);
        if (const auto* dictionary = value.asDictionary()) direct = *dictionary;
    } catch (const platform::PropertyListError&) {
    }
    // A file whose only fault is text in some settings that cannot be kept: those settings alone are left out.
    std::optional<platform::PlistDictionary> partial;
    if (!direct) {
        try {
            std::vector<std::string> leftOut;
            const auto value = platform::PropertyListSerialization::readLeavingOutBadMembers(bytes, &leftOut);
            if (const auto* dictionary = value.asDictionary(); dictionary && !leftOut.empty()) partial = *dictionary;
        } catch (const platform::PropertyListError&) {
        }
    }
    const auto defaults = platform::UserDefaults::open(file);
    const auto recovery = defaults->recovery();
    using Outcome = platform::UserDefaults::Recovery::Outcome;
    if (direct) {
        if (recovery.outcome != Outcome::none) fault("a readable file was recovered");
        if (!(defaults->persistentDomain() == *direct)) fault("a readable file was not taken as it is");
        if (contentsOf(platform::UserDefaults::lastGoodCopyPath(file)) != bytes) fault("a good read kept no copy");
        return 0;
    }
    if (partial) {
        if (recovery.outcome != Outcome::partial) fault("a file with some unreadable texts lost its other settings");
        if (!(defaults->persistentDomain() == *partial)) fault("the readable settings were not kept");
        if (recovery.movedAside.empty() || contentsOf(recovery.movedAside) != bytes) fault("the damaged file was not kept");
        const auto written = platform::PropertyListSerialization::readFile(file);
        if (!written.asDictionary() || !(*written.asDictionary() == *partial)) fault("the settings file was not written again");
        return 0;
    }
    if (recovery.outcome != Outcome::restored) fault("the good copy was not restored");
    if (!(defaults->persistentDomain() == good)) fault("the restored values are not the copy's");
    if (recovery.movedAside.empty() || contentsOf(recovery.movedAside) != bytes) fault("the damaged file was not kept");
    const auto written = platform::PropertyListSerialization::readFile(file);
    if (!written.asDictionary() || !(*written.asDictionary() == good)) fault("the settings file was not written again");
    return 0;
}
