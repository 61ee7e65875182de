// The subtitle archive reader over any bytes: whatever it extracts lands as regular files directly inside its folder,
// under names without path separators, within the caps; nothing is left beside the folder.
#include "application/subtitles/loaders/SubtitleArchives.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

using namespace tavren;
namespace fs = std::filesystem;

namespace {

// Aborting, rather than returning a failure, is what makes libFuzzer record the input that broke a
// rule.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Each process gets its own folder, because every run wipes root() and would otherwise delete the
// files of a fuzzer running in parallel.
const fs::path& root() {
    static const fs::path path = fs::temp_directory_path() / ("tavren-archive-fuzz-" + std::to_string(::getpid()));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code error;
    // The target sits one level below root(), so a file written beside it still turns up in the
    // walk over root().
    const fs::path out = root() / "out";
    fs::remove_all(root(), error);
    fs::create_directories(out, error);
    require(!error, "a fresh folder");
    UnarchiveLimits limits;
    limits.maximumEntries = 1000;
    limits.maximumEntryBytes = 1 << 20;
    // The total cap is 4 MiB against 1 MiB an entry, so four full entries reach it.
    limits.maximumTotalBytes = 4 << 20;
    limits.maximumDepth = 3;
    static const std::vector<std::string> extensions{"ass", "srt", "ssa", "sub", "sup", "txt", "vtt", "idx"};
    const bool any = unarchiveSubtitlesFromMemory(std::string_view(reinterpret_cast<const char*>(data), size),
                                                  "input.gz", extensions, {"readme"}, out, limits);
    uint64_t total = 0;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root(), error)) {
        if (entry.path() == out) continue;
        require(entry.path().parent_path() == out, "only files directly inside the folder");
        // symlink_status does not follow links, so a link to a regular file fails here too.
        require(fs::is_regular_file(fs::symlink_status(entry.path())), "regular files only, no links");
        const std::string name = entry.path().filename().string();
        require(!name.empty() && name[0] != '.', "no hidden or part files left");
        total += fs::file_size(entry.path(), error);
        ++files;
    }
    require(total <= limits.maximumTotalBytes, "within the total cap");
    // This holds one way only: false may still leave files, those extracted before a cap or a
    // damaged part stopped the reading.
    require(!any || files > 0, "true only with a file extracted");
    fs::remove_all(root(), error);
    return 0;
}
