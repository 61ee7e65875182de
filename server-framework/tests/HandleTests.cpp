// The network file handle: with a scripted client for its own rules, and end to end through the manager against
// real SMB and SFTP servers (internal URL round trip, ranged reads, a server that dies).
#include <signal.h>

#include <atomic>

#include "server-framework/NetworkFileHandle.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/tests/ClientTestSupport.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore;
using namespace farshore::testkit;
using namespace farshore::testservers;
using platform::URL;
namespace fs = std::filesystem;

namespace {

// A client that answers from memory and counts what it is asked.
class ScriptedClient final : public FarshoreClientBase {
public:
    struct Descriptor : NetworkFileDescriptor {
        int number;
        explicit Descriptor(int n) : number(n) {}
    };
    explicit ScriptedClient(FarshoreInfo info) : FarshoreClientBase(std::move(info)) {}
    static std::shared_ptr<ScriptedClient> make() {
        return std::make_shared<ScriptedClient>(FarshoreInfo(FarshoreType::smb));
    }

    std::string baseDir() const override { return "/"; }
    void login(LoginCompletion finish) override {
        ++logins;
        if (loginNeverAnswers) {
            pending = std::move(finish);
            return;
        }
        if (loginError) {
            finish(FarshoreError(*loginError));
            return;
        }
        connected = true;
        std::thread([finish] { finish(std::nullopt); }).detach();  // from another thread, as a queue would
    }
    bool isConnected() const override { return connected; }
    void contents(const PathComponentPtr&, ContentsCompletion finish) override { finish(std::nullopt, std::nullopt); }
    void contents(const std::string&, NamesCompletion finish) override { finish(std::nullopt, std::nullopt); }
    void download(const std::string&, const fs::path&, DownloadCompletion completion) override { completion(std::nullopt); }
    NetworkFileDescriptorPtr open(const std::string& file) override {
        ++opens;
        openedPath = file;
        if (file == "/missing") return nullptr;
        return std::make_shared<Descriptor>(opens.load());
    }
    std::optional<Bytes> read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) override {
        if (!std::dynamic_pointer_cast<Descriptor>(file)) return std::nullopt;
        Bytes bytes(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(size, 100 - offset))), 'x');
        return bytes;
    }
    std::optional<int64_t> fileSize(const NetworkFileDescriptorPtr&) override {
        if (noSize) return std::nullopt;
        return 100;
    }
    void close(const NetworkFileDescriptorPtr& file) override {
        ++closes;
        closed.push_back(std::dynamic_pointer_cast<Descriptor>(file)->number);
    }
    std::optional<std::string> address(const URL&) override { return std::nullopt; }
    std::optional<UserPassword> userpassword(const URL&) override { return std::nullopt; }

    std::atomic<bool> connected{false};
    std::atomic<int> logins{0}, opens{0}, closes{0};
    std::vector<int> closed;
    std::string openedPath;
    std::optional<std::string> loginError;
    bool loginNeverAnswers = false;
    bool noSize = false;
    LoginCompletion pending;
};

class TestHandle : public NetworkFileHandle {
public:
    TestHandle(URL url, FarshoreClientPtr client) : NetworkFileHandle(std::move(url), std::move(client)) {}
};

URL fileURL(const FarshoreClient& client, const std::string& path = "/dir/a%20b.mkv") {
    return *URL::make("tavren-internal://" + client.info().identifier + path);
}

}  // namespace

TEST(NetworkFileHandleRules, OpensAfterLoggingInAndReadsWithoutMovingTheOffset) {
    auto client = ScriptedClient::make();
    TestHandle handle(fileURL(*client), client);
    EXPECT_EQ(handle.size(), -1);
    EXPECT_EQ(handle.offset(), 0);
    ASSERT_TRUE(handle.open());
    EXPECT_EQ(client->logins, 1);
    EXPECT_EQ(client->openedPath, "/dir/a b.mkv");
    EXPECT_EQ(handle.size(), 100);
    EXPECT_EQ(handle.read(0, 100)->size(), 100u);
    EXPECT_EQ(handle.read(90, 50)->size(), 10u);
    EXPECT_EQ(handle.offset(), 0);
    // Opening again on a connected client: no second login, and the earlier descriptor is released first.
    ASSERT_TRUE(handle.open());
    EXPECT_EQ(client->logins, 1);
    EXPECT_EQ(client->closed, std::vector<int>{1});
    handle.close();
    handle.close();
    EXPECT_EQ(client->closed, (std::vector<int>{1, 2}));
    EXPECT_EQ(handle.read(0, 10), std::nullopt);
}

TEST(NetworkFileHandleRules, FailuresLeaveTheSizeAndSayWhy) {
    auto refusing = ScriptedClient::make();
    refusing->loginError = "Permission denied";
    TestHandle refused(fileURL(*refusing), refusing);
    EXPECT_FALSE(refused.open());
    EXPECT_EQ(refusing->opens, 0);
    EXPECT_EQ(refused.size(), -1);
    EXPECT_EQ(refused.lastError(), FarshoreError("Permission denied"));

    auto client = ScriptedClient::make();
    TestHandle missing(fileURL(*client, "/missing"), client);
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.size(), -1);
    EXPECT_TRUE(missing.lastError());

    client->noSize = true;
    {
        TestHandle noSize(fileURL(*client), client);
        EXPECT_FALSE(noSize.open());
        EXPECT_EQ(noSize.size(), -1);
    }  // the handle's end releases the descriptor it kept
    EXPECT_EQ(client->closes, 1);

    // Never opened: closing does nothing.
    TestHandle idle(fileURL(*client), client);
    idle.close();
    EXPECT_EQ(client->closes, 1);
}

TEST(NetworkFileHandleRules, ALoginThatNeverAnswersEndsInATimeOutWhileTheHookRuns) {
    auto client = ScriptedClient::make();
    client->loginNeverAnswers = true;
    std::atomic<int> hookCalls{0};
    NetworkFileHandle::setWaitHook([&hookCalls] { ++hookCalls; });
    NetworkFileHandle::setLoginTimeout(0.6);
    TestHandle handle(fileURL(*client), client);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(handle.open());
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_GE(hookCalls.load(), 3);
    EXPECT_TRUE(handle.lastError());
    NetworkFileHandle::setWaitHook(nullptr);
    NetworkFileHandle::setLoginTimeout(0);
    // The late answer finds nothing freed under it.
    client->pending(std::nullopt);
}

TEST(NetworkFileHandleRules, IsMadeOnlyForInternalURLsOfKnownServers) {
    auto& manager = NetworkFileManager::shared();
    FarshoreInfo info(FarshoreType::sftp);
    info.host = "127.0.0.1";
    manager.setServerInfos({info});
    EXPECT_EQ(NetworkFileHandle::make(*URL::make("sftp://127.0.0.1/a")), nullptr);
    EXPECT_EQ(NetworkFileHandle::make(*URL::make("tavren-internal://00000000-0000-4000-8000-000000000000/a")), nullptr);
    auto first = NetworkFileHandle::make(*URL::make("tavren-internal://" + info.identifier + "/a"));
    auto second = NetworkFileHandle::make(*URL::make("tavren-internal://" + info.identifier + "/b"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->client(), second->client());
    EXPECT_EQ(manager.serverClient(info, false), first->client());
    manager.close(info);
    manager.setServerInfos({});
}

// ---------------------------------------------------------------------------------------------------------------
// End to end through the shared manager

namespace {

template <typename Server>
class EndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        NetworkFileManager::shared().close(info_);
        NetworkFileManager::shared().setServerInfos({});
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
    ServedFolder folder_;
    Server server_;
    FarshoreInfo info_;
};

class SMBEndToEnd : public EndToEnd<SambaServer> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureKeychain());
        fillServedTree(folder_.path());
        FARSHORE_START_SERVER(server_, folder_.path());
        info_ = FarshoreInfo(FarshoreType::smb);
        info_.host = "127.0.0.1";
        info_.port = server_.port();
        info_.baseDir = "media";
        info_.username = server_.user();
        info_.setPassword(server_.password());
        NetworkFileManager::shared().setServerInfos({info_});
    }
};

class SFTPEndToEnd : public EndToEnd<SSHServer> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureKeychain());
        fillServedTree(folder_.path());
        FARSHORE_START_SERVER(server_);
        info_ = FarshoreInfo(FarshoreType::sftp);
        info_.host = "127.0.0.1";
        info_.port = server_.port();
        info_.baseDir = folder_.path().string();
        info_.username = testUser().name;
        info_.setPassword(testUser().password);
        NetworkFileManager::shared().setServerInfos({info_});
    }
};

}  // namespace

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
    NetworkTimeouts::set(2, 2);
    URL url = urlOf("pattern.bin");
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle && handle->open());
    ASSERT_TRUE(handle->read(0, 1000));
    server_.process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle->read(2000000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
    server_.process().signalGroup(SIGKILL);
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
    NetworkTimeouts::set(2, 2);
    URL url = urlOf("pattern.bin");
    auto handle = NetworkFileHandle::make(url);
    ASSERT_TRUE(handle && handle->open());
    server_.process().signalGroup(SIGKILL);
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
