/*
 * Watches a mount table on a background thread and reports removable-media mount points that
 * appear, vanish or change their description. The constructor makes a pipe and starts run(), which
 * polls both the table and the pipe, parses the table into a map after each wake or timeout, and
 * passes the difference from the previous map to the handler. The destructor writes a byte to the
 * pipe to end that loop, joins the thread and only then closes the pipe.
 */
#include "platform/system/VolumeMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace platform {

namespace {

// Undoes the kernel's octal escapes of spaces, tabs, newlines and backslashes.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow, the first at most 3 so that the value fits a byte; any
        // other backslash is copied as it stands. "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool isRemovableMediaPath(const std::string& path) {
    for (const char* prefix : {"/media/", "/run/media/"})
        if (path.size() > std::string(prefix).size() && path.starts_with(prefix)) return true;
    return false;
}

// Reads the table afresh (a new descriptor gives a consistent snapshot of the kernel's table, and follows a file that
// was replaced).
std::string readTable(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > (64u << 20)) break;  // a table this large is not read further
    }
    ::close(fd);
    return text;
}

}  // namespace

std::map<std::string, std::string> volumesOfMountTable(const std::string& text) {
    // id parent major:minor root mount-point options [optional fields…] - type source super-options
    std::map<std::string, std::string> volumes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        // Six fixed fields, the dash and three fields after it make ten, the least a whole line
        // has.
        if (f.size() < 10) continue;
        // The optional fields vary in number, so the dash is searched for. With one of them, such
        // as "shared:1", it sits at index 7, the type at 8 and the source at 9.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 >= f.size()) continue;
        const std::string mountPoint = unescape(f[4]);
        if (!isRemovableMediaPath(mountPoint)) continue;
        // Where several lines name one mount point, the last one in the table gives its
        // description.
        volumes[mountPoint] = unescape(f[dash + 2]) + " " + f[5] + " " + f[dash + 1];
    }
    return volumes;
}

std::vector<VolumeEvent> volumeChanges(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
    std::vector<VolumeEvent> events;
    for (const auto& [path, description] : after) {
        auto it = before.find(path);
        if (it == before.end()) {
            events.push_back({VolumeEvent::Kind::mount, path});
        } else if (it->second != description) {
            events.push_back({VolumeEvent::Kind::description, path});
        }
    }
    // Unmounts follow the mounts and description changes, and each group is in path order.
    for (const auto& [path, description] : before)
        if (!after.count(path)) events.push_back({VolumeEvent::Kind::unmount, path});
    return events;
}

VolumeMonitor::VolumeMonitor(Handler handler, std::filesystem::path table)
    : handler_(std::move(handler)), table_(std::move(table)) {
    int fds[2];
    // Without a pipe no thread starts, and the descriptors stay -1, which the destructor checks
    // for.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    thread_ = std::thread([this] { run(); });
}

VolumeMonitor::~VolumeMonitor() {
    if (thread_.joinable()) {
        const char byte = 'q';
        [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
        thread_.join();
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void VolumeMonitor::run() {
    // This descriptor serves only to be polled; readTable() opens its own. It is opened before the
    // first read, so that a change in between still wakes the poll.
    const int fd = ::open(table_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    auto current = volumesOfMountTable(readTable(table_));
    for (;;) {
        pollfd fds[2] = {{fd, POLLPRI, 0}, {wakeRead_, POLLIN, 0}};
        // The timeout of 1000 ms also catches changes in a table that raises no POLLPRI, such as
        // an ordinary file.
        const int r = ::poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && fds[1].revents) break;
        auto next = volumesOfMountTable(readTable(table_));
        if (next == current) continue;
        for (const auto& event : volumeChanges(current, next))
            if (handler_) handler_(event);
        // Replaced only after the handler has had every event, since the events are worked out
        // from the old map.
        current = std::move(next);
    }
    ::close(fd);
}

}  // namespace platform
