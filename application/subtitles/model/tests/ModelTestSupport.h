#pragma once
// Small makers shared by the model tests.
#include "application/media/Track.h"
#include "application/subtitles/model/SubtitleTrack.h"

#include <memory>
#include <string>

namespace tavren::testing {

inline Subtitle textSubtitle(double start, double duration, const char* text = "text") {
    return Subtitle::text(TimeRange(Time(start), Time(duration)), AttributedString::fromUtf8(text));
}

// A wrapped subtitle track holding the given (start, duration) pairs, already attached.
inline std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleTrack>> wrappedTrack(
    std::initializer_list<std::pair<double, double>> times = {}) {
    auto impl = SubtitleTrack::make();
    std::vector<Subtitle> list;
    for (auto [s, d] : times) list.push_back(textSubtitle(s, d));
    impl->setSubtitles(std::move(list));
    return {Track::make(impl), impl};
}

}  // namespace tavren::testing
