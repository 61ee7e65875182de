// The document's playlist commands on the fake back end (virtual clock, files made in a temporary folder): the first
// playlist of a season folder or a folder, additions, legacy playlist files, saved playlists, navigation, editing,
// sorting, the search filter, the play modes and the playlist menu's validation.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "application/document/LegacyPlaylist.h"
#include "application/document/tests/BookmarkDataWriter.h"
#include "application/document/tests/DocumentTestSupport.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Localization.h"
#include "application/foundation/SupportFolders.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/foundation/FileManager.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

// Fixture for the playlist commands. Each test gets a new document that is registered with the
// controller and shown in one fake window, a temporary folder for its files, and hooks that feed
// in saved names and collect alerts. Because the work is split between the main queue, other
// queues and a virtual clock, tests have to turn the queue or advance the clock before they look
// at a late result.
class PlaylistCommands : public DocumentTest {
protected:
    // The order matters: the base fixture comes first, then the settings, then the document, so
    // that the document is made with these settings in place. Autoplay is off, so the tests wait
    // for the readyToPlay state after an open.
    void SetUp() override {
        DocumentTest::SetUp();
        folder = testsupport::makeTempDir("playlist-commands");
        set(Key::showsStatusMessage, PlistValue(true));
        set(Key::autoPlay, PlistValue(false));
        set(Key::recentDocumentsMode, PlistValue(int64_t(1)));
        document = Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        // The window exists once makeWindowControllers has run. The cast gives null if the
        // document's window is not the fake one, and the tests use the pointer without checking
        // it.
        window = std::dynamic_pointer_cast<FakePlayerWindow>(document->currentWindow());
        // The lambda reads savedNames through this at the time of the call, so a test can fill the
        // list after SetUp and still have it seen.
        hooks.savedPlaylistNames = [this] { return savedNames; };
        // Alerts are stored as "message|information". Most checks just count them, so a test that
        // provokes several clears the list in between.
        hooks.showAlert = [this](const std::string& m, const std::string& i, const std::shared_ptr<platform::Window>&) { alerts.push_back(m + "|" + i); };
        setDocumentHooks(hooks);
    }
    // Undoes SetUp in reverse: the document goes before the settings, the base fixture and the
    // folder, so nothing of it is left working on them.
    void TearDown() override {
        if (document) {
            document->close();
            // Closing may leave a playlist write on the document's queue. It has to finish while
            // the document still exists.
            document->waitForPlaylistSave();
        }
        document.reset();
        // The settings go back to their registered defaults for the tests that follow in this process.
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::showsStatusMessage));
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::autoPlay));
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::recentDocumentsMode));
        // SetUp does not store this one, but the test of the modes does, so it is removed here
        // with the others.
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::playlistEndedAction));
        DocumentTest::TearDown();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Writes the file first and then gives its URL, so code that checks for existence finds it.
    // The name may hold a subfolder, as in "sub/Show S01E01.mkv"; the sorting test creates that
    // folder beforehand.
    URL file(const std::string& name, const std::string& text = "x") {
        writeText(folder / name, text);
        return URL::fileURL(folder / name);
    }
    // Names in stored order, whatever the search filter hides. Folders are dropped, so two files
    // of the same name in different folders look alike here.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& i : document->playlist()->items()) out.push_back(i->url().lastPathComponent());
        return out;
    }
    // Like names(), but over the arranged items, which are the ones the filter lets through. Row
    // indexes and menu tags count in this list.
    std::vector<std::string> arrangedNames() const {
        std::vector<std::string> out;
        for (const auto& i : document->playlist()->arrangedItems()) out.push_back(i->url().lastPathComponent());
        return out;
    }
    // No current item reads as "", which lets the tables write "none" as an empty expected name.
    std::string currentName() const {
        auto c = document->playlist()->currentItem();
        return c ? c->url().lastPathComponent() : "";
    }
    // Turns the main queue until the predicate holds, with 30 as the limit. Work finished on other
    // queues reaches the document during these turns, so a plain loop on the state would not do.
    bool run(const std::function<bool()>& predicate) { return DispatchQueue::runMainUntil(predicate, 30); }
    // Items for names, appended without a current item.
    void fill(const std::vector<std::string>& files) {
        // The items are collected and appended in one call, in the order given. The null second
        // argument leaves the playlist without a new current item, so the test decides which one
        // is current.
        std::vector<MediaItemPtr> items;
        for (const auto& f : files) items.push_back(MediaItem::make(file(f)));
        document->playlist()->append(items, nullptr);
    }
    // Makes the arranged item current and opens it on the fake back end.
    void play(size_t index) {
        // openMedia opens the current item, so that has to be set first. The index counts arranged
        // items and must be within range: with a filter on, 1 may mean another file than without.
        document->playlist()->sequencer()->setCurrentItem(document->playlist()->arrangedItems()[index]);
        document->openMedia(Document::MediaOpenType::normal);
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with its own checks.
        ASSERT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    }
    std::shared_ptr<MessageOSD> osd() const { return window->messageOSD(); }

    FakeBackEnds backEnds;
    std::filesystem::path folder;
    std::shared_ptr<Document> document;
    std::shared_ptr<FakePlayerWindow> window;
    // Kept as a member so that a test can change one hook and pass the whole set to
    // setDocumentHooks again without losing those from SetUp.
    DocumentHooks hooks;
    std::vector<std::string> savedNames;
    std::vector<std::string> alerts;
};

// --- The first playlist --------------------------------------------------------------------------------------------

TEST_F(PlaylistCommands, OneEpisodeOfASeasonBecomesCurrentAmongItsSortedSiblingsWithItsSubtitles) {
    // Made out of order, episode 10 first, so the sorted result below can't come from the order of
    // creation.
    for (const char* name : {"Show S01E10.mkv", "Show S01E01.mkv", "Show S01E02.mkv", "Show S01E02.srt"}) file(name);
    const URL opened = URL::fileURL(folder / "Show S01E02.mkv");
    document->buildPlaylist({opened});
    // The sibling search runs on a global queue: nothing is there before the main queue turns.
    EXPECT_TRUE(document->playlist()->items().empty());
    // Waiting for the open also covers the sibling search, since the document can't open the item
    // before the playlist has been built.
    ASSERT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Show S01E01.mkv", "Show S01E02.mkv", "Show S01E10.mkv"}));
    EXPECT_EQ(currentName(), "Show S01E02.mkv");
    // The .srt shares its base name with episode 2, so it is attached to that item and does not
    // appear as a playlist entry of its own.
    auto externals = document->playlist()->currentItem()->externalURLs();
    ASSERT_EQ(externals.size(), 1u);
    EXPECT_EQ(externals.front().lastPathComponent(), "Show S01E02.srt");
    EXPECT_EQ(backEnds.lastMedia->url(), opened);
}

TEST_F(PlaylistCommands, AFolderGivesNoStartItemAndRecordsTheFolderAsRecent) {
    std::filesystem::create_directories(folder / "season");
    for (const char* name : {"b.mkv", "a.mkv"}) writeText(folder / "season" / name, "x");
    bool completed = false;
    // The completion block is the only signal to wait for: a folder names no start item, so
    // nothing opens and the media state stays at none from beginning to end.
    document->buildPlaylist({URL::fileURL(folder / "season", true)}, std::nullopt, [&] { completed = true; });
    ASSERT_TRUE(run([&] { return completed; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.mkv", "b.mkv"}));
    EXPECT_EQ(document->playlist()->currentItem(), nullptr);
    EXPECT_EQ(document->mediaState(), Document::MediaState::none);
}

TEST_F(PlaylistCommands, NothingFoundSaysSoAndOpensNothing) {
    bool completed = false;
    // The path was never created. The completion block still runs when nothing is found, which is
    // what ends the wait below.
    document->buildPlaylist({URL::fileURL(folder / "missing")}, std::nullopt, [&] { completed = true; });
    ASSERT_TRUE(run([&] { return completed; }));
    EXPECT_TRUE(document->playlist()->items().empty());
    EXPECT_EQ(osd()->message, localized("State > Media not found"));
}

TEST_F(PlaylistCommands, AddingAtTheEndAndAtTheFrontKeepsTheCurrentItemAndCountsTheItems) {
    // The current item is the second of two, so adding in front moves it from index 1 to 2 in the
    // longer list; a current item kept by index would then show another name.
    fill({"one.mkv", "two.mkv"});
    document->playlist()->sequencer()->setCurrentItem(document->playlist()->items()[1]);
    struct Case {
        long index;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    };
    // The rows build on each other: the second starts from the five items the first leaves, so its
    // expected list has six. The index -1 means the end and 0 the front.
    const Case cases[] = {
        {-1, {"c.mkv", "a.mkv", "b.mkv"}, {"one.mkv", "two.mkv", "a.mkv", "b.mkv", "c.mkv"}},
        {0, {"z.mkv"}, {"z.mkv", "one.mkv", "two.mkv", "a.mkv", "b.mkv", "c.mkv"}},
    };
    for (const auto& c : cases) {
        std::vector<URL> urls;
        for (const auto& n : c.added) urls.push_back(file(n));
        bool done = false;
        // The added files are sorted among themselves before they go in: c, a, b at the end become
        // a, b, c, while the items already there keep their places.
        document->addPlaylistURLs(urls, Document::addOptionsFromSettings(), c.index, [&] { done = true; });
        ASSERT_TRUE(run([&] { return done; })) << c.index;
        EXPECT_EQ(names(), c.expected) << c.index;
        EXPECT_EQ(currentName(), "two.mkv") << c.index;
        EXPECT_EQ(osd()->message,
                  localizedFormat("State > %ld items added", {static_cast<int64_t>(c.added.size())}));
        // Picks the added names out of the expected list. For index -1 these are positions 2 to 4,
        // "a.mkv", "b.mkv" and "c.mkv"; for index 0 it is position 0, "z.mkv". They form one
        // submessage, joined by line breaks, not one submessage per file.
        std::string lines;
        for (const auto& n : std::vector<std::string>(c.expected.begin() + (c.index < 0 ? 2 : 0),
                                                       c.expected.begin() + (c.index < 0 ? 5 : 1))) {
            lines += (lines.empty() ? "" : "\n") + n;
        }
        EXPECT_EQ(osd()->submessages, std::vector<std::string>{lines}) << c.index;
    }
    EXPECT_EQ(document->mediaState(), Document::MediaState::none);  // adding opens nothing
}

// --- Legacy playlist files ---------------------------------------------------------------------------------------

struct LegacyCase {
    std::string name;
    std::string fileName;
    PlistValue content;               // the top level
    std::vector<std::string> items;   // expected names, in order
    std::string current;              // expected current item's name, "" for none
    Playlist::RepeatMode repeat;
    // The name expected after loading: the file name without its extension, with a number added if
    // a saved playlist already has that name.
    std::string playlistName;
    // False for content that is a valid property list but no playlist: the document then keeps its
    // old name and opens nothing.
    bool opens;
};

// Builds one entry as the legacy format stores it: a "movie" dictionary and a "subtitles" array of
// dictionaries, each with bookmark data under "URL". The array is present even when it is empty.
PlistValue entry(const std::filesystem::path& movie, const std::vector<std::filesystem::path>& subtitles = {}) {
    platform::PlistDictionary d;
    d.emplace("movie", PlistValue(platform::PlistDictionary{{"URL", PlistValue(bookmarkDataFor(movie.string()))}}));
    platform::PlistArray subs;
    for (const auto& s : subtitles)
        subs.emplace_back(platform::PlistDictionary{{"URL", PlistValue(bookmarkDataFor(s.string()))}});
    d.emplace("subtitles", PlistValue(std::move(subs)));
    return PlistValue(std::move(d));
}

TEST_F(PlaylistCommands, LegacyPlaylistFilesAsATable) {
    const auto a = folder / "a.mkv";
    const auto b = folder / "b.mkv";
    const auto sub = folder / "a.srt";
    for (const auto& p : {a, b, sub}) writeText(p, "x");
    // Never written to disk. Entries get bookmark data for it all the same, which gives a
    // well-formed bookmark whose file can't be found.
    const auto gone = folder / "gone.mkv";
    // Returned by the savedPlaylistNames hook. With "Season 1" and "Season 1 2" taken, the row
    // that loads "Season 1.tavren" must end up as "Season 1 3".
    savedNames = {"Season 1", "Season 1 2"};
    auto dict = [](std::initializer_list<std::pair<const std::string, PlistValue>> l) {
        return PlistValue(platform::PlistDictionary(l));
    };
    using R = Playlist::RepeatMode;
    // An index in "current" counts the entries that could be read, not those in the file: with
    // gone, a, b and current 1 the readable list is a, b, so b.mkv is current. An index outside
    // the list, such as 2 of two items or -1, falls back to the first item. Repeat mode 2 is one;
    // 3, or a value of the wrong type, is off.
    const std::vector<LegacyCase> cases = {
        {"all fields", "Mine.tavren",
         dict({{"items", PlistValue(platform::PlistArray{entry(a, {sub, gone}), entry(b)})},
               {"current", PlistValue(int64_t(1))}, {"repeatMode", PlistValue(int64_t(2))},
               {"shuffle", PlistValue(false)}}),
         {"a.mkv", "b.mkv"}, "b.mkv", R::one, "Mine", true},
        {"current out of range", "Range.TAVREN",
         dict({{"items", PlistValue(platform::PlistArray{entry(a), entry(b)})}, {"current", PlistValue(int64_t(2))}}),
         {"a.mkv", "b.mkv"}, "a.mkv", R::off, "Range", true},
        {"negative current and repeat mode 3", "Neg.tavren",
         dict({{"items", PlistValue(platform::PlistArray{entry(a)})}, {"current", PlistValue(int64_t(-1))},
               {"repeatMode", PlistValue(int64_t(3))}}),
         {"a.mkv"}, "a.mkv", R::off, "Neg", true},
        {"first entry unreadable", "Gone.tavren",
         dict({{"items", PlistValue(platform::PlistArray{entry(gone), entry(a), entry(b)})},
               {"current", PlistValue(int64_t(1))}}),
         {"a.mkv", "b.mkv"}, "b.mkv", R::off, "Gone", true},
        {"mistyped keys count as absent", "Typed.tavren",
         dict({{"items", PlistValue(platform::PlistArray{entry(a), PlistValue("no entry")})},
               {"current", PlistValue("1")}, {"repeatMode", PlistValue(true)}}),
         {"a.mkv"}, "a.mkv", R::off, "Typed", true},
        {"a name taken twice", "Season 1.tavren", dict({{"items", PlistValue(platform::PlistArray{entry(a)})}}),
         {"a.mkv"}, "a.mkv", R::off, "Season 1 3", true},
        {"a top-level array", "Array.tavren", PlistValue(platform::PlistArray{entry(a)}), {}, "", R::off, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row needs an untouched, untitled document, so the previous one is closed and its
        // pending write finished before the pointer is replaced.
        document->close();
        document->waitForPlaylistSave();
        document = Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        window = std::dynamic_pointer_cast<FakePlayerWindow>(document->currentWindow());
        // Taken before loading, because a rejected file must leave the name as it was, whatever a
        // new document is called.
        const std::string before = document->playlist()->name();
        const auto path = folder / c.fileName;
        platform::PropertyListSerialization::writeFile(path, c.content, platform::PlistFormat::xml);
        document->initializePlaylist(URL::fileURL(path));
        // Checked without turning the queue: the items and the repeat mode are in place when
        // initializePlaylist returns. Only the opening of the current item comes later.
        EXPECT_EQ(names(), c.items);
        EXPECT_EQ(document->playlist()->repeatMode(), c.repeat);
        if (!c.opens) {
            EXPECT_EQ(document->playlist()->name(), before);
            EXPECT_EQ(osd()->message, localized("State > Initializing playlist…"));
            // An open that had been queued by mistake would run here, so the check for none below
            // means more than "not yet".
            DispatchQueue::drainMain();
            EXPECT_EQ(document->mediaState(), Document::MediaState::none);
            continue;
        }
        EXPECT_EQ(document->playlist()->name(), c.playlistName);
        ASSERT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        EXPECT_EQ(currentName(), c.current);
        if (c.name == "all fields") {
            // Entry a lists two subtitles, a.srt and the missing one. A missing subtitle costs the
            // entry only that subtitle, while a missing movie drops the whole entry, as in the
            // "first entry unreadable" row.
            auto ext = document->playlist()->items()[0]->externalURLs();
            ASSERT_EQ(ext.size(), 1u);  // the subtitle that is gone is skipped
            EXPECT_EQ(ext[0].lastPathComponent(), "a.srt");
        }
        // Named: the playlist is filed among the saved playlists.
        document->waitForPlaylistSave();
        EXPECT_TRUE(document->playlistURL().path().starts_with(supportFolderURLs().playlists.path()));
        EXPECT_TRUE(std::filesystem::exists(document->playlistURL().filePath()));
        // The player and the state are put back by hand, so the document closed at the start of
        // the next row has no media open.
        document->player()->close();
        document->setMediaState(Document::MediaState::none);
    }
    // Even the top-level array raises no alert: it can be read as a property list. Alerts are for
    // files that can't be, as in the next test.
    EXPECT_TRUE(alerts.empty());
}

TEST_F(PlaylistCommands, ADamagedLegacyFileGivesAnAlertAndLeavesThePlaylistEmpty) {
    // Three ways to fail at reading: a binary property list header with nothing usable after it,
    // no bytes at all, and plain text. The length 11 is the 8 characters of the header plus 3
    // bytes.
    const std::pair<const char*, std::string> damaged[] = {
        {"garbage.tavren", std::string("bplist00\xff\xff\xff", 11)},
        {"empty.tavren", ""},
        {"text.tavren", "not a property list at all"},
    };
    for (const auto& [name, bytes] : damaged) {
        writeText(folder / name, bytes);
        // Cleared for each file, so the count of one holds for that file alone.
        alerts.clear();
        document->initializePlaylist(URL::fileURL(folder / name));
        EXPECT_EQ(alerts.size(), 1u) << name;
        EXPECT_TRUE(document->playlist()->items().empty()) << name;
        EXPECT_TRUE(document->hasUntitledPlaylist()) << name;  // nothing named or filed
    }
    alerts.clear();
    // A file that does not exist is handled like a damaged one: a single alert.
    document->initializePlaylist(URL::fileURL(folder / "missing.tavren"));
    EXPECT_EQ(alerts.size(), 1u);
    // The message goes away by itself.
    advance(60);
    EXPECT_TRUE(osd()->message.empty());
}

TEST_F(PlaylistCommands, ASavedPlaylistComesBackWithTheSameItems) {
    fill({"b.mkv", "a.mkv", "c.mkv"});
    // The last item is made current, not the first, so that a reader falling back to the first
    // item would fail the check on "c.mkv" below.
    document->playlist()->sequencer()->setCurrentItem(document->playlist()->items()[2]);
    EXPECT_TRUE(document->hasUntitledPlaylist());
    int reloads = 0;
    // The whole set is passed again with this one hook added. It captures a local by reference, so
    // the save has to be over before the test ends; the wait for the count sees to that.
    hooks.savedPlaylistsDidChange = [&] { ++reloads; };
    setDocumentHooks(hooks);
    document->savePlaylistAs("Evening");
    EXPECT_EQ(document->playlist()->name(), "Evening");
    EXPECT_FALSE(document->hasUntitledPlaylist());  // changed on the main thread at once
    document->waitForPlaylistSave();
    // Waiting for the write queue is not enough for the hook, which is awaited by turning the main
    // queue. The count must be exactly one for one save.
    ASSERT_TRUE(run([&] { return reloads == 1; }));
    const URL saved = document->playlistURL();
    ASSERT_TRUE(std::filesystem::exists(saved.filePath()));

    // A second document shares nothing with the first but the saved file, so whatever it shows was
    // read from there. It gets no window and is not added to the controller.
    auto other = Document::make();
    other->openPlaylist(saved);
    EXPECT_EQ(other->playlistURL(), saved);
    EXPECT_EQ(other->playlist()->name(), "Evening");
    // An ASSERT, because the loop below indexes three items and would run past the end of a
    // shorter list.
    ASSERT_EQ(other->playlist()->items().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(other->playlist()->items()[i]->url(), document->playlist()->items()[i]->url());
    ASSERT_TRUE(run([&] { return other->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(other->playlist()->currentItem()->url().lastPathComponent(), "c.mkv");
    // TearDown closes only the fixture's document, so this one is closed here.
    other->close();
}

// Naming encodes the playlist and moves its URL on the main thread; only the file work runs elsewhere, so the main
// thread may go on editing (under ThreadSanitizer this shows no shared state), and the file holds the playlist as it
// was when it was named.
TEST_F(PlaylistCommands, NamingWhileTheMainThreadEditsThePlaylist) {
    fill({"a.mkv", "b.mkv"});
    document->savePlaylistAs("Named");
    // Edits begin right after naming, while the write may still be under way. Each round touches
    // the items, the name and the URL, the three things the save also deals with.
    for (int i = 0; i < 2000; ++i) {
        document->playlist()->append({MediaItem::make(URL::fileURL("/nowhere/" + std::to_string(i) + ".mkv"))}, nullptr);
        document->playlist()->setName("Edited " + std::to_string(i));
        (void)document->playlistURL();
    }
    document->waitForPlaylistSave();
    // The URL is read after 2000 renames and still leads to the file saved as "Named": changing
    // the playlist's name does not move the document's file. A snapshot taken late would show 2002
    // items and "Edited 1999".
    auto contents = Playlist::readContents(document->playlistURL().filePath());
    EXPECT_EQ(contents.name, "Named");
    EXPECT_EQ(contents.items.size(), 2u);
}

// --- Navigation ----------------------------------------------------------------------------------------------------

struct NavigationCase {
    // One row: the state before, the command to send, and what is current afterwards. The tag
    // matters to openPlaylistItem: and is 0 for the other commands.
    std::string name;
    std::string command;
    int current;               // arranged index playing before, -1 none
    Playlist::RepeatMode repeat;
    std::string filter;
    long tag;                  // for openPlaylistItem:
    std::string expected;      // the item current afterwards ("" none)
    bool opens;
};

TEST_F(PlaylistCommands, NavigationAsATable) {
    using R = Playlist::RepeatMode;
    // The tag counts arranged rows. The filter "1" leaves a1.mkv and c1.mkv as rows 0 and 1, so
    // tag 2 has no row, though c1.mkv itself is still listed; without the filter tag 2 is c1.mkv.
    // With no current item, next begins at the front and previous at the end.
    const std::vector<NavigationCase> cases = {
        {"next in the middle", "openNext:", 1, R::off, "", 0, "c1.mkv", true},
        {"next past the end", "openNext:", 2, R::off, "", 0, "", false},
        {"next past the end under repeat all", "openNext:", 2, R::all, "", 0, "a1.mkv", true},
        {"previous past the front", "openPrevious:", 0, R::off, "", 0, "", false},
        {"previous without a current item", "openPrevious:", -1, R::off, "", 0, "c1.mkv", true},
        {"next without a current item", "openNext:", -1, R::off, "", 0, "a1.mkv", true},
        {"an item by tag", "openPlaylistItem:", 0, R::off, "", 2, "c1.mkv", true},
        {"a tag the filter hides", "openPlaylistItem:", 0, R::off, "1", 2, "", false},
        {"a negative tag", "openPlaylistItem:", 0, R::off, "", -1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one document, so everything the last one left is cleared: media, items,
        // filter, the sequencer's state and the current item. The repeat mode is set anew for each
        // row below.
        if (document->hasMedia()) document->closeMedia();
        document->playlist()->removeAllItems();
        document->playlist()->setFilter(std::nullopt);
        document->playlist()->sequencer()->reset();
        document->playlist()->setCurrentItem(nullptr);
        fill({"a1.mkv", "b2.mkv", "c1.mkv"});
        document->playlist()->setRepeatMode(c.repeat);
        // Played before the filter is set, so that the index refers to the full list of three.
        if (c.current >= 0) play(static_cast<size_t>(c.current));
        if (!c.filter.empty()) document->setPlaylistSearchText(c.filter, nullptr);
        // play() has already caused an open, so the check looks for an increase, not for a number
        // above zero.
        const int opensBefore = document->openRequestCount();
        auto item = std::make_shared<platform::MenuItem>("", c.command, "");
        item->setTag(c.tag);
        // The command counts as handled even when it leads nowhere, for instance with a negative
        // tag, so perform returns true in every row.
        ASSERT_TRUE(document->perform(c.command, item.get()));
        EXPECT_EQ(currentName(), c.expected);
        EXPECT_EQ(document->openRequestCount() > opensBefore, c.opens);
        EXPECT_TRUE(document->needsSavePlaylist() || document->hasUntitledPlaylist());
        if (!c.opens) {
            // The rows that open nothing all had an item playing, so this shows that running off
            // the list or naming a missing row also closes what was open.
            EXPECT_FALSE(document->hasMedia());
        }
        // Lets a started open finish before the next row clears the playlist. The result is not
        // checked, as the rows that open nothing satisfy it at once.
        run([&] { return document->mediaState() != Document::MediaState::opening; });
    }
}

TEST_F(PlaylistCommands, NavigationWaitsWhileAMediaOpensAndResetsFullScreenWindows) {
    fill({"a.mkv", "b.mkv"});
    play(0);
    // Set by hand, as the fake back end would otherwise be done too soon to catch the document in
    // this state. The command is then dropped, not kept for later: b.mkv becomes current only
    // after it is sent again.
    document->setMediaState(Document::MediaState::opening);
    document->perform("openNext:", nullptr);
    EXPECT_EQ(currentName(), "a.mkv");
    document->setMediaState(Document::MediaState::readyToPlay);
    // The windowed state is expected to be invalidated once by the move to the next item while the
    // window has the full screen style.
    window->window()->setStyleMask(window->window()->styleMask() | platform::WindowStyleMask::fullScreen);
    document->perform("openNext:", nullptr);
    EXPECT_EQ(currentName(), "b.mkv");
    EXPECT_EQ(window->windowedStateInvalidations, 1);
    // The next item's open runs on; the back ends it uses go with the fixture.
    EXPECT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
}

// --- Editing ----------------------------------------------------------------------------------------------------------

TEST_F(PlaylistCommands, RemovingRowsTwoAndThreeOfFiveWhileTwoPlays) {
    // Each name is its starting index, which makes it easy to see what moved.
    fill({"0.mkv", "1.mkv", "2.mkv", "3.mkv", "4.mkv"});
    play(2);
    // The arguments are a start and a count: rows 2 and 3.
    window->panel->selection.insertRange(2, 2);
    const int opens = document->openRequestCount();
    // Removing the playing item closes it. Of 0, 1, 2, 3, 4 there remain 0, 1, 4, and the item
    // that moved up into the first removed row, 4.mkv at row 2, becomes current and selected.
    document->perform("removeSelectedPlaylistItems:", nullptr);
    EXPECT_FALSE(document->hasMedia());
    EXPECT_EQ(names(), (std::vector<std::string>{"0.mkv", "1.mkv", "4.mkv"}));
    EXPECT_EQ(currentName(), "4.mkv");
    EXPECT_EQ(window->panel->selection.toVector(), std::vector<long>{2});
    EXPECT_EQ(document->openRequestCount(), opens);  // nothing opens

    // The last two rows while the last is current (no media): the current item is not changed by the removal of
    // rows while nothing is open, and the one before them becomes selected.
    window->panel->selection = platform::IndexSet();
    // Rows 1 and 2 of the three left. No row follows them, so the selection goes to row 0, the one
    // before the gap.
    window->panel->selection.insertRange(1, 2);
    document->perform("removeSelectedPlaylistItems:", nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"0.mkv"}));
    EXPECT_EQ(window->panel->selection.toVector(), std::vector<long>{0});
}

TEST_F(PlaylistCommands, TheSearchTextFiltersAndIsMirroredIntoEveryField) {
    // "AB" is found at the start of "Ábc" once case and accent are ignored. "Alpha" and "beta"
    // contain an a and a b, but not next to each other in that order.
    fill({"Alpha.mkv", "Ábc.mkv", "beta.mkv"});
    // Three fields show the same text: the first window's panel, the inspector's panel that the
    // hook supplies, and the panel of a second window attached below.
    auto inspector = std::make_shared<FakePlaylistPanel>();
    hooks.inspectorPlaylistPanel = [inspector](const Document&) { return inspector; };
    setDocumentHooks(hooks);
    auto extra = FakeWindowController::make();
    document->addWindowController(extra);
    document->attachWindow(extra->playerWindow());
    int filterChanges = 0;
    // Only the address of this variable is used, as the observer's identity, so the same one must
    // be passed when the observer is removed.
    int observerToken = 0;
    ObservationCenter::shared().addObserver(ObserverRef(static_cast<const void*>(&observerToken)),
                                            [&](const KVNotification&) { ++filterChanges; },
                                            std::static_pointer_cast<platform::Observable>(document->playlist()),
                                            "filter");

    // Stands for the user's typing: the field already holds the text and is then named as the
    // source of the change.
    window->panel->text = "AB";
    document->setPlaylistSearchText("AB", window->panel.get());
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"Ábc.mkv"}));  // case and accents are ignored
    EXPECT_EQ(inspector->text, "AB");
    EXPECT_EQ(extra->fake()->panel->text, "AB");
    EXPECT_EQ(filterChanges, 1);
    document->setPlaylistSearchText("AB", window->panel.get());
    EXPECT_EQ(filterChanges, 1);  // an equal filter posts nothing
    // Text that would be a pattern elsewhere is only ever searched for as it is.
    document->setPlaylistSearchText("*", nullptr);
    EXPECT_TRUE(document->playlist()->arrangedItems().empty());
    document->setPlaylistSearchText("", nullptr);
    EXPECT_EQ(document->playlist()->arrangedItems().size(), 3u);
    // With a null source there is no field to leave out, so the first window's own field is
    // emptied too.
    EXPECT_EQ(window->panel->text, "");
    // The observer's block refers to the local counter, so it has to be gone before the test ends
    // and TearDown closes the document.
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(&observerToken)),
                                               document->playlist().get(), "filter");
}

TEST_F(PlaylistCommands, SortingEpisodeTwoAgainstEpisodeTenBothWays) {
    struct Case {
        long tag;
        std::vector<std::string> expected;
    };
    // The odd tags give the exact reverse of the even ones, folders included: 10 puts the parent
    // folder's episodes 2 and 10 before sub's episode 1, and 11 turns the whole list round.
    const Case cases[] = {
        // By name: episode marks alone decide, wherever the file is.
        {0, {"sub/Show S01E01.mkv", "Show S01E02.mkv", "Show S01E10.mkv"}},
        {1, {"Show S01E10.mkv", "Show S01E02.mkv", "sub/Show S01E01.mkv"}},
        // By folder first.
        {10, {"Show S01E02.mkv", "Show S01E10.mkv", "sub/Show S01E01.mkv"}},
        {11, {"sub/Show S01E01.mkv", "Show S01E10.mkv", "Show S01E02.mkv"}},
        {5, {}},  // another tag does nothing
    };
    // Has to exist before fill() writes a file into it.
    std::filesystem::create_directories(folder / "sub");
    for (const auto& c : cases) {
        document->playlist()->removeAllItems();
        // The list is filled again for each tag, in an order that matches none of the sorted
        // results. A sort that did nothing would therefore fail, and the unknown tag can be seen
        // to change nothing.
        fill({"Show S01E10.mkv", "sub/Show S01E01.mkv", "Show S01E02.mkv"});
        auto item = std::make_shared<platform::MenuItem>("", "sortPlaylistItems:", "");
        item->setTag(c.tag);
        document->perform("sortPlaylistItems:", item.get());
        std::vector<std::string> got;
        for (const auto& i : document->playlist()->items()) {
            auto p = i->url().filePath();
            // The last path component alone would hide which folder a file is in, so items from
            // sub get the prefix the table uses.
            got.push_back(p.parent_path().filename() == "sub" ? "sub/" + p.filename().string() : p.filename().string());
        }
        if (c.expected.empty()) {
            EXPECT_EQ(got, (std::vector<std::string>{"Show S01E10.mkv", "sub/Show S01E01.mkv", "Show S01E02.mkv"}));
        } else {
            EXPECT_EQ(got, c.expected) << c.tag;
        }
    }
}

TEST_F(PlaylistCommands, ExternalFilesAreAttachedAndDetachedByTag) {
    fill({"0.mkv", "1.mkv", "2.mkv", "3.mkv"});
    // Row 3, so that the item's number and the external file's number differ in the tags below.
    auto item = document->playlist()->items()[3];
    document->attachExternalURLs({file("x.srt"), file("y.srt"), file("z.srt")}, item);
    EXPECT_EQ(item->externalURLs().size(), 3u);
    auto menu = std::make_shared<platform::MenuItem>("", "removeExternalURLFromItem:", "");
    // The tag carries two indexes: 200003 means external file 2 of item 3. That is z.srt, so x.srt
    // and y.srt stay in their order.
    menu->setTag(200003);
    document->perform("removeExternalURLFromItem:", menu.get());
    ASSERT_EQ(item->externalURLs().size(), 2u);
    EXPECT_EQ(item->externalURLs()[1].lastPathComponent(), "y.srt");
    menu->setTag(900003);  // no external file 9
    document->perform("removeExternalURLFromItem:", menu.get());
    EXPECT_EQ(item->externalURLs().size(), 2u);
}

TEST_F(PlaylistCommands, AddingFilesThroughThePanelAppendsThem) {
    fill({"one.mkv"});
    auto presenter = std::make_shared<platform::ScriptedPanelPresenter>();
    // The answer is scripted beforehand, since perform asks the panel at once. The file it names
    // is written before the command runs.
    presenter->answerPanel(1, {(folder / "two.mkv")});
    writeText(folder / "two.mkv", "x");
    platform::PanelPresenter::set(presenter);
    document->perform("addPlaylistItems:", nullptr);
    // Adding ends on a later turn of the main queue, so the item count is what to wait for; this
    // command offers no completion block.
    ASSERT_TRUE(run([&] { return document->playlist()->items().size() == 2; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"one.mkv", "two.mkv"}));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_TRUE(presenter->shown()[0].asSheet);
    // The presenter is shared by the whole process, so it is taken out again for the tests that
    // follow.
    platform::PanelPresenter::set(nullptr);
}

// --- Modes and validation -------------------------------------------------------------------------------------------

TEST_F(PlaylistCommands, ModesAndValidationAsATable) {
    fill({"a.mkv", "b.mkv"});
    // The repeat mode turns off → all → one → off, saying so each time.
    for (auto expected : {Playlist::RepeatMode::all, Playlist::RepeatMode::one, Playlist::RepeatMode::off}) {
        document->perform("rotateRepeatMode:", nullptr);
        EXPECT_EQ(document->playlist()->repeatMode(), expected);
        EXPECT_EQ(osd()->info, repeatModeTitle(static_cast<int>(expected)));
    }
    document->perform("toggleShuffle:", nullptr);
    EXPECT_TRUE(document->playlist()->isShuffled());
    EXPECT_EQ(osd()->info, localized("State > On"));
    document->perform("toggleShuffle:", nullptr);
    EXPECT_EQ(osd()->info, localized("State > Off"));

    struct TagCase {
        const char* action;
        long tag;
        int expected;  // the raw value afterwards
    };
    // Fixed starting values, so the first row of each command shows a real change or a refusal and
    // not a leftover setting.
    document->setPlaylistEndedAction(PlaylistEndedAction::none);
    document->setMediaEndedAction(MediaEndedAction::openNext);
    // Each row starts from the value the one before it left. Tag 4 is accepted, then 2 is refused
    // and 4 stays; in the same way -1 leaves the media-ended action at 1.
    const TagCase tags[] = {{"changePlaylistEndedAction:", 4, 4}, {"changePlaylistEndedAction:", 2, 4},
                            {"changePlaylistEndedAction:", 1, 1}, {"changePlaylistEndedAction:", 0, 0},
                            {"changeMediaEndedAction:", 1, 1},    {"changeMediaEndedAction:", -1, 1}};
    for (const auto& t : tags) {
        auto item = std::make_shared<platform::MenuItem>("", t.action, "");
        item->setTag(t.tag);
        document->perform(t.action, item.get());
        // The two commands change different settings, so the raw value is read from the one the
        // action belongs to.
        int raw = std::string(t.action) == "changeMediaEndedAction:" ? static_cast<int>(document->mediaEndedAction())
                                                                      : static_cast<int>(document->playlistEndedAction());
        EXPECT_EQ(raw, t.expected) << t.action << " " << t.tag;
    }
    // A stored 2 is no playlist-ended action: the registered default (none) is read.
    set(Key::playlistEndedAction, PlistValue(int64_t(2)));
    // Drained between storing and reading, so that work which the changed setting puts on the main
    // queue is done first.
    DispatchQueue::drainMain();
    EXPECT_EQ(document->playlistEndedAction(), PlaylistEndedAction::none);
    set(Key::playlistEndedAction, PlistValue(int64_t(4)));
    DispatchQueue::drainMain();
    EXPECT_EQ(document->playlistEndedAction(), PlaylistEndedAction::closeWindow);
    set(Key::playlistEndedAction, PlistValue(int64_t(0)));

    // The expected value has three states: enabled, disabled, or empty when the playlist
    // validation has nothing to say about the action, as for toggleShuffle:.
    struct ValidationCase {
        const char* action;
        long tag;
        Document::MediaState state;
        bool withCurrent;
        std::optional<bool> expected;
    };
    using S = Document::MediaState;
    // With two items in the list, tag 1 is the last valid row, and 2 and -1 are refused. Moving on
    // is refused while a media opens, deleteFile: needs a current item, and showCurrentItem: is
    // off in the loaded state even when there is one.
    const ValidationCase validation[] = {
        {"openNext:", 0, S::none, false, true},          {"openNext:", 0, S::opening, false, false},
        {"openPrevious:", 0, S::readyToPlay, false, true}, {"deleteFile:", 0, S::none, false, false},
        {"deleteFile:", 0, S::none, true, true},           {"showCurrentItem:", 0, S::loaded, true, false},
        {"openPlaylistItem:", 1, S::none, false, true},    {"openPlaylistItem:", 2, S::none, false, false},
        {"openPlaylistItem:", -1, S::none, false, false},  {"toggleShuffle:", 0, S::none, false, std::nullopt},
    };
    for (const auto& v : validation) {
        // The state is set directly and no media is opened, so validation depends on the state,
        // the current item and the tag alone.
        document->setMediaState(v.state);
        document->playlist()->sequencer()->reset();
        document->playlist()->setCurrentItem(nullptr);
        if (v.withCurrent) document->playlist()->sequencer()->setCurrentItem(document->playlist()->items()[0]);
        platform::MenuItem item("", v.action, "");
        item.setTag(v.tag);
        EXPECT_EQ(document->validatePlaylistMenuItem(item), v.expected) << v.action << " " << v.tag;
    }
    // Back to none, a state in which the first row allowed openNext:, so the refusal below is due
    // to the empty list alone.
    document->setMediaState(S::none);
    document->playlist()->removeAllItems();
    platform::MenuItem next("", "openNext:", "");
    // Comparing with false also requires an answer: an empty optional is not equal to false.
    EXPECT_EQ(document->validatePlaylistMenuItem(next), false);  // an empty playlist
}

TEST_F(PlaylistCommands, ShowingTheCurrentItemAndSearchingUseTheCurrentWindowsPanel) {
    fill({"a.mkv"});
    document->perform("showCurrentItem:", nullptr);
    EXPECT_EQ(window->panelShown, 0);  // no current item
    document->playlist()->sequencer()->setCurrentItem(document->playlist()->items()[0]);
    document->perform("showCurrentItem:", nullptr);
    EXPECT_EQ(window->panelShown, 1);
    EXPECT_EQ(window->panel->currentItemShown, 0);  // a turn of the main queue later
    DispatchQueue::drainMain();
    EXPECT_EQ(window->panel->currentItemShown, 1);
    EXPECT_FALSE(window->hideUIAfter.has_value());  // nothing loaded: the controls stay
    // Given a value by hand so that the search command can be seen to clear it.
    window->hideUIAfter = 3.0;
    document->perform("findPlaylistItems:", nullptr);
    DispatchQueue::drainMain();
    EXPECT_EQ(window->panel->searchEdits, 1);
    EXPECT_FALSE(window->hideUIAfter.has_value());
}

// A free name is used as it is; otherwise numbers are tried from 2 upwards. With "A" and "A 3"
// taken the result is "A 2", the lowest free number, not one above the highest.
TEST(LegacyPlaylistNames, TheFirstNameNoSavedPlaylistHas) {
    EXPECT_EQ(Document::uniquePlaylistName("Season 1", {}), "Season 1");
    EXPECT_EQ(Document::uniquePlaylistName("Season 1", {"Season 1", "Season 1 2"}), "Season 1 3");
    EXPECT_EQ(Document::uniquePlaylistName("A", {"A", "A 3"}), "A 2");
}

}  // namespace

namespace {

// Two writes of the same playlist compete here: an older snapshot with one item, held up on the
// write queue, and a newer save with two. The file must end with the newer one, whatever order the
// writes were asked for.
TEST_F(PlaylistCommands, ASavedPlaylistIsNeverOverwrittenByAnOlderQueuedSnapshot) {
    // A playlist saved under a name (an untitled one is not written by the deferred save).
    auto first = MediaItem::make(URL::fileURL(folder / "a.mkv"));
    document->playlist()->append({first}, first);
    document->savePlaylistAs("Queued");
    document->waitForPlaylistSave();
    // Moves the virtual clock past any deferred save these steps may have left, so that the
    // snapshot taken below comes from the next line's request.
    advance(1.5);
    document->setNeedsSavePlaylist(true);
    // The document's write queue is kept busy, so the older snapshot (one item) is queued behind that work and
    // still waits there when the newer playlist is saved.
    std::promise<void> release;
    // A shared future can be copied, so the queued block holds its own and can wait on it without
    // referring to this function's locals.
    std::shared_future<void> released = release.get_future().share();
    document->playlistWriteQueue()->async([released] { released.wait(); });
    // The deferred save comes due on the virtual clock. It takes its snapshot on the main thread
    // and clears the flag, but its write stays behind the blocked work.
    advance(1.5);
    EXPECT_FALSE(document->needsSavePlaylist());  // the snapshot was taken and queued
    // A newer playlist (two items) saved at once, while the older snapshot is still on its way.
    auto second = MediaItem::make(URL::fileURL(folder / "b.mkv"));
    document->playlist()->append({second}, nullptr);
    document->setNeedsSavePlaylist(true);
    // The gate is opened from another thread because savePlaylist may hold up the main thread
    // until the write queue is free. The 200 ms are real time, not the virtual clock, and give the
    // save time to begin while the older snapshot still waits.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    document->savePlaylist();
    // Joined before the promise and the thread object go out of scope: the thread uses the promise
    // by reference, and destroying a thread that was not joined ends the process.
    releaser.join();
    document->waitForPlaylistSave();
    // Read back from disk into a new playlist, since the document's own list holds two items
    // whatever was written.
    auto stored = Playlist::make();
    stored->replaceContents(document->playlistURL());
    EXPECT_EQ(stored->items().size(), 2u) << "the older snapshot overwrote the saved playlist";
}

}  // namespace
