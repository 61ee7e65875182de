#pragma once
// The application object as the parts below the shell reach it (the menus, the tool windows): the main player
// window's change notifications, the build's web-site address, the main menu's item bound to Space, the "Playlists"
// submenu, the controls of the key player window, the validation of actions those parts install and the follower of
// the held modifier keys. The shell's Application implements it; under any other application (a bare platform one)
// there is none, and the callers leave all of it alone.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>

namespace platform {
class Application;
class Menu;
class MenuItem;
class UserInterfaceItem;
}  // namespace platform

namespace tavren {

class ApplicationServices {
public:
    // The services of the shared application; none when it is not the product's.
    static std::shared_ptr<ApplicationServices> shared();
    // The shared application itself when it is the product's, else null.
    static std::shared_ptr<platform::Application> productApplication();
    virtual ~ApplicationServices() = default;

    // Posted around every change of the main player window (the one the main menu and the tool windows act on).
    static inline const std::string willChangeMainPlayerWindowNotification =
        "Application.willChangeMainPlayerWindowNotification";
    static inline const std::string didChangeMainPlayerWindowNotification =
        "Application.didChangeMainPlayerWindowNotification";
    // The web site's address, set by the build (TAVREN_WEBSITE_URL); empty: the web-site items are hidden.
    static std::string webSiteAddress();

    // The main menu's item bound to Space, if any (Space in a player window goes to it, whatever it answers).
    virtual std::shared_ptr<platform::MenuItem> spaceKeyMenuItem() const = 0;
    virtual void setSpaceKeyMenuItem(const std::shared_ptr<platform::MenuItem>& item) = 0;
    // The main menu's "Playlists" submenu, which the application fills from the saved playlists; and filling it now.
    virtual void setPlaylistsMenu(const std::shared_ptr<platform::Menu>& menu) = 0;
    virtual void playlistsDidChange() = 0;
    // The key window, when it is a player window with a media open, hides its controls after the delay.
    virtual void hideKeyPlayerWindowControls(double delay) = 0;
    // Validation of an action another part installs on the application (the inspector's toggle titles its item).
    virtual void setActionValidator(std::string action,
                                    std::function<bool(const platform::UserInterfaceItem&)> validator) = 0;
    // Called after every player view followed a change of the held modifier keys (the inspector follows them).
    virtual void setModifierFlagsFollower(std::function<void()> follower) = 0;
};

}  // namespace tavren
