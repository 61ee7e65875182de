/*
 * Replaces a file in one step: the constructor opens a randomly named sibling of the destination,
 * bytes go in through write() or the bare descriptor, and commit() syncs, closes and renames. fd_,
 * temporary_ and committed_ carry the state between these steps, and the destructor reads them to
 * clean up whatever commit() did not finish.
 */
#include "server-framework/transfer/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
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

// Each of twelve random bytes picks a character by its remainder modulo 62: 65 gives index 3, 'D'.
// An empty result means that getrandom() failed.
std::string randomSuffix() {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    std::string out;
    for (unsigned char b : bytes) out.push_back(alphabet[b % 62]);
    return out;
}
}  // namespace

AtomicFile::AtomicFile(std::filesystem::path destination) : destination_(std::move(destination)) {
    // A name nobody can guess, made only when nothing (no file, no link) has that name yet: whatever else shares the
    // folder cannot redirect the write through a planted link.
    int error = EEXIST;
    // Only a name that is already taken (EEXIST) leads to another try, 16 at most; any other error
    // ends the loop at once.
    for (int attempt = 0; attempt < 16 && fd_ < 0 && error == EEXIST; ++attempt) {
        std::string suffix = randomSuffix();
        if (suffix.empty()) {
            error = errno ? errno : EIO;
            break;
        }
        temporary_ = destination_;
        temporary_ += ".part-" + suffix;
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) error = errno;
    }
    if (fd_ < 0) {
        // No file was made under this name, so the destructor must not unlink it: after EEXIST it
        // belongs to someone else.
        temporary_.clear();
        error_ = errorText(error);
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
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
    // The sync comes before the rename, or a crash could leave the destination's name on data that
    // never reached the disk.
    bool ok = ::fsync(fd_) == 0;
    int error = errno;
    ok = (::close(fd_) == 0) && ok;
    if (!ok && error == 0) error = errno;
    // Keeps the destructor from closing the number again, and makes a second commit() return
    // false.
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
