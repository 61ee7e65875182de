#pragma once
// The local HTTP/1.1 server that hands an HLS presentation to the AirPlay route. URLs are "/" + token + "/" + file;
// the token is a random UUID from the secure random source, compared in constant time. It listens on one address
// (127.0.0.1 unless told otherwise) and answers one request per connection, then closes it with a half-close so the
// answer is never destroyed by a reset.
//
// Threads: one I/O thread polls the listener and the connections still receiving their heads (so a head that never
// completes holds nothing but its socket, and is closed after the head time-out, or sooner when newer connections
// need its place); requests are routed on the serial queue "Tavren.AirPlay.HTTPServer", which owns the connection
// and request-log maps; file waits, responses and sends run on the concurrent queue
// "Tavren.AirPlay.HTTPServer.Response", so a slow file never blocks others. A bounded number of responses run at
// once (a few more for playlists), each within a total deadline, and bodies are streamed from their files.
// Answers that need no file (400, 404, 405, 431, and 503 when every slot is taken) go out from the routing queue in
// one send that never waits, so a flood of bad requests takes no worker of the process. Every answered connection
// then lingers on the I/O thread (write side shut, what the peer still sends read and dropped, at most half a
// second) before it closes: no worker waits for a peer to go away, and a bounded number linger at once.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "application/airplay/session/AirPlayHTTP.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"

namespace platform {
class TCPConnection;
class TCPListener;
class WakePipe;
}  // namespace platform

namespace tavren {

enum class AirPlayHTTPFileReadiness { ready, missing, timedOut };
enum class AirPlayHTTPRequestSource { local, remote };
std::string_view airPlayHTTPRequestSourceName(AirPlayHTTPRequestSource source);

// What the server waits on for files (the HLS stream). Held weakly.
class AirPlayHTTPSource {
public:
    virtual ~AirPlayHTTPSource() = default;
    // May block the calling (response-queue) thread up to `maxWaitSeconds`.
    virtual AirPlayHTTPFileReadiness waitUntilFileReady(const std::string& filename, AirPlayHTTPRequestSource source,
                                                        double maxWaitSeconds) = 0;
    // A connection, receive or send failed because the peer went away.
    virtual void httpConnectionDidFail(const std::error_code& error) = 0;
};

struct AirPlayHTTPServerOptions {
    std::string listenAddress = "127.0.0.1";
    double fileWaitSeconds = 20;
    double headTimeoutSeconds = 5;  // a head not complete by then closes its connection
    double sendTimeoutSeconds = 30;  // a peer that reads nothing for this long loses its connection
    // A response not sent completely this long after its request started is cut off, however slowly the peer keeps
    // reading: a reader that drips holds its slot no longer than this.
    double responseDeadlineSeconds = 90;
    // Connections still receiving their heads. A new connection beyond it closes the oldest of them, so peers that
    // open connections and send nothing useful cannot keep the receiver out.
    size_t maxReceivingConnections = 256;
    // Routed requests whose file step runs at once (each may hold a worker for the whole file wait and the send);
    // beyond it a request is answered 503 at once, so a flood of waits cannot take the process's workers.
    size_t maxRespondingRequests = 64;
    // Further slots only playlists may take, so segments that never become ready and readers that drip cannot
    // starve the master playlist.
    size_t playlistReserveRequests = 8;
    // Answered connections lingering on the I/O thread before they close; beyond it the oldest closes at once.
    size_t maxLingeringConnections = 1024;
    double lingerSeconds = 0.5;
    // Refused requests (answered or dropped before their token is checked): the first ones of the server are logged a
    // line each; past that they are counted and summed up in one line at most this often, and at the stop, so a
    // flood of them cannot fill the run's log.
    size_t refusalLinesLogged = 100;
    double refusalSummarySeconds = 10;
    // The host written into the playback URL; nothing fails the start. By default the listen address.
    std::function<std::optional<std::string>()> resolveAdvertisedHost;
};

struct AirPlayHTTPRequestLogContext {
    std::string method;
    std::string filename;
    AirPlayHTTPRequestSource source = AirPlayHTTPRequestSource::remote;
    std::chrono::system_clock::time_point startedAt;
};

class AirPlayHTTPServer : public std::enable_shared_from_this<AirPlayHTTPServer> {
public:
    static constexpr size_t maxHeadBytes = 65536;

    static std::shared_ptr<AirPlayHTTPServer> make(std::filesystem::path directory, std::string playlistFilename,
                                                   std::weak_ptr<AirPlayHTTPSource> fileProvider,
                                                   AirPlayHTTPServerOptions options = {});
    ~AirPlayHTTPServer();

    // Listens and returns the playback URL. Not on queue(). Throws AirPlayError (failedToStartLocalServer) or
    // std::system_error when the address cannot be bound. A second start stops the first listener first.
    platform::URL start();
    // Finishes open request logs as "cancelled", closes the listener and cancels every connection. Any thread but
    // the I/O thread; harmless twice.
    void stop();
    std::optional<platform::URL> playbackURL();
    // Routed answers whose sending has not yet ended and been logged; a stop leaves them to end by themselves.
    size_t answersUnderWay() const { return answersUnderWay_->load(); }
    const platform::DispatchQueuePtr& queue() const { return queue_; }
    const std::string& token() const { return token_; }
    const std::filesystem::path& directoryURL() const { return directory_; }

    static std::string contentType(std::string_view filename);
    static bool isLocalHost(std::string_view host, std::string_view advertisedHost);
    // An upper-case 8-4-4-4-12 version-4 UUID from the secure random source.
    static std::string makeToken();

private:
    struct Connection;
    AirPlayHTTPServer(std::filesystem::path directory, std::string playlistFilename,
                      std::weak_ptr<AirPlayHTTPSource> fileProvider, AirPlayHTTPServerOptions options);
    void stopOnQueue();
    void ioLoop(std::weak_ptr<AirPlayHTTPServer> weakSelf, platform::TCPListener* listener, int wakeFD);
    void accepted(const std::shared_ptr<Connection>& connection);
    void handleRequest(const std::shared_ptr<Connection>& connection, std::string head);
    class ResponseSlot;
    void respondWithFile(const std::shared_ptr<Connection>& connection, AirPlayHTTPRequest request,
                         AirPlayHTTPRequestLogContext context, std::shared_ptr<ResponseSlot> slot);
    void sendError(const std::shared_ptr<Connection>& connection, int64_t status, std::string method,
                   std::optional<std::string> filename);
    // Answers a connection whose request has a log context with a status and no body, on queue_ (the 503 of a
    // request that found every response slot taken).
    void sendBusy(const std::shared_ptr<Connection>& connection, const AirPlayHTTPRequestLogContext& context);
    // Hands an answered connection to the I/O thread, which closes it once the peer is done (any thread).
    void closeWhenDone(const std::shared_ptr<Connection>& connection);
    void send(const std::shared_ptr<Connection>& connection, AirPlayHTTPResponse response, const std::string& method,
              std::optional<std::string> filename, std::optional<std::chrono::system_clock::time_point> start,
              std::optional<double> prepare, std::optional<AirPlayHTTPRequestLogContext> context,
              std::shared_ptr<ResponseSlot> slot = nullptr);
    // Sends the body from its file in chunks; the slot is given back before the last chunk goes out.
    bool sendFileBody(Connection& connection, const AirPlayHTTPFileBody& body,
                      std::chrono::steady_clock::time_point deadline, ResponseSlot* slot, std::error_code& error);
    void logResponse(uint64_t connectionID, const std::string& result, const std::optional<std::string>& filename,
                     std::optional<std::chrono::system_clock::time_point> start, std::optional<double> prepare,
                     const std::string& method, AirPlayHTTPRequestSource source);
    void finishRequestLog(uint64_t connectionID, const std::string& result);
    void handleConnectionError(const std::error_code& error);
    // A routed connection failed while its answer was made (the peer reset it): "http connection failed", its
    // request log finished as "conn-fail"; the answer's own failed send ends it. On queue_.
    void connectionFailed(const std::shared_ptr<Connection>& connection, const std::error_code& error);
    AirPlayHTTPRequestSource requestSource(const Connection& connection) const;
    // Whether a refusal of this kind (its status, or "receive" for a head that never arrived) gets a line of its
    // own; otherwise it is counted. On queue_.
    bool logsRefusal(const std::string& kind);
    // The line "http refused requests" for those counted since the last one, if any. On queue_.
    void summariseRefusals();

    const std::filesystem::path directory_;
    const std::string token_;
    const std::string playlistFilename_;
    const std::weak_ptr<AirPlayHTTPSource> fileProvider_;
    const AirPlayHTTPServerOptions options_;
    platform::DispatchQueuePtr queue_;
    platform::DispatchQueuePtr responseQueue_;

    // On queue_:
    std::unique_ptr<platform::TCPListener> listener_;
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    std::map<uint64_t, AirPlayHTTPRequestLogContext> activeRequestLogs_;
    std::string advertisedHost_ = "127.0.0.1";  // read by requestSource on queue_ only
    uint16_t port_ = 0;
    struct RefusalTally {
        size_t logged = 0;
        uint64_t counted = 0;
        std::map<std::string, uint64_t> byKind;
        std::chrono::steady_clock::time_point since;
    } refusals_;

    // The I/O thread, started and joined on queue_. The wake pipe lives as long as the server, so any thread may
    // wake the loop.
    std::unique_ptr<platform::WakePipe> wake_;
    // Answered connections waiting for the I/O thread to linger over them; closed at once while no thread runs.
    std::mutex closingMutex_;
    std::vector<std::shared_ptr<Connection>> closing_;
    bool lingering_ = false;
    std::thread ioThread_;
    std::atomic<bool> ioStopping_{false};
    std::atomic<uint64_t> nextConnectionID_{1};
    // Response slots taken; shared with the slots, which may outlive the server by a moment.
    std::shared_ptr<std::atomic<size_t>> responding_ = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<std::atomic<size_t>> answersUnderWay_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace tavren
