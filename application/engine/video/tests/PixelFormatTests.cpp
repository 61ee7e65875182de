// Pixel format descriptions: the target format a conversion takes for each source and purpose, the pixel-buffer
// format tables, the colour attachment values, the reference luminance of HDR streams, and the image queue's
// ordering, reorder window and stepping cache.
#include <gtest/gtest.h>

#include "application/engine/video/FFImage.h"
#include "application/engine/video/PixelFormatDescription.h"
#include "application/engine/video/tests/VideoTestSupport.h"

using namespace tavren;
using namespace platform;
using P = PixelFormatConvertInfo;

namespace {

PixelFormatDescription describeFormat(PixelFormat format, int range = AVCOL_RANGE_MPEG, int trc = AVCOL_TRC_BT709,
                                int width = 1920, int height = 1080) {
    PixelFormatDescription d;
    d.pixelFormat = format;
    d.width = width;
    d.height = height;
    d.colorspace = trc == AVCOL_TRC_SMPTE2084 ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    d.colorprims = trc == AVCOL_TRC_SMPTE2084 ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    d.colortrans = trc;
    d.colorrange = range;
    return d;
}

TEST(PixelFormat, TargetFormatTable) {
    struct Row {
        PixelFormat source;
        int range;
        int trc;
        uint32_t purpose;
        PixelFormat target;
        bool toneMapped;
        bool identity;
    };
    const Row rows[] = {
        // HDR10 10-bit: 8-bit and BT.709, or kept deep with BT.709 fields.
        {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_SMPTE2084, P::eightBit | P::toneMap, AV_PIX_FMT_YUV420P, true, false},
        {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_SMPTE2084, P::toneMap, AV_PIX_FMT_P010LE, true, false},
        // 4:2:2 8-bit: full range to YUYV ('yuvf'), video range to UYVY ('2vuy').
        {AV_PIX_FMT_YUV422P, AVCOL_RANGE_JPEG, AVCOL_TRC_BT709, P::eightBit, AV_PIX_FMT_YUYV422, false, false},
        {AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, P::eightBit, AV_PIX_FMT_UYVY422, false, false},
        // NV12 and 4:4:4 always go to planar 4:2:0.
        {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, 0, AV_PIX_FMT_YUV420P, false, false},
        {AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, 0, AV_PIX_FMT_YUV420P, false, false},
        // SDR 8-bit 4:2:0 without purposes: nothing to do; an SDR source loses its tone-map purpose.
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, 0, AV_PIX_FMT_YUV420P, false, true},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, P::eightBit | P::toneMap, AV_PIX_FMT_YUV420P, false, true},
        // 10-bit 4:2:2: P010 when deep, UYVY when 8-bit.
        {AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, P::eightBit, AV_PIX_FMT_UYVY422, false, false},
        {AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, 0, AV_PIX_FMT_P010LE, false, false},
    };
    for (const auto& row : rows) {
        P info(describeFormat(row.source, row.range, row.trc), row.purpose, false);
        EXPECT_EQ(info.to.pixelFormat, row.target) << row.source << " purpose " << row.purpose;
        EXPECT_EQ(info.isIdentity, row.identity) << row.source;
        EXPECT_EQ(info.to.colortrans == AVCOL_TRC_BT709 && info.to.colorprims == AVCOL_PRI_BT709 &&
                      info.from.colortrans != AVCOL_TRC_BT709,
                  row.toneMapped)
            << row.source;
    }
    // The pixel-buffer form keeps an 8-bit source as it is (its eight-bit purpose is dropped).
    P keep(describeFormat(AV_PIX_FMT_NV12), P::eightBit, true);
    EXPECT_TRUE(keep.isIdentity);
    EXPECT_EQ(keep.purpose, 0u);
    // An invalid source is an identity that keeps only the attachment purposes.
    P invalid(PixelFormatDescription(), P::eightBit | P::attachments | P::attachmentsAlternate, false);
    EXPECT_TRUE(invalid.isIdentity);
    EXPECT_EQ(invalid.purpose, uint32_t(P::attachments | P::attachmentsAlternate));
}

TEST(PixelFormat, PixelBufferFormatsAndDepths) {
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_YUYV422, true)), "yuvf");
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_YUYV422, false)), "yuvs");
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_UYVY422, true)), "2vuy");
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_NV12, true)), "420f");
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_P010LE, false)), "x420");
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_NV20LE, true)), "xf22");
    EXPECT_EQ(fourCCString(cvPixelFormat(kPixelFormatXV2, false)), "&xv2");
    EXPECT_EQ(fourCCString(cvPixelFormat(AV_PIX_FMT_YUV420P, true)), "y420");
    EXPECT_EQ(pixelFormatFromCV(fourCC("420f")), AV_PIX_FMT_NV12);
    EXPECT_EQ(pixelFormatFromCV(fourCC("xf22")), AV_PIX_FMT_NV20LE);
    EXPECT_EQ(pixelFormatFromCV(fourCC("pf20")), kPixelFormatPF20);
    EXPECT_EQ(pixelFormatFromCV(fourCC("BGRA")), kPixelFormatNone);
    EXPECT_EQ(bitDepth(AV_PIX_FMT_NV16), 8);
    EXPECT_EQ(bitDepth(AV_PIX_FMT_P010BE), 10);
    EXPECT_EQ(bitDepth(kPixelFormatXF0), 10);
    EXPECT_EQ(bitDepth(kPixelFormatXV0), -1);
    EXPECT_EQ(bitDepth(AV_PIX_FMT_RGB24), -1);
}

TEST(PixelFormat, ColourAttachmentValues) {
    auto d = describeFormat(AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_SMPTE2084);
    EXPECT_EQ(d.transferFunction(), kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    EXPECT_EQ(d.colorPrimaries(), kCVImageBufferColorPrimaries_ITU_R_2020);
    EXPECT_EQ(d.yCbCrMatrix(), kCVImageBufferYCbCrMatrix_ITU_R_2020);
    d.colortrans = AVCOL_TRC_BT1361_ECG;  // a value outside the table: 709 unless the matrix is 240M
    EXPECT_EQ(d.transferFunction(), kCVImageBufferTransferFunction_ITU_R_709_2);
    d.colorspace = AVCOL_SPC_SMPTE240M;
    EXPECT_EQ(d.transferFunction(), kCVImageBufferTransferFunction_SMPTE_240M_1995);
    d.colorprims = AVCOL_PRI_SMPTE431;
    EXPECT_EQ(d.colorPrimaries(), kCVImageBufferColorPrimaries_DCI_P3);
    // Unspecified fields give no attachment and no colour space.
    PixelFormatDescription unspecified;
    EXPECT_FALSE(unspecified.transferFunction() || unspecified.colorPrimaries() || unspecified.yCbCrMatrix());
    EXPECT_TRUE(FFPixelBufferPool::colorAttachments(unspecified).empty());
    auto attachments = FFPixelBufferPool::colorAttachments(describeFormat(AV_PIX_FMT_YUV420P));
    EXPECT_EQ(attachments.size(), 4u);  // the three tags and the colour space they name
    EXPECT_TRUE(attachments.contains(kCVImageBufferCGColorSpaceKey));
}

TEST(PixelFormat, PixelBufferDescriptionsAndAttachmentNeeds) {
    // A decoded 'x420' buffer of a stream with nothing specified, tagged PQ: described as HDR10.
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_HEVC;
    stream->codecpar->width = 3840;
    stream->codecpar->height = 2160;
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBuffer::create(64, 64, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, nullptr, &buffer), 0);
    buffer->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                          kCVAttachmentMode_ShouldPropagate);
    auto d = PixelFormatDescription::fromPixelBuffer(*buffer, stream, 23.976f);
    EXPECT_EQ(d.pixelFormat, AV_PIX_FMT_P010LE);
    EXPECT_EQ(d.colortrans, AVCOL_TRC_SMPTE2084);
    EXPECT_EQ(d.colorspace, AVCOL_SPC_BT2020_NCL);
    EXPECT_EQ(d.colorprims, AVCOL_PRI_BT2020);
    // The reference luminance depends on the stream's transfer, not the buffer's: none here.
    EXPECT_FALSE(d.luminance);

    // HEVC HDR of phone shape: 500 nits only away from cinema rates; other codecs always.
    stream->codecpar->color_trc = AVCOL_TRC_SMPTE2084;
    EXPECT_EQ(PixelFormatDescription::fromPixelBuffer(*buffer, stream, 59.94f).luminance, 500);
    EXPECT_FALSE(PixelFormatDescription::fromPixelBuffer(*buffer, stream, 23.976f).luminance);
    EXPECT_FALSE(PixelFormatDescription::fromPixelBuffer(*buffer, stream, std::nullopt).luminance);
    stream->codecpar->codec_id = AV_CODEC_ID_AV1;
    stream->codecpar->width = 1000;
    EXPECT_EQ(PixelFormatDescription::fromPixelBuffer(*buffer, stream, 23.976f).luminance, 500);

    // Equality tells a missing luminance or tag from a present one.
    auto a = describeFormat(AV_PIX_FMT_YUV420P), b = a;
    b.luminance = 500;
    EXPECT_NE(a, b);
    b = a;
    b.tag = "hvc1";
    EXPECT_NE(a, b);

    // Attachments are needed when the buffer's tags disagree with the description, never with Dolby Vision data.
    auto sdr = describeFormat(AV_PIX_FMT_NV12);
    CVPixelBufferRef plain = videotest::grayBuffer();
    EXPECT_TRUE(PixelFormatDescription::needsColorAttachments(*plain, sdr));
    plain->setAttachments(FFPixelBufferPool::colorAttachments(sdr), kCVAttachmentMode_ShouldPropagate);
    plain->removeAttachment(kCVImageBufferCGColorSpaceKey);
    EXPECT_FALSE(PixelFormatDescription::needsColorAttachments(*plain, sdr));
    plain->setAttachment(kCVImageBufferTransferFunctionKey, 7, kCVAttachmentMode_ShouldPropagate);  // not a string
    EXPECT_TRUE(PixelFormatDescription::needsColorAttachments(*plain, sdr));
    plain->setAttachment("DolbyVisionRPUData", CFData{1, 2}, kCVAttachmentMode_ShouldPropagate);
    EXPECT_FALSE(PixelFormatDescription::needsColorAttachments(*plain, sdr));
    avformat_free_context(context);
}

TEST(PixelFormat, PoolGeometryByFormat) {
    FFPixelBufferPoolInfo uyvy(describeFormat(AV_PIX_FMT_UYVY422, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, 101, 51));
    EXPECT_EQ(fourCCString(uyvy.pixelFormat), "2vuy");
    EXPECT_EQ(uyvy.planeCount, 1);
    FFPixelBufferPoolInfo planar(describeFormat(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, 101, 51));
    EXPECT_EQ(planar.planeCount, 3);
    EXPECT_EQ(planar.width, (std::vector<int>{101, 50, 50}));
    EXPECT_EQ(planar.height, (std::vector<int>{51, 25, 25}));
    FFPixelBufferPoolInfo packed10(describeFormat(kPixelFormatP420));
    EXPECT_EQ(packed10.planeCount, 0);  // no geometry, but the attributes still name the format
    EXPECT_EQ(packed10.pixelBufferAttributes.integer(kCVPixelBufferPixelFormatTypeKey), int64_t(fourCC("p420")));
    EXPECT_EQ(planar.poolAttributes.integer(kCVPixelBufferPoolMinimumBufferCountKey), 8);
}

// ---- image queue ------------------------------------------------------------------------------------------------

std::vector<double> times(const std::vector<FFImagePtr>& images) {
    std::vector<double> t;
    for (auto& i : images) t.push_back(i->time);
    return t;
}

TEST(ImageQueue, WithoutRearrangingEveryPictureIsAvailableInArrivalOrder) {
    FFImageQueue q(false, 0, 8, 8);
    q.put(videotest::image(0.2));
    q.put(videotest::image(0.1));
    q.put(videotest::image(0.3, FFMovieState::playing, false));  // not displayed: not queued
    EXPECT_EQ(times(q.images), (std::vector<double>{0.2, 0.1}));
    EXPECT_TRUE(q.images[0]->available && q.images[1]->available);
    EXPECT_TRUE(q.caches.empty());  // no cache before stepping
}

TEST(ImageQueue, RearrangingReleasesPicturesInTimeOrder) {
    FFImageQueue q(true, 0, 8, 4);
    // Decode order I P B B: 0.0 0.3 0.1 0.2
    q.put(videotest::image(0.0, FFMovieState::playing, true, true));
    q.put(videotest::image(0.3));
    q.put(videotest::image(0.1));
    EXPECT_EQ(times(q.images), (std::vector<double>{0.0, 0.1, 0.3}));
    EXPECT_EQ(q.firstImage()->time, 0.0);  // a key frame at the end is released at once
    q.images.erase(q.images.begin());
    EXPECT_FALSE(q.firstImage());  // 0.1 waits for a later picture
    q.put(videotest::image(0.2));
    EXPECT_EQ(times(q.images), (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_TRUE(q.images[0]->available);
    EXPECT_FALSE(q.images[2]->available);
    // A full window releases its oldest picture even when it is not available.
    q.put(videotest::image(0.5));
    q.images.front()->available = false;
    ASSERT_EQ(q.images.size(), 4u);
    EXPECT_EQ(q.firstImage()->time, 0.1);
}

TEST(ImageQueue, CacheKeepsTheNewestPicturesForStepping) {
    FFImageQueue q(false, 0, 8, 3);
    q.useCache = true;
    for (double t : {0.0, 0.04, 0.08, 0.12}) q.put(videotest::image(t, FFMovieState::stepping, t != 0.08));
    EXPECT_EQ(times(q.caches), (std::vector<double>{0.04, 0.08, 0.12}));  // bounded, oldest out
    EXPECT_EQ(times(q.images), (std::vector<double>{0.0, 0.04, 0.12}));   // the non-display one only in the cache
    // Stepping back finds the neighbouring picture within half a frame and makes it the whole queue.
    auto found = q.takeCachedImage(0.09, 0.02);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->time, 0.08);
    EXPECT_EQ(times(q.images), (std::vector<double>{0.08}));
    EXPECT_FALSE(q.takeCachedImage(0.2, 0.02));
    // Leaving stepping plays on from the cached pictures after the last one shown.
    q.restoreCachedImages(0.04);
    EXPECT_EQ(times(q.images), (std::vector<double>{0.08, 0.12}));
    EXPECT_EQ(q.images[0]->mode, FFMovieState::playing);
    EXPECT_TRUE(q.images[0]->display);
    EXPECT_LE(q.caches.size(), 3u);
}

TEST(ImageQueue, DescriptionText) {
    FFImage image(nullptr, 1.5, true, false, FFMovieState::seeking);
    EXPECT_EQ(image.description(), "1.5 D:true K:false M:3");
}

}  // namespace
