#include "application/media/TrackSettings.h"

namespace tavren::defaults {

SubtitleOutputs subtitleOutputs(const platform::UserDefaults& store, const Track& track) {
    std::optional<LanguageCode> language;
    if (auto code = track.impl()->languageCode()) language = LanguageCode::decoded(*code);
    return subtitleOutputs(store, language);
}

}  // namespace tavren::defaults
