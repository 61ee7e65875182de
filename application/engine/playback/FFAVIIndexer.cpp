#include "application/engine/playback/FFAVIIndexer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "application/engine/input/FFGrowingFile.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/playback/AVIChunkWalker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
// A file that neither grows nor holds more to index for this long is taken as complete as it will get (a damaged
// file whose header declares more than was ever written).
constexpr int kAviIndexerStillPasses = 10;
// At most this much of a video packet is looked at for its picture type.
constexpr size_t kAviKeyProbeBytes = 64 * 1024;

struct AviIndexerFile {
    int fd = -1;
    ~AviIndexerFile() {
        if (fd >= 0) ::close(fd);
    }
    uint64_t size() const {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    }
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) const {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, buffer + done, length - done, off_t(offset + done));
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    }
};
}  // namespace

std::shared_ptr<FFAVIIndexer> FFAVIIndexer::make(std::shared_ptr<FFMovieAsset> asset) {
    if (!asset) return nullptr;
    return std::shared_ptr<FFAVIIndexer>(new FFAVIIndexer(std::move(asset)));
}

FFAVIIndexer::~FFAVIIndexer() {
    // A run holds the indexer: none is left when this runs.
    quitRequested_.store(true);
}

bool FFAVIIndexer::needsIndexing(int64_t entries, int64_t frames) {
    return entries < frames && (entries < 1000 || entries + 30 < frames);
}

void FFAVIIndexer::start() {
    AVFormatContext* format = asset_->avFormatContext();
    if (!format || !format->iformat || !format->iformat->name || !std::strstr(format->iformat->name, "avi")) return;
    bool incomplete = false;
    asset_->enumerateVideoStreams([&](AVStream* stream) {
        if (needsIndexing(avformat_index_get_entries_count(stream), stream->nb_frames)) incomplete = true;
    });
    if (incomplete) needIndexing_.store(true);
    if (!incomplete || !asset_->url().isFileURL()) return;
    if (indexing_.exchange(true)) return;
    auto self = sharedAs<FFAVIIndexer>();
    if (!self) {
        indexing_.store(false);
        return;
    }
    platform::DispatchQueue::global(platform::QoS::background)->async([self] {
        self->run();
        {
            std::lock_guard<std::mutex> lock(self->waitMutex_);
            self->indexing_.store(false);
        }
        self->wake_.notify_all();
    });
}

void FFAVIIndexer::stop() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        quitRequested_.store(true);
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(waitMutex_);
    wake_.wait(lock, [this] { return !indexing_.load(); });
}

bool FFAVIIndexer::pause(double seconds) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return quitRequested_.load(); });
    return !quitRequested_.load();
}

void FFAVIIndexer::run() {
    if (quitRequested_.load()) return;
    AviIndexerFile file;
    file.fd = ::open(asset_->url().path().c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return;
    const AVIChunkWalker::Reader read = [&file](uint64_t offset, uint8_t* buffer, size_t length) {
        return file.read(offset, buffer, length);
    };
    AVIChunkWalker walker;
    // The header may not be all written yet.
    while (!walker.readHeader(read, file.size())) {
        if (!pause(1.0)) return;
    }
    auto formatContext = asset_->formatContext();
    AVFormatContext* format = asset_->avFormatContext();
    if (!formatContext || !format) return;
    const auto& headers = walker.streams();
    const size_t streamCount = std::min<size_t>(headers.size(), format->nb_streams);
    auto main = asset_->mainVideoTrack();
    const int mainIndex = main && main->stream() ? main->stream()->index : -1;

    // Timestamps as FFmpeg's AVI reader counts them: pictures (and variable-size audio packets) one each, constant-size
    // audio by its bytes.
    std::vector<int64_t> nextTimestamp(streamCount, 0);
    struct PendingEntry {
        int stream;
        int64_t position, timestamp;
        int size, flags;
    };
    std::vector<PendingEntry> pending;
    // Everything added, to be put back at the end: a seek past the indexed part meanwhile makes FFmpeg's generic
    // search read on with stale timestamps, and the key entries it adds then overwrite some of ours.
    std::vector<PendingEntry> applied;
    std::vector<uint8_t> probe;
    // The playing context's byte stream over the same file: once the walk has reached what is on disk, its reads stop
    // at the end of the last whole chunk and go on as the walk moves that end.
    const auto growing = asset_->growingFile();
    bool following = false;
    const bool mayGrow = growing && growing->mayGrow();
    auto moveReadableEnd = [&](uint64_t end) {
        if (!growing || growing->readableEnd() == end) return;
        growing->setReadableEnd(end);
        if (format->pb) format->pb->eof_reached = 0;  // the caller holds the demux lock
    };
    int count = 0;
    int stillPasses = 0;
    uint64_t lastSize = 0;
    auto flush = [&] {
        if (pending.empty()) return;
        std::lock_guard<std::mutex> demux(formatContext->demuxMutex());
        for (const auto& e : pending) {
            if (av_add_index_entry(format->streams[e.stream], e.position, e.timestamp, e.size, 0, e.flags) >= 0)
                added_.fetch_add(1);
        }
        applied.insert(applied.end(), pending.begin(), pending.end());
        pending.clear();
        if (following) moveReadableEnd(walker.position());
        if (mainIndex >= 0 && nextTimestamp.size() > size_t(mainIndex) && nextTimestamp[size_t(mainIndex)] > 0) {
            AVStream* st = format->streams[mainIndex];
            formatContext->setSeekableUntil(double(nextTimestamp[size_t(mainIndex)] - 1) * av_q2d(st->time_base) -
                                            asset_->startTime());
        }
    };
    // Whatever ends the run, seeks go anywhere again and reads go to the end of the file.
    struct AviSeekLimitReset {
        std::shared_ptr<FFFormatContextProtocol> context;
        std::shared_ptr<FFGrowingFile> file;
        ~AviSeekLimitReset() {
            context->setSeekableUntil(std::numeric_limits<double>::infinity());
            if (!file || file->readableEnd() == FFGrowingFile::unlimited()) return;
            std::lock_guard<std::mutex> demux(context->demuxMutex());
            file->setReadableEnd(FFGrowingFile::unlimited());
            if (AVFormatContext* format = context->avFormatContext(); format && format->pb) format->pb->eof_reached = 0;
        }
    } seekLimitReset{formatContext, growing};
    formatContext->setSeekableUntil(0);
    auto reapply = [&] {
        flush();
        std::lock_guard<std::mutex> demux(formatContext->demuxMutex());
        for (const auto& e : applied)
            av_add_index_entry(format->streams[e.stream], e.position, e.timestamp, e.size, 0, e.flags);
    };
    auto notify = [&] {
        flush();
        std::weak_ptr<FFAVIIndexer> weak = sharedAs<FFAVIIndexer>();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                platform::NotificationCenter::defaultCenter().post(loadedRangesDidChangeNotification, self);
        });
    };
    auto mainIndexReachesDuration = [&] {
        if (mainIndex < 0) return true;
        std::lock_guard<std::mutex> demux(formatContext->demuxMutex());
        AVStream* st = format->streams[mainIndex];
        const int n = avformat_index_get_entries_count(st);
        if (n <= 0) return false;
        const AVIndexEntry* last = avformat_index_get_entry(st, n - 1);
        return last && std::fabs(double(last->timestamp) * av_q2d(st->time_base) - asset_->duration()) < 1.0;
    };

    while (!quitRequested_.load()) {
        if (count >= kNotifyEvery) {
            notify();
            count = 0;
        }
        const uint64_t size = file.size();
        AVIDataChunk chunk;
        const auto result = walker.next(read, size, chunk);
        if (result == AVIChunkWalker::Result::chunk) {
            stillPasses = 0;
            if (size_t(chunk.stream) >= streamCount || chunk.size > 0x3FFFFFFF) continue;
            const auto& header = headers[size_t(chunk.stream)];
            AVStream* stream = format->streams[chunk.stream];
            int64_t& ts = nextTimestamp[size_t(chunk.stream)];
            int flags = 0;
            if (header.kind == AVIStreamHeader::Kind::video) {
                probe.resize(std::min<size_t>(chunk.size, kAviKeyProbeBytes));
                const size_t got = file.read(chunk.position + 8, probe.data(), probe.size());
                if (aviVideoPacketIsKey(header, probe.data(), got)) flags = AVINDEX_KEYFRAME;
            } else {
                flags = AVINDEX_KEYFRAME;
            }
            // An FFmpeg stream of another kind than the header's (a header it read otherwise) gets nothing.
            const bool sameKind = (header.kind == AVIStreamHeader::Kind::video) ==
                                  (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
            if (sameKind)
                pending.push_back({chunk.stream, int64_t(chunk.position), ts, int(chunk.size), flags});
            const bool bytes = header.kind == AVIStreamHeader::Kind::audio && header.sampleSize > 0;
            ts += bytes ? int64_t(chunk.size) : 1;
            if (chunk.stream == mainIndex) ++count;
            if (pending.size() >= 256) flush();
            continue;
        }
        if (count > 0) count = kNotifyEvery;
        if (result == AVIChunkWalker::Result::needMore && !following) {
            following = true;
            std::lock_guard<std::mutex> demux(formatContext->demuxMutex());
            moveReadableEnd(walker.position());
        }
        flush();
        // The end of what the header declares is the end of a file left alone for a while; one written to lately
        // may grow on (past its header's sizes, with sizes of 0, or by another RIFF list) and ends when the index
        // reaches the duration or the file stays still.
        if (result == AVIChunkWalker::Result::end && (!mayGrow || mainIndexReachesDuration())) {
            reapply();
            notify();
            return;
        }
        // Nothing more on disk yet.
        stillPasses = size == lastSize ? stillPasses + 1 : 0;
        lastSize = size;
        if (stillPasses >= kAviIndexerStillPasses && mainIndexReachesDuration()) {
            reapply();
            notify();
            return;
        }
        if (stillPasses >= kAviIndexerStillPasses * 3) {
            reapply();
            notify();
            return;  // a damaged file that will not grow: what could be indexed is
        }
        if (!pause(1.0)) return;
    }
}

}  // namespace tavren
