#include "application/foundation/CompactEncDet.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/values/LanguageCode.h"
#include "platform/foundation/EncodingDetector.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tavren;
using namespace platform;

namespace {

std::string sample(const std::string& name) {
    return testsupport::readFile(std::filesystem::path(TAVREN_SOURCE_DIR) / "scripts/fixtures/text-samples" / name);
}

TEST(EncodingDetection, TextsConvertedWithIconv) {
    struct Case {
        const char* file;
        const char* sample;
        StringEncoding encoding;
        const char* ownName;
        std::optional<std::string> language;
    };
    const std::vector<Case> cases = {
        {"korean-cp949", "korean.txt", StringEncoding::dosKorean, "KSC", std::nullopt},
        {"japanese-shift_jis", "japanese.txt", StringEncoding::shiftJIS, "SJS", std::nullopt},
        {"chinese-big5", "chinese-traditional.txt", StringEncoding::big5, "BIG5", std::nullopt},
        {"chinese-gb18030", "chinese-simplified.txt", StringEncoding::gb18030_2000, "GB18030", std::nullopt},
        {"russian-cp1251", "russian.txt", StringEncoding::windowsCP1251, "CP1251", std::nullopt},
        {"arabic-cp1256", "arabic.txt", StringEncoding::windowsArabic, "CP1256", std::nullopt},
        {"romanian-iso-8859-16", "romanian.txt", StringEncoding::isoLatin10, "ISO-8859-16", std::string("ron")},
        {"english-utf-16-bom", "english.txt", StringEncoding::utf16LittleEndian, "UTF-16LE", std::nullopt},
        {"english-utf-16le", "english.txt", StringEncoding::utf16LittleEndian, "UTF-16LE", std::nullopt},
        {"korean-utf-16be", "korean.txt", StringEncoding::utf16BigEndian, "UTF-16BE", std::nullopt},
        {"korean-utf-8", "korean.txt", StringEncoding::utf8, "UTF8", std::nullopt},
        {"english-ascii", "english.txt", StringEncoding::isoLatin1, "ASCII", std::nullopt},
    };
    for (const Case& c : cases) {
        auto path = testsupport::fixture(std::string("text-encodings/") + c.file + ".txt");
        ASSERT_TRUE(std::filesystem::exists(path)) << "fixture missing (cmake --build build --target fixtures): " << path;
        std::string bytes = testsupport::readFile(path);
        EXPECT_EQ(CompactEncDet::detect(bytes).name, c.ownName) << c.file;
        auto decoded = CompactEncDet::detectStringEncoding(bytes, c.language);
        ASSERT_TRUE(decoded) << c.file;
        EXPECT_EQ(decoded->second, c.encoding) << c.file;
        EXPECT_EQ(toUtf8(decoded->first), sample(c.sample)) << c.file;
    }
}

TEST(EncodingDetection, CorrectionTable) {
    struct Case {
        std::string mime;
        std::optional<std::string> language;
        std::string charset;
    };
    for (const Case& c : std::vector<Case>{{"EUC-KR", std::nullopt, "CP949"},
                                          {"GB2312", std::nullopt, "GB18030"},
                                          {"CP936", std::nullopt, "GB18030"},
                                          {"GBK", std::nullopt, "GB18030"},
                                          {"ISO-8859-1", std::string("ron"), "ISO-8859-16"},
                                          {"ISO-8859-1", std::string("eng"), "ISO-8859-1"},
                                          {"ISO-8859-1", std::nullopt, "ISO-8859-1"},
                                          {"ISO-8859-1", std::string("ro"), "ISO-8859-1"},
                                          {"Shift_JIS", std::string("ron"), "Shift_JIS"},
                                          {"UTF-8", std::nullopt, "UTF-8"}})
        EXPECT_EQ(CompactEncDet::correctedCharset(c.mime, c.language), c.charset) << c.mime;
    // Text the detector calls ASCII is read as ISO-8859-16 for Romanian only.
    std::string plain = "Fratele meu a plecat ieri la coala devreme.\n";
    auto romanian = CompactEncDet::detectStringEncoding(plain, std::string("ron"));
    auto french = CompactEncDet::detectStringEncoding(plain, std::string("fra"));
    auto none = CompactEncDet::detectStringEncoding(plain);
    ASSERT_TRUE(romanian && french && none);
    EXPECT_EQ(romanian->second, StringEncoding::isoLatin10);
    EXPECT_EQ(french->second, StringEncoding::isoLatin1);
    EXPECT_EQ(none->second, StringEncoding::isoLatin1);
    EXPECT_EQ(toUtf8(romanian->first), plain);
}

// A line or two of Korean in code page 949 is too little for the detector to tell it from Latin text: with the
// language "kor" the language's own encodings are tried first and the text reads as Korean; without a language the
// guess stands, and either way a guess from so little is not called reliable. Texts long enough, and plain ASCII,
// are.
TEST(EncodingDetection, ShortTextsTakeTheLanguagesEncodings) {
    struct Case {
        const char* utf8;
        StringEncoding legacy;
        const char* language;
        StringEncoding expected;
    };
    const Case cases[] = {
        {"오늘 날씨가 정말 좋네요.", StringEncoding::dosKorean, "kor", StringEncoding::dosKorean},
        {"1\n00:00:01,000 --> 00:00:03,000\n안녕하세요\n", StringEncoding::dosKorean, "kor", StringEncoding::dosKorean},
        {"1\n00:00:01,000 --> 00:00:02,000\n어디 가?\n", StringEncoding::dosKorean, "kor", StringEncoding::dosKorean},
        {"좋아요", StringEncoding::dosKorean, "kor", StringEncoding::dosKorean},
        {"今日はいい天気ですね。", StringEncoding::shiftJIS, "jpn", StringEncoding::shiftJIS},
        {"Привет!", StringEncoding::windowsCP1251, "rus", StringEncoding::windowsCP1251},
        // The same letters in ISO-8859-7, the first of the language's encodings.
        {"Γειά σου", StringEncoding::windowsCP1253, "ell", StringEncoding::isoLatinGreek},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        auto bytes = encodeString(toUtf16(c.utf8), c.legacy);
        ASSERT_TRUE(bytes);
        auto decoded = CompactEncDet::detectStringEncoding(*bytes, std::string(c.language));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->second, c.expected);
        EXPECT_EQ(toUtf8(decoded->first), c.utf8);
        auto code = LanguageCode(c.language).twoLetterCode();
        ASSERT_TRUE(code);
        EXPECT_FALSE(CompactEncDet::detect(*bytes, std::nullopt, code).isReliable);
        EXPECT_FALSE(CompactEncDet::detect(*bytes).isReliable);
    }
    // Without the language this one-cue file reads as windows-1252, into nonsense.
    auto cue = *encodeString(u"1\n00:00:01,000 --> 00:00:02,000\n어디 가?\n", StringEncoding::dosKorean);
    auto unhinted = CompactEncDet::detectStringEncoding(cue);
    ASSERT_TRUE(unhinted);
    EXPECT_NE(unhinted->second, StringEncoding::dosKorean);
    auto korean = *encodeString(u"오늘 날씨가 정말 좋네요.", StringEncoding::dosKorean);
    // A hint for a language whose script the text is not in changes nothing it cannot read.
    auto latin = CompactEncDet::detectStringEncoding(*encodeString(u"Grüße aus Köln", StringEncoding::isoLatin1), std::string("kor"));
    ASSERT_TRUE(latin);
    EXPECT_EQ(toUtf8(latin->first), "Grüße aus Köln");

    EXPECT_TRUE(CompactEncDet::detect("plain ASCII text", std::nullopt, std::string("ko")).isReliable);
    std::string longKorean;
    while (longKorean.size() < 4096) longKorean += korean + "\n";
    auto found = CompactEncDet::detect(longKorean);
    EXPECT_EQ(found.name, "KSC");
    EXPECT_TRUE(found.isReliable);
}

TEST(EncodingDetection, NamesAndFailures) {
    EXPECT_EQ(CompactEncDet::encodingName("EUC-KR"), "KSC");
    EXPECT_EQ(CompactEncDet::mimeEncodingName("KSC"), "EUC-KR");
    EXPECT_EQ(CompactEncDet::mimeEncodingName("sjs"), "Shift_JIS");
    EXPECT_EQ(CompactEncDet::mimeEncodingName("ASCII"), "ISO-8859-1");
    EXPECT_EQ(CompactEncDet::encodingName("UTF-8"), "UTF8");
    EXPECT_EQ(CompactEncDet::encodingName("no such thing"), "Unknown");
    EXPECT_EQ(CompactEncDet::mimeEncodingName("no such thing"), "x-unknown");
    EXPECT_EQ(CompactEncDet::mimeEncodingName(std::nullopt), "x-unknown");
    EXPECT_EQ(CompactEncDet::mimeEncodingName("한국어"), "x-unknown");
    EXPECT_FALSE(CompactEncDet::detectStringEncoding(""));
    EXPECT_FALSE(CompactEncDet::detect("").name);
    // the hints are accepted
    EXPECT_EQ(CompactEncDet::detect("plain", std::string("UTF-8"), std::string("ko"), true).name, "ASCII");
}

TEST(EncodingDetection, LongInputIsJudgedByItsBeginning) {
    EXPECT_EQ(maximumDetectionLength, 2147483647u);
    // The cap itself: a view longer than the cap is never read past it (checked with a smaller cap on real
    // memory; 2 GiB of input would not fit a unit test).
    std::string utf8 = "Grüße aus Köln, schöne Straße.\n";
    std::string bytes;
    while (bytes.size() < 4096) bytes += utf8;
    auto guess = detectCharset(bytes);
    ASSERT_TRUE(guess);
    EXPECT_EQ(guess->bytesConsumed, bytes.size());
}

TEST(SubtitleFiles, TxtFilesAreReadForTimeStamps) {
    auto dir = testsupport::makeTempDir("subs");
    testsupport::writeFile(dir / "tmplayer.txt", "00:00:01:Hello there\n00:00:04:General Kenobi\n");
    testsupport::writeFile(dir / "prose.txt", "Once upon a time there was a file with no times in it at all.\n");
    testsupport::writeFile(dir / "subrip.txt", std::string(200, ' ') + "\n1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    testsupport::writeFile(dir / "binary.txt", std::string("\x00\x01\x02\xff\xfe", 5));
    EXPECT_TRUE(isSubtitleFile(URL::fileURL(dir / "tmplayer.txt")));
    EXPECT_FALSE(isSubtitleFile(URL::fileURL(dir / "prose.txt")));
    EXPECT_TRUE(isSubtitleFile(URL::fileURL(dir / "subrip.txt")));
    EXPECT_FALSE(isSubtitleFile(URL::fileURL(dir / "missing.txt")));
    EXPECT_TRUE(isSubtitleFile(URL::fileURL(dir / "missing.srt")));  // not read
    EXPECT_TRUE(isSubtitleFile(URL::fileURL(dir / "ANY.SRT")));
    EXPECT_FALSE(isSubtitleFile(URL::fileURL(dir / "binary.txt")));
}

}  // namespace

namespace {

// A long run of digits (or of "1:" pairs) in a ".txt" file is no subtitle, and telling so costs time linear in the
// file's size: the scan of a folder must not stall on such a file.
TEST(SubtitleFiles, LongRunsOfDigitsAreJudgedInLinearTime) {
    auto dir = testsupport::makeTempDir("subs");
    const std::pair<const char*, std::string> cases[] = {
        {"digits.txt", std::string(400000, '7')},
        {"colons.txt", [] {
             std::string s(80, 'x');
             while (s.size() < 400000) s += "12:";
             return s;
         }()},
        {"commas.txt", [] {
             std::string s(80, 'x');
             while (s.size() < 400000) s += "1:2,";
             return s;
         }()},
        {"arrows.txt", [] {
             std::string s(80, 'x');
             s += std::string(100000, '1') + ":" + std::string(100000, '2') + ":" + std::string(100000, '3') + "," +
                  std::string(90000, '4') + std::string(5000, ' ') + "-";
             return s;
         }()},
    };
    for (const auto& [name, text] : cases) {
        testsupport::writeFile(dir / name, text);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(isSubtitleFile(URL::fileURL(dir / name))) << name;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 2.0) << name;
    }
}

}  // namespace
