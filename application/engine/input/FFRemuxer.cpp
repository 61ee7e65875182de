#include "application/engine/input/FFRemuxer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace tavren {

FFMemIO::FFMemIO(uint8_t* bytes, int64_t capacity, bool writable) : bytes_(bytes), dataCapacity_(capacity) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!buffer) return;
    ioContext_ = avio_alloc_context(buffer, kIOBufferSize, writable ? 1 : 0, this, &FFMemIO::readCallback,
                                    writable ? &FFMemIO::writeCallback : nullptr, &FFMemIO::seekCallback);
    if (!ioContext_) av_free(buffer);
}

FFMemIO::~FFMemIO() {
    if (formatContext_) avformat_free_context(formatContext_);
    formatContext_ = nullptr;
    if (ioContext_) {
        av_freep(&ioContext_->buffer);
        avio_context_free(&ioContext_);
    }
}

int FFMemIO::readCallback(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<FFMemIO*>(opaque);
    if (!io || !io->bytes_ || !buffer || size < 0) return -1;
    const int64_t n = std::min<int64_t>(size, io->dataCapacity_ - io->dataOffset_);
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buffer, io->bytes_ + io->dataOffset_, size_t(n));
    io->dataOffset_ += n;
    io->lastAccessOffset_ = std::max(io->lastAccessOffset_, io->dataOffset_);
    return int(n);
}

int FFMemIO::writeCallback(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<FFMemIO*>(opaque);
    if (!io || !io->bytes_ || !buffer || size < 0) return -1;
    if (int64_t(size) > io->dataCapacity_ - io->dataOffset_) return AVERROR(ENOSPC);
    std::memcpy(io->bytes_ + io->dataOffset_, buffer, size_t(size));
    io->dataOffset_ += size;
    io->lastAccessOffset_ = std::max(io->lastAccessOffset_, io->dataOffset_);
    return size;
}

int64_t FFMemIO::seekCallback(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<FFMemIO*>(opaque);
    if (!io || !io->bytes_) return -1;
    if (whence & AVSEEK_SIZE) return io->dataCapacity_;
    io->dataOffset_ = std::clamp<int64_t>(offset, 0, io->dataCapacity_);
    return io->dataOffset_;
}

FFMemIOReader::FFMemIOReader(uint8_t* bytes, int64_t capacity) : FFMemIO(bytes, capacity, false) {
    packet_ = av_packet_alloc();
}

FFMemIOReader::~FFMemIOReader() {
    if (formatContext_) avformat_close_input(&formatContext_);
    av_packet_free(&packet_);
}

bool FFMemIOReader::open() {
    if (!ioContext_ || !packet_) return false;
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return false;
    context->pb = ioContext_;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&context, nullptr, nullptr, nullptr) < 0) return false;  // frees the context
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return false;
    }
    formatContext_ = context;
    return true;
}

FFMemIOWriter::~FFMemIOWriter() { finish(); }

bool FFMemIOWriter::finish() {
    if (!mainStream_ || finished_) return finished_;
    finished_ = true;
    const bool ok = av_write_trailer(formatContext_) >= 0;
    avio_flush(ioContext_);
    return ok && ioContext_->error >= 0;
}

bool FFMemIOWriter::open(const std::string& format, AVStream* source, AVDictionary** options) {
    if (!ioContext_ || formatContext_) return false;
    if (avformat_alloc_output_context2(&formatContext_, nullptr, format.c_str(), nullptr) < 0 || !formatContext_)
        return false;
    formatContext_->pb = ioContext_;
    formatContext_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* out = source ? avformat_new_stream(formatContext_, nullptr) : nullptr;
    if (!out || avcodec_parameters_copy(out->codecpar, source->codecpar) < 0) {
        std::printf("Failed to copy context from input to output stream codec context\n");
        return false;
    }
    out->codecpar->codec_tag = 0;
    out->time_base = source->time_base;
    if (avformat_write_header(formatContext_, options) < 0) return false;
    mainStream_ = out;
    return true;
}

bool FFMemIOWriter::write(const FFFramePtr& frame) {
    if (!mainStream_ || finished_ || !frame || !frame->packet() || !frame->stream) return false;
    AVPacket* packet = frame->packet();
    const AVRational from = frame->stream->time_base, to = mainStream_->time_base;
    const auto rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
    packet->pts = av_rescale_q_rnd(packet->pts, from, to, rounding);
    packet->dts = av_rescale_q_rnd(packet->dts, from, to, rounding);
    packet->duration = av_rescale_q(packet->duration, from, to);
    packet->pos = -1;
    packet->stream_index = mainStream_->index;
    if (av_write_frame(formatContext_, packet) < 0 || ioContext_->error < 0) {
        std::printf("Error muxing packet\n");
        return false;
    }
    return true;
}

FFRemuxer::FFRemuxer(platform::OSType codecType)
    : data_(size_t(kBufferSize), 0), codecType_(codecType),
      fileFormat_(codecType == 0x76703039 /* 'vp09' */ ? "webm" : "mov") {}

FFRemuxer::~FFRemuxer() {
    reader_.reset();
    writer_.reset();
}

int64_t FFRemuxer::bytesWritten() const { return writer_ ? writer_->lastAccessOffset() : 0; }

std::optional<std::vector<uint8_t>> FFRemuxer::configurationRecord(const FFFramePtr& frame) {
    if (!frame || !frame->stream) return std::nullopt;
    {
        FFMemIOWriter writer(data_.data(), kBufferSize);
        if (!writer.open(fileFormat_, frame->stream) || !writer.write(frame) || !writer.finish()) return std::nullopt;
    }
    FFMemIOReader reader(data_.data(), kBufferSize);
    if (!reader.open() || reader.formatContext()->nb_streams < 1) return std::nullopt;
    const AVCodecParameters* par = reader.formatContext()->streams[0]->codecpar;
    if (!par->extradata || par->extradata_size <= 0) return std::nullopt;
    return std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size);
}

bool FFRemuxer::write(const FFFramePtr& frame) {
    if (!frame || !frame->stream) return false;
    if (!writer_) {
        auto writer = std::make_unique<FFMemIOWriter>(data_.data(), kBufferSize);
        if (!writer->open(fileFormat_, frame->stream) || !writer->mainStream()) return false;
        timebase_ = writer->mainStream()->time_base;
        startTime_ = frame->ptsToTime ? frame->ptsToTime->startTime : 0;
        writer_ = std::move(writer);
    }
    stream_ = frame->stream;
    if (!writer_->write(frame)) return false;
    ++count_;
    return true;
}

std::vector<FFFramePtr> FFRemuxer::readBack() {
    std::vector<FFFramePtr> frames;
    if (!writer_) return frames;
    const bool finished = writer_->finish();
    writer_.reset();
    if (finished) {
        reader_ = std::make_unique<FFMemIOReader>(data_.data(), kBufferSize);
        if (reader_->open()) {
            AVFormatContext* context = reader_->formatContext();
            AVStream* stream = context->nb_streams > 0 ? context->streams[0] : nullptr;
            auto toTime = std::make_shared<PtsToTime>(stream ? stream->time_base : timebase_, startTime_);
            for (int i = 0; i < count_ && stream; ++i) {
                if (av_read_frame(context, reader_->packet()) < 0) break;
                // The frame names the source stream (the reader's goes with it); its times are read through the
                // output time base of its PtsToTime.
                auto frame = FFFrame::make(reader_->packet(), stream_ ? stream_ : stream);
                frame->ptsToTime = toTime;
                frames.push_back(std::move(frame));
                av_packet_unref(reader_->packet());
            }
        }
    }
    reader_.reset();
    count_ = 0;
    return frames;
}

void FFRemuxer::flush() {
    reader_.reset();
    writer_.reset();
    count_ = 0;
}

}  // namespace tavren
