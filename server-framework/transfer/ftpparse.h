#pragma once
// One line of an FTP server's directory listing turned into facts: EPLF, the UNIX long-listing layout (with the
// variants several non-UNIX servers print), VMS and MS-DOS. Plain code over the bytes of one line: no allocation, and
// `name` / `id` point into the caller's line.
#include <cstdint>

namespace farshore::transfer {

struct FTPParseResult {
    const char* name;
    int32_t nameLength;
    int32_t mayBeDirectory;  // changing into the entry may work (directories and links)
    int32_t mayBeFile;       // retrieving the entry may work (plain files and links)
    int32_t sizeKind;        // 0 unknown, 1 binary
    int64_t size;
    int32_t timeKind;  // 0 unknown, 1 local (exact seconds), 2 remote minute, 3 remote day
    int64_t time;      // seconds since 1970-01-01 00:00:00 UTC
    int32_t idKind;    // 0 unknown, 1 full (unique for files on this server)
    const char* id;
    int32_t idLength;
};

enum : int32_t { kFTPParseSizeUnknown = 0, kFTPParseSizeBinary = 1 };
enum : int32_t { kFTPParseTimeUnknown = 0, kFTPParseTimeLocal = 1, kFTPParseTimeRemoteMinute = 2, kFTPParseTimeRemoteDay = 3 };
enum : int32_t { kFTPParseIdUnknown = 0, kFTPParseIdFull = 1 };

// 1 when the line describes an entry, 0 otherwise. Every field of `result` is cleared first; after a 0 the record may
// hold partial facts and is not to be read.
int32_t ftpparse(FTPParseResult* result, const char* line, int32_t length);

// Month number 0 (January) to 11 for a three-byte month name in any mix of case, -1 otherwise.
int32_t getmonth(const char* text, int32_t length);
// Seconds from 1970-01-01 to 00:00:00 of the date (month counted from 0). Out-of-range days and months carry into
// the neighbouring month or year. False when the date is too far out to be computed.
bool totai(int64_t year, int64_t month, int64_t day, int64_t* seconds);
// 00:00:00 of the month and day in the guessed year: the year that puts the date less than 350 days before now.
bool guesstai(int64_t month, int64_t day, int64_t* seconds);
// 1970-01-01 00:00:00 UTC on the platform's clock (0 here), computed once.
int64_t initbase();

// The clock `guesstai` reads: the system's, unless the tests set another through FTPParseTestAccess
// (server-framework/transfer/tests/support).
class FTPParseClock {
    friend class FTPParseTestAccess;
    // Seconds since 1970; null restores the system clock. The current year is taken once per process, on the first
    // year guess, so this is set before the first parse.
    static void set(int64_t (*now)());
};

}  // namespace farshore::transfer
