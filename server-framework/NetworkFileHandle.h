#pragma once
// Random-access reads of one file on a saved server, named by its internal URL: the media input makes one for every
// internal URL the network file manager streams (SMB and SFTP), opens it, takes its size and reads ranges of it.
//
// One thread at a time uses a handle. open() blocks its caller until the client has logged in (bounded by the login
// time-out) and the file is open; while it waits it calls the wait hook, if one is set, every 0.1 s on the waiting
// thread, so an application that opens on its main thread can keep its main loop turning. open() must not be called
// on the client's own work queue. read() and close() block while the client works on its queue.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/URL.h"
#include "server-framework/FarshoreClient.h"

namespace farshore {

// Random-access reading of a remote file.
class RemoteFileHandle {
public:
    virtual ~RemoteFileHandle() = default;
    // Length in bytes, -1 until known.
    virtual int64_t size() const = 0;
    // A position the reader may keep in the handle.
    virtual int64_t offset() const = 0;
    virtual const platform::URL& url() const = 0;
    // Prepares reading; true when reads can follow.
    virtual bool open() = 0;
    // At most `size` bytes from `offset` (fewer at the end of the file); none on failure.
    virtual std::optional<Bytes> read(int64_t offset, int64_t size) = 0;
    virtual void close() = 0;
};

class NetworkFileHandle : public RemoteFileHandle {
public:
    // A handle for the URL, or none when no client serves it (not an internal URL, or no such server).
    static std::unique_ptr<NetworkFileHandle> make(const platform::URL& url);
    ~NetworkFileHandle() override;
    NetworkFileHandle(const NetworkFileHandle&) = delete;
    NetworkFileHandle& operator=(const NetworkFileHandle&) = delete;

    int64_t size() const override { return size_.load(); }
    virtual void setSize(int64_t size) { size_ = size; }
    int64_t offset() const override { return offset_.load(); }
    virtual void setOffset(int64_t offset) { offset_ = offset; }
    const platform::URL& url() const override { return url_; }
    const FarshoreClientPtr& client() const { return client_; }

    bool open() override;
    std::optional<Bytes> read(int64_t offset, int64_t size) override;
    void close() override;

    // Why the last open() failed (the login's error, a missing file...), none after a success.
    std::optional<FarshoreError> lastError() const;

    // Called on the waiting thread at least every 0.1 s while open() waits for a login; none by default.
    static void setWaitHook(std::function<void()> hook);
    static bool hasWaitHook();
    // How long open() waits for a login at most (the clients' own time-outs normally end it first).
    static void setLoginTimeout(double seconds);
    static double loginTimeout();

protected:
    NetworkFileHandle(platform::URL url, FarshoreClientPtr client);

private:
    bool waitForLogin();
    platform::URL url_;
    FarshoreClientPtr client_;
    std::atomic<int64_t> size_{-1};
    std::atomic<int64_t> offset_{0};
    NetworkFileDescriptorPtr fd_;
    mutable std::mutex errorMutex_;
    std::optional<FarshoreError> lastError_;
};

}  // namespace farshore
