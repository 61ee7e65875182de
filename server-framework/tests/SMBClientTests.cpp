// The SMB client against a real smbd on 127.0.0.1.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "server-framework/SMB2Client.h"
#include "server-framework/SMBConnection.h"
#include "server-framework/tests/ClientTestSupport.h"
#include "server-framework/tests/support/SMBConnectionTestAccess.h"
#include "server-framework/tests/servers/ServerFixtures.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore;
using namespace farshore::testkit;
using namespace farshore::testservers;
namespace fs = std::filesystem;

namespace {

class SMBTest : public ServerTest<SambaServer> {
protected:
    void SetUp() override { ASSERT_TRUE(ensureKeychain()); }
    bool start(SambaServer& s, const fs::path& root) override { return s.start(root); }
    std::shared_ptr<SMB2Client> client(const std::string& password, const std::string& share = "media") {
        FarshoreInfo info(FarshoreType::smb);
        info.host = "127.0.0.1";
        info.port = server().port();
        info.baseDir = share;
        info.username = server().user();
        info.setPassword(password);
        return SMB2Client::make(info);
    }
    std::shared_ptr<SMB2Client> loggedIn() {
        auto c = client(server().password());
        auto error = login(*c);
        EXPECT_FALSE(error) << error->description();
        return c;
    }
};

class SMBClientTest : public SharedServer<SMBTest> {};
// The test freezes or kills its server.
class SMBServerLoss : public OwnServer<SMBTest> {};

}  // namespace

TEST_F(SMBClientTest, LogsInWithTheRightPasswordOnlyAndNeverFallsBackToGuest) {
    auto good = client(server().password());
    EXPECT_EQ(good->serverURL(), "smb://127.0.0.1:" + std::to_string(server().port()));
    EXPECT_FALSE(good->isConnected());
    EXPECT_EQ(login(*good), std::nullopt);
    EXPECT_TRUE(good->isConnected());

    auto bad = client("not-the-password");
    auto error = login(*bad);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description().empty());
    EXPECT_FALSE(bad->isConnected());

    // The "guest" share lets anyone in; a wrong password still fails there instead of becoming an anonymous login.
    auto guest = client("not-the-password", "guest");
    EXPECT_TRUE(login(*guest).has_value());

    // The share is saved with slashes and blanks around it: they are not part of its name.
    EXPECT_EQ(login(*client(server().password(), "/media/ ")), std::nullopt);
}

TEST_F(SMBClientTest, ReportsMissingShareAndAddressesWithoutTouchingTheNetwork) {
    FarshoreInfo info(FarshoreType::smb);
    info.host = "127.0.0.1";
    info.port = server().port();
    auto noShare = SMB2Client::make(info);
    EXPECT_EQ(login(*noShare), FarshoreError("invalid share name"));

    info.host = "smb://127.0.0.1";
    info.baseDir = "media";
    EXPECT_EQ(SMB2Client::make(info)->serverURL(), "smb://127.0.0.1:" + std::to_string(server().port()));
    info.host = "bad host name with spaces";
    EXPECT_EQ(SMB2Client::make(info)->serverURL(), std::nullopt);
    EXPECT_EQ(login(*SMB2Client::make(info)), FarshoreError("invalid url"));
    EXPECT_EQ(noShare->baseDir(), "/");
    EXPECT_EQ(noShare->baseDirItem()->name(), "/");
    EXPECT_EQ(noShare->baseDirItem(), noShare->baseDirItem());
}

TEST_F(SMBClientTest, ListsIntoTheTreeSortedWithoutHiddenEntries) {
    auto c = loggedIn();
    auto root = c->baseDirItem();
    auto listing = contents(*c, root);
    ASSERT_FALSE(listing.error) << listing.error->description();
    ASSERT_TRUE(listing.nodes);
    auto names = nodeNames(*listing.nodes);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::find(names.begin(), names.end(), ".hidden"), names.end());
    auto movies = child(*listing.nodes, "Movies");
    ASSERT_TRUE(movies);
    EXPECT_TRUE(movies->isDirectory());
    EXPECT_EQ(movies->path(), "/Movies");
    auto a = std::dynamic_pointer_cast<FarshoreFile>(child(*listing.nodes, "a.mkv"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 700);
    // The server follows links itself: they come as what they point to.
    auto latest = child(*listing.nodes, "latest");
    ASSERT_TRUE(latest);
    EXPECT_TRUE(latest->isDirectory());

    auto inner = contents(*c, movies);
    ASSERT_TRUE(inner.nodes);
    EXPECT_EQ(nodeNames(*inner.nodes), (std::vector<std::string>{"Season 1", "a b.mkv"}));

    // Loaded contents are answered without asking the server (here: with the server frozen).
    server().process().signalGroup(SIGSTOP);
    auto again = contents(*c, root);
    server().process().signalGroup(SIGCONT);
    ASSERT_TRUE(again.nodes);
    EXPECT_EQ(nodeNames(*again.nodes), names);

    // A file node answers at once with nothing.
    auto none = contents(*c, a);
    EXPECT_FALSE(none.nodes);
    EXPECT_FALSE(none.error);

    // File names of a directory: files only, hidden ones left out.
    auto files = ::farshore::testkit::names(*c, "/");
    ASSERT_TRUE(files.names);
    EXPECT_NE(std::find(files.names->begin(), files.names->end(), "pattern.bin"), files.names->end());
    EXPECT_EQ(std::find(files.names->begin(), files.names->end(), "Movies"), files.names->end());
    EXPECT_EQ(std::find(files.names->begin(), files.names->end(), ".hidden"), files.names->end());
}

TEST_F(SMBClientTest, AFailedListingLeavesAnEmptyListThatIsServedAfterwards) {
    auto c = loggedIn();
    auto missing = FarshoreDirectory::make("missing", c->baseDirItem());
    auto first = contents(*c, missing);
    EXPECT_TRUE(first.error);
    ASSERT_TRUE(first.nodes);
    EXPECT_TRUE(first.nodes->empty());
    auto second = contents(*c, missing);
    EXPECT_FALSE(second.error);
    ASSERT_TRUE(second.nodes);
    EXPECT_TRUE(second.nodes->empty());
}

TEST_F(SMBClientTest, DownloadsWholeFilesThroughTheQueue) {
    auto c = loggedIn();
    fs::path dir = testsupport::makeTempDir("smb-downloads");
    fs::path target = dir / "copy.bin";
    testsupport::writeFile(target, "older");
    EXPECT_EQ(download(*c, "/pattern.bin", target), std::nullopt);
    EXPECT_EQ(testsupport::readFile(target), patternBytes(0, kPatternFileSize));
    EXPECT_EQ(download(*c, "/Movies/a b.mkv", dir / "space.mkv"), std::nullopt);
    EXPECT_EQ(testsupport::readFile(dir / "space.mkv"), patternBytes(1000, 700));
    fs::path kept = dir / "kept";
    testsupport::writeFile(kept, "keep");
    EXPECT_TRUE(download(*c, "/missing.mkv", kept).has_value());
    EXPECT_EQ(testsupport::readFile(kept), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(SMBClientTest, ReadsRangesAndTheShortEnd) {
    auto c = loggedIn();
    auto file = c->open("/pattern.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(c->fileSize(file), static_cast<int64_t>(kPatternFileSize));
    EXPECT_EQ(text(c->read(file, 0, 1)), patternBytes(0, 1));
    EXPECT_EQ(text(c->read(file, 2000000, 65536)), patternBytes(2000000, 65536));
    EXPECT_EQ(text(c->read(file, kPatternFileSize - 10, 65536)), patternBytes(kPatternFileSize - 10, 10));
    auto past = c->read(file, kPatternFileSize + 10, 100);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->empty());
    EXPECT_EQ(c->open("/missing.mkv"), nullptr);
    EXPECT_TRUE(c->open("Movies/a b.mkv"));

    // A descriptor of another kind is refused.
    struct Foreign : NetworkFileDescriptor {};
    auto foreign = std::make_shared<Foreign>();
    EXPECT_EQ(c->read(foreign, 0, 1), std::nullopt);
    EXPECT_EQ(c->fileSize(foreign), std::nullopt);
}

// A folder with more entries than a listing may hold ends in a clear error, not in unbounded memory.
TEST_F(SMBClientTest, AFolderWithTooManyEntriesIsRefusedPlainly) {
    auto c = loggedIn();
    SmallListingLimits limits(4, 1 << 20);
    auto root = FarshoreDirectory::make("/", nullptr);
    auto listing = contents(*c, root);
    ASSERT_TRUE(listing.error);
    EXPECT_EQ(listing.error->description(), ListingLimits::tooManyEntries());
    ASSERT_TRUE(listing.nodes);
    EXPECT_TRUE(listing.nodes->empty());
    auto names = ::farshore::testkit::names(*c, "/");
    ASSERT_TRUE(names.error);
    EXPECT_EQ(names.error->description(), ListingLimits::tooManyEntries());
    auto movies = listPath(*c, "/Movies");
    ASSERT_TRUE(movies.nodes);
    EXPECT_EQ(nodeNames(*movies.nodes), (std::vector<std::string>{"Season 1", "a b.mkv"}));
    root->releaseTree();
}

// A descriptor belongs to the session that opened it: another client of the same kind refuses it rather than use a
// handle of another connection from its own queue.
TEST_F(SMBClientTest, ADescriptorOfAnotherClientIsRefused) {
    auto mine = loggedIn();
    auto theirs = loggedIn();
    auto file = theirs->open("/pattern.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(mine->read(file, 0, 16), std::nullopt);
    EXPECT_EQ(mine->fileSize(file), std::nullopt);
    mine->close(file);
    EXPECT_EQ(text(theirs->read(file, 0, 16)), patternBytes(0, 16));
    EXPECT_EQ(theirs->fileSize(file), static_cast<int64_t>(kPatternFileSize));
}

// A frozen server costs the clients of other servers at most one time-out: its connection is given up at its first
// time-out, and its later calls fail at once instead of holding the library in turn after turn.
TEST_F(SMBServerLoss, AFrozenServerDoesNotStallAnotherServer) {
    ShortTimeouts timeouts(2, 5);
    ServedFolder otherFolder;
    fillServedTree(otherFolder.path());
    SambaServer otherServer;
    FARSHORE_START_SERVER(otherServer, otherFolder.path());
    FarshoreInfo info(FarshoreType::smb);
    info.host = "127.0.0.1";
    info.port = otherServer.port();
    info.baseDir = otherServer.share();
    info.username = otherServer.user();
    info.setPassword(otherServer.password());
    auto healthy = SMB2Client::make(info);
    ASSERT_EQ(login(*healthy), std::nullopt);
    auto healthyFile = healthy->open("/pattern.bin");
    ASSERT_TRUE(healthyFile);

    auto frozen = loggedIn();
    auto frozenFile = frozen->open("/pattern.bin");
    ASSERT_TRUE(frozenFile && frozen->read(frozenFile, 0, 4096));
    server().process().signalGroup(SIGSTOP);
    std::atomic<int> frozenFailures{0};
    std::thread reader([&] {
        for (int i = 0; i < 5; ++i)
            if (!frozen->read(frozenFile, 100000 * (i + 1), 65536)) ++frozenFailures;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the frozen reads are under way
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        int64_t offset = 50000 * i;
        EXPECT_EQ(text(healthy->read(healthyFile, offset, 1000)), patternBytes(offset, 1000));
    }
    double healthySeconds = secondsSince(start);
    reader.join();
    double allSeconds = secondsSince(start);
    server().process().signalGroup(SIGCONT);
    EXPECT_EQ(frozenFailures.load(), 5);
    // Five frozen reads of a 5 s time-out each would hold the other server for some 25 s.
    EXPECT_LT(healthySeconds, 15.0);
    EXPECT_LT(allSeconds, 15.0);
}

TEST_F(SMBServerLoss, AFrozenOrKilledServerEndsReadsWithinTheTimeOut) {
    ShortTimeouts timeouts(2, 2);
    auto c = loggedIn();
    auto file = c->open("/pattern.bin");
    ASSERT_TRUE(file);
    ASSERT_TRUE(c->read(file, 0, 4096));

    server().process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->read(file, 1000000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
    server().process().signalGroup(SIGCONT);

    auto other = loggedIn();
    auto second = other->open("/pattern.bin");
    ASSERT_TRUE(second);
    server().process().signalGroup(SIGKILL);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(other->read(second, 500000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
}

// libsmbclient is opened at the first connection: without it (or with a library that lacks its calls) a login fails
// with a plain error that names the library, before anything is sent, and the client is not connected.
TEST(SMBClientLibrary, AMissingOrUnusableLibraryFailsTheLoginPlainly) {
    struct Case {
        std::string soname;
        std::string expected;
    } cases[] = {
        {"libsmbclient-not-installed.so.0", "The SMB client library (libsmbclient-not-installed.so.0) cannot be loaded: "},
        {"libc.so.6", "The SMB client library (libc.so.6) lacks a function the client needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        SMBConnectionTestAccess::setLibraryName(c.soname);
        ASSERT_TRUE(SMBConnection::libraryError());
        EXPECT_EQ(SMBConnection::libraryError()->rfind(c.expected, 0), 0u) << *SMBConnection::libraryError();
        EXPECT_EQ(SMBConnection::make("smb://127.0.0.1:9", "", "user", "password"), nullptr);
        FarshoreInfo info(FarshoreType::smb);
        info.host = "127.0.0.1";
        info.port = 9;
        info.baseDir = "media";
        info.username = "user";
        auto client = SMB2Client::make(info);
        auto error = login(*client);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), *SMBConnection::libraryError());
        EXPECT_FALSE(client->isConnected());
    }
    // Back to the real library: it loads, and addresses are made into connections again.
    SMBConnectionTestAccess::setLibraryName("");
    EXPECT_EQ(SMBConnection::libraryError(), std::nullopt);
    EXPECT_NE(SMBConnection::make("smb://127.0.0.1:9", "", "user", "password"), nullptr);
}
