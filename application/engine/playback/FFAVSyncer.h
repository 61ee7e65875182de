#pragma once
// The playback clock of one player: turns a host time into a media time. It is slaved to the audio output: the first
// audio of the main stream handed to the device anchors it, later audio reports pull it gently towards the audio,
// and the audio units ask it whether the audio at the head of their queue may play now and from where. The video
// output reads it, and may anchor it from pictures when no audio did.
//
// Every field is read and written whole from the render threads, the renderer's thread and the command queue.
#include <atomic>
#include <cstdint>

namespace tavren {

class FFAVSyncer {
public:
    FFAVSyncer();

    std::atomic<int> mainStreamId{0};
    std::atomic<double> audioDeviceDelay{0};  // seconds of latency of the device in use
    std::atomic<double> audioDelay{0};        // the user's audio delay, seconds
    const double hostTimeFreq;                // host clock ticks per second
    std::atomic<double> lastImageTime{0};
    std::atomic<double> hostTime0{0};         // the anchor in host seconds; 0: unanchored
    std::atomic<uint64_t> lastHostTimeRaw{0};

    double rate() const { return rate_.load(); }
    double slowMotionRate() const { return slowMotionRate_.load(); }
    double rateValue() const { return rateValue_.load(); }
    // A change un-anchors the clock; an equal value changes nothing.
    void setRate(double rate);
    void setSlowMotionRate(double rate);

    // Media time at a raw host time.
    double hostTimeWithRawValue(uint64_t raw) const;
    // Whether audio of `streamId` due at media time `audioTime`, output at raw host time `raw`, may play now; when it
    // may, *startTime is where to play from (the audio's own time, or the clock's when the audio is late).
    bool shouldOutAudioAt(double audioTime, uint64_t raw, double* startTime, int streamId);
    // The audio that starts at media time `audioTime` was output at raw host time `raw`.
    void audioDidOutWithAudioTime(double audioTime, uint64_t raw, int streamId);
    // Forgets the anchor and the last reports (the loop does this each time it starts).
    void resetAnchor();

    // The media time of the last audio reported since the clock was last reset. Whether audio has been reported is
    // kept apart from the time, so audio that starts at media time 0 counts as reported.
    double lastAudioTime() const { return lastAudioTime_.load(); }
    bool hasAudioReport() const { return audioReported_.load(); }
    void clearAudioReport();

private:
    void updateRateValue();
    std::atomic<double> rate_{1};
    std::atomic<double> slowMotionRate_{1};
    std::atomic<double> rateValue_{1};
    std::atomic<double> lastAudioTime_{0};
    std::atomic<bool> audioReported_{false};
};

}  // namespace tavren
