/*
 * Tests the HTTP server that hands AirPlay receivers their playlists and media files under a token
 * path. Request parsing, range arithmetic, response heads and error texts are checked first as
 * plain function calls. After that a live server runs over loopback: the fixture starts it on a
 * fresh folder, a scripted source decides what becomes of each file name, a raw socket client
 * returns the exact bytes, and a log tap shows what was recorded. Options are read when the server
 * is made, so derived fixtures set theirs before calling the base SetUp. A test that holds a file
 * name has to release it, or the answer blocked in the source cannot finish before teardown checks
 * for it.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "application/airplay/session/AirPlayError.h"
#include "application/airplay/session/AirPlayHTTP.h"
#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/airplay/tests/HTTPTestPeers.h"
#include "application/airplay/tests/LogTap.h"
#include "platform/network/Socket.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::Exchange;
using testing::FakeHTTPSource;
using testing::LogTap;
using testing::exchange;
using testing::makeFolder;
using testing::statusLine;
using testing::writeFile;

// ---- requests and responses ----

TEST(AirPlayHTTPRequestParser, ReadsHeadsAsTheServerNeedsThem) {
    // An empty `token` or `filename` is a real expectation: the head parses, but its path does not
    // have the shape /token/file. Where `parses` is false the other fields are not compared.
    struct Case {
        std::string head;
        bool parses;
        std::string method;
        std::optional<std::string> token, filename;
    };
    // The path cases turn on where the cutting happens. A second space after the method leaves the
    // target empty, a slash inside the query does not count as a path separator, and doubled
    // slashes collapse. Escapes are decoded after the split, and a decoded slash voids the
    // filename: a%2Fb gives none, while the malformed a%zzb is kept as written. The literal
    // "G\x01" "ET" is in two parts because a hex escape would otherwise swallow the E, itself a
    // hex digit.
    const Case cases[] = {
        {"get /T/master.m3u8 HTTP/1.1", true, "GET", "T", "master.m3u8"},
        {"GET  /T/f HTTP/1.1", true, "GET", std::nullopt, std::nullopt},
        {"GET /T/f.m4s?x=1/2 HTTP/1.1", true, "GET", "T", "f.m4s"},
        {"GET //T//f HTTP/1.1", true, "GET", "T", "f"},
        {"GET /T/a/b HTTP/1.1", true, "GET", "T", std::nullopt},
        {"GET /T HTTP/1.1", true, "GET", "T", std::nullopt},
        {"GET /T/a%20b HTTP/1.1", true, "GET", "T", "a b"},
        {"GET /T/a%2Fb HTTP/1.1", true, "GET", "T", std::nullopt},
        {"GET /T/a%zzb HTTP/1.1", true, "GET", "T", "a%zzb"},
        {"GET", false, "", std::nullopt, std::nullopt},
        {"", false, "", std::nullopt, std::nullopt},
        {"GET /T/\xff HTTP/1.1", false, "", std::nullopt, std::nullopt},
        // Any token is a method (the server decides which it serves); anything else is no request.
        {"DELETE /T/f HTTP/1.1", true, "DELETE", "T", "f"},
        {"G\x01" "ET /T/f HTTP/1.1", false, "", std::nullopt, std::nullopt},
        {"G\tET /T/f HTTP/1.1", false, "", std::nullopt, std::nullopt},
        {"GET\x7f /T/f HTTP/1.1", false, "", std::nullopt, std::nullopt},
        {"(GET) /T/f HTTP/1.1", false, "", std::nullopt, std::nullopt},
        {"G\xc3\xa9T /T/f HTTP/1.1", false, "", std::nullopt, std::nullopt},
        {" /T/f HTTP/1.1", false, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = AirPlayHTTPRequestParser::parse(c.head);
        ASSERT_EQ(r.has_value(), c.parses) << c.head;
        // The assertion above has already matched this outcome against `parses`; an expected
        // refusal leaves nothing to dereference.
        if (!r) continue;
        EXPECT_EQ(r->method, c.method) << c.head;
        EXPECT_EQ(r->token, c.token) << c.head;
        EXPECT_EQ(r->filename, c.filename) << c.head;
    }
    // Five rules in one head: names are lower-cased, values trimmed, a line without a colon is
    // skipped, a repeated name keeps its last value (so 2-3 replaces 0-1), and a blank line does
    // not end the parsing, which is why X-Late still counts. That leaves two entries.
    auto r = AirPlayHTTPRequestParser::parse("GET /T/f HTTP/1.1\r\nRange:  bytes=0-1 \r\nbad line\r\n\r\nX-Late: yes\r\n"
                                             "range: bytes=2-3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers.at("range"), "bytes=2-3");
    EXPECT_EQ(r->headers.at("x-late"), "yes");
    EXPECT_EQ(r->headers.size(), 2u);
}

// Ranges are inclusive at both ends, so the last valid index of a 1000-byte file is 999. An empty
// result stands for a range that cannot be served or understood.
TEST(AirPlayHTTPRequestParser, RangesOfAThousandByteFile) {
    using R = AirPlayHTTPByteRange;
    // An end past the file is clamped (990-2000 becomes 990-999), but a start at 1000 is already
    // out of range. A suffix counts back from the end: -100 gives 1000 - 100 = 900, and -5000 is
    // cut to the whole file. The unit ignores case and a plus sign passes, while a space, a list
    // of ranges or a number too large for 64 bits yields nothing.
    const std::pair<std::string, std::optional<R>> cases[] = {
        {"bytes=0-99", R{0, 99}},      {"bytes=900-", R{900, 999}},   {"bytes=990-2000", R{990, 999}},
        {"bytes=-100", R{900, 999}},   {"bytes=-5000", R{0, 999}},    {"BYTES=0-0", R{0, 0}},
        {"bytes=+5-9", R{5, 9}},       {"bytes=1000-", std::nullopt}, {"bytes=5-4", std::nullopt},
        {"bytes=-0", std::nullopt},    {"bytes=-", std::nullopt},     {"bytes= 0-9", std::nullopt},
        {"bytes=0-1,5-9", std::nullopt}, {"items=0-9", std::nullopt}, {"bytes=a-9", std::nullopt},
        {"bytes=99999999999999999999-", std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(AirPlayHTTPRequestParser::parseRange(value, 1000), expected) << value;
    // A suffix range cannot be served from an empty file: 416, not an impossible 0-0.
    EXPECT_EQ(AirPlayHTTPRequestParser::parseRange("bytes=-10", 0), std::nullopt);
}


TEST(AirPlayHTTPResponder, BuildsExactWireHeads) {
    fs::path folder = makeFolder("responder");
    std::string content(1000, 'x');
    writeFile(folder / "video-000001.m4s", content);
    std::string path = (folder / "video-000001.m4s").string();
    // Dereferenced unchecked because these fixed heads are known to parse; the same two requests
    // serve the calls below.
    auto get = *AirPlayHTTPRequestParser::parse("GET /T/video-000001.m4s HTTP/1.1");
    auto head = *AirPlayHTTPRequestParser::parse("HEAD /T/video-000001.m4s HTTP/1.1");

    auto whole = AirPlayHTTPResponder::response(path, get, "video/mp4", std::nullopt);
    ASSERT_TRUE(whole);
    // The head is compared byte for byte. Its fields stand in alphabetical order, so an added
    // header changes this text at its sorted place.
    EXPECT_EQ(whole->headData(),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 1000\r\n"
              "Content-Type: video/mp4\r\n\r\n");
    EXPECT_EQ(whole->bodyData->size(), 1000u);

    auto ranged = AirPlayHTTPResponder::response(path, get, "video/mp4", AirPlayHTTPByteRange{900, 999});
    ASSERT_TRUE(ranged);
    // The length is that of the slice, 999 - 900 + 1 = 100, while the number after the slash stays
    // the full file size.
    EXPECT_EQ(ranged->headData(),
              "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 100\r\n"
              "Content-Range: bytes 900-999/1000\r\nContent-Type: video/mp4\r\n\r\n");

    // HEAD announces the length that GET would have sent but carries no body, so Content-Length
    // cannot be derived from the body here.
    auto headWhole = AirPlayHTTPResponder::response(path, head, "video/mp4", std::nullopt);
    EXPECT_EQ(headWhole->headers.at("Content-Length"), "1000");
    EXPECT_FALSE(headWhole->bodyData);
    auto headRanged = AirPlayHTTPResponder::response(path, head, "video/mp4", AirPlayHTTPByteRange{0, 9});
    // Bytes 0 to 9 inclusive are 10 bytes: the range applies to HEAD as well.
    EXPECT_EQ(headRanged->headers.at("Content-Length"), "10");

    // Files are only read: another method never gets the file.
    for (const char* method : {"POST", "DELETE", "PUT", "OPTIONS"}) {
        auto other = *AirPlayHTTPRequestParser::parse(std::string(method) + " /T/video-000001.m4s HTTP/1.1");
        auto refused = AirPlayHTTPResponder::response(path, other, "video/mp4", std::nullopt);
        ASSERT_TRUE(refused) << method;
        EXPECT_EQ(refused->headData(), "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\n\r\n")
            << method;
        EXPECT_EQ(refused->bodyLength(), 0) << method;
    }

    // A file that cannot be read is an error, whole or ranged; never an empty 200.
    fs::create_directories(folder / "dir.m4s");
    // Opening a directory for reading can succeed on POSIX systems and fail only at the read, so a
    // successful open alone does not prove that there is content. The missing file on the next
    // line fails earlier, at the open.
    EXPECT_FALSE(AirPlayHTTPResponder::response((folder / "dir.m4s").string(), get, "video/mp4", std::nullopt));
    EXPECT_FALSE(AirPlayHTTPResponder::response((folder / "none").string(), get, "video/mp4", std::nullopt));
    ::chmod(path.c_str(), 0);
    if (::geteuid() != 0) {  // root reads anything
        EXPECT_FALSE(AirPlayHTTPResponder::response(path, get, "video/mp4", std::nullopt));
    }
    ::chmod(path.c_str(), 0644);

    // Bare status answers carry no Content-Length; the closing of the connection marks their end.
    EXPECT_EQ(AirPlayHTTPResponse::status(431).headData(),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(AirPlayHTTPServer::contentType("master.m3u8"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(AirPlayHTTPServer::contentType("subtitle-000001.vtt"), "text/vtt; charset=utf-8");
    EXPECT_EQ(AirPlayHTTPServer::contentType("audio-init.mp4"), "video/mp4");
    EXPECT_EQ(AirPlayHTTPServer::contentType("x.ts"), "video/mp2t");
    // The suffix is matched with its case, so an upper-case M3U8 falls through to the generic
    // type.
    EXPECT_EQ(AirPlayHTTPServer::contentType("x.M3U8"), "application/octet-stream");
}

TEST(AirPlayError, DescribesItselfWithItsPrefixAndContext) {
    AirPlayError nilItem(AirPlayError::Code::routeItemFailed, "nil");
    EXPECT_EQ(nilItem.errorDescription(), "The AirPlay playback item failed: nil");
    // An empty context is still appended after the prefix, which leaves the trailing space.
    EXPECT_EQ(AirPlayError(AirPlayError::Code::unsupportedMedia, "").errorDescription(), "Unsupported AirPlay media: ");
    AirPlayError a(AirPlayError::Code::fileReadyTimeout, "AirPlayHLSStream.fileReadyTimedOut file=a");
    AirPlayError b(AirPlayError::Code::fileReadyTimeout, "AirPlayHLSStream.fileReadyTimedOut file=b");
    // Both errors have the same code, so equality has to take in the context as well.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == AirPlayError(AirPlayError::Code::fileReadyTimeout, "AirPlayHLSStream.fileReadyTimedOut file=a"));
    EXPECT_EQ(a.printed(), "fileReadyTimeout(context: \"AirPlayHLSStream.fileReadyTimedOut file=a\")");
    EXPECT_TRUE(AirPlayError(AirPlayError::Code::indexingFailed, "x").isRemuxFailure());
    EXPECT_FALSE(nilItem.isRemuxFailure());
}

// ---- the server ----


class AirPlayHTTPServerTest : public testing::HTTPServerFixture {
protected:
    // The 1000-byte segment gives the range tests round numbers. secret.txt really exists on disk,
    // so a 404 for it shows that the name was refused, not that the file was absent.
    void SetUp() override {
        startServer([](const fs::path& folder) {
            writeFile(folder / "video-000001.m4s", std::string(1000, 'v'));
            writeFile(folder / "secret.txt", "do not serve");
        });
    }
    // `extra` is placed directly before the blank line that ends the head, so each header passed
    // in it must bring its own line ending. The call returns once the server has closed the
    // connection.
    std::string get(const std::string& target, const std::string& method = "GET", const std::string& extra = "") {
        return exchange(port, {method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n"}).response;
    }
};

TEST_F(AirPlayHTTPServerTest, ServesThePresentationUnderItsTokenOnly) {
    EXPECT_EQ(url.absoluteString(), "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/master.m3u8");
    // The token has the text form of a version 4 UUID: 36 characters, with the version digit at
    // index 14, after 8 + 1 + 4 + 1 characters.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_EQ(token[14], '4');
    // Making a server is enough to give it a token; this second one is never started. Two servers
    // over the same folder must not share a token.
    EXPECT_NE(token, AirPlayHTTPServer::make(folder, "master.m3u8", source)->token());

    std::string master = get("/" + token + "/master.m3u8");
    EXPECT_EQ(master,
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 8\r\n"
              "Content-Type: application/vnd.apple.mpegurl\r\n\r\n#EXTM3U\n");

    // Tokens are compared with their case. The lowered copy differs from the original because the
    // token's hex letters are capitals.
    std::string lowerToken = token;
    for (char& c : lowerToken) c = static_cast<char>(std::tolower(c));
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(get("/" + lowerToken + "/master.m3u8"), notFound);
    EXPECT_EQ(get("/" + token), notFound);
    EXPECT_EQ(get("/" + token + "/a/master.m3u8"), notFound);
    EXPECT_EQ(get("/" + token + "/.."), notFound);
    EXPECT_EQ(get("/" + token + "/secret.txt"), notFound);
    // Decodes to ../secret.txt. The slash that appears by decoding leaves the request without a
    // filename, so the path cannot climb out of the folder.
    EXPECT_EQ(get("/" + token + "/%2E%2E%2Fsecret.txt"), notFound);
    // Taken before the segment requests below, which add their own names to this list.
    auto asked = source->asked();
    EXPECT_EQ(asked, std::vector<std::string>{"master.m3u8"});  // no other name reached the source or the disk

    std::string ranged = get("/" + token + "/video-000001.m4s", "GET", "Range: bytes=900-\r\n");
    EXPECT_EQ(statusLine(ranged), "HTTP/1.1 206 Partial Content");
    EXPECT_NE(ranged.find("Content-Range: bytes 900-999/1000\r\n"), std::string::npos);
    // Four bytes for the blank-line separator and 100 for the body: nothing follows the requested
    // slice.
    EXPECT_EQ(ranged.size(), ranged.find("\r\n\r\n") + 4 + 100);
    // A start of 2000 lies beyond the 1000 bytes. The 416 answer names the real size after an
    // asterisk, so a client can correct its range.
    EXPECT_EQ(get("/" + token + "/video-000001.m4s", "GET", "Range: bytes=2000-\r\n"),
              "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Range: bytes */1000\r\n\r\n");
    std::string head = get("/" + token + "/video-000001.m4s", "HEAD");
    EXPECT_EQ(head.substr(head.find("\r\n\r\n")), "\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos);
    // The client connects over the loopback address, which makes the request a local one.
    EXPECT_EQ(source->sources().front(), AirPlayHTTPRequestSource::local);
    // The longest wait, in seconds, that the server grants the source. The fake records it but
    // does not apply it.
    EXPECT_EQ(source->lastWait(), 20.0);
}

TEST_F(AirPlayHTTPServerTest, ServesOnlyGetAndHeadAndRefusesMalformedMethods) {
    const std::string refused = "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\n\r\n";
    const std::string bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
    // The split is by syntax: any well-formed token, even an unknown word such as BREW, gets 405,
    // while control characters, parentheses or non-ASCII bytes make the head no request at all and
    // get 400.
    const std::pair<std::string, std::string> cases[] = {
        {"DELETE", refused}, {"POST", refused},    {"PUT", refused},     {"OPTIONS", refused},
        {"PATCH", refused},  {"TRACE", refused},   {"PROPFIND", refused}, {"BREW", refused},
        {"G\x01" "ET", bad}, {"GE\x7fT", bad},     {"G\vET", bad},        {"GE(T)", bad},
        {"G\xc3\xa9T", bad},
    };
    // Both kinds of file are tried, so that neither a playlist nor a segment has a path around the
    // method check.
    for (const auto& [method, expected] : cases) {
        EXPECT_EQ(get("/" + token + "/video-000001.m4s", method), expected) << method;
        EXPECT_EQ(get("/" + token + "/master.m3u8", method), expected) << method;
    }
    // No refused request looked a file up; reads are served as before.
    EXPECT_TRUE(source->asked().empty());
    EXPECT_EQ(statusLine(get("/" + token + "/video-000001.m4s")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(get("/" + token + "/video-000001.m4s", "HEAD")), "HTTP/1.1 200 OK");
}

// Runs an independent client against the server, so agreement does not rest on the tests' own
// socket code. The curl program has to be installed.
TEST_F(AirPlayHTTPServerTest, ThroughCurl) {
    std::string command = "curl -s -i --max-time 30 '" + url.absoluteString() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose returns the exit status of curl; zero means it accepted the transfer as complete.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 8\r\n"
              "Content-Type: application/vnd.apple.mpegurl\r\n\r\n#EXTM3U\n");
    // Bytes 10 to 19 inclusive make 10, so the printed status and download size read "206 10".
    command = "curl -s -o /dev/null -w '%{http_code} %{size_download}' -r 10-19 --max-time 30 'http://127.0.0.1:" +
              std::to_string(port) + "/" + token + "/video-000001.m4s'";
    pipe = ::popen(command.c_str(), "r");
    out.clear();
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    EXPECT_EQ(out, "206 10");
}

TEST_F(AirPlayHTTPServerTest, WaitsForFilesWithoutHoldingUpOthers) {
    // The hold has to be in place before the request goes out, or the source could answer
    // "missing" straight away.
    source->hold("video-000002.m4s");
    // Runs on its own thread because the call blocks until the server answers.
    auto slow = std::async(std::launch::async, [&] { return get("/" + token + "/video-000002.m4s"); });
    ASSERT_TRUE(source->waitUntilAsked("video-000002.m4s"));
    // While that request waits, others are answered.
    EXPECT_EQ(statusLine(get("/" + token + "/master.m3u8")), "HTTP/1.1 200 OK");
    // A zero wait only polls the future: the held request is still open after the other one was
    // answered.
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Written before the release, because the fake looks for the file as soon as it is let go; the
    // other way round the answer could be 404.
    writeFile(folder / "video-000002.m4s", "late");
    source->release("video-000002.m4s");
    EXPECT_EQ(slow.get(), "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 4\r\n"
                          "Content-Type: video/mp4\r\n\r\nlate");

    // A scripted answer takes precedence over the look at the disk. A timed-out wait becomes 503,
    // whereas the next name has neither a script nor a file and becomes 404.
    source->answer("audio-000001.m4s", AirPlayHTTPFileReadiness::timedOut);
    EXPECT_EQ(get("/" + token + "/audio-000001.m4s"), "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(get("/" + token + "/audio-000002.m4s"), "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
}

TEST_F(AirPlayHTTPServerTest, HeadsThatAreSplitTooLongHalfOrPipelined) {
    std::string request = "GET /" + token + "/master.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n";
    // The cuts at offsets 10 and 30 fall inside the token, and the client pauses between pieces,
    // so the server has to join several reads before it can parse the head.
    EXPECT_EQ(statusLine(exchange(port, {request.substr(0, 10), request.substr(10, 20), request.substr(30)}).response),
              "HTTP/1.1 200 OK");
    // One byte more than 64 KiB with no blank line in it: the server gives up on the head instead
    // of collecting further.
    EXPECT_EQ(exchange(port, {std::string(65537, 'a')}).response,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
    // Only the sending side is shut down, so the server meets the end of input in mid-head and the
    // client can still read the 400.
    EXPECT_EQ(exchange(port, {"GET /" + token + "/mas"}, true).response,
              "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(exchange(port, {"NOPE\r\n\r\n"}).response, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    // Two requests on one connection, and a body: only the first is answered, and closing never resets the answer.
    std::string big(200000, 'b');
    // Closing a TCP socket that still holds unread input can send a reset, and a reset may destroy
    // an answer the client has not read yet. The surplus request and the 200000 bytes provoke
    // exactly that case.
    auto pipelined = exchange(port, {request + request + big});
    EXPECT_FALSE(pipelined.reset);
    EXPECT_EQ(pipelined.response,
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 8\r\n"
              "Content-Type: application/vnd.apple.mpegurl\r\n\r\n#EXTM3U\n");
}

TEST_F(AirPlayHTTPServerTest, LogsEachRequestWithExactFields) {
    // Each response is logged after its connection closes: wait for it before the next request, so the order holds.
    get("/" + token + "/master.m3u8");
    ASSERT_TRUE(log.waitFor("http response", 1));
    get("/" + token + "/video-000001.m4s", "HEAD");
    ASSERT_TRUE(log.waitFor("http response", 2));
    get("/WRONG/master.m3u8", "HEAD");
    ASSERT_TRUE(log.waitFor("http response", 3));
    get("/" + token);
    ASSERT_TRUE(log.waitFor("http response", 4));
    exchange(port, {std::string(65537, 'a')});
    ASSERT_TRUE(log.waitFor("http response", 5));
    auto lines = log.lines();
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    // Two served requests write two lines each, a request line and a response line; the three
    // refused ones write a single response line each: 4 + 3 = 7.
    ASSERT_EQ(lines.size(), 7u) << all;
    EXPECT_EQ(lines[0], "http request file=master.m3u8 source=local");
    EXPECT_TRUE(lines[1].starts_with("http response file=master.m3u8 source=local prepare=0.")) << lines[1];
    EXPECT_NE(lines[1].find("s total=0."), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "http request method=HEAD file=video-000001.m4s source=local");
    EXPECT_TRUE(lines[3].starts_with("http response method=HEAD file=video-000001.m4s source=local prepare="));
    // A wrong token still has its filename logged. The method is written for HEAD and left out for
    // GET, as the lines around this one show.
    EXPECT_EQ(lines[4], "http response status=404 method=HEAD file=master.m3u8 bytes=0");
    // The path held no filename, which is logged as nil.
    EXPECT_EQ(lines[5], "http response status=404 file=nil bytes=0");
    EXPECT_EQ(lines[6], "http response status=431 file=nil bytes=0");
}

TEST_F(AirPlayHTTPServerTest, ARequestCannotForgeFieldsOfItsLogLines) {
    get("/WRONG-TOKEN/master.m3u8%20status=200%20file=video-000000.m4s");
    ASSERT_TRUE(log.waitFor("http response", 1));
    get("/" + token + "/master.m3u8%20source=remote");
    ASSERT_TRUE(log.waitFor("http response", 2));
    get("/" + token + "/a%22%20b=%5C%22");
    ASSERT_TRUE(log.waitFor("http response", 3));
    auto lines = log.lines();
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    // The wrong token gives one line, the two requests with the right token give two each: 1 + 2 +
    // 2 = 5.
    ASSERT_EQ(lines.size(), 5u) << all;
    // A value containing spaces is put in quotes, so the "status=200" from the URL stays inside
    // the file field and the real status is the one in front of it.
    EXPECT_EQ(lines[0], "http response status=404 file=\"master.m3u8 status=200 file=video-000000.m4s\" bytes=0");
    EXPECT_EQ(lines[1], "http request file=\"master.m3u8 source=remote\" source=local");
    EXPECT_TRUE(lines[2].starts_with("http response result=404 file=\"master.m3u8 source=remote\" source=local ")) << lines[2];
    // The decoded name is a" b=\" and within the quotes each quote and each backslash gets a
    // backslash before it. Without the second rule, a trailing backslash in a name could cancel
    // the closing quote.
    EXPECT_EQ(lines[3], "http request file=\"a\\\" b=\\\\\\\"\" source=local");
}

// A receiver that resets its connection while the file it asked for is still awaited: the failure is logged at once
// and the request's log ends as "conn-fail", long before the wait would have ended; the source hears of the lost
// connection, and the answer made afterwards fails on its own send.
TEST_F(AirPlayHTTPServerTest, AConnectionResetWhileItsFileIsAwaitedEndsItsRequestLogAsAFailedConnection) {
    source->hold("video-000006.m4s");
    auto c = platform::connectTCP("127.0.0.1", port);
    const std::string request = "GET /" + token + "/video-000006.m4s HTTP/1.1\r\n\r\n";
    std::error_code error;
    ASSERT_TRUE(c->sendAll(std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()), 10, error));
    // The reset must come after the head has been read and the source asked; earlier, the server
    // could meet it while still reading and would have no request to log as failed.
    ASSERT_TRUE(source->waitUntilAsked("video-000006.m4s"));
    // Linger switched on with a time of zero makes close drop the connection. An ordinary close
    // would reach the server merely as the end of the client's input.
    linger reset{1, 0};  // the close sends a reset
    ASSERT_EQ(::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    c->close();
    ASSERT_TRUE(log.waitFor("http response result=conn-fail", 1, 10)) << ::testing::PrintToString(log.lines());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "http request file=video-000006.m4s source=local");
    EXPECT_EQ(lines[1], "http connection failed error=\"Connection reset by peer\"");
    // A duration below one second shows that the log ended with the connection and did not wait
    // for the file.
    EXPECT_TRUE(lines[2].starts_with("http response result=conn-fail file=video-000006.m4s source=local duration=0."))
        << lines[2];
    // The source is told on the I/O thread right after the line is written.
    const auto toldBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls because the line seen above is written before the source is told, on another thread;
    // checking the counter at once would race with that call.
    while (source->connectionFailures.load() == 0 && std::chrono::steady_clock::now() < toldBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(source->connectionFailures.load(), 1);
    // Frees the thread blocked in the source. Without it the answer would still be under way when
    // teardown counts them.
    source->release("video-000006.m4s");
    // The answer made once the file is there cannot go out: its send fails and is logged as such.
    ASSERT_TRUE(log.waitFor("http response result=head-fail file=video-000006.m4s source=local prepare=", 1, 10))
        << ::testing::PrintToString(log.lines());
    // The failed send is reported in the response line alone; the connection's failure is not
    // logged a second time.
    EXPECT_EQ(log.linesStartingWith("http connection failed").size(), 1u);
}

TEST_F(AirPlayHTTPServerTest, StoppingDuringAWaitCancelsItsRequest) {
    source->hold("video-000003.m4s");
    source->hold("video-000004.m4s");
    auto a = std::async(std::launch::async, [&] { return exchange(port, {"GET /" + token + "/video-000003.m4s HTTP/1.1\r\n\r\n"}); });
    auto b = std::async(std::launch::async, [&] { return exchange(port, {"GET /" + token + "/video-000004.m4s HTTP/1.1\r\n\r\n"}); });
    // Both requests must be inside the source before the stop, so that it cancels waits in
    // progress and not connections still being read.
    ASSERT_TRUE(source->waitUntilAsked("video-000003.m4s"));
    ASSERT_TRUE(source->waitUntilAsked("video-000004.m4s"));
    server->stop();
    EXPECT_EQ(a.get().response, "");  // closed before any answer
    EXPECT_EQ(b.get().response, "");
    // Read without a wait: both lines are expected in the log by the time the stop has returned
    // and the two clients have seen their connections close.
    auto cancelled = log.linesStartingWith("http response result=cancelled");
    ASSERT_EQ(cancelled.size(), 2u);
    for (auto& line : cancelled) EXPECT_NE(line.find(" duration=0."), std::string::npos) << line;
    // Stopping ends the requests but does not wake the fake source; the two waiting calls return
    // only through these releases, which teardown depends on.
    source->release("video-000003.m4s");
    source->release("video-000004.m4s");
    // Nothing is listening any more, and a second stop is harmless.
    EXPECT_THROW(platform::connectTCP("127.0.0.1", port), std::system_error);
    server->stop();
}

// A flood of refused requests (wrong tokens, heads that are not requests) is logged a line each only for the first
// ones; the rest are counted and summed up in one line at the stop, so the run's log keeps room for what follows
// (here the receiver's own request, logged as ever).
class AirPlayHTTPServerRefusalTest : public AirPlayHTTPServerTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, which hands the options to the server as it is made.
        options.refusalLinesLogged = 5;
        options.refusalSummarySeconds = 3600;  // only the stop sums up here
        AirPlayHTTPServerTest::SetUp();
    }
};

TEST_F(AirPlayHTTPServerRefusalTest, AFloodOfRefusedRequestsIsCountedAndSummedUpInOneLine) {
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
    const std::string bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
    // The token has the right form but is not this server's, so it is refused for its value.
    for (int i = 0; i < 250; ++i) ASSERT_EQ(get("/00000000-0000-4000-8000-000000000000/master.m3u8"), notFound) << i;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(exchange(port, {"NOPE\r\n\r\n"}).response, bad) << i;
    EXPECT_EQ(statusLine(get("/" + token + "/master.m3u8")), "HTTP/1.1 200 OK");
    // Waits until the good request has been logged, so that the stop cannot cut it short and the
    // order of the lines is fixed.
    ASSERT_TRUE(log.waitFor("http response file=master.m3u8", 1)) << ::testing::PrintToString(log.lines());
    server->stop();
    ASSERT_TRUE(log.waitFor("http refused requests", 1)) << ::testing::PrintToString(log.lines());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i], "http response status=404 file=master.m3u8 bytes=0") << i;
    EXPECT_EQ(lines[5], "http request file=master.m3u8 source=local");
    EXPECT_TRUE(lines[6].starts_with("http response file=master.m3u8 source=local prepare=")) << lines[6];
    // Of the 250 + 50 = 300 refusals the first five, all 404, had their own lines. That leaves 295
    // to sum up: 250 - 5 = 245 of kind 404 and all 50 of kind 400. The served request is not
    // counted.
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(http refused requests count=295 kinds=400:50,404:245 over=\d+\.\d{3}s)")))
        << lines[7];
}

class AirPlayHTTPServerTimeoutTest : public AirPlayHTTPServerTest {
protected:
    void SetUp() override {
        // One second keeps the test short; it has to be set before the server is made.
        options.headTimeoutSeconds = 1;
        AirPlayHTTPServerTest::SetUp();
    }
};

TEST_F(AirPlayHTTPServerTimeoutTest, AHeadThatNeverCompletesIsClosedAndHoldsNoOneUp) {
    // Uses a bare connection because the exchange helper would block here until the server closes.
    auto idle = platform::connectTCP("127.0.0.1", port);
    std::string partial = "GET /" + token;
    std::error_code error;
    idle->sendAll(std::span(reinterpret_cast<const uint8_t*>(partial.data()), partial.size()), 5, error);
    EXPECT_EQ(statusLine(get("/" + token + "/master.m3u8")), "HTTP/1.1 200 OK");
    // The idle connection is closed by the server after its time-out (generous bound: poll up to 30 s).
    pollfd p{idle->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    uint8_t byte;
    // Zero is an orderly close and a negative value a failed read; either way no byte was sent, so
    // an unfinished head gets no status answer.
    EXPECT_LE(idle->receiveSome(std::span(&byte, 1), error), 0);
    EXPECT_TRUE(log.waitFor("http receive failed error=\"head not complete before the time-out\""));
}

class AirPlayHTTPServerBusyTest : public AirPlayHTTPServerTest {
protected:
    void SetUp() override {
        // With two slots and no reserve for playlists, even the request for the master playlist is
        // turned away once two answers are waiting.
        options.maxRespondingRequests = 2;
        options.playlistReserveRequests = 0;
        AirPlayHTTPServerTest::SetUp();
    }
};

TEST_F(AirPlayHTTPServerBusyTest, WaitsBeyondTheBoundAreAnswered503AtOnce) {
    source->hold("video-000005.m4s");
    auto a = std::async(std::launch::async, [&] { return get("/" + token + "/video-000005.m4s"); });
    auto b = std::async(std::launch::async, [&] { return get("/" + token + "/video-000005.m4s"); });
    // Counts both requests, since waitUntilAsked is already satisfied by the first of them, and
    // the test needs both slots taken.
    ASSERT_TRUE(platform::DispatchQueue::runMainUntil(
        [&] {
            auto asked = source->asked();
            return std::count(asked.begin(), asked.end(), "video-000005.m4s") == 2;
        },
        30));
    EXPECT_EQ(get("/" + token + "/master.m3u8"), "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
    // One release wakes both waiting calls, as they are held under the same name.
    source->release("video-000005.m4s");
    EXPECT_EQ(statusLine(a.get()), "HTTP/1.1 404 Not Found");  // the held name was never written
    EXPECT_EQ(statusLine(b.get()), "HTTP/1.1 404 Not Found");
    // Below the bound again, once the two answers are done: a slot is given back after its answer went out, so a
    // request right after the client read it may still find the slots taken (503). Asked again until answered.
    std::string again;
    // `again` lives outside the loop so that the last status can be checked: anything but 503 ends
    // the retries, and the comparison below then insists on 200.
    EXPECT_TRUE(platform::DispatchQueue::runMainUntil(
        [&] {
            again = statusLine(get("/" + token + "/master.m3u8"));
            return again != "HTTP/1.1 503 Service Unavailable";
        },
        30));
    EXPECT_EQ(again, "HTTP/1.1 200 OK");
}

TEST(AirPlayHTTPServerStart, AHostlessStartFailsAndLeavesNothingListening) {
    fs::path folder = makeFolder("hostless");
    auto source = std::make_shared<FakeHTTPSource>(folder);
    AirPlayHTTPServerOptions options;
    // A resolver that finds no address leaves the server without a host to put in its URL, and the
    // start must then throw.
    options.resolveAdvertisedHost = [] { return std::optional<std::string>(); };
    auto server = AirPlayHTTPServer::make(folder, "master.m3u8", source, options);
    try {
        server->start();
        FAIL() << "start succeeded";
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.errorDescription(), "Failed to start the AirPlay local server: HTTPServer.start.missingAdvertisedHost");
    }
    // The URL is read on the server's own queue. It must still be empty, so a failed start
    // publishes no address.
    EXPECT_FALSE(server->queue()->syncResult([&] { return server->playbackURL(); }));

    // An IPv6 address has to stand in brackets in a URL, or its colons could not be told from the
    // one before the port.
    options.resolveAdvertisedHost = [] { return std::optional<std::string>("fd00::5"); };
    auto v6 = AirPlayHTTPServer::make(folder, "master.m3u8", source, options);
    auto url = v6->start();
    EXPECT_TRUE(url.absoluteString().starts_with("http://[fd00::5]:")) << url.absoluteString();
    // A second start replaces the first listener.
    auto again = v6->start();
    // The second start has to return a new port, which lets the next line check that the old one
    // refuses connections.
    EXPECT_NE(again.port(), url.port());
    EXPECT_THROW(platform::connectTCP("127.0.0.1", static_cast<uint16_t>(*url.port())), std::system_error);
    v6->stop();

    EXPECT_TRUE(AirPlayHTTPServer::isLocalHost("[::1]", "10.0.0.2"));
    EXPECT_TRUE(AirPlayHTTPServer::isLocalHost("LOCALHOST", "10.0.0.2"));
    EXPECT_TRUE(AirPlayHTTPServer::isLocalHost("10.0.0.2", "10.0.0.2"));
    EXPECT_FALSE(AirPlayHTTPServer::isLocalHost("10.0.0.3", "10.0.0.2"));
}

}  // namespace
}  // namespace tavren
