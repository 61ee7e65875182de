/*
 * Checks how the media value types are stored in property lists and read back. roundTrip()
 * compares a value with its decoded copy, while encodeToValue() and decodeFromValue() work on the
 * value tree, which lets a test inspect the stored keys or supply damaged input. Missing fields,
 * wrong types and raw values without a case must all raise DecodingError and never fall back to a
 * default.
 */
#include <gtest/gtest.h>

#include "application/values/LanguageCode.h"
#include "application/values/MediaValues.h"
#include "platform/foundation/KeyedCoding.h"

using namespace tavren;
using platform::DecodingError;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::PropertyListDecoder;
using platform::PropertyListEncoder;

// T must be encodable and decodable. A round trip alone would not notice a renamed key, since both
// directions would change together, so the tests also look at stored keys.
template <typename T>
T roundTrip(const T& value) {
    return PropertyListDecoder().decode<T>(PropertyListEncoder().encode(value));
}

TEST(MediaCoding, TimeAndRange) {
    EXPECT_EQ(roundTrip(Time(12.5)), Time(12.5));
    const auto time = PropertyListEncoder::encodeToValue(Time(12.5));
    // A size of one shows that nothing but "seconds" is written.
    EXPECT_EQ(time.asDictionary()->size(), 1u);
    EXPECT_DOUBLE_EQ(*time.find("seconds")->asReal(), 12.5);
    const TimeRange range(Time(1), Time(-2));
    EXPECT_EQ(roundTrip(range), range);
    const auto encoded = PropertyListEncoder::encodeToValue(range);
    EXPECT_DOUBLE_EQ(*encoded.find("duration")->find("seconds")->asReal(), -2);
    // Works on a copy of the dictionary, so that just one field is missing and the failure can
    // have no other cause.
    auto noDuration = *encoded.asDictionary();
    noDuration.erase("duration");
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<TimeRange>(PlistValue(noDuration)), DecodingError);
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<Time>(PlistValue(PlistDictionary{{"seconds", PlistValue("x")}})),
                 DecodingError);
    // Integers are numbers too.
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<Time>(PlistValue(PlistDictionary{{"seconds", PlistValue(3)}})), Time(3));
}

TEST(MediaCoding, CodecChapterAndCode) {
    const auto plain = PropertyListEncoder::encodeToValue(Codec("ac3"));
    // A codec without a tag leaves the tag out instead of writing an empty one.
    EXPECT_EQ(plain.asDictionary()->size(), 1u);
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<Codec>(plain), Codec("ac3"));
    EXPECT_EQ(roundTrip(Codec("h264", "avc1")), Codec("h264", "avc1"));
    // The tag alone is not enough to build a codec.
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<Codec>(PlistValue(PlistDictionary{{"tag", PlistValue("x")}})),
                 DecodingError);

    const Chapter chapter{Time(61), "Two"};
    EXPECT_EQ(roundTrip(chapter), chapter);
    // A chapter with a name but no time is refused.
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<Chapter>(PlistValue(PlistDictionary{{"name", PlistValue("x")}})),
                 DecodingError);

    const auto code = PropertyListEncoder::encodeToValue(LanguageCode("kor"));
    EXPECT_EQ(*code.find("rawValue")->asString(), "kor");
    EXPECT_EQ(roundTrip(LanguageCode("kor")), LanguageCode("kor"));
    // Decoding accepts text that is no three-letter code, so stored values survive unchanged.
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<LanguageCode>(PlistValue(PlistDictionary{{"rawValue", PlistValue("Korean")}}))
                  .rawValue(),
              "Korean");
}

TEST(MediaCoding, Enumerations) {
    // ImplType is stored as text and compared with case, unlike the integer-backed enumerations
    // below.
    EXPECT_EQ(*PropertyListEncoder::encodeToValue(ImplTypeValue{ImplType::qt}).asString(), "qt");
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<ImplTypeValue>(PlistValue("ff")).value, ImplType::ff);
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<ImplTypeValue>(PlistValue("QT")), DecodingError);
    EXPECT_EQ(PropertyListEncoder::encodeToValue(RawValueOf<Deinterlacer>{Deinterlacer::yadif}).asInteger(), 1);
    // Whether 0 is valid depends on the enumeration: makeEnum finds no Deinterlacer case for it,
    // so decodeValue throws, while for VideoQuality it is the automatic case.
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<RawValueOf<Deinterlacer>>(PlistValue(0)), DecodingError);
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<RawValueOf<VideoQuality>>(PlistValue(0)).value, VideoQuality::automatic);
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<RawValueOf<VideoQuality>>(PlistValue(480)), DecodingError);
}

namespace {
// A minimal record that exercises an enumeration as a field, as opposed to RawValueOf, which
// stores one on its own. Encoding passes the enumeration directly; decoding goes through
// decodeCheckedEnum, which rejects raw values without a case.
struct QualityRecord {
    VideoQuality quality = VideoQuality::automatic;
    void encode(platform::KeyedEncodingContainer& c) const { c.encode("quality", quality); }
    static QualityRecord decode(const platform::KeyedDecodingContainer& c) {
        return {decodeCheckedEnum<VideoQuality>(c, "quality")};
    }
};
}  // namespace

TEST(MediaCoding, CheckedEnumerationFields) {
    const auto value = PropertyListEncoder::encodeToValue(QualityRecord{VideoQuality::lowest});
    // The field holds the bare integer, negative values included.
    EXPECT_EQ(value.find("quality")->asInteger(), -99999);
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<QualityRecord>(value).quality, VideoQuality::lowest);
    // 480 lies inside the range of the raw values but names no case, so it must fail rather than
    // snap to a neighbour.
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<QualityRecord>(PlistValue(PlistDictionary{{"quality", PlistValue(480)}})),
                 DecodingError);
}
