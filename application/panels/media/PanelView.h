#pragma once
// The base of every control panel (media, video, audio, subtitle, playlist). A panel edits the current media of one
// player window; it is shown in the player view's panel host (PlayerViewPanel) and in the floating inspector. The
// hosts load a panel through its interface builder, bind it to a window with setPlayerWindow (detach from the old
// one, store, attach to the new one), size themselves from height() and minimumHeight(), tell it didShow() each time
// it appears, reload(theme) after replacing its styles and rebuild() when no window is left to show.
#include <cstdint>
#include <memory>
#include <optional>

#include "application/foundation/Styles.h"
#include "application/values/MediaValues.h"
#include "application/panels/themed/ThemeView.h"
#include "platform/appkit/TextField.h"

namespace tavren {

class PlayerWindow;

class PanelView : public ThemeView {
public:
    explicit PanelView(platform::Rect frame = {0, 0, 320, 320});
    std::string className() const override { return "PanelView"; }

    std::shared_ptr<PlayerWindow> playerWindow() const { return playerWindow_.lock(); }
    // Detaches from the window it has (if any), stores the new one, then attaches to it (if any).
    void setPlayerWindow(const std::shared_ptr<PlayerWindow>& window);

    // The panel's title, from its interface builder.
    std::weak_ptr<platform::TextField> titleLabel;
    // The menu and panel styles of the window's theme (dark until the host gives its own).
    std::shared_ptr<MenuStyle> menuStyle;
    std::shared_ptr<PanelStyle> panelStyle;

    virtual void attach(const std::shared_ptr<PlayerWindow>& window) {}
    virtual void detach(const std::shared_ptr<PlayerWindow>& window) {}
    // The height the panel's content wants, and the least it can do with.
    virtual double height() const { return 320; }
    virtual double minimumHeight() const { return height(); }
    virtual void didShow() {}
    virtual void reload(Theme theme) {}
    virtual void rebuild() {}
    // The modifier keys changed (the flags of the event that changed them); the responder's own form stays callable.
    using ThemeView::modifierFlagsChanged;
    virtual void modifierFlagsChanged(uint64_t flags) {}
    // The tab of a media panel (nothing: the media tab), chosen once by the host. Panels of other kinds keep it only.
    std::optional<MediaType> mediaType() const { return mediaType_; }
    virtual void setMediaType(std::optional<MediaType> type) { mediaType_ = type; }
    // The window's video size changed: a video panel refreshes its size rows.
    virtual void updateSizeCells() {}
    // The theme the host hands down: the panel's own controls take it.
    virtual void themeDidChange(Theme theme) { applyTheme(theme, false); }

    // The enclosing panel of a view: the nearest ancestor (starting at the superview) that is a panel.
    static std::shared_ptr<PanelView> enclosing(const platform::View& view);

private:
    std::weak_ptr<PlayerWindow> playerWindow_;
    std::optional<MediaType> mediaType_;
};

}  // namespace tavren
