#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server-framework/transfer/CurlTransferC.h"
#include "server-framework/transfer/ftpparse.h"
#include "server-framework/transfer/tests/support/FTPParseTestAccess.h"

using namespace farshore::transfer;

namespace {

// Every case below reads the clock as 2024-06-10 00:00:00 UTC.
int64_t fixedNow() { return 1717977600; }
const bool clockIsSet = (FTPParseTestAccess::setClock(&fixedNow), true);

constexpr int64_t kAny = -99;

struct Case {
    const char* label;
    std::string line;
    int result;
    std::string name = "";
    int dir = kAny;
    int file = kAny;
    int sizeKind = kAny;
    int64_t size = kAny;
    int timeKind = kAny;
    int64_t time = kAny;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

class FTPParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(FTPParseTable, GivesTheFactsOfTheLine) {
    ASSERT_TRUE(clockIsSet);
    const Case& c = GetParam();
    FTPParseResult r;
    int got = ftpparse(&r, c.line.data(), static_cast<int32_t>(c.line.size()));
    ASSERT_EQ(got, c.result) << c.line;
    if (!got) return;
    EXPECT_EQ(std::string(r.name, r.nameLength), c.name);
    if (c.dir != kAny) {
        EXPECT_EQ(r.mayBeDirectory, c.dir);
    }
    if (c.file != kAny) {
        EXPECT_EQ(r.mayBeFile, c.file);
    }
    if (c.sizeKind != kAny) {
        EXPECT_EQ(r.sizeKind, c.sizeKind);
    }
    if (c.size != kAny) {
        EXPECT_EQ(r.size, c.size);
    }
    if (c.timeKind != kAny) {
        EXPECT_EQ(r.timeKind, c.timeKind);
    }
    if (c.time != kAny) {
        EXPECT_EQ(r.time, c.time);
    }
}

const std::string unixFile = "-rw-r--r--   1 owner    group        700 ";

INSTANTIATE_TEST_SUITE_P(
    Layouts, FTPParseTable,
    ::testing::Values(
        // UNIX
        Case{"unix file", unixFile + "Mar  3 14:05 movie.mkv", 1, "movie.mkv", 0, 1, 1, 700, 2, 1709474700},
        Case{"unix directory with year", "drwxr-xr-x   2 owner    group        128 Nov 30  2021 Series", 1, "Series", 1, 0,
             1, 128, 3, 1638230400},
        Case{"unix without group", "drwxr-xr-x   2 owner        128 Nov 30  2021 Series", 1, "Series", 1, 0, 1, 128, 3,
             1638230400},
        Case{"unix link arrow cut", "lrwxrwxrwx   1 owner    group          8 Mar  3 14:05 latest -> Season 2", 1,
             "latest", 1, 1},
        Case{"unix link without spaced arrow", "lrwxrwxrwx   1 owner    group          8 Mar  3 14:05 a->b", 1, "a->b", 1,
             1},
        Case{"unix dot entries kept", "drwxr-xr-x   2 owner    group       4096 Mar  3 14:05 ..", 1, ".."},
        Case{"unix extra space kept in name", unixFile + "Nov 30  2021  x", 1, " x"},
        Case{"unix inner and trailing spaces", unixFile + "Nov 30  2021 a  b ", 1, "a  b "},
        Case{"unix no name", unixFile + "Mar  3 14:05", 0},
        Case{"unix empty name", unixFile + "Mar  3 14:05 ", 1, ""},
        Case{"summary line", "total 12", 0},
        Case{"three-byte time", unixFile + "Mar  3 1:5 x", 0},
        Case{"one-digit hour", unixFile + "Mar  3 1:05 x", 1, "x", kAny, kAny, kAny, kAny, 2, 1709427900},
        Case{"not a month", unixFile + "Foo  3 14:05 x", 0},
        Case{"month in mixed case", unixFile + "mAR  3 14:05 x", 1, "x", kAny, kAny, kAny, kAny, 2, 1709474700},
        Case{"349 days back", unixFile + "Jun 27 10:00 x", 1, "x", kAny, kAny, kAny, kAny, 2, 1687860000},
        Case{"350 days back", unixFile + "Jun 26 10:00 x", 1, "x", kAny, kAny, kAny, kAny, 2, 1719396000},
        Case{"356 days back", unixFile + "Jun 20 10:00 x", 1, "x", kAny, kAny, kAny, kAny, 2, 1718877600},
        Case{"345 days back", unixFile + "Jul  1 10:00 x", 1, "x", kAny, kAny, kAny, kAny, 2, 1688205600},
        Case{"netware rights, four spaces", "d [RWCEAFMS] owner                      512 Mar  3 14:05    Shared", 1,
             "Shared", 1},
        Case{"netware rights, one space", "d [RWCEAFMS] owner                      512 Mar  3 14:05 Shared", 1, "Shared"},
        Case{"device size is the last number", "crw-r--r--   1 root     root       4,  64 Mar  3 14:05 tty0", 1, "tty0", 0,
             0, 1, 64},
        // EPLF
        Case{"eplf directory", "+i8388621.48594,m825718503,/,\tmovies", 1, "movies", 1, 0, 0, kAny, 1, 825718503},
        Case{"eplf file", "+s5000,r,\tx", 1, "x", 0, 1, 1, 5000},
        Case{"eplf unterminated fact", "+r\tx", 1, "x", 0, 0},
        Case{"eplf without tab", "+i1,m2,/,", 0},
        // VMS
        Case{"vms directory", "MOVIES.DIR;1  1 19-NOV-1996 10:02 [SYSTEM] (RWE,RWE,RE,RE)", 1, "MOVIES", 1, 0, 0,
             kAny, 2, 848397720},
        Case{"vms file", "CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS]   (RWED,RWED,,)", 1,
             "CII-MANUAL.TEX", 0, 1, 0},
        Case{"vms lower-case suffix", "movies.dir;1  1 19-NOV-1996 10:02 [SYSTEM] (RWE)", 1, "movies.dir", 0, 1},
        Case{"vms suffix only", ".DIR;1  1 19-NOV-1996 10:02 [SYSTEM] (RWE)", 1, ".DIR", 0, 1},
        Case{"vms summary", "Total of 1 file, 1/3 blocks.", 0},
        Case{"vms disk heading", "USRDISK$2:[ANONYMOUS]", 0},
        Case{"vms bad month", "A.TXT;1  1 19-XYZ-1996 10:02 [SYSTEM] (RWE)", 0},
        // MS-DOS
        Case{"dos directory", "01-02-99  10:15PM       <DIR>          My Movies", 1, "My Movies", 1, 0, 0, kAny, 2,
             915315300},
        Case{"dos file 12:05AM", "01-02-00  12:05AM              1234 a.avi", 1, "a.avi", 0, 1, 1, 1234, 2, 946771500},
        Case{"dos file 12:05PM in 2049", "01-02-49  12:05PM              1234 a.avi", 1, "a.avi", 0, 1, 1, 1234, 2,
             2493201900},
        Case{"dos four-digit year", "05-01-2024  01:05AM        7 b", 1, "b", 0, 1, 1, 7, 2, 1714525500},
        Case{"dos 24-hour time", "01-02-99  10:15       <DIR>          x", 0},
        Case{"dos junction", "01-02-99  10:15PM       <JUNCTION>     Link", 1, "Link", 1, 0},
        Case{"dos trailing spaces", "01-02-99  10:15PM              12 trailing  ", 1, "trailing  ", 0, 1, 1, 12},
        // Short lines
        Case{"empty", "", 0},
        Case{"one byte", "-", 0},
        // Fields that are too long or not numbers: the line stays, the fact becomes unknown (never an overflow)
        Case{"size overflow", "-rw-r--r--   1 owner    group   99999999999999999999999 Mar  3 14:05 big", 1, "big", 0, 1,
             0, 0},
        Case{"size not digits", "-rw-r--r--   1 owner    group   7x0 Mar  3 14:05 x", 1, "x", 0, 1, 0, 0},
        Case{"year overflow", unixFile + "Mar 99999999999999999999 99999999999999999999 y", 1, "y", kAny, kAny, kAny,
             kAny, 0, 0},
        Case{"huge day with time", unixFile + "Mar 99999999999999 14:05 y", 1, "y", kAny, kAny, kAny, kAny, 0, 0},
        Case{"dos year overflow", "01-02-99999999999999999999  10:15PM   1 x", 1, "x", 0, 1, 1, 1, 0, 0},
        Case{"dos hour overflow", "01-02-99  99999999999999999:15PM   1 x", 1, "x", 0, 1, 1, 1, 0, 0},
        Case{"eplf time overflow", "+m99999999999999999999,\tx", 1, "x", kAny, kAny, kAny, kAny, 0, 0},
        Case{"vms year overflow", "A.TXT;1  1 19-NOV-99999999999999999999 10:02 [S] (R)", 1, "A.TXT", 0, 1, 0, kAny, 0,
             0}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(FTPParseDates, CarryOutOfRangeFieldsArithmetically) {
    struct D {
        int64_t year, month, day, expected;
    };
    for (const D& d : {D{2023, 1, 30, 1677715200},   // February 30 is March 2
                       D{2023, 1, 29, 1582934400},   // February 29 of a common year lands in the leap year before
                       D{2023, 0, 32, 1675209600},   // January 32 is February 1
                       D{2023, 12, 1, 1704067200},   // month 12 is January of the next year
                       D{1970, 0, 1, 0}}) {
        int64_t t = -1;
        ASSERT_TRUE(totai(d.year, d.month, d.day, &t));
        EXPECT_EQ(t, d.expected) << d.year << "-" << d.month << "-" << d.day;
    }
    int64_t t;
    EXPECT_FALSE(totai(INT64_MAX, 0, 1, &t));
    EXPECT_FALSE(totai(2000, INT64_MIN, 1, &t));
    EXPECT_EQ(initbase(), 0);
}

TEST(FTPParseMonths, MatchExactlyThreeBytesInAnyCase) {
    EXPECT_EQ(getmonth("jan", 3), 0);
    EXPECT_EQ(getmonth("DEC", 3), 11);
    EXPECT_EQ(getmonth("sEp", 3), 8);
    EXPECT_EQ(getmonth("june", 4), -1);
    EXPECT_EQ(getmonth("ju", 2), -1);
    EXPECT_EQ(getmonth("j@n", 3), -1);
}

// The once-only date constants are first used from several threads at once.
TEST(FTPParseThreads, ParseAtOnceOnManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int64_t> times(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&times, i] {
            std::string line = unixFile + "Mar  3 14:05 movie.mkv";
            FTPParseResult r;
            for (int k = 0; k < 200; ++k) ftpparse(&r, line.data(), static_cast<int32_t>(line.size()));
            times[i] = r.time;
        });
    for (auto& t : threads) t.join();
    for (int64_t t : times) EXPECT_EQ(t, 1709474700);
}

TEST(ListingEntries, KeepNameKindAndSizeOnly) {
    std::string name;
    bool isDirectory = true;
    int64_t size = -1;
    EXPECT_FALSE(PTXKParseFTPDirectoryEntry("total 12", &name, &isDirectory, &size));
    EXPECT_FALSE(isDirectory);
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(PTXKParseFTPDirectoryEntry("lrwxrwxrwx   1 o g 6 Mar  3 14:05 latest -> Movies", &name, &isDirectory,
                                           &size));
    EXPECT_EQ(name, "latest");
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(size, 6);
    EXPECT_FALSE(PTXKParseFTPDirectoryEntry(unixFile + "Mar  3 14:05 ", &name, &isDirectory, &size));
    // A Latin-1 name is read as Latin-1.
    ASSERT_TRUE(PTXKParseFTPDirectoryEntry(unixFile + "Mar  3 14:05 caf\xE9.mkv", &name, &isDirectory, &size));
    EXPECT_EQ(name, "caf\xC3\xA9.mkv");
    EXPECT_EQ(size, 700);
}

TEST(ResponseText, IsUTF8ElseLatin1) {
    EXPECT_EQ(PTXKStringFromData({}), "");
    EXPECT_EQ(PTXKStringFromData({'a', 0xC3, 0xA9}), "a\xC3\xA9");
    EXPECT_EQ(PTXKStringFromData({'a', 0xE9}), "a\xC3\xA9");
    EXPECT_EQ(PTXKStringFromBytes(nullptr, 3), std::nullopt);
    EXPECT_EQ(PTXKStringFromBytes("x", 0), std::nullopt);
    EXPECT_EQ(PTXKStringFromBytes("\xED\xA0\x80", 3), "\xC3\xAD\xC2\xA0\xC2\x80");  // a UTF-16 surrogate is no UTF-8
}

}  // namespace
