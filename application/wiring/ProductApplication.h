#pragma once
// The product's application object put together: the shell's application over the document controller, its
// delegate, and the document controller in the application's responder chain, so that File ▸ Open… and the other
// commands the controller answers reach it from the menu bar and key equivalents. The controller's open panel runs
// through the platform's panel presenter (Qt's file dialog in the product).
#include <memory>

namespace tavren {

class AppDelegate;
class Application;
class DocumentShell;

struct ProductApplication {
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<Application> application;
    std::shared_ptr<AppDelegate> delegate;
};

// Call after installProductWiring().
ProductApplication makeProductApplication();

}  // namespace tavren
