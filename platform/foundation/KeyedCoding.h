#pragma once
// Keyed coding of records into property lists, the way stored values are written: a record becomes a dictionary of
// its fields, a list an array, an optional field that is absent is left out, an enumeration its raw value, and a
// dictionary whose keys are not texts (nor integers) an array that alternates key and value.
//
// A record takes part by declaring two members:
//     void encode(platform::KeyedEncodingContainer& c) const { c.encode("name", name); c.encodeIfPresent("tag", tag); }
//     static Record decode(const platform::KeyedDecodingContainer& c) {
//         return {c.decode<std::string>("name"), c.decodeIfPresent<std::string>("tag")};
//     }
// A type stored as one plain value instead declares
//     platform::PlistValue encodeValue() const;  static T decodeValue(const platform::SingleValueDecoder& d);
//
// Decoding errors are DecodingError exceptions with a kind (keyNotFound, valueNotFound, typeMismatch,
// dataCorrupted), the coding path of the failing value and a description.
//
// Number rules: an integer field accepts a property-list integer, or a real that is exactly an integer in range
// (otherwise dataCorrupted "does not fit"); Booleans are never numbers and numbers never Booleans (typeMismatch).
// Enumerations are decoded from their raw value without checking it against the cases; decode such fields with
// decodeEnum(key, isValid) to get dataCorrupted for a raw value that names no case.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace platform {

using CodingPath = std::vector<std::string>;

class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    DecodingError(Kind kind, CodingPath path, const std::string& description);
    Kind kind() const { return kind_; }
    const CodingPath& codingPath() const { return path_; }
    const std::string& debugDescription() const { return description_; }

private:
    Kind kind_;
    CodingPath path_;
    std::string description_;
};

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string codingPathText(const CodingPath& path);

class KeyedEncodingContainer;
class KeyedDecodingContainer;
class SingleValueDecoder;

namespace coding {
template <typename T, typename = void>
struct IsKeyedRecord : std::false_type {};
template <typename T>
struct IsKeyedRecord<T, std::void_t<decltype(std::declval<const T&>().encode(std::declval<KeyedEncodingContainer&>()))>>
    : std::true_type {};
template <typename T, typename = void>
struct IsSingleValue : std::false_type {};
template <typename T>
struct IsSingleValue<T, std::void_t<decltype(std::declval<const T&>().encodeValue())>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

// Non-template workers (PropertyList types and number checks), defined in KeyedCoding.cpp.
int64_t integerFrom(const PlistValue& value, const CodingPath& path, int64_t min, int64_t max, const char* type);
uint64_t unsignedFrom(const PlistValue& value, const CodingPath& path, uint64_t max, const char* type);
double doubleFrom(const PlistValue& value, const CodingPath& path);
float floatFrom(const PlistValue& value, const CodingPath& path);
bool boolFrom(const PlistValue& value, const CodingPath& path);
std::string stringFrom(const PlistValue& value, const CodingPath& path);
Data dataFrom(const PlistValue& value, const CodingPath& path);
Date dateFrom(const PlistValue& value, const CodingPath& path);
const PlistArray& arrayFrom(const PlistValue& value, const CodingPath& path);
const PlistDictionary& dictionaryFrom(const PlistValue& value, const CodingPath& path);
[[noreturn]] void throwCorrupted(const CodingPath& path, const std::string& description);
std::string keyText(int64_t key);
std::optional<int64_t> keyInteger(const std::string& text);
extern const char* const kNullMarker;  // "$null": nil inside arrays

template <typename T>
PlistValue encode(const T& value, CodingPath& path);
template <typename T>
T decode(const PlistValue& value, CodingPath& path);
}  // namespace coding

class KeyedEncodingContainer {
public:
    explicit KeyedEncodingContainer(CodingPath& path) : path_(path) {}

    template <typename T>
    void encode(const std::string& key, const T& value) {
        path_.push_back(key);
        PlistValue encoded = coding::encode(value, path_);
        path_.pop_back();
        if (!encoded.isNull()) dictionary_[key] = std::move(encoded);
    }
    template <typename T>
    void encodeIfPresent(const std::string& key, const std::optional<T>& value) {
        if (value) encode(key, *value);
    }
    const CodingPath& codingPath() const { return path_; }
    PlistDictionary take() { return std::move(dictionary_); }

private:
    CodingPath& path_;
    PlistDictionary dictionary_;
};

class KeyedDecodingContainer {
public:
    KeyedDecodingContainer(const PlistDictionary& dictionary, CodingPath& path) : dictionary_(dictionary), path_(path) {}

    bool contains(const std::string& key) const { return dictionary_.count(key) != 0; }
    template <typename T>
    T decode(const std::string& key) const {
        const PlistValue& value = require(key);
        path_.push_back(key);
        T result = coding::decode<T>(value, path_);
        path_.pop_back();
        return result;
    }
    template <typename T>
    std::optional<T> decodeIfPresent(const std::string& key) const {
        auto it = dictionary_.find(key);
        if (it == dictionary_.end()) return std::nullopt;
        if (const std::string* s = it->second.asString(); s && *s == coding::kNullMarker) return std::nullopt;
        return decode<T>(key);
    }
    // An enumeration stored by raw value, checked against its cases.
    template <typename E>
    E decodeEnum(const std::string& key, bool (*isValid)(std::underlying_type_t<E>)) const {
        auto raw = decode<std::underlying_type_t<E>>(key);
        if (!isValid(raw)) {
            path_.push_back(key);
            CodingPath path = path_;
            path_.pop_back();
            coding::throwCorrupted(path, "Cannot initialize enumeration from invalid raw value " + std::to_string(raw));
        }
        return static_cast<E>(raw);
    }
    const CodingPath& codingPath() const { return path_; }
    const PlistDictionary& dictionary() const { return dictionary_; }

private:
    const PlistValue& require(const std::string& key) const;
    const PlistDictionary& dictionary_;
    CodingPath& path_;
};

class SingleValueDecoder {
public:
    SingleValueDecoder(const PlistValue& value, CodingPath& path) : value_(value), path_(path) {}
    const PlistValue& value() const { return value_; }
    const CodingPath& codingPath() const { return path_; }
    template <typename T>
    T decode() const {
        return coding::decode<T>(value_, path_);
    }

private:
    const PlistValue& value_;
    CodingPath& path_;
};

namespace coding {

template <typename T>
PlistValue encode(const T& value, CodingPath& path) {
    if constexpr (std::is_same_v<T, PlistValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return PlistValue(value);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (value > static_cast<T>(std::numeric_limits<int64_t>::max()))
                throw EncodingError("Value at " + codingPathText(path) + " does not fit a property-list integer");
        }
        return PlistValue(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return PlistValue(static_cast<double>(value));
    } else if constexpr (std::is_enum_v<T>) {
        return encode(static_cast<std::underlying_type_t<T>>(value), path);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return PlistValue(value);
    } else if constexpr (std::is_same_v<T, Data> || std::is_same_v<T, Date> || std::is_same_v<T, PlistUID>) {
        return PlistValue(value);
    } else if constexpr (IsOptional<T>::value) {
        return value ? encode(*value, path) : PlistValue(kNullMarker);
    } else if constexpr (IsVector<T>::value) {
        PlistArray array;
        array.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            path.push_back("Index " + std::to_string(i));
            array.push_back(encode(value[i], path));
            path.pop_back();
        }
        return PlistValue(std::move(array));
    } else if constexpr (IsMap<T>::value) {
        using K = typename T::key_type;
        if constexpr (std::is_same_v<K, std::string> || (std::is_integral_v<K> && !std::is_same_v<K, bool>)) {
            PlistDictionary dictionary;
            for (const auto& [k, v] : value) {
                std::string key;
                if constexpr (std::is_same_v<K, std::string>) {
                    key = k;
                } else {
                    key = keyText(static_cast<int64_t>(k));
                }
                path.push_back(key);
                dictionary[key] = encode(v, path);
                path.pop_back();
            }
            return PlistValue(std::move(dictionary));
        } else {
            PlistArray array;
            array.reserve(value.size() * 2);
            size_t index = 0;
            for (const auto& [k, v] : value) {
                path.push_back("Index " + std::to_string(index++));
                array.push_back(encode(k, path));
                path.pop_back();
                path.push_back("Index " + std::to_string(index++));
                array.push_back(encode(v, path));
                path.pop_back();
            }
            return PlistValue(std::move(array));
        }
    } else if constexpr (IsKeyedRecord<T>::value) {
        KeyedEncodingContainer container(path);
        value.encode(container);
        return PlistValue(container.take());
    } else if constexpr (IsSingleValue<T>::value) {
        return value.encodeValue();
    } else {
        static_assert(sizeof(T) == 0, "type has no property-list coding (declare encode/decode or encodeValue/decodeValue)");
    }
}

template <typename T>
T decode(const PlistValue& value, CodingPath& path) {
    if constexpr (std::is_same_v<T, PlistValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return boolFrom(value, path);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return static_cast<T>(integerFrom(value, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                          sizeof(T) == 8 ? "Int" : sizeof(T) == 4 ? "Int32" : "Int16"));
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(unsignedFrom(value, path, std::numeric_limits<T>::max(),
                                           sizeof(T) == 8 ? "UInt" : sizeof(T) == 4 ? "UInt32" : "UInt16"));
    } else if constexpr (std::is_same_v<T, float>) {
        return floatFrom(value, path);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(doubleFrom(value, path));
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(decode<std::underlying_type_t<T>>(value, path));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return stringFrom(value, path);
    } else if constexpr (std::is_same_v<T, Data>) {
        return dataFrom(value, path);
    } else if constexpr (std::is_same_v<T, Date>) {
        return dateFrom(value, path);
    } else if constexpr (IsOptional<T>::value) {
        if (const std::string* s = value.asString(); s && *s == kNullMarker) return std::nullopt;
        return decode<typename T::value_type>(value, path);
    } else if constexpr (IsVector<T>::value) {
        const PlistArray& array = arrayFrom(value, path);
        T result;
        result.reserve(array.size());
        for (size_t i = 0; i < array.size(); ++i) {
            path.push_back("Index " + std::to_string(i));
            result.push_back(decode<typename T::value_type>(array[i], path));
            path.pop_back();
        }
        return result;
    } else if constexpr (IsMap<T>::value) {
        using K = typename T::key_type;
        using V = typename T::mapped_type;
        T result;
        if constexpr (std::is_same_v<K, std::string> || (std::is_integral_v<K> && !std::is_same_v<K, bool>)) {
            for (const auto& [k, v] : dictionaryFrom(value, path)) {
                path.push_back(k);
                if constexpr (std::is_same_v<K, std::string>) {
                    result.emplace(k, decode<V>(v, path));
                } else {
                    auto number = keyInteger(k);
                    if (!number || *number < static_cast<int64_t>(std::numeric_limits<K>::min()) ||
                        *number > static_cast<int64_t>(std::numeric_limits<K>::max()))
                        throwCorrupted(path, "Expected an integer key but found \"" + k + "\"");
                    result.emplace(static_cast<K>(*number), decode<V>(v, path));
                }
                path.pop_back();
            }
        } else {
            const PlistArray& array = arrayFrom(value, path);
            if (array.size() % 2 != 0)
                throwCorrupted(path, "Expected collection of key-value pairs; encountered odd-length array instead.");
            for (size_t i = 0; i < array.size(); i += 2) {
                path.push_back("Index " + std::to_string(i));
                K key = decode<K>(array[i], path);
                path.back() = "Index " + std::to_string(i + 1);
                V mapped = decode<V>(array[i + 1], path);
                path.pop_back();
                result.insert_or_assign(std::move(key), std::move(mapped));
            }
        }
        return result;
    } else if constexpr (IsKeyedRecord<T>::value) {
        KeyedDecodingContainer container(dictionaryFrom(value, path), path);
        return T::decode(container);
    } else if constexpr (IsSingleValue<T>::value) {
        SingleValueDecoder decoder(value, path);
        return T::decodeValue(decoder);
    } else {
        static_assert(sizeof(T) == 0, "type has no property-list coding (declare encode/decode or encodeValue/decodeValue)");
    }
}

}  // namespace coding

// The platform's encoder and decoder: values to and from property-list bytes (binary by default).
class PropertyListEncoder {
public:
    PlistFormat outputFormat = PlistFormat::binary;

    template <typename T>
    Data encode(const T& value) const {
        return PropertyListSerialization::write(encodeToValue(value), outputFormat);
    }
    template <typename T>
    static PlistValue encodeToValue(const T& value) {
        CodingPath path;
        return coding::encode(value, path);
    }
};

class PropertyListDecoder {
public:
    // Throws DecodingError (dataCorrupted for bytes that are no property list).
    template <typename T>
    T decode(const Data& data) const {
        return decodeFromValue<T>(parse(data));
    }
    template <typename T>
    static T decodeFromValue(const PlistValue& value) {
        CodingPath path;
        return coding::decode<T>(value, path);
    }

private:
    static PlistValue parse(const Data& data);
};

}  // namespace platform
