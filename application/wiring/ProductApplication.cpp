#include "application/wiring/ProductApplication.h"

#include "application/document/DocumentController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/tools/inspector/Inspector.h"
#include "application/tools/report/ReportViewController.h"
#include "application/wiring/DocumentShell.h"
#include "platform/appkit/Panels.h"
#include "platform/foundation/URL.h"

namespace tavren {

namespace {

// File ▸ Open…: files and folders, several at once; a folder opens as a playlist of its media.
void presentMediaOpenPanel(const std::function<void(std::optional<std::vector<platform::URL>>)>& completion) {
    auto presenter = platform::PanelPresenter::current();
    if (!presenter) return completion(std::nullopt);
    platform::OpenPanel panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = true;
    panel.directoryURL = DocumentController::shared()->openPanelStartFolder();
    if (presenter->runOpenPanel(panel, nullptr) != 1 || panel.urls().empty()) return completion(std::nullopt);
    std::vector<platform::URL> urls;
    for (const auto& path : panel.urls()) urls.push_back(platform::URL::fileURL(path));
    completion(std::move(urls));
}

}  // namespace

void installMediaOpenPanel(DocumentController& controller) { controller.setOpenPanelPresenter(presentMediaOpenPanel); }

ProductApplication makeProductApplication() {
    auto controller = DocumentController::shared();
    installMediaOpenPanel(*controller);
    ProductApplication product;
    product.documents = std::make_shared<DocumentShell>(controller);
    product.application = Application::make(product.documents);
    product.delegate = std::make_shared<AppDelegate>(product.application);
    product.application->setDelegate(product.delegate);
    product.application->setDocumentController(controller);
    // Help ▸ Send Bug Report…: the issue report form, its diagnostics and the upload.
    installBugReporter(*product.application);
    // Media ▸ Show Inspector: the floating inspector that follows the main player window.
    installInspector(*product.application);
    return product;
}

}  // namespace tavren
