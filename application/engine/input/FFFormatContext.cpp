#include "application/engine/input/FFFormatContext.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "application/engine/input/FFUtil.h"
#include "application/engine/input/NetworkServers.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tavren {

// MARK: - Custom I/O

FFIOContext::FFIOContext(ReadBlock readBlock, SeekBlock seekBlock)
    : readBlock_(std::move(readBlock)), seekBlock_(std::move(seekBlock)) {}

std::shared_ptr<FFIOContext> FFIOContext::make(ReadBlock readBlock, SeekBlock seekBlock, int64_t bufferSize) {
    if (bufferSize <= 0 || bufferSize > INT_MAX) return nullptr;
    std::shared_ptr<FFIOContext> io(new FFIOContext(std::move(readBlock), std::move(seekBlock)));
    auto* buffer = static_cast<unsigned char*>(av_malloc(size_t(bufferSize)));
    if (!buffer) return nullptr;
    io->avIOContext_ = avio_alloc_context(buffer, int(bufferSize), 0, io.get(), &FFIOContext::readPacket, nullptr,
                                          &FFIOContext::seek);
    if (!io->avIOContext_) {
        av_free(buffer);
        return nullptr;
    }
    io->avIOContext_->seekable = AVIO_SEEKABLE_NORMAL;
    return io;
}

FFIOContext::~FFIOContext() {
    if (avIOContext_) {
        av_freep(&avIOContext_->buffer);
        avio_context_free(&avIOContext_);
    }
}

int FFIOContext::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FFIOContext*>(opaque);
    if (!self || !buffer) return -1;
    if (!self->readBlock_) return AVERROR(EIO);
    try {
        return self->readBlock_(buffer, size);
    } catch (...) {
        return AVERROR(EIO);  // nothing throws across FFmpeg
    }
}

int64_t FFIOContext::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FFIOContext*>(opaque);
    if (!self) return -1;
    if (!self->seekBlock_) return AVERROR(ENOSYS);
    try {
        return self->seekBlock_(offset, whence);
    } catch (...) {
        return AVERROR(EIO);
    }
}

// MARK: - Options

namespace {

bool isTokenCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isSafeHeaderValue(const std::string& value) {
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

struct DictionaryOwner {
    AVDictionary* dictionary = nullptr;
    ~DictionaryOwner() { av_dict_free(&dictionary); }
};

// Scheme, host and port of an address, lower-cased ("http://host:80"); empty when it names no host.
std::string originOf(const char* text) {
    if (!text) return {};
    auto url = platform::URL::make(text);
    if (!url || !url->host() || url->host()->empty()) return {};
    std::string scheme = url->scheme(), host = *url->host();
    for (auto* part : {&scheme, &host})
        for (auto& c : *part) c = char(std::tolower(static_cast<unsigned char>(c)));
    const int port = url->port().value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : 0);
    return scheme + "://" + host + ":" + std::to_string(port);
}

// Opens whose headers carry a saved server's credentials: the origin they may go to, and FFmpeg's own opener, by
// format context. Every further open of such a media (an HLS segment or key, a playlist it names) passes through
// keepCredentialsHome, which lets the credentials go only to that origin and never lets a redirect take them
// elsewhere.
struct CredentialHome {
    std::string origin;
    int (*open)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
};
std::mutex credentialHomesMutex;
std::map<const AVFormatContext*, CredentialHome>& credentialHomes() {
    static auto* homes = new std::map<const AVFormatContext*, CredentialHome>();
    return *homes;
}

void forgetCredentialHome(const AVFormatContext* context) {
    std::lock_guard lock(credentialHomesMutex);
    credentialHomes().erase(context);
}

int keepCredentialsHome(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    CredentialHome home;
    {
        std::lock_guard lock(credentialHomesMutex);
        if (auto it = credentialHomes().find(s); it != credentialHomes().end()) home = it->second;
    }
    if (!home.open) return AVERROR(EINVAL);
    if (options) {
        if (home.origin.empty() || originOf(url) != home.origin)
            av_dict_set(options, "headers", nullptr, 0);  // another place: no credentials
        else
            av_dict_set(options, "max_redirects", "0", 0);  // the server's own place: no redirect takes them away
    }
    return home.open(s, pb, url, flags, options);
}

bool carriesAuthorization(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers)
        if (name.size() == 13 && strncasecmp(name.c_str(), "authorization", 13) == 0) return true;
    return false;
}

}  // namespace

// MARK: - Time-outs and cancels

namespace {
std::atomic<double> connectSeconds{15.0};
std::atomic<double> ioSeconds{30.0};

// The failure of the open under way on this thread (openInput runs on the FFmpeg queue; make() hands it back).
thread_local int openFailure = 0;
thread_local int readFault = 0;

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

double FFNetworkTimeouts::connect() { return connectSeconds.load(); }
double FFNetworkTimeouts::io() { return ioSeconds.load(); }
void FFNetworkTimeouts::set(double connect, double io) {
    connectSeconds.store(connect > 0 && std::isfinite(connect) ? connect : 15.0);
    ioSeconds.store(io > 0 && std::isfinite(io) ? io : 30.0);
}

void FFFormatContext::Interrupt::arm(double seconds) {
    deadline.store(steadyNanoseconds() + int64_t(seconds * 1e9));
}

bool FFFormatContext::Interrupt::shouldStop() const {
    if (cancelled.load()) return true;
    if (external && external->isCancelled()) return true;
    const int64_t limit = deadline.load();
    return limit != 0 && steadyNanoseconds() > limit;
}

int FFFormatContext::Interrupt::callback(void* opaque) {
    const auto* self = static_cast<const Interrupt*>(opaque);
    return self && self->shouldStop() ? 1 : 0;
}

const std::vector<std::string>& FFFormatContext::webProtocolWhitelist() {
    // HTTPS runs over TLS over TCP; HLS keys and segments may come through "crypto"; proxies through "httpproxy".
    static const std::vector<std::string> list{"http", "https", "tls", "tcp", "crypto", "httpproxy"};
    return list;
}

bool FFFormatContext::opensOverNetwork(const platform::URL& url) {
    const std::string scheme = url.scheme();
    return !scheme.empty() && !url.isFileURL();
}

std::string makeHTTPHeaderOption(const std::map<std::string, std::string>& headers) {
    std::string text;
    for (const auto& [name, value] : headers) {
        if (name.empty()) continue;
        bool token = true;
        for (unsigned char c : name) token = token && isTokenCharacter(c);
        if (!token || !isSafeHeaderValue(value)) continue;
        text += name + ": " + value + "\r\n";
    }
    return text;
}

std::optional<std::string> FFFormatContext::openPath(const platform::URL& url) {
    const std::string scheme = url.scheme();
    if (scheme.empty() || url.isFileURL()) return url.path();
    if (scheme == NetworkServers::scheme()) {
        auto servers = NetworkServers::shared();
        auto client = servers ? servers->serverClient(url) : nullptr;
        if (!client) return std::nullopt;
        auto address = client->address(url);
        if (!address) return std::nullopt;
        // FFmpeg's FTP reader sends the path as it stands, so it gets the name as the server knows it, not
        // percent-encoded; a name holding a line break would end the command early and is never sent.
        if (address->scheme() == "ftp") {
            auto decoded = platform::URL::percentDecode(address->absoluteString());
            if (!decoded) return std::nullopt;
            for (unsigned char c : *decoded)
                if (c < 0x20 || c == 0x7f) return std::nullopt;
            return decoded;
        }
        return address->absoluteString();
    }
    if (scheme.rfind("http", 0) != 0) {
        auto unescaped = platform::URL::percentDecode(url.absoluteString());
        return unescaped ? *unescaped : url.absoluteString();
    }
    return url.absoluteString();
}

namespace {
// Stands between FFmpeg and a custom byte stream while an open reads it: a read after the open's deadline (or its
// cancel) fails at once. The stream's own callbacks are back in place when it restores or ends.
class OpenDeadlineGuard {
public:
    OpenDeadlineGuard(AVIOContext* io, const FFFormatContext::Interrupt* interrupt)
        : io_(interrupt ? io : nullptr), interrupt_(interrupt) {
        if (!io_) return;
        readPacket_ = io_->read_packet;
        seek_ = io_->seek;
        opaque_ = io_->opaque;
        io_->read_packet = &OpenDeadlineGuard::read;
        if (seek_) io_->seek = &OpenDeadlineGuard::seek;
        io_->opaque = this;
    }
    ~OpenDeadlineGuard() { restore(); }
    OpenDeadlineGuard(const OpenDeadlineGuard&) = delete;
    OpenDeadlineGuard& operator=(const OpenDeadlineGuard&) = delete;
    // Gives the stream its own callbacks again (the stream may be gone after a failed open: it is left alone then).
    void restore() {
        if (!io_) return;
        if (io_->opaque == this) {
            io_->read_packet = readPacket_;
            io_->seek = seek_;
            io_->opaque = opaque_;
        }
        io_ = nullptr;
    }

private:
    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<OpenDeadlineGuard*>(opaque);
        if (self->interrupt_->shouldStop()) return AVERROR_EXIT;
        return self->readPacket_(self->opaque_, buffer, size);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<OpenDeadlineGuard*>(opaque);
        return self->seek_(self->opaque_, offset, whence);
    }
    AVIOContext* io_;
    const FFFormatContext::Interrupt* interrupt_;
    FFFormatContext::ReadPacketFn readPacket_ = nullptr;
    FFFormatContext::SeekFn seek_ = nullptr;
    void* opaque_ = nullptr;
};
}  // namespace

void FFFormatContext::openInput(AVIOContext* io, AVFormatContext*& context, const platform::URL& url,
                                const MediaOptions* userInfo, const IOHook& ioHook) {
    openInput(io, context, url, userInfo, ioHook, nullptr);
}

void FFFormatContext::openInput(AVIOContext* io, AVFormatContext*& context, const platform::URL& url,
                                const MediaOptions* userInfo, const IOHook& ioHook, Interrupt* interrupt) {
    openFailure = 0;
    readFault = 0;
    context = avformat_alloc_context();
    if (!context) {
        openFailure = AVERROR(ENOMEM);
        return;
    }
    if (io) {
        context->pb = io;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (interrupt) {
        context->interrupt_callback.callback = &Interrupt::callback;
        context->interrupt_callback.opaque = interrupt;
    }
    DictionaryOwner options;
    if (opensOverNetwork(url)) {
        // FFmpeg's own limit on a read that makes no progress, beside the deadline of each step.
        const auto microseconds = int64_t(FFNetworkTimeouts::io() * 1e6);
        av_dict_set_int(&options.dictionary, "rw_timeout", microseconds, 0);
    }
    // The protocols the media may reach (web-page media: no files, pipes or raw sockets).
    if (userInfo) {
        if (auto it = userInfo->find(protocolWhitelistKey); it != userInfo->end()) {
            const auto* list = std::any_cast<std::vector<std::string>>(&it->second);
            std::string joined;
            if (list)
                for (const auto& name : *list) {
                    if (name.empty() || name.find(',') != std::string::npos) continue;
                    joined += (joined.empty() ? "" : ",") + name;
                }
            // A whitelist that cannot be read allows nothing rather than everything.
            if (joined.empty()) joined = "none";
            av_dict_set(&options.dictionary, "protocol_whitelist", joined.c_str(), 0);
        }
    }

    // Credentials of a saved server.
    if (url.scheme() == NetworkServers::scheme()) {
        if (auto servers = NetworkServers::shared())
            if (auto client = servers->serverClient(url))
                if (auto credentials = client->userpassword(url)) {
                    if (credentials->first) av_dict_set(&options.dictionary, "ftp-user", credentials->first->c_str(), 0);
                    if (credentials->second)
                        av_dict_set(&options.dictionary, "ftp-password", credentials->second->c_str(), 0);
                }
    }
    // Extra HTTP headers given by the page the media came from.
    if (userInfo) {
        if (auto it = userInfo->find("http_headers"); it != userInfo->end()) {
            if (const auto* headers = std::any_cast<std::map<std::string, std::string>>(&it->second)) {
                const std::string joined = makeHTTPHeaderOption(*headers);
                if (!joined.empty()) av_dict_set(&options.dictionary, "headers", joined.c_str(), 0);
                if (!joined.empty() && carriesAuthorization(*headers)) {
                    // Credentials go to the server they belong to and nowhere else: no redirect is followed with
                    // them, and further opens elsewhere go without them.
                    av_dict_set(&options.dictionary, "max_redirects", "0", 0);
                    if (auto path = openPath(url)) {
                        std::lock_guard lock(credentialHomesMutex);
                        credentialHomes()[context] = {originOf(path->c_str()), context->io_open};
                    }
                    context->io_open = keepCredentialsHome;
                }
            }
        }
    }

    const auto path = openPath(url);
    if (!path) {
        forgetCredentialHome(context);
        avformat_free_context(context);
        context = nullptr;
        openFailure = AVERROR(ENOENT);
        return;
    }
    // An interrupted step fails with AVERROR_EXIT: a cancel says so, a deadline that passed is a time-out.
    auto interruptedFailure = [interrupt](int code) {
        if (!interrupt || !interrupt->shouldStop()) return code;
        if (interrupt->cancelled.load() || (interrupt->external && interrupt->external->isCancelled()))
            return int(AVERROR_EXIT);
        return AVERROR(ETIMEDOUT);
    };
    // A byte stream of our own (the disk cache) answers each read as soon as a byte came, so a peer that sends a
    // byte now and then never lets a read run out of time: FFmpeg asks no interrupt of such a stream, so each of its
    // reads here asks the open's deadline first, and the open ends when it passed.
    OpenDeadlineGuard deadlineGuard(io, interrupt);
    // avformat_open_input frees the context on failure.
    if (interrupt) interrupt->arm(FFNetworkTimeouts::connect() + FFNetworkTimeouts::io());
    AVFormatContext* opening = context;
    if (const int opened = avformat_open_input(&context, path->c_str(), nullptr, &options.dictionary); opened < 0) {
        openFailure = readFault ? readFault : interruptedFailure(opened);
        forgetCredentialHome(opening);
        context = nullptr;
        if (interrupt) interrupt->disarm();
        return;
    }
    if (ioHook) {
        deadlineGuard.restore();
        if (!context->pb) {
            forgetCredentialHome(context);
            avformat_close_input(&context);
            openFailure = AVERROR(EIO);
            return;
        }
        auto callbacks = ioHook(context->pb);
        context->pb->read_packet = callbacks.first;
        context->pb->seek = callbacks.second;
    }
    bool disableNetworkCache = FFUtil::disableNetworkVolumeIOCache();
    if (userInfo)
        if (auto it = userInfo->find(disableNetworkVolumeIOCacheKey); it != userInfo->end())
            if (const auto* given = std::any_cast<bool>(&it->second)) disableNetworkCache = *given;
    if (disableNetworkCache && (url.scheme().empty() || url.isFileURL()))
        FFUtil::disableNetworkCache(context);
    if (interrupt) interrupt->arm(FFNetworkTimeouts::io());
    if (const int found = avformat_find_stream_info(context, nullptr); found < 0 || (interrupt && interrupt->shouldStop())) {
        openFailure = readFault ? readFault : interruptedFailure(found < 0 ? found : int(AVERROR_EXIT));
        deadlineGuard.restore();
        forgetCredentialHome(context);
        avformat_close_input(&context);
    }
    deadlineGuard.restore();
    if (interrupt) interrupt->disarm();
}

std::shared_ptr<FFFormatContext> FFFormatContext::make(const platform::URL& url, const MediaOptions* userInfo,
                                                       std::shared_ptr<FFIOContext> ioContext, IOHook ioHook) {
    ffmpegSetUpOnce();
    auto interrupt = std::make_unique<Interrupt>();
    if (userInfo)
        if (auto it = userInfo->find(cancellationKey); it != userInfo->end())
            if (const auto* given = std::any_cast<std::shared_ptr<FFCancellation>>(&it->second))
                interrupt->external = *given;
    AVFormatContext* context = nullptr;
    AVIOContext* io = ioContext ? ioContext->avIOContext() : nullptr;
    // A custom byte stream of a network URL (the disk cache) may wait on the peer too: it stays off the queue.
    const bool overNetwork = opensOverNetwork(url);
    int failure = 0;
    auto open = [&] {
        openInput(io, context, url, userInfo, ioHook, interrupt.get());
        failure = context ? 0 : (openFailure ? openFailure : AVERROR_UNKNOWN);
    };
    if (overNetwork || ffmpegQueue()->isCurrent())
        open();
    else
        ffmpegQueue()->sync(open);
    openFailure = failure;
    if (!context) return nullptr;

    std::shared_ptr<FFFormatContext> owner(new FFFormatContext());
    owner->context_ = context;
    owner->interrupt_ = std::move(interrupt);
    owner->overNetwork_ = overNetwork;
    owner->ioContext_ = std::move(ioContext);
    if (context->streams && context->nb_streams > 0)
        owner->streams_.assign(context->streams, context->streams + context->nb_streams);
    owner->duration_ = context->duration == AV_NOPTS_VALUE ? 0 : double(context->duration) / AV_TIME_BASE;
    owner->startTime_ = context->start_time == AV_NOPTS_VALUE ? 0 : double(context->start_time) / AV_TIME_BASE;
    return owner;
}

int FFFormatContext::lastOpenError() { return openFailure; }

const int FFFormatContext::wrongPartError = FFERRTAG('P', 'A', 'R', 'T');

void FFFormatContext::noteReadFault(int code) { readFault = code; }

void FFFormatContext::clearLastOpenError() { openFailure = 0; }

bool FFFormatContext::hasMediaPackets(const std::string& path) {
    ffmpegSetUpOnce();
    bool found = false;
    auto look = [&] {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return;
        AVPacket* packet = av_packet_alloc();
        // A few hundred packets at most: subtitles, attachments and empty packets may come first.
        for (int i = 0; packet && i < 256 && !found; ++i) {
            if (av_read_frame(context, packet) < 0) break;
            if (packet->stream_index >= 0 && unsigned(packet->stream_index) < context->nb_streams && packet->size > 0) {
                const auto type = context->streams[packet->stream_index]->codecpar->codec_type;
                found = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
    };
    if (ffmpegQueue()->isCurrent())
        look();
    else
        ffmpegQueue()->sync(look);
    return found;
}

FFFormatContext::~FFFormatContext() {
    // Nothing waits on a peer any more: the close only lets go of the connection.
    if (interrupt_) interrupt_->cancelled.store(true);
    auto close = [this] {
        forgetCredentialHome(context_);
        avformat_close_input(&context_);
    };
    if (overNetwork_ || ffmpegQueue()->isCurrent())
        close();
    else
        ffmpegQueue()->sync(close);
}

void FFFormatContext::cancel() {
    if (interrupt_) interrupt_->cancelled.store(true);
}

std::shared_ptr<FFFrame> FFFormatContext::readFrame(FFReadStatus& status) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        status = FFReadStatus::failed;
        return nullptr;
    }
    std::shared_ptr<FFFrame> frame;
    if (interrupt_ && interrupt_->cancelled.load()) {
        av_packet_free(&packet);
        status = FFReadStatus::failed;
        return nullptr;
    }
    if (interrupt_) interrupt_->arm(FFNetworkTimeouts::io());
    int result;
    {
        std::lock_guard<std::mutex> demux(demuxMutex());
        result = av_read_frame(context_, packet);
    }
    const bool interrupted = interrupt_ && interrupt_->shouldStop();
    if (interrupt_) interrupt_->disarm();
    if (result < 0 && (interrupted || result == AVERROR_EXIT || result == AVERROR(ETIMEDOUT))) {
        status = FFReadStatus::failed;  // cancelled, or the peer stalled past the time-out
    } else if (result == AVERROR(EAGAIN)) {
        status = FFReadStatus::again;
    } else if (result == AVERROR_EOF) {
        status = FFReadStatus::endOfFile;
    } else if (result < 0) {
        AVIOContext* pb = context_->pb;
        status = (pb && !avio_feof(pb) && pb->error == 0) ? FFReadStatus::failed : FFReadStatus::endOfFile;
    } else if (packet->stream_index >= 0 && size_t(packet->stream_index) < streams_.size() &&
               streams_[size_t(packet->stream_index)]) {
        AVStream* stream = streams_[size_t(packet->stream_index)];
        frame = FFFrame::make(packet, stream);
        frame->ptsToTime = std::make_shared<PtsToTime>(stream->time_base, startTime());
    }
    av_packet_free(&packet);
    return frame;
}

}  // namespace tavren
