#pragma once
// The general page: theme, windows, messages, the status-message style (edited in the subtitle style window) and the
// screenshot folder (a path button; a folder that does not exist or cannot be written is refused with a message).
#include <memory>

#include "application/preferences/PreferencePage.h"
#include "platform/appkit/PathControl.h"
#include "platform/foundation/URL.h"

namespace tavren {

class SubtitleStyleWindowController;

class GeneralPageView : public PreferencePageView {
public:
    explicit GeneralPageView(platform::UserDefaults& store) : PreferencePageView(PreferencesPage::general), store_(store) {}
    std::string className() const override { return "GeneralPageView"; }

    std::shared_ptr<platform::PopUpButton> themePopUpButton;
    std::shared_ptr<platform::Button> mediaKeyButton;
    std::shared_ptr<platform::PathControl> screenshotPathButton;
    std::shared_ptr<SubtitleStyleWindowController> subtitleStyleWindowController;

    // Connects the path button: folders only, the click action, the placeholder and the stored folder.
    void setScreenshotPathButton(const std::shared_ptr<platform::PathControl>& button);
    void editStatusMessageStyle();
    void chooseScreenshotFolder();
    // Stores and shows the folder; false (with an alert) when it is no folder that exists and can be written.
    bool setScreenshotFolder(const platform::URL& url);

private:
    platform::UserDefaults& store_;
};

}  // namespace tavren
