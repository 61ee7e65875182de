#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(URL, NetworkURLParts) {
    auto url = URL::make("sftp://J%20Doe:p%40ss:w@Media.Example.com:2222/Movies/Big%20Buck.mkv?x=1&y=%2F#t=10");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "sftp");
    EXPECT_EQ(url->user(), "J Doe");
    EXPECT_EQ(url->password(), "p@ss:w");
    EXPECT_EQ(url->host(), "Media.Example.com");
    EXPECT_EQ(url->port(), 2222);
    EXPECT_EQ(url->path(), "/Movies/Big Buck.mkv");
    EXPECT_EQ(url->percentEncodedPath(), "/Movies/Big%20Buck.mkv");
    EXPECT_EQ(url->query(), "x=1&y=%2F");
    EXPECT_EQ(url->fragment(), "t=10");
    EXPECT_EQ(url->lastPathComponent(), "Big Buck.mkv");
    EXPECT_EQ(url->pathExtension(), "mkv");
    EXPECT_FALSE(url->isFileURL());
    EXPECT_EQ(url->absoluteString(), "sftp://J%20Doe:p%40ss:w@Media.Example.com:2222/Movies/Big%20Buck.mkv?x=1&y=%2F#t=10");
    EXPECT_EQ(url->displayString(), "sftp://J Doe:p@ss:w@Media.Example.com:2222/Movies/Big Buck.mkv?x=1&y=/#t=10");

    auto v6 = URL::make("http://[::1]:8080/a/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 8080);
    EXPECT_TRUE(v6->hasDirectoryPath());
    EXPECT_EQ(v6->path(), "/a");

    auto internal = URL::make("tavren-internal://3F2A-11/Shows/ep%201.mp4");
    ASSERT_TRUE(internal);
    EXPECT_EQ(internal->host(), "3F2A-11");
    EXPECT_EQ(internal->path(), "/Shows/ep 1.mp4");
    EXPECT_FALSE(internal->port());
    EXPECT_FALSE(internal->user());
}

TEST(URL, InvalidTextGivesNoURL) {
    for (const char* text : {"http://a b/", "http://host/%zz", "http://host/%4", "http://host:99999/", "http://host:ab/",
                             "http://[::1/", "http://host/\x01", "http://h/caf\xC3\xA9", "http://h/a#b#c"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::make(text));
    }
    auto typed = URL::makeEncodingInvalidCharacters("http://host/Big Buck Bunny [1080p]#x#y");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->absoluteString(), "http://host/Big%20Buck%20Bunny%20%5B1080p%5D#x%23y");
    EXPECT_EQ(typed->lastPathComponent(), "Big Buck Bunny [1080p]");
}

TEST(URL, FileURLs) {
    URL file = URL::fileURL("/tmp/My Movies/été #1?.mkv", false);
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.absoluteString(), "file:///tmp/My%20Movies/%C3%A9t%C3%A9%20%231%3F.mkv");
    EXPECT_EQ(file.path(), "/tmp/My Movies/été #1?.mkv");
    EXPECT_EQ(file.filePath(), fs::path("/tmp/My Movies/été #1?.mkv"));
    EXPECT_EQ(file.lastPathComponent(), "été #1?.mkv");
    EXPECT_EQ(file.pathExtension(), "mkv");
    EXPECT_EQ(file.deletingPathExtension().lastPathComponent(), "été #1?");
    EXPECT_EQ(file.deletingLastPathComponent().absoluteString(), "file:///tmp/My%20Movies/");
    EXPECT_EQ(file.deletingLastPathComponent().appendingPathComponent("sub/b.srt", false).path(), "/tmp/My Movies/sub/b.srt");
    EXPECT_EQ(file.appendingPathExtension("part").lastPathComponent(), "été #1?.mkv.part");
    EXPECT_FALSE(file.host());

    fs::path dir = testsupport::makeTempDir("url");
    URL folder = URL::fileURL(dir);
    EXPECT_TRUE(folder.hasDirectoryPath());  // the disk says it is a folder
    EXPECT_EQ(folder.path(), dir.string());
    EXPECT_TRUE(folder.appendingPathComponent("x").absoluteString().ends_with("/x"));

    // Bytes that are not UTF-8 survive the round trip through a file URL.
    URL raw = URL::fileURL(std::string("/tmp/a\xFF\x01.bin"), false);
    EXPECT_EQ(raw.filePath(), fs::path(std::string("/tmp/a\xFF\x01.bin")));
}

TEST(URL, PathComponentTable) {
    struct Case {
        const char* url;
        const char* last;
        const char* extension;
    } cases[] = {
        {"http://h/a/b.tar.gz", "b.tar.gz", "gz"}, {"http://h/a/.hidden", ".hidden", ""},
        {"http://h/a/name.", "name.", ""},          {"http://h/", "/", ""},
        {"http://h", "", ""},                       {"http://h/dir/", "dir", ""},
        {"file:///x/y%20z.mp4", "y z.mp4", "mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = URL::make(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->lastPathComponent(), c.last);
        EXPECT_EQ(url->pathExtension(), c.extension);
    }
    EXPECT_EQ(URL::make("http://h/a/b/c.mkv")->pathComponents(), (std::vector<std::string>{"/", "a", "b", "c.mkv"}));
    EXPECT_EQ(URL::make("ftp://h/a/")->appendingPathComponent("dir name", true).absoluteString(), "ftp://h/a/dir%20name/");
    EXPECT_EQ(URL::make("http://h/a/./b/../c")->standardized().path(), "/a/c");
}

TEST(URL, RelativeResolution) {
    // The reference resolution examples of RFC 3986, section 5.4.
    auto base = URL::make("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* target;
    } cases[] = {
        {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},           {"//g", "http://g"},              {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},    {"#s", "http://a/b/c/d;p?q#s"},   {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},      {"", "http://a/b/c/d;p?q"},       {".", "http://a/b/c/"},
        {"..", "http://a/b/"},          {"../g", "http://a/b/g"},         {"../..", "http://a/"},
        {"../../../g", "http://a/g"},   {"/./g", "http://a/g"},           {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"http:g", "http:g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        auto url = URL::make(c.reference, *base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.target);
        EXPECT_EQ(url->relativeString(), c.reference);
        ASSERT_NE(url->baseURL(), nullptr);
    }
    auto relative = URL::make("sub/file%20a.srt", *URL::make("file:///movies/film.mkv"));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->path(), "/movies/sub/file a.srt");
    EXPECT_TRUE(relative->isFileURL());
}

TEST(URL, PercentCoding) {
    EXPECT_EQ(URL::percentEncode("a b/c?d%", URL::kPathAllowed), "a%20b/c%3Fd%25");
    EXPECT_EQ(URL::percentEncode("a b/c", URL::kPathSegmentAllowed), "a%20b%2Fc");
    EXPECT_EQ(URL::percentEncode("é", ""), "%C3%A9");
    EXPECT_EQ(URL::percentDecode("%C3%A9t%C3%A9%20"), "été ");
    EXPECT_FALSE(URL::percentDecode("%zz"));
    EXPECT_FALSE(URL::percentDecode("%"));
    EXPECT_FALSE(URL::percentDecode("%FF"));  // not UTF-8
}

TEST(SupportFolders, FollowTheXdgVariables) {
    auto& fm = FileManager::defaultManager();
    const fs::path home = testsupport::homeDir();
    EXPECT_EQ(fm.directory(SearchPathDirectory::applicationSupport), home / ".local/share");
    EXPECT_EQ(fm.directory(SearchPathDirectory::preferences), home / ".config");
    EXPECT_EQ(fm.directory(SearchPathDirectory::caches), home / ".cache");
    std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(fm.directory(SearchPathDirectory::applicationSupport), home / ".local/share");
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    EXPECT_EQ(fm.directory(SearchPathDirectory::applicationSupport), home / "data");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);

    testsupport::writeFile(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(fm.directory(SearchPathDirectory::movies), home / "Filme");
    fs::remove(home / ".config/user-dirs.dirs");
    EXPECT_EQ(fm.directory(SearchPathDirectory::movies), home / "Videos");
}
