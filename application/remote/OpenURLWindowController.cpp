/*
 * Shows the dialog in which the user types or picks an address, and hands the chosen one to the
 * caller. The builder creates the views and stores them in the controller; windowDidLoad then
 * makes the controller the combo box's data source and delegate and fills the list from the saved
 * histories. Edits and selections lead back to enteredURL, which decides both whether the Open
 * button is enabled and what open() stores in `url`. close() turns the presence of `url` into the
 * modal response, so it must be set or cleared before close() runs.
 */
#include "application/remote/OpenURLWindowController.h"

#include <cmath>

#include "application/document/Addresses.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ModalWindow.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace tavren {

namespace {

// Strips spaces and tabs only; a newline stays. Text of nothing but blanks gives "", so the substr
// below never works with npos.
std::string trimmedOpenURLText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

void buildOpenURLWindow(InterfaceLoader& loader) {
    auto owner = loader.ownerAs<OpenURLWindowController>();
    // Closed any way (its close button, the close key), the window ends the modal run it is in as Cancel does.
    auto window = Window::create<ModalWindow>(Rect(0, 0, 480, 124), WindowStyleMask::titled | WindowStyleMask::closable);
    auto content = window->contentView();
    auto label = TextField::labelWithString(localized("Open URL > Prompt"), Rect(20, 90, 440, 17));
    auto combo = loader.make<ComboBox>(Rect(20, 56, 440, 24));
    auto removeAll = loader.make<Button>(Rect(14, 12, 110, 28));
    auto cancel = loader.make<Button>(Rect(270, 12, 96, 28));
    auto open = loader.make<Button>(Rect(370, 12, 96, 28));
    removeAll->setTitle(localized("Remove All"));
    removeAll->setAction("removeAllHistories:");
    cancel->setAction("cancel:");
    cancel->setKeyEquivalent("\x1b");
    open->setAction("open:");
    combo->setCompletes(true);
    for (const auto& view : {std::static_pointer_cast<View>(label), std::static_pointer_cast<View>(combo),
                             std::static_pointer_cast<View>(removeAll),
                             std::static_pointer_cast<View>(cancel), std::static_pointer_cast<View>(open)})
        content->addSubview(view);
    // Without an owner of this class the views are still built, but they get no target and no
    // outlet is filled.
    if (owner) {
        for (const auto& button : {removeAll, cancel, open}) button->setTarget(owner);
        owner->setWindow(window);
        owner->promptLabel = label;
        loader.connect("comboBox", owner->comboBox, combo);
        loader.connect("removeAllButton", owner->removeAllButton, removeAll);
        loader.connect("openButton", owner->openButton, open);
        loader.connect("cancelButton", owner->cancelButton, cancel);
    }
    loader.connect("window", [] {}, true);
}

}  // namespace

// make() calls this each time, so a second registration has to be skipped. The names listed are
// those the builder connects.
void OpenURLWindowController::registerInterfaceBuilder() {
    if (InterfaceBuilder::isRegistered(interfaceName)) return;
    InterfaceBuilder::registerBuilder(interfaceName, {"comboBox", "removeAllButton", "openButton", "cancelButton", "window"},
                                      buildOpenURLWindow);
}

// windowDidLoad uses shared_from_this, so the controller must already be held by a shared_ptr when
// it is called; this is why the wiring happens here and not in a constructor.
std::shared_ptr<OpenURLWindowController> OpenURLWindowController::make() {
    registerInterfaceBuilder();
    auto controller = std::make_shared<OpenURLWindowController>();
    controller->registerActions();
    InterfaceBuilder::load(interfaceName, controller);
    if (controller->isWindowLoaded()) controller->windowDidLoad();
    return controller;
}

// The names must equal those the builder passes to setAction, colon included. The handlers hold a
// plain `this`, so they must not outlive the controller.
void OpenURLWindowController::registerActions() {
    addAction("open:", [this](Object* sender) { open(sender); });
    addAction("cancel:", [this](Object* sender) { cancel(sender); });
    addAction("removeAllHistories:", [this](Object* sender) { removeAllHistories(sender); });
}

void OpenURLWindowController::windowDidLoad() {
    auto combo = comboBox.lock();
    auto window = windowIfLoaded();
    if (!combo || !window) return;
    auto self = std::static_pointer_cast<OpenURLWindowController>(shared_from_this());
    combo->setDelegate(std::static_pointer_cast<ComboBoxDelegate>(self));
    combo->setDataSource(std::static_pointer_cast<ComboBoxDataSource>(self));
    combo->setUsesDataSource(true);
    if (auto button = openButton.lock()) {
        // The field has no address yet; updateOpenButton takes over with the first edit or
        // selection.
        button->setEnabled(false);
        button->setTitle(localized("Button > OK"));
        button->setKeyEquivalent("\r");  // the default button
    }
    if (auto button = cancelButton.lock()) button->setTitle(localized("Button > Cancel"));
    window->setTitle(localized("Open URL"));
    // Read before the Remove All state and reloadData below, since both depend on the list.
    histories = readInetHistories();
    if (auto button = removeAllButton.lock()) button->setEnabled(!histories.empty());
    combo->reloadData();
    window->makeFirstResponder(combo);
    placeWindow();
}

void OpenURLWindowController::placeWindow() {
    auto window = windowIfLoaded();
    if (!window) return;
    // Over the middle of the window the user was in; with none on screen, the screen's usual place for a dialog.
    auto app = Application::shared();
    std::shared_ptr<Window> over = app ? app->mainWindow() : nullptr;
    // The main window is passed over when it is this dialog or hidden; the key window then has to
    // pass the same tests.
    if (!over || over == window || !over->isVisible()) over = app ? app->keyWindow() : nullptr;
    if (!over || over == window || !over->isVisible()) {
        window->center();
        return;
    }
    const Rect parent = over->frame();
    const Size size = window->frame().size;
    // A parent at x 100 and 1001 wide has its middle at 600.5; less half of 480 that is 360.5,
    // rounded to 361, so the window sits on whole coordinates.
    Rect placed(std::round(parent.midX() - size.width / 2), std::round(parent.midY() - size.height / 2), size.width,
                size.height);
    // Only the origin of the constrained rectangle is used, so the dialog keeps its size.
    window->setFrameOrigin(window->constrainFrameRect(placed, over->screen()).origin);
}

std::optional<URL> OpenURLWindowController::enteredURL() const {
    auto combo = comboBox.lock();
    if (!combo) return std::nullopt;
    // During editing the text typed so far is taken from the editor, so the answer follows each
    // keystroke and not the last committed value.
    const std::string text = trimmedOpenURLText(combo->isEditing() ? combo->editedText() : combo->stringValue());
    if (text.empty()) return std::nullopt;
    if (auto parsed = URL::make(text)) return parsed;
    // Reached only when the text does not parse as typed, so an address that is already valid is
    // not encoded a second time. A space, for example, becomes %20.
    return URL::make(URL::percentEncode(text, URL::kFragmentAllowed));
}

void OpenURLWindowController::updateOpenButton() {
    if (auto button = openButton.lock()) button->setEnabled(enteredURL().has_value());
}

void OpenURLWindowController::open(Object*) {
    auto address = enteredURL();
    // Checked again here because the button may lag behind the field: after a selection it is
    // updated only in a later turn of the queue. With no address the dialog stays open.
    if (!address) return;
    url = address;
    close();
}

void OpenURLWindowController::cancel(Object*) {
    // An address left in `url` would make close() answer 1.
    url.reset();
    close();
}

// Takes effect at once: the empty list is saved here, and a later Cancel does not bring the
// entries back.
void OpenURLWindowController::removeAllHistories(Object*) {
    if (auto combo = comboBox.lock()) {
        // enteredURL reads either the edited text or the stored value, so both are emptied;
        // otherwise the old text could keep the Open button enabled.
        if (combo->isEditing()) combo->setEditedText("");
        combo->setStringValue("");
    }
    if (auto button = removeAllButton.lock()) button->setEnabled(false);
    // Cleared before reloadData, because the combo box gets its rows from this list.
    histories.clear();
    if (auto combo = comboBox.lock()) combo->reloadData();
    saveInetHistories({});
    updateOpenButton();
}

void OpenURLWindowController::close() {
    // The session is stopped only when it belongs to this window; otherwise closing this dialog
    // would end the modal run of another one.
    if (auto app = Application::shared(); app && app->isModalSessionRunning() && app->modalWindow() == windowIfLoaded())
        app->stopModal(url ? 1 : 0);
    WindowController::close();
}

// Each run makes a new controller, so no address remains from an earlier one. The local pointer
// keeps it alive while the modal loop blocks, and `url` is read from it afterwards.
std::optional<URL> OpenURLWindowController::runModal() {
    auto controller = make();
    auto window = controller->windowIfLoaded();
    auto app = Application::shared();
    if (!window || !app) return std::nullopt;
    const long response = app->runModal(window);
    if (response != 1) return std::nullopt;
    return controller->url;
}

long OpenURLWindowController::numberOfItemsInComboBox(ComboBox&) { return static_cast<long>(histories.size()); }

std::optional<std::string> OpenURLWindowController::comboBoxObjectValueForItemAtIndex(ComboBox&, long index) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || size_t(index) >= histories.size()) return std::nullopt;
    return histories[size_t(index)];
}

// The comparison is exact, letter case included; with duplicates the first index wins.
long OpenURLWindowController::comboBoxIndexOfItemWithStringValue(ComboBox&, const std::string& value) {
    for (size_t i = 0; i < histories.size(); ++i)
        if (histories[i] == value) return static_cast<long>(i);
    return ComboBox::notFound;
}

// The first entry in list order wins, not the shortest or closest, and letter case counts.
std::optional<std::string> OpenURLWindowController::comboBoxCompletedString(ComboBox&, const std::string& typed) {
    for (const auto& entry : histories)
        if (entry.starts_with(typed)) return entry;
    return std::nullopt;
}

void OpenURLWindowController::controlTextDidChange(TextField&) { updateOpenButton(); }

void OpenURLWindowController::comboBoxSelectionDidChange(ComboBox&) {
    // The field shows the chosen entry once this turn of the main queue is over.
    std::weak_ptr<OpenURLWindowController> weak = std::static_pointer_cast<OpenURLWindowController>(weak_from_this().lock());
    // Holds the controller weakly, so a dialog released before the block runs is neither kept
    // alive nor touched.
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->updateOpenButton();
    });
}

}  // namespace tavren
