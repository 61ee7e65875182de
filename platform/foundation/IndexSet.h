#pragma once
// A sorted set of non-negative indexes (table rows, playlist items), kept as ranges.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

class IndexSet {
public:
    IndexSet() = default;
    IndexSet(std::initializer_list<long> indexes);
    static IndexSet single(long index) { return IndexSet{index}; }
    // [location, location + length)
    static IndexSet range(long location, long length);

    bool empty() const { return ranges_.empty(); }
    size_t count() const;
    bool contains(long index) const;
    bool containsAll(const IndexSet& other) const;
    std::optional<long> first() const;
    std::optional<long> last() const;
    // The smallest index greater than the given one, or nothing.
    std::optional<long> indexGreaterThan(long index) const;

    void insert(long index);
    void insertRange(long location, long length);
    void insert(const IndexSet& other);
    void remove(long index);
    void removeRange(long location, long length);
    void remove(const IndexSet& other);
    void clear() { ranges_.clear(); }
    // Moves every index at or after `from` by `delta`; a move down first drops the indexes it lands on.
    void shiftIndexes(long from, long delta);

    std::vector<long> toVector() const;
    void forEach(const std::function<void(long)>& body) const;
    // The ranges, as (location, length) pairs in order.
    std::vector<std::pair<long, long>> ranges() const;

    friend bool operator==(const IndexSet&, const IndexSet&) = default;

private:
    std::vector<std::pair<long, long>> ranges_;  // [begin, end), sorted, disjoint, not touching
};

}  // namespace platform
