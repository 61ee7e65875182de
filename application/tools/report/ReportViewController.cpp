/*
 * Runs the issue report form, from its window to the sheet that shows how sending goes. Edits and
 * check boxes update plain members of the controller; Send turns them into a title, a text and a
 * set of options, gathers the attachment on a worker thread, and returns to the main queue to
 * start the transmitter. The transmitter's progress, failure and success come back as delegate
 * calls, which are queued to the main thread and change the sheet as long as it is up. The
 * reporter at the end owns the one window and its controller until the form closes itself.
 */
#include "application/tools/report/ReportViewController.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/Localization.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/tools/report/IssueDiagnostics.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"

using namespace platform;

namespace tavren {

namespace {

// One Send gathers at a time: each empties the issue folder first.
std::mutex reportGatheringMutex;

std::shared_ptr<TextField> reportLabel(Rect frame, const std::string& text) {
    auto field = std::make_shared<TextField>(frame);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setStringValue(text);
    return field;
}

std::shared_ptr<Button> reportCheckBox(const std::string& title, Rect frame) {
    // The boxes share one action, which tells them apart by the sender.
    auto box = Button::make(title, "optionDidChange:", frame);
    box->setButtonType(ButtonType::switchButton);
    box->setState(1);
    return box;
}

bool isBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Works on bytes, which is fine for UTF-8 because the characters looked for are all ASCII and
// never occur inside a longer sequence. Text of nothing but white space gives an empty string.
std::string trimmedText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// The first `count` user-perceived characters.
std::string firstCharacters(const std::string& text, int count) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the text goes back uncut: a long title is better than none.
    if (U_FAILURE(status) || !it) return text;
    it->setText(unicode);
    // Boundaries are UTF-16 offsets, the unit tempSubString counts in. A letter with a combining
    // accent is one step, so the cut can't separate them. A text shorter than the count stops at
    // DONE with the end at its full length.
    int32_t end = it->first();
    for (int i = 0; i < count; ++i) {
        const int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

}  // namespace

IssueReportServices IssueReportServices::product() {
    IssueReportServices services;
    services.service = IssueServiceSettings::fromDefaults();
    services.places = IssuePlaces::product();
    // Looks up the main player window at each call, so the description is of the media open at the
    // moment of sending. Any missing link in the chain, from hook to media, gives nothing.
    services.mediaDescription = []() -> std::optional<std::string> {
        auto main = documentHooks().mainPlayerWindow;
        auto window = main ? main() : nullptr;
        auto document = window ? window->document() : nullptr;
        auto media = document && document->player() ? document->player()->media() : nullptr;
        if (!media) return std::nullopt;
        return tavren::mediaDescription(*media);
    };
    services.systemInformation = [] { return tavren::systemInformation(); };
    services.codeSigningDescription = [] { return tavren::codeSigningDescription(Bundle::main().identifier()); };
    const auto info = Bundle::main().infoDictionary();
    // A missing key or a value that isn't a string leaves the version empty.
    const auto* version = info.count("CFBundleShortVersionString") ? info.at("CFBundleShortVersionString").asString() : nullptr;
    services.versionString = version ? *version : std::string();
    return services;
}

std::shared_ptr<ReportViewController> ReportViewController::make(IssueReportServices services) {
    auto controller = std::shared_ptr<ReportViewController>(new ReportViewController(std::move(services)));
    // The controller stores these actions itself, so a strong reference inside them would keep it
    // alive for good.
    std::weak_ptr<ReportViewController> weak = controller;
    auto bind = [&](const char* selector, void (ReportViewController::*method)(Object*)) {
        controller->addAction(selector, [weak, method](Object* sender) {
            if (auto self = weak.lock()) (self.get()->*method)(sender);
        });
    };
    bind("attachmentAction:", &ReportViewController::attachmentAction);
    bind("removeAttachment:", &ReportViewController::removeAttachment);
    bind("attachmentButtonURLDidChange:", &ReportViewController::attachmentButtonURLDidChange);
    bind("cancelAction:", &ReportViewController::cancelAction);
    bind("sendAction:", &ReportViewController::sendAction);
    bind("alertButtonAction:", &ReportViewController::alertButtonAction);
    controller->addAction("optionDidChange:", [weak](Object* sender) {
        auto self = weak.lock();
        auto box = dynamic_cast<Button*>(sender);
        if (!self || !box) return;
        const bool on = box->state() != 0;
        // The outlets are weak. One that has expired, or the AirPlay box before viewDidLoad has
        // made it, yields null and can't match the sender, which is known to be non-null here.
        if (box == self->includePreferencesButton.lock().get()) self->includePreferences = on;
        if (box == self->includeSystemInformationButton.lock().get()) self->includeSystemInformation = on;
        if (box == self->includeMediaInfoButton.lock().get()) self->includeMediaInfo = on;
        if (box == self->includeAirPlayLogsButton.lock().get()) self->includeAirPlayLogs = on;
    });
    return controller;
}

// Ends what viewDidLoad began with resetIssueFolder: the gathered copies go away with the form.
ReportViewController::~ReportViewController() { removeIssueFolder(services_.places.issueFolder); }

// Builds the form in code under the name that loadView asks for. Coordinates start at the bottom
// left, so a larger y is higher up. Each connected name must also stand in the outlet list.
void ReportViewController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "ReportViewController",
        {"view", "descView", "emailField", "includePreferencesButton", "includeSystemInformationButton",
         "includeMediaInfoButton", "attachmentButton", "removeAttachmentButton", "sendButton",
         "cancelButton"},
        [](InterfaceLoader& loader) {
            auto owner = loader.ownerAs<ReportViewController>();
            auto view = std::make_shared<View>(Rect{0, 0, 480, 420});
            loader.adopt(view);
            auto descLabel = reportLabel({20, 392, 440, 17}, "Description");
            auto desc = std::make_shared<TextView>(Rect{20, 220, 440, 168});
            auto emailLabel = reportLabel({20, 190, 100, 17}, "E-mail");
            auto email = std::make_shared<TextField>(Rect{124, 188, 336, 22});
            email->setEditable(true);
            email->setBezeled(true);
            auto prefs = reportCheckBox("Preferences", {20, 156, 440, 20});
            auto system = reportCheckBox("System information", {20, 132, 440, 20});
            auto media = reportCheckBox("Media information", {20, 108, 440, 20});
            auto choose = std::make_shared<PathControl>(Rect{20, 70, 400, 24});
            auto remove = Button::make("−", "removeAttachment:", {428, 70, 32, 24});
            auto cancel = Button::make(localized("Button > Cancel"), "cancelAction:", {288, 16, 80, 24});
            cancel->setKeyEquivalent("\x1b");
            auto send = Button::make("Send", "sendAction:", {380, 16, 80, 24});
            // Why Send is not enabled yet, beside it.
            auto hint = reportLabel({20, 20, 262, 17}, "");
            hint->setTextColor(SystemColor::secondaryLabelColor());
            for (const auto& sub : std::vector<std::shared_ptr<View>>{descLabel, desc, emailLabel, email, prefs, system, media,
                                                                      choose, remove, cancel, send, hint}) {
                loader.adopt(sub);
                view->addSubview(sub);
            }
            // The path control is not among these; viewDidLoad sets its target and action.
            for (const auto& button : {prefs, system, media, remove, cancel, send}) button->setTarget(owner);
            // Without an owner the views are still built and adopted, but there is nothing to
            // connect them to.
            if (!owner) return;
            loader.connect("view", [&] { owner->setView(view); });
            loader.connect("descView", owner->descView, desc);
            loader.connect("emailField", owner->emailField, email);
            loader.connect("includePreferencesButton", owner->includePreferencesButton, prefs);
            loader.connect("includeSystemInformationButton", owner->includeSystemInformationButton, system);
            loader.connect("includeMediaInfoButton", owner->includeMediaInfoButton, media);
            loader.connect("attachmentButton", owner->attachmentButton, choose);
            loader.connect("removeAttachmentButton", owner->removeAttachmentButton, remove);
            loader.connect("sendButton", owner->sendButton, send);
            loader.connect("cancelButton", owner->cancelButton, cancel);
            // Assigned directly, because the hint is not one of the named outlets.
            owner->sendHint = hint;
        });
}

void ReportViewController::loadView() {
    // The check leaves a builder already registered under this name in place.
    if (!InterfaceBuilder::isRegistered("ReportViewController")) registerInterfaceBuilder();
    InterfaceBuilder::load("ReportViewController", sharedAs<ReportViewController>());
}

void ReportViewController::viewDidLoad() {
    auto self = sharedAs<ReportViewController>();
    if (auto d = descView.lock()) {
        d->setDelegate(self);
        d->setFont(Font::systemFont(Font::systemFontSize()));
        d->setTextContainerInset({8, 8});
        d->setLineHeightMultiple(1.1);
    }
    if (auto e = emailField.lock()) e->setDelegate(self);
    if (auto button = cancelButton.lock()) button->setTitle(localized("Button > Cancel"));
    if (auto path = attachmentButton.lock()) {
        path->pathTypes = PathControl::file;
        path->setTarget(self);
        path->buttonAction = "attachmentAction:";
        path->setPlaceholderString(localized("Button > Choose a file to attach…"));
        std::weak_ptr<ReportViewController> weak = self;
        // Must be set before the setAttachment call below, which reaches the member and the remove
        // button through this callback.
        path->urlDidChange = [weak](const std::optional<URL>&) {
            if (auto controller = weak.lock()) controller->attachmentButtonURLDidChange();
        };
    }
    // Clears the path control and so, by way of its callback, disables the remove button.
    setAttachment(std::nullopt);
    // The AirPlay option, in the place of the preferences box, which moves up with everything above it.
    auto view = viewIfLoaded();
    auto prefs = includePreferencesButton.lock();
    if (view && prefs) {
        // The box starts on just when there are logs to send, and the member takes the same value,
        // as setting the state in code is not relied on to run the action.
        includeAirPlayLogs = airPlayLogsExist(services_.places.airPlayLogsFolder);
        // A copy of the frame from before the move: the loop shifts the preferences box too, and
        // the new box needs the old place.
        const Rect f = prefs->frame();
        Rect frame = view->frame();
        frame.size.height += 24;
        view->setFrame(frame);
        for (const auto& sub : view->subviews()) {
            Rect r = sub->frame();
            // With the built form, the preferences box goes from y 156 to 180 and the e-mail field
            // from 188 to 212, while the system box at 132 stays. The view grows from 420 to 444
            // to hold the extra row.
            if (r.minY() >= f.minY()) {
                r.origin.y += 24;
                sub->setFrame(r);
            }
        }
        auto box = reportCheckBox(localized("Report > AirPlay Logs"), {f.minX(), f.minY(), f.width(), 20});
        box->setTarget(self);
        box->setState(includeAirPlayLogs ? 1 : 0);
        view->addSubview(box);
        includeAirPlayLogsButton = box;
    }
    resetIssueFolder(services_.places.issueFolder);
    // Started when the form opens, so that the text is likely to be ready by the time the user has
    // described the problem.
    startSystemInformationCollection();
    updateSendButton();
}

void ReportViewController::setDesc(std::string text) {
    desc = std::move(text);
    updateSendButton();
}

void ReportViewController::setEmail(std::string text) {
    email = std::move(text);
    updateSendButton();
}

// With a path control the change goes through it, and its callback sets the member and the button,
// so control and member can't disagree. Before the view is loaded there is no control and both are
// set here.
void ReportViewController::setAttachment(std::optional<std::filesystem::path> file) {
    if (auto path = attachmentButton.lock()) {
        path->setURL(file ? std::optional<URL>(URL::fileURL(*file)) : std::nullopt);  // tells attachmentButtonURLDidChange
        return;
    }
    attachment = std::move(file);
    if (auto button = removeAttachmentButton.lock()) button->setEnabled(attachment.has_value());
}

// Reads the control's present value instead of taking one as an argument, so it serves equally as
// its callback and as an action. No URL means no attachment.
void ReportViewController::attachmentButtonURLDidChange(Object*) {
    auto path = attachmentButton.lock();
    const auto& url = path ? path->url() : std::optional<URL>();
    attachment = url ? std::optional<std::filesystem::path>(url->filePath()) : std::nullopt;
    if (auto button = removeAttachmentButton.lock()) button->setEnabled(attachment.has_value());
}

std::string ReportViewController::sendHintText(bool hasDescription, bool hasEmail) {
    if (hasDescription && hasEmail) return "";
    if (hasDescription) return "Type your e-mail address to send.";
    if (hasEmail) return "Describe the problem to send.";
    return "Needs a description and an e-mail.";
}

void ReportViewController::updateSendButton() {
    // White space alone counts as empty; sendAction applies the same test.
    const bool hasDescription = !isBlankText(desc), hasEmail = !isBlankText(email);
    if (auto button = sendButton.lock()) button->setEnabled(hasDescription && hasEmail);
    if (auto hint = sendHint.lock()) hint->setStringValue(sendHintText(hasDescription, hasEmail));
}

void ReportViewController::textDidChange(TextView& view) { setDesc(view.string()); }

void ReportViewController::controlTextDidChange(TextField& field) {
    // During editing the typed text is taken from the editor; afterwards from the field's own
    // value.
    setEmail(field.isEditing() ? field.editedText() : field.stringValue());
}

void ReportViewController::attachmentAction(Object*) {
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    // The panel is shown as a sheet, so without a window there is nothing to attach it to.
    if (!window) return;
    auto panel = std::make_shared<OpenPanel>();
    panel->canChooseFiles = true;
    panel->canChooseDirectories = false;
    panel->allowsMultipleSelection = false;
    std::weak_ptr<ReportViewController> weak = sharedAs<ReportViewController>();
    panel->beginSheetModal(window, [weak, panel](long response) {
        auto self = weak.lock();
        // The user may close the form while the panel is up, hence the weak reference. Multiple
        // selection is off, so the first URL is the choice.
        if (self && response == ModalResponse::ok && !panel->urls().empty()) self->setAttachment(panel->urls().front());
    });
}

void ReportViewController::removeAttachment(Object*) { setAttachment(std::nullopt); }

// The window closes first, then the owner is told. The owner must not destroy the controller
// inside closedBlock, since this method and the action that called it are still running.
void ReportViewController::closeForm() {
    auto view = viewIfLoaded();
    if (auto window = view ? view->window() : nullptr) window->close();
    if (closedBlock) closedBlock();
}

void ReportViewController::cancelAction(Object*) { closeForm(); }

// Makes a one-line title of at most 32 characters. Line breaks turn into spaces first, so the
// paragraph break in "No sound\n\nafter seek" becomes a pair and then one space: "No sound after
// seek". Trimming comes before the cut, so leading blanks don't use up the 32.
std::string ReportViewController::reportTitle(const std::string& desc) {
    std::string text = desc;
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::string paired;
    for (size_t i = 0; i < text.size(); ++i) {
        paired += text[i];
        // Skips the second of a pair and does not look back, so a run of four spaces ends as two.
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;  // a pair becomes one space
    }
    return firstCharacters(trimmedText(paired), 32);
}

// The description comes first, then a rule and the marked sections. The e-mail is written as
// typed, and its section is left out when the field is empty; the code-signing heading stays even
// when no service supplies its lines.
std::string ReportViewController::reportText() const {
    std::string text = desc + "\n\n---\n\n###Tavren Pro: " + services_.versionString;
    if (!email.empty()) text += "\n\n###EMAIL: " + email;
    const std::string signing = services_.codeSigningDescription ? services_.codeSigningDescription() : std::string();
    return text + "\n\n###CODE SIGNING\n" + signing;
}

void ReportViewController::showProgressSheet() {
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    // Tall enough for a failure told in full: both texts wrap within the sheet's width.
    auto sheet = Window::make({0, 0, 420, 190}, WindowStyleMask::titled);
    auto content = sheet->contentView();
    auto message = reportLabel({20, 134, 380, 40}, localized("State > Sending bug report…") + "\n");
    auto informative = reportLabel({20, 48, 380, 82}, "0 %");
    for (const auto& label : {message, informative}) {
        label->textFieldCell()->setUsesSingleLineMode(false);
        label->setLineBreakMode(LineBreakMode::byWordWrapping);
    }
    // This one button serves as Cancel, Close and OK in turn. The delegate methods change its
    // title, and alertButtonAction goes by that title.
    auto button = Button::make(localized("Button > Cancel"), "alertButtonAction:", {320, 12, 80, 24});
    button->setTarget(sharedAs<ReportViewController>());
    button->setKeyEquivalent("\r");
    for (const auto& sub : std::vector<std::shared_ptr<View>>{message, informative, button}) content->addSubview(sub);
    // The four alert members are weak; the later updates lock them and skip what is gone.
    alertView = sheet;
    alertMessage = message;
    alertInformative = informative;
    alertButton = button;
    // Kept alive by the parent while it is attached.
    if (window) {
        // A sheet needs a visible parent, so a window still hidden is shown first.
        if (!window->isVisible()) window->makeKeyAndOrderFront();
        window->beginSheet(sheet, [sheet](long) {});
    } else {
        sheet->makeKeyAndOrderFront();
        // With no parent to hold it, this strong reference keeps the sheet alive until
        // alertButtonAction drops it.
        progressSheetWithoutParent_ = sheet;
    }
}

void ReportViewController::alertButtonAction(Object*) {
    auto sheet = alertView.lock();
    auto button = alertButton.lock();
    // Read before the sheet is closed, because the button may go away with it. The comparison is
    // with the localized title, so issueTransmitterDidFinish must set exactly the same string.
    const bool thanked = button && button->title() == localized("Button > OK");
    if (sheet) {
        if (auto parent = sheet->sheetParent()) parent->endSheet(sheet, 1);
        sheet->close();
    }
    // From here on onMain finds no sheet and drops whatever the transmitter still reports.
    alertView.reset();
    progressSheetWithoutParent_.reset();
    // The form closes after a success alone. After Cancel or Close it stays with its contents, so
    // the user can change something and send again.
    if (thanked) closeForm();
}

void ReportViewController::sendAction(Object*) {
    // The button is disabled in this state, but the action can also be reached without it.
    if (isBlankText(desc) || isBlankText(email)) return;
    // Made at the first Send and kept; a repeated Send just replaces the title, the text and the
    // attachment.
    if (!transmitter_) {
        transmitter_ = IssueTransmitter::make(services_.service);
        transmitter_->delegate = sharedAs<ReportViewController>();
    }
    transmitter_->title = reportTitle(desc);
    transmitter_->desc = reportText();
    showProgressSheet();
    // Filled by position, in the order of the fields of IssueAttachmentOptions: four booleans in a
    // row, which the compiler can't tell apart.
    IssueAttachmentOptions options{includePreferences, includeSystemInformation, includeMediaInfo, includeAirPlayLogs,
                                   attachment};
    // Does not wait for the collection: a Send made before it has finished gets an empty text
    // here.
    const std::string system = services_.systemInformation ? services_.systemInformation() : std::string();
    // Described now, on the main thread, since the player and its media belong to it; the worker
    // gets a finished string. With the box off the media isn't looked at.
    std::optional<std::string> media = includeMediaInfo && services_.mediaDescription ? services_.mediaDescription() : std::nullopt;
    // Gathering and zipping may take a while (a large file, the logs): off the main thread, the sheet up meanwhile.
    std::thread([transmitter = transmitter_, options, places = services_.places, system, media] {
        std::optional<std::filesystem::path> archive;
        {
            // A second Send waits here until the first archive is built; without the lock it would
            // empty the folder under the first one's hands.
            std::lock_guard lock(reportGatheringMutex);
            archive = buildIssueAttachment(options, places, system, media);
        }
        // Back on the main queue before touching the transmitter again. An empty archive means
        // that there was nothing to attach, and the report is sent all the same.
        DispatchQueue::main()->async([transmitter, archive] {
            transmitter->attachment = archive;
            transmitter->send();
        });
    }).detach();
}

void ReportViewController::onMain(std::function<void(ReportViewController&)> block) {
    // Every report goes through the main queue, so the sheet shows them in the order they were made.
    std::weak_ptr<ReportViewController> weak = sharedAs<ReportViewController>();
    DispatchQueue::main()->async([weak, block = std::move(block)] {
        // Two conditions: the controller still exists and its sheet is still up. A report that
        // arrives after the sheet was dismissed has no effect.
        if (auto self = weak.lock(); self && self->alertView.lock()) block(*self);
    });
}

// Capped at 99: a transmitter reporting 100 still shows "99 %", and completion is told by
// issueTransmitterDidFinish alone.
void ReportViewController::issueTransmitterDidProgress(int percent) {
    onMain([percent](ReportViewController& self) {
        if (auto informative = self.alertInformative.lock())
            informative->setStringValue(std::to_string(std::min(percent, 99)) + " %");
    });
}

void ReportViewController::issueTransmitterDidFail(const IssueError& error) {
    onMain([error](ReportViewController& self) {
        if (auto message = self.alertMessage.lock()) message->setStringValue(error.localizedDescription);
        if (auto informative = self.alertInformative.lock()) informative->setStringValue(error.recoverySuggestion);
        // Any title but OK makes alertButtonAction keep the form, so the description isn't lost
        // after a failure.
        if (auto button = self.alertButton.lock()) button->setTitle(localized("Button > Close"));
    });
}

void ReportViewController::issueTransmitterDidFinish() {
    onMain([](ReportViewController& self) {
        if (auto message = self.alertMessage.lock())
            message->setStringValue(localized("Alert > Thank you very much for your feedback."));
        if (auto informative = self.alertInformative.lock()) informative->setStringValue("");
        // This title is what lets the button close the whole form.
        if (auto button = self.alertButton.lock()) button->setTitle(localized("Button > OK"));
    });
}

BugReporter& BugReporter::shared() {
    static BugReporter reporter;
    return reporter;
}

// Returns the existing window while there is one, so asking again brings back the same form with
// what was typed. The first call builds the controller, loads its view and wraps it in a window.
std::shared_ptr<Window> BugReporter::bugReportWindow() {
    if (window_) return window_;
    // A set makeServices_ replaces the product's services.
    controller_ = ReportViewController::make(makeServices_ ? makeServices_() : IssueReportServices::product());
    auto content = controller_->view();
    // The half-built controller is dropped, so the next call starts afresh.
    if (!content) {
        controller_.reset();
        return nullptr;
    }
    controller_->closedBlock = [] {
        // After the form's own action has returned.
        DispatchQueue::main()->async([] {
            auto& reporter = BugReporter::shared();
            reporter.window_.reset();
            reporter.controller_.reset();
        });
    };
    // Taken after view() has loaded the form, so the window's size includes the row added for the
    // AirPlay box.
    window_ = Window::make(content->frame(), WindowStyleMask::titled | WindowStyleMask::closable);
    window_->setContentView(content);
    window_->setTitle(localized("Report > Bug Report"));
    window_->center();
    return window_;
}

void installBugReporter(ActionObject& application) {
    // The window is looked up when the action runs, so nothing is built until the user asks for a
    // report.
    application.addAction("sendBugReport:", [](Object*) {
        if (auto window = BugReporter::shared().bugReportWindow()) window->makeKeyAndOrderFront();
    });
}

}  // namespace tavren
