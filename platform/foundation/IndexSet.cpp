#include "platform/foundation/IndexSet.h"

#include <algorithm>

namespace platform {

IndexSet::IndexSet(std::initializer_list<long> indexes) {
    for (long i : indexes) insert(i);
}

IndexSet IndexSet::range(long location, long length) {
    IndexSet s;
    s.insertRange(location, length);
    return s;
}

size_t IndexSet::count() const {
    size_t n = 0;
    for (auto& r : ranges_) n += static_cast<size_t>(r.second - r.first);
    return n;
}

bool IndexSet::contains(long index) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                               [](long v, const std::pair<long, long>& r) { return v < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return index >= it->first && index < it->second;
}

bool IndexSet::containsAll(const IndexSet& other) const {
    for (auto& r : other.ranges_)
        for (long i = r.first; i < r.second; ++i)
            if (!contains(i)) return false;
    return true;
}

std::optional<long> IndexSet::first() const {
    if (ranges_.empty()) return std::nullopt;
    return ranges_.front().first;
}

std::optional<long> IndexSet::last() const {
    if (ranges_.empty()) return std::nullopt;
    return ranges_.back().second - 1;
}

std::optional<long> IndexSet::indexGreaterThan(long index) const {
    for (auto& r : ranges_) {
        if (r.second - 1 <= index) continue;
        return std::max(r.first, index + 1);
    }
    return std::nullopt;
}

void IndexSet::insert(long index) { insertRange(index, 1); }

void IndexSet::insertRange(long location, long length) {
    if (length <= 0) return;
    if (location < 0) {
        length += location;
        location = 0;
        if (length <= 0) return;
    }
    long begin = location, end = location + length;
    // The ranges the new one touches or overlaps are consecutive: found by binary search, merged in place (adding
    // ranges in order costs no more than the append).
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                                  [](const std::pair<long, long>& r, long value) { return r.second < value; });
    auto last = first;
    while (last != ranges_.end() && last->first <= end) {
        begin = std::min(begin, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    if (first == last) {
        ranges_.insert(first, {begin, end});
        return;
    }
    *first = {begin, end};
    ranges_.erase(std::next(first), last);
}

void IndexSet::insert(const IndexSet& other) {
    for (auto& r : other.ranges_) insertRange(r.first, r.second - r.first);
}

void IndexSet::remove(long index) { removeRange(index, 1); }

void IndexSet::removeRange(long location, long length) {
    if (length <= 0) return;
    long begin = location, end = location + length;
    std::vector<std::pair<long, long>> out;
    for (auto& r : ranges_) {
        if (r.second <= begin || r.first >= end) {
            out.push_back(r);
            continue;
        }
        if (r.first < begin) out.push_back({r.first, begin});
        if (r.second > end) out.push_back({end, r.second});
    }
    ranges_ = std::move(out);
}

void IndexSet::remove(const IndexSet& other) {
    for (auto& r : other.ranges_) removeRange(r.first, r.second - r.first);
}

void IndexSet::shiftIndexes(long from, long delta) {
    IndexSet out;
    for (auto& r : ranges_) {
        for (long i = r.first; i < r.second; ++i) {
            if (i < from) {
                // A move down overwrites the indexes just below the start.
                if (delta < 0 && i >= from + delta) continue;
                out.insert(i);
            } else if (i + delta >= 0) {
                out.insert(i + delta);
            }
        }
    }
    *this = std::move(out);
}

std::vector<long> IndexSet::toVector() const {
    std::vector<long> v;
    for (auto& r : ranges_)
        for (long i = r.first; i < r.second; ++i) v.push_back(i);
    return v;
}

void IndexSet::forEach(const std::function<void(long)>& body) const {
    auto copy = ranges_;
    for (auto& r : copy)
        for (long i = r.first; i < r.second; ++i) body(i);
}

std::vector<std::pair<long, long>> IndexSet::ranges() const {
    std::vector<std::pair<long, long>> out;
    for (auto& r : ranges_) out.push_back({r.first, r.second - r.first});
    return out;
}

}  // namespace platform
