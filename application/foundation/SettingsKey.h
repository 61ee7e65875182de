#pragma once
// The keys of every user setting. A setting lives in the standard user defaults under its stored name: "Tavren_"
// followed by the key's raw value. The raw value is the case name, except videoDecodeMode, stored as
// "videoDecodeType".
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavren::defaults {

inline constexpr std::string_view kStoredNamePrefix = "Tavren_";

enum class Key : uint8_t {
    preferencesPage,
    theme,
    transparentTitleBar,
    showsMediaTitleInTitleBar,
    showsTopmostButton,
    opensInNewDocument,
    quitsWhenLastWindowClosed,
    showsStatusMessage,
    statusMessageStyle,
    selectsTrackSeparately,
    recentDocumentsMode,
    clearsRecentDocumentsWhenQuit,
    screenshotDirectoryURL,
    screenshotImageFormat,
    supportsTouchBar,
    supportsAppleRemote,
    topmostMode,
    resizeCenter,
    animatesWindowResize,
    keepsWindowAspectRatio,
    animationType,
    animationDuration,
    autohideUIInterval,
    autohideMessageInterval,
    orderFrontWindowDelay,
    hidesUIWhenMouseExited,
    showsLanguageAsName,
    codecBindings,
    audiovisualLanguage,
    subtitleLanguage,
    dontUseSubtitleIfSameLanguageAudioSelected,
    selectsFirstSubtitleIfSpecifiedLanguageNotFound,
    prefersEmbeddedTracks,
    preferredVideoQuality,
    defaultSizeWindowed,
    defaultSizeFullSized,
    autoFillScreen,
    defaultVideoEQPresetId,
    defaultAudioEQPresetId,
    restoresLastPlayTime,
    autoFullScreen,
    autoPlay,
    videoDecodeMode,
    deepColorMode,
    rendererMode,
    hdrToneMapping,
    mjpegDecodeType,
    usesPixelMatching,
    fillingType,
    userVideoSize,
    deinterlacer,
    usesDigitalAudioOut,
    usesExtendedVolume,
    finetunesVolume,
    audioDeviceInfo,
    defaultAudioDeviceIdentifier,
    usesExternalAudios,
    audioDelayUnit,
    usesEmbeddedFonts,
    usesEmbeddedSubtitles,
    usesRemoteSubtitles,
    usesExternalSubtitles,
    defaultSubtitleOutputs,
    languageSubtitleOutputs,
    subtitleDelayUnit,
    letterBoxLineCount,
    osdDepth,
    fadesInOutOSDs,
    supportsLibassHiDPI,
    subtitleSpeechMode,
    subtitleSpeechVolume,
    subtitleSpeechSpeed,
    subtitleSpeechSpeeds,
    subtitleSpeechSpeedUnit,
    findsSeries,
    findsAllMedia,
    findsInSubfolders,
    findsAudios,
    findsSubtitles,
    findsAllForOne,
    keywordsToIgnore,
    accessibleFolderURLs,
    shuffle,
    repeatMode,
    mediaEndedAction,
    playlistEndedAction,
    keepsMovieSettingsInPlaylist,
    showsExternalURLs,
    playsWhenEnterFullScreen,
    pausesWhenExitFullScreen,
    autoplaysWhenAppSwitched,
    showsSystemTimeOSD,
    showsPlayerTimeOSD,
    fullScreenTimeStyle,
    autoHidesMenuBarInFullScreen,
    blacksOutOtherScreens,
    liveFullScreenTransition,
    seekInterval0,
    seekInterval1,
    seekInterval2,
    usesKeyFrameSeeking,
    playSpeeds,
    playSpeedUnit,
    showsFrameRate,
    showsChaptersInSeekSlider,
    showsBookmarksInSeekSlider,
    showsChapterInTimeToolTip,
    showsThumbnailInTimeToolTip,
    showsThumbnailsInTouchBar,
    disableNetworkVolumeIOCache,
    networkCacheSizeLimit,
    shortcutPresetName,
    userShortcuts,
    usesUpDownArrowKeysInPlaylistPanel,
    usesReturnEnterKeysInPlaylistPanel,
    usesEscapeKeyToCloseControlPanel,
    supportsMagnifyGesture,
    supportsSmartMagnifyGesture,
    supportsRotateGesture,
    smartMagnifyRatio,
    leftClickAction,
    leftClickDirection,
    middleClickAction,
    middleClickDirection,
    rightClickAction,
    rightClickDirection,
    leftDoubleClickAction,
    leftDoubleClickDirection,
    hScrollAction,
    vScrollAction,
    vScrollReversed,
    hScrollReversed,
    farshoreInfo,
    farshoreBrowserFlags,
    usesAirPlay,
    airPlayRemuxVideoCodecs,
    airPlayRemuxAudioCodecs,
    airPlayTranscodeVideoCodec,
    airPlayTranscodeResolution,
    airPlayTranscodeVideoBitrate,
    airPlayTranscodeAudioBitrate,
    showsRemainedTime,
    keepsVolume,
    volume,
    muted,
    keepsRangeRepeatPopoverOnScreen,
    inspectorPanel,
    ignoreNetworkBetaAlert,
    needMigrateMediaStates,
    needsUpdateDefaultApps,
};

inline constexpr size_t kKeyCount = 150;

// The kind of value the registered default of a key holds (and that readers expect).
enum class ValueKind {
    text,
    integer,
    boolean,
    real64,
    real32,
    data,            // an encoded property list
    dataDictionary,  // text → data
    textDictionary,  // text → text
    dataArray,
    real32Array,
    textArray,
};

// Every key, in declaration order.
std::span<const Key> allKeys();
const std::string& rawValue(Key key);
// The key whose raw value is exactly this text (case-sensitive, whole text), or nothing.
std::optional<Key> makeKey(std::string_view rawValue);
// "Tavren_" + raw value.
std::string storedName(Key key);
// The key of a stored name, or nothing for a name without the prefix or with an unknown raw value.
std::optional<Key> keyOfStoredName(std::string_view storedName);
ValueKind valueKind(Key key);

}  // namespace tavren::defaults

template <>
struct std::hash<tavren::defaults::Key> {
    size_t operator()(tavren::defaults::Key key) const noexcept {
        return std::hash<std::string>{}(tavren::defaults::rawValue(key));
    }
};
