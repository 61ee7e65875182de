#include "application/engine/playback/FFFrameTracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

namespace {
// Microseconds of `seconds` after the start, or none when it is not a finite time that fits.
std::optional<int64_t> microseconds(double startTime, double seconds) {
    double t = (startTime + seconds) * 1'000'000.0;
    if (!std::isfinite(t) || t <= -9.2e18 || t >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(t);
}
}  // namespace

FFFormatContextReader::FFFormatContextReader(std::shared_ptr<FFFormatContextProtocol> context)
    : formatContext(std::move(context)), avFormatContext(formatContext->avFormatContext()) {
    const auto& streams = formatContext->streams();
    if (!streams.empty() && streams[0]) timeBase = streams[0]->time_base;
}

double FFFormatContextReader::startTime() {
    if (!startTime_) startTime_ = formatContext->startTime();
    return *startTime_;
}

FFFramePtr FFFormatContextReader::readFrame() {
    for (;;) {
        FFReadStatus status = FFReadStatus::none;
        FFFramePtr packet = formatContext->readFrame(status);
        if (packet) {
            AVPacket* p = packet->packet();
            if (p && p->dts != AV_NOPTS_VALUE && packet->ptsToTime)
                currentTime = packet->ptsToTime->getTimeWithPts(p->dts);
            retryCount = 0;
            frame = packet;
            return frame;
        }
        if (status == FFReadStatus::endOfFile) {
            isEndOfFile = true;
            frame = nullptr;
            return nullptr;
        }
        if (retryCount >= kMaxRetries) {
            frame = nullptr;
            return nullptr;
        }
        ++retryCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool FFFormatContextReader::seek(bool forward, double time) {
    if (!timeBase || timeBase->den == 0 || !avFormatContext) return false;
    time = std::min(time, formatContext->seekableUntil());
    bool ok = false;
    if (auto t = microseconds(startTime(), time)) {
        int64_t ts = av_rescale_q(*t, AVRational{1, 1'000'000}, *timeBase);
        std::lock_guard<std::mutex> demux(formatContext->demuxMutex());
        int result = av_seek_frame(avFormatContext, baseStreamId, ts, forward ? 0 : AVSEEK_FLAG_BACKWARD);
        if (result < 0 && !forward) result = av_seek_frame(avFormatContext, baseStreamId, ts, 0);
        ok = result >= 0;
    }
    frame = nullptr;
    if (ok) {
        isEndOfFile = false;
        return true;
    }
    if (time <= 0) {
        bool back;
        {
            std::lock_guard<std::mutex> demux(formatContext->demuxMutex());
            back = av_seek_frame(avFormatContext, baseStreamId, 0, AVSEEK_FLAG_BYTE) >= 0;
        }
        frame = nullptr;
        if (back) isEndOfFile = false;
        return back;
    }
    return false;
}

FFFrameTracker::FFFrameTracker(std::shared_ptr<FFMovieAsset> asset) : asset_(std::move(asset)) {
    readers_.push_back(std::make_unique<FFFormatContextReader>(asset_->formatContext()));
    for (auto& context : asset_->additionalFormatContexts())
        readers_.push_back(std::make_unique<FFFormatContextReader>(context));
    mainReader_ = readers_.front().get();
}

void FFFrameTracker::updateMainReader() {
    if (!baseStream) return;
    for (auto& reader : readers_) {
        const auto& streams = reader->formatContext->streams();
        if (std::find(streams.begin(), streams.end(), baseStream) == streams.end()) continue;
        mainReader_ = reader.get();
        mainReader_->baseStreamId = baseStream->index;
        mainReader_->timeBase = baseStream->time_base;
        return;
    }
}

FFFramePtr FFFrameTracker::readFrame() {
    if (currentReader_) {
        currentReader_->readFrame();
    } else {
        for (auto& reader : readers_) reader->readFrame();
        currentReader_ = mainReader_;
    }
    FFFormatContextReader* best = nullptr;
    for (auto& reader : readers_) {
        if (reader.get() == currentReader_ || !reader->frame) continue;
        if (reader->currentTime > currentReader_->currentTime) continue;
        if (!best || reader->currentTime < best->currentTime) best = reader.get();
    }
    if (best) currentReader_ = best;
    return currentReader_->frame;
}

bool FFFrameTracker::seek(bool forward, double time) {
    currentReader_ = nullptr;
    for (auto& reader : readers_) {
        if (reader.get() == mainReader_ || !reader->timeBase || reader->timeBase->den == 0) continue;
        bool ok = false;
        if (auto t = microseconds(reader->startTime(), time)) {
            int64_t ts = av_rescale_q(*t, AVRational{1, 1'000'000}, *reader->timeBase);
            std::lock_guard<std::mutex> demux(reader->formatContext->demuxMutex());
            ok = av_seek_frame(reader->avFormatContext, reader->baseStreamId, ts, 0) >= 0;
        }
        reader->frame = nullptr;
        if (!ok && time <= 0) {
            std::lock_guard<std::mutex> demux(reader->formatContext->demuxMutex());
            av_seek_frame(reader->avFormatContext, reader->baseStreamId, 0, AVSEEK_FLAG_BYTE);
            reader->frame = nullptr;
        }
        reader->isEndOfFile = false;
    }
    return mainReader_->seek(forward, time);
}

}  // namespace tavren
