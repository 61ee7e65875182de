#include "application/engine/input/FFFormatContext.h"

#include <climits>
#include <cstring>

#include "application/engine/input/FFUtil.h"
#include "application/engine/input/NetworkServers.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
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

}  // namespace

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
        return address->absoluteString();
    }
    if (scheme.rfind("http", 0) != 0) {
        auto unescaped = platform::URL::percentDecode(url.absoluteString());
        return unescaped ? *unescaped : url.absoluteString();
    }
    return url.absoluteString();
}

void FFFormatContext::openInput(AVIOContext* io, AVFormatContext*& context, const platform::URL& url,
                                const MediaOptions* userInfo, const IOHook& ioHook) {
    context = avformat_alloc_context();
    if (!context) return;
    if (io) {
        context->pb = io;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    DictionaryOwner options;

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
            }
        }
    }

    const auto path = openPath(url);
    if (!path) {
        avformat_free_context(context);
        context = nullptr;
        return;
    }
    // avformat_open_input frees the context on failure.
    if (avformat_open_input(&context, path->c_str(), nullptr, &options.dictionary) < 0) {
        context = nullptr;
        return;
    }
    if (ioHook) {
        if (!context->pb) {
            avformat_close_input(&context);
            return;
        }
        auto callbacks = ioHook(context->pb);
        context->pb->read_packet = callbacks.first;
        context->pb->seek = callbacks.second;
    }
    if (FFUtil::disableNetworkVolumeIOCache() && (url.scheme().empty() || url.isFileURL()))
        FFUtil::disableNetworkCache(context);
    if (avformat_find_stream_info(context, nullptr) < 0) avformat_close_input(&context);
}

std::shared_ptr<FFFormatContext> FFFormatContext::make(const platform::URL& url, const MediaOptions* userInfo,
                                                       std::shared_ptr<FFIOContext> ioContext, IOHook ioHook) {
    ffmpegSetUpOnce();
    AVFormatContext* context = nullptr;
    AVIOContext* io = ioContext ? ioContext->avIOContext() : nullptr;
    auto open = [&] { openInput(io, context, url, userInfo, ioHook); };
    if (ffmpegQueue()->isCurrent())
        open();
    else
        ffmpegQueue()->sync(open);
    if (!context) return nullptr;

    std::shared_ptr<FFFormatContext> owner(new FFFormatContext());
    owner->context_ = context;
    owner->ioContext_ = std::move(ioContext);
    if (context->streams && context->nb_streams > 0)
        owner->streams_.assign(context->streams, context->streams + context->nb_streams);
    owner->duration_ = context->duration == AV_NOPTS_VALUE ? 0 : double(context->duration) / AV_TIME_BASE;
    owner->startTime_ = context->start_time == AV_NOPTS_VALUE ? 0 : double(context->start_time) / AV_TIME_BASE;
    return owner;
}

FFFormatContext::~FFFormatContext() {
    auto close = [this] { avformat_close_input(&context_); };
    if (ffmpegQueue()->isCurrent())
        close();
    else
        ffmpegQueue()->sync(close);
}

std::shared_ptr<FFFrame> FFFormatContext::readFrame(FFReadStatus& status) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        status = FFReadStatus::failed;
        return nullptr;
    }
    std::shared_ptr<FFFrame> frame;
    const int result = av_read_frame(context_, packet);
    if (result == AVERROR(EAGAIN)) {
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
