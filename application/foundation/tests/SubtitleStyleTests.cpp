#include <gtest/gtest.h>

#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/SubtitleStyle.h"
#include "application/values/OmbrelError.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using platform::Color;
using platform::Data;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

PlistDictionary encoded(const SubtitleStyle& style) {
    return *platform::PropertyListEncoder::encodeToValue(style).asDictionary();
}

SubtitleStyle decoded(const PlistDictionary& dictionary) {
    return platform::PropertyListDecoder::decodeFromValue<SubtitleStyle>(PlistValue(dictionary));
}

}  // namespace

TEST(SubtitleStyleRecord, DefaultsAndPresets) {
    const SubtitleStyle style;
    EXPECT_FALSE(style.fontName.empty());
    EXPECT_EQ(style.fontSize, 24);
    EXPECT_EQ(style.textColor, Color::whiteColor());
    EXPECT_FALSE(style.textColor2);
    EXPECT_EQ(style.boxColor, Color::rgb(0, 0, 0, 0.5));
    EXPECT_EQ(style.boxMargin, (platform::Size{5, 0}));
    EXPECT_EQ(style.textAlignment, SubtitleStyle::center);

    const auto& status = SubtitleStyle::statusMessagePreset();
    EXPECT_EQ(status.fontSize, 13);
    EXPECT_EQ(status.textColor2, Color::whiteColor());
    EXPECT_EQ(status.textAlignment, SubtitleStyle::left);
    EXPECT_EQ(status.shadowDepth, 4);
    const auto& time = SubtitleStyle::fullScreenTimePreset();
    EXPECT_EQ(time.fontName, "NSFont.monospacedDigitFont");
    EXPECT_EQ(time.boxStyle, SubtitleStyle::BoxStyle::bounds);
    EXPECT_EQ(time.boxMargin, (platform::Size{1.5, 1.0}));
    EXPECT_EQ(time.shadowDepth, 0);
    EXPECT_EQ(time.textAlignment, SubtitleStyle::right);
    EXPECT_EQ(&SubtitleStyle::fullScreenTimePreset(), &time);  // built once
}

TEST(SubtitleStyleRecord, CodingForm) {
    SubtitleStyle style;
    style.textColor2 = Color::rgb(1, 0.5, 0.25);
    const auto dictionary = encoded(style);
    EXPECT_EQ(dictionary.size(), 19u);
    EXPECT_TRUE(dictionary.at("textColor").asData());
    EXPECT_EQ(dictionary.at("boxStyle").asInteger(), 0);
    ASSERT_TRUE(dictionary.at("boxMargin").asArray());
    EXPECT_EQ(dictionary.at("boxMargin").asArray()->size(), 2u);
    EXPECT_EQ(decoded(dictionary), style);
    EXPECT_EQ(encoded(SubtitleStyle{}).count("textColor2"), 0u);
    EXPECT_EQ(decoded(encoded(SubtitleStyle{})), SubtitleStyle{});
}

TEST(SubtitleStyleRecord, DecodingEdgeCases) {
    SubtitleStyle withSecond;
    withSecond.textColor2 = Color::whiteColor();
    auto dictionary = encoded(withSecond);

    auto noSecond = dictionary;
    noSecond.erase("textColor2");
    EXPECT_FALSE(decoded(noSecond).textColor2);
    auto badSecond = dictionary;
    badSecond["textColor2"] = PlistValue(platform::dataFromString("not an archive"));
    EXPECT_FALSE(decoded(badSecond).textColor2);
    badSecond["textColor2"] = PlistValue("a text");
    EXPECT_FALSE(decoded(badSecond).textColor2);
    EXPECT_NE(decoded(noSecond), withSecond);  // none against set

    auto noSpacing = dictionary;
    noSpacing.erase("lineSpacing");
    EXPECT_THROW(decoded(noSpacing), platform::DecodingError);

    auto badColor = dictionary;
    badColor["outlineColor"] = PlistValue(platform::dataFromString("garbage"));
    try {
        decoded(badColor);
        FAIL() << "a colour that is no archive must not decode";
    } catch (const OmbrelError& e) {
        EXPECT_EQ(e.code(), OmbrelError::invalidFormat);
    }

    auto box = dictionary;
    box["boxStyle"] = PlistValue(7);
    EXPECT_EQ(decoded(box).boxStyle, SubtitleStyle::BoxStyle::none);
    box["boxStyle"] = PlistValue(3);
    EXPECT_EQ(decoded(box).boxStyle, SubtitleStyle::BoxStyle::twotone);
    box["textAlignment"] = PlistValue(42);  // taken unchecked
    EXPECT_EQ(decoded(box).textAlignment, 42);
    box["boxMargin"] = PlistValue(platform::PlistArray{PlistValue(1.0)});
    EXPECT_THROW(decoded(box), platform::DecodingError);

    SubtitleStyle nan;
    nan.lineSpacing = std::nan("");
    EXPECT_NE(nan, nan);
}

TEST(ColorArchive, RoundTripAndStructure) {
    const Color color = Color::rgb(0.1, 0.2, 0.3, 0.4);
    const Data data = archivedColor(color);
    EXPECT_EQ(unarchivedColor(data), color);
    EXPECT_EQ(unarchivedColor(archivedColor(Color::whiteColor())), Color::whiteColor());
    const auto plist = platform::PropertyListSerialization::read(data);
    EXPECT_EQ(*plist.find("$archiver")->asString(), "NSKeyedArchiver");
    EXPECT_EQ(plist.find("$version")->asInteger(), 100000);
    const auto root = plist.find("$top")->find("root")->asUID();
    ASSERT_TRUE(root);
    const auto& objects = *plist.find("$objects")->asArray();
    EXPECT_EQ(*objects[0].asString(), "$null");
    const auto& object = objects[root->value];
    EXPECT_EQ(object.find("NSColorSpace")->asInteger(), 2);
    const auto& classRecord = objects[object.find("$class")->asUID()->value];
    EXPECT_EQ(*classRecord.find("$classname")->asString(), "NSColor");
}

TEST(ColorArchive, ReadsArchivesWrittenByPython) {
    // Colour archives in the forms the platform writes: grey, RGB with alpha, a named colour carrying its RGB
    // colour, and archives that must be refused.
    const auto folder = testsupport::makeTempDir("colors");
    const std::string program = R"PY(
import plistlib, sys
from plistlib import UID
def archive(objects, root=1, archiver='NSKeyedArchiver', version=100000):
    return plistlib.dumps({'$archiver': archiver, '$version': version, '$top': {'root': UID(root)},
                           '$objects': ['$null'] + objects}, fmt=plistlib.FMT_BINARY)
color = {'$classname': 'NSColor', '$classes': ['NSColor', 'NSObject']}
out = sys.argv[1]
files = {
  'grey': archive([{'$class': UID(2), 'NSColorSpace': 3, 'NSWhite': b'0 0.5\x00'}, color]),
  'rgb': archive([{'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'1 0.5 0.25 0.75\x00',
                   'NSComponents': b'1 0.5 0.25 0.75', 'NSCustomColorSpace': UID(3)}, color,
                  {'$class': UID(4), 'NSID': 7}, {'$classname': 'NSColorSpace', '$classes': ['NSColorSpace', 'NSObject']}]),
  'named': archive([{'$class': UID(2), 'NSColorSpace': 6, 'NSCatalogName': UID(3), 'NSColorName': UID(4),
                     'NSColor': UID(5)}, color, 'System', 'systemYellowColor',
                    {'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'1 0.8 0\x00'}]),
  'loop': archive([{'$class': UID(2), 'NSColorSpace': 6, 'NSColor': UID(1)}, color]),
  'otherclass': archive([{'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'1 1 1\x00'},
                         {'$classname': 'NSFont', '$classes': ['NSFont', 'NSObject']}]),
  'badversion': archive([{'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'1 1 1\x00'}, color], version=5),
  'badroot': archive([{'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'1 1 1\x00'}, color], root=9),
  'nan': archive([{'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'nan 1 1\x00'}, color]),
  'short': archive([{'$class': UID(2), 'NSColorSpace': 1, 'NSRGB': b'1 1\x00'}, color]),
}
for name, data in files.items():
    open(out + '/' + name, 'wb').write(data)
)PY";
    testsupport::writeFile(folder / "make.py", program);
    std::string out;
    const std::string interpreter = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    ASSERT_EQ(testsupport::runCommand(interpreter + " " + (folder / "make.py").string() + " " + folder.string() + " 2>&1", &out), 0)
        << out;
    auto read = [&](const char* name) { return unarchivedColor(platform::dataFromString(testsupport::readFile(folder / name))); };
    EXPECT_EQ(read("grey"), Color::rgb(0, 0, 0, 0.5));
    EXPECT_EQ(read("rgb"), Color::rgb(1, 0.5, 0.25, 0.75));
    EXPECT_EQ(read("named"), Color::rgb(1, 0.8, 0, 1));
    for (const char* refused : {"loop", "otherclass", "badversion", "badroot", "nan", "short"})
        EXPECT_EQ(read(refused), std::nullopt) << refused;
}

TEST(SubtitleOutputsRecord, CodingForm) {
    const SubtitleOutputs outputs;
    const auto value = platform::PropertyListEncoder::encodeToValue(outputs);
    const auto& display = *value.find("display");
    const auto& speech = *value.find("speech");
    EXPECT_EQ(display.find("isEnabled")->asBool(), true);
    EXPECT_EQ(display.find("location")->find("horizontal")->asInteger(), 0);
    EXPECT_EQ(display.find("location")->find("vertical")->asInteger(), 2);
    EXPECT_EQ(speech.find("isEnabled")->asBool(), false);
    EXPECT_EQ(*speech.find("voice")->find("rawValue")->asString(), "");
    EXPECT_EQ(speech.find("voice")->asDictionary()->size(), 1u);
    EXPECT_DOUBLE_EQ(*speech.find("speed")->asReal(), 180);
    EXPECT_EQ(platform::PropertyListDecoder::decodeFromValue<SubtitleOutputs>(value), outputs);

    auto withExtra = *value.asDictionary();
    withExtra["extra"] = PlistValue(1);
    EXPECT_EQ(platform::PropertyListDecoder::decodeFromValue<SubtitleOutputs>(PlistValue(withExtra)), outputs);

    auto speechless = *speech.asDictionary();
    speechless.erase("speed");
    auto broken = *value.asDictionary();
    broken["speech"] = PlistValue(speechless);
    EXPECT_THROW(platform::PropertyListDecoder::decodeFromValue<SubtitleOutputs>(PlistValue(broken)),
                 platform::DecodingError);

    auto location = *display.find("location")->asDictionary();
    location["horizontal"] = PlistValue(2);  // no case
    auto displayDict = *display.asDictionary();
    displayDict["location"] = PlistValue(location);
    broken = *value.asDictionary();
    broken["display"] = PlistValue(displayDict);
    EXPECT_THROW(platform::PropertyListDecoder::decodeFromValue<SubtitleOutputs>(PlistValue(broken)),
                 platform::DecodingError);
}
