#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include <sys/stat.h>

#include "application/playlist/Playlist.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

const char* const kSubRipText = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";

// A temporary folder with the given files ("dir/" makes a folder; ".txt" files hold a SubRip cue).
fs::path tree(const std::vector<std::string>& entries) {
    fs::path root = testsupport::makeTempDir("autofill");
    for (const auto& entry : entries) {
        if (entry.back() == '/') {
            fs::create_directories(root / entry);
        } else {
            testsupport::writeFile(root / entry, entry.ends_with(".txt") ? kSubRipText : "x");
        }
    }
    return root;
}

URL at(const fs::path& path) { return URL::fileURL(path); }

Playlist::AutofillOptions options(std::initializer_list<const char*> flags, URLCompareOptions order = {}) {
    Playlist::AutofillOptions o;
    for (std::string flag : flags) {
        if (flag == "series") o.series = true;
        if (flag == "allMedia") o.allMedia = true;
        if (flag == "subfolders") o.subfolders = true;
        if (flag == "audios") o.audios = true;
        if (flag == "subtitles") o.subtitles = true;
        if (flag == "allForOne") o.allForOne = true;
    }
    o.compareOptions = order;
    o.keywordsToIgnore = {"readme", ""};
    return o;
}

// Relative paths of the external files of an item.
Names externals(const MediaItemPtr& item, const fs::path& root) {
    Names out;
    for (const auto& url : item->externalURLs()) out.push_back(fs::relative(url.filePath(), root).string());
    return out;
}

MediaItemPtr named(const std::vector<MediaItemPtr>& items, const std::string& file) {
    for (const auto& item : items)
        if (item->url().lastPathComponent() == file) return item;
    return nullptr;
}

// Answers the listings it was given; every other folder cannot be listed.
class FakeListing : public DirectoryListing {
public:
    std::map<std::string, std::vector<URL>> folders;
    int calls = 0;
    std::optional<std::vector<URL>> contentsOfDirectory(const URL& folder) override {
        ++calls;
        auto it = folders.find(folder.absoluteString());
        if (it == folders.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace

TEST(Autofill, SeriesWithItsSubtitleInEpisodeOrder) {
    auto root = tree({"Show.S01E03.mkv", "Show.S01E01.mkv", "Show.S01E02.mkv", "Other.mkv", "Show.S01E02.srt"});
    auto result = Playlist::autofill({at(root / "Show.S01E02.mkv")},
                                     options({"series", "subtitles"}, {URLCompareOptions::byEpisode}));
    EXPECT_EQ(names(result.items), (Names{"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E03.mkv"}));
    ASSERT_TRUE(result.currentItem);
    EXPECT_EQ(name(result.currentItem), "Show.S01E02.mkv");
    EXPECT_EQ(externals(result.currentItem, root), Names{"Show.S01E02.srt"});

    // With every media the unrelated file joins, and the items are ordered by name alone.
    result = Playlist::autofill({at(root / "Show.S01E02.mkv")},
                                options({"allMedia", "subtitles"}, {URLCompareOptions::byEpisode}));
    EXPECT_EQ(names(result.items), (Names{"Other.mkv", "Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E03.mkv"}));
    EXPECT_EQ(name(result.currentItem), "Show.S01E02.mkv");
}

TEST(Autofill, WithoutOptionsTheOpenedMediaAlone) {
    auto root = tree({"a.mkv", "b.mkv", "song.mp3", "a.srt"});
    for (const char* file : {"a.mkv", "song.mp3"}) {
        auto result = Playlist::autofill({at(root / file)}, options({}));
        EXPECT_EQ(names(result.items), Names{file});
        EXPECT_EQ(result.currentItem, result.items[0]);
        EXPECT_TRUE(result.currentItem->externalURLs().empty());
    }
    auto result = Playlist::autofill({at(root / "a.srt")}, options({}));
    EXPECT_TRUE(result.items.empty());
    EXPECT_FALSE(result.currentItem);
}

TEST(Autofill, OpeningAnAudioFile) {
    // Sibling audio files are never media of their own here: with audio files taken, they are companions.
    auto root = tree({"clip.mkv", "Track 01.mp3", "Track 02.mp3", "Track 02.flac", "Track 02.srt", "Clip.Sample.mkv"});
    const URL opened = at(root / "Track 02.mp3");

    auto result = Playlist::autofill({opened}, options({"allMedia", "subtitles", "audios"}));
    EXPECT_EQ(names(result.items), (Names{"clip.mkv", "Clip.Sample.mkv", "Track 02.mp3"}));
    EXPECT_EQ(name(result.currentItem), "Track 02.mp3");
    // Companions go by name: those of the same name first, then the neighbouring track, whose name is similar.
    EXPECT_EQ(externals(result.currentItem, root), (Names{"Track 02.flac", "Track 02.srt", "Track 01.mp3"}));

    // Series: the opened file and its relatives, nothing attached.
    result = Playlist::autofill({opened}, options({"series", "subtitles"}));
    EXPECT_EQ(names(result.items), Names{"Track 02.mp3"});
    EXPECT_TRUE(result.currentItem->externalURLs().empty());

    // Neither: the opened file alone, without companions.
    result = Playlist::autofill({opened}, options({"subtitles", "audios", "allForOne"}));
    EXPECT_EQ(names(result.items), Names{"Track 02.mp3"});
    EXPECT_EQ(result.currentItem, result.items[0]);
    EXPECT_TRUE(result.currentItem->externalURLs().empty());
}

TEST(Autofill, AudioCompanionsGoByName) {
    auto root = tree({"Movie.mkv", "Movie.mka", "Movie.en.mka", "Commentary.mp3", "Other.mkv", "Other.ac3"});
    auto result = Playlist::autofill({at(root / "Movie.mkv")}, options({"allMedia", "audios"}));
    EXPECT_EQ(names(result.items), (Names{"Movie.mkv", "Other.mkv"}));
    EXPECT_EQ(externals(named(result.items, "Movie.mkv"), root), (Names{"Movie.mka", "Movie.en.mka"}));
    EXPECT_EQ(externals(named(result.items, "Other.mkv"), root), Names{"Other.ac3"});

    // Without audio files taken, none is attached; a folder of audio files alone gives one item per file.
    result = Playlist::autofill({at(root / "Movie.mkv")}, options({"allMedia", "subtitles"}));
    EXPECT_TRUE(named(result.items, "Movie.mkv")->externalURLs().empty());
    auto album = tree({"b.mp3", "a.flac", "cover.jpg", "Disc 2/c.mp3"});
    EXPECT_EQ(names(Playlist::autofill({at(album)}, options({"subfolders"})).items), (Names{"a.flac", "b.mp3", "c.mp3"}));
}

TEST(Autofill, SamplesAreKeptButGetNoCompanionsAndDoNotCountForAllForOne) {
    auto root = tree({"Movie.mkv", "Movie.Sample.mkv", "Movie.srt", "Movie.Sample.srt", "Other.srt"});
    auto result = Playlist::autofill({at(root / "Movie.mkv")}, options({"allMedia", "subtitles", "allForOne"}));
    EXPECT_EQ(names(result.items), (Names{"Movie.mkv", "Movie.Sample.mkv"}));
    EXPECT_EQ(externals(named(result.items, "Movie.mkv"), root),
              (Names{"Movie.srt", "Movie.Sample.srt", "Other.srt"}));
    EXPECT_TRUE(named(result.items, "Movie.Sample.mkv")->externalURLs().empty());
}

TEST(Autofill, KeywordsSkipFilesInScansButNotFilesGivenDirectly) {
    auto root = tree({"Movie.mkv", "ReadMe.txt", "readme.mkv", "Notes.txt"});
    testsupport::writeFile(root / "Notes.txt", "just prose, no times\n");
    auto o = options({"allMedia", "subtitles", "allForOne"});
    auto result = Playlist::autofill({at(root / "Movie.mkv")}, o);
    EXPECT_EQ(names(result.items), Names{"Movie.mkv"});
    EXPECT_TRUE(result.currentItem->externalURLs().empty()) << "ReadMe.txt is skipped, Notes.txt holds no subtitles";

    result = Playlist::autofill({at(root / "Movie.mkv"), at(root / "readme.mkv")}, o);
    EXPECT_EQ(names(result.items), (Names{"Movie.mkv", "readme.mkv"}));
    result = Playlist::autofill({at(root / "Movie.mkv"), at(root / "ReadMe.txt")}, o);
    EXPECT_EQ(externals(result.items[0], root), Names{"ReadMe.txt"});
}

TEST(Autofill, AllForOneTakesASubtitleFolderWhateverTheNames) {
    auto root = tree({"Movie.mkv", "Subs/English.srt", "Subs/French.srt", "Subs/Deeper/German.srt", "Audio/dub.mka"});
    auto result = Playlist::autofill({at(root / "Movie.mkv")}, options({"subtitles", "allForOne"}));
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(externals(result.items[0], root), (Names{"Subs/Deeper/German.srt", "Subs/English.srt", "Subs/French.srt"}));

    // A folder that holds a video is no companion folder.
    testsupport::writeFile(root / "Subs/Extra.mkv", "x");
    result = Playlist::autofill({at(root / "Movie.mkv")}, options({"subtitles", "audios", "allForOne"}));
    EXPECT_EQ(externals(result.items[0], root), Names{"Audio/dub.mka"});
}

TEST(Autofill, OpeningASubtitleFileFindsItsMedia) {
    auto root = tree({"Movie.mkv", "Movie.srt"});
    auto result = Playlist::autofill({at(root / "Movie.srt")}, options({"subtitles"}));
    EXPECT_EQ(names(result.items), Names{"Movie.mkv"});
    EXPECT_EQ(name(result.currentItem), "Movie.mkv");
    EXPECT_EQ(externals(result.currentItem, root), Names{"Movie.srt"});

    // Another media in the folder becomes current and comes alone; the subtitle went to its own media.
    testsupport::writeFile(root / "A.mkv", "x");
    result = Playlist::autofill({at(root / "Movie.srt")}, options({"subtitles"}));
    EXPECT_EQ(names(result.items), Names{"A.mkv"});
    EXPECT_EQ(name(result.currentItem), "A.mkv");
    EXPECT_TRUE(result.currentItem->externalURLs().empty());

    // Without media, nothing.
    result = Playlist::autofill({at(tree({"Lonely.srt"}) / "Lonely.srt")}, options({"subtitles"}));
    EXPECT_TRUE(result.items.empty());
    EXPECT_FALSE(result.currentItem);
}

TEST(Autofill, ADiscFolderIsOneItem) {
    auto root = tree({"A.mkv", "BDMV/STREAM/00001.m2ts", "C.mkv"});
    // BDMV comes after A.mkv in the listing: it becomes current.
    auto result = Playlist::autofill({at(root / "A.mkv")}, options({"allMedia"}));
    EXPECT_EQ(name(result.currentItem), "BDMV");
    EXPECT_EQ(result.items.size(), 3u);
    result = Playlist::autofill({at(root / "C.mkv")}, options({"allMedia"}));
    EXPECT_EQ(name(result.currentItem), "C.mkv");
    // Opened on its own.
    result = Playlist::autofill({at(root / "BDMV")}, options({"allMedia"}));
    EXPECT_EQ(names(result.items), Names{"BDMV"});
}

TEST(Autofill, DroppedFiles) {
    auto root = tree({"one/Alpha.mkv", "one/Alpha.srt", "one/Notes.srt", "two/Beta.mkv", "two/Beta.en.srt",
                      "drop/Gamma.srt", "drop/Beta.srt", "drop/x.srt"});
    auto o = options({"series", "allMedia", "subtitles"});
    const URL alpha = at(root / "one/Alpha.mkv"), beta = at(root / "two/Beta.mkv");

    // Two videos and a subtitle: no folder is scanned; the subtitle goes by name.
    auto result = Playlist::autofill({alpha, beta, at(root / "drop/Beta.srt")}, o);
    EXPECT_EQ(names(result.items), (Names{"Alpha.mkv", "Beta.mkv"}));
    EXPECT_FALSE(result.currentItem);
    EXPECT_TRUE(named(result.items, "Alpha.mkv")->externalURLs().empty());
    EXPECT_EQ(externals(named(result.items, "Beta.mkv"), root), Names{"drop/Beta.srt"});

    // One video takes every subtitle dropped with it, whatever the names; the same file twice is attached once.
    result = Playlist::autofill(
        {alpha, at(root / "drop/Gamma.srt"), at(root / "drop/x.srt"), at(root / "drop/x.srt")}, o);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(externals(result.items[0], root), (Names{"drop/Gamma.srt", "drop/x.srt"}));

    // Two videos alone: each gets the companions of its own folder by name, no siblings.
    result = Playlist::autofill({beta, alpha}, o);
    EXPECT_EQ(names(result.items), (Names{"Alpha.mkv", "Beta.mkv"}));
    EXPECT_EQ(externals(named(result.items, "Alpha.mkv"), root), Names{"one/Alpha.srt"});
    EXPECT_EQ(externals(named(result.items, "Beta.mkv"), root), Names{"two/Beta.en.srt"});

    // Only subtitles: nothing.
    EXPECT_TRUE(Playlist::autofill({at(root / "drop/Gamma.srt"), at(root / "drop/x.srt")}, o).items.empty());

    // A web URL: one item, not current.
    result = Playlist::autofill({*URL::make("https://example.com/watch?v=1")}, o);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_FALSE(result.currentItem);
}

TEST(Autofill, ASymbolicLinkLoopEndsAndDeepFoldersStop) {
    auto root = tree({"Movie.mkv", "Subs/English.srt", "More/Show.mkv"});
    fs::create_directory_symlink(root, root / "Subs/back");
    fs::create_directory_symlink(root / "Subs", root / "Subs/self");
    fs::create_directory_symlink(root / "More", root / "More/again");
    fs::path deep = root / "Deep";
    for (int i = 0; i < 40; ++i) deep /= "d" + std::to_string(i);
    testsupport::writeFile(deep / "Bottom.mkv", "x");

    auto o = options({"subtitles", "allForOne", "subfolders"});
    auto companions = Playlist::companionFiles(at(root / "Subs"), o);
    EXPECT_EQ(companions.size(), 1u);

    auto items = Playlist::autofillFromFolder(at(root), o);
    Names found = names(items);
    EXPECT_EQ(std::count(found.begin(), found.end(), "Show.mkv"), 1) << "each folder is entered once";
    EXPECT_EQ(std::count(found.begin(), found.end(), "Bottom.mkv"), 0) << "scans stop deep down";
    EXPECT_EQ(std::count(found.begin(), found.end(), "Movie.mkv"), 1);

    auto result = Playlist::autofill({at(root / "Movie.mkv")}, o);
    EXPECT_EQ(externals(result.currentItem, root), Names{"Subs/English.srt"});

    // A loop that leads straight back into itself.
    auto loop = tree({"Film.mkv"});
    fs::create_directory_symlink(loop / "b", loop / "a");
    fs::create_directory_symlink(loop / "a", loop / "b");  // dangling pair: neither is a folder
    fs::create_directory_symlink(loop, loop / "c");
    EXPECT_EQ(names(Playlist::autofillFromFolder(at(loop), o)), Names{"Film.mkv"});
}

// A file that is not in its folder (it does not exist, or is gone) is still the one that opens: it takes its place
// among the folder's other media, which the options keep as for any opened file; another never opens instead.
TEST(Autofill, AMissingFileIsTheCurrentItemAmongItsFoldersMedia) {
    const auto root = tree({"Alpha.mkv", "Broken.mkv", "Zulu.mp4", "Notes.txt"});
    const struct {
        std::vector<const char*> flags;
        Names items;
    } cases[] = {
        {{"allMedia"}, {"Alpha.mkv", "Broken.mkv", "Missing.mkv", "Zulu.mp4"}},
        {{"series"}, {"Missing.mkv"}},
        {{"subtitles"}, {"Missing.mkv"}},
        {{}, {"Missing.mkv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        Playlist::AutofillOptions o;
        for (std::string flag : c.flags) {
            o.allMedia = o.allMedia || flag == "allMedia";
            o.series = o.series || flag == "series";
            o.subtitles = o.subtitles || flag == "subtitles";
        }
        auto result = Playlist::autofill({at(root / "Missing.mkv")}, o);
        EXPECT_EQ(names(result.items), c.items);
        ASSERT_TRUE(result.currentItem);
        EXPECT_EQ(result.currentItem->url(), at(root / "Missing.mkv"));
    }
    // In an empty folder too.
    const auto empty = tree({});
    auto result = Playlist::autofill({at(empty / "Missing.mkv")}, options({"allMedia", "series"}));
    EXPECT_EQ(names(result.items), Names{"Missing.mkv"});
    // A missing path of no media kind is not there to be had.
    EXPECT_TRUE(Playlist::autofill({at(root / "missing")}, options({"allMedia"})).items.empty());
}

TEST(Autofill, AFolderThatCannotBeListedGivesTheOpenedFileAlone) {
    auto gone = testsupport::makeTempDir("gone") / "missing";
    auto o = options({"series", "allMedia", "subtitles"});
    auto result = Playlist::autofill({at(gone / "Movie.mkv")}, o);
    EXPECT_EQ(names(result.items), Names{"Movie.mkv"});
    EXPECT_EQ(result.currentItem, result.items[0]);
    EXPECT_TRUE(Playlist::autofill({at(gone / "Movie.srt")}, o).items.empty());
    EXPECT_TRUE(Playlist::autofillFromFolder(at(gone), o).empty());
    EXPECT_TRUE(Playlist::companionFiles(at(gone), o).empty());

    // On a server: "cannot be listed" is not "empty".
    FakeListing listing;
    const URL remote = *URL::make("tavren-internal://server-1/Shows/Show.S01E02.mkv");
    result = Playlist::autofill({remote}, o, &listing);
    EXPECT_EQ(listing.calls, 1);
    EXPECT_EQ(names(result.items), Names{"Show.S01E02.mkv"});
}

// A server's listing that lacks the film asked for (a hidden file the server leaves out, a film that is gone): the
// film is still the current item, among the films the listing holds, whether opened alone or with others; its open
// then says what became of it.
TEST(Autofill, AServerFilmItsFolderListingLacksIsStillOpened) {
    const std::string folder = "tavren-internal://server-1/Shows/";
    FakeListing listing;
    listing.folders[folder] = {*URL::make(folder + "Show.S01E01.mkv"), *URL::make(folder + "Show.S01E01.srt")};
    const URL hidden = *URL::make(folder + ".hidden%20film.mp4");
    const URL gone = *URL::make(folder + "Show.S01E02.mkv");
    const struct {
        URL opened;
        Playlist::AutofillOptions options;
        Names items;
    } cases[] = {
        {hidden, options({"subtitles"}), {".hidden film.mp4"}},
        {hidden, options({"allMedia", "subtitles"}, {URLCompareOptions::byEpisode}), {".hidden film.mp4", "Show.S01E01.mkv"}},
        {gone, options({"series", "subtitles"}, {URLCompareOptions::byEpisode}), {"Show.S01E01.mkv", "Show.S01E02.mkv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened.absoluteString());
        auto result = Playlist::autofill({c.opened}, c.options, &listing);
        EXPECT_EQ(names(result.items), c.items);
        ASSERT_TRUE(result.currentItem);
        EXPECT_EQ(result.currentItem->url(), c.opened);
    }
    // Opened together with a film the listing holds: each is an item, the listed one with its subtitles.
    auto together = Playlist::autofill({hidden, *URL::make(folder + "Show.S01E01.mkv")}, options({"subtitles"}), &listing);
    EXPECT_EQ(names(together.items), (Names{".hidden film.mp4", "Show.S01E01.mkv"}));
    // An empty listing holds no film, yet the one asked for opens.
    listing.folders[folder] = {};
    EXPECT_EQ(names(Playlist::autofill({gone}, options({"series", "subtitles"}), &listing).items), Names{"Show.S01E02.mkv"});
    // A server's file of no media kind the listing lacks is not there to be had, as a local one.
    EXPECT_TRUE(Playlist::autofill({*URL::make(folder + "notes")}, options({"allMedia"}), &listing).items.empty());
}

TEST(Autofill, ServerFoldersAreListedThroughTheMediaModel) {
    FakeListing listing;
    const std::string folder = "tavren-internal://server-1/Shows/";
    for (const char* entry : {"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E02.srt", "Other.mkv", "Extras/"})
        listing.folders[folder].push_back(*URL::make(folder + entry));
    auto result = Playlist::autofill({*URL::make(folder + "Show.S01E02.mkv")},
                                     options({"series", "subtitles"}, {URLCompareOptions::byEpisode}), &listing);
    EXPECT_EQ(names(result.items), (Names{"Show.S01E01.mkv", "Show.S01E02.mkv"}));
    EXPECT_EQ(name(result.currentItem), "Show.S01E02.mkv");
    ASSERT_EQ(result.currentItem->externalURLs().size(), 1u);
    EXPECT_EQ(result.currentItem->externalURLs()[0].absoluteString(), folder + "Show.S01E02.srt");
    EXPECT_EQ(listing.calls, 1) << "only the opened file's folder is listed on the server";
    // The same listing installed as the shared one.
    DirectoryListing::setShared(std::make_shared<FakeListing>(listing));
    EXPECT_EQ(Playlist::autofill({*URL::make(folder + "Show.S01E02.mkv")}, options({"series"})).items.size(), 2u);
    DirectoryListing::setShared(nullptr);
}

TEST(Autofill, HugeTextFilesAndOddNamesDoNoHarm) {
    auto root = tree({"Movie.mkv", "Movie.txt"});
    // A text file far bigger than any subtitle file is not read, although it starts like one.
    {
        std::ofstream big(root / "Movie.txt", std::ios::binary);
        big << "00:00:01:Hello\n";
        big.seekp(std::streamoff(Playlist::maximumSubtitleTextSize) + 1);
        big << '\n';
    }
    testsupport::writeFile(root / std::string("bad\xff\xfe name.mkv"), "x");
    testsupport::writeFile(root / "Movie.en.txt", "00:00:01:Hello\n");
    auto result = Playlist::autofill({at(root / "Movie.mkv")}, options({"allMedia", "subtitles"}));
    EXPECT_EQ(result.items.size(), 2u);
    EXPECT_EQ(externals(named(result.items, "Movie.mkv"), root), Names{"Movie.en.txt"});
}

TEST(Autofill, TextFilesThatAreNoRegularFilesAreNotRead) {
    // A pipe would block the scan for good, a device would be read for ever.
    auto root = tree({"Movie.mkv", "Movie.en.txt"});
    ASSERT_EQ(::mkfifo((root / "Movie.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "Movie.fr.txt");
    fs::create_directories(root / "Subs");
    ASSERT_EQ(::mkfifo((root / "Subs/Movie.de.txt").c_str(), 0600), 0);
    auto o = options({"allMedia", "subtitles", "allForOne"});
    auto result = Playlist::autofill({at(root / "Movie.mkv")}, o);
    EXPECT_EQ(externals(result.currentItem, root), Names{"Movie.en.txt"});
    // Given directly as well: neither counts, and the media takes what its own folder holds.
    result = Playlist::autofill({at(root / "Movie.mkv"), at(root / "Movie.txt"), at(root / "Movie.fr.txt")}, o);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(externals(result.items[0], root), Names{"Movie.en.txt"});
}

TEST(Autofill, RunsOnSeveralThreadsAtOnce) {
    auto root = tree({"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E02.srt", "Show.S01E03.mkv", "Subs/Show.S01E01.srt",
                      "Other.mkv", "ReadMe.txt"});
    auto o = options({"series", "subtitles", "allForOne", "subfolders"}, {URLCompareOptions::byEpisode});
    std::vector<std::thread> threads;
    std::vector<Names> results(4);
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto result = Playlist::autofill({at(root / "Show.S01E02.mkv")}, o);
                Playlist::autofillFromFolder(at(root), o);
                DirectoryListing::shared();
                results[t] = names(result.items);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, (Names{"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E03.mkv"}));
}

namespace {
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

// Many films of one folder given at once (a command line, a drop) cost time linear in their number: the folder is
// listed, sorted and matched once, not once per film. Ten times the films take far less than a hundred times the
// CPU (best of three, so a loaded machine does not decide), and each film still gets its own subtitle.
TEST(Autofill, ManyFilmsOfOneFolderCostLinearTime) {
    auto run = [](int count) {
        const fs::path root = testsupport::makeTempDir("many");
        std::vector<URL> films;
        for (int i = 0; i < count; ++i) {
            const std::string name = "film " + std::to_string(i);
            testsupport::writeFile(root / (name + ".mkv"), "x");
            testsupport::writeFile(root / (name + ".srt"), kSubRipText);
            films.push_back(at(root / (name + ".mkv")));
        }
        double best = 1e9;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double start = threadCpuSeconds();
            auto result = Playlist::autofill(films, options({"series", "allMedia", "subtitles"}));
            best = std::min(best, threadCpuSeconds() - start);
            EXPECT_EQ(result.items.size(), static_cast<size_t>(count));
            auto seven = named(result.items, "film 7.mkv");
            EXPECT_TRUE(seven && externals(seven, root) == Names{"film 7.srt"});
        }
        fs::remove_all(root);
        return best;
    };
    const double small = run(200), large = run(2000);
    std::printf("autofill of 200 films: %.4f s, of 2,000: %.4f s\n", small, large);
    EXPECT_LT(large, 30 * small + 0.05) << "200 films: " << small << " s, 2,000 films: " << large << " s";
}
