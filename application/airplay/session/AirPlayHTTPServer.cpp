/*
 * Serves one presentation's playlist and media files over HTTP from a directory, under a random
 * token in the path. One I/O thread accepts connections, collects request heads and later closes
 * answered sockets. It passes complete heads to a serial queue, which owns the connection table,
 * the request logs and the refusal counts. Valid requests claim a slot and move to a concurrent
 * queue, where the file is awaited and sent, and the result is posted back to the serial queue.
 * Answered connections return to the I/O thread through a mutex-guarded list. A stop joins the I/O
 * thread before it drops the listener.
 */
#include "application/airplay/session/AirPlayHTTPServer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <vector>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "platform/crypto/Cipher.h"
#include "platform/network/Socket.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

namespace {

// Rounds to milliseconds, so 1.23456 becomes "1.235s".
std::string durationText(double seconds) {
    char buffer[64];
    platform::cSnprintf(buffer, sizeof buffer, "%.3fs", seconds);
    std::string text(buffer);
    for (char& c : text)
        if (c == ',') c = '.';  // never the locale's decimal comma
    return text;
}

double secondsSince(std::chrono::system_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
}

// Collects the differences of all bytes instead of leaving at the first one, so the time taken
// does not tell how many leading characters matched. Only a length mismatch returns early, and the
// token's length is fixed by its format.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string errorText(const std::error_code& error) { return error.message(); }

// The peer went away: broken pipe, reset, not connected, refused.
bool isDisconnection(const std::error_code& error) {
    // Error numbers can be compared with the errno constants only in these two categories; the
    // same value in another category means something else.
    if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
    int e = error.value();
    return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ECONNREFUSED;
}

// Declared ahead of its definition because send uses it, and a free function because an answer may
// finish after the server object is gone and is still logged then.
void logSentResponse(const std::string& result, const std::optional<std::string>& filename,
                     std::optional<std::chrono::system_clock::time_point> start, std::optional<double> prepare,
                     const std::string& method, AirPlayHTTPRequestSource source);

}  // namespace

std::string_view airPlayHTTPRequestSourceName(AirPlayHTTPRequestSource source) {
    return source == AirPlayHTTPRequestSource::local ? "local" : "remote";
}

// One claimed response slot, given back once: before the answer's last bytes leave (so a peer holding its whole
// answer finds the slot free again), or when the response's work ends without an answer.
class AirPlayHTTPServer::ResponseSlot {
public:
    // claim has already raised counter_ when this runs, so only underWay_ is counted here. The two
    // part ways later: counter_ drops at release, underWay_ only at destruction.
    ResponseSlot(std::shared_ptr<std::atomic<size_t>> counter, std::shared_ptr<std::atomic<size_t>> underWay)
        : counter_(std::move(counter)), underWay_(std::move(underWay)) {
        ++*underWay_;
    }
    ~ResponseSlot() {
        release();
        --*underWay_;
    }
    ResponseSlot(const ResponseSlot&) = delete;
    ResponseSlot& operator=(const ResponseSlot&) = delete;
    // A slot while fewer than `limit` are taken, else nothing.
    static std::shared_ptr<ResponseSlot> claim(const std::shared_ptr<std::atomic<size_t>>& counter, size_t limit,
                                               const std::shared_ptr<std::atomic<size_t>>& underWay) {
        // If another thread changes the counter between the load and the exchange, the exchange
        // fails, reloads `taken` and the limit is checked again. With a limit of 4 and 3 taken,
        // two racing claims therefore end with one slot and one null.
        size_t taken = counter->load();
        do {
            if (taken >= limit) return nullptr;
        } while (!counter->compare_exchange_weak(taken, taken + 1));
        return std::make_shared<ResponseSlot>(counter, underWay);
    }
    // The exchange makes a second call harmless: the send path releases early and the destructor
    // releases again, yet the counter drops once.
    void release() {
        if (!released_.exchange(true)) --*counter_;
    }

private:
    // Shared with the server, so a slot held by a block that outlives the server still has a
    // counter to give back to.
    std::shared_ptr<std::atomic<size_t>> counter_;
    std::shared_ptr<std::atomic<size_t>> underWay_;  // the slot object lives until its answer's end is logged
    std::atomic<bool> released_{false};
};

// Passed between threads through shared pointers. The I/O thread alone uses the head fields while
// the request is being received; the serial queue and one response thread then use the socket, and
// the two atomics carry news across threads.
struct AirPlayHTTPServer::Connection {
    uint64_t id = 0;
    std::unique_ptr<platform::TCPConnection> socket;
    std::string head;
    // Length of the head at the last search for its end, so each new piece is searched without
    // rescanning everything before it.
    size_t searchedUpTo = 0;
    std::chrono::steady_clock::time_point acceptedAt;
    // Set by a stop. A response thread checks it before sending and between file chunks, so a long
    // body ends early.
    std::atomic<bool> cancelled{false};
    // Its answer is on its way to the lingering close (or it was cancelled): the I/O thread watches it no longer.
    std::atomic<bool> answered{false};
};

// The server has to be owned by a shared_ptr from the beginning, because start and the request
// handlers take weak references from weak_from_this.
std::shared_ptr<AirPlayHTTPServer> AirPlayHTTPServer::make(std::filesystem::path directory,
                                                          std::string playlistFilename,
                                                          std::weak_ptr<AirPlayHTTPSource> fileProvider,
                                                          AirPlayHTTPServerOptions options) {
    return std::shared_ptr<AirPlayHTTPServer>(
        new AirPlayHTTPServer(std::move(directory), std::move(playlistFilename), std::move(fileProvider),
                              std::move(options)));
}

// The token is drawn once per object, so a stop followed by a start keeps the path of the URL
// while the port may change. The serial queue guards the server's tables; the concurrent one runs
// answers, which may wait for files, so one slow file does not hold up the routing of other
// requests.
AirPlayHTTPServer::AirPlayHTTPServer(std::filesystem::path directory, std::string playlistFilename,
                                     std::weak_ptr<AirPlayHTTPSource> fileProvider, AirPlayHTTPServerOptions options)
    : directory_(std::move(directory)),
      token_(makeToken()),
      playlistFilename_(std::move(playlistFilename)),
      fileProvider_(std::move(fileProvider)),
      options_(std::move(options)),
      queue_(platform::DispatchQueue::makeSerial("Tavren.AirPlay.HTTPServer")),
      responseQueue_(platform::DispatchQueue::makeConcurrent("Tavren.AirPlay.HTTPServer.Response",
                                                             platform::QoS::userInitiated)),
      wake_(std::make_unique<platform::WakePipe>()) {}

AirPlayHTTPServer::~AirPlayHTTPServer() {
    // Owners stop the server first; this only makes sure the I/O thread never outlives it.
    ioStopping_ = true;
    // Without the wake the thread could sit in poll for up to a second before it saw the flag. The
    // flag is set first so that the woken loop finds it.
    if (wake_) wake_->wake();
    if (ioThread_.joinable()) ioThread_.join();
}

// Formats 16 random bytes as an upper-case version 4 UUID. The masks fix the version and variant
// bits: a byte 6 of 0xAB becomes 0x4B and a byte 8 of 0x12 becomes 0x92. The other 122 bits stay
// random.
std::string AirPlayHTTPServer::makeToken() {
    auto bytes = platform::secureRandomBytes(16);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Matches the ending case-sensitively; a name with another ending is sent as plain bytes.
std::string AirPlayHTTPServer::contentType(std::string_view name) {
    if (name.ends_with(".m3u8")) return "application/vnd.apple.mpegurl";
    if (name.ends_with(".vtt")) return "text/vtt; charset=utf-8";
    if (name.ends_with(".mp4") || name.ends_with(".m4s")) return "video/mp4";
    if (name.ends_with(".ts")) return "video/mp2t";
    return "application/octet-stream";
}

// Both hosts are stripped of IPv6 brackets and lower-cased before the comparison, so "[::1]"
// matches "::1". A peer that shows the advertised address also counts as local, since a request
// this machine makes to its own playback URL can arrive from that address.
bool AirPlayHTTPServer::isLocalHost(std::string_view host, std::string_view advertisedHost) {
    auto normal = [](std::string_view text) {
        while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    std::string h = normal(host);
    if (h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
    return h == normal(advertisedHost);
}

// A socket that cannot name its peer counts as local. The result goes into the log lines and to
// the provider's wait for the file, and it does not decide whether a request is allowed.
AirPlayHTTPRequestSource AirPlayHTTPServer::requestSource(const Connection& connection) const {
    auto peer = connection.socket->peer();
    if (!peer) return AirPlayHTTPRequestSource::local;
    return isLocalHost(peer->host, advertisedHost_) ? AirPlayHTTPRequestSource::local
                                                    : AirPlayHTTPRequestSource::remote;
}

// Can be called on a running server: the earlier run is stopped first. Throws when no host can be
// advertised or no URL can be made. It waits on the serial queue, so it must not be called from
// that queue.
platform::URL AirPlayHTTPServer::start() {
    queue_->sync([this] { stopOnQueue(); });
    // Binding is synchronous: the listener is ready (or has failed) when listen() returns, so no start can go on
    // with a host it never resolved.
    auto listener = platform::TCPListener::listen(options_.listenAddress, 0, 1024);
    std::optional<std::string> host =
        options_.resolveAdvertisedHost ? options_.resolveAdvertisedHost() : std::optional(options_.listenAddress);
    // Nothing has been published at this point; the new listener is still a local and goes away
    // with the exception.
    if (!host || host->empty())
        throw AirPlayError(AirPlayError::Code::failedToStartLocalServer, "HTTPServer.start.missingAdvertisedHost");
    // Published in one block on the serial queue. The I/O thread may accept a connection at once,
    // but the blocks it posts run after this one and so find the listener, port and host in place.
    queue_->sync([&] {
        port_ = listener->port();
        listener_ = std::move(listener);
        advertisedHost_ = *host;
        ioStopping_ = false;
        {
            std::lock_guard lock(closingMutex_);
            lingering_ = true;
        }
        // The thread holds the server weakly; the destructor joins it before anything it touches goes away.
        ioThread_ = std::thread([this, weak = weak_from_this(), l = listener_.get(), fd = wake_->readFD()] {
            ioLoop(weak, l, fd);
        });
    });
    auto url = queue_->syncResult([this] { return playbackURL(); });
    if (!url) {
        stop();
        throw AirPlayError(AirPlayError::Code::failedToStartLocalServer, "HTTPServer.start.missingPlaylistURL");
    }
    return *url;
}

std::optional<platform::URL> AirPlayHTTPServer::playbackURL() {
    if (!listener_ || port_ == 0) return std::nullopt;
    std::string host = advertisedHost_.find(':') != std::string::npos ? "[" + advertisedHost_ + "]" : advertisedHost_;
    return platform::URL::make("http://" + host + ":" + std::to_string(port_) + "/" + token_ + "/" +
                               platform::URL::percentEncode(playlistFilename_, platform::URL::kPathSegmentAllowed));
}

// A sync onto the queue one is already running on would deadlock, so a call from that queue does
// the work directly.
void AirPlayHTTPServer::stop() {
    if (platform::DispatchQueue::currentLabel() == queue_->label())
        stopOnQueue();
    else
        queue_->sync([this] { stopOnQueue(); });
}

// Runs on the serial queue and may be called when nothing is running. Joining here cannot
// deadlock, because the I/O thread posts to this queue without waiting for it. Blocks it posted
// earlier run after this one, and handleRequest and sendError then find their connection gone from
// the table.
void AirPlayHTTPServer::stopOnQueue() {
    // The ids are copied first because finishRequestLog erases from the map this loop walks.
    std::vector<uint64_t> open;
    for (const auto& [id, context] : activeRequestLogs_) open.push_back(id);
    for (uint64_t id : open) finishRequestLog(id, "cancelled");
    std::vector<std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(closingMutex_);
        // Cleared under the same lock as the swap, so a connection finishing later sees that
        // nobody will linger for it and is closed by closeWhenDone itself.
        lingering_ = false;
        closing.swap(closing_);
    }
    for (auto& c : closing) c->socket->close();
    if (ioThread_.joinable()) {
        ioStopping_ = true;
        wake_->wake();
        ioThread_.join();
    }
    // Only after the join, since the I/O thread works on a raw pointer to this listener.
    listener_.reset();
    port_ = 0;
    // Writes out refusals counted since the last summary, which would otherwise wait for a further
    // refusal to be reported.
    summariseRefusals();
    // Response threads may still hold these connections. The flag makes them give up at their next
    // check, and cancelling the socket is meant for the ones already inside a send.
    for (auto& [id, connection] : connections_) {
        connection->cancelled = true;
        connection->socket->cancel();
    }
    connections_.clear();
}

// Each turn polls the sockets, then handles lingering, waiting and receiving connections, and
// accepts newcomers last. New entries join a list only after that list's poll results were used,
// because the results are matched to the entries by position. Anything touching the server's
// tables is posted to the serial queue with a weak reference.
void AirPlayHTTPServer::ioLoop(std::weak_ptr<AirPlayHTTPServer> weakSelf, platform::TCPListener* listener,
                               int wakeFD) {
    // Owned by this thread: the connections still receiving their heads, and the answered ones lingering before
    // they close (oldest first).
    std::vector<std::shared_ptr<Connection>> receiving;
    // An answered connection whose write side is shut. Closing a TCP socket with unread input can
    // send a reset that destroys the answer before the peer has read it, so input is drained for a
    // while before the close.
    struct Lingering {
        std::shared_ptr<Connection> connection;
        std::chrono::steady_clock::time_point until;
        size_t drained = 0;
    };
    std::deque<Lingering> lingering;
    // Routed connections waiting for their answers: watched for a failure (a reset by the peer) until answered.
    std::vector<std::shared_ptr<Connection>> waiting;
    const auto lingerTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.lingerSeconds));
    // One read can take as much as a whole permitted head.
    std::vector<uint8_t> chunk(maxHeadBytes);
    const auto headTimeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.headTimeoutSeconds));
    // A quarter of the receiving limit, but at least one: a limit of 64 gives batches of 16, and a
    // limit of 3 gives 1 instead of 0.
    const size_t acceptBatch = std::max<size_t>(1, options_.maxReceivingConnections / 4);

    while (!ioStopping_) {
        std::vector<pollfd> fds;
        // The positions matter below: index 0 is the wake pipe, index 1 the listener, and
        // receiving connections start at 2. The lingering and waiting groups follow at the offsets
        // remembered here.
        fds.push_back({wakeFD, POLLIN, 0});
        fds.push_back({listener->fd(), POLLIN, 0});
        for (const auto& c : receiving) fds.push_back({c->socket->fd(), POLLIN, 0});
        const size_t lingeringFrom = fds.size();
        for (const auto& l : lingering) fds.push_back({l.connection->socket->fd(), POLLIN, 0});
        const size_t waitingFrom = fds.size();
        for (const auto& w : waiting) fds.push_back({w->socket->fd(), 0, 0});  // errors and hang-ups only
        auto now = std::chrono::steady_clock::now();
        int timeout = 1000;
        for (const auto& c : receiving) {
            // The cast drops fractions, so with 0.4 ms left it gives 0 and poll would return again
            // and again until the deadline; the added millisecond avoids that. A deadline already
            // past clamps to 0, and no wait exceeds the starting 1000 ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->acceptedAt + headTimeout - now).count();
            timeout = std::clamp<int>(static_cast<int>(left) + 1, 0, timeout);
        }
        if (!lingering.empty()) {  // the oldest ends first
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lingering.front().until - now).count();
            timeout = std::clamp<int>(static_cast<int>(left) + 1, 0, timeout);
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll goes on with the turn: the revents fields were initialised to zero,
        // so nothing looks ready and only the deadlines are checked.
        if (ready < 0 && errno != EINTR) break;
        if (ioStopping_) break;
        if (fds[0].revents) wake_->drain();

        {
            now = std::chrono::steady_clock::now();
            std::deque<Lingering> still;
            // Entries past their time are closed even if more input is ready. The `drained` count
            // stays with the entry between turns, so it covers the whole linger.
            for (size_t i = 0; i < lingering.size(); ++i) {
                auto& l = lingering[i];
                bool done = now >= l.until;
                if (!done && fds[lingeringFrom + i].revents)
                    done = l.connection->socket->drainAvailable(l.drained, size_t(1) << 20);
                if (done)
                    l.connection->socket->close();
                else
                    still.push_back(std::move(l));
            }
            lingering = std::move(still);
            std::vector<std::shared_ptr<Connection>> arrived;
            {
                // The swap keeps the lock short, so threads finishing an answer hardly wait.
                // Arrivals are appended after the loop above because they had no place in this
                // turn's poll.
                std::lock_guard lock(closingMutex_);
                arrived.swap(closing_);
            }
            for (auto& c : arrived) lingering.push_back(Lingering{std::move(c), now + lingerTime});
            // Above the limit the oldest are closed before their time, which bounds the sockets
            // held by peers that have already been answered.
            while (lingering.size() > options_.maxLingeringConnections) {
                lingering.front().connection->socket->close();
                lingering.pop_front();
            }
        }

        {
            std::vector<std::shared_ptr<Connection>> stillWaiting;
            for (size_t i = 0; i < waiting.size(); ++i) {
                auto& c = waiting[i];
                // closeWhenDone sets `answered` before it hands the connection over, so one just
                // taken into the lingering list is dropped from this one in the same turn.
                if (c->answered || c->cancelled) continue;
                if (!(fds[waitingFrom + i].revents & (POLLERR | POLLHUP))) {
                    stillWaiting.push_back(c);
                    continue;
                }
                int code = 0;
                socklen_t length = sizeof code;
                // A hang-up may leave no pending socket error. It is then reported as a reset,
                // which isDisconnection recognises, so the provider still hears of it.
                if (::getsockopt(c->socket->fd(), SOL_SOCKET, SO_ERROR, &code, &length) != 0 || code == 0)
                    code = ECONNRESET;
                std::error_code error(code, std::system_category());
                // The connection is not put back into the waiting list, so the failure is reported
                // once and the lasting hang-up does not make every later poll return at once.
                queue_->async([weakSelf, c, error] {
                    if (auto self = weakSelf.lock()) self->connectionFailed(c, error);
                });
            }
            waiting = std::move(stillWaiting);
        }

        std::vector<std::shared_ptr<Connection>> still;
        still.reserve(receiving.size());
        now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < receiving.size(); ++i) {
            auto& c = receiving[i];
            short revents = fds[i + 2].revents;
            if (revents == 0) {
                // The limit runs from acceptance, not from the last byte, so a peer sending one
                // byte at a time gains no extra time. It is checked when the socket is quiet;
                // input that is ready is read first.
                if (now - c->acceptedAt >= headTimeout) {
                    queue_->async([weakSelf, c] {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        if (self->logsRefusal("receive"))
                            airPlayLog("http receive failed",
                                       AirPlayLogFields{{"error", std::string("head not complete before the time-out")}},
                                       std::nullopt, false);
                        c->socket->cancel();
                        self->connections_.erase(c->id);
                    });
                } else {
                    still.push_back(c);
                }
                continue;
            }
            std::error_code error;
            long n = c->socket->receiveSome(chunk, error);
            // Readiness without data is not a failure; the connection stays for the next turn.
            if (n < 0 && (error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block)) {
                still.push_back(c);
                continue;
            }
            if (n < 0) {
                queue_->async([weakSelf, c, error] {
                    auto self = weakSelf.lock();
                    if (!self) return;
                    if (self->logsRefusal("receive"))
                        airPlayLog("http receive failed", AirPlayLogFields{{"error", errorText(error)}}, std::nullopt,
                                   false);
                    self->handleConnectionError(error);
                    c->socket->cancel();
                    self->connections_.erase(c->id);
                });
                continue;
            }
            if (n == 0) {  // the peer finished sending before the head was complete
                // The peer may have closed only its sending side and still be reading, so it gets
                // a 400 rather than a bare close.
                queue_->async([weakSelf, c] {
                    if (auto self = weakSelf.lock()) self->sendError(c, 400, "GET", std::nullopt);
                });
                continue;
            }
            c->head.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
            // Checked before the search for the end, so input over the limit is refused even if it
            // holds a complete head. Exactly maxHeadBytes is still accepted.
            if (c->head.size() > maxHeadBytes) {
                queue_->async([weakSelf, c] {
                    if (auto self = weakSelf.lock()) self->sendError(c, 431, "GET", std::nullopt);
                });
                continue;
            }
            // The four-byte terminator can be split between reads, so the search starts three
            // bytes back. If 100 bytes ended in CR LF CR, the next search begins at 97 and finds
            // the end once the last LF arrives.
            size_t from = c->searchedUpTo >= 3 ? c->searchedUpTo - 3 : 0;
            size_t end = c->head.find("\r\n\r\n", from);
            c->searchedUpTo = c->head.size();
            if (end != std::string::npos) {
                // The blank line and whatever follows it are dropped: each connection serves one
                // request, and its body is not used. The buffer is freed now because the
                // connection may live on through a long answer.
                std::string head = c->head.substr(0, end);
                c->head.clear();
                c->head.shrink_to_fit();
                queue_->async([weakSelf, c, head = std::move(head)]() mutable {
                    if (auto self = weakSelf.lock()) self->handleRequest(c, std::move(head));
                });
                // From here the I/O thread reads nothing more from it until it lingers, and only
                // looks for errors and hang-ups.
                waiting.push_back(c);
                continue;
            }
            still.push_back(c);
        }
        receiving = std::move(still);

        if (fds[1].revents & POLLIN) {
            // A batch at a time: the heads already waiting on the connections accepted now are read on the next
            // turn, before newcomers can push them out.
            size_t batch = 0;
            while (batch++ < acceptBatch) {
                auto socket = listener->accept();
                if (!socket) break;
                if (receiving.size() >= options_.maxReceivingConnections && !receiving.empty()) {
                    // The oldest unfinished head makes room: a newcomer (the receiver) is always heard.
                    auto oldest = receiving.front();
                    receiving.erase(receiving.begin());
                    queue_->async([weakSelf, oldest] {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        if (self->logsRefusal("receive"))
                            airPlayLog("http receive failed",
                                       AirPlayLogFields{{"error", std::string("head not complete, closed for a newer "
                                                                              "connection")}}, std::nullopt, false);
                        oldest->socket->cancel();
                        self->connections_.erase(oldest->id);
                    });
                }
                auto c = std::make_shared<Connection>();
                // Ids are handed out on this thread alone and link the connection table with the
                // request logs.
                c->id = nextConnectionID_++;
                c->socket = std::move(socket);
                c->acceptedAt = std::chrono::steady_clock::now();
                receiving.push_back(c);
                // Posted before any block about this connection's head. The queue is serial, so
                // the connection is in the table by the time handleRequest looks it up.
                queue_->async([weakSelf, c] {
                    if (auto self = weakSelf.lock()) self->accepted(c);
                });
            }
        }
    }
    // Waiting connections are left alone here; they are still in the server's table, and
    // stopOnQueue cancels them after the join.
    for (auto& c : receiving) c->socket->cancel();
    for (auto& l : lingering) l.connection->socket->close();
}

void AirPlayHTTPServer::accepted(const std::shared_ptr<Connection>& connection) {
    if (!listener_) {  // stopped meanwhile
        connection->socket->cancel();
        return;
    }
    connections_[connection->id] = connection;
}

// Runs on the serial queue. Answers refusals itself and passes a request with the right token and
// a filename on to the response queue. An unknown connection means a stop or a failure came first,
// and nothing is sent.
void AirPlayHTTPServer::handleRequest(const std::shared_ptr<Connection>& connection, std::string head) {
    if (connection->cancelled || connections_.count(connection->id) == 0) return;
    auto request = AirPlayHTTPRequestParser::parse(head);
    if (!request) {
        sendError(connection, 400, "GET", std::nullopt);
        return;
    }
    // Only reads are served; nothing else reaches the presentation's files.
    if (!AirPlayHTTPRequest::isServedMethod(request->method)) {
        sendError(connection, 405, request->method, request->filename);
        return;
    }
    // A wrong token, a missing token and a missing filename all end in the same 404 below.
    if (request->token && constantTimeEqual(*request->token, token_) && request->filename) {
        AirPlayHTTPRequestLogContext context{request->method, *request->filename, requestSource(*connection),
                                             std::chrono::system_clock::now()};
        bool local = context.source == AirPlayHTTPRequestSource::local;
        airPlayLog("http request",
                   AirPlayLogFields{{"method", context.method != "GET" ? std::optional<AirPlayLogValue>(context.method)
                                                                       : std::nullopt},
                                    {"file", context.filename},
                                    {"source", local ? std::optional<AirPlayLogValue>(std::string("local"))
                                                     : std::nullopt}}, std::nullopt, false);
        // The entry lets a stop or a lost connection log the end of this request; logResponse or
        // finishRequestLog removes it.
        activeRequestLogs_[connection->id] = context;
        std::weak_ptr<AirPlayHTTPServer> weakSelf = weak_from_this().lock();
        std::weak_ptr<Connection> weakConnection = connection;
        bool playlist = context.filename.ends_with(".m3u8");
        // Playlists and media share one counter, but playlists have the higher limit. With 8
        // requests allowed and 2 in reserve, the ninth media request gets a 503 while playlists
        // are taken until 10 are running, so slow media cannot shut them out.
        auto slot = ResponseSlot::claim(responding_, options_.maxRespondingRequests +
                                                         (playlist ? options_.playlistReserveRequests : 0),
                                      answersUnderWay_);
        if (!slot) return sendBusy(connection, context);
        // Weak references let a job that gets its turn after a stop end quietly. The slot travels
        // with the job, so an early return gives it back through its destructor.
        responseQueue_->async([weakSelf, weakConnection, request = std::move(*request), context, slot]() mutable {
            auto self = weakSelf.lock();
            auto c = weakConnection.lock();
            if (!self || !c) return;
            self->respondWithFile(c, std::move(request), std::move(context), std::move(slot));
        });
        return;
    }
    sendError(connection, 404, request->method, request->filename);
}

// Runs on a response thread and may block there while the provider waits for the file. Each way
// out goes through `answer`, which records the time since the request arrived as its preparation
// time.
void AirPlayHTTPServer::respondWithFile(const std::shared_ptr<Connection>& connection, AirPlayHTTPRequest request,
                                        AirPlayHTTPRequestLogContext context, std::shared_ptr<ResponseSlot> slot) {
    auto start = context.startedAt;
    auto answer = [&](AirPlayHTTPResponse response) {
        send(connection, std::move(response), request.method, context.filename, start, secondsSince(start), context,
             slot);
    };
    if (fileProvider_.expired()) return answer(AirPlayHTTPResponse::status(404));
    // Only the presentation's own names are ever looked up, so no request reaches another path.
    if (!HLSFileCatalog::isPresentationFile(context.filename)) return answer(AirPlayHTTPResponse::status(404));
    std::string path = (directory_ / context.filename).string();
    bool serve = false;
    if (auto provider = fileProvider_.lock()) {
        // A file known to be missing is a 404, while one not ready in time is a 503, which tells
        // the player that a later try may succeed.
        switch (provider->waitUntilFileReady(context.filename, context.source, options_.fileWaitSeconds)) {
        case AirPlayHTTPFileReadiness::ready: serve = true; break;
        case AirPlayHTTPFileReadiness::missing: return answer(AirPlayHTTPResponse::status(404));
        case AirPlayHTTPFileReadiness::timedOut: return answer(AirPlayHTTPResponse::status(503));
        }
    } else {
        // Reached when the provider went away after the check above; whatever is on disk then
        // decides.
        std::error_code ec;
        serve = std::filesystem::is_regular_file(path, ec);
        if (!serve) return answer(AirPlayHTTPResponse::status(404));
    }
    if (!serve) return;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    int64_t length = ec ? 0 : static_cast<int64_t>(size);
    std::optional<AirPlayHTTPByteRange> range;
    if (auto it = request.headers.find("range"); it != request.headers.end()) {
        range = AirPlayHTTPRequestParser::parseRange(it->second, length);
        if (!range) {
            auto response = AirPlayHTTPResponse::status(416);
            response.headers["Content-Range"] = "bytes */" + std::to_string(length);
            return answer(std::move(response));
        }
    }
    auto response = AirPlayHTTPResponder::response(path, request, contentType(context.filename), range);
    if (!response) return answer(AirPlayHTTPResponse::status(500));
    answer(std::move(*response));
}

// For refusals found while receiving or routing. Must run on the serial queue, as it uses the
// connection table and the refusal counts. Head and body go out in one sendNow, which takes no
// time-out, because waiting for a slow peer here would hold up every other request.
void AirPlayHTTPServer::sendError(const std::shared_ptr<Connection>& connection, int64_t status, std::string method,
                                  std::optional<std::string> filename) {
    if (connection->cancelled || connections_.count(connection->id) == 0) return;
    auto response = AirPlayHTTPResponse::status(status);
    std::string head = response.headData();
    bool withBody = method != "HEAD" && response.bodyLength() > 0;
    if (withBody && response.bodyData) head.append(reinterpret_cast<const char*>(response.bodyData->data()),
                                                   response.bodyData->size());
    // Asked once and reused below, since each call counts a refusal; both lines for this answer
    // are thus written or left out together.
    const bool logged = logsRefusal(std::to_string(status));
    if (logged)
        airPlayLog("http response",
                   AirPlayLogFields{{"status", response.statusCode},
                                    {"method", method != "GET" ? std::optional<AirPlayLogValue>(method) : std::nullopt},
                                    {"file", filename.value_or("nil")},
                                    {"bytes", withBody ? response.bodyLength() : int64_t(0)}}, std::nullopt, false);
    std::error_code error;
    if (!connection->socket->sendNow(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()), error)) {
        if (logged)
            airPlayLog("http send header failed", AirPlayLogFields{{"error", errorText(error)}}, std::nullopt, false);
        handleConnectionError(error);
        connection->answered = true;  // its own failure is logged here
        connection->socket->cancel();
    }
    connections_.erase(connection->id);
    closeWhenDone(connection);
}

// Answers on the serial queue, since there is no slot for a response thread. The request was
// already logged as begun, so its end is logged through logResponse with a preparation time of
// zero and does not count among the refusals.
void AirPlayHTTPServer::sendBusy(const std::shared_ptr<Connection>& connection,
                                 const AirPlayHTTPRequestLogContext& context) {
    std::string head = AirPlayHTTPResponse::status(503).headData();
    std::error_code error;
    std::string result = "503";
    if (!connection->socket->sendNow(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()), error)) {
        airPlayLog("http send header failed", AirPlayLogFields{{"error", errorText(error)}}, std::nullopt, false);
        handleConnectionError(error);
        connection->answered = true;  // its own failure is logged here
        connection->socket->cancel();
        result = "head-fail";
    }
    logResponse(connection->id, result, context.filename, context.startedAt, 0.0, context.method, context.source);
    connections_.erase(connection->id);
    closeWhenDone(connection);
}

// Called from the serial queue and from response threads, hence the mutex around the list.
// Shutting the write side tells the peer that the answer is complete, while the socket stays open
// for the I/O thread to drain. Once a stop has ended lingering, the socket is closed here.
void AirPlayHTTPServer::closeWhenDone(const std::shared_ptr<Connection>& connection) {
    connection->answered = true;
    connection->socket->shutdownWrite();
    {
        std::lock_guard lock(closingMutex_);
        if (lingering_) {
            closing_.push_back(connection);
            wake_->wake();
            return;
        }
    }
    connection->socket->close();
}

// Runs on a response thread, so it posts whatever touches the server's tables or the provider to
// the serial queue. The connection is handed over for closing first, and its result is logged
// afterwards.
void AirPlayHTTPServer::send(const std::shared_ptr<Connection>& connection, AirPlayHTTPResponse response,
                             const std::string& method, std::optional<std::string> filename,
                             std::optional<std::chrono::system_clock::time_point> start,
                             std::optional<double> prepare, std::optional<AirPlayHTTPRequestLogContext> context,
                             std::shared_ptr<ResponseSlot> slot) {
    std::string head = response.headData();
    bool withBody = method != "HEAD" && response.bodyLength() > 0;
    AirPlayHTTPRequestSource source = context ? context->source : AirPlayHTTPRequestSource::remote;
    if (response.statusCode >= 400 && (!filename || !start)) {
        int64_t bytes = withBody ? response.bodyLength() : 0;
        airPlayLog("http response",
                   AirPlayLogFields{{"status", response.statusCode},
                                    {"method", method != "GET" ? std::optional<AirPlayLogValue>(method) : std::nullopt},
                                    {"file", filename.value_or("nil")},
                                    {"bytes", bytes}}, std::nullopt, false);
    }
    std::weak_ptr<AirPlayHTTPServer> weakSelf = weak_from_this().lock();
    uint64_t id = connection->id;
    auto complete = [&](std::string result) {
        closeWhenDone(connection);
        // Captures the slot so that its object, and with it the count of answers under way, lasts
        // until the end is logged, even though the slot itself was released earlier.
        queue_->async([weakSelf, id, result, filename, start, prepare, method, source, slot] {
            // Every answer whose sending ends is logged, also one whose request log a stop (or its connection's
            // failure) already finished: that request then has a second "http response".
            auto self = weakSelf.lock();
            if (!self) return logSentResponse(result, filename, start, prepare, method, source);
            self->logResponse(id, result, filename, start, prepare, method, source);
            self->connections_.erase(id);
        });
    };
    if (connection->cancelled) return;  // the server stopped while the answer was prepared: nothing goes out
    std::error_code error;
    // The whole response, from its request's start, has a deadline besides the progress time-out of each send.
    double left = options_.responseDeadlineSeconds - (start ? secondsSince(*start) : 0.0);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::max(0.0, left)));
    // A small body goes out with its head in one send (one segment on the wire for a playlist).
    if (withBody && response.bodyData && response.bodyData->size() <= 65536) {
        head.append(reinterpret_cast<const char*>(response.bodyData->data()), response.bodyData->size());
        withBody = false;
    }
    if (!withBody && slot) slot->release();  // the head carries the answer's last bytes
    if (!connection->socket->sendAll(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()),
                                     options_.sendTimeoutSeconds, error, deadline)) {
        queue_->async([weakSelf, error] {
            if (auto self = weakSelf.lock()) {
                airPlayLog("http send header failed", AirPlayLogFields{{"error", errorText(error)}}, std::nullopt, false);
                self->handleConnectionError(error);
            }
        });
        connection->answered = true;  // its own failure is logged here
        connection->socket->cancel();
        return complete("head-fail");
    }
    if (withBody) {
        bool sent;
        if (response.bodyFile) {
            sent = sendFileBody(*connection, *response.bodyFile, deadline, slot.get(), error);
        } else {
            // An in-memory body goes out in a single call, so there is no later point before its
            // last bytes at which to release the slot.
            if (slot) slot->release();
            sent = connection->socket->sendAll(*response.bodyData, options_.sendTimeoutSeconds, error, deadline);
        }
        if (!sent) {
            queue_->async([weakSelf, error] {
                if (auto self = weakSelf.lock()) {
                    airPlayLog("http send body failed", AirPlayLogFields{{"error", errorText(error)}}, std::nullopt, false);
                    self->handleConnectionError(error);
                }
            });
            connection->answered = true;  // its own failure is logged here
            connection->socket->cancel();
            return complete("body-fail");
        }
    }
    complete(std::to_string(response.statusCode));
}

// Copies the file in chunks of up to 64 KiB, so large media never sits in memory whole. A body of
// 150000 bytes goes out as 65536, 65536 and 18928. Returns false with `error` set when the sending
// stops early; the head has gone out by then, so the caller can only cut the connection.
bool AirPlayHTTPServer::sendFileBody(Connection& connection, const AirPlayHTTPFileBody& body,
                                     std::chrono::steady_clock::time_point deadline, ResponseSlot* slot,
                                     std::error_code& error) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(body.length(), 65536)));
    int64_t sent = 0;
    while (sent < body.length()) {
        if (connection.cancelled) {
            error = std::make_error_code(std::errc::operation_canceled);
            return false;
        }
        long n = body.read(sent, chunk.data(), chunk.size());
        if (n < 0) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        if (n == 0) {  // the file shrank under the answer: the peer must not take a short body for a whole one
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
        // True only for the chunk that completes the body. In the 150000-byte example the slot is
        // released at 131072 + 18928, just before the third send, and a slow peer keeps it until
        // then.
        if (sent + n >= body.length() && slot) slot->release();
        if (!connection.socket->sendAll(std::span(chunk.data(), static_cast<size_t>(n)), options_.sendTimeoutSeconds,
                                        error, deadline))
            return false;
        sent += n;
    }
    return true;
}

// Runs on the serial queue. Erasing an entry that a stop or a connection failure already removed
// does nothing.
void AirPlayHTTPServer::logResponse(uint64_t connectionID, const std::string& result,
                                    const std::optional<std::string>& filename,
                                    std::optional<std::chrono::system_clock::time_point> start,
                                    std::optional<double> prepare, const std::string& method,
                                    AirPlayHTTPRequestSource source) {
    logSentResponse(result, filename, start, prepare, method, source);
    activeRequestLogs_.erase(connectionID);
}

namespace {

void logSentResponse(const std::string& result, const std::optional<std::string>& filename,
                     std::optional<std::chrono::system_clock::time_point> start, std::optional<double> prepare,
                     const std::string& method, AirPlayHTTPRequestSource source) {
    if (!filename || !start) return;  // the untimed answers were logged as they went out
    airPlayLog("http response",
               AirPlayLogFields{{"result", result != "200" ? std::optional<AirPlayLogValue>(result) : std::nullopt},
                                {"method", method != "GET" ? std::optional<AirPlayLogValue>(method) : std::nullopt},
                                {"file", *filename},
                                {"source", source == AirPlayHTTPRequestSource::local
                                               ? std::optional<AirPlayLogValue>(std::string("local"))
                                               : std::nullopt},
                                {"prepare", prepare ? durationText(*prepare) : std::string("-")},
                                {"total", durationText(secondsSince(*start))}}, std::nullopt, false);
}

}  // namespace

// Ends a request that has no finished answer, for example "cancelled" or "conn-fail". Removing the
// entry makes a second call for the same id do nothing. The context is copied first, because
// erasing invalidates the iterator.
void AirPlayHTTPServer::finishRequestLog(uint64_t connectionID, const std::string& result) {
    auto it = activeRequestLogs_.find(connectionID);
    if (it == activeRequestLogs_.end()) return;
    AirPlayHTTPRequestLogContext context = it->second;
    activeRequestLogs_.erase(it);
    airPlayLog("http response",
               AirPlayLogFields{
                   {"result", result != "200" ? std::optional<AirPlayLogValue>(result) : std::nullopt},
                   {"method", context.method != "GET" ? std::optional<AirPlayLogValue>(context.method) : std::nullopt},
                   {"file", context.filename},
                   {"source", context.source == AirPlayHTTPRequestSource::local
                                  ? std::optional<AirPlayLogValue>(std::string("local"))
                                  : std::nullopt},
                   {"duration", durationText(secondsSince(context.startedAt))}}, std::nullopt, false);
}

void AirPlayHTTPServer::connectionFailed(const std::shared_ptr<Connection>& connection, const std::error_code& error) {
    // The answer may have finished, or a stop may have come, between the I/O thread seeing the
    // error and this block running; the failure is then already dealt with.
    if (connection->cancelled || connection->answered || connections_.count(connection->id) == 0) return;
    airPlayLog("http connection failed", AirPlayLogFields{{"error", errorText(error)}}, std::nullopt, false);
    finishRequestLog(connection->id, "conn-fail");
    handleConnectionError(error);
    // Not cancelled: the answer being made fails on its own send, which logs it again and then removes the
    // connection.
}

// Writes the first refusals in full and only counts later ones, so a flood of bad requests cannot
// fill the log. With a limit of 3, the fourth refusal starts a count. No timer is involved: a
// summary is written when a refusal arrives after the interval has passed, or at a stop. Must run
// on the serial queue.
bool AirPlayHTTPServer::logsRefusal(const std::string& kind) {
    if (refusals_.logged < options_.refusalLinesLogged) {
        ++refusals_.logged;
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // The interval starts with the first counted refusal, not with the last summary, so quiet time
    // is not included in it.
    if (refusals_.counted == 0) refusals_.since = now;
    ++refusals_.counted;
    ++refusals_.byKind[kind];
    if (now - refusals_.since >= std::chrono::duration<double>(options_.refusalSummarySeconds)) summariseRefusals();
    return false;
}

// Writes one line with the total and the count per kind, such as "404:3,receive:5", and starts a
// new count. The number of fully logged lines is not reset, so later refusals go on being
// summarised.
void AirPlayHTTPServer::summariseRefusals() {
    if (refusals_.counted == 0) return;
    std::string kinds;
    for (const auto& [kind, count] : refusals_.byKind)
        kinds += (kinds.empty() ? "" : ",") + kind + ":" + std::to_string(count);
    const double over = std::chrono::duration<double>(std::chrono::steady_clock::now() - refusals_.since).count();
    airPlayLog("http refused requests",
               AirPlayLogFields{{"count", static_cast<int64_t>(refusals_.counted)},
                                {"kinds", kinds},
                                {"over", durationText(over)}}, std::nullopt, false);
    refusals_.counted = 0;
    refusals_.byKind.clear();
}

// Passes on only errors that mean the peer has gone. A file read error or a cancelled send stays
// between the server and its log, as does any failure once the provider no longer exists.
void AirPlayHTTPServer::handleConnectionError(const std::error_code& error) {
    if (!isDisconnection(error)) return;
    if (auto provider = fileProvider_.lock()) provider->httpConnectionDidFail(error);
}

}  // namespace tavren
