#include "application/engine/playback/FFAudioQueue.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tavren {

namespace {

// A ring is a mapping of its own: zero when made, costing nothing until written, and page-aligned, so the pages the
// reader has passed can be handed back to the system (they read as zero when touched again).
struct RingUnmapper {
    size_t size = 0;
    void operator()(uint8_t* ring) const {
        if (ring) munmap(ring, size);
    }
};

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

struct FFAudioQueue::Ring {
    std::unique_ptr<uint8_t, RingUnmapper> bytes;
};

struct FFAudioQueue::Config {
    int64_t capacity = 0;
    int64_t channels = 0;
    int64_t bitRate = 0;    // bytes per second over all channels
    int64_t frameSize = 0;  // bytes per sample of one channel
    int64_t sizeUnit = 0;   // bytes of one sample frame over all channels
    int64_t ringCapacity = 0;
    // Fresh mappings: a ring of many megabytes costs next to nothing until it is written (filling it held up the
    // start of playback by tens of milliseconds), and what the reader has passed is handed back (releaseReadPages).
    std::shared_ptr<std::vector<Ring>> rings;
};

FFAudioQueue::FFAudioQueue(int64_t capacity) : capacity_(std::max<int64_t>(capacity, 0)) {}

FFAudioQueue::~FFAudioQueue() = default;

void FFAudioQueue::setWithFrameSize(int64_t frameSize, int64_t sampleRate, int64_t channels) {
    auto config = std::make_unique<Config>();
    config->capacity = capacity_;
    config->channels = std::max<int64_t>(channels, 0);
    config->frameSize = std::max<int64_t>(frameSize, 0);
    config->sizeUnit = config->frameSize * config->channels;
    config->bitRate = std::max<int64_t>(sampleRate, 0) * config->sizeUnit;
    config->ringCapacity = config->channels > 0 ? capacity_ / config->channels : 0;
    const Config* previous = this->config();
    const bool usable = config->bitRate >= 1 && config->ringCapacity >= 2;
    if (previous && previous->channels == config->channels && previous->frameSize == config->frameSize &&
        previous->bitRate == (usable ? config->bitRate : 0)) {
        // Nothing changes: keep the current configuration (a caller that asks again for every frame while the
        // rate reads 0 must not pile up configurations) and empty the time line as a new one would.
        front_.store(0);
        busyFront_.store(-1);
        publishWriteState(0, 0);
        return;
    }
    if (usable) {
        auto rings = std::make_shared<std::vector<Ring>>();
        rings->reserve(static_cast<size_t>(config->channels));
        const auto size = static_cast<size_t>(config->ringCapacity);
        for (int64_t k = 0; k < config->channels; ++k) {
            void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (bytes == MAP_FAILED) throw std::bad_alloc();
            rings->push_back(Ring{std::unique_ptr<uint8_t, RingUnmapper>(static_cast<uint8_t*>(bytes), {size})});
        }
        config->rings = std::move(rings);
    } else if (previous) {
        config->rings = previous->rings;  // the old rings stay; the queue reports itself uninitialised
        config->bitRate = 0;
    } else {
        config->bitRate = 0;
    }
    front_.store(0);
    busyFront_.store(-1);
    released_ = 0;
    publishWriteState(0, 0);
    config_.store(config.get(), std::memory_order_release);
    configs_.push_back(std::move(config));
}

int64_t FFAudioQueue::residentBytes() const {
    auto* c = config();
    if (!c || !c->rings) return 0;
    const size_t page = pageSize();
    const size_t pages = (static_cast<size_t>(c->ringCapacity) + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    int64_t bytes = 0;
    for (const auto& ring : *c->rings) {
        if (mincore(ring.bytes.get(), static_cast<size_t>(c->ringCapacity), resident.data()) != 0) continue;
        for (unsigned char r : resident) bytes += (r & 1) ? static_cast<int64_t>(page) : 0;
    }
    return bytes;
}

bool FFAudioQueue::isInitialized() const {
    auto* c = config();
    return c && c->bitRate > 0;
}

int64_t FFAudioQueue::frameSize() const {
    auto* c = config();
    return c ? c->frameSize : 0;
}

int64_t FFAudioQueue::channels() const {
    auto* c = config();
    return c ? c->channels : 0;
}

double FFAudioQueue::lastTime() const { return readWriteState().lastTime; }

void FFAudioQueue::publishWriteState(int64_t rear, double lastTime) {
    uint64_t n = published_.load(std::memory_order_relaxed) + 1;
    Slot& slot = slots_[n % kSlots];
    slot.sequence.store(2 * n - 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.rear.store(rear, std::memory_order_relaxed);
    slot.lastTime.store(lastTime, std::memory_order_relaxed);
    slot.sequence.store(2 * n, std::memory_order_release);
    published_.store(n, std::memory_order_release);
}

FFAudioQueue::WriteState FFAudioQueue::readWriteState() const {
    // Retries only when the writer lapped every slot during the read: a preempted writer never holds the reader up.
    for (;;) {
        uint64_t n = published_.load(std::memory_order_acquire);
        const Slot& slot = slots_[n % kSlots];
        uint64_t before = slot.sequence.load(std::memory_order_acquire);
        WriteState state{slot.rear.load(std::memory_order_relaxed), slot.lastTime.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        uint64_t after = slot.sequence.load(std::memory_order_relaxed);
        if (before == 2 * n && after == before) return state;
    }
}

int64_t FFAudioQueue::used(const Config& c, int64_t rear, int64_t front) {
    return (c.ringCapacity + rear - front) % c.ringCapacity;
}

// Readers take the read position before the write state: a clear moves the read position to a write position that
// was published before it, so the write state read afterwards is never older than the read position. A clear that
// completes between the two reads could pair an old read position with writes made after it: the read is taken again
// then (a clear is one store and one count, so nothing ever waits on the writer).
FFAudioQueue::Snapshot FFAudioQueue::snapshot() const {
    for (;;) {
        uint64_t clears = clears_.load();
        Snapshot s;
        s.front = front_.load();
        s.write = readWriteState();
        if (clears_.load() == clears) return s;
    }
}

bool FFAudioQueue::isEmpty() const {
    auto* c = config();
    if (!c || c->ringCapacity == 0) return true;
    auto s = snapshot();
    return s.write.rear == s.front;
}

bool FFAudioQueue::isFull() const {
    auto* c = config();
    if (!c || c->ringCapacity == 0) return false;
    auto s = snapshot();
    return s.front == (s.write.rear + 1) % c->ringCapacity;
}

int64_t FFAudioQueue::dataSize() const {
    auto* c = config();
    if (!c || c->ringCapacity == 0) return 0;
    auto s = snapshot();
    return used(*c, s.write.rear, s.front) * c->channels;
}

int64_t FFAudioQueue::freeSize() const {
    auto* c = config();
    if (!c || c->ringCapacity == 0) return 0;
    int64_t rear = readWriteState().rear;
    // Bytes a read in progress is copying are not free yet, even after a clear moved the read position past them.
    int64_t busy = busyFront_.load();
    int64_t front = front_.load();
    int64_t u = used(*c, rear, front);
    if (busy >= 0) u = std::max(u, used(*c, rear, busy));
    return (c->ringCapacity - u - 1) * c->channels;
}

double FFAudioQueue::firstTime() const {
    auto* c = config();
    auto s = snapshot();
    if (!c || c->bitRate <= 0) return s.write.lastTime;
    int64_t data = used(*c, s.write.rear, s.front) * c->channels;
    return s.write.lastTime - static_cast<double>(data) / static_cast<double>(c->bitRate);
}

void FFAudioQueue::clear() {
    front_.store(readWriteState().rear);
    clears_.fetch_add(1);
}

bool FFAudioQueue::putWithData(const uint8_t* const* planes, int64_t size, double time) {
    auto* c = config();
    if (!c || c->bitRate <= 0 || size <= 0 || size % c->channels != 0) return false;
    if (freeSize() < size) return false;  // all or nothing
    WriteState state = readWriteState();
    releaseReadPages(*c, state.rear);
    const int64_t perChannel = size / c->channels;
    const int64_t C = c->ringCapacity;
    auto& rings = *c->rings;
    for (int64_t k = 0; k < c->channels; ++k) {
        uint8_t* ring = rings[static_cast<size_t>(k)].bytes.get();
        int64_t first = std::min(perChannel, C - state.rear);
        std::memcpy(ring + state.rear, planes[k], static_cast<size_t>(first));
        if (perChannel > first) std::memcpy(ring, planes[k] + first, static_cast<size_t>(perChannel - first));
    }
    publishWriteState((state.rear + perChannel) % C, time + static_cast<double>(size) / static_cast<double>(c->bitRate));
    return true;
}

double FFAudioQueue::getWithData(uint8_t* const* planes, int64_t size) {
    constexpr double none = -std::numeric_limits<double>::infinity();
    auto* c = config();
    if (!c || c->bitRate <= 0 || size < 0) return none;
    auto snap = snapshot();
    int64_t front = snap.front;
    busyFront_.store(front);
    if (front_.load() != front) {  // cleared meanwhile: nothing of the old data is to be read
        busyFront_.store(-1);
        return none;
    }
    WriteState state = snap.write;
    const int64_t C = c->ringCapacity;
    int64_t data = used(*c, state.rear, front) * c->channels;
    if (data < size) {
        busyFront_.store(-1);
        return none;
    }
    const int64_t perChannel = size / c->channels;
    auto& rings = *c->rings;
    for (int64_t k = 0; k < c->channels; ++k) {
        const uint8_t* ring = rings[static_cast<size_t>(k)].bytes.get();
        int64_t first = std::min(perChannel, C - front);
        std::memcpy(planes[k], ring + front, static_cast<size_t>(first));
        if (perChannel > first) std::memcpy(planes[k] + first, ring, static_cast<size_t>(perChannel - first));
    }
    int64_t next = (front + std::min(data, size) / c->channels) % C;
    front_.compare_exchange_strong(front, next);  // a clear in between wins
    busyFront_.store(-1);
    return firstTime();
}

// On the writing side, before a write at `rear`: the whole pages between the last release and where the reader now is
// (or where a read in progress started) are read and not yet written again, so they go back to the system. The
// queue keeps its capacity, but its memory follows what is queued rather than everything that ever passed through
// it (a stereo ring written round once holds all of its ten megabytes). Done once a good stretch has been read, so
// a write rarely makes the call.
void FFAudioQueue::releaseReadPages(const Config& c, int64_t rear) {
    const int64_t C = c.ringCapacity;
    const int64_t busy = busyFront_.load();
    const int64_t reader = busy >= 0 ? busy : front_.load();
    auto distance = [C](int64_t from, int64_t to) { return (to - from + C) % C; };
    // The free stretch is [rear, reader); the last release's end still in it, or the write position when the writer
    // has since gone past it.
    int64_t start = distance(rear, released_) <= distance(rear, reader) ? released_ : rear;
    const int64_t length = distance(start, reader);
    if (length < kReleaseStretch) return;
    const auto page = static_cast<int64_t>(pageSize());
    auto release = [&](int64_t from, int64_t to) {  // ring offsets, from < to; whole pages inside only
        const int64_t first = (from + page - 1) / page * page, last = to / page * page;
        if (last <= first) return;
        for (auto& ring : *c.rings)
            madvise(ring.bytes.get() + first, static_cast<size_t>(last - first), MADV_DONTNEED);
    };
    if (start + length <= C) {
        release(start, start + length);
    } else {
        release(start, C);
        release(0, start + length - C);
    }
    released_ = reader;
}

double FFAudioQueue::removeDataWithDuring(double seconds) {
    auto* c = config();
    if (!c || c->bitRate <= 0) return firstTime();
    double bytes = seconds * static_cast<double>(c->bitRate);
    if (!std::isfinite(bytes) || bytes <= 0 || bytes >= 9.2e18) return firstTime();
    auto b = static_cast<int64_t>(bytes);
    b -= b % c->sizeUnit;
    auto snap = snapshot();
    int64_t front = snap.front;
    int64_t data = used(*c, snap.write.rear, front) * c->channels;
    int64_t next = (front + std::min(data, b) / c->channels) % c->ringCapacity;
    front_.compare_exchange_strong(front, next);
    return firstTime();
}

// ---- raw data --------------------------------------------------------------------------------------------------

FFAudioRawDataQueue::FFAudioRawDataQueue()
    : dataBuffer_(static_cast<size_t>(kCapacity)), timeBuffer_(static_cast<size_t>(bufferCount_)) {}

bool FFAudioRawDataQueue::setBlockSize(int64_t length) {
    if (length <= 0 || length > kCapacity / 2) return false;
    if (length == blockSize_) return true;
    blockSize_ = length;
    bufferCount_ = kCapacity / length;
    dataBuffer_.assign(static_cast<size_t>(kCapacity), 0);
    timeBuffer_.assign(static_cast<size_t>(bufferCount_), 0);
    rear_ = front_;
    remnant_ = 0;
    return true;
}

int64_t FFAudioRawDataQueue::put(const uint8_t* bytes, int64_t length, double time) {
    while (length > 0) {
        if (isFull()) front_ = (front_ + 1) % bufferCount_;  // new data wins over old
        int64_t n = std::min(length, blockSize_ - remnant_);
        size_t at = static_cast<size_t>(rear_ * blockSize_ + remnant_);
        if (at + static_cast<size_t>(n) > dataBuffer_.size()) break;  // cannot happen: blocks tile the buffer
        std::memcpy(dataBuffer_.data() + at, bytes, static_cast<size_t>(n));
        if (remnant_ == 0) timeBuffer_[static_cast<size_t>(rear_)] = time;
        remnant_ += n;
        if (remnant_ == blockSize_) {
            rear_ = (rear_ + 1) % bufferCount_;
            remnant_ = 0;
        }
        bytes += n;
        length -= n;
    }
    return remnant_;
}

bool FFAudioRawDataQueue::get(uint8_t* destination, double* time) {
    if (front_ == rear_) return false;
    std::memcpy(destination, dataBuffer_.data() + front_ * blockSize_, static_cast<size_t>(blockSize_));
    if (time) *time = timeBuffer_[static_cast<size_t>(front_)];
    front_ = (front_ + 1) % bufferCount_;
    return true;
}

bool FFAudioRawDataQueue::frontTime(double* time) const {
    if (front_ == rear_) return false;
    if (time) *time = timeBuffer_[static_cast<size_t>(front_)];
    return true;
}

void FFAudioRawDataQueue::dropFront() {
    if (front_ != rear_) front_ = (front_ + 1) % bufferCount_;
}

void FFAudioRawDataQueue::clear() {
    rear_ = front_;
    remnant_ = 0;
}

}  // namespace tavren
