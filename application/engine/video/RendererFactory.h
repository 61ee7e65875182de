#pragma once
// How video reaches the screen: the user's renderer mode resolved for a media when it opens, and the factory that
// builds the matching renderer.
#include <memory>

#include "application/foundation/AppEnums.h"
#include "application/media/PlayerRenderer.h"

namespace tavren {

class MediaImpl;

// The concrete mode for a media: display link and synchroniser stay (the synchroniser needs level 14), automatic
// becomes from level 15 the synchroniser for FFmpeg-based media that are not audio files, the display link otherwise.
RendererMode resolvedRendererMode(const MediaImpl& media, RendererMode mode, int systemLevel = kRendererSystemLevel);

// The sample-buffer renderer for the synchroniser (from level 14), else a display-link renderer with its link set up.
// Throws OmbrelError::displayLinkFailed when no display can be bound to a display link.
std::shared_ptr<PlayerRenderer> makePlayerRenderer(RendererMode mode,
                                                   const std::shared_ptr<PlayerRendererDelegate>& delegate,
                                                   int systemLevel = kRendererSystemLevel);

}  // namespace tavren
