#pragma once
// Closed captions of the CEA-608 (line 21) kind, as carried in QuickTime and MP4 caption tracks: pop-on captions
// shown at End of Caption and removed at Erase Displayed Memory (or the next End of Caption), the basic character set,
// line breaks at preamble address codes and carriage returns, repeated control pairs skipped. Only the embedded road:
// a packet is one caption sample, either a "cdat" atom of field-1 byte pairs (a "cdt2" atom of field 2 may follow)
// or, as FFmpeg's MOV demuxer hands "c608" samples on, cc_data triplets (0xFC and a field-1 pair; a field-2 triplet
// ends the field-1 data like "cdt2").
//
// Costs are linear in the packet's bytes; the caption being built is capped at maximumSourceLength characters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/subtitles/loaders/SubtitleLoader.h"

namespace tavren {

class SubtitleLoader_EIA608 : public SubtitleLoader {
public:
    // A caption holds at most 4 rows of 32 characters; text beyond this many characters is dropped.
    static constexpr size_t maximumSourceLength = 1024;
    // How long a caption is shown until its end is known.
    static constexpr double provisionalDuration = 60;

    Codec formatName() const override { return Codec("eia608"); }
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    std::vector<Subtitle> decodePacket(std::string_view data, double start, double duration) override;
    void reset() override;

    // The field-1 byte pairs of a sample in either form; empty when it is neither.
    static std::string fieldOneBytes(std::string_view data);

    uint8_t prevCommand = 0;
    uint8_t prevParam = 0;
    std::u16string source;
    std::optional<size_t> loadingIndex;
    double loadingStart = 0;  // the start of the caption shown: found again by it if the list moved
    std::vector<Subtitle> loadedSubtitles;

private:
    void appendCharacter(uint8_t b);
    bool handleControl(uint8_t b, uint8_t c, double t);
    void showCaption(double t);
    void endCaption(double t);
    std::optional<size_t> shownIndex() const;
};

}  // namespace tavren
