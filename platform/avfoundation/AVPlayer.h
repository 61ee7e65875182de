#pragma once
// The second playback engine: a URL asset (with its HTTP header fields), one player item's tracks, and a player over a
// GStreamer playbin. Pictures leave through an appsink into pixel buffers with their colour attachments; the bus is
// read on the player's own thread, which reports rate changes, range changes, the end and seek completions.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/corevideo/CVPixelBuffer.h"
#include "platform/graphics/Geometry.h"

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GstMessage GstMessage;
typedef struct _GstTagList GstTagList;

namespace platform {

// An error of the engine: its domain ("gst-resource", "gst-stream", "gst-core", "timeout", "cancelled") and message.
class AVError : public std::runtime_error {
public:
    // What went wrong, in the engine's terms (its error domain and code sorted out); the message is the engine's
    // own text, for the log.
    enum class Reason {
        notFound,       // no such file, or the server has none
        notAuthorized,  // reading was refused
        serverFailed,   // the server answered with an error of its own (an HTTP status other than 401/403/404/410)
        openFailed,     // the resource could not be opened or read (a refused or lost connection)
        typeNotFound,   // the data is of no known type
        codecNotFound,  // no decoder for its streams
        damaged,        // decoding or demultiplexing failed
        nothingToPlay,  // it opened, but no picture or sound came out of it
        timeout,
        cancelled,
        other,
    };
    AVError(std::string domain, const std::string& message, Reason reason = Reason::other)
        : std::runtime_error(message), domain_(std::move(domain)), reason_(reason) {}
    const std::string& domain() const { return domain_; }
    Reason reason() const { return reason_; }

private:
    std::string domain_;
    Reason reason_;
};

// True when every header name is a token (RFC 9110) and no value holds CR, LF or NUL.
bool isValidHTTPHeaderFields(const std::map<std::string, std::string>& fields);

class AVURLAsset {
public:
    // Throws std::invalid_argument when a header field could split or forge a request line, or the scheme is not
    // file, http or https.
    AVURLAsset(std::string uri, std::map<std::string, std::string> httpHeaderFields = {});
    const std::string& uri() const { return uri_; }
    const std::map<std::string, std::string>& httpHeaderFields() const { return headers_; }

private:
    std::string uri_;
    std::map<std::string, std::string> headers_;
};

// One audio or video stream of the item (subtitle and other streams are not reported).
struct AVPlayerItemTrack {
    enum class Kind { audio, video };
    Kind kind = Kind::video;
    int index = 0;                            // among the streams of its kind
    std::optional<std::string> languageCode;  // the stream's language tag as given
    Size encodedSize;                         // coded picture size
    Size naturalSize;                         // with the pixel aspect ratio applied
    AffineTransform preferredTransform;       // from the image-orientation tag
    float preferredVolume = 1;
    // Audio: "ac3", "eac3" or "dts" for those compressed formats (what a receiver could take unchanged), else "".
    std::string codec;
    int sampleRate = 0, channels = 0;  // audio, as decoded
};

// What the item's container says it is: its title, artist (else the album artist) and album, each "" when none. The
// artist and album fall back to the first audio stream's tags; the title comes from the container alone.
struct AVItemMetadata {
    std::string title, artist, album;
};

// A time range in seconds.
struct AVTimeRange {
    double start = 0, duration = 0;
};

// A cancellation flag an opening checks while it waits.
class AVCancellation {
public:
    AVCancellation() = default;
    // Also cancelled whenever `other` answers true (the cancellation of the layer that asked for the opening).
    explicit AVCancellation(std::function<bool()> other) : other_(std::move(other)) {}
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_ || (other_ && other_()); }

private:
    std::atomic<bool> cancelled_{false};
    std::function<bool()> other_;
};

class AVPlayer : public std::enable_shared_from_this<AVPlayer> {
public:
    struct OpenOptions {
        // How long the opening may wait for the engine's verdict (the network I/O time-out).
        double timeout = 30;
        std::shared_ptr<AVCancellation> cancellation;
        // The only URI schemes any source of the media may read (the item's own, and every segment, key or stream it
        // names in turn); empty: any. A source of another scheme fails the media with an error.
        std::vector<std::string> allowedSchemes;
        // The audio sink element's factory name ("" = the player's audio output graph on the default device of
        // AudioHardware::shared()).
        std::string audioSink;
        // Probes of what the sinks present (tests, benchmarks), called on the streaming threads: each picture shown
        // while playing and each audio buffer played, with its running time (the pipeline clock's time, less the
        // base time, at which the synchronised sink presents it). With `audioPresented` set, audio plays into a
        // synchronised sink of interleaved 32-bit float samples that hands them here instead of to `audioSink`.
        std::function<void(double runningTime, double streamTime, const CVPixelBuffer& picture)> videoPresented;
        std::function<void(double runningTime, double streamTime, const float* interleaved, size_t frames,
                           int channels, int sampleRate)>
            audioPresented;
    };
    struct Callbacks {
        std::function<void()> rateDidChange;
        std::function<void(const std::string& key)> rangesDidChange;  // "loadedRanges", "seekableRanges"
        std::function<void()> didPlayToEnd;
        std::function<void()> outputMediaDataWillChange;
    };
    // The last seek handed to the engine (what the tolerance window became).
    struct SeekRequest {
        double time = 0;
        double toleranceBefore = 0, toleranceAfter = 0;
        bool accurate = false;  // false: nearest key unit
        double rate = 1;
    };
    using SeekCompletion = std::function<void(bool finished)>;

    // Prerolls the media; throws AVError with the engine's message when it fails, cannot be played, is cancelled,
    // or gives no verdict within the time-out.
    static std::shared_ptr<AVPlayer> open(const AVURLAsset& asset, const OpenOptions& options);
    ~AVPlayer();
    AVPlayer(const AVPlayer&) = delete;
    AVPlayer& operator=(const AVPlayer&) = delete;

    const AVURLAsset& asset() const { return asset_; }
    // Audio first or video first as the engine lists them: video streams, then audio streams.
    std::vector<AVPlayerItemTrack> tracks() const;
    // NaN while the duration is unknown (live).
    double duration() const;
    double currentTime() const;
    // The pipeline clock's time less the base time (the running time the synchronised sinks present at now), or none
    // while the pipeline has no clock.
    std::optional<double> clockRunningTime() const;
    std::vector<AVTimeRange> loadedTimeRanges() const;
    AVItemMetadata metadata() const;
    std::vector<AVTimeRange> seekableTimeRanges() const;

    bool isTrackEnabled(const AVPlayerItemTrack& track) const;
    // One stream of a kind plays: enabling selects it, disabling the selected one silences the kind.
    void setTrackEnabled(const AVPlayerItemTrack& track, bool enabled);

    float rate() const;
    void setRate(float rate);
    float volume() const;
    void setVolume(float volume);
    bool isMuted() const;
    void setMuted(bool muted);

    // The audio output (when audio plays into the player's audio output graph): the device (0: the default device)
    // and the most channels it takes, and the graphic equaliser's ten band gains in dB (none: no equaliser).
    void setAudioOutput(uint32_t deviceID, uint32_t maxChannels);
    void setAudioEQ(std::optional<std::vector<float>> bandGains);
    // Compressed frames of the playing audio stream (AC-3 or DTS, one whole frame each, with its stream time), handed
    // here on the streaming thread instead of being decoded, while a receiver is set. Setting or clearing one
    // rebuilds the audio path: the pipeline goes down and comes back at the same time, playing if it played.
    // `prepared`, if given, runs once the new path is ready and before play resumes (the old sink has let its device
    // go by then); false from it, or a stream that cannot be played so, returns false with the sound decoded as before.
    using CompressedAudioReceiver = std::function<void(const uint8_t* bytes, size_t size, double streamTime)>;
    bool setCompressedAudioReceiver(CompressedAudioReceiver receiver, const std::function<bool()>& prepared = nullptr);
    bool isPassingCompressedAudio() const;
    // Seconds the sound comes later than the pictures (earlier when negative).
    double audioDelay() const;
    void setAudioDelay(double seconds);
    // What the output graph is now (tests): its device, channels and equaliser gains.
    struct AudioOutputState {
        uint32_t deviceID = 0;
        uint32_t channels = 0;
        std::optional<std::vector<float>> equaliserGains;
    };
    AudioOutputState audioOutputState() const;

    // An infinite window seeks to the nearest key unit, a finite one accurately. The completion runs once: true on
    // the seek's own ASYNC_DONE, false when a newer seek took over or the player stops.
    void seek(double time, double toleranceBefore, double toleranceAfter, SeekCompletion completion);
    std::optional<SeekRequest> lastSeekRequest() const;
    // Moves by whole frames from the picture on show (an accurate seek).
    void step(int frames);

    // The newest picture not handed out yet, with its presentation time, or none.
    bool hasNewPixelBuffer() const;
    std::optional<std::pair<CVPixelBuffer::Ref, double>> copyPixelBuffer();

    void setCallbacks(Callbacks callbacks);
    // Stops the pipeline and the bus thread; callbacks are not called afterwards. Called by the destructor too.
    void stop();

    // The video sink's streaming thread hands each picture here.
    void receiveSample(GstSample* sample, bool preroll);
    // The audio probe's sink hands each buffer here.
    void receiveAudioSample(GstSample* sample);
    // The compressed-audio sink hands each frame here.
    void receiveCompressedSample(GstSample* sample);

private:
    explicit AVPlayer(AVURLAsset asset);
    void handleBusMessage(GstMessage* message);
    void receiveTags(GstMessage* message);
    void handleSample(GstSample* sample, bool preroll);
    void completePendingSeek(bool finished);
    void notifyRanges(const std::string& key);
    void doSeek(double time, bool accurate, double rate, uint32_t* seqnum);

    AVURLAsset asset_;
    GstElement* pipeline_ = nullptr;
    GstElement* videoSink_ = nullptr;
    GstElement* audioSink_ = nullptr;  // a reference of its own, or none
    GstElement* audioFilter_ = nullptr;  // the tempo filter (a reference of its own), or none
    GstElement* compressedSink_ = nullptr;  // while compressed audio is passed on: its sink (a reference of its own)
    std::mutex switchMutex_;  // one audio-path switch at a time
    // Set before the pipeline starts and never changed.
    std::function<void(double, double, const CVPixelBuffer&)> videoPresented_;
    std::function<void(double, double, const float*, size_t, int, int)> audioPresented_;
    std::vector<AVPlayerItemTrack> tracks_;
    double frameDuration_ = 1.0 / 25;

    mutable std::mutex mutex_;  // everything below
    Callbacks callbacks_;
    float rate_ = 0;
    float playRate_ = 1;  // the rate the pipeline runs at while playing
    double audioDelay_ = 0;
    bool ended_ = false;
    std::optional<SeekRequest> lastSeek_;
    SeekCompletion pendingSeek_;
    uint32_t pendingSeqnum_ = 0;
    bool announceNext_ = true;
    CVPixelBuffer::Ref picture_;
    double pictureTime_ = 0;
    bool pictureIsNew_ = false;
    bool stopped_ = false;
    GstTagList* globalTags_ = nullptr;  // the container's tags, merged as the sinks report them
    std::string firstAudioArtist_, firstAudioAlbum_;
    CompressedAudioReceiver compressedReceiver_;
    mutable double knownDuration_ = std::numeric_limits<double>::quiet_NaN();
    std::mutex stopMutex_;
    std::thread busThread_;
};

}  // namespace platform
