#pragma once
// What a document's controls listen to. Every view, panel or window controller that shows a document's state is a
// DocumentUI; it registers its controls (UIObject: a kind and the control) with the document, which refreshes each
// control whenever one of the sources (UISource) of its kind changes.
//
// The registry holds both the DocumentUI and its controls weakly: a conformer that forgets to detach is dropped at
// the next update instead of being kept alive by the document.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/View.h"

namespace tavren {

class PlayerWindow;

enum class UISource : int {
    forceUpdate = 0,
    playlistName,
    arrangedItems,
    currentItem,
    itemContents,
    isShuffled,
    repeatMode,
    mediaState,
    tracks,
    chapters,
    externalURLs,  // 10
    loadedRanges,
    seekableRanges,
    thumbnails,
    isPlaying,
    playSpeed,
    playTime,
    frameRate,
    playTimeString,
    durationString,
    repeatRange,  // 20
    bookmarks,
    isMuted,
    volume,
    volumeRange,
    audioDelay,
    audioEQ,
    audioEQPresets,
    audioDevice,
    audioDevices,
    defaultAudioDevice,  // 30
    subtitleSpeechVolume,
    subtitleSpeechSpeed,
    windowState,
    isPIP,
    hdr,
    dv,
    aspectRatio,
    transform,
    layoutType,
    videoEQ,  // 40
    usesVideoEQ,
    changedFilterName,
};

inline constexpr int kUISourceCount = 43;
// Nothing for a raw value outside 0...42.
std::optional<UISource> makeUISource(int raw);
// Sources 1...32 follow the document, 33...42 the player window of each registered DocumentUI.
inline bool isDocumentSource(UISource s) { return static_cast<int>(s) >= 1 && static_cast<int>(s) <= 32; }
inline bool isWindowSource(UISource s) { return static_cast<int>(s) >= 33; }
const char* uiSourceName(UISource s);

enum class UIObjectKind : int {
    playlistNameButton = 0,
    playlistInfoLabel,
    playlistTableView,
    previousButton,
    nextButton,
    shuffleButton,
    repeatModeButton,
    playButton,
    playSpeedButton,
    frameRateLabel,
    seekBackwardButton,  // 10
    seekForwardButton,
    stepBackwardButton,
    stepForwardButton,
    gotoButton,
    rangeRepeatButton,
    seekSlider,
    playTimeLabel,
    durationLabel,
    mediaTitleLabel,
    mediaTableView,  // 20
    tracksTableView,
    remoteFormatButton,
    fillScreenButton,
    videoEQTableView,
    pipButton,
    hdrButton,
    dvButton,
    muteButton,
    volumeSlider,
    audioDelaySlider,  // 30
    audioDelayTextField,
    audioDelayStepper,
    audioEQPopUpButton,
    audioEQEditView,
    audioDevicePopUpButton,
    subtitleSpeechVolumeSlider,
    subtitleSpeechVolumeStepper,
    subtitleSpeechVolumeTextField,
    subtitleSpeechSpeedSlider,
    subtitleSpeechSpeedStepper,  // 40
    subtitleSpeechSpeedTextField,
    chooseSubtitleButton,
    avsToolBar,
};

inline constexpr int kUIObjectKindCount = 44;

// One registered control. Two are equal when they are of the same kind and name the same control object.
struct UIObject {
    UIObjectKind kind;
    std::weak_ptr<platform::View> control;

    UIObject(UIObjectKind k, const std::shared_ptr<platform::View>& c) : kind(k), control(c) {}
    int tag() const { return static_cast<int>(kind); }
    std::shared_ptr<platform::View> view() const { return control.lock(); }
    template <typename T>
    std::shared_ptr<T> as() const {
        return std::dynamic_pointer_cast<T>(control.lock());
    }
    bool isGone() const { return control.expired(); }
    friend bool operator==(const UIObject& a, const UIObject& b) {
        return a.kind == b.kind && !a.control.owner_before(b.control) && !b.control.owner_before(a.control);
    }
    // The sources a control of this kind is registered under, in order.
    static const std::vector<UISource>& sources(UIObjectKind kind);
};

struct ButtonImage {
    std::string name;
    bool isTinted = false;
    friend bool operator==(const ButtonImage&, const ButtonImage&) = default;
};

// The default image table of the themed buttons: the value is a bool (shuffle, play, pip, hdr, dv, mute,
// subtitle), a Playlist::RepeatMode (repeat mode) or a std::pair<bool, bool> (fill screen: isOn, isWide); any other
// value counts as false (off for the repeat mode).
ButtonImage defaultButtonImage(UIObjectKind kind, const std::any& value);

class DocumentUI {
public:
    virtual ~DocumentUI() = default;
    // The player window the conformer belongs to, or nothing.
    virtual std::shared_ptr<PlayerWindow> playerWindow() const = 0;
    virtual ButtonImage buttonImage(const UIObject& object, const std::any& value) const {
        return defaultButtonImage(object.kind, value);
    }
    // Around every change the per-control update makes.
    virtual void willUpdateUI(const UIObject&, UISource) {}
    virtual void didUpdateUI(const UIObject&, UISource) {}
};

}  // namespace tavren
