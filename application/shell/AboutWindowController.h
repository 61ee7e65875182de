#pragma once
// The About window: the application's icon, name, version and build, the bundle's rights notice, the web-site and
// e-mail buttons (shown only when the build names the addresses), and the credits ("Credits.rtf" among the
// resources: the libraries Tavren is built on and their licences), which unfold below a disclosure button. The
// application makes one on the first About command and keeps it. Main thread only.
#include <memory>
#include <string>

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "platform/foundation/AttributedString.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

// Draws the application's icon scaled into its bounds.
class AppIconView : public platform::View {
public:
    using View::View;
    std::string className() const override { return "AppIconView"; }
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

// The credits text, laid out from the top of the view down.
class CreditsTextView : public platform::View {
public:
    using View::View;
    std::string className() const override { return "CreditsTextView"; }
    const platform::AttributedString& textStorage() const { return text_; }
    void setTextStorage(platform::AttributedString text);
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;

private:
    platform::AttributedString text_;
};

class AboutWindowController : public platform::WindowController {
public:
    static constexpr double foldedHeight = 256;
    static constexpr double unfoldedHeight = 600;

    static std::shared_ptr<AboutWindowController> make();
    ~AboutWindowController() override;
    std::string className() const override { return "AboutWindowController"; }

    std::weak_ptr<platform::TextField> nameTextField;
    std::weak_ptr<platform::TextField> versionTextField;
    std::weak_ptr<platform::TextField> copyrightTextField;
    std::weak_ptr<platform::Button> websiteButton;
    std::weak_ptr<platform::Button> emailButton;
    std::weak_ptr<platform::Button> disclosureButton;
    std::shared_ptr<CreditsTextView> creditsTextView;

    void loadWindow() override;
    void windowDidLoad() override;
    void disclosureButtonClicked(platform::Object* sender = nullptr);
    void appleInterfaceThemeChanged();
    void visitWebSite(platform::Object* sender = nullptr);
    void sendEmail(platform::Object* sender = nullptr);

    // The maker's contact address, set by the build (TAVREN_CONTACT_EMAIL); empty: the e-mail button is hidden.
    static std::string contactAddress();

    static void registerInterfaceBuilder();

private:
    AboutWindowController() = default;
    // The window's height for the disclosure button's state; a click keeps the top edge, the load the bottom edge.
    void resizeForDisclosureState(bool keepTopEdge);
    void layoutContent();
    platform::NotificationToken themeToken_;
    platform::NotificationToken resizeToken_;
    std::weak_ptr<AppIconView> iconView_;
    std::weak_ptr<platform::ScrollView> creditsScrollView_;
};

}  // namespace tavren
