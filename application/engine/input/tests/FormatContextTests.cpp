/*
 * Checks how media is opened and read through FFmpeg: from local files, through caller-supplied
 * read and seek blocks, over HTTP, and from internal URLs that a server library turns into
 * addresses. A loopback server that answers 404 shows which request headers really go out, and a
 * fake server library stands in for saved servers. That library is installed as shared state, so
 * the test using it must take it out again. The remaining tests cover error texts and telling
 * network volumes from local ones, partly with made-up mount tables.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <thread>

#include "MediaFixtures.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFUtil.h"
#include "application/engine/input/NetworkServers.h"
#include "platform/testsupport/LoopbackHTTPServer.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

// HTTP requests on 127.0.0.1, each answered 404; the first request's text is kept.
class NotFoundHTTPServer {
public:
    int port() const { return server_.port(); }
    // The first request's head up to and including the blank line that ends it (waiting a few seconds for it).
    std::string request() const {
        // Waits up to five seconds for one request. An empty string on timeout makes the header
        // searches fail instead of hanging the test.
        if (!server_.waitForRequests(1, 5)) return {};
        // The stored head lacks its closing blank line. Adding it gives the last header a line end
        // too, so a search for a full line finds it in whatever place it stands.
        return server_.heads().front() + "\r\n\r\n";
    }

private:
    // The zero length and the closed connection tell the client that no body follows, so the open
    // fails at once.
    testsupport::LoopbackHTTPServer server_{[](const auto&, auto& connection) {
        connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }};
};

class FakeClient : public NetworkServerClient {
public:
    std::optional<platform::URL> address(const platform::URL& url) override {
        // One path is known to have no address. Others keep their percent encoding here, which
        // leaves the decoding to openPath.
        if (url.path() == "/missing") return std::nullopt;
        return platform::URL::make("ftp://files.example" + url.percentEncodedPath());
    }
    std::optional<Credentials> userpassword(const platform::URL&) override {
        ++credentialRequests;
        // A user name without a password is a valid answer.
        return Credentials{"user", std::nullopt};
    }
    int credentialRequests = 0;
};

class FakeServers : public NetworkServers {
public:
    std::shared_ptr<NetworkServerClient> serverClient(const platform::URL& url) override {
        // Only one host is known, so a test can tell an unknown server (no client) from a known
        // server without an address for the path.
        return url.host() == "server-1" ? client : nullptr;
    }
    bool isResponsibleForStreaming(const platform::URL&) override { return false; }
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
};

}  // namespace

TEST(FFFormatContext, EveryFixtureOpensWithItsStreams) {
    struct Case {
        const char* name;
        // Attached pictures count as streams, which is why cover.mp3 has 2.
        size_t streams;
    };
    const Case cases[] = {{"h264_aac.mp4", 2},    {"multi.mkv", 6},          {"cover.mp3", 2},
                          {"h264_10bit.mkv", 1},  {"hevc_hdr10.mp4", 1},     {"vp9_opus.webm", 2},
                          {"ac3.ac3", 1},         {"eac3.eac3", 1},          {"dts.dts", 1},
                          {"aac_51.m4a", 1},      {"mjpeg.avi", 1},          {"mpeg2_interlaced.ts", 2},
                          {"rotated.mp4", 1},     {"anamorphic.mp4", 1},     {"start_offset.mkv", 3},
                          {"hfr_240.mp4", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!mediatest::haveFixture(c.name)) GTEST_FAIL() << "fixture missing: " << c.name;
        auto context = FFFormatContext::make(fileURL(mediatest::fixture(c.name).string()), nullptr);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->streams().size(), c.streams);
        EXPECT_GT(context->duration(), 0);
        // An ASSERT inside the callback leaves only the callback, so the packets after a bad one
        // are still read and checked.
        int packets = mediatest::readAll(*context, [&](const FFFramePtr& frame) {
            ASSERT_TRUE(frame->ptsToTime);
            // The cast turns a negative index into a huge number, so one comparison covers both
            // ends of the range and protects the lookup below.
            ASSERT_LT(size_t(*frame->streamIndex()), context->streams().size());
            EXPECT_EQ(frame->stream, context->streams()[size_t(*frame->streamIndex())]);
        });
        EXPECT_GT(packets, 0);
    }
}

TEST(FFFormatContext, PlainPathsAndFileURLsOpenAlike) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const auto path = mediatest::fixture("h264_aac.mp4");
    EXPECT_TRUE(FFFormatContext::make(url(path.string()), nullptr));
    EXPECT_TRUE(FFFormatContext::make(fileURL(path.string()), nullptr));
    // A file that cannot be opened gives an empty result, not an exception.
    EXPECT_FALSE(FFFormatContext::make(fileURL("/no/such/file.mp4"), nullptr));
}

TEST(FFFormatContext, StartTimeComesFromTheContainerAndCanBeReplaced) {
    REQUIRE_FIXTURE("mpeg2_interlaced.ts");
    auto context = FFFormatContext::make(fileURL(mediatest::fixture("mpeg2_interlaced.ts").string()), nullptr);
    ASSERT_TRUE(context);
    EXPECT_NEAR(context->startTime(), 1.43, 0.05);  // transport streams start late
    // Set before the first read, because the start time travels with each packet's time
    // conversion; the packet read below must carry 2.0, not the container's 1.43.
    context->setStartTime(2.0);
    FFReadStatus status = FFReadStatus::none;
    auto frame = context->readFrame(status);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->ptsToTime->startTime, 2.0);
}

TEST(FFFormatContext, ReadsThroughCustomIO) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto bytes = std::make_shared<std::string>(testsupport::readFile(mediatest::fixture("h264_aac.mp4")));
    // Shared by both blocks, so a seek moves the place where the next read begins. The shared
    // pointers also keep the bytes and the position alive for as long as the blocks exist.
    auto position = std::make_shared<int64_t>(0);
    auto io = FFIOContext::make(
        [bytes, position](uint8_t* buffer, int32_t maximum) -> int32_t {
            // FFmpeg expects its own end-of-file code at the end, not a read of zero bytes.
            if (*position >= int64_t(bytes->size())) return AVERROR_EOF;
            // The last read is usually short: with 10 bytes left and room for 4096, n is 10.
            const int32_t n = int32_t(std::min<int64_t>(maximum, int64_t(bytes->size()) - *position));
            std::memcpy(buffer, bytes->data() + *position, size_t(n));
            *position += n;
            return n;
        },
        [bytes, position](int64_t offset, int32_t whence) -> int64_t {
            // Must come first: this flag asks for the size without moving, and its low two bits
            // are zero, so the next line would take it for SEEK_SET. The mask with 3 there also
            // strips FFmpeg's other flag bits.
            if (whence & AVSEEK_SIZE) return int64_t(bytes->size());
            if ((whence & 3) == SEEK_SET) *position = offset;
            else if ((whence & 3) == SEEK_CUR) *position += offset;
            else if ((whence & 3) == SEEK_END) *position = int64_t(bytes->size()) + offset;
            return *position;
        },
        524288);
    ASSERT_TRUE(io);
    // FFmpeg has no protocol of this name, so the open can succeed only by reading through the
    // given blocks.
    auto context = FFFormatContext::make(url("custom://h264_aac.mp4"), nullptr, io);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->streams().size(), 2u);
    EXPECT_GT(mediatest::readAll(*context, nullptr), 50);

    EXPECT_FALSE(FFIOContext::make(nullptr, nullptr, 0));
    // Two to the power of 32 does not fit FFmpeg's int buffer size and would be cut down to 0, so
    // it has to be refused like the zero above.
    EXPECT_FALSE(FFIOContext::make(nullptr, nullptr, int64_t(1) << 32));
}

TEST(FFFormatContext, AReadBlockThatThrowsFailsTheOpen) {
    // Making the context reads nothing, so it succeeds; the exception comes during the open. It
    // has to be caught before it passes through FFmpeg's C code, and turns into a failed open.
    auto io = FFIOContext::make([](uint8_t*, int32_t) -> int32_t { throw std::runtime_error("gone"); },
                                [](int64_t, int32_t) -> int64_t { return -1; }, 4096);
    ASSERT_TRUE(io);
    EXPECT_FALSE(FFFormatContext::make(url("custom://broken"), nullptr, io));
}

TEST(HTTPHeaders, OnlyTokenNamesAndSingleLineValuesAreSent) {
    const std::map<std::string, std::string> headers = {
        {"Referer", "https://video.example/page"},
        {"User-Agent", "Tavren"},
        {"X-Evil", "a\r\nCookie: stolen=1"},
        {"Bad Name", "x"},
        {"X-Line\nFeed", "x"},
        {"", "empty name"},
    };
    // A bad entry is dropped whole, not repaired: the value with a line break would otherwise add
    // a Cookie header. The map is sorted by name, which fixes the order of the two lines that
    // remain.
    EXPECT_EQ(makeHTTPHeaderOption(headers), "Referer: https://video.example/page\r\nUser-Agent: Tavren\r\n");

    // And on the wire: both safe headers arrive, each on its own line; nothing is injected.
    NotFoundHTTPServer server;
    MediaOptions options{{"http_headers", headers}};
    auto context =
        FFFormatContext::make(url("http://127.0.0.1:" + std::to_string(server.port()) + "/movie.mp4"), &options);
    EXPECT_FALSE(context);  // the server answers 404
    const std::string request = server.request();
    EXPECT_NE(request.find("\r\nReferer: https://video.example/page\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Tavren\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("stolen"), std::string::npos) << request;
    EXPECT_EQ(request.find("Bad Name"), std::string::npos) << request;

    // Options without a string dictionary set no headers.
    EXPECT_EQ(makeHTTPHeaderOption({}), "");
}

TEST(FFFormatContext, OpenPathsOfEachKindOfURL) {
    EXPECT_EQ(FFFormatContext::openPath(url("file:///tmp/My%20Movie.mkv")), "/tmp/My Movie.mkv");
    EXPECT_EQ(FFFormatContext::openPath(url("/tmp/plain.mkv")), "/tmp/plain.mkv");
    EXPECT_EQ(FFFormatContext::openPath(url("ftp://host/My%20Movie.mkv")), "ftp://host/My Movie.mkv");
    // HTTP needs the encoded form in its request line, so only here does %20 stay, while file and
    // FTP paths get the real space.
    EXPECT_EQ(FFFormatContext::openPath(url("https://host/My%20Movie.mkv")), "https://host/My%20Movie.mkv");

    EXPECT_FALSE(FFFormatContext::openPath(url("tavren-internal://server-1/movies/a.mkv")));  // no server library yet
    auto servers = std::make_shared<FakeServers>();
    // Shared by the whole process. It is taken out at the end, and only EXPECTs stand between, so
    // a failed check does not skip that.
    NetworkServers::setShared(servers);
    // A saved FTP server's file goes to FFmpeg's FTP reader with its name as the server knows it, as a plain FTP
    // address does.
    EXPECT_EQ(FFFormatContext::openPath(url("tavren-internal://server-1/movies/a%20b.mkv")),
              "ftp://files.example/movies/a b.mkv");
    // Here the server is known but has no address for the path; on the next line the server itself
    // is unknown. Both give an empty path.
    EXPECT_FALSE(FFFormatContext::openPath(url("tavren-internal://server-1/missing")));
    EXPECT_FALSE(FFFormatContext::openPath(url("tavren-internal://server-2/movies/a.mkv")));
    // An internal URL without an address fails the open; with one, the credentials are asked for.
    EXPECT_FALSE(FFFormatContext::make(url("tavren-internal://server-1/missing"), nullptr));
    // The total for the whole test, counting the openPath calls that reached this client as well
    // as the open above.
    EXPECT_EQ(servers->client->credentialRequests, 1);
    NetworkServers::setShared(nullptr);
}

TEST(FFUtil, ErrorTextsByName) {
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(EAGAIN)), "Resource temporarily unavailable");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(EBUSY)), "Device / Resource busy");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(EMULTIHOP)), "Reserved");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(ENOLINK)), "Reserved");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(ENOENT)), "No such file or directory");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR_EOF), "End of file");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR_INVALIDDATA), "Invalid data found when processing input");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR_HTTP_NOT_FOUND), "HTTP not found");
    // For a code without a fixed text the wording depends on the system, so the expected string is
    // asked from FFmpeg instead of being written out.
    char expected[64] = {};
    av_strerror(AVERROR(ENOKEY), expected, sizeof expected);
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(ENOKEY)), expected);  // no table entry: FFmpeg's own text
}

TEST(FFUtil, NetworkVolumesAreToldByFileSystem) {
    EXPECT_EQ(FFUtil::volumeKindOf(0x6969, ""), VolumeKind::network);
    EXPECT_EQ(FFUtil::volumeKindOf(0xFF534D42, ""), VolumeKind::network);
    // Either sign is enough: here the type name alone decides, and the first two cases are decided
    // by the number alone.
    EXPECT_EQ(FFUtil::volumeKindOf(0, "smbfs"), VolumeKind::network);
    EXPECT_EQ(FFUtil::volumeKindOf(0, "fuse.sshfs"), VolumeKind::network);
    EXPECT_EQ(FFUtil::volumeKindOf(0xEF53, "ext4"), VolumeKind::local);
    EXPECT_EQ(FFUtil::volumeKindOf(0x01021994, "tmpfs"), VolumeKind::local);
    // A file on the local disk is never touched.
    REQUIRE_FIXTURE("h264_aac.mp4");
    EXPECT_EQ(FFUtil::volumeKind(mediatest::fixture("h264_aac.mp4").string()), VolumeKind::local);
    auto context = FFFormatContext::make(fileURL(mediatest::fixture("h264_aac.mp4").string()), nullptr);
    ASSERT_TRUE(context);
    // False means that nothing was changed, since the file is on a local volume.
    EXPECT_FALSE(FFUtil::disableNetworkCache(context->avFormatContext()));
}

TEST(FFUtil, FUSEMountsOfRemoteServersAreNetworkVolumes) {
    // A path under a temporary folder (a local disk) mounted over by the table's entries.
    const auto folder = testsupport::makeTempDir("mounts");
    // Mount tables hold resolved paths, while the temporary folder may be reached through a
    // symbolic link. The buffer comes from malloc, so it is copied into a string and then freed.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    ASSERT_TRUE(resolved);
    const std::string base = resolved;
    std::free(resolved);
    std::filesystem::create_directories(folder / "my share" / "film");
    const std::string film = base + "/my share/film";
    // Builds two lines in the layout of Linux's mountinfo: a local root, then the mount under
    // test. The mount point is the fifth field, and the file system type is the first word after
    // the lone dash.
    auto table = [&](const std::string& type, const std::string& point) {
        return "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "40 22 0:51 / " + point + " rw,nosuid,nodev - " + type + " user@host:/srv rw,user_id=1000\n";
    };
    struct Case {
        std::string type;
        std::string point;
        VolumeKind kind;
    };
    // The table writes a space in a path as the octal escape \040, so it must be decoded before it
    // can match the real folder "my share".
    const std::string escaped = base + "/my\\040share";
    for (const Case& c : {Case{"fuse.sshfs", escaped, VolumeKind::network},
                          Case{"fuse.rclone", escaped + "/film", VolumeKind::network},
                          Case{"nfs4", escaped, VolumeKind::network},
                          Case{"fuse.sshfs", base + "/my", VolumeKind::local},  // "/my" does not hold "/my share"
                          Case{"ext4", escaped, VolumeKind::local}}) {
        SCOPED_TRACE(c.type + " at " + c.point);
        // The root line matches every path, so the deepest matching mount has to win. With sshfs
        // at ".../my share" the film is on the network; with sshfs at ".../my" only the root is
        // left, and its ext4 makes the film local.
        EXPECT_EQ(FFUtil::volumeKind(film, table(c.type, c.point)), c.kind);
    }
    EXPECT_EQ(FFUtil::fileSystemType(film, table("fuse.sshfs", escaped)), "fuse.sshfs");
    // Two mounts at one point: the later one is on top; a garbled table names nothing.
    EXPECT_EQ(FFUtil::fileSystemType(film, table("fuse.sshfs", escaped) + "41 40 0:52 / " + escaped + " rw - ext4 /dev/sdb1 rw\n"), "ext4");
    // Lines with too few fields are passed over, and with no mount left the type is empty.
    EXPECT_EQ(FFUtil::fileSystemType(film, "garbage\n\n- - -\n"), "");
    // This process's own table: the fixture folder is local.
    EXPECT_EQ(FFUtil::volumeKind(base), VolumeKind::local);
}
