#pragma once
// Alerts and open/save panels. Each shows through a presenter: Qt dialogs in the product, a scripted presenter in
// tests. Their answers are the platform's response codes (an alert's buttons answer 1000, 1001, … in the order
// added; a panel answers 1 for OK and 0 for cancel).
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/ActionObject.h"
#include "platform/appkit/Window.h"

namespace platform {

class Window;
class View;

class Alert : public ActionObject {
public:
    enum class Style { warning = 0, informational = 1, critical = 2 };
    struct Button {
        std::string title;
        std::string keyEquivalent;  // "\r" for the first button, "\x1b" for one titled Cancel, unless set
        long tag = 0;               // the response the button gives
    };

    std::string className() const override { return "Alert"; }
    std::string messageText;
    std::string informativeText;
    Style alertStyle = Style::warning;
    bool showsSuppressionButton = false;
    bool suppressionButtonOn = false;  // the check box's state, read after the alert ends
    std::shared_ptr<View> accessoryView;

    // Adds a button; its response is 1000 + its index.
    Button& addButton(const std::string& title);
    const std::vector<Button>& buttons() const { return buttons_; }

    // Runs the alert application-modally; returns the chosen button's response.
    long runModal();
    // Shows the alert as a sheet of the window; the completion gets the response.
    void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion);

private:
    std::vector<Button> buttons_;
};

class SavePanel : public ActionObject {
public:
    std::string className() const override { return "SavePanel"; }
    std::string title;
    std::string message;
    std::string prompt;
    std::string nameFieldStringValue;
    std::filesystem::path directoryURL;
    std::vector<std::string> allowedFileTypes;  // extensions without the dot; empty: any
    bool allowsOtherFileTypes = false;
    bool canCreateDirectories = true;
    bool showsHiddenFiles = false;
    bool isExtensionHidden = false;
    std::shared_ptr<View> accessoryView;

    // The chosen file, after an OK answer.
    const std::filesystem::path& url() const { return url_; }
    virtual long runModal();
    virtual void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion);

    // Set by presenters.
    void setChosen(std::vector<std::filesystem::path> urls) { urls_ = std::move(urls); url_ = urls_.empty() ? std::filesystem::path{} : urls_.front(); }

protected:
    std::filesystem::path url_;
    std::vector<std::filesystem::path> urls_;
};

class OpenPanel : public SavePanel {
public:
    std::string className() const override { return "OpenPanel"; }
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool resolvesAliases = true;
    const std::vector<std::filesystem::path>& urls() const { return urls_; }
    long runModal() override;
    void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion) override;
};

// Shows alerts and file panels and answers with a response code.
class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    virtual long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) = 0;
    virtual long runSavePanel(SavePanel& panel, const std::shared_ptr<Window>& sheetParent) = 0;
    virtual long runOpenPanel(OpenPanel& panel, const std::shared_ptr<Window>& sheetParent) = 0;

    static void set(std::shared_ptr<PanelPresenter> presenter);
    static std::shared_ptr<PanelPresenter> current();
};

// Answers from a script, in order, and records what was shown. Without a scripted answer an alert answers its first
// button and a panel answers cancel.
class ScriptedPanelPresenter : public PanelPresenter {
public:
    struct Shown {
        std::string kind;  // "alert", "save", "open"
        std::string text;  // message text, or title
        std::vector<std::string> buttons;
        bool asSheet = false;
        std::string information;  // an alert's informative text
    };
    void answerAlert(long response, std::optional<bool> suppression = std::nullopt);
    void answerPanel(long response, std::vector<std::filesystem::path> urls = {});
    const std::vector<Shown>& shown() const { return shown_; }

    long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override;
    long runSavePanel(SavePanel& panel, const std::shared_ptr<Window>& sheetParent) override;
    long runOpenPanel(OpenPanel& panel, const std::shared_ptr<Window>& sheetParent) override;

private:
    struct Answer {
        long response;
        std::optional<bool> suppression;
        std::vector<std::filesystem::path> urls;
    };
    std::optional<Answer> next();
    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
};

}  // namespace platform
