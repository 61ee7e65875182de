#include <gtest/gtest.h>

#include "platform/foundation/KeyedCoding.h"

using namespace platform;

namespace {
enum class Quality : int { low = 360, high = 1080 };
bool validQuality(int raw) { return raw == 360 || raw == 1080; }

struct Codec {
    std::string id;
    std::optional<std::string> tag;
    void encode(KeyedEncodingContainer& c) const {
        c.encode("id", id);
        c.encodeIfPresent("tag", tag);
    }
    static Codec decode(const KeyedDecodingContainer& c) { return {c.decode<std::string>("id"), c.decodeIfPresent<std::string>("tag")}; }
    bool operator==(const Codec&) const = default;
    bool operator<(const Codec& o) const { return id < o.id; }
};

struct DeviceInfo {
    std::string identifier;
    int64_t channelCount = 0;
    float delay = 0;
    std::vector<Codec> passthroughCodecs;
    std::optional<Quality> quality;
    void encode(KeyedEncodingContainer& c) const {
        c.encode("identifier", identifier);
        c.encode("channelCount", channelCount);
        c.encode("delay", delay);
        c.encode("passthroughCodecs", passthroughCodecs);
        c.encodeIfPresent("quality", quality);
    }
    static DeviceInfo decode(const KeyedDecodingContainer& c) {
        DeviceInfo d{c.decode<std::string>("identifier"), c.decode<int64_t>("channelCount"), c.decode<float>("delay"),
                     c.decode<std::vector<Codec>>("passthroughCodecs"), std::nullopt};
        if (c.contains("quality")) d.quality = c.decodeEnum<Quality>("quality", validQuality);
        return d;
    }
    bool operator==(const DeviceInfo&) const = default;
};

// Stored as one plain value (its raw text).
struct Language {
    std::string code;
    PlistValue encodeValue() const { return PlistValue(code); }
    static Language decodeValue(const SingleValueDecoder& d) { return {d.decode<std::string>()}; }
    bool operator<(const Language& o) const { return code < o.code; }
    bool operator==(const Language&) const = default;
};

template <typename T>
DecodingError::Kind failureOf(const PlistValue& value) {
    try {
        PropertyListDecoder::decodeFromValue<T>(value);
    } catch (const DecodingError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "decoded without error";
    return DecodingError::Kind::dataCorrupted;
}
}  // namespace

TEST(KeyedCoding, RecordsRoundTripAndAbsentOptionalsAreLeftOut) {
    DeviceInfo info{"dev-1", 6, 0.25f, {{"ac3", std::nullopt}, {"dts", "core"}}, Quality::high};
    PropertyListEncoder encoder;
    Data bytes = encoder.encode(std::vector<DeviceInfo>{info});
    auto back = PropertyListDecoder().decode<std::vector<DeviceInfo>>(bytes);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], info);

    PlistValue tree = PropertyListEncoder::encodeToValue(info);
    const PlistValue* first = tree.find("passthroughCodecs")->at(0);
    EXPECT_EQ(first->asDictionary()->size(), 1u);  // no "tag" key at all
    EXPECT_EQ(tree.find("quality")->asInteger(), 1080);
    EXPECT_EQ(tree.find("delay")->asReal(), 0.25);
}

TEST(KeyedCoding, DictionariesByKeyKind) {
    // Text keys: a dictionary. Integer keys: a dictionary keyed by their decimal text. Other keys: alternating array.
    std::map<std::string, int> byText{{"a", 1}};
    std::map<int, std::string> byInt{{7, "x"}};
    std::map<Language, Codec> byValue{{{"eng"}, {"ass", std::nullopt}}, {{"kor"}, {"srt", "t"}}};
    EXPECT_EQ(PropertyListEncoder::encodeToValue(byText).find("a")->asInteger(), 1);
    EXPECT_EQ(*PropertyListEncoder::encodeToValue(byInt).find("7")->asString(), "x");
    PlistValue alternating = PropertyListEncoder::encodeToValue(byValue);
    ASSERT_NE(alternating.asArray(), nullptr);
    ASSERT_EQ(alternating.asArray()->size(), 4u);
    EXPECT_EQ(*alternating.at(0)->asString(), "eng");
    EXPECT_EQ(*alternating.at(1)->find("id")->asString(), "ass");

    Data bytes = PropertyListEncoder().encode(byValue);
    EXPECT_EQ((PropertyListDecoder().decode<std::map<Language, Codec>>(bytes)), byValue);
    EXPECT_EQ((PropertyListDecoder::decodeFromValue<std::map<int, std::string>>(PropertyListEncoder::encodeToValue(byInt))), byInt);
    EXPECT_EQ((failureOf<std::map<Language, Codec>>(PlistValue(PlistArray{PlistValue("eng")}))),
              DecodingError::Kind::dataCorrupted);
}

TEST(KeyedCoding, ErrorsNameTheirKindAndPath) {
    PlistDictionary good = *PropertyListEncoder::encodeToValue(DeviceInfo{"d", 2, 0, {{"ac3", std::nullopt}}, {}}).asDictionary();
    auto without = [&](const std::string& key) {
        PlistDictionary d = good;
        d.erase(key);
        return PlistValue(d);
    };
    auto with = [&](const std::string& key, PlistValue v) {
        PlistDictionary d = good;
        d[key] = std::move(v);
        return PlistValue(d);
    };
    struct Case {
        const char* what;
        PlistValue value;
        DecodingError::Kind kind;
    } cases[] = {
        {"missing required key", without("identifier"), DecodingError::Kind::keyNotFound},
        {"text where a number belongs", with("channelCount", PlistValue("2")), DecodingError::Kind::typeMismatch},
        {"Boolean where a number belongs", with("channelCount", PlistValue(true)), DecodingError::Kind::typeMismatch},
        {"number where a Boolean belongs", PlistValue(1), DecodingError::Kind::typeMismatch},
        {"fraction into an integer", with("channelCount", PlistValue(2.5)), DecodingError::Kind::dataCorrupted},
        {"real beyond Float", with("delay", PlistValue(1e300)), DecodingError::Kind::dataCorrupted},
        {"raw value naming no case", with("quality", PlistValue(480)), DecodingError::Kind::dataCorrupted},
        {"record that is not a dictionary", PlistValue(PlistArray{}), DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).starts_with("number where"))
            EXPECT_EQ(failureOf<bool>(c.value), c.kind);
        else
            EXPECT_EQ(failureOf<DeviceInfo>(c.value), c.kind);
    }
    // An integral real is accepted for an integer field.
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<DeviceInfo>(with("channelCount", PlistValue(4.0))).channelCount, 4);

    // The path leads to the failing value.
    PlistDictionary nested = good;
    nested["passthroughCodecs"] = PlistValue(PlistArray{PlistValue(PlistDictionary{{"id", PlistValue(3)}})});
    try {
        PropertyListDecoder::decodeFromValue<DeviceInfo>(PlistValue(nested));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.codingPath(), (CodingPath{"passthroughCodecs", "Index 0", "id"}));
    }
    // Bytes that are no property list at all.
    EXPECT_THROW(PropertyListDecoder().decode<DeviceInfo>(dataFromString("not a plist")), DecodingError);
    try {
        PropertyListDecoder().decode<DeviceInfo>(dataFromString("not a plist"));
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
}

TEST(KeyedCoding, IntegerRangesAreChecked) {
    EXPECT_EQ(failureOf<int16_t>(PlistValue(70000)), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(failureOf<uint32_t>(PlistValue(-1)), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<int16_t>(PlistValue(-32768)), -32768);
    EXPECT_THROW(PropertyListEncoder::encodeToValue(std::numeric_limits<uint64_t>::max()), EncodingError);
}

TEST(KeyedCoding, OptionalsInsideArraysUseTheNullMarker) {
    std::vector<std::optional<int>> values{1, std::nullopt, 3};
    PlistValue tree = PropertyListEncoder::encodeToValue(values);
    EXPECT_EQ(*tree.at(1)->asString(), "$null");
    EXPECT_EQ(PropertyListDecoder::decodeFromValue<std::vector<std::optional<int>>>(tree), values);
    EXPECT_EQ(failureOf<std::vector<int>>(tree), DecodingError::Kind::valueNotFound);
}
