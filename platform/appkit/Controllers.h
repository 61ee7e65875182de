#pragma once
// Window controllers, view controllers and the document base. A document owns its window controllers, a window
// controller owns its window, a view controller owns its view. In the responder chain the window controller follows
// its window, and the document follows the window controller.
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Responder.h"

namespace platform {

class Window;
class View;
class Document;

class WindowController : public Responder {
public:
    WindowController() = default;
    explicit WindowController(std::shared_ptr<Window> window);
    ~WindowController() override;
    std::string className() const override { return "WindowController"; }

    // The window, loaded on first use through loadWindow (which subclasses override to build theirs).
    std::shared_ptr<Window> window();
    const std::shared_ptr<Window>& windowIfLoaded() const { return window_; }
    void setWindow(std::shared_ptr<Window> window);
    bool isWindowLoaded() const { return window_ != nullptr; }
    virtual void loadWindow() {}
    virtual void windowWillLoad() {}
    virtual void windowDidLoad() {}
    virtual void showWindow(Object* sender = nullptr);
    virtual void close();

    std::shared_ptr<Document> document() const { return document_.lock(); }
    virtual void setDocument(const std::shared_ptr<Document>& document) { document_ = document; }
    virtual std::string windowTitleForDocumentDisplayName(const std::string& displayName) { return displayName; }
    void synchronizeWindowTitleWithDocumentName();

private:
    std::shared_ptr<Window> window_;
    std::weak_ptr<Document> document_;
};

class ViewController : public Responder {
public:
    std::string className() const override { return "ViewController"; }
    // The view, loaded on first use through loadView.
    std::shared_ptr<View> view();
    const std::shared_ptr<View>& viewIfLoaded() const { return view_; }
    void setView(std::shared_ptr<View> view);
    bool isViewLoaded() const { return view_ != nullptr; }
    virtual void loadView() {}
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::shared_ptr<Object> representedObject() const { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<Object> object) { representedObject_ = std::move(object); }

private:
    std::shared_ptr<View> view_;
    std::string title_;
    std::shared_ptr<Object> representedObject_;
};

// The base of documents: a file or address, a display name and the window controllers.
class Document : public Responder {
public:
    std::string className() const override { return "Document"; }
    const std::vector<std::shared_ptr<WindowController>>& windowControllers() const { return windowControllers_; }
    virtual void makeWindowControllers() {}
    void addWindowController(const std::shared_ptr<WindowController>& controller);
    void removeWindowController(const std::shared_ptr<WindowController>& controller);
    virtual void showWindows();
    // The file or web address ("" for an untitled document).
    const std::string& fileURL() const { return fileURL_; }
    virtual void setFileURL(const std::string& url) { fileURL_ = url; }
    virtual std::string displayName() const;
    void setDisplayName(std::string name) { displayName_ = std::move(name); }
    bool isDocumentEdited() const { return edited_; }
    void setDocumentEdited(bool on) { edited_ = on; }
    // Closes every window controller.
    virtual void close();
    virtual void shouldCloseWindowController(const std::shared_ptr<WindowController>& controller);

private:
    std::vector<std::shared_ptr<WindowController>> windowControllers_;
    std::string fileURL_;
    std::string displayName_;
    bool edited_ = false;
};

using WindowControllerPtr = std::shared_ptr<WindowController>;
using ViewControllerPtr = std::shared_ptr<ViewController>;
using DocumentPtr = std::shared_ptr<Document>;

}  // namespace platform
