#pragma once
// The open-server window's content: the saved servers (FTP, SFTP, SMB, WebDAV) in a table on the left, and on the
// right either the selected server's details or, once connected, a browser over its files. Servers are added and
// edited in the server form (a sheet); Connect logs in behind a "Connecting..." sheet; Open hands the chosen files'
// internal URLs to `openHandler`.
//
// The list is stored whole in the setting "Tavren_farshoreInfo" after every change and handed to the server
// library's manager, which owns the live connections. Passwords never pass through here: the form writes them to the
// keychain, and removing a server deletes its keychain item.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/remote/FarshoreFileBrowser.h"
#include "application/remote/FarshoreInfoViewController.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Window.h"
#include "server-framework/FarshoreInfo.h"

namespace tavren {

class OpenServerViewController : public platform::ViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public FarshoreFileBrowserDelegate {
public:
    static constexpr const char* interfaceName = "OpenServerViewController";
    static std::shared_ptr<OpenServerViewController> make();
    std::string className() const override { return "OpenServerViewController"; }

    std::function<void(std::optional<std::vector<platform::URL>>)> openHandler;
    std::weak_ptr<platform::TableView> serverListView;
    std::weak_ptr<platform::View> browserBaseView;
    std::weak_ptr<platform::Button> openButton;
    std::shared_ptr<FarshoreFileBrowser> browser;
    std::shared_ptr<FarshoreDetailViewController> detail;
    // Read from the setting on first use.
    std::vector<farshore::FarshoreInfo>& serverList();

    // The sheet shown while a server connects: its texts and its one button (tag 0), for whoever looks at it.
    struct ConnectingSheet {
        std::shared_ptr<platform::Window> window;
        std::shared_ptr<platform::TextField> message;
        std::shared_ptr<platform::TextField> informative;
        std::shared_ptr<platform::Button> button;
    };
    std::shared_ptr<ConnectingSheet> connectingSheet() const { return connecting_; }
    // The form of the add or edit sheet in progress, or none.
    std::shared_ptr<FarshoreInfoViewController> serverForm() const { return form_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override { updateServerPane(); }
    void manageServerAction(platform::Object* sender);
    void addServerAction(platform::Object* sender);
    void addServerMenuAction(platform::Object* sender);
    void editServerAction(platform::Object* sender);
    void removeServerAction(platform::Object* sender);
    void selectAction(platform::Object* sender);
    void connectAction(platform::Object* sender);
    void disconnectAction(platform::Object* sender);
    void cancelAction(platform::Object* sender);
    void openAction(platform::Object* sender);
    void updateServerPane();
    bool isConnected(const farshore::FarshoreInfo& info) const;

    // Table.
    long numberOfRows(platform::TableView&) override;
    std::any objectValue(platform::TableView&, platform::TableColumn*, long row) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn*, long row) override;
    // Browser.
    void fileBrowserSelectionDidChange() override;
    void fileBrowserListingDidFail(const std::string& folder, const std::string& reason) override;

    static void registerInterfaceBuilders();
    // The window the controller lives in, made on first use and kept for the process: list, pane and connections
    // survive from one visit to the next. Each call brings it to the front and makes it key.
    static std::shared_ptr<OpenServerViewController> showWindow(
        std::function<void(std::optional<std::vector<platform::URL>>)> openHandler);
    // The kept window's controller, if it was made.
    static std::shared_ptr<OpenServerViewController> shownController();

private:
    std::optional<farshore::FarshoreInfo> selectedRecord() const;
    void storeServerList();
    void clearPane();
    void showBrowser(const farshore::FarshoreClientPtr& client, long row);
    void showDetail(const farshore::FarshoreInfo& info);
    void beginServerForm(farshore::FarshoreInfo record, std::function<void(long, const std::shared_ptr<FarshoreInfoViewController>&)> done);
    std::shared_ptr<platform::Window> ownWindow() const;

    std::optional<std::vector<farshore::FarshoreInfo>> serverList_;
    std::shared_ptr<ConnectingSheet> connecting_;
    std::shared_ptr<FarshoreInfoViewController> form_;
};

}  // namespace tavren
