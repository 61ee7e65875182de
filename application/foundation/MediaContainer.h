#pragma once
// What a media container opened through FFmpeg holds for the text side: embedded font files, and which subtitle
// loader reads each subtitle stream.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

namespace tavren {

// The subtitle loaders of embedded streams, by the formats they read.
enum class SubtitleLoaderKind { vobSub, subRip, ass, ttxt, pgs, microDVD, eia608, sami, webVTT, mpl2 };

// The loader for an FFmpeg codec identifier (AVCodecID); nothing for codecs no loader reads (the stream is skipped).
std::optional<SubtitleLoaderKind> subtitleLoaderKind(int codecID);

// True as soon as one attachment stream is a font file (non-empty data, a UTF-8 "filename" ending in .ttf, .otf
// or .ttc in any case).
bool hasFontAttachments(const AVFormatContext* context);
// File name → font bytes (a later stream with the same name wins); nothing when no stream is a font.
std::optional<std::map<std::string, std::string>> fontAttachments(const AVFormatContext* context);

struct EmbeddedSubtitleStream {
    int index;              // position in the container's stream list
    AVStream* stream;
    SubtitleLoaderKind kind;
};
// The subtitle streams that have a loader, in stream order.
std::vector<EmbeddedSubtitleStream> embeddedSubtitleStreams(const AVFormatContext* context);
// The container's start time in whole seconds when positive, else 0.
int64_t containerStartSeconds(const AVFormatContext* context);

}  // namespace tavren
