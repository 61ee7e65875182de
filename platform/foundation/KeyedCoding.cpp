#include "platform/foundation/KeyedCoding.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace platform {

std::string codingPathText(const CodingPath& path) {
    if (path.empty()) return "the top level";
    std::string out;
    for (const auto& p : path) {
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

DecodingError::DecodingError(Kind kind, CodingPath path, const std::string& description)
    : std::runtime_error(description + " (at " + codingPathText(path) + ")"),
      kind_(kind),
      path_(std::move(path)),
      description_(description) {}

namespace coding {

const char* const kNullMarker = "$null";

namespace {
const char* typeName(const PlistValue& v) {
    switch (v.type()) {
        case PlistValue::Type::null: return "nothing";
        case PlistValue::Type::boolean: return "a Boolean";
        case PlistValue::Type::integer: return "an integer";
        case PlistValue::Type::real: return "a real number";
        case PlistValue::Type::string: return "a text";
        case PlistValue::Type::data: return "data";
        case PlistValue::Type::date: return "a date";
        case PlistValue::Type::array: return "an array";
        case PlistValue::Type::dictionary: return "a dictionary";
        case PlistValue::Type::uid: return "a UID";
    }
    return "an unknown value";
}

[[noreturn]] void mismatch(const PlistValue& v, const CodingPath& path, const char* expected) {
    if (const auto* s = v.asString(); s && *s == kNullMarker)
        throw DecodingError(DecodingError::Kind::valueNotFound, path,
                            std::string("Expected ") + expected + " value but found null instead.");
    throw DecodingError(DecodingError::Kind::typeMismatch, path,
                        std::string("Expected to decode ") + expected + " but found " + typeName(v) + " instead.");
}
}  // namespace

void throwCorrupted(const CodingPath& path, const std::string& description) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, path, description);
}

int64_t integerFrom(const PlistValue& value, const CodingPath& path, int64_t min, int64_t max, const char* type) {
    if (value.type() != PlistValue::Type::integer && value.type() != PlistValue::Type::real) mismatch(value, path, type);
    auto exact = value.exactInteger();
    if (!exact || *exact < min || *exact > max)
        throwCorrupted(path, "Parsed property list number <" + value.description() + "> does not fit in " + type + ".");
    return *exact;
}

uint64_t unsignedFrom(const PlistValue& value, const CodingPath& path, uint64_t max, const char* type) {
    if (value.type() != PlistValue::Type::integer && value.type() != PlistValue::Type::real) mismatch(value, path, type);
    auto exact = value.exactInteger();
    if (!exact || *exact < 0 || static_cast<uint64_t>(*exact) > max)
        throwCorrupted(path, "Parsed property list number <" + value.description() + "> does not fit in " + type + ".");
    return static_cast<uint64_t>(*exact);
}

double doubleFrom(const PlistValue& value, const CodingPath& path) {
    if (auto r = value.asReal()) return *r;
    if (auto i = value.asInteger()) return static_cast<double>(*i);
    mismatch(value, path, "Double");
}

float floatFrom(const PlistValue& value, const CodingPath& path) {
    double d = doubleFrom(value, path);
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        throwCorrupted(path, "Parsed property list number <" + value.description() + "> does not fit in Float.");
    return static_cast<float>(d);
}

bool boolFrom(const PlistValue& value, const CodingPath& path) {
    if (auto b = value.asBool()) return *b;
    mismatch(value, path, "Bool");
}

std::string stringFrom(const PlistValue& value, const CodingPath& path) {
    if (const auto* s = value.asString()) {
        if (*s == kNullMarker) mismatch(value, path, "String");
        return *s;
    }
    mismatch(value, path, "String");
}

Data dataFrom(const PlistValue& value, const CodingPath& path) {
    if (const auto* d = value.asData()) return *d;
    mismatch(value, path, "Data");
}

Date dateFrom(const PlistValue& value, const CodingPath& path) {
    if (auto d = value.asDate()) return *d;
    mismatch(value, path, "Date");
}

const PlistArray& arrayFrom(const PlistValue& value, const CodingPath& path) {
    if (const auto* a = value.asArray()) return *a;
    mismatch(value, path, "an array");
}

const PlistDictionary& dictionaryFrom(const PlistValue& value, const CodingPath& path) {
    if (const auto* d = value.asDictionary()) return *d;
    mismatch(value, path, "a dictionary");
}

std::string keyText(int64_t key) { return std::to_string(key); }

std::optional<int64_t> keyInteger(const std::string& text) {
    int64_t v = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

}  // namespace coding

const PlistValue& KeyedDecodingContainer::require(const std::string& key) const {
    auto it = dictionary_.find(key);
    if (it == dictionary_.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, path_,
                            "No value associated with key \"" + key + "\".");
    }
    return it->second;
}

PlistValue PropertyListDecoder::parse(const Data& data) {
    try {
        return PropertyListSerialization::read(data);
    } catch (const PropertyListError& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            std::string("The given data was not a valid property list. ") + e.what());
    }
}

}  // namespace platform
