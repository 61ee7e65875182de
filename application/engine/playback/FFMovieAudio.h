#pragma once
// The audio track user of one player: one audio decoder per enabled audio track and the player's audio output. It
// follows the chosen device (or the system default), keeps the clock's device latency, passes the equaliser on and
// takes part in the device arbitration as an AudioDeviceUser.
#include <atomic>
#include <memory>
#include <optional>

#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/playback/AudioOutControlCenter.h"
#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/playback/FFMovieTrackUser.h"
#include "application/media/AudioEQ.h"

namespace tavren {

class FFMovieAudio : public FFMovieTrackUser, public FFAudioDecoderDelegate, public AudioDeviceUser {
public:
    explicit FFMovieAudio(std::shared_ptr<FFMovieContext> context);
    ~FFMovieAudio() override;

    const std::shared_ptr<FFAudioOut> audioOut;
    std::weak_ptr<FFMoviePlayer> controller;
    std::atomic<bool> wantsDAO{false};

    std::optional<AudioEQ> audioEQ() const;
    // Values present: the output's equaliser on with them; none: off.
    void setAudioEQ(std::optional<AudioEQ> eq);
    AudioDevicePtr audioDevice() const;
    // None follows the system default device. A change is posted to the arbiter.
    void setAudioDevice(AudioDevicePtr device);
    AudioDevicePtr usingAudioDevice() const;
    std::shared_ptr<FFAudioDecoder> mainAudioDecoder() const;

    void prepare(std::shared_ptr<FFAVSyncer> syncer, std::shared_ptr<FFFrameTracker> frameTracker) override;
    void close() override;
    void addTrack(const std::shared_ptr<FFTrack>& track) override;
    void removeTrack(const std::shared_ptr<FFTrack>& track) override;
    void updateMainDecoder() override;
    std::shared_ptr<FFMediaOut> mediaOut() const override { return audioOut; }
    // Switches to the wanted device (the chosen one or the system default) while paused when it changed.
    void applyAudioDevice();
    void setUseDAO(bool use);

    // FFAudioDecoderDelegate
    bool canDecode(FFDecoder& decoder, const FFFramePtr& frame) override;
    void decoderDidDecodeAudioFrame(AVFrame* frame, double time, AVStream* stream) override;
    void decoderDidOutputDigitalAudio(const uint8_t* bytes, double time, int32_t size, AVStream* stream) override;

    // AudioDeviceUser
    AudioDevicePtr selectedDevice() const override { return audioDevice(); }
    int audioUnitCount() const override;
    bool usingDAO() const override { return audioOut->isDigitalOut(); }
    std::optional<DigitalAudioCodec> digitalCodec() const override;
    // Follows the device choice; pass-through whose device stopped it (its digital stream changed) starts again on
    // what the device offers now.
    void audioDeviceDidUpdate() override;
    void digitalAudioOutDidBecomeAvailable() override;
    void digitalAudioOutDidBecomeUnavailable() override;

private:
    std::optional<AudioEQ> audioEQ_;
    AudioDevicePtr audioDevice_;
    AudioDevicePtr usingAudioDevice_;
    std::weak_ptr<FFAudioDecoder> mainAudioDecoder_;
    bool registered_ = false;
};

}  // namespace tavren
