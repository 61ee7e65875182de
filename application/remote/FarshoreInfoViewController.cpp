/*
 * Builds a server entry form in code and keeps it in step with the controller's serverInfo. The
 * flow runs from make(), which registers the layout and the action handlers, through loadView(),
 * which has the loader run buildServerForm, to viewDidLoad(), which copies serverInfo into the
 * fields. From then on an edit goes straight back into serverInfo through storeField or
 * applyHostRule, and the Add button is enabled or disabled to match. The server type drives which
 * rows are visible and how the host is written. serverInfo has to be set before the view loads,
 * since the form stays unfilled without it.
 */
#include "application/remote/FarshoreInfoViewController.h"

#include <cctype>
#include <limits>

#include "application/foundation/Localization.h"
#include "application/foundation/ModalWindow.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Window.h"

using namespace platform;
using farshore::FarshoreType;

namespace tavren {

namespace {

// The tags tie the fields made in buildServerForm to the switch in storeField: a new entry field
// needs a tag here and a case there, or its edits are dropped.
enum ServerFormTag : long { titleTag = 1, hostTag = 2, usernameTag = 3, passwordTag = 4, portTag = 5, directoryTag = 6 };

// Removes one leading scheme; 8 and 7 are the lengths of the two prefixes. The match is
// case-sensitive, so a scheme typed in capitals stays in the text.
std::string withoutWebScheme(const std::string& host) {
    if (host.starts_with("https://")) return host.substr(8);
    if (host.starts_with("http://")) return host.substr(7);
    return host;
}

// Lays the form out as for a type other than WebDAV; applyType shifts rows and hides controls
// later. Rows are direct subviews of the box, which viewDidLoad relies on when it hands out
// delegates.
void buildServerForm(InterfaceLoader& loader) {
    auto owner = loader.ownerAs<FarshoreInfoViewController>();
    auto root = loader.make<View>(Rect(0, 0, 420, 330));
    auto box = loader.make<View>(Rect(10, 50, 400, 270));
    root->addSubview(box);
    // Rows from the top of the box down, 30 points apart; the https check box sits in a 22-point gap under the host
    // row that only WebDAV opens.
    auto label = [&](const std::string& text, double y) {
        auto field = loader.make<TextField>(Rect(0, y, 110, 22));
        field->setStringValue(text);
        field->setEditable(false);
        field->setBordered(false);
        box->addSubview(field);
        return field;
    };
    auto field = [&](long tag, double y, bool secure = false) {
        // The cast gives both branches of the conditional one type. The password row casts back to
        // SecureTextField below, which is valid only because it passes secure as true.
        std::shared_ptr<TextField> f = secure ? std::static_pointer_cast<TextField>(loader.make<SecureTextField>(Rect(120, y, 270, 22)))
                                              : loader.make<TextField>(Rect(120, y, 270, 22));
        f->setTag(tag);
        f->setEditable(true);
        // Entry fields show their box and background whether or not they have the focus.
        f->setBezeled(true);
        f->setDrawsBackground(true);
        f->setAction("inputDidChange:");
        box->addSubview(f);
        return f;
    };
    auto typeButton = loader.make<PopUpButton>(Rect(120, 240, 150, 24));
    typeButton->setAction("protocolDidChange:");
    box->addSubview(typeButton);
    auto titleLabel = label(localized("Title:"), 210);
    auto title = field(titleTag, 210);
    auto hostLabel = label(localized("Host:"), 180);
    auto host = field(hostTag, 180);
    // At y 152 the check box lies over the username row, which spans 150 to 172 here. applyType
    // either moves that row down or hides the check box, so the two are not meant to show
    // together.
    auto https = loader.make<Button>(Rect(120, 152, 200, 20));
    https->setButtonType(ButtonType::switchButton);
    https->setTitle("HTTPS");
    https->setAction("httpsButtonAction:");
    box->addSubview(https);
    auto usernameLabel = label(localized("Username:"), 150);
    auto username = field(usernameTag, 150);
    auto passwordLabel = label(localized("Password:"), 120);
    auto password = std::static_pointer_cast<SecureTextField>(field(passwordTag, 120, true));
    auto portLabel = label(localized("Port:"), 90);
    auto port = field(portTag, 90);
    auto directoryLabel = label(localized("Directory:"), 60);
    auto directory = field(directoryTag, 60);
    auto keyFileLabel = label(localized("Key File:"), 30);
    auto keyFile = loader.make<Button>(Rect(120, 30, 270, 24));
    keyFile->setAction("keyFileAction:");
    box->addSubview(keyFile);
    auto close = loader.make<Button>(Rect(210, 12, 96, 28));
    close->setTitle(localized("Button > Cancel"));
    close->setAction("closeAction:");
    // Escape triggers Cancel, and Return triggers Add below.
    close->setKeyEquivalent("\x1b");
    auto add = loader.make<Button>(Rect(310, 12, 96, 28));
    add->setTitle(localized("Add"));
    add->setAction("addAction:");
    add->setKeyEquivalent("\r");
    root->addSubview(close);
    root->addSubview(add);
    // Without an owner there is nothing to target or connect, so the views are left unwired.
    if (!owner) return;
    for (const auto& control : std::vector<std::shared_ptr<Control>>{typeButton, title, host, https, username, password,
                                                                     port, directory, keyFile, close, add})
        control->setTarget(owner);
    owner->setView(root);
    // The outlet names must match the list given in registerInterfaceBuilder. The directory field
    // is connected twice, as baseDir and as directoryTextField, so both outlets reach one control.
    loader.connect("propertyBoxView", owner->propertyBoxView, box);
    loader.connect("serverTypeButton", owner->serverTypeButton, typeButton);
    loader.connect("serverTitle", owner->serverTitle, title);
    loader.connect("hostField", owner->hostField, host);
    loader.connect("baseDir", owner->baseDir, directory);
    loader.connect("port", owner->port, port);
    loader.connect("username", owner->username, username);
    loader.connect("password", owner->password, password);
    loader.connect("httpsButton", owner->httpsButton, https);
    loader.connect("titleLabel", owner->titleLabel, titleLabel);
    loader.connect("hostLabel", owner->hostLabel, hostLabel);
    loader.connect("usernameLabel", owner->usernameLabel, usernameLabel);
    loader.connect("passwordLabel", owner->passwordLabel, passwordLabel);
    loader.connect("portLabel", owner->portLabel, portLabel);
    loader.connect("directoryLabel", owner->directoryLabel, directoryLabel);
    loader.connect("keyFileLabel", owner->keyFileLabel, keyFileLabel);
    loader.connect("keyFileButton", owner->keyFileButton, keyFile);
    loader.connect("addButton", owner->addButton, add);
    loader.connect("directoryTextField", owner->directoryTextField, directory);
}

}  // namespace

void FarshoreInfoViewController::registerInterfaceBuilder() {
    // make() comes through here for every controller, so a repeated call has to be harmless.
    if (InterfaceBuilder::isRegistered(interfaceName)) return;
    InterfaceBuilder::registerBuilder(
        interfaceName,
        {"propertyBoxView", "serverTypeButton", "serverTitle", "hostField", "baseDir", "port", "username", "password",
         "httpsButton", "titleLabel", "hostLabel", "usernameLabel", "passwordLabel", "portLabel", "directoryLabel",
         "keyFileLabel", "keyFileButton", "addButton", "directoryTextField"},
        buildServerForm);
}

std::shared_ptr<FarshoreInfoViewController> FarshoreInfoViewController::make() {
    registerInterfaceBuilder();
    auto controller = std::make_shared<FarshoreInfoViewController>();
    controller->registerActions();
    return controller;
}

// Maps the action names set in buildServerForm to methods; the spelling, colon included, has to
// agree on both sides. The handlers capture a plain this, so they must not run after the
// controller is gone.
void FarshoreInfoViewController::registerActions() {
    ActionObject::addAction("protocolDidChange:", [this](Object* sender) { protocolDidChange(sender); });
    ActionObject::addAction("inputDidChange:", [this](Object* sender) { inputDidChange(sender); });
    ActionObject::addAction("httpsButtonAction:", [this](Object* sender) { httpsButtonAction(sender); });
    ActionObject::addAction("hostAction:", [](Object*) {});
    ActionObject::addAction("keyFileAction:", [this](Object* sender) { keyFileAction(sender); });
    ActionObject::addAction("closeAction:", [this](Object* sender) { closeAction(sender); });
    ActionObject::addAction("addAction:", [this](Object* sender) { addAction(sender); });
}

void FarshoreInfoViewController::loadView() { InterfaceBuilder::load(interfaceName, std::static_pointer_cast<ActionObject>(shared_from_this())); }

// Works on the half-open range from first to last, so text made only of blanks ends with both
// equal and gives an empty string. Blanks inside the text stay.
std::string FarshoreInfoViewController::trimmedFormText(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Accepts an optional sign followed by decimal digits and nothing else: "22" gives 22, "-5" gives
// -5, while "", "+" and "22a" give no value. It checks that the number fits in 64 bits, not that
// it is a usable port.
std::optional<int64_t> FarshoreInfoViewController::portFromText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches the 64-bit minimum too.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        // isdigit is undefined for negative values other than EOF, which a plain char can hold for
        // non-ASCII bytes, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        const int digit = text[i] - '0';
        // Tests before multiplying, because signed overflow is undefined. Division rounds toward
        // zero: with value at -922337203685477580, digit 8 has that same limit and passes,
        // reaching the minimum exactly, while digit 9 has the limit -922337203685477579 and is
        // refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 is accepted only with a
    // minus sign.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -value;
}

std::string FarshoreInfoViewController::storedHost(const std::string& text, FarshoreType type, bool https) {
    const std::string trimmed = trimmedFormText(text);
    if (type != FarshoreType::webdav) return trimmed;
    return (https ? "https://" : "http://") + withoutWebScheme(trimmed);
}

void FarshoreInfoViewController::viewDidLoad() {
    // Returning here also skips the delegates, so a form loaded without serverInfo does not report
    // typing through controlTextDidChange.
    if (!serverInfo) return;
    setTitle(farshore::rawValue(serverInfo->type));
    if (auto button = serverTypeButton.lock()) {
        button->removeAllItems();
        for (auto type : farshore::allFarshoreTypes()) button->addItem(farshore::rawValue(type));
        button->selectItemWithTitle(farshore::rawValue(serverInfo->type));
    }
    if (auto f = serverTitle.lock()) f->setStringValue(serverInfo->title.value_or(""));
    // Puts in the stored host, scheme included; applyType below replaces it with the bare name for
    // WebDAV.
    if (auto f = hostField.lock()) f->setStringValue(serverInfo->host);
    if (auto f = baseDir.lock()) f->setStringValue(serverInfo->baseDir.value_or(""));
    if (auto f = port.lock()) f->setStringValue(serverInfo->port ? std::to_string(*serverInfo->port) : "");
    if (auto f = username.lock()) f->setStringValue(serverInfo->username);
    if (auto f = password.lock()) f->setStringValue(serverInfo->getPassword().value_or(""));
    auto self = std::static_pointer_cast<FarshoreInfoViewController>(shared_from_this());
    // The labels are text fields too and get the delegate as well; storeField ignores them by
    // their tag.
    if (auto box = propertyBoxView.lock())
        for (const auto& sub : box->subviews())
            if (auto field = std::dynamic_pointer_cast<TextField>(sub))
                field->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self));
    applyType();
    updateAddButton();
}

// Has to follow a change to serverInfo that can affect isValid(), since nothing else refreshes the
// button.
void FarshoreInfoViewController::updateAddButton() {
    if (auto button = addButton.lock()) button->setEnabled(serverInfo && serverInfo->isValid());
}

void FarshoreInfoViewController::protocolDidChange(Object*) {
    auto button = serverTypeButton.lock();
    if (!button || !serverInfo) return;
    auto type = farshore::farshoreTypeFromRawValue(button->titleOfSelectedItem());
    // A title that matches no known type leaves the old type and the form as they were.
    if (!type) return;
    serverInfo->type = *type;
    applyType();
    updateAddButton();
}

// Brings the form into line with serverInfo->type. It runs at load and again on each change of
// type, so it must give the same result when repeated for the same type.
void FarshoreInfoViewController::applyType() {
    if (!serverInfo) return;
    const FarshoreType type = serverInfo->type;
    const bool sftp = type == FarshoreType::sftp, webdav = type == FarshoreType::webdav;
    if (auto l = keyFileLabel.lock()) l->setHidden(!sftp);
    if (auto b = keyFileButton.lock()) {
        b->setHidden(!sftp);
        if (!sftp) b->setTitle("");
    }
    // Leaving SFTP forgets the key file in both places it is kept, so switching back to SFTP
    // starts without one.
    if (!sftp) {
        chosenKeyFile_.reset();
        serverInfo->keyFile.reset();
    }
    if (auto l = directoryLabel.lock())
        l->setStringValue(type == FarshoreType::smb ? localized("Share Name:") : localized("Directory:"));
    if (auto f = directoryTextField.lock()) f->setPlaceholderString(type == FarshoreType::smb ? localized("(Required)") : "");
    // The gap under the host row: 22 points wider than a normal row gap for WebDAV (the check box), normal otherwise.
    auto host = hostField.lock();
    auto user = username.lock();
    auto pass = password.lock();
    if (host && user && pass) {
        // Compares the gap under the host with the gap under the username, so the frames
        // themselves tell whether the rows are already shifted. As built, both gaps are 8 and g is
        // 0.
        const double g = (host->frame().minY() - user->frame().maxY()) - (user->frame().minY() - pass->frame().maxY());
        if ((webdav && g <= 0) || (!webdav && g > 0)) {
            // For WebDAV d is 0 - 22 = -22: the username row drops from 150 to 128 and its top
            // edge, now 150, clears the check box at 152. That makes g 22, so a second call moves
            // nothing, and another type moves the rows back up by 22.
            const double d = webdav ? g - 22 : g;
            // Fields and labels move together to stay aligned. The key file row is left out
            // because it is shown only for SFTP, where the rows are not lowered.
            for (const auto& weak : {std::weak_ptr<View>(username), std::weak_ptr<View>(usernameLabel),
                                     std::weak_ptr<View>(password), std::weak_ptr<View>(passwordLabel),
                                     std::weak_ptr<View>(port), std::weak_ptr<View>(portLabel),
                                     std::weak_ptr<View>(baseDir), std::weak_ptr<View>(directoryLabel)})
                if (auto v = weak.lock()) {
                    Rect frame = v->frame();
                    frame.origin.y += d;
                    v->setFrame(frame);
                }
        }
    }
    if (auto b = httpsButton.lock()) b->setHidden(!webdav);
    if (host) {
        if (webdav) {
            // The stored host carries the scheme, so it is split here: the scheme sets the check
            // box and the rest fills the field. storedHost joins them again.
            if (auto b = httpsButton.lock()) b->setState(serverInfo->host.starts_with("https://") ? 1 : 0);
            host->setStringValue(withoutWebScheme(serverInfo->host));
        } else {
            host->setStringValue(serverInfo->host);
        }
    }
}

// Shared by typing in the host field and clicking the check box, because the stored WebDAV host
// depends on both.
void FarshoreInfoViewController::applyHostRule() {
    auto host = hostField.lock();
    if (!host || !serverInfo) return;
    // A click on the check box can come while the host is still being typed, so the text under
    // edit takes precedence over the field's value.
    const std::string text = host->isEditing() ? host->editedText() : host->stringValue();
    auto https = httpsButton.lock();
    serverInfo->host = storedHost(text, serverInfo->type, https && https->state() == 1);
}

// Both edit routes end here. A title or directory left empty is stored as no value, whereas an
// empty username stays an empty string.
void FarshoreInfoViewController::storeField(TextField& field) {
    if (!serverInfo) return;
    const std::string text = trimmedFormText(field.isEditing() ? field.editedText() : field.stringValue());
    switch (field.tag()) {
        case titleTag: serverInfo->title = text.empty() ? std::nullopt : std::optional<std::string>(text); break;
        case hostTag: applyHostRule(); break;
        case usernameTag: serverInfo->username = text; break;
        case passwordTag:
            // Straight to the keychain; failures leave the field as typed and are not reported.
            if (text.empty()) serverInfo->cleanup();
            else serverInfo->setPassword(text);
            break;
        // Text that is not a whole number clears the port, so an earlier value does not linger
        // behind a bad entry.
        case portTag: serverInfo->port = portFromText(text); break;
        case directoryTag: serverInfo->baseDir = text.empty() ? std::nullopt : std::optional<std::string>(text); break;
        // Text fields without one of the form's tags, such as the labels, change nothing and need
        // no button refresh.
        default: return;
    }
    updateAddButton();
}

// The same text may arrive again through inputDidChange; storeField replaces values and adds
// nothing up, so the field ends with the same contents.
void FarshoreInfoViewController::controlTextDidChange(TextField& field) { storeField(field); }

void FarshoreInfoViewController::inputDidChange(Object* sender) {
    // A null sender or one that is not a text field gives a null pointer and is ignored.
    if (auto field = dynamic_cast<TextField*>(sender)) storeField(*field);
}

void FarshoreInfoViewController::httpsButtonAction(Object*) {
    // The scheme is part of the stored host, so toggling the box has to store the host anew.
    applyHostRule();
    updateAddButton();
}

void FarshoreInfoViewController::keyFileAction(Object*) {
    auto root = viewIfLoaded();
    auto window = root ? root->window() : nullptr;
    // The panel runs as a sheet, so it needs a window the view already sits in.
    if (!window || !serverInfo) return;
    auto panel = std::make_shared<OpenPanel>();
    panel->showsHiddenFiles = true;
    panel->canChooseDirectories = false;
    // The answer comes later, when the form may be gone; the weak pointer lets the handler notice
    // that instead of keeping the controller alive.
    std::weak_ptr<FarshoreInfoViewController> weak =
        std::static_pointer_cast<FarshoreInfoViewController>(shared_from_this());
    panel->beginSheetModal(window, [weak, panel](long response) {
        auto self = weak.lock();
        if (!self || !self->serverInfo) return;
        std::optional<URL> chosen;
        // Only the first file is used. A cancelled panel leaves chosen empty, and the lines below
        // then clear an earlier key file and the button's title.
        if (response == ModalResponse::ok && !panel->urls().empty()) chosen = URL::fileURL(panel->urls().front());
        self->chosenKeyFile_ = chosen;
        self->serverInfo->keyFile = chosen;
        if (auto b = self->keyFileButton.lock()) b->setTitle(chosen ? chosen->lastPathComponent() : "");
    });
}

// Ends whichever session shows the form and hands it the code: the parent window for a sheet, the
// application for a modal loop. Without either, the window just closes. A window that is not a
// ModalWindow is left alone.
void FarshoreInfoViewController::endForm(long code) {
    auto root = viewIfLoaded();
    auto window = root ? std::dynamic_pointer_cast<ModalWindow>(root->window()) : nullptr;
    if (!window) return;
    // Ending the session can drop the other references to the controller, so this one holds it
    // until the method returns.
    auto keep = shared_from_this();
    if (auto parent = window->sheetParent()) {
        parent->endSheet(window, code);
    } else if (auto app = Application::shared(); app && app->modalWindow() == window) {
        app->stopModal(code);
    }
    window->close();
}

// The code, 0 for Cancel and 1 for Add, is all that tells the two apart: neither touches
// serverInfo, which already holds the edits.
void FarshoreInfoViewController::closeAction(Object*) { endForm(0); }
void FarshoreInfoViewController::addAction(Object*) { endForm(1); }

}  // namespace tavren
