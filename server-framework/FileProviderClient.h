#pragma once
// The client that reaches a server through a file provider: WebDAV servers (and, when asked, FTP servers). It logs in
// by asking for the attributes of the base folder, lists directories into the tree and downloads files. A file is
// either opened by address() (no credentials inside) with the pair from userpassword(), or read in ranges through the
// client (WebDAV only), as NetworkFileHandle does, with the credential kept apart from any address.
#include <atomic>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "server-framework/FarshoreClient.h"
#include "server-framework/FileProvider.h"

namespace farshore {

class FileProviderFileDescriptor;

// Holds what is needed to make the provider, and makes it at each login.
class FileProviderWrapper {
public:
    explicit FileProviderWrapper(const FarshoreInfo& info);
    // Makes a new provider (with new queues); whether one exists afterwards.
    bool connect();
    std::shared_ptr<FileProvider> fileProvider() const;
    // Why the last connect() made no provider when the typed address names a scheme this type does not speak; empty
    // otherwise.
    std::string connectError() const;

    const FarshoreType type;
    const std::string host;
    const std::string username;
    const std::optional<int64_t> port;
    const std::optional<std::string> password;  // read once, when the client is made

private:
    mutable std::mutex mutex_;
    std::shared_ptr<FileProvider> fileProvider_;
    std::string connectError_;
};

class FileProviderClient final : public FarshoreClientBase {
public:
    static std::shared_ptr<FileProviderClient> make(FarshoreInfo info);

    std::string baseDir() const override { return info().baseDir.value_or("/"); }
    void login(LoginCompletion finish) override;
    bool isConnected() const override { return connected_.load(); }
    void contents(const PathComponentPtr& of, ContentsCompletion finish) override;
    void contents(const std::string& dir, NamesCompletion finish) override;
    void download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) override;
    NetworkFileDescriptorPtr open(const std::string& file) override;
    // Ranges of a WebDAV file (what NetworkFileHandle reads through), with the credential kept apart from the
    // address; none for an FTP provider, a failure or a descriptor this client did not make.
    std::optional<Bytes> read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) override;
    std::optional<int64_t> fileSize(const NetworkFileDescriptorPtr& file) override;
    void close(const NetworkFileDescriptorPtr&) override {}
    std::optional<std::string> address(const platform::URL& of) override;
    std::optional<UserPassword> userpassword(const platform::URL& of) override;

    // The address of a server path for the player, without credentials.
    std::optional<std::string> addressForPath(const std::string& path) const;
    UserPassword credentials() const;
    FileProviderWrapper& provider() { return provider_; }

private:
    explicit FileProviderClient(FarshoreInfo info);
    platform::DispatchQueuePtr queue();
    // The descriptor when this client made it, else none.
    std::shared_ptr<FileProviderFileDescriptor> own(const NetworkFileDescriptorPtr& file) const;
    FileProviderWrapper provider_;
    std::atomic<bool> connected_{false};
    std::once_flag queueOnce_;
    platform::DispatchQueuePtr queue_;
};

}  // namespace farshore
