#include "server-framework/transfer/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace farshore::detail {
namespace {
std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}
}  // namespace

AtomicFile::AtomicFile(std::filesystem::path destination) : destination_(std::move(destination)) {
    static std::atomic<unsigned> counter{0};
    temporary_ = destination_;
    temporary_ += ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) error_ = errorText(errno);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (writeAll(fd_, data, size)) return true;
    error_ = errorText(errno);
    return false;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    int error = errno;
    ok = (::close(fd_) == 0) && ok;
    if (!ok && error == 0) error = errno;
    fd_ = -1;
    if (ok && ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        error_ = errorText(error ? error : EIO);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace farshore::detail
