#include "application/playlist/Sequencer.h"

#include <algorithm>
#include <random>

#include "application/playlist/Playlist.h"

namespace tavren {

namespace {
int64_t positionOf(const std::vector<MediaItemPtr>& list, const MediaItemPtr& item) {
    if (!item) return -1;
    auto it = std::find(list.begin(), list.end(), item);
    return it == list.end() ? -1 : static_cast<int64_t>(it - list.begin());
}
bool holds(const std::vector<MediaItemPtr>& list, const MediaItemPtr& item) { return positionOf(list, item) >= 0; }
}  // namespace

RandomSource systemRandomSource() {
    return [] {
        static thread_local std::random_device device;
        return static_cast<uint32_t>(device());
    };
}

// MARK: - Common

MediaItemPtr Sequencer::itemAt(int64_t index) const {
    const auto& items = list();
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
    return items[static_cast<size_t>(index)];
}

void Sequencer::synchronise() {
    if (!playlist_) return;
    if (ci_ >= 0) {
        playlist_->setCurrentItem(itemAt(ci_));
    } else {
        clearCurrentWithoutIndex();
    }
    refreshPreviousAndNext();
}

void Sequencer::refreshPreviousAndNext() {
    if (!playlist_) return;
    Playlist* playlist = playlist_;
    MediaItemPtr previous = itemAt(previousIndex());
    playlist->setPreviousItem(std::move(previous));
    if (!playlist_) return;
    MediaItemPtr next = itemAt(nextIndex());
    playlist->setNextItem(std::move(next));
}

// MARK: - Serial

const std::vector<MediaItemPtr>& SerialSequencer::list() const { return playlist_->arrangedItems(); }

void SerialSequencer::clearCurrentWithoutIndex() {
    // A current item that a filter hides stays current while the playlist still holds it.
    if (!holds(playlist_->items(), playlist_->currentItem())) playlist_->setCurrentItem(nullptr);
}

int64_t SerialSequencer::previousIndex() {
    if (ci_ < 0) return -1;
    const int64_t n = static_cast<int64_t>(list().size());
    switch (playlist_->repeatMode()) {
        case Playlist::RepeatMode::one: return ci_;
        case Playlist::RepeatMode::off: return ci_ > 0 ? ci_ - 1 : -1;
        case Playlist::RepeatMode::all: return ci_ > 0 ? ci_ - 1 : n - 1;
    }
    return -1;
}

int64_t SerialSequencer::nextIndex() {
    if (ci_ < 0) return -1;
    const int64_t n = static_cast<int64_t>(list().size());
    switch (playlist_->repeatMode()) {
        case Playlist::RepeatMode::one: return ci_;
        case Playlist::RepeatMode::off: return ci_ >= n - 1 ? -1 : ci_ + 1;
        case Playlist::RepeatMode::all: return ci_ >= n - 1 ? 0 : ci_ + 1;
    }
    return -1;
}

MediaItemPtr SerialSequencer::firstItem() {
    if (!playlist_ || playlist_->arrangedItems().empty()) return nullptr;
    return playlist_->arrangedItems().front();
}

void SerialSequencer::setCurrentItem(const MediaItemPtr& item) {
    if (!playlist_) return;
    if (!item || playlist_->items().empty()) {
        ci_ = -1;
        synchronise();
        return;
    }
    ci_ = positionOf(list(), item);
    if (ci_ >= 0) synchronise();
}

void SerialSequencer::reset() {
    if (!playlist_) return;
    ci_ = -1;
    synchronise();
}

void SerialSequencer::repeatModeDidChange() { refreshPreviousAndNext(); }

void SerialSequencer::step(bool forward) {
    if (!playlist_) return;
    if (ci_ < 0 && playlist_->currentItem()) {
        ci_ = list().empty() ? -1 : 0;
    } else {
        ci_ = forward ? nextIndex() : previousIndex();
    }
    synchronise();
}

void SerialSequencer::moveToPrevious() { step(false); }
void SerialSequencer::moveToNext() { step(true); }

void SerialSequencer::selectItem(size_t position) {
    if (!playlist_) return;
    ci_ = position < list().size() ? static_cast<int64_t>(position) : -1;
    synchronise();
}

void SerialSequencer::itemsDidInsert() {
    if (!playlist_) return;
    const MediaItemPtr& current = playlist_->currentItem();
    if (!current) return;
    if (ci_ >= 0 && itemAt(ci_) != current) {
        ci_ = positionOf(list(), current);
        synchronise();
    } else {
        refreshPreviousAndNext();
    }
}

void SerialSequencer::itemsDidRemove() {
    if (!playlist_) return;
    if (list().empty()) {
        ci_ = -1;
        synchronise();
        return;
    }
    const MediaItemPtr current = playlist_->currentItem();
    if (!current) return;
    ci_ = positionOf(list(), current);
    synchronise();
}

void SerialSequencer::itemsDidReplace(const MediaItemPtr& item) { setCurrentItem(item); }

void SerialSequencer::filterDidChange() {
    if (!playlist_) return;
    MediaItemPtr current = playlist_->currentItem();
    setCurrentItem(current);
}

void SerialSequencer::orderDidChange() {
    if (!playlist_) return;
    const MediaItemPtr current = playlist_->currentItem();
    if (!current) {
        refreshPreviousAndNext();
        return;
    }
    ci_ = positionOf(list(), current);
    synchronise();
}

// MARK: - Random

RandomSequencer::RandomSequencer(Playlist& playlist, RandomSource random)
    : Sequencer(playlist), random_(random ? std::move(random) : systemRandomSource()) {
    copyArrangedItems();
}

void RandomSequencer::copyArrangedItems() { order_ = playlist_->arrangedItems(); }

void RandomSequencer::clearCurrentWithoutIndex() { playlist_->setCurrentItem(nullptr); }

int64_t RandomSequencer::draw(Direction direction) {
    const int64_t n = static_cast<int64_t>(order_.size());
    const int64_t s = shuffledCount_;
    if (n == 0) return -1;
    if (s < n) return s + static_cast<int64_t>(random() % static_cast<uint64_t>(n - s));
    const int64_t half = (n + 1) / 2;
    switch (direction) {
        case Direction::none: return -1;
        case Direction::forward: return static_cast<int64_t>(random() % static_cast<uint64_t>(half));
        case Direction::backward: return n / 2 + static_cast<int64_t>(random() % static_cast<uint64_t>(half));
    }
    return -1;
}

int64_t RandomSequencer::previousIndex() {
    if (ci_ < 0) return -1;
    const auto mode = playlist_->repeatMode();
    if (mode == Playlist::RepeatMode::one) return ci_;
    if (ci_ > 0) return ci_ - 1;
    return draw(mode == Playlist::RepeatMode::all ? Direction::backward : Direction::none);
}

int64_t RandomSequencer::nextIndex() {
    if (ci_ < 0) return -1;
    const auto mode = playlist_->repeatMode();
    if (mode == Playlist::RepeatMode::one) return ci_;
    if (ci_ < shuffledCount_ - 1) return ci_ + 1;
    return draw(mode == Playlist::RepeatMode::all ? Direction::forward : Direction::none);
}

MediaItemPtr RandomSequencer::firstItem() {
    if (!playlist_ || order_.empty()) return nullptr;
    return order_[random() % order_.size()];
}

void RandomSequencer::setCurrentItem(const MediaItemPtr& item) {
    if (!playlist_) return;
    if (!item || playlist_->items().empty()) {
        shuffledCount_ = 0;
        ci_ = -1;
        synchronise();
        return;
    }
    auto it = std::find(order_.begin(), order_.end(), item);
    if (it == order_.end()) {
        shuffledCount_ = 0;
        ci_ = -1;
        return;
    }
    // An explicit choice ends the drawn history: the chosen item goes first, the rest is undrawn again.
    std::rotate(order_.begin(), it, it + 1);
    shuffledCount_ = 1;
    ci_ = 0;
    synchronise();
}

void RandomSequencer::reset() {
    if (!playlist_) return;
    ci_ = -1;
    synchronise();
}

void RandomSequencer::repeatModeDidChange() { refreshPreviousAndNext(); }

void RandomSequencer::restartFromArrangedItemAtRandom() {
    const auto& arranged = playlist_->arrangedItems();
    if (!order_.empty() && !arranged.empty()) {
        MediaItemPtr item = arranged[random() % order_.size() % arranged.size()];
        setCurrentItem(item);
    } else {
        ci_ = -1;
        synchronise();
    }
}

void RandomSequencer::moveToPrevious() {
    if (!playlist_) return;
    if (ci_ < 0 && playlist_->currentItem()) {
        restartFromArrangedItemAtRandom();
        return;
    }
    const int64_t a = previousIndex();
    if (a < 0) {
        ci_ = -1;
    } else if (ci_ == 0) {
        // Stepping back from the front brings the drawn item to the front of the order.
        auto it = order_.begin() + a;
        std::rotate(order_.begin(), it, it + 1);
        if (a >= shuffledCount_) ++shuffledCount_;
        ci_ = 0;
    } else {
        ci_ = a;
    }
    synchronise();
}

void RandomSequencer::moveToNext() {
    if (!playlist_) return;
    if (ci_ < 0 && playlist_->currentItem()) {
        restartFromArrangedItemAtRandom();
        return;
    }
    const int64_t a = nextIndex();
    if (a < 0) {
        ci_ = -1;
    } else if (shuffledCount_ == ci_ + 1) {
        MediaItemPtr item = order_[static_cast<size_t>(a)];
        order_.erase(order_.begin() + a);
        if (a >= shuffledCount_) {
            // Drawn from the undrawn part: it ends the drawn prefix.
            order_.insert(order_.begin() + shuffledCount_, std::move(item));
            ++shuffledCount_;
        } else {
            // Picked again from the drawn part (repeat all, everything drawn): it goes to the end of the order.
            order_.insert(order_.begin() + (shuffledCount_ - 1), std::move(item));
        }
        ci_ = shuffledCount_ - 1;
    } else {
        ci_ = a;
    }
    synchronise();
}

void RandomSequencer::selectItem(size_t position) {
    if (!playlist_) return;
    const auto& arranged = playlist_->arrangedItems();
    if (position >= arranged.size()) return;
    MediaItemPtr item = arranged[position];
    setCurrentItem(item);
}

void RandomSequencer::itemsDidInsert() {
    if (!playlist_) return;
    copyArrangedItems();
    MediaItemPtr current = playlist_->currentItem();
    setCurrentItem(current);
}

void RandomSequencer::itemsDidRemove() {
    if (!playlist_) return;
    MediaItemPtr kept = playlist_->currentItem();
    if (!holds(playlist_->arrangedItems(), kept)) kept = nullptr;
    copyArrangedItems();
    setCurrentItem(kept);
}

void RandomSequencer::itemsDidReplace(const MediaItemPtr& item) {
    if (!playlist_) return;
    MediaItemPtr chosen = item;
    copyArrangedItems();
    setCurrentItem(chosen);
}

void RandomSequencer::filterDidChange() { itemsDidInsert(); }

void RandomSequencer::orderDidChange() {
    if (!playlist_) return;
    MediaItemPtr current = playlist_->currentItem();
    setCurrentItem(current);
}

}  // namespace tavren
