#include "platform/corevideo/CVPixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform {

struct CVPixelBuffer::Memory {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    std::vector<size_t> offsets;
    std::vector<size_t> bytesPerRow;
    ~Memory() { std::free(bytes); }
};

std::optional<CVPixelFormatLayout> CVPixelFormatGetLayout(OSType format) {
    using P = CVPixelFormatLayout::Plane;
    auto make = [format](std::vector<P> planes, int bits = 8) {
        CVPixelFormatLayout layout;
        layout.format = format;
        layout.planes = std::move(planes);
        layout.bitsPerComponent = bits;
        return layout;
    };
    switch (format) {
        case kCVPixelFormatType_32BGRA:
        case kCVPixelFormatType_32ARGB:
        case kCVPixelFormatType_32RGBA: return make({P{4, 0, 0}});
        case kCVPixelFormatType_64RGBAHalf: return make({P{8, 0, 0}}, 16);
        case kCVPixelFormatType_OneComponent8: return make({P{1, 0, 0}});
        case kCVPixelFormatType_422YpCbCr8:
        case kCVPixelFormatType_422YpCbCr8_yuvs:
        case kCVPixelFormatType_422YpCbCr8FullRange: return make({P{2, 0, 0}});
        case kCVPixelFormatType_420YpCbCr8Planar:
        case kCVPixelFormatType_420YpCbCr8PlanarFullRange: return make({P{1, 0, 0}, P{1, 1, 1}, P{1, 1, 1}});
        case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return make({P{1, 0, 0}, P{2, 1, 1}});
        case kCVPixelFormatType_422YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_422YpCbCr8BiPlanarFullRange: return make({P{1, 0, 0}, P{2, 1, 0}});
        case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange: return make({P{1, 0, 0}, P{2, 0, 0}});
        case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return make({P{2, 0, 0}, P{4, 1, 1}}, 10);
        case kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_422YpCbCr10BiPlanarFullRange: return make({P{2, 0, 0}, P{4, 1, 0}}, 10);
        case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange: return make({P{2, 0, 0}, P{4, 0, 0}}, 10);
        default: return std::nullopt;
    }
}

namespace {
int planeDimension(int size, int shift) { return (size + (1 << shift) - 1) >> shift; }
constexpr int kMaxDimension = 1 << 15;
}  // namespace

CVReturn CVPixelBuffer::allocate(int width, int height, const CVPixelFormatLayout& layout, size_t alignment,
                                 std::unique_ptr<Memory>* out) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) alignment = 64;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    auto memory = std::make_unique<Memory>();
    size_t total = 0;
    for (const auto& plane : layout.planes) {
        const size_t w = size_t(planeDimension(width, plane.horizontalShift));
        const size_t h = size_t(planeDimension(height, plane.verticalShift));
        size_t stride = w * size_t(plane.bytesPerPixel);
        stride = (stride + alignment - 1) / alignment * alignment;
        memory->offsets.push_back(total);
        memory->bytesPerRow.push_back(stride);
        total += stride * h;
        total = (total + alignment - 1) / alignment * alignment;
    }
    void* bytes = nullptr;
    if (total == 0 || posix_memalign(&bytes, alignment, total) != 0) return kCVReturnAllocationFailed;
    memory->bytes = static_cast<uint8_t*>(bytes);
    memory->size = total;
    *out = std::move(memory);
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::create(int width, int height, OSType format, const CFDictionary* attributes, Ref* out) {
    if (!out) return kCVReturnInvalidArgument;
    *out = nullptr;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return kCVReturnInvalidSize;
    auto layout = CVPixelFormatGetLayout(format);
    if (!layout) return kCVReturnInvalidPixelFormat;
    size_t alignment = 64;
    if (attributes)
        if (auto a = attributes->integer(kCVPixelBufferBytesPerRowAlignmentKey); a && *a > 0 && *a <= 4096)
            alignment = size_t(*a);
    std::unique_ptr<Memory> memory;
    if (CVReturn r = allocate(width, height, *layout, alignment, &memory); r != kCVReturnSuccess) return r;
    Ref buffer(new CVPixelBuffer());
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->layout_ = *layout;
    for (size_t i = 0; i < layout->planes.size(); ++i) {
        buffer->planes_.push_back(memory->bytes + memory->offsets[i]);
        buffer->bytesPerRow_.push_back(memory->bytesPerRow[i]);
    }
    buffer->memory_ = std::move(memory);
    *out = std::move(buffer);
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::createWithPlanarBytes(int width, int height, OSType format, const std::vector<uint8_t*>& planes,
                                              const std::vector<size_t>& bytesPerRow, std::function<void()> release,
                                              Ref* out) {
    if (!out) return kCVReturnInvalidArgument;
    *out = nullptr;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return kCVReturnInvalidSize;
    auto layout = CVPixelFormatGetLayout(format);
    if (!layout) return kCVReturnInvalidPixelFormat;
    if (planes.size() != layout->planes.size() || bytesPerRow.size() != planes.size()) return kCVReturnInvalidArgument;
    for (size_t i = 0; i < planes.size(); ++i) {
        const auto& p = layout->planes[i];
        if (!planes[i] || bytesPerRow[i] < size_t(planeDimension(width, p.horizontalShift)) * size_t(p.bytesPerPixel))
            return kCVReturnInvalidArgument;
    }
    Ref buffer(new CVPixelBuffer());
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->layout_ = *layout;
    buffer->planes_ = planes;
    buffer->bytesPerRow_ = bytesPerRow;
    buffer->release_ = std::move(release);
    *out = std::move(buffer);
    return kCVReturnSuccess;
}

CVPixelBuffer::~CVPixelBuffer() {
    if (release_) release_();
    if (memory_) {
        if (auto pool = pool_.lock()) pool->recycle(std::move(memory_));
    }
}

int CVPixelBuffer::widthOfPlane(size_t plane) const {
    if (plane >= layout_.planes.size()) return 0;
    return planeDimension(width_, layout_.planes[plane].horizontalShift);
}

int CVPixelBuffer::heightOfPlane(size_t plane) const {
    if (plane >= layout_.planes.size()) return 0;
    return planeDimension(height_, layout_.planes[plane].verticalShift);
}

size_t CVPixelBuffer::bytesPerRowOfPlane(size_t plane) const {
    return plane < bytesPerRow_.size() ? bytesPerRow_[plane] : 0;
}

uint8_t* CVPixelBuffer::baseAddressOfPlane(size_t plane) const {
    return plane < planes_.size() ? planes_[plane] : nullptr;
}

size_t CVPixelBuffer::dataSize() const {
    size_t total = 0;
    for (size_t i = 0; i < planes_.size(); ++i) total += bytesPerRow_[i] * size_t(heightOfPlane(i));
    return total;
}

CVReturn CVPixelBuffer::lockBaseAddress(uint64_t) {
    lockCount_.fetch_add(1);
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlockBaseAddress(uint64_t) {
    int count = lockCount_.load();
    while (count > 0) {
        if (lockCount_.compare_exchange_weak(count, count - 1)) return kCVReturnSuccess;
    }
    return kCVReturnError;
}

void CVPixelBuffer::setAttachment(const std::string& key, CFValue value, CVAttachmentMode mode) {
    std::lock_guard<std::mutex> guard(attachmentMutex_);
    if (mode == kCVAttachmentMode_ShouldPropagate) {
        kept_.erase(key);
        propagated_.set(key, std::move(value));
    } else {
        propagated_.erase(key);
        kept_.set(key, std::move(value));
    }
}

std::optional<CFValue> CVPixelBuffer::attachment(const std::string& key, CVAttachmentMode* mode) const {
    std::lock_guard<std::mutex> guard(attachmentMutex_);
    if (const CFValue* v = propagated_.find(key)) {
        if (mode) *mode = kCVAttachmentMode_ShouldPropagate;
        return *v;
    }
    if (const CFValue* v = kept_.find(key)) {
        if (mode) *mode = kCVAttachmentMode_ShouldNotPropagate;
        return *v;
    }
    return std::nullopt;
}

void CVPixelBuffer::removeAttachment(const std::string& key) {
    std::lock_guard<std::mutex> guard(attachmentMutex_);
    propagated_.erase(key);
    kept_.erase(key);
}

void CVPixelBuffer::removeAllAttachments() {
    std::lock_guard<std::mutex> guard(attachmentMutex_);
    propagated_.clear();
    kept_.clear();
}

CFDictionary CVPixelBuffer::attachments(CVAttachmentMode mode) const {
    std::lock_guard<std::mutex> guard(attachmentMutex_);
    return mode == kCVAttachmentMode_ShouldPropagate ? propagated_ : kept_;
}

void CVPixelBuffer::setAttachments(const CFDictionary& attachments, CVAttachmentMode mode) {
    for (const auto& [key, value] : attachments) setAttachment(key, value, mode);
}

void CVPixelBuffer::propagateAttachments(CVPixelBuffer& destination) const {
    if (&destination == this) return;
    CFDictionary copy = attachments(kCVAttachmentMode_ShouldPropagate);
    destination.setAttachments(copy, kCVAttachmentMode_ShouldPropagate);
}

// MARK: - Pool

CVReturn CVPixelBufferPool::create(const CFDictionary* poolAttributes, const CFDictionary& pixelBufferAttributes,
                                   std::shared_ptr<CVPixelBufferPool>* out) {
    if (!out) return kCVReturnInvalidArgument;
    *out = nullptr;
    auto format = pixelBufferAttributes.integer(kCVPixelBufferPixelFormatTypeKey);
    auto width = pixelBufferAttributes.integer(kCVPixelBufferWidthKey);
    auto height = pixelBufferAttributes.integer(kCVPixelBufferHeightKey);
    if (!format || !width || !height) return kCVReturnInvalidPoolAttributes;
    if (*width <= 0 || *height <= 0 || *width > kMaxDimension || *height > kMaxDimension) return kCVReturnInvalidSize;
    auto layout = CVPixelFormatGetLayout(OSType(*format));
    if (!layout) return kCVReturnInvalidPixelFormat;
    std::shared_ptr<CVPixelBufferPool> pool(new CVPixelBufferPool());
    pool->bufferAttributes_ = pixelBufferAttributes;
    if (poolAttributes) pool->poolAttributes_ = *poolAttributes;
    pool->width_ = int(*width);
    pool->height_ = int(*height);
    pool->layout_ = *layout;
    if (auto a = pixelBufferAttributes.integer(kCVPixelBufferBytesPerRowAlignmentKey); a && *a > 0 && *a <= 4096)
        pool->alignment_ = size_t(*a);
    if (poolAttributes)
        if (auto m = poolAttributes->integer(kCVPixelBufferPoolMinimumBufferCountKey); m && *m > 0 && *m < 1024)
            pool->minimumCount_ = size_t(*m);
    *out = std::move(pool);
    return kCVReturnSuccess;
}

CVPixelBufferPool::~CVPixelBufferPool() = default;

CVReturn CVPixelBufferPool::createPixelBuffer(CVPixelBufferRef* out) {
    return createPixelBufferWithAllocationThreshold(std::numeric_limits<size_t>::max(), out);
}

CVReturn CVPixelBufferPool::createPixelBufferWithAllocationThreshold(size_t threshold, CVPixelBufferRef* out) {
    if (!out) return kCVReturnInvalidArgument;
    *out = nullptr;
    std::unique_ptr<CVPixelBuffer::Memory> memory;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (outstanding_ >= threshold) return kCVReturnWouldExceedAllocationThreshold;
        if (!free_.empty()) {
            memory = std::move(free_.back());
            free_.pop_back();
        }
        ++outstanding_;
    }
    if (!memory) {
        if (CVPixelBuffer::allocate(width_, height_, layout_, alignment_, &memory) != kCVReturnSuccess) {
            std::lock_guard<std::mutex> guard(mutex_);
            --outstanding_;
            return kCVReturnPoolAllocationFailed;
        }
    }
    CVPixelBufferRef buffer(new CVPixelBuffer());
    buffer->width_ = width_;
    buffer->height_ = height_;
    buffer->layout_ = layout_;
    for (size_t i = 0; i < layout_.planes.size(); ++i) {
        buffer->planes_.push_back(memory->bytes + memory->offsets[i]);
        buffer->bytesPerRow_.push_back(memory->bytesPerRow[i]);
    }
    buffer->memory_ = std::move(memory);
    buffer->pool_ = weak_from_this();
    *out = std::move(buffer);
    return kCVReturnSuccess;
}

void CVPixelBufferPool::recycle(std::unique_ptr<CVPixelBuffer::Memory> memory) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (outstanding_ > 0) --outstanding_;
    free_.push_back(std::move(memory));
}

void CVPixelBufferPool::flush(bool all) {
    std::vector<std::unique_ptr<CVPixelBuffer::Memory>> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const size_t keep = all ? 0 : minimumCount_;
        while (free_.size() > keep) {
            dropped.push_back(std::move(free_.back()));
            free_.pop_back();
        }
    }
}

size_t CVPixelBufferPool::outstandingCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return outstanding_;
}

size_t CVPixelBufferPool::freeCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return free_.size();
}

}  // namespace platform
