/*
 * Feeds links to RemoteURL and checks what it reads from them, with no server or document
 * involved. The first test runs a table: each row's address becomes a URL, the constructor splits
 * it into a command and an optional resource, and the title and media addresses are compared with
 * the row. The second test calls the helpers directly, for inputs that a whole link could not
 * carry or would hide behind a default.
 */
#include <gtest/gtest.h>

#include "application/remote/RemoteURL.h"

using platform::URL;

namespace tavren {
namespace {

// The JSON follows the colon directly, with no slashes: the "two slashes do not parse" row shows
// that the other form yields no resource.
std::string link(const std::string& json, const std::string& scheme = "tavrenpro") {
    return scheme + ":" + URL::percentEncode(json, "");
}

struct LinkCase {
    const char* name;
    std::string address;
    // When false, title and media are not compared, so those rows leave them empty.
    bool hasResource;
    RemoteURLCommand command;
    std::optional<std::string> title;
    // Empty means that the resource names no media at all, which compares unequal to a list with
    // no entries.
    std::optional<std::vector<std::string>> media;
};

TEST(RemoteURL, LinksOfOurSchemesReadIntoCommandTitleAndOneMediaAddress) {
    using C = RemoteURLCommand;
    using V = std::vector<std::string>;
    // The rows fix an order of choice: a url on a known video site, then an embedded address on
    // such a site, then the first usable video, then the url whatever its host. With url
    // news.example, embeds x.example and player.vimeo.com, and one video, the vimeo address is
    // chosen. The key is spelled "embededs" in the links, so correcting it here would stop those
    // rows from testing embeds. An unknown or non-text command, like a link that fails to parse,
    // leaves the command at open.
    const std::vector<LinkCase> cases = {
        {"play only", link(R"({"command":"play"})"), true, C::play, std::nullopt, std::nullopt},
        {"debug scheme", link(R"({"command":"backward"})", "tavrenpro-debug"), true, C::backward, std::nullopt, std::nullopt},
        {"unknown command", link(R"({"command":"explode","url":"http://a.example/v"})"), true, C::open, std::nullopt,
         V{"http://a.example/v"}},
        {"numeric command", link(R"({"command":3,"title":"T"})"), true, C::open, "T", std::nullopt},
        {"title not text", link(R"({"command":"forward","title":5})"), true, C::forward, std::nullopt, std::nullopt},
        {"video site url wins over videos",
         link(R"({"command":"addtoplaylist","url":"https://www.youtube.com/watch?v=1","videos":["http://b.example/1.mp4"]})"),
         true, C::addtoplaylist, std::nullopt, V{"https://www.youtube.com/watch?v=1"}},
        {"other host: first video", link(R"({"url":"http://news.example/a","videos":["http://b.example/1.mp4","http://b.example/2.mp4"]})"),
         true, C::open, std::nullopt, V{"http://b.example/1.mp4"}},
        {"other host without videos: the url", link(R"({"url":"http://news.example/a"})"), true, C::open, std::nullopt,
         V{"http://news.example/a"}},
        {"embedded on a video site beats videos",
         link(R"({"url":"http://news.example/a","embededs":["http://x.example/e","https://player.vimeo.com/video/7"],"videos":["http://b.example/1.mp4"]})"),
         true, C::open, std::nullopt, V{"https://player.vimeo.com/video/7"}},
        {"no embedded on a site: videos decide",
         link(R"({"embededs":["http://x.example/e"],"videos":["http://b.example/1.mp4"]})"), true, C::open, std::nullopt,
         V{"http://b.example/1.mp4"}},
        {"mixed list is no list", link(R"({"videos":["http://b.example/1.mp4",2],"url":"http://news.example/a"})"), true,
         C::open, std::nullopt, V{"http://news.example/a"}},
        {"unparsable entries dropped", link(R"({"videos":["not a url","http://b.example/2.mp4"]})"), true, C::open,
         std::nullopt, V{"http://b.example/2.mp4"}},
        {"suffix glued to a longer host", link(R"({"url":"http://notyoutube.com/v","videos":["http://b.example/1.mp4"]})"),
         true, C::open, std::nullopt, V{"http://notyoutube.com/v"}},
        {"letter case counts", link(R"({"url":"http://YOUTUBE.COM.example/v","videos":["http://b.example/1.mp4"]})"),
         true, C::open, std::nullopt, V{"http://b.example/1.mp4"}},
        {"nothing to open", link(R"({"command":"open","title":"x"})"), true, C::open, "x", std::nullopt},
        {"two slashes do not parse", "tavrenpro://open?url=x", false, C::open, std::nullopt, std::nullopt},
        {"no specifier", "tavrenpro:", false, C::open, std::nullopt, std::nullopt},
        {"invalid json", link(R"({"command":)"), false, C::open, std::nullopt, std::nullopt},
        {"array top level", link(R"(["play"])"), false, C::open, std::nullopt, std::nullopt},
        {"deep nesting", link(std::string(100000, '[') + std::string(100000, ']')), false, C::open, std::nullopt,
         std::nullopt},
        {"foreign address", "http://127.0.0.1:9/v.mkv", true, C::open, std::nullopt, V{"http://127.0.0.1:9/v.mkv"}},
    };
    for (const auto& c : cases) {
        // Even the rows that carry no readable link must be well-formed URLs; a failure here ends
        // the whole table, since the next line dereferences the result.
        auto url = URL::make(c.address);
        ASSERT_TRUE(url) << c.name;
        RemoteURL remote(*url);
        EXPECT_EQ(remote.url, *url) << c.name;
        EXPECT_EQ(remote.command, c.command) << c.name;
        ASSERT_EQ(remote.resource.has_value(), c.hasResource) << c.name;
        if (!remote.resource) continue;
        EXPECT_EQ(remote.resource->title, c.title) << c.name;
        std::optional<std::vector<std::string>> media;
        // Filled only when the resource has a list, so that a missing list stays distinct from an
        // empty one.
        if (remote.resource->mediaURLs) {
            media.emplace();
            for (const auto& m : *remote.resource->mediaURLs) media->push_back(m.absoluteString());
        }
        EXPECT_EQ(media, c.media) << c.name;
    }
}

TEST(RemoteURL, CommandsConvertFromAndToTheirExactTexts) {
    for (auto command : {RemoteURLCommand::open, RemoteURLCommand::addtoplaylist, RemoteURLCommand::subtitle,
                         RemoteURLCommand::play, RemoteURLCommand::forward, RemoteURLCommand::backward})
        EXPECT_EQ(remoteURLCommandFromRaw(rawValue(command)), command);
    // Specifiers that are not validly percent-encoded read as nothing (a URL would not even hold them).
    EXPECT_FALSE(RemoteURLResource::parse("%7B%zz%7D"));
    // The escapes are well formed, but byte FF never occurs in UTF-8. The next line differs only
    // in having "x" there, which pins the refusal on that byte.
    EXPECT_FALSE(RemoteURLResource::parse("%7B%22title%22%3A%22%FF%22%7D"));
    EXPECT_TRUE(RemoteURLResource::parse("%7B%22title%22%3A%22x%22%7D"));
    // The conversion is exact and returns nothing for unknown text; falling back to open is left
    // to the reading of the link.
    EXPECT_FALSE(remoteURLCommandFromRaw("Play"));
    EXPECT_FALSE(remoteURLCommandFromRaw(""));
    // Adding or removing a site means changing this count too.
    EXPECT_EQ(knownVideoSiteSuffixes().size(), 15u);
    // The site's name is in the path here and the host is empty, so matching the end of the whole
    // address would wrongly pass.
    EXPECT_FALSE(isKnownVideoSite(*URL::make("file:///youtube.com")));
}

}  // namespace
}  // namespace tavren
