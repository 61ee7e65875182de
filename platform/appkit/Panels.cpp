#include "platform/appkit/Panels.h"

#include <mutex>

#include "platform/appkit/Window.h"

namespace platform {

namespace {
std::mutex panelPresenterMutex;
std::shared_ptr<PanelPresenter>& panelPresenterStorage() {
    static std::shared_ptr<PanelPresenter> presenter;
    return presenter;
}
}  // namespace

void PanelPresenter::set(std::shared_ptr<PanelPresenter> presenter) {
    std::lock_guard<std::mutex> lock(panelPresenterMutex);
    panelPresenterStorage() = std::move(presenter);
}

std::shared_ptr<PanelPresenter> PanelPresenter::current() {
    std::lock_guard<std::mutex> lock(panelPresenterMutex);
    if (!panelPresenterStorage()) panelPresenterStorage() = std::make_shared<ScriptedPanelPresenter>();
    return panelPresenterStorage();
}

Alert::Button& Alert::addButton(const std::string& title) {
    Button b;
    b.title = title;
    b.tag = ModalResponse::alertFirstButton + static_cast<long>(buttons_.size());
    if (buttons_.empty()) b.keyEquivalent = "\r";
    else if (title == "Cancel") b.keyEquivalent = "\x1b";
    buttons_.push_back(b);
    return buttons_.back();
}

long Alert::runModal() {
    if (buttons_.empty()) addButton("OK");
    auto keep = shared_from_this();
    return PanelPresenter::current()->runAlert(*this, nullptr);
}

void Alert::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion) {
    if (buttons_.empty()) addButton("OK");
    auto keep = shared_from_this();
    long response = PanelPresenter::current()->runAlert(*this, window);
    if (completion) completion(response);
}

long SavePanel::runModal() {
    auto keep = shared_from_this();
    return PanelPresenter::current()->runSavePanel(*this, nullptr);
}

void SavePanel::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion) {
    auto keep = shared_from_this();
    long response = PanelPresenter::current()->runSavePanel(*this, window);
    if (completion) completion(response);
}

long OpenPanel::runModal() {
    auto keep = shared_from_this();
    return PanelPresenter::current()->runOpenPanel(*this, nullptr);
}

void OpenPanel::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion) {
    auto keep = shared_from_this();
    long response = PanelPresenter::current()->runOpenPanel(*this, window);
    if (completion) completion(response);
}

void ScriptedPanelPresenter::answerAlert(long response, std::optional<bool> suppression) {
    answers_.push_back({response, suppression, {}});
}

void ScriptedPanelPresenter::answerPanel(long response, std::vector<std::filesystem::path> urls) {
    answers_.push_back({response, std::nullopt, std::move(urls)});
}

std::optional<ScriptedPanelPresenter::Answer> ScriptedPanelPresenter::next() {
    if (answers_.empty()) return std::nullopt;
    auto a = answers_.front();
    answers_.pop_front();
    return a;
}

long ScriptedPanelPresenter::runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) {
    Shown s{"alert", alert.messageText, {}, sheetParent != nullptr, alert.informativeText};
    for (auto& b : alert.buttons()) s.buttons.push_back(b.title);
    shown_.push_back(s);
    auto a = next();
    if (!a) return ModalResponse::alertFirstButton;
    if (a->suppression) alert.suppressionButtonOn = *a->suppression;
    return a->response;
}

long ScriptedPanelPresenter::runSavePanel(SavePanel& panel, const std::shared_ptr<Window>& sheetParent) {
    shown_.push_back({"save", panel.title, {}, sheetParent != nullptr});
    auto a = next();
    if (!a) return ModalResponse::cancel;
    if (a->response == ModalResponse::ok) panel.setChosen(a->urls);
    return a->response;
}

long ScriptedPanelPresenter::runOpenPanel(OpenPanel& panel, const std::shared_ptr<Window>& sheetParent) {
    shown_.push_back({"open", panel.title, {}, sheetParent != nullptr});
    auto a = next();
    if (!a) return ModalResponse::cancel;
    if (a->response == ModalResponse::ok) {
        auto urls = a->urls;
        if (!panel.allowsMultipleSelection && urls.size() > 1) urls.resize(1);
        panel.setChosen(urls);
    }
    return a->response;
}

}  // namespace platform
