#include <gtest/gtest.h>

#include "application/foundation/VideoFilters.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;
using K = MediaItem::CodingKey;
using T = MediaItem::TrackInfo::CodingKey;

namespace {

URL url(const std::string& text) { return *URL::make(text); }

MediaItem::TrackInfo fullTrack() {
    MediaItem::TrackInfo track(3);
    track.setOption(T::windowIndexes, IndexSet{0, 1, 5});
    track.setOption(T::zoomRatio, 1.5);
    track.setOption(T::zoomCenter, Point{0.25, 0.75});
    track.setOption(T::layoutType, VideoLayoutType::resizeFill);
    track.setOption(T::aspectRatio, 1.7777);
    track.setOption(T::transform, AffineTransform{0, 1, -1, 0, 10, 20});
    track.setOption(T::deinterlacer, Deinterlacer::yadif);
    auto filter = CIFilter::make("CIColorControls");
    filter->setNumberValue("inputSaturation", 1.25);
    filter->setNumberValue("inputBrightness", -0.5);
    filter->setNumberValue("inputContrast", 2.0);
    track.setOption(T::videoEQ, VideoEQ{0, "", {filter}});
    track.setOption(T::audioDelay, -0.5);
    track.setOption(T::audioEQ, AudioEQ{3, "Rock", {5, 4, 3, 1, -1, -1, 0.5, 2.5, 3.5, 4.5}});
    track.setOption(T::audioDeviceName, std::string("Built-in Output"));
    track.setOption(T::subtitleSpeech, true);
    track.setOption(T::subtitleDelay, 1.25);
    return track;
}

}  // namespace

namespace playlisttest {
MediaItemPtr fullItem() {
    auto item = MediaItem::make(url("file:///media/Show%20S01E02.mkv"));
    item->setImplType(ImplType::ff);
    item->resources[0].options["preferredVideoQuality"] = VideoQuality::res1080p;
    item->setStringEncoding(StringEncoding::utf8, item->url());
    auto subtitle = *URL::make("Show%20S01E02.en.srt", url("file:///media/"));
    item->addResource(subtitle);
    item->setStringEncoding(static_cast<StringEncoding>(2147484705u), subtitle);
    item->setOption(K::loadsEmbeddedFonts, true);
    item->setOption(K::loadsEmbeddedSubtitles, false);
    item->setOption(K::loadsRemoteSubtitles, true);
    item->setOption(K::selectedTracks, std::vector<MediaItem::TrackInfo>{fullTrack(), MediaItem::TrackInfo(0)});
    item->setOption(K::osdType, OSDType::sideBySide);
    item->setOption(K::playTime, Time(754.25));
    return item;
}
}  // namespace playlisttest

namespace {

MediaItemPtr decodeGolden(const std::string& name) { return MediaItem::decoded(goldenBytes(name)); }

}  // namespace

TEST(MediaItemCoding, WritesTheStoredFormKeyByKey) {
    struct Case {
        const char* golden;
        MediaItemPtr item;
    };
    auto network = MediaItem::make(url("https://example.com/video.mp4?a=1"));
    network->setImplType(ImplType::qt);
    for (const Case& c : {Case{"item-full.plist", fullItem()}, Case{"item-network.plist", network}}) {
        SCOPED_TRACE(c.golden);
        expectSameKeys(c.item->encodedValue(), golden(c.golden));
    }
}

TEST(MediaItemCoding, ReadsTheStoredFormAndWritesItBackUnchanged) {
    for (const char* name : {"item-full.plist", "item-network.plist"}) {
        SCOPED_TRACE(name);
        auto item = decodeGolden(name);
        expectSameKeys(item->encodedValue(), golden(name));
    }
    auto item = decodeGolden("item-full.plist");
    ASSERT_EQ(item->resources.size(), 2u);
    EXPECT_EQ(item->url().path(), "/media/Show S01E02.mkv");
    EXPECT_EQ(item->implType(), ImplType::ff);
    EXPECT_EQ(item->preferredVideoQuality(), VideoQuality::res1080p);
    EXPECT_EQ(item->externalURLs()[0].absoluteString(), "file:///media/Show%20S01E02.en.srt");
    EXPECT_EQ(item->stringEncoding(item->externalURLs()[0]), static_cast<StringEncoding>(2147484705u));
    EXPECT_EQ(item->option<Time>(K::playTime), Time(754.25));
    EXPECT_EQ(item->option<OSDType>(K::osdType), OSDType::sideBySide);
    auto tracks = item->option<std::vector<MediaItem::TrackInfo>>(K::selectedTracks);
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 2u);
    const auto& track = (*tracks)[0];
    EXPECT_EQ(track.option<IndexSet>(T::windowIndexes), (IndexSet{0, 1, 5}));
    EXPECT_EQ(track.option<AffineTransform>(T::transform), (AffineTransform{0, 1, -1, 0, 10, 20}));
    EXPECT_EQ(track.option<VideoLayoutType>(T::layoutType), VideoLayoutType::resizeFill);
    auto eq = track.option<VideoEQ>(T::videoEQ);
    ASSERT_TRUE(eq);
    ASSERT_EQ(eq->filters.size(), 1u);
    EXPECT_EQ(CIFilterDescription(*eq->filters[0]), CIFilterDescription("CIColorControls", {1.25, -0.5, 2.0}, true));
    EXPECT_TRUE((*tracks)[1].options.empty());
}

TEST(MediaItemCoding, OldSingleWindowIndexReadsAsASetAndIsNeverWritten) {
    auto item = decodeGolden("item-legacy-track.plist");
    auto tracks = item->option<std::vector<MediaItem::TrackInfo>>(K::selectedTracks);
    ASSERT_TRUE(tracks);
    EXPECT_EQ((*tracks)[0].option<IndexSet>(T::windowIndexes), IndexSet{2});
    PlistValue encoded = item->encodedValue();
    const PlistValue* track = encoded.find("selectedTracks")->at(0);
    EXPECT_EQ(track->find("windowIndex"), nullptr);
    EXPECT_EQ(*track->find("windowIndexes"),
              PlistValue(PlistDictionary{{"indexes", PlistValue(PlistArray{PlistValue(PlistDictionary{
                                                        {"location", PlistValue(2)}, {"length", PlistValue(1)}})})}}));
    EXPECT_EQ(*track->find("subtitleDelay"), PlistValue(0.5));
}

TEST(MediaItemCoding, UnknownRawValuesAndWrongTypesReadAsUnsetWithoutFailingTheItem) {
    auto item = decodeGolden("item-invalid-values.plist");
    const auto& resource = item->resources[0];
    EXPECT_TRUE(resource.options.empty()) << "implType \"xx\", quality 480 and encoding -1 are dropped";
    for (K key : {K::loadsEmbeddedFonts, K::loadsEmbeddedSubtitles, K::osdType, K::playTime})
        EXPECT_EQ(item->options.count(key), 0u) << MediaItem::keyName(key);
    auto tracks = item->option<std::vector<MediaItem::TrackInfo>>(K::selectedTracks);
    ASSERT_TRUE(tracks);
    const auto& track = (*tracks)[0];
    EXPECT_EQ(track.id, 1);
    EXPECT_EQ(track.options.size(), 1u);
    EXPECT_EQ(track.option<double>(T::audioDelay), 0.75);

    // One track that fails (no id) drops the whole list; the rest of the item stays.
    item = decodeGolden("item-bad-tracks.plist");
    EXPECT_EQ(item->options.count(K::selectedTracks), 0u);
    EXPECT_EQ(item->option<OSDType>(K::osdType), OSDType::topAndBottom);

    // A range that ends past the largest index is refused; the old form is read instead.
    item = decodeGolden("item-huge-index-set.plist");
    tracks = item->option<std::vector<MediaItem::TrackInfo>>(K::selectedTracks);
    ASSERT_TRUE(tracks);
    EXPECT_EQ((*tracks)[0].option<IndexSet>(T::windowIndexes), IndexSet{1});
}

TEST(MediaItemCoding, FailsOnlyWithoutAUsableResourceList) {
    for (const char* name : {"item-no-resources.plist", "item-empty-resources.plist", "item-bad-url.plist"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(decodeGolden(name), DecodingError);
    }
    EXPECT_THROW(MediaItem::decoded(dataFromString("bplist00garbage")), DecodingError);
    EXPECT_THROW(MediaItem::decoded(PropertyListSerialization::write(PlistValue(PlistArray{}))), DecodingError);
}

TEST(MediaItemCoding, BookmarkIsPreferredWhenItResolvesAndTheURLIsReadOtherwise) {
    EXPECT_EQ(decodeGolden("item-bookmarked.plist")->url().absoluteString(), "file:///old/place.mkv");

    MediaItem::setBookmarkResolver([](const Data& bookmark) -> std::optional<URL> {
        if (stringFromData(bookmark) == "moved") return URL::fileURL("/new/place.mkv", false);
        return std::nullopt;
    });
    EXPECT_EQ(decodeGolden("item-bookmarked.plist")->url().absoluteString(), "file:///new/place.mkv");
    MediaItem::setBookmarkResolver([](const Data&) { return std::optional<URL>(); });
    EXPECT_EQ(decodeGolden("item-bookmarked.plist")->url().absoluteString(), "file:///old/place.mkv");
    MediaItem::setBookmarkResolver(nullptr);

    // No bookmark is written: this platform makes none.
    PlistValue encoded = decodeGolden("item-bookmarked.plist")->encodedValue();
    EXPECT_EQ(encoded.find("resources")->at(0)->find("bookmarkData"), nullptr);
}

TEST(MediaItemCoding, AnOptionOfAnotherTypeThanItsKeysIsNotWritten) {
    auto item = MediaItem::make(url("file:///m/a.mkv"));
    item->setOption(K::playTime, 3.0);
    item->setOption(K::osdType, int64_t(1));
    item->setOption(K::loadsEmbeddedFonts, 1);
    item->setOption(K::selectedTracks, std::vector<int>{1});
    item->resources[0].options["implType"] = std::string("ff");
    item->resources[0].options["preferredVideoQuality"] = int64_t(720);
    item->resources[0].options["other"] = true;
    MediaItem::TrackInfo track(4);
    track.setOption(T::zoomRatio, 1.5f);
    track.setOption(T::windowIndex, int64_t(2));
    track.setOption(T::windowIndexes, std::set<int>{1});
    track.setOption(T::subtitleSpeech, std::string("yes"));
    item->setOption(K::loadsRemoteSubtitles, false);
    MediaItem::TrackInfo good(5);
    good.setOption(T::subtitleDelay, 2.0);
    auto encoded = item->encodedValue();
    EXPECT_EQ(encoded,
              PlistValue(PlistDictionary{
                  {"resources", PlistValue(PlistArray{PlistValue(PlistDictionary{
                                    {"url", PlistValue(PlistDictionary{{"relative", PlistValue("file:///m/a.mkv")}})}})})},
                  {"loadsRemoteSubtitles", PlistValue(false)}}))
        << encoded.description();

    item->setOption(K::selectedTracks, std::vector<MediaItem::TrackInfo>{track, good});
    encoded = item->encodedValue();
    const PlistValue* tracks = encoded.find("selectedTracks");
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(*tracks->at(0), PlistValue(PlistDictionary{{"id", PlistValue(4)}}));
    EXPECT_EQ(*tracks->at(1), PlistValue(PlistDictionary{{"id", PlistValue(5)}, {"subtitleDelay", PlistValue(2.0)}}));
}

TEST(MediaItem, ResourcesAreMatchedByTextAndBase) {
    auto item = MediaItem::make(url("file:///m/Movie.mkv"));
    EXPECT_TRUE(item->externalURLs().empty());
    item->addResource(url("file:///m/Movie.mkv"));
    EXPECT_EQ(item->resources.size(), 1u) << "the media's own URL is not added";

    auto relative = *URL::make("Movie.srt", url("file:///m/"));
    item->addResource(relative);
    item->addResource(*URL::make("Movie.srt", url("file:///m/")));
    EXPECT_EQ(item->resources.size(), 2u);
    // The same location written absolutely is another resource: texts and bases are compared.
    item->addResource(url("file:///m/Movie.srt"));
    ASSERT_EQ(item->resources.size(), 3u);
    EXPECT_EQ(item->externalURLs()[0].relativeString(), "Movie.srt");

    item->setStringEncoding(StringEncoding::windowsCP1251, url("file:///m/Movie.srt"));
    EXPECT_EQ(item->stringEncoding(url("file:///m/Movie.srt")), StringEncoding::windowsCP1251);
    EXPECT_EQ(item->stringEncoding(relative), std::nullopt);
    item->setStringEncoding(StringEncoding::utf8, url("file:///elsewhere.srt"));
    EXPECT_EQ(item->stringEncoding(url("file:///elsewhere.srt")), std::nullopt);
    EXPECT_EQ(item->resources.size(), 3u);

    item->setImplType(ImplType::qt);
    EXPECT_EQ(item->implType(), ImplType::qt);
    item->setImplType(std::nullopt);
    EXPECT_EQ(item->implType(), std::nullopt);
    EXPECT_EQ(item->resources[0].options.count("implType"), 0u);
    EXPECT_EQ(std::any_cast<URL>(item->valueForKey("url")), item->url());
}

TEST(MediaItem, CopyKeepsTheItemOptionsAndDropsExternalFiles) {
    auto item = fullItem();
    auto copy = item->copy();
    EXPECT_NE(copy.get(), item.get());
    ASSERT_EQ(copy->resources.size(), 1u);
    EXPECT_EQ(copy->url(), item->url());
    EXPECT_TRUE(copy->resources[0].options.empty());
    EXPECT_EQ(copy->option<Time>(K::playTime), Time(754.25));
    EXPECT_EQ(copy->option<std::vector<MediaItem::TrackInfo>>(K::selectedTracks)->size(), 2u);
    copy->setOption(K::playTime, Time(1));
    EXPECT_EQ(item->option<Time>(K::playTime), Time(754.25)) << "the copy's table is its own";
}
