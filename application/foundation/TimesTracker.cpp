#include "application/foundation/TimesTracker.h"

namespace tavren {

TimesTracker::TimesTracker(std::vector<double> times) : times_(std::move(times)) {}

TimesTracker::Result TimesTracker::track(double t) {
    if (times_.empty()) return {std::nullopt, false};
    const size_t n = times_.size();
    size_t low = 0, high = n;  // search range [low, high), scanned downwards
    if (cache_) {
        size_t i = *cache_;
        if (times_[i] <= t && (i + 1 == n || t < times_[i + 1])) return {i, false};
        if (t < times_[i]) {
            high = i;
        } else if (t > times_[i]) {
            low = i;
        }
    }
    for (size_t j = high; j-- > low;) {
        if (times_[j] <= t) {
            cache_ = j;
            return {j, true};
        }
    }
    cache_.reset();
    return {std::nullopt, true};
}

}  // namespace tavren
