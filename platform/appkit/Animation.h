#pragma once
// Animation groups. Inside `runAnimationGroup` the animator proxies of views, windows and constraints move their
// values from the current one to the new one over the group's duration, interpolated on the display tick (a main-queue
// tick at 60 Hz on the current clock). The completion always runs later, on the main queue, once every animation of
// the group has finished or been replaced by a newer animation of the same value; at duration 0 the values change
// at once and the completion still comes later.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Object;

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut, defaultTiming };

class AnimationContext {
public:
    // Runs the changes inside a new group. Nested groups keep their own durations and completions.
    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion = nullptr);
    // The innermost group being set up, or nothing outside runAnimationGroup.
    static AnimationContext* current();

    double duration() const { return duration_; }
    void setDuration(double seconds);
    TimingFunction timingFunction() const { return timing_; }
    void setTimingFunction(TimingFunction timing) { timing_ = timing; }
    bool allowsImplicitAnimation() const { return implicit_; }
    void setAllowsImplicitAnimation(bool on) { implicit_ = on; }

    // The duration animator setters use outside any group.
    static constexpr double defaultDuration = 0.25;

    // Starts (or replaces) the animation of one value: `apply` is called with values from `from` to `to`. The key
    // names the value (object and property) so that a newer animation of it replaces the older one.
    static void animate(const void* object, const std::string& property, double from, double to,
                        std::function<void(double)> apply);
    // Four values at once (rectangles).
    static void animate4(const void* object, const std::string& property, const double from[4], const double to[4],
                         std::function<void(const double*)> apply);
    // Number of animations running (tests).
    static size_t runningCount();
    // Whether a value of the object is being animated (the property as given to animate4, or animate's + "#1").
    static bool isAnimating(const void* object, const std::string& property);
    // Drops every running animation and completion (tests).
    static void reset();

    struct Group;

private:
    AnimationContext() = default;
    double duration_ = defaultDuration;
    TimingFunction timing_ = TimingFunction::defaultTiming;
    bool implicit_ = false;
    std::shared_ptr<Group> group_;
};

}  // namespace platform
