#pragma once
// Stored forms of the small values inside media items and playlists, as the platform's keyed coders write them:
// a URL as {"relative": text, "base": URL} (base only for a URL made relative to another), an index set as
// {"indexes": [{"location", "length"}...]}, a point as [x, y] and an affine transform as [a, b, c, d, tx, ty].
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/KeyedCoding.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Geometry.h"

namespace tavren {

// Two URLs are the same location when their texts and their base URLs are the same (a URL made relative to a base
// is not the same as the absolute URL it resolves to).
bool sameURL(const platform::URL& a, const platform::URL& b);

namespace stored {

// The property list in the bytes; DecodingError (dataCorrupted) when they hold none.
platform::PlistValue readPropertyList(const platform::Data& data);

struct CodedURL {
    platform::URL url;
    void encode(platform::KeyedEncodingContainer& c) const;
    // Throws DecodingError (dataCorrupted) for a text that is no valid URL.
    static CodedURL decode(const platform::KeyedDecodingContainer& c);
};

struct CodedIndexSet {
    platform::IndexSet indexes;
    void encode(platform::KeyedEncodingContainer& c) const;
    // A range with a negative location or length, or one that ends past the largest index, fails (dataCorrupted).
    static CodedIndexSet decode(const platform::KeyedDecodingContainer& c);
};

struct CodedPoint {
    platform::Point point;
    platform::PlistValue encodeValue() const;
    static CodedPoint decodeValue(const platform::SingleValueDecoder& d);
};

struct CodedTransform {
    platform::AffineTransform transform;
    platform::PlistValue encodeValue() const;
    static CodedTransform decodeValue(const platform::SingleValueDecoder& d);
};

}  // namespace stored
}  // namespace tavren
