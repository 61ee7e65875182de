// Property lists of the player's state files (settings, playlists, window and server records) from disk: any bytes
// either read as a property list or fail with PropertyListError; what reads writes back to bytes that read as the
// same list.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/PropertyList.h"

using namespace platform;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

bool same(const PlistValue& a, const PlistValue& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case PlistValue::Type::date: {
            const double x = a.asDate()->timeIntervalSinceReferenceDate();
            const double y = b.asDate()->timeIntervalSinceReferenceDate();
            // The binary form keeps any date as it was read, however far (an infinite or undefined one too).
            if (x == y || (std::isnan(x) && std::isnan(y))) return true;
            return std::fabs(x - y) <= 2e-6 || (std::fabs(x) < 1 && std::fabs(std::fabs(x) - std::fabs(y)) <= 2e-6);
        }
        case PlistValue::Type::array: {
            const auto& x = *a.asArray();
            const auto& y = *b.asArray();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!same(x[i], y[i])) return false;
            return true;
        }
        case PlistValue::Type::dictionary: {
            const auto& x = *a.asDictionary();
            const auto& y = *b.asDictionary();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !same(i->second, j->second)) return false;
            return true;
        }
        case PlistValue::Type::real: {
            const double x = *a.asReal(), y = *b.asReal();
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        default: return a == b;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PlistValue value;
    try {
        value = PropertyListSerialization::read(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const PropertyListError&) {
        return 0;
    }
    // What was written reads back as the same list (and whatever reads, writes: no stored value stops the saves of what
    // holds it). Dates may move by a microsecond per trip (libplist truncates
    // their fraction to whole microseconds), and the sign of a date between -1 s and 0 s is lost in libplist.
    Data written;
    try {
        written = PropertyListSerialization::write(value);
    } catch (const PropertyListError&) {
        require(false);  // the reader gave a value the writer refuses
    }
    PlistFormat format = PlistFormat::xml;
    const PlistValue again = PropertyListSerialization::read(written, &format);
    require(format == PlistFormat::binary);
    require(same(again, value));
    require(same(PropertyListSerialization::read(PropertyListSerialization::write(again)), again));
    return 0;
}
