#pragma once
// Pixel buffers: reference-counted pictures in system memory with planes, strides, a four-character pixel format and
// attachments (colour tags, HDR metadata...) that are either propagated to derived buffers or kept; pools that recycle
// buffers of one geometry. Shared pointers do the reference counting; a buffer from a pool goes back to it when its
// last reference is dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/corevideo/CFTypes.h"

namespace platform {

using CVReturn = int32_t;
constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnError = -6660;
constexpr CVReturn kCVReturnInvalidArgument = -6661;
constexpr CVReturn kCVReturnAllocationFailed = -6662;
constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
constexpr CVReturn kCVReturnInvalidSize = -6681;
constexpr CVReturn kCVReturnPixelBufferNotOpenGLCompatible = -6683;
constexpr CVReturn kCVReturnWouldExceedAllocationThreshold = -6689;
constexpr CVReturn kCVReturnPoolAllocationFailed = -6690;
constexpr CVReturn kCVReturnInvalidPoolAttributes = -6691;

// Pixel formats the engine produces or converts to.
constexpr OSType kCVPixelFormatType_32BGRA = fourCC("BGRA");
constexpr OSType kCVPixelFormatType_32ARGB = 0x00000020;
constexpr OSType kCVPixelFormatType_32RGBA = fourCC("RGBA");
constexpr OSType kCVPixelFormatType_64RGBAHalf = fourCC("RGhA");
constexpr OSType kCVPixelFormatType_OneComponent8 = fourCC("L008");
constexpr OSType kCVPixelFormatType_420YpCbCr8Planar = fourCC("y420");
constexpr OSType kCVPixelFormatType_420YpCbCr8PlanarFullRange = fourCC("f420");
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = fourCC("420v");
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = fourCC("420f");
constexpr OSType kCVPixelFormatType_422YpCbCr8BiPlanarVideoRange = fourCC("422v");
constexpr OSType kCVPixelFormatType_422YpCbCr8BiPlanarFullRange = fourCC("422f");
constexpr OSType kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange = fourCC("444v");
constexpr OSType kCVPixelFormatType_444YpCbCr8BiPlanarFullRange = fourCC("444f");
constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange = fourCC("x420");
constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarFullRange = fourCC("xf20");
constexpr OSType kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange = fourCC("x422");
constexpr OSType kCVPixelFormatType_422YpCbCr10BiPlanarFullRange = fourCC("xf22");
constexpr OSType kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange = fourCC("x444");
constexpr OSType kCVPixelFormatType_444YpCbCr10BiPlanarFullRange = fourCC("xf44");
constexpr OSType kCVPixelFormatType_422YpCbCr8 = fourCC("2vuy");
constexpr OSType kCVPixelFormatType_422YpCbCr8_yuvs = fourCC("yuvs");
constexpr OSType kCVPixelFormatType_422YpCbCr8FullRange = fourCC("yuvf");

// The layout of a pixel format: planes, bytes per pixel of each plane and chroma subsampling.
struct CVPixelFormatLayout {
    struct Plane {
        int bytesPerPixel;    // bytes of one sample group in this plane (2 for an interleaved CbCr 8-bit plane)
        int horizontalShift;  // plane width = ceil(width / 2^shift)
        int verticalShift;
    };
    OSType format = 0;
    std::vector<Plane> planes;
    int bitsPerComponent = 8;
    bool planar() const { return planes.size() > 1; }
};
// Layout of a known format, none for an unknown one.
std::optional<CVPixelFormatLayout> CVPixelFormatGetLayout(OSType format);

// Attachment propagation.
enum CVAttachmentMode : uint32_t { kCVAttachmentMode_ShouldNotPropagate = 0, kCVAttachmentMode_ShouldPropagate = 1 };

// Attachment keys and values (image-buffer colour tags and HDR metadata).
inline const std::string kCVImageBufferColorPrimariesKey = "CVImageBufferColorPrimaries";
inline const std::string kCVImageBufferTransferFunctionKey = "CVImageBufferTransferFunction";
inline const std::string kCVImageBufferYCbCrMatrixKey = "CVImageBufferYCbCrMatrix";
inline const std::string kCVImageBufferChromaLocationTopFieldKey = "CVImageBufferChromaLocationTopField";
inline const std::string kCVImageBufferChromaLocationBottomFieldKey = "CVImageBufferChromaLocationBottomField";
inline const std::string kCVImageBufferFieldCountKey = "CVFieldCount";
inline const std::string kCVImageBufferFieldDetailKey = "CVFieldDetail";
inline const std::string kCVImageBufferPixelAspectRatioKey = "CVPixelAspectRatio";
inline const std::string kCVImageBufferPixelAspectRatioHorizontalSpacingKey = "HorizontalSpacing";
inline const std::string kCVImageBufferPixelAspectRatioVerticalSpacingKey = "VerticalSpacing";
inline const std::string kCVImageBufferGammaLevelKey = "CVImageBufferGammaLevel";
inline const std::string kCVImageBufferMasteringDisplayColorVolumeKey = "CVImageBufferMasteringDisplayColorVolume";
inline const std::string kCVImageBufferContentLightLevelInfoKey = "CVImageBufferContentLightLevelInfo";
inline const std::string kCVImageBufferCGColorSpaceKey = "CVImageBufferCGColorSpace";

inline const std::string kCVImageBufferColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline const std::string kCVImageBufferColorPrimaries_EBU_3213 = "EBU_3213";
inline const std::string kCVImageBufferColorPrimaries_SMPTE_C = "SMPTE_C";
inline const std::string kCVImageBufferColorPrimaries_ITU_R_2020 = "ITU_R_2020";
inline const std::string kCVImageBufferColorPrimaries_P3_D65 = "P3_D65";
inline const std::string kCVImageBufferColorPrimaries_DCI_P3 = "DCI_P3";
inline const std::string kCVImageBufferTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline const std::string kCVImageBufferTransferFunction_SMPTE_240M_1995 = "SMPTE_240M_1995";
inline const std::string kCVImageBufferTransferFunction_UseGamma = "UseGamma";
inline const std::string kCVImageBufferTransferFunction_sRGB = "IEC_sRGB";
inline const std::string kCVImageBufferTransferFunction_Linear = "Linear";
inline const std::string kCVImageBufferTransferFunction_ITU_R_2020 = "ITU_R_2020";
inline const std::string kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ = "SMPTE_ST_2084_PQ";
inline const std::string kCVImageBufferTransferFunction_ITU_R_2100_HLG = "ITU_R_2100_HLG";
inline const std::string kCVImageBufferTransferFunction_SMPTE_ST_428_1 = "SMPTE_ST_428_1";
inline const std::string kCVImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline const std::string kCVImageBufferYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
inline const std::string kCVImageBufferYCbCrMatrix_SMPTE_240M_1995 = "SMPTE_240M_1995";
inline const std::string kCVImageBufferYCbCrMatrix_ITU_R_2020 = "ITU_R_2020";
inline const std::string kCVImageBufferChromaLocation_Left = "Left";
inline const std::string kCVImageBufferChromaLocation_Center = "Center";
inline const std::string kCVImageBufferChromaLocation_TopLeft = "TopLeft";
inline const std::string kCVImageBufferChromaLocation_Top = "Top";
inline const std::string kCVImageBufferChromaLocation_BottomLeft = "BottomLeft";
inline const std::string kCVImageBufferChromaLocation_Bottom = "Bottom";
inline const std::string kCVImageBufferFieldDetailTemporalTopFirst = "TemporalTopFirst";
inline const std::string kCVImageBufferFieldDetailTemporalBottomFirst = "TemporalBottomFirst";
inline const std::string kCVImageBufferFieldDetailSpatialFirstLineEarly = "SpatialFirstLineEarly";
inline const std::string kCVImageBufferFieldDetailSpatialFirstLineLate = "SpatialFirstLineLate";

// Buffer and pool attribute keys.
inline const std::string kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline const std::string kCVPixelBufferWidthKey = "Width";
inline const std::string kCVPixelBufferHeightKey = "Height";
inline const std::string kCVPixelBufferBytesPerRowAlignmentKey = "BytesPerRowAlignment";
inline const std::string kCVPixelBufferPoolMinimumBufferCountKey = "MinimumBufferCount";
inline const std::string kCVPixelBufferPoolMaximumBufferAgeKey = "MaximumBufferAge";

class CVPixelBufferPool;

// Lock flags.
enum CVPixelBufferLockFlags : uint64_t { kCVPixelBufferLock_ReadOnly = 1 };

class CVPixelBuffer {
public:
    using Ref = std::shared_ptr<CVPixelBuffer>;

    // A buffer with its own memory. Strides are aligned to 64 bytes (or the attributes' BytesPerRowAlignment).
    static CVReturn create(int width, int height, OSType format, const CFDictionary* attributes, Ref* out);
    // A buffer over memory owned by the caller: one pointer and stride per plane; `release` runs when the buffer goes.
    static CVReturn createWithPlanarBytes(int width, int height, OSType format, const std::vector<uint8_t*>& planes,
                                          const std::vector<size_t>& bytesPerRow, std::function<void()> release,
                                          Ref* out);

    ~CVPixelBuffer();
    CVPixelBuffer(const CVPixelBuffer&) = delete;
    CVPixelBuffer& operator=(const CVPixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    OSType pixelFormatType() const { return layout_.format; }
    const CVPixelFormatLayout& layout() const { return layout_; }
    bool isPlanar() const { return layout_.planar(); }
    size_t planeCount() const { return layout_.planar() ? layout_.planes.size() : 0; }
    int widthOfPlane(size_t plane) const;
    int heightOfPlane(size_t plane) const;
    size_t bytesPerRowOfPlane(size_t plane) const;
    uint8_t* baseAddressOfPlane(size_t plane) const;
    // Non-planar view: the first plane.
    uint8_t* baseAddress() const { return baseAddressOfPlane(0); }
    size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    size_t dataSize() const;

    // Locking marks CPU access; the memory is always addressable, but unbalanced unlocks are refused.
    CVReturn lockBaseAddress(uint64_t flags);
    CVReturn unlockBaseAddress(uint64_t flags);
    int lockCount() const { return lockCount_.load(); }

    // Attachments (thread-safe).
    void setAttachment(const std::string& key, CFValue value, CVAttachmentMode mode);
    std::optional<CFValue> attachment(const std::string& key, CVAttachmentMode* mode = nullptr) const;
    void removeAttachment(const std::string& key);
    void removeAllAttachments();
    CFDictionary attachments(CVAttachmentMode mode) const;
    void setAttachments(const CFDictionary& attachments, CVAttachmentMode mode);
    // Copies every attachment marked to propagate onto `destination` (CVBufferPropagateAttachments).
    void propagateAttachments(CVPixelBuffer& destination) const;

    // The pool the buffer came from, if any.
    std::shared_ptr<CVPixelBufferPool> pool() const { return pool_.lock(); }

private:
    friend class CVPixelBufferPool;
    struct Memory;
    CVPixelBuffer() = default;
    static CVReturn allocate(int width, int height, const CVPixelFormatLayout& layout, size_t alignment,
                             std::unique_ptr<Memory>* out);

    int width_ = 0, height_ = 0;
    CVPixelFormatLayout layout_;
    std::vector<uint8_t*> planes_;
    std::vector<size_t> bytesPerRow_;
    std::unique_ptr<Memory> memory_;
    std::function<void()> release_;
    std::weak_ptr<CVPixelBufferPool> pool_;
    std::atomic<int> lockCount_{0};
    mutable std::mutex attachmentMutex_;
    CFDictionary propagated_;
    CFDictionary kept_;
};

using CVPixelBufferRef = CVPixelBuffer::Ref;
using CVImageBufferRef = CVPixelBuffer::Ref;

// A pool of same-sized buffers. Buffers released by their last holder return to the pool and are handed out again
// (with their attachments cleared). Thread-safe.
class CVPixelBufferPool : public std::enable_shared_from_this<CVPixelBufferPool> {
public:
    // poolAttributes: MinimumBufferCount; pixelBufferAttributes: PixelFormatType, Width, Height (required),
    // BytesPerRowAlignment.
    static CVReturn create(const CFDictionary* poolAttributes, const CFDictionary& pixelBufferAttributes,
                           std::shared_ptr<CVPixelBufferPool>* out);
    ~CVPixelBufferPool();

    CVReturn createPixelBuffer(CVPixelBufferRef* out);
    // Like createPixelBuffer, but refuses (kCVReturnWouldExceedAllocationThreshold) when `threshold` buffers are out.
    CVReturn createPixelBufferWithAllocationThreshold(size_t threshold, CVPixelBufferRef* out);
    // Frees the recycled buffers beyond the minimum count (all of them with `all`).
    void flush(bool all = false);

    const CFDictionary& pixelBufferAttributes() const { return bufferAttributes_; }
    const CFDictionary& attributes() const { return poolAttributes_; }
    int width() const { return width_; }
    int height() const { return height_; }
    OSType pixelFormat() const { return layout_.format; }
    size_t outstandingCount() const;
    size_t freeCount() const;

private:
    friend class CVPixelBuffer;
    CVPixelBufferPool() = default;
    void recycle(std::unique_ptr<CVPixelBuffer::Memory> memory);

    CFDictionary poolAttributes_, bufferAttributes_;
    int width_ = 0, height_ = 0;
    size_t alignment_ = 64;
    size_t minimumCount_ = 0;
    CVPixelFormatLayout layout_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<CVPixelBuffer::Memory>> free_;
    size_t outstanding_ = 0;
};

using CVPixelBufferPoolRef = std::shared_ptr<CVPixelBufferPool>;

// The display link's time stamp of one refresh.
struct CVSMPTETime {
    int16_t subframes = 0, subframeDivisor = 0;
    uint32_t counter = 0, type = 0, flags = 0;
    int16_t hours = 0, minutes = 0, seconds = 0, frames = 0;
};

enum CVTimeStampFlags : uint64_t {
    kCVTimeStampVideoTimeValid = 1 << 0,
    kCVTimeStampHostTimeValid = 1 << 1,
    kCVTimeStampSMPTETimeValid = 1 << 2,
    kCVTimeStampVideoRefreshPeriodValid = 1 << 3,
    kCVTimeStampRateScalarValid = 1 << 4,
};

struct CVTimeStamp {
    uint32_t version = 0;
    int32_t videoTimeScale = 0;
    int64_t videoTime = 0;
    uint64_t hostTime = 0;
    double rateScalar = 1;
    int64_t videoRefreshPeriod = 0;
    CVSMPTETime smpteTime;
    uint64_t flags = 0;
    uint64_t reserved = 0;
};

}  // namespace platform
