#include "application/foundation/LocalizedTitles.h"

#include "application/foundation/Localization.h"
#include "platform/foundation/NumericConversion.h"

#include <cmath>

namespace tavren {

std::string localizedTitle(const std::string& key) { return localized(key); }

std::string titleKey(PlaylistEndedAction v) {
    switch (v) {
    case PlaylistEndedAction::none: return "PlaylistEndedAction.none";
    case PlaylistEndedAction::quitTavren: return "PlaylistEndedAction.quitTavren";
    case PlaylistEndedAction::closeWindow: return "PlaylistEndedAction.closeWindow";
    }
    return "PlaylistEndedAction.none";
}

std::string titleKey(MediaEndedAction v) {
    switch (v) {
    case MediaEndedAction::none: return "MediaEndedAction.none";
    case MediaEndedAction::close: return "MediaEndedAction.close";
    case MediaEndedAction::openNext: return "MediaEndedAction.openNext";
    }
    return "MediaEndedAction.none";
}

std::string titleKey(MouseEventAction v) {
    switch (v) {
    case MouseEventAction::none: return "MouseEventAction.none";
    case MouseEventAction::seekByInterval: return "MouseEventAction.seekByInterval";
    case MouseEventAction::seekSubtitle: return "MouseEventAction.seekSubtitle";
    case MouseEventAction::stepFrame: return "MouseEventAction.stepFrame";
    case MouseEventAction::fullscreen: return "MouseEventAction.fullscreen";
    case MouseEventAction::play_pause: return "MouseEventAction.playPause";
    case MouseEventAction::changeVolume: return "MouseEventAction.changeVolume";
    }
    return "MouseEventAction.none";
}

std::string titleKey(AspectRatio v) {
    switch (v) {
    case AspectRatio::dar: return "AspectRatio.dar";
    case AspectRatio::sar: return "AspectRatio.sar";
    case AspectRatio::r_133_1: return "AspectRatio.r_133_1";
    case AspectRatio::r_178_1: return "AspectRatio.r_178_1";
    case AspectRatio::r_166_1: return "AspectRatio.r_166_1";
    case AspectRatio::r_185_1: return "AspectRatio.r_185_1";
    case AspectRatio::r_235_1: return "AspectRatio.r_235_1";
    case AspectRatio::r_239_1: return "AspectRatio.r_239_1";
    case AspectRatio::r_143_1: return "AspectRatio.r_143_1";
    case AspectRatio::r_189_1: return "AspectRatio.r_189_1";
    }
    return "AspectRatio.dar";
}

std::string titleKey(FillingType v) {
    return v == FillingType::stretch ? "FillingType.stretch" : "FillingType.crop";
}

std::string titleKey(SubtitleOSDLocation::Horizontal v) {
    using H = SubtitleOSDLocation::Horizontal;
    const char* name = "videoCenter";
    switch (v) {
    case H::screenLeft: name = "screenLeft"; break;
    case H::videoLeft: name = "videoLeft"; break;
    case H::videoCenter: name = "videoCenter"; break;
    case H::videoRight: name = "videoRight"; break;
    case H::screenRight: name = "screenRight"; break;
    }
    return std::string("PlayerLayer.SubtitleOSD.Location.Horizontal.") + name;
}

std::string titleKey(SubtitleOSDLocation::Vertical v) {
    using V = SubtitleOSDLocation::Vertical;
    const char* name = "videoCenter";
    switch (v) {
    case V::screenTop: name = "screenTop"; break;
    case V::upperLetterBox: name = "upperLetterBox"; break;
    case V::videoTop: name = "videoTop"; break;
    case V::videoCenter: name = "videoCenter"; break;
    case V::videoBottom: name = "videoBottom"; break;
    case V::lowerLetterBox: name = "lowerLetterBox"; break;
    case V::screenBottom: name = "screenBottom"; break;
    }
    return std::string("PlayerLayer.SubtitleOSD.Location.Vertical.") + name;
}

std::string titleKey(const OmbrelError& v) { return v.titleKey(); }

std::string titleKey(VideoDecodeMode v) {
    switch (v) {
    case VideoDecodeMode::software: return "VideoDecodeMode.software";
    case VideoDecodeMode::hardware: return "VideoDecodeMode.hardware";
    case VideoDecodeMode::hardware_retry: return "VideoDecodeMode.hardwareRetry";
    }
    return "VideoDecodeMode.software";
}

std::string titleKey(RendererMode v) {
    switch (v) {
    case RendererMode::automatic: return localizationKey(17);
    case RendererMode::displayLink: return localizationKey(18);
    case RendererMode::synchronizer: return localizationKey(19);
    }
    return localizationKey(17);
}

std::string repeatModeTitle(int mode) {
    static const char* const keys[] = {"Playlist.RepeatMode.off", "Playlist.RepeatMode.all", "Playlist.RepeatMode.one"};
    return localized(keys[mode >= 0 && mode < 3 ? mode : 0]);
}

std::string title(VideoDecodeMode mode, bool withEngine) {
    std::string text = localized(titleKey(mode));
    if (withEngine) text += mode == VideoDecodeMode::software ? "(FFMpeg)" : "(system)";
    return text;
}

std::string defaultSizeTitle(DefaultWindowSize size) {
    switch (size) {
    case DefaultWindowSize::current: return localized(localizationKey(12));
    case DefaultWindowSize::half: return localized("yg4-IU-neA.title", "MainMenu");
    case DefaultWindowSize::normal: return localized("4yg-7s-B1O.title", "MainMenu");
    case DefaultWindowSize::twice: return localized("ctp-tB-bNT.title", "MainMenu");
    case DefaultWindowSize::userSize: return localized("UY5-Y6-a1c.title", "MainMenu");
    case DefaultWindowSize::fitScreen: return localized("m56-HS-kgn.title", "MainMenu");
    }
    return localized(localizationKey(12));
}

std::string encodingTitle(platform::StringEncoding encoding) {
    if (encoding == platform::StringEncoding::invalid) return localized("Subtitle.Encoding.autodetect");
    return platform::localizedNameOfStringEncoding(encoding);
}

std::string itemCountText(int64_t count, bool shortForm) {
    if (shortForm) {
        if (count == 0) return localized("Count > No item");
        if (count == 1) return localized("Count > 1 item");
        return localizedFormat("Count > %ld items", {count});
    }
    if (count == 0) return localized(localizationKey(71));
    return localizedFormat("Count > %ld", {count});
}

std::string playlistCountText(int64_t arrangedCount, int64_t allCount, bool hasFilter) {
    if (hasFilter) return localizedFormat("Count > %ld / %ld filtered", {arrangedCount, allCount});
    return itemCountText(allCount, true);
}

std::string delayText(double seconds) {
    // Hundredths and tenths, halves away from zero, saturated so that no real is turned into an integer it cannot be.
    int64_t hundredths = platform::roundedInteger<int64_t>(seconds * 100);
    int64_t tenths = platform::roundedInteger<int64_t>(seconds * 10);
    bool oneDecimal = std::isfinite(seconds) && tenths > INT64_MIN / 10 && tenths < INT64_MAX / 10 && hundredths == tenths * 10;
    return localizedFormat(oneDecimal ? "%.1f sec." : "%.2f sec.", {seconds});
}

std::string speechSpeedText(float wordsPerMinute) {
    return localizedFormat("%d words/min.", {platform::truncatedInteger<int64_t>(wordsPerMinute)});
}

std::string letterBoxTitle(int64_t lines) {
    if (lines == 0) return localized("Letter Box > Default");
    if (lines == 1) return localized("Letter Box > Lower 1 Line");
    if (lines == -1) return localized("Letter Box > Upper 1 Line");
    if (lines >= 2) return localizedFormat("Letter Box > Lower %ld Lines", {lines});
    // -INT64_MIN does not exist: saturate
    return localizedFormat("Letter Box > Upper %ld Lines", {lines == INT64_MIN ? INT64_MAX : -lines});
}

}  // namespace tavren
