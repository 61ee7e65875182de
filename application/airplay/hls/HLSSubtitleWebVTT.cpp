/*
 * Renders subtitle cues as one WebVTT document per segment and supplies the default subtitle
 * services. For each cue the times are clipped to the segment first, then the text is cleaned and
 * escaped, and only a cue that survives both steps is printed. The text passes through three
 * stages whose order matters: line ends are unified, markup characters are escaped, and lines are
 * trimmed and blank ones removed.
 */
#include "application/airplay/hls/HLSSubtitleWebVTT.h"

#include <cmath>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSPlaylists.h"
#include "application/airplay/hls/HLSSubtitleDecoderImpl.h"

namespace tavren {

namespace {

// The length of the white space (tab or a Unicode space separator, no line break) that starts at `i`, else 0.
size_t webVTTSpaceAt(const std::string& s, size_t i) {
    // Bytes past the end read as 0, so an incomplete sequence at the end of the string is not
    // taken for a space.
    auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned char c = byte(i);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && byte(i + 1) == 0xA0) return 2;                                      // U+00A0
    if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;               // U+1680
    if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) <= 0x8A || byte(i + 2) == 0xAF) && byte(i + 2) >= 0x80)
        return 3;                                                                        // U+2000...U+200A, U+202F
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;               // U+205F
    if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;               // U+3000
    return 0;
}

// The same space, ending just before `end`.
size_t webVTTSpaceBefore(const std::string& s, size_t end) {
    // The start of the preceding character is not known, so each possible length is tried and must
    // match exactly. A letter whose last byte is A0, such as C3 A0, is therefore not mistaken for
    // the no-break space C2 A0.
    for (size_t n : {size_t(1), size_t(2), size_t(3)})
        if (end >= n && webVTTSpaceAt(s, end - n) == n) return n;
    return 0;
}

// Pads but never cuts: 7 gives "07" and 100 gives "100". The callers pass no negative values.
std::string webVTTTwoDigits(int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? std::string(2 - s.size(), '0') + s : s;
}

}  // namespace

std::optional<std::string> HLSWebVTTSegmentWriter::cueText(const std::string& text) {
    // Line ends to line feeds; control characters out (tab and line feed stay).
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A carriage return with its line feed counts as one line end, so the second character is
        // skipped. A lone carriage return becomes a line feed too.
        if (c == '\r') {
            clean += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            continue;
        } else {
            clean += char(c);
        }
    }
    // The cue arrow would end the cue's text; then the characters a reader takes for markup become references.
    std::string escaped;
    escaped.reserve(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        // Tested before the single characters, since the arrow holds a ">" of its own. One hyphen
        // is dropped: "a --> b" is written as "a -&gt; b" and reads as "a -> b".
        if (clean.compare(i, 3, "-->") == 0) {
            escaped += "-&gt;";
            i += 2;
        } else if (clean[i] == '&') {
            escaped += "&amp;";
        } else if (clean[i] == '<') {
            escaped += "&lt;";
        } else if (clean[i] == '>') {
            escaped += "&gt;";
        } else {
            escaped += clean[i];
        }
    }
    std::string out;
    size_t start = 0;
    // The bound is inclusive so that the last line, which has no line feed after it, is handled as
    // well. The start then moves to one past the size and the loop ends.
    while (start <= escaped.size()) {
        size_t end = escaped.find('\n', start);
        if (end == std::string::npos) end = escaped.size();
        size_t b = start, e = end;
        while (b < e) {
            size_t n = webVTTSpaceAt(escaped, b);
            if (!n || b + n > e) break;
            b += n;
        }
        while (e > b) {
            size_t n = webVTTSpaceBefore(escaped, e);
            if (!n || e - n < b) break;
            e -= n;
        }
        // Blank lines must go, because an empty line ends a cue in WebVTT and whatever followed
        // would no longer belong to it.
        if (e > b) {
            if (!out.empty()) out += '\n';
            out.append(escaped, b, e - b);
        }
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string HLSWebVTTSegmentWriter::timestamp(double seconds) {
    // Beyond about 31,000 years the milliseconds leave a 64-bit count; such times print as that bound.
    double scaled = seconds * 1000;
    int64_t ms = 0;
    // Rounding happens once, before the split into fields, so a carry reaches the seconds: 1.9996
    // gives 2000 ms and prints as 00:00:02.000. The bound is tested before llround, whose result
    // would otherwise not fit.
    if (std::isfinite(scaled) && scaled > 0) ms = scaled >= 1e18 ? int64_t(1e18) : int64_t(std::llround(scaled));
    std::string text = webVTTTwoDigits(ms / 3'600'000) + ":" + webVTTTwoDigits((ms / 60'000) % 60) + ":" +
                       webVTTTwoDigits((ms / 1'000) % 60) + ".";
    std::string millis = std::to_string(ms % 1'000);
    return text + std::string(3 - millis.size(), '0') + millis;
}

std::string HLSWebVTTSegmentWriter::webVTTText(const std::vector<HLSSubtitleCue>& cues, const HLSSegmentDescriptor& descriptor) {
    const double s = descriptor.startTime, e = descriptor.endTime;
    std::string text = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:0\n\n";
    for (const auto& cue : cues) {
        // For a segment from 6 to 12, a cue from 4 to 8 is printed from 00:00:06.000 to
        // 00:00:08.000.
        double start = cue.startTime > s ? cue.startTime : s;
        double end = cue.endTime < e ? cue.endTime : e;
        // Cues outside the segment come out with a negative length and are dropped here, as are
        // slivers of a millisecond or less.
        if (!(end - start > 0.001)) continue;
        auto cleaned = cueText(cue.text);
        if (!cleaned) continue;
        text += timestamp(start) + " --> " + timestamp(end) + "\n" + *cleaned + "\n\n";
    }
    return text;
}

void HLSWebVTTSegmentWriter::writeSegment(const std::vector<HLSSubtitleCue>& cues, const HLSSegmentDescriptor& descriptor,
                                          const std::filesystem::path& outputDir) {
    // A segment without cues still gets its file, holding just the header, so a request for that
    // index finds one.
    writeFileAtomically(outputDir / HLSFileCatalog::segmentName(HLSFileKind::subtitle, descriptor.index),
                        webVTTText(cues, descriptor));
}

HLSSubtitleServices defaultHLSSubtitleServices() {
    HLSSubtitleServices services;
    services.makeDecoder = [](const std::shared_ptr<Track>& track,
                              const std::shared_ptr<FFMovieAsset>& asset) -> std::shared_ptr<HLSSubtitleDecoder> {
        return HLSSubtitleDecoderImpl::make(track, asset);
    };
    services.writer = std::make_shared<HLSWebVTTSegmentWriter>();
    return services;
}

}  // namespace tavren
