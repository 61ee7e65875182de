#pragma once
// The client for SMB servers: one share of one SMB2/3 server. SMB files are always read through NetworkFileHandle,
// never handed to the player by address. Everything that touches the connection, downloads included, runs on the
// client's serial queue.
#include <atomic>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "server-framework/FarshoreClient.h"

namespace farshore {

class SMBConnection;
class SMB2FileDescriptor;

class SMB2Client final : public FarshoreClientBase {
public:
    static std::shared_ptr<SMB2Client> make(FarshoreInfo info);
    ~SMB2Client() override;

    std::string baseDir() const override { return "/"; }
    void login(LoginCompletion finish) override;
    bool isConnected() const override { return connected_.load(); }
    void contents(const PathComponentPtr& of, ContentsCompletion finish) override;
    void contents(const std::string& dir, NamesCompletion finish) override;
    void download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) override;
    NetworkFileDescriptorPtr open(const std::string& file) override;
    std::optional<Bytes> read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) override;
    std::optional<int64_t> fileSize(const NetworkFileDescriptorPtr& file) override;
    void close(const NetworkFileDescriptorPtr&) override {}
    std::optional<std::string> address(const platform::URL&) override { return std::nullopt; }
    std::optional<UserPassword> userpassword(const platform::URL&) override { return std::nullopt; }

    // "smb://" + host (+ ":" + port), computed once; none when it cannot be formed.
    std::optional<std::string> serverURL();
    const platform::DispatchQueuePtr& queue() const { return queue_; }

private:
    explicit SMB2Client(FarshoreInfo info);
    std::string rootName() const override { return "/"; }
    // The descriptor when this client made it, else none.
    std::shared_ptr<SMB2FileDescriptor> own(const NetworkFileDescriptorPtr& file) const;
    platform::DispatchQueuePtr queue_;
    std::atomic<bool> connected_{false};
    std::shared_ptr<SMBConnection> session_;  // on the queue only
    std::once_flag urlOnce_;
    std::optional<std::string> serverURL_;
    std::string addressError_;  // why the typed address was refused, when it names a scheme of another kind
};

}  // namespace farshore
