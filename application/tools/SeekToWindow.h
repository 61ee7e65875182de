#pragma once
// The jump-to-time window: a small modal dialog where the user types a play time (seconds, colon-separated clock
// fields or a percentage of the duration) and sees, while typing, which time that is. The controller only parses and
// ends the modal run; the document that opened it does the seek. Main-thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/TextField.h"

namespace tavren {

class SeekToViewController : public platform::ViewController, public platform::TextFieldDelegate {
public:
    static std::shared_ptr<SeekToViewController> make();
    std::string className() const override { return "SeekToViewController"; }

    std::optional<double> mediaDuration;
    std::weak_ptr<platform::TextField> timeValueField;
    std::weak_ptr<platform::TextField> resultField;
    std::weak_ptr<platform::Button> jumpButton;
    std::optional<double> time;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void controlTextDidChange(platform::TextField& field) override;
    // Return in the field presses Jump (the default button).
    void controlTextDidEndEditing(platform::TextField& field) override;
    void jumpAction(platform::Object* sender = nullptr);
    void cancelAction(platform::Object* sender = nullptr);

    // The typed text read as a time in seconds (nothing when it does not parse). A percentage needs the duration.
    // Times that are not finite, or too large for the clock fields (2^63 s and beyond), count as not parsed.
    static std::optional<double> parseTime(const std::string& text, std::optional<double> duration);
    // The result line: the time (or dashes), " / ", the duration, and the position in per cent. (A slash of the
    // system font: the full-width one is only in CJK fonts, which a desktop need not have.)
    static std::string resultLine(std::optional<double> time, double duration);

    // Opens the window as an application-modal dialog for a media of the duration and waits for it to end: the time
    // after Jump, nothing after Cancel or a close.
    static std::optional<double> runModal(double duration);

    static void registerInterfaceBuilder();

private:
    SeekToViewController() = default;
    void refreshResult();
    void end(long code);
};

}  // namespace tavren
