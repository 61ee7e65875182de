// Fuzz target over the text a subtitle loader hands to the WebVTT segment files: whatever the bytes, a cleaned cue
// text holds no carriage return, no control character but tab and line feed, no cue arrow, no raw "<" or ">", an
// "&" only as the start of one of the three references written, and no empty line; a segment file ends its cue
// with two line feeds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/airplay/hls/HLSSubtitleWebVTT.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto cleaned = tavren::HLSWebVTTSegmentWriter::cueText(text);
    if (cleaned) {
        const std::string& c = *cleaned;
        if (c.empty() || c.front() == '\n' || c.back() == '\n' || c.find("\n\n") != std::string::npos) __builtin_trap();
        if (c.find("-->") != std::string::npos) __builtin_trap();
        for (size_t i = 0; i < c.size(); ++i) {
            unsigned char ch = static_cast<unsigned char>(c[i]);
            if ((ch < 0x20 && ch != '\t' && ch != '\n') || ch == 0x7F || ch == '<' || ch == '>') __builtin_trap();
            if (ch == '&' && c.compare(i, 5, "&amp;") != 0 && c.compare(i, 4, "&lt;") != 0 && c.compare(i, 4, "&gt;") != 0)
                __builtin_trap();
        }
    }
    tavren::HLSSegmentDescriptor segment;
    segment.index = 3;
    segment.startTime = 6;
    segment.endTime = 8;
    std::string file = tavren::HLSWebVTTSegmentWriter::webVTTText({{6.5, 7.5, text}}, segment);
    if (file.rfind("WEBVTT\n", 0) != 0 || file.size() < 2 || file.compare(file.size() - 2, 2, "\n\n") != 0) __builtin_trap();
    if (cleaned && file.find("00:00:06.500 --> 00:00:07.500\n" + *cleaned + "\n\n") == std::string::npos) __builtin_trap();
    return 0;
}
