#pragma once
// The app-wide enumerations that the settings store and that documents, player windows, menus, mouse handling and
// the inspector act on. Integer raw values are stored: they must not change. makeEnum<E>(raw) gives the case of a
// raw value, or nothing (never a nearest case).
#include <cstdint>
#include <optional>
#include <string_view>

#include "application/values/RawEnum.h"

namespace tavren {

// What a document does when its playlist has played to the end. 2 and 3 are no cases.
enum class PlaylistEndedAction : int64_t { none = 0, quitTavren = 1, closeWindow = 4 };
template <>
struct EnumCases<PlaylistEndedAction> {
    static constexpr PlaylistEndedAction all[] = {PlaylistEndedAction::none, PlaylistEndedAction::quitTavren,
                                                  PlaylistEndedAction::closeWindow};
};

// What a document does when one media has played to the end.
enum class MediaEndedAction : int64_t { none = 0, close = 1, openNext = 2 };
template <>
struct EnumCases<MediaEndedAction> {
    static constexpr MediaEndedAction all[] = {MediaEndedAction::none, MediaEndedAction::close,
                                               MediaEndedAction::openNext};
};

// The point of the window that stays fixed when it is resized to a new video size.
enum class ResizeCenter : int64_t {
    automatic = 0,
    topLeft = 1,
    topCenter = 2,
    topRight = 3,
    middleLeft = 4,
    middleCenter = 5,
    middleRight = 6,
    bottomLeft = 7,
    bottomCenter = 8,
    bottomRight = 9,
};
template <>
struct EnumCases<ResizeCenter> {
    static constexpr ResizeCenter all[] = {
        ResizeCenter::automatic,  ResizeCenter::topLeft,      ResizeCenter::topCenter,   ResizeCenter::topRight,
        ResizeCenter::middleLeft, ResizeCenter::middleCenter, ResizeCenter::middleRight, ResizeCenter::bottomLeft,
        ResizeCenter::bottomCenter, ResizeCenter::bottomRight};
};

// The player action bound to a click or a scroll.
enum class MouseEventAction : int64_t {
    none = 0,
    seekByInterval = 1,
    seekSubtitle = 2,
    stepFrame = 3,
    fullscreen = 10,
    play_pause = 20,
    changeVolume = 50,
};
template <>
struct EnumCases<MouseEventAction> {
    static constexpr MouseEventAction all[] = {MouseEventAction::none,      MouseEventAction::seekByInterval,
                                               MouseEventAction::seekSubtitle, MouseEventAction::stepFrame,
                                               MouseEventAction::fullscreen, MouseEventAction::play_pause,
                                               MouseEventAction::changeVolume};
};

// The appearance of windows, panels, menus and controls.
enum class Theme : int64_t { dark = 0, light = 1 };
template <>
struct EnumCases<Theme> {
    static constexpr Theme all[] = {Theme::dark, Theme::light};
};

// The panel shown in the inspector; raw values are the case names.
enum class ControlPanelTab { media, video, audio, subtitle, playlist };
const char* rawValue(ControlPanelTab tab);
std::optional<ControlPanelTab> makeControlPanelTab(std::string_view raw);  // exact, case-sensitive

// How bars and panels of the player view appear and disappear.
enum class AnimationType : int64_t { none = 0, fade = 1, slide = 2 };
template <>
struct EnumCases<AnimationType> {
    static constexpr AnimationType all[] = {AnimationType::none, AnimationType::fade, AnimationType::slide};
};

// The file format of screenshots.
enum class ImageFormat : int64_t { png = 0, jpeg = 1 };
template <>
struct EnumCases<ImageFormat> {
    static constexpr ImageFormat all[] = {ImageFormat::png, ImageFormat::jpeg};
};

// How video fills a screen of another aspect ratio.
enum class FillingType : int64_t { crop = 0, stretch = 1 };
template <>
struct EnumCases<FillingType> {
    static constexpr FillingType all[] = {FillingType::crop, FillingType::stretch};
};

// The aspect-ratio choices of the player window; raw values are the menu tags (r_ddd_1 is ddd/100 : 1).
enum class AspectRatio : int64_t {
    dar = 0,
    sar = 1,
    r_133_1 = 133,
    r_178_1 = 178,
    r_166_1 = 166,
    r_185_1 = 185,
    r_235_1 = 235,
    r_239_1 = 239,
    r_143_1 = 143,
    r_189_1 = 189,
};
template <>
struct EnumCases<AspectRatio> {
    static constexpr AspectRatio all[] = {AspectRatio::dar,     AspectRatio::sar,     AspectRatio::r_133_1,
                                          AspectRatio::r_178_1, AspectRatio::r_166_1, AspectRatio::r_185_1,
                                          AspectRatio::r_235_1, AspectRatio::r_239_1, AspectRatio::r_143_1,
                                          AspectRatio::r_189_1};
};

// The size a player window takes when a media opens.
enum class DefaultWindowSize : int64_t {
    current = 0,
    half = 50,
    normal = 100,
    twice = 200,
    userSize = 32767,
    fitScreen = 65535,
};
template <>
struct EnumCases<DefaultWindowSize> {
    static constexpr DefaultWindowSize all[] = {DefaultWindowSize::current,  DefaultWindowSize::half,
                                                DefaultWindowSize::normal,   DefaultWindowSize::twice,
                                                DefaultWindowSize::userSize, DefaultWindowSize::fitScreen};
};

// Which renderer presents the video: chosen when a media opens, the display-link one, or the one over the render
// synchroniser.
enum class RendererMode : int64_t { automatic = 0, displayLink = 1, synchronizer = 2 };
template <>
struct EnumCases<RendererMode> {
    static constexpr RendererMode all[] = {RendererMode::automatic, RendererMode::displayLink,
                                           RendererMode::synchronizer};
};

// The system level the renderer choice is made for. This platform offers both renderers, as the newest systems do.
inline constexpr int kRendererSystemLevel = 15;

// The concrete renderer for a media: display link and synchronizer stay (the synchronizer needs level 14); automatic
// becomes, from level 15, the synchronizer for FFmpeg-based media that are not audio files and the display link
// otherwise. The media is asked whether it is FFmpeg-based first and only then whether it is an audio file.
template <typename IsFFmpegBased, typename IsAudioFile>
RendererMode resolvedRendererMode(RendererMode mode, IsFFmpegBased&& isFFmpegBased, IsAudioFile&& isAudioFile,
                                  int systemLevel = kRendererSystemLevel) {
    switch (mode) {
    case RendererMode::displayLink:
        return RendererMode::displayLink;
    case RendererMode::synchronizer:
        return systemLevel >= 14 ? RendererMode::synchronizer : RendererMode::displayLink;
    case RendererMode::automatic:
        break;
    }
    if (systemLevel < 15) return RendererMode::displayLink;
    if (isFFmpegBased() && !isAudioFile()) return RendererMode::synchronizer;
    return RendererMode::displayLink;
}

}  // namespace tavren
