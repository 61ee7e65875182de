#pragma once
// The one entrance of every open request (files handed over by the shell, the open panel, the Open URL window,
// the server browser, the playlists menu): it picks the document that receives the media (one already holding
// exactly these media, an empty untitled one, the current one, or a new one) and hands the URLs to it. It also keeps
// the list of recent documents, where network addresses stand as small files in the "InetURLs" folder.
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/document/Document.h"
#include "platform/appkit/ActionObject.h"
#include "platform/foundation/URL.h"

namespace tavren {

class DocumentController : public platform::ActionObject {
public:
    DocumentController();
    ~DocumentController() override;
    std::string className() const override { return "DocumentController"; }

    // The application's controller; made on first use.
    static std::shared_ptr<DocumentController> shared();
    static void setShared(std::shared_ptr<DocumentController> controller);

    // --- Documents ------------------------------------------------------------------------------------------------
    const std::vector<DocumentPtr>& documents() const { return documents_; }
    void addDocument(const DocumentPtr& document);
    void removeDocument(const Document* document);
    // The document of the key window (else of the main window), or nothing.
    DocumentPtr currentDocument() const;
    // Makes and adds an untitled document without showing it; nothing when the maker fails.
    DocumentPtr openUntitledDocument();
    using DocumentMaker = std::function<DocumentPtr()>;
    void setDocumentMaker(DocumentMaker maker) { maker_ = std::move(maker); }

    // --- Opening --------------------------------------------------------------------------------------------------
    void openMediaURLs(const std::vector<platform::URL>& urls);
    DocumentPtr documentForOpening();
    // The open panel, run by the presenter the shell installs (folders may be chosen); the completion receives the
    // chosen URLs or nothing for a cancelled panel.
    using OpenPanelPresenter =
        std::function<void(std::function<void(std::optional<std::vector<platform::URL>>)> completion)>;
    void setOpenPanelPresenter(OpenPanelPresenter presenter) { openPanelPresenter_ = std::move(presenter); }
    void openDocument(platform::Object* sender);
    // The folder an open panel starts in: that of the most recent film or folder opened (the recent documents), else
    // the user's films folder (XDG_VIDEOS_DIR, ~/Videos), else the home folder; never the shell's current folder.
    std::filesystem::path openPanelStartFolder() const;
    // The Open URL dialog, run by the runner the product installs: the address chosen, or nothing when cancelled.
    using OpenURLRunner = std::function<std::optional<platform::URL>()>;
    void setOpenURLRunner(OpenURLRunner runner) { openURLRunner_ = std::move(runner); }
    bool hasOpenURLRunner() const { return openURLRunner_ != nullptr; }
    // The body of "openURL:": runs the dialog and opens the chosen address as a one-element list.
    void openURL(platform::Object* sender);
    // The open-server window, shown by the presenter the product installs; the body of "openRemoteServer:".
    void setRemoteServerPresenter(std::function<void()> presenter) { remoteServerPresenter_ = std::move(presenter); }
    bool hasRemoteServerPresenter() const { return remoteServerPresenter_ != nullptr; }
    // Items of tool windows that do not exist yet ("openURL:", "openRemoteServer:") are disabled.
    bool validateUserInterfaceItem(const platform::UserInterfaceItem& item) override;

    // --- Recent documents -----------------------------------------------------------------------------------------
    // File URLs enter as they are; any other address enters as its file in "InetURLs" (without a password).
    void noteNewRecentDocumentURL(const platform::URL& url);
    std::vector<platform::URL> recentDocumentURLs() const;
    void clearRecentDocuments();
    // The body of "openRecentDocument:": opens the entry at that place of the list (an address file, its address).
    void openRecentDocument(long index);
    static constexpr size_t kMaximumRecentDocuments = 10;
    // Deletes the "InetURLs" files no recent entry names (launch, any thread).
    void removeUnusedInetURLFiles();
    // Deletes the "InetURLs" folder (quit, when recent documents are cleared then).
    void removeInetURLsDirectory();
    // Reads the address an "InetURLs" file stands for.
    static std::optional<platform::URL> inetURLFileContents(const std::filesystem::path& file);
    // The desktop's recently-used list names the entries of this application under this name.
    static constexpr const char* kRecentlyUsedApplication = "Tavren";

    // Whether player windows come back at the next launch ("NSQuitAlwaysKeepsWindows").
    static bool restoresWindows();
    // At quit: writes every document's restorable state (while windows are kept) and marks the run as ending, so
    // the documents closed from now on keep their saved states.
    void saveRestorableStates();
    // At quit: every document saves its media's play time and its playlist, then the restorable states are saved.
    void applicationWillTerminate();
    bool isTerminating() const { return terminating_; }
    // At launch: while windows are kept, makes one document per saved state and restores it (modifiersHeld: no
    // media opens); the saved states are consumed either way. An unreadable state is moved aside.
    std::vector<DocumentPtr> restoreDocuments(bool modifiersHeld);

private:
    void writeRecents(const std::vector<platform::URL>& urls) const;

    std::vector<DocumentPtr> documents_;
    DocumentMaker maker_;
    OpenPanelPresenter openPanelPresenter_;
    OpenURLRunner openURLRunner_;
    std::function<void()> remoteServerPresenter_;
    mutable std::mutex recentsMutex_;
    bool terminating_ = false;
};

}  // namespace tavren
