#include "application/subtitles/model/SubtitleTrack.h"
#include "ModelTestSupport.h"

#include "application/media/Track.h"
#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>

using namespace tavren;
using tavren::testing::textSubtitle;
using tavren::testing::wrappedTrack;

namespace {

std::vector<std::pair<double, double>> times(const SubtitleTrack& track) {
    std::vector<std::pair<double, double>> out;
    for (const auto& s : *track.subtitles()) out.emplace_back(s.start(), s.duration());
    return out;
}

// Counts the will-change and did-change notices of "subtitles" on a Track.
struct NoticeCounter {
    explicit NoticeCounter(const std::shared_ptr<Track>& track) {
        observation = track->observe("subtitles", KVOptions::prior, [this](Observable&, const std::string&, const KVChange& c) {
            (c.isPrior ? will : did)++;
        });
    }
    std::atomic<int> will{0}, did{0};
    std::unique_ptr<KeyValueObservation> observation;
};

using Times = std::vector<std::pair<double, double>>;

}  // namespace

TEST(SubtitleTrack, AnswersAsATrackBackEnd) {
    auto [track, impl] = wrappedTrack();
    EXPECT_EQ(impl->mediaType(), MediaType::subtitle);
    EXPECT_EQ(impl->codec().id, "");
    EXPECT_EQ(impl->title(), "");
    EXPECT_EQ(impl->extraInfo(), "");
    EXPECT_FALSE(impl->isEnabled());
    EXPECT_EQ(impl->fps(), 0);
    EXPECT_TRUE(impl->preferredTransform().isIdentity());
    EXPECT_EQ(impl->owner(), track);
    impl->setEnabled(true);
    EXPECT_TRUE(track->isEnabled());
    impl->setLanguageCode(LanguageCode("kor"));
    EXPECT_EQ(impl->languageCode(), "kor");
    impl->setStringEncoding(StringEncoding::windowsCP1251);
    EXPECT_EQ(impl->stringEncoding(), rawValue(StringEncoding::windowsCP1251));
}

TEST(SubtitleTrack, AddSubtitleKeepsStartOrder) {
    struct Case {
        const char* name;
        Times before;
        std::pair<double, double> added;
        std::optional<size_t> index;
        Times after;
    };
    const Case cases[] = {
        {"empty track", {}, {10, 2}, 0, {{10, 2}}},
        {"the same range again", {{10, 2}}, {10, 2}, std::nullopt, {{10, 2}}},
        {"earlier start", {{10, 2}}, {5, 1}, 0, {{5, 1}, {10, 2}}},
        {"later start", {{10, 2}}, {12, 1}, 1, {{10, 2}, {12, 1}}},
        {"placeholder gives way", {{10, 0}, {12, 1}}, {10, 3}, 0, {{10, 3}, {12, 1}}},
        {"after equal starts", {{10, 2}, {10, 4}, {11, 1}}, {10, 3}, 2, {{10, 2}, {10, 4}, {10, 3}, {11, 1}}},
        {"same start as the last", {{10, 2}}, {10, 3}, 1, {{10, 2}, {10, 3}}},
        {"no finite start", {{10, 2}}, {std::nan(""), 1}, std::nullopt, {{10, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [track, impl] = wrappedTrack();
        std::vector<Subtitle> list;
        for (auto [s, d] : c.before) list.push_back(textSubtitle(s, d));
        impl->setSubtitles(list);
        NoticeCounter notices(track);
        EXPECT_EQ(impl->addSubtitle(textSubtitle(c.added.first, c.added.second)), c.index);
        EXPECT_EQ(times(*impl), c.after);
        EXPECT_EQ(notices.will, c.index ? 1 : 0);
        EXPECT_EQ(notices.did, c.index ? 1 : 0);
        for (const auto& s : *impl->subtitles()) EXPECT_EQ(s.track.lock(), impl);
    }
}

TEST(SubtitleTrack, EditsOutsideTheListChangeNothingAndSayNothing) {
    auto [track, impl] = wrappedTrack({{1, 1}, {2, 1}});
    NoticeCounter notices(track);
    impl->insertSubtitle(textSubtitle(9, 1), -1);
    impl->insertSubtitle(textSubtitle(9, 1), 3);
    impl->replaceSubtitle(2, textSubtitle(9, 1));
    impl->removeSubtitle(2);
    impl->removeSubtitle(-1);
    EXPECT_EQ(times(*impl), (Times{{1, 1}, {2, 1}}));
    EXPECT_EQ(notices.will + notices.did, 0);

    impl->insertSubtitle(textSubtitle(0, 1), 0);
    impl->replaceSubtitle(2, textSubtitle(3, 1));
    impl->removeSubtitle(1);
    EXPECT_EQ(times(*impl), (Times{{0, 1}, {3, 1}}));
    EXPECT_EQ(notices.will, 3);
    EXPECT_EQ(notices.did, 3);
}

TEST(SubtitleTrack, SnapshotsNeverChangeUnderTheirReader) {
    auto [track, impl] = wrappedTrack({{1, 1}});
    auto before = impl->subtitles();
    EXPECT_EQ(impl->subtitles(), before);  // no change: the same snapshot
    impl->addSubtitle(textSubtitle(2, 1));
    EXPECT_EQ(before->size(), 1u);
    EXPECT_EQ(impl->subtitles()->size(), 2u);
    auto value = track->valueForKey("subtitles");
    auto* list = std::any_cast<std::shared_ptr<const std::vector<Subtitle>>>(&value);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)->size(), 2u);
}

TEST(SubtitleTrack, FinalizeSortsSettlesAndDrops) {
    auto impl = SubtitleTrack::make();
    std::vector<Subtitle> list{textSubtitle(3, 0), textSubtitle(1, 2), textSubtitle(7, 0), textSubtitle(9, 0),
                               textSubtitle(9, 1)};
    Subtitle empty(TimeRange(Time(4), Time(1)), {});
    list.push_back(empty);
    list.push_back(textSubtitle(std::nan(""), 1));
    list.push_back(textSubtitle(5, INFINITY));
    impl->setSubtitles(list);
    impl->finalizeSubtitles();
    // A zero duration lasts until the next start (the subtitle without contents at 4 s still counts: it is dropped
    // after), the same start next keeps it at 0. Times that are not finite numbers are dropped before the sort.
    EXPECT_EQ(times(*impl), (Times{{1, 2}, {3, 1}, {7, 2}, {9, 0}, {9, 1}}));
    for (const auto& s : *impl->subtitles()) EXPECT_EQ(s.track.lock(), impl);
}

TEST(SubtitleTrack, FinalizeKeepsTheLoadOrderOfEqualStarts) {
    auto impl = SubtitleTrack::make();
    impl->setSubtitles({textSubtitle(2, 1, "b"), textSubtitle(1, 1, "a"), textSubtitle(2, 1, "c")});
    impl->finalizeSubtitles();
    std::vector<std::u16string> texts;
    for (const auto& s : *impl->subtitles()) texts.push_back(s.plainText());
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST(SubtitleTrack, DetectsTheLanguageOfItsText) {
    auto impl = SubtitleTrack::make();
    impl->setSubtitles({textSubtitle(1, 1, "오늘 날씨가 정말 좋네요."), textSubtitle(2, 1, "점심 먹고 공원에 산책하러 갈까요?"),
                        textSubtitle(3, 1, "좋아요, 돌아오는 길에 빵집에 들러요.")});
    impl->detectLanguage();
    EXPECT_EQ(impl->languageCode(), "kor");

    // Bitmaps only: nothing to read, the language stays.
    auto bitmaps = SubtitleTrack::make();
    bitmaps->setLanguageCode(LanguageCode("fra"));
    bitmaps->setSubtitles({Subtitle(TimeRange(Time(1), Time(1)), {std::make_shared<SubtitleImage>(Image::bitmap(4, 4))})});
    bitmaps->detectLanguage();
    EXPECT_EQ(bitmaps->languageCode(), "fra");
}

// Loaders add on their threads while trackers and renderers read on theirs: every reader sees a whole, ordered
// list, and every change is announced once. (Run under ThreadSanitizer as well.)
TEST(SubtitleTrack, ConcurrentLoadersAndReaders) {
    auto [track, impl] = wrappedTrack();
    NoticeCounter notices(track);
    constexpr int perWriter = 400;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w, impl = impl] {
            for (int i = 0; i < perWriter; ++i) impl->addSubtitle(textSubtitle(i * 2 + w, 1));
        });
    std::thread reader([&, impl = impl] {
        while (!done.load()) {
            auto list = impl->subtitles();
            for (size_t i = 1; i < list->size(); ++i) ASSERT_LE((*list)[i - 1].start(), (*list)[i].start());
            (void)impl->title();
        }
    });
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(impl->subtitleCount(), size_t(2 * perWriter));
    EXPECT_EQ(notices.will, 2 * perWriter);
    EXPECT_EQ(notices.did, 2 * perWriter);
}

// An observer that reads the track (as the renderers do) while a change is announced does not deadlock: the
// notices go out without the track's lock.
TEST(SubtitleTrack, ObserversMayReadTheTrackDuringANotice) {
    auto [track, impl] = wrappedTrack({{1, 1}});
    size_t seen = 0;
    auto observation = track->observe("subtitles", KVOptions::none, [&, impl = impl](Observable&, const std::string&, const KVChange&) {
        seen = impl->subtitles()->size();
        impl->setTitle("read during the notice");
    });
    impl->addSubtitle(textSubtitle(2, 1));
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(impl->title(), "read during the notice");
}

// A batch keeps what adding its subtitles one by one would keep, in the same places: equal starts, repeated time
// ranges, zero-duration placeholders, times that are not numbers, batches in any order and lists already filled.
TEST(SubtitleTrack, AddSubtitlesMatchesAddingOneByOne) {
    std::mt19937 random(7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto pick = [&](std::initializer_list<double> values) { return *(values.begin() + random() % values.size()); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto one = SubtitleTrack::make(), many = SubtitleTrack::make();
        size_t before = random() % 6;
        std::vector<Subtitle> batch;
        int label = 0;
        for (size_t i = 0; i < before + 12; ++i) {
            Subtitle s = textSubtitle(pick({0, 1, 1, 2, 3, nan, -1}), pick({0, 0, 1, 2, 5, nan}),
                                      std::to_string(label++).c_str());
            if (i < before) {
                one->addSubtitle(s);
                many->addSubtitle(s);
            } else {
                one->addSubtitle(s);
                batch.push_back(s);
            }
        }
        many->addSubtitles(batch);
        auto a = one->subtitles(), b = many->subtitles();
        ASSERT_EQ(a->size(), b->size());
        for (size_t i = 0; i < a->size(); ++i) {
            EXPECT_EQ((*a)[i].plainText(), (*b)[i].plainText()) << i;
            EXPECT_EQ((*b)[i].track.lock(), many);
        }
    }
}
