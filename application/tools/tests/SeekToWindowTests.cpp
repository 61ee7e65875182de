// The jump-to-time window on the object model: what typed text means, what the result line shows, and how the
// modal run ends (the time after Jump, nothing after Cancel, a close or a text that does not parse).
#include <gtest/gtest.h>

#include <cmath>

#include "../../../platform/appkit/tests/AppKitTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ModalWindow.h"
#include "application/tools/SeekToWindow.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using namespace platform;

namespace {

// One typed text and the time expected for it in seconds; an empty time means the text is refused.
struct SeekToParseCase {
    std::string typed;
    std::optional<double> time;
};

TEST(SeekToParsing, TypedTextGivesTheTimeOrNothing) {
    // Pieces between colons combine in base 60: "1:2:3" is 1 * 3600 + 2 * 60 + 3 = 3723, and a
    // fourth piece gives 3723 * 60 + 4 = 223384. A piece may exceed 59, so "1:75" is 60 + 75 =
    // 135, and "-1:30" is -60 + 30 = -30. An unreadable later piece does not refuse the text or
    // scale what came before: "1:xx" gives 1, not 60. Blanks are dropped at the ends only.
    const std::vector<SeekToParseCase> cases = {
        {"90", 90.0},        {"1:30", 90.0},      {"0:1:30", 90.0},  {"1:2:3", 3723.0},   {"1:30.5", 90.5},
        {"1:75", 135.0},     {"-1:30", -30.0},    {"1:xx", 1.0},     {":30", 0.0},        {"1: 30", 1.0},
        {"25%", 900.0},      {"150%", 5400.0},    {"-10%", -360.0},  {"%", std::nullopt}, {"25 %", std::nullopt},
        {"1,5", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"  90 \n", 90.0},   {"\t1:30\r\n", 90.0}, {"\xc2\xa0" "42\xe3\x80\x80", 42.0},  // Unicode blanks at the ends
        {"+12", 12.0},       {"1e2", 100.0},      {"0x10", 16.0},    {"9 0", std::nullopt}, {"90s", std::nullopt},
        {"1:2:3:4", 223384.0},  // no limit on the pieces
        {"1:-30", 30.0},     // a sign belongs to its own piece
        // Not finite or beyond the clock fields: nothing to jump to.
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e30", std::nullopt}, {"-1e300%", std::nullopt},
        {"9223372036854775807", std::nullopt}, {"922337203685477580", 922337203685477580.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed: [" + c.typed + "]");
        // Percentages are taken of this 3600 second duration: "25%" gives 900 and "-10%" gives
        // -360, so results are not held to the range of the media.
        auto time = SeekToViewController::parseTime(c.typed, 3600.0);
        // Both sides must agree on having a value before the next line dereferences them; a
        // mismatch ends the test here.
        ASSERT_EQ(time.has_value(), c.time.has_value());
        if (c.time) { EXPECT_DOUBLE_EQ(*time, *c.time); }
    }
}

TEST(SeekToParsing, APercentageNeedsADuration) {
    // Without a duration a percentage has nothing to refer to and is refused, while plain seconds
    // still parse. A duration of zero counts as known, so "50%" of it is 0.
    EXPECT_EQ(SeekToViewController::parseTime("50%", std::nullopt), std::nullopt);
    EXPECT_EQ(SeekToViewController::parseTime("50", std::nullopt), std::optional<double>(50.0));
    EXPECT_EQ(SeekToViewController::parseTime("50%", 0.0), std::optional<double>(0.0));
}

TEST(SeekToParsing, ReadsNumbersTheSameWayInAnyLocale) {
    // A null locale only queries the current one. The returned text may be overwritten by the next
    // setlocale call, which is why it is copied into a string before the locale changes.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    // A locale with a decimal comma, when the machine has one; the C locale otherwise (the test then still holds).
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "C");
    // A parser that followed the locale would stop at the point here and accept the comma in the
    // next check.
    EXPECT_EQ(SeekToViewController::parseTime("1:30.5", 3600.0), std::optional<double>(90.5));
    EXPECT_EQ(SeekToViewController::parseTime("1,5", 3600.0), std::nullopt);
    // The checks above are EXPECTs, so this line is reached even when one fails and the locale
    // does not leak into other tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SeekToResultLine, ShowsTimeDurationAndPerCent) {
    struct Case {
        std::optional<double> time;
        double duration;
        std::string line;
    };
    // The percentage is time / duration * 100 with two decimals: 1.5 / 5400 gives 0.03 and -30 /
    // 5400 gives -0.56. It is left out when there is no time. Fractions of a second appear only
    // when present, without trailing zeros, and a duration of zero yields "inf" and not an error.
    const std::vector<Case> cases = {
        {std::nullopt, 5400, "--:--:--／01:30:00"},
        {2700.0, 5400, "00:45:00／01:30:00 (50.00%)"},
        {1.5, 5400, "00:00:01.5／01:30:00 (0.03%)"},
        {1.25, 5400, "00:00:01.25／01:30:00 (0.02%)"},
        {-30.0, 5400, "-00:00:30／01:30:00 (-0.56%)"},
        {10800.0, 5400, "03:00:00／01:30:00 (200.00%)"},
        {10.0, 0, "00:00:10／00:00:00 (inf%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SeekToViewController::resultLine(c.time, c.duration), c.line);
    }
}

class SeekToWindowTest : public appkit_test::AppKitTest {
protected:
    void SetUp() override {
        appkit_test::AppKitTest::SetUp();
        DispatchQueue::setMainThread();
    }
    // While the window runs modally: the controller of the modal window.
    std::shared_ptr<SeekToViewController> modalController() {
        // runModal() does not hand out its controller, so it is reached through the window: the
        // first responder is the time field, and the field's delegate is the controller. Another
        // kind of modal window fails one of the casts and gives null.
        auto window = app->modalWindow();
        if (!window) return nullptr;
        auto field = std::dynamic_pointer_cast<TextField>(window->initialFirstResponder());
        if (!field) return nullptr;
        return std::dynamic_pointer_cast<SeekToViewController>(field->delegate());
    }
    // Runs the dialog and, inside its modal run, does what the user does.
    std::optional<double> runWith(double duration, std::function<void(SeekToViewController&, Window&)> user) {
        // Queued before runModal() because that call blocks until the dialog ends; the block is
        // then run from inside the modal loop. Checks and input for an open dialog therefore
        // belong in user, not after runWith().
        DispatchQueue::main()->async([this, user] {
            auto controller = modalController();
            auto window = app->modalWindow();
            if (controller && window) user(*controller, *window);
            else ADD_FAILURE() << "no jump-to-time window runs";
            // A run the user did not end: end it so that the test goes on.
            if (app->modalWindow() == window) app->abortModal();
        });
        return SeekToViewController::runModal(duration);
    }
    static void type(SeekToViewController& controller, const std::string& text) {
        // Selecting the whole text first makes the insertion replace it, so successive calls do
        // not append to each other.
        auto field = controller.timeValueField.lock();
        field->selectText();
        field->insertText(text);
    }
    Event key(uint16_t code, const std::string& characters, Window& window) {
        return Event::key(EventType::keyDown, code, characters, characters, 0,
                          std::static_pointer_cast<Window>(window.shared_from_this()));
    }
};

TEST_F(SeekToWindowTest, TheBuilderSetsEveryOutletAndTheTitle) {
    auto controller = SeekToViewController::make();
    ASSERT_TRUE(controller->view());
    EXPECT_TRUE(controller->timeValueField.lock());
    EXPECT_TRUE(controller->resultField.lock());
    EXPECT_TRUE(controller->jumpButton.lock());
    EXPECT_EQ(controller->title(), localized("Jump to Time"));
    EXPECT_EQ(controller->timeValueField.lock()->delegate(), controller);
    // Nothing has been typed yet, so there is no time to jump to.
    EXPECT_FALSE(controller->jumpButton.lock()->isEnabled());
}

TEST_F(SeekToWindowTest, TypingUpdatesTheResultLineAndJump) {
    std::vector<std::string> lines;
    std::vector<bool> enabled;
    auto time = runWith(5400, [&](SeekToViewController& c, Window& window) {
        EXPECT_EQ(window.title(), localized("Jump to Time"));
        EXPECT_EQ(window.className(), "ModalWindow");
        // Recorded before any typing, which is why lines ends up with six entries and enabled with
        // five.
        lines.push_back(c.resultField.lock()->stringValue());
        // The order matters: "abc" follows a valid text to show that the old time is cleared, and
        // "-30" follows it to show that Jump comes back. "45:0x" counts as 45 seconds, not 45
        // minutes, hence 0.83% of 5400.
        for (const char* text : {"45:00", "45:0x", "abc", "-30", "1.25"}) {
            type(c, text);
            lines.push_back(c.resultField.lock()->stringValue());
            enabled.push_back(c.jumpButton.lock()->isEnabled());
        }
        c.cancelAction(nullptr);
    });
    // The last text, "1.25", was valid, so the empty result comes from the cancel alone.
    EXPECT_EQ(time, std::nullopt);
    EXPECT_EQ(lines, (std::vector<std::string>{"--:--:--／01:30:00", "00:45:00／01:30:00 (50.00%)",
                                               "00:00:45／01:30:00 (0.83%)", "--:--:--／01:30:00",
                                               "-00:00:30／01:30:00 (-0.56%)", "00:00:01.25／01:30:00 (0.02%)"}));
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true, true}));
}

TEST_F(SeekToWindowTest, HowTheRunEnds) {
    struct Case {
        const char* name;
        std::function<void(SeekToViewController&, Window&)> user;
        std::optional<double> time;
    };
    // Each run lasts over a duration of 600, so "25%" is 150. The cases that cancel or close type
    // a valid "1:30" first; otherwise an empty result could just mean that nothing was parsed.
    const std::vector<Case> cases = {
        {"Jump", [](SeekToViewController& c, Window&) { type(c, "1:30"); c.jumpButton.lock()->performClick(); }, 90.0},
        {"Return in the field",
         [](SeekToViewController& c, Window& w) {
             type(c, "25%");
             w.sendEvent(Event::key(EventType::keyDown, KeyCode::returnKey, "\r", "\r", 0,
                                    std::static_pointer_cast<Window>(w.shared_from_this())));
         },
         150.0},
        {"Cancel with a time", [](SeekToViewController& c, Window&) { type(c, "1:30"); c.cancelAction(nullptr); },
         std::nullopt},
        {"Escape",
         [](SeekToViewController& c, Window& w) {
             type(c, "1:30");
             w.sendEvent(Event::key(EventType::keyDown, KeyCode::escape, "\x1b", "\x1b", 0,
                                    std::static_pointer_cast<Window>(w.shared_from_this())));
         },
         std::nullopt},
        {"the close button", [](SeekToViewController& c, Window& w) { type(c, "1:30"); w.close(); }, std::nullopt},
        // Jump with nothing parsed does nothing; the run goes on until something ends it.
        {"Jump without a time",
         [](SeekToViewController& c, Window& w) {
             type(c, "soon");
             c.jumpAction(nullptr);
             // The window must still be up after the refused jump. The cancel that follows then
             // ends the run, before runWith() would have to abort it.
             EXPECT_TRUE(w.isVisible());
             c.cancelAction(nullptr);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto time = runWith(600, c.user);
        EXPECT_EQ(time, c.time);
        // The cases share one application, so a modal session left behind by one would disturb the
        // next.
        EXPECT_EQ(app->modalWindow(), nullptr);
        EXPECT_FALSE(app->isModalSessionRunning());
    }
}

TEST_F(SeekToWindowTest, AsASheetTheParentEndsIt) {
    auto parent = makeWindow();
    auto controller = SeekToViewController::make();
    // No runModal() here: the test builds the window, sets the duration and calls viewWillAppear()
    // itself.
    auto sheet = Window::create<ModalWindow>(controller->view()->frame(), WindowStyleMask::titled);
    sheet->setContentView(controller->view());
    controller->mediaDuration = 100;
    // Starts at a value other than the expected 1, so a completion handler that never ran cannot
    // pass for success.
    long code = -5;
    parent->beginSheet(sheet, [&](long c) { code = c; });
    controller->viewWillAppear();
    type(*controller, "10");
    controller->jumpAction(nullptr);
    // Checked without draining any queue: the handler has to have run, and the sheet to be
    // detached, by the time jumpAction() returns.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    // With a sheet no call returns the time, so the parent reads it from the controller after the
    // end code arrives.
    EXPECT_EQ(controller->time, std::optional<double>(10.0));
}

}  // namespace
