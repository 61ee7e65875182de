// DocumentUI.h's tables: the sources' names, the sources each kind of control follows, the default button pictures.
#include "application/document/DocumentUI.h"

#include "application/playlist/Playlist.h"

namespace tavren {

using namespace platform;

// --- Sources and objects --------------------------------------------------------------------------------------------

std::optional<UISource> makeUISource(int raw) {
    // The upper bound is exclusive because raw values start at 0: 42 becomes changedFilterName,
    // while 43 and -1 give nothing. Without the check the cast would yield a value that matches no
    // enumerator.
    if (raw < 0 || raw >= kUISourceCount) return std::nullopt;
    return static_cast<UISource>(raw);
}

// Looks the name up by raw value. The result points to a string literal, so callers may keep it
// and must not free it.
const char* uiSourceName(UISource s) {
    // The order must follow the UISource enumerators one for one. The array takes its size from
    // its initialisers and the compiler compares it with neither the enum nor kUISourceCount, so a
    // new source needs its name at the same position here and a raised count there.
    static const char* names[] = {
        "forceUpdate", "playlistName", "arrangedItems", "currentItem", "itemContents", "isShuffled", "repeatMode",
        "mediaState", "tracks", "chapters", "externalURLs", "loadedRanges", "seekableRanges", "thumbnails",
        "isPlaying", "playSpeed", "playTime", "frameRate", "playTimeString", "durationString", "repeatRange",
        "bookmarks", "isMuted", "volume", "volumeRange", "audioDelay", "audioEQ", "audioEQPresets", "audioDevice",
        "audioDevices", "defaultAudioDevice", "subtitleSpeechVolume", "subtitleSpeechSpeed", "windowState", "isPIP",
        "hdr", "dv", "aspectRatio", "transform", "layoutType", "videoEQ", "usesVideoEQ", "changedFilterName"};
    int raw = static_cast<int>(s);
    // A value cast from an out-of-range number yields an empty string rather than null, so the
    // result can be used as a C string without a check.
    return raw >= 0 && raw < kUISourceCount ? names[raw] : "";
}

// Returns a reference into a table that is built on the first call and lives until the program
// ends, so callers can iterate over it without a copy.
const std::vector<UISource>& UIObject::sources(UIObjectKind kind) {
    using S = UISource;
    // Rows are found by position: row n belongs to the UIObjectKind with raw value n, and the
    // trailing names are comments that nothing checks. A kind inserted in the middle of the enum
    // needs its row at the same place, or the kinds after it follow the wrong sources. A row may
    // mix document and window sources: fillScreenButton takes mediaState from the document and
    // windowState from its player window. No row lists forceUpdate.
    static const std::vector<std::vector<UISource>> table = {
        {S::playlistName, S::arrangedItems},                             // playlistNameButton
        {S::arrangedItems},                                              // playlistInfoLabel
        {S::arrangedItems, S::currentItem, S::itemContents},             // playlistTableView
        {S::arrangedItems},                                              // previousButton
        {S::arrangedItems},                                              // nextButton
        {S::isShuffled},                                                 // shuffleButton
        {S::repeatMode},                                                 // repeatModeButton
        {S::isPlaying},                                                  // playButton
        {S::mediaState, S::playSpeed},                                   // playSpeedButton
        {S::mediaState, S::frameRate},                                   // frameRateLabel
        {S::mediaState},                                                 // seekBackwardButton
        {S::mediaState},                                                 // seekForwardButton
        {S::mediaState},                                                 // stepBackwardButton
        {S::mediaState},                                                 // stepForwardButton
        {S::mediaState},                                                 // gotoButton
        {S::mediaState, S::repeatRange},                                 // rangeRepeatButton
        {S::mediaState, S::chapters, S::loadedRanges, S::seekableRanges, S::thumbnails, S::playTime, S::repeatRange,
         S::bookmarks, S::aspectRatio, S::transform},                    // seekSlider
        {S::mediaState, S::playTimeString},                              // playTimeLabel
        {S::mediaState, S::durationString},                              // durationLabel
        {S::mediaState},                                                 // mediaTitleLabel
        {S::mediaState, S::tracks, S::externalURLs},                     // mediaTableView
        {S::mediaState, S::tracks},                                      // tracksTableView
        {S::mediaState},                                                 // remoteFormatButton
        {S::mediaState, S::windowState, S::aspectRatio, S::transform, S::layoutType},  // fillScreenButton
        {S::mediaState, S::videoEQ, S::usesVideoEQ, S::changedFilterName},            // videoEQTableView
        {S::isPIP},                                                      // pipButton
        {S::hdr, S::dv, S::tracks},                                      // hdrButton
        {S::hdr, S::dv, S::tracks},                                      // dvButton
        {S::isMuted},                                                    // muteButton
        {S::volume, S::volumeRange},                                     // volumeSlider
        {S::mediaState, S::audioDelay},                                  // audioDelaySlider
        {S::mediaState, S::audioDelay},                                  // audioDelayTextField
        {S::mediaState, S::audioDelay},                                  // audioDelayStepper
        {S::mediaState, S::audioEQ, S::audioEQPresets},                  // audioEQPopUpButton
        {S::mediaState, S::audioEQ},                                     // audioEQEditView
        {S::mediaState, S::audioDevice, S::audioDevices, S::defaultAudioDevice},  // audioDevicePopUpButton
        {S::mediaState, S::subtitleSpeechVolume},                        // subtitleSpeechVolumeSlider
        {S::mediaState, S::subtitleSpeechVolume},                        // subtitleSpeechVolumeStepper
        {S::mediaState, S::subtitleSpeechVolume},                        // subtitleSpeechVolumeTextField
        {S::mediaState, S::subtitleSpeechSpeed},                         // subtitleSpeechSpeedSlider
        {S::mediaState, S::subtitleSpeechSpeed},                         // subtitleSpeechSpeedStepper
        {S::mediaState, S::subtitleSpeechSpeed},                         // subtitleSpeechSpeedTextField
        {S::mediaState, S::tracks},                                      // chooseSubtitleButton
        {S::mediaState, S::windowState, S::tracks, S::aspectRatio, S::transform, S::layoutType},  // avsToolBar
    };
    // The checked access throws std::out_of_range for a kind without a row; a negative kind turns
    // into a huge index and throws as well.
    return table.at(static_cast<size_t>(kind));
}

// Chooses a picture name and a tint from the kind and the value. Some kinds show their state by
// the tint alone (shuffle, pip), others by a different picture that stays untinted (play, mute),
// and the fill-screen and repeat buttons use both.
ButtonImage defaultButtonImage(UIObjectKind kind, const std::any& value) {
    auto flag = [&] {
        // The pointer form of any_cast returns null instead of throwing when the type differs. The
        // match is exact, so an int of 1 or an empty any counts as false.
        const bool* b = std::any_cast<bool>(&value);
        return b && *b;
    };
    switch (kind) {
        case UIObjectKind::shuffleButton: return {"shuffle_Template", flag()};
        case UIObjectKind::repeatModeButton: {
            auto mode = Playlist::RepeatMode::off;
            if (const auto* m = std::any_cast<Playlist::RepeatMode>(&value)) mode = *m;
            // Off and all share one picture and differ in the tint; repeating one item has its own
            // picture, which is tinted in every case.
            if (mode == Playlist::RepeatMode::one) return {"repeatModeOne_Template", true};
            return {"repeatModeAll_Template", mode == Playlist::RepeatMode::all};
        }
        // The picture shows what a click would do: true, for playing, gives the pause sign.
        case UIObjectKind::playButton: return {flag() ? "pause_Template" : "play_Template", false};
        case UIObjectKind::fillScreenButton: {
            const auto* pair = std::any_cast<std::pair<bool, bool>>(&value);
            // A value of another type gives the wide picture, whereas a pair of two false values
            // gives the narrow one.
            if (!pair) return {"fillScreenWideOff_Template", false};
            // The name is put together from the pair (isOn, isWide): {true, false} gives
            // "fillScreenNarrowOn_Template" with a tint, {false, true} gives
            // "fillScreenWideOff_Template" without one. The pictures must exist under all four
            // names.
            std::string name = std::string("fillScreen") + (pair->second ? "Wide" : "Narrow") +
                               (pair->first ? "On" : "Off") + "_Template";
            return {name, pair->first};
        }
        case UIObjectKind::pipButton: return {"pip_Template", flag()};
        case UIObjectKind::hdrButton: return {"hdr_Template", flag()};
        case UIObjectKind::dvButton: return {"dolbyVision_Template", flag()};
        case UIObjectKind::muteButton: return {flag() ? "muteOn_Template" : "muteOff_Template", false};
        case UIObjectKind::chooseSubtitleButton: return {"subtitle_Template", flag()};
        // Kinds without an entry, such as previousButton or the sliders, end here.
        default: return {"empty", false};
    }
}

}  // namespace tavren
