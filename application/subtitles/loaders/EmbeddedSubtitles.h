#pragma once
// The loaders of the subtitle streams of an opened container: one loader per stream whose codec a loader reads, set
// up with the stream, and its track. The engine hands every packet of such a stream to its loader's readPacket
// (borrowing the packet for the call) and calls reset on every loader after a seek.
#include <map>
#include <memory>
#include <vector>

#include "application/subtitles/loaders/SubtitleLoader.h"

struct AVFormatContext;
struct AVStream;

namespace tavren {

struct EmbeddedSubtitleLoaders {
    std::vector<std::shared_ptr<SubtitleTrack>> tracks;           // one per stream, in stream order
    std::map<int, std::shared_ptr<SubtitleLoader>> loaders;       // by stream index
};

// Streams of codecs without a loader here (bitmap and caption formats among them) are left out.
EmbeddedSubtitleLoaders embeddedSubtitleLoaders(const SubtitleLoader::Options* options, const AVFormatContext* context);

// A fresh loader for the stream, picked by its codec identifier, or none (no stream, or a codec no loader reads).
// The loader is not set up yet: initWithStream does that.
std::shared_ptr<SubtitleLoader> makeSubtitleLoader(const AVStream* stream);

}  // namespace tavren
