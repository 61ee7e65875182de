#pragma once
// Integer-backed enumerations whose stored form is their raw value. An enumeration opts in by specialising
// EnumCases with the list of its cases in declaration order; makeEnum then turns a raw value into a case, or into
// nothing when no case has that value (never into a nearest case).
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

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

}  // namespace tavren
