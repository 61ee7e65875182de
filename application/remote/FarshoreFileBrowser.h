#pragma once
// The two views of the server pane: the file browser of a connected server (a column browser that lists each folder
// from the server when it is first opened, keeps the ordering choice in "Tavren_farshoreBrowserFlags" and turns the
// selection into the server's internal URLs), and the details of a saved server that is not connected.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/Browser.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/URL.h"
#include "server-framework/FarshoreClient.h"

namespace tavren {

// A file name as a person reads it: bytes that are no UTF-8 become the replacement mark, and a line break, a tab or
// another control character the visible symbol of that character.
std::string visibleFileName(const std::string& name);
// Whether a name can travel in an FTP command: one holding a control character (a line break would end the command
// early) cannot.
bool fitsAnFTPCommand(const std::string& name);

class FarshoreFileBrowserDelegate {
public:
    virtual ~FarshoreFileBrowserDelegate() = default;
    virtual void fileBrowserSelectionDidChange() = 0;
    // A folder's listing failed: `folder` is its path on the server, `reason` the server library's words.
    virtual void fileBrowserListingDidFail(const std::string& folder, const std::string& reason) = 0;
};

// One entry of the browser: always drawn as a leaf cell; the browser's delegate says which entries open.
class FileCell : public platform::BrowserCell {
public:
    FileCell() { setLeaf(true); }
    std::string className() const override { return "FileCell"; }
};

class FarshoreFileBrowser : public platform::ViewController, public platform::BrowserDelegate {
public:
    static constexpr const char* interfaceName = "FarshoreFileBrowser";
    static std::shared_ptr<FarshoreFileBrowser> make();
    std::string className() const override { return "FarshoreFileBrowser"; }

    farshore::FarshoreClientPtr client;
    std::weak_ptr<FarshoreFileBrowserDelegate> delegate;
    std::shared_ptr<platform::Browser> browserView() const { return browserView_.lock(); }
    // Configures the browser: delegate, target and action, arrow keys, cells, and the context menu.
    void setBrowserView(const std::shared_ptr<platform::Browser>& browser);
    const std::shared_ptr<platform::Menu>& contextMenu();
    farshore::FarshorePathComponent::Flag flags;
    std::shared_ptr<farshore::FarshoreDirectory> rootItem();
    const farshore::PathComponentPtr& nullItem();

    void loadView() override;
    void foldersOnTop(platform::Object* sender);
    void showHiddenFiles(platform::Object* sender);
    void reloadAction(platform::Object* sender);
    void browserSelected(platform::Object* sender);
    // The internal URLs of the selected entries (directories end with "/"); paths that no longer match are left out.
    std::vector<platform::URL> selectedURLs();
    // The names of the selected entries, as the server spells them.
    std::vector<std::string> selectedNames();

    // Browser delegate.
    std::any rootItem(platform::Browser&) override;
    long numberOfChildren(platform::Browser&, const std::any& item) override;
    std::any child(platform::Browser&, long index, const std::any& item) override;
    bool isLeafItem(platform::Browser&, const std::any& item) override;
    std::any objectValue(platform::Browser&, const std::any& item) override;
    void willDisplayCell(platform::Browser&, platform::BrowserCell& cell, long row, long column) override;

    static void registerInterfaceBuilder();

private:
    void storeFlags();
    farshore::PathComponentPtr itemAtIndexPath(const std::vector<long>& path);
    // Whether the node's listing was asked for and its answer is not back: its contents then belong to the client's
    // queue, and the browser neither reads nor releases them.
    bool isListing(const farshore::FarshorePathComponent& node) const;
    std::weak_ptr<platform::Browser> browserView_;
    std::shared_ptr<platform::Menu> contextMenu_;
    std::shared_ptr<farshore::FarshoreDirectory> rootItem_;
    farshore::PathComponentPtr nullItem_;
    // The listings in flight (main thread only): the number of the latest request for each node being listed.
    std::map<std::weak_ptr<const farshore::FarshorePathComponent>, uint64_t, std::owner_less<>> listings_;
    uint64_t lastListing_ = 0;
};

class FarshoreDetailViewController : public platform::ViewController {
public:
    static constexpr const char* interfaceName = "FarshoreDetailViewController";
    static std::shared_ptr<FarshoreDetailViewController> make();
    std::string className() const override { return "FarshoreDetailViewController"; }

    std::optional<farshore::FarshoreInfo> info;
    std::weak_ptr<platform::TextField> typeView, titleView, hostView, usernameView, portView, directoryView, baseDirLabel;

    void loadView() override;
    void viewDidLoad() override { reloadFields(); }
    void reloadFields();

    static void registerInterfaceBuilder();
};

}  // namespace tavren
