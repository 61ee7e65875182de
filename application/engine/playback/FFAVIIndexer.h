#pragma once
// Makes an AVI file whose index is missing or incomplete seekable: on a background thread it walks the file's chunks
// itself and adds an index entry for every packet to the streams of the playing format context (under the demux
// lock its reads and seeks take), following a file that is still being written. Only local files are indexed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "application/engine/playback/FFMoviePlayer.h"
#include "platform/foundation/Object.h"

namespace tavren {

class FFMovieAsset;

// Observers of "FFMovieLoadedRangesDidChangeNotification" get the indexer as the object, on the main queue.
class FFAVIIndexer : public FFIndexer, public platform::Object {
public:
    static constexpr const char* loadedRangesDidChangeNotification = "FFMovieLoadedRangesDidChangeNotification";
    // Packets of the main video stream between two notifications.
    static constexpr int kNotifyEvery = 128;

    static std::shared_ptr<FFAVIIndexer> make(std::shared_ptr<FFMovieAsset> asset);
    ~FFAVIIndexer() override;

    // Whether a stream with `entries` index entries of `frames` pictures needs indexing: some are missing, and
    // either fewer than 1000 are there or more than 30 are missing.
    static bool needsIndexing(int64_t entries, int64_t frames);

    // Starts indexing when the media is a local AVI file with an incomplete index; returns at once.
    void start();
    // Ends a run (within one pause of at most a second) and waits for it.
    void stop();
    bool isIndexing() const override { return indexing_.load(); }
    bool needIndexing() const { return needIndexing_.load(); }
    // Entries added so far (all streams).
    int64_t addedEntries() const { return added_.load(); }

private:
    explicit FFAVIIndexer(std::shared_ptr<FFMovieAsset> asset) : asset_(std::move(asset)) {}
    void run();
    // Sleeps up to `seconds`; false when a stop came.
    bool pause(double seconds);

    std::shared_ptr<FFMovieAsset> asset_;
    std::atomic<bool> quitRequested_{false};
    std::atomic<bool> needIndexing_{false};
    std::atomic<bool> indexing_{false};
    std::atomic<int64_t> added_{0};
    std::mutex waitMutex_;
    std::condition_variable wake_;
};

}  // namespace tavren
