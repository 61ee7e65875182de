#include "application/playlist/StoredForms.h"

#include <cstdint>
#include <limits>
#include <vector>

using namespace platform;

namespace tavren {

bool sameURL(const URL& a, const URL& b) {
    if (a.relativeString() != b.relativeString()) return false;
    const URL* baseA = a.baseURL();
    const URL* baseB = b.baseURL();
    if (!baseA || !baseB) return baseA == baseB;
    return sameURL(*baseA, *baseB);
}

namespace stored {

PlistValue readPropertyList(const Data& data) {
    try {
        return PropertyListSerialization::read(data);
    } catch (const PropertyListError& error) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            std::string("The data is not a property list: ") + error.what());
    }
}

void CodedURL::encode(KeyedEncodingContainer& c) const {
    c.encode("relative", url.relativeString());
    if (const URL* base = url.baseURL()) c.encode("base", CodedURL{*base});
}

CodedURL CodedURL::decode(const KeyedDecodingContainer& c) {
    auto relative = c.decode<std::string>("relative");
    auto base = c.decodeIfPresent<CodedURL>("base");
    std::optional<URL> url = base ? URL::make(relative, base->url) : URL::make(relative);
    if (!url) coding::throwCorrupted(c.codingPath(), "Invalid URL string.");
    return {*url};
}

namespace {
struct CodedRange {
    int64_t location = 0;
    int64_t length = 0;
    void encode(KeyedEncodingContainer& c) const {
        c.encode("location", location);
        c.encode("length", length);
    }
    static CodedRange decode(const KeyedDecodingContainer& c) {
        return {c.decode<int64_t>("location"), c.decode<int64_t>("length")};
    }
};
}  // namespace

void CodedIndexSet::encode(KeyedEncodingContainer& c) const {
    std::vector<CodedRange> ranges;
    for (const auto& [location, length] : indexes.ranges()) ranges.push_back({location, length});
    c.encode("indexes", ranges);
}

CodedIndexSet CodedIndexSet::decode(const KeyedDecodingContainer& c) {
    auto ranges = c.decode<std::vector<CodedRange>>("indexes");
    CodedIndexSet result;
    for (const auto& range : ranges) {
        if (range.location < 0 || range.length < 0 || range.location > std::numeric_limits<long>::max() - range.length)
            coding::throwCorrupted(c.codingPath(), "An index set range must lie within 0 and the largest index.");
        result.indexes.insertRange(static_cast<long>(range.location), static_cast<long>(range.length));
    }
    return result;
}

PlistValue CodedPoint::encodeValue() const { return PlistValue(PlistArray{PlistValue(point.x), PlistValue(point.y)}); }

namespace {
std::vector<double> reals(const SingleValueDecoder& d, size_t count, const char* what) {
    auto values = d.decode<std::vector<double>>();
    if (values.size() < count)
        throw DecodingError(DecodingError::Kind::valueNotFound, d.codingPath(),
                            std::string("Unkeyed container is at end: too few values for ") + what + ".");
    return values;
}
}  // namespace

CodedPoint CodedPoint::decodeValue(const SingleValueDecoder& d) {
    auto v = reals(d, 2, "a point");
    return {Point{v[0], v[1]}};
}

PlistValue CodedTransform::encodeValue() const {
    const auto& t = transform;
    return PlistValue(PlistArray{PlistValue(t.a), PlistValue(t.b), PlistValue(t.c), PlistValue(t.d), PlistValue(t.tx),
                                 PlistValue(t.ty)});
}

CodedTransform CodedTransform::decodeValue(const SingleValueDecoder& d) {
    auto v = reals(d, 6, "an affine transform");
    return {AffineTransform{v[0], v[1], v[2], v[3], v[4], v[5]}};
}

}  // namespace stored
}  // namespace tavren
