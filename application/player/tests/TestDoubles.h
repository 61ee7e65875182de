/*
 * Lets Media and Player run in tests without real decoding, drawing or display timing. A test
 * holds one FakeBackEnds, whose constructor registers factories; opening a media or a player then
 * runs them, and they leave what they made in lastMedia, lastPlayerImpl and renderer, where the
 * test reads what was recorded or changes what is reported. The fixture's settings, such as
 * tracks, prepareResult and rendererThrows, are read when a factory runs, so set them before the
 * open they are meant for. The factories and the destructor share a lock and a flag, which outlive
 * the fixture.
 */
#pragma once
// Fake back ends, renderer and outlets for the tests of Media and Player, and small helpers.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "application/engine/video/PlayerLayer.h"
#include "application/media/PlayerImpl.h"
#include "application/media/TrackImpl.h"
#include "application/values/OmbrelError.h"
#include "application/player/Media.h"
#include "application/player/MediaBackEnds.h"
#include "application/player/Player.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren::testing {

inline platform::URL fileURL(const std::filesystem::path& path) { return platform::URL::fileURL(path); }

// Makes the parent folders first, because an output stream does not create them. An existing file
// of the same name is replaced.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be opened as soon as the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// A track with fixed answers; the kind, codec, enabled flag and attached picture are what a test
// can vary.
class FakeTrack : public TrackImpl {
public:
    FakeTrack(MediaType type, Codec codec = Codec("h264"), bool enabled = true)
        : type_(type), codec_(std::move(codec)), enabled_(enabled) {}
    MediaType mediaType() const override { return type_; }
    Codec codec() const override { return codec_; }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    bool isEmbedded() const override { return true; }
    bool isEnabled() const override { return enabled_.load(); }
    void setEnabled(bool enabled) override { enabled_.store(enabled); }
    int audioChannels() const override { return 2; }
    float audioSampleRate() const override { return 48000; }
    float preferredVolume() const override { return 1; }
    bool isAttachedPicture() const override { return attachedPicture_; }
    std::shared_ptr<const platform::Image> attachedPicture() const override { return picture_; }
    platform::Size encodedSize() const override { return {320, 240}; }
    platform::Size naturalSize() const override { return {320, 240}; }
    platform::AffineTransform preferredTransform() const override { return platform::AffineTransform::identity(); }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 25; }

    // Nothing ties this flag to picture_: a test that wants cover art sets both, and does so
    // before the media is opened.
    bool attachedPicture_ = false;
    std::shared_ptr<const platform::Image> picture_;

private:
    MediaType type_;
    Codec codec_;
    // Atomic so that one thread can switch the track while another asks for its state.
    std::atomic<bool> enabled_;
};

// The vector of tracks is this media's own, but the track objects are shared with whoever passed
// them. Two media opened from one fixture therefore hold the same FakeTrack objects, and disabling
// one shows in both.
class FakeMedia : public MediaImpl {
public:
    FakeMedia(platform::URL url, bool ffmpeg, std::vector<std::shared_ptr<TrackImpl>> tracks)
        : url_(std::move(url)), ffmpeg_(ffmpeg), tracks_(std::move(tracks)) {}
    bool isFFmpegBased() const override { return ffmpeg_; }
    const platform::URL& url() const override { return url_; }
    int64_t fileSize() const override { return 0; }
    int64_t bitRate() const override { return 0; }
    std::string title() const override { return title_; }
    std::vector<std::shared_ptr<TrackImpl>> tracks() const override { return tracks_; }
    std::vector<Chapter> chapters() const override { return {}; }
    double duration() const override { return duration_; }
    std::optional<float> preferredRate() const override { return preferredRate_; }
    bool isAudioFile() const override { return false; }
    // Ignores the URL and makes a new audio track at each call. The result is not added to
    // tracks_, so tracks() stays as it was.
    std::optional<std::vector<std::shared_ptr<TrackImpl>>> tracksOfURL(const platform::URL&) override {
        return std::vector<std::shared_ptr<TrackImpl>>{std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))};
    }
    void close(const platform::URL&) override {}

    std::string title_ = "fake title";
    // In seconds. The time observer tests expect this value, 60, when playback reaches the end.
    double duration_ = 60;
    // Empty means no preferred speed. It can be set after the media is made but must be there
    // before the player opens it: with 1.25 here and no speed in the options, the player ends up
    // at 1.25.
    std::optional<float> preferredRate_;

private:
    platform::URL url_;
    bool ffmpeg_;
    std::vector<std::shared_ptr<TrackImpl>> tracks_;
};

// A back end that records what it is told and completes seeks at once on the calling thread.
class FakePlayerImpl : public PlayerImpl {
public:
    // The owner is held weakly because the player holds its back end; a strong pointer here would
    // keep both alive for good.
    explicit FakePlayerImpl(std::weak_ptr<PlayerImplOwner> owner) : owner_(std::move(owner)) {}

    // The factory copies this from the fixture, so changing FakeBackEnds::prepareResult later does
    // not reach a back end already made.
    bool prepareResult = true;
    std::atomic<int> prepares{0};
    // Does not advance by itself, whatever the rate: a test or a seek sets it.
    std::atomic<double> time{0};
    std::atomic<float> rate_{0};
    std::atomic<float> volume_{1};
    std::atomic<bool> muted_{false};
    std::vector<std::string> calls;  // seeks and the like, in order
    std::optional<PlayerOptions> preparedWith;
    std::atomic<bool> thumbnailsLoaded{false};
    bool loadersAttached = false;

    // The count and the options are stored before the result is returned, so a failed prepare
    // leaves its traces too.
    bool prepare(const PlayerOptions& options) override {
        ++prepares;
        preparedWith = options;
        return prepareResult;
    }
    std::vector<TimeRange> loadedTimeRanges() const override { return {}; }
    std::vector<TimeRange> seekableTimeRanges() const override { return {}; }
    std::optional<std::vector<Thumbnail>> thumbnails(const TrackImpl&) const override { return std::nullopt; }
    void loadThumbnails() override { thumbnailsLoaded = true; }
    void cancelThumbnails() override {}
    double currentTime() const override { return time.load(); }
    float rate() const override { return rate_.load(); }
    // The new rate is stored before the owner is told, so an owner that reads rate() during the
    // call gets the new value. The call is made on the same thread, even if the rate is unchanged.
    // If the owner is already gone, the rate is just stored.
    void setRate(float rate) override {
        rate_.store(rate);
        if (auto owner = owner_.lock()) owner->implRateDidChange();
    }
    void seekToBeginning(Completion completion) override {
        record("seekToBeginning");
        // Set before the completion runs, so a callback that asks for the current time gets the
        // new position.
        time = 0;
        completion(true);
    }
    void seekToEnd(Completion completion) override {
        record("seekToEnd");
        // Just short of the fake media's default duration of 60. It is a constant and does not
        // follow a changed duration_.
        time = 59.9;
        completion(true);
    }
    void seek(double t, SeekPrecision precision, SeekDirection, Completion completion) override {
        // Tests compare this whole string. std::to_string writes six decimals and the precision
        // appears as its enum number, so seeking to 12.5 with SeekPrecision::frame gives "seek
        // 12.500000 3". The direction is not recorded.
        record("seek " + std::to_string(t) + " " + std::to_string(int(precision)));
        time = t;
        completion(true);
    }
    void stepBackward() override { record("stepBackward"); }
    void stepForward() override { record("stepForward"); }
    // Says yes for whatever track it is given, so when a test gets false for a video or disabled
    // track, the player decided that itself.
    bool isDigitalAudioOut(const TrackImpl&) const override { return true; }
    void setDigitalAudioOut(bool, const TrackImpl&) override { record("setDigitalAudioOut"); }
    float volume() const override { return volume_.load(); }
    void setVolume(float v) override { volume_.store(v); }
    bool isMuted() const override { return muted_.load(); }
    void setMuted(bool m) override { muted_.store(m); }
    std::optional<AudioEQ> audioEQ() const override { return std::nullopt; }
    void setAudioEQ(std::optional<AudioEQ>) override {}
    double audioDelay() const override { return 0; }
    void setAudioDelay(double) override {}
    std::shared_ptr<AudioDevice> audioDevice() const override { return nullptr; }
    void setAudioDevice(std::shared_ptr<AudioDevice>) override {}
    std::optional<PixelBufferResult> copyPixelBuffer(const TrackImpl&, const platform::CVTimeStamp&) override {
        return std::nullopt;
    }
    std::optional<VideoDecodeStatus> videoDecodeStatus(const TrackImpl&) const override { return std::nullopt; }
    void setVideoDecodeMode(VideoDecodeMode, const TrackImpl&) override {}
    void setVideoOutOption(std::optional<Deinterlacer>, const TrackImpl&) override {}
    // Notes that the call came and drops the loaders; resetting them after a seek is not this back
    // end's work.
    void attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>>) override { loadersAttached = true; }
    void detachEmbeddedSubtitleLoaders() override { loadersAttached = false; }
    void requestOutputMediaDataChange() override {}

    // Returns a copy made under the lock, so the caller can go through it while more calls are
    // recorded.
    std::vector<std::string> recorded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls;
    }

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back(std::move(call));
    }
    std::weak_ptr<PlayerImplOwner> owner_;
    std::mutex mutex_;
};

class FakeRenderer : public PlayerRenderer {
public:
    std::atomic<int> invalidations{0}, willSeeks{0}, didSeeks{0};
    std::vector<std::pair<bool, float>> rates;
    // Adding does not check for duplicates. One entry after the same layer was routed twice thus
    // shows that the player filtered the second call.
    std::vector<std::shared_ptr<PlayerLayer>> layers;
    std::vector<std::optional<std::string>> wakes;
    std::shared_ptr<PlayerRendererDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PlayerRendererDelegate>& delegate) override { delegate_ = delegate; }
    bool isSuspended() const override { return false; }
    void invalidate() override { ++invalidations; }
    void setTimingSource(const std::shared_ptr<RendererTimingSource>&) override {}
    void addVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>&) override {
        layers.push_back(layer);
    }
    void removeVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>&) override {
        // Takes out each entry of this layer, whatever its track: A, B, A without A leaves B. A
        // layer that is not there changes nothing.
        layers.erase(std::remove(layers.begin(), layers.end(), layer), layers.end());
    }
    void outputMediaDataWillChange(const std::optional<std::string>& reason) override {
        std::lock_guard<std::mutex> lock(mutex_);
        wakes.push_back(reason);
    }
    void setRate(bool playing, float rate) override {
        std::lock_guard<std::mutex> lock(mutex_);
        rates.emplace_back(playing, rate);
    }
    void willSeek() override { ++willSeeks; }
    void didSeek() override { ++didSeeks; }
    void suspend(const std::string&) override {}
    void resume(const std::optional<std::string>&) override {}

private:
    std::mutex mutex_;
    std::weak_ptr<PlayerRendererDelegate> delegate_;
};

// Records what the player tells it.
class RecordingOutlet : public PlayerOutlet {
public:
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::set<int>> subtitleIndexes;
    void playerDidRemoveTrack(Player&, const std::shared_ptr<Track>&) override { add("remove"); }
    // Both lists grow under one lock, so the nth index set belongs to the nth subtitle event. It
    // must not call add() while holding the lock, because the mutex is not recursive and would
    // deadlock.
    void playerSubtitlesDidChange(Player&, const std::set<int>& indexes, bool changed, const std::shared_ptr<Track>&,
                                  double) override {
        std::lock_guard<std::mutex> lock(mutex);
        subtitleIndexes.push_back(indexes);
        events.push_back(changed ? "subtitles changed" : "subtitles same");
    }
    void playerWillSeek(Player&) override { add("willSeek"); }
    void playerDidSeek(Player&) override { add("didSeek"); }
    std::vector<std::string> recorded() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

protected:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
};

// Installs fake back ends for the life of a test and puts the built-in ones back afterwards. An open or a renderer
// still being made on a worker when the test ends finds the fakes gone and fails, and the end waits for one in
// progress: a worker never writes into a fixture that is already destroyed.
struct FakeBackEnds {
    // Tests rely on the order: video is 0, audio is 1, and tracks pushed before the open follow
    // from 2.
    std::vector<std::shared_ptr<TrackImpl>> tracks{std::make_shared<FakeTrack>(MediaType::video),
                                                   std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))};
    std::atomic<bool> ffmpegFails{false}, qtFails{false};
    std::shared_ptr<FakeMedia> lastMedia;
    std::shared_ptr<FakeRenderer> renderer;
    bool rendererThrows = false;
    // Keeps the latest back end alive after the player closes, so a test can still check, for
    // example, that the loaders were detached.
    std::shared_ptr<FakePlayerImpl> lastPlayerImpl;
    bool prepareResult = true;

    // The factories hold this by shared pointer, so it is still valid when one runs after the
    // fixture is gone. Their captured this may dangle by then, so they must take the mutex and
    // check alive before touching a fixture member.
    struct Life {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Life> life = std::make_shared<Life>();

    FakeBackEnds() {
        MediaBackEnds::setOpener(ImplType::ff, [this, life = life](const platform::URL& url, const MediaOptions*) {
            std::lock_guard<std::mutex> lock(life->mutex);
            // The order of the two checks matters: once alive is false, the second is skipped and
            // no member is read through this.
            if (!life->alive || ffmpegFails) throw OmbrelError(OmbrelError::mediaInitFailed);
            lastMedia = std::make_shared<FakeMedia>(url, true, tracks);
            return std::static_pointer_cast<MediaImpl>(lastMedia);
        });
        Player::setImplFactory(ImplType::ff, [this, life = life](std::weak_ptr<PlayerImplOwner> owner,
                                                                 std::shared_ptr<MediaImpl>) {
            std::lock_guard<std::mutex> lock(life->mutex);
            auto impl = std::make_shared<FakePlayerImpl>(owner);
            // After the end of the test the new back end is handed back without being stored,
            // since storing it would write into the destroyed fixture.
            if (!life->alive) return std::static_pointer_cast<PlayerImpl>(impl);
            lastPlayerImpl = impl;
            lastPlayerImpl->prepareResult = prepareResult;
            return std::static_pointer_cast<PlayerImpl>(lastPlayerImpl);
        });
        Player::setRendererFactory([this, life = life](RendererMode,
                                                       const std::shared_ptr<PlayerRendererDelegate>& delegate) {
            std::lock_guard<std::mutex> lock(life->mutex);
            if (!life->alive || rendererThrows) throw OmbrelError(OmbrelError::displayLinkFailed);
            renderer = std::make_shared<FakeRenderer>();
            // Set before the renderer is handed out, so the player receives it already connected.
            renderer->setDelegate(delegate);
            return std::static_pointer_cast<PlayerRenderer>(renderer);
        });
    }
    // Registers an opener but no player factory for this type, so such a media can be made, yet
    // opening it in a player throws.
    void enableQT() {
        MediaBackEnds::setOpener(ImplType::qt, [this, life = life](const platform::URL& url, const MediaOptions*) {
            std::lock_guard<std::mutex> lock(life->mutex);
            if (!life->alive || qtFails) throw OmbrelError(OmbrelError::mediaInitFailed);
            lastMedia = std::make_shared<FakeMedia>(url, false, tracks);
            return std::static_pointer_cast<MediaImpl>(lastMedia);
        });
    }
    ~FakeBackEnds() {
        // The registrations go first, so that new opens no longer find the fakes. Taking the lock
        // then waits for a factory in progress while the members still exist, and one that gets in
        // later sees alive as false.
        MediaBackEnds::reset();
        Player::setImplFactory(ImplType::ff, nullptr);
        Player::setRendererFactory(nullptr);
        std::lock_guard<std::mutex> lock(life->mutex);
        life->alive = false;
    }
};

// A media over a fake back end, for Player tests: opened from a small file in the test's temporary folder.
inline std::shared_ptr<Media> openFakeMedia(const std::filesystem::path& folder, const std::string& name = "movie.mp4") {
    const auto path = folder / name;
    // The text does not matter: the fake opener takes the URL and does not read the file.
    writeText(path, "not really a movie");
    Media::OpenOptions options;
    options.loadsEmbeddedFonts = false;
    options.loadsEmbeddedSubtitles = false;
    return Media::make(fileURL(path), options);
}

}  // namespace tavren::testing
