// The FTP client against a real vsftpd on 127.0.0.1.
#include <signal.h>

#include <algorithm>

#include "server-framework/CURLClient.h"
#include "server-framework/FileProviderClient.h"
#include "server-framework/tests/ClientTestSupport.h"
#include "server-framework/tests/servers/ServerFixtures.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore;
using namespace farshore::testkit;
using namespace farshore::testservers;
namespace fs = std::filesystem;

namespace {

class FTPTest : public ServerTest<FTPServer> {
protected:
    void SetUp() override { ASSERT_TRUE(ensureKeychain()); }
    bool start(FTPServer& s, const fs::path& root) override { return s.start(root); }
    FarshoreInfo record(const std::string& password, const std::string& user = testUser().name) {
        FarshoreInfo info(FarshoreType::ftp);
        info.host = "127.0.0.1";
        info.port = server().port();
        info.username = user;
        info.setPassword(password);
        return info;
    }
    std::shared_ptr<CURLClient> loggedIn() {
        auto c = CURLClient::make(record(testUser().password));
        auto error = login(*c);
        EXPECT_FALSE(error) << error->description();
        return c;
    }
};

class FTPClientTest : public SharedServer<FTPTest> {};
// The test leaves its server frozen until a time-out.
class FTPServerLoss : public OwnServer<FTPTest> {};

}  // namespace

TEST_F(FTPClientTest, LogsInAndARefusedLoginLeavesItDisconnected) {
    auto good = CURLClient::make(record(testUser().password));
    EXPECT_EQ(good->serverURL(), "ftp://127.0.0.1:" + std::to_string(server().port()));
    EXPECT_EQ(login(*good), std::nullopt);
    EXPECT_TRUE(good->isConnected());
    EXPECT_EQ(good->baseDir(), "/");
    EXPECT_TRUE(good->baseDirItem()->directoryContents() == std::nullopt);  // the login's listing is not kept

    auto bad = CURLClient::make(record("wrong"));
    auto error = login(*bad);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description().empty());
    EXPECT_FALSE(bad->isConnected());  // a refused login is no connection: the next use logs in again

    // A user name is sent without the blanks around it.
    EXPECT_EQ(login(*CURLClient::make(record(testUser().password, "  " + testUser().name + " "))), std::nullopt);
    auto blank = CURLClient::make(record("x", "   "));
    EXPECT_TRUE(login(*blank).has_value());  // no user: an anonymous login, which this server refuses
    ASSERT_TRUE(blank->userpassword(platform::URL()));
    EXPECT_EQ(blank->userpassword(platform::URL())->user, std::nullopt);
}

TEST_F(FTPClientTest, AnUnusableHostFailsEveryOperationPlainly) {
    FarshoreInfo info = record("x");
    info.host = "bad host";
    auto c = CURLClient::make(info);
    EXPECT_EQ(c->serverURL(), std::nullopt);
    EXPECT_EQ(login(*c), FarshoreError("Invalid url"));
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(names(*c, "/").error, FarshoreError("invalid address"));
    EXPECT_EQ(download(*c, "/a.mkv", testsupport::makeTempDir("x") / "a"), FarshoreError("invalid address"));
    EXPECT_EQ(c->open("/a.mkv"), nullptr);
    EXPECT_EQ(c->address(*platform::URL::make("tavren-internal://" + info.identifier + "/a.mkv")), std::nullopt);
}

TEST_F(FTPClientTest, ListsFilesAndFoldersSortedAndLinksAsFolders) {
    auto c = loggedIn();
    auto listing = contents(*c, c->baseDirItem());
    ASSERT_FALSE(listing.error) << listing.error->description();
    ASSERT_TRUE(listing.nodes);
    EXPECT_EQ(nodeNames(*listing.nodes),
              (std::vector<std::string>{"Movies", "a.mkv", "b.srt", "broken", "clip", "latest", "pattern.bin"}));
    EXPECT_TRUE(child(*listing.nodes, "Movies")->isDirectory());
    EXPECT_TRUE(child(*listing.nodes, "latest")->isDirectory());
    EXPECT_EQ(std::dynamic_pointer_cast<FarshoreFile>(child(*listing.nodes, "a.mkv"))->size(), 700);
    auto inner = contents(*c, child(*listing.nodes, "Movies"));
    ASSERT_TRUE(inner.nodes);
    EXPECT_EQ(nodeNames(*inner.nodes), (std::vector<std::string>{"Season 1", "a b.mkv"}));

    auto files = names(*c, "/");
    ASSERT_TRUE(files.names);
    std::vector<std::string> sorted = *files.names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.mkv", "b.srt", "pattern.bin"}));

    server().process().signalGroup(SIGSTOP);  // loaded contents need no server
    EXPECT_EQ(nodeNames(*contents(*c, c->baseDirItem()).nodes), nodeNames(*listing.nodes));
    server().process().signalGroup(SIGCONT);
    auto none = contents(*c, child(*listing.nodes, "a.mkv"));
    EXPECT_FALSE(none.nodes || none.error);

    // A failed listing leaves an empty list, served without an error afterwards.
    auto missing = FarshoreDirectory::make("missing", c->baseDirItem());
    EXPECT_TRUE(contents(*c, missing).error);
    auto second = contents(*c, missing);
    EXPECT_FALSE(second.error);
    EXPECT_TRUE(second.nodes && second.nodes->empty());
}

TEST_F(FTPClientTest, GivesThePlayerAnAddressWithoutCredentialsAndThePairApart) {
    auto c = loggedIn();
    auto url = platform::URL::make("tavren-internal://" + c->info().identifier + "/Movies/a%20b.mkv");
    ASSERT_TRUE(url);
    EXPECT_EQ(c->address(*url), "ftp://127.0.0.1:" + std::to_string(server().port()) + "/Movies/a b.mkv");
    auto pair = c->userpassword(*url);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->user, testUser().name);
    EXPECT_EQ(pair->password, testUser().password);
}

TEST_F(FTPClientTest, DownloadsOpensAndReadsRanges) {
    auto c = loggedIn();
    fs::path dir = testsupport::makeTempDir("ftp-downloads");
    EXPECT_EQ(download(*c, "/pattern.bin", dir / "p"), std::nullopt);
    EXPECT_EQ(testsupport::readFile(dir / "p"), patternBytes(0, kPatternFileSize));
    EXPECT_TRUE(download(*c, "/missing", dir / "m").has_value());
    EXPECT_FALSE(fs::exists(dir / "m"));

    auto file = c->open("/Movies/a b.mkv");
    ASSERT_TRUE(file);
    EXPECT_EQ(c->fileSize(file), 700);
    EXPECT_EQ(text(c->read(file, 0, 1)), patternBytes(1000, 1));
    EXPECT_EQ(text(c->read(file, 650, 4096)), patternBytes(1650, 50));
    auto nothing = c->read(file, 100, 0);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_EQ(c->read(file, INT64_MAX, 10), std::nullopt);
    EXPECT_EQ(c->open("/missing.mkv"), nullptr);
    struct Foreign : NetworkFileDescriptor {};
    EXPECT_EQ(c->read(std::make_shared<Foreign>(), 0, 1), std::nullopt);
    EXPECT_EQ(c->fileSize(std::make_shared<Foreign>()), std::nullopt);
    // A descriptor of another client of the same kind is refused too: its transfer is that client's to use.
    auto other = loggedIn();
    EXPECT_EQ(other->read(file, 0, 1), std::nullopt);
    EXPECT_EQ(other->fileSize(file), std::nullopt);
    EXPECT_EQ(text(c->read(file, 0, 1)), patternBytes(1000, 1));
}

// A listing longer than a listing may be, or with more entries than a folder may hold, ends in a clear error.
TEST_F(FTPClientTest, AListingTooLargeOrTooLongIsRefusedPlainly) {
    auto c = loggedIn();
    {
        SmallListingLimits limits(1000, 200);
        auto listing = listPath(*c, "/");
        ASSERT_TRUE(listing.error);
        EXPECT_EQ(listing.error->description(), ListingLimits::tooLarge());
        ASSERT_TRUE(listing.nodes);
        EXPECT_TRUE(listing.nodes->empty());
    }
    {
        SmallListingLimits limits(3, 1 << 20);
        auto names = ::farshore::testkit::names(*c, "/");
        ASSERT_TRUE(names.error);
        EXPECT_EQ(names.error->description(), ListingLimits::tooManyEntries());
    }
    auto listing = listPath(*c, "/Movies");
    ASSERT_TRUE(listing.nodes);
    EXPECT_EQ(nodeNames(*listing.nodes), (std::vector<std::string>{"Season 1", "a b.mkv"}));
}

// Letting go of a client whose server stopped answering returns at once: ending its listing connection (which says
// goodbye and waits for the answer) runs on the client's own queue, not on the thread that dropped it.
TEST_F(FTPServerLoss, LettingGoOfAClientNeverWaitsOnItsServer) {
    ShortTimeouts timeouts(2, 40);
    auto c = loggedIn();
    ASSERT_TRUE(listPath(*c, "/Movies").nodes);
    server().process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    c.reset();
    double seconds = secondsSince(start);
    server().process().signalGroup(SIGCONT);
    EXPECT_LT(seconds, 20.0) << "the I/O time-out is 40 s";
}

TEST_F(FTPServerLoss, AListingForAClientThatWentAwayStillAnswers) {
    ShortTimeouts timeouts(2, 2);
    auto c = loggedIn();
    // A listing that hangs on the frozen server holds the queue; the client is dropped behind it.
    server().process().signalGroup(SIGSTOP);
    auto blocker = FarshoreDirectory::make("/", nullptr);
    auto first = std::make_shared<std::promise<Listing>>();
    c->contents(blocker, [first](std::optional<PathComponentList> n, std::optional<FarshoreError> e) {
        first->set_value(Listing{n, e});
    });
    auto promise = std::make_shared<std::promise<Names>>();
    auto future = promise->get_future();
    c->contents("/", [promise](std::optional<std::vector<std::string>> n, std::optional<FarshoreError> e) {
        promise->set_value(Names{n, e});
    });
    c.reset();
    auto result = waitFor(future);
    server().process().signalGroup(SIGCONT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, FarshoreError("invalid address"));
    blocker->releaseTree();
}

// The file-provider client also serves an FTP record (the manager itself uses the libcurl client for FTP).
TEST_F(FTPClientTest, TheFileProviderClientReachesFTPServersToo) {
    auto c = FileProviderClient::make(record(testUser().password));
    EXPECT_EQ(login(*c), std::nullopt);
    EXPECT_TRUE(c->isConnected());
    auto listing = contents(*c, c->baseDirItem());
    ASSERT_TRUE(listing.nodes) << (listing.error ? listing.error->description() : "");
    auto names = nodeNames(*listing.nodes);
    EXPECT_NE(std::find(names.begin(), names.end(), "a.mkv"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), ".hidden"), names.end());
    fs::path dir = testsupport::makeTempDir("ftp-provider");
    EXPECT_EQ(download(*c, "/Movies/a b.mkv", dir / "a"), std::nullopt);
    EXPECT_EQ(testsupport::readFile(dir / "a"), patternBytes(1000, 700));
    auto url = *platform::URL::make("tavren-internal://" + c->info().identifier + "/Movies/a%20b.mkv");
    EXPECT_EQ(c->address(url), "ftp://127.0.0.1:" + std::to_string(server().port()) + "/Movies/a%20b.mkv");
    EXPECT_EQ(login(*FileProviderClient::make(record("wrong"))), FarshoreError("Failed to connect"));
}
