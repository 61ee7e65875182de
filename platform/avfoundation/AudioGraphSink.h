#pragma once
// The playback engine's audio output: a GStreamer audio sink that plays into an audio processing graph of
// platform/coreaudio (its output unit on the default device of AudioHardware::shared(), so the null and capture devices
// of tests apply). The sink's clock reads what the device has played: the frames written, less those still queued in
// the sink and those of the device's current cycle not yet played.
typedef struct _GstElement GstElement;

namespace platform {

// A new, floating sink element ("tavrenaudiographsink"); nullptr when GStreamer's audio library is unusable.
GstElement* makeAudioGraphSink();

}  // namespace platform
