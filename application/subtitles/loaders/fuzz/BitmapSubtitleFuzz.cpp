// Fuzz targets of the bitmap subtitle and caption loaders (chosen when built): PGS files and PGS packets, VobSub
// index texts and subpicture units (alone, and assembled from a program stream), EIA-608 caption samples. Every
// picture made is checked against the loader's caps, so the seed replays assert more than survival.
#include "application/subtitles/loaders/EIA608Loader.h"
#include "application/subtitles/loaders/PGSLoader.h"
#include "application/subtitles/loaders/VobSubLoader.h"
#include "platform/foundation/StringEncoding.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavren;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

[[maybe_unused]] void checkSubtitles(const SubtitleTrack& track, int64_t maximumArea) {
    for (const auto& subtitle : *track.subtitles()) {
        require(std::isfinite(subtitle.start()), "every start is a number");
        require(!subtitle.contents.empty(), "every subtitle shows something");
        for (const auto& content : subtitle.contents) {
            const auto* image = dynamic_cast<const SubtitleImage*>(content.get());
            require(image != nullptr, "bitmap contents");
            require(int64_t(image->image.pixelsWide()) * image->image.pixelsHigh() <= maximumArea, "within the area cap");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
#if defined(TAVREN_FUZZ_BITMAP_pgs_file)
    SubtitleLoader_PGS loader;
    auto tracks = loader.load(data, nullptr);
    SubtitleLoader_PGS::backgroundLoads().wait();
    for (const auto& track : tracks) checkSubtitles(*track, SubtitleLoader_PGS::maximumObjectArea);
#elif defined(TAVREN_FUZZ_BITMAP_pgs_packets)
    // The file's packets, each segment handed over as one packet of the stream; what is left after the last whole
    // packet goes as one more.
    SubtitleLoader_PGS loader;
    loader.embeddedTrack = SubtitleTrack::make();
    size_t at = 0;
    double time = 0;
    while (at + 13 <= size && data[at] == 'P' && data[at + 1] == 'G') {
        const size_t n = size_t(uint8_t(data[at + 11])) << 8 | uint8_t(data[at + 12]);
        if (at + 13 + n > size) break;
        loader.decodePacket(data.substr(at + 10, n + 3), time, 0);
        if (data[at + 10] == char(0x80)) time += 1;
        at += 13 + n;
    }
    if (at < size) loader.decodePacket(data.substr(at), time + 1, 0);
    if (size % 7 == 0) loader.reset();
    loader.decodePacket(std::string_view("\x16\x00\x0b\x02\xd0\x01\xe0\x10\x00\x00\x00\x00\x00\x00\x80\x00\x00", 17), time + 2, 0);
    checkSubtitles(*loader.embeddedTrack, SubtitleLoader_PGS::maximumObjectArea);
#elif defined(TAVREN_FUZZ_BITMAP_vobsub_index)
    SubtitleLoader_VobSub loader;
    SubtitleLoader_VobSub::canLoad(data);
    if (auto text = platform::decodeString(data, platform::StringEncoding::utf8)) {
        loader.parseIndex(*text);
        for (const auto& stream : loader.streams)
            for (const auto& item : stream.items) require(std::isfinite(item.baseTime), "item times are numbers");
    }
#elif defined(TAVREN_FUZZ_BITMAP_vobsub_units)
    SubtitleLoader_VobSub loader;
    loader.embeddedTrack = SubtitleTrack::make();
    // The input as one unit of a stream, and as a program stream read from each of its first packs.
    loader.decodePacket(data, 1, 0);
    for (size_t at = 0; at < size && at < 64 * 1024; at += 2048)
        if (auto unit = loader.readSubpicture(data, int64_t(at))) {
            require(unit->size() <= size, "a unit is no larger than its file");
            if (auto subtitle = loader.parseSubpicture(*unit, double(at))) loader.embeddedTrack->addSubtitle(*subtitle);
        }
    checkSubtitles(*loader.embeddedTrack, SubtitleLoader_VobSub::maximumArea);
#elif defined(TAVREN_FUZZ_BITMAP_eia608)
    // The input as one sample, then in samples of 9 bytes (three triplets, or a short atom) with a seek between.
    SubtitleLoader_EIA608 loader;
    loader.embeddedTrack = SubtitleTrack::make();
    loader.decodePacket(data, 1, 0);
    double t = 2;
    for (size_t at = 0; at < size; at += 9, t += 0.5) loader.decodePacket(data.substr(at, 9), t, 0);
    loader.reset();
    loader.decodePacket(data, 1, 0);
    require(loader.source.size() <= SubtitleLoader_EIA608::maximumSourceLength, "the caption buffer is capped");
    for (const auto& subtitle : *loader.embeddedTrack->subtitles()) {
        require(std::isfinite(subtitle.start()) && subtitle.duration() >= 0, "caption times");
        require(!subtitle.plainText().empty(), "captions hold text");
    }
#endif
    return 0;
}
