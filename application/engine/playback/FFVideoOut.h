#pragma once
// What the engine needs of its decoded-video output: one unit per enabled video stream that takes decoded pictures
// (on the video decoder's queue), holds them in time order and hands the due one to the renderer; buffer state for
// the demux loop; the flags and picture cache that seeking and stepping use; and the colour settings carried into
// the conversion. The video output of the rendering layer implements it and is what the product's engine shows on;
// the engine's own tests and benchmark use a stand-in kept beside those tests.
#include <memory>
#include <optional>

#include "application/engine/input/FFFrame.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/FFAVSyncer.h"
#include "application/engine/playback/FFMediaOut.h"
#include "application/values/MediaValues.h"
#include "platform/corevideo/CVPixelBuffer.h"

struct AVFrame;
struct AVStream;

namespace tavren {

class FFVideoOutDelegate {
public:
    virtual ~FFVideoOutDelegate() = default;
    // A unit handed out the picture at `time` (seconds).
    virtual void videoOutDidOutputImage(double time) = 0;
};

class FFVideoOut : public FFMediaOut {
public:
    // FFMediaOut: currentTime is the time of the last picture handed out by the first unit; the output is full when
    // one unit's queue is full; empty when no unit holds or converts a picture; flushBuffer releases held pictures.

    virtual FFMovieState mode() const = 0;
    virtual void setMode(FFMovieState mode) = 0;  // stepping keeps recent pictures for stepping back
    virtual void setAVSyncer(std::weak_ptr<FFAVSyncer> syncer) = 0;
    virtual void setDelegate(std::weak_ptr<FFVideoOutDelegate> delegate) = 0;
    virtual void setRearrange(bool rearrange) = 0;  // pictures arrive in decode order (output and every unit)
    virtual void setDeepColor(DeepColorMode mode) = 0;
    virtual void setHdrToneMapping(HDRToneMapping mapping) = 0;
    virtual void setHdrBrightnessLevel(std::optional<double> level) = 0;
    // True until a picture flagged for display has been handed out; setting it waits for the units' pending work.
    virtual bool needsDisplay() const = 0;
    virtual void setNeedsDisplay(bool needsDisplay) = 0;

    virtual void addUnit(const std::shared_ptr<FFTrack>& track) = 0;
    virtual void removeUnit(const std::shared_ptr<FFTrack>& track) = 0;
    virtual bool hasUnit(const AVStream* stream) const = 0;

    // Pictures from the decoders (on their queues); a stream without a unit drops them.
    virtual void putFrame(const AVStream* stream, AVFrame* frame, const std::shared_ptr<const PtsToTime>& ptsToTime,
                          FFMovieState mode, bool display, double time) = 0;
    virtual void putPixelBuffer(const AVStream* stream, const platform::CVPixelBufferRef& buffer, FFMovieState mode,
                                bool display, bool keyFrame, double time) = 0;

    // Seeking: drops every picture held or in conversion, after the conversions in flight.
    virtual void flush() = 0;
    // Stepping: no picture is held or in conversion in any unit.
    virtual bool isDrained() const = 0;
    // Stepping: a kept picture within `tolerance` of `time` becomes the one to show; true when one was found.
    virtual bool hasImage(double time, double tolerance) = 0;
};

}  // namespace tavren
