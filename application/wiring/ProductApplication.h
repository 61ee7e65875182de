#pragma once
// The product's application object put together: the shell's application over the document controller, its
// delegate, and the document controller in the application's responder chain, so that File ▸ Open… and the other
// commands the controller answers reach it from the menu bar and key equivalents. The controller's open panel runs
// through the platform's panel presenter (Qt's file dialog in the product).
#include <memory>

namespace tavren {

class AppDelegate;
class Application;
class DocumentController;
class DocumentShell;

struct ProductApplication {
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<Application> application;
    std::shared_ptr<AppDelegate> delegate;
};

// Call after installProductWiring().
ProductApplication makeProductApplication();

// File > Open…: the controller's open panel takes files and folders, several at once, through the platform's panel
// presenter (a folder opens as a playlist of its media). makeProductApplication installs it.
void installMediaOpenPanel(DocumentController& controller);

}  // namespace tavren
