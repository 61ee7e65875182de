#include "application/menus/MenuArtwork.h"

#include <mutex>

#include "platform/appkit/ImageRegistry.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"

namespace tavren {

using platform::Color;
using platform::GraphicsContext;
using platform::Path;
using platform::Rect;

void registerMenuArtwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        using platform::ImageRegistry;
        const platform::Size size{16, 16};
        ImageRegistry::registerDrawn("empty", size, [](GraphicsContext&, const Rect&) {});
        // A speaker.
        ImageRegistry::registerDrawn("audio_Template", size, [](GraphicsContext& c, const Rect&) {
            c.setFillColor(Color::black());
            c.fillRect(Rect(2, 5, 4, 6));
            Path cone;
            cone.moveTo({6, 5});
            cone.lineTo({11, 1});
            cone.lineTo({11, 15});
            cone.lineTo({6, 11});
            cone.close();
            c.fillPath(cone);
            c.fillRect(Rect(13, 5, 1.5, 6));
        });
        // A film frame with a play mark.
        ImageRegistry::registerDrawn("video_Template", size, [](GraphicsContext& c, const Rect&) {
            c.setFillColor(Color::black());
            Path frame = Path::roundedRect(Rect(1, 3, 14, 10), 2, 2);
            Path play;
            play.moveTo({6, 5.5});
            play.lineTo({11, 8});
            play.lineTo({6, 10.5});
            play.close();
            frame.addPath(play);
            c.fillPath(frame, platform::FillRule::evenOdd);
        });
        // A caption box with two lines of text.
        auto caption = [](GraphicsContext& c, const Rect&) {
            c.setFillColor(Color::black());
            Path box = Path::roundedRect(Rect(1, 3, 14, 10), 2, 2);
            box.addPath(Path::rect(Rect(3, 8, 10, 1.5)));
            box.addPath(Path::rect(Rect(3, 5, 7, 1.5)));
            c.fillPath(box, platform::FillRule::evenOdd);
        };
        // The control bar's subtitle picture ships as an image file; the menus use the same one and draw the
        // caption box only where no file is at hand.
        if (!ImageRegistry::exists("subtitle_Template")) ImageRegistry::registerDrawn("subtitle_Template", size, caption);
        ImageRegistry::registerDrawn("subtitleDisplay_Template", size, caption);
        // A speech bubble.
        ImageRegistry::registerDrawn("subtitleSpeech_Template", size, [](GraphicsContext& c, const Rect&) {
            c.setFillColor(Color::black());
            Path bubble = Path::ellipse(Rect(1, 4, 14, 10));
            bubble.moveTo({4, 6});
            bubble.lineTo({2, 1});
            bubble.lineTo({8, 5});
            bubble.close();
            c.fillPath(bubble);
        });
        // The engines: a filled and an outlined disc.
        ImageRegistry::registerDrawn("ffmpeg", size, [](GraphicsContext& c, const Rect&) {
            c.setFillColor(Color::rgb(0.2, 0.6, 0.2));
            c.fillEllipse(Rect(2, 2, 12, 12));
        });
        ImageRegistry::registerDrawn("quickTime", size, [](GraphicsContext& c, const Rect&) {
            c.setStrokeColor(Color::rgb(0.2, 0.4, 0.8));
            c.strokePath(Path::ellipse(Rect(2, 2, 12, 12)));
        });
    });
}

}  // namespace tavren
