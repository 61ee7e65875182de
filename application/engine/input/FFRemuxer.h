#pragma once
// Remuxing one video stream's packets through a container held in memory, for a hardware codec that cannot get the
// stream's configuration record or its sample form otherwise: the packets are written into a MOV container (WebM
// for VP9) in one buffer, the container is finished, and FFmpeg's demuxer reads it back, reporting the
// configuration record as extradata and handing out the packets in the container's form (length-prefixed NAL units).
// FFMemIO and its reader and writer are the custom FFmpeg I/O contexts over that buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/engine/input/FFFrame.h"
#include "platform/coremedia/CMFormatDescription.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace tavren {

class FFMemIO {
public:
    static constexpr int kIOBufferSize = 524'288;

    // Over `capacity` bytes at `bytes` (not owned); the I/O context writes when `writable`.
    FFMemIO(uint8_t* bytes, int64_t capacity, bool writable);
    virtual ~FFMemIO();
    FFMemIO(const FFMemIO&) = delete;
    FFMemIO& operator=(const FFMemIO&) = delete;

    AVIOContext* ioContext() const { return ioContext_; }
    AVFormatContext* formatContext() const { return formatContext_; }
    int64_t lastAccessOffset() const { return lastAccessOffset_; }
    int64_t dataOffset() const { return dataOffset_; }
    int64_t dataCapacity() const { return dataCapacity_; }

    // The I/O callbacks (opaque: the FFMemIO). A write that does not fit fails whole: FFmpeg would otherwise count
    // the bytes written and finish a corrupt container.
    static int readCallback(void* opaque, uint8_t* buffer, int size);
    static int writeCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t seekCallback(void* opaque, int64_t offset, int whence);

protected:
    AVFormatContext* formatContext_ = nullptr;
    AVIOContext* ioContext_ = nullptr;

private:
    uint8_t* bytes_;
    int64_t dataCapacity_;
    int64_t dataOffset_ = 0;
    int64_t lastAccessOffset_ = 0;
};

class FFMemIOReader : public FFMemIO {
public:
    FFMemIOReader(uint8_t* bytes, int64_t capacity);
    ~FFMemIOReader() override;
    // Opens and probes the container; false (and no format context) when it cannot.
    bool open();
    AVPacket* packet() const { return packet_; }

private:
    AVPacket* packet_ = nullptr;
};

class FFMemIOWriter : public FFMemIO {
public:
    FFMemIOWriter(uint8_t* bytes, int64_t capacity) : FFMemIO(bytes, capacity, true) {}
    // Writes the trailer when a header was written.
    ~FFMemIOWriter() override;
    // A container of `format` with one stream of the source's parameters; the header is written.
    bool open(const std::string& format, AVStream* source, AVDictionary** options = nullptr);
    // Writes the frame's packet, its timestamps rescaled in place to the output stream's time base.
    bool write(const FFFramePtr& frame);
    AVStream* mainStream() const { return mainStream_; }
    // Writes the trailer now; false when the container could not be finished (it did not fit).
    bool finish();

private:
    AVStream* mainStream_ = nullptr;
    bool finished_ = false;
};

class FFRemuxer {
public:
    static constexpr int64_t kBufferSize = 71'303'168;      // 68 MiB
    static constexpr int64_t kReadBackThreshold = 67'108'864;  // a group is read back before it passes 64 MiB

    explicit FFRemuxer(platform::OSType codecType);
    ~FFRemuxer();

    // "webm" for VP9, else "mov".
    const std::string& fileFormat() const { return fileFormat_; }
    // The configuration record the container's demuxer reports for the frame's stream, or none.
    std::optional<std::vector<uint8_t>> configurationRecord(const FFFramePtr& frame);
    // Adds a frame to the group being collected (the header is written with the first).
    bool write(const FFFramePtr& frame);
    // Finishes the group and reads its packets back in the container's form, each with the output time base and
    // the first frame's start time; the group is then over.
    std::vector<FFFramePtr> readBack();
    // Drops the group without reading it back.
    void flush();

    int count() const { return count_; }
    int64_t bytesWritten() const;
    AVRational timebase() const { return timebase_; }
    double startTime() const { return startTime_; }

private:
    std::vector<uint8_t> data_;
    std::unique_ptr<FFMemIOWriter> writer_;
    std::unique_ptr<FFMemIOReader> reader_;
    int count_ = 0;
    platform::OSType codecType_;
    std::string fileFormat_;
    AVStream* stream_ = nullptr;
    AVRational timebase_{0, 0};
    double startTime_ = 0;
};

}  // namespace tavren
