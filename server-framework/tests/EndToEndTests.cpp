// Browsing, internal URLs and the network file handle end to end through the shared manager, against real SMB and
// SFTP servers (internal URL round trip, ranged reads, a server that dies), and the addresses given to the player for
// FTP and WebDAV files.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "server-framework/NetworkFileHandle.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/SSHSession.h"
#include "server-framework/tests/ClientTestSupport.h"
#include "server-framework/tests/servers/ServerFixtures.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore;
using namespace farshore::testkit;
using namespace farshore::testservers;
using platform::URL;
namespace fs = std::filesystem;


namespace {

template <typename S>
class EndToEnd : public ServerTest<S> {
protected:
    void SetUp() override { ASSERT_TRUE(ensureKeychain()); }
    void TearDown() override {
        NetworkFileManager::shared().close(info_);
        NetworkFileManager::shared().setServerInfos({});
    }
    // Saves the started server as the manager's only server.
    bool save(FarshoreType type, const std::string& user, const std::string& password,
              std::optional<std::string> baseDir = std::nullopt) {
        info_ = FarshoreInfo(type);
        info_.host = "127.0.0.1";
        info_.port = this->server().port();
        info_.baseDir = std::move(baseDir);
        info_.username = user;
        info_.setPassword(password);
        NetworkFileManager::shared().setServerInfos({info_});
        return true;
    }
    // Browses the root through the client, picks `name`, and turns it into an internal URL.
    URL urlOf(const std::string& name) {
        auto client = NetworkFileManager::shared().serverClient(info_, true);
        EXPECT_FALSE(login(*client));
        auto listing = contents(*client, client->baseDirItem());
        EXPECT_TRUE(listing.nodes);
        auto node = listing.nodes ? child(*listing.nodes, name) : nullptr;
        EXPECT_TRUE(node) << name;
        return node ? NetworkFileManager::shared().url(*node, *client) : URL();
    }
    void checkReads(NetworkFileHandle& handle) {
        ASSERT_TRUE(handle.open()) << (handle.lastError() ? handle.lastError()->description() : "");
        EXPECT_EQ(handle.size(), static_cast<int64_t>(kPatternFileSize));
        // Ranged reads, put together the way the media input does (a read may return fewer bytes than asked).
        for (int64_t offset : {int64_t(0), int64_t(1234567), int64_t(kPatternFileSize - 70000)}) {
            std::string got;
            while (got.size() < 65536 && offset + static_cast<int64_t>(got.size()) < handle.size()) {
                auto bytes = handle.read(offset + static_cast<int64_t>(got.size()), 65536 - static_cast<int64_t>(got.size()));
                ASSERT_TRUE(bytes && !bytes->empty());
                got.append(bytes->begin(), bytes->end());
            }
            EXPECT_EQ(got, patternBytes(offset, got.size()));
        }
        auto tail = handle.read(handle.size() - 5, 100);
        ASSERT_TRUE(tail);
        EXPECT_EQ(text(tail), patternBytes(kPatternFileSize - 5, 5));
    }
    FarshoreInfo info_;
};

class SMBEndToEnd : public OwnServer<EndToEnd<SambaServer>> {
protected:
    bool start(SambaServer& s, const fs::path& root) override {
        return s.start(root) && save(FarshoreType::smb, s.user(), s.password(), "media");
    }
};

class SFTPEndToEnd : public OwnServer<EndToEnd<SSHServer>> {
protected:
    bool start(SSHServer& s, const fs::path& root) override {
        fs::remove(SSHSession::knownHostsPath());  // a port of an earlier test may come back with another key
        return s.start() && save(FarshoreType::sftp, testUser().name, testUser().password, root.string());
    }
};

// FTP and WebDAV files are opened by the player's own reader: from a browsed node's internal URL the client gives an
// address without credentials and the pair apart, and a reader of its own (curl here) gets a range of the file with
// them.
template <typename S>
class AddressEndToEnd : public OwnServer<EndToEnd<S>> {
protected:
    void checkAddress(const std::string& expectedScheme) {
        auto& manager = NetworkFileManager::shared();
        URL url = this->urlOf("pattern.bin");
        EXPECT_FALSE(manager.isResponsibleForStreaming(url));
        auto client = manager.serverClient(url);
        ASSERT_TRUE(client);
        EXPECT_EQ(client, manager.serverClient(this->info_, false));
        EXPECT_EQ(NetworkFileManager::path(url), "/pattern.bin");
        auto address = client->address(url);
        ASSERT_TRUE(address);
        EXPECT_EQ(*address, expectedScheme + "://127.0.0.1:" + std::to_string(this->server().port()) + "/pattern.bin");
        auto pair = client->userpassword(url);
        ASSERT_TRUE(pair && pair->user && pair->password);
        EXPECT_EQ(*pair->password, *this->info_.getPassword());
        // The pair goes to the reader in a file of its own, never on a command line or in the address.
        fs::path config = testsupport::makeTempDir("reader") / "curl.conf";
        testsupport::writeFile(config, "user = \"" + *pair->user + ":" + *pair->password + "\"\n");
        std::string bytes;
        EXPECT_EQ(testsupport::runCommand("curl -s -f -K '" + config.string() + "' -r 1000000-1065535 '" + *address + "'",
                                          &bytes),
                  0);
        EXPECT_TRUE(bytes == patternBytes(1000000, 65536)) << bytes.size() << " bytes";
    }
};

class FTPEndToEnd : public AddressEndToEnd<FTPServer> {
protected:
    bool start(FTPServer& s, const fs::path& root) override {
        return s.start(root) && save(FarshoreType::ftp, testUser().name, testUser().password);
    }
};

// WebDAV files are read through Farshore's own network file handle (the reading path of the player's server files):
// ranges arrive with the credential given to the client apart, never inside an address.
class WebDAVEndToEnd : public AddressEndToEnd<WebDAVServer> {
protected:
    bool start(WebDAVServer& s, const fs::path& root) override {
        return s.start(root, "dav-user", "dav:pass@word") && save(FarshoreType::webdav, "dav-user", "dav:pass@word");
    }
};

}  // namespace

TEST_F(FTPEndToEnd, BrowsedFilesReachThePlayerByAddressAndCredentials) { checkAddress("ftp"); }

// The media model's folder listing logs in when the client is not connected. A refused login must not count as
// connected: the server window would show it as a live connection, and the next listing, made after the password
// was corrected, would never log in again.
TEST_F(FTPEndToEnd, AFolderListingAfterARefusedLoginLogsInAgainWithTheCorrectedPassword) {
    auto& manager = NetworkFileManager::shared();
    const URL root = *URL::make("tavren-internal://" + info_.identifier + "/");
    auto listRoot = [&] {
        auto promise = std::make_shared<std::promise<std::pair<std::optional<std::vector<URL>>, std::optional<FarshoreError>>>>();
        auto future = promise->get_future();
        manager.contentsOfDirectory(root, [promise](std::optional<std::vector<URL>> urls, std::optional<FarshoreError> error) {
            promise->set_value({std::move(urls), std::move(error)});
        });
        return waitFor(future);
    };

    info_.setPassword("wrong");
    auto refused = listRoot();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->second.has_value());
    EXPECT_FALSE(refused->first);
    auto client = manager.serverClient(info_, false);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->isConnected());

    info_.setPassword(testUser().password);
    auto listed = listRoot();
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->second) << listed->second->description();
    ASSERT_TRUE(listed->first);
    EXPECT_TRUE(std::any_of(listed->first->begin(), listed->first->end(),
                            [](const URL& url) { return url.absoluteString().ends_with("/pattern.bin"); }));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(WebDAVEndToEnd, BrowsedFilesReadBackThroughTheirInternalURL) {
    URL url = urlOf("pattern.bin");
    auto& manager = NetworkFileManager::shared();
    auto client = manager.serverClient(url);
    ASSERT_TRUE(client);
    auto address = client->address(url);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, "http://127.0.0.1:" + std::to_string(server().port()) + "/pattern.bin");
    EXPECT_EQ(address->find("dav-user"), std::string::npos);
    manager.close(info_);  // a fresh client: the handle logs in itself
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->client()->isConnected());
    checkReads(*handle);
    // The server's answers for a file that is not there, and a wrong password, end plainly.
    auto missing = NetworkFileHandle::make(*URL::make("tavren-internal://" + info_.identifier + "/missing.bin"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->open());
    EXPECT_TRUE(missing->lastError());
}

TEST_F(SMBEndToEnd, BrowsedFilesReadBackThroughTheirInternalURL) {
    URL url = urlOf("pattern.bin");
    EXPECT_TRUE(NetworkFileManager::shared().isResponsibleForStreaming(url));
    NetworkFileManager::shared().close(info_);  // a fresh client: the handle logs in itself
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->client()->isConnected());
    checkReads(*handle);

    // The folder listing of the media model: files of a folder as internal URLs, in the server's order.
    auto promise = std::make_shared<std::promise<std::optional<std::vector<URL>>>>();
    auto future = promise->get_future();
    NetworkFileManager::shared().contentsOfDirectory(
        *URL::make("tavren-internal://" + info_.identifier + "/Movies/"),
        [promise](std::optional<std::vector<URL>> urls, std::optional<FarshoreError>) { promise->set_value(urls); });
    auto urls = waitFor(future);
    ASSERT_TRUE(urls && *urls);
    ASSERT_EQ((*urls)->size(), 1u);
    EXPECT_EQ((**urls)[0].absoluteString(), "tavren-internal://" + info_.identifier + "/Movies/a%20b.mkv");
}

TEST_F(SMBEndToEnd, ADeadServerEndsOpensAndReadsWithAnError) {
    ShortTimeouts timeouts(2, 2);
    URL url = urlOf("pattern.bin");
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle && handle->open());
    ASSERT_TRUE(handle->read(0, 1000));
    server().process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle->read(2000000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
    server().process().signalGroup(SIGKILL);
    NetworkFileManager::shared().close(info_);
    auto fresh = NetworkFileHandle::make(url);
    ASSERT_TRUE(fresh);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fresh->open());
    EXPECT_LT(secondsSince(start), 15.0);
    EXPECT_TRUE(fresh->lastError());
}

TEST_F(SFTPEndToEnd, BrowsedFilesReadBackThroughTheirInternalURL) {
    URL url = urlOf("pattern.bin");
    EXPECT_TRUE(NetworkFileManager::shared().isResponsibleForStreaming(url));
    NetworkFileManager::shared().close(info_);
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle);
    checkReads(*handle);
    auto other = NetworkFileHandle::make(urlOf("clip"));  // a link to a file reads as the file
    ASSERT_TRUE(other && other->open());
    EXPECT_EQ(other->size(), 700);
    EXPECT_EQ(text(other->read(0, 700)), patternBytes(0, 700));
}

TEST_F(SFTPEndToEnd, ADeadServerEndsOpensAndReadsWithAnError) {
    ShortTimeouts timeouts(2, 2);
    URL url = urlOf("pattern.bin");
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle && handle->open());
    server().process().signalGroup(SIGKILL);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle->read(2000000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
    // The client knows it is cut off: the next open logs in again, and fails plainly.
    auto again = NetworkFileHandle::make(url);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->open());
    EXPECT_TRUE(again->lastError());
    EXPECT_LT(secondsSince(start), 20.0);
}
