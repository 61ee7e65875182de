#pragma once
// Integer-backed enumerations whose stored form is their raw value. An enumeration opts in by specialising
// EnumCases with the list of its cases in declaration order; makeEnum then turns a raw value into a case, or into
// nothing when no case has that value (never into a nearest case).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "platform/foundation/KeyedCoding.h"

namespace tavren {

template <typename E>
struct EnumCases;  // static constexpr E all[] = {...};

template <typename E>
constexpr std::span<const E> allCases() {
    return std::span<const E>(EnumCases<E>::all);
}

template <typename E>
constexpr int64_t rawValue(E e) {
    return static_cast<int64_t>(static_cast<std::underlying_type_t<E>>(e));
}

template <typename E>
constexpr std::optional<E> makeEnum(int64_t raw) {
    for (E e : EnumCases<E>::all)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

template <typename E>
constexpr bool isRawValueOf(int64_t raw) {
    return makeEnum<E>(raw).has_value();
}

// A record field holding an enumeration's raw value, decoded strictly: a raw value that names no case fails with
// the decoder's data-corrupted error.
template <typename E>
E decodeCheckedEnum(const platform::KeyedDecodingContainer& c, const std::string& key) {
    return c.decodeEnum<E>(key, [](std::underlying_type_t<E> raw) { return isRawValueOf<E>(raw); });
}

// An enumeration stored on its own as its raw value (one integer), decoded strictly.
template <typename E>
struct RawValueOf {
    E value;
    platform::PlistValue encodeValue() const { return platform::PlistValue(rawValue(value)); }
    static RawValueOf decodeValue(const platform::SingleValueDecoder& d) {
        const int64_t raw = d.decode<int64_t>();
        auto value = makeEnum<E>(raw);
        if (!value)
            platform::coding::throwCorrupted(d.codingPath(),
                                             "Cannot initialize enumeration from invalid raw value " + std::to_string(raw));
        return {*value};
    }
};

}  // namespace tavren
