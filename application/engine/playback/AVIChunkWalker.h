#pragma once
// Our own walk over an AVI file's RIFF chunks, for files whose index is missing or incomplete: the stream headers
// (kind, sample size, block alignment, codec), then every data chunk of the movie lists in file order, also of the
// extension RIFF lists of large files. Bytes that are not a chunk are passed over one at a time until one is found
// (a damaged stretch). The cost is linear in the file's size; every length read from the file is checked against
// what is on disk before it is used.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavren {

struct AVIStreamHeader {
    enum class Kind { other, video, audio };
    Kind kind = Kind::other;
    std::array<char, 4> handler{};      // the codec's four characters (strh), e.g. "FMP4", "H264", "MJPG"
    std::array<char, 4> compression{};  // the video format's compression (strf biCompression)
    uint32_t scale = 0, rate = 0;
    uint32_t sampleSize = 0;  // a constant-size audio stream's bytes per sample block (after block alignment)
    uint32_t blockAlign = 0;
};

struct AVIDataChunk {
    int stream = 0;
    uint64_t position = 0;  // the chunk header's offset in the file
    uint32_t size = 0;      // the payload's size
};

class AVIChunkWalker {
public:
    // Reads up to `length` bytes at `offset` into `buffer`; answers how many it read (0 at the end).
    using Reader = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t length)>;
    enum class Result { chunk, needMore, end };

    // Reads the header up to the first movie list; false while it is not all on disk or when the bytes are not an
    // AVI file.
    bool readHeader(const Reader& read, uint64_t fileSize);
    const std::vector<AVIStreamHeader>& streams() const { return streams_; }

    // The next data chunk of a known stream that is wholly on disk. needMore: the next chunk is not (all) written
    // yet; end: the walk reached the end of the last RIFF list the file declares and no further one follows.
    Result next(const Reader& read, uint64_t fileSize, AVIDataChunk& chunk);

    uint64_t position() const { return position_; }
    // The end of the RIFF list being walked as its header declares it (0 until the header is read).
    uint64_t declaredEnd() const { return riffEnd_; }

private:
    bool readStreamList(const Reader& read, uint64_t start, uint64_t end);

    std::vector<AVIStreamHeader> streams_;
    uint64_t position_ = 0;
    uint64_t riffEnd_ = 0;
};

// Whether a video packet starts a picture that needs no other: by the codec's own headers for MPEG-4 part 2 (also
// Microsoft's variants and Windows Media Video 7 and 8), H.264, HEVC, MPEG-1/2 video, VP8 and FFV1; always for
// intra-only formats (Motion JPEG, HuffYUV, DV, raw pictures); every packet of a format we cannot read counts.
bool aviVideoPacketIsKey(const AVIStreamHeader& stream, const uint8_t* data, size_t size);

}  // namespace tavren
