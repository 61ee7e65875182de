#pragma once
// The client for SFTP servers: an SSH connection with password authentication (after the server's host key has been
// checked against the known hosts), directory listings with links resolved one step, downloads, and random-access
// reads for NetworkFileHandle. Everything that touches the session, the channel or an open file runs on the client's
// serial queue.
#include <atomic>

#include "platform/dispatch/Dispatch.h"
#include "server-framework/FarshoreClient.h"

namespace farshore {

class SSHSession;
class SFTPChannel;
class SFTPFileDescriptor;

class SFTPClient final : public FarshoreClientBase {
public:
    static std::shared_ptr<SFTPClient> make(FarshoreInfo info);
    ~SFTPClient() override;

    std::string baseDir() const override;
    void login(LoginCompletion finish) override;
    bool isConnected() const override { return connected_.load(); }
    void contents(const PathComponentPtr& of, ContentsCompletion finish) override;
    void contents(const std::string& dir, NamesCompletion finish) override;
    void download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) override;
    NetworkFileDescriptorPtr open(const std::string& file) override;
    std::optional<Bytes> read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) override;
    std::optional<int64_t> fileSize(const NetworkFileDescriptorPtr& file) override;
    void close(const NetworkFileDescriptorPtr& file) override;
    std::optional<std::string> address(const platform::URL&) override { return std::nullopt; }
    std::optional<UserPassword> userpassword(const platform::URL&) override { return std::nullopt; }

    // How many seeks the reads made (a read right after the previous one needs none); for tests.
    int64_t seekCount() const { return seeks_.load(); }

private:
    explicit SFTPClient(FarshoreInfo info);
    void updateConnected();
    // The descriptor when this client made it, else none.
    std::shared_ptr<SFTPFileDescriptor> own(const NetworkFileDescriptorPtr& file) const;
    std::string errorText(const std::string& fallback) const;
    platform::DispatchQueuePtr queue_;
    std::unique_ptr<SSHSession> session_;     // on the queue only
    std::shared_ptr<SFTPChannel> sftp_;       // on the queue only
    std::atomic<bool> connected_{false};
    std::atomic<int64_t> seeks_{0};
    std::vector<uint8_t> scratch_;  // reads land here first (see SMBConnection); on the queue only
};

}  // namespace farshore
