#pragma once
// The form that adds or edits one saved server. It edits its own copy of the record while the user types and lays
// itself out for the server's type; Add ends the sheet with 1 and the close button with 0, and the server list takes
// the record back on 1. The password goes straight to the keychain (service "com.tavren.Tavren", account the record's
// identifier) on every change of its field, never into the record or a file.
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/TextField.h"
#include "server-framework/FarshoreInfo.h"

namespace tavren {

class FarshoreInfoViewController : public platform::ViewController, public platform::TextFieldDelegate {
public:
    static constexpr const char* interfaceName = "FarshoreInfoViewController";
    // Made from its interface (the view is loaded once `serverInfo` is set and view() is first asked).
    static std::shared_ptr<FarshoreInfoViewController> make();
    std::string className() const override { return "FarshoreInfoViewController"; }

    std::optional<farshore::FarshoreInfo> serverInfo;
    std::weak_ptr<platform::View> propertyBoxView;
    std::weak_ptr<platform::PopUpButton> serverTypeButton;
    std::weak_ptr<platform::TextField> serverTitle, hostField, baseDir, port, username;
    std::weak_ptr<platform::SecureTextField> password;
    std::weak_ptr<platform::Button> httpsButton;
    std::weak_ptr<platform::TextField> titleLabel, hostLabel, usernameLabel, passwordLabel, portLabel, directoryLabel,
        keyFileLabel;
    std::weak_ptr<platform::Button> keyFileButton;  // shows the chosen key file's name
    std::weak_ptr<platform::Button> addButton;
    std::weak_ptr<platform::TextField> directoryTextField;

    void loadView() override;
    void viewDidLoad() override;
    void protocolDidChange(platform::Object* sender);
    void inputDidChange(platform::Object* sender);
    void httpsButtonAction(platform::Object* sender);
    void keyFileAction(platform::Object* sender);
    void closeAction(platform::Object* sender);
    void addAction(platform::Object* sender);
    void controlTextDidChange(platform::TextField& field) override;

    // The port a text gives: an optional sign and decimal digits fitting 64 bits, else none.
    static std::optional<int64_t> portFromText(const std::string& text);
    // Text trimmed of white space and line breaks at both ends.
    static std::string trimmedFormText(const std::string& text);
    // The host stored for the text of the host field: for WebDAV with "http://" or "https://" in front.
    static std::string storedHost(const std::string& text, farshore::FarshoreType type, bool https);

    static void registerInterfaceBuilder();

private:
    void registerActions();
    void applyType();
    void storeField(platform::TextField& field);
    void applyHostRule();
    void updateAddButton();
    void endForm(long code);
    std::optional<platform::URL> chosenKeyFile_;
};

}  // namespace tavren
