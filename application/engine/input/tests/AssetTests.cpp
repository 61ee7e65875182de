#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "MediaFixtures.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/media/Track.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"
#include "platform/graphics/Image.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {
std::shared_ptr<FFMovieAsset> openAsset(const std::string& name) {
    return FFMovieAsset::make(fileURL(mediatest::fixture(name).string()), nullptr, false);
}
double rotationDegrees(const platform::AffineTransform& t) { return std::round(std::atan2(t.b, t.a) * 180 / M_PI); }
}  // namespace

TEST(FFTrack, DescriptionsOfTheFixtures) {
    struct Case {
        const char* file;
        MediaType type;
        const char* codec;
        std::optional<std::string> tag;
        double width, height;  // natural size (video)
        double rotation;
        bool hdr;
        int channels;  // audio
    };
    const Case cases[] = {
        {"h264_aac.mp4", MediaType::video, "h264", "avc1", 320, 240, 0, false, 0},
        {"h264_aac.mp4", MediaType::audio, "aac", "mp4a", 0, 0, 0, false, 1},
        {"h264_10bit.mkv", MediaType::video, "h264", std::nullopt, 320, 240, 0, false, 0},
        {"hevc_hdr10.mp4", MediaType::video, "hevc", "hvc1", 320, 240, 0, true, 0},
        {"vp9_opus.webm", MediaType::video, "vp9", std::nullopt, 320, 240, 0, false, 0},
        {"vp9_opus.webm", MediaType::audio, "opus", std::nullopt, 0, 0, 0, false, 1},
        {"ac3.ac3", MediaType::audio, "ac3", std::nullopt, 0, 0, 0, false, 2},
        {"eac3.eac3", MediaType::audio, "eac3", std::nullopt, 0, 0, 0, false, 2},
        {"dts.dts", MediaType::audio, "dts", std::nullopt, 0, 0, 0, false, 2},
        {"aac_51.m4a", MediaType::audio, "aac", "mp4a", 0, 0, 0, false, 6},
        {"mjpeg.avi", MediaType::video, "mjpeg", "MJPG", 320, 240, 0, false, 0},
        {"mpeg2_interlaced.ts", MediaType::video, "mpeg2video", std::nullopt, 720, 576, 0, false, 0},
        {"rotated.mp4", MediaType::video, "h264", "avc1", 320, 240, 90, false, 0},
        {"anamorphic.mp4", MediaType::video, "h264", "avc1", 768, 576, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!mediatest::haveFixture(c.file)) GTEST_FAIL() << "fixture missing: " << c.file;
        auto asset = openAsset(c.file);
        ASSERT_TRUE(asset);
        std::shared_ptr<FFTrack> track;
        for (const auto& t : asset->tracks())
            if (t->mediaType() == c.type) track = t;
        ASSERT_TRUE(track);
        EXPECT_EQ(track->codec().id, c.codec);
        EXPECT_EQ(track->codec().tag, c.tag);
        if (c.type == MediaType::video) {
            EXPECT_EQ(track->naturalSize().width, c.width);
            EXPECT_EQ(track->naturalSize().height, c.height);
            EXPECT_EQ(rotationDegrees(track->preferredTransform()), c.rotation);
            EXPECT_EQ(track->isHDR(), c.hdr);
            EXPECT_FALSE(track->isDolbyVision());
            EXPECT_GT(track->fps(), 0);
            EXPECT_EQ(track->audioChannels(), 0);  // a video track has no channel count
            EXPECT_EQ(track->preferredVolume(), 0);
        } else {
            EXPECT_EQ(track->audioChannels(), c.channels);
            EXPECT_GT(track->audioSampleRate(), 0);
            EXPECT_EQ(track->preferredVolume(), 1.0f);
            EXPECT_EQ(track->naturalSize(), platform::Size{});
        }
        EXPECT_TRUE(track->isEmbedded());
    }
}

TEST(FFMovieAsset, TracksLanguagesMainTracksAndChapters) {
    REQUIRE_FIXTURE("multi.mkv");
    auto asset = openAsset("multi.mkv");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->title(), "Multi Track Sample");
    EXPECT_EQ(asset->formatType(), "matroska,webm");
    ASSERT_EQ(asset->tracks().size(), 3u);  // subtitle and attachment streams give no track
    auto tracks = asset->tracks();
    EXPECT_EQ(tracks[0]->mediaType(), MediaType::video);
    EXPECT_EQ(tracks[1]->languageCode(), "eng");
    EXPECT_EQ(tracks[1]->title(), "English");
    EXPECT_EQ(tracks[2]->languageCode(), "kor");
    // The default-flagged second audio stream is the main audio track; the others stay off.
    EXPECT_EQ(asset->mainAudioTrack(), tracks[2]);
    EXPECT_EQ(asset->mainVideoTrack(), tracks[0]);
    EXPECT_TRUE(tracks[0]->isEnabled());
    EXPECT_FALSE(tracks[1]->isEnabled());
    EXPECT_TRUE(tracks[2]->isEnabled());
    EXPECT_FALSE(asset->isAudioFile());
    EXPECT_EQ(asset->mainTrack(), tracks[0]);
    ASSERT_EQ(asset->chapters().size(), 2u);
    EXPECT_EQ(asset->chapters()[0].name, "Opening");
    EXPECT_EQ(asset->chapters()[0].time, Time(0));
    EXPECT_EQ(asset->chapters()[1].name, "Ending");
    EXPECT_EQ(asset->chapters()[1].time, Time(1));
    EXPECT_EQ(asset->encoder().value_or("").rfind("Lavf", 0), 0u);
    EXPECT_NEAR(asset->duration(), 2.0, 0.1);
    EXPECT_FALSE(asset->isLive());
    EXPECT_FALSE(asset->slowMotion());
    // Without the cache, both range lists cover the whole media.
    ASSERT_EQ(asset->loadedRanges().size(), 1u);
    EXPECT_EQ(asset->loadedRanges()[0], TimeRange(Time(0), Time(asset->duration())));
    EXPECT_EQ(asset->seekableRanges(), asset->loadedRanges());
    EXPECT_GT(asset->fileSize(), 0);
}

TEST(FFMovieAsset, CoverArtMakesAnAudioFile) {
    REQUIRE_FIXTURE("cover.mp3");
    auto asset = openAsset("cover.mp3");
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->isAudioFile());
    ASSERT_TRUE(asset->mainVideoTrack());
    EXPECT_TRUE(asset->mainVideoTrack()->isAttachedPicture());
    EXPECT_EQ(asset->mainTrack(), asset->mainAudioTrack());
    auto image = asset->mainVideoTrack()->attachedPicture();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide(), 200);
    EXPECT_EQ(asset->mainVideoTrack()->naturalSize(), (platform::Size{200, 200}));
    EXPECT_FALSE(asset->mainAudioTrack()->attachedPicture());
    EXPECT_FALSE(asset->slowMotion());
    EXPECT_EQ(asset->title(), "Cover Song");
}

TEST(FFMovieAsset, TitleArtistAndAlbumComeFromEachContainersTags) {
    struct Case {
        const char* file;
        const char* title;
        const char* artist;
        const char* album;
    };
    const Case cases[] = {
        {"tagged.mp3", "Loop Song", "The Fixtures", "Loopback Sessions"},  // ID3 frames
        {"tagged.ogg", "", "The Fixtures", "Loopback Sessions"},           // comments of the audio stream
        {"tagged.mkv", "Loop Film", "The Fixtures", "Loopback Sessions"},  // the album artist stands in
        {"cover.mp3", "Cover Song", "", ""},
        {"h264_aac.mp4", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_FIXTURE(c.file);
        auto asset = openAsset(c.file);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->title(), c.title);
        EXPECT_EQ(asset->artist(), c.artist);
        EXPECT_EQ(asset->album(), c.album);
        // The back end hands the same to the player.
        auto media = FFMedia::make(fileURL(mediatest::fixture(c.file).string()), MediaOptions{});
        ASSERT_TRUE(media);
        EXPECT_EQ(media->artist(), c.artist);
        EXPECT_EQ(media->album(), c.album);
    }
}

TEST(FFMovieAsset, StartTimeIsCorrectedToTheMainStreams) {
    REQUIRE_FIXTURE("start_offset.mkv");
    auto asset = openAsset("start_offset.mkv");
    ASSERT_TRUE(asset);
    // The container starts with its subtitle at 2.5 s; audio starts at about 2.98 s, video at 3 s.
    EXPECT_NEAR(asset->startTime(), 2.5, 0.01);
    EXPECT_NEAR(asset->formatContext()->startTime(), 2.979, 0.01);
    // A container whose streams start together is left alone.
    REQUIRE_FIXTURE("mpeg2_interlaced.ts");
    auto ts = openAsset("mpeg2_interlaced.ts");
    EXPECT_DOUBLE_EQ(ts->formatContext()->startTime(), ts->startTime());
}

TEST(FFMovieAsset, HighFrameRateClipsGetASlowMotionSection) {
    REQUIRE_FIXTURE("hfr_240.mp4");
    auto asset = openAsset("hfr_240.mp4");
    ASSERT_TRUE(asset);
    EXPECT_NEAR(asset->fps(), 240, 0.5);
    ASSERT_TRUE(asset->slowMotion());
    EXPECT_NEAR(asset->slowMotion()->rate, 0.125, 1e-3);
    ASSERT_TRUE(asset->slowMotion()->range);
    EXPECT_NEAR(asset->slowMotion()->range->start.seconds, asset->duration() / 3, 1e-9);
}

TEST(FFMovieAsset, ExternalAudioFiles) {
    REQUIRE_FIXTURE("rotated.mp4");
    REQUIRE_FIXTURE("ac3.ac3");
    const auto folder = testsupport::makeTempDir("external");
    std::filesystem::copy_file(mediatest::fixture("ac3.ac3"), folder / "Movie.kor.ac3");
    auto silent = openAsset("rotated.mp4");
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->mainAudioTrack());
    auto added = silent->addExternalFile(fileURL((folder / "Movie.kor.ac3").string()));
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 1u);
    EXPECT_EQ(silent->mainAudioTrack(), added->front());
    EXPECT_TRUE(added->front()->isEnabled());
    EXPECT_FALSE(added->front()->isEmbedded());
    EXPECT_EQ(added->front()->languageCode(), "kor");
    EXPECT_EQ(silent->tracks().size(), 2u);
    EXPECT_EQ(silent->additionalFormatContexts().size(), 1u);

    REQUIRE_FIXTURE("h264_aac.mp4");
    auto withAudio = openAsset("h264_aac.mp4");
    auto second = withAudio->addExternalFile(fileURL((folder / "Movie.kor.ac3").string()));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->front()->isEnabled());
    EXPECT_NE(withAudio->mainAudioTrack(), second->front());
    EXPECT_FALSE(withAudio->addExternalFile(fileURL((folder / "none.ac3").string())));
    EXPECT_EQ(withAudio->tracks().size(), 3u);
}

TEST(FFMedia, OpensFilesAndRefusesWhatIsNotMedia) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto media = FFMedia::make(fileURL(mediatest::fixture("h264_aac.mp4").string()), {});
    EXPECT_TRUE(media->isFFmpegBased());
    EXPECT_EQ(media->tracks().size(), 2u);
    EXPECT_NEAR(media->duration(), 2.0, 0.1);
    EXPECT_FALSE(media->preferredRate());
    EXPECT_GT(media->bitRate(), 0);
    // A Track wrapping an FFTrack leaves the track alone.
    auto track = Track::make(media->tracks()[0]);
    EXPECT_TRUE(track->isEnabled());

    // What is not media is refused with the reason, in FFmpeg's words for the log.
    using Kind = BackEndError::Kind;
    const struct {
        std::filesystem::path path;
        Kind kind;
        bool isFixture = true;
    } refused[] = {
        {mediatest::fixture("random.bin"), Kind::unrecognised},
        {"/no/such/movie.mkv", Kind::missing, false},
        // A header that names tracks, and no frame after it: nothing to show, never a black window.
        {testsupport::fixture("playback/no_frame.mkv"), Kind::nothingToPlay},
        // Sample tables with no entry: tracks with nothing in them.
        {testsupport::fixture("playback/no_samples.mp4"), Kind::nothingToPlay},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.string());
        if (c.isFixture) { ASSERT_TRUE(std::filesystem::exists(c.path)) << "fixture missing (scripts/make-fixtures.sh)"; }
        try {
            FFMedia::make(fileURL(c.path.string()), {});
            ADD_FAILURE() << "opened";
        } catch (const BackEndError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind("FFmpeg: ", 0), 0u) << error.what();
        }
    }
    // A download that stopped after 64 KiB still holds pictures: it opens.
    const auto cut = testsupport::fixture("playback/cut_64k.mkv");
    ASSERT_TRUE(std::filesystem::exists(cut)) << "fixture missing (scripts/make-fixtures.sh)";
    EXPECT_NO_THROW(FFMedia::make(fileURL(cut.string()), {}));
}

TEST(FFMedia, ErrorCodesAreSortedByWhatWentWrong) {
    using Kind = BackEndError::Kind;
    const std::pair<int, Kind> cases[] = {
        {AVERROR(ENOENT), Kind::missing},          {AVERROR(EACCES), Kind::notPermitted},
        {AVERROR(ECONNREFUSED), Kind::refused},    {AVERROR(ETIMEDOUT), Kind::timedOut},
        {AVERROR_EXIT, Kind::cancelled},           {AVERROR_HTTP_NOT_FOUND, Kind::notFoundOnServer},
        {AVERROR_HTTP_FORBIDDEN, Kind::forbidden}, {AVERROR_HTTP_SERVER_ERROR, Kind::serverFailed},
        {AVERROR_INVALIDDATA, Kind::unrecognised}, {AVERROR_DECODER_NOT_FOUND, Kind::noDecoder},
        {AVERROR(EHOSTUNREACH), Kind::unreachable}, {AVERROR(ENOMEM), Kind::other},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(FFMedia::errorKind(code), kind) << code;
    // Over the network, a read that fails while opening is a server that cannot be reached (a name that does not
    // resolve, a connection lost), never a damaged file.
    EXPECT_EQ(FFMedia::errorKind(AVERROR(EIO), true), Kind::unreachable);
    EXPECT_EQ(FFMedia::errorKind(AVERROR(EIO), false), Kind::damaged);
    EXPECT_EQ(FFMedia::errorKind(AVERROR(ECONNREFUSED), true), Kind::refused);
}

TEST(FFMedia, NetworkURLsUseTheCache) {
    EXPECT_FALSE(FFMedia::usesCache(url("file:///a.mkv")));
    EXPECT_FALSE(FFMedia::usesCache(url("/a.mkv")));
    EXPECT_TRUE(FFMedia::usesCache(url("http://h/a.mkv")));
    EXPECT_TRUE(FFMedia::usesCache(url("https://h/a.mkv")));
    EXPECT_TRUE(FFMedia::usesCache(url("ftp://h/a.mkv")));
    EXPECT_TRUE(FFMedia::usesCache(url("tavren-internal://id/a.mkv")));
}

TEST(FFMovieAsset, ACacheContextReportsItsLoadedRanges) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    // A stand-in cache context over a plain one.
    class FakeCache : public FFCacheFormatContextProtocol {
    public:
        explicit FakeCache(std::shared_ptr<FFFormatContext> inner) : inner(std::move(inner)) {}
        AVFormatContext* avFormatContext() const override { return inner->avFormatContext(); }
        const std::vector<AVStream*>& streams() const override { return inner->streams(); }
        double startTime() const override { return inner->startTime(); }
        std::shared_ptr<FFFrame> readFrame(FFReadStatus& s) override { return inner->readFrame(s); }
        void setStartTime(double t) override { inner->setStartTime(t); }
        void setLoadedRangeHandler(std::function<void(const std::vector<TimeRange>&)> h) override { handler = h; }
        void setMainStreamId(std::optional<int> id) override { mainStream = id; }
        std::shared_ptr<FFFormatContext> inner;
        std::function<void(const std::vector<TimeRange>&)> handler;
        std::optional<int> mainStream;
    };
    std::shared_ptr<FakeCache> cache;
    FFMovieAsset::setCacheContextFactory([&](const platform::URL& url, const MediaOptions* info) {
        cache = std::make_shared<FakeCache>(FFFormatContext::make(url, info));
        return cache;
    });
    auto asset = FFMovieAsset::make(url(mediatest::fixture("h264_aac.mp4").string()), nullptr, true);
    FFMovieAsset::setCacheContextFactory(nullptr);
    ASSERT_TRUE(asset && cache);
    EXPECT_EQ(cache->mainStream, 0);
    EXPECT_TRUE(asset->loadedRanges().empty());
    int told = 0;
    asset->setLoadedRangeHandler([&] { ++told; });
    cache->handler({TimeRange(Time(0), Time(0.5))});
    EXPECT_EQ(told, 1);
    EXPECT_EQ(asset->loadedRanges(), (std::vector<TimeRange>{TimeRange(Time(0), Time(0.5))}));
    asset.reset();
    cache->handler({});  // the asset is gone: nothing happens
}
