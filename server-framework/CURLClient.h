#pragma once
// The client for FTP servers, through the transfer layer. FTP files are not streamed through NetworkFileHandle: the
// player opens them itself with address() (no credentials inside) and userpassword().
#include <atomic>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "server-framework/FarshoreClient.h"

namespace farshore {

namespace transfer {
class FTPClient;
}
class CURLClientFileDescriptor;

class CURLClient final : public FarshoreClientBase {
public:
    static std::shared_ptr<CURLClient> make(FarshoreInfo info);
    ~CURLClient() override;

    std::string baseDir() const override { return info().baseDir.value_or("/"); }
    // Synchronous: lists the base directory on the calling thread and calls `finish` before returning.
    void login(LoginCompletion finish) override;
    bool isConnected() const override { return connected_.load(); }
    void contents(const PathComponentPtr& of, ContentsCompletion finish) override;
    void contents(const std::string& dir, NamesCompletion finish) override;
    void download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) override;
    NetworkFileDescriptorPtr open(const std::string& file) override;
    std::optional<Bytes> read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) override;
    std::optional<int64_t> fileSize(const NetworkFileDescriptorPtr& file) override;
    void close(const NetworkFileDescriptorPtr&) override {}
    std::optional<std::string> address(const platform::URL& of) override;
    std::optional<UserPassword> userpassword(const platform::URL& of) override;

    // "ftp://" + host (+ port), without credentials; computed once, none when it cannot be formed.
    std::optional<std::string> serverURL();
    // The address of a server path for the player: the server URL followed by the path, not percent-encoded.
    std::optional<std::string> addressForPath(const std::string& path);
    UserPassword credentials() const;

private:
    explicit CURLClient(FarshoreInfo info);
    std::shared_ptr<transfer::FTPClient> transferClient() const;
    // The descriptor when this client made it, else none.
    std::shared_ptr<CURLClientFileDescriptor> own(const NetworkFileDescriptorPtr& file) const;
    // Lists a directory node through `client`: the nodes (also stored as the directory's contents) and an error.
    std::pair<PathComponentList, std::optional<FarshoreError>> list(transfer::FTPClient* client,
                                                                    const std::shared_ptr<FarshoreDirectory>& directory);
    platform::DispatchQueuePtr queue_;
    std::atomic<bool> connected_{false};
    mutable std::mutex clientMutex_;
    std::shared_ptr<transfer::FTPClient> client_;
    std::once_flag urlOnce_;
    std::optional<std::string> serverURL_;
    std::string addressError_;  // why the typed address was refused, when it names a scheme of another kind
};

}  // namespace farshore
