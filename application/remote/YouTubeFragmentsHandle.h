#pragma once
// A fragmented web format read as one byte stream: its fragment addresses (each named "first-last" by its byte
// numbers) are laid end to end; a read downloads the one fragment that holds its offset (http and https only,
// redirects included, a 2xx answer only, bounded in time and size) and keeps it for the reads that follow (one
// fragment is held at a time, over one kept connection).
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "application/player/RemoteWebMedia.h"
#include "server-framework/NetworkFileHandle.h"

namespace tavren {

class YouTubeFragmentsHandle : public farshore::RemoteFileHandle {
public:
    // A handle for a "tavren-fragments" address whose key (its host) names a registered format; none otherwise.
    static std::unique_ptr<YouTubeFragmentsHandle> make(const platform::URL& url);

    struct Segment {
        int64_t lower;  // included
        int64_t upper;  // excluded
        platform::URL url;
    };

    ~YouTubeFragmentsHandle() override;
    int64_t size() const override;
    int64_t offset() const override;
    const platform::URL& url() const override { return url_; }
    // Lays the fragments out; true when at least one fragment has a usable name.
    bool open() override;
    std::optional<farshore::Bytes> read(int64_t offset, int64_t size) override;
    void close() override;

    const std::vector<Segment>& segments() const { return segments_; }
    // The longest fragment body kept (a fragment is also never kept beyond its named length).
    static constexpr int64_t maximumFragmentBytes = int64_t(512) << 20;

private:
    YouTubeFragmentsHandle(RemoteWebMediaFormat format, platform::URL url);
    bool loadSegment(int64_t offset);

    const RemoteWebMediaFormat format_;
    const platform::URL url_;
    mutable std::mutex mutex_;
    int64_t size_ = 0;
    int64_t offset_ = 0;
    std::vector<Segment> segments_;
    std::pair<int64_t, int64_t> currentSegmentRange_{-1, 0};
    std::optional<farshore::Bytes> currentFileData_;
    struct Transfer;
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace tavren
