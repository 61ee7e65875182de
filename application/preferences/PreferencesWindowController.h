#pragma once
// The preferences window: a toolbar of page buttons over one page. The window and its pages are made by the
// interface builder "PreferencesWindowController"; the AirPlay page is added in code when an AirPlay controller is
// installed. Every switch resizes the window to the page's height keeping its top edge (animated) and stores the
// page in "Tavren_preferencesPage"; the first page shown after loading keeps the bottom edge and stores nothing.
// Main thread only. The application makes the controller on the first request and keeps it.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "application/preferences/PreferencePage.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Toolbar.h"

namespace platform {
class ScrollView;
}

namespace tavren {

class KeyboardPageView;

class PreferencesWindowController : public platform::WindowController, public platform::ToolbarDelegate {
public:
    static std::shared_ptr<PreferencesWindowController> make();
    std::string className() const override { return "PreferencesWindowController"; }

    // Registers the interface builder of the window and its pages (the composition root calls it once).
    static void registerInterfaceBuilder();
    // Whether the AirPlay page is offered: an AirPlay controller is installed (the documents can use AirPlay).
    // Tests replace the gate; nothing restores the standard one.
    static void setAirPlayGate(std::function<bool()> gate);
    static bool airPlayAvailable();
    // Whether the video page offers the automatic renderer choice (on here).
    static void setAutomaticRendererOffered(bool on);
    static bool automaticRendererOffered();

    void loadWindow() override;
    void windowDidLoad() override;

    struct PageEntry {
        platform::ToolbarItemPtr item;
        std::shared_ptr<platform::View> view;
    };
    const std::map<PreferencesPage, PageEntry>& pages() const { return pages_; }
    std::shared_ptr<platform::ToolbarWindow> toolbarWindow() const;
    // The page shown now (nothing before the window loads).
    std::optional<PreferencesPage> shownPage() const { return shown_; }
    // Whether the last page switch moved the window with animation.
    bool lastSwitchAnimated() const { return lastSwitchAnimated_; }
    // The scroll view that holds the shown page while it is taller than the screen leaves room for; null otherwise.
    std::shared_ptr<platform::ScrollView> pageScrollView() const { return pageScrollView_; }

    // Shows the page when it is offered; does nothing otherwise.
    void showPage(PreferencesPage page);
    // Actions: "selectPage:" and "selectAirPlayPage:" (the sender must be a toolbar item naming an offered page).
    void selectPage(platform::Object* sender);

    // Toolbar delegate: the AirPlay item, and the identifier lists (current items, "airPlay" once).
    platform::ToolbarItemPtr itemForItemIdentifier(platform::Toolbar&, const std::string& identifier, bool) override;
    std::vector<std::string> defaultItemIdentifiers(platform::Toolbar& toolbar) override;
    std::vector<std::string> allowedItemIdentifiers(platform::Toolbar& toolbar) override;
    std::vector<std::string> selectableItemIdentifiers(platform::Toolbar& toolbar) override;

    // The page views (outlets of the interface builder).
    std::shared_ptr<platform::View> generalPageView, mediaOpenPageView, videoPageView, audioPageView, subtitlePageView,
        playlistPageView, fullScreenPageView, playbackPageView, mousePageView, defaultAppPageView;
    std::shared_ptr<KeyboardPageView> keyboardPageView;
    platform::ToolbarItemPtr airPlayToolbarItem;
    std::shared_ptr<platform::View> airPlayPageView;

    PreferencesWindowController();

private:
    void installAirPlayPage();
    void collectPages();
    std::shared_ptr<platform::View> outletView(PreferencesPage page) const;
    std::map<PreferencesPage, PageEntry> pages_;
    std::optional<PreferencesPage> shown_;
    bool lastSwitchAnimated_ = false;
    std::shared_ptr<platform::ScrollView> pageScrollView_;
};

}  // namespace tavren
