#pragma once
// Tells which interval of an ascending list of times a playback time falls in, remembering the last answer so the
// common case (the time is still in the same interval) needs no search. Not thread-safe: one owner, one thread.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tavren {

class TimesTracker {
public:
    // Times in seconds, ascending (chapters, thumbnails, boundary times).
    explicit TimesTracker(std::vector<double> times);
    template <typename T, typename Seconds>
    static TimesTracker fromTimes(const std::vector<T>& items, Seconds seconds) {
        std::vector<double> times;
        times.reserve(items.size());
        for (const auto& item : items) times.push_back(seconds(item));
        return TimesTracker(std::move(times));
    }

    struct Result {
        std::optional<size_t> index;  // the last time at or before t, if any
        bool searched;                // false when the remembered interval answered
        bool operator==(const Result&) const = default;
    };
    Result track(double t);

    const std::vector<double>& times() const { return times_; }

private:
    std::vector<double> times_;
    std::optional<size_t> cache_;
};

}  // namespace tavren
