#pragma once
// The contract of a server client: one object per saved server, shared by reference. The network file manager makes
// and keeps the clients, the network file handle reads through them, and the application browses and logs in with
// them.
//
// Threads: completions of login, listings and downloads run on the client's own serial work queue (or on the
// provider's completion queue), or at once on the calling thread when the client fails before starting any work.
// open(), read() and fileSize() return when their work is done; they run on the client's queue and so must never be
// called from it. info(), baseDir(), baseDirItem(), isConnected(), address() and userpassword() answer at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server-framework/FarshoreError.h"
#include "server-framework/FarshoreInfo.h"
#include "server-framework/FarshorePathComponent.h"

namespace platform {
class URL;
}

namespace farshore {

using Bytes = std::vector<uint8_t>;

// An open remote file; it means something only to the client that made it.
class NetworkFileDescriptor {
public:
    virtual ~NetworkFileDescriptor() = default;
};
using NetworkFileDescriptorPtr = std::shared_ptr<NetworkFileDescriptor>;

using LoginCompletion = std::function<void(std::optional<FarshoreError>)>;
using ContentsCompletion = std::function<void(std::optional<PathComponentList>, std::optional<FarshoreError>)>;
using NamesCompletion = std::function<void(std::optional<std::vector<std::string>>, std::optional<FarshoreError>)>;
using DownloadCompletion = std::function<void(std::optional<FarshoreError>)>;

struct UserPassword {
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool operator==(const UserPassword&) const = default;
};

class FarshoreClient : public std::enable_shared_from_this<FarshoreClient> {
public:
    virtual ~FarshoreClient() = default;

    // The record the client was made with; its identifier is the client's key and the host of its internal URLs.
    virtual const FarshoreInfo& info() const = 0;
    virtual std::string baseDir() const = 0;
    // The root node of the client's tree, made on first use and the same node afterwards.
    virtual std::shared_ptr<FarshoreDirectory> baseDirItem() = 0;
    // Connects and authenticates; the completion gets none on success.
    virtual void login(LoginCompletion finish) = 0;
    virtual bool isConnected() const = 0;
    // A directory's children, listed from the server only when not loaded yet, then kept in the node; for any other
    // node no list and no error at once.
    virtual void contents(const PathComponentPtr& of, ContentsCompletion finish) = 0;
    // The names of the entries of a directory (by path) that are not directories, in the server's order.
    virtual void contents(const std::string& dir, NamesCompletion finish) = 0;
    // Copies the whole remote file into the local file (which is replaced only once the copy is complete).
    virtual void download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) = 0;
    virtual NetworkFileDescriptorPtr open(const std::string& file) = 0;
    // At most `size` bytes from `offset` (fewer at the end of the file); none on failure.
    virtual std::optional<Bytes> read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) = 0;
    virtual std::optional<int64_t> fileSize(const NetworkFileDescriptorPtr& file) = 0;
    virtual void close(const NetworkFileDescriptorPtr& file) = 0;
    // An address of the file that an outside reader can open directly (never with credentials inside), or none when
    // the file can only be read through the client.
    virtual std::optional<std::string> address(const platform::URL& of) = 0;
    // The credentials that go with address(); none when there are none to give.
    virtual std::optional<UserPassword> userpassword(const platform::URL& of) = 0;
};

using FarshoreClientPtr = std::shared_ptr<FarshoreClient>;

// A file on a server, as a coded record: the server under "info" and the path under "path"; the client is not coded
// (it is none after reading). Made only by reading a coded form.
struct FarshoreURL {
    FarshoreClientPtr client;
    FarshoreInfo server;
    std::string path;

    void encode(platform::KeyedEncodingContainer& container) const {
        container.encode("info", server);
        container.encode("path", path);
    }
    static FarshoreURL decode(const platform::KeyedDecodingContainer& container) {
        FarshoreURL url;
        url.server = container.decode<FarshoreInfo>("info");
        url.path = container.decode<std::string>("path");
        return url;
    }
};

// What the four clients share: the record, the lazily made root node (released with the client), the connected flag.
class FarshoreClientBase : public FarshoreClient {
public:
    ~FarshoreClientBase() override;
    const FarshoreInfo& info() const override { return info_; }
    std::shared_ptr<FarshoreDirectory> baseDirItem() override;
    // A number no other client of this process has had: the descriptors a client makes carry it, and the client
    // refuses any descriptor that does not (one made by another client of the same kind, on another session).
    uint64_t serial() const { return serial_; }

protected:
    explicit FarshoreClientBase(FarshoreInfo info);
    // The name of the root node.
    virtual std::string rootName() const { return baseDir(); }
    template <typename T>
    std::shared_ptr<T> selfAs() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <typename T>
    std::weak_ptr<T> weakSelfAs() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

private:
    const FarshoreInfo info_;
    const uint64_t serial_;
    std::mutex rootMutex_;
    std::shared_ptr<FarshoreDirectory> root_;
};

// Hidden names begin with "."; a listing keeps them, and a directory's contents show them only when its flags
// include showHidden (FarshorePathComponent::contents).
inline bool isHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }
// The entries for a folder itself and its parent, which no listing keeps.
inline bool isDotEntry(const std::string& name) { return name == "." || name == ".."; }
// User names are sent without the white space around them; an empty result sends none.
std::optional<std::string> trimmedUser(const std::string& username);

}  // namespace farshore
