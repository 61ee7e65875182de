#include "platform/corevideo/CFTypes.h"

#include <algorithm>

namespace platform {

std::string fourCCString(OSType code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (24 - 8 * i)) & 0xFF);
        s[size_t(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

CFDictionary::CFDictionary(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
}

const CFValue* CFDictionary::find(const std::string& key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

CFValue* CFDictionary::find(const std::string& key) {
    return const_cast<CFValue*>(static_cast<const CFDictionary*>(this)->find(key));
}

void CFDictionary::set(const std::string& key, CFValue value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it != entries_.end() && it->first == key)
        it->second = std::move(value);
    else
        entries_.insert(it, Entry{key, std::move(value)});
}

bool CFDictionary::erase(const std::string& key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

bool CFDictionary::operator==(const CFDictionary& other) const { return entries_ == other.entries_; }

std::optional<int64_t> CFDictionary::integer(const std::string& key) const {
    const CFValue* v = find(key);
    if (!v) return std::nullopt;
    if (auto p = v->get<int64_t>()) return *p;
    return std::nullopt;
}

std::optional<double> CFDictionary::number(const std::string& key) const {
    const CFValue* v = find(key);
    if (!v) return std::nullopt;
    if (auto p = v->get<int64_t>()) return double(*p);
    if (auto p = v->get<double>()) return *p;
    return std::nullopt;
}

std::optional<bool> CFDictionary::boolean(const std::string& key) const {
    const CFValue* v = find(key);
    if (!v) return std::nullopt;
    if (auto p = v->get<bool>()) return *p;
    return std::nullopt;
}

std::optional<std::string> CFDictionary::string(const std::string& key) const {
    const CFValue* v = find(key);
    if (!v) return std::nullopt;
    if (auto p = v->get<std::string>()) return *p;
    return std::nullopt;
}

const CFData* CFDictionary::data(const std::string& key) const {
    const CFValue* v = find(key);
    return v ? v->get<CFData>() : nullptr;
}

const CFDictionary* CFDictionary::dictionary(const std::string& key) const {
    const CFValue* v = find(key);
    return v ? v->get<CFDictionary>() : nullptr;
}

}  // namespace platform
