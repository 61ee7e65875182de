// Main-thread cost of one subtitle change in the player layer at 4K: two text tracks whose current subtitles change,
// and a user overlay showing a message. Per change: the player's two subtitle notices (snapshot and queueing), then
// the results applied and the tree laid out when they reach the main queue. The drawing itself runs on the overlays'
// render queues and is not counted. The target is under 2 ms per change.
//   cmake --build build --target bench_subtitle_overlays && build/bench/subtitles/bench_subtitle_overlays
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "application/engine/video/PlayerLayer.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;

namespace {

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::shared_ptr<Track> track(const char* prefix) {
    auto t = SubtitleTrack::make();
    t->setCodec(Codec("subrip"));
    t->setNaturalSize({3840, 2160});
    std::vector<Subtitle> cues;
    for (int i = 0; i < 400; ++i) {
        char text[128];
        std::snprintf(text, sizeof text, "%s line %d of the dialogue\nand its second line", prefix, i);
        cues.push_back(Subtitle::text(TimeRange{Time(i * 2.0), Time(1.9)}, AttributedString::fromUtf8(text)));
    }
    t->addSubtitles(std::move(cues));
    return Track::make(t);
}

}  // namespace

int main() {
    platform::DispatchQueue::setMainThread();
    installProductWiring();
    auto layer = PlayerLayer::make();
    layer->layer()->setBounds({0, 0, 3840, 2160});
    equipPlayerLayer(*layer);
    auto first = track("First"), second = track("Second");
    layer->addTrack(first);
    layer->addTrack(second);
    auto message = UserOverlay::show(*layer);
    message->setAttributedString(AttributedString::fromUtf8("Volume 50%"));
    auto overlays = {std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(first)),
                     std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(second))};

    std::vector<double> perChange;
    for (int i = 0; i < 200; ++i) {
        const double t = i * 2.0 + 0.5;
        double spent = 0;
        double start = threadSeconds();
        layer->subtitlesDidChange({i}, true, first, t);
        layer->subtitlesDidChange({i}, true, second, t);
        spent += threadSeconds() - start;
        for (auto& overlay : overlays) overlay->waitForRenderQueue();  // drawing: not the main thread's
        start = threadSeconds();
        platform::DispatchQueue::drainMain();  // the shots applied, the tree laid out
        spent += threadSeconds() - start;
        perChange.push_back(spent);
    }
    std::sort(perChange.begin(), perChange.end());
    std::printf("Main-thread time per subtitle change at 3840 x 2160 (two text tracks, one user overlay), 200 changes\n\n");
    std::printf("%-40s %10s %10s %10s\n", "", "median ms", "p90 ms", "max ms");
    std::printf("%-40s %10.3f %10.3f %10.3f\n", "apply and layout", perChange[100] * 1000, perChange[180] * 1000,
                perChange.back() * 1000);
    std::printf("%-40s %10.3f\n", "target", 2.0);
    return 0;
}
