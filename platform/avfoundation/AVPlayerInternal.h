#pragma once
// Shared by AVPlayer's source files: the source setup and its tables, the source guard, tag readers, sink callbacks.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/avfoundation/AVPlayer.h"

namespace platform::avplayer_detail {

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

// The source setup of every player, and the lock over it and over the bus states (AVPlayer.cpp).
std::mutex& setupsMutex();
std::map<const AVPlayer*, std::unique_ptr<SourceSetup>>& setups();

// Which sources a pipeline may start, and what each is handed (AVPlayerSources.cpp).
void installSourceGuard();
void onDeepElementAdded(GstBin* pipeline, GstBin*, GstElement* element, gpointer data);
void onSourceSetup(GstElement*, GstElement* source, gpointer data);

// The readers of the stream tags (AVPlayerItem.cpp).
std::optional<std::string> tagString(const GstTagList* tags, const char* tag);
std::string firstTagText(const GstTagList* tags, std::initializer_list<const char*> names);
std::string artistText(const GstTagList* tags);
AffineTransform orientationTransform(const std::string& orientation, double w, double h);
std::string compressedCodecOfDescription(const std::string& description);

// The sinks' callbacks and the video sink's probe (AVPlayerOutput.cpp).
GstFlowReturn onNewSample(GstAppSink* sink, gpointer data);
GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer data);
GstFlowReturn onNewAudioSample(GstAppSink* sink, gpointer data);
GstFlowReturn onNewCompressedSample(GstAppSink* sink, gpointer data);
GstPadProbeReturn dropSlivers(GstPad* pad, GstPadProbeInfo* info, gpointer);

}  // namespace platform::avplayer_detail

namespace platform {
using namespace avplayer_detail;
}  // namespace platform
