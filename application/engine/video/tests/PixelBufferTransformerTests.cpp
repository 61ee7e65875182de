// The pixel-buffer transformer: plain transfers, the tone-map methods, the version gate of the transfer session's
// tone mapping, and the HDR10 fixture against ffmpeg's own zscale/tonemap chain.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "application/engine/video/PixelBufferTransformer.h"
#include "application/engine/video/tests/VideoTestSupport.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/testsupport/OperatingSystemVersionTestAccess.h"

// The process environment, which run() hands on to the program it starts; POSIX leaves its
// declaration to the program that uses it.
extern char** environ;

using namespace tavren;
using namespace platform;

namespace {

// Puts the version gate back to the product's answer when a test ends.
struct VersionGate {
    // The override has to be in place before a transformer is built: the tests check toneMapper
    // straight after construction, before any transfer.
    explicit VersionGate(OperatingSystemVersion version) { OperatingSystemVersionTestAccess::setVersion(version); }
    // Dropping the override in the destructor also covers a failed ASSERT, which returns from the
    // test early, so a later test does not inherit the version.
    ~VersionGate() { OperatingSystemVersionTestAccess::setVersion(std::nullopt); }
};

// The check is an EXPECT because an ASSERT can only be used in a function returning void. A failed
// creation is therefore recorded while the caller carries on.
CVPixelBufferRef makeBuffer(int width, int height, OSType format) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBuffer::create(width, height, format, nullptr, &buffer), kCVReturnSuccess);
    return buffer;
}

// Fills a 4:2:0 bi-planar buffer (8 or 10 bits) with four flat quadrants of luma (top left, top right, bottom left,
// bottom right) in 10-bit steps and neutral chroma.
void fillQuadrants(CVPixelBuffer& buffer, const int luma[4]) {
    const bool deep = buffer.layout().bitsPerComponent > 8;
    auto put = [&](uint8_t* p, int value10) {
        if (deep) {
            // Ten-bit samples sit in the upper bits of a 16-bit word: 200 becomes 200 << 6 =
            // 0x3200, stored as 0x00 then 0x32. Writing the bytes one by one keeps the
            // little-endian order on any host.
            const uint16_t v = uint16_t(value10 << 6);
            p[0] = uint8_t(v & 0xff), p[1] = uint8_t(v >> 8);
        } else {
            // Eight-bit samples drop the two lowest bits, so the same luma table serves both
            // depths: 200 becomes 50 and 800 becomes 200.
            p[0] = uint8_t(value10 >> 2);
        }
    };
    const int bytes = deep ? 2 : 1;
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x) {
            // The lower half adds 2 and the right half adds 1. In a 64x48 buffer, (40, 10) gives
            // 1, the top right, and (10, 30) gives 2, the bottom left.
            const int q = (y >= buffer.height() / 2 ? 2 : 0) + (x >= buffer.width() / 2 ? 1 : 0);
            put(buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRowOfPlane(0) + x * bytes, luma[q]);
        }
    // The chroma plane interleaves two components, so a row holds twice widthOfPlane(1) samples.
    // The value 512 is the 10-bit midpoint and becomes 128 in an 8-bit buffer, which means no
    // colour.
    for (int y = 0; y < buffer.heightOfPlane(1); ++y)
        for (int x = 0; x < buffer.widthOfPlane(1) * 2; ++x)
            put(buffer.baseAddressOfPlane(1) + y * buffer.bytesPerRowOfPlane(1) + x * bytes, 512);
}

// The result is in the buffer's own scale, not in 10-bit steps: a sample written as 200 reads back
// as 200 from a 10-bit buffer but as 50 from an 8-bit one. The deep branch undoes the shift made
// in fillQuadrants.
int lumaAt(const CVPixelBuffer& buffer, int x, int y) {
    const uint8_t* p = buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRowOfPlane(0);
    return buffer.layout().bitsPerComponent > 8 ? ((p[2 * x] | (p[2 * x + 1] << 8)) >> 6) : p[x];
}

// Only the tags change here, not the samples. They are set to propagate, which is what lets the
// plain transfer test expect them on its destination.
void tagHDR10(CVPixelBuffer& buffer) {
    buffer.setAttachment(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_2020,
                         kCVAttachmentMode_ShouldPropagate);
    buffer.setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                         kCVAttachmentMode_ShouldPropagate);
    buffer.setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_2020,
                         kCVAttachmentMode_ShouldPropagate);
}

CVPixelBufferRef hdrQuadrants(int width, int height) {
    auto source = makeBuffer(width, height, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    // The values rise from quadrant to quadrant, so a test can check that tone mapping keeps their
    // order without knowing the exact results.
    const int luma[4] = {200, 400, 600, 800};
    fillQuadrants(*source, luma);
    tagHDR10(*source);
    return source;
}

// A missing attachment and one that is not a string give two different texts, so a failed
// comparison shows which case occurred and nothing absent is dereferenced.
std::string attachmentText(const CVPixelBuffer& buffer, const std::string& key) {
    auto value = buffer.attachment(key);
    if (!value) return "(none)";
    auto* text = value->get<std::string>();
    return text ? *text : "(not text)";
}

// Runs a program to its end; its exit status, -1 when it cannot start.
int run(const std::vector<std::string>& argv) {
    // The pointers are borrowed from argv, which outlives the call. The array must end with a null
    // pointer, and the cast is needed because posix_spawnp takes non-const strings.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // The program is looked up on PATH and no shell is involved, so arguments such as ffmpeg's
    // filter chain need no quoting. Failure comes back as a non-zero return value.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // Waiting here guarantees that the program has finished with its output file before the caller
    // reads it. A program ended by a signal has no exit status and also yields -1.
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes hold the planes back to back without padding, while the buffer's rows may be longer
// than the picture. Hence the copy goes row by row, with offset running on from one plane into the
// next.
void loadPacked(CVPixelBuffer& buffer, const std::vector<uint8_t>& bytes) {
    size_t offset = 0;
    const auto& layout = buffer.layout();
    for (size_t i = 0; i < layout.planes.size(); ++i) {
        const size_t row = size_t(buffer.widthOfPlane(i)) * size_t(layout.planes[i].bytesPerPixel);
        for (int y = 0; y < buffer.heightOfPlane(i); ++y, offset += row) {
            // Checked before the copy, so too short a file fails the test instead of being read
            // past its end.
            ASSERT_LE(offset + row, bytes.size());
            std::memcpy(buffer.baseAddressOfPlane(i) + size_t(y) * buffer.bytesPerRowOfPlane(i), &bytes[offset], row);
        }
    }
}

}  // namespace

TEST(PixelBufferTransformer, OffScalesConvertsAndKeepsTheSourceAttachments) {
    auto source = hdrQuadrants(64, 48);
    // The counterpart to the HDR10 tags: it is marked not to propagate, so its absence at the end
    // shows that the transfer honours the mode rather than copying everything.
    source->setAttachment("TavrenNotPropagated", "x", kCVAttachmentMode_ShouldNotPropagate);
    PixelBufferTransformer transformer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::off, 64, 48, 32,
                                       24);
    EXPECT_FALSE(transformer.toneMapper);
    EXPECT_FALSE(transformer.outputColorMetadata);
    auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    transformer.transfer(source, *destination);
    // Scaled and brought to 8 bits, the values left as they were (no tone mapping).
    const std::pair<std::pair<int, int>, int> probes[] = {
        {{8, 6}, 50}, {{24, 6}, 100}, {{8, 18}, 150}, {{24, 18}, 200}};
    // The probes are the quadrant centres of the 32x24 output, away from the edges where scaling
    // blends neighbours. Expected values are the 10-bit ones divided by four, for example 400 to
    // 100, with 2 steps of tolerance.
    for (const auto& [at, expected] : probes) EXPECT_NEAR(lumaAt(*destination, at.first, at.second), expected, 2);
    // The samples are still PQ coded after a plain transfer, so the destination has to keep saying
    // so.
    EXPECT_EQ(attachmentText(*destination, kCVImageBufferTransferFunctionKey),
              kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    EXPECT_EQ(attachmentText(*destination, kCVImageBufferColorPrimariesKey), kCVImageBufferColorPrimaries_ITU_R_2020);
    EXPECT_EQ(attachmentText(*destination, kCVImageBufferYCbCrMatrixKey), kCVImageBufferYCbCrMatrix_ITU_R_2020);
    EXPECT_FALSE(destination->attachment("TavrenNotPropagated"));
}

TEST(PixelBufferTransformer, VideoToolboxBelowItsVersionActsAsOff) {
    auto source = hdrQuadrants(64, 48);
    // The plain transfer's bytes are the baseline for both version blocks: the older version must
    // reproduce them exactly and the newer one must not.
    std::vector<uint8_t> offBytes;
    {
        PixelBufferTransformer off(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::off, 64, 48, 32, 24);
        auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        off.transfer(source, *destination);
        offBytes = videotest::packedPlanes(*destination);
    }
    {
        // Declared before the transformer, and just below the 13.0 that the next block uses.
        VersionGate gate({12, 6, 0});
        PixelBufferTransformer old(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::videoToolbox, 64, 48,
                                   32, 24);
        EXPECT_FALSE(old.toneMapper);
        EXPECT_FALSE(old.outputColorMetadata);
        auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        old.transfer(source, *destination);
        EXPECT_EQ(videotest::packedPlanes(*destination), offBytes);
        EXPECT_EQ(attachmentText(*destination, kCVImageBufferTransferFunctionKey),
                  kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    }
    {
        VersionGate gate({13, 0, 0});
        PixelBufferTransformer current(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::videoToolbox, 64,
                                       48, 32, 24);
        EXPECT_TRUE(current.toneMapper);
        // An ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(current.outputColorMetadata);
        EXPECT_EQ(current.outputColorMetadata->avTransfer, 1);
        auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        current.transfer(source, *destination);
        EXPECT_NE(videotest::packedPlanes(*destination), offBytes);  // tone-mapped, not merely scaled
    }
    // The product answers the newest version: the tone mapper is made.
    EXPECT_TRUE(isOperatingSystemAtLeastVersion({13, 0, 0}));
}

TEST(PixelBufferTransformer, ToneMappedDestinationsCarryBT709Attachments) {
    for (auto method : {ToneMapMethod::videoToolbox, ToneMapMethod::coreImage}) {
        SCOPED_TRACE(rawValue(method));
        auto source = hdrQuadrants(64, 48);
        PixelBufferTransformer transformer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, method, 64, 48, 32, 24);
        ASSERT_TRUE(transformer.toneMapper);
        auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        tagHDR10(*destination);  // left over from an earlier picture
        transformer.transfer(source, *destination);
        // With PQ and BT.2020 tags already on the destination, these checks pass only if the
        // transfer replaces existing values; filling in missing ones would not be enough.
        EXPECT_EQ(attachmentText(*destination, kCVImageBufferColorPrimariesKey),
                  kCVImageBufferColorPrimaries_ITU_R_709_2);
        EXPECT_EQ(attachmentText(*destination, kCVImageBufferTransferFunctionKey),
                  kCVImageBufferTransferFunction_ITU_R_709_2);
        EXPECT_EQ(attachmentText(*destination, kCVImageBufferYCbCrMatrixKey), kCVImageBufferYCbCrMatrix_ITU_R_709_2);
        EXPECT_TRUE(destination->attachment(kCVImageBufferCGColorSpaceKey));
        // The quadrants keep their order of brightness.
        EXPECT_LT(lumaAt(*destination, 8, 6), lumaAt(*destination, 24, 6));
        // Row 6 lies in the upper half and row 18 in the lower, so this compares the top right
        // (600 would be next after 400) with the bottom left.
        EXPECT_LT(lumaAt(*destination, 24, 6), lumaAt(*destination, 8, 18));
        EXPECT_LT(lumaAt(*destination, 8, 18), lumaAt(*destination, 24, 18));
    }
}

TEST(PixelBufferTransformer, CoreImageWithoutASourceSizeRendersUnscaled) {
    auto source = hdrQuadrants(64, 48);
    // The same picture at full size, for the values each quadrant takes.
    PixelBufferTransformer full(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::coreImage, 64, 48, 64,
                                48);
    auto reference = makeBuffer(64, 48, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    // The expected value comes from the same tone mapping at full size, so this test pins down
    // which part of the picture is drawn and leaves the curve itself to the fixture test.
    full.transfer(source, *reference);

    // A source size of 0x0 gives no scale to work out. The 32x24 output is exactly one quadrant of
    // the 64x48 source, so the whole destination should be one flat value.
    PixelBufferTransformer unscaled(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::coreImage, 0, 0, 32,
                                    24);
    auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    unscaled.transfer(source, *destination);
    // The output bounds start at the picture's lower-left corner (y up): they hold the bottom-left quadrant at its
    // own size.
    for (int y = 2; y < 22; y += 5)
        for (int x = 2; x < 30; x += 5)
            EXPECT_NEAR(lumaAt(*destination, x, y), lumaAt(*reference, 16, 36), 2) << x << "," << y;
    // Guards the loop above: if the bottom-left and top-left quadrants mapped to nearly the same
    // luma, drawing the wrong corner would go unnoticed.
    EXPECT_GT(std::abs(lumaAt(*reference, 16, 36) - lumaAt(*reference, 16, 12)), 10);
}

TEST(PixelBufferTransformer, HDR10FixtureThroughCoreImageMatchesFFmpegsToneMap) {
    const auto fixture = testsupport::fixture("media/hevc_hdr10.mp4");
    ASSERT_TRUE(std::filesystem::exists(fixture)) << "fixture missing: " << fixture;
    // The process id keeps test processes running at the same time from overwriting one another's
    // files.
    const auto folder = std::filesystem::path(testing::TempDir()) / ("tonemap-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto sourcePath = folder / "source.yuv";
    // The first frame is written as p010le, whose two planes of 16-bit little-endian words match
    // the 10-bit bi-planar buffer that loadPacked fills.
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", fixture.string(), "-frames:v", "1", "-f",
                   "rawvideo", "-pix_fmt", "p010le", sourcePath.string()}),
              0);
    videotest::DecodedFile decoded(fixture, 1);
    ASSERT_TRUE(decoded.stream);
    const int width = decoded.stream->codecpar->width, height = decoded.stream->codecpar->height;
    auto source = makeBuffer(width, height, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    loadPacked(*source, videotest::readBytes(sourcePath));
    // A raw file carries no colour information, so the tags are put on by hand.
    tagHDR10(*source);

    // At the picture's size and scaled to half of it.
    for (int divisor : {1, 2}) {
        const int w = width / divisor, h = height / divisor;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto referencePath = folder / ("reference-" + std::to_string(w) + ".yuv");
        // The reference chain goes to linear light with 100 nits as nominal peak, converts the
        // primaries in float RGB, applies the Hable curve without desaturation, and then encodes
        // as limited-range BT.709 at the target size. The nv12 output has the same plane order as
        // the destination.
        ASSERT_EQ(
            run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", fixture.string(), "-frames:v", "1", "-vf",
                 "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                 "zscale=t=bt709:m=bt709:r=tv:w=" +
                     std::to_string(w) + ":h=" + std::to_string(h) + ",format=nv12",
                 "-f", "rawvideo", referencePath.string()}),
            0);
        const auto reference = videotest::readBytes(referencePath);
        PixelBufferTransformer transformer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::coreImage,
                                           width, height, w, h);
        auto destination = makeBuffer(w, h, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        transformer.transfer(source, *destination);
        const auto produced = videotest::packedPlanes(*destination);
        // The two byte arrays are compared position by position, so their sizes have to agree
        // first.
        ASSERT_EQ(produced.size(), reference.size());
        EXPECT_GE(videotest::psnr(produced, reference), 35.0);
        // Not the picture merely copied to 8 bits: tone mapping moved it.
        PixelBufferTransformer off(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::off, width, height,
                                   w, h);
        auto plain = makeBuffer(w, h, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        off.transfer(source, *plain);
        // Together with the 35 dB floor above, this ceiling shows that the reference can tell the
        // two apart: a picture that was only scaled and cut to 8 bits cannot satisfy both.
        EXPECT_LT(videotest::psnr(videotest::packedPlanes(*plain), reference), 30.0);
    }
    std::filesystem::remove_all(folder);
}

TEST(PixelBufferTransformer, AFailingRenderThrowsInsteadOfLeavingTheDestination) {
    auto source = hdrQuadrants(64, 48);
    // A destination format the render cannot produce: the transfer fails and says so.
    for (auto method : {ToneMapMethod::coreImage, ToneMapMethod::videoToolbox, ToneMapMethod::off}) {
        SCOPED_TRACE(rawValue(method));
        // Built outside the try block: construction has to succeed even for this format, and only
        // the transfer may report the failure.
        PixelBufferTransformer transformer(kCVPixelFormatType_64RGBAHalf, method, 64, 48, 32, 24);
        auto destination = makeBuffer(32, 24, kCVPixelFormatType_64RGBAHalf);
        try {
            transformer.transfer(source, *destination);
            // Reached only when the transfer returns normally. It does not end the test, so the
            // remaining methods still run.
            ADD_FAILURE() << "no error";
        } catch (const PixelBufferConversionError& error) {
            EXPECT_EQ(error.kind(), PixelBufferConversionError::Kind::transferFailed);
            EXPECT_NE(error.status(), 0);
        }
        // The source carries a PQ tag, so a missing tag here shows that a failed transfer did not
        // pass the attachments on.
        EXPECT_FALSE(destination->attachment(kCVImageBufferTransferFunctionKey));
    }
    // A source without pixels fails the render the same way.
    PixelBufferTransformer transformer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ToneMapMethod::coreImage, 64,
                                       48, 32, 24);
    auto destination = makeBuffer(32, 24, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    // The format and sizes are ones that work in the earlier tests, which leaves the null source
    // as the only reason to throw.
    EXPECT_THROW(transformer.transfer(nullptr, *destination), PixelBufferConversionError);
}
