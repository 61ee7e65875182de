#pragma once
// HTTP(S) requests on libcurl: data tasks (a body in memory, the reply in memory) and upload tasks (the body streamed
// from a file, with the bytes sent reported as they go). Each task runs its transfer on a thread of its own; the
// completion and the progress reports run on the session's delegate queue, or on the transfer's thread when the
// session has none.
//
// Time-outs are idle time-outs: connecting may take the request's interval, and afterwards a transfer fails only when
// fewer than one byte per second moves for that long; a slow transfer that keeps moving is never cut off. TLS peers
// are always verified (the system's trust store, or the configuration's CA file in its place), redirects are followed
// only within the request's own scheme, and "Expect: 100-continue" is never sent.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"

namespace platform {

struct URLRequest {
    URL url;
    std::string httpMethod = "GET";
    // Header fields in order; an empty value sends the field with an empty value.
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string httpBody;
    double timeoutInterval = 60;
    bool reloadIgnoringCache = false;  // no cache exists here: the request always goes to the server
};

struct HTTPURLResponse {
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
};

// A transport failure: libcurl's code (or -1 for a local failure such as an unreadable file) and a description.
struct URLError {
    int code = 0;
    std::string localizedDescription;
};

class URLSessionTask;

class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    virtual void didSendBodyData(URLSessionTask&, int64_t bytesSent, int64_t totalBytesSent,
                                 int64_t totalBytesExpectedToSend) {}
};

struct URLSessionConfiguration {
    // A PEM file of the certificate authorities to trust instead of the system's; empty for the system's.
    std::string caFile;
    static URLSessionConfiguration defaultConfiguration() { return {}; }
};

// The reply body (nothing when the transfer failed or no body came), the response, and the transport error.
using URLCompletion =
    std::function<void(std::optional<std::string> data, std::optional<HTTPURLResponse> response, std::optional<URLError> error)>;

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // The shared session: default configuration, no delegate, completions on the transfer's thread.
    static std::shared_ptr<URLSession> shared();
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate = {},
                                            std::shared_ptr<DispatchQueue> delegateQueue = nullptr);
    // The shared session's configuration (tests point it at their certificate authority).
    static void setSharedConfiguration(URLSessionConfiguration configuration);

    std::shared_ptr<URLSessionTask> dataTask(URLRequest request, URLCompletion completion);
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, std::filesystem::path file, URLCompletion completion);
    // Lets running tasks finish, then drops the delegate; no new task starts afterwards.
    void finishTasksAndInvalidate();

    const URLSessionConfiguration& configuration() const { return configuration_; }

private:
    friend class URLSessionTask;
    URLSession(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
               std::shared_ptr<DispatchQueue> delegateQueue);
    void deliver(std::function<void()> block);
    std::shared_ptr<URLSessionDelegate> delegate() const;

    URLSessionConfiguration configuration_;
    std::shared_ptr<DispatchQueue> delegateQueue_;
    mutable std::mutex mutex_;
    std::weak_ptr<URLSessionDelegate> delegate_;
    bool invalidated_ = false;
};

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    // Starts the transfer (once).
    void resume();
    const URLRequest& originalRequest() const { return request_; }

private:
    friend class URLSession;
    URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request, std::optional<std::filesystem::path> upload,
                   URLCompletion completion)
        : session_(std::move(session)), request_(std::move(request)), upload_(std::move(upload)),
          completion_(std::move(completion)) {}
    void run();

    std::shared_ptr<URLSession> session_;
    URLRequest request_;
    std::optional<std::filesystem::path> upload_;
    URLCompletion completion_;
    std::once_flag started_;
    int64_t lastReportedSent_ = 0;
};

}  // namespace platform
