#include "platform/appkit/Controllers.h"

#include <algorithm>

#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace platform {

WindowController::WindowController(std::shared_ptr<Window> window) : window_(std::move(window)) {}

WindowController::~WindowController() = default;

std::shared_ptr<Window> WindowController::window() {
    if (!window_) {
        windowWillLoad();
        loadWindow();
        if (window_) windowDidLoad();
    }
    return window_;
}

void WindowController::setWindow(std::shared_ptr<Window> window) {
    if (window_ && window_->windowController().get() == this) window_->setWindowController(nullptr);
    window_ = std::move(window);
    if (window_) window_->setWindowController(std::static_pointer_cast<WindowController>(shared_from_this()));
}

void WindowController::showWindow(Object*) {
    if (auto w = window()) w->makeKeyAndOrderFront(nullptr);
}

void WindowController::close() {
    if (window_) window_->close();
}

void WindowController::synchronizeWindowTitleWithDocumentName() {
    auto doc = document();
    if (!doc || !window_) return;
    window_->setTitle(windowTitleForDocumentDisplayName(doc->displayName()));
    window_->setRepresentedURL(doc->fileURL());
}

std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        loadView();
        if (view_) viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    view_ = std::move(view);
    if (view_) view_->setNextResponder(std::static_pointer_cast<Responder>(shared_from_this()));
}

void Document::addWindowController(const std::shared_ptr<WindowController>& controller) {
    if (!controller) return;
    if (std::find(windowControllers_.begin(), windowControllers_.end(), controller) != windowControllers_.end()) return;
    windowControllers_.push_back(controller);
    controller->setDocument(std::static_pointer_cast<Document>(shared_from_this()));
}

void Document::removeWindowController(const std::shared_ptr<WindowController>& controller) {
    auto it = std::find(windowControllers_.begin(), windowControllers_.end(), controller);
    if (it == windowControllers_.end()) return;
    auto keep = controller;
    windowControllers_.erase(it);
    if (keep->document().get() == this) keep->setDocument(nullptr);
}

void Document::showWindows() {
    for (auto& c : windowControllers_) c->showWindow(nullptr);
}

std::string Document::displayName() const {
    if (!displayName_.empty()) return displayName_;
    if (fileURL_.empty()) return "Untitled";
    auto slash = fileURL_.find_last_of('/');
    return slash == std::string::npos ? fileURL_ : fileURL_.substr(slash + 1);
}

void Document::close() {
    auto keep = shared_from_this();
    auto controllers = windowControllers_;
    windowControllers_.clear();
    for (auto& c : controllers) {
        if (auto w = c->windowIfLoaded(); w && !w->isClosed()) w->close();
        c->setDocument(nullptr);
    }
}

void Document::shouldCloseWindowController(const std::shared_ptr<WindowController>& controller) {
    if (controller) controller->close();
}

}  // namespace platform
