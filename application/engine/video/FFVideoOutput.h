#pragma once
// The decoded-video output of one FFmpeg engine player: one unit per enabled video stream. A unit takes every
// decoded picture of its stream (on the decoder's queue), deinterlaces it, converts it into a pooled pixel buffer
// and queues it by time; at every display refresh the renderer asks it, through the back end, for the picture due
// at that refresh, which it picks against the playback clock (re-anchoring the clock when needed). The output also
// answers the engine's buffer questions and keeps pictures for frame stepping.
//
// Threads: pictures arrive on the decoder queues, the renderer asks on its own thread, mode, colour and flush
// changes come from the engine's command queue. Each unit's image queue is touched only on the unit's serial
// queue "com.tavren.imageQueue"; the unit list, the converter and the filter have locks of their own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/engine/playback/FFVideoOut.h"
#include "application/engine/video/FFFilter.h"
#include "application/engine/video/FFFormatConverter.h"
#include "application/engine/video/FFImage.h"
#include "application/foundation/Atomics.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class FFVideoOutUnitDelegate {
public:
    virtual ~FFVideoOutUnitDelegate() = default;
    virtual void videoOutUnitDidOutputImage(double time) = 0;
};

// Whether the display shows more than 8 bits per channel (decided once per process; no deep display by default).
void setDisplayIsDeep(bool deep);
bool displayIsDeep();

class FFVideoOutUnit : public std::enable_shared_from_this<FFVideoOutUnit> {
public:
    explicit FFVideoOutUnit(std::shared_ptr<FFTrack> track);
    ~FFVideoOutUnit();

    const int pixelBufferPoolCapacity = 8;
    const AVStream* const stream;
    const std::shared_ptr<FFTrack> track;

    DeepColorMode deepColor() const { return deepColor_.load(); }
    void setDeepColor(DeepColorMode mode) { deepColor_.store(mode); }
    HDRToneMapping hdrToneMapping() const { return hdrToneMapping_.load(); }
    // A different value drops the converter (the next picture makes a new one).
    void setHdrToneMapping(HDRToneMapping mapping);
    std::optional<double> hdrBrightnessLevel() const;
    // A level the converter was not made for drops it; none keeps it.
    void setHdrBrightnessLevel(std::optional<double> level);
    std::optional<Deinterlacer> deinterlacer() const;
    void setDeinterlacer(std::optional<Deinterlacer> deinterlacer);
    void setAVSyncer(std::weak_ptr<FFAVSyncer> syncer);
    void setDelegate(std::weak_ptr<FFVideoOutUnitDelegate> delegate);
    // Whether the engine decodes the stream in hardware (8-bit output is then not forced).
    void setHardwareDecodingQuery(std::function<bool()> query);

    bool rearrange() const { return rearrange_.load(); }
    void setRearrange(bool rearrange);
    FFMovieState mode() const { return mode_.load(); }
    void setMode(FFMovieState mode);
    bool needsDisplay() const { return needsDisplay_.load(); }
    // True first waits for every queued operation of the unit.
    void setNeedsDisplay(bool needsDisplay);
    double lastImageTime() const { return lastImageTime_.load(); }

    // A decoded frame of the stream (on its decoder's queue); the frame's references are taken or released.
    void putFrame(AVFrame* frame, const std::shared_ptr<const PtsToTime>& ptsToTime, FFMovieState mode, bool display,
                  double time);
    // A decoded pixel buffer: passed through (with colour attachments when asked) or converted.
    void putPixelBuffer(const platform::CVPixelBufferRef& buffer, FFMovieState mode, bool display, bool keyFrame,
                        double time);
    // (Re)makes the converter for a frame or a pixel buffer.
    void makeConverter(const AVFrame* frame, const platform::CVPixelBufferRef& buffer);
    std::shared_ptr<FFFormatConverter> converter() const;
    // Waits for the converter's pending conversions.
    void waitForConverter();

    // The picture due at a display refresh (its host time), or none.
    FFImagePtr nextImage(const platform::CVTimeStamp& timeStamp);

    // On the unit's queue.
    void enqueueImage(const FFImagePtr& image);
    void flush();                 // asynchronous: images, cache and the filter's history go
    void releaseQueuedImages();   // asynchronous: every queued image becomes available
    bool isBufferFull();
    bool isBufferEmpty();
    bool isDrained();
    bool hasCachedImage(double time, double tolerance);
    // Pictures between the filter and the queue.
    int64_t imageCountOnFiltering() const { return imageCountOnFiltering_.value(); }
    // Snapshot of the queued images (tests).
    std::vector<FFImagePtr> queuedImages();
    int maxImageCount();
    bool filterUsesDeinterlacer();

    const platform::DispatchQueuePtr& imageOperationQueue() const { return imageOperationQueue_; }

private:
    void frameCompletion(const platform::CVPixelBufferRef& result, double time, FFMovieState mode, bool keyFrame,
                         bool display, bool filtered);
    uint32_t purposeFor(const PixelFormatDescription& description) const;
    void applyBrightness(FFFormatConverter& converter);

    const AVRational timeBase_;
    const platform::DispatchQueuePtr imageOperationQueue_;
    std::atomic<DeepColorMode> deepColor_{DeepColorMode::automatic};
    std::atomic<HDRToneMapping> hdrToneMapping_{HDRToneMapping::bypass};
    std::atomic<bool> rearrange_{false};
    std::atomic<FFMovieState> mode_{FFMovieState::initial};
    std::atomic<bool> needsDisplay_{false};
    std::atomic<double> lastImageTime_{0};
    AtomicCounter imageCountOnFiltering_;

    mutable std::mutex mutex_;  // settings, links and the converter
    std::optional<double> hdrBrightnessLevel_;
    std::optional<Deinterlacer> deinterlacer_;
    std::weak_ptr<FFAVSyncer> syncer_;
    std::weak_ptr<FFVideoOutUnitDelegate> delegate_;
    std::function<bool()> hardwareDecoding_;
    std::shared_ptr<FFFormatConverter> converter_;

    std::mutex filterMutex_;
    std::unique_ptr<FFFilter> filter_;

    // The image queue's own (only on imageOperationQueue_).
    FFImageQueue imageQueue_{false, 0, 8, 8};
    FFMovieState lastImageMode_ = FFMovieState::initial;
};

using FFVideoOutUnitPtr = std::shared_ptr<FFVideoOutUnit>;

// The engine's video output (the FFVideoOut it is written against), with its units.
class FFVideoOutput : public FFVideoOut,
                      public FFVideoOutUnitDelegate,
                      public std::enable_shared_from_this<FFVideoOutput> {
public:
    static std::shared_ptr<FFVideoOutput> make();

    // FFMediaOut
    double currentTime() const override;
    bool isBufferFull() const override;
    bool isBufferEmpty() const override;
    void flushBuffer() override;
    // FFVideoOut
    FFMovieState mode() const override;
    void setMode(FFMovieState mode) override;
    void setAVSyncer(std::weak_ptr<FFAVSyncer> syncer) override;
    void setDelegate(std::weak_ptr<FFVideoOutDelegate> delegate) override;
    void setRearrange(bool rearrange) override;
    void setDeepColor(DeepColorMode mode) override;
    void setHdrToneMapping(HDRToneMapping mapping) override;
    void setHdrBrightnessLevel(std::optional<double> level) override;
    bool needsDisplay() const override;
    void setNeedsDisplay(bool needsDisplay) override;
    void addUnit(const std::shared_ptr<FFTrack>& track) override;
    void removeUnit(const std::shared_ptr<FFTrack>& track) override;
    bool hasUnit(const AVStream* stream) const override;
    void putFrame(const AVStream* stream, AVFrame* frame, const std::shared_ptr<const PtsToTime>& ptsToTime,
                  FFMovieState mode, bool display, double time) override;
    void putPixelBuffer(const AVStream* stream, const platform::CVPixelBufferRef& buffer, FFMovieState mode,
                        bool display, bool keyFrame, double time) override;
    void flush() override;
    bool isDrained() const override;
    bool hasImage(double time, double tolerance) override;

    FFVideoOutUnitPtr unit(const AVStream* stream) const;
    std::vector<FFVideoOutUnitPtr> units() const;
    std::optional<Deinterlacer> deinterlacer() const;
    void setDeinterlacer(std::optional<Deinterlacer> deinterlacer);  // for units made later
    DeepColorMode deepColor() const;
    HDRToneMapping hdrToneMapping() const;
    void setHardwareDecodingQuery(std::function<bool(const AVStream*)> query);
    // Called with the time of every picture a unit hands out.
    void setMediaOutCallback(std::function<void(double)> callback);

    // FFVideoOutUnitDelegate
    void videoOutUnitDidOutputImage(double time) override;

private:
    FFVideoOutput() = default;

    mutable std::mutex mutex_;
    std::vector<FFVideoOutUnitPtr> units_;
    FFMovieState mode_ = FFMovieState::initial;
    bool rearrange_ = false;
    std::optional<Deinterlacer> deinterlacer_;
    DeepColorMode deepColor_ = DeepColorMode::automatic;
    HDRToneMapping hdrToneMapping_ = HDRToneMapping::bypass;
    std::atomic<bool> needsDisplay_{false};
    std::weak_ptr<FFAVSyncer> syncer_;
    std::weak_ptr<FFVideoOutDelegate> delegate_;
    std::function<void(double)> mediaOutCallback_;
    std::function<bool(const AVStream*)> hardwareDecoding_;
};

}  // namespace tavren
