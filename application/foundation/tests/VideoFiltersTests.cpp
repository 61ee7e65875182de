#include <gtest/gtest.h>

#include <cmath>

#include <set>

#include "application/foundation/VideoFilters.h"

using namespace tavren;

TEST(VideoFilterCatalogue, TagsAndNames) {
    const auto& catalogue = videoFilterCatalogue();
    ASSERT_EQ(catalogue.size(), 5u);
    size_t count = 0;
    std::set<std::string> names;
    for (const auto& category : catalogue)
        for (const auto& name : category.filters) {
            ++count;
            names.insert(name);
            EXPECT_TRUE(platform::CIFilter::make(name)) << name;
            EXPECT_EQ(videoFilterName(*videoFilterTag(name)), name);
        }
    EXPECT_EQ(count, 24u);
    EXPECT_EQ(names.size(), 24u);
    EXPECT_EQ(videoFilterTag("CIColorControls"), 0);
    EXPECT_EQ(videoFilterTag("CIGaussianBlur"), 202);
    EXPECT_EQ(videoFilterTag("CIComicEffect"), 407);
    EXPECT_EQ(videoFilterTag("cigaussianblur"), std::nullopt);
    EXPECT_EQ(videoFilterName(0), "CIColorControls");
    for (int64_t tag : {104, -1, -100, 500, 199, 408}) EXPECT_EQ(videoFilterName(tag), std::nullopt) << tag;
    EXPECT_EQ(catalogue[2].name, "CICategoryBlur");
}

TEST(VideoFilterCatalogue, Inputs) {
    auto blur = platform::CIFilter::make("CIGaussianBlur");
    EXPECT_EQ(filterInputs(*blur), (std::vector<CIFilterInput>{{"inputRadius", 0, 100, 10, "Radius"}}));
    auto pixellate = platform::CIFilter::make("CIPixellate");
    auto inputs = filterInputs(*pixellate);
    ASSERT_EQ(inputs.size(), 1u);  // the centre is skipped
    EXPECT_EQ(inputs[0].key, "inputScale");
    EXPECT_TRUE(filterInputs(*platform::CIFilter::make("CIComicEffect")).empty());
    auto controls = filterInputs(*platform::CIFilter::make("CIColorControls"));
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].key, "inputSaturation");
    EXPECT_EQ(controls[2].key, "inputContrast");
}

TEST(VideoFilterDescription, ValuesByPosition) {
    auto filter = platform::CIFilter::make("CIColorControls");
    filter->setNumberValue("inputBrightness", 0.25);
    filter->setEnabled(false);
    const CIFilterDescription description(*filter);
    EXPECT_EQ(description.name, "CIColorControls");
    EXPECT_EQ(description.values, (std::vector<double>{1, 0.25, 1}));
    EXPECT_FALSE(description.isEnabled);

    auto made = description.makeFilter();
    ASSERT_TRUE(made);
    EXPECT_NE(made, filter);
    EXPECT_EQ(made->numberValue("inputBrightness"), 0.25);
    EXPECT_FALSE(made->isEnabled());
    // Extra values are ignored; too few values or an unknown name make no filter.
    EXPECT_TRUE((CIFilterDescription{"CIGaussianBlur", {3, 9, 9}, true}.makeFilter()));
    EXPECT_FALSE((CIFilterDescription{"CIColorControls", {1, 0}, true}.makeFilter()));
    EXPECT_FALSE((CIFilterDescription{"CINoSuchFilter", {}, true}.makeFilter()));
    EXPECT_TRUE((CIFilterDescription{"CIColorInvert", {}, true}.makeFilter()));
}

TEST(VideoFilterDescription, CodingRoundTrip) {
    auto filter = platform::CIFilter::make("CIMotionBlur");
    filter->setNumberValue("inputRadius", 35);
    filter->setNumberValue("inputAngle", -0.5);
    filter->setEnabled(false);
    const CIFilterDescription description(*filter);

    // Exactly three keys; the values follow the filter's input order (radius, then angle).
    const auto value = platform::PropertyListEncoder::encodeToValue(description);
    ASSERT_TRUE(value.asDictionary());
    EXPECT_EQ(value.asDictionary()->size(), 3u);
    EXPECT_EQ(*value.find("name")->asString(), "CIMotionBlur");
    ASSERT_EQ(value.find("values")->asArray()->size(), 2u);
    EXPECT_DOUBLE_EQ(*value.find("values")->asArray()->at(0).asReal(), 35);
    EXPECT_DOUBLE_EQ(*value.find("values")->asArray()->at(1).asReal(), -0.5);
    EXPECT_EQ(value.find("isEnabled")->asBool(), false);

    // Through the binary form and back into a filter with the same values.
    const auto decoded = platform::PropertyListDecoder().decode<CIFilterDescription>(
        platform::PropertyListEncoder().encode(description));
    EXPECT_EQ(decoded, description);
    auto made = decoded.makeFilter();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->numberValue("inputRadius"), 35.0);
    EXPECT_EQ(made->numberValue("inputAngle"), -0.5);
    EXPECT_FALSE(made->isEnabled());

    // Every key is required.
    for (const char* key : {"name", "values", "isEnabled"}) {
        auto dictionary = *value.asDictionary();
        dictionary.erase(key);
        EXPECT_THROW(platform::PropertyListDecoder::decodeFromValue<CIFilterDescription>(platform::PlistValue(dictionary)),
                     platform::DecodingError)
            << key;
    }
    // A value the filter cannot take (not a number, infinite) is refused where it is decoded.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        auto dictionary = *value.asDictionary();
        dictionary["values"] = platform::PlistValue(platform::PlistArray{platform::PlistValue(35.0), platform::PlistValue(bad)});
        try {
            platform::PropertyListDecoder::decodeFromValue<CIFilterDescription>(platform::PlistValue(dictionary));
            ADD_FAILURE() << bad << " decoded";
        } catch (const platform::DecodingError& e) {
            EXPECT_EQ(e.kind(), platform::DecodingError::Kind::dataCorrupted) << bad;
            EXPECT_EQ(e.codingPath(), (platform::CodingPath{"values", "Index 1"})) << bad;
        }
    }
}
