#pragma once
// The issue report form: a description, an e-mail address for the answer, four options that add diagnostics (the
// preferences without folders and servers, the system information, the playing media, the AirPlay logs) and a file
// of the user's choice. Send composes the title and the text, shows the progress sheet, gathers and zips the
// attachment off the main thread and hands everything to the transmitter; the sheet ends in thanks or in the
// failure's description. BugReporter keeps the one form of the process. Main thread, except the gathering.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/tools/IssueTransmitter.h"
#include "application/tools/report/IssueAttachment.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/PathControl.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"

namespace tavren {

// What the form uses of the product, replaceable by tests.
struct IssueReportServices {
    IssueServiceSettings service;
    IssuePlaces places;
    // The description of the media in the main player window; nothing when none is open.
    std::function<std::optional<std::string>()> mediaDescription;
    std::function<std::string()> systemInformation;
    std::function<std::string()> codeSigningDescription;
    std::string versionString;

    static IssueReportServices product();
};

class ReportViewController : public platform::ViewController,
                             public platform::TextViewDelegate,
                             public platform::TextFieldDelegate,
                             public IssueTransmitterDelegate {
public:
    static std::shared_ptr<ReportViewController> make(IssueReportServices services);
    ~ReportViewController() override;
    std::string className() const override { return "ReportViewController"; }

    std::function<void()> closedBlock;
    std::weak_ptr<platform::TextView> descView;
    std::weak_ptr<platform::TextField> emailField;
    std::weak_ptr<platform::Button> includePreferencesButton;
    std::weak_ptr<platform::Button> includeSystemInformationButton;
    std::weak_ptr<platform::Button> includeMediaInfoButton;
    std::weak_ptr<platform::Button> includeAirPlayLogsButton;
    // Shows the chosen file's path (or the placeholder); a click chooses one, a dropped file is taken too.
    std::weak_ptr<platform::PathControl> attachmentButton;
    std::weak_ptr<platform::Button> removeAttachmentButton;
    std::weak_ptr<platform::Button> sendButton;
    // Why Send is not enabled yet (empty when it is).
    std::weak_ptr<platform::TextField> sendHint;
    static std::string sendHintText(bool hasDescription, bool hasEmail);
    std::weak_ptr<platform::Button> cancelButton;

    std::string desc;
    std::string email;
    bool includePreferences = true;
    bool includeSystemInformation = true;
    bool includeMediaInfo = true;
    bool includeAirPlayLogs = false;
    std::optional<std::filesystem::path> attachment;

    // The progress sheet while it is shown.
    std::weak_ptr<platform::Window> alertView;
    std::weak_ptr<platform::TextField> alertMessage;
    std::weak_ptr<platform::TextField> alertInformative;
    std::weak_ptr<platform::Button> alertButton;

    void loadView() override;
    void viewDidLoad() override;

    void setDesc(std::string text);
    void setEmail(std::string text);
    void setAttachment(std::optional<std::filesystem::path> file);

    void textDidChange(platform::TextView& view) override;
    void controlTextDidChange(platform::TextField& field) override;

    void attachmentAction(platform::Object* sender = nullptr);
    void removeAttachment(platform::Object* sender = nullptr);
    // The path control's file changed (chosen, dropped or removed): the form takes it, the remove button follows.
    void attachmentButtonURLDidChange(platform::Object* sender = nullptr);
    void cancelAction(platform::Object* sender = nullptr);
    void sendAction(platform::Object* sender = nullptr);
    // The progress sheet's button: OK closes the form, Close and Cancel keep it.
    void alertButtonAction(platform::Object* sender = nullptr);

    void issueTransmitterDidProgress(int percent) override;
    void issueTransmitterDidFail(const IssueError& error) override;
    void issueTransmitterDidFinish() override;

    // The title: line breaks as spaces, one pass over space pairs, trimmed, at most 32 user-perceived characters.
    static std::string reportTitle(const std::string& desc);
    std::string reportText() const;

    static void registerInterfaceBuilder();

private:
    explicit ReportViewController(IssueReportServices services) : services_(std::move(services)) {}
    void updateSendButton();
    void showProgressSheet();
    void closeForm();
    void onMain(std::function<void(ReportViewController&)> block);

    IssueReportServices services_;
    std::shared_ptr<IssueTransmitter> transmitter_;
    std::shared_ptr<platform::Window> progressSheetWithoutParent_;
};

// The process's one report form: Help ▸ Send Bug Report… shows it; Cancel, or OK after the thanks, drops it.
class BugReporter {
public:
    static BugReporter& shared();
    std::shared_ptr<platform::Window> bugReportWindow();
    std::shared_ptr<ReportViewController> controller() const { return controller_; }
    // Tests: the services the next form is made with.
    void setServices(std::function<IssueReportServices()> make) { makeServices_ = std::move(make); }

private:
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<ReportViewController> controller_;
    std::function<IssueReportServices()> makeServices_;
};

// Gives the application "sendBugReport:".
void installBugReporter(platform::ActionObject& application);

}  // namespace tavren
