#pragma once
// The two sample queues between the decoding thread and the audio render threads.
//
// FFAudioQueue holds the converted float samples of one analog output unit: one byte ring per channel, all advancing
// together, with the media time of the data derived from the time of the last write and the byte rate. It is a
// single-producer, single-consumer ring without locks: the decoding side writes (put) and may discard (clear), the
// render thread reads and drops (get, removeDataWithDuring). The write position and the time of the last write are
// published together, so the render side never sees one without the other; a clear never lets new data overwrite
// bytes the render thread is still copying. Configuration (setWithFrameSize) happens while nothing renders.
//
// FFAudioRawDataQueue holds pass-through bursts as fixed-size blocks, each with the media time of its first byte. Its
// owner holds a lock around every call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavren {

class FFAudioQueue {
public:
    explicit FFAudioQueue(int64_t capacity);  // total bytes over all channels
    ~FFAudioQueue();
    FFAudioQueue(const FFAudioQueue&) = delete;
    FFAudioQueue& operator=(const FFAudioQueue&) = delete;

    // New rings of capacity ÷ channels bytes each and an empty time line. With a sample rate (or any factor) of 0
    // the rings stay and the queue reports itself uninitialised.
    // The same configuration again only empties the time line: no new rings are made.
    void setWithFrameSize(int64_t frameSize, int64_t sampleRate, int64_t channels);
    // How many configurations the queue has made (each keeps its rings until the queue goes).
    size_t configurationCount() const { return configs_.size(); }
    // Bytes of the current rings held in memory (pages once written and not handed back since).
    int64_t residentBytes() const;
    bool isInitialized() const;
    int64_t frameSize() const;
    int64_t channels() const;
    int64_t capacity() const { return capacity_; }
    double lastTime() const;

    bool isEmpty() const;
    bool isFull() const;
    int64_t dataSize() const;  // bytes over all channels
    int64_t freeSize() const;
    double firstTime() const;  // the media time of the next byte to be read

    // Producer side.
    // Nothing left to read; the time line stays, so firstTime becomes lastTime.
    void clear();
    // Writes `size` bytes over all channels (size ÷ channels from each plane) whose first sample is at `time`; all
    // or nothing.
    bool putWithData(const uint8_t* const* planes, int64_t size, double time);

    // Consumer side (the render thread).
    // Reads `size` bytes over all channels into the planes; returns the new firstTime, or −∞ (nothing read) when
    // less is queued.
    double getWithData(uint8_t* const* planes, int64_t size);
    // Drops `seconds` of audio (whole sample frames); returns the new firstTime.
    double removeDataWithDuring(double seconds);

private:
    struct Config;
    struct Ring;
    struct WriteState {
        int64_t rear = 0;
        double lastTime = 0;
    };
    const Config* config() const { return config_.load(std::memory_order_acquire); }
    WriteState readWriteState() const;
    // The read position and the write state as they were together at one moment.
    struct Snapshot {
        int64_t front = 0;
        WriteState write;
    };
    Snapshot snapshot() const;
    void publishWriteState(int64_t rear, double lastTime);
    static int64_t used(const Config& c, int64_t rear, int64_t front);
    void releaseReadPages(const Config& c, int64_t rear);
    // Bytes of each ring read before their pages are handed back in one go (a third of a second of 48 kHz float).
    static constexpr int64_t kReleaseStretch = 64 * 1024;

    const int64_t capacity_;
    std::atomic<const Config*> config_{nullptr};
    std::vector<std::unique_ptr<Config>> configs_;  // every configuration made, freed with the queue

    // The read position (render thread, and clear). busyFront_ is where a read in progress copies from (−1: none).
    std::atomic<int64_t> front_{0};
    std::atomic<int64_t> busyFront_{-1};
    std::atomic<uint64_t> clears_{0};  // counts clears, each counted after it moved the read position
    int64_t released_ = 0;             // the writing side's: where the last release of read pages ended

    // The write position and the time after the last write, published together (a sequence per slot).
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        std::atomic<int64_t> rear{0};
        std::atomic<double> lastTime{0};
    };
    static constexpr int kSlots = 4;
    Slot slots_[kSlots];
    std::atomic<uint64_t> published_{0};
};

class FFAudioRawDataQueue {
public:
    static constexpr int64_t kCapacity = 6291456;  // 0x600000 bytes
    FFAudioRawDataQueue();

    int64_t blockSize() const { return blockSize_; }
    int64_t bufferCount() const { return bufferCount_; }
    bool isEmpty() const { return front_ == rear_; }
    bool isFull() const { return front_ == (rear_ + 1) % bufferCount_; }
    int64_t remnant() const { return remnant_; }
    // Whole blocks queued.
    int64_t blockCount() const { return (rear_ - front_ + bufferCount_) % bufferCount_; }

    // Another block size empties the queue; a size of 0 or below, or above the capacity, is refused (false).
    bool setBlockSize(int64_t length);
    // Appends `length` bytes beginning at media time `time`, across as many blocks as they need; when the ring is full
    // the oldest block is dropped first, so new data always wins. Returns the bytes now in the block being written.
    int64_t put(const uint8_t* bytes, int64_t length, double time);
    // Copies the oldest full block (blockSize bytes) out; false when there is none.
    bool get(uint8_t* destination, double* time = nullptr);
    // The time of the oldest full block; false when there is none.
    bool frontTime(double* time) const;
    // Drops the oldest full block.
    void dropFront();
    // Forgets everything queued (the block being written too).
    void clear();

private:
    int64_t blockSize_ = 6144;
    int64_t bufferCount_ = kCapacity / 6144;
    int64_t front_ = 0;
    int64_t rear_ = 0;
    int64_t remnant_ = 0;
    std::vector<uint8_t> dataBuffer_;
    std::vector<double> timeBuffer_;
};

}  // namespace tavren
