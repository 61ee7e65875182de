// Numbers written and read in the C locale's form whatever locale the process or the calling thread has: under
// de_DE.UTF-8 (the fixture script's locale, which writes a decimal comma) set for the whole process and, on another
// thread, for that thread alone.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NumberText.h"
#include "platform/testsupport/TestSupport.h"

namespace platform {
namespace {

constexpr const char* kGerman = "de_DE.UTF-8";

// The process in the German locale while the test runs (the fixture's locale folder named in LOCPATH).
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const auto locales = testsupport::fixture("locale");
        ASSERT_TRUE(std::filesystem::exists(locales / kGerman / "LC_NUMERIC"))
            << "missing fixture (scripts/fixtures/locale.sh): " << locales;
        setenv("LOCPATH", locales.c_str(), 1);
        const char* before = std::setlocale(LC_ALL, nullptr);
        saved_ = before ? before : "C";
        ASSERT_TRUE(std::setlocale(LC_ALL, kGerman));
        // The process now writes a decimal comma: what the helpers must not follow.
        char plain[16];
        std::snprintf(plain, sizeof plain, "%.1f", 1.5);
        ASSERT_STREQ(plain, "1,5");
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

    std::string saved_;
};

struct Written {
    std::string text;
    std::string expected;
};

std::vector<Written> writtenCases() {
    return {
        {cFormat("%.1f", 0.9), "0.9"},
        {cFormat("%.02f", 0.25), "0.25"},
        {cFormat("%g\u00d7", 1.25), "1.25\u00d7"},
        {cFormat(", %.3f kHz", 48.0), ", 48.000 kHz"},
        {cFormat("(%.2f%%)", 50.0), "(50.00%)"},
        {cFormat("%'d", 1234567), "1234567"},  // no grouping either
        {cFormat("%s", std::string(300, 'x').c_str()), std::string(300, 'x')},
        {shortestText(0.7f), "0.7"},
        {shortestText(1.15f), "1.15"},
        {shortestText(2.0f), "2"},
    };
}

void checkWritten() {
    for (const auto& c : writtenCases()) EXPECT_EQ(c.text, c.expected);
    char buffer[8];
    EXPECT_EQ(cSnprintf(buffer, sizeof buffer, "%.3f", 12.5), 6);
    EXPECT_STREQ(buffer, "12.500");
}

void checkRead() {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const std::vector<Case> cases{
        {"1.25", 1.25}, {"-0.5", -0.5}, {"1e3", 1000}, {"0x10", 16}, {"+2", 2},
        {"1,5", std::nullopt}, {"2abc", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt},
        {".", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wholeNumber(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(wholeNumber(std::string_view("1\0" "5", 3)), std::nullopt);
    char* end = nullptr;
    const char* text = "2.75 s";
    EXPECT_EQ(cStrtod(text, &end), 2.75);
    EXPECT_EQ(end, text + 4);
}

TEST_F(GermanLocale, NumbersAreWrittenAndReadWithAPointWhateverTheProcessLocale) {
    checkWritten();
    checkRead();
    // A Float stands for its shortest decimal: 0.9f is 0.9, where widening gives 0.8999999762.
    EXPECT_EQ(decimalValue(0.9f), 0.9);
    EXPECT_EQ(decimalValue(0.7f), 0.7);
    EXPECT_NE(static_cast<double>(0.9f), 0.9);
}

TEST_F(GermanLocale, AThreadWithALocaleOfItsOwnWritesAndReadsAPointAndKeepsItsLocale) {
    std::setlocale(LC_ALL, "C");
    std::thread([] {
        locale_t german = newlocale(LC_ALL_MASK, kGerman, static_cast<locale_t>(nullptr));
        ASSERT_TRUE(german);
        locale_t previous = uselocale(german);
        checkWritten();
        checkRead();
        // The thread's own locale is back after each call.
        char plain[16];
        std::snprintf(plain, sizeof plain, "%.1f", 2.5);
        EXPECT_STREQ(plain, "2,5");
        uselocale(previous);
        freelocale(german);
    }).join();
}

}  // namespace
}  // namespace platform
