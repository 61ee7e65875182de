#pragma once
// One picture ready for display (FFImage), the time-ordered queue of a video-output unit with its reorder window and
// its cache of recent pictures for stepping (FFImageQueue), and the pool of pixel buffers a format converter fills
// (FFPixelBufferPool, described by FFPixelBufferPoolInfo).
//
// Images and queues are not locked: a unit touches its queue, and the flags of its images, only on its own serial
// image queue.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/engine/video/PixelFormatDescription.h"
#include "application/values/MediaValues.h"
#include "platform/corevideo/CVPixelBuffer.h"

namespace tavren {

class FFImage {
public:
    FFImage(platform::CVPixelBufferRef pixelBuffer, double time, bool display, bool keyFrame, FFMovieState mode)
        : pixelBuffer(std::move(pixelBuffer)), time(time), display(display), keyFrame(keyFrame), mode(mode) {}

    platform::CVPixelBufferRef pixelBuffer;
    double time;
    bool display;
    bool keyFrame;
    FFMovieState mode;
    bool available = false;

    // "<time> D:<display> K:<keyFrame> M:<mode>".
    std::string description() const;
};

using FFImagePtr = std::shared_ptr<FFImage>;

class FFImageQueue {
public:
    FFImageQueue(bool rearrange, double frameInterval, int capacity, int maxImageCount)
        : rearrange(rearrange), frameInterval(frameInterval), capacity(capacity), maxImageCount(maxImageCount) {}

    bool rearrange;
    double frameInterval;
    int capacity;
    int maxImageCount;
    std::vector<FFImagePtr> images;  // time order
    bool useCache = false;
    std::vector<FFImagePtr> caches;  // arrival order, at most maxImageCount

    void put(const FFImagePtr& image);
    // The first image when it may be handed out (available, or a full window releases it); else none.
    FFImagePtr firstImage() const;
    // Rebuilds the queue from the cached images later than `time`, as playing pictures.
    void restoreCachedImages(double time);
    // The first cached image within `tolerance` of `time` becomes the whole queue.
    FFImagePtr takeCachedImage(double time, double tolerance);
};

// The pool geometry of a description's pixel-buffer format.
struct FFPixelBufferPoolInfo {
    explicit FFPixelBufferPoolInfo(const PixelFormatDescription& description);

    PixelFormat avpixelFormat;
    platform::OSType pixelFormat;
    int planeCount = 0;
    std::vector<int> width, height, lineSize;
    size_t pixelBufferSize = 0;
    platform::CFDictionary pixelBufferAttributes;
    platform::CFDictionary poolAttributes;
};

class FFPixelBufferPool {
public:
    FFPixelBufferPool(const PixelFormatDescription& description);

    FFPixelBufferPoolInfo info;
    platform::CFDictionary pixelBufferAttachments;
    platform::CVPixelBufferPoolRef pixelBufferPool;

    bool createPool();
    // The colour attachments of a description, with the colour space they name when there is one.
    static platform::CFDictionary colorAttachments(const PixelFormatDescription& description);
};

}  // namespace tavren
