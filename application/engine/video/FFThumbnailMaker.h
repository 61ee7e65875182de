#pragma once
// Preview pictures along a media's time line for the seek bar's tool tip and the touch-bar slider. The maker opens
// its own copy of the media (no cache, no extra headers), and on a background thread seeks to evenly spaced times,
// decodes the first key frame at or after each in software, scales it to 64 pixels high and collects the pictures.
// Between 135 and 250 pictures are aimed at, at least one second apart.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "application/values/MediaValues.h"
#include "platform/graphics/Geometry.h"

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace tavren {

class FFMovieAsset;

class FFThumbnailMaker : public std::enable_shared_from_this<FFThumbnailMaker> {
public:
    using Handler = std::function<void(std::vector<Thumbnail>)>;

    // A maker over a new open of the asset's URL; none when the media cannot be opened again.
    static std::shared_ptr<FFThumbnailMaker> make(const std::shared_ptr<FFMovieAsset>& asset);
    // The number of pictures aimed at for a duration in seconds: ⌊duration⌋ × 210 ÷ 3600, within 135...250.
    static int maxThumbnailCount(double duration);
    // The picture size for a natural size: 64 high, as wide as the display ratio gives (at least 1 pixel).
    static platform::Size thumbnailSizeFor(std::optional<platform::Size> naturalSize);

    ~FFThumbnailMaker();

    // Runs on a background queue, then calls the handler there with every picture made. A maker that was
    // cancelled calls it at once with what it made before.
    void start(Handler handler);
    // Stops a run after its current picture and returns once the run (and its handler) has finished. Safe from the
    // handler itself (it then does not wait). The request stays: a later start makes nothing more.
    void cancel();

    bool isRunning() const { return running_.load(); }
    bool quitRequested() const { return quitRequested_.load(); }
    std::optional<platform::Size> thumbnailSize() const;
    std::vector<Thumbnail> thumbnails() const;
    const std::shared_ptr<FFMovieAsset>& asset() const { return asset_; }

private:
    explicit FFThumbnailMaker(std::shared_ptr<FFMovieAsset> asset);
    void run();
    // One picture at or after t; answers the key frame's time (t when none was found).
    double makeOne(double t, AVCodecContext* codec, AVFrame* frame, int streamIndex);
    void addPicture(const AVFrame* frame, double time);
    void freeScaler();

    const int maxCount_;
    std::shared_ptr<FFMovieAsset> asset_;

    mutable std::mutex mutex_;  // the pictures, the size, the scaler, the running thread
    std::condition_variable stopped_;
    std::optional<platform::Size> thumbnailSize_;
    std::vector<Thumbnail> thumbnails_;
    SwsContext* swscaler_ = nullptr;
    std::thread::id runThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> quitRequested_{false};
};

}  // namespace tavren
