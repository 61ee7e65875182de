// The application's own menu actions: saved playlists, the settings import, updates, the web site and the browser
// extensions.
#include <filesystem>
#include <tuple>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/PreferencesImporter.h"
#include "application/values/LanguageCode.h"
#include "application/shell/AboutWindowController.h"
#include "application/shell/Application.h"
#include "application/shell/ShellDocuments.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PreferredLanguages.h"
#include "platform/system/Workspace.h"

namespace tavren {

namespace {

// Asks first, then imports. The tags given to the two buttons are what the modal result is
// compared with: 1 goes on, and anything else leaves without touching the preferences.
void importPreferences() {
    auto confirm = std::make_shared<platform::Alert>();
    confirm->alertStyle = platform::Alert::Style::warning;
    confirm->messageText = localized("Import > Message");
    confirm->informativeText = localized("Import > Information");
    confirm->addButton(localized("Import > Import")).tag = 1;
    confirm->addButton(localized("Button > Cancel")).tag = 0;
    if (confirm->runModal() != 1) return;
    // Queued, so the menu action returns first and the import runs in a later turn of the main
    // queue. The block captures nothing, so it does not depend on the confirmation alert, which
    // may be gone by then.
    platform::DispatchQueue::main()->async([] {
        const bool imported = PreferencesImporter::importPreferences();
        auto result = std::make_shared<platform::Alert>();
        result->alertStyle = imported ? platform::Alert::Style::informational : platform::Alert::Style::critical;
        result->messageText = localized(imported ? "Import > Success" : "Import > Failed");
        result->addButton(localized("Button > Close"));
        result->runModal();
    });
}

}  // namespace

// The one place the factory is kept, built on the first call, so it can be set from any point of
// start-up without depending on initialisation order. The setter writes through this reference,
// and both the action and the validation read it. Until one is set it is empty and tests false.
Application::PreferencesWindowFactory& Application::preferencesWindowFactory() {
    static PreferencesWindowFactory factory;
    return factory;
}

// Set it before the preferences window is first asked for: the controller made then is kept, so a
// later factory does not replace it.
void Application::setPreferencesWindowFactory(PreferencesWindowFactory factory) {
    preferencesWindowFactory() = std::move(factory);
}

namespace {

void explainUpdates() {
    auto alert = std::make_shared<platform::Alert>();
    alert->alertStyle = platform::Alert::Style::informational;
    std::error_code error;
    // The overload taking an error code reports an unreadable link there instead of throwing, so
    // the alert is shown in either case.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    std::tie(alert->messageText, alert->informativeText) = Application::updatesExplanation(error ? "" : executable.string());
    alert->addButton(localized("Button > Close"));
    alert->runModal();
}

// A missing key and a value that is not a string both come back as an empty string, so callers
// need no check of their own.
std::string infoText(const std::string& key) {
    auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? *text : std::string();
}

}  // namespace

// Tells a packaged copy by its path alone. Searching backwards from position 0 can match only at
// the start, so this is a prefix test: "/usr/bin/tavren" is packaged, while
// "/usr/local/bin/tavren" and "/home/me/tavren" count as built from sources.
std::pair<std::string, std::string> Application::updatesExplanation(const std::string& executablePath) {
    const bool packaged = executablePath.rfind("/usr/", 0) == 0 && executablePath.rfind("/usr/local/", 0) != 0;
    if (packaged)
        return {"Tavren is updated by your system's package manager.",
                "Updates arrive with the other packages of your system; Tavren itself never contacts any address to "
                "look for them."};
    return {"This copy of Tavren was built from its sources.",
            "To update it, fetch a newer version of the sources, build it and install it the way this copy was "
            "installed (\"make install\"). Tavren itself never contacts any address to look for updates."};
}

// Both the menu action and its validation ask here, so the item is hidden in exactly the case
// where choosing it would open nothing. Any other action, or a page absent from the resources,
// gives no value.
std::optional<std::string> Application::localDocument(const std::string& action) {
    const char* name = action == "showHelp:" ? "Help" : action == "showReleaseNotes:" ? "ReleaseNotes" : nullptr;
    if (!name) return std::nullopt;
    auto path = platform::Bundle::main().pathForResource(name, "html", "Documentation");
    if (!path) return std::nullopt;
    return path->string();
}

// With "1.2" and "34" this gives "1.2 (34)". A missing key leaves its place empty, but the space
// and the parentheses stay.
std::string Application::aboutVersionText() {
    return infoText("CFBundleShortVersionString") + " (" + infoText("CFBundleVersion") + ")";
}

// Builds the page in a fixed order: trailing slashes off, then the language part, then the page
// name. For an address "site//" with Korean first and `faq` set, the result is
// "site/kr/faqs.html".
std::string Application::webSitePage(const std::string& address, const std::vector<std::string>& languages, bool faq) {
    // Must come before anything is appended: an unset address would otherwise become "/faqs.html",
    // which the caller would take for a page to open.
    if (address.empty()) return "";
    std::string page = address;
    while (!page.empty() && page.back() == '/') page.pop_back();
    // Only the most preferred language counts; Korean in second place does not change the page.
    const auto code = languages.empty() ? std::nullopt : LanguageCode::initWithLocale(languages.front());
    if (code && code->rawValue() == "kor") page += "/kr";
    if (faq) page += "/faqs.html";
    return page;
}

// The application must already be owned by a shared pointer when this runs; otherwise the lock
// gives null and each action that captures `weak` does nothing. The capture is weak so that the
// actions do not keep the application alive.
void Application::installActions() {
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
    addAction("openPlaylist:", [weak](platform::Object* sender) {
        auto self = weak.lock();
        // The tag is an index into the saved playlists. A sender without one becomes -1 and is
        // refused below; with three playlists, tags 0 to 2 pass and 3 does not.
        const long tag = senderTag(sender).value_or(-1);
        if (!self || tag < 0 || static_cast<size_t>(tag) >= self->playlists_.size()) return;  // a stale tag
        if (self->documents_) self->documents_->openSavedPlaylist(self->playlists_[tag].url.absoluteString());
    });
    addAction("showPlaylistsManageWindow:", [weak](platform::Object*) {
        if (auto self = weak.lock()) self->showPlaylistsManageWindow();
    });
    addAction("importPreferences:", [](platform::Object*) { importPreferences(); });
    // The application menu's own items: quitting saves everything on the way out (the delegate's termination
    // reply), hiding hides every window.
    addAction("terminate:", [weak](platform::Object* sender) {
        if (auto self = weak.lock()) self->terminate(sender);
    });
    addAction("hide:", [weak](platform::Object* sender) {
        if (auto self = weak.lock()) self->hide(sender);
    });
    // About: one window, made on first use and kept.
    addAction("showAboutPanel:", [weak](platform::Object*) {
        auto self = weak.lock();
        if (!self) return;
        if (!self->aboutWindowController_) self->aboutWindowController_ = AboutWindowController::make();
        self->aboutWindowController_->showWindow(nullptr);
    });
    // Help and the release notes are local pages, opened by the desktop; without them the items are hidden.
    for (const char* action : {"showHelp:", "showReleaseNotes:"})
        addAction(action, [action](platform::Object*) {
            // The captured pointer is to a string literal, so it stays valid after the loop. The
            // page is looked up again at each use.
            if (auto page = localDocument(action)) platform::Workspace::openFile(*page);
        });
    // Preferences: one window, made on first use through the installed factory and kept.
    addAction("showPreferencesWindow:", [weak](platform::Object*) {
        auto self = weak.lock();
        if (!self) return;
        // If the factory returns null nothing is kept, and the next request asks it again.
        if (!self->preferencesWindowController_ && preferencesWindowFactory())
            self->preferencesWindowController_ = preferencesWindowFactory()();
        if (self->preferencesWindowController_) self->preferencesWindowController_->showWindow(nullptr);
    });
    addAction("checkForUpdates:", [](platform::Object*) { explainUpdates(); });
    // The web site opens only when the build names it (validation hides the items otherwise), in the default browser.
    for (const bool faq : {false, true})
        addAction(faq ? "viewFAQ:" : "visitWebSite:", [faq](platform::Object*) {
            // Address and languages are read at each use, so a change in the preferred languages
            // counts without installing the actions again.
            const auto page = webSitePage(webSiteAddress(), platform::preferredLanguages(), faq);
            if (!page.empty()) platform::Workspace::openURL(page);
        });
    // There are no browser extensions on this platform.
    addAction("installSafariExtension:", [](platform::Object*) {});
    addAction("installChromeExtension:", [](platform::Object*) {});
}

// The order matters: a validator registered for the action decides before any rule below, an empty
// one is passed over, and the platform's own answer is the last resort.
bool Application::validateUserInterfaceItem(const platform::UserInterfaceItem& item) {
    const auto& action = item.action();
    if (auto it = actionValidators_.find(action); it != actionValidators_.end() && it->second) return it->second(item);
    if (action == "visitWebSite:" || action == "viewFAQ:") {
        const bool present = !webSiteAddress().empty();
        // The item arrives const, but hiding it changes it, hence the cast. Items of other kinds
        // get only the returned answer. Setting the state both ways lets a hidden item reappear.
        if (auto* menuItem = dynamic_cast<const platform::MenuItem*>(&item))
            const_cast<platform::MenuItem*>(menuItem)->setHidden(!present);
        return present;
    }
    if (action == "installSafariExtension:" || action == "installChromeExtension:") return false;
    // Without a factory this item is only refused, not hidden.
    if (action == "showPreferencesWindow:") return static_cast<bool>(preferencesWindowFactory());
    if (action == "showHelp:" || action == "showReleaseNotes:") {
        const bool present = localDocument(action).has_value();
        if (auto* menuItem = dynamic_cast<const platform::MenuItem*>(&item))
            const_cast<platform::MenuItem*>(menuItem)->setHidden(!present);
        return present;
    }
    return platform::Application::validateUserInterfaceItem(item);
}

}  // namespace tavren
