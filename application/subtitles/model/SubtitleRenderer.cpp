#include "application/subtitles/model/SubtitleRenderer.h"

#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/graphics/ImageContext.h"

#include <cmath>

namespace tavren {

Image rasterizedImage(const Image& image, double scale) {
    if (!image.isValid() || image.isBitmap()) return image;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    scale = std::min(scale, 8.0);
    Size size = image.size();
    auto pixels = [&](double points) {
        double v = std::ceil(points * scale);
        return int(std::clamp(std::isfinite(v) ? v : 1.0, 1.0, 32767.0));
    };
    ImageContext context(pixels(size.width), pixels(size.height), false, scale);
    context.drawImage(image, Rect{0, 0, size.width, size.height});
    return context.makeImage();
}

std::optional<std::vector<SubtitleShot>> DefaultSubtitleRenderer::render(const IndexSet& indexes, Time) {
    const Settings settings = snapshot();
    std::vector<SubtitleShot> shots;
    if (!settings.track) return shots;
    auto list = settings.track->impl()->subtitles();
    if (!list) return shots;
    indexes.forEach([&](long index) {
        if (index < 0 || size_t(index) >= list->size()) return;
        const Subtitle& subtitle = (*list)[size_t(index)];
        auto owner = subtitle.track.lock();
        if (!owner) return;
        for (const auto& content : subtitle.contents) {
            SubtitleShot shot = content->makeShot(settings.subtitleStyle, *owner, settings.frameSize, settings.screenSize,
                                                  settings.screenMargin);
            shot.timeRange = subtitle.timeRange;
            if (settings.rasterizes) shot.image = rasterizedImage(shot.image, settings.contentsScale);
            shots.push_back(std::move(shot));
        }
    });
    return shots;
}

}  // namespace tavren
