#pragma once
// What the menus and the control panels ask of a player window beyond the document's PlayerWindow: the shown video's
// size, the picture's layer, picture in picture, the window's video equaliser and its filters, the subtitle display
// and the window's pop-up menu state. The player window implements it; a window without it (one a document drives
// with no player view) offers none of this, and the items and rows that need it stay empty or disabled.
//
// Main thread only.
#include <any>
#include <array>
#include <memory>
#include <string>

#include "application/document/PlayerWindow.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/media/VideoEQ.h"

namespace tavren {

class PlayerWindowAccess {
public:
    // Posted with the platform window as object around its moves to and from the desktop level.
    static inline const std::string willEnterDesktopBackgroundNotification =
        "PlayerWindow.willEnterDesktopBackgroundNotification";
    static inline const std::string didEnterDesktopBackgroundNotification =
        "PlayerWindow.didEnterDesktopBackgroundNotification";
    static inline const std::string willExitDesktopBackgroundNotification =
        "PlayerWindow.willExitDesktopBackgroundNotification";
    static inline const std::string didExitDesktopBackgroundNotification =
        "PlayerWindow.didExitDesktopBackgroundNotification";

    // The shown video's size as the size items and rows put it: "1920 × 1080 (100.0%)", the note ("1 : 1" with pixel
    // matching, else empty), and whether it is half, actual, double, the user's size and fitted to the screen.
    struct VideoSizeDescription {
        std::string text;
        std::string note;
        std::array<bool, 5> states{};
    };

    // The access of a player window; none for a window that has none.
    static std::shared_ptr<PlayerWindowAccess> of(const std::shared_ptr<PlayerWindow>& window) {
        return std::dynamic_pointer_cast<PlayerWindowAccess>(window);
    }

    virtual ~PlayerWindowAccess() = default;

    virtual VideoSizeDescription videoSizeDescription() const = 0;
    // The player layer the window shows its media in.
    virtual std::shared_ptr<PlayerLayer> mediaLayer() const = 0;
    virtual bool canEnterPictureInPicture() const = 0;

    // The window's video equaliser as shown; whether its filters apply (switching it sends "enabled" to every
    // filter); one input of a named filter ("enabled" gives a bool), read and set (a preset first becomes a working
    // copy); the filter changed last.
    virtual const VideoEQ& shownVideoEQ() const = 0;
    virtual bool videoFiltersOn() const = 0;
    virtual void setVideoFiltersOn(bool on) = 0;
    virtual std::any videoFilterInput(const std::string& filterName, const std::string& key) const = 0;
    virtual void setVideoFilterInput(const std::string& filterName, const std::any& value, const std::string& key) = 0;
    virtual std::string lastChangedFilterName() const = 0;

    // 1 when every enabled subtitle track is shown in this window, 0 when none is (or there is none), -1 otherwise;
    // and the layout of the shown subtitles (2D, side by side, top and bottom).
    virtual int subtitleShowState() const = 0;
    virtual void setSubtitleOSDType(PlayerLayer::OSDType type) = 0;

    // A pop-up menu of a control in the window opened or closed.
    virtual void setPopUpMenuOpen(bool open) = 0;
};

}  // namespace tavren
