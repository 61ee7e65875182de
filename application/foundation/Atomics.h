#pragma once
// Small thread-safe containers on hot paths (decoders, the video output, the HLS segment cache).
//
// AtomicCounter and AtomicMask are lock-free atomics: every operation takes effect before it returns, so a read
// sees every earlier write of the same thread (and, being sequentially consistent, of other threads once they have
// returned). They can be used from any thread, including from blocks of any queue.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

namespace tavren {

// A 64-bit signed counter, 0 when made.
class AtomicCounter {
public:
    int64_t value() const { return value_.load(); }
    void increment() { check(value_.fetch_add(1), 1); }
    void decrement() { check(value_.fetch_sub(1), -1); }
    // Adds one and gives the new value.
    int64_t incrementAndGet() {
        int64_t old = value_.fetch_add(1);
        check(old, 1);
        return old + 1;
    }

private:
    // Passing the 64-bit range is a programming error that cannot happen in practice; stop rather than wrap.
    static void check(int64_t old, int delta) {
        if ((delta > 0 && old == INT64_MAX) || (delta < 0 && old == INT64_MIN)) std::abort();
    }
    std::atomic<int64_t> value_{0};
};

// A set of option bits (an enumeration or integer whose values are 32-bit masks), empty when made. A value type:
// a copy takes the bits of the moment.
template <typename Options>
class AtomicMask {
    static_assert(sizeof(Options) <= sizeof(uint32_t), "options must be a 32-bit mask");

public:
    AtomicMask() = default;
    AtomicMask(const AtomicMask& other) : bits_(other.bits_.load()) {}
    AtomicMask& operator=(const AtomicMask& other) {
        bits_.store(other.bits_.load());
        return *this;
    }

    // Adds the bits.
    void insert(Options options) { bits_.fetch_or(raw(options)); }
    // Clears the bits; true when at least one of them was set.
    bool remove(Options options) {
        uint32_t mask = raw(options);
        return (bits_.fetch_and(~mask) & mask) != 0;
    }
    bool contains(Options options) const {
        uint32_t mask = raw(options);
        return (bits_.load() & mask) == mask;
    }
    bool isEmpty() const { return bits_.load() == 0; }
    Options value() const { return static_cast<Options>(bits_.load()); }

private:
    static uint32_t raw(Options options) {
        if constexpr (std::is_enum_v<Options>) {
            return static_cast<uint32_t>(static_cast<std::underlying_type_t<Options>>(options));
        } else {
            return static_cast<uint32_t>(options);
        }
    }
    std::atomic<uint32_t> bits_{0};
};

// Distinct elements, least recently touched first, under one plain lock. trim() calls its keep test while holding
// that lock: the test may take other locks (the HLS segment queue's), and those must never be held while calling
// into this set.
template <typename T>
class AtomicOrderedSet {
public:
    // Moves each element of the list, in order, to the end (adding it when absent).
    void touch(const std::vector<T>& list) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const T& element : list) {
            std::erase(elements_, element);
            elements_.push_back(element);
        }
    }

    // Removes the oldest elements the keep test lets go until no more than `limit` remain (or none is left to
    // remove) and gives them, oldest first.
    template <typename Keep>
    std::vector<T> trim(size_t limit, Keep&& keep) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<T> chosen;
        if (elements_.size() <= limit) return chosen;
        std::vector<T> kept;
        kept.reserve(elements_.size());
        size_t i = 0;
        for (; i < elements_.size() && elements_.size() - chosen.size() > limit; ++i) {
            if (keep(elements_[i])) {
                kept.push_back(elements_[i]);
            } else {
                chosen.push_back(elements_[i]);
            }
        }
        for (; i < elements_.size(); ++i) kept.push_back(elements_[i]);
        elements_ = std::move(kept);
        return chosen;
    }

    std::vector<T> elements() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return elements_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return elements_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> elements_;
};

}  // namespace tavren
