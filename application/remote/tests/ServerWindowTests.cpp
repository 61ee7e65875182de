// The open-server window against a loopback WebDAV server and a private Secret Service: the server form's rules, the
// saved list with its keychain items, connecting (a wrong password, a login that ends after Cancel), the lazy column
// browser with its ordering and Reload, and the Open button.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "application/foundation/ModalWindow.h"
#include "application/foundation/Settings.h"
#include "application/remote/OpenServerViewController.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextLayout.h"
#include "platform/network/Socket.h"
#include "platform/security/Keychain.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/NetworkFileHandle.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/SSHSession.h"
#include "server-framework/tests/servers/TestServers.h"

using namespace platform;
using farshore::FarshoreInfo;
using farshore::FarshoreType;
using farshore::NetworkFileManager;

namespace tavren {
namespace {

bool serverWindowKeychain() {
    static testsupport::SecretServiceSession* session = [] {
        auto* s = new testsupport::SecretServiceSession();
        if (!s->start(testsupport::makeTempDir("secrets"))) ADD_FAILURE() << "no Secret Service: " << s->error();
        return s;
    }();
    return session->error().empty();
}

void typeInto(TextField& field, const std::string& text) {
    field.selectText(nullptr);  // focus: the field edits
    field.setEditedText(text);
    field.endEditing();
}

// A small FTP server inside the test, for listings no real server gives: it takes any login and answers LIST of every
// folder with the lines it was given, over extended passive mode; each control connection is served on a thread of
// its own until the client leaves or the server goes.
// One entry of a WebDAV listing: a folder or a file of 7 bytes.
std::string davEntry(const std::string& href, bool folder) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (folder ? "<D:collection/>" : "") +
           "</D:resourcetype><D:getcontentlength>7</D:getcontentlength></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

class ListingFTPServer {
public:
    explicit ListingFTPServer(std::string listing)
        : listing_(std::move(listing)), control_(TCPListener::listen("127.0.0.1")), data_(TCPListener::listen("127.0.0.1")) {
        accepter_ = std::thread([this] {
            while (!stop_)
                if (auto connection = acceptOn(*control_)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    sessions_.emplace_back([this, c = std::shared_ptr<TCPConnection>(std::move(connection))] { serve(*c); });
                }
        });
    }
    ~ListingFTPServer() {
        stop_ = true;
        accepter_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& session : sessions_) session.join();
    }
    int port() const { return control_->port(); }

private:
    std::unique_ptr<TCPConnection> acceptOn(TCPListener& listener) {
        while (!stop_) {
            pollfd ready{listener.fd(), POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0)
                if (auto connection = listener.accept()) return connection;
        }
        return nullptr;
    }
    static void send(TCPConnection& connection, const std::string& text) {
        std::error_code error;
        connection.sendAll(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 5, error);
    }
    bool readLine(TCPConnection& connection, std::string& pending, std::string& line) {
        while (!stop_) {
            if (auto end = pending.find("\r\n"); end != std::string::npos) {
                line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            pollfd ready{connection.fd(), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            uint8_t buffer[512];
            std::error_code error;
            const long got = connection.receiveSome(buffer, error);
            if (got == 0 || (got < 0 && error && error != std::errc::resource_unavailable_try_again)) return false;
            if (got > 0) pending.append(reinterpret_cast<const char*>(buffer), size_t(got));
        }
        return false;
    }
    void serve(TCPConnection& connection) {
        send(connection, "220 ready\r\n");
        std::string pending, line;
        while (readLine(connection, pending, line)) {
            const std::string command = line.substr(0, line.find(' '));
            if (command == "USER") send(connection, "331 password please\r\n");
            else if (command == "PASS") send(connection, "230 logged in\r\n");
            else if (command == "PWD") send(connection, "257 \"/\"\r\n");
            else if (command == "CWD" || command == "TYPE") send(connection, "250 ok\r\n");
            else if (command == "EPSV")
                send(connection, "229 Entering Extended Passive Mode (|||" + std::to_string(data_->port()) + "|)\r\n");
            else if (command == "LIST") {
                send(connection, "150 here it comes\r\n");
                if (auto data = acceptOn(*data_)) {
                    send(*data, listing_);
                    data->finish();
                }
                send(connection, "226 done\r\n");
            } else if (command == "QUIT") {
                send(connection, "221 bye\r\n");
                return;
            } else send(connection, "502 not here\r\n");
        }
    }
    std::string listing_;
    std::unique_ptr<TCPListener> control_, data_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::thread accepter_;
};

class ServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serverWindowKeychain());
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        app = std::make_shared<Application>();
        Application::setShared(app);
        app->activate();
        menus = std::make_shared<ScriptedMenuPresenter>();
        Menu::setPresenter(menus);
        panels = std::make_shared<ScriptedPanelPresenter>();
        PanelPresenter::set(panels);
        defaults::setFarshoreInfo(*UserDefaults::standard(), {});
        UserDefaults::standard()->set(defaults::storedName(defaults::Key::farshoreBrowserFlags), PlistValue(int64_t(0)));
        window = Window::make(Rect(0, 0, 860, 480), WindowStyleMask::titled);
        controller = OpenServerViewController::make();
        window->setContentView(controller->view());
    }
    void TearDown() override {
        if (controller)
            for (const auto& info : controller->serverList()) {
                NetworkFileManager::shared().close(info);
                info.cleanup();
            }
        NetworkFileManager::shared().setServerInfos({});
        DispatchQueue::drainMain();
        Menu::setPresenter(nullptr);
        PanelPresenter::set(nullptr);
        Application::setShared(nullptr);
    }
    bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            DispatchQueue::drainMain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        DispatchQueue::drainMain();
        return done();
    }
    // Adds a server through "+", the "New Server" menu and the form; the form is filled by `fill` before Add.
    void addServer(const std::string& type, const std::function<void(FarshoreInfoViewController&)>& fill, bool add = true) {
        menus->chooseTitle(type);
        auto segmented = std::make_shared<SegmentedControl>();
        segmented->setSegmentCount(2);
        segmented->setSelectedSegment(0);
        controller->manageServerAction(segmented.get());
        auto form = controller->serverForm();
        ASSERT_TRUE(form);
        ASSERT_TRUE(window->attachedSheet());
        fill(*form);
        if (add) {
            ASSERT_TRUE(form->addButton.lock()->isEnabled());
            form->addButton.lock()->performClick(nullptr);
        } else {
            form->closeAction(nullptr);
        }
        EXPECT_FALSE(window->attachedSheet());
    }
    // The form's login fields: 127.0.0.1 at the port, with the user and password.
    static void fillLogin(FarshoreInfoViewController& form, int port, const std::string& user, const std::string& password) {
        typeInto(*form.hostField.lock(), "127.0.0.1");
        typeInto(*form.port.lock(), std::to_string(port));
        typeInto(*form.username.lock(), user);
        typeInto(*form.password.lock(), password);
    }
    void fillWebDAV(FarshoreInfoViewController& form, const std::string& password, const std::string& title = "") {
        typeInto(*form.hostField.lock(), "127.0.0.1");
        typeInto(*form.port.lock(), std::to_string(webdav.port()));
        typeInto(*form.username.lock(), "viewer");
        typeInto(*form.password.lock(), password);
        if (!title.empty()) typeInto(*form.serverTitle.lock(), title);
    }
    void startWebDAV() {
        std::filesystem::create_directories(served.path() / "season");
        testsupport::writeFile(served.path() / "season" / "e1.mkv", std::string(100, 'e'));
        testsupport::writeFile(served.path() / "a.mkv", std::string(700, 'a'));
        testsupport::writeFile(served.path() / "b.srt", "1\n00:00:01,000 --> 00:00:02,000\nx\n");
        if (!webdav.missing().empty()) GTEST_FAIL() << webdav.missing();
        ASSERT_TRUE(webdav.start(served.path(), "viewer", kPassword)) << webdav.error();
    }
    std::vector<std::string> columnTitles(long column) {
        std::vector<std::string> titles;
        auto browser = controller->browser ? controller->browser->browserView() : nullptr;
        if (!browser) return titles;
        for (long row = 0; row < browser->numberOfRows(column); ++row) titles.push_back(browser->loadedCell(row, column)->title());
        return titles;
    }
    void selectServer(long row) {
        controller->serverListView.lock()->selectRowIndexes(IndexSet{row}, false);
        controller->selectAction(nullptr);
    }
    bool connectAndBrowse(long row) {
        selectServer(row);
        controller->connectAction(nullptr);
        return pumpUntil([&] { return controller->browser && !columnTitles(0).empty(); });
    }

    static constexpr const char* kPassword = "s3cret-Tavren-pw";
    std::shared_ptr<Application> app;
    std::shared_ptr<ScriptedMenuPresenter> menus;
    std::shared_ptr<ScriptedPanelPresenter> panels;
    std::shared_ptr<Window> window;
    std::shared_ptr<OpenServerViewController> controller;
    farshore::testservers::ServedFolder served;
    farshore::testservers::WebDAVServer webdav;
};

TEST(ServerWindowBuilders, EveryBuilderConnectsEveryOutletItNames) {
    OpenServerViewController::registerInterfaceBuilders();
    struct Built {
        const char* name;
        std::shared_ptr<ActionObject> owner;
    };
    const Built built[] = {{OpenServerViewController::interfaceName, OpenServerViewController::make()},
                           {FarshoreInfoViewController::interfaceName, FarshoreInfoViewController::make()},
                           {FarshoreFileBrowser::interfaceName, FarshoreFileBrowser::make()},
                           {FarshoreDetailViewController::interfaceName, FarshoreDetailViewController::make()}};
    for (const auto& b : built) {
        const auto declared = InterfaceBuilder::declaredOutlets(b.name);
        EXPECT_FALSE(declared.empty()) << b.name;
        const auto result = InterfaceBuilder::load(b.name, b.owner);
        for (const auto& outlet : declared)
            EXPECT_NE(std::find(result.connectedOutlets.begin(), result.connectedOutlets.end(), outlet),
                      result.connectedOutlets.end())
                << b.name << " " << outlet;
        EXPECT_TRUE(std::dynamic_pointer_cast<ViewController>(b.owner)->isViewLoaded()) << b.name;
    }
}

TEST(ServerForm, PortTextsAndHostsAreStoredByTheFormsRules) {
    const std::pair<std::string, std::optional<int64_t>> ports[] = {
        {"8080", 8080}, {"21", 21}, {"+21", 21}, {"-5", -5}, {"0", 0}, {"21a", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"2 1", std::nullopt}};
    for (const auto& [text, port] : ports) EXPECT_EQ(FarshoreInfoViewController::portFromText(text), port) << text;
    EXPECT_EQ(FarshoreInfoViewController::trimmedFormText(" \t 21 \n"), "21");

    struct HostCase {
        std::string typed;
        FarshoreType type;
        bool https;
        std::string stored;
    };
    const HostCase hosts[] = {
        {"nas.local", FarshoreType::webdav, false, "http://nas.local"},
        {"nas.local", FarshoreType::webdav, true, "https://nas.local"},
        {"https://nas.local", FarshoreType::webdav, false, "http://nas.local"},
        {" http://nas.local ", FarshoreType::webdav, true, "https://nas.local"},
        {"", FarshoreType::webdav, false, "http://"},
        {"HTTPS://nas.local", FarshoreType::webdav, false, "http://HTTPS://nas.local"},  // the scheme is case-sensitive
        {" https://nas.local ", FarshoreType::ftp, false, "https://nas.local"},
        {"nas.local", FarshoreType::smb, true, "nas.local"},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(FarshoreInfoViewController::storedHost(c.typed, c.type, c.https), c.stored) << c.typed;
}

TEST_F(ServerWindowTest, TheFormLaysItselfOutByTypeAndWritesThePasswordToTheKeychainAsItIsTyped) {
    FarshoreInfo edited(FarshoreType::webdav);
    edited.host = "https://nas.local";
    auto form = FarshoreInfoViewController::make();
    form->serverInfo = edited;
    ASSERT_TRUE(form->view());
    EXPECT_EQ(form->title(), "WebDAV");
    EXPECT_EQ(form->serverTypeButton.lock()->itemTitles(), (std::vector<std::string>{"FTP", "SFTP", "SMB", "WebDAV"}));
    EXPECT_EQ(form->hostField.lock()->stringValue(), "nas.local");
    EXPECT_EQ(form->httpsButton.lock()->state(), 1);
    EXPECT_FALSE(form->httpsButton.lock()->isHidden());
    const double webdavUserY = form->username.lock()->frame().minY();

    // To SMB: the check box goes, the gap closes, the host shows its scheme, Add waits for a share name.
    form->serverTypeButton.lock()->selectItemWithTitle("SMB");
    form->protocolDidChange(form->serverTypeButton.lock().get());
    EXPECT_EQ(form->serverInfo->type, FarshoreType::smb);
    EXPECT_TRUE(form->httpsButton.lock()->isHidden());
    EXPECT_EQ(form->username.lock()->frame().minY(), webdavUserY + 22);
    EXPECT_EQ(form->hostField.lock()->stringValue(), "https://nas.local");
    EXPECT_EQ(form->directoryTextField.lock()->placeholderString(), "(Required)");
    EXPECT_FALSE(form->addButton.lock()->isEnabled());
    typeInto(*form->baseDir.lock(), " media ");
    EXPECT_EQ(form->serverInfo->baseDir, "media");
    EXPECT_TRUE(form->addButton.lock()->isEnabled());
    form->protocolDidChange(form->serverTypeButton.lock().get());  // the same type again moves nothing
    EXPECT_EQ(form->username.lock()->frame().minY(), webdavUserY + 22);

    // SFTP shows the key-file row; a chosen key file goes when the type changes and does not come back.
    form->serverTypeButton.lock()->selectItemWithTitle("SFTP");
    form->protocolDidChange(form->serverTypeButton.lock().get());
    EXPECT_FALSE(form->keyFileButton.lock()->isHidden());
    form->serverInfo->keyFile = URL::fileURL("/tmp/id_ed25519");
    form->serverTypeButton.lock()->selectItemWithTitle("FTP");
    form->protocolDidChange(form->serverTypeButton.lock().get());
    EXPECT_TRUE(form->keyFileButton.lock()->isHidden());
    EXPECT_FALSE(form->serverInfo->keyFile);

    // Fields by tag; a title of spaces is no title.
    typeInto(*form->serverTitle.lock(), "   ");
    EXPECT_FALSE(form->serverInfo->title);
    typeInto(*form->port.lock(), " 21 ");
    EXPECT_EQ(form->serverInfo->port, 21);
    typeInto(*form->port.lock(), "21a");
    EXPECT_FALSE(form->serverInfo->port);

    // The password reaches the keychain while it is typed, never the record; emptying it deletes the item.
    typeInto(*form->password.lock(), "typed-pw");
    EXPECT_EQ(Keychain(farshore::kKeychainService).password(form->serverInfo->identifier), "typed-pw");
    typeInto(*form->password.lock(), "");
    KeychainStatus status;
    EXPECT_FALSE(Keychain(farshore::kKeychainService).password(form->serverInfo->identifier, &status));
    EXPECT_EQ(status, KeychainStatus::notFound);
}

TEST_F(ServerWindowTest, ServersAreAddedEditedAndRemovedWithTheirKeychainItems) {
    // Closing the form keeps nothing in the list.
    addServer("FTP", [](FarshoreInfoViewController& form) { typeInto(*form.hostField.lock(), "ftp.local"); }, false);
    EXPECT_TRUE(controller->serverList().empty());
    EXPECT_TRUE(defaults::farshoreInfo(*UserDefaults::standard()).empty());

    addServer("FTP", [](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "ftp.local");
        typeInto(*form.password.lock(), "one");
    });
    addServer("WebDAV", [](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "dav.local");
        typeInto(*form.serverTitle.lock(), "Shelf");
        typeInto(*form.password.lock(), "two");
    });
    addServer("SMB", [](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "smb.local");
        typeInto(*form.baseDir.lock(), "media");
        typeInto(*form.password.lock(), "three");
    });
    addServer("SFTP", [](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "ssh.local");
        typeInto(*form.password.lock(), "four");
    });
    auto table = controller->serverListView.lock();
    ASSERT_EQ(controller->serverList().size(), 4u);
    EXPECT_EQ(table->numberOfRows(), 4);
    EXPECT_EQ(table->selectedRow(), -1);  // a new row is not selected
    EXPECT_EQ(controller->serverList()[1].host, "http://dav.local");
    EXPECT_EQ(defaults::farshoreInfo(*UserDefaults::standard()), controller->serverList());
    EXPECT_EQ(NetworkFileManager::shared().serverInfos(), controller->serverList());
    auto rowText = [&](long row) {
        auto cell = std::dynamic_pointer_cast<TableCellView>(controller->viewFor(*table, nullptr, row));
        return cell ? cell->textField->stringValue() : std::string("(none)");
    };
    EXPECT_EQ(rowText(0), "ftp.local");  // the host until a title is entered
    EXPECT_EQ(rowText(1), "Shelf");
    EXPECT_TRUE(rowText(4) == "(none)");

    // Details show the selected server; editing replaces its record and refreshes them.
    selectServer(2);
    ASSERT_TRUE(controller->detail);
    EXPECT_EQ(controller->detail->baseDirLabel.lock()->stringValue(), "Share Name");
    EXPECT_EQ(controller->detail->portView.lock()->stringValue(), "(default)");
    controller->editServerAction(nullptr);
    auto form = controller->serverForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->password.lock()->stringValue(), "three");
    typeInto(*form->port.lock(), "4445");
    form->addAction(nullptr);
    EXPECT_EQ(controller->serverList()[2].port, 4445);
    EXPECT_EQ(controller->detail->portView.lock()->stringValue(), "4445");
    EXPECT_EQ(defaults::farshoreInfo(*UserDefaults::standard())[2].port, 4445);

    // Removing three: all three go with their keychain items; the one left keeps its password.
    const auto before = controller->serverList();
    table->selectRowIndexes(IndexSet{0, 2, 3}, false);
    panels->answerAlert(1);
    controller->removeServerAction(nullptr);
    ASSERT_EQ(controller->serverList().size(), 1u);
    EXPECT_EQ(controller->serverList()[0].identifier, before[1].identifier);
    EXPECT_EQ(defaults::farshoreInfo(*UserDefaults::standard()), controller->serverList());
    for (size_t i : {0u, 2u, 3u}) EXPECT_FALSE(before[i].getPassword()) << i;
    EXPECT_EQ(before[1].getPassword(), "two");
    ASSERT_FALSE(panels->shown().empty());
    EXPECT_EQ(panels->shown().back().text, "Do you want to remove the server from the list?");
    EXPECT_FALSE(controller->detail);

    // Cancel on the question removes nothing.
    table->selectRowIndexes(IndexSet{0}, false);
    panels->answerAlert(0);
    controller->removeServerAction(nullptr);
    EXPECT_EQ(controller->serverList().size(), 1u);
}

TEST_F(ServerWindowTest, AWrongPasswordShowsTheErrorAndCloseDropsTheClient) {
    startWebDAV();
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillWebDAV(form, "not-the-password"); });
    selectServer(0);
    controller->connectAction(nullptr);
    auto sheet = controller->connectingSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->informative->stringValue(), "Connecting...");
    EXPECT_EQ(sheet->message->stringValue(), "http://127.0.0.1");
    ASSERT_TRUE(pumpUntil([&] { return sheet->button->title() == "Close"; }));
    EXPECT_NE(sheet->informative->stringValue(), "Connecting...");
    EXPECT_EQ(sheet->informative->stringValue().find("not-the-password"), std::string::npos);
    sheet->button->performClick(nullptr);
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_FALSE(NetworkFileManager::shared().serverClient(controller->serverList()[0], false));
    EXPECT_FALSE(controller->browser);
    EXPECT_TRUE(controller->detail);
}

TEST_F(ServerWindowTest, ALoginThatEndsAfterCancelIsIgnored) {
    startWebDAV();
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillWebDAV(form, kPassword); });
    selectServer(0);
    webdav.process().signalGroup(SIGSTOP);  // the server answers nothing until it is continued
    controller->connectAction(nullptr);
    auto client = NetworkFileManager::shared().serverClient(controller->serverList()[0], false);
    ASSERT_TRUE(client);
    auto sheet = controller->connectingSheet();
    ASSERT_TRUE(sheet);
    sheet->button->performClick(nullptr);
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_FALSE(NetworkFileManager::shared().serverClient(controller->serverList()[0], false));
    webdav.process().signalGroup(SIGCONT);
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }));
    pumpUntil([] { return false; }, 0.3);
    EXPECT_FALSE(controller->browser);  // no browser over the dropped client
    EXPECT_TRUE(controller->detail);
}

// An FTP server that takes the connection and never greets: Connect shows its sheet at once, the window stays
// responsive, and Cancel ends the sheet and drops the client while the login still waits.
TEST_F(ServerWindowTest, ConnectingToASilentServerShowsItsSheetAtOnceAndCancelEndsIt) {
    auto silent = TCPListener::listen("127.0.0.1", 0);  // connections wait in its backlog; nothing is ever sent
    addServer("FTP", [&](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "127.0.0.1");
        typeInto(*form.port.lock(), std::to_string(silent->port()));
        typeInto(*form.username.lock(), "viewer");
        typeInto(*form.password.lock(), kPassword);
    });
    selectServer(0);
    // However a login waits, the listener goes away after a few seconds, so a login held on this thread ends too.
    std::atomic<bool> closeNow{false};
    std::thread closer([&] {
        for (int i = 0; i < 40 && !closeNow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        silent.reset();
    });
    const auto started = std::chrono::steady_clock::now();
    controller->connectAction(nullptr);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, 1.0) << "Connect held the main thread";
    auto sheet = controller->connectingSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(window->attachedSheet());
    EXPECT_EQ(sheet->informative->stringValue(), "Connecting...");
    // The main queue keeps running while the login waits.
    bool ran = false;
    DispatchQueue::main()->async([&] { ran = true; });
    DispatchQueue::drainMain();
    EXPECT_TRUE(ran);
    EXPECT_EQ(sheet->button->title(), "Cancel");
    sheet->button->performClick(nullptr);
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_FALSE(NetworkFileManager::shared().serverClient(controller->serverList()[0], false));
    closeNow = true;
    closer.join();
    pumpUntil([] { return false; }, 0.3);
    EXPECT_FALSE(controller->browser);
    EXPECT_TRUE(controller->detail);
}

// Show Hidden Files: the server library keeps names beginning with "." in its listings and the browser shows them
// while the setting is on (stored with the other flags); the menu item turns it off again.
TEST_F(ServerWindowTest, ShowHiddenFilesShowsTheDotFilesOfTheListing) {
    testsupport::writeFile(served.path() / ".hidden.mkv", std::string(10, 'h'));
    startWebDAV();
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillWebDAV(form, kPassword, "Loopback"); });
    ASSERT_TRUE(connectAndBrowse(0));
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"a.mkv", "b.srt", "season"}));
    auto menu = controller->browser->contextMenu();
    ASSERT_EQ(menu->numberOfItems(), 3);
    EXPECT_EQ(menu->itemAt(2)->title(), "Show Hidden Files");
    EXPECT_EQ(menu->itemAt(2)->state(), 0);
    controller->browser->showHiddenFiles(menu->itemAt(2).get());
    EXPECT_EQ(menu->itemAt(2)->state(), 1);
    EXPECT_EQ(UserDefaults::standard()->integer("Tavren_farshoreBrowserFlags"), 2);
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{".hidden.mkv", "a.mkv", "b.srt", "season"}));
    controller->browser->showHiddenFiles(menu->itemAt(2).get());
    EXPECT_EQ(menu->itemAt(2)->state(), 0);
    EXPECT_EQ(UserDefaults::standard()->integer("Tavren_farshoreBrowserFlags"), 0);
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"a.mkv", "b.srt", "season"}));
}

TEST_F(ServerWindowTest, TheBrowserListsLazilyKeepsFoldersOnTopReloadsAndEnablesOpenForMedia) {
    startWebDAV();
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillWebDAV(form, kPassword, "Loopback"); });
    ASSERT_TRUE(connectAndBrowse(0));
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_FALSE(controller->detail);
    auto table = controller->serverListView.lock();
    auto cell = std::dynamic_pointer_cast<TableCellView>(table->viewAt(0, 0, true));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->viewWithTag(3)->isHidden());  // the disconnect control shows for a connected server
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"a.mkv", "b.srt", "season"}));
    auto browser = controller->browser->browserView();
    EXPECT_EQ(browser->loadedCell(0, 0)->image().name(), "FileIcon_MOV");
    EXPECT_EQ(browser->loadedCell(1, 0)->image().name(), "FileIcon_SUB");
    EXPECT_EQ(browser->loadedCell(2, 0)->image().name(), "folder");

    // Opening the folder shows an empty column first, filled once its listing arrives.
    browser->selectRow(2, 0);
    controller->browser->browserSelected(browser.get());
    EXPECT_EQ(browser->numberOfRows(1), 0);
    ASSERT_TRUE(pumpUntil([&] { return browser->numberOfRows(1) == 1; }));
    EXPECT_EQ(columnTitles(1), std::vector<std::string>{"e1.mkv"});
    EXPECT_FALSE(controller->openButton.lock()->isEnabled());  // a folder only

    // Keep Folders on Top: stored, checked, and the folder comes first.
    auto menu = controller->browser->contextMenu();
    controller->browser->foldersOnTop(menu->itemAt(0).get());
    EXPECT_EQ(menu->itemAt(0)->state(), 1);
    EXPECT_EQ(UserDefaults::standard()->integer("Tavren_farshoreBrowserFlags"), 4);
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"season", "a.mkv", "b.srt"}));
    controller->browser->foldersOnTop(menu->itemAt(0).get());
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"a.mkv", "b.srt", "season"}));

    // Reload re-lists the clicked column's folder from the server: while the server is stopped the column stays empty,
    // and it fills again once the server answers.
    browser->selectRow(0, 0);
    browser->setClicked(0, 0);
    // A stop signal takes effect only once the server is scheduled again: on a busy machine it could still answer the
    // Reload's listing after kill() returned, so wait until it is stopped.
    webdav.process().signalGroup(SIGSTOP);
    controller->browser->reloadAction(menu->itemAt(1).get());
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(browser->numberOfRows(0), 0);
    webdav.process().signalGroup(SIGCONT);
    ASSERT_TRUE(pumpUntil([&] { return columnTitles(0).size() == 3; }));
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"a.mkv", "b.srt", "season"}));

    // Open: a subtitle alone leaves it disabled; with a movie beside it, it opens both.
    std::optional<std::vector<URL>> opened;
    controller->openHandler = [&](std::optional<std::vector<URL>> urls) { opened = urls; };
    browser->selectRow(1, 0);
    controller->browser->browserSelected(browser.get());
    EXPECT_FALSE(controller->openButton.lock()->isEnabled());
    browser->selectRowIndexes(IndexSet{0, 1}, 0);
    controller->browser->browserSelected(browser.get());
    EXPECT_TRUE(controller->openButton.lock()->isEnabled());
    const std::string id = controller->serverList()[0].identifier;
    controller->openAction(nullptr);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 2u);
    EXPECT_EQ((*opened)[0].absoluteString(), "tavren-internal://" + id + "/a.mkv");
    EXPECT_EQ((*opened)[1].absoluteString(), "tavren-internal://" + id + "/b.srt");

    // Disconnecting the selected row puts the details back.
    controller->disconnectAction(cell->viewWithTag(3).get());
    EXPECT_FALSE(controller->browser);
    EXPECT_TRUE(controller->detail);
}

// Keep Folders on Top keeps every entry: a file whose name is equivalent to a folder's (a decomposed "é" beside a
// composed one, two names to the server) stays in the column after the folders.
TEST_F(ServerWindowTest, KeepFoldersOnTopKeepsAFileNamedLikeAFolder) {
    const std::string composed = "Caf\xC3\xA9", decomposed = "Cafe\xCC\x81";
    std::filesystem::create_directories(served.path() / composed);
    testsupport::writeFile(served.path() / composed / "inside.mkv", std::string(10, 'i'));
    testsupport::writeFile(served.path() / (decomposed), std::string(20, 'f'));
    testsupport::writeFile(served.path() / "z.mkv", std::string(30, 'z'));
    if (!webdav.missing().empty()) GTEST_FAIL() << webdav.missing();
    ASSERT_TRUE(webdav.start(served.path(), "viewer", kPassword)) << webdav.error();
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillWebDAV(form, kPassword); });
    ASSERT_TRUE(connectAndBrowse(0));
    ASSERT_EQ(columnTitles(0).size(), 3u);
    auto menu = controller->browser->contextMenu();
    controller->browser->foldersOnTop(menu->itemAt(0).get());
    ASSERT_EQ(menu->itemAt(0)->state(), 1);
    const auto titles = columnTitles(0);
    ASSERT_EQ(titles.size(), 3u) << "an entry went missing";
    EXPECT_EQ(titles[0], composed);
    EXPECT_EQ(titles[1], decomposed);
    EXPECT_EQ(titles[2], "z.mkv");
    auto browser = controller->browser->browserView();
    EXPECT_EQ(browser->loadedCell(0, 0)->image().name(), "folder");
    EXPECT_NE(browser->loadedCell(1, 0)->image().name(), "folder");
    // The file is the one chosen and opened, not the folder.
    std::optional<std::vector<URL>> opened;
    controller->openHandler = [&](std::optional<std::vector<URL>> urls) { opened = urls; };
    browser->selectRowIndexes(IndexSet{1, 2}, 0);
    controller->browser->browserSelected(browser.get());
    controller->openAction(nullptr);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 2u);
    EXPECT_FALSE((*opened)[0].hasDirectoryPath()) << (*opened)[0].absoluteString();
}

// A folder clicked again while its listing is on its way is not listed a second time: the first answer (here a failure,
// which leaves the column empty) is the one the column waits for, and a click after it lists the folder again.
TEST_F(ServerWindowTest, AFolderClickedAgainWhileItsListingIsPendingIsListedOnce) {
    const auto& entry = davEntry;
    auto listing = [](const std::string& entries) {
        return farshore::testservers::ScriptedHTTPServer::Response{
            207, "Multi-Status", {{"Content-Type", "application/xml"}},
            "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + entries + "</D:multistatus>"};
    };
    std::atomic<int> folderListings{0};
    farshore::testservers::ScriptedHTTPServer server([&](const farshore::testservers::ScriptedHTTPServer::Request& r) {
        const bool deep = r.headers.count("depth") && r.headers.at("depth") == "1";
        if (r.target == "/season/" && deep && folderListings++ == 0)
            return farshore::testservers::ScriptedHTTPServer::Response{503, "Service Unavailable", {}, ""};
        if (r.target == "/season/") return listing(entry("/season/", true) + entry("/season/e1.mkv", false));
        if (r.target == "/" && deep) return listing(entry("/", true) + entry("/season/", true));
        return listing(entry(r.target, true));
    });
    addServer("WebDAV", [&](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "127.0.0.1");
        typeInto(*form.port.lock(), std::to_string(server.port()));
        typeInto(*form.username.lock(), "viewer");
        typeInto(*form.password.lock(), kPassword);
    });
    ASSERT_TRUE(connectAndBrowse(0));
    ASSERT_EQ(columnTitles(0), std::vector<std::string>{"season"});
    auto browser = controller->browser->browserView();
    browser->selectRow(0, 0);
    controller->browser->browserSelected(browser.get());
    browser->selectRow(0, 0);
    controller->browser->browserSelected(browser.get());
    ASSERT_TRUE(pumpUntil([&] { return folderListings >= 1; }));
    pumpUntil([] { return false; }, 1.0);
    EXPECT_EQ(folderListings, 1);
    EXPECT_EQ(browser->numberOfRows(1), 0);  // the failed listing leaves the column empty

    // Once the failure is back, a click asks again and the folder fills.
    ASSERT_TRUE(pumpUntil([&] {
        browser->selectRow(0, 0);
        return browser->numberOfRows(1) == 1;
    }));
    EXPECT_EQ(columnTitles(1), std::vector<std::string>{"e1.mkv"});
    EXPECT_EQ(folderListings, 2);
}

TEST_F(ServerWindowTest, InAModalWindowOpenAndCancelAnswerWithACodeAndNeverCallTheHandler) {
    struct Case {
        const char* action;
        long code;
    };
    for (const auto& c : {Case{"openAction:", 1}, Case{"cancelAction:", 0}}) {
        auto modalController = OpenServerViewController::make();
        bool called = false;
        modalController->openHandler = [&](std::optional<std::vector<URL>>) { called = true; };
        auto modal = Window::create<ModalWindow>(Rect(0, 0, 860, 480), WindowStyleMask::titled);
        modal->setContentView(modalController->view());
        DispatchQueue::main()->async([&] { modalController->tryToPerform(c.action, nullptr); });
        EXPECT_EQ(app->runModal(modal), c.code) << c.action;
        EXPECT_FALSE(called) << c.action;
        EXPECT_FALSE(modal->isVisible()) << c.action;
    }
    // In the plain window, Open calls the handler (with nothing: no browser is shown) and closes the window.
    bool called = false;
    std::optional<std::vector<URL>> given{std::vector<URL>{}};
    controller->openHandler = [&](std::optional<std::vector<URL>> urls) {
        called = true;
        given = urls;
    };
    window->makeKeyAndOrderFront(nullptr);
    controller->openAction(nullptr);
    EXPECT_TRUE(called);
    EXPECT_FALSE(given);
    EXPECT_FALSE(window->isVisible());
}

// SFTP through the same window: the form's server logs in with the test account, its folder is browsed, and the
// internal URL Open hands over reads back the file's bytes through the library's file handle.
// A listing the server refuses is told in words, never shown as an empty folder: an SFTP folder its user may not
// read, and a WebDAV folder whose server stopped after its parent was listed.
TEST_F(ServerWindowTest, ARefusedListingIsToldInWords) {
    namespace fs = std::filesystem;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    fs::create_directories(served.path() / "films" / "locked");
    testsupport::writeFile(served.path() / "films" / "locked" / "secret.mkv", "x");
    fs::permissions(served.path() / "films", fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                                                 fs::perms::group_exec, fs::perm_options::add);
    fs::permissions(served.path() / "films" / "locked", fs::perms::owner_all);  // root's only
    fs::remove(farshore::SSHSession::knownHostsPath());
    farshore::testservers::SSHServer sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error() << sshd.missing();
    addServer("SFTP", [&](FarshoreInfoViewController& form) {
        typeInto(*form.hostField.lock(), "127.0.0.1");
        typeInto(*form.port.lock(), std::to_string(sshd.port()));
        typeInto(*form.username.lock(), user.name);
        typeInto(*form.password.lock(), user.password);
        typeInto(*form.baseDir.lock(), (served.path() / "films").string());
    });
    startWebDAV();
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillWebDAV(form, kPassword); });

    struct Case {
        long row;
        std::string folder;         // the folder clicked in the first column
        std::function<void()> before;  // done on the server after the first listing
        std::string expected;       // the alert's message
    } cases[] = {
        {0, "locked", [] {}, "The folder “" + (served.path() / "films" / "locked").string() + "” couldn't be listed."},
        {1, "season", [&] { webdav.stop(); }, "The folder “/season” couldn't be listed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_TRUE(connectAndBrowse(c.row));
        const auto titles = columnTitles(0);
        const auto at = std::find(titles.begin(), titles.end(), c.folder);
        ASSERT_NE(at, titles.end());
        c.before();
        const size_t shown = panels->shown().size();
        auto browser = controller->browser->browserView();
        browser->selectRow(long(at - titles.begin()), 0);
        controller->browser->browserSelected(browser.get());
        ASSERT_TRUE(pumpUntil([&] { return panels->shown().size() > shown; })) << "the failure went unsaid";
        const auto& alert = panels->shown().back();
        EXPECT_EQ(alert.kind, "alert");
        EXPECT_TRUE(alert.asSheet);
        EXPECT_EQ(alert.text, c.expected);
        EXPECT_FALSE(alert.informative.empty());  // the server library's own words
        EXPECT_EQ(browser->numberOfRows(1), 0);
    }
}

// A refused login is told whole and in words in the connecting sheet: an SFTP server whose host key changed (the
// reason is long: what happened, why the connection stopped, what to do) and an FTP server refusing the password.
// Every character of the reason is laid out inside the shown field, which stays below the sheet's title and inside
// the sheet.
TEST_F(ServerWindowTest, ARefusedLoginIsToldWholeAndInWordsInItsSheet) {
    namespace fs = std::filesystem;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    fs::remove(farshore::SSHSession::knownHostsPath());
    farshore::testservers::SSHServer sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error() << sshd.missing();
    farshore::testservers::FTPServer ftpd;
    ASSERT_TRUE(ftpd.start(served.path())) << ftpd.error() << ftpd.missing();
    addServer("SFTP", [&](FarshoreInfoViewController& form) { fillLogin(form, sshd.port(), user.name, user.password); });
    addServer("FTP", [&](FarshoreInfoViewController& form) { fillLogin(form, ftpd.port(), user.name, "not-the-password"); });
    // The SFTP server is known once, then comes back with another key.
    selectServer(0);
    controller->connectAction(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->browser != nullptr; }));
    auto cell = std::dynamic_pointer_cast<TableCellView>(controller->serverListView.lock()->viewAt(0, 0, true));
    ASSERT_TRUE(cell);
    controller->disconnectAction(cell->viewWithTag(3).get());
    ASSERT_TRUE(sshd.restart(true)) << sshd.error();

    const struct {
        long row;
        std::string begins;  // the reason's first words
        std::string says;    // words it must hold
    } cases[] = {
        {0, "The host key of ", "If the server's key was changed on purpose, remove its line from "},
        {1, "The server refused the user name or password", "530"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begins);
        selectServer(c.row);
        controller->connectAction(nullptr);
        auto sheet = controller->connectingSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(pumpUntil([&] { return sheet->button->title() == "Close"; }));
        const std::string reason = sheet->informative->stringValue();
        EXPECT_EQ(reason.rfind(c.begins, 0), 0u) << reason;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
        EXPECT_EQ(reason.find("not-the-password"), std::string::npos);
        // Laid out as the field draws it: within its width, inside its frame, each line kept.
        const auto& field = *sheet->informative;
        const Rect frame = field.frame();
        const double inset = field.isBezeled() || field.isBordered() ? 3 : 2;
        const auto laid = TextFrame::make(AttributedString::fromUtf8(reason, field.textFieldCell()->textAttributes()),
                                          frame.insetBy(inset, 0));
        ASSERT_FALSE(laid.lines().empty());
        EXPECT_EQ(laid.lines().back().range.end(), AttributedString::fromUtf8(reason).length()) << reason;
        EXPECT_FALSE(field.textFieldCell()->usesSingleLineMode());
        EXPECT_LE(frame.maxY(), sheet->message->frame().minY());
        EXPECT_LE(sheet->message->frame().maxY(), sheet->window->contentView()->frame().height());
        EXPECT_GE(frame.minY(), sheet->button->frame().maxY());
        sheet->button->performClick(nullptr);
        EXPECT_FALSE(window->attachedSheet());
    }
}

// A WebDAV answer that names files outside the listed folder (another folder's, a grandchild's, one walking out
// with "..", one of the same path on another host is still listed by its path) or names no file a person could
// recognise (a NUL, a line break, ".") shows only the folder's own children.
TEST_F(ServerWindowTest, AWebDAVFolderShowsOnlyItsOwnChildren) {
    const auto& item = davEntry;
    const std::string listing = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + item("/", true) +
                                item("/films/", true) + item("/a.mp4", false) + item("/my%20film.mkv", false) +
                                item("/other/b.mp4", false) + item("/films/c.mp4", false) +
                                item("/a/../../d.mp4", false) + item("/x%00y.mp4", false) +
                                item("/new%0Aline.mp4", false) + item("/./", true) + "</D:multistatus>";
    farshore::testservers::ScriptedHTTPServer dav([&](const farshore::testservers::ScriptedHTTPServer::Request&) {
        return farshore::testservers::ScriptedHTTPServer::Response{
            207, "Multi-Status", {{"Content-Type", "application/xml"}}, listing};
    });
    addServer("WebDAV", [&](FarshoreInfoViewController& form) { fillLogin(form, dav.port(), "viewer", kPassword); });
    ASSERT_TRUE(connectAndBrowse(0));
    auto titles = columnTitles(0);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"a.mp4", "films", "my film.mkv"}));
}

// Names on an FTP server that a listing's lines break apart or that are no UTF-8 are shown as a person can recognise
// them: bytes that are no UTF-8 with the replacement mark, a line break (also one the name begins with) as its
// visible symbol. The one that is no UTF-8 opens, asked for as the server spells it; one whose name holds a line break
// cannot go into an FTP command, and Open says so in words, keeping the window.
TEST_F(ServerWindowTest, FTPNamesOfEveryKindAreShownAndThoseThatCannotBeAskedForAreToldInWords) {
    namespace fs = std::filesystem;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    const std::vector<std::string> names = {"plain.mp4", "new\nline.mp4", "\r\nfirst.mp4", "\xFF\xFE.mp4"};
    for (const auto& name : names) {
        testsupport::writeFile(served.path() / name, "bytes of " + name);
        fs::permissions(served.path() / name, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    }
    farshore::testservers::FTPServer ftpd;
    ASSERT_TRUE(ftpd.start(served.path())) << ftpd.error() << ftpd.missing();
    addServer("FTP", [&](FarshoreInfoViewController& form) { fillLogin(form, ftpd.port(), user.name, user.password); });
    ASSERT_TRUE(connectAndBrowse(0));
    auto titles = columnTitles(0);
    std::sort(titles.begin(), titles.end());
    std::vector<std::string> expected = {"new\u240Aline.mp4", "plain.mp4", "\u240Afirst.mp4", "\uFFFD\uFFFD.mp4"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(titles, expected);

    auto browser = controller->browser->browserView();
    auto rowOf = [&](const std::string& title) {
        for (long row = 0; row < browser->numberOfRows(0); ++row)
            if (browser->loadedCell(row, 0)->title() == title) return row;
        return -1L;
    };
    std::optional<std::vector<URL>> opened;
    controller->openHandler = [&](std::optional<std::vector<URL>> urls) { opened = urls; };
    // The name that is no UTF-8 opens and reads back the file's own bytes.
    const long beyond = rowOf("\uFFFD\uFFFD.mp4");
    ASSERT_GE(beyond, 0);
    browser->selectRow(beyond, 0);
    controller->browser->browserSelected(browser.get());
    controller->openAction(nullptr);
    ASSERT_TRUE(opened && opened->size() == 1);
    auto client = NetworkFileManager::shared().serverClient(controller->serverList()[0], false);
    ASSERT_TRUE(client);
    auto file = client->open(opened->front().path());
    ASSERT_TRUE(file) << opened->front().absoluteString();
    auto bytes = client->read(file, 0, 100);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "bytes of \xFF\xFE.mp4");
    client->close(file);

    // The window stays (a kept window closes on Open): make it visible again for the next case.
    window->makeKeyAndOrderFront(nullptr);
    opened.reset();
    const size_t shown = panels->shown().size();
    const long broken = rowOf("new\u240Aline.mp4");
    ASSERT_GE(broken, 0);
    browser->selectRow(broken, 0);
    controller->browser->browserSelected(browser.get());
    controller->openAction(nullptr);
    EXPECT_FALSE(opened);
    ASSERT_GT(panels->shown().size(), shown) << "the refusal went unsaid";
    const auto& alert = panels->shown().back();
    EXPECT_EQ(alert.text, "“new\u240Aline.mp4” can't be opened from this FTP server.");
    EXPECT_EQ(alert.informative,
              "Its name holds a line break or another control character, which can't be sent to an FTP server safely.");
    EXPECT_TRUE(alert.asSheet);
}

// A listed name that would walk out of its folder ("a/../../b.mp4") is no file of that folder: it is not shown, so no
// Open can reach a file elsewhere under the folder's name.
TEST_F(ServerWindowTest, AnFTPNameThatWalksOutOfItsFolderIsNotShown) {
    ListingFTPServer ftpd("-rw-r--r--   1 ftp ftp 7 Dec 29 05:00 a/../../b.mp4\r\n"
                          "-rw-r--r--   1 ftp ftp 7 Dec 29 05:00 ok.mp4\r\n");
    addServer("FTP", [&](FarshoreInfoViewController& form) { fillLogin(form, ftpd.port(), "viewer", kPassword); });
    ASSERT_TRUE(connectAndBrowse(0));
    EXPECT_EQ(columnTitles(0), std::vector<std::string>{"ok.mp4"});
}

TEST_F(ServerWindowTest, AnSFTPServerAddedThroughTheFormIsBrowsedAndItsChosenFileReadsBack) {
    namespace fs = std::filesystem;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    fs::create_directories(served.path() / "films");
    farshore::testservers::writePatternFile(served.path() / "films" / "movie.mkv", 300000);
    testsupport::writeFile(served.path() / "films" / "movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    for (const auto& path : {served.path() / "films", served.path() / "films" / "movie.mkv", served.path() / "films" / "movie.srt"})
        fs::permissions(path, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    fs::permissions(served.path() / "films", fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    fs::remove(farshore::SSHSession::knownHostsPath());
    farshore::testservers::SSHServer sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error() << sshd.missing();

    addServer("SFTP", [&](FarshoreInfoViewController& form) {
        EXPECT_FALSE(form.keyFileButton.lock()->isHidden());
        typeInto(*form.hostField.lock(), "127.0.0.1");
        typeInto(*form.port.lock(), std::to_string(sshd.port()));
        typeInto(*form.username.lock(), user.name);
        typeInto(*form.password.lock(), user.password);
        typeInto(*form.baseDir.lock(), (served.path() / "films").string());
    });
    ASSERT_TRUE(connectAndBrowse(0));
    EXPECT_EQ(columnTitles(0), (std::vector<std::string>{"movie.mkv", "movie.srt"}));
    auto browser = controller->browser->browserView();
    browser->selectRow(0, 0);
    controller->browser->browserSelected(browser.get());
    ASSERT_TRUE(controller->openButton.lock()->isEnabled());
    std::optional<std::vector<URL>> opened;
    controller->openHandler = [&](std::optional<std::vector<URL>> urls) { opened = urls; };
    controller->openAction(nullptr);
    ASSERT_TRUE(opened && opened->size() == 1);
    EXPECT_EQ(opened->front().scheme(), "tavren-internal");
    EXPECT_EQ(*opened->front().host(), controller->serverList()[0].identifier);

    auto handle = farshore::NetworkFileHandle::make(opened->front());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->open());
    EXPECT_EQ(handle->size(), 300000);
    auto bytes = handle->read(123456, 4096);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), farshore::testservers::patternBytes(123456, 4096));
    handle->close();
}

}  // namespace
}  // namespace tavren
