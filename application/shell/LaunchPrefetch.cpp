#include "application/shell/LaunchPrefetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tavren {

namespace {

// How much of each end of a file is read ahead, and how many files of one launch.
constexpr off_t kLaunchPrefetchBytes = 8 << 20;
constexpr size_t kLaunchPrefetchFiles = 8;

}  // namespace

size_t prefetchLaunchFiles(const std::vector<std::string>& requests) {
    size_t advised = 0;
    const size_t count = std::min(requests.size(), kLaunchPrefetchFiles);
    for (size_t i = 0; i < count; ++i) {
        const std::string& request = requests[i];
        if (request.empty() || request.front() != '/') continue;  // a URL: the player reaches it itself
        // Non-blocking, so that a pipe or a device named on the command line never holds the launch.
        const int fd = ::open(request.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            const off_t size = status.st_size;
            ::posix_fadvise(fd, 0, std::min(size, kLaunchPrefetchBytes), POSIX_FADV_WILLNEED);
            if (size > kLaunchPrefetchBytes)
                ::posix_fadvise(fd, size - kLaunchPrefetchBytes, kLaunchPrefetchBytes, POSIX_FADV_WILLNEED);
            ++advised;
        }
        ::close(fd);
    }
    return advised;
}

}  // namespace tavren
