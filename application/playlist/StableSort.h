#pragma once
// A stable merge sort that stays within bounds whatever the ordering function answers: orderings that are not
// consistent (a mix of file and network URLs, say) give some order of the same elements, never a crash. Positions
// are sorted, then the elements are moved once into place, so elements need not be default-constructible.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavren {

template <typename T, typename Precedes>
void stableSort(std::vector<T>& list, Precedes&& precedes) {
    const size_t n = list.size();
    if (n < 2) return;
    std::vector<size_t> order(n), buffer(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::vector<size_t>* from = &order;
    std::vector<size_t>* to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t start = 0; start < n; start += 2 * width) {
            const size_t mid = std::min(start + width, n);
            const size_t end = std::min(start + 2 * width, n);
            // Runs already in order (the right run's first element does not go before the left run's last) are
            // kept as they are: sorting a sorted list asks one question per run.
            if (mid == end || !precedes(list[(*from)[mid]], list[(*from)[mid - 1]])) {
                std::copy(from->begin() + static_cast<std::ptrdiff_t>(start),
                          from->begin() + static_cast<std::ptrdiff_t>(end), to->begin() + static_cast<std::ptrdiff_t>(start));
                continue;
            }
            size_t i = start, j = mid, k = start;
            // The right run's element is taken only when it goes strictly before the left one: equal elements keep
            // their order.
            while (i < mid && j < end) (*to)[k++] = precedes(list[(*from)[j]], list[(*from)[i]]) ? (*from)[j++] : (*from)[i++];
            while (i < mid) (*to)[k++] = (*from)[i++];
            while (j < end) (*to)[k++] = (*from)[j++];
        }
        std::swap(from, to);
    }
    std::vector<T> sorted;
    sorted.reserve(n);
    for (size_t index : *from) sorted.push_back(std::move(list[index]));
    list = std::move(sorted);
}

}  // namespace tavren
