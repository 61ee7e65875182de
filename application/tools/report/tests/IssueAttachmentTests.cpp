// The issue report's attachment and diagnostics: what is gathered, what is cut, what is masked, and that every Send
// starts from an empty private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../../tests/IssueServiceSupport.h"
#include "application/player/Media.h"
#include "application/player/tests/TestDoubles.h"
#include "application/tools/report/IssueAttachment.h"
#include "application/tools/report/IssueDiagnostics.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/PropertyList.h"

using namespace tavren;
namespace fs = std::filesystem;

namespace {

// The archive's entries as Python's zipfile reads them: name and size, in archive order.
std::vector<std::pair<std::string, uintmax_t>> zipEntries(const fs::path& archive) {
    const fs::path out = archive.string() + ".list";
    issue_test::run({"python3", "-c",
                     "import json,sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1])\n"
                     "print(json.dumps([[i.filename,i.file_size] for i in z.infolist()]))",
                     archive.string()},
                    out);
    std::vector<std::pair<std::string, uintmax_t>> entries;
    auto parsed = nlohmann::json::parse(issue_test::readText(out), nullptr, false);
    if (parsed.is_array())
        for (const auto& e : parsed) entries.emplace_back(e[0].get<std::string>(), e[1].get<uintmax_t>());
    return entries;
}

class IssueAttachmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tavren-issue-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "prefs");
        places.issueFolder = root / "support/Temp/issue";
        places.preferencesFile = root / "prefs/com.tavren.Tavren.plist";
        places.airPlayLogsFolder = root / "airplay/logs";
        platform::PlistDictionary prefs;
        for (const auto& key : issuePreferencesRemovedKeys()) prefs[key] = platform::PlistValue("/home/alice/secret");
        prefs["Tavren_volume"] = platform::PlistValue(0.5);
        prefs["Tavren_theme"] = platform::PlistValue("dark");
        platform::PropertyListSerialization::writeFile(places.preferencesFile, platform::PlistValue(prefs));
    }
    void TearDown() override { fs::remove_all(root); }
    IssueAttachmentOptions none() {
        IssueAttachmentOptions o;
        o.includePreferences = o.includeSystemInformation = o.includeMediaInfo = o.includeAirPlayLogs = false;
        return o;
    }
    fs::path root;
    IssuePlaces places;
};

TEST_F(IssueAttachmentTest, SecretsAreMaskedInTheMediaDescription) {
    struct Case {
        std::string text, home, masked;
    };
    const std::vector<Case> cases = {
        {"/home/alice/Movies/a.mkv and /home/bob/b.mkv", "", "~/Movies/a.mkv and ~/b.mkv"},
        {"/root/a.mkv", "", "~/a.mkv"},
        {"/srv/media/x/a.mkv", "/srv/media/x", "~/a.mkv"},  // $HOME wherever it is
        {"/Users/carol/a /Users/dave/b", "", "~/a ~/b"},
        {"/home/", "", "/home/"},  // no name ended by a slash: unchanged
        {"https://user:pw@127.0.0.1/m.mp4?token=abc&x=1#t", "", "https://127.0.0.1/m.mp4?token=…&x=…#t"},
        {"ftp://anon@host/path", "", "ftp://host/path"},
        {"plain text, no secrets", "", "plain text, no secrets"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskIssueText(c.text, c.home), c.masked) << c.text;
}

TEST_F(IssueAttachmentTest, TheFolderIsPrivateAndEverySendStartsFromAnEmptyOne) {
    auto options = none();
    options.includePreferences = true;
    options.includeMediaInfo = true;
    auto first = buildIssueAttachment(options, places, "", std::string("Media\n  title: first\n"));
    ASSERT_TRUE(first);
    struct stat st {};
    ASSERT_EQ(::stat(places.issueFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto entries = zipEntries(*first);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "com.tavren.Tavren.plist");
    EXPECT_EQ(entries[1].first, "media_info.txt");
    // The copy keeps every other key and loses the eight.
    auto copy = platform::PropertyListSerialization::readFile(places.issueFolder / "com.tavren.Tavren.plist");
    ASSERT_TRUE(copy.asDictionary());
    EXPECT_EQ(copy.asDictionary()->size(), 2u);
    EXPECT_TRUE(copy.find("Tavren_theme"));
    for (const auto& key : issuePreferencesRemovedKeys()) EXPECT_FALSE(copy.find(key)) << key;

    // A second Send without media: a fresh archive with nothing of the first.
    options.includeMediaInfo = false;
    options.includeSystemInformation = true;
    auto second = buildIssueAttachment(options, places, "kernel", std::nullopt);
    ASSERT_TRUE(second);
    entries = zipEntries(*second);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "com.tavren.Tavren.plist");
    EXPECT_EQ(entries[1].first, "system_info.txt");
    EXPECT_FALSE(fs::exists(places.issueFolder / "media_info.txt"));
}

TEST_F(IssueAttachmentTest, OnlyARegularFileIsAttachedAndALargeOneIsCut) {
    const fs::path fifo = root / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path file;
        bool attached;
    };
    // A pipe would block the Send, a device never end: neither is read.
    for (const auto& c : std::vector<Case>{{fifo, false}, {"/dev/zero", false}, {root / "missing", false}, {root, false}}) {
        auto options = none();
        options.file = c.file;
        EXPECT_EQ(buildIssueAttachment(options, places, "", std::nullopt).has_value(), c.attached) << c.file;
    }

    struct Size {
        uintmax_t size;
        std::vector<std::pair<std::string, uintmax_t>> entries;
    };
    const std::vector<Size> sizes = {
        {issueFileWholeLimit, {{"big.bin", issueFileWholeLimit}}},
        {issueFileWholeLimit + 1,
         {{"big.bin.0", issueFileHeadSize}, {"big.bin.1", issueFileTailSize}, {"big.bin.info", 13}}},
    };
    for (const auto& s : sizes) {
        const fs::path big = root / "big.bin";
        {
            std::ofstream out(big, std::ios::binary | std::ios::trunc);
            out.write("head", 4);
        }
        fs::resize_file(big, s.size);  // sparse
        {
            std::fstream end(big, std::ios::in | std::ios::out | std::ios::binary);
            end.seekp(static_cast<std::streamoff>(s.size - 4));
            end.write("tail", 4);
        }
        auto options = none();
        options.file = big;
        auto archive = buildIssueAttachment(options, places, "", std::nullopt);
        ASSERT_TRUE(archive);
        EXPECT_EQ(zipEntries(*archive), s.entries) << s.size;
        if (s.entries.size() == 3) {
            EXPECT_EQ(issue_test::readText(places.issueFolder / "big.bin.info"), "size:" + std::to_string(s.size));
            const std::string tail = issue_test::readText(places.issueFolder / "big.bin.1");
            EXPECT_EQ(tail.substr(tail.size() - 4), "tail");
            EXPECT_EQ(issue_test::readText(places.issueFolder / "big.bin.0").substr(0, 4), "head");
        }
    }
}

TEST_F(IssueAttachmentTest, LogsGoAsTheirFolderAndOnlyWhenThereIsALogFile) {
    fs::create_directories(places.airPlayLogsFolder);
    std::ofstream(places.airPlayLogsFolder / "notes.txt") << "x";
    EXPECT_FALSE(airPlayLogsExist(places.airPlayLogsFolder));
    EXPECT_FALSE(airPlayLogsExist(root / "nowhere"));
    auto options = none();
    options.includeAirPlayLogs = true;
    int flushes = 0;
    places.flushAirPlayLogs = [&] { ++flushes; };
    EXPECT_FALSE(buildIssueAttachment(options, places, "", std::nullopt));
    std::ofstream(places.airPlayLogsFolder / "airplay_1.LOG") << "encrypted";
    EXPECT_TRUE(airPlayLogsExist(places.airPlayLogsFolder));
    auto archive = buildIssueAttachment(options, places, "", std::nullopt);
    ASSERT_TRUE(archive);
    EXPECT_EQ(flushes, 2);
    auto entries = zipEntries(*archive);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"logs/", "logs/airplay_1.LOG", "logs/notes.txt"}));
}

// A resolver that answers one page at once.
class PageResolver : public RemoteURLResolver {
public:
    RemoteWebMedia page;
    bool resolve(const platform::URL&, OutcomeHandler handler) override {
        auto page = this->page;
        platform::DispatchQueue::global()->async([handler, page] { handler({Outcome::Kind::completed, page, nullptr}); });
        return true;
    }
};

TEST(IssueMediaDescription, AWebMediaIsDescribedWithoutItsSecrets) {
    platform::DispatchQueue::setMainThread();
    tavren::testing::FakeBackEnds backEnds;
    auto resolver = std::make_shared<PageResolver>();
    resolver->page.webURL = platform::URL::make("https://video.example/watch?v=1&sig=PAGE-SECRET");
    resolver->page.title = "A Page";
    RemoteWebMediaFormat format;
    format.ext = "mp4";
    format.desc = "1080p";
    format.resolvedURL = platform::URL::make("https://user:URL-SECRET@127.0.0.1:9/v.mp4?token=TOKEN-SECRET");
    format.headers = std::map<std::string, std::string>{{"Cookie", "session=COOKIE-SECRET"},
                                                        {"Authorization", "Bearer HEADER-SECRET"}};
    resolver->page.formats = {format};
    RemoteURLResolver::setShared(resolver);
    Media::OpenOptions options;
    options.loadsEmbeddedFonts = false;
    options.loadsEmbeddedSubtitles = false;
    options.loadsRemoteSubtitles = false;
    auto media = Media::make(*platform::URL::make("https://video.example/watch?v=1&sig=PAGE-SECRET"), options);
    RemoteURLResolver::setShared(nullptr);
    ASSERT_TRUE(media && media->remoteFormat());
    const std::string text = maskIssueText(mediaDescription(*media), "/home/alice");
    for (const char* field : {"Media", "title: A Page", "remoteInfo", "Cookie: <redacted>", "Authorization: <redacted>",
                              "resolvedURL: https://127.0.0.1:9/v.mp4?token=…", "Track", "mediaType: 1"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    for (const char* secret : {"SECRET", "user:", "session="}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(IssueDiagnostics, SystemInformationAndSigningLines) {
    const std::string text = collectSystemInformation({{1920, 1080, 2, 60, 30, "Screen 1"}});
    for (const char* part : {"Software:", "Kernel: Linux", "Distribution:", "Hardware:", "Processor Name:", "MemTotal:",
                             "Audio:", "sinks:", "Displays:", "Screen 1: 1920 x 1080", "Network:", "lo: IPv4 127.0.0.1"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(text.substr(text.size() - std::string("\nwindow.depthlimit.bpp=30").size()), "\nwindow.depthlimit.bpp=30");

    const fs::path program = fs::temp_directory_path() / ("tavren-program-" + std::to_string(getpid()));
    std::ofstream(program) << "program bytes";
    const std::string hash = platform::hexString(platform::SHA256::hash(std::string_view("program bytes")));
    EXPECT_EQ(codeSigningDescription("com.tavren.Tavren", program),
              "identifier: com.tavren.Tavren\nteamIdentifier: -\nauthority: -\nsource: unsigned\nflags: 0x00000000\n"
              "status: 0x00000000\ncdhash: " + hash + "\nvalidityStatus: -67062");
    fs::remove(program);
    EXPECT_NE(codeSigningDescription("").find("identifier: -\n"), std::string::npos);
}

}  // namespace
