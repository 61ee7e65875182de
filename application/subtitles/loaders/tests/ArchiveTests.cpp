// Subtitle archives: which entries are taken in each format, nested archives, legacy names, and hostile archives
// (names that climb out, links, devices, bombs) that write nothing outside the folder.
#include "application/subtitles/loaders/SubtitleArchives.h"
#include "LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sys/stat.h>

using namespace tavren;
using namespace tavren::testing;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kExtensions{"ass", "ssa",  "idx", "mks",  "sami", "smi",  "srt",
                                           "sub", "sup",  "text", "txt", "ttml", "ttxt", "vtt"};

fs::path archive(const char* name) { return fixture((std::string("../archives/") + name).c_str()); }

struct Folder {
    Folder() {
        root = fs::temp_directory_path() / ("tavren-archive-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
        fs::remove_all(root);
        dir = root / "out";
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(root); }
    // Everything under the root (the folder given to the extraction and what is beside it), as relative paths.
    std::set<std::string> contents() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
        return names;
    }
    std::set<std::string> extracted() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    static inline int next = 0;
    fs::path root, dir;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SubtitleArchives, TakesSubtitleEntriesOfEachFormat) {
    struct Case {
        const char* archive;
        std::vector<std::string> keywords;
        bool result;
        std::set<std::string> files;
    };
    const Case cases[] = {
        // Extensions match lower-cased; folders inside the archive are dropped; keywords skip case-insensitively.
        {"movie.zip", {"readme", "Download"}, true, {"Movie.SRT", "movie.fr.ass"}},
        {"movie.zip", {}, true, {"Movie.SRT", "readme.txt", "movie.download.srt", "movie.fr.ass"}},
        {"movie.7z", {"README"}, true, {"movie.7z.srt"}},
        {"episode.srt.gz", {}, true, {"episode.srt"}},
        // Archives inside archives are opened too: a zip in a zip, a zip in a RAR5.
        {"nested.zip", {}, true, {"outer.srt", "inner.srt"}},
        {"zip-in.rar", {"notes"}, true, {"top.vtt", "inner.srt"}},
        // Names without the UTF-8 flag are read as UTF-8; a name that is no UTF-8 is skipped.
        {"legacy-names.zip", {}, true, {"Фильм.srt"}},
        // Nothing that matches: false, and no file.
        {"nothing.zip", {}, false, {}},
        {"garbage.zip", {}, false, {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fs::exists(archive(c.archive))) << "missing fixture " << c.archive;
        Folder folder;
        EXPECT_EQ(unarchiveSubtitles(archive(c.archive), kExtensions, c.keywords, folder.dir), c.result) << c.archive;
        EXPECT_EQ(folder.extracted(), c.files) << c.archive;
    }
}

TEST(SubtitleArchives, ExtractedFilesHoldTheEntrysBytesAndReplaceOldOnes) {
    Folder folder;
    std::ofstream(folder.dir / "inner.srt") << "old";
    ASSERT_TRUE(unarchiveSubtitles(archive("zip-in.rar"), kExtensions, {}, folder.dir));
    EXPECT_EQ(slurp(folder.dir / "top.vtt"), "WEBVTT\n\n00:01.000 --> 00:02.000\nTop\n");
    EXPECT_NE(slurp(folder.dir / "inner.srt").find("Hello from the archive"), std::string::npos);
}

TEST(SubtitleArchives, HostileArchivesWriteNothingOutsideTheFolderAndNoLink) {
    for (const char* name : {"hostile.zip", "hostile.tar.gz"}) {
        ASSERT_TRUE(fs::exists(archive(name))) << name;
        Folder folder;
        EXPECT_TRUE(unarchiveSubtitles(archive(name), kExtensions, {}, folder.dir)) << name;
        // Only regular files, under their base names, inside the folder.
        for (const auto& e : fs::recursive_directory_iterator(folder.root)) {
            if (e.path() == folder.dir) continue;
            EXPECT_EQ(e.path().parent_path(), folder.dir) << e.path();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << e.path();
        }
        EXPECT_FALSE(fs::exists("/tmp/tavren-absolute.srt"));
        auto files = folder.extracted();
        EXPECT_TRUE(files.count(std::string(name) == "hostile.zip" ? "safe.srt" : "good.srt")) << name;
        for (const char* never : {"link.srt", "dev.srt", "fifo.srt", "hard.srt", ".hidden.srt", ".."})
            EXPECT_EQ(files.count(never), 0u) << name << " " << never;
    }
    // The names that tried to climb out land inside, under their last component.
    Folder folder;
    unarchiveSubtitles(archive("hostile.zip"), kExtensions, {}, folder.dir);
    EXPECT_EQ(folder.extracted(), (std::set<std::string>{"escape.srt", "tavren-absolute.srt", "up.srt", "windows.srt", "safe.srt"}));
}

TEST(SubtitleArchives, BombsStopAtTheirCapWithFalseAndLeaveNoCutFile) {
    struct Case {
        const char* archive;
        UnarchiveLimits limits;
        std::set<std::string> left;  // what was extracted before the cap
    };
    UnarchiveLimits smallEntry;
    smallEntry.maximumEntryBytes = 1 << 20;
    UnarchiveLimits smallTotal;
    smallTotal.maximumTotalBytes = 1 << 20;
    UnarchiveLimits fewEntries;
    fewEntries.maximumEntries = 10;
    const Case cases[] = {
        {"bomb.zip", smallEntry, {"first.srt"}},
        {"bomb.zip", smallTotal, {"first.srt"}},
        {"deep.zip", UnarchiveLimits{}, {}},  // seven archives deep; four are opened at most
        {"many.zip", fewEntries, {"n000.txt", "n001.txt", "n002.txt", "n003.txt", "n004.txt", "n005.txt", "n006.txt",
                                  "n007.txt", "n008.txt", "n009.txt"}},
        // A cut archive: what came before the cut stays.
        {"truncated.zip", UnarchiveLimits{}, {"Movie.SRT", "movie.download.srt", "readme.txt"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fs::exists(archive(c.archive))) << c.archive;
        Folder folder;
        EXPECT_FALSE(unarchiveSubtitles(archive(c.archive), kExtensions, {}, folder.dir, c.limits)) << c.archive;
        EXPECT_EQ(folder.extracted(), c.left) << c.archive;  // no part file, no cut bomb
    }
    // With room enough, the same archives extract.
    Folder folder;
    EXPECT_TRUE(unarchiveSubtitles(archive("many.zip"), kExtensions, {}, folder.dir));
    EXPECT_EQ(folder.extracted().size(), 51u);
}

TEST(SubtitleArchives, EntryNamesBecomeBaseNamesOnly) {
    struct Case {
        std::string path, name;
    };
    const Case cases[] = {
        {"a/b/c.srt", "c.srt"}, {"../../x.srt", "x.srt"}, {"/etc/passwd", "passwd"}, {"dir\\win.srt", "win.srt"},
        {"..", ""},             {".", ""},                {"", ""},                  {"dir/", ""},
        {".hidden", ""},        {"a/..", ""},             {"ok\xff.srt", "ok\xEF\xBF\xBD.srt"},
    };
    for (const auto& c : cases) EXPECT_EQ(archiveEntryFileName(c.path), c.name) << c.path;
}
