#pragma once
// What the engine asks of its media outputs (the audio output and the video output).
namespace tavren {

class FFMediaOut {
public:
    virtual ~FFMediaOut() = default;
    // Media time of what the output plays now, seconds.
    virtual double currentTime() const = 0;
    // The output takes nothing more for now; the demux loop waits.
    virtual bool isBufferFull() const = 0;
    virtual bool isBufferEmpty() const = 0;
    // Releases what the output holds back for a full buffer (end of the stream).
    virtual void flushBuffer() = 0;
};

}  // namespace tavren
