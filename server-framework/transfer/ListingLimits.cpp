/*
 * Keeps the process-wide listing limits in atomics, so they can be read and changed from several
 * threads, and builds the error texts from the values in force at that moment.
 */
#include "server-framework/transfer/ListingLimits.h"

#include <atomic>

namespace farshore {
namespace {
constexpr size_t kEntries = 250000;
constexpr size_t kBodyBytes = 64u << 20;
constexpr size_t kErrorBodyBytes = 64u << 10;
std::atomic<size_t> entries{kEntries};
std::atomic<size_t> bodyBytes{kBodyBytes};
std::atomic<size_t> errorBodyBytes{kErrorBodyBytes};

// Uses the largest unit that divides evenly, so no rounding occurs: 67108864 gives "64 MB", 1536
// gives "1536 bytes".
std::string sizeText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}
}  // namespace

size_t ListingLimits::maxEntries() { return entries.load(); }
size_t ListingLimits::maxBodyBytes() { return bodyBytes.load(); }
size_t ListingLimits::maxErrorBodyBytes() { return errorBodyBytes.load(); }

// A 0 restores that limit's default. The three stores are separate, so a concurrent reader may see
// old and new values mixed.
void ListingLimits::set(size_t e, size_t b, size_t eb) {
    entries.store(e > 0 ? e : kEntries);
    bodyBytes.store(b > 0 ? b : kBodyBytes);
    errorBodyBytes.store(eb > 0 ? eb : kErrorBodyBytes);
}

std::string ListingLimits::tooManyEntries() {
    return "The folder holds more than " + std::to_string(maxEntries()) + " entries, more than can be listed";
}

std::string ListingLimits::tooLarge() {
    return "The server's answer is larger than " + sizeText(maxBodyBytes()) + ", more than a listing can be";
}

}  // namespace farshore
