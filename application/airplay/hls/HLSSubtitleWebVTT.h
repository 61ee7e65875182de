#pragma once
// The WebVTT files of the subtitle rendition: one file per segment ("subtitle-000007.vtt"), holding the cues that
// fall in the segment clipped to it, with absolute media times (local 00:00:00.000 is MPEG-TS time 0), so a cue that
// spans segments is repeated, clipped, in each. Cue text loses line-break variants, control characters and the cue
// arrow, and "&", "<" and ">" are written as character references (a WebVTT reader takes "<" for a tag and "&" for
// a reference). No text depends on the locale. Each file is written whole beside the target and renamed over it.
#include <optional>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSSubtitles.h"

namespace tavren {

class HLSWebVTTSegmentWriter : public HLSSubtitleSegmentWriter {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be written.
    void writeSegment(const std::vector<HLSSubtitleCue>& cues, const HLSSegmentDescriptor& descriptor,
                      const std::filesystem::path& outputDir) override;

    static std::string webVTTText(const std::vector<HLSSubtitleCue>& cues, const HLSSegmentDescriptor& descriptor);
    // The cleaned, escaped text of a cue; none when nothing is left.
    static std::optional<std::string> cueText(const std::string& text);
    // "hh:mm:ss.mmm" (hours not wrapped: 100 h prints "100"); negative and non-finite times print as 0.
    static std::string timestamp(double seconds);
};

// The subtitle services of the product: the track decoder (text recognition for bitmap subtitles) and this writer.
HLSSubtitleServices defaultHLSSubtitleServices();

}  // namespace tavren
