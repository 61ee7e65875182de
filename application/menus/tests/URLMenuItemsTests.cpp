// The menu of one file of a media: size, duration, chapters, decoder, text encodings, Finder and removal items.
#include <cmath>

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/player/MediaBackEnds.h"
#include "application/menus/URLMenuItems.h"
#include "application/menus/tests/MenusTestSupport.h"

namespace tavren::testing {
namespace {

using platform::StringEncoding;

// Lets a test choose the file size and chapters that the menu reads, with no real file of that
// size. Constructors are inherited, so it is created just like the fake media it extends.
class SizedMedia : public FakeMedia {
public:
    using FakeMedia::FakeMedia;
    int64_t fileSize() const override { return size; }
    std::vector<Chapter> chapters() const override { return chapterList; }
    int64_t size = 0;
    std::vector<Chapter> chapterList;
};

class URLMenuTest : public MenusTest {
protected:
    // Replaces the opener of the ff back end with one that builds a sized media with a single AAC
    // track, then opens it in the document's player. The opener copies the arguments because it
    // stays registered after this call returns. The main queue is not drained here, so a caller
    // that depends on queued updates must do that.
    std::shared_ptr<Media> openSized(int64_t size, double duration, std::vector<Chapter> chapters = {}) {
        MediaBackEnds::setOpener(ImplType::ff, [=](const platform::URL& url, const MediaOptions*) {
            auto media = std::make_shared<SizedMedia>(url, true, std::vector<std::shared_ptr<TrackImpl>>{
                                                                    std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))});
            media->size = size;
            media->duration_ = duration;
            media->chapterList = chapters;
            return std::static_pointer_cast<MediaImpl>(media);
        });
        // The size is part of the file name, so cases with different sizes open different files.
        auto media = openFakeMedia(folder, "movie-" + std::to_string(size) + ".mkv");
        document->player()->open(media, {});
        return media;
    }
    static std::string firstTitle(const platform::Menu& menu) { return menu.itemAt(0)->title(); }
};

TEST_F(URLMenuTest, SizesOfTheMainFile) {
    struct Case {
        int64_t size;
        std::optional<std::string> value;
    } cases[] = {{734003200, "734.0 MB"}, {1000000000, "1.00 GB"}, {0, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        auto media = openSized(c.size, 90);
        auto menu = makeURLMenuItems(media, media->resources()->front().url, true, MainMenu::menuTextStyles());
        if (c.value) {
            EXPECT_EQ(firstTitle(*menu), localized("Media > Size") + "  " + *c.value);
        } else {
            EXPECT_EQ(firstTitle(*menu).rfind(localized("Media > Duration"), 0), 0u) << c.size;
        }
        // The decoder in use is on; the other one reopens the media.
        auto ffmpeg = menu->itemWithTitle("FFmpeg");
        auto quickTime = menu->itemWithTitle("QuickTime");
        ASSERT_TRUE(ffmpeg && quickTime);
        EXPECT_EQ(ffmpeg->state(), 1);
        // The decoder in use has no action, so choosing it cannot reopen the media needlessly.
        EXPECT_EQ(ffmpeg->action(), "");
        EXPECT_EQ(quickTime->action(), "reopenMedia:");
        auto finder = menu->itemAt(menu->numberOfItems() - 1);
        EXPECT_EQ(finder->action(), "showInFinder:");
        // The main file is tagged -1 and gets no removal item.
        EXPECT_EQ(finder->tag(), -1);
        EXPECT_FALSE(menu->itemWithTitle(localized("URL > Remove File")));
        // Each case opens a media of its own, so the player is closed before the next one.
        document->player()->close();
    }
}

// The limit is inclusive and looks at the total duration, not at the chapter's own time: 3600
// seconds gives hours even for the chapter at 0, while 3599.9 is not rounded up.
TEST_F(URLMenuTest, ChapterTimesShowHoursFromAnHour) {
    struct Case {
        double duration;
        std::string firstTime;
    } cases[] = {{3600, Time(0).string(TimeStringOptions{TimeStringOptions::hours})}, {3599.9, Time(0).string()}};
    for (const auto& c : cases) {
        auto items = makeChapterMenuItems({Chapter{Time(0), "Opening"}, Chapter{Time(3000), ""}}, c.duration,
                                          MainMenu::menuTextStyles(), "seekToChapter:");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0]->title(), c.firstTime + "   Opening");
        // The tag is the chapter's index in the list, and a chapter without a name gets the
        // placeholder title.
        EXPECT_EQ(items[1]->tag(), 1);
        EXPECT_NE(items[1]->title().find("(" + localized("State > No title") + ")"), std::string::npos);
    }
    // If both formats gave the same text, the table above would pass without telling them apart.
    EXPECT_NE(Time(0).string(TimeStringOptions{TimeStringOptions::hours}), Time(0).string());
    auto media = openSized(1000, 4000, {Chapter{Time(0), "A"}, Chapter{Time(3725), ""}});
    auto menu = makeURLMenuItems(media, media->resources()->front().url, true, MainMenu::menuTextStyles());
    // Size and duration come first, so the chapters are at index 2. The media lasts 4000 seconds,
    // so 3725 is written with hours, 1 hour 2 minutes 5 seconds.
    auto chapters = menu->itemAt(2);
    ASSERT_TRUE(chapters->submenu());
    EXPECT_EQ(chapters->submenu()->numberOfItems(), 2);
    EXPECT_EQ(chapters->submenu()->itemAt(1)->title(), Time(3725).string(TimeStringOptions{TimeStringOptions::hours}) + "   (" +
                                                           localized("State > No title") + ")");
}

TEST_F(URLMenuTest, TextEncodingsOfAnExternalFile) {
    auto items = makeTextEncodingMenuItems(StringEncoding::utf8);
    // The 61 entries are 15 separators and 46 choices. The first choice stands for no fixed
    // encoding and uses the raw value of invalid as its tag.
    ASSERT_EQ(items.size(), 61u);
    EXPECT_EQ(items[0]->title(), encodingTitle(StringEncoding::invalid));
    EXPECT_EQ(items[0]->tag(), long(platform::rawValue(StringEncoding::invalid)));
    EXPECT_TRUE(items[1]->isSeparatorItem());
    long on = 0, separators = 0;
    for (auto& item : items) {
        if (item->isSeparatorItem()) {
            ++separators;
            continue;
        }
        EXPECT_EQ(item->action(), "reopenSubtitleURL:");
        // Every item is named, and its tag is its encoding's raw value, never negative.
        EXPECT_FALSE(item->title().empty()) << std::hex << item->tag();
        EXPECT_GE(item->tag(), 0) << item->title();
        if (item->state() == 1) {
            ++on;
            EXPECT_EQ(item->tag(), long(platform::rawValue(StringEncoding::utf8)));
        }
    }
    // Exactly one item may be on, the encoding passed in.
    EXPECT_EQ(on, 1);
    EXPECT_EQ(separators, 15);
    // Extensions are compared without regard to case, as a.ASS shows.
    struct Case {
        const char* name;
        bool selectable;
    } cases[] = {{"a.srt", true}, {"a.ASS", false}, {"a.ssa", false}, {"a.mks", false}, {"a.idx", false}, {"a.sup", false}, {"a.txt", true}};
    for (const auto& c : cases) EXPECT_EQ(hasSelectableTextEncoding(platform::URL::fileURL(folder / c.name)), c.selectable) << c.name;
}

// The sign of a duration is ignored, so -7200 shows hours, and NaN counts as short. The playback
// menu and its chapter submenu must agree on the format.
TEST_F(URLMenuTest, PlaybackTimesShowHoursFromAnHour) {
    setMainWindow(window);
    auto playback = menu->playbackMenu.lock();
    struct Case {
        double duration;
        bool hours;
    } cases[] = {{3600, true}, {3599.9, false}, {-7200, true}, {std::nan(""), false}};
    for (const auto& c : cases) {
        openSized(1000, c.duration, {Chapter{Time(10), "Intro"}});
        // Lets the menu take in the newly opened media before its options are read.
        platform::DispatchQueue::drainMain();
        EXPECT_EQ(playback->playTimeStringOptions().contains(TimeStringOptions::hours), c.hours) << c.duration;
        // The chapter submenu is read only after opening, which brings the menu up to date.
        open(*playback);
        auto chapters = playback->chaptersMenuItem.lock()->submenu();
        ASSERT_TRUE(chapters);
        EXPECT_EQ(chapters->itemAt(0)->title(),
                  Time(10).string(c.hours ? TimeStringOptions{TimeStringOptions::hours} : TimeStringOptions{}) + "   Intro");
        close(*playback);
        document->player()->close();
        platform::DispatchQueue::drainMain();
    }
}

// Opening once first gives the items their titles for the current interval. A change made while
// the menu is closed must then leave them alone until it opens again.
TEST_F(URLMenuTest, SeekTitlesWaitForTheNextOpening) {
    setMainWindow(window);
    auto playback = menu->playbackMenu.lock();
    open(*playback);
    close(*playback);
    auto backward = playback->seekBackwardMenuItems[1].lock();
    auto forward = playback->seekForwardMenuItems[1].lock();
    const std::string before = backward->title();
    set("Tavren_seekInterval1", int64_t(30));
    // Runs whatever the change of the setting queued, so an unchanged title shows that the update
    // really waits.
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(backward->title(), before);
    open(*playback);
    EXPECT_EQ(backward->title(), formatText(localized("Playback > Backward %ld sec.", "MainMenu"), {int64_t(30)}));
    EXPECT_EQ(forward->title(), formatText(localized("Playback > Forward %ld sec.", "MainMenu"), {int64_t(30)}));
    close(*playback);
    // The setting is process-wide and would otherwise change the seek titles in later tests.
    platform::UserDefaults::standard()->removeObject("Tavren_seekInterval1");
}

TEST_F(URLMenuTest, PlaySpeedValueAndList) {
    setMainWindow(window);
    auto media = openSized(1000, 60);
    document->player()->setPlaySpeed(0.8f);
    auto playback = menu->playbackMenu.lock();
    open(*playback);
    auto speed = playback->speedMenuItem.lock();
    EXPECT_EQ(speed->title(), localized("PAy-Nu-Gb7.title", "MainMenu") + "  " + playSpeedTitle(0.8f));
    auto list = speed->submenu();
    ASSERT_TRUE(list);
    // 0.8 times 100 gives tag 80, so the current speed is found by its tag whatever its position
    // in the list.
    auto marked = list->itemWithTag(80);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->state(), 1);
    close(*playback);
}

}  // namespace
}  // namespace tavren::testing
