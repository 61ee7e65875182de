#pragma once
// Property-list-like values used by the video layers for attachments, buffer attributes and format-description
// extensions: null, Boolean, integer, real, string, data, array and dictionary (string keys, kept sorted).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using OSType = uint32_t;
using OSStatus = int32_t;
using CFData = std::vector<uint8_t>;

// Four-character code from text: fourCC("avc1").
constexpr OSType fourCC(const char (&s)[5]) {
    return (OSType(uint8_t(s[0])) << 24) | (OSType(uint8_t(s[1])) << 16) | (OSType(uint8_t(s[2])) << 8) |
           OSType(uint8_t(s[3]));
}
// The four characters of a code ("avc1"); non-printable bytes become '?'.
std::string fourCCString(OSType code);

class CFValue;
using CFArray = std::vector<CFValue>;

class CFDictionary {
public:
    // A key and its value (first, second), defined below once CFValue is complete: a std::pair of the incomplete
    // type cannot be named here under every standard library.
    struct Entry;
    CFDictionary() = default;
    CFDictionary(std::initializer_list<Entry> entries);
    CFDictionary(const CFDictionary& other);
    CFDictionary(CFDictionary&& other) noexcept;
    CFDictionary& operator=(const CFDictionary& other);
    CFDictionary& operator=(CFDictionary&& other) noexcept;
    ~CFDictionary();

    const CFValue* find(const std::string& key) const;
    CFValue* find(const std::string& key);
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    void set(const std::string& key, CFValue value);
    bool erase(const std::string& key);
    void clear();
    size_t size() const;
    bool empty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    bool operator==(const CFDictionary& other) const;

    // Typed reads: none when the key is absent or holds another kind of value.
    std::optional<int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;  // integer or real
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    const CFData* data(const std::string& key) const;
    const CFDictionary* dictionary(const std::string& key) const;

private:
    std::vector<Entry> entries_;  // sorted by key
};

class CFValue {
public:
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, CFData, CFArray, CFDictionary>;
    CFValue() = default;
    CFValue(bool v) : v_(v) {}
    CFValue(int v) : v_(int64_t(v)) {}
    CFValue(unsigned v) : v_(int64_t(v)) {}
    CFValue(long v) : v_(int64_t(v)) {}
    CFValue(long long v) : v_(int64_t(v)) {}
    CFValue(double v) : v_(v) {}
    CFValue(const char* v) : v_(std::string(v)) {}
    CFValue(std::string v) : v_(std::move(v)) {}
    CFValue(CFData v) : v_(std::move(v)) {}
    CFValue(CFArray v) : v_(std::move(v)) {}
    CFValue(CFDictionary v) : v_(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&v_); }
    template <typename T>
    T* get() { return std::get_if<T>(&v_); }
    const Storage& storage() const { return v_; }
    bool operator==(const CFValue& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

// Out of the class: the entries' vector needs CFValue complete.
struct CFDictionary::Entry {
    std::string first;
    CFValue second;
    bool operator==(const Entry& other) const = default;
};

inline CFDictionary::CFDictionary(const CFDictionary& other) = default;
inline CFDictionary::CFDictionary(CFDictionary&& other) noexcept = default;
inline CFDictionary& CFDictionary::operator=(const CFDictionary& other) = default;
inline CFDictionary& CFDictionary::operator=(CFDictionary&& other) noexcept = default;
inline CFDictionary::~CFDictionary() = default;
inline void CFDictionary::clear() { entries_.clear(); }
inline size_t CFDictionary::size() const { return entries_.size(); }
inline bool CFDictionary::empty() const { return entries_.empty(); }
inline std::vector<CFDictionary::Entry>::const_iterator CFDictionary::begin() const { return entries_.begin(); }
inline std::vector<CFDictionary::Entry>::const_iterator CFDictionary::end() const { return entries_.end(); }

}  // namespace platform
