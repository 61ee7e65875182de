#include "platform/appkit/Animation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"

namespace platform {

struct AnimationContext::Group {
    std::function<void()> completion;
    int pending = 0;
    bool closed = false;  // runAnimationGroup has returned
    bool completed = false;
};

namespace {

struct Running {
    const void* object;
    std::string property;
    std::shared_ptr<AnimationContext::Group> group;
    uint64_t start;
    uint64_t duration;
    TimingFunction timing;
    std::vector<double> from, to;
    std::function<void(const double*)> apply;
};

struct Engine {
    std::vector<Running> running;
    std::vector<AnimationContext*> stack;
    bool ticking = false;
    uint64_t generation = 0;
};

Engine& engine() {
    static Engine e;
    return e;
}

double ease(TimingFunction timing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (timing) {
    case TimingFunction::linear: return t;
    case TimingFunction::easeIn: return t * t;
    case TimingFunction::easeOut: return 1 - (1 - t) * (1 - t);
    case TimingFunction::easeInEaseOut:
    case TimingFunction::defaultTiming:
    default: return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
}

void finishGroupMember(const std::shared_ptr<AnimationContext::Group>& group) {
    if (!group) return;
    --group->pending;
    if (group->pending <= 0 && group->closed && !group->completed) {
        group->completed = true;
        if (group->completion) DispatchQueue::main()->async(group->completion);
    }
}

void scheduleTick();

void tick() {
    auto& e = engine();
    e.ticking = false;
    uint64_t now = Clock::current()->now();
    // Work on a copy: applying values may start or replace animations.
    auto snapshot = e.running;
    std::vector<std::shared_ptr<AnimationContext::Group>> finished;
    for (auto& r : snapshot) {
        double t = r.duration == 0 ? 1.0 : double(now - std::min(now, r.start)) / double(r.duration);
        double k = ease(r.timing, t);
        std::vector<double> value(r.from.size());
        for (size_t i = 0; i < value.size(); ++i) value[i] = r.from[i] + (r.to[i] - r.from[i]) * (t >= 1 ? 1.0 : k);
        // Still the current animation of that value?
        auto it = std::find_if(e.running.begin(), e.running.end(), [&](const Running& x) {
            return x.object == r.object && x.property == r.property && x.start == r.start && x.group == r.group;
        });
        if (it == e.running.end()) continue;
        auto apply = it->apply;
        if (t >= 1) {
            e.running.erase(it);
            finished.push_back(r.group);
        }
        apply(value.data());
    }
    for (auto& g : finished) finishGroupMember(g);
    if (!e.running.empty()) scheduleTick();
}

void scheduleTick() {
    auto& e = engine();
    if (e.ticking) return;
    e.ticking = true;
    uint64_t generation = e.generation;
    DispatchQueue::main()->asyncAfter(1.0 / 60, [generation] {
        if (engine().generation == generation) tick();
    });
}

}  // namespace

void AnimationContext::setDuration(double seconds) {
    duration_ = (std::isnan(seconds) || seconds < 0) ? 0 : std::min(seconds, 3600.0);
}

AnimationContext* AnimationContext::current() {
    auto& e = engine();
    return e.stack.empty() ? nullptr : e.stack.back();
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion) {
    AnimationContext context;
    context.group_ = std::make_shared<Group>();
    context.group_->completion = std::move(completion);
    auto& e = engine();
    e.stack.push_back(&context);
    try {
        if (changes) changes(context);
    } catch (...) {
        e.stack.pop_back();
        throw;
    }
    e.stack.pop_back();
    auto group = context.group_;
    group->closed = true;
    if (group->pending <= 0 && !group->completed) {
        group->completed = true;
        if (group->completion) DispatchQueue::main()->async(group->completion);
    }
}

void AnimationContext::animate(const void* object, const std::string& property, double from, double to,
                               std::function<void(double)> apply) {
    double f[4] = {from, 0, 0, 0}, t[4] = {to, 0, 0, 0};
    auto one = [apply = std::move(apply)](const double* v) { apply(v[0]); };
    // A single value travels as the first of four.
    animate4(object, property + "#1", f, t, one);
}

void AnimationContext::animate4(const void* object, const std::string& property, const double from[4],
                                const double to[4], std::function<void(const double*)> apply) {
    auto& e = engine();
    AnimationContext* context = current();
    double seconds = context ? context->duration_ : defaultDuration;
    TimingFunction timing = context ? context->timing_ : TimingFunction::defaultTiming;
    std::shared_ptr<Group> group = context ? context->group_ : nullptr;
    // A newer animation of the same value replaces the older one; the older group counts it as done.
    for (auto it = e.running.begin(); it != e.running.end();) {
        if (it->object == object && it->property == property) {
            auto g = it->group;
            it = e.running.erase(it);
            finishGroupMember(g);
        } else {
            ++it;
        }
    }
    if (seconds <= 0) {
        apply(to);
        return;
    }
    Running r;
    r.object = object;
    r.property = property;
    r.group = group;
    r.start = Clock::current()->now();
    r.duration = secondsToHostTime(seconds);
    r.timing = timing;
    r.from.assign(from, from + 4);
    r.to.assign(to, to + 4);
    r.apply = std::move(apply);
    if (group) ++group->pending;
    e.running.push_back(std::move(r));
    scheduleTick();
}

size_t AnimationContext::runningCount() { return engine().running.size(); }

bool AnimationContext::isAnimating(const void* object, const std::string& property) {
    const auto& list = engine().running;
    return std::any_of(list.begin(), list.end(),
                       [&](const Running& r) { return r.object == object && r.property == property; });
}

void AnimationContext::reset() {
    auto& e = engine();
    e.running.clear();
    e.stack.clear();
    e.ticking = false;
    ++e.generation;
}

// ---- Animator proxies

void View::Animator::setAlphaValue(double alpha) {
    auto v = view_.lock();
    if (!v) return;
    std::weak_ptr<View> weak = v;
    AnimationContext::animate(v.get(), "alphaValue", v->alphaValue(), alpha, [weak](double a) {
        if (auto view = weak.lock()) view->setAlphaValue(a);
    });
}

void View::Animator::setFrame(Rect frame) {
    auto v = view_.lock();
    if (!v) return;
    std::weak_ptr<View> weak = v;
    Rect f = v->frame();
    double from[4] = {f.origin.x, f.origin.y, f.size.width, f.size.height};
    double to[4] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    AnimationContext::animate4(v.get(), "frame", from, to, [weak](const double* r) {
        if (auto view = weak.lock()) view->setFrame({r[0], r[1], r[2], r[3]});
    });
}

void View::Animator::setFrameOrigin(Point origin) {
    if (auto v = view_.lock()) setFrame({origin, v->frame().size});
}

void View::Animator::setFrameSize(Size size) {
    if (auto v = view_.lock()) setFrame({v->frame().origin, size});
}

void View::Animator::setHidden(bool hidden) {
    if (auto v = view_.lock()) v->setHidden(hidden);
}

void Window::Animator::setFrame(Rect frame, bool display) {
    auto w = window_.lock();
    if (!w) return;
    std::weak_ptr<Window> weak = w;
    Rect f = w->frame();
    double from[4] = {f.origin.x, f.origin.y, f.size.width, f.size.height};
    double to[4] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    AnimationContext::animate4(w.get(), "frame", from, to, [weak, display](const double* r) {
        if (auto window = weak.lock()) window->setFrame({r[0], r[1], r[2], r[3]}, display);
    });
}

void Window::Animator::setAlphaValue(double alpha) {
    auto w = window_.lock();
    if (!w) return;
    std::weak_ptr<Window> weak = w;
    AnimationContext::animate(w.get(), "alphaValue", w->alphaValue(), alpha, [weak](double a) {
        if (auto window = weak.lock()) window->setAlphaValue(a);
    });
}

void LayoutConstraint::Animator::setConstant(double constant) {
    auto c = constraint_.lock();
    if (!c) return;
    std::weak_ptr<LayoutConstraint> weak = c;
    AnimationContext::animate(c.get(), "constant", c->constant(), constant, [weak](double v) {
        if (auto constraint = weak.lock()) constraint->setConstant(v);
    });
}

}  // namespace platform

