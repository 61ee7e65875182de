#pragma once
// The playback engine's audio output: a GStreamer audio sink that plays into an audio processing graph of
// platform/coreaudio (its output unit on the default device of AudioHardware::shared(), so the null and capture devices
// of tests apply). The sink's clock reads what the device has played: the frames written, less those still queued in
// the sink and those of the device's current cycle not yet played.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

typedef struct _GstElement GstElement;

namespace platform {

// A new, floating sink element ("tavrenaudiographsink"); nullptr when GStreamer's audio library is unusable.
GstElement* makeAudioGraphSink();
bool isAudioGraphSink(GstElement* element);

// The device the graph plays on (0: the default device) and the most channels it takes: a stream with more is mixed
// down to that many upstream, one with fewer is mixed up to them in the sink as the FFmpeg back end mixes (channels
// in the usual order, front left first; mono to both front channels at -3 dB each), so that both back ends play it
// equally loud. A change of device, or of the channels a graph plays, rebuilds a running graph at once; a change of
// channels also asks upstream to renegotiate, so the next buffer comes in the new format.
void setAudioGraphSinkOutput(GstElement* sink, AudioDeviceID device, uint32_t maxChannels);
// The graphic equaliser's ten band gains in dB (32 Hz ... 16 kHz), or none to take it out of the chain.
void setAudioGraphSinkEQ(GstElement* sink, std::optional<std::vector<float>> bandGains);

// What the sink's graph is (tests): its device (0: the default), the channels it plays, and its equaliser's gains
// (none while the equaliser is out of the chain or no graph runs).
struct AudioGraphSinkState {
    AudioDeviceID device = 0;
    uint32_t channels = 0;
    std::optional<std::vector<float>> equaliserGains;
};
AudioGraphSinkState audioGraphSinkState(GstElement* sink);

}  // namespace platform
