// The SFTP client against a real OpenSSH sshd on 127.0.0.1.
#include <signal.h>

#include <algorithm>

#include "server-framework/SFTPClient.h"
#include "server-framework/SSHSession.h"
#include "server-framework/tests/ClientTestSupport.h"
#include "server-framework/tests/servers/ServerFixtures.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore;
using namespace farshore::testkit;
using namespace farshore::testservers;
namespace fs = std::filesystem;

namespace {

// Servers of one test program may come back on a port used before with another key: every test starts with no
// recorded host keys.
void forgetHostKeys() { fs::remove(SSHSession::knownHostsPath()); }

class SFTPTest : public ServerTest<SSHServer> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureKeychain());
        forgetHostKeys();
    }
    bool start(SSHServer& s, const fs::path&) override { return s.start(); }
    // The served tree as the server's path of it.
    std::string served() { return root().string(); }
    std::shared_ptr<SFTPClient> client(const std::string& password, bool withBaseDir = true) {
        FarshoreInfo info(FarshoreType::sftp);
        info.host = "127.0.0.1";
        info.port = server().port();
        if (withBaseDir) info.baseDir = served();
        info.username = testUser().name;
        info.setPassword(password);
        return SFTPClient::make(info);
    }
    std::shared_ptr<SFTPClient> loggedIn() {
        auto c = client(testUser().password);
        auto error = login(*c);
        EXPECT_FALSE(error) << error->description();
        return c;
    }
};

// These tests leave the server running with its first host key.
class SFTPClientTest : public SharedServer<SFTPTest> {};
// The test restarts its server with a new key, freezes or kills it.
class SFTPServerChanges : public OwnServer<SFTPTest> {};

std::string serverLog(SSHServer& server) { return testsupport::readFile(server.folder() / "server.log"); }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(SFTPClientTest, LogsInWithThePasswordAndFailsWithTheServersReason) {
    auto good = client(testUser().password);
    EXPECT_FALSE(good->isConnected());
    EXPECT_EQ(login(*good), std::nullopt);
    EXPECT_TRUE(good->isConnected());

    auto bad = client("not-the-password");
    auto error = login(*bad);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("uthentication"), std::string::npos) << error->description();
    EXPECT_FALSE(bad->isConnected());

    EXPECT_EQ(client("x", false)->baseDir(), "/");
    EXPECT_EQ(client("x", false)->baseDirItem()->name(), "/");
}

TEST_F(SFTPServerChanges, TrustsANewHostThenRefusesAChangedKeyBeforeSendingThePassword) {
    fs::path knownHosts = SSHSession::knownHostsPath();
    fs::remove(knownHosts);
    EXPECT_EQ(login(*client(testUser().password)), std::nullopt);
    std::string recorded = testsupport::readFile(knownHosts);
    EXPECT_NE(recorded.find("[127.0.0.1]:" + std::to_string(server().port())), std::string::npos) << recorded;
    // The same key again: accepted, nothing added.
    EXPECT_EQ(login(*client(testUser().password)), std::nullopt);
    EXPECT_EQ(testsupport::readFile(knownHosts), recorded);

    ASSERT_TRUE(server().restart(true)) << server().error();
    size_t attemptsBefore = count(serverLog(server()), "password for");
    auto c = client(testUser().password);
    auto error = login(*c);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("host key"), std::string::npos) << error->description();
    EXPECT_NE(error->description().find("changed"), std::string::npos) << error->description();
    EXPECT_FALSE(c->isConnected());
    // The server never saw a password attempt for the refused connection, and the record is unchanged.
    EXPECT_EQ(count(serverLog(server()), "password for"), attemptsBefore);
    EXPECT_EQ(testsupport::readFile(knownHosts), recorded);
}

// The key recorded first is ed25519; the server then comes back offering only a key of another type (or another key of
// the same type). Every one of them is a changed key: refused before the password, which the server never sees.
TEST_F(SFTPServerChanges, AKeyOfAnotherTypeIsAChangedKeyToo) {
    fs::path knownHosts = SSHSession::knownHostsPath();
    ASSERT_EQ(login(*client(testUser().password)), std::nullopt);
    std::string recorded = testsupport::readFile(knownHosts);
    ASSERT_NE(recorded.find("ssh-ed25519"), std::string::npos) << recorded;
    for (const char* type : {"rsa", "ecdsa", "ed25519"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(server().restart(true, type)) << server().error();
        size_t attemptsBefore = count(serverLog(server()), "password for");
        auto c = client(testUser().password);
        auto error = login(*c);
        ASSERT_TRUE(error);
        EXPECT_NE(error->description().find("has changed"), std::string::npos) << error->description();
        EXPECT_FALSE(c->isConnected());
        EXPECT_EQ(count(serverLog(server()), "password for"), attemptsBefore) << serverLog(server());
        EXPECT_EQ(testsupport::readFile(knownHosts), recorded);
    }
    // The server's own first key is still welcome.
    size_t accepted = count(serverLog(server()), "Accepted password for");
    fs::remove(knownHosts);
    EXPECT_EQ(login(*client(testUser().password)), std::nullopt);
    EXPECT_EQ(count(serverLog(server()), "Accepted password for"), accepted + 1);
}

// Where the key of a new host cannot be recorded, every connection would be a first contact: the password is not sent.
TEST_F(SFTPServerChanges, AKeyThatCannotBeRecordedSendsNoPassword) {
    fs::path data = testsupport::makeTempDir("blocked-data");
    testsupport::writeFile(data / "Tavren", "a file where the folder of known hosts belongs");
    const char* saved = getenv("XDG_DATA_HOME");
    std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto c = client(testUser().password);
    auto error = login(*c);
    if (saved) setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("could not be recorded"), std::string::npos) << error->description();
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(count(serverLog(server()), "password for"), 0u) << serverLog(server());
}

TEST_F(SFTPClientTest, AnAddressTypedWithAnotherSchemeIsRefused) {
    FarshoreInfo info(FarshoreType::sftp);
    info.host = "ftp://127.0.0.1";
    info.port = server().port();
    info.username = testUser().name;
    info.setPassword(testUser().password);
    auto error = login(*SFTPClient::make(info));
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("asks for ftp"), std::string::npos) << error->description();
    // Written with its own scheme, the address is the server's.
    info.host = "sftp://127.0.0.1";
    EXPECT_EQ(login(*SFTPClient::make(info)), std::nullopt);
}

TEST_F(SFTPClientTest, ListsWithLinksResolvedOneStep) {
    auto c = loggedIn();
    auto listing = contents(*c, c->baseDirItem());
    ASSERT_FALSE(listing.error) << listing.error->description();
    ASSERT_TRUE(listing.nodes);
    EXPECT_EQ(nodeNames(*listing.nodes),
              (std::vector<std::string>{"Movies", "a.mkv", "b.srt", "broken", "clip", "latest", "pattern.bin"}));
    auto latest = std::dynamic_pointer_cast<FarshoreSymbolicLink>(child(*listing.nodes, "latest"));
    ASSERT_TRUE(latest);
    ASSERT_TRUE(latest->target());
    EXPECT_EQ(latest->target()->name(), "Movies");
    EXPECT_EQ(latest->target()->parent(), nullptr);
    EXPECT_TRUE(latest->isDirectory());
    auto clip = std::dynamic_pointer_cast<FarshoreSymbolicLink>(child(*listing.nodes, "clip"));
    ASSERT_TRUE(clip && clip->target());
    EXPECT_EQ(std::dynamic_pointer_cast<FarshoreFile>(clip->target())->size(), 700);
    EXPECT_FALSE(clip->isDirectory());
    auto broken = std::dynamic_pointer_cast<FarshoreSymbolicLink>(child(*listing.nodes, "broken"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->target(), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<FarshoreFile>(child(*listing.nodes, "a.mkv"))->size(), 700);

    // Browsing into the link's target lists the folder it points to.
    auto target = latest->target();
    auto viaLink = FarshoreDirectory::make(served() + "/latest", nullptr);
    auto inner = contents(*c, viaLink);
    ASSERT_TRUE(inner.nodes);
    EXPECT_EQ(nodeNames(*inner.nodes), (std::vector<std::string>{"Season 1", "a b.mkv"}));
    viaLink->releaseTree();

    auto files = ::farshore::testkit::names(*c, served());
    ASSERT_TRUE(files.names);
    std::vector<std::string> sorted = *files.names;
    std::sort(sorted.begin(), sorted.end());
    // Files, links and hidden entries; never directories.
    EXPECT_EQ(sorted, (std::vector<std::string>{".hidden", "a.mkv", "b.srt", "broken", "clip", "latest", "pattern.bin"}));

    auto missing = FarshoreDirectory::make(served() + "/missing", nullptr);
    auto failed = contents(*c, missing);
    EXPECT_FALSE(failed.nodes);
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(missing->directoryContents());  // left unloaded, so the next call asks again
}

TEST_F(SFTPClientTest, DownloadsAndReadsWithoutNeedlessSeeks) {
    auto c = loggedIn();
    fs::path dir = testsupport::makeTempDir("sftp-downloads");
    fs::path target = dir / "copy.bin";
    testsupport::writeFile(target, "older contents");
    EXPECT_EQ(download(*c, served() + "/pattern.bin", target), std::nullopt);
    EXPECT_EQ(testsupport::readFile(target), patternBytes(0, kPatternFileSize));
    testsupport::writeFile(dir / "kept", "keep");
    EXPECT_TRUE(download(*c, served() + "/missing", dir / "kept").has_value());
    EXPECT_EQ(testsupport::readFile(dir / "kept"), "keep");
    EXPECT_TRUE(download(*c, served() + "/a.mkv", dir / "no-such-folder" / "x").has_value());

    auto file = c->open(served() + "/pattern.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(c->fileSize(file), static_cast<int64_t>(kPatternFileSize));
    auto first = c->read(file, 0, 20000);
    ASSERT_TRUE(first);
    EXPECT_EQ(text(first), patternBytes(0, first->size()));
    int64_t seeks = c->seekCount();
    auto next = c->read(file, static_cast<int64_t>(first->size()), 20000);
    ASSERT_TRUE(next);
    EXPECT_EQ(text(next), patternBytes(first->size(), next->size()));
    EXPECT_EQ(c->seekCount(), seeks);  // right where the last read ended: no seek
    EXPECT_EQ(text(c->read(file, 100, 10)), patternBytes(100, 10));
    EXPECT_EQ(c->seekCount(), seeks + 1);
    EXPECT_EQ(text(c->read(file, kPatternFileSize - 10, 4096)), patternBytes(kPatternFileSize - 10, 10));
    EXPECT_EQ(c->read(file, kPatternFileSize, 4096), std::nullopt);  // at the end: nothing
    c->close(file);
    EXPECT_EQ(c->read(file, 0, 10), std::nullopt);
    EXPECT_EQ(c->open(served() + "/missing"), nullptr);
}

// A folder with more entries than a listing may hold ends in a clear error, not in unbounded memory.
TEST_F(SFTPClientTest, AFolderWithTooManyEntriesIsRefusedPlainly) {
    auto c = loggedIn();
    SmallListingLimits limits(4, 1 << 20);
    auto root = FarshoreDirectory::make(served(), nullptr);
    auto listing = contents(*c, root);
    EXPECT_FALSE(listing.nodes);
    ASSERT_TRUE(listing.error);
    EXPECT_EQ(listing.error->description(), ListingLimits::tooManyEntries());
    EXPECT_FALSE(root->directoryContents());
    auto names = ::farshore::testkit::names(*c, served());
    EXPECT_FALSE(names.names);
    ASSERT_TRUE(names.error);
    EXPECT_EQ(names.error->description(), ListingLimits::tooManyEntries());
    // A folder within the limit lists as before.
    auto movies = listPath(*c, served() + "/Movies");
    ASSERT_TRUE(movies.nodes);
    EXPECT_EQ(nodeNames(*movies.nodes), (std::vector<std::string>{"Season 1", "a b.mkv"}));
    root->releaseTree();
    // Few entries with long names: bounded by what the names add up to.
    SmallListingLimits bytes(1000, 40);
    auto longNames = listPath(*c, served());
    EXPECT_FALSE(longNames.nodes);
    ASSERT_TRUE(longNames.error);
    EXPECT_EQ(longNames.error->description(), ListingLimits::tooLarge());
}

// A descriptor belongs to the session that opened it: another client of the same kind refuses it rather than use (or
// close) a handle of another connection from its own queue.
TEST_F(SFTPClientTest, ADescriptorOfAnotherClientIsRefused) {
    auto mine = loggedIn();
    auto theirs = loggedIn();
    auto file = theirs->open(served() + "/pattern.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(mine->read(file, 0, 16), std::nullopt);
    EXPECT_EQ(mine->fileSize(file), std::nullopt);
    mine->close(file);
    EXPECT_EQ(text(theirs->read(file, 0, 16)), patternBytes(0, 16));
    EXPECT_EQ(theirs->fileSize(file), static_cast<int64_t>(kPatternFileSize));
    EXPECT_EQ(mine->seekCount(), 0);
}

// Letting go of a client whose server stopped answering returns at once: the goodbye that waits on the server runs on
// the client's own queue, not on the thread that dropped it (which may be the main thread).
TEST_F(SFTPServerChanges, LettingGoOfAClientNeverWaitsOnItsServer) {
    ShortTimeouts timeouts(2, 40);
    auto c = loggedIn();
    auto file = c->open(served() + "/pattern.bin");
    ASSERT_TRUE(file && c->read(file, 0, 4096));
    file.reset();
    server().process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    c.reset();
    double seconds = secondsSince(start);
    server().process().signalGroup(SIGCONT);
    EXPECT_LT(seconds, 20.0) << "the I/O time-out is 40 s";
}

TEST_F(SFTPServerChanges, AFrozenOrKilledServerEndsReadsWithinTheTimeOut) {
    ShortTimeouts timeouts(2, 2);
    auto c = loggedIn();
    auto file = c->open(served() + "/pattern.bin");
    ASSERT_TRUE(file);
    ASSERT_TRUE(c->read(file, 0, 4096));
    server().process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->read(file, 1000000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
    EXPECT_FALSE(c->isConnected());
    server().process().signalGroup(SIGCONT);

    auto other = loggedIn();
    auto second = other->open(served() + "/pattern.bin");
    ASSERT_TRUE(second);
    server().process().signalGroup(SIGKILL);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(other->read(second, 500000, 65536), std::nullopt);
    EXPECT_LT(secondsSince(start), 15.0);
    EXPECT_FALSE(other->isConnected());
    // A new login fails cleanly while the server is gone.
    EXPECT_TRUE(login(*other).has_value());
}
