#include "application/engine/video/RendererFactory.h"

#include "application/engine/video/DisplayLinkRenderer.h"
#include "application/engine/video/SampleBufferRenderer.h"
#include "application/media/MediaImpl.h"

namespace tavren {

RendererMode resolvedRendererMode(const MediaImpl& media, RendererMode mode, int systemLevel) {
    return resolvedRendererMode(
        mode, [&] { return media.isFFmpegBased(); }, [&] { return media.isAudioFile(); }, systemLevel);
}

std::shared_ptr<PlayerRenderer> makePlayerRenderer(RendererMode mode,
                                                   const std::shared_ptr<PlayerRendererDelegate>& delegate,
                                                   int systemLevel) {
    if (mode == RendererMode::synchronizer && systemLevel >= 14) return SampleBufferRenderer::make(delegate);
    return DisplayLinkRenderer::make(delegate);
}

}  // namespace tavren
