#pragma once
// A local AVI file read as FFmpeg's byte stream, so that a file still being written (a download, a recording) can be
// played and sought past the size its header and the disk held at the open.
//
// FFmpeg's AVI reader fixes its idea of the file's size when it reads the header: the larger of the size the byte
// stream reports then and the end of the first RIFF list the header declares. Data chunks whose end lies past it are
// passed over byte by byte as if damaged, so it follows a growing file only up to that size (up to 4 GiB when the
// writer left the header's sizes at their placeholder, not at all when it declared 0 or the sizes of the moment, and
// never into extension RIFF lists appended later). While the header is read this stream reports no size, so the reader
// bounds each chunk only by the declared RIFF size (or not at all) and goes on as the file grows.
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

    // A byte stream over the file (hiding the size until sizeRevealed()); the stream keeps the file open.
    std::shared_ptr<FFIOContext> makeIOContext();
    // The hook that tells the file that FFmpeg has read the header (FFFormatContext::make's IOHook; it leaves the
    // callbacks as they are).
    FFFormatContext::IOHook headerReadHook();
    bool sizeRevealed() const { return sizeRevealed_.load(); }

    // The size on disk now.
    uint64_t size() const;
    // Bytes at and past `end` read as the end of the file; unlimited() lifts the limit.
    void setReadableEnd(uint64_t end) { readableEnd_.store(end); }
    uint64_t readableEnd() const { return readableEnd_.load(); }
    static constexpr uint64_t unlimited() { return std::numeric_limits<uint64_t>::max(); }

private:
    explicit FFGrowingFile(int fd) : fd_(fd) {}
    int read(uint8_t* buffer, int maximum);
    int64_t seek(int64_t offset, int whence);

    int fd_ = -1;
    std::atomic<int64_t> position_{0};
    std::atomic<uint64_t> readableEnd_{unlimited()};
    std::atomic<bool> sizeRevealed_{false};
};

}  // namespace tavren
