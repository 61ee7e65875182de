/*
 * Opens a remote file by its internal URL and serves ranges of it through the client that
 * NetworkFileManager finds. When that client is not connected, open() turns its asynchronous login
 * into a blocking wait, then opens the path and stores the length. read() passes straight to the
 * client with the descriptor that open() left. The wait hook and the login time-out are shared by
 * the whole process, while the last error belongs to one handle and has its own lock.
 */
#include "server-framework/NetworkFileHandle.h"

#include <chrono>
#include <condition_variable>

#include "server-framework/NetworkFileManager.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore {
namespace {

std::mutex hookMutex;
std::function<void()> waitHook;
std::atomic<double> loginTimeoutSeconds{0};  // 0: derived from the network time-outs

// Shared between open() and the login completion, which may arrive after open() gave up.
struct LoginWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<FarshoreError> error;
};

}  // namespace

bool NetworkFileHandle::hasWaitHook() {
    std::lock_guard<std::mutex> lock(hookMutex);
    return bool(waitHook);
}

void NetworkFileHandle::setWaitHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    waitHook = std::move(hook);
}

// Zero or a negative value brings back the time-out derived in loginTimeout().
void NetworkFileHandle::setLoginTimeout(double seconds) { loginTimeoutSeconds = seconds > 0 ? seconds : 0; }

// Without a configured value the limit follows the network time-outs: 10 s to connect and 20 s for
// I/O would give 10 + 3 * 20 = 70 s.
double NetworkFileHandle::loginTimeout() {
    double configured = loginTimeoutSeconds.load();
    // A login is a connect and a few exchanges, each bounded by the network time-outs.
    return configured > 0 ? configured : NetworkTimeouts::connect() + 3 * NetworkTimeouts::io();
}

std::unique_ptr<NetworkFileHandle> NetworkFileHandle::make(const platform::URL& url) {
    auto client = NetworkFileManager::shared().serverClient(url);
    if (!client) return nullptr;
    return std::unique_ptr<NetworkFileHandle>(new NetworkFileHandle(url, std::move(client)));
}

NetworkFileHandle::NetworkFileHandle(platform::URL url, FarshoreClientPtr client)
    : url_(std::move(url)), client_(std::move(client)) {}

NetworkFileHandle::~NetworkFileHandle() { close(); }

std::optional<FarshoreError> NetworkFileHandle::lastError() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

bool NetworkFileHandle::waitForLogin() {
    auto wait = std::make_shared<LoginWait>();
    client_->login([wait](std::optional<FarshoreError> error) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->error = std::move(error);
        wait->done = true;
        wait->cv.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(loginTimeout()));
    std::unique_lock<std::mutex> lock(wait->mutex);
    // done is tested before the deadline, so a login that ended while the hook ran counts even if
    // the time is up.
    while (!wait->done) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            std::lock_guard<std::mutex> errorLock(errorMutex_);
            lastError_ = FarshoreError("The server did not answer in time");
            return false;
        }
        // The wait goes in steps of 0.1 s, cut at the deadline: with a limit of 0.25 s and no time
        // spent in the hook they end at about 0.1, 0.2 and 0.25 s.
        auto step = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100));
        wait->cv.wait_until(lock, std::min(deadline, step));
        if (wait->done) break;
        // The hook is copied so that it runs without hookMutex, and the login lock is let go
        // around it so the completion can get in meanwhile.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> hookLock(hookMutex);
            hook = waitHook;
        }
        if (hook) {
            lock.unlock();
            hook();
            lock.lock();
        }
    }
    if (wait->error) {
        std::lock_guard<std::mutex> errorLock(errorMutex_);
        lastError_ = wait->error;
        return false;
    }
    return true;
}

bool NetworkFileHandle::open() {
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_.reset();
    }
    if (!client_->isConnected() && !waitForLogin()) return false;
    // A descriptor from an earlier open() is released before it is replaced.
    if (fd_) {
        client_->close(fd_);
        fd_.reset();
    }
    fd_ = client_->open(NetworkFileManager::path(url_));
    if (!fd_) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = FarshoreError("The file could not be opened");
        return false;
    }
    auto length = client_->fileSize(fd_);
    if (!length) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = FarshoreError("The size of the file could not be read");
        return false;
    }
    size_ = *length;
    return true;
}

std::optional<Bytes> NetworkFileHandle::read(int64_t offset, int64_t size) {
    if (!fd_) return std::nullopt;
    return client_->read(fd_, offset, size);
}

void NetworkFileHandle::close() {
    // On a lost connection the descriptor is only dropped; an SFTP one then frees its handle in
    // its own destructor.
    if (fd_ && client_->isConnected()) client_->close(fd_);
    fd_.reset();
}

}  // namespace farshore
