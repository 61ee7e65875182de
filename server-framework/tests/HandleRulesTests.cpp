// The network file handle's own rules, with a scripted client in place of a server.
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
    EXPECT_LT(secondsSince(start), 10.0);  // ends by itself (the bound only tells a time-out from a hang)
    EXPECT_GE(hookCalls.load(), 1);        // the hook ran while open() waited (how often depends on the load)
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

