#pragma once
// A local AVI file read as FFmpeg's byte stream, so that a file still being written (a download, a recording) can be
// played and sought past the size its header and the disk held at the open.
//
// FFmpeg's AVI reader fixes its idea of the file's size when it reads the header: the larger of the size the byte
// stream reports then and the end of the first RIFF list the header declares. Data chunks whose end lies past it are
// passed over byte by byte as if damaged, so it follows a growing file only up to that size (up to 4 GiB when the
// writer left the header's sizes at their placeholder, not at all when it declared 0 or the sizes of the moment, and
// never into extension RIFF lists appended later); it also cuts the duration down to the part on disk when the header
// declares more. For a file written to in the last ten minutes (one that may still be growing) this stream reports a
// size far beyond any file while the header is read, so the reader bounds a chunk by nothing but the data and goes on
// as the file grows; after the header it reports the size on disk. An older file gets FFmpeg's own bounds (which keep
// a damaged chunk size from being read as a packet of the rest of the file).
//
// While the file is followed, the indexer that walks it sets the readable end to the end of the last chunk wholly on
// disk: reads stop there, so the reader never takes a half-written chunk for a packet, and after it moves the end on
// (clearing the reader's end-of-file state under the demux lock) the next read continues where the last one stopped.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "application/engine/input/FFFormatContext.h"

namespace tavren {

class FFGrowingFile : public std::enable_shared_from_this<FFGrowingFile> {
public:
    // Whether the file's first bytes are an AVI file's RIFF header.
    static bool isAVIFile(const std::string& path);
    // The file opened for reading; none when it cannot be.
    static std::shared_ptr<FFGrowingFile> open(const std::string& path);
    ~FFGrowingFile();

    // Files modified this recently may still be growing.
    static constexpr int64_t kMayGrowSeconds = 600;
    // The size reported while the header of a file that may grow is read.
    static constexpr int64_t kAssumedSize = int64_t(1) << 50;

    // A byte stream over the file (reporting kAssumedSize until sizeRevealed() when mayGrow()); the stream keeps the
    // file open.
    std::shared_ptr<FFIOContext> makeIOContext();
    // The hook that tells the file that FFmpeg has read the header (FFFormatContext::make's IOHook; it leaves the
    // callbacks as they are).
    FFFormatContext::IOHook headerReadHook();
    bool sizeRevealed() const { return sizeRevealed_.load(); }
    bool mayGrow() const { return mayGrow_; }

    // The size on disk now.
    uint64_t size() const;
    // Bytes at and past `end` read as the end of the file; unlimited() lifts the limit.
    void setReadableEnd(uint64_t end) { readableEnd_.store(end); }
    uint64_t readableEnd() const { return readableEnd_.load(); }
    static constexpr uint64_t unlimited() { return std::numeric_limits<uint64_t>::max(); }

private:
    FFGrowingFile(int fd, bool mayGrow) : fd_(fd), mayGrow_(mayGrow) {}
    int read(uint8_t* buffer, int maximum);
    int64_t seek(int64_t offset, int whence);

    int fd_ = -1;
    const bool mayGrow_;
    std::atomic<int64_t> position_{0};
    std::atomic<uint64_t> readableEnd_{unlimited()};
    std::atomic<bool> sizeRevealed_{false};
};

}  // namespace tavren
