#pragma once
// A stable merge sort that stays within bounds whatever the ordering function answers: orderings that are not
// consistent (a mix of file and network URLs, say) give some order of the same elements, never a crash.
#include <cstddef>
#include <utility>
#include <vector>

namespace tavren {

template <typename T, typename Precedes>
void stableSort(std::vector<T>& list, Precedes&& precedes) {
    const size_t n = list.size();
    if (n < 2) return;
    std::vector<T> buffer(n);
    std::vector<T>* from = &list;
    std::vector<T>* to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t start = 0; start < n; start += 2 * width) {
            size_t mid = std::min(start + width, n);
            size_t end = std::min(start + 2 * width, n);
            size_t i = start, j = mid, k = start;
            // Take from the right run only when its element goes strictly before the left one: equal elements
            // keep their order.
            while (i < mid && j < end) (*to)[k++] = precedes((*from)[j], (*from)[i]) ? std::move((*from)[j++]) : std::move((*from)[i++]);
            while (i < mid) (*to)[k++] = std::move((*from)[i++]);
            while (j < end) (*to)[k++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    if (from != &list) list = std::move(*from);
}

}  // namespace tavren
