#include "application/engine/video/FFImage.h"

#include <cmath>
#include <sstream>

#include "platform/corevideo/CVColorSpace.h"

namespace tavren {

using namespace platform;

std::string FFImage::description() const {
    std::ostringstream out;
    out << time << " D:" << (display ? "true" : "false") << " K:" << (keyFrame ? "true" : "false")
        << " M:" << static_cast<int64_t>(mode);
    return out.str();
}

void FFImageQueue::put(const FFImagePtr& image) {
    if (!image) return;
    if (useCache) {
        while (!caches.empty() && int(caches.size()) >= maxImageCount) caches.erase(caches.begin());
        caches.push_back(image);
    }
    if (!image->display) return;
    if (rearrange) {
        for (auto it = images.begin(); it != images.end(); ++it) {
            if ((*it)->time <= image->time) {
                (*it)->available = true;
                continue;
            }
            images.insert(it, image);  // held back until a later picture arrives
            return;
        }
        if (image->keyFrame) image->available = true;
        images.push_back(image);
        return;
    }
    image->available = true;
    images.push_back(image);
}

FFImagePtr FFImageQueue::firstImage() const {
    if (images.empty()) return nullptr;
    const auto& first = images.front();
    if (first->available || int(images.size()) >= maxImageCount) return first;
    return nullptr;
}

void FFImageQueue::restoreCachedImages(double time) {
    images.clear();
    auto cached = caches;
    for (auto& image : cached) {
        if (!(image->time > time)) continue;
        image->available = false;
        image->display = true;
        image->mode = FFMovieState::playing;
        put(image);
    }
}

FFImagePtr FFImageQueue::takeCachedImage(double time, double tolerance) {
    for (auto& image : caches) {
        if (std::abs(time - image->time) < tolerance) {
            image->available = true;
            images = {image};
            return image;
        }
    }
    return nullptr;
}

FFPixelBufferPoolInfo::FFPixelBufferPoolInfo(const PixelFormatDescription& d)
    : avpixelFormat(d.pixelFormat), pixelFormat(cvPixelFormat(d.pixelFormat, d.isFullRange())) {
    const int w = d.width, h = d.height;
    auto set = [&](std::vector<int> widths, std::vector<int> heights, int bytesPerSample) {
        planeCount = int(widths.size());
        width = widths;
        height = heights;
        for (size_t i = 0; i < widths.size(); ++i) {
            lineSize.push_back(widths[i] * bytesPerSample);
            pixelBufferSize += size_t(lineSize.back()) * size_t(std::max(0, heights[i]));
        }
    };
    const std::string f = fourCCString(pixelFormat);
    if (f == "2vuy" || f == "yuvf") set({w}, {h}, 2);
    else if (f == "420v" || f == "420f") set({w, w}, {h, h / 2}, 1);
    else if (f == "422v" || f == "422f") set({w, w}, {h, h}, 1);
    else if (f == "y420" || f == "f420") set({w, w / 2, w / 2}, {h, h / 2, h / 2}, 1);
    else if (f == "x420" || f == "xf20") set({w, w}, {h, h / 2}, 2);
    else if (f == "x422" || f == "xf22") set({w, w}, {h, h}, 2);
    pixelBufferAttributes.set(kCVPixelBufferPixelFormatTypeKey, int64_t(pixelFormat));
    pixelBufferAttributes.set(kCVPixelBufferWidthKey, w);
    pixelBufferAttributes.set(kCVPixelBufferHeightKey, h);
    pixelBufferAttributes.set("IOSurfaceProperties", CFDictionary{});
    pixelBufferAttributes.set("IOSurfaceOpenGLTextureCompatibility", true);
    poolAttributes.set(kCVPixelBufferPoolMinimumBufferCountKey, 8);
}

FFPixelBufferPool::FFPixelBufferPool(const PixelFormatDescription& description)
    : info(description), pixelBufferAttachments(colorAttachments(description)) {}

bool FFPixelBufferPool::createPool() {
    CVPixelBufferPoolRef pool;
    if (CVPixelBufferPool::create(&info.poolAttributes, info.pixelBufferAttributes, &pool) != kCVReturnSuccess)
        return false;
    pixelBufferPool = std::move(pool);
    return true;
}

CFDictionary FFPixelBufferPool::colorAttachments(const PixelFormatDescription& d) {
    CFDictionary attachments;
    if (auto v = d.colorPrimaries()) attachments.set(kCVImageBufferColorPrimariesKey, *v);
    if (auto v = d.yCbCrMatrix()) attachments.set(kCVImageBufferYCbCrMatrixKey, *v);
    if (auto v = d.transferFunction()) attachments.set(kCVImageBufferTransferFunctionKey, *v);
    if (auto space = CVImageBufferCreateColorSpaceFromAttachments(attachments))
        attachments.set(kCVImageBufferCGColorSpaceKey, *space);
    return attachments;
}

}  // namespace tavren
