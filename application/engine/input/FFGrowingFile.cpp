/*
 * Serves a local AVI file to FFmpeg as a byte stream through positional reads, keeping the
 * stream's position in an atomic. open() decides once, from the modification time, whether the
 * file may grow. makeIOContext() then hands out callbacks that end in read() and seek(). The hook
 * from headerReadHook() has to run once the header is read, since it switches the reported size
 * from the assumed one to the real one.
 */
#include "application/engine/input/FFGrowingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
// A regular file opened for reading (never blocking on a FIFO or a device), else -1.
int growingFileOpenRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // The type is checked on the open descriptor, so the file tested is the very one read later,
    // even if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool FFGrowingFile::isAVIFile(const std::string& path) {
    const int fd = growingFileOpenRegular(path);
    if (fd < 0) return false;
    uint8_t head[12] = {};
    // A file shorter than 12 bytes gives a short read and is turned down. Bytes 4 to 7 hold the
    // RIFF size and are not compared.
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got == ssize_t(sizeof head) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

std::shared_ptr<FFGrowingFile> FFGrowingFile::open(const std::string& path) {
    const int fd = growingFileOpenRegular(path);
    if (fd < 0) return nullptr;
    struct stat st {};
    ::fstat(fd, &st);
    // An age of 599 seconds still counts as growing, 600 does not; a modification time in the
    // future gives a negative age and counts as growing.
    const int64_t age = int64_t(std::time(nullptr)) - int64_t(st.st_mtime);
    return std::shared_ptr<FFGrowingFile>(new FFGrowingFile(fd, age < kMayGrowSeconds));
}

FFGrowingFile::~FFGrowingFile() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t FFGrowingFile::size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

int FFGrowingFile::read(uint8_t* buffer, int maximum) {
    if (!buffer || maximum <= 0) return AVERROR(EINVAL);
    const int64_t at = position_.load();
    const uint64_t end = readableEnd_.load();
    if (uint64_t(at) >= end) return AVERROR_EOF;
    // The check above keeps this subtraction from wrapping. With the end at 1000, the position at
    // 900 and 4096 bytes wanted, 100 are read.
    const size_t wanted = size_t(std::min<uint64_t>(uint64_t(maximum), end - uint64_t(at)));
    ssize_t n;
    do {
        n = ::pread(fd_, buffer, wanted, off_t(at));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    position_.store(at + n);
    return int(n);
}

int64_t FFGrowingFile::seek(int64_t offset, int whence) {
    const int64_t reported = mayGrow_ && !sizeRevealed_.load() ? kAssumedSize : int64_t(size());
    if (whence & AVSEEK_SIZE) return reported;
    int64_t base;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position_.load(); break;
    case SEEK_END: base = reported; break;
    default: return AVERROR(EINVAL);
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) return AVERROR(EINVAL);
    if (target < 0) return AVERROR(EINVAL);
    // A target past the end is accepted: reads there give end of file until data and the readable
    // end reach it.
    position_.store(target);
    return target;
}

std::shared_ptr<FFIOContext> FFGrowingFile::makeIOContext() {
    auto self = shared_from_this();
    return FFIOContext::make([self](uint8_t* buffer, int32_t maximum) -> int32_t { return self->read(buffer, maximum); },
                             [self](int64_t offset, int32_t whence) -> int64_t { return self->seek(offset, whence); },
                             64 * 1024);
}

FFFormatContext::IOHook FFGrowingFile::headerReadHook() {
    // Held weakly, so the hook does not keep the file open.
    std::weak_ptr<FFGrowingFile> weak = weak_from_this();
    return [weak](AVIOContext* io) -> std::pair<FFFormatContext::ReadPacketFn, FFFormatContext::SeekFn> {
        if (auto self = weak.lock()) self->sizeRevealed_.store(true);
        return {io->read_packet, io->seek};
    };
}

}  // namespace tavren
