#pragma once
// Track users own the decoders of one media type and the output they feed. FFMovieTrackUser keeps the decoder list
// and picks the main decoder; FFMovieVideo holds one video decoder per enabled video track and the video output,
// decides each stream's decode mode, answers its decoders (back-pressure, pictures, failures, the probe packet),
// applies the colour settings and handles the slow-motion section of an asset.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/engine/input/FFVideoDecoder.h"
#include "application/engine/playback/FFAVSyncer.h"
#include "application/engine/playback/FFFrameTracker.h"
#include "application/engine/playback/FFMovieContext.h"
#include "application/engine/playback/FFVideoOut.h"

namespace tavren {

class FFMoviePlayer;

class FFMovieTrackUser : public std::enable_shared_from_this<FFMovieTrackUser> {
public:
    explicit FFMovieTrackUser(std::shared_ptr<FFMovieContext> context);
    virtual ~FFMovieTrackUser();

    const std::shared_ptr<FFMovieAsset> asset;
    const std::shared_ptr<FFMovieContext> context;

    virtual void prepare(std::shared_ptr<FFAVSyncer> syncer, std::shared_ptr<FFFrameTracker> frameTracker);
    // Drops the clock and the tracker and abandons queued decode work.
    virtual void close();
    virtual void addTrack(const std::shared_ptr<FFTrack>& track);
    virtual void removeTrack(const std::shared_ptr<FFTrack>& track);
    // The decoder of a stream, if any.
    std::shared_ptr<FFDecoder> decoder(const AVStream* stream) const;
    virtual void removeAllDecoders();
    // Keeps the main decoder while it is in the list; else the first decoder whose track is enabled.
    virtual void updateMainDecoder();

    std::shared_ptr<FFDecoder> mainDecoder() const;
    std::vector<std::shared_ptr<FFDecoder>> decoders() const;
    virtual std::shared_ptr<FFMediaOut> mediaOut() const = 0;
    std::shared_ptr<FFAVSyncer> avSyncer() const;
    std::shared_ptr<FFFrameTracker> frameTracker() const;

protected:
    void appendDecoder(std::shared_ptr<FFDecoder> decoder);

    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<FFDecoder>> decoders_;
    std::weak_ptr<FFDecoder> mainDecoder_;
    std::shared_ptr<FFAVSyncer> avSyncer_;
    std::shared_ptr<FFFrameTracker> frameTracker_;
};

class FFMovieVideo : public FFMovieTrackUser, public FFVideoDecoderDelegate {
public:
    FFMovieVideo(std::shared_ptr<FFMovieContext> context, std::shared_ptr<FFVideoOut> videoOut);

    const std::shared_ptr<FFVideoOut> videoOut;
    std::weak_ptr<FFMoviePlayer> controller;

    // Set by the back end before playback.
    std::atomic<VideoDecodeMode> decodeMode{VideoDecodeMode::software};
    std::atomic<bool> allowLIBJPEG{false};
    std::atomic<DeepColorMode> deepColor{DeepColorMode::automatic};
    HDRToneMapping hdrToneMapping() const { return hdrToneMapping_.load(); }
    // A change re-applies the colour settings while paused.
    void setHdrToneMapping(HDRToneMapping mapping);
    void setHdrBrightnessRequested(std::optional<double> level);
    std::function<void(const std::shared_ptr<FFTrack>&)> decodeStatusChangeHandler;

    std::shared_ptr<FFVideoDecoder> mainVideoDecoder() const;

    void prepare(std::shared_ptr<FFAVSyncer> syncer, std::shared_ptr<FFFrameTracker> frameTracker) override;
    void addTrack(const std::shared_ptr<FFTrack>& track) override;
    void removeTrack(const std::shared_ptr<FFTrack>& track) override;
    void updateMainDecoder() override;
    std::shared_ptr<FFMediaOut> mediaOut() const override { return videoOut; }

    // The mode a stream really decodes in: deep or old VP9 streams need software.
    FFVideoDecoder::DecodeMode effectiveDecodeMode(VideoDecodeMode requested, const FFTrack& track) const;
    void changeDecodeMode(const std::shared_ptr<FFVideoDecoder>& decoder, VideoDecodeMode requested,
                          const std::shared_ptr<FFTrack>& track);
    void applyColorSettings(bool reopen);
    // Part of the seek preparation: decoders, conversions and pictures are dropped, a new picture is wanted.
    void flush();
    void updateSlowMotionDiscard(double time);

    // FFVideoDecoderDelegate
    bool canDecode(FFDecoder& decoder, const FFFramePtr& frame) override;
    bool quitRequested() const override { return context->quitRequested.load(); }
    void didDecodeFrame(FFVideoDecoder& decoder, AVFrame* frame, FFMovieState mode,
                        const std::shared_ptr<const PtsToTime>& ptsToTime, AVStream* stream, double time) override;
    void didDecodePixelBuffer(FFVideoDecoder& decoder, const platform::CVPixelBufferRef& buffer, FFMovieState mode,
                              const std::shared_ptr<const PtsToTime>& ptsToTime, AVStream* stream,
                              double time) override;
    void didDecodeVTFrame(FFVideoDecoder& decoder, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer,
                          bool keyFrame) override;
    FFFramePtr probeFrame() override;
    void decoderDidFindDiscord(FFVideoDecoder& decoder) override { fallBackAfterFailure(decoder); }
    void decoderHardwareDidFail(FFVideoDecoder& decoder) override { fallBackAfterFailure(decoder); }

private:
    void fallBackAfterFailure(FFVideoDecoder& decoder);
    void replaceCodec(const std::shared_ptr<FFVideoDecoder>& decoder, FFVideoDecoder::DecodeMode mode,
                      const std::shared_ptr<FFTrack>& track);

    std::atomic<HDRToneMapping> hdrToneMapping_{HDRToneMapping::bypass};
    std::optional<double> hdrBrightnessRequested_;
    std::weak_ptr<FFVideoDecoder> mainVideoDecoder_;
};

}  // namespace tavren
