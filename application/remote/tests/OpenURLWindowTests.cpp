#include <gtest/gtest.h>

#include <fstream>

#include "application/document/Addresses.h"
#include "application/document/DocumentController.h"
#include "application/foundation/SupportFolders.h"
#include "application/remote/OpenURLWindowController.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace tavren {
namespace {

class OpenURLWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::drainMain();
        app = std::make_shared<Application>();
        Application::setShared(app);
        app->activate();
        std::filesystem::remove(supportFolderURLs().inetHistories.filePath());
    }
    void TearDown() override {
        DispatchQueue::drainMain();
        Application::setShared(nullptr);
    }
    static void type(ComboBox& box, const std::string& text) {
        for (char c : text) box.insertText(std::string(1, c));
    }
    std::shared_ptr<Application> app;
};

TEST_F(OpenURLWindowTest, LoadsTheHistoryInFileOrderAndCompletesCaseSensitivelyToTheFirstMatch) {
    saveInetHistories({"http://127.0.0.1/alpha.mp4", "http://127.0.0.1/beta.mp4", "http://127.0.0.1/betamax.mp4"});
    auto controller = OpenURLWindowController::make();
    auto box = controller->comboBox.lock();
    ASSERT_TRUE(box && controller->windowIfLoaded());
    EXPECT_EQ(controller->windowIfLoaded()->title(), "Open URL");
    EXPECT_EQ(box->numberOfItems(), 3);
    EXPECT_EQ(box->itemObjectValueAtIndex(1), "http://127.0.0.1/beta.mp4");
    EXPECT_FALSE(box->itemObjectValueAtIndex(3));
    EXPECT_EQ(box->indexOfItemWithObjectValue("http://127.0.0.1/betamax.mp4"), 2);
    EXPECT_EQ(box->indexOfItemWithObjectValue("http://127.0.0.1/BETA.mp4"), ComboBox::notFound);
    EXPECT_TRUE(controller->removeAllButton.lock()->isEnabled());
    EXPECT_FALSE(controller->openButton.lock()->isEnabled());
    EXPECT_TRUE(box->isEditing());  // the field is first responder

    type(*box, "http://127.0.0.1/b");
    EXPECT_EQ(box->editedText(), "http://127.0.0.1/beta.mp4");  // the earlier of the two entries
    EXPECT_EQ(box->selectionStart(), std::string("http://127.0.0.1/b").size());
    EXPECT_TRUE(controller->openButton.lock()->isEnabled());
    box->setEditedText("");
    type(*box, "HTTP://127.0.0.1/A");
    EXPECT_EQ(box->editedText(), "HTTP://127.0.0.1/A");  // capitals never complete to small letters
    box->deleteBackward();
    EXPECT_EQ(box->editedText(), "HTTP://127.0.0.1/");  // deleting does not complete again
}

struct EnteredCase {
    const char* typed;
    std::optional<std::string> address;
};

TEST_F(OpenURLWindowTest, TheEnteredAddressIsTrimmedAndEncodedAndEmptyTextOpensNothing) {
    const std::vector<EnteredCase> cases = {
        {"  \thttp://127.0.0.1/a.mkv \t", "http://127.0.0.1/a.mkv"},
        {"http://127.0.0.1/a b.mkv", "http://127.0.0.1/a%20b.mkv"},
        {"localhost", "localhost"},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto controller = OpenURLWindowController::make();
        auto box = controller->comboBox.lock();
        box->setEditedText(c.typed);
        auto entered = controller->enteredURL();
        EXPECT_EQ(entered ? std::optional(entered->absoluteString()) : std::nullopt, c.address) << c.typed;
        EXPECT_EQ(controller->openButton.lock()->isEnabled(), c.address.has_value()) << c.typed;
        controller->open(nullptr);
        EXPECT_EQ(controller->url.has_value(), c.address.has_value()) << c.typed;
    }
}

TEST_F(OpenURLWindowTest, OpenEndsTheModalRunWithTheAddressAndCancelWithNothing) {
    saveInetHistories({"http://127.0.0.1/one.mp4", "http://127.0.0.1/two.mp4"});
    // Open after picking an entry from the list: the button follows once the selection is applied.
    DispatchQueue::main()->async([this] {
        auto window = app->modalWindow();
        auto controller = std::dynamic_pointer_cast<OpenURLWindowController>(window->windowController());
        auto box = controller->comboBox.lock();
        box->selectItemAtIndex(1);
        DispatchQueue::main()->async([controller] {
            EXPECT_TRUE(controller->openButton.lock()->isEnabled());
            controller->openButton.lock()->performClick(nullptr);
        });
    });
    auto chosen = OpenURLWindowController::runModal();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->absoluteString(), "http://127.0.0.1/two.mp4");

    // Cancel after typing a valid address opens nothing.
    DispatchQueue::main()->async([this] {
        auto controller = std::dynamic_pointer_cast<OpenURLWindowController>(app->modalWindow()->windowController());
        controller->comboBox.lock()->setEditedText("http://127.0.0.1/three.mp4");
        controller->cancelButton.lock()->performClick(nullptr);
    });
    EXPECT_FALSE(OpenURLWindowController::runModal());
    EXPECT_FALSE(app->isModalSessionRunning());

    // Closing the window (its close button, the close key) ends the run as Cancel does, so the next run opens it
    // again; a window closed with its run going on left the application waiting for a window no longer shown.
    for (int run = 0; run < 2; ++run) {
        DispatchQueue::main()->async([this, run] {
            auto window = app->modalWindow();
            ASSERT_TRUE(window) << run;
            std::dynamic_pointer_cast<OpenURLWindowController>(window->windowController())
                ->comboBox.lock()
                ->setEditedText("http://127.0.0.1/four.mp4");
            window->performClose(nullptr);
            EXPECT_FALSE(window->isVisible()) << run;
            if (app->modalWindow() == window) {
                ADD_FAILURE() << "the closed window's run goes on";
                app->abortModal();
            }
        });
        EXPECT_FALSE(OpenURLWindowController::runModal()) << run;
        EXPECT_FALSE(app->isModalSessionRunning()) << run;
    }
}

// The keys a person uses in the dialog: Return opens what was typed into the field, Escape cancels even after a
// valid address was typed; the dialog sits over the middle of the window the user was in and says what to type.
TEST_F(OpenURLWindowTest, ReturnInTheFieldOpensEscapeCancelsAndTheDialogIsCentredWithItsPrompt) {
    auto player = Window::make(Rect(300, 200, 800, 500), WindowStyleMask::titled);
    player->makeKeyAndOrderFront(nullptr);
    player->makeMainWindow();
    const auto press = [this](uint16_t code, const char* characters) {
        auto window = app->modalWindow();
        app->sendEvent(Event::key(EventType::keyDown, code, characters, characters, 0, window));
    };
    struct KeyCase {
        uint16_t code;
        const char* characters;
        std::optional<std::string> opened;
    };
    for (const auto& c : {KeyCase{KeyCode::returnKey, "\r", "http://127.0.0.1/typed.mp4"},
                          KeyCase{KeyCode::keypadEnter, "\x03", "http://127.0.0.1/typed.mp4"},
                          KeyCase{KeyCode::escape, "\x1b", std::nullopt}}) {
        Rect frame;
        std::string prompt;
        bool editing = false;
        DispatchQueue::main()->async([&, c] {
            auto window = app->modalWindow();
            ASSERT_TRUE(window);
            frame = window->frame();
            auto controller = std::dynamic_pointer_cast<OpenURLWindowController>(window->windowController());
            if (auto label = controller->promptLabel.lock()) prompt = label->stringValue();
            auto box = controller->comboBox.lock();
            editing = box->isEditing();
            type(*box, "http://127.0.0.1/typed.mp4");
            press(c.code, c.characters);
            // A key the dialog did not take leaves the loop running: end it so the test reports instead of hanging.
            if (app->isModalSessionRunning()) DispatchQueue::main()->async([this] { app->abortModal(); });
        });
        auto chosen = OpenURLWindowController::runModal();
        EXPECT_EQ(chosen ? std::optional(chosen->absoluteString()) : std::nullopt, c.opened) << int(c.code);
        EXPECT_TRUE(editing);
        EXPECT_EQ(prompt, "Enter the address of a media file or a web page:");
        EXPECT_DOUBLE_EQ(frame.midX(), player->frame().midX());
        EXPECT_DOUBLE_EQ(frame.midY(), player->frame().midY());
    }
    // With no window of the player shown, the dialog is centred across the screen, never left at its corner.
    player->orderOut(nullptr);
    Screen::setScreens({Screen::make(Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1050))});
    auto alone = OpenURLWindowController::make();
    Screen::setProvider({});
    ASSERT_TRUE(alone->windowIfLoaded());
    const Rect frame = alone->windowIfLoaded()->frame();
    EXPECT_DOUBLE_EQ(frame.midX(), 960);
    EXPECT_GT(frame.minY(), 300);
}

TEST_F(OpenURLWindowTest, RemoveAllEmptiesTheListAndTheFile) {
    saveInetHistories({"http://127.0.0.1/one.mp4"});
    auto controller = OpenURLWindowController::make();
    controller->comboBox.lock()->setEditedText("http://127.0.0.1/o");
    controller->removeAllButton.lock()->performClick(nullptr);
    EXPECT_TRUE(controller->histories.empty());
    EXPECT_EQ(controller->comboBox.lock()->numberOfItems(), 0);
    EXPECT_EQ(controller->comboBox.lock()->editedText(), "");
    EXPECT_FALSE(controller->removeAllButton.lock()->isEnabled());
    EXPECT_TRUE(readInetHistories().empty());
    auto again = OpenURLWindowController::make();
    EXPECT_TRUE(again->histories.empty());
    EXPECT_FALSE(again->removeAllButton.lock()->isEnabled());

    // A history file that holds no array of texts shows an empty list.
    std::filesystem::create_directories(supportFolderURLs().inetHistories.filePath().parent_path());
    { std::ofstream(supportFolderURLs().inetHistories.filePath()) << "garbage"; }
    EXPECT_TRUE(OpenURLWindowController::make()->histories.empty());
}

// The menu's "openURL:" reaches the document controller, which runs the dialog and opens the one address chosen.
TEST_F(OpenURLWindowTest, TheOpenURLCommandOpensTheChosenAddressThroughTheDocumentController) {
    auto controller = std::make_shared<DocumentController>();
    std::vector<URL> asked;
    controller->setOpenURLRunner([&] { return std::optional(*URL::make("http://127.0.0.1:9/x.mp4")); });
    auto item = MenuItem::make("Open URL…", "openURL:");
    EXPECT_FALSE(controller->validateUserInterfaceItem(*item));  // no tool window hook
    DocumentHooks hooks;
    hooks.hasToolWindow = [](const std::string& name) { return name == "openURL"; };
    setDocumentHooks(hooks);
    EXPECT_TRUE(controller->validateUserInterfaceItem(*item));
    controller->setDocumentMaker([&]() -> DocumentPtr {
        asked.push_back(*URL::make("http://127.0.0.1:9/x.mp4"));
        return nullptr;
    });
    EXPECT_TRUE(controller->perform("openURL:", nullptr));
    EXPECT_EQ(asked.size(), 1u);  // the open road asked for a document to open the address in
    setDocumentHooks({});
}

// Ctrl+U typed in the Open URL dialog (or any modal dialog) reaches the menu bar, but no second dialog stacks over the
// first: the command is off while a dialog runs, and does nothing if sent anyway.
TEST_F(OpenURLWindowTest, WhileADialogRunsOpenURLIsOffAndOpensNoSecondDialog) {
    auto controller = std::make_shared<DocumentController>();
    int dialogs = 0;
    controller->setOpenURLRunner([&]() -> std::optional<URL> {
        ++dialogs;
        return std::nullopt;
    });
    DocumentHooks hooks;
    hooks.hasToolWindow = [](const std::string& name) { return name == "openURL"; };
    setDocumentHooks(hooks);
    auto item = MenuItem::make("Open URL…", "openURL:");
    auto dialog = Window::make({0, 0, 200, 100}, WindowStyleMask::titled);
    bool offWhileModal = true;
    DispatchQueue::main()->async([&] {
        offWhileModal = controller->validateUserInterfaceItem(*item);
        controller->perform("openURL:", nullptr);
        app->stopModal(0);
    });
    app->runModal(dialog);
    EXPECT_FALSE(offWhileModal);
    EXPECT_EQ(dialogs, 0);
    // With the dialog gone, the command is back.
    EXPECT_TRUE(controller->validateUserInterfaceItem(*item));
    EXPECT_TRUE(controller->perform("openURL:", nullptr));
    EXPECT_EQ(dialogs, 1);
    setDocumentHooks({});
}

}  // namespace
}  // namespace tavren
