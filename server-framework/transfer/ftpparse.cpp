#include "server-framework/transfer/ftpparse.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace farshore::transfer {
namespace {

// Numbers in a listing are read digit by digit. A field that holds anything but digits, or more digits than any date or
// size can have, gives no number (the fact it feeds stays unknown) instead of an arbitrary or overflowing value.
constexpr int64_t kNumberLimit = 999'999'999'999'999LL;  // 15 digits
// Dates and times beyond this are not computed (they would overflow the seconds); the line itself is still accepted.
constexpr int64_t kDateFieldLimit = 1'000'000'000LL;

bool readNumber(const char* text, int32_t length, int64_t* value) {
    int64_t v = 0;
    *value = 0;
    for (int32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > kNumberLimit) return false;
    }
    *value = v;
    return true;
}

bool inDateRange(int64_t v) { return v >= -kDateFieldLimit && v <= kDateFieldLimit; }

const char months[12][4] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

std::once_flag baseOnce;
int64_t base = 0;
std::once_flag currentYearOnce;
int64_t currentyear = 0;
std::atomic<int64_t (*)()> injectedClock{nullptr};

int64_t nowSeconds() {
    if (auto clock = injectedClock.load()) return clock();
    return static_cast<int64_t>(std::time(nullptr));
}

// base + seconds + hour * 3600 + minute * 60, or false when a field is out of range.
bool timeOfDay(int64_t dayStart, int64_t hour, int64_t minute, int64_t* out) {
    if (!inDateRange(hour) || !inDateRange(minute)) return false;
    int64_t t;
    if (__builtin_add_overflow(initbase(), dayStart, &t)) return false;
    if (__builtin_add_overflow(t, hour * 3600 + minute * 60, &t)) return false;
    *out = t;
    return true;
}

void setTime(FTPParseResult* r, int32_t kind, bool ok, int64_t t) {
    if (ok) {
        r->timeKind = kind;
        r->time = t;
    } else {
        r->timeKind = kFTPParseTimeUnknown;
        r->time = 0;
    }
}

int32_t parseEPLF(FTPParseResult* r, const char* buf, int32_t len) {
    int32_t i = 1;
    for (int32_t j = 1; j < len; ++j) {
        if (buf[j] == '\t') {
            r->name = buf + j + 1;
            r->nameLength = len - j - 1;
            return 1;
        }
        if (buf[j] == ',') {
            int64_t value;
            switch (buf[i]) {
                case '/': r->mayBeDirectory = 1; break;
                case 'r': r->mayBeFile = 1; break;
                case 's':
                    if (readNumber(buf + i + 1, j - i - 1, &value)) {
                        r->sizeKind = kFTPParseSizeBinary;
                        r->size = value;
                    }
                    break;
                case 'm': {
                    int64_t t = 0;
                    bool ok = readNumber(buf + i + 1, j - i - 1, &value) && !__builtin_add_overflow(initbase(), value, &t);
                    setTime(r, kFTPParseTimeLocal, ok, t);
                    break;
                }
                case 'i':
                    r->idKind = kFTPParseIdFull;
                    r->id = buf + i + 1;
                    r->idLength = j - i - 1;
                    break;
                default: break;
            }
            i = j + 1;
        }
    }
    return 0;
}

int32_t parseUNIX(FTPParseResult* r, const char* buf, int32_t len) {
    if (buf[0] == 'd') r->mayBeDirectory = 1;
    if (buf[0] == '-') r->mayBeFile = 1;
    if (buf[0] == 'l') r->mayBeDirectory = r->mayBeFile = 1;

    int state = 1;
    int32_t i = 0;
    int64_t size = 0;
    bool sizeOK = true;
    int64_t month = 0, mday = 0;
    bool mdayOK = true;
    for (int32_t j = 1; j < len; ++j) {
        if (buf[j] == ' ' && buf[j - 1] != ' ') {
            int32_t columnLength = j - i;
            switch (state) {
                case 1: state = 2; break;
                case 2:
                    state = 3;
                    if (columnLength == 6 && buf[i] == 'f') state = 4;  // "folder" in place of a link count
                    break;
                case 3: state = 4; break;
                case 4:
                    sizeOK = readNumber(buf + i, columnLength, &size);
                    state = 5;
                    break;
                case 5: {
                    int32_t m = getmonth(buf + i, columnLength);
                    if (m >= 0) {
                        month = m;
                        state = 6;
                    } else {
                        sizeOK = readNumber(buf + i, columnLength, &size);
                    }
                    break;
                }
                case 6:
                    mdayOK = readNumber(buf + i, columnLength, &mday);
                    state = 7;
                    break;
                case 7: {
                    int64_t hour = 0, minute = 0, t = 0, day = 0;
                    bool ok = mdayOK;
                    if (columnLength == 4 && buf[i + 1] == ':') {
                        ok = readNumber(buf + i, 1, &hour) && readNumber(buf + i + 2, 2, &minute) && ok &&
                             guesstai(month, mday, &day) && timeOfDay(day, hour, minute, &t);
                        setTime(r, kFTPParseTimeRemoteMinute, ok, t);
                    } else if (columnLength == 5 && buf[i + 2] == ':') {
                        ok = readNumber(buf + i, 2, &hour) && readNumber(buf + i + 3, 2, &minute) && ok &&
                             guesstai(month, mday, &day) && timeOfDay(day, hour, minute, &t);
                        setTime(r, kFTPParseTimeRemoteMinute, ok, t);
                    } else if (columnLength >= 4) {
                        int64_t year = 0;
                        ok = readNumber(buf + i, columnLength, &year) && ok && totai(year, month, mday, &day) &&
                             timeOfDay(day, 0, 0, &t);
                        setTime(r, kFTPParseTimeRemoteDay, ok, t);
                    } else {
                        return 0;
                    }
                    r->name = buf + j + 1;
                    r->nameLength = len - j - 1;
                    state = 8;
                    break;
                }
                default: break;
            }
            i = j + 1;
            while (i < len && buf[i] == ' ') ++i;
        }
    }
    if (state != 8) return 0;

    if (sizeOK) {
        r->size = size;
        r->sizeKind = kFTPParseSizeBinary;
    }

    if (buf[0] == 'l') {
        for (int32_t k = 0; k + 3 < r->nameLength; ++k) {
            if (r->name[k] == ' ' && r->name[k + 1] == '-' && r->name[k + 2] == '>' && r->name[k + 3] == ' ') {
                r->nameLength = k;
                break;
            }
        }
    }

    // NetWare-style listings put three extra spaces before the name.
    if (buf[1] == ' ' || buf[1] == '[') {
        if (r->nameLength > 3 && r->name[0] == ' ' && r->name[1] == ' ' && r->name[2] == ' ') {
            r->nameLength -= 3;
            r->name += 3;
        }
    }
    return 1;
}

// Moves `j` to the next byte equal to `c`, or past a run of `c`; false when the line ends first.
bool skipTo(const char* buf, int32_t len, int32_t& j, char c) {
    while (buf[j] != c)
        if (++j == len) return false;
    return true;
}
bool skipRun(const char* buf, int32_t len, int32_t& j, char c) {
    while (buf[j] == c)
        if (++j == len) return false;
    return true;
}

// Reads the number from `j` up to the next `sep` and moves `j` past the run of `sep` after it; false when the line
// ends first. A field that is not a number clears `ok` (the date it feeds stays unknown) but the line goes on.
bool readNumberField(const char* buf, int32_t len, int32_t& j, char sep, int64_t* value, bool& ok) {
    const int32_t start = j;
    if (!skipTo(buf, len, j, sep)) return false;
    ok = readNumber(buf + start, j - start, value) && ok;
    return skipRun(buf, len, j, sep);
}

// The time of a listing that gives the date and the time to the minute (unknown when any field was not a number or
// is out of range).
void setMinuteTime(FTPParseResult* r, bool ok, int64_t year, int64_t month, int64_t mday, int64_t hour,
                   int64_t minute) {
    int64_t day = 0, t = 0;
    ok = ok && totai(year, month, mday, &day) && timeOfDay(day, hour, minute, &t);
    setTime(r, kFTPParseTimeRemoteMinute, ok, t);
}

int32_t parseVMS(FTPParseResult* r, const char* buf, int32_t len, int32_t semicolon) {
    int32_t i = semicolon;
    r->name = buf;
    r->nameLength = i;
    if (i > 4 && buf[i - 4] == '.' && buf[i - 3] == 'D' && buf[i - 2] == 'I' && buf[i - 1] == 'R') {
        r->nameLength -= 4;
        r->mayBeDirectory = 1;
    }
    if (!r->mayBeDirectory) r->mayBeFile = 1;

    if (!skipTo(buf, len, i, ' ')) return 0;
    if (!skipRun(buf, len, i, ' ')) return 0;
    if (!skipTo(buf, len, i, ' ')) return 0;
    if (!skipRun(buf, len, i, ' ')) return 0;

    int32_t j = i;
    int64_t mday, year, hour, minute;
    bool ok = true;
    if (!readNumberField(buf, len, j, '-', &mday, ok)) return 0;
    i = j;
    if (!skipTo(buf, len, j, '-')) return 0;
    int32_t month = getmonth(buf + i, j - i);
    if (month < 0) return 0;
    if (!skipRun(buf, len, j, '-')) return 0;
    if (!readNumberField(buf, len, j, ' ', &year, ok)) return 0;
    if (!readNumberField(buf, len, j, ':', &hour, ok)) return 0;
    i = j;
    while (buf[j] != ':' && buf[j] != ' ') if (++j == len) return 0;
    ok = readNumber(buf + i, j - i, &minute) && ok;

    setMinuteTime(r, ok, year, month, mday, hour, minute);
    return 1;
}

int32_t parseMSDOS(FTPParseResult* r, const char* buf, int32_t len) {
    int32_t i = 0, j = 0;
    int64_t month, mday, year, hour;
    bool ok = true;
    if (!readNumberField(buf, len, j, '-', &month, ok)) return 0;
    month -= 1;
    if (!readNumberField(buf, len, j, '-', &mday, ok)) return 0;
    if (!readNumberField(buf, len, j, ' ', &year, ok)) return 0;
    if (year < 50) year += 2000;
    if (year < 1000) year += 1900;
    if (!readNumberField(buf, len, j, ':', &hour, ok)) return 0;
    i = j;
    while (buf[j] != 'A' && buf[j] != 'P') if (++j == len) return 0;
    int64_t minute;
    ok = readNumber(buf + i, j - i, &minute) && ok;
    if (hour == 12) hour = 0;
    if (buf[j] == 'A') if (++j == len) return 0;
    if (buf[j] == 'P') {
        hour += 12;
        if (++j == len) return 0;
    }
    if (buf[j] == 'M') if (++j == len) return 0;
    if (!skipRun(buf, len, j, ' ')) return 0;
    if (buf[j] == '<') {
        r->mayBeDirectory = 1;
        if (!skipTo(buf, len, j, ' ')) return 0;
    } else {
        i = j;
        if (!skipTo(buf, len, j, ' ')) return 0;
        int64_t size;
        if (readNumber(buf + i, j - i, &size)) {
            r->size = size;
            r->sizeKind = kFTPParseSizeBinary;
        }
        r->mayBeFile = 1;
    }
    if (!skipRun(buf, len, j, ' ')) return 0;
    r->name = buf + j;
    r->nameLength = len - j;

    setMinuteTime(r, ok, year, month, mday, hour, minute);
    return 1;
}

}  // namespace

void FTPParseClock::set(int64_t (*now)()) { injectedClock.store(now); }

int32_t getmonth(const char* text, int32_t length) {
    if (length != 3) return -1;
    for (int32_t m = 0; m < 12; ++m) {
        bool match = true;
        for (int k = 0; k < 3 && match; ++k) {
            char c = text[k];
            match = c == months[m][k] || c == months[m][k] - 32;
        }
        if (match) return m;
    }
    return -1;
}

bool totai(int64_t year, int64_t month, int64_t mday, int64_t* seconds) {
    if (!inDateRange(year) || !inDateRange(month) || !inDateRange(mday)) return false;
    int64_t result;
    if (month >= 2) {
        month -= 2;
    } else {
        month += 10;
        --year;
    }
    result = ((mday - 1) * 10 + 5 + 306 * month) / 10;
    if (result == 365) {
        year -= 3;
        result = 1460;
    } else {
        result += 365 * (year % 4);
    }
    year /= 4;
    result += 1461 * (year % 25);
    year /= 25;
    if (result == 36524) {
        year -= 3;
        result = 146096;
    } else {
        result += 36524 * (year % 4);
    }
    year /= 4;
    result += 146097 * (year - 5);
    result += 11017;
    *seconds = result * 86400;
    return true;
}

int64_t initbase() {
    std::call_once(baseOnce, [] {
        std::time_t zero = 0;
        std::tm parts{};
        gmtime_r(&zero, &parts);
        int64_t day = 0;
        totai(parts.tm_year + 1900, parts.tm_mon, parts.tm_mday, &day);
        base = -(day + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec);
    });
    return base;
}

bool guesstai(int64_t month, int64_t mday, int64_t* seconds) {
    int64_t now = nowSeconds() - initbase();
    std::call_once(currentYearOnce, [now] {
        int64_t day = now / 86400;
        if (now % 86400 < 0) --day;
        day -= 11017;
        int64_t year = 5 + day / 146097;
        day = day % 146097;
        if (day < 0) {
            day += 146097;
            --year;
        }
        year *= 4;
        if (day == 146096) {
            year += 3;
            day = 36524;
        } else {
            year += day / 36524;
            day %= 36524;
        }
        year *= 25;
        year += day / 1461;
        day %= 1461;
        year *= 4;
        if (day == 1460) {
            year += 3;
            day = 365;
        } else {
            year += day / 365;
            day %= 365;
        }
        day *= 10;
        if ((day + 5) / 306 >= 10) ++year;
        currentyear = year;
    });
    for (int64_t year = currentyear - 1; year < currentyear + 100; ++year) {
        int64_t t;
        if (!totai(year, month, mday, &t)) return false;
        if (now - t < 350 * 86400) {
            *seconds = t;
            return true;
        }
    }
    *seconds = 0;
    return true;
}

int32_t ftpparse(FTPParseResult* r, const char* buf, int32_t len) {
    *r = FTPParseResult{};
    r->name = nullptr;
    r->id = nullptr;
    if (!buf || len < 2) return 0;

    switch (buf[0]) {
        case '+': return parseEPLF(r, buf, len);
        case 'b':
        case 'c':
        case 'd':
        case 'l':
        case 'p':
        case 's':
        case '-': return parseUNIX(r, buf, len);
        default: break;
    }

    for (int32_t i = 0; i < len; ++i)
        if (buf[i] == ';') return parseVMS(r, buf, len, i);

    if (buf[0] >= '0' && buf[0] <= '9') return parseMSDOS(r, buf, len);
    return 0;
}

}  // namespace farshore::transfer
