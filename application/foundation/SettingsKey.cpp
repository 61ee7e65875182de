/*
 * Maps each setting's Key to the text it is stored under and to the kind of value it holds, and
 * maps that text back to the Key. One constant table of rows is the source. The first call to any
 * lookup function copies it into a process-wide set of arrays indexed by the enumerator's number,
 * plus a map ordered by text. While copying, it checks that the rows follow the enumeration's
 * order and that no text occurs twice, and ends the process if either fails. After that the tables
 * are never modified, so lookups from several threads need no lock.
 */
#include "application/foundation/SettingsKey.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace tavren::defaults {

namespace {

// One line of the table below. It holds only an enumerator, a literal pointer and a kind, so the
// whole table can be a compile-time constant, and the std::string copies are made later in Tables.
struct Row {
    // Its numeric value must equal the row's position in kRows, which the Tables constructor
    // checks.
    Key key;
    // The text that storedName() puts after the prefix. It is part of the name under which users'
    // values are saved, so changing it makes values saved under the old text unreachable through
    // this key.
    const char* rawValue;
    // Nothing in the table's own checks compares this with the values really stored, so a wrong
    // kind here passes unnoticed to the callers of valueKind().
    ValueKind kind;
};

// The rows stand in the order of the Key enumeration, because a key's number is used directly as
// an index: preferencesPage must be 0, theme 1, transparentTitleBar 2. A new key therefore needs
// its row at the same position as its enumerator, not simply at the end. The text usually repeats
// the enumerator's name but need not: videoDecodeMode is stored as "videoDecodeType", so code that
// needs the stored text has to go through rawValue() and not spell out the enumerator.
constexpr Row kRows[] = {
    {Key::preferencesPage, "preferencesPage", ValueKind::text},
    {Key::theme, "theme", ValueKind::integer},
    {Key::transparentTitleBar, "transparentTitleBar", ValueKind::boolean},
    {Key::showsMediaTitleInTitleBar, "showsMediaTitleInTitleBar", ValueKind::boolean},
    {Key::showsTopmostButton, "showsTopmostButton", ValueKind::boolean},
    {Key::opensInNewDocument, "opensInNewDocument", ValueKind::boolean},
    {Key::quitsWhenLastWindowClosed, "quitsWhenLastWindowClosed", ValueKind::boolean},
    {Key::showsStatusMessage, "showsStatusMessage", ValueKind::boolean},
    {Key::statusMessageStyle, "statusMessageStyle", ValueKind::data},
    {Key::selectsTrackSeparately, "selectsTrackSeparately", ValueKind::boolean},
    {Key::recentDocumentsMode, "recentDocumentsMode", ValueKind::integer},
    {Key::clearsRecentDocumentsWhenQuit, "clearsRecentDocumentsWhenQuit", ValueKind::boolean},
    {Key::screenshotDirectoryURL, "screenshotDirectoryURL", ValueKind::dataDictionary},
    {Key::screenshotImageFormat, "screenshotImageFormat", ValueKind::integer},
    {Key::supportsTouchBar, "supportsTouchBar", ValueKind::boolean},
    {Key::supportsAppleRemote, "supportsAppleRemote", ValueKind::boolean},
    {Key::topmostMode, "topmostMode", ValueKind::integer},
    {Key::resizeCenter, "resizeCenter", ValueKind::integer},
    {Key::animatesWindowResize, "animatesWindowResize", ValueKind::boolean},
    {Key::keepsWindowAspectRatio, "keepsWindowAspectRatio", ValueKind::boolean},
    {Key::animationType, "animationType", ValueKind::integer},
    {Key::animationDuration, "animationDuration", ValueKind::real64},
    {Key::autohideUIInterval, "autohideUIInterval", ValueKind::real64},
    {Key::autohideMessageInterval, "autohideMessageInterval", ValueKind::real64},
    {Key::orderFrontWindowDelay, "orderFrontWindowDelay", ValueKind::real64},
    {Key::hidesUIWhenMouseExited, "hidesUIWhenMouseExited", ValueKind::boolean},
    {Key::showsLanguageAsName, "showsLanguageAsName", ValueKind::boolean},
    {Key::codecBindings, "codecBindings", ValueKind::textDictionary},
    {Key::audiovisualLanguage, "audiovisualLanguage", ValueKind::text},
    {Key::subtitleLanguage, "subtitleLanguage", ValueKind::text},
    {Key::dontUseSubtitleIfSameLanguageAudioSelected, "dontUseSubtitleIfSameLanguageAudioSelected", ValueKind::boolean},
    {Key::selectsFirstSubtitleIfSpecifiedLanguageNotFound, "selectsFirstSubtitleIfSpecifiedLanguageNotFound", ValueKind::boolean},
    {Key::prefersEmbeddedTracks, "prefersEmbeddedTracks", ValueKind::boolean},
    {Key::preferredVideoQuality, "preferredVideoQuality", ValueKind::integer},
    {Key::defaultSizeWindowed, "defaultSizeWindowed", ValueKind::integer},
    {Key::defaultSizeFullSized, "defaultSizeFullSized", ValueKind::integer},
    {Key::autoFillScreen, "autoFillScreen", ValueKind::boolean},
    {Key::defaultVideoEQPresetId, "defaultVideoEQPresetId", ValueKind::integer},
    {Key::defaultAudioEQPresetId, "defaultAudioEQPresetId", ValueKind::integer},
    {Key::restoresLastPlayTime, "restoresLastPlayTime", ValueKind::boolean},
    {Key::autoFullScreen, "autoFullScreen", ValueKind::boolean},
    {Key::autoPlay, "autoPlay", ValueKind::boolean},
    {Key::videoDecodeMode, "videoDecodeType", ValueKind::integer},
    {Key::deepColorMode, "deepColorMode", ValueKind::integer},
    {Key::rendererMode, "rendererMode", ValueKind::integer},
    {Key::hdrToneMapping, "hdrToneMapping", ValueKind::integer},
    {Key::mjpegDecodeType, "mjpegDecodeType", ValueKind::integer},
    {Key::usesPixelMatching, "usesPixelMatching", ValueKind::boolean},
    {Key::fillingType, "fillingType", ValueKind::integer},
    {Key::userVideoSize, "userVideoSize", ValueKind::integer},
    {Key::deinterlacer, "deinterlacer", ValueKind::integer},
    {Key::usesDigitalAudioOut, "usesDigitalAudioOut", ValueKind::boolean},
    {Key::usesExtendedVolume, "usesExtendedVolume", ValueKind::boolean},
    {Key::finetunesVolume, "finetunesVolume", ValueKind::boolean},
    {Key::audioDeviceInfo, "audioDeviceInfo", ValueKind::dataArray},
    {Key::defaultAudioDeviceIdentifier, "defaultAudioDeviceIdentifier", ValueKind::text},
    {Key::usesExternalAudios, "usesExternalAudios", ValueKind::boolean},
    {Key::audioDelayUnit, "audioDelayUnit", ValueKind::real64},
    {Key::usesEmbeddedFonts, "usesEmbeddedFonts", ValueKind::boolean},
    {Key::usesEmbeddedSubtitles, "usesEmbeddedSubtitles", ValueKind::boolean},
    {Key::usesRemoteSubtitles, "usesRemoteSubtitles", ValueKind::boolean},
    {Key::usesExternalSubtitles, "usesExternalSubtitles", ValueKind::boolean},
    {Key::defaultSubtitleOutputs, "defaultSubtitleOutputs", ValueKind::data},
    {Key::languageSubtitleOutputs, "languageSubtitleOutputs", ValueKind::dataDictionary},
    {Key::subtitleDelayUnit, "subtitleDelayUnit", ValueKind::real64},
    {Key::letterBoxLineCount, "letterBoxLineCount", ValueKind::integer},
    {Key::osdDepth, "osdDepth", ValueKind::real64},
    {Key::fadesInOutOSDs, "fadesInOutOSDs", ValueKind::boolean},
    {Key::supportsLibassHiDPI, "supportsLibassHiDPI", ValueKind::boolean},
    {Key::subtitleSpeechMode, "subtitleSpeechMode", ValueKind::integer},
    {Key::subtitleSpeechVolume, "subtitleSpeechVolume", ValueKind::real32},
    {Key::subtitleSpeechSpeed, "subtitleSpeechSpeed", ValueKind::real32},
    {Key::subtitleSpeechSpeeds, "subtitleSpeechSpeeds", ValueKind::real32Array},
    {Key::subtitleSpeechSpeedUnit, "subtitleSpeechSpeedUnit", ValueKind::real32},
    {Key::findsSeries, "findsSeries", ValueKind::boolean},
    {Key::findsAllMedia, "findsAllMedia", ValueKind::boolean},
    {Key::findsInSubfolders, "findsInSubfolders", ValueKind::boolean},
    {Key::findsAudios, "findsAudios", ValueKind::boolean},
    {Key::findsSubtitles, "findsSubtitles", ValueKind::boolean},
    {Key::findsAllForOne, "findsAllForOne", ValueKind::boolean},
    {Key::keywordsToIgnore, "keywordsToIgnore", ValueKind::textArray},
    {Key::accessibleFolderURLs, "accessibleFolderURLs", ValueKind::dataDictionary},
    {Key::shuffle, "shuffle", ValueKind::boolean},
    {Key::repeatMode, "repeatMode", ValueKind::integer},
    {Key::mediaEndedAction, "mediaEndedAction", ValueKind::integer},
    {Key::playlistEndedAction, "playlistEndedAction", ValueKind::integer},
    {Key::keepsMovieSettingsInPlaylist, "keepsMovieSettingsInPlaylist", ValueKind::boolean},
    {Key::showsExternalURLs, "showsExternalURLs", ValueKind::boolean},
    {Key::playsWhenEnterFullScreen, "playsWhenEnterFullScreen", ValueKind::boolean},
    {Key::pausesWhenExitFullScreen, "pausesWhenExitFullScreen", ValueKind::boolean},
    {Key::autoplaysWhenAppSwitched, "autoplaysWhenAppSwitched", ValueKind::boolean},
    {Key::showsSystemTimeOSD, "showsSystemTimeOSD", ValueKind::boolean},
    {Key::showsPlayerTimeOSD, "showsPlayerTimeOSD", ValueKind::boolean},
    {Key::fullScreenTimeStyle, "fullScreenTimeStyle", ValueKind::data},
    {Key::autoHidesMenuBarInFullScreen, "autoHidesMenuBarInFullScreen", ValueKind::integer},
    {Key::blacksOutOtherScreens, "blacksOutOtherScreens", ValueKind::boolean},
    {Key::liveFullScreenTransition, "liveFullScreenTransition", ValueKind::boolean},
    {Key::seekInterval0, "seekInterval0", ValueKind::integer},
    {Key::seekInterval1, "seekInterval1", ValueKind::integer},
    {Key::seekInterval2, "seekInterval2", ValueKind::integer},
    {Key::usesKeyFrameSeeking, "usesKeyFrameSeeking", ValueKind::boolean},
    {Key::playSpeeds, "playSpeeds", ValueKind::real32Array},
    {Key::playSpeedUnit, "playSpeedUnit", ValueKind::real32},
    {Key::showsFrameRate, "showsFrameRate", ValueKind::boolean},
    {Key::showsChaptersInSeekSlider, "showsChaptersInSeekSlider", ValueKind::boolean},
    {Key::showsBookmarksInSeekSlider, "showsBookmarksInSeekSlider", ValueKind::boolean},
    {Key::showsChapterInTimeToolTip, "showsChapterInTimeToolTip", ValueKind::boolean},
    {Key::showsThumbnailInTimeToolTip, "showsThumbnailInTimeToolTip", ValueKind::boolean},
    {Key::showsThumbnailsInTouchBar, "showsThumbnailsInTouchBar", ValueKind::boolean},
    {Key::disableNetworkVolumeIOCache, "disableNetworkVolumeIOCache", ValueKind::boolean},
    {Key::networkCacheSizeLimit, "networkCacheSizeLimit", ValueKind::integer},
    {Key::shortcutPresetName, "shortcutPresetName", ValueKind::text},
    {Key::userShortcuts, "userShortcuts", ValueKind::textDictionary},
    {Key::usesUpDownArrowKeysInPlaylistPanel, "usesUpDownArrowKeysInPlaylistPanel", ValueKind::boolean},
    {Key::usesReturnEnterKeysInPlaylistPanel, "usesReturnEnterKeysInPlaylistPanel", ValueKind::boolean},
    {Key::usesEscapeKeyToCloseControlPanel, "usesEscapeKeyToCloseControlPanel", ValueKind::boolean},
    {Key::supportsMagnifyGesture, "supportsMagnifyGesture", ValueKind::boolean},
    {Key::supportsSmartMagnifyGesture, "supportsSmartMagnifyGesture", ValueKind::boolean},
    {Key::supportsRotateGesture, "supportsRotateGesture", ValueKind::boolean},
    {Key::smartMagnifyRatio, "smartMagnifyRatio", ValueKind::real64},
    {Key::leftClickAction, "leftClickAction", ValueKind::integer},
    {Key::leftClickDirection, "leftClickDirection", ValueKind::integer},
    {Key::middleClickAction, "middleClickAction", ValueKind::integer},
    {Key::middleClickDirection, "middleClickDirection", ValueKind::integer},
    {Key::rightClickAction, "rightClickAction", ValueKind::integer},
    {Key::rightClickDirection, "rightClickDirection", ValueKind::integer},
    {Key::leftDoubleClickAction, "leftDoubleClickAction", ValueKind::integer},
    {Key::leftDoubleClickDirection, "leftDoubleClickDirection", ValueKind::integer},
    {Key::hScrollAction, "hScrollAction", ValueKind::integer},
    {Key::vScrollAction, "vScrollAction", ValueKind::integer},
    {Key::vScrollReversed, "vScrollReversed", ValueKind::boolean},
    {Key::hScrollReversed, "hScrollReversed", ValueKind::boolean},
    {Key::farshoreInfo, "farshoreInfo", ValueKind::dataArray},
    {Key::farshoreBrowserFlags, "farshoreBrowserFlags", ValueKind::integer},
    {Key::usesAirPlay, "usesAirPlay", ValueKind::boolean},
    {Key::airPlayRemuxVideoCodecs, "airPlayRemuxVideoCodecs", ValueKind::textArray},
    {Key::airPlayRemuxAudioCodecs, "airPlayRemuxAudioCodecs", ValueKind::textArray},
    {Key::airPlayTranscodeVideoCodec, "airPlayTranscodeVideoCodec", ValueKind::text},
    {Key::airPlayTranscodeResolution, "airPlayTranscodeResolution", ValueKind::text},
    {Key::airPlayTranscodeVideoBitrate, "airPlayTranscodeVideoBitrate", ValueKind::integer},
    {Key::airPlayTranscodeAudioBitrate, "airPlayTranscodeAudioBitrate", ValueKind::integer},
    {Key::showsRemainedTime, "showsRemainedTime", ValueKind::boolean},
    {Key::keepsVolume, "keepsVolume", ValueKind::boolean},
    {Key::volume, "volume", ValueKind::real32},
    {Key::muted, "muted", ValueKind::boolean},
    {Key::keepsRangeRepeatPopoverOnScreen, "keepsRangeRepeatPopoverOnScreen", ValueKind::boolean},
    {Key::inspectorPanel, "inspectorPanel", ValueKind::text},
    {Key::ignoreNetworkBetaAlert, "ignoreNetworkBetaAlert", ValueKind::boolean},
    {Key::needMigrateMediaStates, "needMigrateMediaStates", ValueKind::boolean},
    {Key::needsUpdateDefaultApps, "needsUpdateDefaultApps", ValueKind::boolean},
};
// Catches a forgotten or surplus row at compile time. With too few rows the constructor's loop
// would read past the end of kRows, and with too many it would silently skip the last ones. A
// swapped pair keeps the count right, so the order is checked separately at run time.
static_assert(std::size(kRows) == kKeyCount);

// The lookup form of kRows. The three arrays are parallel: entry i of each describes the key whose
// number is i. The map answers the opposite question, from text to key.
struct Tables {
    std::array<Key, kKeyCount> keys{};
    // Owned strings, not literal pointers, so that rawValue() can hand out a reference without
    // building a string on each call.
    std::array<std::string, kKeyCount> rawValues;
    std::array<ValueKind, kKeyCount> kinds{};
    // The transparent comparator std::less<> lets makeKey() search with a string_view directly.
    // With the default comparator, find() would need a temporary std::string.
    std::map<std::string, Key, std::less<>> byRawValue;

    // Runs once, inside the initialization of the static in tables(). A bad table is a programming
    // error that would send settings to the wrong names, so it stops the process at the first
    // lookup instead of continuing.
    Tables() {
        for (size_t i = 0; i < kKeyCount; ++i) {
            const Row& row = kRows[i];
            // Together with the row count asserted above, this proves that the keys are exactly
            // the numbers 0 to kKeyCount - 1, each once. If the rows of theme and
            // transparentTitleBar were swapped, the loop would find the number 2 at i = 1 and stop
            // there.
            if (static_cast<size_t>(row.key) != i) {
                // Prints the row's own text. Calling rawValue(row.key) here would enter tables()
                // again while its static is still being initialized, which the language leaves
                // undefined.
                std::fprintf(stderr, "settings keys: %s is out of order\n", row.rawValue);
                std::abort();
            }
            keys[i] = row.key;
            rawValues[i] = row.rawValue;
            kinds[i] = row.kind;
            // emplace() leaves an existing entry alone and reports false in second. Two keys with
            // the same text would share one stored name and overwrite each other's values, and
            // makeKey() could only ever return the first of them.
            if (!byRawValue.emplace(row.rawValue, row.key).second) {
                std::fprintf(stderr, "settings keys: duplicate raw value %s\n", row.rawValue);
                std::abort();
            }
        }
    }
};

// Building on first use, not as a namespace-scope object, makes the lookups usable from other
// files' static initializers, whatever order those run in. The language guarantees that the static
// is initialized once even if several threads arrive together; the others wait until it is
// complete.
const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

// A view of the static array in enumeration order, with nothing copied. It stays valid until
// static objects are destroyed at exit.
std::span<const Key> allKeys() { return tables().keys; }

// The index is not range-checked, so the key must be a real enumerator and not an arbitrary
// integer cast to Key. The reference points into the static table, so a caller may keep it or its
// c_str() beyond the full expression.
const std::string& rawValue(Key key) { return tables().rawValues[static_cast<size_t>(key)]; }

// The match is exact and case-sensitive: "theme" gives Key::theme, while "Theme" or an empty text
// gives nullopt. The text is expected without the stored-name prefix; keyOfStoredName() is the
// entry for full names.
std::optional<Key> makeKey(std::string_view raw) {
    const auto& byRaw = tables().byRawValue;
    auto it = byRaw.find(raw);
    if (it == byRaw.end()) return std::nullopt;
    return it->second;
}

// Builds a new string on each call, the prefix followed by the row's text. For videoDecodeMode the
// result ends in "videoDecodeType".
std::string storedName(Key key) { return std::string(kStoredNamePrefix) + rawValue(key); }

// The inverse of storedName(): for every key, passing its stored name back here returns that key.
// A name without the prefix, or with an unknown text after it, gives nullopt, so a caller can pass
// in arbitrary names from the store.
std::optional<Key> keyOfStoredName(std::string_view name) {
    if (!name.starts_with(kStoredNamePrefix)) return std::nullopt;
    // substr() on a string_view only moves the start, so no copy is made. It cannot throw here,
    // because the check above ensures that the name is at least as long as the prefix.
    return makeKey(name.substr(kStoredNamePrefix.size()));
}

// Returns the kind declared in the key's row without looking at any stored value. As with
// rawValue(), the key must be a real enumerator, because it is used as an unchecked index.
ValueKind valueKind(Key key) { return tables().kinds[static_cast<size_t>(key)]; }

}  // namespace tavren::defaults
