// The shared builders: titles of values, track summaries, badges, track items and the playlist entries.
#include <cmath>
#include <limits>

#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "platform/appkit/ImageRegistry.h"
#include "application/media/Track.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/TrackItems.h"
#include "application/menus/tests/MenusTestSupport.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"

namespace tavren::testing {
namespace {

// NaN answers false to every ordered comparison, so a range check such as x <= 0 lets it through.
// It therefore needs rows of its own beside the zero and negative ones in the tables below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The expected text has one decimal at least and a second only where it is needed: 0.75 keeps
// both, 1.0 keeps its zero. The float 0.7f is really about 0.69999999, so that row also shows that
// the rounding hides the binary error. NaN gives an empty text, not "nan".
TEST(MenuValueTitles, Volumes) {
    struct Case {
        float volume;
        const char* text;
    } cases[] = {{1.0f, "1.0"}, {0.75f, "0.75"}, {0.7f, "0.7"}, {0.0f, "0.0"}, {0.05f, "0.05"}, {2.0f, "2.0"},
                 {std::numeric_limits<float>::quiet_NaN(), ""}};
    for (const auto& c : cases) EXPECT_EQ(volumeValueText(c.volume), c.text) << c.volume;
}

// Delays have exactly two decimals, unlike volumes: 1.5 becomes "1.50" and 0 becomes "0.00". A
// negative delay keeps its minus sign, a positive one gets no plus sign, and NaN gives an empty
// text.
TEST(MenuValueTitles, Delays) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "0.00"}, {-0.25, "-0.25"}, {1.5, "1.50"}, {nan, ""}};
    for (const auto& c : cases) EXPECT_EQ(delayValueText(c.seconds), c.text) << c.seconds;
}

// From a description only the height with its "p" is kept, so the 60 of "1080p60" goes. From a
// size the shorter side counts, whatever the orientation: 4096 × 2160 gives "2160p" and the
// upright 720 × 1280 gives "720p". Everything unusable ends as "?". The 1e30 row is finite yet
// beyond any integer type, where a plain conversion from double would be undefined behaviour.
TEST(MenuValueTitles, QualityOfWebFormats) {
    using Size = platform::Size;
    struct Case {
        std::optional<std::string> desc;
        std::optional<Size> size;
        const char* title;
    } cases[] = {{"mp4 1080p60", std::nullopt, "1080p"},
                 {std::nullopt, Size{4096, 2160}, "2160p"},
                 {std::nullopt, Size{1000, 562}, "562p"},
                 {std::nullopt, Size{720, 1280}, "720p"},
                 {"audio only", std::nullopt, "?"},
                 {std::nullopt, std::nullopt, "?"},
                 {std::nullopt, Size{nan, 720}, "?"},
                 {std::nullopt, Size{inf, 720}, "?"},
                 {std::nullopt, Size{1e30, 1e30}, "?"},
                 {std::nullopt, Size{-640, -360}, "?"}};
    for (const auto& c : cases) EXPECT_EQ(qualityTitle(c.desc, c.size), c.title) << c.desc.value_or("-");
}

// Units are decimal: 734003200 / 1,000,000 is 734.0032, shown as "734.0 MB", and exactly
// 1,000,000,000 bytes already count as a gigabyte, with two decimals. Zero, negative and NaN sizes
// give no value at all rather than an empty text, so a caller can tell that there is nothing to
// show.
TEST(MenuValueTitles, FileSizes) {
    struct Case {
        double bytes;
        std::optional<std::string> text;
    } cases[] = {{734003200, "734.0 MB"}, {1000000000, "1.00 GB"}, {0, std::nullopt}, {-5, std::nullopt}, {nan, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(fileSizeText(c.bytes), c.text) << c.bytes;
}

TEST(MenuValueTitles, EqualizerNames) {
    EXPECT_EQ(equalizerDisplayName("Rock"), "Rock");
    EXPECT_EQ(equalizerDisplayName(""), localized("mkT-Jq-BKk.title", "MainMenu"));
}

// Parts and styles are paired by index, and an empty part must use up its style. "Audio" fills
// positions 0 to 4, so position 6 lies in "English" and must carry the third font. Had the styles
// moved up instead, the 13-point font of the second would be found there.
TEST(MenuAttributedTitles, EmptyPartsLeaveTheirStyleOut) {
    TextStyle first{platform::Font::systemFont(13), platform::Color::whiteColor(), std::nullopt};
    TextStyle second{platform::Font::systemFont(13), platform::Color::black(), std::nullopt};
    TextStyle third{platform::Font::systemFont(11), platform::Color::whiteColor(), std::nullopt};
    auto title = makeAttributedTitle({"Audio", "", "English"}, {first, second, third});
    EXPECT_EQ(title.utf8(), "AudioEnglish");
    EXPECT_EQ(*title.attributeAs<platform::Font>(platform::TextAttribute::font, 6), third.font);
    EXPECT_EQ(*title.attributeAs<platform::Font>(platform::TextAttribute::font, 0), first.font);
}

// A style with a box colour turns its whole part into a picture, so the seven letters of "English"
// become a title of length 1. The picture is then replayed on a recording context, which lets the
// test read the box and the text as drawing operations instead of comparing pixels.
TEST(MenuAttributedTitles, ABadgeIsOneAttachmentOfTheTextWidthPlusTenBySixteen) {
    TextStyle boxed{platform::Font::systemFont(11), platform::Color::whiteColor(), platform::Color::white(0.5)};
    auto title = makeAttributedTitle({"English"}, {boxed});
    ASSERT_EQ(title.length(), 1u);
    const auto* image = attachmentImage(title, 0);
    ASSERT_TRUE(image);
    // The text is measured with the same font and colour as the badge, so the expected width
    // follows the font metrics of the machine instead of a fixed number.
    const double t = platform::measureText(platform::AttributedString::fromUtf8(
                                               "English", makeTextAttributes(boxed.font, boxed.color)))
                         .width;
    EXPECT_DOUBLE_EQ(image->size().width, t + 10);
    EXPECT_DOUBLE_EQ(image->size().height, 16);
    // Drawn on the recording context: the rounded box from x 2 to x t + 8, then the text.
    platform::RecordingContext context;
    // The picture holds a drawing function that runs only when it is called. The check has to stop
    // the test here, because the next line dereferences it.
    ASSERT_TRUE(image->drawer());
    (*image->drawer())(context, platform::Rect(0, 0, image->size().width, 16));
    auto fills = context.opsOf(platform::RecordingContext::OpKind::fillPath);
    ASSERT_EQ(fills.size(), 1u);
    // The picture is t + 10 wide and the box runs from 2 to t + 8. That leaves 2 points free at
    // either end and makes the box 6 points wider than the text.
    auto box = fills[0].path.boundingBox();
    EXPECT_NEAR(box.minX(), 2, 1e-9);
    EXPECT_NEAR(box.maxX(), t + 8, 1e-9);
    EXPECT_NEAR(box.height(), 16, 1e-9);
    EXPECT_EQ(context.texts(), (std::vector<std::string>{"English"}));
    // The text's line stands on the picture's bottom edge, as text drawn at a point does: its descenders ("g") fall
    // inside the 16-point box, not below it.
    for (double size : {11.0, 13.0}) {
        // Both sizes have to fit the same 16-point height, since the picture does not grow with
        // the font.
        TextStyle style{platform::Font::systemFont(size), platform::Color::whiteColor(), platform::Color::white(0.5)};
        const auto badge = makeAttributedTitle({"English"}, {style});
        const auto* picture = attachmentImage(badge, 0);
        ASSERT_TRUE(picture && picture->drawer());
        platform::RecordingContext drawn;
        (*picture->drawer())(drawn, platform::Rect(0, 0, picture->size().width, 16));
        auto glyphs = drawn.opsOf(platform::RecordingContext::OpKind::drawGlyphs);
        ASSERT_EQ(glyphs.size(), 1u);
        const auto& run = glyphs[0].glyphs;
        // A glyph's place is the origin of the drawing operation plus its offset within the run,
        // so both are added to get the baseline.
        const double baseline = glyphs[0].origin.y + run.positions.front().y;
        // Here y grows upwards from the picture's bottom edge, and the descent is a positive
        // length below the baseline. The lowest ink is thus baseline - descent, which may not fall
        // under 0, and the highest is baseline + ascent, which may not pass 16. The 1e-9 only
        // absorbs rounding.
        EXPECT_GE(baseline - run.font.descent(), -1e-9) << size;
        EXPECT_LE(baseline + run.font.ascent(), 16 + 1e-9) << size;
    }
}

// ---- Track summaries and items over a fake media

class TrackSummaryTest : public MenusTest {};

// A fake track whose channels, language, title, sizes and transform can be chosen. The fields are
// public and read on each call, so a test can change one after construction, as the rotated track
// below does. The sizes and the transform have defaults that audio tests can ignore.
struct DescribedTrack : FakeTrack {
    DescribedTrack(MediaType type, Codec codec, int channels, std::optional<std::string> language,
                   std::optional<std::string> title = std::nullopt, bool enabled = true)
        : FakeTrack(type, std::move(codec), enabled), channels(channels), language(std::move(language)),
          title_(std::move(title)) {}
    int audioChannels() const override { return channels; }
    std::optional<std::string> languageCode() const override { return language; }
    std::optional<std::string> title() const override { return title_; }
    platform::Size encodedSize() const override { return encoded; }
    platform::Size naturalSize() const override { return natural; }
    platform::AffineTransform preferredTransform() const override { return transform; }
    int channels;
    std::optional<std::string> language;
    std::optional<std::string> title_;
    // The two heights differ on purpose of the tests that use them: 1088 is 1080 rounded up to a
    // multiple of 16 (68 × 16), as block-based codecs store it. Making them equal would take away
    // the bracketed size in the full summary and the separate stored aspect ratio in the last
    // test.
    platform::Size encoded{1920, 1088}, natural{1920, 1080};
    platform::AffineTransform transform = platform::AffineTransform::identity();
};

// All tracks are opened as one media, and the expectations then address them by their row number,
// 0 to 6. A row added in the middle shifts the numbers of those after it.
TEST_F(TrackSummaryTest, PlainSummariesOfEveryKind) {
    auto rotated = std::make_shared<DescribedTrack>(MediaType::video, Codec("hevc"), 0, std::nullopt);
    // A quarter turn: the matrix sends (x, y) to (-y, x), so a natural size of 1920 × 1080 covers
    // 1080 × 1920 once the sign is dropped. The summary must show the turned size, not the stored
    // one.
    rotated->transform = {0, 1, -1, 0, 0, 0};
    struct Case {
        std::shared_ptr<TrackImpl> impl;
        bool simplified;
        const char* summary;
    };
    // Expected words come from the same string tables as the summary, so the test holds in any
    // interface language.
    const std::string stereo = localized("Track > Stereo");
    std::vector<Case> cases{
        {std::make_shared<DescribedTrack>(MediaType::audio, Codec("aac"), 2, "eng"), false, ""},
        {std::make_shared<DescribedTrack>(MediaType::audio, Codec("ac3"), 6, "und", "Commentary"), true, ""},
        {std::make_shared<DescribedTrack>(MediaType::audio, Codec("dts"), 4, "xyz"), true, ""},
        {std::make_shared<DescribedTrack>(MediaType::video, Codec("h264", "avc1"), 0, std::nullopt), false, ""},
        {rotated, true, ""},
        // A back end that names no codec (the second player's tracks): the summary starts with its next field.
        {std::make_shared<DescribedTrack>(MediaType::audio, Codec(""), 2, "eng"), false, ""},
        {std::make_shared<DescribedTrack>(MediaType::video, Codec(""), 0, std::nullopt), true, ""},
    };
    setMainWindow(window);
    std::vector<std::shared_ptr<TrackImpl>> impls;
    // The order of the rows is kept here, as the checks below rely on tracks[i] being the track of
    // row i.
    for (auto& c : cases) impls.push_back(c.impl);
    auto media = openMedia(impls);
    auto tracks = media->tracksForURL(media->resources()->front().url);
    // Has to stop the test on a mismatch, since the checks below index up to tracks[6].
    ASSERT_EQ(tracks.size(), cases.size());
    // Builds the summary as bare text: no icons, no badges and no styles, so it can be compared as
    // one string. The options are made anew on each call, so one check cannot leak into the next.
    auto plain = [&](size_t i, bool simplified) {
        TrackSummaryOptions options;
        options.textOnly = true;
        options.simplified = simplified;
        return trackSummary(*tracks[i], options, std::nullopt).utf8();
    };
    set("Tavren_showsLanguageAsName", false);
    // The same track is summarised before and after the preference changes, without opening the
    // media again. The preference must therefore be read when the summary is made, not stored with
    // the track.
    EXPECT_EQ(plain(0, false), "aac, " + stereo + ", eng, 48.000 kHz");
    set("Tavren_showsLanguageAsName", true);
    EXPECT_EQ(plain(0, false), "aac, " + stereo + ", English, 48.000 kHz");
    // Six channels read as 5.1. The language code "und" (undetermined) is left out altogether, the
    // track's title comes last in quotes, and the simplified form drops the sampling rate.
    EXPECT_EQ(plain(1, true), "ac3, " + formatText(localized("Track > pg Ch"), {5.1}) + ", \"Commentary\"");
    // Four channels read as 4.0. "xyz" has no language name to show, so the code itself appears
    // although names are switched on.
    EXPECT_EQ(plain(2, true), "dts, " + formatText(localized("Track > pg Ch"), {4.0}) + ", xyz");
    // The full form shows the natural size first and the encoded one in brackets, then frame rate
    // and bit rate. The simplified form on the next line stops after the natural size.
    EXPECT_EQ(plain(3, false), "h264(avc1), 1920 × 1080 (1920 × 1088), 25.00 fps, 0.00 kbps");
    EXPECT_EQ(plain(3, true), "h264(avc1), 1920 × 1080");
    EXPECT_EQ(plain(4, true), "hevc, 1080 × 1920");
    set("Tavren_showsLanguageAsName", false);
    // With an empty codec the field and its separator both vanish, so the text must not begin with
    // ", ".
    EXPECT_EQ(plain(5, false), stereo + ", eng, 48.000 kHz");
    EXPECT_EQ(plain(6, true), "1920 × 1080");
    // The rich form starts with the type's icon and a space; the codec is a badge.
    auto rich = trackSummary(*tracks[0], {}, MainMenu::menuTextStyles());
    // The checks below read positions 0, 1 and 2. Each attachment takes one character, so icon,
    // space and codec badge fill exactly these three.
    ASSERT_GE(rich.length(), 3u);
    EXPECT_TRUE(attachmentImage(rich, 0));
    EXPECT_EQ(rich.string()[1], u' ');
    EXPECT_TRUE(attachmentImage(rich, 2));
    // A file name comes last, after a bar.
    TrackSummaryOptions withFile;
    withFile.textOnly = true;
    withFile.simplified = true;
    withFile.file = "movie.srt";
    // Track 2 is the one already checked as "dts, 4.0, xyz" above, so the only difference here is
    // the bar and the file name.
    EXPECT_EQ(trackSummary(*tracks[2], withFile, std::nullopt).utf8(), "dts, " +
                                                                          formatText(localized("Track > pg Ch"), {4.0}) +
                                                                          ", xyz \u2015 movie.srt");
}

// One media holds one track of each type, because isExternalTrack is given the media along with
// the track. The fixed indexes rely on tracksForURL returning the tracks in the order they were
// opened.
TEST_F(TrackSummaryTest, SwitchingOffTracks) {
    setMainWindow(window);
    auto media = openMedia({std::make_shared<FakeTrack>(MediaType::video), std::make_shared<FakeTrack>(MediaType::audio, Codec("aac")),
                            std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip"))});
    auto tracks = media->tracksForURL(media->resources()->front().url);
    EXPECT_FALSE(isExternalTrack(*media, *tracks[0]));  // the only video
    EXPECT_TRUE(isExternalTrack(*media, *tracks[1]));   // audio beside a video
    EXPECT_TRUE(isExternalTrack(*media, *tracks[2]));   // subtitles always
}

// Each track gets one toggle item, followed by an alternate only where there is something more to
// offer. The number returned has to match what was really inserted, since a caller that places
// further items after these depends on it.
TEST_F(TrackSummaryTest, TrackItemsByKindAndState) {
    setMainWindow(window);
    auto media = openMedia({std::make_shared<FakeTrack>(MediaType::video, Codec("h264")),
                            std::make_shared<FakeTrack>(MediaType::video, Codec("mpeg4")),
                            std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"), false),
                            std::make_shared<FakeTrack>(MediaType::audio, Codec("mp3"))});
    auto tracks = media->tracksForURL(media->resources()->front().url);
    // Track 2 is the one built with enabled set to false, hence the only row that is off and
    // offers to be added. The two video rows have the same mixed state and differ in the
    // alternate, which depends on the codec.
    struct Case {
        size_t track;
        long count;             // items inserted
        int state;              // of the toggle item
        std::string alternate;  // action of the alternate ("" for an options submenu, "-" for none)
        long options;           // items of the options submenu
    } cases[] = {
        {0, 2, platform::ControlState::mixed, "", 4},  // h264, not routed to the window: mixed, decode modes
        {1, 1, platform::ControlState::mixed, "-", 0}, // mpeg4: no options
        {2, 2, platform::ControlState::off, "toggleTrackAdditional:", 0},
        {3, 1, platform::ControlState::on, "-", 0},    // mp3: no digital out
    };
    for (const auto& c : cases) {
        // A fresh menu for each row, so that index 0 is this track's toggle and the item count is
        // this row's alone.
        auto m = platform::Menu::make();
        EXPECT_EQ(insertTrackItems(*m, tracks[c.track], std::nullopt, std::nullopt, 0), c.count) << c.track;
        ASSERT_EQ(m->numberOfItems(), c.count);
        EXPECT_EQ(m->itemAt(0)->action(), "toggleTrack:");
        // The tag carries the track's id, not its position in the menu, so it still names the
        // right track when items above it come or go.
        EXPECT_EQ(m->itemAt(0)->tag(), long(*tracks[c.track]->id()));
        EXPECT_EQ(m->itemAt(0)->state(), c.state) << c.track;
        // A "-" row inserted a single item, so there is no index 1 to look at.
        if (c.alternate == "-") continue;
        auto alternate = m->itemAt(1);
        EXPECT_TRUE(alternate->isAlternate());
        EXPECT_EQ(alternate->keyEquivalentModifierMask(), Shortcut::optionKey);
        EXPECT_EQ(alternate->action(), c.alternate);
        if (c.options) {
            ASSERT_TRUE(alternate->submenu());
            auto options = alternate->submenu();
            // Four items are one heading and three decode modes. The loop below indexes up to 3
            // and needs this to hold.
            ASSERT_EQ(options->numberOfItems(), c.options);
            EXPECT_FALSE(options->itemAt(0)->isEnabled());
            // The heading cannot be chosen, and its tag lies outside the 0 to 2 used by the modes,
            // so a search by tag for a mode never finds it.
            EXPECT_EQ(options->itemAt(0)->tag(), -1000);
            // The heading shifts the modes by one: the items at 1, 2 and 3 carry the tags 0, 1 and
            // 2.
            for (long i = 1; i < 4; ++i) {
                EXPECT_EQ(options->itemAt(i)->action(), "changeVideoDecodeMode:");
                EXPECT_EQ(options->itemAt(i)->tag(), i - 1);
            }
        } else {
            // Only the aac row gets here: it has an alternate with an action of its own in place
            // of a submenu, marked with the plus image.
            EXPECT_EQ(alternate->image().name(), platform::ImageName::addTemplate);
        }
    }
}

// The media does have tracks, only none of subtitles, so the menu must look at the track type and
// not just at whether something is open.
TEST_F(TrackSummaryTest, TheSubtitleMenuWithoutSubtitlesShowsNone) {
    setMainWindow(window);
    openMedia({std::make_shared<FakeTrack>(MediaType::video), std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))});
    auto subtitle = menu->subtitleMenu.lock();
    open(*subtitle);
    // The placeholder has no action, so it cannot be chosen, and the separator straight after it
    // shows that no track entry was added beside it.
    EXPECT_EQ(subtitle->itemAt(1)->title(), "(" + localized("State > None") + ")");
    EXPECT_EQ(subtitle->itemAt(1)->action(), "");
    EXPECT_TRUE(subtitle->itemAt(2)->isSeparatorItem());
    close(*subtitle);
}

// ---- Playlist entries

class PlaylistEntriesTest : public MenusTest {
protected:
    // Inserts all items in one call and then drains the main queue, so that work queued by the
    // insertion has run before the test triggers its own update. The names item0.mkv, item1.mkv
    // and so on let a test find an entry by title.
    void fill(size_t count) {
        std::vector<MediaItemPtr> items;
        for (size_t i = 0; i < count; ++i)
            items.push_back(MediaItem::make(platform::URL::fileURL(folder / ("item" + std::to_string(i) + ".mkv"))));
        document->playlist()->insert(items, 0);
        platform::DispatchQueue::drainMain();
    }
    // Entries begin just after the item at entriesStart() and run to the end of the menu. With
    // entriesStart() at 10 and 16 items, the entries are 11 to 15, so 16 - 10 - 1 = 5. This holds
    // only while nothing follows the entries.
    long entryCount(const PlaylistMenu& m) const { return m.numberOfItems() - m.entriesStart() - 1; }
};

// Pins the limit between the two ways of building: 999 items are put in at once, while from 1000
// on a single placeholder stands in until the main queue runs. Each playlist item takes two menu
// items, a plain one and its alternate.
TEST_F(PlaylistEntriesTest, ShortAndLongPlaylists) {
    setMainWindow(window);
    auto playlist = menu->playlistMenu.lock();
    struct Case {
        size_t count;
        long immediately;
    } cases[] = {{999, 2 * 999}, {1000, 1}};
    for (const auto& c : cases) {
        // Without this the second round would add its 1000 items to the 999 of the first.
        document->playlist()->removeAllItems();
        fill(c.count);
        // Marks the entries as outdated and rebuilds them at once, without opening the menu. The
        // main queue must not be drained between this and the first count, or the placeholder
        // would already be gone.
        playlist->setNeedsUpdate(PlaylistMenu::UpdateMask::items);
        playlist->applyUpdates();
        EXPECT_EQ(entryCount(*playlist), c.immediately) << c.count;
        // A count of 1 can only be the placeholder, since real entries come in pairs.
        if (c.immediately == 1) {
            auto placeholder = playlist->itemAt(playlist->entriesStart() + 1);
            EXPECT_EQ(placeholder->title(), localized("State > Loading…"));
            EXPECT_FALSE(placeholder->isEnabled());
        }
        // Runs the deferred fill of the long list. For the short one there is nothing left to do,
        // and its count must stay as it was.
        platform::DispatchQueue::drainMain();
        ASSERT_EQ(entryCount(*playlist), 2 * long(c.count)) << c.count;
        for (long i = 0; i < long(c.count); ++i) {
            // Plain and alternate items take turns after the start: for i = 2 they stand at
            // offsets 5 and 6 from entriesStart(). Both carry the same tag i, so either one leads
            // to the same playlist item.
            auto plain = playlist->itemAt(playlist->entriesStart() + 1 + 2 * i);
            auto alternate = playlist->itemAt(playlist->entriesStart() + 2 + 2 * i);
            ASSERT_EQ(plain->tag(), i);
            ASSERT_EQ(alternate->tag(), i);
            ASSERT_EQ(plain->action(), "openPlaylistItem:");
            ASSERT_FALSE(plain->isAlternate());
            ASSERT_TRUE(alternate->isAlternate());
        }
    }
}

// The options submenu acts on the current item, here the second of three, so its index 1 and its
// file name must both turn up there.
TEST_F(PlaylistEntriesTest, TheOptionsNameTheCurrentItem) {
    setMainWindow(window);
    auto playlist = menu->playlistMenu.lock();
    fill(3);
    document->playlist()->setCurrentItem(document->playlist()->items()[1]);
    open(*playlist);
    auto options = playlist->optionsMenuItem.lock();
    ASSERT_TRUE(options && options->submenu());
    auto items = options->submenu()->items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front()->submenu()->itemAt(0)->action(), "changeMediaEndedAction:");
    EXPECT_EQ(items.back()->action(), "addExternalURLsToItem:");
    // The tag is the index of the current item, which tells the action which playlist item
    // receives the added files.
    EXPECT_EQ(items.back()->tag(), 1);
    EXPECT_NE(options->submenu()->itemWithTitle("item1.mkv"), nullptr);
    close(*playlist);
}

TEST_F(PlaylistEntriesTest, NameShuffleAndRepeat) {
    auto playlist = menu->playlistMenu.lock();
    open(*playlist);  // no main window: the name says so, nothing is on
    EXPECT_EQ(playlist->nameMenuItem.lock()->title(), "(" + localized("State > None") + ")");
    // Even "repeat off" is unmarked here: without a main window there is no playlist whose mode
    // could be shown, which is not the same as a playlist that does not repeat.
    EXPECT_EQ(playlist->repeatOffMenuItem.lock()->state(), 0);
    close(*playlist);
    setMainWindow(window);
    fill(2);
    document->playlist()->setShuffled(true);
    document->playlist()->setRepeatMode(Playlist::RepeatMode::one);
    open(*playlist);
    EXPECT_EQ(playlist->shuffleMenuItem.lock()->state(), 1);
    // A title with a value is the item's own name, two spaces and then the value, all part of the
    // plain title.
    EXPECT_EQ(playlist->shuffleMenuItem.lock()->title(), localized("gsD-jf-w7s.title", "MainMenu") + "  " + localized("State > On"));
    EXPECT_EQ(playlist->repeatModeMenuItem.lock()->title(),
              localized("7zM-H9-rkB.title", "MainMenu") + "  " + localized("Playlist.RepeatMode.one"));
    EXPECT_EQ(playlist->repeatOffMenuItem.lock()->state(), 0);
    EXPECT_EQ(playlist->repeatAllMenuItem.lock()->state(), 0);
    EXPECT_EQ(playlist->repeatOneMenuItem.lock()->state(), 1);
    // While open, a change of the current item moves the marks right after the event.
    document->playlist()->setCurrentItem(document->playlist()->arrangedItems()[1]);
    // The update is queued on the main queue by the change, so it has to run before the marks are
    // read. The menu is neither closed nor opened again in between.
    platform::DispatchQueue::drainMain();
    const long first = playlist->entriesStart() + 1;
    for (long i = first; i < playlist->numberOfItems(); ++i) {
        auto item = playlist->itemAt(i);
        // The playlist is shuffled, so the current item was picked from arrangedItems() and the
        // tag is compared with its position there. A plain entry and its alternate share the tag,
        // so both carry the mark.
        EXPECT_EQ(item->state(), item->tag() == 1 ? 1 : 0) << i;
    }
    close(*playlist);
}

// A rebuild before the deferred fill ran: the old fill does nothing, and no entry is doubled or lost.
TEST_F(PlaylistEntriesTest, ARebuildBeforeTheDeferredFillKeepsEveryEntryOnce) {
    setMainWindow(window);
    auto playlist = menu->playlistMenu.lock();
    // 1200 is above the limit of 1000, so each rebuild below shows the placeholder and leaves its
    // entries to the main queue.
    fill(1200);
    playlist->setNeedsUpdate(PlaylistMenu::UpdateMask::items);
    playlist->applyUpdates();
    playlist->setNeedsUpdate(PlaylistMenu::UpdateMask::items);
    playlist->applyUpdates();  // a second build before the main queue runs
    platform::DispatchQueue::drainMain();
    // Two fills are waiting by now, and only the later one may add entries. If both did, there
    // would be 4800 items instead of 2400. The tags are checked as well, since a right count could
    // still hide a wrong order.
    ASSERT_EQ(entryCount(*playlist), 2 * 1200);
    for (long i = 0; i < 1200; ++i) ASSERT_EQ(playlist->itemAt(playlist->entriesStart() + 1 + 2 * i)->tag(), i);
}

// The shortcut pass after each refresh: a bound entry gets its key; the alternates the table leaves unbound keep
// their Option mask, so they appear only while Option is held.
TEST_F(PlaylistEntriesTest, AlternatesKeepTheirOptionMaskThroughTheShortcutPass) {
    setMainWindow(window);
    // A shortcut is bound by the action's name followed by the item's tag, so this key stands for
    // the first playlist entry. It has to be stored before the menu opens, because the keys are
    // handed out during that refresh.
    defaults::setUserShortcuts(*platform::UserDefaults::standard(),
                               {{"openPlaylistItem:0", Shortcut(Shortcut::commandKey, Shortcut::Event::key("1"))}});
    auto playlist = menu->playlistMenu.lock();
    fill(3);
    open(*playlist);
    const long first = playlist->entriesStart() + 1;
    EXPECT_EQ(playlist->itemAt(first)->keyEquivalent(), "1");
    EXPECT_EQ(playlist->itemAt(first)->keyEquivalentModifierMask(), Shortcut::commandKey);
    for (long i = 0; i < 3; ++i) {
        auto alternate = playlist->itemAt(first + 2 * i + 1);
        ASSERT_TRUE(alternate->isAlternate());
        // The first entry's alternate is left out: its plain partner now has a key of its own, so
        // the two no longer form an unbound pair like the others.
        if (i > 0) {
            EXPECT_EQ(alternate->keyEquivalentModifierMask(), Shortcut::optionKey) << i;
            EXPECT_EQ(alternate->keyEquivalent(), "") << i;
        }
    }
    // With no key held only the plain entries show; with Option, the alternates stand in for them.
    auto shown = playlist->displayedItems(0);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](auto& item) { return item->action() == "openPlaylistItem:"; }), 3);
    shown = playlist->displayedItems(Shortcut::optionKey);
    // Two and not three: entry 0 is bound to Command-1, so holding Option alone does not bring up
    // its alternate, while the two unbound entries are replaced by theirs.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](auto& item) { return item->isAlternate(); }), 2);
    close(*playlist);
    // The standard defaults outlive this test, so the binding is taken out again to keep it from
    // later ones.
    defaults::setUserShortcuts(*platform::UserDefaults::standard(), {});
}

}  // namespace
}  // namespace tavren::testing

namespace tavren::testing {
namespace {

// A fake window with a real player layer as its outlet, for menus that read their state from the
// layer. The layer is created with the window and is public, so a test can change it directly and
// then look at what the menu makes of it.
class LayeredWindow : public FakePlayerWindow {
public:
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return layer; }
    std::shared_ptr<PlayerLayer> layer = PlayerLayer::make();
};

// The menu shows the layer's subtitle settings only while the subtitle track is routed to that
// layer. The test therefore opens the menu once before the routing and then once for each pair of
// settings.
TEST_F(TrackSummaryTest, LetterBoxAndOSDTypeOfTheShownSubtitle) {
    auto layered = std::make_shared<LayeredWindow>();
    layered->setDocument(document);
    setMainWindow(layered);
    auto media = openMedia({std::make_shared<FakeTrack>(MediaType::video), std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip"))});
    // Index 1 is the subtitle track, as it was given second to openMedia.
    auto subtitles = media->tracksForURL(media->resources()->front().url)[1];
    auto subtitle = menu->subtitleMenu.lock();
    auto letterBox = subtitle->letterBoxMenuItem.lock();
    auto osdType = subtitle->osdTypeMenuItem.lock();
    ASSERT_TRUE(letterBox && osdType && letterBox->submenu() && osdType->submenu());
    const std::string letterBoxName = localized("9nP-j6-Cid.title", "MainMenu") + "  ";

    // Not shown in the layer: the names alone, nothing on.
    open(*subtitle);
    EXPECT_EQ(letterBox->title(), letterBoxName);
    for (auto& item : letterBox->submenu()->items()) EXPECT_EQ(item->state(), 0);
    close(*subtitle);

    // From here on the track is shown in the layer. The layer was the window's outlet before as
    // well, so it is this connection that makes the values appear.
    document->player()->addOutlet(layered->layer, subtitles);
    set("Tavren_letterBoxLineCount", int64_t(2));
    // If both styles had the same text colour, the colour check at the end of the loop would pass
    // whichever one was used.
    ASSERT_NE(MainMenu::menuBoxedTextStyles().at(1).color, MainMenu::menuEmboxedTextStyles().at(1).color);
    // The -2 row ends on the entry tagged 2, which is the line count just stored in the
    // preferences, and is the one row in the boxed colours. A layer set to 7 lines still marks the
    // entry for 3.
    struct Case {
        int lines;
        int osd;
        long on;
        bool boxed;
        long osdOn;
    } cases[] = {{-2, 0, 2, true, 0}, {3, 1, 3, false, 1}, {7, 2, 3, false, 2}};  // 7 lines are held at the menu's 3
    for (const auto& c : cases) {
        layered->layer->setLetterBoxLineCount(c.lines);
        layered->layer->setOsdType(OSDType(c.osd));
        // The layer was changed directly, so the two parts are marked as outdated by hand before
        // the menu opens and refreshes.
        subtitle->setNeedsUpdate(SubtitleMenu::UpdateMask::letterBox | SubtitleMenu::UpdateMask::osdType);
        open(*subtitle);
        for (auto& item : letterBox->submenu()->items()) EXPECT_EQ(item->state(), item->tag() == c.on ? 1 : 0) << c.lines;
        for (auto& item : osdType->submenu()->items()) EXPECT_EQ(item->state(), item->tag() == c.osdOn ? 1 : 0) << c.osd;
        // The expected value is the title of the marked entry itself, which ties the parent's
        // title to its submenu and keeps the test free of fixed words.
        const std::string value = c.on >= 0 ? letterBox->submenu()->itemWithTag(c.on)->title() : "?";
        EXPECT_EQ(letterBox->title(), letterBoxName + value);
        // The value is the title's badge: in the boxed colours at the default count, the emboxed ones away from it.
        const auto& expected = c.boxed ? MainMenu::menuBoxedTextStyles() : MainMenu::menuEmboxedTextStyles();
        ASSERT_EQ(expected.size(), 2u);
        // Style 0 belongs to the name and style 1 to the value. Both its existence and its box
        // colour are needed by the checks below, which dereference them.
        ASSERT_TRUE(expected[1].boxColor);
        const auto& title = *letterBox->attributedTitle();
        // The value comes last in the title and takes one character as a badge, so it stands at
        // length - 1.
        const auto* badge = attachmentImage(title, title.length() - 1);
        ASSERT_TRUE(badge && badge->drawer()) << c.lines;
        platform::RecordingContext context;
        (*badge->drawer())(context, platform::Rect(0, 0, badge->size().width, 16));
        auto fills = context.opsOf(platform::RecordingContext::OpKind::fillPath);
        ASSERT_EQ(fills.size(), 1u);
        // The filled path is the box behind the text, while the colour of the text itself is taken
        // from the glyph operation below.
        EXPECT_EQ(fills[0].state.fillColor, *expected[1].boxColor) << c.lines;
        EXPECT_EQ(context.texts(), (std::vector<std::string>{value}));
        auto glyphs = context.opsOf(platform::RecordingContext::OpKind::drawGlyphs);
        ASSERT_FALSE(glyphs.empty());
        EXPECT_EQ(glyphs[0].state.fillColor, expected[1].color) << c.lines;
        close(*subtitle);
    }
}

// Two items cover the two ways to fill the screen. The preferred one comes first while the screen
// is not filled, and the one in use moves to the front once it is.
TEST_F(TrackSummaryTest, FillScreenItemsFollowTheLayoutAndThePreferredType) {
    auto layered = std::make_shared<LayeredWindow>();
    layered->setDocument(document);
    setMainWindow(layered);
    auto video = menu->videoMenu.lock();
    auto first = video->fillScreen0MenuItem.lock();
    auto second = video->fillScreen1MenuItem.lock();
    ASSERT_TRUE(first && second);
    const std::string label = localized("DId-jR-I3o.title", "MainMenu");
    open(*video);
    EXPECT_EQ(first->title(), label + "  ");  // no video track in the layer: the label alone
    EXPECT_EQ(first->tag(), 0);
    EXPECT_EQ(second->tag(), 1);
    close(*video);

    auto media = openMedia({std::make_shared<FakeTrack>(MediaType::video)});
    // The loop below sets the layout on layer->video(), which needs a video track in the layer.
    layered->layer->addTrack(media->tracksForURL(media->resources()->front().url)[0]);
    const std::string crop = localized(titleKey(FillingType::crop)), stretch = localized(titleKey(FillingType::stretch));
    const std::string on = localized("State > On"), off = localized("State > Off");
    // Tag 0 goes with the preferred type and tag 1 with the other, wherever they stand. In the
    // second row stretch is preferred but aspectFill crops, so crop comes first with tag 1 and is
    // on, and stretch follows with tag 0. The zoom row counts as not filled: the preferred crop
    // stays first and off.
    struct Case {
        FillingType preferred;
        VideoLayoutType layout;
        std::string first, second;
        long firstTag, secondTag;
        int firstState;
    } cases[] = {
        {FillingType::stretch, VideoLayoutType::aspectFit, label + " (" + stretch + ")  " + off, label + " (" + crop + ")  " + off, 0, 1, 0},
        {FillingType::stretch, VideoLayoutType::aspectFill, label + " (" + crop + ")  " + on, label + " (" + stretch + ")  " + off, 1, 0, 1},
        {FillingType::crop, VideoLayoutType::resizeFill, label + " (" + stretch + ")  " + on, label + " (" + crop + ")  " + off, 1, 0, 1},
        {FillingType::crop, VideoLayoutType::zoom, label + " (" + crop + ")  " + off, label + " (" + stretch + ")  " + off, 0, 1, 0},
    };
    for (const auto& c : cases) {
        set("Tavren_fillingType", int64_t(c.preferred));
        layered->layer->video()->setLayoutType(c.layout);
        // The changes above must mark the item as outdated by themselves, as nothing here calls
        // setNeedsUpdate. Otherwise the menu would open with the titles of the previous row. The
        // check comes before the menu is opened and refreshed.
        EXPECT_TRUE(video->updateMasks() & VideoMenu::UpdateMask::fillScreen);
        open(*video);
        EXPECT_EQ(first->title(), c.first);
        EXPECT_EQ(second->title(), c.second);
        EXPECT_EQ(first->tag(), c.firstTag);
        EXPECT_EQ(second->tag(), c.secondTag);
        EXPECT_EQ(first->state(), c.firstState);
        EXPECT_EQ(second->state(), 0);
        close(*video);
    }
    set("Tavren_fillingType", int64_t(0));
}

TEST_F(TrackSummaryTest, PlaylistEntryTitlesWithTheirExternalFiles) {
    // The host's icon provider, played by the test: every file gets an icon named after it.
    platform::ImageRegistry::setFileIconProvider([](const std::filesystem::path& path, platform::Size size) {
        // The name carries the file's own name, so a title's pictures can be told apart without
        // comparing their pixels.
        return std::optional<platform::Image>(platform::Image::bitmap(int(size.width), int(size.height)).withName("icon:" + path.filename().string()));
    });
    auto item = MediaItem::make(platform::URL::fileURL(folder / "movie.mkv"));
    item->addResource(platform::URL::fileURL(folder / "movie.srt"));
    item->addResource(platform::URL::fileURL(folder / "movie.ac3"));
    // Collects the picture names in the order they stand in the title. Positions that hold
    // ordinary text have no attachment and are passed over.
    auto names = [](const platform::AttributedString& title) {
        std::vector<std::string> result;
        for (size_t i = 0; i < title.length(); ++i)
            if (auto* image = attachmentImage(title, i)) result.push_back(image->name());
        return result;
    };
    auto icons = makeMediaItemTitle(false, MainMenu::menuTextStyles(), *item);
    // The subtitle file was added first, yet the audio symbol comes first: the short form shows a
    // symbol for each kind in a fixed order. The long form below lists the files in the order they
    // were added.
    EXPECT_EQ(names(icons), (std::vector<std::string>{"icon:movie.mkv", "audio_Template", "subtitle_Template"}));
    // U+FFFC is the character that stands for an attachment in attributed text, so the plain text
    // also shows where each picture sits.
    EXPECT_EQ(icons.utf8(), "\uFFFC movie.mkv \uFFFC \uFFFC");
    auto lines = makeMediaItemTitle(true, MainMenu::menuTextStyles(), *item);
    EXPECT_EQ(lines.utf8(), "\uFFFC movie.mkv\n\uFFFC movie.srt\n\uFFFC movie.ac3");
    EXPECT_EQ(names(lines)[0], "icon:movie.mkv");
    EXPECT_EQ(externalFileKinds(*item), 2);

    // An idx file and its sub file are one entry; a sub file alone is one entry.
    auto picture = MediaItem::make(platform::URL::fileURL(folder / "film.mkv"));
    picture->addResource(platform::URL::fileURL(folder / "a.idx"));
    picture->addResource(platform::URL::fileURL(folder / "A.SUB"));
    picture->addResource(platform::URL::fileURL(folder / "b.sub"));
    EXPECT_EQ(externalFileKinds(*picture), 2);
    // The pair is matched without regard to case, a.idx with A.SUB, and the second extension is
    // shown as it was written. b.sub has no idx file of the same name and keeps a line of its own.
    // No styles are passed here, and the text comes out complete all the same.
    EXPECT_EQ(makeMediaItemTitle(true, std::nullopt, *picture).utf8(), "\uFFFC film.mkv\n\uFFFC a.idx+SUB\n\uFFFC b.sub");
    // A web address is named by its text and shows the network image.
    auto web = MediaItem::make(*platform::URL::make("https://example.invalid/v.mp4"));
    auto webTitle = makeMediaItemTitle(false, std::nullopt, *web);
    EXPECT_EQ(webTitle.utf8(), "\uFFFC https://example.invalid/v.mp4");
    EXPECT_EQ(names(webTitle), (std::vector<std::string>{platform::ImageName::network}));
    // The provider is shared by the whole process, so it is cleared to keep these test icons out
    // of later tests.
    platform::ImageRegistry::setFileIconProvider(nullptr);
}

TEST_F(TrackSummaryTest, AspectRatioOfTheMainWindowsVideo) {
    auto layered = std::make_shared<LayeredWindow>();
    layered->setDocument(document);
    setMainWindow(layered);
    // The described track supplies a natural size of 1920 × 1080 and an encoded one of 1920 ×
    // 1088, from which the ratios checked below follow.
    auto media = openMedia({std::make_shared<DescribedTrack>(MediaType::video, Codec("h264"), 0, std::nullopt)});
    layered->layer->addTrack(media->tracksForURL(media->resources()->front().url)[0]);
    auto video = menu->videoMenu.lock();
    auto item = video->aspectRatioMenuItem.lock();
    ASSERT_TRUE(item && item->submenu());
    const std::string label = localized("hpf-er-IjJ.title", "MainMenu") + "  ";
    // An entry's tag is its ratio times 100, rounded: 1.7777 gives 178 and 1.3333 gives 133. The
    // 1.7777 row also marks entry 0, as it agrees with the track's own 1920 / 1080 despite the
    // cut-off decimals, and only then is the badge boxed instead of emboxed. Ratios without a
    // familiar pair of whole numbers read as "2.35 : 1".
    struct Case {
        double ratio;
        const char* value;
        bool emboxed;
        std::vector<long> on;
    } cases[] = {{1.3333, "4 : 3", true, {133}}, {1.7777, "16 : 9", false, {0, 178}}, {2.35, "2.35 : 1", true, {235}}};
    for (const auto& c : cases) {
        layered->layer->video()->setAspectRatio(c.ratio);
        open(*video);
        EXPECT_EQ(item->title(), label + c.value);
        const auto* badge = attachmentImage(*item->attributedTitle(), item->attributedTitle()->length() - 1);
        ASSERT_TRUE(badge && badge->drawer());
        platform::RecordingContext context;
        (*badge->drawer())(context, platform::Rect(0, 0, badge->size().width, 16));
        auto glyphs = context.opsOf(platform::RecordingContext::OpKind::drawGlyphs);
        ASSERT_FALSE(glyphs.empty());
        const auto& styles = c.emboxed ? MainMenu::menuEmboxedTextStyles() : MainMenu::menuBoxedTextStyles();
        EXPECT_EQ(glyphs[0].state.fillColor, styles.at(1).color) << c.ratio;
        for (auto& entry : item->submenu()->items()) {
            if (entry->isSeparatorItem()) continue;
            // All entries are checked, not just the expected ones, so a mark left over from the
            // previous ratio is caught too.
            const bool on = std::find(c.on.begin(), c.on.end(), entry->tag()) != c.on.end();
            EXPECT_EQ(entry->state(), on ? 1 : 0) << c.ratio << " " << entry->tag();
        }
        close(*video);
    }
    // The display and stored ratios after their names; the stored one shows since the sizes differ.
    EXPECT_EQ(item->submenu()->itemAt(0)->title(), localized("AspectRatio.dar") + "  \u2015 16 : 9");
    // 1920 / 1088 is about 1.765 and is cut to the text "1.76 : 1". Both entries describe the
    // track itself, so they keep these values although the layer was last set to 2.35.
    EXPECT_EQ(item->submenu()->itemAt(1)->title(), localized("AspectRatio.sar") + "  \u2015 1.76 : 1");
    EXPECT_FALSE(item->submenu()->itemAt(1)->isHidden());
}

}  // namespace
}  // namespace tavren::testing
