/*
 * Pins the raw values of the media enumerations, the table from file extension to media type, the
 * identity of codecs, the ordering of chapters and the codes and keys of OmbrelError. Raw values
 * are also what gets stored, so a failure in the first test can mean that existing data would be
 * read differently. Several expectations are exact counts, which have to change together with the
 * tables they describe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "application/values/MediaValues.h"
#include "application/values/OmbrelError.h"

using namespace tavren;

TEST(MediaValues, ConstructionFromRawValues) {
    // Each enumeration is probed with raw values that have a case and, for several, ones that do
    // not. The cases need not start at 0 or be contiguous: DeepColorMode has -1, and Deinterlacer
    // has 1 but not 0.
    EXPECT_FALSE(makeEnum<MediaType>(3));
    EXPECT_EQ(makeEnum<MediaType>(2), MediaType::subtitle);
    EXPECT_FALSE(makeEnum<FFMovieState>(6));
    EXPECT_FALSE(makeEnum<FFMovieState>(-1));
    EXPECT_TRUE(makeEnum<FFMovieState>(5));
    EXPECT_EQ(makeEnum<DeepColorMode>(-1), DeepColorMode::never);
    EXPECT_FALSE(makeEnum<DeepColorMode>(3));
    EXPECT_FALSE(makeEnum<VideoQuality>(480));
    EXPECT_EQ(makeEnum<VideoQuality>(0), VideoQuality::automatic);
    EXPECT_EQ(makeEnum<VideoQuality>(-99999), VideoQuality::lowest);
    EXPECT_FALSE(makeEnum<Deinterlacer>(0));
    EXPECT_EQ(makeEnum<Deinterlacer>(1), Deinterlacer::yadif);
    EXPECT_FALSE(makeEnum<HDRToneMapping>(2));
    EXPECT_EQ(makeEnum<VideoDecodeMode>(2), VideoDecodeMode::hardware_retry);
    EXPECT_EQ(makeEnum<MJPEGDecodeType>(2), MJPEGDecodeType::qt);
    // Declaration order, not raw-value order.
    auto qualities = allCases<VideoQuality>();
    // Guards the index below. The automatic case has raw value 0 yet stands at index 6, so sorting
    // the list by raw value would break this test.
    ASSERT_EQ(qualities.size(), 9u);
    EXPECT_EQ(qualities[6], VideoQuality::automatic);
    EXPECT_EQ(rawValue(qualities.back()), 99999);
}

TEST(MediaValues, ImplTypeTexts) {
    EXPECT_EQ(makeImplType("ff"), ImplType::ff);
    EXPECT_EQ(makeImplType("qt"), ImplType::qt);
    EXPECT_FALSE(makeImplType("QT"));
    // The raw value is a C string, so EXPECT_STREQ compares the characters instead of the
    // pointers.
    EXPECT_STREQ(rawValue(ImplType::qt), "qt");
}

TEST(MediaValues, ExtensionTable) {
    EXPECT_EQ(mediaTypesByExtension().size(), 77u);
    EXPECT_EQ(mediaTypeForExtension("gz"), MediaType::subtitle);
    EXPECT_EQ(mediaTypeForExtension("mka"), MediaType::audio);
    EXPECT_EQ(mediaTypeForExtension("ts"), MediaType::video);
    EXPECT_EQ(mediaTypeForExtension("dat"), MediaType::video);
    // The lookup does not fold case, so "MKV" is unknown.
    EXPECT_FALSE(mediaTypeForExtension("MKV"));
    EXPECT_FALSE(mediaTypeForExtension("xyz"));
    size_t video = 0, audio = 0, subtitle = 0;
    // The nested conditional selects the counter itself, which is then incremented; whatever is
    // neither video nor audio counts as subtitle. The three totals add up to the 77 entries: 47 +
    // 12 + 18.
    for (const auto& [ext, type] : mediaTypesByExtension())
        (type == MediaType::video ? video : type == MediaType::audio ? audio : subtitle)++;
    EXPECT_EQ(video, 47u);
    EXPECT_EQ(audio, 12u);
    EXPECT_EQ(subtitle, 18u);
}

TEST(MediaValues, CodecIdentity) {
    const Codec h264("h264", "avc1"), ac3("ac3"), ac3Empty("ac3", "");
    EXPECT_EQ(h264.description(), "h264(avc1)");
    EXPECT_EQ(ac3.description(), "ac3");
    // No tag and an empty tag are different identities, for equality and for the set lookup below.
    EXPECT_NE(ac3, ac3Empty);
    EXPECT_EQ(ac3, Codec("ac3"));
    std::unordered_set<Codec> set{h264, ac3};
    // Finding a freshly built equal codec requires equal codecs to hash alike.
    EXPECT_TRUE(set.count(Codec("h264", "avc1")));
    EXPECT_FALSE(set.count(ac3Empty));
    EXPECT_EQ(Codec::displayNames().size(), 34u);
    EXPECT_EQ(Codec::displayNames().at("eac3"), "E-AC-3");
    EXPECT_FALSE(Codec::displayNames().count("EAC3"));
}

TEST(MediaValues, ChapterOrderAndEquality) {
    // Ordering looks at the time alone, while equality includes the name. So a and b are unequal
    // although neither is less than the other, and "not less either way" must not be read as
    // equal.
    const Chapter a{Time(10), "A"}, b{Time(10), "B"}, c{Time(20), "A"};
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a < c);
    const Chapter nan{Time(std::numeric_limits<double>::quiet_NaN()), "A"};
    // The NaN time makes the chapter unequal even to itself, following the floating-point
    // comparison of Time.
    EXPECT_FALSE(nan == nan);
}

TEST(MediaErrors, CodesAndKeys) {
    const OmbrelError e = OmbrelError::playerInUse;
    EXPECT_EQ(static_cast<int>(e.code()), 4);
    EXPECT_STREQ(OmbrelError(OmbrelError::mediaNotPlayable).titleKey(), "OmbrelError.mediaNotPlayable");
    EXPECT_STREQ(OmbrelError(OmbrelError::invalidFormat).caseName(), "invalidFormat");
    // Code 0 is a real error and not a success value; 6 names no case and gives nothing.
    EXPECT_EQ(OmbrelError::fromCode(0), OmbrelError(OmbrelError::mediaInitFailed));
    EXPECT_FALSE(OmbrelError::fromCode(6));
    // Caught as std::exception to show that the error derives from it and that what() returns the
    // key text.
    try {
        throw OmbrelError(OmbrelError::displayLinkFailed);
    } catch (const std::exception& thrown) {
        EXPECT_STREQ(thrown.what(), "OmbrelError.displayLinkFailed");
    }
}

