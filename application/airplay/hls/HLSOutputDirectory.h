#pragma once
// The folder of one presentation ("<support>/airplay/sessions/<UUID>"), its playlists, the eviction of old segments,
// and the "hls <file> start|done|cancelled|failed" generation records of the diagnostics log.
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "application/airplay/hls/HLSSegmentQueue.h"

namespace tavren {

class HLSOutputMetrics {
public:
    enum class Outcome { completed, cancelled, failed };
    using Clock = std::chrono::steady_clock;
    void recordStart(const HLSSegmentDescriptor& descriptor, Clock::time_point startedAt, const std::vector<HLSFileKind>& kinds);
    void recordFinish(const HLSSegmentDescriptor& descriptor, Clock::time_point startedAt,
                      const std::vector<HLSFileKind>& kinds, Outcome outcome);
};

class HLSOutputDirectory {
public:
    static std::filesystem::path sessionsDirectory();
    // A new folder named by a new UUID. Throws AirPlayError (failedToCreateDirectory, "HLSOutputDirectory.create.url").
    static std::shared_ptr<HLSOutputDirectory> create();
    // For tests: a presentation in a folder of their own.
    static std::shared_ptr<HLSOutputDirectory> createIn(const std::filesystem::path& parent);
    static void removeSessionsDirectory();

    const std::filesystem::path& url() const { return url_; }
    HLSOutputMetrics& metrics() { return metrics_; }
    void remove() const;
    void writePlaylists(const std::vector<HLSSegmentDescriptor>& descriptors, const std::vector<HLSFileKind>& kinds) const;
    void evictSegments(const std::vector<int64_t>& indexes, const std::vector<HLSFileKind>& kinds) const;
    bool allFilesExist(int64_t index, const HLSKinds& kinds) const;

private:
    explicit HLSOutputDirectory(std::filesystem::path url) : url_(std::move(url)) {}
    std::filesystem::path url_;
    HLSOutputMetrics metrics_;
};

}  // namespace tavren
