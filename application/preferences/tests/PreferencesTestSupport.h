/*
 * Gives each preferences test a clean start although the settings store, the screens and the panel
 * presenter are shared by the whole process. SetUp empties the store and replaces the shared
 * objects; a test then makes single pages over store() or calls open() for the whole window.
 * TearDown closes the window that open() made last and takes the presenter away again.
 */
#pragma once
// A fresh application object (the shell's, so key routing is the product's) with the registered defaults, a fake
// screen and scripted panels, for every test of the preferences.
#include <gtest/gtest.h>

#include <memory>

#include "../../shell/tests/ShellTestSupport.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/preferences/Pages.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/shell/Application.h"
#include "application/shell/ShortcutTables.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace preferencestests {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::setMainThread();
        platform::DispatchQueue::drainMain();
        // Registration is needed once per process. The registered defaults lie beneath the stored
        // values, so the clearing below leaves them in force.
        static bool registered = false;
        if (!registered) {
            tavren::defaults::registerAppDefaults(*store());
            tavren::installBuiltInShortcutPresets();
            tavren::PreferencesWindowController::registerInterfaceBuilder();
            registered = true;
        }
        for (const auto& [name, value] : store()->persistentDomain()) store()->removeObject(name);
        documents = std::make_shared<shelltests::FakeDocuments>();
        app = tavren::Application::make(documents);
        // The visible frame ends 25 points below the top of the screen (1055 of 1080).
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        panels = std::make_shared<platform::ScriptedPanelPresenter>();
        platform::PanelPresenter::set(panels);
        // The field is read when the gate is asked, so a test sets airPlayGate before it calls
        // open().
        tavren::PreferencesWindowController::setAirPlayGate([this] { return airPlayGate; });
    }
    void TearDown() override {
        // A window that was never loaded is not loaded just to be closed.
        if (controller && controller->windowIfLoaded()) controller->windowIfLoaded()->close();
        controller.reset();
        platform::DispatchQueue::drainMain();
        platform::PanelPresenter::set(nullptr);
    }
    static std::shared_ptr<platform::UserDefaults> store() { return platform::UserDefaults::standard(); }
    std::shared_ptr<tavren::PreferencesWindowController> open() {
        controller = tavren::PreferencesWindowController::make();
        controller->showWindow(nullptr);
        return controller;
    }

    bool airPlayGate = true;
    std::shared_ptr<shelltests::FakeDocuments> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<platform::ScriptedPanelPresenter> panels;
    std::shared_ptr<tavren::PreferencesWindowController> controller;
};

}  // namespace preferencestests
