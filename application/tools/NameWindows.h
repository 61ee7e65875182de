#pragma once
// The two windows that handle names the user gives: the add-name sheet (a new playlist, filter preset or equaliser
// preset; it refuses a name that is taken) and the manage-names window (renames in place, removes, opens on a
// double click). Neither knows what the names belong to: the sheet gets the taken names from its caller and hands
// back the chosen one; the manage window works through the callbacks its owner installs. Both are main-thread only.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

// Trims blanks and tabs at both ends (line breaks stay).
std::string trimmedName(const std::string& text);
// Whether two names are the same: equal once both are in canonical composed form.
bool sameName(const std::string& a, const std::string& b);

class AddNameWindowController : public platform::WindowController,
                                public platform::TextFieldDelegate {
public:
    static std::shared_ptr<AddNameWindowController> make();
    std::string className() const override { return "AddNameWindowController"; }

    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::TextField> textField;
    std::weak_ptr<platform::TextField> infoLabel;
    std::weak_ptr<platform::Button> saveButton;
    std::weak_ptr<platform::Button> cancelButton;
    std::string name;
    std::vector<std::string> names;
    std::weak_ptr<platform::View> positionView;

    void loadWindow() override;
    void windowDidLoad() override;
    void controlTextDidChange(platform::TextField& field) override;
    // Return in the field presses the default button.
    void controlTextDidEndEditing(platform::TextField& field) override;
    void validateName();
    void save(platform::Object* sender = nullptr);
    void cancel(platform::Object* sender = nullptr);

    // What a caller does: prompt, taken names and the view the sheet hangs from, then the sheet over the parent.
    // The completion gets the name after Save, nothing after Cancel.
    void beginSheet(const std::shared_ptr<platform::Window>& parent, const std::string& prompt,
                    std::vector<std::string> takenNames, const std::shared_ptr<platform::View>& position,
                    std::function<void(std::optional<std::string>)> completion);

    static void registerInterfaceBuilder();

private:
    AddNameWindowController() = default;
    void end(long code);
};

class ManageNamesWindowController : public platform::WindowController,
                                    public platform::TableViewDataSource,
                                    public platform::TableViewDelegate,
                                    public platform::TextFieldDelegate {
public:
    struct Entry {
        std::any object;
        std::string name;
    };

    static std::shared_ptr<ManageNamesWindowController> make();
    ~ManageNamesWindowController() override;
    std::string className() const override { return "ManageNamesWindowController"; }

    std::weak_ptr<platform::TableView> tableView;
    std::weak_ptr<platform::Button> removeButton;
    std::weak_ptr<platform::TextField> infoLabel;
    std::weak_ptr<platform::Button> closeButton;
    std::vector<Entry> dataSource;
    std::function<std::vector<Entry>()> initFunc;
    std::function<void(const std::any& object, const std::string& newName)> renameFunc;
    std::function<void(const std::vector<std::any>& objects)> removeFunc;
    std::function<void(const std::any& object)> actionFunc;
    std::string notificationName;
    std::optional<long> initialSelectedIndex;

    void loadWindow() override;
    void windowDidLoad() override;
    void showWindow(platform::Object* sender = nullptr) override;
    // The owner's set-up, once: the list from initFunc, and a reload on every notificationName.
    void observeOwner();
    void objectsDidChange();
    void reload();

    long numberOfRows(platform::TableView&) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn* column, long row) override;
    void tableViewSelectionDidChange(platform::TableView&) override;
    void controlTextDidChange(platform::TextField& field) override;

    void nameDidChange(platform::Object* sender);
    void doubleClicked(platform::Object* sender = nullptr);
    void removeSelected(platform::Object* sender = nullptr);
    void keyDown(const platform::Event& event) override;

    static void registerInterfaceBuilder();

private:
    ManageNamesWindowController() = default;
    // The first entry other than the selected row with this name.
    bool isTakenByAnotherRow(const std::string& name) const;
    std::optional<platform::NotificationToken> observation_;
};

}  // namespace tavren
