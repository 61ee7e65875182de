#pragma once
// DVD bitmap subtitles (VobSub): an index file (.idx) with its data file (.sub, an MPEG program stream of subpicture
// units) on the file road, and DVD subtitle streams of containers on the embedded road (the codec private data is an
// index text, every packet one subpicture unit). Each unit becomes one subtitle with one picture.
//
// Outside input: every offset and length is checked against the unit or file that holds it, a display area is
// capped (maximumArea), and a unit that shows one palette index with no palette known draws it white. Costs are
// linear in the bytes read and the pixels drawn.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/subtitles/loaders/SubtitleLoader.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class SubtitleLoader_VobSub : public SubtitleLoader {
public:
    struct Item {
        double baseTime = 0;
        uint32_t dataOffset = 0;
    };
    struct Stream {
        std::vector<Item> items;
        std::optional<LanguageCode> languageCode;
        std::string extraInfo;
        std::shared_ptr<SubtitleTrack> track;
        size_t startIndex = 0;
    };

    // The largest picture drawn: 4096 × 4096 pixels (a DVD shows at most 720 × 576).
    static constexpr int64_t maximumArea = 4096LL * 4096;

    Codec formatName() const override { return Codec("vobsub"); }
    static bool canLoad(std::string_view data);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::string_view data, const Options* options) override;
    using SubtitleLoader::load;
    void parseHeader(std::u16string_view text) override;
    std::vector<Subtitle> decodePacket(std::string_view data, double start, double duration) override;

    bool parseIndex(std::u16string_view text);
    // The subpicture unit starting at a byte position of the data file; none when it cannot be assembled.
    std::optional<std::string> readSubpicture(std::string_view file, int64_t position);
    std::optional<Subtitle> parseSubpicture(std::string_view unit, double baseTime) const;
    // Four colours (0xRRGGBBVV, VV the visibility), slot i for pixel value 3 − i.
    std::array<uint32_t, 4> makePixelColors(const std::array<unsigned, 4>& indexes,
                                            const std::array<unsigned, 4>& contrasts) const;
    static std::optional<Image> drawSubpicture(std::string_view unit, const std::array<uint32_t, 4>& colors,
                                               const std::array<size_t, 2>& fieldOffsets, int width, int height);

    // The group every background pass of a file load runs in (tests and tools wait on it).
    static DispatchGroup& backgroundLoads();

    std::optional<std::array<uint32_t, 16>> palettes;
    std::optional<std::array<uint32_t, 4>> customColors;
    std::vector<Stream> streams;

private:
    std::string itemData_;
};

}  // namespace tavren
