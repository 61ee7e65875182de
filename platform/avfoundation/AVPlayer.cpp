// The player's pipeline: playbin built and prerolled with its sinks, the bus thread, stopping, clock, rate and volume.
#include "platform/avfoundation/AVPlayer.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/avfoundation/AudioGraphSink.h"
#include "platform/avfoundation/AVPlayerInternal.h"

namespace platform {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// playbin's flags: video, audio, software volume (subtitles are not decoded by this engine).
constexpr unsigned kPlayFlags = 0x1 | 0x2 | 0x10;

// Has to run before other GStreamer calls, so open() begins with it. Threads that open players at
// the same time wait in call_once until the first one has finished the set-up.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // Before any pipeline exists: hooks may only be added while nothing streams.
        installSourceGuard();
    });
}

std::string domainName(GQuark domain) {
    // GLib error domains are quarks handed out at run time, not compile-time constants, so they
    // are compared one by one instead of in a switch.
    if (domain == GST_RESOURCE_ERROR) return "gst-resource";
    if (domain == GST_STREAM_ERROR) return "gst-stream";
    if (domain == GST_CORE_ERROR) return "gst-core";
    if (domain == GST_LIBRARY_ERROR) return "gst-library";
    return "gst";
}

// The domain is tested before the code because codes are small numbers that repeat from one domain
// to the next. A null error, or a pair not listed here, becomes Reason::other.
AVError::Reason reasonOf(const GError* error) {
    using Reason = AVError::Reason;
    if (!error) return Reason::other;
    if (error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
            case GST_RESOURCE_ERROR_NOT_FOUND: return Reason::notFound;
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED: return Reason::notAuthorized;
            case GST_RESOURCE_ERROR_OPEN_READ:
            case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
            case GST_RESOURCE_ERROR_READ: return Reason::openFailed;
            default: return Reason::other;
        }
    }
    if (error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
            case GST_STREAM_ERROR_TYPE_NOT_FOUND:
            case GST_STREAM_ERROR_WRONG_TYPE: return Reason::typeNotFound;
            case GST_STREAM_ERROR_CODEC_NOT_FOUND: return Reason::codecNotFound;
            case GST_STREAM_ERROR_DECODE:
            case GST_STREAM_ERROR_DEMUX:
            case GST_STREAM_ERROR_FORMAT: return Reason::damaged;
            default: return Reason::other;
        }
    }
    // A missing plugin is reported in the core domain, but it means the same to the caller as a
    // codec that was not found: nothing installed can handle the media.
    if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) return Reason::codecNotFound;
    return Reason::other;
}

// The HTTP status a web source names in its error's details ("Internal Server Error (500), URL: …"), 0 when none.
int httpStatusOf(const gchar* debug) {
    if (!debug) return 0;
    const std::string_view text(debug);
    const auto at = text.find("), URL: ");
    // `at` is the position of the closing bracket, so a three-digit status fills at - 3 to at - 1
    // and its opening bracket sits at at - 4. In "(500), URL: " the match is at 4 and the bracket
    // at 0; a smaller `at` would index before the start of the text.
    if (at == std::string_view::npos || at < 4 || text[at - 4] != '(') return 0;
    int status = 0;
    for (size_t i = at - 3; i < at; ++i) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // can hold when the text is not ASCII.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
        status = status * 10 + (text[i] - '0');
    }
    // Three digits outside the HTTP range count as no status: "(099)" and "(600)" both give 0.
    return status >= 100 && status <= 599 ? status : 0;
}

// The reason of an error whose web source says which HTTP status the server answered: the status wins over the
// engine's sorting, which puts every status it does not name under "could not read".
AVError::Reason reasonOf(const GError* error, const gchar* debug) {
    using Reason = AVError::Reason;
    if (error && error->domain == GST_RESOURCE_ERROR) {
        const int status = httpStatusOf(debug);
        // The order narrows the cases: 404 and 410 leave here, then the three authorisation
        // statuses, and whatever remains from 400 up is serverFailed, so 500 and 429 both end
        // there. A status below 400, or 0 for none found, falls through to the sorting by domain
        // and code.
        if (status == 404 || status == 410) return Reason::notFound;
        if (status == 401 || status == 403 || status == 407) return Reason::notAuthorized;
        if (status >= 400) return Reason::serverFailed;
    }
    return reasonOf(error);
}

// Parsing hands this function its own copies of the error and the details. Both are freed only
// after the result has been built from them, and the message itself stays with the caller to
// unref.
AVError errorOf(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    AVError result(error ? domainName(error->domain) : "gst", error && error->message ? error->message : "error",
                   reasonOf(error, debug));
    if (error) g_error_free(error);
    g_free(debug);
    return result;
}

}  // namespace

struct AVPlayerPrivate {
    SourceSetup sourceSetup;
};

// The bus thread's own state: it outlives the player when the last reference goes on that thread.
struct BusState {
    GstBus* bus = nullptr;
    // Set by stop() on whichever thread calls it and read by the bus thread on each turn of its
    // loop, hence atomic.
    std::atomic<bool> stop{false};
    ~BusState() {
        if (bus) gst_object_unref(bus);
    }
};

namespace avplayer_detail {
// These tables live as long as the process: an open still running on its own thread when the process exits may use
// them while static objects are being destroyed.
std::mutex& setupsMutex() {
    // The one mutex guards both tables below, setups and busStates. It is separate from a player's
    // own mutex_, and stop() takes the two one after the other, never nested.
    static auto* m = new std::mutex;
    return *m;
}
std::map<const AVPlayer*, std::unique_ptr<SourceSetup>>& setups() {
    static auto* table = new std::map<const AVPlayer*, std::unique_ptr<SourceSetup>>;
    return *table;
}
std::map<const AVPlayer*, std::shared_ptr<BusState>>& busStates() {
    static auto* table = new std::map<const AVPlayer*, std::shared_ptr<BusState>>;
    return *table;
}
}  // namespace avplayer_detail

AVPlayer::AVPlayer(AVURLAsset asset) : asset_(std::move(asset)) {}

// Blocks the calling thread until the pipeline has prerolled, then reads the tracks and starts the
// bus thread; the player is handed back paused, or in a live source's case without a preroll.
// Failures are thrown as AVError. The half-built player is held by a shared_ptr from the start, so
// a throw runs its destructor, which stops the pipeline and releases whatever had been stored by
// then.
std::shared_ptr<AVPlayer> AVPlayer::open(const AVURLAsset& asset, const OpenOptions& options) {
    initOnce();
    std::shared_ptr<AVPlayer> player(new AVPlayer(asset));
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    if (!pipeline) throw AVError("gst-core", "The playback engine's playbin element is missing");
    // New elements carry a floating reference. Sinking it makes the reference the player's own,
    // which the destructor gives back; the sinks and the tempo filter below are taken the same
    // way, since the pipeline holds references of its own to them.
    player->pipeline_ = GST_ELEMENT(gst_object_ref_sink(pipeline));

    static std::atomic<uint64_t> lastSetupId{0};
    // The table owns this object from the reset below onwards. The raw pointer stays in use as the
    // signal handlers' data, so the entry must outlive the pipeline; the destructor erases it only
    // after releasing its pipeline reference.
    auto* setup = new SourceSetup;
    setup->headers = asset.httpHeaderFields();
    // The web source's own time-out, a second past the open's: a silent server is the open's to report (as a
    // time-out), never the source's, whose error says only that its stream failed.
    setup->timeoutSeconds = unsigned(std::clamp(std::ceil(options.timeout) + 1, 1.0, 3600.0));
    setup->allowedSchemes = options.allowedSchemes;
    // The counter is incremented first, so ids start at 1, and they are not reused while the
    // process runs, unlike addresses.
    setup->id = ++lastSetupId;
    // A weak reference, so the set-up does not keep the pipeline alive.
    g_weak_ref_set(&setup->pipeline, pipeline);
    {
        std::lock_guard<std::mutex> lock(setupsMutex());
        setups()[player.get()].reset(setup);
    }
    // Persistent: kept through every state change, and handed to each element added below.
    GstContext* context = gst_context_new(kSourceContext, TRUE);
    gst_structure_set(gst_context_writable_structure(context), "setup", G_TYPE_UINT64, guint64(setup->id), nullptr);
    gst_element_set_context(pipeline, context);
    gst_context_unref(context);
    g_object_set(pipeline, "uri", asset.uri().c_str(), "flags", kPlayFlags, nullptr);
    g_signal_connect(pipeline, "source-setup", G_CALLBACK(onSourceSetup), setup);
    // With an empty list the handler is not connected at all, so added elements are not reported
    // to it.
    if (!options.allowedSchemes.empty())
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), setup);

    GstElement* video = gst_element_factory_make("appsink", nullptr);
    if (!video) throw AVError("gst-core", "The playback engine's appsink element is missing");
    player->videoSink_ = GST_ELEMENT(gst_object_ref_sink(video));
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420");
    // With two buffers at most and dropping on, a slow consumer loses the oldest picture instead
    // of blocking the streaming thread. Syncing makes the sink hold each picture until the clock
    // reaches its time.
    g_object_set(video, "caps", caps, "max-buffers", 2u, "drop", TRUE, "sync", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    callbacks.new_preroll = onNewPreroll;
    // The callbacks get a bare player pointer that holds no reference. This relies on stop()
    // ending the streaming threads before the player is destroyed.
    gst_app_sink_set_callbacks(GST_APP_SINK(video), &callbacks, player.get(), nullptr);
    if (GstPad* pad = gst_element_get_static_pad(video, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, dropSlivers, nullptr, nullptr);
        gst_object_unref(pad);
    }
    g_object_set(pipeline, "video-sink", video, nullptr);

    player->videoPresented_ = options.videoPresented;
    player->audioPresented_ = options.audioPresented;
    GstElement* audio = nullptr;
    // Three ways to choose the sound's sink: a caller that wants the samples gets an appsink, an
    // empty sink name gives the graph sink, and a given name is tried as a GStreamer element with
    // the graph sink as fallback when it cannot be made.
    if (options.audioPresented) {
        audio = gst_element_factory_make("appsink", nullptr);
        if (!audio) throw AVError("gst-core", "The playback engine's appsink element is missing");
        GstCaps* audioCaps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
        // Unlike the video sink, this one does not drop: once four buffers wait, the streaming
        // thread blocks until one is taken, so no sound is lost.
        g_object_set(audio, "caps", audioCaps, "max-buffers", 4u, nullptr);
        gst_caps_unref(audioCaps);
        GstAppSinkCallbacks audioCallbacks{};
        audioCallbacks.new_sample = onNewAudioSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(audio), &audioCallbacks, player.get(), nullptr);
    } else if (options.audioSink.empty()) {
        audio = makeAudioGraphSink();
    } else {
        audio = gst_element_factory_make(options.audioSink.c_str(), nullptr);
        if (!audio) audio = makeAudioGraphSink();
    }
    if (audio) {
        player->audioSink_ = GST_ELEMENT(gst_object_ref_sink(audio));
        // A sink chosen by name may have no such property, and setting an unknown one makes
        // GObject log a warning, so the class is asked first.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(audio), "sync")) g_object_set(audio, "sync", TRUE, nullptr);
        g_object_set(pipeline, "audio-sink", audio, nullptr);
    }
    // The filter is optional: when the element is not installed, opening goes on without it
    // instead of failing.
    if (GstElement* tempo = gst_element_factory_make("scaletempo", nullptr)) {
        // Short strides: at rate 2 the element's default 30 ms strides move sounds by up to 18 ms against the
        // pictures; 10 ms strides with a 5 ms search keep them within 3 ms.
        g_object_set(tempo, "stride", 10u, "search", 5u, nullptr);
        player->audioFilter_ = GST_ELEMENT(gst_object_ref_sink(tempo));
        g_object_set(pipeline, "audio-filter", tempo, nullptr);
    }

    auto bus = std::make_shared<BusState>();
    // The bus comes with a reference that BusState releases when its last holder goes, be it the
    // table, stop() or the bus thread.
    bus->bus = gst_element_get_bus(pipeline);
    {
        std::lock_guard<std::mutex> lock(setupsMutex());
        busStates()[player.get()] = bus;
    }

    // Publishes everything set up so far to the streaming threads, which take the same lock before they touch it
    // (they are handed their work through GLib's own primitives, which the race detector does not see).
    { std::lock_guard<std::mutex> publish(player->mutex_); }
    // The buffers that reach the sinks while the pipeline prerolls, counted on the streaming threads.
    auto sinkBuffers = std::make_shared<std::atomic<int>>(0);
    for (GstElement* sink : {player->videoSink_, player->audioSink_}) {
        if (!sink) continue;
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            // Each probe owns a heap-allocated shared_ptr to the counter, deleted by the destroy
            // function when the probe goes away. A buffer that arrives after open() has returned
            // or thrown therefore still finds the counter alive.
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer counter) {
                    static_cast<std::shared_ptr<std::atomic<int>>*>(counter)->get()->fetch_add(1);
                    // Removing the probe after its first hit keeps it off the path of later
                    // buffers; the first buffer itself still goes on to the sink. The count thus
                    // tells whether sinks were reached, not how much data flowed.
                    return GST_PAD_PROBE_REMOVE;
                },
                new std::shared_ptr<std::atomic<int>>(sinkBuffers),
                [](gpointer counter) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(counter); });
            gst_object_unref(pad);
        }
    }
    const GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    const auto start = std::chrono::steady_clock::now();
    // A live source answers NO_PREROLL and skips the wait. A failed state change is not handled
    // here: the loop below picks the error's details up from the bus.
    bool prerolled = change == GST_STATE_CHANGE_NO_PREROLL || change == GST_STATE_CHANGE_SUCCESS;
    while (!prerolled) {
        // Each wait on the bus lasts at most 50 ms, so a cancellation or the time-out is noticed
        // about that soon even when no message arrives. Cancellation is tested first and wins when
        // both hold.
        if (options.cancellation && options.cancellation->isCancelled())
            throw AVError("cancelled", "The opening was cancelled", AVError::Reason::cancelled);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited >= options.timeout) throw AVError("timeout", "The media did not answer in time", AVError::Reason::timeout);
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus->bus, 50 * GST_MSECOND,
            GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_TAG));
        if (!message) continue;
        // The bus thread does not exist yet, so tags that arrive during the preroll have to be
        // taken in here; once popped, they would not be seen again.
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_TAG) {
            player->receiveTags(message);
            gst_message_unref(message);
            continue;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            AVError error = errorOf(message);
            gst_message_unref(message);
            throw error;
        }
        // Only the pipeline's own ASYNC_DONE means that everything inside it has prerolled; one
        // from another source leaves the loop waiting.
        prerolled = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
        gst_message_unref(message);
    }

    // The item's tracks, from the negotiated caps and the stream tags.
    gint videoCount = 0, audioCount = 0;
    g_object_get(pipeline, "n-video", &videoCount, "n-audio", &audioCount, nullptr);
    for (gint i = 0; i < videoCount; ++i) {
        AVPlayerItemTrack track;
        track.kind = AVPlayerItemTrack::Kind::video;
        track.index = i;
        GstPad* pad = nullptr;
        g_signal_emit_by_name(pipeline, "get-video-pad", i, &pad);
        if (pad) {
            if (GstCaps* current = gst_pad_get_current_caps(pad)) {
                GstVideoInfo info;
                if (gst_video_info_from_caps(&info, current)) {
                    track.encodedSize = {double(info.width), double(info.height)};
                    // Pixels need not be square: 720 by 576 with a pixel ratio of 16/15 keeps an
                    // encodedSize of 720 by 576 and gets a naturalSize of 768 by 576. A missing or
                    // zero ratio counts as 1.
                    const double par = info.par_d > 0 && info.par_n > 0 ? double(info.par_n) / info.par_d : 1.0;
                    track.naturalSize = {std::round(info.width * par), double(info.height)};
                    // The frame duration is the frame rate inverted, so 30000/1001 gives about
                    // 0.0334 s. It comes from the first video stream alone, and a rate of 0, as
                    // used for variable frame rates, leaves the field untouched.
                    if (info.fps_n > 0 && info.fps_d > 0 && i == 0)
                        player->frameDuration_ = double(info.fps_d) / info.fps_n;
                }
                gst_caps_unref(current);
            }
            gst_object_unref(pad);
        }
        GstTagList* tags = nullptr;
        g_signal_emit_by_name(pipeline, "get-video-tags", i, &tags);
        track.languageCode = tagString(tags, GST_TAG_LANGUAGE_CODE);
        // The transform is given the encoded size, before the pixel ratio is applied, not
        // naturalSize.
        if (auto orientation = tagString(tags, GST_TAG_IMAGE_ORIENTATION))
            track.preferredTransform =
                orientationTransform(*orientation, track.encodedSize.width, track.encodedSize.height);
        if (tags) gst_tag_list_unref(tags);
        player->tracks_.push_back(track);
    }
    // Audio tracks follow the video ones in tracks_, but their index starts again at 0: it is the
    // stream number playbin uses within its kind, not a position in tracks_.
    for (gint i = 0; i < audioCount; ++i) {
        AVPlayerItemTrack track;
        track.kind = AVPlayerItemTrack::Kind::audio;
        track.index = i;
        GstTagList* tags = nullptr;
        g_signal_emit_by_name(pipeline, "get-audio-tags", i, &tags);
        track.languageCode = tagString(tags, GST_TAG_LANGUAGE_CODE);
        if (auto codec = tagString(tags, GST_TAG_AUDIO_CODEC)) track.codec = compressedCodecOfDescription(*codec);
        GstPad* pad = nullptr;
        g_signal_emit_by_name(pipeline, "get-audio-pad", i, &pad);
        if (pad) {
            if (GstCaps* current = gst_pad_get_current_caps(pad)) {
                const GstStructure* structure = gst_caps_get_structure(current, 0);
                // A field the caps lack leaves the track's initial value in place.
                gst_structure_get_int(structure, "rate", &track.sampleRate);
                gst_structure_get_int(structure, "channels", &track.channels);
                gst_caps_unref(current);
            }
            gst_object_unref(pad);
        }
        if (i == 0) {
            // The first audio stream's own tags stand in for the artist and album the container lacks.
            std::lock_guard<std::mutex> lock(player->mutex_);
            player->firstAudioArtist_ = artistText(tags);
            player->firstAudioAlbum_ = firstTagText(tags, {GST_TAG_ALBUM});
        }
        if (tags) gst_tag_list_unref(tags);
        player->tracks_.push_back(track);
    }

    // After the preroll every sink that got a buffer holds it; a sink also prerolls on the end of its stream or on a
    // gap. When no buffer at all reached the sinks, the media has no picture or sound to show. (A live source does
    // not preroll: its first buffers come once it plays.)
    if (change != GST_STATE_CHANGE_NO_PREROLL && (videoCount > 0 || audioCount > 0) && sinkBuffers->load() == 0)
        throw AVError("gst-stream", "No buffer reached the sinks before the preroll", AVError::Reason::nothingToPlay);

    // The thread holds the player only weakly, or its own reference would keep the player from
    // ever being destroyed. It holds BusState strongly, because the loop reads `bus` again after
    // the player may be gone. It starts only now so that it does not compete with the preroll loop
    // for messages.
    std::weak_ptr<AVPlayer> weak = player;
    player->busThread_ = std::thread([weak, bus] {
        while (!bus->stop) {
            GstMessage* message = gst_bus_timed_pop(bus->bus, 100 * GST_MSECOND);
            if (!message) continue;
            // The lock keeps the player alive while one message is handled. If the other owners
            // let go meanwhile, this becomes the last reference and the destructor runs on this
            // very thread, a case stop() provides for.
            if (auto self = weak.lock()) {
                // Asked again because stop() may have run while the thread was waiting in the pop.
                if (!bus->stop) self->handleBusMessage(message);
            }
            gst_message_unref(message);
        }
    });
    return player;
}

// The order counts: stop() brings the pipeline to NULL before references are dropped, as GStreamer
// requires of an element being disposed of, and the set-up goes last because the pipeline's signal
// handlers point at it.
AVPlayer::~AVPlayer() {
    stop();
    if (videoSink_) gst_object_unref(videoSink_);
    if (audioSink_) gst_object_unref(audioSink_);
    if (audioFilter_) gst_object_unref(audioFilter_);
    if (compressedSink_) gst_object_unref(compressedSink_);
    if (pipeline_) gst_object_unref(pipeline_);
    if (globalTags_) gst_tag_list_unref(globalTags_);
    std::lock_guard<std::mutex> lock(setupsMutex());
    setups().erase(this);
}

// Can be called repeatedly and from several threads: stopMutex_ makes a second caller wait until
// the first has finished, and stopped_ then sends it straight back. The player's state is cleared
// first, then the pipeline is stopped, then the bus thread, and a waiting seek is answered last.
void AVPlayer::stop() {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    SeekCompletion pending;
    {
        // Released again before the state change below. Going to NULL waits for the streaming
        // threads, and those take this same mutex, so holding it there could block both sides for
        // good.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        callbacks_ = {};
        compressedReceiver_ = nullptr;
        pending = std::move(pendingSeek_);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
        // otherwise a later test of pendingSeek_ could still find it set.
        pendingSeek_ = nullptr;
    }
    std::shared_ptr<BusState> bus;
    {
        std::lock_guard<std::mutex> lock(setupsMutex());
        if (auto it = busStates().find(this); it != busStates().end()) {
            bus = it->second;
            busStates().erase(it);
        }
    }
    if (bus) bus->stop = true;
    // The streaming threads end with the state change, so nothing reaches this object afterwards.
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (busThread_.joinable()) {
        // A thread cannot join itself, which would be the case when the last reference went on the
        // bus thread. Detached, it leaves its loop on the stop flag, using only its own share of
        // BusState.
        if (busThread_.get_id() == std::this_thread::get_id())
            busThread_.detach();
        else
            busThread_.join();
    }
    // A seek cut off by stopping is reported as not finished, so its caller is not left waiting.
    if (pending) pending(false);
}

void AVPlayer::handleBusMessage(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_TAG) {
        receiveTags(message);
        return;
    }
    // State messages from inner elements are noise here, but errors and buffering are posted by
    // the element concerned, not by the pipeline, so those two pass whatever their source.
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_) && GST_MESSAGE_TYPE(message) != GST_MESSAGE_BUFFERING &&
        GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
        // The pipeline posts this once a flushing seek has prerolled again, which is what
        // completes a pending seek. The completion is taken out under the lock but called after
        // it, so it may call methods that lock mutex_ themselves.
        case GST_MESSAGE_ASYNC_DONE: {
            SeekCompletion done;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (pendingSeek_) {
                    done = std::move(pendingSeek_);
                    pendingSeek_ = nullptr;
                }
            }
            if (done) done(true);
            notifyRanges("seekableRanges");
            break;
        }
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ERROR: {
            Callbacks callbacks;
            bool changed = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // An error and an end of stream can follow each other, and only the first is acted
                // on. ended_ stays set until setRate() is given a rate above 0.
                if (ended_) break;
                ended_ = true;
                changed = rate_ != 0;
                rate_ = 0;
                callbacks = callbacks_;
            }
            // The rate change is announced before the end, and only if the player was not already
            // paused. An error also brings the rate to 0 but does not report didPlayToEnd.
            if (changed && callbacks.rateDidChange) callbacks.rateDidChange();
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS && callbacks.didPlayToEnd) callbacks.didPlayToEnd();
            break;
        }
        case GST_MESSAGE_BUFFERING: notifyRanges("loadedRanges"); break;
        case GST_MESSAGE_DURATION_CHANGED: notifyRanges("seekableRanges"); break;
        default: break;
    }
}

// The callback is copied under the lock and called outside it, so it can use the player's own
// locking methods.
void AVPlayer::notifyRanges(const std::string& key) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callbacks_.rangesDidChange;
    }
    if (callback) callback(key);
}

void AVPlayer::setCallbacks(Callbacks callbacks) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After stop() new callbacks are not kept, so whatever they capture is not held by a stopped
    // player.
    if (stopped_) return;
    callbacks_ = std::move(callbacks);
    // The picture prerolled while opening was announced to no one: the next one is announced to these callbacks.
    announceNext_ = true;
}

double AVPlayer::duration() const {
    gint64 duration = -1;
    const bool known = gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration >= 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // A parser that has just started again (after the audio path changed) may not know it yet: the last known holds.
    if (known) knownDuration_ = double(duration) / GST_SECOND;
    return knownDuration_;
}

double AVPlayer::currentTime() const {
    gint64 position = -1;
    if (gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) && position >= 0)
        return double(position) / GST_SECOND;
    std::lock_guard<std::mutex> lock(mutex_);
    // While the pipeline cannot tell its position, the target of the last seek stands in, or 0 if
    // there has been none.
    return lastSeek_ ? lastSeek_->time : 0;
}

std::optional<double> AVPlayer::clockRunningTime() const {
    GstClock* clock = gst_element_get_clock(pipeline_);
    // The pipeline has no clock until one has been chosen for it, so there is no running time to
    // give.
    if (!clock) return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(pipeline_);
    if (now == GST_CLOCK_TIME_NONE || base == GST_CLOCK_TIME_NONE) return std::nullopt;
    // The subtraction is unsigned and then read as signed, so a clock still short of the base time
    // gives a negative result: 1 s against a base of 3 s is -2, not a huge number.
    return double(GstClockTimeDiff(now - base)) / GST_SECOND;
}

std::vector<AVTimeRange> AVPlayer::loadedTimeRanges() const {
    std::vector<AVTimeRange> ranges;
    GstQuery* query = gst_query_new_buffering(GST_FORMAT_TIME);
    if (gst_element_query(pipeline_, query)) {
        const guint count = gst_query_get_n_buffering_ranges(query);
        for (guint i = 0; i < count; ++i) {
            gint64 start = 0, stop = 0;
            // GStreamer gives start and stop, AVTimeRange takes start and length: 2 s to 5 s
            // becomes {2, 3}. Unknown ends are reported as -1 and fail the tests.
            if (gst_query_parse_nth_buffering_range(query, i, &start, &stop) && start >= 0 && stop >= start)
                ranges.push_back({double(start) / GST_SECOND, double(stop - start) / GST_SECOND});
        }
    }
    gst_query_unref(query);
    if (ranges.empty()) {
        // A local file is loaded whole.
        const double d = duration();
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // finite check keeps out a duration that is still unknown.
        if (asset_.uri().rfind("file:", 0) == 0 && std::isfinite(d)) ranges.push_back({0, d});
    }
    return ranges;
}

std::vector<AVTimeRange> AVPlayer::seekableTimeRanges() const {
    std::vector<AVTimeRange> ranges;
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    if (gst_element_query(pipeline_, query)) {
        gboolean seekable = FALSE;
        gint64 start = 0, stop = 0;
        gst_query_parse_seeking(query, nullptr, &seekable, &start, &stop);
        // An unknown stop is -1 and fails the comparison, so such a source gives no range even
        // when it calls itself seekable.
        if (seekable && start >= 0 && stop > start)
            ranges.push_back({double(start) / GST_SECOND, double(stop - start) / GST_SECOND});
    }
    gst_query_unref(query);
    return ranges;
}

float AVPlayer::rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

void AVPlayer::setRate(float rate) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is caught
    // along with negative rates. All of these, and infinity, become a pause.
    if (!(rate >= 0) || !std::isfinite(rate)) rate = 0;
    Callbacks callbacks;
    bool rateSeek = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || rate == rate_) return;
        rate_ = rate;
        // playRate_ keeps the last rate above 0 through a pause. Going from 1 to 2 seeks, but 2,
        // then 0, then 2 again only pauses and resumes, with no second seek.
        if (rate > 0 && rate != playRate_) {
            playRate_ = rate;
            rateSeek = true;
        }
        if (rate > 0) ended_ = false;
        callbacks = callbacks_;
    }
    if (rate == 0) {
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    } else {
        // GStreamer takes a new speed through a seek, here to the current position. It comes
        // before PLAYING so that a paused player does not start at the old speed.
        if (rateSeek) doSeek(currentTime(), true, rate, nullptr);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    if (callbacks.rateDidChange) callbacks.rateDidChange();
}

float AVPlayer::volume() const {
    gdouble volume = 1;
    g_object_get(pipeline_, "volume", &volume, nullptr);
    return float(volume);
}

void AVPlayer::setVolume(float volume) {
    if (!std::isfinite(volume)) return;
    // The volume is a linear factor: 1 leaves the sound as it is, and the limits are those of
    // playbin's own property, 0 to 10.
    g_object_set(pipeline_, "volume", gdouble(std::clamp(volume, 0.0f, 10.0f)), nullptr);
}

bool AVPlayer::isMuted() const {
    gboolean muted = FALSE;
    g_object_get(pipeline_, "mute", &muted, nullptr);
    return muted;
}

void AVPlayer::setMuted(bool muted) { g_object_set(pipeline_, "mute", gboolean(muted), nullptr); }

void AVPlayer::setAudioOutput(uint32_t deviceID, uint32_t maxChannels) {
    setAudioGraphSinkOutput(audioSink_, deviceID, maxChannels);
}

void AVPlayer::setAudioEQ(std::optional<std::vector<float>> bandGains) {
    setAudioGraphSinkEQ(audioSink_, std::move(bandGains));
}

double AVPlayer::audioDelay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioDelay_;
}

// A later sound is the audio sink presenting later; earlier sound, the pictures later (a sink cannot present
// before its data arrives).
void AVPlayer::setAudioDelay(double seconds) {
    if (!std::isfinite(seconds)) return;
    seconds = std::clamp(seconds, -10.0, 10.0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioDelay_ = seconds;
    }
    const gint64 offset = gint64(std::llround(seconds * GST_SECOND));
    // Both offsets are written each time so that a change of sign clears the other one. A delay of
    // 0.2 s gives the audio sink 200000000 ns and the video sink 0; -0.2 s gives them 0 and
    // 200000000.
    if (audioSink_) g_object_set(audioSink_, "ts-offset", std::max<gint64>(offset, 0), nullptr);
    if (videoSink_) g_object_set(videoSink_, "ts-offset", std::max<gint64>(-offset, 0), nullptr);
}

AVPlayer::AudioOutputState AVPlayer::audioOutputState() const {
    const AudioGraphSinkState graph = audioGraphSinkState(audioSink_);
    return {graph.device, graph.channels, graph.equaliserGains};
}

}  // namespace platform
