#include "platform/foundation/AttributedString.h"

#include "platform/foundation/StringEncoding.h"

#include <algorithm>

namespace platform {

std::optional<bool> AttributeValue::asBool() const {
    if (auto b = get<bool>()) return *b;
    if (auto d = asDouble()) return *d != 0;
    return std::nullopt;
}

std::optional<double> AttributeValue::asDouble() const {
    if (auto v = get<double>()) return *v;
    if (auto v = get<float>()) return *v;
    if (auto v = get<int>()) return *v;
    if (auto v = get<long>()) return double(*v);
    if (auto v = get<long long>()) return double(*v);
    if (auto v = get<unsigned>()) return *v;
    if (auto v = get<unsigned long>()) return double(*v);
    if (auto v = get<bool>()) return *v ? 1 : 0;
    return std::nullopt;
}

std::optional<std::u16string> AttributeValue::asText() const {
    if (auto v = get<std::u16string>()) return *v;
    if (auto v = get<std::string>()) return toUtf16(*v);
    return std::nullopt;
}

AttributedString::AttributedString(std::u16string text, Attributes attributes) : text_(std::move(text)) {
    if (!text_.empty()) runs_.push_back({text_.size(), std::move(attributes)});
}

AttributedString AttributedString::fromUtf8(std::string_view text, Attributes attributes) {
    return AttributedString(toUtf16(text), std::move(attributes));
}

AttributedString AttributedString::fromRuns(std::u16string text, std::vector<AttributeRun> runs) {
    AttributedString out;
    out.text_ = std::move(text);
    size_t covered = 0;
    for (auto& run : runs) {
        size_t length = std::min(run.length, out.text_.size() - covered);
        if (length == 0) continue;
        out.runs_.push_back({length, std::move(run.attributes)});
        covered += length;
    }
    if (covered < out.text_.size()) out.runs_.push_back({out.text_.size() - covered, {}});
    out.coalesce();
    return out;
}

std::string AttributedString::utf8() const { return toUtf8(text_); }

TextRange AttributedString::clamp(TextRange r) const {
    size_t start = std::min(r.location, text_.size());
    size_t len = std::min(r.length, text_.size() - start);
    return {start, len};
}

size_t AttributedString::split(size_t position) {
    size_t start = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (start == position) return i;
        if (position < start + runs_[i].length) {
            Run tail{start + runs_[i].length - position, runs_[i].attributes};
            runs_[i].length = position - start;
            runs_.insert(runs_.begin() + std::ptrdiff_t(i) + 1, std::move(tail));
            return i + 1;
        }
        start += runs_[i].length;
    }
    return runs_.size();
}

void AttributedString::coalesce() {
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    for (auto& run : runs_) {
        if (run.length == 0) continue;
        if (!merged.empty() && merged.back().attributes == run.attributes)
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
}

template <class F>
void AttributedString::modify(TextRange range, F&& change) {
    range = clamp(range);
    if (range.length == 0) return;
    size_t first = split(range.location);
    size_t last = split(range.end());
    for (size_t i = first; i < last; ++i) change(runs_[i].attributes);
    coalesce();
}

Attributes AttributedString::attributes(size_t at, TextRange* effective) const {
    size_t start = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (at < start + runs_[i].length) {
            if (effective) *effective = {start, runs_[i].length};
            return runs_[i].attributes;
        }
        start += runs_[i].length;
    }
    if (effective) *effective = {text_.size(), 0};
    return {};
}

const AttributeValue* AttributedString::attribute(std::string_view key, size_t at, TextRange* effective) const {
    if (at >= text_.size()) {
        if (effective) *effective = {text_.size(), 0};
        return nullptr;
    }
    size_t start = 0, index = 0;
    while (at >= start + runs_[index].length) start += runs_[index++].length;
    auto valueIn = [&](size_t i) -> const AttributeValue* {
        auto it = runs_[i].attributes.find(key);
        return it == runs_[i].attributes.end() ? nullptr : &it->second;
    };
    const AttributeValue* value = valueIn(index);
    if (effective) {
        auto same = [&](size_t i) {
            const AttributeValue* other = valueIn(i);
            return value ? other && *other == *value : !other;
        };
        size_t lo = index, from = start;
        while (lo > 0 && same(lo - 1)) from -= runs_[--lo].length;
        size_t hi = index, to = start + runs_[index].length;
        while (hi + 1 < runs_.size() && same(hi + 1)) to += runs_[++hi].length;
        *effective = {from, to - from};
    }
    return value;
}

void AttributedString::addAttribute(std::string_view key, AttributeValue value, TextRange range) {
    modify(range, [&](Attributes& a) { a.insert_or_assign(std::string(key), value); });
}

void AttributedString::addAttributes(const Attributes& attributes, TextRange range) {
    modify(range, [&](Attributes& a) {
        for (const auto& [k, v] : attributes) a.insert_or_assign(k, v);
    });
}

void AttributedString::setAttributes(const Attributes& attributes, TextRange range) {
    modify(range, [&](Attributes& a) { a = attributes; });
}

void AttributedString::removeAttribute(std::string_view key, TextRange range) {
    modify(range, [&](Attributes& a) {
        if (auto it = a.find(key); it != a.end()) a.erase(it);
    });
}

void AttributedString::replaceCharacters(TextRange range, std::u16string_view text) {
    range = clamp(range);
    Attributes inherited;
    if (range.length > 0)
        inherited = attributes(range.location);
    else if (range.location > 0)
        inherited = attributes(range.location - 1);
    else
        inherited = attributes(0);
    replaceCharacters(range, AttributedString(std::u16string(text), std::move(inherited)));
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& replacement) {
    range = clamp(range);
    size_t first = split(range.location);
    size_t last = split(range.end());
    runs_.erase(runs_.begin() + std::ptrdiff_t(first), runs_.begin() + std::ptrdiff_t(last));
    runs_.insert(runs_.begin() + std::ptrdiff_t(first), replacement.runs_.begin(), replacement.runs_.end());
    text_.replace(range.location, range.length, replacement.text_);
    coalesce();
}

void AttributedString::insert(const AttributedString& text, size_t at) { replaceCharacters({at, 0}, text); }
void AttributedString::append(const AttributedString& text) { replaceCharacters({text_.size(), 0}, text); }
void AttributedString::append(std::u16string_view text, const Attributes& attributes) {
    append(AttributedString(std::u16string(text), attributes));
}
void AttributedString::deleteCharacters(TextRange range) { replaceCharacters(range, AttributedString()); }

AttributedString AttributedString::substring(TextRange range) const {
    range = clamp(range);
    AttributedString out;
    out.text_ = text_.substr(range.location, range.length);
    size_t start = 0;
    for (const auto& run : runs_) {
        size_t s = std::max(start, range.location), e = std::min(start + run.length, range.end());
        if (s < e) out.runs_.push_back({e - s, run.attributes});
        start += run.length;
    }
    out.coalesce();
    return out;
}

void AttributedString::enumerateAttribute(
    std::string_view key, TextRange range,
    const std::function<void(const AttributeValue*, TextRange, bool&)>& body) const {
    range = clamp(range);
    // One walk over the runs (looking each stretch up from the start would cost the square of the run count): each
    // stretch of runs with equal values of the key is reported once, cut to the range.
    auto valueIn = [&](size_t i) -> const AttributeValue* {
        auto it = runs_[i].attributes.find(key);
        return it == runs_[i].attributes.end() ? nullptr : &it->second;
    };
    size_t start = 0, index = 0;
    while (index < runs_.size() && start + runs_[index].length <= range.location) start += runs_[index++].length;
    size_t at = range.location;
    bool stop = false;
    while (at < range.end() && index < runs_.size() && !stop) {
        const AttributeValue* value = valueIn(index);
        size_t end = start + runs_[index].length;
        ++index;
        while (index < runs_.size() && end < range.end()) {
            const AttributeValue* other = valueIn(index);
            if (!(value ? other && *other == *value : !other)) break;
            end += runs_[index++].length;
        }
        start = end;
        end = std::min(end, range.end());
        if (end > at) body(value, {at, end - at}, stop);
        at = end;
    }
}

void AttributedString::enumerateAttributes(TextRange range,
                                           const std::function<void(const Attributes&, TextRange, bool&)>& body) const {
    range = clamp(range);
    size_t start = 0;
    bool stop = false;
    for (const auto& run : runs_) {
        size_t s = std::max(start, range.location), e = std::min(start + run.length, range.end());
        if (s < e) body(run.attributes, {s, e - s}, stop);
        if (stop) break;
        start += run.length;
    }
}

bool operator==(const AttributedString& a, const AttributedString& b) {
    if (a.text_ != b.text_ || a.runs_.size() != b.runs_.size()) return false;
    for (size_t i = 0; i < a.runs_.size(); ++i)
        if (a.runs_[i].length != b.runs_[i].length || !(a.runs_[i].attributes == b.runs_[i].attributes)) return false;
    return true;
}

}  // namespace platform
