// The main thread's cost of an item change in a large playlist beside a small one, in one run: a document (real
// Media and Player on the FFmpeg back end, the null audio device, a headless player window) whose playlist is saved
// under a name holds two films of one folder and then N-2 more items; "openNext:" and "openPrevious:" move between
// the two films. Each change is timed on the main thread's own CPU clock from the command until the next film is
// ready and the playlist's coalesced save has reached its file, so the close, the open, the snapshot and whatever
// else the main queue runs for it are all counted; the encoding and the write run on the document's write queue.
// Printed for 100 and 100,000 items (medians of six changes, the longest single main-queue turn, and the wall time
// from the command to the file); the run fails when the large playlist's change costs the main thread more than ten
// times the small one's plus 50 ms.
//
//   bench_playlist_change FILM [--large N]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Settings.h"
#include "application/playlist/Playlist.h"
#include "bench/support/HeadlessPlayerWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

using namespace tavren;
using tavren::bench::HeadlessController;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The file's identity and time: an atomic write gives it a new inode, a rewrite in place a new time.
std::string fileStamp(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

struct Turns {
    double longest = 0;  // the longest single turn of the main queue, main-thread CPU seconds
};

// Runs the main queue until `done` (or `limit` seconds of wall time), keeping its longest turn.
bool runMainUntil(const std::function<bool()>& done, double limit, Turns& turns) {
    const auto start = WallClock::now();
    while (!done()) {
        if (std::chrono::duration<double>(WallClock::now() - start).count() > limit) return false;
        const double before = threadCpuSeconds();
        platform::DispatchQueue::drainMain();
        turns.longest = std::max(turns.longest, threadCpuSeconds() - before);
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return true;
}

bool ready(const tavren::DocumentPtr& d) { return d->mediaState() == tavren::Document::MediaState::readyToPlay; }

struct Figures {
    double mainCpu = -1;   // median main-thread CPU seconds of a change
    double longest = -1;   // the longest main-queue turn seen during the changes
    double toFile = -1;    // median wall seconds from the command to the saved file
    uintmax_t bytes = 0;   // the saved playlist's size
    size_t items = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

std::optional<Figures> measure(const fs::path& folder, size_t count) {
    const fs::path first = folder / "a.mp4", second = folder / "b.mp4";
    auto document = tavren::Document::make();
    DocumentController::shared()->addDocument(document);
    document->makeWindowControllers();
    document->playlist()->append({MediaItem::make(platform::URL::fileURL(first)),
                                  MediaItem::make(platform::URL::fileURL(second))}, nullptr);
    platform::DispatchQueue::drainMain();
    document->perform("openMedia:", nullptr);
    Turns setup;
    if (!runMainUntil([&] { return ready(document); }, 60, setup)) {
        std::fprintf(stderr, "bench_playlist_change: %s did not open (state %d, %zu items): %s\n", first.c_str(),
                     int(document->mediaState()), document->playlist()->items().size(),
                     document->lastOpenError().c_str());
        return std::nullopt;
    }
    std::vector<MediaItemPtr> more;
    for (size_t i = document->playlist()->items().size(); i < count; ++i)
        more.push_back(MediaItem::make(platform::URL::fileURL("/nowhere/film " + std::to_string(i) + ".mp4")));
    document->playlist()->append(more, document->playlist()->currentItem());
    document->savePlaylistAs("Bench " + std::to_string(count));
    document->waitForPlaylistSave();
    runMainUntil([] { return false; }, 0.05, setup);
    const fs::path saved = document->playlistURL().filePath();

    Figures figures;
    figures.items = document->playlist()->items().size();
    std::vector<double> cpus, walls;
    Turns turns;
    for (int change = 0; change < 6; ++change) {
        const bool forward = change % 2 == 0;
        const std::string expected = (forward ? second : first).filename().string();
        const std::string stamp = fileStamp(saved);
        const auto start = WallClock::now();
        const double cpu = threadCpuSeconds();
        if (!document->perform(forward ? "openNext:" : "openPrevious:", nullptr)) {
            std::fprintf(stderr, "bench_playlist_change: the playlist command was refused\n");
            return std::nullopt;
        }
        const bool done = runMainUntil(
            [&] {
                auto current = document->playlist()->currentItem();
                return current && current->url().lastPathComponent() == expected && ready(document) &&
                       !document->needsSavePlaylist() && fileStamp(saved) != stamp;
            },
            60, turns);
        document->waitForPlaylistSave();
        cpus.push_back(threadCpuSeconds() - cpu);
        walls.push_back(std::chrono::duration<double>(WallClock::now() - start).count());
        if (!done) {
            std::fprintf(stderr, "bench_playlist_change: change %d of %zu items did not finish: %s\n", change, count,
                         document->lastOpenError().c_str());
            return std::nullopt;
        }
    }
    figures.mainCpu = median(cpus);
    figures.toFile = median(walls);
    figures.longest = turns.longest;
    std::error_code ec;
    figures.bytes = fs::file_size(saved, ec);
    const auto contents = Playlist::readContents(saved);
    if (contents.items.size() != figures.items) {
        std::fprintf(stderr, "bench_playlist_change: the saved playlist holds %zu items, not %zu\n",
                     contents.items.size(), figures.items);
        return std::nullopt;
    }
    document->close();
    platform::DispatchQueue::drainMain();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_playlist_change FILM [--large N]\n");
        return 2;
    }
    const fs::path film = fs::absolute(argv[1]);
    size_t large = 100000;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--large") == 0 && i + 1 < argc) large = std::max<size_t>(3, std::stoul(argv[++i]));
    if (!fs::exists(film)) {
        std::fprintf(stderr, "bench_playlist_change: %s is missing (cmake --build build --target bench_playlist_change_run "
                     "makes it)\n", film.c_str());
        return 1;
    }
    // A private home: the playlists, states and settings of this run are its own.
    const fs::path home = fs::temp_directory_path() / ("bench-playlist-change-" + std::to_string(getpid()));
    fs::create_directories(home / "films");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("TAVREN_AUDIO_OUTPUT", "null", 1);
    fs::copy_file(film, home / "films" / "a.mp4");
    fs::copy_file(film, home / "films" / "b.mp4");

    platform::DispatchQueue::setMainThread();
    defaults::registerAppDefaults(*platform::UserDefaults::standard());
    setPlayerWindowControllerFactory([] { return HeadlessController::make(); });
    DocumentController::setShared(std::make_shared<DocumentController>());

    const auto small = measure(home / "films", 100);
    const auto big = small ? measure(home / "films", large) : std::nullopt;
    setPlayerWindowControllerFactory(nullptr);
    DocumentController::setShared(nullptr);
    std::error_code ec;
    fs::remove_all(home, ec);
    if (!small || !big) return 1;

    std::printf("item change, main-thread CPU (median of 6)   longest turn   command to file   playlist file\n");
    for (const auto* f : {&*small, &*big})
        std::printf("%9zu items   %8.4f s                     %8.4f s     %8.3f s        %10ju bytes\n", f->items,
                    f->mainCpu, f->longest, f->toFile, f->bytes);
    const double bound = 10 * small->mainCpu + 0.05;
    std::printf("ratio %.2f; bound for the large playlist: %.4f s (ten times the small one plus 50 ms)\n",
                small->mainCpu > 0 ? big->mainCpu / small->mainCpu : 0.0, bound);
    if (big->mainCpu > bound) {
        std::printf("FAIL: the large playlist's change costs the main thread in proportion to its size\n");
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
