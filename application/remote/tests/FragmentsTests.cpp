/*
 * Reads lists of fragments back as one stream, and checks the lists that a tool's JSON turns into.
 * A format goes into the shared dictionary under a key, make finds it again through the host of
 * its address, open lays the names out as segments, and read downloads the segment that holds an
 * offset. Registration therefore comes before make, and open before the first read. Downloads come
 * from a loopback server whose scripted answers include short, overlong and refused ones.
 */
#include <gtest/gtest.h>

#include "application/remote/YTDLPController.h"
#include "application/remote/YouTubeFragmentsHandle.h"
#include "server-framework/tests/servers/TestServers.h"

using farshore::testservers::ScriptedHTTPServer;
using platform::URL;

namespace tavren {
namespace {

// Registers a format of the fragments (names under the base address) and makes its handle.
std::unique_ptr<YouTubeFragmentsHandle> fragmentsHandle(const std::string& key, const std::string& base,
                                                        const std::vector<std::string>& names) {
    RemoteWebMediaFormat format;
    // The host is the key that make looks up, so it has to be the same text that is given to set
    // below.
    format.resolvedURL = URL::make("tavren-fragments://" + key);
    std::vector<URL> fragments;
    for (const auto& name : names) fragments.push_back(*URL::make(base + name));
    format.fragments = fragments;
    RemoteFileDictionary::shared().set(key, format);
    return YouTubeFragmentsHandle::make(*format.resolvedURL);
}

// Names go in; byte ranges come out in the order of the list, each with its end excluded.
struct LayoutCase {
    const char* name;
    std::vector<std::string> fragments;
    std::vector<std::pair<int64_t, int64_t>> segments;
};

TEST(YouTubeFragments, FragmentsAreLaidEndToEndByTheLengthsTheirNamesGive) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    // A name gives only a length, last - first + 1, and the position is the sum of the lengths
    // kept before it: "500-599" then "0-99" gives [0,100) and [100,200). "100-10" would be -89
    // long and takes no room. A fragment that ends at max leaves no place for even the one byte of
    // "0-0".
    const std::vector<LayoutCase> cases = {
        {"three", {"0-99", "100-199", "200-249"}, {{0, 100}, {100, 200}, {200, 250}}},
        {"first numbers do not place", {"500-599", "0-99"}, {{0, 100}, {100, 200}}},
        {"bad names skipped", {"0-9", "abc", "1-2-3", "x-5", "10", "+10-19"}, {{0, 10}, {10, 20}}},
        {"negative length skipped", {"100-10", "0-0"}, {{0, 1}}},
        {"overflowing length skipped", {"-9223372036854775808-9223372036854775807", "0-9"}, {{0, 10}}},
        {"overflowing position skipped", {"0-" + std::to_string(max - 1), "0-9", "0-0"}, {{0, max}}},
        {"none", {}, {}},
    };
    // The dictionary is shared, so a key for each case keeps one case's fragments from replacing
    // another's.
    int key = 0;
    for (const auto& c : cases) {
        auto handle = fragmentsHandle("layout" + std::to_string(key++), "http://127.0.0.1:9/f/", c.fragments);
        ASSERT_TRUE(handle) << c.name;
        EXPECT_EQ(handle->open(), !c.segments.empty()) << c.name;
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const auto& s : handle->segments()) got.push_back({s.lower, s.upper});
        EXPECT_EQ(got, c.segments) << c.name;
        EXPECT_EQ(handle->size(), c.segments.empty() ? 0 : c.segments.back().second) << c.name;
    }
    EXPECT_FALSE(YouTubeFragmentsHandle::make(*URL::make("tavren-fragments://unregistered")));
    // layout0 is a registered key, but here it stands in the path of an http address, so there is
    // no handle.
    EXPECT_FALSE(YouTubeFragmentsHandle::make(*URL::make("http://127.0.0.1/layout0")));
}

TEST(YouTubeFragments, ReadsFetchOneFragmentAtATimeAndRefuseErrorsShortBodiesAndOtherSchemes) {
    std::string stream;
    // Neither 100 nor 200 is a multiple of 26, so the first three fragments start on different
    // letters (a, w, s) and bytes taken from the wrong one show up in the comparisons.
    for (int i = 0; i < 250; ++i) stream.push_back(char('a' + i % 26));
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request& r) {
        ScriptedHTTPServer::Response response;
        if (r.target == "/f/0-99") response.body = stream.substr(0, 100);
        else if (r.target == "/f/100-199") response.body = stream.substr(100, 100);
        else if (r.target == "/f/200-249") response.body = stream.substr(200, 30);  // shorter than its name says
        else if (r.target == "/f/300-399") {
            response.status = 302;
            response.reason = "Found";
            response.headers.push_back({"Location", "file:///etc/passwd"});
        } else if (r.target == "/f/400-499") {
            response.status = 304;  // not 2xx, though not an error either
            response.reason = "Not Modified";
        } else if (r.target == "/f/500-509") {
            response.body = std::string(4096, 'z');  // far longer than its name says
        } else {
            response.status = 404;
            response.reason = "Not Found";
            response.body = "<html>not here</html>";
        }
        return response;
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/f/";
    auto handle = fragmentsHandle("reads", base, {"0-99", "100-199", "200-249", "250-299", "300-399", "400-499", "500-509"});
    ASSERT_TRUE(handle && handle->open());
    EXPECT_EQ(handle->size(), 510);

    // A read stops at the end of the fragment that holds its offset: 4096 bytes are asked for at
    // 90, the fragment ends at 100, so 10 come back and the next fragment is not fetched.
    auto bytes = handle->read(90, 4096);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), stream.substr(90, 10));
    EXPECT_EQ(handle->offset(), 100);
    EXPECT_EQ(server.requests().size(), 1u);
    bytes = handle->read(10, 5);  // served from the kept fragment
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), stream.substr(10, 5));
    EXPECT_EQ(server.requests().size(), 1u);
    bytes = handle->read(100, 100);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), stream.substr(100, 100));
    EXPECT_EQ(server.requests().size(), 2u);

    // A body shorter than its name: its bytes, then an empty answer at its end and beyond.
    bytes = handle->read(210, 100);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), stream.substr(210, 20));
    bytes = handle->read(230, 10);
    // An empty value is not the same as no value: this read succeeded and has nothing at its
    // offset, while the failures below return nullopt.
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
    bytes = handle->read(245, 10);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());

    EXPECT_FALSE(handle->read(250, 10));   // 404: an error page never plays as media
    EXPECT_FALSE(handle->read(300, 10));   // a redirect to a local file is not followed
    EXPECT_FALSE(handle->read(400, 10));   // 304
    // The name allows 10 bytes and the body has 4096. The whole fragment is refused rather than
    // cut to length, although bytes 505 to 507 lie within the name.
    EXPECT_FALSE(handle->read(505, 3));    // a body past its named length
    EXPECT_FALSE(handle->read(510, 10));   // past the end
    EXPECT_FALSE(handle->read(-1, 10));
    handle->close();
    bytes = handle->read(0, 3);  // fetched again after close
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), stream.substr(0, 3));
}

TEST(YouTubeFragments, TheToolsFragmentedFormatsGetTheirFragmentsAndAPlaceholderOfTheirOwn) {
    const std::string json = R"({"formats":[
        {"url":"http://127.0.0.1/manifest.mpd","protocol":"http_dash_segments","fragment_base_url":"http://127.0.0.1/base/",
         "fragments":[{"path":"a"},{"duration":4},{"path":"b"}],"width":640,"height":360},
        {"url":"http://127.0.0.1/manifest2.mpd","protocol":"http_dash_segments","fragment_base_url":"http://127.0.0.1/base/",
         "fragments":[],"width":320,"height":240},
        {"url":"http://127.0.0.1/plain.mp4","protocol":"http_dash_segments","width":160,"height":120},
        {"url":"http://127.0.0.1/local.mp4","protocol":"http_dash_segments","fragment_base_url":"file:///etc/","fragments":[{"path":"passwd"}],"width":100,"height":80}]})";
    auto media = remoteWebMediaFromToolJSON(json, *URL::make("http://127.0.0.1/page"));
    ASSERT_TRUE(media);
    ASSERT_EQ(media->formats.size(), 4u);
    const auto& f = media->formats;
    EXPECT_EQ(f[0].resolvedURL->scheme(), "tavren-fragments");
    EXPECT_EQ(f[0].resolvedURL->host()->size(), 36u);
    ASSERT_TRUE(f[0].fragments);
    // The entry with only a duration has no path and is left out, so three entries give two
    // fragments.
    EXPECT_EQ(f[0].fragments->size(), 2u);
    EXPECT_EQ((*f[0].fragments)[0].absoluteString(), "http://127.0.0.1/base/a");
    EXPECT_EQ((*f[0].fragments)[1].absoluteString(), "http://127.0.0.1/base/b");
    EXPECT_EQ(f[1].resolvedURL->scheme(), "tavren-fragments");  // an empty list still counts
    // The host is the dictionary key, so two formats with the same one would share a single entry.
    EXPECT_NE(f[1].resolvedURL->host(), f[0].resolvedURL->host());
    // Without a fragment list the protocol alone changes nothing, and the format keeps its own
    // address.
    EXPECT_EQ(f[2].resolvedURL->absoluteString(), "http://127.0.0.1/plain.mp4");
    EXPECT_EQ(f[3].resolvedURL->absoluteString(), "http://127.0.0.1/local.mp4");  // a local base is never used
    EXPECT_FALSE(f[3].fragments);
}

}  // namespace
}  // namespace tavren
