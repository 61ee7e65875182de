// Fuzz target over the HLS playlist writer with whatever a media's metadata and timing can hold: titles and
// language codes of any bytes, codec strings, odd frame rates, bandwidths and sizes, and segment times that are
// negative, not a number or infinite. Every playlist is lines of tags and file names: no control character, quoted
// values closed on their line, numbers that read back as finite numbers, and a target duration no segment exceeds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSPlaylists.h"
#include "platform/foundation/NumberText.h"

namespace {

// Reports which property broke before the fuzzer stops on it.
[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    __builtin_trap();
}

// Reads values off the input, and zeros once it is used up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    double number() {
        switch (byte() % 8) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 1e300;
        default: {
            double d = 0;
            uint8_t raw[8];
            for (auto& b : raw) b = byte();
            std::memcpy(&d, raw, sizeof d);
            return d;
        }
        }
    }
    int64_t integer() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return static_cast<int64_t>(v);
    }
    std::string text() {
        size_t n = byte() % 24;
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(byte());
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = platform::cStrtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(v) && v >= 0;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The attributes of a tag's list, split at the commas outside quoted values.
std::vector<std::string> attributesOf(const std::string& list) {
    std::vector<std::string> attributes(1);
    bool quoted = false;
    for (size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (quoted && c == '\\' && i + 1 < list.size()) {
            attributes.back() += list.substr(i, 2);
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            attributes.emplace_back();
            continue;
        }
        attributes.back() += c;
    }
    return attributes;
}

void checkLines(const std::string& playlist) {
    if (playlist.compare(0, 7, "#EXTM3U") != 0) fault("no #EXTM3U first");
    size_t start = 0;
    while (start <= playlist.size()) {
        size_t end = playlist.find('\n', start);
        std::string line = playlist.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.empty()) fault("an empty line");
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 0x20 || c == 0x7F) fault("a control character");
            if (c == 0xC2 && i + 1 < line.size() && (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80)
                fault("a C1 control");
            if (quoted && c == '\\') {
                ++i;  // an escaped backslash or quote
                continue;
            }
            if (c == '"') quoted = !quoted;
        }
        if (quoted) fault("a quoted value runs past its line");
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The media playlist's durations are finite, not negative, and none is longer than the target duration.
void checkMediaPlaylist(const std::string& playlist) {
    checkLines(playlist);
    size_t at = playlist.find("#EXT-X-TARGETDURATION:");
    if (at == std::string::npos) fault("no target duration");
    std::string target = playlist.substr(at + 22, playlist.find('\n', at) - at - 22);
    if (!isNumber(target)) fault("a target duration that is no number");
    double longest = platform::cStrtod(target.c_str(), nullptr);
    for (size_t i = playlist.find("#EXTINF:"); i != std::string::npos; i = playlist.find("#EXTINF:", i + 1)) {
        std::string value = playlist.substr(i + 8, playlist.find(',', i) - i - 8);
        if (!isNumber(value)) fault("a segment duration that is no finite number");
        if (platform::cStrtod(value.c_str(), nullptr) > longest + 0.5) fault("a segment longer than the target duration");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    std::vector<tavren::HLSSegmentDescriptor> segments;
    size_t count = in.byte() % 8;
    for (size_t i = 0; i < count; ++i) {
        tavren::HLSSegmentDescriptor d;
        d.index = static_cast<int64_t>(in.byte()) * 1000 + in.byte();
        d.startTime = in.number();
        d.endTime = in.number();
        if (in.byte() % 2) {
            tavren::HLSVideoSegmentTiming timing;
            timing.startPTS = in.integer();
            timing.endPTS = in.integer();
            timing.timeBase = AVRational{static_cast<int>(in.integer()), static_cast<int>(in.integer())};
            d.videoTiming = timing;
        }
        segments.push_back(d);
    }
    std::optional<tavren::HLSMediaTrackInfo> audio, subtitle;
    if (in.byte() % 2) audio = tavren::HLSMediaTrackInfo{in.text(), in.byte() % 2 ? std::optional(in.text()) : std::nullopt};
    if (in.byte() % 2)
        subtitle = tavren::HLSMediaTrackInfo{in.text(), in.byte() % 2 ? std::optional(in.text()) : std::nullopt};
    std::vector<tavren::HLSVariantInfo> variants(1 + in.byte() % 2);
    for (auto& v : variants) {
        v.rendition = in.byte() % 2 ? tavren::HLSVideoRendition::sdr : tavren::HLSVideoRendition::base;
        v.bandwidth = in.integer();
        if (in.byte() % 2) v.resolution = std::pair(in.number(), in.number());
        for (size_t i = in.byte() % 3; i > 0; --i) v.codecs.push_back(in.text());
        for (size_t i = in.byte() % 2; i > 0; --i) v.supplementalCodecs.push_back(in.text());
        if (in.byte() % 2) v.videoRange = in.byte() % 2 ? "PQ" : "SDR";
        if (in.byte() % 2) v.frameRate = in.number();
    }
    std::string master = tavren::masterPlaylistText(in.number(), audio, subtitle, variants);
    checkLines(master);
    // The numbers of the variant and start tags, attribute by attribute (a quoted value may hold any text).
    for (const std::string& line : linesOf(master)) {
        size_t colon = line.find(':');
        if (!line.starts_with("#EXT-X-STREAM-INF:") && !line.starts_with("#EXT-X-START:")) continue;
        for (const std::string& attribute : attributesOf(line.substr(colon + 1))) {
            for (const char* key : {"FRAME-RATE=", "TIME-OFFSET="})
                if (attribute.starts_with(key) && !isNumber(attribute.substr(std::strlen(key))))
                    fault("an attribute number that is no finite number");
        }
    }
    checkMediaPlaylist(tavren::mediaPlaylistText(segments, "video"));
    checkMediaPlaylist(tavren::subtitlePlaylistText(segments));
    return 0;
}
