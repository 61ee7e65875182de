#pragma once
// The playlist's item choosers. A sequencer decides which arranged item of its playlist is current and which items
// are previous and next, and how stepping, selecting and every change of the lists move that position; it writes
// the playlist's previousItem, currentItem and nextItem, announcing each only when it changes.
//
// SerialSequencer walks the arranged items in order. RandomSequencer keeps its own order of the same items and draws
// the not yet played ones at random, one at a time (a lazy shuffle): each step forward past the drawn prefix moves
// one undrawn item to the end of the prefix, each step back from the front moves one to the front, steps inside the
// prefix replay it; under repeat all with everything drawn, the order rolls.
//
// A sequencer holds a non-owning reference to its playlist, which owns it; when the playlist replaces or drops it,
// the sequencer is detached and every call does nothing. Sequencers run on their playlist's thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "application/playlist/MediaItem.h"

namespace tavren {

class Playlist;

// A uniformly distributed 32-bit random number for each call.
using RandomSource = std::function<uint32_t()>;
// The system's random source.
RandomSource systemRandomSource();

class Sequencer {
public:
    virtual ~Sequencer() = default;

    virtual MediaItemPtr firstItem() = 0;
    virtual void setCurrentItem(const MediaItemPtr& item) = 0;
    virtual void reset() = 0;
    virtual void repeatModeDidChange() = 0;
    virtual void moveToPrevious() = 0;
    virtual void moveToNext() = 0;
    // A position in the playlist's arranged items, below their count (the playlist has tested it).
    virtual void selectItem(size_t position) = 0;
    virtual void itemsDidInsert() = 0;
    virtual void itemsDidRemove() = 0;
    virtual void itemsDidReplace(const MediaItemPtr& item) = 0;
    virtual void filterDidChange() = 0;
    virtual void orderDidChange() = 0;

    // The position of the current item (in the arranged items, or in the random order); -1 for none.
    int64_t currentIndex() const { return ci_; }

protected:
    explicit Sequencer(Playlist& playlist) : playlist_(&playlist) {}
    friend class Playlist;
    void detach() { playlist_ = nullptr; }

    // Writes current (when `ci` is set), previous and next into the playlist.
    void synchronise();
    void refreshPreviousAndNext();
    virtual const std::vector<MediaItemPtr>& list() const = 0;
    virtual void clearCurrentWithoutIndex() = 0;
    virtual int64_t previousIndex() = 0;
    virtual int64_t nextIndex() = 0;
    MediaItemPtr itemAt(int64_t index) const;

    Playlist* playlist_;
    int64_t ci_ = -1;
};

class SerialSequencer final : public Sequencer {
public:
    explicit SerialSequencer(Playlist& playlist) : Sequencer(playlist) {}

    MediaItemPtr firstItem() override;
    void setCurrentItem(const MediaItemPtr& item) override;
    void reset() override;
    void repeatModeDidChange() override;
    void moveToPrevious() override;
    void moveToNext() override;
    void selectItem(size_t position) override;
    void itemsDidInsert() override;
    void itemsDidRemove() override;
    void itemsDidReplace(const MediaItemPtr& item) override;
    void filterDidChange() override;
    void orderDidChange() override;

private:
    const std::vector<MediaItemPtr>& list() const override;
    void clearCurrentWithoutIndex() override;
    int64_t previousIndex() override;
    int64_t nextIndex() override;
    void step(bool forward);
};

class RandomSequencer final : public Sequencer {
public:
    RandomSequencer(Playlist& playlist, RandomSource random);

    MediaItemPtr firstItem() override;
    void setCurrentItem(const MediaItemPtr& item) override;
    void reset() override;
    void repeatModeDidChange() override;
    void moveToPrevious() override;
    void moveToNext() override;
    void selectItem(size_t position) override;
    void itemsDidInsert() override;
    void itemsDidRemove() override;
    void itemsDidReplace(const MediaItemPtr& item) override;
    void filterDidChange() override;
    void orderDidChange() override;

    // The sequencer's own order and the length of its drawn prefix.
    const std::vector<MediaItemPtr>& arrangedItems() const { return order_; }
    int64_t shuffledCount() const { return shuffledCount_; }

private:
    enum class Direction { none, forward, backward };
    const std::vector<MediaItemPtr>& list() const override { return order_; }
    void clearCurrentWithoutIndex() override;
    int64_t previousIndex() override;
    int64_t nextIndex() override;
    int64_t draw(Direction direction);
    uint32_t random() { return random_(); }
    void copyArrangedItems();
    void restartFromArrangedItemAtRandom();

    RandomSource random_;
    std::vector<MediaItemPtr> order_;
    int64_t shuffledCount_ = 0;
};

}  // namespace tavren
