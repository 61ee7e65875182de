// Which sources a player's pipeline may start, what each source is handed, and the asset's checks of its address.
#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerInternal.h"

namespace platform {

namespace avplayer_detail {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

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

}  // namespace avplayer_detail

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

}  // namespace platform
