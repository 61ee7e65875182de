// Property lists at large sizes through the player's own code, beside Python's plistlib on the same files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "bench/support/BenchMeasure.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

namespace fs = std::filesystem;
using namespace tavren;

namespace {

// plistlib's CPU time for one operation on a file ("load", or "save": load, change one name, dump to a file); the
// median of three runs inside one Python process.
std::optional<double> pythonSeconds(const fs::path& dir, const fs::path& file, const std::string& operation) {
    const fs::path script = dir / "plistlib_bench.py";
    const fs::path out = dir / "plistlib_out.plist";
    if (!fs::exists(script)) {
        FILE* f = std::fopen(script.c_str(), "w");
        if (!f) return std::nullopt;
        std::fputs("import plistlib, sys, time\n"
                   "path, op, out = sys.argv[1], sys.argv[2], sys.argv[3]\n"
                   "times = []\n"
                   "for _ in range(3):\n"
                   "    start = time.process_time()\n"
                   "    with open(path, 'rb') as f: value = plistlib.load(f)\n"
                   "    if op == 'save':\n"
                   "        value['Tavren_volume'] = 0.5\n"
                   "        with open(out, 'wb') as f: plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)\n"
                   "    times.append(time.process_time() - start)\n"
                   "print(sorted(times)[1])\n",
                   f);
        std::fclose(f);
    }
    // The paths are this program's own temporary ones (no quotes in them).
    const std::string command = "python3 '" + script.string() + "' '" + file.string() + "' " + operation + " '" +
                                out.string() + "'";
    std::string line;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
        pclose(pipe);
    }
    if (line.empty()) return std::nullopt;
    return std::atof(line.c_str());
}

void row(const char* what, double ours, std::optional<double> reference) {
    if (reference)
        std::printf("%-44s %9.3f s  %9.3f s  %6.1fx\n", what, ours, *reference, *reference / std::max(ours, 1e-6));
    else
        std::printf("%-44s %9.3f s  %9s\n", what, ours, "-");
}

}  // namespace

int main(int argc, char** argv) {
    const bool reference = !(argc > 1 && std::string(argv[1]) == "--no-reference");
    const fs::path dir = fs::temp_directory_path() / ("bench_plist_" + std::to_string(getpid()));
    fs::create_directories(dir);

    // A settings file of 200,000 names.
    const fs::path settings = dir / "com.tavren.Tavren.plist";
    {
        platform::PlistDictionary names;
        for (int i = 0; i < 200000; ++i) names.emplace("Tavren_key" + std::to_string(i), platform::PlistValue(i));
        platform::PropertyListSerialization::writeFile(settings, platform::PlistValue(names));
    }
    // A saved playlist of 100,000 items.
    const fs::path playlistFile = dir / "Films.plist";
    {
        std::vector<MediaItemPtr> items;
        for (int i = 0; i < 100000; ++i)
            items.push_back(MediaItem::make(platform::URL::fileURL("/films/season " + std::to_string(i / 100) +
                                                                   "/episode " + std::to_string(i) + ".mkv")));
        auto playlist = Playlist::make(items);
        playlist->setName("Films");
        playlist->writeToFile(playlistFile);
    }
    std::printf("settings file: %.1f MB, playlist: %.1f MB\n", fs::file_size(settings) / 1e6,
                fs::file_size(playlistFile) / 1e6);
    std::printf("%-44s %11s  %11s  %7s\n", "CPU, median of 3", "Tavren", "plistlib", "ratio");

    std::shared_ptr<platform::UserDefaults> defaults;
    const auto open = bench::medianRun([&] { defaults = platform::UserDefaults::open(settings); }, 3);
    row("settings, 200k names: open", open.cpu, reference ? pythonSeconds(dir, settings, "load") : std::nullopt);
    int change = 0;
    const auto save = bench::medianRun(
        [&] {
            defaults->set("Tavren_volume", platform::PlistValue(0.01 * ++change));
            defaults->synchronize();
        },
        3);
    row("settings, 200k names: save a change", save.cpu, reference ? pythonSeconds(dir, settings, "save") : std::nullopt);
    defaults.reset();

    size_t count = 0;
    const auto read = bench::medianRun([&] { count = Playlist::readContents(playlistFile).items.size(); }, 3);
    row("playlist, 100k items: read as a launch does", read.cpu,
        reference ? pythonSeconds(dir, playlistFile, "load") : std::nullopt);
    std::printf("(%zu items read; plistlib only parses, the player also decodes every item)\n", count);
    fs::remove_all(dir);
    return count == 100000 ? 0 : 1;
}
