#include "application/subtitles/loaders/EIA608Loader.h"

#include <algorithm>

namespace tavren {

namespace {

char16_t character(uint8_t b) {
    switch (b) {
    case 0x2A: return u'á';
    case 0x5C: return u'é';
    case 0x5E: return u'í';
    case 0x5F: return u'ó';
    case 0x60: return u'ú';
    case 0x7B: return u'ç';
    case 0x7C: return u'÷';
    case 0x7D: return u'Ñ';
    case 0x7E: return u'ñ';
    case 0x7F: return u'\u2588';
    default: return char16_t(b);
    }
}

bool isEIA608Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_EIA608::parseText(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    return ParsedText{AttributedString(std::u16string(text)), std::nullopt};
}

std::string SubtitleLoader_EIA608::fieldOneBytes(std::string_view data) {
    if (data.size() >= 8 && data.substr(4, 4) == "cdat") {
        // Field 1 is the "cdat" atom's body, as long as its size says (a "cdt2" atom of field 2 may follow); the
        // caption bytes themselves may spell anything, "cdt2" included.
        const uint32_t size = uint32_t(uint8_t(data[0])) << 24 | uint32_t(uint8_t(data[1])) << 16 |
                              uint32_t(uint8_t(data[2])) << 8 | uint32_t(uint8_t(data[3]));
        if (size < 8) return {};
        return std::string(data.substr(8, std::min<size_t>(size, data.size()) - 8));
    }
    // cc_data triplets: marker bits, valid flag 0x04, type in the low two bits (0 field 1, 1 field 2).
    if (data.size() >= 3 && data.size() % 3 == 0 && (uint8_t(data[0]) & 0xF8) == 0xF8) {
        std::string bytes;
        for (size_t at = 0; at + 3 <= data.size(); at += 3) {
            const uint8_t head = uint8_t(data[at]);
            if ((head & 0xF8) != 0xF8) break;
            if ((head & 0x03) != 0) break;  // field 2 (or DTVCC): the field-1 data ends here
            if (!(head & 0x04)) continue;   // not valid: padding
            bytes += data[at + 1];
            bytes += data[at + 2];
        }
        return bytes;
    }
    return {};
}

std::vector<Subtitle> SubtitleLoader_EIA608::decodePacket(std::string_view data, double t, double) {
    loadedSubtitles.clear();
    const std::string bytes = fieldOneBytes(data);
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = uint8_t(bytes[i]) & 0x7F;
        if (b == 0) {
            ++i;
        } else if (b >= 0x20) {
            appendCharacter(b);
            ++i;
        } else {
            // A control byte needs its partner; one left at the end of the data has none.
            if (i + 1 >= bytes.size()) break;
            const uint8_t c = uint8_t(bytes[i + 1]) & 0x7F;
            if (b == prevCommand && c == prevParam) {
                i += 2;
            } else if (handleControl(b, c, t)) {
                prevCommand = b;
                prevParam = c;
                i += 2;
            } else {
                ++i;
            }
        }
    }
    return loadedSubtitles;
}

void SubtitleLoader_EIA608::appendCharacter(uint8_t b) {
    if (source.size() < maximumSourceLength) source += character(b);
}

bool SubtitleLoader_EIA608::handleControl(uint8_t b, uint8_t c, double t) {
    auto lineFeed = [this] {
        if (source.size() < maximumSourceLength) source += u'\n';
    };
    if ((b == 0x10 && c >= 0x40 && c <= 0x5F) || (b >= 0x11 && b <= 0x17 && c >= 0x40)) {
        if (source.empty() || source.back() != u'\n') lineFeed();
        return true;
    }
    if ((b & 0xF4) == 0x14) {
        if (c == 0x2F)
            showCaption(t);
        else if (c == 0x2D)
            lineFeed();
        else if (c == 0x2C)
            endCaption(t);
        return true;
    }
    if (b == 0x11 && c >= 0x20 && c <= 0x2F) return true;
    return false;
}

std::optional<size_t> SubtitleLoader_EIA608::shownIndex() const {
    if (!loadingIndex || !embeddedTrack) return std::nullopt;
    auto list = embeddedTrack->subtitles();
    if (*loadingIndex < list->size() && (*list)[*loadingIndex].start() == loadingStart) return loadingIndex;
    // The list moved (a caption was added before it): the track is in start order.
    auto it = std::lower_bound(list->begin(), list->end(), loadingStart,
                               [](const Subtitle& s, double start) { return s.start() < start; });
    if (it != list->end() && it->start() == loadingStart) return size_t(it - list->begin());
    return std::nullopt;
}

void SubtitleLoader_EIA608::showCaption(double t) {
    if (loadingIndex) endCaption(t);
    if (!embeddedTrack) return;
    auto list = embeddedTrack->subtitles();
    for (auto it = list->rbegin(); it != list->rend() && it->start() >= t; ++it)
        if (it->start() == t) {
            source.clear();  // made before: the same packets read again after a seek
            return;
        }
    size_t from = 0, to = source.size();
    while (from < to && isEIA608Blank(source[from])) ++from;
    while (to > from && isEIA608Blank(source[to - 1])) --to;
    if (from == to) return;
    Subtitle subtitle = Subtitle::text(TimeRange(Time(t), Time(provisionalDuration)),
                                       AttributedString(source.substr(from, to - from)));
    loadingIndex = embeddedTrack->addSubtitle(subtitle);
    loadingStart = t;
    loadedSubtitles.push_back(std::move(subtitle));
    source.clear();
}

void SubtitleLoader_EIA608::endCaption(double t) {
    auto index = shownIndex();
    loadingIndex.reset();
    if (!index) return;
    // Through the track, so that its observers (the trackers) hear that the caption now ends.
    Subtitle ended = (*embeddedTrack->subtitles())[*index];
    ended.timeRange.duration = Time(t - ended.start());
    embeddedTrack->replaceSubtitle(long(*index), std::move(ended));
}

void SubtitleLoader_EIA608::reset() {
    if (!loadingIndex) return;
    if (auto index = shownIndex()) embeddedTrack->removeSubtitle(long(*index));
    loadingIndex.reset();
    source.clear();
}

}  // namespace tavren
