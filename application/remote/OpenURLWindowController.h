#pragma once
// The Open URL dialog: a combo box listing the addresses opened before ("InetHistories"), completing as the user
// types, and Remove All, Open and Cancel. It runs application-modally; the caller reads the response and `url`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Button.h"
#include "platform/appkit/ComboBox.h"
#include "platform/appkit/Controllers.h"
#include "platform/foundation/URL.h"

namespace tavren {

class OpenURLWindowController : public platform::WindowController,
                                public platform::ComboBoxDataSource,
                                public platform::ComboBoxDelegate {
public:
    static constexpr const char* interfaceName = "OpenURLWindowController";
    // Loads the interface "OpenURLWindowController".
    static std::shared_ptr<OpenURLWindowController> make();
    std::string className() const override { return "OpenURLWindowController"; }

    std::weak_ptr<platform::ComboBox> comboBox;
    std::weak_ptr<platform::Button> removeAllButton;
    std::weak_ptr<platform::Button> openButton;
    std::weak_ptr<platform::Button> cancelButton;
    // The line above the field that says what to type.
    std::weak_ptr<platform::TextField> promptLabel;
    std::vector<std::string> histories;
    std::optional<platform::URL> url;

    // The address in the combo box: the trimmed text as a URL, else its fragment-encoded form; none when neither
    // parses.
    std::optional<platform::URL> enteredURL() const;
    void updateOpenButton();
    void open(platform::Object* sender);
    void cancel(platform::Object* sender);
    void removeAllHistories(platform::Object* sender);
    // Ends the modal loop with OK (1) when an address was chosen, Cancel (0) otherwise, and closes the window.
    void close() override;
    void windowDidLoad() override;
    // Centres the window over the main (else the key) window, or on the screen when neither is shown.
    void placeWindow();

    // Runs the dialog application-modally: the chosen address after Open, none otherwise.
    static std::optional<platform::URL> runModal();

    // Combo box data source and delegate.
    long numberOfItemsInComboBox(platform::ComboBox&) override;
    std::optional<std::string> comboBoxObjectValueForItemAtIndex(platform::ComboBox&, long index) override;
    long comboBoxIndexOfItemWithStringValue(platform::ComboBox&, const std::string& value) override;
    std::optional<std::string> comboBoxCompletedString(platform::ComboBox&, const std::string& typed) override;
    void controlTextDidChange(platform::TextField&) override;
    void comboBoxSelectionDidChange(platform::ComboBox&) override;

    // Registers the interface builder (idempotent).
    static void registerInterfaceBuilder();

private:
    void registerActions();
};

}  // namespace tavren
