// The network file manager: its registry of servers and clients, internal URLs, and its use from many threads at once
// (this program also runs under ThreadSanitizer). No server is contacted here.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "server-framework/CURLClient.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/SFTPClient.h"
#include "server-framework/SMB2Client.h"

using namespace farshore;
using platform::URL;

namespace {

// The constructor gives a record a fresh identifier, so two calls with the same arguments are two
// different servers to the manager. The base directory is filled in because an SMB record is not
// valid without one.
FarshoreInfo managerRecord(FarshoreType type, const std::string& host = "127.0.0.1") {
    FarshoreInfo info(type);
    info.host = host;
    info.baseDir = "share";
    return info;
}

// The identifier stands in the host position of the URL, and the path follows it. Nothing is
// escaped and the result is dereferenced unchecked, so callers must pass text that is already
// legal in a URL.
URL internal(const std::string& id, const std::string& path = "/a.mkv") {
    return *URL::make(std::string("tavren-internal://") + id + path);
}

// Googletest builds a new fixture object for each test, so the registry starts empty every time
// and no client or saved list leaks from one test into the next.
class ManagerTest : public ::testing::Test {
protected:
    NetworkFileManager manager_;
};

}  // namespace

TEST(ManagerShared, IsOneObjectEvenWhenFirstAskedFromTwoThreads) {
    // The async policy forces a real thread per call. With the default policy both lambdas could
    // be deferred until get() and run one after the other on this thread, and the first use would
    // not be raced.
    auto a = std::async(std::launch::async, [] { return &NetworkFileManager::shared(); });
    auto b = std::async(std::launch::async, [] { return &NetworkFileManager::shared(); });
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(&NetworkFileManager::shared(), &NetworkFileManager::shared());
    EXPECT_STREQ(NetworkFileManager::scheme, "tavren-internal");
}

// The asserts build on each other: first the misses, which must leave the registry empty, then the
// first hit, then the closing. Moving a lookup up or down changes what the later ones may find.
TEST_F(ManagerTest, FindsOrMakesClientsOnlyForSavedServersByExactURL) {
    FarshoreInfo smb = managerRecord(FarshoreType::smb), ftp = managerRecord(FarshoreType::ftp);
    manager_.setServerInfos({smb, ftp});
    // The identifier is upper case already, so only the scheme differs from a working URL. It is
    // compared case by case, not folded.
    std::string upper = "TAVREN-INTERNAL://" + smb.identifier + "/a.mkv";
    EXPECT_EQ(manager_.serverClient(*URL::make(upper)), nullptr);
    EXPECT_EQ(manager_.serverClient(*URL::make("smb://" + smb.identifier + "/a.mkv")), nullptr);
    // This URL has the right scheme but no host part, so there is no identifier to look up.
    EXPECT_EQ(manager_.serverClient(*URL::make("tavren-internal:/a.mkv")), nullptr);
    EXPECT_EQ(manager_.serverClient(internal("00000000-0000-4000-8000-000000000000")), nullptr);
    // With false the manager only looks for a live client. With true it makes one if there is
    // none.
    EXPECT_EQ(manager_.serverClient(smb, false), nullptr);  // nothing was made by the misses

    auto client = manager_.serverClient(internal(smb.identifier));
    ASSERT_TRUE(client);
    EXPECT_TRUE(std::dynamic_pointer_cast<SMB2Client>(client));
    // Only the identifier selects the client; another path on the same server gives the same
    // object.
    EXPECT_EQ(manager_.serverClient(internal(smb.identifier, "/other.mkv")), client);
    EXPECT_EQ(manager_.serverClient(smb, false), client);
    EXPECT_TRUE(std::dynamic_pointer_cast<CURLClient>(manager_.serverClient(ftp, true)));
    // This record was never saved with setServerInfos, yet a client is made: the saved list
    // matters for lookups by URL, while a lookup by record brings all it needs.
    EXPECT_TRUE(std::dynamic_pointer_cast<SFTPClient>(manager_.serverClient(managerRecord(FarshoreType::sftp), true)));

    // A live client outlives its record in the list, until it is closed; then nothing is made again.
    FarshoreInfo changed = smb;
    changed.host = "elsewhere";
    // The copy keeps its identifier, so the lookup finds the live client, which still carries the
    // record it was made from. An edited host therefore has no effect until the old client is
    // closed.
    EXPECT_EQ(manager_.serverClient(changed, true)->info().host, "127.0.0.1");
    manager_.setServerInfos({ftp});
    EXPECT_EQ(manager_.serverClient(internal(smb.identifier)), client);
    manager_.close(smb);
    // Both sources are gone now: close took the client out of the registry, and the list set above
    // no longer has the record to make a new one from.
    EXPECT_EQ(manager_.serverClient(internal(smb.identifier)), nullptr);
    EXPECT_EQ(client->info().identifier, smb.identifier);  // the holder keeps using it
}

TEST_F(ManagerTest, ClosingOneServerKeepsTheOthers) {
    // The three records have the same type and host and differ only in identifier, so a close that
    // matched on anything else would take the wrong client with it.
    FarshoreInfo a = managerRecord(FarshoreType::ftp), b = managerRecord(FarshoreType::ftp), c = managerRecord(FarshoreType::ftp);
    // Holding the pointers keeps the objects alive, so a client made anew could not land on an old
    // address and pass the comparisons below by chance.
    auto ca = manager_.serverClient(a, true), cb = manager_.serverClient(b, true), cc = manager_.serverClient(c, true);
    manager_.close(managerRecord(FarshoreType::ftp));  // no live client: nothing changes
    manager_.close(b);
    // Asking with false matters here: with true, a client closed by mistake would be made again,
    // and b would never come back as null.
    EXPECT_EQ(manager_.serverClient(a, false), ca);
    EXPECT_EQ(manager_.serverClient(b, false), nullptr);
    EXPECT_EQ(manager_.serverClient(c, false), cc);
}

TEST_F(ManagerTest, InternalURLsRoundTripTheNodePath) {
    FarshoreInfo info = managerRecord(FarshoreType::sftp);
    auto client = manager_.serverClient(info, true);
    auto root = FarshoreDirectory::make("/", nullptr);
    auto movies = FarshoreDirectory::make("Movies", root);
    auto film = FarshoreFile::make("My Film.mkv", movies, 1);
    URL fileURL = manager_.url(*film, *client);
    // The URL is built from the node's own path, with the space escaped; path() undoes the
    // escaping, so callers get back the name as the server spells it.
    EXPECT_EQ(fileURL.absoluteString(), "tavren-internal://" + info.identifier + "/Movies/My%20Film.mkv");
    EXPECT_EQ(NetworkFileManager::path(fileURL), "/Movies/My Film.mkv");
    // A folder's URL ends in a slash that its node path does not have, and path() takes it off
    // again. Code that compares paths can rely on the form without the slash.
    URL dirURL = manager_.url(*movies, *client);
    EXPECT_EQ(dirURL.absoluteString(), "tavren-internal://" + info.identifier + "/Movies/");
    EXPECT_EQ(NetworkFileManager::path(dirURL), "/Movies");
    // The root's path is already a slash, and no second one is added.
    EXPECT_EQ(manager_.url(*root, *client).absoluteString(), "tavren-internal://" + info.identifier + "/");
    auto link = FarshoreSymbolicLink::make("latest", root);
    link->setTarget(FarshoreDirectory::make("Movies", nullptr));
    // The link counts as a folder because its target is one, hence the closing slash. The path is
    // that of the link, /latest, not that of the target.
    EXPECT_EQ(manager_.url(*link, *client).absoluteString(), "tavren-internal://" + info.identifier + "/latest/");
    // Left unescaped, # would start the fragment, ? the query, and % an escape sequence, so the
    // name would be cut short or misread on the way back.
    auto odd = FarshoreFile::make("50% #1?.mkv", movies, 1);
    EXPECT_EQ(NetworkFileManager::path(manager_.url(*odd, *client)), "/Movies/50% #1?.mkv");
    // The URL leads back to the client.
    EXPECT_EQ(manager_.serverClient(fileURL), client);
}

TEST_F(ManagerTest, StreamsSMBAndSFTPOnly) {
    FarshoreInfo smb = managerRecord(FarshoreType::smb), sftp = managerRecord(FarshoreType::sftp), ftp = managerRecord(FarshoreType::ftp),
                 dav = managerRecord(FarshoreType::webdav);
    manager_.setServerInfos({smb, sftp, ftp, dav});
    // No client exists at this point and none is made, as the last check shows, so the answer has
    // to come from the saved record.
    EXPECT_TRUE(manager_.isResponsibleForStreaming(internal(smb.identifier)));
    EXPECT_TRUE(manager_.isResponsibleForStreaming(internal(sftp.identifier)));
    EXPECT_FALSE(manager_.isResponsibleForStreaming(internal(ftp.identifier)));
    EXPECT_FALSE(manager_.isResponsibleForStreaming(internal(dav.identifier)));
    // A WebDAV server with a login is read by the library, which answers its challenge on every request.
    FarshoreInfo login = managerRecord(FarshoreType::webdav);
    // Apart from its identifier, this record differs from dav only in the user name, and that
    // alone turns the answer from false to true.
    login.username = "viewer";
    // Each call replaces the whole list, so the four earlier records are passed again; without dav
    // or smb the later checks would not test known servers.
    manager_.setServerInfos({smb, sftp, ftp, dav, login});
    EXPECT_TRUE(manager_.isResponsibleForStreaming(internal(login.identifier)));
    EXPECT_FALSE(manager_.isResponsibleForStreaming(*URL::make("smb://" + smb.identifier + "/a")));
    EXPECT_FALSE(manager_.isResponsibleForStreaming(internal("00000000-0000-4000-8000-000000000000")));
    // canHandle is the wider question: it accepts the WebDAV record without a login, which was
    // refused for streaming above.
    EXPECT_TRUE(manager_.canHandle(internal(dav.identifier)));
    EXPECT_FALSE(manager_.canHandle(*URL::make("file:///a")));
    EXPECT_EQ(manager_.serverClient(smb, false), nullptr);  // asking never makes a client
}

TEST_F(ManagerTest, ListingsForUnknownServersOrFailedLoginsAnswerAtOnce) {
    // The callbacks hold this local by reference. That works only because they run before the call
    // returns, which is also what the checks on it prove.
    bool called = false;
    manager_.contentsOfDirectory(internal("00000000-0000-4000-8000-000000000000", "/Movies/"),
                                 [&called](std::optional<std::vector<URL>> urls, std::optional<FarshoreError> error) {
                                     called = true;
                                     EXPECT_FALSE(urls);
                                     EXPECT_EQ(error, FarshoreError("server not found"));
                                 });
    EXPECT_TRUE(called);
    called = false;
    // Here the scheme is foreign rather than the identifier unknown, but the caller sees the same
    // error in both cases.
    manager_.downloadFile(*URL::make("file:///x"), "/tmp/x", [&called](std::optional<FarshoreError> error) {
        called = true;
        EXPECT_EQ(error, FarshoreError("server not found"));
    });
    EXPECT_TRUE(called);

    // An FTP server whose address cannot be formed fails its (synchronous) login: the listing never starts.
    FarshoreInfo broken = managerRecord(FarshoreType::ftp, "bad host");
    manager_.setServerInfos({broken});
    called = false;
    manager_.contentsOfDirectory(internal(broken.identifier, "/"),
                                 [&called](std::optional<std::vector<URL>> urls, std::optional<FarshoreError> error) {
                                     called = true;
                                     EXPECT_FALSE(urls);
                                     // The error now comes from the login and not from the lookup,
                                     // since the record is in the list. The two texts tell an
                                     // unknown server from one that cannot be reached as written.
                                     EXPECT_EQ(error, FarshoreError("Invalid url"));
                                 });
    EXPECT_TRUE(called);
}

// The lists are read and changed from several threads at once (main thread, media threads).
TEST_F(ManagerTest, IsSafeFromManyThreadsAtOnce) {
    std::vector<FarshoreInfo> infos;
    // Even positions are FTP and odd ones SMB, so clients of two classes are made and closed side
    // by side.
    for (int i = 0; i < 8; ++i) infos.push_back(managerRecord(i % 2 ? FarshoreType::smb : FarshoreType::ftp));
    manager_.setServerInfos(infos);
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // are running. The records are shared by reference without a lock, which is fine as long
        // as no thread writes to them.
        threads.emplace_back([this, t, &infos, &found] {
            for (int round = 0; round < 200; ++round) {
                // Server and action both follow from the sum: thread 2 in round 3 gives 5, so
                // record 5 and case 0. As 8 and 5 have no common factor, 40 rounds in a row cover
                // each pairing of server and action once, and 200 rounds do so five times per
                // thread.
                const FarshoreInfo& info = infos[(t + round) % infos.size()];
                switch ((t + round) % 5) {
                    case 0:
                        if (manager_.serverClient(internal(info.identifier))) ++found;
                        break;
                    case 1: manager_.close(info); break;
                    // The same eight records are written each time, so a lookup by URL can succeed
                    // at any moment, even just after a close. The write is there to collide with
                    // the reads.
                    case 2: manager_.setServerInfos(infos); break;
                    // The result is dropped on purpose: the call is made for its concurrent read
                    // of the list.
                    case 3: manager_.isResponsibleForStreaming(internal(info.identifier)); break;
                    case 4: manager_.serverClient(info, true); break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(found.load(), 0);
    // At most one live client per identifier, whatever the interleaving (the registry itself is counted: a lookup
    // would find the first of two and never see the second).
    std::map<std::string, int> live;
    for (const auto& client : manager_.liveClients()) ++live[client->info().identifier];
    for (const auto& [id, n] : live) EXPECT_EQ(n, 1) << id;
    // Some clients were closed last and some were not. Asking with true fills the gaps, so the
    // registry must then hold exactly one client per record, which the final count checks.
    for (const auto& info : infos) {
        auto a = manager_.serverClient(info, true);
        EXPECT_EQ(manager_.serverClient(info, false), a);
    }
    EXPECT_EQ(manager_.liveClients().size(), infos.size());
}

// Many threads asking at once for the client of one server, by record and by internal URL, all get the same client,
// and the registry holds one.
TEST_F(ManagerTest, ThreadsRacingForOneServerShareOneClient) {
    std::vector<FarshoreInfo> infos;
    for (int i = 0; i < 4; ++i) infos.push_back(managerRecord(i % 2 ? FarshoreType::sftp : FarshoreType::smb));
    manager_.setServerInfos(infos);
    for (int round = 0; round < 20; ++round) {
        // An emptied registry makes the threads race to create clients and not merely to find
        // them. The saved list stays, so the URL route can still create them too.
        for (const auto& info : infos) manager_.close(info);
        // The threads spin on this flag until all eight exist. Without it the first could be done
        // before the last had started, and nothing would be raced.
        std::atomic<bool> go{false};
        // The outer vector has its full size before any thread starts, and each thread appends
        // only to its own inner one, so the results need no lock.
        std::vector<std::vector<FarshoreClientPtr>> got(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                // Odd threads ask by record and even ones by URL, so both routes must share one
                // check-and-create step; if each had its own, two clients for a server could
                // appear.
                for (const auto& info : infos)
                    got[t].push_back(t % 2 ? manager_.serverClient(info, true) : manager_.serverClient(internal(info.identifier)));
            });
        }
        go = true;
        for (auto& thread : threads) thread.join();
        for (size_t i = 0; i < infos.size(); ++i) {
            // Null has to be ruled out first, since eight null pointers would compare equal to
            // each other.
            ASSERT_TRUE(got[0][i]);
            for (int t = 1; t < 8; ++t) EXPECT_EQ(got[t][i], got[0][i]) << "round " << round;
        }
        auto live = manager_.liveClients();
        ASSERT_EQ(live.size(), infos.size()) << "round " << round;
        // The size alone would also fit two clients for one server and none for another. Four
        // distinct identifiers among four clients rule that out.
        std::set<std::string> ids;
        for (const auto& client : live) ids.insert(client->info().identifier);
        EXPECT_EQ(ids.size(), infos.size());
    }
}
