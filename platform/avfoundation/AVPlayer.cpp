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

namespace platform {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// playbin's flags: video, audio, software volume (subtitles are not decoded by this engine).
constexpr unsigned kPlayFlags = 0x1 | 0x2 | 0x10;

void installSourceGuard();

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // Before any pipeline exists: hooks may only be added while nothing streams.
        installSourceGuard();
    });
}

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

std::string domainName(GQuark domain) {
    if (domain == GST_RESOURCE_ERROR) return "gst-resource";
    if (domain == GST_STREAM_ERROR) return "gst-stream";
    if (domain == GST_CORE_ERROR) return "gst-core";
    if (domain == GST_LIBRARY_ERROR) return "gst-library";
    return "gst";
}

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
    if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) return Reason::codecNotFound;
    return Reason::other;
}

AVError errorOf(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    AVError result(error ? domainName(error->domain) : "gst", error && error->message ? error->message : "error",
                   reasonOf(error));
    if (error) g_error_free(error);
    g_free(debug);
    return result;
}

AffineTransform truncatedTransform(AffineTransform t) {
    t.a = std::trunc(t.a);
    t.b = std::trunc(t.b);
    t.c = std::trunc(t.c);
    t.d = std::trunc(t.d);
    return t;
}

// The transform that shows a w×h picture upright for an image-orientation tag ("rotate-90" and so on).
AffineTransform orientationTransform(const std::string& orientation, double w, double h) {
    if (orientation == "rotate-90") {
        auto t = AffineTransform::rotation(M_PI / 2);
        t.tx = h;
        return truncatedTransform(t);
    }
    if (orientation == "rotate-180") {
        auto t = AffineTransform::rotation(M_PI);
        t.tx = w;
        t.ty = h;
        return truncatedTransform(t);
    }
    if (orientation == "rotate-270") {
        auto t = AffineTransform::rotation(3 * M_PI / 2);
        t.ty = w;
        return truncatedTransform(t);
    }
    return AffineTransform::identity();
}

std::optional<std::string> tagString(const GstTagList* tags, const char* tag) {
    if (!tags) return std::nullopt;
    gchar* value = nullptr;
    if (!gst_tag_list_get_string(tags, tag, &value) || !value) return std::nullopt;
    std::string text(value);
    g_free(value);
    return text;
}

// One colour attachment: the GStreamer value and the attachment it becomes.
template <typename Value>
struct ColourAttachmentName {
    Value value;
    std::string name;
};

template <typename Value, size_t N>
void attachColourValue(CVPixelBuffer& buffer, const std::string& key, Value value,
                       const ColourAttachmentName<Value> (&names)[N]) {
    for (const auto& entry : names)
        if (entry.value == value) {
            buffer.setAttachment(key, entry.name, kCVAttachmentMode_ShouldPropagate);
            return;
        }
}

// The first of the tags with a UTF-8 text (a text in another encoding is dropped rather than shown garbled), or "".
std::string firstTagText(const GstTagList* tags, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto text = tagString(tags, name);
            text && !text->empty() && g_utf8_validate(text->data(), gssize(text->size()), nullptr))
            return *text;
    return {};
}

// The artist, else the album artist: a tag of its own, or (as some demuxers hand Matroska's ALBUM_ARTIST on) an
// extended comment "ALBUM_ARTIST=...".
std::string artistText(const GstTagList* tags) {
    auto artist = firstTagText(tags, {GST_TAG_ARTIST, GST_TAG_ALBUM_ARTIST});
    if (!artist.empty() || !tags) return artist;
    const guint count = gst_tag_list_get_tag_size(tags, GST_TAG_EXTENDED_COMMENT);
    for (guint i = 0; i < count; ++i) {
        const gchar* comment = nullptr;
        if (!gst_tag_list_peek_string_index(tags, GST_TAG_EXTENDED_COMMENT, i, &comment) || !comment) continue;
        const std::string_view text(comment);
        constexpr std::string_view key = "ALBUM_ARTIST=";
        if (text.size() <= key.size() || g_ascii_strncasecmp(comment, key.data(), key.size()) != 0) continue;
        const std::string value(text.substr(key.size()));
        if (g_utf8_validate(value.data(), gssize(value.size()), nullptr)) return value;
    }
    return {};
}

void setColourAttachments(CVPixelBuffer& buffer, const GstVideoColorimetry& colour) {
    static const ColourAttachmentName<GstVideoColorPrimaries> primaries[] = {
        {GST_VIDEO_COLOR_PRIMARIES_BT709, kCVImageBufferColorPrimaries_ITU_R_709_2},
        {GST_VIDEO_COLOR_PRIMARIES_BT2020, kCVImageBufferColorPrimaries_ITU_R_2020},
        {GST_VIDEO_COLOR_PRIMARIES_SMPTE170M, kCVImageBufferColorPrimaries_SMPTE_C},
        {GST_VIDEO_COLOR_PRIMARIES_BT470BG, kCVImageBufferColorPrimaries_EBU_3213},
    };
    static const ColourAttachmentName<GstVideoTransferFunction> transfers[] = {
        {GST_VIDEO_TRANSFER_BT709, kCVImageBufferTransferFunction_ITU_R_709_2},
        {GST_VIDEO_TRANSFER_BT601, kCVImageBufferTransferFunction_ITU_R_709_2},
        {GST_VIDEO_TRANSFER_SMPTE2084, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ},
        {GST_VIDEO_TRANSFER_ARIB_STD_B67, kCVImageBufferTransferFunction_ITU_R_2100_HLG},
    };
    static const ColourAttachmentName<GstVideoColorMatrix> matrices[] = {
        {GST_VIDEO_COLOR_MATRIX_BT709, kCVImageBufferYCbCrMatrix_ITU_R_709_2},
        {GST_VIDEO_COLOR_MATRIX_BT601, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
        {GST_VIDEO_COLOR_MATRIX_BT2020, kCVImageBufferYCbCrMatrix_ITU_R_2020},
    };
    attachColourValue(buffer, kCVImageBufferColorPrimariesKey, colour.primaries, primaries);
    attachColourValue(buffer, kCVImageBufferTransferFunctionKey, colour.transfer, transfers);
    attachColourValue(buffer, kCVImageBufferYCbCrMatrixKey, colour.matrix, matrices);
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data);
GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer data);
GstFlowReturn onNewAudioSample(GstAppSink* sink, gpointer data);
GstFlowReturn onNewCompressedSample(GstAppSink* sink, gpointer data);

// The compressed format an audio-codec tag names ("ac3", "eac3", "dts"), or "": the tag holds the description the
// engine's own utilities give each format's caps, so the same utilities name them here.
std::string compressedCodecOfDescription(const std::string& description) {
    static const std::vector<std::pair<std::string, std::string>> known = [] {
        std::vector<std::pair<std::string, std::string>> table;
        for (const auto& [caps, name] : {std::pair<const char*, const char*>{"audio/x-ac3", "ac3"},
                                         {"audio/x-eac3", "eac3"},
                                         {"audio/x-dts", "dts"}}) {
            GstCaps* parsed = gst_caps_from_string(caps);
            if (!parsed) continue;
            if (gchar* text = gst_pb_utils_get_codec_description(parsed)) {
                table.emplace_back(text, name);
                g_free(text);
            }
            gst_caps_unref(parsed);
        }
        return table;
    }();
    for (const auto& [text, name] : known)
        if (text == description) return name;
    return {};
}

struct SourceSetup {
    std::map<std::string, std::string> headers;
    unsigned timeoutSeconds = 30;
    std::vector<std::string> allowedSchemes;
    // Names the setup in the pipeline's context (see kSourceContext), where a bare pointer could name a later one.
    uint64_t id = 0;
    // The pipeline, for the errors of sources that live outside it.
    GWeakRef pipeline;
    SourceSetup() { g_weak_ref_init(&pipeline, nullptr); }
    ~SourceSetup() { g_weak_ref_clear(&pipeline); }
    SourceSetup(const SourceSetup&) = delete;
    SourceSetup& operator=(const SourceSetup&) = delete;
};

// Every pipeline carries this context, naming its setup. An adaptive demuxer fetches its playlists and keys through
// a downloader of its own whose source elements stand outside the pipeline; the downloader hands a context request of
// such a source to the demuxer, so the source learns which pipeline it reads for.
constexpr const char* kSourceContext = "tavren.source-setup";

std::mutex& setupsMutex();

// Whether a URI source may read under these schemes (lower case): its address's scheme is among them, or, with no
// address yet, every protocol it could read is.
bool sourceSchemeAllowed(GstElement* element, const std::vector<std::string>& allowedSchemes) {
    auto isAllowed = [&](std::string_view scheme) {
        return std::find(allowedSchemes.begin(), allowedSchemes.end(), scheme) != allowedSchemes.end();
    };
    gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(element));
    gchar* protocol = uri ? gst_uri_get_protocol(uri) : nullptr;
    bool allowed = true;
    if (protocol) {
        std::string scheme(protocol);
        for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
        allowed = isAllowed(scheme);
    } else {
        const gchar* const* protocols = gst_uri_handler_get_protocols(GST_URI_HANDLER(element));
        for (; protocols && *protocols && allowed; ++protocols)
            allowed = isAllowed(*protocols) || std::string_view(*protocols).starts_with("icy");
        allowed = allowed && protocols;
    }
    g_free(protocol);
    g_free(uri);
    return allowed;
}

bool isURISource(GstElement* element) {
    return GST_IS_URI_HANDLER(element) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) == GST_URI_SRC;
}

void refuseSource(GstElement* pipeline) {
    GST_ELEMENT_ERROR(pipeline, RESOURCE, OPEN_READ, ("This media may only read web addresses"),
                      ("a source of another scheme was refused"));
}

// Every element added anywhere in the pipeline: a source of a scheme the media may not reach (a local file named by
// a web playlist, say) is kept from starting and fails the media.
void onDeepElementAdded(GstBin* pipeline, GstBin*, GstElement* element, gpointer data) {
    // The setup was made on the opening thread; the table's lock orders it before this streaming thread reads it.
    std::vector<std::string> allowedSchemes;
    {
        std::lock_guard<std::mutex> lock(setupsMutex());
        allowedSchemes = static_cast<const SourceSetup*>(data)->allowedSchemes;
    }
    if (allowedSchemes.empty() || !isURISource(element) || sourceSchemeAllowed(element, allowedSchemes)) return;
    // The source never starts, and the error comes from the pipeline itself (a demuxer would take its own source's
    // error for a failed download and try again).
    gst_element_set_locked_state(element, TRUE);
    refuseSource(GST_ELEMENT(pipeline));
}

std::map<const AVPlayer*, std::unique_ptr<SourceSetup>>& setups();

// Every state change of every element in the process, before it happens. A URI source without a parent is a
// downloader's (the playlists and keys of an adaptive stream, fetched outside the pipeline): it asks for its
// pipeline's context, and when that pipeline may not read its scheme it fails before it opens anything (the
// downloader gives up on a source whose bus carries an error before it has started).
void onStateChangePre(GObject*, GstClockTime, GstElement* element, GstStateChange transition) {
    if (transition != GST_STATE_CHANGE_NULL_TO_READY && transition != GST_STATE_CHANGE_READY_TO_PAUSED) return;
    if (!isURISource(element)) return;
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(element))) {
        gst_object_unref(parent);
        return;
    }
    GstContext* context = gst_element_get_context(element, kSourceContext);
    if (!context) {
        gst_element_post_message(element, gst_message_new_need_context(GST_OBJECT(element), kSourceContext));
        context = gst_element_get_context(element, kSourceContext);
    }
    if (!context) return;
    guint64 id = 0;
    gst_structure_get_uint64(gst_context_get_structure(context), "setup", &id);
    gst_context_unref(context);
    std::vector<std::string> allowedSchemes;
    GstElement* pipeline = nullptr;
    {
        std::lock_guard<std::mutex> lock(setupsMutex());
        for (const auto& [player, setup] : setups())
            if (setup->id == id) {
                allowedSchemes = setup->allowedSchemes;
                pipeline = static_cast<GstElement*>(g_weak_ref_get(&setup->pipeline));
                break;
            }
    }
    if (!allowedSchemes.empty() && !sourceSchemeAllowed(element, allowedSchemes)) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("This media may only read web addresses"),
                          ("a source of another scheme was refused"));
        if (pipeline) refuseSource(pipeline);
    }
    if (pipeline) gst_object_unref(pipeline);
}

struct SourceGuard {
    GstTracer parent;
};
struct SourceGuardClass {
    GstTracerClass parent;
};

void installSourceGuard() {
    const GType type = g_type_register_static_simple(GST_TYPE_TRACER, "TavrenSourceGuard", sizeof(SourceGuardClass),
                                                     nullptr, sizeof(SourceGuard), nullptr, GTypeFlags(0));
    // Kept for the life of the process, as the hook list keeps it.
    auto* guard = GST_TRACER(gst_object_ref_sink(g_object_new(type, nullptr)));
    gst_tracing_register_hook(guard, "element-change-state-pre", G_CALLBACK(onStateChangePre));
}

// A picture that began before the segment and overlaps its start by less than half a frame: the decoder clips it to
// the start, so it would stand as the picture of a seek's target time while the picture that belongs there comes
// next. Dropped before the sink, so the sink prerolls on the next one.
GstPadProbeReturn dropSlivers(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event) return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const bool atStart = segment && segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS(buffer) == segment->start &&
                         segment->start > 0;
    gst_event_unref(event);
    if (!atStart) return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return GST_PAD_PROBE_OK;
    gint num = 0, den = 0;
    const bool rated = gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) &&
                       num > 0 && den > 0;
    gst_caps_unref(caps);
    if (!rated) return GST_PAD_PROBE_OK;
    const GstClockTime frame = gst_util_uint64_scale(GST_SECOND, guint64(den), guint64(num));
    return GST_BUFFER_DURATION(buffer) * 2 < frame ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    const auto* setup = static_cast<const SourceSetup*>(data);
    GObjectClass* cls = G_OBJECT_GET_CLASS(source);
    if (!setup->headers.empty() && g_object_class_find_property(cls, "extra-headers")) {
        GstStructure* fields = gst_structure_new_empty("extra-headers");
        for (const auto& [name, value] : setup->headers)
            gst_structure_set(fields, name.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
        g_object_set(source, "extra-headers", fields, nullptr);
        gst_structure_free(fields);
    }
    if (g_object_class_find_property(cls, "timeout")) g_object_set(source, "timeout", setup->timeoutSeconds, nullptr);
}

}  // namespace

bool isValidHTTPHeaderFields(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields) {
        if (name.empty()) return false;
        for (unsigned char c : name)
            if (!isTokenChar(c)) return false;
        for (unsigned char c : value)
            if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

AVURLAsset::AVURLAsset(std::string uri, std::map<std::string, std::string> httpHeaderFields)
    : uri_(std::move(uri)), headers_(std::move(httpHeaderFields)) {
    if (!isValidHTTPHeaderFields(headers_)) throw std::invalid_argument("HTTP header fields with invalid characters");
    // Only files and web addresses: the engine also knows schemes that read descriptors or devices of this process.
    const auto colon = uri_.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : uri_.substr(0, colon);
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "file" && scheme != "http" && scheme != "https")
        throw std::invalid_argument("unsupported URL scheme for the playback engine");
}

struct AVPlayerPrivate {
    SourceSetup sourceSetup;
};

// The bus thread's own state: it outlives the player when the last reference goes on that thread.
struct BusState {
    GstBus* bus = nullptr;
    std::atomic<bool> stop{false};
    ~BusState() {
        if (bus) gst_object_unref(bus);
    }
};

namespace {
// These tables live as long as the process: an open still running on its own thread when the process exits may use
// them while static objects are being destroyed.
std::mutex& setupsMutex() {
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
}  // namespace

AVPlayer::AVPlayer(AVURLAsset asset) : asset_(std::move(asset)) {}

std::shared_ptr<AVPlayer> AVPlayer::open(const AVURLAsset& asset, const OpenOptions& options) {
    initOnce();
    std::shared_ptr<AVPlayer> player(new AVPlayer(asset));
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    if (!pipeline) throw AVError("gst-core", "The playback engine's playbin element is missing");
    player->pipeline_ = GST_ELEMENT(gst_object_ref_sink(pipeline));

    static std::atomic<uint64_t> lastSetupId{0};
    auto* setup = new SourceSetup;
    setup->headers = asset.httpHeaderFields();
    setup->timeoutSeconds = unsigned(std::clamp(std::ceil(options.timeout), 1.0, 3600.0));
    setup->allowedSchemes = options.allowedSchemes;
    setup->id = ++lastSetupId;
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
    if (!options.allowedSchemes.empty())
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), setup);

    GstElement* video = gst_element_factory_make("appsink", nullptr);
    if (!video) throw AVError("gst-core", "The playback engine's appsink element is missing");
    player->videoSink_ = GST_ELEMENT(gst_object_ref_sink(video));
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(video, "caps", caps, "max-buffers", 2u, "drop", TRUE, "sync", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    callbacks.new_preroll = onNewPreroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(video), &callbacks, player.get(), nullptr);
    if (GstPad* pad = gst_element_get_static_pad(video, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, dropSlivers, nullptr, nullptr);
        gst_object_unref(pad);
    }
    g_object_set(pipeline, "video-sink", video, nullptr);

    player->videoPresented_ = options.videoPresented;
    player->audioPresented_ = options.audioPresented;
    GstElement* audio = nullptr;
    if (options.audioPresented) {
        audio = gst_element_factory_make("appsink", nullptr);
        if (!audio) throw AVError("gst-core", "The playback engine's appsink element is missing");
        GstCaps* audioCaps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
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
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(audio), "sync")) g_object_set(audio, "sync", TRUE, nullptr);
        g_object_set(pipeline, "audio-sink", audio, nullptr);
    }
    if (GstElement* tempo = gst_element_factory_make("scaletempo", nullptr)) {
        // Short strides: at rate 2 the element's default 30 ms strides move sounds by up to 18 ms against the
        // pictures; 10 ms strides with a 5 ms search keep them within 3 ms.
        g_object_set(tempo, "stride", 10u, "search", 5u, nullptr);
        player->audioFilter_ = GST_ELEMENT(gst_object_ref_sink(tempo));
        g_object_set(pipeline, "audio-filter", tempo, nullptr);
    }

    auto bus = std::make_shared<BusState>();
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
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer counter) {
                    static_cast<std::shared_ptr<std::atomic<int>>*>(counter)->get()->fetch_add(1);
                    return GST_PAD_PROBE_REMOVE;
                },
                new std::shared_ptr<std::atomic<int>>(sinkBuffers),
                [](gpointer counter) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(counter); });
            gst_object_unref(pad);
        }
    }
    const GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    const auto start = std::chrono::steady_clock::now();
    bool prerolled = change == GST_STATE_CHANGE_NO_PREROLL || change == GST_STATE_CHANGE_SUCCESS;
    while (!prerolled) {
        if (options.cancellation && options.cancellation->isCancelled())
            throw AVError("cancelled", "The opening was cancelled", AVError::Reason::cancelled);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited >= options.timeout) throw AVError("timeout", "The media did not answer in time", AVError::Reason::timeout);
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus->bus, 50 * GST_MSECOND,
            GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_TAG));
        if (!message) continue;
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
                    const double par = info.par_d > 0 && info.par_n > 0 ? double(info.par_n) / info.par_d : 1.0;
                    track.naturalSize = {std::round(info.width * par), double(info.height)};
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
        if (auto orientation = tagString(tags, GST_TAG_IMAGE_ORIENTATION))
            track.preferredTransform =
                orientationTransform(*orientation, track.encodedSize.width, track.encodedSize.height);
        if (tags) gst_tag_list_unref(tags);
        player->tracks_.push_back(track);
    }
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

    std::weak_ptr<AVPlayer> weak = player;
    player->busThread_ = std::thread([weak, bus] {
        while (!bus->stop) {
            GstMessage* message = gst_bus_timed_pop(bus->bus, 100 * GST_MSECOND);
            if (!message) continue;
            if (auto self = weak.lock()) {
                if (!bus->stop) self->handleBusMessage(message);
            }
            gst_message_unref(message);
        }
    });
    return player;
}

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

void AVPlayer::stop() {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    SeekCompletion pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        callbacks_ = {};
        compressedReceiver_ = nullptr;
        pending = std::move(pendingSeek_);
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
        if (busThread_.get_id() == std::this_thread::get_id())
            busThread_.detach();
        else
            busThread_.join();
    }
    if (pending) pending(false);
}

void AVPlayer::receiveTags(GstMessage* message) {
    GstTagList* tags = nullptr;
    gst_message_parse_tag(message, &tags);
    if (!tags) return;
    // Only the container's own tags name the item; a stream's tags (a track's title, say) do not. Some parsers hand a
    // container's tags on as the stream's, with the container's format named among them.
    if (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_GLOBAL ||
        gst_tag_list_get_tag_size(tags, GST_TAG_CONTAINER_FORMAT) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!globalTags_) globalTags_ = gst_tag_list_new_empty();
        // Every sink posts the same global tags: what is known already stays, what is new is added.
        gst_tag_list_insert(globalTags_, tags, GST_TAG_MERGE_KEEP);
    }
    gst_tag_list_unref(tags);
}

AVItemMetadata AVPlayer::metadata() const {
    std::lock_guard<std::mutex> lock(mutex_);
    AVItemMetadata result;
    result.title = firstTagText(globalTags_, {GST_TAG_TITLE});
    result.artist = artistText(globalTags_);
    if (result.artist.empty()) result.artist = firstAudioArtist_;
    result.album = firstTagText(globalTags_, {GST_TAG_ALBUM});
    if (result.album.empty()) result.album = firstAudioAlbum_;
    return result;
}

void AVPlayer::handleBusMessage(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_TAG) {
        receiveTags(message);
        return;
    }
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_) && GST_MESSAGE_TYPE(message) != GST_MESSAGE_BUFFERING &&
        GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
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
                if (ended_) break;
                ended_ = true;
                changed = rate_ != 0;
                rate_ = 0;
                callbacks = callbacks_;
            }
            if (changed && callbacks.rateDidChange) callbacks.rateDidChange();
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS && callbacks.didPlayToEnd) callbacks.didPlayToEnd();
            break;
        }
        case GST_MESSAGE_BUFFERING: notifyRanges("loadedRanges"); break;
        case GST_MESSAGE_DURATION_CHANGED: notifyRanges("seekableRanges"); break;
        default: break;
    }
}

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
    if (stopped_) return;
    callbacks_ = std::move(callbacks);
    // The picture prerolled while opening was announced to no one: the next one is announced to these callbacks.
    announceNext_ = true;
}

std::vector<AVPlayerItemTrack> AVPlayer::tracks() const { return tracks_; }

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
    return lastSeek_ ? lastSeek_->time : 0;
}

std::optional<double> AVPlayer::clockRunningTime() const {
    GstClock* clock = gst_element_get_clock(pipeline_);
    if (!clock) return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(pipeline_);
    if (now == GST_CLOCK_TIME_NONE || base == GST_CLOCK_TIME_NONE) return std::nullopt;
    return double(GstClockTimeDiff(now - base)) / GST_SECOND;
}

std::vector<AVTimeRange> AVPlayer::loadedTimeRanges() const {
    std::vector<AVTimeRange> ranges;
    GstQuery* query = gst_query_new_buffering(GST_FORMAT_TIME);
    if (gst_element_query(pipeline_, query)) {
        const guint count = gst_query_get_n_buffering_ranges(query);
        for (guint i = 0; i < count; ++i) {
            gint64 start = 0, stop = 0;
            if (gst_query_parse_nth_buffering_range(query, i, &start, &stop) && start >= 0 && stop >= start)
                ranges.push_back({double(start) / GST_SECOND, double(stop - start) / GST_SECOND});
        }
    }
    gst_query_unref(query);
    if (ranges.empty()) {
        // A local file is loaded whole.
        const double d = duration();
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
        if (seekable && start >= 0 && stop > start)
            ranges.push_back({double(start) / GST_SECOND, double(stop - start) / GST_SECOND});
    }
    gst_query_unref(query);
    return ranges;
}

bool AVPlayer::isTrackEnabled(const AVPlayerItemTrack& track) const {
    const bool audio = track.kind == AVPlayerItemTrack::Kind::audio;
    guint flags = 0;
    gint current = -1;
    g_object_get(pipeline_, "flags", &flags, audio ? "current-audio" : "current-video", &current, nullptr);
    if (!(flags & (audio ? 0x2u : 0x1u))) return false;
    return current == track.index || (current < 0 && track.index == 0);
}

void AVPlayer::setTrackEnabled(const AVPlayerItemTrack& track, bool enabled) {
    const bool audio = track.kind == AVPlayerItemTrack::Kind::audio;
    const guint bit = audio ? 0x2u : 0x1u;
    guint flags = 0;
    g_object_get(pipeline_, "flags", &flags, nullptr);
    if (enabled) {
        g_object_set(pipeline_, audio ? "current-audio" : "current-video", gint(track.index), nullptr);
        if (!(flags & bit)) g_object_set(pipeline_, "flags", flags | bit, nullptr);
    } else if (isTrackEnabled(track)) {
        g_object_set(pipeline_, "flags", flags & ~bit, nullptr);
    }
}

float AVPlayer::rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

void AVPlayer::setRate(float rate) {
    if (!(rate >= 0) || !std::isfinite(rate)) rate = 0;
    Callbacks callbacks;
    bool rateSeek = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || rate == rate_) return;
        rate_ = rate;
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
    if (audioSink_) g_object_set(audioSink_, "ts-offset", std::max<gint64>(offset, 0), nullptr);
    if (videoSink_) g_object_set(videoSink_, "ts-offset", std::max<gint64>(-offset, 0), nullptr);
}

AVPlayer::AudioOutputState AVPlayer::audioOutputState() const {
    const AudioGraphSinkState graph = audioGraphSinkState(audioSink_);
    return {graph.device, graph.channels, graph.equaliserGains};
}

void AVPlayer::doSeek(double time, bool accurate, double rate, uint32_t* seqnum) {
    if (!std::isfinite(time) || time < 0) time = 0;
    const int flags = GST_SEEK_FLAG_FLUSH | (accurate ? GST_SEEK_FLAG_ACCURATE
                                                      : (GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST));
    GstEvent* event = gst_event_new_seek(rate, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET,
                                         gint64(time * GST_SECOND), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    if (seqnum) *seqnum = gst_event_get_seqnum(event);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        announceNext_ = true;
    }
    gst_element_send_event(pipeline_, event);
}

void AVPlayer::seek(double time, double toleranceBefore, double toleranceAfter, SeekCompletion completion) {
    if (!std::isfinite(time)) {
        if (completion) completion(false);
        return;
    }
    const bool accurate = std::isfinite(toleranceBefore) && std::isfinite(toleranceAfter);
    SeekCompletion previous;
    double rate = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            previous = std::move(completion);
            completion = nullptr;
        } else {
            previous = std::move(pendingSeek_);
            pendingSeek_ = nullptr;
            rate = playRate_;
            lastSeek_ = SeekRequest{time, toleranceBefore, toleranceAfter, accurate, rate};
            ended_ = false;
        }
    }
    if (previous) previous(false);
    if (!completion) return;
    // The seek event's number is taken before it is sent, so its own ASYNC_DONE is recognised even when it comes
    // before this call returns.
    const int flags = GST_SEEK_FLAG_FLUSH | (accurate ? GST_SEEK_FLAG_ACCURATE
                                                      : (GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST));
    GstEvent* event = gst_event_new_seek(rate, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET,
                                         gint64(std::max(0.0, time) * GST_SECOND), GST_SEEK_TYPE_NONE,
                                         GST_CLOCK_TIME_NONE);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingSeek_ = std::move(completion);
        pendingSeqnum_ = gst_event_get_seqnum(event);
        announceNext_ = true;
    }
    if (!gst_element_send_event(pipeline_, event)) completePendingSeek(false);
}

void AVPlayer::completePendingSeek(bool finished) {
    SeekCompletion done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = std::move(pendingSeek_);
        pendingSeek_ = nullptr;
    }
    if (done) done(finished);
}

std::optional<AVPlayer::SeekRequest> AVPlayer::lastSeekRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSeek_;
}

void AVPlayer::step(int frames) {
    if (frames == 0) return;
    // An accurate seek by whole frames from the picture on show (the position of a paused pipeline may lie past it).
    std::optional<double> shown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (picture_) shown = pictureTime_;
    }
    const double target = std::max(0.0, shown.value_or(currentTime()) + frames * frameDuration_);
    seek(target, 0, 0, [](bool) {});
}

bool AVPlayer::hasNewPixelBuffer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictureIsNew_;
}

std::optional<std::pair<CVPixelBuffer::Ref, double>> AVPlayer::copyPixelBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pictureIsNew_ || !picture_) return std::nullopt;
    pictureIsNew_ = false;
    return std::make_pair(picture_, pictureTime_);
}

void AVPlayer::handleSample(GstSample* sample, bool preroll) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps)) return;
    auto* frame = new GstVideoFrame;
    if (!gst_video_frame_map(frame, &info, buffer, GST_MAP_READ)) {
        delete frame;
        return;
    }
    std::vector<uint8_t*> planes;
    std::vector<size_t> strides;
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(frame); ++i) {
        planes.push_back(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)));
        strides.push_back(size_t(GST_VIDEO_FRAME_PLANE_STRIDE(frame, i)));
    }
    // The picture borrows the mapped memory; the mapping (and the buffer's reference) goes with the last user.
    CVPixelBuffer::Ref picture;
    const CVReturn made = CVPixelBuffer::createWithPlanarBytes(
        info.width, info.height, kCVPixelFormatType_420YpCbCr8Planar, planes, strides,
        [frame] {
            gst_video_frame_unmap(frame);
            delete frame;
        },
        &picture);
    if (made != kCVReturnSuccess || !picture) {
        if (!picture) {
            gst_video_frame_unmap(frame);
            delete frame;
        }
        return;
    }
    setColourAttachments(*picture, info.colorimetry);
    double time = 0;
    std::optional<double> runningTime;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        guint64 streamTime = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                     : GST_BUFFER_PTS(buffer);
        if (streamTime != GST_CLOCK_TIME_NONE) time = double(streamTime) / GST_SECOND;
        if (segment) {
            const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            // The sink presents it later by its offset (a negative audio delay).
            if (running != GST_CLOCK_TIME_NONE)
                runningTime = double(GstClockTimeDiff(running) + gst_base_sink_get_ts_offset(GST_BASE_SINK(videoSink_))) /
                              GST_SECOND;
        }
    }
    if (!preroll && videoPresented_ && runningTime) videoPresented_(*runningTime, time, *picture);
    std::function<void()> announce;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        picture_ = std::move(picture);
        pictureTime_ = time;
        pictureIsNew_ = true;
        if (announceNext_) {
            announceNext_ = false;
            announce = callbacks_.outputMediaDataWillChange;
        }
    }
    if (announce) announce();
}

namespace {
GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveSample(sample, false);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
GstFlowReturn onNewCompressedSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveCompressedSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
GstFlowReturn onNewAudioSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveAudioSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
// The picture a paused pipeline (after a seek or a step) shows.
GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_preroll(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveSample(sample, true);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
}  // namespace

void AVPlayer::receiveSample(GstSample* sample, bool preroll) { handleSample(sample, preroll); }

void AVPlayer::receiveAudioSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !caps || !segment || !GST_BUFFER_PTS_IS_VALID(buffer) || !audioPresented_) return;
    GstStructure* format = gst_caps_get_structure(caps, 0);
    gint channels = 0, sampleRate = 0;
    if (!gst_structure_get_int(format, "channels", &channels) || !gst_structure_get_int(format, "rate", &sampleRate) ||
        channels <= 0 || sampleRate <= 0)
        return;
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (running == GST_CLOCK_TIME_NONE || streamTime == GST_CLOCK_TIME_NONE) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const size_t frames = map.size / (sizeof(float) * size_t(channels));
    GstElement* audioSink = audioSink_;
    const GstClockTimeDiff offset = audioSink ? gst_base_sink_get_ts_offset(GST_BASE_SINK(audioSink)) : 0;
    audioPresented_(double(GstClockTimeDiff(running) + offset) / GST_SECOND, double(streamTime) / GST_SECOND, reinterpret_cast<const float*>(map.data), frames, channels,
                    sampleRate);
    gst_buffer_unmap(buffer, &map);
}

}  // namespace platform

namespace platform {

bool AVPlayer::isPassingCompressedAudio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bool(compressedReceiver_);
}

bool AVPlayer::setCompressedAudioReceiver(CompressedAudioReceiver receiver, const std::function<bool()>& prepared) {
    std::lock_guard<std::mutex> switching(switchMutex_);
    const bool on = bool(receiver);
    float rate = 0, playRate = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || (on && audioPresented_)) return false;
        if (on == bool(compressedReceiver_)) {
            compressedReceiver_ = std::move(receiver);
            return true;
        }
        rate = rate_;
        playRate = playRate_;
    }
    if (on && !compressedSink_) {
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        if (!sink) return false;
        compressedSink_ = GST_ELEMENT(gst_object_ref_sink(sink));
        GstCaps* caps = gst_caps_from_string(
            "audio/x-ac3,framed=(boolean)true,alignment=(string)frame; audio/x-dts,framed=(boolean)true");
        g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onNewCompressedSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    }
    // The playbin takes a new sink and filter only on its way up from READY; the stream is then picked up where it
    // was (and at the rate it played at).
    const double position = currentTime();
    // The parser that starts again after the change may not know the duration for a while: keep it known from now.
    (void)duration();
    auto rebuild = [&](bool compressed, const std::function<bool()>& ready) {
        gst_element_set_state(pipeline_, GST_STATE_READY);
        g_object_set(pipeline_, "audio-sink", compressed ? compressedSink_ : audioSink_, "audio-filter",
                     compressed ? nullptr : audioFilter_, nullptr);
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        if (gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
            return false;
        doSeek(position, true, playRate, nullptr);
        if (gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
            return false;
        if (ready && !ready()) return false;
        if (rate > 0) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        compressedReceiver_ = std::move(receiver);
    }
    if (rebuild(on, prepared)) return true;
    // The stream would not play that way: back to what played before.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        compressedReceiver_ = nullptr;
    }
    if (on) rebuild(false, nullptr);
    return false;
}

void AVPlayer::receiveCompressedSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return;
    CompressedAudioReceiver receiver;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver = compressedReceiver_;
    }
    if (!receiver) return;
    double streamTime = 0;
    if (GST_BUFFER_PTS_IS_VALID(buffer))
        if (const GstSegment* segment = gst_sample_get_segment(sample)) {
            const guint64 time = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (time != GST_CLOCK_TIME_NONE) streamTime = double(time) / GST_SECOND;
        }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    receiver(map.data, map.size, streamTime);
    gst_buffer_unmap(buffer, &map);
}

}  // namespace platform
