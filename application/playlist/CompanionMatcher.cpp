#include "application/playlist/CompanionMatcher.h"

#include <algorithm>

#include "application/foundation/FileNameSimilarity.h"
#include "application/playlist/SortOrders.h"
#include "platform/foundation/StringEncoding.h"

using namespace platform;

namespace tavren {

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

size_t commonPrefixLength(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

CompanionMatcher::Name CompanionMatcher::Name::of(const URL& url) {
    Name name;
    // The base name: the last path component without its extension (a leading dot is no extension).
    std::string base = url.lastPathComponent();
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    name.simple = std::all_of(base.begin(), base.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (!name.simple) return name;
    name.lower = base;
    for (auto& c : name.lower) c = lowered(c);
    if (auto range = episodeTagRange(toUtf16(base))) {
        name.tag = range->first;
        name.tagLength = range->second;
    }
    return name;
}

CompanionMatcher::CompanionMatcher(const std::vector<MediaItemPtr>& items) : items_(items) {
    names_.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        names_.push_back(Name::of(items[i]->url()));
        if (names_.back().simple) {
            sameKeys_[names_.back().lower].push_back(i);
        } else {
            notSimple_.push_back(i);
        }
    }
}

bool CompanionMatcher::certainlyDifferent(const Name& a, const Name& b) {
    if (!a.simple || !b.simple) return false;
    const size_t prefix = commonPrefixLength(a.lower, b.lower);
    if (prefix == 0) return true;
    if (prefix >= std::min(a.lower.size(), b.lower.size())) return false;  // one name starts the other
    if (a.tag && b.tag && *a.tag == *b.tag) {
        const size_t at = *a.tag;
        const bool prefixPasses = at == 0 || prefix >= at - 1;
        if (prefixPasses && a.lower.compare(at, a.tagLength, b.lower, at, a.tagLength) == 0) return false;
    }
    return prefix < a.lower.size() * 2 / 3;
}

std::vector<MediaItemPtr> CompanionMatcher::match(const URL& companion) const {
    const Name name = Name::of(companion);
    if (!name.simple) return matchByAskingEveryPair(companion, items_);

    // Same names: the items under the same key, and those whose names are not plain ASCII.
    std::vector<size_t> candidates = notSimple_;
    if (auto it = sameKeys_.find(name.lower); it != sameKeys_.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    std::sort(candidates.begin(), candidates.end());
    std::vector<MediaItemPtr> same;
    for (size_t i : candidates)
        if (fileNameSimilarity(companion, items_[i]->url()) == NameSimilarity::same) same.push_back(items_[i]);
    if (!same.empty()) return same;

    for (size_t i = 0; i < items_.size(); ++i) {
        if (certainlyDifferent(name, names_[i])) continue;
        switch (fileNameSimilarity(companion, items_[i]->url())) {
            case NameSimilarity::similar: return {items_[i]};
            case NameSimilarity::same: return matchByAskingEveryPair(companion, items_);  // never expected
            case NameSimilarity::different: break;
        }
    }
    return {};
}

std::vector<MediaItemPtr> CompanionMatcher::matchByAskingEveryPair(const URL& companion,
                                                                   const std::vector<MediaItemPtr>& items) {
    std::vector<MediaItemPtr> same;
    MediaItemPtr similar;
    for (const auto& item : items) {
        NameSimilarity similarity = fileNameSimilarity(companion, item->url());
        if (similarity == NameSimilarity::same) {
            same.push_back(item);
        } else if (similarity == NameSimilarity::similar && !similar) {
            similar = item;
        }
    }
    if (!same.empty()) return same;
    if (similar) return {similar};
    return {};
}

}  // namespace tavren
