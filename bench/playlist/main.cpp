// Fills a playlist from a folder of N files (10,000 by default) and sorts it, the way a document does: the autofill
// runs on a global queue while the main queue keeps running a probe every 5 ms, whose worst lateness shows whether
// the main queue was ever held up. Two folders: one series of N episodes (open one episode, series and subtitles,
// by episode), and N/2 movies each with a subtitle of its name (every media, subtitles: each subtitle is matched
// against every movie). The reference beside the figures: listing the folder and sorting the names in version
// order with the command line (ls -U | sort -V).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "application/playlist/Playlist.h"
#include "application/playlist/SortOrders.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;
using namespace tavren;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

struct Probe {
    std::atomic<bool> done{false};
    double worstDelay = 0;
    int ticks = 0;
    void schedule() {
        auto due = Steady::now() + std::chrono::milliseconds(5);
        DispatchQueue::main()->asyncAfter(0.005, [this, due] {
            worstDelay = std::max(worstDelay, std::chrono::duration<double>(Steady::now() - due).count());
            ++ticks;
            if (!done) schedule();
        });
    }
};

// Runs the work on a global queue while the main queue runs the probe; answers the work's seconds.
double offMain(const std::function<void()>& work, Probe& probe) {
    std::atomic<double> seconds{0};
    probe.schedule();
    DispatchQueue::global()->async([&] {
        auto start = Steady::now();
        work();
        seconds = secondsSince(start);
        probe.done = true;
    });
    DispatchQueue::runMainUntil([&] { return probe.done.load(); }, 3600);
    DispatchQueue::runMainUntil([] { return false; }, 0.02);  // let the last probe run
    return seconds;
}

double reference(const fs::path& folder) {
    auto start = Steady::now();
    std::string command = "ls -U '" + folder.string() + "' | sort -V > /dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    return secondsSince(start);
}

void scenario(const char* title, const fs::path& folder, const URL& opened, const Playlist::AutofillOptions& options) {
    Probe probe;
    Playlist::AutofillResult result;
    double fill = offMain([&] { result = Playlist::autofill({opened}, options); }, probe);
    size_t externals = 0;
    for (const auto& item : result.items) externals += item->externalURLs().size();

    // Sorting the playlist the document holds: shuffle the items, sort them back by name and episode.
    auto items = result.items;
    std::shuffle(items.begin(), items.end(), std::mt19937(7));
    auto playlist = Playlist::make(items);
    Probe sortProbe;
    double sort = offMain([&] {
        playlist->sortItems([&](const MediaItemPtr& a, const MediaItemPtr& b) {
            return mediaItemPrecedes(a, b, options.compareOptions);
        });
    }, sortProbe);
    bool ordered = std::equal(playlist->items().begin(), playlist->items().end(), result.items.begin(),
                              result.items.end());
    // The same by the items' URLs, each read once (the playlist menu's sort).
    auto byURL = Playlist::make(items);
    Probe urlProbe;
    double sortByURL = offMain([&] { byURL->sortItems(options.compareOptions); }, urlProbe);
    bool urlOrdered = std::equal(byURL->items().begin(), byURL->items().end(), result.items.begin(),
                                 result.items.end());

    std::printf("%s\n", title);
    std::printf("  autofill           %8.3f s   %zu items, %zu attached files, current %s\n", fill, result.items.size(),
                externals, result.currentItem ? result.currentItem->url().lastPathComponent().c_str() : "none");
    std::printf("  sort (ordering fn) %8.3f s   %s\n", sort, ordered ? "same order as the autofill" : "ORDER DIFFERS");
    std::printf("  sort by URL        %8.3f s   %s\n", sortByURL,
                urlOrdered ? "same order as the autofill" : "ORDER DIFFERS");
    std::printf("  main queue         worst delay %.1f ms over %d probes during autofill, %.1f / %.1f ms during the "
                "sorts\n", probe.worstDelay * 1000, probe.ticks, sortProbe.worstDelay * 1000, urlProbe.worstDelay * 1000);
    std::printf("  reference          %8.3f s   ls -U | sort -V of the same folder\n", reference(folder));
}

}  // namespace

int main(int argc, char** argv) {
    DispatchQueue::setMainThread();
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
    char pattern[] = "/tmp/bench-playlist-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;

    const fs::path series = root / "series";
    fs::create_directories(series);
    char name[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(name, sizeof name, "Show.S01E%04d.1080p.mkv", i);
        touch(series / name);
    }
    const fs::path movies = root / "movies";
    fs::create_directories(movies);
    for (int i = 1; i <= count / 2; ++i) {
        std::snprintf(name, sizeof name, "Movie %04d.mkv", i);
        touch(movies / name);
        std::snprintf(name, sizeof name, "Movie %04d.srt", i);
        touch(movies / name);
    }

    // The probe's own lateness on this machine with nothing else to do on the main queue, for comparison.
    Probe idle;
    offMain([] { std::this_thread::sleep_for(std::chrono::seconds(1)); }, idle);
    std::printf("bench_playlist: %d files per folder\n", count);
    std::printf("main queue probe every 5 ms, idle: worst delay %.1f ms over %d probes\n\n", idle.worstDelay * 1000,
                idle.ticks);
    Playlist::AutofillOptions seriesOptions;
    seriesOptions.series = true;
    seriesOptions.subtitles = true;
    seriesOptions.compareOptions = URLCompareOptions{URLCompareOptions::byEpisode};
    std::snprintf(name, sizeof name, "Show.S01E%04d.1080p.mkv", count / 2);
    scenario("series: one episode opened, series and subtitles, by episode", series, URL::fileURL(series / name),
             seriesOptions);
    std::printf("\n");

    Playlist::AutofillOptions movieOptions;
    movieOptions.allMedia = true;
    movieOptions.subtitles = true;
    scenario("movies with subtitles: one opened, every media and subtitles", movies,
             URL::fileURL(movies / "Movie 0001.mkv"), movieOptions);

    std::error_code error;
    fs::remove_all(root, error);
    return 0;
}
