// Media: the choice of back end, locations, temporary folders, resources and the loaders of external and web files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "application/foundation/AppKitExtensions.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"
#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/NetworkServers.h"
#include "application/engine/input/tests/CacheFolderBytes.h"
#include "application/engine/input/tests/RangeServer.h"
#include "application/player/UnifiedFileManager.h"
#include "application/player/WebDownload.h"
#include "application/player/tests/LoopbackHTTPServer.h"
#include "application/player/tests/TestDoubles.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
namespace fs = std::filesystem;
using platform::URL;

namespace {

// Turns a status into one short line, so that a whole opening can be compared with a list of
// strings. Files are cut to their last path component because the temporary folder differs from
// run to run. The kinds that name a file dereference the URL unchecked and so need one to be set.
std::string describe(const Media::Status& status) {
    using Kind = Media::Status::Kind;
    auto type = [](std::optional<ImplType> t) { return t ? std::string(rawValue(*t)) : std::string("none"); };
    switch (status.kind) {
        case Kind::initializing:
            // A fallback names both engines, the one used and the one wanted: "initializing ff for
            // qt". An engine that is not given is written "none".
            return "initializing " + type(status.implType) +
                   (status.fallbackFrom ? " for " + type(status.fallbackFrom) : std::string());
        case Kind::unarchivingURL: return "unarchiving " + status.url->lastPathComponent();
        case Kind::unarchivedURL: return "unarchived " + std::to_string(status.urls.size());
        case Kind::alreadyAddedURL: return "already " + status.url->lastPathComponent();
        case Kind::loadingURL: return "loading " + status.url->lastPathComponent();
        case Kind::loadedURL: return "loaded " + status.url->lastPathComponent();
        case Kind::failedURL: {
            std::string what = "?";
            try {
                // An exception_ptr can be examined only by throwing it again, and it must not be
                // null here. An OmbrelError gives its case name; any other type is swallowed and
                // leaves "?", so nothing escapes from the status handler.
                std::rethrow_exception(status.error);
            } catch (const OmbrelError& e) {
                what = e.caseName();
            } catch (...) {
            }
            return "failed " + status.url->lastPathComponent() + " " + what;
        }
        case Kind::fetchingURL: return "fetching";
        case Kind::updatingRemoteURLResolver: return "updating";
        case Kind::loadingEmbeddedFonts: return "fonts";
        case Kind::loadingEmbeddedSubtitles: return "embedded subtitles";
        case Kind::loadingRemoteSubtitles: return "remote subtitles";
    }
    // The switch has no default, which lets a compiler warn when a new kind is not handled. This
    // line serves a value outside the listed kinds.
    return "?";
}

// Collects the described statuses of one or more calls in order. The handler captures this object
// by address, so the log has to outlive every call that may still report to it. The mutex covers
// handlers called from other threads; the tests read the entries without it, after the call under
// test has returned.
struct StatusLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    Media::StatusHandler handler() {
        return [this](const Media::Status& s) {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(describe(s));
        };
    }
};

// Switches off the loading of embedded fonts and subtitles, so that the status lists of the tests
// hold just the steps they are about.
Media::OpenOptions noEmbedded() {
    Media::OpenOptions options;
    options.loadsEmbeddedFonts = false;
    options.loadsEmbeddedSubtitles = false;
    return options;
}

// Gives each test its own temporary folder with a small file named like a film. Its content is the
// word "bytes", so a test that opens it depends on the fake back ends and not on a real decoder. A
// test that needs real decoding resets the back ends and brings its own fixture file.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::setMainThread();
        folder = testsupport::makeTempDir("media");
        movie = folder / "movie.mp4";
        writeText(movie, "bytes");
    }
    // The servers, the resolver and the unarchiver are shared by the whole process, and one left
    // installed would answer in the next test. GoogleTest runs this also after a failed ASSERT, so
    // the tests need not clear these three themselves.
    void TearDown() override {
        NetworkServers::setShared(nullptr);
        RemoteURLResolver::setShared(nullptr);
        Media::setUnarchiver(nullptr);
    }
    FakeBackEnds backEnds;
    fs::path folder;
    fs::path movie;
};

}  // namespace

// --- Back-end choice ----------------------------------------------------------------------------------------------

TEST_F(MediaTest, BackEndChoiceAndFallback) {
    // A row says which engines work, what is forced or bound, and which statuses have to come in
    // which order. With bindings the first status is "initializing none", since the engine is
    // settled only after FFmpeg has shown the codecs: hevc bound to qt goes on to "initializing
    // qt", while a binding for vp9 leaves the film on FFmpeg.
    struct Case {
        const char* name;
        bool qtAvailable;
        bool ffmpegFails;
        std::optional<ImplType> forced;
        std::map<std::string, ImplType> bindings;
        std::vector<std::string> statuses;
        std::optional<bool> onFFmpeg;  // none: the opening fails
    };
    const std::vector<Case> cases{
        {"FFmpeg opens", true, false, std::nullopt, {}, {"initializing ff"}, true},
        {"FFmpeg fails, AVFoundation next", true, true, std::nullopt, {}, {"initializing ff", "initializing qt"}, false},
        {"forced AVFoundation", true, false, ImplType::qt, {}, {"initializing qt"}, false},
        {"bound codec", true, false, std::nullopt, {{"hevc", ImplType::qt}}, {"initializing none", "initializing qt"}, false},
        {"unbound codec", true, false, std::nullopt, {{"vp9", ImplType::qt}}, {"initializing none"}, true},
        {"bindings, FFmpeg fails", true, true, std::nullopt, {{"vp9", ImplType::qt}}, {"initializing none", "initializing qt"}, false},
        // Without the AVFoundation back end in this build, the choice falls back to FFmpeg and says so.
        {"forced AVFoundation, absent", false, false, ImplType::qt, {}, {"initializing ff for qt"}, true},
        {"bound codec, absent", false, false, std::nullopt, {{"hevc", ImplType::qt}}, {"initializing none", "initializing ff for qt"}, true},
        {"FFmpeg fails, nothing else", false, true, std::nullopt, {}, {"initializing ff"}, std::nullopt},
        {"bindings, FFmpeg fails, nothing else", false, true, std::nullopt, {{"vp9", ImplType::qt}}, {"initializing none"}, std::nullopt},
    };
    // Every row opens a film with this one hevc track, so a binding for "hevc" applies and one for
    // "vp9" does not.
    backEnds.tracks = {std::make_shared<FakeTrack>(MediaType::video, Codec("hevc"))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table of openers outlasts a row, so each row either installs the second engine or
        // removes it explicitly.
        if (c.qtAvailable) backEnds.enableQT();
        else MediaBackEnds::setOpener(ImplType::qt, nullptr);
        backEnds.ffmpegFails = c.ffmpegFails;
        auto options = noEmbedded();
        options.implType = c.forced;
        options.codecBindings = c.bindings;
        StatusLog log;
        std::shared_ptr<Media> media;
        try {
            // A failed opening leaves media null, and the comparison of the statuses below still
            // runs. An exception of another type than OmbrelError is not caught and fails the
            // test.
            media = Media::make(fileURL(movie), options, log.handler());
        } catch (const OmbrelError& e) {
            EXPECT_EQ(e.code(), OmbrelError::mediaInitFailed);
        }
        EXPECT_EQ(log.entries, c.statuses);
        // Checks first that success and expectation agree, because the next line dereferences
        // onFFmpeg whenever there is a media.
        ASSERT_EQ(bool(media), c.onFFmpeg.has_value());
        if (media) { EXPECT_EQ(media->impl()->isFFmpegBased(), *c.onFFmpeg); }
    }
}

// When the back ends fail, the user is told why: a file or server that cannot be reached is not tried again on the
// other back end (its wait would only double), and of two failures the one that says more stands.
TEST_F(MediaTest, AFailedOpenKeepsTheReasonThatSaysMost) {
    using Kind = BackEndError::Kind;
    // Each row gives the failure of both engines and the one the caller has to see. After
    // "refused" the second engine must not be called at all. After "nothingToPlay" it is called,
    // but its vague "other" does not replace the first reason, whereas "unrecognised" does replace
    // an "other" from FFmpeg.
    struct Case {
        const char* name;
        Kind ffmpeg;
        std::optional<Kind> qt;  // none: the engine throws an error that is no BackEndError
        Kind expected;
        bool qtTried;
    };
    const Case cases[] = {
        {"refused", Kind::refused, Kind::other, Kind::refused, false},
        {"time-out", Kind::timedOut, Kind::other, Kind::timedOut, false},
        {"missing", Kind::missing, Kind::damaged, Kind::missing, false},
        {"nothing to play, engine says little", Kind::nothingToPlay, Kind::other, Kind::nothingToPlay, true},
        {"nothing to play, engine's own text", Kind::nothingToPlay, std::nullopt, Kind::nothingToPlay, true},
        {"FFmpeg says little", Kind::other, Kind::unrecognised, Kind::unrecognised, true},
    };
    backEnds.enableQT();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records whether the second engine was asked. It is atomic so that the opener may run on
        // any thread.
        std::atomic<bool> qtTried{false};
        MediaBackEnds::setOpener(ImplType::ff, [&](const URL&, const MediaOptions*) -> std::shared_ptr<MediaImpl> {
            throw BackEndError(c.ffmpeg, "FFmpeg: its words");
        });
        MediaBackEnds::setOpener(ImplType::qt, [&](const URL&, const MediaOptions*) -> std::shared_ptr<MediaImpl> {
            qtTried = true;
            // An exception of a foreign type, as an engine's library might throw. It must not
            // reach the caller: the last handler below reports that as a failure, and the expected
            // result is still the reason FFmpeg gave.
            if (!c.qt) throw std::runtime_error("Internal data stream error.");
            throw BackEndError(*c.qt, "GStreamer: its words");
        });
        try {
            Media::make(fileURL(movie), noEmbedded());
            ADD_FAILURE() << "opened";
        } catch (const BackEndError& e) {
            EXPECT_EQ(e.kind(), c.expected) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the engine's own error came through: " << e.what();
        }
        EXPECT_EQ(qtTried.load(), c.qtTried);
    }
}

// Checks the choice of an engine from the codec bindings alone. The video track decides when there
// is an enabled one; its tag is looked up before its codec id, and "default" serves a codec
// without a binding of its own. Audio decides when no enabled video track exists. A film without
// tracks stays on FFmpeg even with a default binding.
TEST_F(MediaTest, CodecBindings) {
    auto video = [](Codec codec, bool enabled = true) { return std::make_shared<FakeTrack>(MediaType::video, codec, enabled); };
    auto audio = [](Codec codec) { return std::make_shared<FakeTrack>(MediaType::audio, codec); };
    struct Case {
        std::vector<std::shared_ptr<TrackImpl>> tracks;
        std::map<std::string, ImplType> bindings;
        ImplType expected;
    };
    // In the second row both keys are bound, "hvc1" to qt and "hevc" to ff; the result qt shows
    // that the tag wins. In the row with the disabled hevc track the binding for hevc must not
    // count, and aac has none, so the answer is ff.
    const std::vector<Case> cases{
        {{video(Codec("hevc"))}, {{"hevc", ImplType::qt}}, ImplType::qt},
        {{video(Codec("hevc", "hvc1"))}, {{"hvc1", ImplType::qt}, {"hevc", ImplType::ff}}, ImplType::qt},  // tag first
        {{video(Codec("hevc", "hev1"))}, {{"hevc", ImplType::qt}}, ImplType::qt},                          // then the id
        {{video(Codec("vp9"))}, {{"default", ImplType::qt}}, ImplType::qt},
        {{video(Codec("vp9"))}, {{"aac", ImplType::qt}}, ImplType::ff},  // the other codec is not asked
        {{audio(Codec("aac"))}, {{"aac", ImplType::qt}}, ImplType::qt},  // no video: the other codec decides
        {{video(Codec("hevc"), false), audio(Codec("aac"))}, {{"hevc", ImplType::qt}}, ImplType::ff},  // disabled ignored
        {{}, {{"default", ImplType::qt}}, ImplType::ff},
    };
    for (const auto& c : cases) {
        // The media is built directly and no file is opened, so the table tests nothing but the
        // lookup.
        FakeMedia media(fileURL(movie), true, c.tracks);
        EXPECT_EQ(Media::codecBoundImplType(media, c.bindings), c.expected);
    }
}

// --- Locations ------------------------------------------------------------------------------------------------------

TEST_F(MediaTest, LocateTable) {
    // A symbolic link opens its target; resource 0 keeps the URL as given.
    fs::create_symlink(movie, folder / "link.mp4");
    auto linked = Media::make(fileURL(folder / "link.mp4"), noEmbedded());
    EXPECT_EQ(linked->resources()->front().url, fileURL(folder / "link.mp4"));
    // canonical resolves every link on the path, including one that leads to the temporary folder
    // itself, so the expected path is computed in the same way and not taken from movie.
    EXPECT_EQ(backEnds.lastMedia->url().filePath(), fs::canonical(movie));
    EXPECT_EQ(Media::resolveFileURL(fileURL(movie)), fileURL(movie));  // a plain file stays as it is

    // A disc folder: its largest STREAM file (the first of equal sizes) and its title from META/DL.
    const fs::path disc = folder / "Disc" / "BDMV";
    // The sizes are 10, 30 and 30 bytes. The two larger files tie, which makes the expected
    // 00002.m2ts a test of the rule for equal sizes as well.
    writeText(disc / "STREAM" / "00001.m2ts", std::string(10, 'a'));
    writeText(disc / "STREAM" / "00002.m2ts", std::string(30, 'b'));
    writeText(disc / "STREAM" / "00003.m2ts", std::string(30, 'c'));
    writeText(disc / "META" / "DL" / "bdmt_eng.xml",
              R"(<?xml version="1.0"?><disclib xmlns:di="urn:BDA:bdmv;discinfo"><di:discinfo><di:title>)"
              R"(<di:name>My Disc</di:name></di:title></di:discinfo></disclib>)");
    auto bd = Media::make(URL::fileURL(disc, true), noEmbedded());
    EXPECT_EQ(backEnds.lastMedia->url().lastPathComponent(), "00002.m2ts");
    EXPECT_EQ(bd->title(), "My Disc");
    // The resource keeps the folder the user opened, although the back end was given a stream file
    // inside it.
    EXPECT_EQ(bd->resources()->front().url, URL::fileURL(disc, true));

    // Opened by its parent folder, the structure is not a disc folder.
    EXPECT_FALSE(Media::isDiscFolder(URL::fileURL(folder / "Disc", true)));

    // An empty STREAM folder: invalidFormat.
    fs::create_directories(folder / "Empty" / "BDMV" / "STREAM");
    try {
        Media::make(URL::fileURL(folder / "Empty" / "BDMV", true), noEmbedded());
        FAIL();
    } catch (const OmbrelError& e) {
        EXPECT_EQ(e.code(), OmbrelError::invalidFormat);
    }
    // For a folder that does not exist the answer is none; an exception from the file system would
    // fail the test here.
    EXPECT_FALSE(Media::discStreamURL(URL::fileURL(folder / "Missing" / "BDMV", true)));

    // A missing file fails with the reachability error, before any back end tries it.
    StatusLog log;
    try {
        Media::make(fileURL(folder / "gone.mp4"), noEmbedded(), log.handler());
        ADD_FAILURE() << "a missing file opened";
    } catch (const BackEndError& e) {
        EXPECT_EQ(e.kind(), BackEndError::Kind::missing) << e.what();
    }
    // Trying a back end would have left an "initializing" entry, so the empty log shows that the
    // file was checked before.
    EXPECT_TRUE(log.entries.empty());
}

// A pipe (or device) that gives no data holds no back end for ever: the open ends after the network open's time-out,
// as a silent server's does, or at once when the document abandons it; a writer that comes in time is read.
TEST_F(MediaTest, APipeWithoutDataEndsLikeASilentServer) {
    // Short time-outs keep the test quick. Their sum is 0.7 seconds, and the lower bound of 0.6
    // checked below is more than either of them alone, so an open that gives up after one of the
    // two would fail. The upper bound of 5 seconds leaves room for a slow machine.
    FFNetworkTimeouts::set(0.3, 0.4);
    const auto fifo = folder / "x.mp4";
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait without
    // end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    using Clock = std::chrono::steady_clock;
    // Gives the kind of the failure. An open that succeeds and an exception of another type both
    // give none, which matches no expected kind, so either one fails the comparison.
    auto open = [&](const Media::OpenOptions& options) -> std::optional<BackEndError::Kind> {
        try {
            Media::make(fileURL(fifo), options);
        } catch (const BackEndError& e) {
            return e.kind();
        } catch (...) {
        }
        return std::nullopt;
    };
    auto started = Clock::now();
    EXPECT_EQ(open(noEmbedded()), BackEndError::Kind::timedOut);
    double took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GE(took, 0.6);
    EXPECT_LT(took, 5);

    // Abandoned while it waits: it ends within moments.
    FFNetworkTimeouts::set(30, 30);
    // The cancellation object travels to the back end among its options, under the key the format
    // context looks for. The test keeps a pointer to the same object, through which the other
    // thread can end the wait.
    auto options = noEmbedded();
    auto cancellation = std::make_shared<FFCancellation>();
    options.backEndOptions[FFFormatContext::cancellationKey] = cancellation;
    // The thread holds its own reference to the cancellation. The delay of 300 ms gives the open
    // time to reach its wait, so that a running wait is interrupted and not one that was cancelled
    // beforehand.
    std::thread closer([cancellation] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancellation->cancel();
    });
    started = Clock::now();
    EXPECT_EQ(open(options), BackEndError::Kind::cancelled);
    took = std::chrono::duration<double>(Clock::now() - started).count();
    // Joined before the thread object goes out of scope, because destroying a joinable std::thread
    // terminates the program.
    closer.join();
    // With time-outs of 30 seconds each, an end within 3 seconds can come only from the
    // cancellation.
    EXPECT_LT(took, 3);
    // The time-outs are process-wide and the fixture does not touch them, so they are set again
    // here for the tests that follow.
    FFNetworkTimeouts::set(15, 30);
}

TEST_F(MediaTest, DiscTitles) {
    // Writes the given files into the META/DL folder of a new disc and returns the title read from
    // it. Each call needs a name of its own, or the files of an earlier case would be listed too.
    // With no files the folder is not even created, which is what case "e" tests.
    auto title = [&](const std::string& name, std::map<std::string, std::string> files) {
        const fs::path disc = folder / name / "BDMV";
        for (const auto& [file, text] : files) writeText(disc / "META" / "DL" / file, text);
        return Media::discTitle(URL::fileURL(disc, true));
    };
    const std::string head = R"(<?xml version="1.0"?><disclib xmlns:di="urn:BDA:bdmv;discinfo">)";
    const std::string good = head + "<di:discinfo><di:title><di:name>Good</di:name></di:title></di:discinfo></disclib>";
    // Only the first XML file by listing order is read, whatever the case of its extension.
    EXPECT_EQ(title("a", {{"A.XML", head + "<other/></disclib>"}, {"b.xml", good}}), std::nullopt);
    // The text file sorts before the XML file but does not count as the first one, because its
    // extension is not xml.
    EXPECT_EQ(title("b", {{"notes.txt", "x"}, {"t.Xml", good}}), "Good");
    // An empty name is an empty title, not none.
    EXPECT_EQ(title("c", {{"t.xml", head + "<di:discinfo><di:title><di:name/></di:title></di:discinfo></disclib>"}}), "");
    // A file that cannot be parsed gives no title and no exception.
    EXPECT_EQ(title("d", {{"t.xml", "not xml at all <"}}), std::nullopt);
    EXPECT_EQ(title("e", {}), std::nullopt);
    // Entities are not expanded: neither a local file nor a growing internal entity reaches the title.
    writeText(folder / "secret.txt", "SECRET");
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE disclib [<!ENTITY s SYSTEM \"file://" +
                                 (folder / "secret.txt").string() +
                                 "\">]><disclib xmlns:di=\"urn:x\"><di:discinfo><di:title><di:name>&s;</di:name>"
                                 "</di:title></di:discinfo></disclib>";
    auto fromExternal = title("f", {{"t.xml", external}});
    // Either outcome is accepted, no title or a title without the entity. What matters is that the
    // content of the other file does not show up.
    EXPECT_TRUE(!fromExternal || fromExternal->find("SECRET") == std::string::npos);
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE disclib [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the level below, so l1 stands for 10 copies of "lol" and l9
    // for 10 to the power of 9, about 3 billion characters. The limit of 100 characters further
    // down could not hold if the entity were expanded.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><disclib xmlns:di=\"urn:x\"><di:discinfo><di:title><di:name>A&l9;B</di:name></di:title></di:discinfo>"
              "</disclib>";
    auto fromLaughs = title("g", {{"t.xml", laughs}});
    EXPECT_TRUE(!fromLaughs || fromLaughs->size() < 100);
}

// The same film is opened twice to show that the folder belongs to the media and not to the file.
// Releasing one media has to remove its own folder and leave the other's alone.
TEST_F(MediaTest, TemporaryFoldersAreUniqueAndGoWithTheMedia) {
    auto first = Media::make(fileURL(movie), noEmbedded());
    auto second = Media::make(fileURL(movie), noEmbedded());
    auto a = first->tempDirectory();
    auto b = second->tempDirectory();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->filePath().parent_path(), Media::temporaryBaseURL().filePath());
    auto remote = first->tempDirectory(std::string("remote"));
    ASSERT_TRUE(remote);
    EXPECT_EQ(first->tempDirectory(std::string("remote")), remote);  // made again without error
    // The name has to be a single path component: ".." and "a/b" would lead out of the folder or
    // deeper than one level, and both are refused with none.
    EXPECT_FALSE(first->tempDirectory(std::string("..")));
    EXPECT_FALSE(first->tempDirectory(std::string("a/b")));
    // Puts a file into the subfolder, so that the removal below is tested on a folder that is not
    // empty.
    writeText(remote->filePath() / "x.srt", "1");
    // The path is copied first, because the media that could answer for it is gone after the
    // reset.
    const fs::path kept = a->filePath();
    first.reset();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(b->filePath()));
}

// --- Resources ------------------------------------------------------------------------------------------------------

TEST_F(MediaTest, ResourceAndTrackNumbering) {
    // Follows the numbers through adding and removing. The main file is resource 0 with track ids
    // from 0, and the first file added becomes resource 1.
    auto media = Media::make(fileURL(movie), noEmbedded());
    auto resources = media->resources();
    ASSERT_EQ(resources->size(), 1u);
    EXPECT_EQ(resources->front().tracks[0]->id(), 0);
    EXPECT_EQ(resources->front().tracks[1]->id(), 1);
    EXPECT_EQ(resources->front().tracks[0]->media(), media);

    const auto song = fileURL(folder / "song.mp3");
    writeText(song.filePath(), "x");
    StatusLog log;
    EXPECT_EQ(media->addURL(song, std::nullopt, std::nullopt, {}, log.handler()), std::vector<URL>{song});
    EXPECT_EQ(log.entries, (std::vector<std::string>{"loading song.mp3", "loaded song.mp3"}));
    EXPECT_EQ(media->resources()->at(1).id, 1);
    // The first track of resource 1 has the id 1000, which keeps it apart from the ids 0 and 1 of
    // the main file.
    EXPECT_EQ(media->tracksForURL(song).at(0)->id(), 1000);
    // An audio file has no text encoding, and a URL that was never added has none either.
    EXPECT_FALSE(media->stringEncoding(song));
    EXPECT_FALSE(media->stringEncoding(fileURL(folder / "other.srt")));

    // The snapshot taken before a change stays as it was.
    EXPECT_EQ(resources->size(), 1u);

    // The test keeps the track alive beyond the removal of its resource. A track that was let go
    // must no longer name a media or an id, so a holder of an old pointer can tell that it is out
    // of use.
    auto audioTrack = media->tracksForURL(song).at(0);
    media->removeURL(song);
    EXPECT_EQ(media->resources()->size(), 1u);
    EXPECT_FALSE(audioTrack->media());
    EXPECT_FALSE(audioTrack->id());
    media->addURL(song, std::nullopt, std::nullopt, {}, nullptr);
    EXPECT_EQ(media->resources()->at(1).id, 1);  // numbers repeat after the last one was removed
    media->removeURL(fileURL(movie));            // resource 0 stays
    EXPECT_EQ(media->resources()->size(), 2u);

    // The same file twice.
    log.entries.clear();
    EXPECT_TRUE(media->addURL(song, std::nullopt, std::nullopt, {}, log.handler()).empty());
    EXPECT_EQ(log.entries, std::vector<std::string>{"already song.mp3"});
}

namespace {
// MicroDVD text counts in frames and not in time: the first line is shown from frame 0 to frame
// 25.
const char* microDVD = "{0}{25}Hello\n{50}{75}World\n";
}

// A subtitle file the loaders refuse is not a silent "no track": the load fails with a sentence that names the file
// and says why (a UTF-16 file whose byte order mark is broken, a VobSub index pointing past its pictures).
TEST_F(MediaTest, ASubtitleFileTheLoadersRefuseFailsWithItsReason) {
    // The fixtures are copied next to the film, so that the index finds its .sub file under the
    // same base name in the same folder.
    const auto refused = testsupport::fixture("subtitles-refused");
    for (const char* name : {"broken_bom.srt", "past_end.idx", "past_end.sub"}) {
        ASSERT_TRUE(fs::exists(refused / name)) << "fixture missing (scripts/make-fixtures.sh): " << name;
        fs::copy_file(refused / name, folder / name);
    }
    {
        // Fills the file from a generator with a fixed seed, so that every run tests the same 4096
        // bytes. The unsigned arithmetic wraps by definition, and the top byte of the state is
        // used because the low bits of such a generator repeat after a short while.
        std::string noise(4096, '\0');
        uint32_t state = 12345;
        for (auto& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
        testsupport::writeFile(folder / "random.sup", noise);
    }
    const struct {
        std::vector<const char*> added;  // the last one is the file under test
        std::string message;
    } cases[] = {
        {{"broken_bom.srt"}, "The text of “broken_bom.srt” is in no encoding Tavren can read."},
        {{"past_end.sub", "past_end.idx"}, "“past_end.idx” points to pictures its .sub file doesn't hold."},
        {{"random.sup"}, "“random.sup” holds no subtitle pictures Tavren can read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.added.back());
        auto media = Media::make(fileURL(movie), noEmbedded());
        std::mutex mutex;
        std::vector<std::string> failures;
        std::vector<std::string> statuses;
        // The files go in one after another and report to the same lists. The pictures of the pair
        // are added first and have to pass without a failure, so that the single expected entry is
        // the one for the index.
        for (const char* name : c.added)
            media->addURL(fileURL(folder / name), std::nullopt, std::nullopt, {}, [&](const Media::Status& s) {
                std::lock_guard<std::mutex> lock(mutex);
                statuses.push_back(describe(s));
                // Keeps the sentence the user would read together with the name of the file, so
                // the comparison below covers both. The additional text must be there too, but its
                // wording is left open.
                if (s.kind == Media::Status::Kind::failedURL) {
                    failures.push_back(s.url->lastPathComponent() + ": " + errorAlertTexts(s.error).message);
                    EXPECT_TRUE(errorAlertTexts(s.error).information);
                }
            });
        // Only the file under test fails (the pictures of a VobSub pair are read through its index).
        EXPECT_EQ(failures, std::vector<std::string>{std::string(c.added.back()) + ": " + c.message})
            << ::testing::PrintToString(statuses);
        // A refused file must not leave tracks behind that could be chosen later.
        EXPECT_TRUE(media->tracksForURL(fileURL(folder / c.added.back())).empty());
    }
}

// Adds the .sub file first, on its own, and then the .idx file with the same base name. The index
// takes over the place of the .sub resource, and whoever shows the old tracks has to be told in
// the right order.
TEST_F(MediaTest, SubtitleFileThenIndexFileRetiresTheAbsorbedTracks) {
    auto media = Media::make(fileURL(movie), noEmbedded());
    const auto sub = fileURL(folder / "movie.sub");
    const auto idx = fileURL(folder / "movie.idx");
    writeText(sub.filePath(), microDVD);
    writeText(idx.filePath(), "# VobSub index file, v7\nsize: 720x480\n");
    media->addURL(sub, std::nullopt, std::nullopt, {}, nullptr);
    auto subTracks = media->tracksForURL(sub);
    ASSERT_FALSE(subTracks.empty()) << "the MicroDVD reader gives the .sub file tracks";
    subTracks[0]->setEnabled(true);  // chosen by the document, so routed and shown

    // Both observers write into one list, which makes their order visible. The prior option gives
    // one notice before the change of "tracks" and one after it, and the switching off has to fall
    // between the two.
    std::vector<std::string> notices;
    auto disabled = platform::NotificationCenter::defaultCenter().addObserver(
        Track::didDisableNotification, subTracks[0], [&](const platform::Notification&) { notices.push_back("disabled"); });
    auto observation = media->observe("tracks", platform::KVOptions::prior,
                                      [&](platform::Observable&, const std::string&, const platform::KVChange& change) {
                                          notices.push_back(change.isPrior ? "will tracks" : "did tracks");
                                      });
    media->addURL(idx, std::nullopt, std::nullopt, {}, nullptr);
    // The observer writes to a local list, so it is removed before the checks, where a failed
    // ASSERT would leave the function.
    platform::NotificationCenter::defaultCenter().removeObserver(disabled);

    auto resources = media->resources();
    // Two resources and not three: the film, and the index with the .sub file as its counterpart.
    ASSERT_EQ(resources->size(), 2u);
    EXPECT_EQ(resources->at(1).url, idx);
    EXPECT_EQ(media->counterpartURL(idx), sub);
    // The .sub resource's tracks were switched off and let go, inside a "tracks" change.
    EXPECT_FALSE(subTracks[0]->isEnabled());
    EXPECT_FALSE(subTracks[0]->media());
    EXPECT_FALSE(subTracks[0]->id());
    // Guards the indexed access below. More notices may follow, but the first three are fixed.
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(notices[0], "will tracks");
    EXPECT_EQ(notices[1], "disabled");
    EXPECT_EQ(notices[2], "did tracks");
}

// The other order of the same pair. The names differ in case, movie.idx and Movie.SUB, and still
// have to be recognised as belonging together.
TEST_F(MediaTest, IndexFileThenSubtitleFile) {
    auto media = Media::make(fileURL(movie), noEmbedded());
    const auto idx = fileURL(folder / "movie.idx");
    const auto sub = fileURL(folder / "Movie.SUB");
    writeText(idx.filePath(), "# VobSub index file, v7\n");
    writeText(sub.filePath(), microDVD);
    media->addURL(idx, std::nullopt, std::nullopt, {}, nullptr);
    StatusLog log;
    // The second file joins the index: loaded again with its counterpart, and the answer is the index's URL.
    EXPECT_EQ(media->addURL(sub, std::nullopt, std::nullopt, {}, log.handler()), std::vector<URL>{idx});
    ASSERT_EQ(media->resources()->size(), 2u);
    EXPECT_EQ(media->counterpartURL(idx), sub);
    EXPECT_EQ(log.entries.front(), "loading movie.idx");
    // Both files are now known.
    log.entries.clear();
    EXPECT_TRUE(media->addURL(sub, std::nullopt, std::nullopt, {}, log.handler()).empty());
    EXPECT_EQ(log.entries, std::vector<std::string>{"already Movie.SUB"});
}

TEST_F(MediaTest, TheMainFileIsNeverPairedWithAnIndexOrSubtitleFile) {
    // A main file named like one half of a VobSub pair keeps its resource and tracks when the other half is added.
    struct Case {
        const char* main;
        const char* added;
    };
    // Both directions are tried, since either half of a pair can be the main file.
    for (const Case& c : {Case{"clip.sub", "clip.idx"}, Case{"clip.idx", "clip.sub"}}) {
        SCOPED_TRACE(c.main);
        const auto mainURL = fileURL(folder / c.main);
        const auto addedURL = fileURL(folder / c.added);
        writeText(mainURL.filePath(), microDVD);
        // Each file gets content that suits its extension, so a refusal to pair them cannot come
        // from a wrong kind of content.
        writeText(addedURL.filePath(), std::string(c.added).ends_with(".idx") ? "# VobSub index file, v7\n" : microDVD);
        auto media = Media::make(mainURL, noEmbedded());
        const auto mainTracks = media->tracksForURL(mainURL);
        const auto added = media->addURL(addedURL, std::nullopt, std::nullopt, {}, nullptr);
        EXPECT_EQ(added, std::vector<URL>{addedURL});
        auto resources = media->resources();
        ASSERT_EQ(resources->size(), 2u);
        EXPECT_EQ(resources->at(0).url, mainURL);
        EXPECT_EQ(resources->at(1).url, addedURL);
        EXPECT_FALSE(media->counterpartURL(mainURL));
        EXPECT_FALSE(media->counterpartURL(addedURL));
        // Compares with the list taken before the second file was added, so the main file must
        // keep its tracks and not be loaded anew.
        EXPECT_EQ(media->tracksForURL(mainURL), mainTracks);
        for (const auto& track : mainTracks) EXPECT_TRUE(track->media());
    }
}

// Replaces the extractor by one that writes two subtitle files and reports success, so the bytes
// of the archive do not matter. What is tested is the way from the archive to its members: the
// folder, the statuses and the resources.
TEST_F(MediaTest, ArchivesOfSubtitles) {
    int extractions = 0;
    Media::setUnarchiver([&](const fs::path&, const std::vector<std::string>& extensions, const std::vector<std::string>&,
                             const fs::path& destination) {
        ++extractions;
        // Fixes the number of file extensions the extractor is asked for; a new subtitle type
        // among them needs a new number here.
        EXPECT_EQ(extensions.size(), 14u);
        writeText(destination / "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n");
        writeText(destination / "b.srt", "1\n00:00:03,000 --> 00:00:04,000\nTwo\n\n");
        return true;
    });
    auto media = Media::make(fileURL(movie), noEmbedded());
    const auto archive = fileURL(folder / "subs.zip");
    writeText(archive.filePath(), "PK");
    StatusLog log;
    auto added = media->addURL(archive, std::nullopt, std::nullopt, {}, log.handler());
    EXPECT_EQ(added.size(), 2u);
    // The film and the two members make three resources; the archive itself does not become one.
    EXPECT_EQ(media->resources()->size(), 3u);
    EXPECT_EQ(log.entries.front(), "unarchiving subs.zip");
    EXPECT_EQ(log.entries[1], "unarchived 2");
    // The members lie in a folder named after the archive, with the dot replaced: "subs.zip" gives
    // "subs_zip".
    EXPECT_EQ(added[0].filePath().parent_path().filename(), "subs_zip");
    EXPECT_FALSE(media->tracksForURL(added[0]).empty());

    log.entries.clear();
    // The second time the archive is unpacked again, but its members are known by their URLs.
    // Nothing is added, and each member is reported as already there.
    EXPECT_TRUE(media->addURL(archive, std::nullopt, std::nullopt, {}, log.handler()).empty());
    // Members come in name order.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"unarchiving subs.zip", "unarchived 2", "already a.srt", "already b.srt"}));

    // Without an extractor an archive yields nothing.
    Media::setUnarchiver(nullptr);
    log.entries.clear();
    const auto other = fileURL(folder / "other.rar");
    writeText(other.filePath(), "Rar!");
    EXPECT_TRUE(media->addURL(other, std::nullopt, std::nullopt, {}, log.handler()).empty());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"unarchiving other.rar", "unarchived 0"}));
}

// The byte E9 is the last letter of "Café" in ISO Latin-1 and is not valid UTF-8 in this place.
// The file is first loaded without a given encoding and then read again with one, which must
// replace the track and not add a second.
TEST_F(MediaTest, ReReadingWithAnotherEncoding) {
    auto media = Media::make(fileURL(movie), noEmbedded());
    const auto srt = fileURL(folder / "movie.srt");
    writeText(srt.filePath(), "1\n00:00:01,000 --> 00:00:02,000\nCaf\xe9\n\n");
    media->addURL(srt, std::nullopt, std::nullopt, {}, nullptr);
    auto before = media->tracksForURL(srt);
    ASSERT_EQ(before.size(), 1u);
    media->addTracks(srt, platform::StringEncoding::isoLatin1, nullptr);
    auto after = media->tracksForURL(srt);
    ASSERT_EQ(after.size(), 1u);
    // The new reading gives a new track object with the old id 1000, and the replaced one loses
    // its media.
    EXPECT_NE(after[0], before[0]);
    EXPECT_FALSE(before[0]->media());
    EXPECT_EQ(media->stringEncoding(srt), platform::StringEncoding::isoLatin1);
    EXPECT_EQ(after[0]->id(), 1000);
}

// --- Server files ---------------------------------------------------------------------------------------------------

namespace {

// Stands in for the server library with a single server, "srv". Downloads are answered from a map,
// on the calling thread and before the call returns, while listings come from another queue, as a
// caller that waits for them has to expect. The listing is read through the object when the queue
// gets to it, so the object must still be alive then.
class FakeServerFiles : public NetworkServers {
public:
    std::map<std::string, std::string> files;  // server path → contents
    std::optional<std::vector<URL>> listing;
    bool answers = true;
    std::vector<std::string> downloads;
    bool hasClient(const URL& url) override { return url.host() == std::optional<std::string>("srv"); }
    std::shared_ptr<NetworkServerClient> serverClient(const URL&) override { return nullptr; }
    bool isResponsibleForStreaming(const URL&) override { return false; }
    void contentsOfDirectory(const URL&, ListCompletion completion) override {
        if (!answers) return;  // a server that never answers
        platform::DispatchQueue::global()->async([this, completion] { completion(listing); });
    }
    void download(const URL& file, const fs::path& to, DownloadCompletion completion) override {
        // Attempts are recorded before it is known whether the file exists, so the list also shows
        // the downloads that failed.
        downloads.push_back(file.path());
        auto it = files.find(file.path());
        if (it == files.end()) return completion(false);
        writeText(to, it->second);
        completion(true);
    }
};

}  // namespace

// A subtitle file on a server is read through a local copy in the "remote" subfolder of the
// media's temporary folder. The cases go from a good download through a failed one and an unknown
// server to names that cannot be used for a file.
TEST_F(MediaTest, LocalCopiesOfServerSubtitles) {
    auto server = std::make_shared<FakeServerFiles>();
    server->files["/subs/movie.srt"] = "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n";
    NetworkServers::setShared(server);
    auto media = Media::make(fileURL(movie), noEmbedded());

    auto copy = media->localSubtitleURL(*URL::make("tavren-internal://srv/subs/movie.srt"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filePath().parent_path().filename(), "remote");
    EXPECT_TRUE(fs::exists(copy->filePath()));

    // A download that fails gives none, and the caller reports the file as not loaded.
    EXPECT_FALSE(media->localSubtitleURL(*URL::make("tavren-internal://srv/subs/missing.srt")));
    StatusLog log;
    const auto missing = *URL::make("tavren-internal://srv/subs/missing.srt");
    // The URL is returned although its download failed. The return value therefore does not prove
    // that a file was loaded; the last status and the empty list of tracks tell that.
    EXPECT_EQ(media->addURL(missing, std::nullopt, std::nullopt, {}, log.handler()), std::vector<URL>{missing});
    EXPECT_EQ(log.entries.back(), "failed missing.srt mediaNotLoaded");
    EXPECT_TRUE(media->tracksForURL(missing).empty());

    // No server answers for the URL: none, nothing downloaded.
    EXPECT_FALSE(media->localSubtitleURL(*URL::make("tavren-internal://other/subs/movie.srt")));

    // Names that are no file name are refused before anything is downloaded.
    const size_t before = server->downloads.size();
    // The last parts are empty, ".." and "." once the percent signs are decoded, since %2E is a
    // dot.
    for (const char* text : {"tavren-internal://srv/", "tavren-internal://srv/subs/%2E%2E", "tavren-internal://srv/subs/%2E"}) {
        auto url = URL::make(text);
        ASSERT_TRUE(url) << text;
        EXPECT_FALSE(media->localSubtitleURL(*url)) << text;
    }
    // The same number of attempts as before shows that the names were refused without asking the
    // server.
    EXPECT_EQ(server->downloads.size(), before);
    // An encoded slash is a path separator of the server path: the copy takes the last part and stays in the folder.
    server->files["/subs/a/b.srt"] = "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n";
    // %2F decodes to a slash, so the server is asked for /subs/a/b.srt and the copy is called
    // b.srt.
    auto nested = media->localSubtitleURL(*URL::make("tavren-internal://srv/subs/a%2Fb.srt"));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->filePath(), copy->filePath().parent_path() / "b.srt");

    // A server subtitle file added to the media is read from its copy.
    const auto srt = *URL::make("tavren-internal://srv/subs/movie.srt");
    media->addURL(srt, std::nullopt, std::nullopt, {}, nullptr);
    EXPECT_EQ(media->tracksForURL(srt).size(), 1u);
}

// Lists folders on the disk and on a server through the same call. In each case none has to stay
// distinct from an empty list, because the first means that the folder could not be read.
TEST_F(MediaTest, UnifiedListing) {
    // The names are written in reverse order and one is hidden, so the two entries expected below
    // test both the sorting and the skipping.
    writeText(folder / "list" / "b.mkv", "x");
    writeText(folder / "list" / "a.srt", "x");
    writeText(folder / "list" / ".hidden", "x");
    auto entries = UnifiedFileManger::contentsOfDirectory(URL::fileURL(folder / "list", true));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].lastPathComponent(), "a.srt");
    EXPECT_FALSE(UnifiedFileManger::contentsOfDirectory(URL::fileURL(folder / "nothing", true)));
    EXPECT_FALSE(UnifiedFileManger::contentsOfDirectory(fileURL(folder / "list" / "b.mkv")));

    // The file does not exist, and the answer is still true: the form of the URL decides, not the
    // disk.
    EXPECT_TRUE(isUnifiedFileURL(fileURL(folder / "not-there.mkv")));
    EXPECT_TRUE(isUnifiedFileURL(*URL::make("tavren-internal://srv/a.mkv")));
    EXPECT_FALSE(isUnifiedFileURL(*URL::make("https://example.invalid/a.mkv")));

    // A server that is not configured answers at once with nothing (the server library's "server not found").
    EXPECT_FALSE(UnifiedFileManger::contentsOfDirectory(*URL::make("tavren-internal://no-such-server/movies/")));

    auto server = std::make_shared<FakeServerFiles>();
    NetworkServers::setShared(server);
    server->listing = std::vector<URL>{};
    auto empty = UnifiedFileManger::contentsOfDirectory(*URL::make("tavren-internal://srv/empty/"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // A server that never answers: the listing gives up after the time limit.
    server->answers = false;
    // The wait is cut to 0.2 seconds, and the check allows up to 5 for a slow machine. The limit
    // is shared by the process and outlives the test, so it is set to 60 afterwards.
    NetworkServers::setTimeLimit(0.2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UnifiedFileManger::contentsOfDirectory(*URL::make("tavren-internal://srv/dead/")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    NetworkServers::setTimeLimit(60);

    // Installed as the shared listing, the playlist's folder scans reach server folders too.
    server->answers = true;
    server->listing = std::vector<URL>{*URL::make("tavren-internal://srv/m/a.mkv")};
    UnifiedFileManger::installAsSharedListing();
    auto shared = DirectoryListing::shared()->contentsOfDirectory(*URL::make("tavren-internal://srv/m/"));
    // The fixture does not reset this listing, so it is done here, and before the ASSERT, which
    // would leave the function early if it failed.
    DirectoryListing::setShared(nullptr);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->size(), 1u);
}

// --- Web pages ------------------------------------------------------------------------------------------------------

namespace {

// A resolver whose answer is set by the test: it refuses every URL, or completes with the given
// page, on request after the notices of a tool update. The page must be set before the open, since
// resolve takes its copy at the call.
class FakeResolver : public RemoteURLResolver {
public:
    std::optional<RemoteWebMedia> page;
    bool accepts = true;
    bool updates = false;
    bool resolve(const URL&, OutcomeHandler handler) override {
        if (!accepts) return false;
        // Copies are handed to the queue, so the block does not touch the resolver, which may be
        // replaced or released while the answer is on its way.
        auto page = this->page;
        bool updates = this->updates;
        platform::DispatchQueue::global()->async([handler, page, updates] {
            if (updates) {
                handler({Outcome::Kind::willUpdateBinary, std::nullopt, nullptr});
                handler({Outcome::Kind::didUpdateBinary, std::nullopt, nullptr});
            }
            handler({Outcome::Kind::completed, page, nullptr});
        });
        return true;
    }
};

// Builds a format in which a null argument leaves the field unset. The description is also the
// last part of the address, so a test can tell from the opened URL which format was taken.
RemoteWebMediaFormat format(const char* ext, const char* desc, std::optional<platform::Size> size = std::nullopt) {
    RemoteWebMediaFormat f;
    if (ext) f.ext = ext;
    if (desc) f.desc = desc;
    f.size = size;
    f.resolvedURL = URL::make(std::string("http://127.0.0.1:9/") + (desc ? desc : "none"));
    return f;
}

}  // namespace

TEST_F(MediaTest, APageCannotMakeThePlayerReadALocalFile) {
    // The real FFmpeg back end: a page whose format points at a file on this machine is refused, while the same
    // file opened as itself plays.
    const auto path = testsupport::fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << "fixture missing: " << path;
    MediaBackEnds::reset();
    // The control case comes first: the file opens as itself, so the failure below cannot be
    // blamed on the fixture or on the decoder.
    EXPECT_NO_THROW(Media::make(fileURL(path), noEmbedded()));
    auto resolver = std::make_shared<FakeResolver>();
    RemoteWebMedia page;
    RemoteWebMediaFormat local = format("mp4", "720p");
    local.resolvedURL = fileURL(path);
    // The page holds a single format, so the choice of a quality has no web address to turn to.
    page.formats = {local};
    resolver->page = page;
    RemoteURLResolver::setShared(resolver);
    EXPECT_ANY_THROW(Media::make(*URL::make("http://127.0.0.1:9/watch"), noEmbedded()));
}

// A resolver that takes a page and never answers (a tool that hangs, a lost handler): the open still ends, at once
// when the document's open is cancelled, and at the wait's limit otherwise.
TEST_F(MediaTest, AWebPageThatIsNeverResolvedEndsTheOpen) {
    // Answers true, which obliges the caller to wait for an outcome, and drops the handler, so
    // that none can come.
    class SilentResolver : public RemoteURLResolver {
    public:
        bool resolve(const URL&, OutcomeHandler) override { return true; }
    };
    RemoteURLResolver::setShared(std::make_shared<SilentResolver>());
    const auto page = *URL::make("http://127.0.0.1:9/watch?v=silent");

    auto cancellation = std::make_shared<FFCancellation>();
    auto options = noEmbedded();
    options.backEndOptions[FFFormatContext::cancellationKey] = cancellation;
    std::thread closer([cancellation] {
        // The delay lets the open reach its wait for the resolver before the cancellation arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancellation->cancel();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_ANY_THROW(Media::make(page, options));
    closer.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);  // not 900 s

    // The second half has no cancellation, so only the time limit can end the wait. The limit is
    // process-wide: the old value is kept and put back after the open.
    const double limit = Media::webPageResolveTimeLimit();
    Media::setWebPageResolveTimeLimit(0.5);
    started = std::chrono::steady_clock::now();
    EXPECT_ANY_THROW(Media::make(page, noEmbedded()));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
    Media::setWebPageResolveTimeLimit(limit);
    RemoteURLResolver::setShared(nullptr);
}

// Does not use the fixture, so it resets the back ends and the resolver and puts its settings back
// itself. For each limit it opens the stream, reads it to the end and measures the cache folder
// after every packet.
TEST(MediaNetworkCache, TheCacheSizeSettingBoundsTheFolderOfEachOpen) {
    // A network file over three times the smaller limit, played to its end through the product's disk cache: the
    // limit the open was given holds for its cache, whose folder never grows past it.
    const auto path = testsupport::fixture("media/mpeg2_interlaced.ts");
    ASSERT_TRUE(std::filesystem::exists(path)) << "fixture missing: " << path;
    const std::string piece = testsupport::readFile(path);
    // The loop below would not end with an empty piece, because the file would never grow.
    ASSERT_FALSE(piece.empty());
    // The piece is repeated until the file has at least 7 times 2 to the power of 19, or 3,670,016
    // bytes. That is 3.5 MiB, more than both limits of 1 and 2 MiB and far less than 2 GiB.
    std::string file;
    while (file.size() < size_t(7) << 19) file += piece;  // transport streams join end to end
    cachetest::RangeServer server(file, {});
    MediaBackEnds::reset();
    RemoteURLResolver::setShared(nullptr);
    FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    const auto folder = FFCacheFolder::processFolder();
    ASSERT_TRUE(folder);
    auto folderBytes = [&] { return cachetest::folderBytes(*folder); };
    struct Case {
        const char* name;
        int64_t limit;
        bool bounds;  // the file is larger than the limit
    };
    // The small limit comes back after the large one, to show that an open follows its own setting
    // and not the one of an earlier open.
    const Case cases[] = {
        {"1 MiB", int64_t(1) << 20, true},
        {"2 MiB", int64_t(2) << 20, true},
        {"the default, 2 GiB", int64_t(2) << 30, false},
        {"1 MiB again after a larger one", int64_t(1) << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache of the case before goes with its media, on the media's own queue: let its files go first.
        for (int i = 0; i < 1000 && folderBytes() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait above lasts about 10 seconds at most, 1000 steps of 10 ms. A row that started
        // with leftover files would measure them as its own.
        ASSERT_EQ(folderBytes(), 0);
        auto options = noEmbedded();
        options.networkCacheSizeLimit = c.limit;
        std::shared_ptr<Media> media;
        try {
            media = Media::make(*URL::make(server.url("stream.ts")), options);
        } catch (...) {
        }
        ASSERT_TRUE(media);
        // The way from the media to its cache goes through the concrete FFmpeg types. A failed
        // cast would mean that the stream was opened without the disk cache, and the test would
        // prove nothing.
        auto ff = std::dynamic_pointer_cast<FFMedia>(media->impl());
        ASSERT_TRUE(ff);
        auto cached = std::dynamic_pointer_cast<FFCacheFormatContext>(ff->asset()->formatContext());
        ASSERT_TRUE(cached);
        // The limit of the open is itself capped by what the settings allow for this folder, so
        // the smaller of the two is expected.
        EXPECT_EQ(cached->cache()->sizeLimit(), std::min(c.limit, FFCacheSettings::effectiveSizeLimit(*folder)));
        int64_t most = 0;
        FFReadStatus status = FFReadStatus::none;
        int packets = 0;
        // The count is a safeguard against a reader that neither ends nor fails. The status is
        // cleared before each read, so the value of an earlier one cannot end the loop.
        for (int guard = 0; guard < 1000000; ++guard) {
            status = FFReadStatus::none;
            if (cached->readFrame(status)) ++packets;
            most = std::max(most, folderBytes());
            if (status == FFReadStatus::endOfFile || status == FFReadStatus::failed) break;
        }
        EXPECT_EQ(status, FFReadStatus::endOfFile);
        EXPECT_GT(packets, 0);
        EXPECT_GT(most, 0);
        EXPECT_LE(most, c.limit);
        // The whole file was read, yet the folder stayed smaller than the file, so parts of it
        // must have been given up on the way.
        if (c.bounds) { EXPECT_LT(most, int64_t(file.size())); }
        // Three pointers keep the cache alive, directly or through the media. All of them have to
        // go, or the folder would not become empty before the next row.
        media.reset();
        ff.reset();
        cached.reset();
    }
    // The factory and the size limit belong to the process, so later tests would otherwise open
    // their streams with them.
    FFMovieAsset::setCacheContextFactory(nullptr);
    FFCacheSettings::setSizeLimit(FFCacheSettings::defaultSizeLimit);
}

// Runs the choice of a format on small pages, and then an open whose URL the resolver refuses.
TEST_F(MediaTest, FormatChoice) {
    RemoteWebMedia page;
    page.formats = {format("mp4", "720p"), format("webm", "1080p"), format("mp4", "1080p60")};
    EXPECT_EQ(page.formatForVideoQuality(VideoQuality::res1080p)->desc, "1080p60");  // pass 1, not pass 4

    // Neither description contains "2160p" and no side reaches 4096, so the first format is left.
    // Highest climbs from 0 to 1920 and then to 3840; lowest takes 1920 from its start of 9999,
    // and 3840 is not smaller.
    page.formats = {format("mp4", "HD", platform::Size{1920, 1080}), format("mp4", "4K", platform::Size{3840, 2160})};
    EXPECT_EQ(page.formatForVideoQuality(VideoQuality::res2160p)->desc, "HD");  // 3840 < 4096: the first format
    EXPECT_EQ(page.formatForVideoQuality(VideoQuality::highest)->desc, "4K");
    EXPECT_EQ(page.formatForVideoQuality(VideoQuality::lowest)->desc, "HD");

    // 10000 is not below the starting value of 9999, and the second format has no size, so lowest
    // finds nothing to choose.
    page.formats = {format("mp4", "huge", platform::Size{10000, 5000}), format("mp4", "unsized")};
    EXPECT_FALSE(page.formatForVideoQuality(VideoQuality::lowest));
    page.formats = {};
    EXPECT_FALSE(page.formatForVideoQuality(VideoQuality::res720p));

    // A URL no extractor accepts plays as it is, with the back end's title.
    auto resolver = std::make_shared<FakeResolver>();
    resolver->accepts = false;
    RemoteURLResolver::setShared(resolver);
    StatusLog log;
    const auto address = *URL::make("http://127.0.0.1:9/clip.mp4");
    auto media = Media::make(address, noEmbedded(), log.handler());
    EXPECT_EQ(backEnds.lastMedia->url(), address);
    EXPECT_EQ(media->title(), "fake title");
    // The refused URL still gets a page with one format, the URL itself. The status "fetching"
    // comes nevertheless, because the resolver was asked first.
    EXPECT_EQ(media->remoteInfo()->formats.size(), 1u);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"fetching", "initializing ff"}));
}

// Opens a page with ten subtitle entries, two of which may end up as files. The rest fail by their
// address, their extension, their language, a redirect or the status of the answer. The test looks
// at the folder, the tracks and the requests the server received, so an entry that was fetched and
// then dropped would be noticed too.
TEST_F(MediaTest, WebSubtitlesAreFetchedSafely) {
    const std::string vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n";
    // The answer for /gone.vtt carries the same valid subtitle text as /en.vtt, so nothing but the
    // status 404 can exclude it.
    LoopbackHTTPServer server({
        {"/en.vtt", {200, vtt, ""}},
        {"/evil.vtt", {200, vtt, ""}},
        {"/to-file", {302, "", "file:///etc/hostname"}},
        {"/to-ftp", {302, "", "ftp://127.0.0.1:9/x.srt"}},
        {"/gone.vtt", {404, vtt, ""}},
    });
    auto page = RemoteWebMedia{};
    page.webURL = URL::make("https://video.example/watch?v=1");
    page.title = "A Page";
    RemoteWebMediaFormat f;
    f.ext = "mp4";
    f.desc = "1080p";
    f.resolvedURL = URL::make(server.url("/video.mp4"));
    f.headers = std::map<std::string, std::string>{{"Referer", "https://video.example/"}};
    page.formats = {f};
    auto sub = [&](const char* lang, const char* ext, const std::string& url) {
        return RemoteMediaSubtitle{lang, ext, *URL::make(url)};
    };
    page.subtitles = std::vector<RemoteMediaSubtitle>{
        sub("en", "vtt", server.url("/en.vtt")),
        sub("../../escape", "vtt", server.url("/evil.vtt")),  // one name part, inside the folder
        sub("fr", "vtt/../../x", server.url("/en.vtt")),      // not a subtitle extension: skipped
        sub("de", "srt", server.url("/to-file")),             // redirected out of the web: not followed
        sub("es", "srt", server.url("/to-ftp")),
        sub("ko", "srt", "file:///etc/hostname"),             // not a web address: never fetched
        sub("ja", "srt", "ftp://127.0.0.1:9/x.srt"),
        sub("it", "vtt", server.url("/gone.vtt")),            // an error page is no subtitle
        sub("live_chat", "vtt", server.url("/en.vtt")),       // skipped by rule
        sub("pt", "srv3", server.url("/en.vtt")),
    };
    auto resolver = std::make_shared<FakeResolver>();
    resolver->page = page;
    // With the update notices the status goes from "fetching" to "updating" and back again before
    // the film is opened.
    resolver->updates = true;
    RemoteURLResolver::setShared(resolver);

    StatusLog log;
    auto media = Media::make(*URL::make("https://video.example/watch?v=1"), noEmbedded(), log.handler());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"fetching", "updating", "fetching", "initializing ff", "remote subtitles"}));
    EXPECT_EQ(media->title(), "A Page");
    EXPECT_EQ(backEnds.lastMedia->url().absoluteString(), server.url("/video.mp4"));
    EXPECT_EQ(media->remoteFormat()->size, (platform::Size{320, 240}));  // taken from the video track

    auto remote = media->tempDirectory(std::string("remote"));
    ASSERT_TRUE(remote);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(remote->filePath())) names.push_back(entry.path().filename());
    // directory_iterator gives the entries in no fixed order, so they are sorted for the
    // comparison.
    std::sort(names.begin(), names.end());
    // Each of the six characters of "../../" became an underscore, which makes the language a
    // plain file name. The underscore sorts before the letter e.
    EXPECT_EQ(names, (std::vector<std::string>{"______escape.vtt", "en.vtt"}));
    EXPECT_FALSE(fs::exists(remote->filePath().parent_path().parent_path() / "escape.vtt"));

    size_t subtitleTracks = 0;
    for (const auto& track : media->resources()->front().tracks)
        if (track->impl()->mediaType() == MediaType::subtitle) ++subtitleTracks;
    EXPECT_EQ(subtitleTracks, 2u);

    auto requests = server.requests();
    // The order in which the files are asked for is not part of the test.
    std::sort(requests.begin(), requests.end());
    // Four entries point at /en.vtt, but it was asked for once: the three that are skipped never
    // reach the server. The two redirects were asked and not followed.
    EXPECT_EQ(requests, (std::vector<std::string>{"/en.vtt", "/evil.vtt", "/gone.vtt", "/to-file", "/to-ftp"}));

    // The same rule holds for a direct call: a file URL gives none, while the web address gives
    // the body unchanged.
    EXPECT_FALSE(downloadWebData(*URL::make("file:///etc/hostname")));
    EXPECT_EQ(downloadWebData(*URL::make(server.url("/en.vtt"))), vtt);
}

// The key is the host part of the address, here "key-1". The entry has to be there as long as the
// media lives and go with it, or the table would grow with each such film.
TEST_F(MediaTest, FragmentsRegistryFollowsTheMedia) {
    RemoteWebMedia page;
    RemoteWebMediaFormat f;
    f.resolvedURL = URL::make("tavren-fragments://key-1/stream");
    page.formats = {f};
    auto resolver = std::make_shared<FakeResolver>();
    resolver->page = page;
    RemoteURLResolver::setShared(resolver);
    auto media = Media::make(*URL::make("https://video.example/live"), noEmbedded());
    EXPECT_TRUE(RemoteFileDictionary::shared().get("key-1"));
    media.reset();
    EXPECT_FALSE(RemoteFileDictionary::shared().get("key-1"));
}

// Switches an open web film to another format by its index. The page has a 720p and a 1080p format
// and a third one without an address, which can be listed but not opened.
TEST_F(MediaTest, ChangeRemoteFormat) {
    RemoteWebMedia page;
    auto a = format("mp4", "720p");
    auto b = format("mp4", "1080p");
    RemoteWebMediaFormat noURL;
    page.formats = {a, b, noURL};
    auto resolver = std::make_shared<FakeResolver>();
    resolver->page = page;
    RemoteURLResolver::setShared(resolver);
    auto media = Media::make(*URL::make("https://video.example/watch"), noEmbedded());
    EXPECT_EQ(media->remoteFormat()->desc, "1080p");
    // The old tracks are kept here, so that it can be checked that the change let them go.
    auto oldTracks = media->resources()->front().tracks;

    // Expects the change to fail with the given code. A change that goes through is reported with
    // its index; an exception of another type ends the test as a failure.
    auto expectError = [&](int64_t index, OmbrelError::Code code) {
        try {
            media->changeRemoteFormat(index);
            ADD_FAILURE() << index;
        } catch (const OmbrelError& e) {
            EXPECT_EQ(e.code(), code);
        }
    };
    // The indexes -1 and 3 lie outside the list of three. Index 2 is inside it, but its format has
    // no address, and the code is the same.
    expectError(-1, OmbrelError::invalidFormat);
    expectError(3, OmbrelError::invalidFormat);
    expectError(2, OmbrelError::invalidFormat);
    media->changeRemoteFormat(0);
    EXPECT_EQ(media->remoteFormat()->desc, "720p");
    EXPECT_EQ(backEnds.lastMedia->url(), *a.resolvedURL);
    auto newTracks = media->resources()->front().tracks;
    // The new format has as many tracks as the old one, and they take over the same numbers, so
    // the second has the id 1 again.
    ASSERT_EQ(newTracks.size(), oldTracks.size());
    EXPECT_FALSE(oldTracks[0]->media());
    EXPECT_EQ(newTracks[1]->id(), 1);

    // A film from the disk has no list of remote formats. Even index 0 fails, and with a different
    // code than a wrong index on a web film.
    auto local = Media::make(fileURL(movie), noEmbedded());
    try {
        local->changeRemoteFormat(0);
        ADD_FAILURE();
    } catch (const OmbrelError& e) {
        EXPECT_EQ(e.code(), OmbrelError::mediaNotLoaded);
    }
}
