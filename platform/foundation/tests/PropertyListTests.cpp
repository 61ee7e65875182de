#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include <cmath>

#include <random>

#include "platform/foundation/PropertyList.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
PlistValue sample() {
    PlistDictionary inner{{"flag", PlistValue(false)}, {"uid", PlistValue(PlistUID{7})}};
    return PlistValue(PlistDictionary{
        {"text", PlistValue("héllo wörld 😀")},
        {"ascii", PlistValue("plain")},
        {"empty", PlistValue("")},
        {"int", PlistValue(42)},
        {"negative", PlistValue(-5)},
        {"big", PlistValue(INT64_C(9007199254740993))},
        {"min", PlistValue(INT64_MIN)},
        {"real", PlistValue(2.5)},
        {"bool", PlistValue(true)},
        {"data", PlistValue(Data{0, 1, 2, 255})},
        {"date", PlistValue(Date(700000000.5))},
        {"array", PlistValue(PlistArray{PlistValue(1), PlistValue("two"), PlistValue(PlistArray{})})},
        {"dict", PlistValue(inner)},
    });
}

std::string python(const std::string& script) {
    std::string out;
    int rc = testsupport::runCommand("python3 -c '" + script + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}
}  // namespace

TEST(PropertyList, BinaryAndXmlRoundTripEveryType) {
    PlistValue value = sample();
    for (auto format : {PlistFormat::binary, PlistFormat::xml}) {
        if (format == PlistFormat::xml) {
            // XML dates carry whole seconds only.
            PlistDictionary d = *value.asDictionary();
            d["date"] = PlistValue(Date(700000000));
            value = PlistValue(d);
        }
        Data bytes = PropertyListSerialization::write(value, format);
        PlistFormat seen{};
        PlistValue back = PropertyListSerialization::read(bytes, &seen);
        EXPECT_EQ(seen, format);
        EXPECT_EQ(back, value) << back.description();
    }
    Data binary = PropertyListSerialization::write(value);
    ASSERT_GE(binary.size(), 8u);
    EXPECT_EQ(std::string(binary.begin(), binary.begin() + 8), "bplist00");
}

TEST(PropertyList, WrittenByUsReadByPython) {
    fs::path file = testsupport::makeTempDir("plist") / "ours.plist";
    PropertyListSerialization::writeFile(file, sample());
    std::string out = python(
        "import plistlib,sys\n"
        "d = plistlib.load(open(\"" + file.string() + "\", \"rb\"))\n"
        "assert d[\"text\"] == \"h\\u00e9llo w\\u00f6rld \\U0001F600\", d[\"text\"]\n"
        "assert d[\"int\"] == 42 and d[\"negative\"] == -5 and d[\"big\"] == 9007199254740993\n"
        "assert d[\"min\"] == -9223372036854775808\n"
        "assert d[\"real\"] == 2.5 and d[\"bool\"] is True and d[\"data\"] == bytes([0,1,2,255])\n"
        "assert d[\"array\"] == [1, \"two\", []] and d[\"dict\"][\"flag\"] is False\n"
        "assert d[\"dict\"][\"uid\"] == plistlib.UID(7)\n"
        "import datetime\n"
        "assert d[\"date\"] == datetime.datetime(2023, 3, 8, 20, 26, 40, 500000), d[\"date\"]\n"
        "print(\"ok\")\n");
    EXPECT_EQ(out, "ok\n");
}

TEST(PropertyList, WrittenByPythonReadByUs) {
    fs::path dir = testsupport::makeTempDir("plist");
    python(
        "import plistlib, datetime\n"
        "v = {\"name\": \"Caf\\u00e9 \\u65e5\\u672c\", \"n\": -12, \"r\": 0.25, \"ok\": True,\n"
        "     \"blob\": b\"\\x00\\xff\", \"when\": datetime.datetime(2001, 1, 2, 0, 0, 0),\n"
        "     \"list\": [1, 2.0, \"x\", {\"k\": []}], \"huge\": 2**62}\n"
        "plistlib.dump(v, open(\"" + (dir / "py.bplist").string() + "\", \"wb\"), fmt=plistlib.FMT_BINARY)\n"
        "plistlib.dump(v, open(\"" + (dir / "py.xml").string() + "\", \"wb\"), fmt=plistlib.FMT_XML)\n");
    for (const char* name : {"py.bplist", "py.xml"}) {
        SCOPED_TRACE(name);
        PlistValue v = PropertyListSerialization::readFile(dir / name);
        ASSERT_NE(v.asDictionary(), nullptr);
        EXPECT_EQ(*v.find("name")->asString(), "Café 日本");
        EXPECT_EQ(v.find("n")->asInteger(), -12);
        EXPECT_EQ(v.find("r")->asReal(), 0.25);
        EXPECT_EQ(v.find("ok")->asBool(), true);
        EXPECT_EQ(*v.find("blob")->asData(), (Data{0, 255}));
        EXPECT_EQ(v.find("when")->asDate()->timeIntervalSinceReferenceDate(), 86400.0);
        EXPECT_EQ(v.find("huge")->asInteger(), INT64_C(1) << 62);
        const PlistValue* list = v.find("list");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->at(1)->asReal(), 2.0);
        EXPECT_NE(list->at(3)->find("k")->asArray(), nullptr);
    }
}

TEST(PropertyList, GarbledInputGivesAnErrorNeverACrash) {
    Data good = PropertyListSerialization::write(sample());
    std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deepXml += "<array>";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello"},
        {"truncated binary", std::string(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"bare magic", "bplist00"},
        {"unterminated xml", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"deep xml", deepXml},
        {"json", "{\"a\": 1}"},
        {"byte-order mark alone", "\xEF\xBB\xBF"},
        {"xml text that is no UTF-8", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>caf\xE9</string></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(PropertyListSerialization::read(std::string_view(c.bytes)), PropertyListError);
    }
}

TEST(PropertyList, HostileBinaryStructuresAreRefused) {
    // A binary property list by hand: objects, then the offset table and the trailer.
    auto build = [](const std::vector<std::string>& objects, uint64_t top) {
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(out.size());
            out += o;
        }
        uint64_t table = out.size();
        for (uint64_t off : offsets) {
            out.push_back(static_cast<char>(off >> 8));
            out.push_back(static_cast<char>(off & 0xFF));
        }
        std::string trailer(32, '\0');
        trailer[6] = 2;  // offset size
        trailer[7] = 2;  // reference size
        for (int i = 0; i < 8; ++i) {
            trailer[8 + i] = static_cast<char>(objects.size() >> (56 - 8 * i));
            trailer[16 + i] = static_cast<char>(top >> (56 - 8 * i));
            trailer[24 + i] = static_cast<char>(table >> (56 - 8 * i));
        }
        return out + trailer;
    };
    auto ref = [](uint16_t r) { return std::string{static_cast<char>(r >> 8), static_cast<char>(r & 0xFF)}; };
    // An array that contains itself.
    std::string cycle = build({"\xA1" + ref(0)}, 0);
    EXPECT_THROW(PropertyListSerialization::read(std::string_view(cycle)), PropertyListError);
    // A chain of 2000 nested arrays.
    std::vector<std::string> chain;
    for (uint16_t i = 0; i < 2000; ++i) chain.push_back(i + 1 < 2000 ? "\xA1" + ref(i + 1) : std::string("\xA0"));
    EXPECT_THROW(PropertyListSerialization::read(std::string_view(build(chain, 0))), PropertyListError);
    // A reference past the last object, and a dictionary keyed by an integer.
    EXPECT_THROW(PropertyListSerialization::read(std::string_view(build({"\xA1" + ref(9)}, 0))), PropertyListError);
    EXPECT_THROW(PropertyListSerialization::read(std::string_view(build({"\xD1" + ref(1) + ref(1), "\x10\x01"}, 0))),
                 PropertyListError);
    // Text that is no UTF-8, which no write would take again: an ASCII object with a byte past 127, a key likewise.
    EXPECT_THROW(PropertyListSerialization::read(std::string_view(build({"\xA1" + ref(1), "\x54\xB7ine"}, 0))),
                 PropertyListError);
    EXPECT_THROW(PropertyListSerialization::read(std::string_view(build({"\xD1" + ref(1) + ref(1), "\x51\xE9"}, 0))),
                 PropertyListError);
    // A well-formed shallow one is accepted: a small array holding the same string twice.
    PlistValue ok = PropertyListSerialization::read(std::string_view(build({"\xA2" + ref(1) + ref(1), "\x51x"}, 0)));
    EXPECT_EQ(ok, PlistValue(PlistArray{PlistValue("x"), PlistValue("x")}));
}

TEST(PropertyList, RandomCorruptionsNeverCrash) {
    Data good = PropertyListSerialization::write(sample());
    Data xml = PropertyListSerialization::write(sample(), PlistFormat::xml);
    std::mt19937 rng(12345);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        Data bytes = (round % 3 == 0) ? xml : good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        if (round % 7 == 0) bytes.resize(rng() % bytes.size());
        try {
            PropertyListSerialization::read(bytes);
        } catch (const PropertyListError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(PropertyList, WritingRefusesWhatHasNoPropertyListForm) {
    EXPECT_THROW(PropertyListSerialization::write(PlistValue()), PropertyListError);
    EXPECT_THROW(PropertyListSerialization::write(PlistValue(PlistArray{PlistValue()})), PropertyListError);
    EXPECT_THROW(PropertyListSerialization::write(PlistValue(std::string("bad \xC3"))), PropertyListError);
    // Text that only looks like UTF-8 would be written as other text: overlong forms, surrogates, past U+10FFFF.
    for (const char* text : {"/home/\xC0\x96lms", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(PropertyListSerialization::write(PlistValue(std::string(text))), PropertyListError);
    }
    // Well-formed text of every length writes and reads back unchanged.
    const std::string good = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xED\x9F\xBF\xF4\x8F\xBF\xBF";
    EXPECT_EQ(PropertyListSerialization::read(PropertyListSerialization::write(PlistValue(good))), PlistValue(good));
}

TEST(PropertyList, DatesBeforeTheReferenceDateKeepTheirFraction) {
    for (double seconds : {-1.953, -3600.5, -86400.25, -2.0, 12.25, 0.5, 1e6 + 0.125}) {
        SCOPED_TRACE(seconds);
        for (PlistFormat format : {PlistFormat::binary, PlistFormat::xml}) {
            const auto back = PropertyListSerialization::read(
                PropertyListSerialization::write(PlistValue(Date(seconds)), format));
            ASSERT_TRUE(back.asDate());
            // XML keeps whole seconds only (truncated).
            const double expected = format == PlistFormat::binary ? seconds : std::trunc(seconds);
            EXPECT_NEAR(back.asDate()->timeIntervalSinceReferenceDate(), expected, 1e-6);
        }
    }
}

TEST(PropertyList, NumberConversions) {
    struct Case {
        PlistValue value;
        std::optional<int64_t> asNumber, exact;
    } cases[] = {
        {PlistValue(true), 1, 1},       {PlistValue(7), 7, 7},     {PlistValue(3.0), 3, 3},
        {PlistValue(-3.9), -3, std::nullopt}, {PlistValue(1e300), INT64_MAX, std::nullopt},
        {PlistValue("5"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.numberAsInteger(), c.asNumber);
        EXPECT_EQ(c.value.exactInteger(), c.exact);
    }
}

TEST(PropertyList, AtomicFileWriteLeavesNoTemporaryFiles) {
    fs::path dir = testsupport::makeTempDir("atomic");
    fs::path file = dir / "sub" / "x.plist";
    PropertyListSerialization::writeFile(file, PlistValue(PlistDictionary{{"a", PlistValue(1)}}));
    PropertyListSerialization::writeFile(file, PlistValue(PlistDictionary{{"a", PlistValue(2)}}));
    EXPECT_EQ(PropertyListSerialization::readFile(file).find("a")->asInteger(), 2);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "sub")) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Sanitizer builds (gcc defines __SANITIZE_*, clang answers __has_feature) run many times slower: no time bound there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVREN_LARGE_LISTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVREN_LARGE_LISTS_SANITIZED 1
#endif
#endif

// Arrays and dictionaries of 100,000 members are read and written in time linear in their size, in both formats
// (seconds of CPU on this thread, which other work on a busy machine does not change), and a value that many
// containers share is read once.
TEST(PropertyList, LargeListsReadAndWriteInLinearTime) {
    PlistArray items;
    for (int i = 0; i < 100000; ++i)
        items.push_back(PlistValue(PlistDictionary{{"URL", PlistValue("file:///films/" + std::to_string(i) + ".mkv")},
                                                   {"title", PlistValue("Фильм " + std::to_string(i))}}));
    const PlistValue list(PlistDictionary{{"items", PlistValue(items)}});
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    for (PlistFormat format : {PlistFormat::binary, PlistFormat::xml}) {
        const double start = cpuNow();
        const Data bytes = PropertyListSerialization::write(list, format);
        const PlistValue back = PropertyListSerialization::read(bytes);
        const double seconds = cpuNow() - start;
        EXPECT_EQ(back, list);
#if !defined(TAVREN_LARGE_LISTS_SANITIZED)
        EXPECT_LT(seconds, 3.0) << (format == PlistFormat::binary ? "binary" : "XML");
#else
        (void)seconds;
#endif
    }
}
