// The FTP transfer layers against a real vsftpd on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/testsupport/TestSupport.h"
#include "server-framework/tests/servers/ServerFixtures.h"
#include "server-framework/transfer/CurlTransfer.h"
#include "server-framework/transfer/CurlTransferC.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore::transfer;
using namespace farshore::testservers;
namespace fs = std::filesystem;

namespace {

class FTPTransferTest : public ServerTest<FTPServer> {
protected:
    bool start(FTPServer& s, const fs::path& root) override { return s.start(root); }
    std::string base() { return "ftp://127.0.0.1:" + std::to_string(server().port()); }
    std::unique_ptr<FTPClient> client(const std::string& password = testUser().password) {
        return std::make_unique<FTPClient>(base(), testUser().name, password);
    }
};

class FTPTransfer : public SharedServer<FTPTransferTest> {};
// The test leaves its server frozen until a time-out.
class FTPTransferServerLoss : public OwnServer<FTPTransferTest> {};

std::vector<std::string> names(const std::vector<FTPDirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(FTPTransfer, ListsLinesAndEntriesOverOneConnection) {
    auto ftp = client();
    auto lines = ftp->listLines("/");
    ASSERT_FALSE(lines.empty());
    auto entries = ftp->listEntries("/");
    EXPECT_EQ(lines.size(), entries.size());  // vsftpd sends no summary line
    auto all = names(entries);
    for (const char* expected : {".hidden", "Movies", "a.mkv", "b.srt", "latest", "clip", "pattern.bin"})
        EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
    for (const auto& e : entries) {
        if (e.name == "a.mkv") {
            EXPECT_EQ(e, (FTPDirectoryEntry{"a.mkv", false, 700}));
        }
        if (e.name == "Movies" || e.name == "latest") {
            EXPECT_TRUE(e.isDirectory) << e.name;  // links may be folders
        }
    }
    CurlClient* listing = ftp->listingClient();
    // A path with a space goes out percent-encoded, and the same listing client serves it.
    auto season = names(ftp->listEntries("/Movies"));
    EXPECT_EQ(season, (std::vector<std::string>{"Season 1", "a b.mkv"}));
    EXPECT_EQ(ftp->listingClient(), listing);
    EXPECT_TRUE(ftp->listEntries("/Movies/Season 1").empty());
    EXPECT_EQ(ftp->urlFor("/Movies/New Season", true), base() + "/Movies/New%20Season/");
    EXPECT_EQ(ftp->urlFor("/Movies/a b.mkv", false), base() + "/Movies/a%20b.mkv");
}

TEST_F(FTPTransfer, WrongPasswordFailsWithTheServersAnswer) {
    auto ftp = client("wrong-password");
    try {
        ftp->listLines("/");
        FAIL() << "listing with a wrong password succeeded";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.domain(), kCurlClientErrorDomain);
        EXPECT_EQ(e.code(), 67);  // login denied
        EXPECT_FALSE(e.localizedDescription().empty());
    }
    // The credentials travel apart from the URL: the base URL itself names no user.
    EXPECT_EQ(ftp->baseURL().find('@'), std::string::npos);
}

TEST_F(FTPTransfer, OpensAndReadsRangesIncludingTheShortEnd) {
    auto ftp = client();
    auto file = ftp->openFile("/pattern.bin");
    ASSERT_EQ(ftp->fileSize(*file), static_cast<int64_t>(kPatternFileSize));
    auto first = ftp->read(*file, 0, 1);
    EXPECT_EQ(std::string(first.begin(), first.end()), patternBytes(0, 1));
    auto middle = ftp->read(*file, 1048576, 65536);
    EXPECT_EQ(std::string(middle.begin(), middle.end()), patternBytes(1048576, 65536));
    auto tail = ftp->read(*file, kPatternFileSize - 100, 4096);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), patternBytes(kPatternFileSize - 100, 100));

    // Reads of nothing, and ranges whose end overflows, send no request at all: they work with the server gone.
    server().process().signalGroup(SIGSTOP);
    EXPECT_TRUE(ftp->read(*file, 10, 0).empty());
    EXPECT_TRUE(ftp->read(*file, 10, -5).empty());
    EXPECT_THROW(ftp->read(*file, INT64_MAX, 2), TransferError);
    EXPECT_THROW(ftp->read(*file, -1, 2), TransferError);
    server().process().signalGroup(SIGCONT);

    EXPECT_THROW(ftp->openFile("/missing.mkv"), TransferError);
    auto small = ftp->openFile("/Movies/a b.mkv");
    EXPECT_EQ(small->size(), 700);
}

TEST_F(FTPTransfer, DownloadsReplaceTheDestinationOnlyWhenComplete) {
    auto ftp = client();
    fs::path dir = testsupport::makeTempDir("downloads");
    fs::path target = dir / "pattern.bin";
    testsupport::writeFile(target, "old contents");
    ftp->download("/pattern.bin", target);
    EXPECT_EQ(fs::file_size(target), kPatternFileSize);
    EXPECT_EQ(testsupport::readFile(target), patternBytes(0, kPatternFileSize));

    fs::path kept = dir / "kept.txt";
    testsupport::writeFile(kept, "keep me");
    EXPECT_THROW(ftp->download("/missing.mkv", kept), TransferError);
    EXPECT_EQ(testsupport::readFile(kept), "keep me");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(FTPTransferServerLoss, AFrozenServerEndsAReadWithATimeOut) {
    ShortTimeouts timeouts(2, 2);
    auto ftp = client();
    auto file = ftp->openFile("/pattern.bin");
    ASSERT_EQ(ftp->read(*file, 0, 10).size(), 10u);
    server().process().signalGroup(SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(ftp->read(*file, 100, 65536), TransferError);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 12.0);
    server().process().signalGroup(SIGCONT);
}

TEST(CurlClientRecord, ReportsItsOwnErrors) {
    std::optional<std::vector<uint8_t>> body;
    std::optional<std::string> text = std::string("stale");
    std::optional<int64_t> length = 5;
    PTXKError error;
    EXPECT_FALSE(PTXKCurlClientFetch(nullptr, std::nullopt, std::nullopt, &body, &text, &length, &error));
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription, "invalid client");
    EXPECT_EQ(error.domain, "CurlTransferKit.CurlClientError");
    EXPECT_FALSE(text.has_value());
    EXPECT_FALSE(length.has_value());

    PTXKCurlClient* client = PTXKCurlClientCreate("");
    ASSERT_NE(client, nullptr);
    EXPECT_FALSE(PTXKCurlClientProbe(client, std::nullopt, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.code, -2);
    EXPECT_EQ(error.localizedDescription, "invalid address");
    // A refused connection carries libcurl's code and text; the record stays usable afterwards.
    int port = testsupport::freeLoopbackPort();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_FALSE(PTXKCurlClientFetch(client, url, std::nullopt, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.code, 7);
    EXPECT_FALSE(error.localizedDescription.empty());
    // An empty URL text is no URL, even with one stored.
    EXPECT_FALSE(PTXKCurlClientFetch(client, std::string(), std::nullopt, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.code, -2);
    // An http URL is not FTP: no passive-mode fallback is tried.
    EXPECT_TRUE(PTXKCurlClientIsEPSVEnabled(client));
    PTXKCurlClientDestroy(client);
    PTXKCurlClientDestroy(nullptr);
    PTXKCurlClientReset(nullptr);
}
