#pragma once
// What the listing-parser tests do that the product never does: read year-less dates against a fixed clock, so the
// year each case guesses does not depend on the day the tests run.
#include <cstdint>

#include "server-framework/transfer/ftpparse.h"

namespace farshore::transfer {

class FTPParseTestAccess {
public:
    // Seconds since 1970; null restores the system clock. Set before the first parse of the process.
    static void setClock(int64_t (*now)()) { FTPParseClock::set(now); }
};

}  // namespace farshore::transfer
