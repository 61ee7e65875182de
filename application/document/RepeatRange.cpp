/*
 * Keeps the optional edited ends and the repeat range in step, in seconds. Setting a range fills
 * both ends; moving one end clamps it and rebuilds the range from whichever ends exist, while
 * moving the whole range writes ends and range together. Moves need a range to be set first, and a
 * missing end stays open until an overlap or a new edit fills it.
 */
#include "application/document/RepeatRange.h"

#include <algorithm>

namespace tavren {

namespace {
double clampTo(double v, double lo, double hi) {
    // The lower bound is applied first, then the upper one (an empty interval ends at the upper bound).
    return std::min(std::max(v, lo), hi);
}
}  // namespace

void RepeatRangeModel::set(std::optional<TimeRange> r) {
    if (r) {
        start = r->start;
        end = Time(r->start.seconds + r->duration.seconds);
    } else {
        start.reset();
        end.reset();
    }
    range = r;
}

// The end just edited wins a collision. In a 100 s film with end 40, a start moved to 50
// (keepsStart true) gives 50 to 100; with start 50, an end moved to 40 gives 0 to 40. Equal ends
// collide too, so no empty range comes from them.
void RepeatRangeModel::applyEnds(bool keepsStart, double duration) {
    if (!start) {
        if (!end) {
            range.reset();
        } else {
            range = TimeRange(Time(0), *end);
        }
        return;
    }
    double s = start->seconds;
    if (!end) {
        range = TimeRange(Time(s), Time(duration - s));
        return;
    }
    double e = end->seconds;
    if (s < e) {
        range = TimeRange(Time(s), Time(e - s));
    } else if (!keepsStart) {
        start = Time(0);
        range = TimeRange(Time(0), Time(e));
    } else {
        end = Time(duration);
        range = TimeRange(Time(s), Time(duration - s));
    }
}

bool RepeatRangeModel::moveBegin(double delta, double duration) {
    if (!range) return false;
    double s = (start ? start->seconds : 0) + delta;
    start = Time(clampTo(s, 0, duration - 0.1));
    applyEnds(true, duration);
    return true;
}

bool RepeatRangeModel::moveEnd(double delta, double duration) {
    if (!range) return false;
    double e = (end ? end->seconds : duration) + delta;
    end = Time(clampTo(e, 0.1, duration));
    applyEnds(false, duration);
    return true;
}

// With both ends set the length is kept and only the start is clamped. With one end open, that
// side stays at the film's edge, so the length changes instead.
bool RepeatRangeModel::move(double delta, double duration) {
    if (!range) return false;
    double length = range->duration.seconds;
    if (!start) {
        if (!end) return false;
        double e = clampTo(end->seconds + delta, 0.1, duration);
        end = Time(e);
        range = TimeRange(Time(0), Time(e));
        return true;
    }
    double s = clampTo(start->seconds + delta, 0, duration - 0.1);
    start = Time(s);
    if (!end) {
        range = TimeRange(Time(s), Time(duration - s));
    } else {
        end = Time(s + length);
        range = TimeRange(Time(s), Time(length));
    }
    return true;
}

}  // namespace tavren
