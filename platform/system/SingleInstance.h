#pragma once
// One running player per user: the first process holds a lock and listens on a local socket; a later launch hands its
// arguments to it and ends. The lock and the socket live in an owner-only folder under $XDG_RUNTIME_DIR; the socket
// is owner-only too, and each side checks that the process at the other end runs as the same user.
//
// Message: a 4-byte count, then each argument as a 4-byte length and its bytes (lengths little-endian); at most
// kMaxArguments arguments and kMaxMessageBytes in all. The listener answers one byte, 'k', once it took them. More
// arguments than one message holds go as several messages on one connection: every message but the last starts with
// the argument kPartMarker; the listener gathers them (at most kMaxHandOverArguments and kMaxHandOverBytes in all)
// and gives the handler every argument at once when the last has come.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SingleInstance {
public:
    static constexpr uint32_t kMaxArguments = 4096;
    static constexpr uint32_t kMaxMessageBytes = 1 << 20;
    static constexpr size_t kMaxHandOverArguments = 1 << 20;
    static constexpr size_t kMaxHandOverBytes = size_t{256} << 20;
    static constexpr const char* kPartMarker = "\x01part";

    using Handler = std::function<void(std::vector<std::string> arguments)>;

    enum class Role {
        primary,     // this process holds the lock and listens; the handler hears later launches
        handedOver,  // another process runs and took the arguments: this one should end
        alone,       // no runtime folder, or the running one could not be reached: run without the hand-over
        refused,     // another process runs, and the arguments are more than a hand-over carries: this one should
                     // say so and end
    };

    // Whether the arguments can be handed over (in as many messages as they need).
    static bool fitsHandOver(const std::vector<std::string>& arguments);

    // The folder of the lock and the socket: $XDG_RUNTIME_DIR/<name>; nothing when XDG_RUNTIME_DIR is unset or not
    // an absolute path.
    static std::optional<std::filesystem::path> defaultFolder(const std::string& name = "com.tavren.Tavren");

    explicit SingleInstance(std::filesystem::path folder);
    ~SingleInstance();  // stops listening, removes the socket and releases the lock
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens (the handler runs on the listener's thread), or hands the arguments to the process
    // that holds it, waiting at most `timeoutMs` for it to take them.
    Role start(const std::vector<std::string>& arguments, Handler handler, int timeoutMs = 5000);
    Role role() const { return role_; }
    std::filesystem::path socketPath() const { return folder_ / "instance.socket"; }

    // The client side alone: sends the arguments to the socket; true when the listener acknowledged them.
    static bool send(const std::filesystem::path& socketPath, const std::vector<std::string>& arguments, int timeoutMs);

private:
    void listenLoop();
    void serve(int connection);

    std::filesystem::path folder_;
    Role role_ = Role::alone;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    Handler handler_;
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

// Encodes and decodes the message above (shared with the tests). decode gives nothing for a malformed message.
std::string encodeInstanceMessage(const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decodeInstanceMessage(const std::string& bytes);

}  // namespace platform
