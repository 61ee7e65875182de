// The WebDAV client against rclone's WebDAV server on 127.0.0.1, and against scripted answers for the cases a real
// server does not produce on demand.
#include <signal.h>

#include <algorithm>

#include "server-framework/FileProvider.h"
#include "server-framework/FileProviderClient.h"
#include "server-framework/tests/ClientTestSupport.h"
#include "server-framework/tests/servers/ServerFixtures.h"
#include "server-framework/transfer/NetworkTimeouts.h"

using namespace farshore;
using namespace farshore::testkit;
using namespace farshore::testservers;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "dav-user";
// The space, the two-byte UTF-8 letter, the colon, the at sign and the slash all have to be
// escaped or kept apart in a URL, so a login that works shows the password arriving byte for byte.
// It holds no single quote, which the shell command in the player test relies on.
const std::string kPassword = "dav p\xC3\xA4ss:@/word";

// A missing port or password stays missing in the record, so tests can check what the client does
// without one. Each test that builds a record has ensureKeychain() asserted first, in SetUp() or
// at its top; keep that order in new tests.
FarshoreInfo davRecord(const std::string& host, std::optional<int64_t> port, const std::string& user,
                       std::optional<std::string> password) {
    FarshoreInfo info(FarshoreType::webdav);
    info.host = host;
    info.port = port;
    info.username = user;
    info.setPassword(password);
    return info;
}

// Supplies what SharedServer needs from its base: how to start the server, and a SetUp() that runs
// before the start. If the keychain assertion fails, SharedServer::SetUp() sees the fatal failure
// and returns without starting a server.
class WebDAVTest : public ServerTest<WebDAVServer> {
protected:
    void SetUp() override { ASSERT_TRUE(ensureKeychain()); }
    // SharedServer calls this from the function it hands to the suite's ensure(). The credential
    // must stay the one that client() and loggedIn() use, or all logins fail.
    bool start(WebDAVServer& s, const fs::path& root) override { return s.start(root, kUser, kPassword); }
    // The port is read from the running server, so this works only after SetUp() has finished.
    // Only the password varies, which lets a test produce a refused login for a known user.
    std::shared_ptr<FileProviderClient> client(const std::string& password) {
        return FileProviderClient::make(davRecord("127.0.0.1", server().port(), kUser, password));
    }
    // Uses EXPECT and not ASSERT because GoogleTest's fatal assertions work only in functions that
    // return void. A failed login is therefore recorded, but the client is still returned and the
    // test goes on with it.
    std::shared_ptr<FileProviderClient> loggedIn() {
        auto c = client(kPassword);
        auto error = login(*c);
        EXPECT_FALSE(error) << error->description();
        return c;
    }
};

// One server and one served tree last for the whole suite, so a test here must not change, stop or
// freeze them; such a test belongs on OwnServer.
class WebDAVClientTest : public SharedServer<WebDAVTest> {};

}  // namespace

TEST_F(WebDAVClientTest, LogsInWithTheCredentialAndReportsTheServersRefusal) {
    // Making a client does not connect it; isConnected() turns true only through login().
    auto good = client(kPassword);
    EXPECT_FALSE(good->isConnected());
    EXPECT_EQ(login(*good), std::nullopt);
    EXPECT_TRUE(good->isConnected());

    auto bad = client("wrong");
    auto error = login(*bad);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description().empty());
    EXPECT_EQ(error->description().find('<'), std::string::npos) << error->description();  // no markup
    EXPECT_FALSE(bad->isConnected());

    // The space makes the host unusable in a URL, so login() has to end in an error without any
    // server taking part. The message is compared letter by letter and must stay equal to the
    // client's text.
    auto unusable = FileProviderClient::make(davRecord("http://bad host", std::nullopt, kUser, kPassword));
    EXPECT_EQ(login(*unusable), FarshoreError("invalid addresss"));
}

TEST_F(WebDAVClientTest, ListsInTheServersOrderWithoutHiddenEntries) {
    auto c = loggedIn();
    auto listing = contents(*c, c->baseDirItem());
    ASSERT_FALSE(listing.error) << listing.error->description();
    ASSERT_TRUE(listing.nodes);
    auto names = nodeNames(*listing.nodes);
    // The server is given the whole tree, including ".hidden", so its absence here is the client's
    // doing or the listing's, and the test holds either way.
    EXPECT_EQ(std::find(names.begin(), names.end(), ".hidden"), names.end());
    // Names are looked up one by one, so this check does not depend on their order. "latest" and
    // "clip" are symbolic links that the server presents as their targets; "broken", whose target
    // does not exist, is not tested in either direction.
    for (const char* expected : {"Movies", "a.mkv", "b.srt", "pattern.bin", "latest", "clip"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_TRUE(child(*listing.nodes, "Movies")->isDirectory());
    // The cast gives null for a node that is not a file, so this line also needs the listing to
    // have typed the entry correctly. The size comes from the listing, with no download before it.
    EXPECT_EQ(std::dynamic_pointer_cast<FarshoreFile>(child(*listing.nodes, "pattern.bin"))->size(),
              static_cast<int64_t>(kPatternFileSize));
    auto inner = contents(*c, child(*listing.nodes, "Movies"));
    ASSERT_TRUE(inner.nodes);
    auto innerNames = nodeNames(*inner.nodes);
    // Sorted first so that the whole vector can be compared: this proves there is no third entry,
    // such as the folder itself, which a WebDAV answer lists among its own children.
    std::sort(innerNames.begin(), innerNames.end());
    EXPECT_EQ(innerNames, (std::vector<std::string>{"Season 1", "a b.mkv"}));

    // This helper yields files only, so "Season 1" is gone from the result. The full qualification
    // is needed because the local variable "names" hides the function.
    auto files = ::farshore::testkit::names(*c, "/Movies");
    ASSERT_TRUE(files.names);
    EXPECT_EQ(*files.names, std::vector<std::string>{"a b.mkv"});

    // The directory object is made locally and the server knows nothing of it. A failed listing
    // must give an error and no nodes, and must not leave the directory with contents that look
    // like an empty folder.
    auto missing = FarshoreDirectory::make("missing", c->baseDirItem());
    auto failed = contents(*c, missing);
    EXPECT_TRUE(failed.error);
    EXPECT_FALSE(failed.nodes);
    EXPECT_FALSE(missing->directoryContents());
}

TEST_F(WebDAVClientTest, DownloadsOpensAndReadsRanges) {
    auto c = loggedIn();
    fs::path dir = testsupport::makeTempDir("dav-downloads");
    // The target already exists with other content, so the download must replace it rather than
    // append to it or refuse.
    testsupport::writeFile(dir / "p", "old");
    EXPECT_EQ(download(*c, "/pattern.bin", dir / "p"), std::nullopt);
    EXPECT_EQ(testsupport::readFile(dir / "p"), patternBytes(0, kPatternFileSize));
    // The path is given unescaped and the client has to encode the space. The content starts at
    // pattern offset 1000, unlike a.mkv, which starts at 0, so fetching the wrong file would show.
    EXPECT_EQ(download(*c, "/Movies/a b.mkv", dir / "s"), std::nullopt);
    EXPECT_EQ(testsupport::readFile(dir / "s"), patternBytes(1000, 700));
    // A failed download must leave an existing target as it was.
    testsupport::writeFile(dir / "kept", "keep");
    EXPECT_TRUE(download(*c, "/missing.mkv", dir / "kept").has_value());
    EXPECT_EQ(testsupport::readFile(dir / "kept"), "keep");
    // Exactly "p", "s" and "kept" may remain. A fourth entry would be a partial or temporary file
    // left behind by one of the downloads.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

    auto file = c->open("/a.mkv");
    ASSERT_TRUE(file);
    // a.mkv holds the first 700 pattern bytes, so every expected range below can be computed from
    // its offset.
    EXPECT_EQ(c->fileSize(file), 700);
    EXPECT_EQ(text(c->read(file, 0, 10)), patternBytes(0, 10));
    // A read that passes the end is shortened: from 650 only 50 of the 4096 bytes exist. A read
    // that starts at the end, as the next one does, gives no value rather than an empty one.
    EXPECT_EQ(text(c->read(file, 650, 4096)), patternBytes(650, 50));
    EXPECT_EQ(c->read(file, 700, 10), std::nullopt);  // at the end: nothing
    EXPECT_EQ(c->open("/missing.mkv"), nullptr);
    // Only the client that opened a file reads it.
    auto other = loggedIn();
    // The second client has the same user and password, so it is the handle's owner that counts
    // here and not the credential.
    EXPECT_EQ(other->read(file, 0, 10), std::nullopt);
    EXPECT_EQ(other->fileSize(file), std::nullopt);
}

TEST_F(WebDAVClientTest, HandsThePlayerAnAddressWithoutCredentials) {
    auto c = loggedIn();
    // The path is already percent-encoded. It must come through address() unchanged, neither
    // decoded to a space nor encoded again to "%2520".
    auto url = *platform::URL::make("tavren-internal://" + c->info().identifier + "/Movies/a%20b.mkv");
    std::string address = *c->address(url);
    EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(server().port()) + "/Movies/a%20b.mkv");
    EXPECT_EQ(address.find(kUser), std::string::npos);
    EXPECT_EQ(address.find('@'), std::string::npos);
    auto pair = c->userpassword(url);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->user, kUser);
    EXPECT_EQ(pair->password, kPassword);
    // The address works with the pair given apart (as the player's reader does).
    std::string out;
    // Without its fail option curl exits with 0 even for a 401, so the exit code shows only that
    // an exchange took place and the printed status is what proves the login. curl splits the pair
    // at the first colon, so the colon in the password does no harm.
    EXPECT_EQ(testsupport::runCommand("curl -s -o /dev/null -w '%{http_code}' -u '" + kUser + ":" + kPassword + "' '" +
                                          address + "'",
                                      &out),
              0);
    EXPECT_EQ(out, "200");
}

TEST(WebDAVAddresses, FollowTheSavedHostPortAndUser) {
    ASSERT_TRUE(ensureKeychain());
    // Only the path of this URL reappears in the expected addresses; the host "X" does not. The
    // addresses follow from the record alone, and no server is started for this test.
    auto url = *platform::URL::make("tavren-internal://X/a%20b/c.mkv");
    auto https = FileProviderClient::make(davRecord("https://dav.example/base", 8443, "me", std::string("pw")));
    EXPECT_EQ(https->address(url), "https://dav.example:8443/base/a%20b/c.mkv");
    // Without a scheme the address falls back to http, and without a port none is written. A user
    // of blanks counts as no user, yet a pair is still returned, with both halves empty.
    auto plain = FileProviderClient::make(davRecord("dav.example", std::nullopt, "  ", std::nullopt));
    EXPECT_EQ(plain->address(url), "http://dav.example/a%20b/c.mkv");
    auto pair = plain->userpassword(url);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->user, std::nullopt);
    EXPECT_EQ(pair->password, std::nullopt);
    // A host starting with the letters "http" but no scheme is a host name like any other, in both places.
    auto httpish = FileProviderClient::make(davRecord("httpserver.local", std::nullopt, "me", std::nullopt));
    EXPECT_EQ(httpish->address(url), "http://httpserver.local/a%20b/c.mkv");
    // The provider forms its own address, apart from address(), so the scheme rule is checked on
    // both; change them together.
    EXPECT_TRUE(httpish->provider().connect());
    EXPECT_EQ(httpish->provider().fileProvider()->baseURL(), "http://httpserver.local/");
    // The provider's address is the host text with ":" and the port appended.
    auto noPath = FileProviderClient::make(davRecord("https://dav.example", 8443, "me", std::string("pw")));
    EXPECT_TRUE(noPath->provider().connect());
    EXPECT_EQ(noPath->provider().fileProvider()->baseURL(), "https://dav.example:8443/");
    // The lambda is called on the spot so that the record can be filled inside the argument. A
    // record of another type has no address for the player, and login() reports it as it does an
    // unusable host.
    auto smb = FileProviderClient::make([] {
        FarshoreInfo info(FarshoreType::smb);
        info.host = "h";
        return info;
    }());
    EXPECT_EQ(smb->address(url), std::nullopt);
    EXPECT_EQ(login(*smb), FarshoreError("invalid addresss"));
}

TEST(WebDAVTLS, ASelfSignedCertificateIsRefused) {
    ASSERT_TRUE(ensureKeychain());
    // Locals are destroyed in reverse order, so the server object goes before the folder it serves
    // is deleted. Keep the folder declared first.
    ServedFolder folder;
    fillServedTree(folder.path());
    WebDAVServer server;
    FARSHORE_START_SERVER(server, folder.path(), kUser, kPassword, true);
    // The certificate is made for this run and signed with its own key, so no trust store on the
    // machine knows it. The client must report a failed connection and offer no way past it.
    auto c = FileProviderClient::make(davRecord("https://127.0.0.1", server.port(), kUser, kPassword));
    EXPECT_EQ(login(*c), FarshoreError("Failed to connect"));
    EXPECT_FALSE(c->isConnected());
}

TEST(WebDAVScripted, AnAnswerCarryingEntitiesIsRefusedAndLeaksNothing) {
    ASSERT_TRUE(ensureKeychain());
    // The file really exists and is readable, so a parser that resolved the external entity would
    // have this text to show. Without it the last check would prove nothing.
    fs::path secret = testsupport::makeTempDir("secret") / "secret.txt";
    testsupport::writeFile(secret, "TOP-SECRET-CONTENT");
    std::string evil = "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY x SYSTEM \"file://" + secret.string() +
                       "\"><!ENTITY y \"expanded\">]>\n"
                       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/&x;&y;</D:href><D:propstat><D:prop>"
                       "<D:resourcetype/><D:getcontentlength>1</D:getcontentlength></D:prop>"
                       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    // The handler holds "evil" by reference, so the string has to be declared before the server
    // and outlive it.
    ScriptedHTTPServer server([&evil](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Response{207, "Multi-Status", {{"Content-Type", "application/xml"}}, evil};
    });
    // The parser is checked by itself first, then through login() and a listing, so a failure
    // shows at which level the document got in.
    EXPECT_EQ(parseMultistatus(evil), std::nullopt);
    auto c = FileProviderClient::make(davRecord("127.0.0.1", server.port(), "u", std::string("p")));
    auto error = login(*c);  // the base folder's attributes come in the refused document
    ASSERT_TRUE(error);
    // The login says why, as the listing does.
    EXPECT_EQ(error->description(), "The server's answer is not a WebDAV listing");
    auto listing = contents(*c, c->baseDirItem());
    EXPECT_FALSE(listing.nodes);
    ASSERT_TRUE(listing.error);
    // There are no nodes, so the error text is the remaining place where the file's content could
    // surface.
    EXPECT_EQ(listing.error->description().find("TOP-SECRET"), std::string::npos);
}

TEST(WebDAVScripted, ARefusalPageBecomesItsPlainText) {
    ASSERT_TRUE(ensureKeychain());
    // The page tests each rule of the text extraction: the title, style and script contents
    // vanish, the heading and the paragraph get a line each, and the line break with its three
    // spaces inside the paragraph becomes one space.
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Response{
            403, "Forbidden", {{"Content-Type", "text/html"}},
            "<html><head><title>403</title><style>p{}</style></head><body><h1>Access denied</h1>"
            "<p>You may not\n   look here.</p><script>x()</script></body></html>"};
    });
    auto c = FileProviderClient::make(davRecord("127.0.0.1", server.port(), "u", std::string("p")));
    EXPECT_EQ(login(*c), FarshoreError("Access denied\nYou may not look here."));
    // A refused login must not try its luck with another method, so every recorded request has to
    // be a PROPFIND.
    for (const auto& request : server.requests()) EXPECT_EQ(request.method, "PROPFIND");

    // With no body there is no text to show, so the error falls back to the status code and reason
    // phrase.
    ScriptedHTTPServer empty([](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Response{404, "Not Found", {}, ""};
    });
    auto d = FileProviderClient::make(davRecord("127.0.0.1", empty.port(), "u", std::string("p")));
    EXPECT_EQ(login(*d), FarshoreError("The server answered 404 Not Found"));
}

namespace {

// Encodes apart from the client, so the expected header does not come from the code under test.
// Three bytes form 24 bits and give four 6-bit table indexes; a short last group is padded. "Ma"
// becomes 0x4D6100, indexes 19, 22 and 4, hence "TWE=".
std::string base64(const std::string& text) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        // The cast to an unsigned byte matters for bytes such as 0xC3: a signed char would widen
        // to a negative number and set bits outside its own eight.
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < text.size()) v |= static_cast<uint8_t>(text[i + 2]);
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(i + 1 < text.size() ? table[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < text.size() ? table[v & 63] : '=');
    }
    return out;
}

// The folder itself comes first, as in a real WebDAV answer, then the children. The href must end
// in "/" because child names are appended directly: "/dav/" with 2 children lists "/dav/",
// "/dav/f0.mkv" and "/dav/f1.mkv".
std::string folderAnswer(const std::string& href, int children = 0) {
    std::string xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    auto item = [](const std::string& h, bool collection) {
        return "<D:response><D:href>" + h + "</D:href><D:propstat><D:prop><D:resourcetype>" +
               (collection ? "<D:collection/>" : "") +
               "</D:resourcetype><D:getcontentlength>7</D:getcontentlength></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    };
    xml += item(href, true);
    for (int i = 0; i < children; ++i) xml += item(href + "f" + std::to_string(i) + ".mkv", false);
    return xml + "</D:multistatus>";
}

ScriptedHTTPServer::Response multistatus(const std::string& body) {
    return ScriptedHTTPServer::Response{207, "Multi-Status", {{"Content-Type", "application/xml"}}, body};
}

}  // namespace

// The credential goes in the Authorization header of the request that answers the server's challenge, exactly as
// saved, and nowhere else: not in the request line, not in any other header.
TEST(WebDAVScripted, TheCredentialTravelsOnlyInTheAuthorizationHeader) {
    ASSERT_TRUE(ensureKeychain());
    const std::string user = "dav-user", password = "p\xC3\xA4ss:@/word";
    const std::string expected = "Basic " + base64(user + ":" + password);
    ScriptedHTTPServer server([&expected](const ScriptedHTTPServer::Request& request) {
        // ScriptedHTTPServer lower-cases header names, so lower case is the only spelling that
        // finds a header here and in the loop below.
        auto it = request.headers.find("authorization");
        if (it == request.headers.end() || it->second != expected)
            return ScriptedHTTPServer::Response{401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"dav\""}}, ""};
        return multistatus(folderAnswer("/"));
    });
    auto c = FileProviderClient::make(davRecord("127.0.0.1", server.port(), user, password));
    EXPECT_EQ(login(*c), std::nullopt);
    // Guards against an empty success: if the credential were never sent, the loop would find
    // nothing wrong.
    bool authorized = false;
    for (const auto& request : server.requests()) {
        for (const auto& [name, value] : request.headers) {
            if (name == "authorization") {
                EXPECT_EQ(value, expected);
                authorized = true;
                continue;
            }
            EXPECT_EQ(value.find(user), std::string::npos) << name;
            EXPECT_EQ(value.find(base64(user + ":" + password)), std::string::npos) << name;
        }
        EXPECT_EQ(request.target.find(user), std::string::npos) << request.target;
        // "word" is the part of the password that no escaping would alter, so this also finds a
        // password that was percent-encoded into the target.
        EXPECT_EQ(request.target.find("word"), std::string::npos) << request.target;
    }
    // The login with a wrong password has to come after the loop, because requests() keeps growing
    // and its header value would not match the expected one.
    EXPECT_TRUE(authorized);
    // A wrong password is never accepted.
    EXPECT_TRUE(login(*FileProviderClient::make(davRecord("127.0.0.1", server.port(), user, "wrong"))).has_value());
}

// The base folder is asked for as a folder ("/dav/"); a server that redirects a folder asked for without its "/"
// is followed once, on the same scheme, host and port, and never to another place.
TEST(WebDAVScripted, TheBaseFolderIsAskedForAsAFolderAndOneRedirectIsFollowed) {
    ASSERT_TRUE(ensureKeychain());
    // The handler needs the server's own port for absolute redirects, but the port is known only
    // once the server exists. So it is captured by reference and filled in below, before the first
    // request.
    int port = 0;
    ScriptedHTTPServer server([&port](const ScriptedHTTPServer::Request& request) {
        auto redirect = [](int status, const std::string& to) {
            return ScriptedHTTPServer::Response{status, "Moved", {{"Location", to}}, "<html>moved</html>"};
        };
        const std::string& t = request.target;
        if (t == "/dav") return redirect(301, "/dav/");
        if (t == "/dav/") return multistatus(folderAnswer("/dav/", 2));
        // An absolute Location on the same scheme, host and port is still the same place and may
        // be followed. The next case differs only in the host name, although "localhost" means the
        // same machine, and that is enough to refuse it.
        if (t == "/old/") return redirect(308, "http://127.0.0.1:" + std::to_string(port) + "/dav/");
        if (t == "/elsewhere/") return redirect(301, "http://localhost:" + std::to_string(port) + "/dav/");
        // Leads to "/old/", which redirects again. The client follows the first step only, so the
        // second answer, the 308, is the one the error names.
        if (t == "/twice/") return redirect(301, "/old/");
        return ScriptedHTTPServer::Response{404, "Not Found", {}, ""};
    });
    port = server.port();
    auto record = davRecord("127.0.0.1", port, "u", std::string("p"));
    // Saved without a closing slash on purpose: the first request must already ask for "/dav/" and
    // not earn the 301 set up for "/dav".
    record.baseDir = "/dav";
    auto c = FileProviderClient::make(record);
    EXPECT_EQ(login(*c), std::nullopt);
    EXPECT_TRUE(c->isConnected());
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().target, "/dav/");

    // The path is taken from the server's root, not below the base folder: "/dav/old/" would get a
    // 404 from this handler.
    auto moved = listPath(*c, "/old");
    ASSERT_TRUE(moved.nodes) << (moved.error ? moved.error->description() : "");
    EXPECT_EQ(nodeNames(*moved.nodes), (std::vector<std::string>{"f0.mkv", "f1.mkv"}));
    // Exactly one more request may arrive, the one that was answered with the redirect. A second
    // would mean that the client went on to the other host name.
    size_t before = server.requests().size();
    auto away = listPath(*c, "/elsewhere");
    EXPECT_FALSE(away.nodes);
    ASSERT_TRUE(away.error);
    EXPECT_EQ(server.requests().size(), before + 1);  // the other host name was not asked
    auto twice = listPath(*c, "/twice");
    EXPECT_FALSE(twice.nodes);
    ASSERT_TRUE(twice.error);
    EXPECT_EQ(twice.error->description(), "The server answered 308 Permanent Redirect");
}

// Answers larger than a listing may be, folders with more entries than a listing may hold and error pages of any size
// end in a clear error with bounded memory; a server that trickles its answer is given up after the time-out.
TEST(WebDAVScripted, OversizedAndTricklingAnswersEndInAClearError) {
    ASSERT_TRUE(ensureKeychain());
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request& request) {
        const std::string& t = request.target;
        if (t == "/") return multistatus(folderAnswer("/"));
        // The padding comes after the closing tag, where XML allows white space, so the document
        // stays well formed and only its size can be the reason to refuse it.
        if (t == "/huge/") return multistatus(folderAnswer("/huge/") + std::string(200000, ' '));
        if (t == "/many/") return multistatus(folderAnswer("/many/", 50));
        if (t == "/page/")
            return ScriptedHTTPServer::Response{403, "Forbidden", {{"Content-Type", "text/html"}},
                                                "<html><body><p>" + std::string(100000, 'x') + "</p></body></html>"};
        if (t == "/slow/") {
            // More than 1000 bytes at 0.05 seconds each take over 50 seconds, while the gap
            // between two bytes stays far below the time-out. A limit that started afresh with
            // each byte would never end this answer.
            auto answer = multistatus(folderAnswer("/slow/") + std::string(1000, ' '));
            answer.secondsPerByte = 0.05;
            return answer;
        }
        return ScriptedHTTPServer::Response{404, "Not Found", {}, ""};
    });
    auto c = FileProviderClient::make(davRecord("127.0.0.1", server.port(), "u", std::string("p")));
    ASSERT_EQ(login(*c), std::nullopt);
    // Lowered after the login, and small enough for the answers above to break: 50 children
    // against 20, 200000 padding bytes against 100000, and a page of 100000 letters against 4096.
    SmallListingLimits limits(20, 100000, 4096);
    auto huge = listPath(*c, "/huge");
    EXPECT_FALSE(huge.nodes);
    ASSERT_TRUE(huge.error);
    EXPECT_EQ(huge.error->description(), ListingLimits::tooLarge());
    auto many = listPath(*c, "/many");
    EXPECT_FALSE(many.nodes);
    ASSERT_TRUE(many.error);
    EXPECT_EQ(many.error->description(), ListingLimits::tooManyEntries());
    auto page = listPath(*c, "/page");
    ASSERT_TRUE(page.error);
    // Unlike a short refusal page, this one is not quoted; the error falls back to the status
    // line.
    EXPECT_EQ(page.error->description(), "The server answered 403 Forbidden");

    // Set only now so that the cases before run with the normal time-outs. It stays in force to
    // the end of the test, so the download below runs under it too.
    ShortTimeouts timeouts(1, 2);
    auto slow = listPath(*c, "/slow");
    EXPECT_FALSE(slow.nodes);
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->description(), "The server did not answer in time");
    // A download of a refused page keeps only so much of it.
    fs::path dir = testsupport::makeTempDir("dav-page");
    auto error = download(*c, "/page/", dir / "p");
    ASSERT_TRUE(error);
    // The page's body must not end up on disk as if it were the file.
    EXPECT_FALSE(fs::exists(dir / "p"));
}

// A server that ignores the range sends the file from its start: the read still gives the bytes asked for, and stops
// taking them once it has them.
TEST(WebDAVScripted, ARangeIgnoredByTheServerStillReadsTheRightBytes) {
    ASSERT_TRUE(ensureKeychain());
    std::string content = patternBytes(0, 300000);
    ScriptedHTTPServer server([&content](const ScriptedHTTPServer::Request& request) {
        // Attributes and content are answered apart: a PROPFIND for "/" gives a folder, one for
        // another path gives a file of 300000 bytes, and anything else gets the complete content
        // with status 200, whatever range it names.
        if (request.method == "PROPFIND")
            return multistatus(request.target == "/" ? folderAnswer("/")
                                                     : "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                                                           request.target +
                                                           "</D:href><D:propstat><D:prop><D:resourcetype/>"
                                                           "<D:getcontentlength>300000</D:getcontentlength></D:prop>"
                                                           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                                                           "</D:response></D:multistatus>");
        return ScriptedHTTPServer::Response{200, "OK", {{"Content-Type", "application/octet-stream"}}, content};
    });
    auto c = FileProviderClient::make(davRecord("127.0.0.1", server.port(), "u", std::string("p")));
    ASSERT_EQ(login(*c), std::nullopt);
    auto file = c->open("/f.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(c->fileSize(file), 300000);
    // The client has to notice the 200 in place of a 206 and skip the first 123456 bytes itself.
    // Taking the body as the range would return the bytes from offset 0.
    EXPECT_EQ(text(c->read(file, 123456, 1000)), patternBytes(123456, 1000));
    EXPECT_EQ(text(c->read(file, 0, 5)), patternBytes(0, 5));
    // Only 10 bytes remain after 299990, so the request for 100 is cut short just as with a server
    // that honours ranges.
    EXPECT_EQ(text(c->read(file, 299990, 100)), patternBytes(299990, 10));
}

TEST(WebDAVParsing, ReadsMultistatusAnswers) {
    // Covers forms that differ between servers: a lower-case namespace prefix, an href that is a
    // full URL, and a second propstat with status 404 for a property the server lacks, which must
    // not spoil the values from the 200 block.
    auto items = parseMultistatus(
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
        "<d:response><d:href>http://h:1/dav/Movies/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
        "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/dav/Movies/a%20b.mkv</d:href><d:propstat><d:prop><d:resourcetype/>"
        "<d:getcontentlength>700</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><d:quota/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
        "</d:multistatus>");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].path, "/dav/Movies");
    EXPECT_EQ((*items)[0].type, ProviderFile::ResourceType::directory);
    // The name is the decoded last part of the href: "a%20b.mkv" turns into "a b.mkv".
    EXPECT_EQ((*items)[1].name, "a b.mkv");
    EXPECT_EQ((*items)[1].size, 700);
    EXPECT_TRUE((*items)[1].isRegularFile());
    // No value means "not a WebDAV answer", which callers can tell from a valid answer with no
    // entries. The second case is well-formed XML, so the root element has to be checked too.
    EXPECT_EQ(parseMultistatus("not xml"), std::nullopt);
    EXPECT_EQ(parseMultistatus("<html/>"), std::nullopt);
    EXPECT_EQ(plainTextFromHTML("Unauthorized\n"), "Unauthorized");
}
