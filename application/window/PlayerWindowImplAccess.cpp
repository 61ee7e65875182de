// The player window as the menus and the control panels reach it (PlayerWindowAccess): each answer comes from the
// window's own state and actions.
#include "application/window/PlayerWindowImpl.h"

namespace tavren {

// Forwards the menus' and panels' requests to the methods and accessors the window's own actions
// use, so both work on the same state and a rule changed there holds here too. The getters return
// the current state at the time of the call and the setters act at once through the window.
PlayerWindowAccess::VideoSizeDescription PlayerWindowImpl::videoSizeDescription() const {
    auto info = videoSizeInfo();
    return {std::move(info.text), std::move(info.note), info.states};
}

std::shared_ptr<PlayerLayer> PlayerWindowImpl::mediaLayer() const { return playerLayer(); }

bool PlayerWindowImpl::canEnterPictureInPicture() const { return canEnterPIP(); }

// The reference is to the window's own equaliser: it shows later changes and must not be kept
// beyond the window's life.
const VideoEQ& PlayerWindowImpl::shownVideoEQ() const { return videoEQ(); }

bool PlayerWindowImpl::videoFiltersOn() const { return usesVideoEQ(); }

void PlayerWindowImpl::setVideoFiltersOn(bool on) { setUsesVideoEQ(on); }

std::any PlayerWindowImpl::videoFilterInput(const std::string& filterName, const std::string& key) const {
    return videoEQValue(filterName, key);
}

void PlayerWindowImpl::setVideoFilterInput(const std::string& filterName, const std::any& value,
                                           const std::string& key) {
    applyVideoFilter(filterName, value, key);
}

std::string PlayerWindowImpl::lastChangedFilterName() const { return changedFilterName(); }

int PlayerWindowImpl::subtitleShowState() const { return subtitleDisplayState(); }

void PlayerWindowImpl::setSubtitleOSDType(PlayerLayer::OSDType type) { setOSDType(type); }

void PlayerWindowImpl::setPopUpMenuOpen(bool open) { setPopupMenuVisible(open); }

}  // namespace tavren
