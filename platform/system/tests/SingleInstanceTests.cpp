/*
 * Checks that the first launch on a folder becomes the primary and that later launches hand it
 * their arguments through a Unix socket in that folder. A small recorder supplies the primary's
 * handler and stores each received list under a mutex, and the tests read the lists back under the
 * same mutex. The message encoding is also checked alone, without a socket. Each test works in a
 * temporary folder of its own, so the primaries of different tests do not meet.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/system/SingleInstance.h"
#include "platform/testsupport/TestSupport.h"

using platform::SingleInstance;

namespace {

// The handler captures this object by address, so it has to outlive the SingleInstance that calls
// it. Declaring it first is enough, as locals are destroyed in reverse order.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> messages;

    SingleInstance::Handler handler() {
        return [this](std::vector<std::string> arguments) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(arguments));
            changed.notify_all();
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    // Gives a copy, so the caller can compare it after the lock is released. An index out of range
    // throws, which is why the tests assert the count first.
    std::vector<std::string> message(size_t i) {
        std::lock_guard lock(mutex);
        return messages.at(i);
    }
};

// Four bytes, lowest first: u32(10) gives 0A 00 00 00. They are appended one by one, so zero bytes
// stay in the string.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

TEST(SingleInstanceMessage, DecodesOnlyWellFormedMessages) {
    // The explicit length 3 keeps the NUL inside the last argument; built from the plain literal,
    // it would end after "a".
    const std::vector<std::string> arguments{"/home/u/movie.mkv", "", "http://127.0.0.1/x y", std::string("a\0b", 3)};
    EXPECT_EQ(platform::decodeInstanceMessage(platform::encodeInstanceMessage(arguments)), arguments);
    EXPECT_EQ(platform::decodeInstanceMessage(platform::encodeInstanceMessage({})), std::vector<std::string>{});
    // Each message breaks one rule of the layout: a count, then a length and its bytes for each
    // argument. For example, u32(1) + u32(10) + "abc" promises ten bytes but carries three, and
    // u32(1) + u32(1) + "ab" leaves one byte unread. A length of 0xFFFFFFFF would wrap around if
    // it were added to a 32-bit offset.
    const struct {
        const char* what;
        std::string bytes;
    } malformed[] = {
        {"empty", ""},
        {"short count", "\x01\x00"},
        {"missing argument", u32(1)},
        {"length past the end", u32(1) + u32(10) + "abc"},
        {"huge length", u32(1) + u32(0xFFFFFFFF) + "abc"},
        {"trailing bytes", u32(1) + u32(1) + "ab"},
        {"too many arguments", u32(SingleInstance::kMaxArguments + 1)},
    };
    for (const auto& m : malformed) EXPECT_FALSE(platform::decodeInstanceMessage(m.bytes)) << m.what;
}

TEST(SingleInstance, TheSecondLaunchHandsItsArgumentsToTheFirst) {
    const auto folder = testsupport::makeTempDir("run") / "com.tavren.Tavren";
    Received received;
    SingleInstance first(folder);
    // The primary's own arguments must not reach its handler: if "ignored" did, the count of 1
    // further down would be 2.
    ASSERT_EQ(first.start({"ignored"}, received.handler()), SingleInstance::Role::primary);

    // Owner-only folder and socket.
    struct stat st{};
    // The test never creates this folder, so start() has to. The mask 0777 drops the file type
    // bits that st_mode also carries.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        SingleInstance second(folder);
        EXPECT_EQ(second.start({"/media/a.mkv", "/media/b.mkv"}, nullptr), SingleInstance::Role::handedOver);
    }
    // Read without waiting, so the primary must have run its handler before the second launch's
    // start() returns.
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.message(0), (std::vector<std::string>{"/media/a.mkv", "/media/b.mkv"}));

    // Another process (a real second launch) is heard too.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, which skips the destructors of its copied locals. Destroying its
    // copy of first could remove the socket that the parent still serves.
    if (child == 0) {
        SingleInstance other(folder);
        ::_exit(other.start({"/media/c.mkv"}, nullptr) == SingleInstance::Role::handedOver ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(received.count(), 2u);
    EXPECT_EQ(received.message(1), std::vector<std::string>{"/media/c.mkv"});
}

// More arguments than one message holds (by count, and by bytes) reach the first launch whole, in their order, in
// one hand-over; an argument no message can hold makes the second launch end without a second player.
TEST(SingleInstance, ALaunchWithMoreArgumentsThanOneMessageHoldsHandsThemAllOver) {
    const auto folder = testsupport::makeTempDir("run") / "com.tavren.Tavren";
    Received received;
    SingleInstance first(folder);
    ASSERT_EQ(first.start({}, received.handler()), SingleInstance::Role::primary);
    std::vector<std::string> many, long_;
    for (int i = 0; i < 10000; ++i) many.push_back("/media/film " + std::to_string(i) + ".mkv");
    // About 4,010 bytes each, some 2.4 million bytes in total. The changing letter and the number
    // at the end make each argument different, so a lost or swapped one shows.
    for (int i = 0; i < 600; ++i) long_.push_back("/media/" + std::string(4000, 'a' + i % 26) + std::to_string(i));
    size_t expected = 0;
    for (const auto* arguments : {&many, &long_}) {
        SingleInstance second(folder);
        EXPECT_EQ(second.start(*arguments, nullptr), SingleInstance::Role::handedOver);
        // A list passed on in pieces would raise the count by more than one and stop the test
        // here.
        ASSERT_EQ(received.count(), ++expected);
        EXPECT_EQ(received.message(expected - 1), *arguments);
    }
    SingleInstance third(folder);
    // The argument alone fills the limit, and its count and length fields need eight bytes more,
    // so no message can carry it.
    EXPECT_EQ(third.start({std::string(SingleInstance::kMaxMessageBytes, 'x')}, nullptr), SingleInstance::Role::refused);
    EXPECT_EQ(received.count(), expected);
}

TEST(SingleInstance, AGarbledOrStalledPeerIsDroppedAndTheNextLaunchIsHeard) {
    const auto folder = testsupport::makeTempDir("run") / "app";
    Received received;
    SingleInstance first(folder);
    ASSERT_EQ(first.start({}, received.handler()), SingleInstance::Role::primary);

    // Connects without SingleInstance::send, so the tests can write bytes that a real launch would
    // not. It uses EXPECT because ASSERT returns without a value, while this lambda returns the
    // descriptor. The socket path has to fit sun_path, NUL included.
    auto connectRaw = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, first.socketPath().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    // A claimed length far beyond the limit: dropped without an answer.
    int garbled = connectRaw();
    const std::string bad = u32(1) + u32(0x7FFFFFFF);
    ASSERT_EQ(::write(garbled, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    // The read blocks until the listener acts: 0 means it closed the connection, 1 would be an
    // answer and -1 an error.
    char reply = 0;
    EXPECT_EQ(::read(garbled, &reply, 1), 0);  // closed, nothing taken
    ::close(garbled);
    // A peer that sends half a message and waits: the listener gives up on it and serves the next one.
    int stalled = connectRaw();
    // The explicit size sends the zero byte as well: two bytes of the four that the count needs.
    ASSERT_EQ(::write(stalled, "\x01\x00", 2), 2);
    // The stalled peer stays open until this returns, so the bound has to outlast the time the
    // listener gives that peer.
    EXPECT_TRUE(SingleInstance::send(first.socketPath(), {"/media/d.mkv"}, 10000));
    ::close(stalled);
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.message(0), std::vector<std::string>{"/media/d.mkv"});
}

TEST(SingleInstance, AStaleSocketIsReplacedAndTheLockPassesOnWhenTheFirstEnds) {
    const auto folder = testsupport::makeTempDir("run") / "app";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // A plain file under the socket's name is enough here: bind fails on an existing name even
    // when nobody listens, so start() has to clear it away.
    testsupport::writeFile(folder / "instance.socket", "left over");
    Received received;
    {
        // The end of this scope has to remove the socket and give up the lock, or next could not
        // become primary within the same process.
        SingleInstance first(folder);
        ASSERT_EQ(first.start({}, received.handler()), SingleInstance::Role::primary);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.socket"));
    SingleInstance next(folder);
    EXPECT_EQ(next.start({}, received.handler()), SingleInstance::Role::primary);
    // Nobody listens on a missing socket.
    EXPECT_FALSE(SingleInstance::send(folder / "nothing.socket", {"x"}, 200));
}

TEST(SingleInstance, NoRuntimeFolderMeansRunningAlone) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the environment
    // changes. Later, saved is only compared with null.
    const std::string keep = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(SingleInstance::defaultFolder());
    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_FALSE(SingleInstance::defaultFolder());
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(*SingleInstance::defaultFolder(), "/run/user/1000/com.tavren.Tavren");
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");

    // A folder that is someone else's kind of thing (a file) cannot be used.
    const auto file = testsupport::makeTempDir("run") / "afile";
    testsupport::writeFile(file, "x");
    // The path exists but is no folder, so there is no place for a lock or socket; start() reports
    // this as a role.
    SingleInstance instance(file);
    EXPECT_EQ(instance.start({}, nullptr), SingleInstance::Role::alone);
}

}  // namespace
