#pragma once
// Internal to the audio layer: the time-pitch unit.
#include "platform/coreaudio/AudioUnitInternal.h"

namespace platform {
std::unique_ptr<OpaqueAudioUnit> makeTimePitchUnit(const AudioComponentDescription& description,
                                                   OpaqueAUGraph* graph, RenderGuard* guard);
}  // namespace platform
