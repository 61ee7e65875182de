#include <gtest/gtest.h>

#include <cmath>

#include "application/media/EQPresets.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using platform::CIFilter;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

PlistValue videoPreset(int64_t id) {
    return PlistValue(PlistDictionary{{"id", PlistValue(id)}, {"name", PlistValue("p" + std::to_string(id))},
                                      {"filters", PlistValue(PlistArray{})}});
}
PlistValue audioPreset(int64_t id) {
    PlistArray values(10, PlistValue(1.5));
    return PlistValue(PlistDictionary{{"id", PlistValue(id)}, {"name", PlistValue("a" + std::to_string(id))},
                                      {"values", PlistValue(values)}});
}

std::vector<int64_t> ids(const auto& presets) {
    std::vector<int64_t> result;
    for (const auto& p : presets) result.push_back(p.id);
    return result;
}

struct Counter {
    int count = 0;
    platform::NotificationToken token;
    explicit Counter(const char* name) {
        token = platform::NotificationCenter::defaultCenter().addObserver(name, nullptr,
                                                                           [this](const platform::Notification&) { ++count; });
    }
    ~Counter() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
};

}  // namespace

TEST(EQPresetStore, IdentifiersWithoutFiles) {
    const auto folder = testsupport::makeTempDir("eq");
    VideoEQPresetStore video(folder / "VideoEQPresets");
    AudioEQPresetStore audio(folder / "AudioEQPresets");
    EXPECT_TRUE(video.presets().empty());
    EXPECT_TRUE(audio.presets().empty());
    EXPECT_EQ(video.addPreset("Warm", {CIFilter::make("CISepiaTone")}).id, 1);
    EXPECT_EQ(audio.addPreset("Mine", std::vector<float>(10, 2.0f)).id, 100);
    EXPECT_TRUE(std::filesystem::exists(folder / "VideoEQPresets"));

    // Another store over the same files reads them back.
    VideoEQPresetStore again(folder / "VideoEQPresets");
    const auto presets = again.presets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "Warm");
    ASSERT_EQ(presets[0].filters.size(), 1u);
    EXPECT_EQ(presets[0].filters[0]->name(), "CISepiaTone");
    EXPECT_EQ(again.nextPresetId(), 2);
}

TEST(EQPresetStore, LoadingRules) {
    const auto folder = testsupport::makeTempDir("eq");
    platform::PropertyListSerialization::writeFile(folder / "VideoEQPresets",
                                                   PlistValue(PlistArray{videoPreset(3), videoPreset(7), videoPreset(0)}));
    platform::PropertyListSerialization::writeFile(folder / "AudioEQPresets",
                                                   PlistValue(PlistArray{audioPreset(5), audioPreset(100), audioPreset(250)}));
    VideoEQPresetStore video(folder / "VideoEQPresets");
    AudioEQPresetStore audio(folder / "AudioEQPresets");
    // Adding first still follows the stored identifiers.
    EXPECT_EQ(video.addPreset("new", {}).id, 8);
    EXPECT_EQ(ids(video.presets()), (std::vector<int64_t>{3, 7, 8}));
    const auto saved = platform::PropertyListSerialization::readFile(folder / "VideoEQPresets");
    EXPECT_EQ(saved.asArray()->size(), 3u);  // the preset 0 is gone from the file
    EXPECT_EQ(ids(audio.presets()), (std::vector<int64_t>{100, 250}));
    EXPECT_EQ(audio.nextPresetId(), 251);
}

TEST(EQPresetStore, UpdateRemoveAndNotifications) {
    const auto folder = testsupport::makeTempDir("eq");
    platform::PropertyListSerialization::writeFile(
        folder / "VideoEQPresets", PlistValue(PlistArray{videoPreset(1), videoPreset(3), videoPreset(5), videoPreset(7)}));
    VideoEQPresetStore video(folder / "VideoEQPresets");
    Counter changes(VideoEQPresetsDidChangeNotification);
    const auto before = testsupport::readFile(folder / "VideoEQPresets");

    video.updatePreset(VideoEQ{42, "none", {}});
    video.removePresets({});
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(testsupport::readFile(folder / "VideoEQPresets"), before);

    video.updatePreset(VideoEQ{3, "renamed", {}});
    EXPECT_EQ(video.presets()[1].name, "renamed");
    EXPECT_EQ(changes.count, 1);
    video.removePresets({VideoEQ{3, "", {}}, VideoEQ{7, "", {}}});
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(ids(video.presets()), (std::vector<int64_t>{1, 5}));
    EXPECT_EQ(platform::PropertyListSerialization::readFile(folder / "VideoEQPresets").asArray()->size(), 2u);
    // Removed identifiers are not given out again in this run.
    EXPECT_EQ(video.addPreset("next", {}).id, 8);
    video.removePresets({VideoEQ{8, "", {}}});
    EXPECT_EQ(video.addPreset("after", {}).id, 9);
}

TEST(EQPresetStore, DamagedFileIsSetAside) {
    const auto folder = testsupport::makeTempDir("eq");
    PlistValue broken = PlistValue(PlistDictionary{{"id", PlistValue("not a number")}});
    platform::PropertyListSerialization::writeFile(folder / "AudioEQPresets",
                                                   PlistValue(PlistArray{audioPreset(100), broken, audioPreset(120)}));
    const auto original = testsupport::readFile(folder / "AudioEQPresets");
    AudioEQPresetStore audio(folder / "AudioEQPresets");
    EXPECT_EQ(ids(audio.presets()), (std::vector<int64_t>{100, 120}));  // the good presets are kept
    const auto aside = audio.movedAsidePath();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(testsupport::readFile(aside), original);  // nothing lost
    EXPECT_EQ(audio.addPreset("x", std::vector<float>(10, 0.0f)).id, 121);
    EXPECT_EQ(testsupport::readFile(aside), original);

    testsupport::writeFile(folder / "VideoEQPresets", "garbage bytes");
    VideoEQPresetStore video(folder / "VideoEQPresets");
    EXPECT_TRUE(video.presets().empty());
    EXPECT_EQ(video.nextPresetId(), 1);
    ASSERT_FALSE(video.movedAsidePath().empty());
    EXPECT_EQ(testsupport::readFile(video.movedAsidePath()), "garbage bytes");
    video.addPreset("first", {});
    EXPECT_EQ(platform::PropertyListSerialization::readFile(folder / "VideoEQPresets").asArray()->size(), 1u);
}

// A file that reads but holds a name no save could write (an ASCII text with a byte past 127) is not taken as it is:
// every later save would fail and every preset added since be lost. It is set aside unchanged, and what is added
// after is saved.
TEST(EQPresetStore, AFileWithANameThatCannotBeWrittenAgainIsSetAside) {
    const auto folder = testsupport::makeTempDir("eq");
    const auto bytes = platform::PropertyListSerialization::write(PlistValue(PlistArray{PlistValue(PlistDictionary{
        {"id", PlistValue(int64_t(100))}, {"name", PlistValue("Xine")}, {"values", PlistValue(PlistArray(10, PlistValue(0.5)))}})}));
    std::string file(bytes.begin(), bytes.end());
    const auto at = file.find("TXine");
    ASSERT_NE(at, std::string::npos);
    file[at + 1] = '\xB7';
    testsupport::writeFile(folder / "AudioEQPresets", file);

    AudioEQPresetStore audio(folder / "AudioEQPresets");
    const auto added = audio.addPreset("added", std::vector<float>(10, 1.0f));
    AudioEQPresetStore reopened(folder / "AudioEQPresets");
    const auto presets = reopened.presets();
    ASSERT_FALSE(presets.empty()) << "the added preset was never saved";
    EXPECT_EQ(presets.back(), added);
    ASSERT_FALSE(audio.movedAsidePath().empty());
    EXPECT_EQ(testsupport::readFile(audio.movedAsidePath()), file);
}

// A gain the equaliser cannot take (out of its range, not a number, infinite) is refused where it is decoded: the
// preset that holds it is not loaded, its file is set aside unchanged, and the presets around it stay.
TEST(EQPresetStore, AudioPresetsWithGainsOutOfRangeAreRefusedAtDecode) {
    struct Case {
        const char* name;
        double gain;
        bool accepted;
    };
    const Case cases[] = {
        {"lowest", -12.0, true},           {"highest", 12.0, true},
        {"just above", 12.01, false},      {"just below", -12.01, false},
        {"huge", 1e30, false},             {"not a number", std::nan(""), false},
        {"infinite", INFINITY, false},     {"minus infinite", -INFINITY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistArray values(10, PlistValue(1.0));
        values[7] = PlistValue(c.gain);
        const PlistValue stored(PlistDictionary{{"id", PlistValue(int64_t(7))}, {"name", PlistValue("odd")},
                                                {"values", PlistValue(values)}});
        if (c.accepted) {
            const auto decoded = platform::PropertyListDecoder::decodeFromValue<AudioEQ>(stored);
            EXPECT_EQ(decoded.values[7], static_cast<float>(c.gain));
            continue;
        }
        try {
            platform::PropertyListDecoder::decodeFromValue<AudioEQ>(stored);
            ADD_FAILURE() << "decoded";
        } catch (const platform::DecodingError& e) {
            EXPECT_EQ(e.kind(), platform::DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(e.codingPath(), (platform::CodingPath{"values", "Index 7"}));
        }

        const auto folder = testsupport::makeTempDir("eq");
        PlistDictionary bad = *stored.asDictionary();
        bad["id"] = PlistValue(int64_t(101));
        const auto bytes = platform::PropertyListSerialization::write(
            PlistValue(PlistArray{audioPreset(100), PlistValue(bad), audioPreset(102)}));
        const std::string file(bytes.begin(), bytes.end());
        testsupport::writeFile(folder / "AudioEQPresets", file);
        AudioEQPresetStore audio(folder / "AudioEQPresets");
        EXPECT_EQ(ids(audio.presets()), (std::vector<int64_t>{100, 102}));
        ASSERT_FALSE(audio.movedAsidePath().empty());
        EXPECT_EQ(testsupport::readFile(audio.movedAsidePath()), file);
    }
}

// A video preset whose filter holds a value that is not a finite number is refused the same way.
TEST(EQPresetStore, VideoPresetsWithValuesThatAreNoNumbersAreRefusedAtDecode) {
    for (double bad : {std::nan(""), HUGE_VAL}) {
        const auto folder = testsupport::makeTempDir("eq");
        const PlistValue filter(PlistDictionary{{"name", PlistValue("CIColorControls")},
                                                {"values", PlistValue(PlistArray{PlistValue(1.0), PlistValue(bad), PlistValue(1.0)})},
                                                {"isEnabled", PlistValue(true)}});
        const PlistValue odd(PlistDictionary{{"id", PlistValue(int64_t(2))}, {"name", PlistValue("odd")},
                                             {"filters", PlistValue(PlistArray{filter})}});
        const auto bytes = platform::PropertyListSerialization::write(PlistValue(PlistArray{videoPreset(1), odd, videoPreset(3)}));
        const std::string file(bytes.begin(), bytes.end());
        testsupport::writeFile(folder / "VideoEQPresets", file);
        VideoEQPresetStore video(folder / "VideoEQPresets");
        EXPECT_EQ(ids(video.presets()), (std::vector<int64_t>{1, 3})) << bad;
        ASSERT_FALSE(video.movedAsidePath().empty()) << bad;
        EXPECT_EQ(testsupport::readFile(video.movedAsidePath()), file);
    }
}

TEST(EQValuesCoding, Forms) {
    auto filter = CIFilter::make("CIColorControls");
    filter->setNumberValue("inputContrast", 2);
    const VideoEQ video{4, "Warm", {filter}};
    const auto value = platform::PropertyListEncoder::encodeToValue(video);
    EXPECT_EQ(value.asDictionary()->size(), 3u);
    const auto& described = *value.find("filters")->at(0);
    EXPECT_EQ(described.asDictionary()->size(), 3u);
    EXPECT_EQ(*described.find("name")->asString(), "CIColorControls");
    EXPECT_EQ(described.find("values")->asArray()->size(), 3u);
    EXPECT_EQ(described.find("isEnabled")->asBool(), true);
    const auto back = platform::PropertyListDecoder::decodeFromValue<VideoEQ>(value);
    EXPECT_NE(back, video);  // new filter objects
    EXPECT_EQ(back.id, 4);
    EXPECT_EQ(back.filters[0]->numberValue("inputContrast"), 2.0);
    EXPECT_TRUE(platform::PropertyListDecoder::decodeFromValue<VideoEQ>(
                    platform::PropertyListEncoder::encodeToValue(VideoEQ{1, "e", {}}))
                    .filters.empty());
    // A description naming no filter is dropped from the chain.
    auto dictionary = *value.asDictionary();
    dictionary["filters"] = PlistValue(PlistArray{PlistValue(PlistDictionary{
        {"name", PlistValue("CINoSuchFilter")}, {"values", PlistValue(PlistArray{})}, {"isEnabled", PlistValue(true)}})});
    EXPECT_TRUE(platform::PropertyListDecoder::decodeFromValue<VideoEQ>(PlistValue(dictionary)).filters.empty());

    const AudioEQ audio{100, "Mine", std::vector<float>(10, 1.0f)};
    const auto audioValue = platform::PropertyListEncoder::encodeToValue(audio);
    EXPECT_EQ(audioValue.asDictionary()->size(), 3u);
    EXPECT_EQ(platform::PropertyListDecoder::decodeFromValue<AudioEQ>(audioValue), audio);
}
