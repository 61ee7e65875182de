// The stored forms inside saved media items and playlists (a URL with its base, an index set, a point, an affine
// transform), decoded from a property list of outside origin, alone and in arrays. A decoding either fails with a
// DecodingError or gives a value that is stored again as the same form: decoding what was encoded gives it back.
#include "application/playlist/StoredForms.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tavren;
using namespace platform;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "stored forms: %s\n", what);
    std::abort();
}

// The same value, NaN included (a NaN stored is a NaN read back).
bool sameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

template <typename T>
std::optional<T> decoded(const PlistValue& value) {
    try {
        return PropertyListDecoder::decodeFromValue<T>(value);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Encodes the value and decodes the result: that must succeed.
template <typename T>
T again(const T& value) {
    const PlistValue stored = PropertyListEncoder::encodeToValue(value);
    try {
        return PropertyListDecoder::decodeFromValue<T>(stored);
    } catch (const DecodingError&) {
        fail("a decoded value does not decode again once stored");
    }
}

void checkURL(const stored::CodedURL& url) {
    if (!sameURL(url.url, again(url).url)) fail("a URL is another URL once stored again");
}

void checkIndexes(const stored::CodedIndexSet& set) {
    if (!(set.indexes == again(set).indexes)) fail("an index set changed once stored again");
}

void checkPoint(const stored::CodedPoint& point) {
    const auto back = again(point).point;
    if (!sameReal(point.point.x, back.x) || !sameReal(point.point.y, back.y)) fail("a point changed");
}

void checkTransform(const stored::CodedTransform& transform) {
    const auto& t = transform.transform;
    const auto back = again(transform).transform;
    if (!sameReal(t.a, back.a) || !sameReal(t.b, back.b) || !sameReal(t.c, back.c) || !sameReal(t.d, back.d) ||
        !sameReal(t.tx, back.tx) || !sameReal(t.ty, back.ty))
        fail("a transform changed");
}

// The value as each form, and as a list of each.
void decodeAll(const PlistValue& value) {
    if (auto url = decoded<stored::CodedURL>(value)) checkURL(*url);
    if (auto set = decoded<stored::CodedIndexSet>(value)) checkIndexes(*set);
    if (auto point = decoded<stored::CodedPoint>(value)) checkPoint(*point);
    if (auto transform = decoded<stored::CodedTransform>(value)) checkTransform(*transform);
    if (auto urls = decoded<std::vector<stored::CodedURL>>(value))
        for (const auto& url : *urls) checkURL(url);
    if (auto sets = decoded<std::vector<stored::CodedIndexSet>>(value))
        for (const auto& set : *sets) checkIndexes(set);
    if (auto points = decoded<std::vector<stored::CodedPoint>>(value))
        for (const auto& point : *points) checkPoint(point);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PlistValue value;
    try {
        value = stored::readPropertyList(Data(data, data + size));
    } catch (const DecodingError&) {
        return 0;
    }
    decodeAll(value);
    // The forms are found inside dictionaries of the items: each entry's value as well.
    if (const PlistDictionary* entries = value.asDictionary())
        for (const auto& [name, entry] : *entries) decodeAll(entry);
    return 0;
}
