#pragma once
// The repeat range of a document: the ends the user edited and the range in force. The document wraps these
// operations, announcing every change of the range and re-arming the player's boundary observer.
#include <optional>

#include "application/values/Time.h"

namespace tavren {

struct RepeatRangeModel {
    std::optional<TimeRange> range;
    std::optional<Time> start;  // none: from the media's beginning
    std::optional<Time> end;    // none: to the media's end

    // Sets or clears the whole range; the edited ends follow it.
    void set(std::optional<TimeRange> r);
    // Rebuilds the range from the edited ends against the media duration; an end before the start drops the start
    // to 0 (keepsStart false) or moves the end to the media's end (keepsStart true).
    void applyEnds(bool keepsStart, double duration);
    // Nudges; each does nothing without a range. False when nothing changed.
    bool moveBegin(double delta, double duration);
    bool moveEnd(double delta, double duration);
    bool move(double delta, double duration);
};

}  // namespace tavren
