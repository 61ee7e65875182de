/*
 * Pins the language tables and the ways of reaching a LanguageCode from text: a code, a locale
 * identifier, a comma-separated list, a display name or a file path. Most tests run a table of
 * inputs against expected three-letter codes, with a null expectation meaning that no language is
 * found. The table sizes are exact, so adding or removing a row means updating the counts here as
 * well.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "application/values/LanguageCode.h"

using namespace tavren;

namespace {
// Flattens the optional into text, so that a missing code can be compared, and printed on failure,
// like a present one.
std::string show(const std::optional<LanguageCode>& code) { return code ? code->rawValue() : "(none)"; }
}  // namespace

TEST(LanguageTables, SizesAndConsistency) {
    EXPECT_EQ(LanguageCode::languageTable().size(), 528u);
    EXPECT_EQ(LanguageCode::bibliographicCodes().size(), 20u);
    EXPECT_EQ(LanguageCode::twoLetterCodes().size(), 184u);
    EXPECT_EQ(LanguageCode::countryCodes().size(), 10u);
    EXPECT_EQ(LanguageCode::fileNameSeparators().size(), 13u);

    // Native names are optional; the count below expects 108 of the 528 rows to have one.
    size_t native = 0;
    for (const auto& [code, info] : LanguageCode::languageTable()) {
        EXPECT_EQ(code.size(), 3u) << code;
        EXPECT_FALSE(info.englishName.empty()) << code;
        if (info.nativeName) ++native;
    }
    EXPECT_EQ(native, 108u);
    // insert() reports a repeated value, so this checks that no two two-letter codes share a
    // three-letter code. That keeps the way back, from three letters to two, unambiguous.
    std::set<std::string> values;
    for (const auto& [two, three] : LanguageCode::twoLetterCodes()) {
        EXPECT_TRUE(values.insert(three).second) << three;
        EXPECT_TRUE(LanguageCode::languageTable().count(three)) << three;
    }
    // Bibliographic codes must be absent from the main table and their targets present: "ger" is
    // no key of its own, but leads to "deu".
    for (const auto& [b, t] : LanguageCode::bibliographicCodes()) {
        EXPECT_FALSE(LanguageCode::languageTable().count(b)) << b;
        EXPECT_TRUE(LanguageCode::languageTable().count(t)) << t;
    }
    const auto& table = LanguageCode::languageTable();
    EXPECT_FALSE(table.count("cnr"));
    EXPECT_FALSE(table.count("qaa-qtz"));
    EXPECT_TRUE(table.count("rcf"));
    EXPECT_TRUE(table.count("zxx"));
    EXPECT_TRUE(table.count("aav"));  // a collective code of ISO 639-5
    EXPECT_EQ(LanguageCode::twoLetterCodes().at("bh"), "bih");
}

TEST(LanguageTables, ConcurrentFirstUse) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized while they run. Each thread writes its own
    // element, so no lock is needed.
    std::vector<size_t> sizes(8);
    // A failed lookup stores 0, which cannot be mistaken for the expected table size.
    for (size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&, i] { sizes[i] = LanguageCode::init("kor") ? LanguageCode::languageTable().size() : 0; });
    // The joins must come before the sizes are read, as they make the threads' writes visible
    // here.
    for (auto& t : threads) t.join();
    for (size_t s : sizes) EXPECT_EQ(s, 528u);
}

TEST(LanguageCodeInit, Table) {
    // Case does not matter for codes, and bibliographic forms are converted ("GER" gives "deu").
    // Near-identical inputs can differ: "CHN" stays "chn" while "CN" gives "zho", and "KR" gives
    // "kau", not Korean. Text beginning with "zh" gives "zho" in these rows, even "Zhuang",
    // whereas "english" is not shortened to "en".
    const std::pair<const char*, const char*> cases[] = {
        {"KOR", "kor"}, {"kor", "kor"}, {"Kor", "kor"}, {"ger", "deu"}, {"GER", "deu"}, {"ALB", "sqi"},
        {"CHN", "chn"}, {"CN", "zho"},  {"JP", "jpn"},  {"KR", "kau"},  {"ZH", "zho"},  {"zh-TW", "zho"},
        {"zhs", "zho"}, {"Zhuang", "zho"}, {"en", "eng"}, {"english", nullptr}, {"xx", nullptr}, {"", nullptr},
        {"AL", "sqi"},  {"POL", "pol"}, {"pl", "pol"},  {"fre", "fra"}, {"ko", "kor"}, {"a", nullptr},
        {"한국어", nullptr}, {"日本", nullptr},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(show(LanguageCode::init(text)), expected ? expected : "(none)") << text;
}

TEST(LanguageCodeInit, Locales) {
    // The region can decide the result: "kr" alone is "kau", but "kr-KR" is "kor", and "xx-CN"
    // gives "zho" although "xx" means nothing. An empty language part is accepted too, as in
    // "-JP".
    const std::pair<const char*, const char*> cases[] = {
        {"kr-KR", "kor"}, {"kr_KR", "kor"}, {"ko-KR", "kor"}, {"en-US", "eng"},    {"zh-Hans-CN", "zho"},
        {"xx-CN", "zho"}, {"haw-US", nullptr}, {"", nullptr}, {"kr", "kau"},       {"ko_KR.UTF-8", "kor"},
        {"C", nullptr},   {"-JP", "jpn"},      {"de", "deu"},  {"pt_BR", "por"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(show(LanguageCode::initWithLocale(text)), expected ? expected : "(none)") << text;
}

TEST(LanguageCodeInit, FirstValidAndTwoLetter) {
    // Unknown entries are skipped, but the blank after a comma counts: "xx,fr" finds French, while
    // "xx, fr" finds nothing. "en, fr" succeeds because its first entry is already valid.
    EXPECT_EQ(show(LanguageCode::firstValid("xx,fr")), "fra");
    EXPECT_EQ(show(LanguageCode::firstValid("en, fr")), "eng");
    EXPECT_EQ(show(LanguageCode::firstValid("xx, fr")), "(none)");
    EXPECT_EQ(show(LanguageCode::firstValid("")), "(none)");
    EXPECT_EQ(LanguageCode("kor").twoLetterCode(), "ko");
    EXPECT_EQ(LanguageCode("bih").twoLetterCode(), "bh");
    EXPECT_EQ(LanguageCode("chn").twoLetterCode(), std::nullopt);
    // decoded() keeps the stored text as it is, without checking or normalising it, so "KOR"
    // remains different from "kor".
    EXPECT_EQ(LanguageCode::decoded("Korean").rawValue(), "Korean");
    EXPECT_NE(LanguageCode::decoded("KOR"), LanguageCode("kor"));
    // The direct constructor ends the process when given a two-letter code. EXPECT_DEATH runs the
    // statement in a child process and looks for the given words in its error output.
    EXPECT_DEATH(LanguageCode("ko"), "three-letter");
}

TEST(LanguageNames, LookupsAndInfo) {
    // Name lookup is case-sensitive, so "korean" fails. A row with several names need not answer
    // to each of them: "Beja" alone finds nothing, while the full "Beja; Bedawiyet" does. The å of
    // Bokmål is tried both as a letter with a combining ring and as a single code point.
    const std::pair<const char*, const char*> lookups[] = {
        {"Korean", "kor"}, {"한국어", "kor"}, {"Deutsch", "deu"}, {"Central Khmer", "khm"},
        {"Beja", nullptr}, {"Beja; Bedawiyet", "bej"}, {"korean", nullptr}, {"Greek", "ell"},
        {"(undetermined)", "und"}, {"Norwegian Bokma\u030Al", "nob"}, {"Norwegian Bokm\u00E5l", "nob"}, {"Reunionese, Reunion Creole", "rcf"}, {"Ainu (Japan)", "ain"},
    };
    for (const auto& [name, expected] : lookups)
        EXPECT_EQ(show(LanguageCode::nameLookup(name)), expected ? expected : "(none)") << name;
    // "Norwegian" is the English name of both "nob" and "nor", as the table further down shows, so
    // either answer is accepted.
    const auto norwegian = show(LanguageCode::nameLookup("Norwegian"));
    EXPECT_TRUE(norwegian == "nob" || norwegian == "nor") << norwegian;

    EXPECT_EQ(LanguageCode("kor").info(), (LanguageCode::Info{"Korean", "한국어"}));
    EXPECT_EQ(LanguageCode("aar").info(), (LanguageCode::Info{"Afar", std::nullopt}));
    // A decoded code that matches no table key has no info, rather than an empty one.
    EXPECT_EQ(LanguageCode::decoded("KOR").info(), std::nullopt);
    // Rows that hold every alternative, rows with a form of their own, and first alternatives.
    const std::pair<const char*, const char*> names[] = {
        {"cat", "Catalan"}, {"nld", "Dutch"}, {"spa", "Spanish"}, {"ron", "Romanian"}, {"sin", "Sinhala"},
        {"gla", "Gaelic"}, {"gsw", "Swiss German; Alemannic; Alsatian"},
        {"nds", "Low German; Low Saxon; German, Low; Saxon, Low"},
        {"pro", "Provençal, Old (to 1500); Occitan, Old (to 1500)"}, {"cai", "Central American Indian language"},
        {"nob", "Norwegian"}, {"nor", "Norwegian"}, {"wal", "Wolaytta"}, {"ina", "Interlingua"},
        {"zxx", "No linguistic content; Not applicable"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(LanguageCode(code).info()->englishName, name) << code;
    EXPECT_EQ(LanguageCode("snk").info()->nativeName, "سنڌي");
    EXPECT_EQ(LanguageCode("isl").info()->nativeName, "icelandic");
}

TEST(LanguageOfFileName, Table) {
    // Names must match in case ("Korean" but not "korean"), while codes need not ("KOR"). An
    // ordinary word can be taken for a code, as "Day" is here. A file named "my", or made up of
    // separators, gives nothing even inside a folder called Korean, although "film.srt" in that
    // folder gives "kor".
    const std::pair<const char*, const char*> cases[] = {
        {"/m/Movie.en.srt", "eng"},
        {"/m/Movie.Korean.srt", "kor"},
        {"/m/Movie.korean.srt", nullptr},
        {"/m/Movie_KOR.smi", "kor"},
        {"/m/Movie.CHN.srt", "chn"},
        {"/m/Movie.CN.srt", "zho"},
        {"/m/My.Movie.srt", nullptr},
        {"/m/The.Day.After.2004.srt", "day"},
        {"/m/A.ko.b.c.d.e.f.srt", nullptr},
        {"/Movies/Korean/A.ko.b.c.d.e.f.srt", "kor"},  // the folders are still examined
        {"/Movies/Korean/film.srt", "kor"},
        {"/Movies/zh/film.srt", "zho"},
        {"/Movies/Zhang/film.srt", "zho"},
        {"/Movies/Korean/my.srt", nullptr},
        {"/Movies/Korean/__.srt", nullptr},
        {"/Movies/Korean/(MY)[my].srt", nullptr},
        {"/m/영화.한국어.srt", "kor"},
        {"/m/Film (Deutsch).ass", "deu"},
        {"/Deutsch/English/film.srt", "eng"},  // the innermost folder wins
        {"/en/Film/film.srt", "eng"},          // names first, then codes, innermost first
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(show(LanguageCode::initWithFileName(path)), expected ? expected : "(none)") << path;
}

TEST(LanguageOfFileName, LegacyEncodings) {
    EXPECT_EQ(LanguageCode("fas").stringEncodings(), LanguageCode("ara").stringEncodings());
    EXPECT_FALSE(LanguageCode("eng").stringEncodings());
    EXPECT_FALSE(LanguageCode("lit").stringEncodings());
    EXPECT_FALSE(LanguageCode::decoded("KOR").stringEncodings());
    // ASSERT rather than EXPECT: the next line dereferences the optional, so the test has to stop
    // here if it is empty.
    ASSERT_TRUE(LanguageCode("zho").stringEncodings());
    EXPECT_EQ(LanguageCode("zho").stringEncodings()->size(), 6u);
    EXPECT_EQ(LanguageCode("bat").stringEncodings()->size(), 2u);
    // The order of the list matters, not just its content: Shift_JIS has to come first for
    // Japanese.
    EXPECT_EQ(LanguageCode("jpn").stringEncodings()->front(), legacyencoding::shiftJIS);
}
