#pragma once
// Blu-ray bitmap subtitles (HDMV Presentation Graphics), from .sup files and from PGS streams of containers. Every
// display set that shows something becomes one subtitle of bitmap contents, one per composition object, placed in
// the coordinates of the video size the stream declares; it lasts until the next segment (file) or packet (stream)
// after its own end.
//
// Outside input: every length is checked against what holds it (a composition shorter than its object entries is
// refused), objects are capped in area (maximumObjectArea) as well as by the declared video size, and pictures are
// premultiplied, as the layers that show them expect. Decoding costs time in proportion to the bytes read and the
// pixels of the pictures made.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/subtitles/loaders/SubtitleLoader.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class SubtitleLoader_PGS : public SubtitleLoader {
public:
    // Packed colours: red in bits 0–7, green 8–15, blue 16–23, alpha 24–31 (not premultiplied).
    struct Palette {
        std::array<uint32_t, 256> clut{};
    };
    struct Object {
        int width = 0, height = 0;
        std::vector<uint8_t> data;
        size_t dataSize = 0;
        size_t dataSizeRemaining = 0;
    };
    struct Presentation {
        int paletteId = 0;
        std::map<int, Point> objects;  // object id → top-left corner
    };

    static constexpr size_t maximumPalettes = 8;
    static constexpr size_t maximumObjects = 64;
    // The largest picture made: 4096 × 2304 pixels (Blu-ray draws at most 1920 × 1080).
    static constexpr int64_t maximumObjectArea = 4096LL * 2304;

    Codec formatName() const override { return Codec("pgs"); }
    static bool canLoad(std::string_view data);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::string_view data, const Options* options) override;
    using SubtitleLoader::load;
    std::vector<Subtitle> decodePacket(std::string_view data, double start, double duration) override;
    void reset() override { resetObjects(); }

    // One run of segments that share a time; the subtitle this call finished, if any.
    std::optional<Subtitle> decodeSegments(std::string_view bytes, double time);
    bool parsePresentation(std::string_view data);
    void parsePalette(std::string_view data);
    void parseObject(std::string_view data);
    std::vector<std::shared_ptr<const SubtitleContent>> makeImages();
    std::optional<Image> makeImage(int objectId);
    void resetObjects();

    // The group every background pass of a file load runs in (tests and tools wait on it).
    static DispatchGroup& backgroundLoads();

    std::map<int, Palette> palettes;
    std::map<int, Object> objects;
    Presentation presentation;
    std::optional<Subtitle> loadingSubtitle;

private:
    struct FileCursor {
        std::shared_ptr<const std::string> data;
        size_t position = 0;
    };
    std::optional<Subtitle> nextSubtitle(FileCursor& cursor);

    std::vector<uint8_t> decodingData_;
};

}  // namespace tavren
