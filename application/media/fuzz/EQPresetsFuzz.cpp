// The equaliser preset stores over a preset file of outside origin (the first byte picks the video or the audio
// store, the rest is the file). What the store keeps is never lost: a file it cannot read whole is set aside with
// its bytes unchanged, and the presets it did read are what a store opened on the file it saves reads back.
#include "application/media/EQPresets.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/KeyedCoding.h"

using namespace tavren;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "eq presets: %s\n", what);
    std::abort();
}

// In memory where there is a memory file system: every save is written through to the disk.
const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        const auto base = std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
        auto made = base / ("eq-presets-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Presets compared by the bytes they are stored as (a video preset's filters are objects compared by identity, and
// a NaN gain is equal to none, not even itself).
template <typename Preset>
platform::Data stored(const std::vector<Preset>& presets) {
    return platform::PropertyListSerialization::write(platform::PropertyListEncoder::encodeToValue(presets));
}

template <typename Preset>
void run(const std::string& bytes, typename Preset::Content content) {
    const auto file = folder() / "presets";
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    EQPresetStore<Preset> store(file);
    const auto presets = store.presets();
    const auto first = store.nextPresetId();
    for (const auto& preset : presets)
        if (preset.id >= first) fail("a kept preset's identifier is not below the next one");
    if (const auto aside = store.movedAsidePath(); !aside.empty() && contentsOf(aside) != bytes)
        fail("a damaged file was not set aside unchanged");
    const Preset added = store.addPreset("added", std::move(content));
    if (added.id != first) fail("a new preset did not take the next identifier");
    auto expected = presets;
    expected.push_back(added);
    EQPresetStore<Preset> reopened(file);
    if (!(stored(reopened.presets()) == stored(expected))) fail("the saved presets read back as others");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        run<AudioEQ>(bytes, std::vector<float>(AudioEQ::bandCount, 1.5f));
    else
        run<VideoEQ>(bytes, VideoEQ::defaultValue().filters);
    return 0;
}
