#include "application/engine/playback/AVIChunkWalker.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tavren {

namespace {
constexpr size_t kAviMaxStreams = 100;  // stream numbers are two decimal digits

uint32_t aviLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t aviLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
bool aviIs(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }
bool aviIsFourCC(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}
bool aviReadAll(const AVIChunkWalker::Reader& read, uint64_t offset, uint8_t* buffer, size_t length) {
    return read(offset, buffer, length) == length;
}
// The end of a chunk of `size` bytes at `offset` (header and padding), in 64 bits: no overflow.
uint64_t aviChunkEnd(uint64_t offset, uint32_t size) { return offset + 8 + uint64_t(size) + (size & 1); }
}  // namespace

bool AVIChunkWalker::readHeader(const Reader& read, uint64_t fileSize) {
    streams_.clear();
    uint8_t h[12];
    if (fileSize < 12 || !aviReadAll(read, 0, h, 12)) return false;
    if (!aviIs(h, "RIFF") || !aviIs(h + 8, "AVI ")) return false;
    riffEnd_ = aviChunkEnd(0, aviLE32(h + 4));
    uint64_t pos = 12;
    // Top-level chunks of the first RIFF list, up to its movie list (bounded by the file: each step moves on).
    while (pos + 12 <= fileSize) {
        if (!aviReadAll(read, pos, h, 12)) return false;
        const uint32_t size = aviLE32(h + 4);
        const uint64_t end = aviChunkEnd(pos, size);
        if (aviIs(h, "LIST") && aviIs(h + 8, "movi")) {
            position_ = pos + 12;
            return true;
        }
        if (aviIs(h, "LIST") && aviIs(h + 8, "hdrl")) {
            if (end > fileSize) return false;
            uint64_t p = pos + 12;
            const uint64_t hdrlEnd = pos + 8 + uint64_t(size);
            while (p + 12 <= hdrlEnd) {
                uint8_t c[12];
                if (!aviReadAll(read, p, c, 12)) return false;
                const uint32_t s = aviLE32(c + 4);
                const uint64_t e = std::min(aviChunkEnd(p, s), hdrlEnd);
                if (aviIs(c, "LIST") && aviIs(c + 8, "strl") && streams_.size() < kAviMaxStreams)
                    readStreamList(read, p + 12, std::min(p + 8 + uint64_t(s), hdrlEnd));
                p = e;
            }
        }
        if (!aviIsFourCC(h)) return false;
        pos = end;
    }
    return false;
}

bool AVIChunkWalker::readStreamList(const Reader& read, uint64_t start, uint64_t end) {
    AVIStreamHeader stream;
    uint64_t p = start;
    while (p + 8 <= end) {
        uint8_t c[8];
        if (!aviReadAll(read, p, c, 8)) return false;
        const uint32_t s = aviLE32(c + 4);
        if (p + 8 + uint64_t(s) > end) break;
        if (aviIs(c, "strh") && s >= 48) {
            uint8_t b[48];
            if (!aviReadAll(read, p + 8, b, 48)) return false;
            if (aviIs(b, "vids")) stream.kind = AVIStreamHeader::Kind::video;
            else if (aviIs(b, "auds")) stream.kind = AVIStreamHeader::Kind::audio;
            std::memcpy(stream.handler.data(), b + 4, 4);
            stream.scale = aviLE32(b + 20);
            stream.rate = aviLE32(b + 24);
            stream.sampleSize = aviLE32(b + 44);
        } else if (aviIs(c, "strf")) {
            if (stream.kind == AVIStreamHeader::Kind::audio && s >= 14) {
                uint8_t b[14];
                if (!aviReadAll(read, p + 8, b, 14)) return false;
                stream.blockAlign = aviLE16(b + 12);
            } else if (stream.kind == AVIStreamHeader::Kind::video && s >= 20) {
                uint8_t b[20];
                if (!aviReadAll(read, p + 8, b, 20)) return false;
                std::memcpy(stream.compression.data(), b + 16, 4);
            }
        }
        p = aviChunkEnd(p, s);
    }
    // A constant-size audio stream whose sample size disagrees with its block alignment is read by the block.
    if (stream.kind == AVIStreamHeader::Kind::audio && stream.sampleSize && stream.blockAlign &&
        stream.sampleSize != stream.blockAlign)
        stream.sampleSize = stream.blockAlign;
    streams_.push_back(stream);
    return true;
}

AVIChunkWalker::Result AVIChunkWalker::next(const Reader& read, uint64_t fileSize, AVIDataChunk& chunk) {
    uint8_t h[12];
    while (true) {
        if (position_ + 8 > fileSize) {
            // Past the declared end with nothing after it: the walk is over (a file still written has a larger
            // declared size, or another RIFF list follows).
            return position_ >= riffEnd_ && position_ >= fileSize ? Result::end : Result::needMore;
        }
        const size_t got = read(position_, h, 12);
        if (got < 8) return Result::needMore;
        const uint32_t size = aviLE32(h + 4);
        if (aviIs(h, "RIFF") || aviIs(h, "LIST")) {
            if (got < 12) return Result::needMore;
            if (aviIs(h, "RIFF")) riffEnd_ = aviChunkEnd(position_, size);
            // Movie lists (and their record lists) are entered; any other list is passed over whole.
            if (aviIs(h + 8, "movi") || aviIs(h + 8, "rec ") || aviIs(h, "RIFF")) position_ += 12;
            else position_ = aviChunkEnd(position_, size);
            continue;
        }
        if (!aviIsFourCC(h)) {
            ++position_;  // not a chunk: look one byte further
            continue;
        }
        if (std::isdigit(h[0]) && std::isdigit(h[1])) {
            const int stream = (h[0] - '0') * 10 + (h[1] - '0');
            if (size_t(stream) < streams_.size()) {
                if (position_ + 8 + uint64_t(size) > fileSize) return Result::needMore;
                chunk.stream = stream;
                chunk.position = position_;
                chunk.size = size;
                position_ = aviChunkEnd(position_, size);
                return Result::chunk;
            }
            // A stream number no header announced: a damaged header byte, not a chunk.
            ++position_;
            continue;
        }
        position_ = aviChunkEnd(position_, size);  // JUNK, indexes and the like
    }
}

namespace {
bool aviMpeg4IsKey(const uint8_t* d, size_t n) {
    for (size_t i = 0; i + 4 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) return (d[i + 4] >> 6) == 0;
    return false;
}
bool aviH264IsKey(const uint8_t* d, size_t n) {
    for (size_t i = 0; i + 3 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const int type = d[i + 3] & 0x1F;
            if (type == 5) return true;
            if (type == 1) return false;  // a slice of a picture that refers to others
        }
    return false;
}
// MPEG-1 and MPEG-2 video: the coding type of the first picture header (1 = intra).
bool aviMpeg12IsKey(const uint8_t* d, size_t n) {
    for (size_t i = 0; i + 5 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0x00) return ((d[i + 5] >> 3) & 7) == 1;
    return false;
}
// HEVC: the first picture slice's unit type, intra random access points (16 to 23) start anew.
bool aviHevcIsKey(const uint8_t* d, size_t n) {
    for (size_t i = 0; i + 3 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const int type = (d[i + 3] >> 1) & 0x3F;
            if (type >= 16 && type <= 23) return true;
            if (type <= 9) return false;  // a picture that refers to others
        }
    return false;
}
// Microsoft's MPEG-4 variants 2 and 3 and Windows Media Video 7: the picture type leads the packet in two bits (0 =
// intra); Windows Media Video 8 in one.
bool aviMsMpeg4IsKey(const uint8_t* d, size_t n) { return n > 0 && (d[0] >> 6) == 0; }
bool aviWmv2IsKey(const uint8_t* d, size_t n) { return n > 0 && (d[0] >> 7) == 0; }
// FFV1 carries its state on from picture to picture between key pictures; the key bit is the first range-coded
// symbol (even one coder state), set when the first two bytes are at least 0x7F80.
bool aviFfv1IsKey(const uint8_t* d, size_t n) { return n >= 2 && (unsigned(d[0]) << 8 | d[1]) >= 0x7F80; }
// VP8: the frame tag's lowest bit is 0 for a key frame.
bool aviVp8IsKey(const uint8_t* d, size_t n) { return n > 0 && (d[0] & 1) == 0; }

// MPEG-1 and MPEG-2 video named by number (0x10000001, 0x10000002) rather than by letters.
bool aviIsMpegNumber(const std::array<char, 4>& code) {
    return (code[0] == 1 || code[0] == 2) && code[1] == 0 && code[2] == 0 && code[3] == 0x10;
}

bool aviFourCCIn(const std::array<char, 4>& code, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        bool same = true;
        for (int i = 0; i < 4; ++i)
            if (std::toupper(static_cast<unsigned char>(code[size_t(i)])) != name[i]) same = false;
        if (same) return true;
    }
    return false;
}
}  // namespace

bool aviVideoPacketIsKey(const AVIStreamHeader& stream, const uint8_t* data, size_t size) {
    if (!data || size == 0) return false;  // a dropped picture
    for (const auto* code : {&stream.compression, &stream.handler}) {
        if (aviFourCCIn(*code, {"FMP4", "XVID", "DIVX", "DX50", "MP4V", "M4S2", "3IV2"}))
            return aviMpeg4IsKey(data, size);
        if (aviFourCCIn(*code, {"H264", "X264", "AVC1", "DAVC", "VSSH"})) return aviH264IsKey(data, size);
        if (aviFourCCIn(*code, {"MPG1", "MPG2", "PIM1", "PIM2", "MPEG", "MMES", "M2V1", "M701", "EM2V", "HDV2"}) ||
            aviIsMpegNumber(*code))
            return aviMpeg12IsKey(data, size);
        if (aviFourCCIn(*code, {"HEVC", "H265", "X265", "HVC1", "HEV1"})) return aviHevcIsKey(data, size);
        if (aviFourCCIn(*code, {"DIV3", "DIV4", "MP43", "MPG3", "DIV5", "DIV6", "AP41", "COL1", "MP42", "DIV2", "WMV1"}))
            return aviMsMpeg4IsKey(data, size);
        if (aviFourCCIn(*code, {"WMV2"})) return aviWmv2IsKey(data, size);
        if (aviFourCCIn(*code, {"VP80"})) return aviVp8IsKey(data, size);
        if (aviFourCCIn(*code, {"FFV1"})) return aviFfv1IsKey(data, size);
    }
    return true;
}

}  // namespace tavren
