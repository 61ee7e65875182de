#include "platform/foundation/AttributedString.h"
#include "platform/foundation/EncodingDetector.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Scanner.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/TextLines.h"
#include "platform/foundation/Unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace platform;

namespace {

std::string dumpRuns(const AttributedString& s, const char* key) {
    std::string out;
    s.enumerateAttribute(key, s.fullRange(), [&](const AttributeValue* v, TextRange r, bool&) {
        out += "[" + std::to_string(r.location) + "+" + std::to_string(r.length) + "=";
        out += v ? (v->get<int>() ? std::to_string(*v->get<int>()) : "?") : "-";
        out += "]";
    });
    return out;
}

TEST(AttributedString, AddRemoveAndEffectiveRanges) {
    AttributedString s(u"Hello World");
    s.addAttribute("k", 1, {0, 5});
    s.addAttribute("k", 1, {5, 1});  // same value: merges with the run before
    s.addAttribute("j", 2, {3, 5});
    EXPECT_EQ(dumpRuns(s, "k"), "[0+6=1][6+5=-]");
    TextRange effective;
    ASSERT_TRUE(s.attributeAs<int>("k", 4, &effective));
    EXPECT_EQ(effective, (TextRange{0, 6}));  // longest range, across the runs that j splits
    Attributes all = s.attributes(4, &effective);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(effective, (TextRange{3, 3}));
    EXPECT_EQ(s.attribute("k", 8, &effective), nullptr);
    EXPECT_EQ(effective, (TextRange{6, 5}));
    s.removeAttribute("k", {2, 2});
    EXPECT_EQ(dumpRuns(s, "k"), "[0+2=1][2+2=-][4+2=1][6+5=-]");
    // ranges past the end are clamped, positions past the end have nothing
    s.addAttribute("k", 3, {9, 100});
    EXPECT_EQ(dumpRuns(s, "k"), "[0+2=1][2+2=-][4+2=1][6+3=-][9+2=3]");
    EXPECT_EQ(s.attribute("k", 11), nullptr);
}

TEST(AttributedString, ReplacementTakesTheFirstReplacedCharactersAttributesAndShiftsRuns) {
    AttributedString s(u"abcdef");
    s.addAttribute("k", 1, {0, 2});
    s.addAttribute("k", 2, {2, 2});
    s.addAttribute("k", 3, {4, 2});
    s.replaceCharacters({1, 2}, u"XYZW");  // replaces "bc": takes b's value 1
    EXPECT_EQ(s.utf8(), "aXYZWdef");
    EXPECT_EQ(dumpRuns(s, "k"), "[0+5=1][5+1=2][6+2=3]");
    s.replaceCharacters({5, 0}, u"++");  // insertion takes the character before
    EXPECT_EQ(dumpRuns(s, "k"), "[0+7=1][7+1=2][8+2=3]");
    s.replaceCharacters({0, 0}, u"^");  // at the start: the character after
    EXPECT_EQ(dumpRuns(s, "k"), "[0+8=1][8+1=2][9+2=3]");
    s.deleteCharacters({0, 9});
    EXPECT_EQ(s.utf8(), "ef");
    EXPECT_EQ(dumpRuns(s, "k"), "[0+2=3]");
    AttributedString other(u"!!", {{"k", AttributeValue(9)}});
    s.insert(other, 1);
    EXPECT_EQ(dumpRuns(s, "k"), "[0+1=3][1+2=9][3+1=3]");
    EXPECT_EQ(s.substring({1, 3}).utf8(), "!!f");
    EXPECT_EQ(dumpRuns(s.substring({1, 3}), "k"), "[0+2=9][2+1=3]");
}

TEST(AttributedString, ValuesCompareByTypeAndValue) {
    EXPECT_EQ(AttributeValue(1), AttributeValue(1));
    EXPECT_FALSE(AttributeValue(1) == AttributeValue(1.0));
    EXPECT_EQ(AttributeValue(true).asBool(), true);
    EXPECT_EQ(AttributeValue(0).asBool(), false);
    EXPECT_EQ(AttributeValue(std::string("x")).asText(), u"x");
    EXPECT_FALSE(AttributeValue().hasValue());
    AttributedString ruby(u"ruby");
    EXPECT_EQ(AttributeValue(ruby), AttributeValue(AttributedString(u"ruby")));
}

TEST(TextLines, EveryTerminator) {
    std::u16string text = u"a\nb\rc\r\nd\u0085e\u2028f\u2029g";
    auto lines = splitLines(text);
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e", u"f", u"g"}));
    EXPECT_EQ(splitLines(u"x\r\n"), std::vector<std::u16string>{u"x"});
    EXPECT_EQ(splitLines(u"\n\n"), (std::vector<std::u16string>{u"", u""}));
    EXPECT_TRUE(splitLines(u"").empty());
    std::vector<TextRange> enclosing;
    enumerateLines(u"ab\r\ncd", [&](const TextLine& l, bool&) { enclosing.push_back(l.enclosing); });
    EXPECT_EQ(enclosing, (std::vector<TextRange>{{0, 4}, {4, 2}}));
    EXPECT_EQ(lineRangeAt(u"ab\r\ncd", 3), (TextRange{0, 4}));
    EXPECT_EQ(lineRangeAt(u"ab\r\ncd", 5), (TextRange{4, 2}));
}

TEST(StringCompare, CollationCaseWidthAndNumbers) {
    EXPECT_EQ(localizedStandardCompare(u"Episode 9", u"episode 10"), ComparisonResult::ascending);
    EXPECT_EQ(localizedStandardCompare(u"Ep 2.mkv", u"Ep 10.mkv"), ComparisonResult::ascending);
    unsigned name = caseInsensitiveCompare | widthInsensitiveCompare;
    EXPECT_EQ(compareStrings(u"Movie", u"ＭＯＶＩＥ", name, std::string()), ComparisonResult::same);
    EXPECT_EQ(compareStrings(u"Movie", u"ＭＯＶＩＥ", name), ComparisonResult::same);
    EXPECT_NE(compareStrings(u"Movie", u"ＭＯＶＩＥ", caseInsensitiveCompare), ComparisonResult::same);
    EXPECT_EQ(compareStrings(u"a2", u"a10", numericCompare), ComparisonResult::ascending);
    EXPECT_EQ(compareStrings(u"a2", u"a10"), ComparisonResult::descending);
    EXPECT_EQ(compareStrings(u"café", u"cafe", diacriticInsensitiveCompare), ComparisonResult::same);
}

TEST(StringCompare, SearchMapsFoldedMatchesBackToTheText) {
    EXPECT_EQ(findString(u"AbcaB", u"ab", caseInsensitiveCompare), (TextRange{0, 2}));
    EXPECT_EQ(findString(u"AbcaB", u"ab", caseInsensitiveCompare | backwardsCompare), (TextRange{3, 2}));
    EXPECT_EQ(findString(u"AbcaB", u"ab"), std::nullopt);
    EXPECT_EQ(findString(u"xx Ｓａｍｐｌｅ", u"sample", caseInsensitiveCompare | widthInsensitiveCompare), (TextRange{3, 6}));
    EXPECT_EQ(findString(u"Crème brûlée", u"BRULEE", caseInsensitiveCompare | diacriticInsensitiveCompare), (TextRange{6, 6}));
    EXPECT_EQ(findString(u"straße", u"SS", caseInsensitiveCompare), (TextRange{4, 1}));
    EXPECT_EQ(findString(u"abc", u"b", anchoredCompare), std::nullopt);
    EXPECT_EQ(commonPrefix(u"Show.S01E02", u"show.s01e03", caseInsensitiveCompare), u"Show.S01E0");
    EXPECT_EQ(findString(u"S01E02 x", u"[sS](\\d+)[eE](\\d+)", regularExpressionCompare), (TextRange{0, 6}));
}

TEST(RegularExpression, GroupsInvalidPatternsAndTimeLimit) {
    auto re = RegularExpression::make(u"(\\d+):(\\d+)(x)?");
    ASSERT_TRUE(re);
    auto m = re->firstMatch(u"at 12:34 and 5:6");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->range, (TextRange{3, 5}));
    EXPECT_EQ(m->group(2), (TextRange{6, 2}));
    EXPECT_EQ(m->group(3), std::nullopt);
    EXPECT_EQ(re->numberOfMatches(u"at 12:34 and 5:6"), 2u);
    EXPECT_EQ(re->replacingMatches(u"1:2 3:4", u"$2-$1"), u"2-1 4-3");
    EXPECT_FALSE(RegularExpression::make(u"Movie (Part"));
    EXPECT_EQ(findPattern(u"Movie (Part 1)", u"Movie (Part"), std::nullopt);
    auto escaped = RegularExpression::escapedPattern(u"Movie (Part [1]) $.*");
    EXPECT_EQ(findPattern(u"x Movie (Part [1]) $.* y", escaped), (TextRange{2, 20}));

    auto slow = RegularExpression::make(u"(a+)+b");
    ASSERT_TRUE(slow);
    slow->setTimeLimit(50);
    std::u16string input(40, u'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow->firstMatch(input));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Scanner, Table) {
    struct Case {
        std::u16string text;
        std::optional<int64_t> integer;
        size_t after;
    };
    for (const Case& c : std::vector<Case>{{u"  42x", 42, 4},
                                          {u"-17", -17, 3},
                                          {u"+5", 5, 2},
                                          {u"- 5", std::nullopt, 0},
                                          {u"abc", std::nullopt, 0},
                                          {u"99999999999999999999", INT64_MAX, 20},
                                          {u"-99999999999999999999", INT64_MIN, 21}}) {
        Scanner s(c.text);
        EXPECT_EQ(s.scanInt(), c.integer) << toUtf8(c.text);
        EXPECT_EQ(s.scanLocation(), c.after) << toUtf8(c.text);
    }
    struct Hex {
        std::u16string text;
        std::optional<uint64_t> value;
    };
    for (const Hex& c : std::vector<Hex>{{u"ff", 255}, {u"0x1F", 31}, {u"0X10z", 16}, {u"zz", std::nullopt},
                                         {u" 80", 128}, {u"0x", 0}}) {
        Scanner s(c.text);
        EXPECT_EQ(s.scanHexInt(), c.value) << toUtf8(c.text);
    }
    Scanner s(u"Dialogue: 0,0:00:01.00\r\nnext");
    EXPECT_EQ(s.scanString(u"dialogue"), u"Dialogue");
    EXPECT_EQ(s.scanUpToString(u","), u": 0");
    EXPECT_EQ(s.scanString(u","), u",");
    EXPECT_EQ(s.scanCharacters(CharacterSet::characters(u"0123456789:.")), u"0:00:01.00");
    s.setCharactersToBeSkipped(std::nullopt);
    EXPECT_EQ(s.scanUpToCharacters(CharacterSet::newlines()), std::nullopt);  // already at the line break
    EXPECT_EQ(s.scanCharacters(CharacterSet::newlines()), u"\r\n");
    EXPECT_FALSE(s.isAtEnd());
    EXPECT_EQ(s.scanUpToString(u"zzz"), u"next");
    EXPECT_TRUE(s.isAtEnd());
    Scanner d(u"1.5e3 -2.");
    EXPECT_EQ(d.scanDouble(), 1500);
    EXPECT_EQ(d.scanDouble(), -2);
}

TEST(StringEncoding, NamesAndStrictDecoding) {
    EXPECT_EQ(stringEncodingFromIANACharSetName("CP949"), StringEncoding::dosKorean);
    EXPECT_EQ(stringEncodingFromIANACharSetName("utf-8"), StringEncoding::utf8);
    EXPECT_EQ(stringEncodingFromIANACharSetName("ISO-8859-16"), StringEncoding::isoLatin10);
    EXPECT_EQ(stringEncodingFromIANACharSetName("no-such"), StringEncoding::invalid);
    EXPECT_EQ(ianaCharSetName(StringEncoding::windowsCP1251), "windows-1251");
    EXPECT_EQ(rawValue(StringEncoding::dosKorean), 0x80000422u);
    EXPECT_EQ(localizedNameOfStringEncoding(StringEncoding::dosKorean), "Korean (Windows, DOS)");

    EXPECT_EQ(decodeString("\xEF\xBB\xBFhi", StringEncoding::utf8), u"hi");
    EXPECT_EQ(decodeString("bad \xC3", StringEncoding::utf8), std::nullopt);
    EXPECT_EQ(decodeString("\xff\xfeh\0i\0", StringEncoding::unicode), std::nullopt) << "odd data";
    EXPECT_EQ(decodeString(std::string("\xff\xfeh\0i\0", 6), StringEncoding::unicode), u"hi");
    EXPECT_EQ(decodeString("\xbe\xc8", StringEncoding::dosKorean), u"안");
    EXPECT_EQ(decodeString("\x81", StringEncoding::dosKorean), std::nullopt);  // truncated lead byte
    EXPECT_EQ(decodeString("\xaa\xba", "ISO-8859-16"), u"Șș");                 // through iconv
    EXPECT_EQ(encodeString(u"Șș", StringEncoding::isoLatin10), "\xaa\xba");
    EXPECT_EQ(encodeString(u"안", StringEncoding::isoLatin1), std::nullopt);
    EXPECT_EQ(decodeString("x", "x-no-such-charset"), std::nullopt);
    EXPECT_EQ(toUtf8(toUtf16("é😀")), "é😀");
    EXPECT_EQ(toUtf16("\xff"), u"\uFFFD");
}

// The one UTF-8 writer at each length's bounds, and what it writes for what UTF-8 cannot carry.
TEST(Unicode, Utf8WriterAtEveryBoundAndForWhatUtf8CannotCarry) {
    const struct {
        char32_t codePoint;
        const char* bytes;
    } cases[] = {
        {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8(c.codePoint), c.bytes) << std::hex << uint32_t(c.codePoint);
    }
}

// Pairs are joined; a surrogate without its partner comes back as itself, one unit at a time.
TEST(Unicode, Utf16ReaderJoinsPairsAndHandsBackLoneSurrogates) {
    const std::u16string units = u"a\xD83D\xDE00\xDE00\xD83D" u"b\xD83D";
    std::vector<char32_t> got;
    for (size_t i = 0; i < units.size();) got.push_back(nextUtf16(units, i));
    EXPECT_EQ(got, (std::vector<char32_t>{U'a', 0x1F600, 0xDE00, 0xD83D, U'b', 0xD83D}));
    EXPECT_EQ(toUtf8(units), "a\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(EncodingDetector, ByteOrderMarksAndPlainText) {
    EXPECT_FALSE(detectCharset(""));
    EXPECT_EQ(detectCharset(std::string("\xff\xfeh\0i\0", 6))->charset, "UTF-16LE");
    EXPECT_EQ(detectCharset("\xEF\xBB\xBFplain")->charset, "UTF-8");
    std::string bomless;
    for (char c : std::string("00:00:01,000 --> 00:00:02,000\nHello there\n")) bomless += c, bomless += '\0';
    EXPECT_EQ(detectCharset(bomless)->charset, "UTF-16LE");
    EXPECT_EQ(detectCharset("Just some text in English, nothing more.")->charset, "ASCII");
}

// A guess is called reliable only when it could not be otherwise (a byte-order mark, ASCII, UTF-8) or when it rests
// on enough bytes outside ASCII; one short line in a legacy encoding is a guess.
TEST(EncodingDetector, ReliabilityIsReportedHonestly) {
    EXPECT_TRUE(detectCharset(std::string("\xff\xfeh\0i\0", 6))->reliable);
    EXPECT_TRUE(detectCharset("Just some text in English, nothing more.")->reliable);
    EXPECT_TRUE(detectCharset("Gr\xC3\xBC\xC3\x9F""e aus K\xC3\xB6ln")->reliable);
    std::string cyrillic = *encodeString(u"Привет, как дела?", StringEncoding::windowsCP1251);
    EXPECT_FALSE(detectCharset(cyrillic)->reliable);
    std::string longer;
    while (longer.size() < 4 * reliableSampleSize) longer += cyrillic + "\n";
    auto guess = detectCharset(longer);
    EXPECT_EQ(guess->charset, "WINDOWS-1251");
    EXPECT_TRUE(guess->reliable);
}

}  // namespace
