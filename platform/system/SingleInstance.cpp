/*
 * Decides with a file lock which process is the primary one, and carries a later launch's
 * arguments to it over a Unix socket. start() takes the lock, binds the socket and runs
 * listenLoop() on its own thread; if the lock is taken, it keeps trying send() until its deadline.
 * The client splits the arguments into messages and waits for a one-byte answer to each, while
 * serve() gathers them and calls the handler after the last. The destructor wakes the thread
 * through a pipe and joins it before it closes the descriptors the thread uses.
 */
#include "platform/system/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace platform {

// Defined here so that the header can do with a forward declaration and needs no <thread>.
struct SingleInstance::Thread {
    std::thread thread;
};

namespace {

using Clock = std::chrono::steady_clock;

// Lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist at the offset. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended into the higher bits.
uint32_t getU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Clamped to 0 because poll takes a negative timeout as "wait forever".
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the descriptor to be ready for the events; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, remainingMs(deadline));
        // A hang-up or an error also counts as ready, so the send or recv that follows meets it
        // and reports the failure.
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r == 0) return false;
        // After a signal the loop polls again with the time that is left, so interruptions do not
        // stretch the deadline.
        if (errno != EINTR) return false;
    }
}

bool writeAll(int fd, const std::string& data, Clock::time_point deadline) {
    size_t done = 0;
    while (done < data.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end
        // the process. A short write just moves the offset on.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Appends to what the string already holds. After a failure the string has its full new size but
// not all of the data, so callers must discard it. A count of 0 succeeds without waiting.
bool readExactly(int fd, std::string& out, size_t count, Clock::time_point deadline) {
    size_t start = out.size();
    out.resize(start + count);
    size_t done = 0;
    while (done < count) {
        if (!waitFor(fd, POLLIN, deadline)) return false;
        ssize_t n = ::recv(fd, out.data() + start + done, count - done, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The kernel supplies these credentials, so the peer cannot choose what they say.
bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    return cred.uid == ::getuid();
}

sockaddr_un addressOf(const std::filesystem::path& path, bool& fits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Strictly less, to leave room for the terminating zero that is copied along; a longer path is
    // reported through `fits` instead of being cut short.
    fits = text.size() < sizeof address.sun_path;
    if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The folder exists, is a real folder of ours, and only we may use it.
bool prepareFolder(const std::filesystem::path& folder) {
    // Makes just the last folder of the path. An existing one is accepted here and then examined
    // with lstat, which does not follow a symbolic link, so a link in the folder's place is turned
    // down.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

// Checks no limits itself; handOverMessages() sizes the parts beforehand. {"ab"} becomes 10 bytes:
// 01 00 00 00, 02 00 00 00, then "ab".
std::string encodeInstanceMessage(const std::vector<std::string>& arguments) {
    std::string out;
    putU32(out, static_cast<uint32_t>(arguments.size()));
    for (const auto& a : arguments) {
        putU32(out, static_cast<uint32_t>(a.size()));
        out += a;
    }
    return out;
}

std::optional<std::vector<std::string>> decodeInstanceMessage(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.size() > SingleInstance::kMaxMessageBytes) return std::nullopt;
    const uint32_t count = getU32(bytes, 0);
    if (count > SingleInstance::kMaxArguments) return std::nullopt;
    std::vector<std::string> arguments;
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes the end, so this subtraction cannot wrap; writing it as `at + length`
        // against the size would invite overflow where size_t has 32 bits.
        if (bytes.size() - at < 4) return std::nullopt;
        const uint32_t length = getU32(bytes, at);
        at += 4;
        if (bytes.size() - at < length) return std::nullopt;
        arguments.emplace_back(bytes, at, length);
        at += length;
    }
    // Bytes left over after the last argument make the message malformed.
    if (at != bytes.size()) return std::nullopt;
    return arguments;
}

std::optional<std::filesystem::path> SingleInstance::defaultFolder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    return std::filesystem::path(runtime) / name;
}

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (thread_) {
        // The value of the byte does not matter: the loop ends as soon as the pipe is readable.
        // The join waits for a connection that is being served at that moment.
        const char byte = 'q';
        [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
        thread_->thread.join();
    }
    // The socket file goes while the lock is still held. Were the lock released first, a new
    // process could bind its own socket and lose it to this unlink.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath().c_str());
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

namespace {

// The messages that carry the arguments: each within the limits of one, every one but the last marked as a part.
// Nothing when an argument is too long for any message.
std::optional<std::vector<std::string>> handOverMessages(const std::vector<std::string>& arguments) {
    std::vector<std::string> messages;
    std::vector<std::string> part;
    // Each message starts with its 4-byte count, and each argument costs 4 bytes on top of its
    // text. The marker is counted as well, 4 + 5 = 9 bytes, because it is not known yet whether a
    // part will be the last.
    size_t bytes = 4;
    const size_t markerBytes = 4 + std::string_view(SingleInstance::kPartMarker).size();
    auto close = [&](bool more) {
        if (more) part.insert(part.begin(), SingleInstance::kPartMarker);
        messages.push_back(encodeInstanceMessage(part));
        part.clear();
        bytes = 4;
    };
    for (const auto& argument : arguments) {
        const size_t size = 4 + argument.size();
        // An argument must fit in a message with just the count and the marker beside it, so its
        // text may have at most 1048576 - 17 = 1048559 bytes.
        if (size + 4 + markerBytes > SingleInstance::kMaxMessageBytes) return std::nullopt;
        // The 2 stands for this argument and a possible marker, so a part holds at most 4095
        // arguments of its own: 5000 short ones go as 4095 and 905. An empty part is never closed
        // here, as the check above has shown that the argument fits one.
        if (part.size() + 2 > SingleInstance::kMaxArguments || bytes + size + markerBytes > SingleInstance::kMaxMessageBytes)
            close(true);
        part.push_back(argument);
        bytes += size;
    }
    // Runs for an empty list too, which gives one message with a count of 0.
    close(false);
    return messages;
}

}  // namespace

bool SingleInstance::fitsHandOver(const std::vector<std::string>& arguments) {
    size_t bytes = 0;
    // Counts the text without the length fields, the same way serve() adds up what it receives, so
    // both sides apply the same limit.
    for (const auto& a : arguments) bytes += a.size();
    return arguments.size() <= kMaxHandOverArguments && bytes <= kMaxHandOverBytes && handOverMessages(arguments);
}

bool SingleInstance::send(const std::filesystem::path& socketPath, const std::vector<std::string>& arguments,
                          int timeoutMs) {
    // Passing this check also means that handOverMessages() gives a value, so the dereference
    // below is valid.
    if (!fitsHandOver(arguments)) return false;
    const auto messages = handOverMessages(arguments);
    bool fits = false;
    const sockaddr_un address = addressOf(socketPath, fits);
    if (!fits) return false;
    // One deadline covers the connection and all the messages together, not each of them.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline))) {
        // A non-blocking connect may finish later, and becoming writable does not mean that it
        // succeeded; SO_ERROR holds the outcome.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 && peerIsSameUser(fd)) {
            ok = true;
            for (const auto& message : *messages) {
                std::string reply;
                // The next message goes out only after the listener has answered this one.
                ok = writeAll(fd, message, deadline) && readExactly(fd, reply, 1, deadline) && reply == "k";
                if (!ok) break;
            }
        }
    }
    ::close(fd);
    return ok;
}

SingleInstance::Role SingleInstance::start(const std::vector<std::string>& arguments, Handler handler, int timeoutMs) {
    // Each early return below gives this value, so a failed setup lets the program run by itself.
    role_ = Role::alone;
    if (!prepareFolder(folder_)) return role_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto lockPath = folder_ / "instance.lock";
    // The file stays in place after exit; what counts is the flock on it, which the kernel drops
    // when the process ends, even by a crash.
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return role_;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        // Checked before the loop, as no retry could make these arguments fit and the caller would
        // wait out the timeout for nothing.
        if (!fitsHandOver(arguments)) return role_ = Role::refused;
        // Another process holds the lock; it may still be getting its socket ready.
        for (;;) {
            // Tried at least once, even with a timeout of 0, then about every 50 ms while the
            // lock's holder sets up its socket.
            if (send(socketPath(), arguments, remainingMs(deadline))) return role_ = Role::handedOver;
            if (Clock::now() >= deadline) return role_;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // We hold the lock: a socket file left by a process that ended is stale.
    ::unlink(socketPath().c_str());
    bool fits = false;
    const sockaddr_un address = addressOf(socketPath(), fits);
    if (!fits) return role_;
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return role_;
    // The mask applies to the whole process, so it is put back right after bind: 0777 without 0177
    // leaves 0600.
    const mode_t oldMask = ::umask(0177);  // the socket file is made 0600
    const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(oldMask);
    int pipeFds[2];
    // The order matters: the mode is set before listen lets connections in, and the pipe comes
    // last, so no failure here leaves pipe ends to close.
    if (bound != 0 || ::chmod(socketPath().c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return role_;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // The handler and the pipe must be in place before the thread starts, because the thread reads
    // them without a lock.
    handler_ = std::move(handler);
    thread_ = std::make_unique<Thread>();
    thread_->thread = std::thread([this] { listenLoop(); });
    return role_ = Role::primary;
}

void SingleInstance::listenLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a shutdown wins over a waiting connection.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            // If the client has already gone, the non-blocking accept fails at once and the loop
            // goes back to poll instead of hanging.
            int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection >= 0) {
                // Connections are served one at a time on this thread, so handler calls never
                // overlap.
                serve(connection);
                ::close(connection);
            }
        }
    }
}

void SingleInstance::serve(int connection) {
    if (!peerIsSameUser(connection)) return;
    std::vector<std::string> gathered;
    size_t gatheredBytes = 0;
    for (;;) {
        // A peer that stalls is dropped after a short while so later launches are heard (each message has its own).
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // Keeps the raw bytes, count and lengths included, so that decodeInstanceMessage() can
        // check the message as a whole.
        std::string message;
        if (!readExactly(connection, message, 4, deadline)) return;
        const uint32_t count = getU32(message, 0);
        if (count > kMaxArguments) return;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = message.size();
            if (!readExactly(connection, message, 4, deadline)) return;
            const uint32_t length = getU32(message, at);
            // Tested before the read, because readExactly() enlarges the string to the announced
            // length before any of those bytes arrive.
            if (length > kMaxMessageBytes || message.size() + length > kMaxMessageBytes) return;
            if (!readExactly(connection, message, length, deadline)) return;
        }
        auto arguments = decodeInstanceMessage(message);
        if (!arguments) return;
        // The marker is dropped from the gathered arguments: a message of marker, "a", "b" adds
        // two and asks for another.
        const bool more = !arguments->empty() && arguments->front() == kPartMarker;
        for (size_t i = more ? 1 : 0; i < arguments->size(); ++i) {
            gatheredBytes += (*arguments)[i].size();
            gathered.push_back(std::move((*arguments)[i]));
        }
        // Checked after each part, so memory stays bounded however many parts come. Leaving
        // without an answer makes the sender's send() fail.
        if (gathered.size() > kMaxHandOverArguments || gatheredBytes > kMaxHandOverBytes) return;
        if (!more) {
            // The handler runs before the answer is sent, so the time it takes counts against the
            // sender's timeout and holds up later launches.
            if (handler_) handler_(std::move(gathered));
            writeAll(connection, "k", deadline);
            return;
        }
        if (!writeAll(connection, "k", deadline)) return;
    }
}

}  // namespace platform
