#pragma once
// The jump-to-time window of the running modal session, for the tests that type into it from inside that session.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/tools/SeekToWindow.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/TextField.h"

namespace tavren::testsupport_jumptotime {

// The shown window's controller with its text typed into the time field; none (a failure, the modal run ended)
// when the modal window is not the jump-to-time window.
inline std::shared_ptr<SeekToViewController> typeIntoJumpToTime(platform::Application& app, const std::string& text) {
    auto window = app.modalWindow();
    auto field = window ? std::dynamic_pointer_cast<platform::TextField>(window->initialFirstResponder()) : nullptr;
    auto seekTo = field ? std::dynamic_pointer_cast<SeekToViewController>(field->delegate()) : nullptr;
    if (!seekTo) {
        ADD_FAILURE() << "no jump-to-time window";
        app.abortModal();
        return nullptr;
    }
    field->selectText();
    field->insertText(text);
    return seekTo;
}

}  // namespace tavren::testsupport_jumptotime
