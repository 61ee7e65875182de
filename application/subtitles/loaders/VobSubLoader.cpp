/*
 * Turns DVD bitmap subtitles into timed pictures, by two routes that share the same unit decoder.
 * On the file route, load has parseIndex turn the index text into streams of times and byte
 * offsets, readSubpicture gathers the unit at an offset from its packets, and parseSubpicture runs
 * the unit's control sequences, then calls makePixelColors and drawSubpicture. On the embedded
 * route, parseHeader reads the index text and decodePacket hands each packet straight to
 * parseSubpicture. The palette and custom colours that parseIndex stores are read at drawing time,
 * so the index has to be parsed before any unit is decoded.
 */
#include "application/subtitles/loaders/VobSubLoader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {

namespace {

// The cast keeps bytes of 0x80 and above from turning negative where char is signed. None of these
// three readers checks bounds, so the caller must have made sure that the bytes exist.
unsigned vobU8(std::string_view d, size_t at) { return static_cast<unsigned char>(d[at]); }
unsigned vobBE16(std::string_view d, size_t at) { return vobU8(d, at) << 8 | vobU8(d, at + 1); }
uint32_t vobBE32(std::string_view d, size_t at) { return uint32_t(vobBE16(d, at)) << 16 | vobBE16(d, at + 2); }

// A small forward reader over one index line.
struct LineReader {
    // The position never passes s.size(), which literal relies on because substr throws beyond the
    // end. A failed literal, integer or hex moves past blanks only, so another reading can be
    // tried at the same place; a failed signedTime may have consumed part of the time, and its
    // callers then give up the line.
    std::string_view s;
    size_t at = 0;

    void skipBlanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    }
    bool literal(std::string_view text) {
        skipBlanks();
        if (s.substr(at, text.size()) != text) return false;
        at += text.size();
        return true;
    }
    std::optional<int64_t> integer() {
        skipBlanks();
        size_t i = at;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        size_t digits = i;
        // At most 18 digits are taken, which always fit in an int64_t; a longer number leaves its
        // remaining digits unread.
        int64_t v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - digits < 18) v = v * 10 + (s[i++] - '0');
        // A sign without digits is no number, and since the position has not been moved yet, the
        // sign stays unread.
        if (i == digits) return std::nullopt;
        at = i;
        return negative ? -v : v;
    }
    std::optional<uint64_t> hex() {
        skipBlanks();
        size_t i = at;
        uint64_t v = 0;
        // Sixteen hex digits fill the 64 bits exactly, so the value cannot overflow.
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && i - at < 16) {
            const char c = s[i++];
            v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        if (i == at) return std::nullopt;
        at = i;
        return v;
    }
    // sign, then hours, minutes, seconds and milliseconds separated by ':', '.' or ','.
    std::optional<double> signedTime() {
        skipBlanks();
        double sign = 1;
        // The sign is kept apart and applied to the whole sum: "-00:00:01:250" gives -1.25,
        // although its hour field is zero.
        if (at < s.size() && (s[at] == '+' || s[at] == '-')) sign = s[at++] == '-' ? -1 : 1;
        int64_t f[4];
        // All four fields are required, and a separator must follow the previous field directly.
        // The last field counts thousandths however many digits it has: "01:02:03:500" is 3723.5
        // seconds, while a final ".5" adds 0.005.
        for (int k = 0; k < 4; ++k) {
            if (k > 0) {
                if (at >= s.size() || (s[at] != ':' && s[at] != '.' && s[at] != ',')) return std::nullopt;
                ++at;
            }
            size_t i = at;
            int64_t v = 0;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - at < 12) v = v * 10 + (s[i++] - '0');
            if (i == at) return std::nullopt;
            at = i;
            f[k] = v;
        }
        return sign * (double(f[0]) * 3600 + double(f[1]) * 60 + double(f[2]) + double(f[3]) / 1000);
    }
};

}  // namespace

DispatchGroup& SubtitleLoader_VobSub::backgroundLoads() {
    // Created on first use and never deleted, so that a background pass still running while the
    // program exits does not meet a destroyed group.
    static DispatchGroup* group = new DispatchGroup();
    return *group;
}

bool SubtitleLoader_VobSub::canLoad(std::string_view data) {
    // A UTF-8 text of at least 65 characters with the marker, in any letter case, within its first 64.
    auto text = platform::decodeString(data, StringEncoding::utf8);
    if (!text || text->size() < 65) return false;
    std::string first = platform::toUtf8(std::u16string_view(*text).substr(0, 64));
    // Folding the text to lower case lets the one lower-case marker below match every spelling.
    for (auto& c : first) c = char(std::tolower(static_cast<unsigned char>(c)));
    return first.find("# vobsub index file, v7") != std::string::npos;
}

// Reads the index line by line as "key: values", with the key compared exactly. A line that cannot
// be read is skipped without failing the whole index. Streams are appended to those already held,
// which is why load clears them first.
bool SubtitleLoader_VobSub::parseIndex(std::u16string_view text16) {
    const std::string text = platform::toUtf8(text16);
    // Added to every timestamp that follows, in later streams too, until another delay line
    // replaces it; delays do not add up.
    double delay = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        LineReader line{std::string_view(text).substr(start, end - start)};
        // A "\r\n" pair yields an extra empty line here, which the check for blank lines drops.
        start = end + 1;
        line.skipBlanks();
        if (line.at >= line.s.size() || line.s[line.at] == '#') continue;
        const size_t colon = line.s.find(':', line.at);
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.s.substr(line.at, colon - line.at);
        line.at = colon + 1;
        if (key == "size") {
            auto w = line.integer();
            if (!w || !line.literal("x")) continue;
            auto h = line.integer();
            if (w && h) encodedSize = {double(*w), double(*h)};
        } else if (key == "palette") {
            std::array<uint32_t, 16> entries{};
            for (size_t i = 0; i < 16; ++i) {
                auto v = line.hex();
                if (!v) break;
                // Moves RRGGBB up into the 0xRRGGBBVV layout with the visibility left at zero:
                // "ff8000" becomes 0xFF800000. makePixelColors sets the low byte later. Entries
                // missing from a short list stay black.
                entries[i] = uint32_t(*v & 0xFFFFFF) << 8;
                if (!line.literal(",")) break;
            }
            palettes = entries;
        } else if (key == "custom colors") {
            // ON starts from four black entries, which the colour list further along the line then
            // overwrites; OFF goes back to the palette, and the list is then ignored.
            if (line.literal("ON"))
                customColors = std::array<uint32_t, 4>{};
            else if (line.literal("OFF"))
                customColors.reset();
            // The tridx value is read only to get past it. If tridx is absent, the comma has still
            // been consumed, so "ON, colors: ..." is understood as well.
            if (line.literal(",") && line.literal("tridx") && line.literal(":")) {
                line.hex();
                line.literal(",");
            }
            if (line.literal("colors") && line.literal(":") && customColors) {
                for (size_t i = 0; i < 4; ++i) {
                    auto v = line.hex();
                    (*customColors)[i] = v ? uint32_t(*v & 0xFFFFFF) << 8 : 0;
                    if (!line.literal(",")) break;
                }
            }
        } else if (key == "id") {
            const size_t comma = line.s.find(',', line.at);
            if (comma == std::string_view::npos) continue;
            std::string_view language = line.s.substr(line.at, comma - line.at);
            while (!language.empty() && (language.front() == ' ' || language.front() == '\t')) language.remove_prefix(1);
            while (!language.empty() && (language.back() == ' ' || language.back() == '\t')) language.remove_suffix(1);
            line.at = comma + 1;
            // An index number must be present but its value is not kept: streams stand in the
            // order of their id lines, and the alt and timestamp lines that follow belong to the
            // last one.
            if (!line.literal("index") || !line.literal(":") || !line.integer()) continue;
            Stream stream;
            if (!language.empty()) stream.languageCode = LanguageCode::init(language);
            streams.push_back(std::move(stream));
        } else if (key == "alt") {
            if (!streams.empty()) streams.back().extraInfo = std::string(line.s.substr(line.at));
        } else if (key == "delay") {
            if (auto t = line.signedTime()) delay = *t;
        } else if (key == "timestamp") {
            auto t = line.signedTime();
            if (!t || !line.literal(",") || !line.literal("filepos") || !line.literal(":")) continue;
            auto position = line.hex();
            if (!position || streams.empty()) continue;
            // "timestamp: 00:00:01:500, filepos: 00000800" with a delay of 2 seconds is stored as
            // time 3.5 and offset 2048.
            streams.back().items.push_back({*t + delay, uint32_t(*position & 0xFFFFFFFF)});
        }
    }
    // An embedded track needs only the colours and the size, since its units arrive as packets; a
    // file without streams has nothing to load.
    return embeddedTrack != nullptr || !streams.empty();
}

std::optional<std::string> SubtitleLoader_VobSub::readSubpicture(std::string_view d, int64_t position) {
    if (position < 0 || uint64_t(position) >= d.size()) return std::nullopt;
    // The buffer belongs to the loader and is reused by each call, with the result returned as a
    // copy. Two threads must therefore not call this on the same loader.
    itemData_.clear();
    size_t at = size_t(position);
    size_t collected = 0;
    std::optional<size_t> expected;
    // Each step below moves by less than what remains, so the subtraction cannot wrap around.
    // Every packet must begin with the start code 00 00 01 followed by its stream number.
    while (d.size() - at >= 4) {
        const size_t remaining = d.size() - at;
        if (d[at] != 0 || d[at + 1] != 0 || d[at + 2] != 1) return std::nullopt;
        const unsigned stream = vobU8(d, at + 3);
        // Padding, private-2 and the system header that a muxer puts in the first pack are stepped over.
        if (stream == 0xBE || stream == 0xBF || stream == 0xBB) {
            if (remaining < 6) return std::nullopt;
            const size_t length = size_t(vobBE16(d, at + 4)) + 6;
            if (length >= remaining) return std::nullopt;
            at += length;
        } else if (stream == 0xBA) {
            if (remaining < 14) return std::nullopt;
            // An MPEG-2 pack header has 14 bytes, and the low three bits of the last one count the
            // stuffing bytes that follow.
            const size_t length = (vobU8(d, at + 13) & 7) + 14;
            if (length >= remaining) return std::nullopt;
            at += length;
        } else if (stream == 0xBD) {
            if (remaining < 9) return std::nullopt;
            const size_t L = vobBE16(d, at + 4), H = vobU8(d, at + 8);
            // The first test guarantees at least one payload byte, the other two that the packet
            // ends inside the data.
            if (L < H + 5 || H + 10 >= remaining || L + 6 >= remaining) return std::nullopt;
            // L counts from byte 6 and H is the length of the optional header after byte 8. The
            // payload would begin at H + 9, but that byte is the substream number and not part of
            // the unit. With H = 5 and L = 20, bytes 15 to 25 are taken.
            const size_t from = H + 10, to = L + 6;
            itemData_.append(d.substr(at + from, to - from));
            // A unit opens with its own size, which may be split over two packets, so it is read
            // only once two bytes have been gathered.
            if (!expected && itemData_.size() >= 2) expected = vobBE16(itemData_, 0);
            collected += to - from;
            if (expected && collected >= *expected) return itemData_;
            at += to;
            if (d.size() - at <= 3) return itemData_;
        } else {
            // Any other stream number abandons the unit, including what has been collected so far.
            return std::nullopt;
        }
    }
    return itemData_;
}

std::array<uint32_t, 4> SubtitleLoader_VobSub::makePixelColors(const std::array<unsigned, 4>& indexes,
                                                                const std::array<unsigned, 4>& contrasts) const {
    // Slots with contrast 0 keep the value 0, whose low byte marks them invisible; any other
    // contrast counts as fully opaque.
    std::array<uint32_t, 4> colors{};
    // Counts the different palette indexes among the visible slots, which decides how far apart
    // the greys lie when no colours are known.
    std::vector<unsigned> distinct;
    for (size_t i = 0; i < 4; ++i)
        if (contrasts[i] != 0 && std::find(distinct.begin(), distinct.end(), indexes[i]) == distinct.end())
            distinct.push_back(indexes[i]);
    const size_t n = distinct.size();
    if (n == 0) return colors;
    std::vector<std::pair<unsigned, uint32_t>> seen;  // palette index → grey colour given
    unsigned k = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (contrasts[i] == 0) continue;
        if (customColors) {
            // Custom colours come before the palette and are chosen by slot, not by palette index.
            colors[i] = ((*customColors)[i] & 0xFFFFFF00) | 0xFF;
        } else if (palettes) {
            colors[i] = ((*palettes)[indexes[i] & 15] & 0xFFFFFF00) | 0xFF;
        } else {
            // Slots that share a palette index must share a grey. This also keeps k below n, so
            // the level cannot exceed 255: three indexes give 0, 127 and 255 in slot order.
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == indexes[i]; });
            if (it != seen.end()) {
                colors[i] = it->second;
            } else {
                // One visible index alone is drawn white (there is no second level to spread the greys over).
                const unsigned g = n == 1 ? 255 : k * 255 / unsigned(n - 1);
                ++k;
                colors[i] = g << 24 | g << 16 | g << 8 | 0xFF;
                seen.emplace_back(indexes[i], colors[i]);
            }
        }
    }
    return colors;
}

std::optional<Image> SubtitleLoader_VobSub::drawSubpicture(std::string_view unit, const std::array<uint32_t, 4>& colors,
                                                           const std::array<size_t, 2>& fieldOffsets, int width,
                                                           int height) {
    // Repeats the area check of parseSubpicture because this function is public and allocates from
    // these numbers.
    if (unit.size() < 5 || width <= 0 || height <= 0 || int64_t(width) * height > maximumArea) return std::nullopt;
    const bool extended = unit[0] == 0 && unit[1] == 0;
    size_t C = extended ? (unit.size() >= 10 ? vobBE32(unit, 6) : 0) : vobBE16(unit, 2);
    // Pixel data ends where the control data starts; a control offset beyond the unit is cut to
    // its end, so nibble never reads outside.
    C = std::min(C, unit.size());
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
    // Premultiplied ARGB words: the colours are opaque, so they go in as they are.
    auto argb = [](uint32_t c) { return 0xFF000000u | (c >> 8); };
    // Positions count nibbles, not bytes. The picture is interlaced: even rows read from the first
    // cursor, odd rows from the second.
    size_t cursor[2] = {fieldOffsets[0], fieldOffsets[1]};
    auto nibble = [&](size_t& n) -> unsigned {
        const size_t byte = n / 2;
        // Past the end it returns 0 without moving; a code cut short there still decodes and the
        // loop goes on.
        if (byte >= C) return 0;
        const unsigned v = vobU8(unit, byte);
        const unsigned r = (n & 1) ? (v & 0xF) : (v >> 4);
        ++n;
        return r;
    };
    for (int lineNumber = 0; lineNumber < height; ++lineNumber) {
        const int field = lineNumber & 1;
        size_t& n = cursor[field];
        int x = 0;
        while (x < width) {
            // The even field ends where the odd one starts, the odd one at the control data.
            if (cursor[0] >= fieldOffsets[1] || cursor[1] / 2 >= C) goto done;
            // Codes are one to four nibbles long, and leading zero bits tell when to read another.
            // The low two bits are the pixel value, the rest the run length: nibble B is 2 pixels
            // of value 3 (slot 0), nibbles 1 and 6 make 0x16, 5 pixels of value 2 (slot 1).
            unsigned v = nibble(n);
            if (v < 0x4) {
                v = v << 4 | nibble(n);
                if (v < 0x10) {
                    v = v << 4 | nibble(n);
                    if (v < 0x40) v = v << 4 | nibble(n);
                }
            }
            int length = int(v >> 2);
            // The clamp keeps the fill inside its row, and since the length is then at least 1,
            // every code moves x forward and the loop ends.
            if (length == 0 || length > width - x) length = width - x;  // 0: the rest of the line
            const uint32_t color = colors[3 - (v & 3)];
            if (color & 0xFF) std::fill_n(pixels.begin() + long(size_t(lineNumber) * size_t(width) + size_t(x)), length, argb(color));
            x += length;
        }
        if (n & 1) ++n;  // each line starts on a byte boundary
    }
done:
    return Image::fromPixels(width, height, pixels.data(), size_t(width) * 4);
}

std::optional<Subtitle> SubtitleLoader_VobSub::parseSubpicture(std::string_view U, double T) const {
    const size_t e = U.size();
    if (e < 4) return std::nullopt;
    const bool extended = U[0] == 0 && U[1] == 0;
    if (extended && e < 10) return std::nullopt;
    size_t C = extended ? vobBE32(U, 6) : vobBE16(U, 2);
    // Commands follow the sequence's 2-byte date and its link to the next sequence, which takes 2
    // bytes, or 4 in the extended form.
    const size_t commandStart = extended ? 6 : 4;
    if (C == 0 || C >= e) return std::nullopt;
    int64_t startDate = 0, stopDate = 0;
    bool started = false, stopped = false;
    int x = 0, y = 0, width = 0, height = 0;
    // These values live across sequences: a later sequence changes only what its commands name,
    // and the picture is drawn once, from the final state.
    std::array<unsigned, 4> indexes{}, contrasts{};
    std::array<size_t, 2> fields{};
    // Each sequence is visited once: a chain that comes back to an earlier one ends.
    std::vector<bool> visited(e, false);
    while (true) {
        // C is below e here, checked before the loop and again before each jump, so this index is
        // valid.
        visited[C] = true;
        const std::string_view seq = U.substr(C);
        const size_t r = seq.size();
        const int64_t date = r >= 2 ? int64_t(vobBE16(seq, 0)) : 0;
        size_t i = commandStart;
        while (i < r) {
            const unsigned command = vobU8(seq, i);
            // True when the command's operand bytes all lie inside the unit; otherwise the
            // sequence ends without applying the command.
            auto need = [&](size_t count) { return i + count < r; };
            bool end = false;
            switch (command) {
            case 0x00: i += 1; break;
            case 0x01: startDate = date; started = true; i += 1; break;
            case 0x02: stopDate = date; stopped = true; i += 1; break;
            case 0x03:
            case 0x04:
                if (!need(2)) { end = true; break; }
                {
                    auto& target = command == 0x03 ? indexes : contrasts;
                    const unsigned a = vobU8(seq, i + 1), b = vobU8(seq, i + 2);
                    // High nibble first, so bytes 12 34 give {1, 2, 3, 4}, with slot 0 serving
                    // pixel value 3.
                    target = {a >> 4, a & 0xF, b >> 4, b & 0xF};
                }
                i += 3;
                break;
            case 0x05:
            case 0x85: {
                if (!need(6)) { end = true; break; }
                const unsigned b0 = vobU8(seq, i + 1), b1 = vobU8(seq, i + 2), b2 = vobU8(seq, i + 3), b3 = vobU8(seq, i + 4),
                               b4 = vobU8(seq, i + 5), b5 = vobU8(seq, i + 6);
                // Each pair of 12-bit coordinates is packed into three bytes: 00 02 CF gives x1 =
                // 0 and x2 = 719, and as both columns are included the width is 720.
                const int x1 = int(b0 << 4 | b1 >> 4), x2 = int((b1 & 0xF) << 8 | b2);
                const int y1 = int(b3 << 4 | b4 >> 4), y2 = int((b4 & 0xF) << 8 | b5);
                x = x1;
                y = -y1;
                width = x2 - x1 + 1;
                height = y2 - y1;
                i += 7;
                break;
            }
            case 0x06:
                if (!need(4)) { end = true; break; }
                // Doubled because drawSubpicture counts in nibbles.
                fields = {size_t(vobBE16(seq, i + 1)) * 2, size_t(vobBE16(seq, i + 3)) * 2};
                i += 5;
                break;
            case 0x86:
                if (!need(8)) { end = true; break; }
                fields = {size_t(vobBE32(seq, i + 1)) * 2, size_t(vobBE32(seq, i + 5)) * 2};
                i += 9;
                break;
            case 0x83: i += 769; break;
            case 0x84: i += 257; break;  // contrast per palette entry: not drawn
            // An unknown code has an unknown length, so nothing after it in this sequence can be
            // read. The usual end code FF arrives here too.
            default: end = true; break;
            }
            if (end) break;
        }
        size_t next;
        if (!extended) {
            if (r < 4) break;
            next = vobBE16(seq, 2);
        } else {
            if (r < 6) break;
            next = vobBE32(seq, 2);
        }
        // The last sequence normally links to itself, which ends the chain.
        if (next >= e || next == C || visited[next]) break;
        C = next;
    }
    (void)started;
    // A stop command is required, while a missing start command means a start at the base time.
    if (!stopped || startDate >= stopDate || width <= 0 || height <= 0) return std::nullopt;
    if (int64_t(width) * height > maximumArea) return std::nullopt;
    auto colors = makePixelColors(indexes, contrasts);
    auto image = drawSubpicture(U, colors, fields, width, height);
    if (!image) return std::nullopt;
    // Dates are turned into seconds at 87.5 units each and the second value is a duration: base
    // time 10 with dates 35 and 210 gives a subtitle at 10.4 lasting 2 seconds.
    return Subtitle(TimeRange(Time(T + double(startDate) / 87.5), Time(double(stopDate - startDate) / 87.5)),
                    {std::make_shared<SubtitleImage>(*image, Point{double(x), double(y)})});
}

void SubtitleLoader_VobSub::parseHeader(std::u16string_view text) {
    parseIndex(text);
    if (embeddedTrack) embeddedTrack->setEncodedSize(encodedSize);
}

// The packet's duration is ignored, since the unit's own dates give the length. The subtitle is
// added to the track as well as returned.
std::vector<Subtitle> SubtitleLoader_VobSub::decodePacket(std::string_view data, double start, double) {
    auto subtitle = parseSubpicture(data, start);
    if (!subtitle || !embeddedTrack) return {};
    embeddedTrack->addSubtitle(*subtitle);
    return {*subtitle};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_VobSub::load(std::string_view data, const Options* options) {
    streams.clear();
    if (options) apply(*options);
    if (!options || !options->counterpartURL || !options->counterpartURL->isFileURL()) return {};
    // The data file itself, through any symbolic links.
    std::error_code error;
    auto dataPath = std::filesystem::canonical(options->counterpartURL->filePath(), error);
    // Resolving the path fails when the data file does not exist, and then no track is made.
    if (error) return {};
    auto text = platform::decodeString(data, StringEncoding::utf8);
    if (!text || !parseIndex(*text)) return {};
    auto file = platform::FileManager::defaultManager().readFile(dataPath, &error);
    if (!file) return {};
    auto bytes = std::make_shared<const std::string>(std::move(*file));
    std::vector<std::shared_ptr<SubtitleTrack>> tracks;
    for (auto& stream : streams) {
        // Only up to the first item that can be drawn, so each returned track already holds a
        // subtitle without waiting for the whole file. A stream with no such item gets no track.
        for (size_t k = 0; k < stream.items.size(); ++k) {
            auto unit = readSubpicture(*bytes, stream.items[k].dataOffset);
            if (!unit) continue;
            auto subtitle = parseSubpicture(*unit, stream.items[k].baseTime);
            if (!subtitle) continue;
            auto track = makeTrack();
            track->setLanguageCode(stream.languageCode);
            track->setExtraInfo(stream.extraInfo);
            track->addSubtitle(std::move(*subtitle));
            tracks.push_back(track);
            stream.track = track;
            stream.startIndex = k;
            break;
        }
    }
    // The rest in the background, on a loader of its own holding the index's colours and the data file.
    auto rest = std::make_shared<SubtitleLoader_VobSub>();
    rest->palettes = palettes;
    rest->customColors = customColors;
    rest->streams = streams;
    // Capturing both shared pointers by value keeps the loader and the file's bytes alive after
    // load has returned.
    DispatchQueue::global()->async(backgroundLoads(), [rest, bytes] {
        for (auto& stream : rest->streams) {
            // Streams in which no item could be drawn have already been tried to the end.
            if (!stream.track) continue;
            for (size_t k = stream.startIndex; k < stream.items.size(); ++k) {
                auto unit = rest->readSubpicture(*bytes, stream.items[k].dataOffset);
                if (!unit) continue;
                if (auto subtitle = rest->parseSubpicture(*unit, stream.items[k].baseTime))
                    stream.track->addSubtitle(std::move(*subtitle));
            }
        }
    });
    return tracks;
}

}  // namespace tavren
