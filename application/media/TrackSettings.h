#pragma once
// Settings that depend on a track.
#include "application/foundation/Settings.h"
#include "application/media/Track.h"

namespace tavren::defaults {

// The subtitle outputs for a subtitle track: the entry of languageSubtitleOutputs for the language code its back end
// reports, else defaultSubtitleOutputs (also for a track without a code).
SubtitleOutputs subtitleOutputs(const platform::UserDefaults& store, const Track& track);

}  // namespace tavren::defaults
