#include "platform/appkit/Cursor.h"

#include <mutex>

namespace platform {

namespace {
struct CursorState {
    std::mutex mutex;
    int hideCount = 0;
    bool hiddenUntilMoves = false;
    Cursor::Shape shape = Cursor::Shape::arrow;
    std::function<void()> listener;
};

CursorState& state() {
    static CursorState s;
    return s;
}

void notify() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        listener = state().listener;
    }
    if (listener) listener();
}
}  // namespace

void Cursor::hide() {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ++state().hideCount;
    }
    notify();
}

void Cursor::unhide() {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().hideCount > 0) --state().hideCount;
    }
    notify();
}

void Cursor::setHiddenUntilMouseMoves(bool on) {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().hiddenUntilMoves == on) return;
        state().hiddenUntilMoves = on;
    }
    notify();
}

bool Cursor::isHidden() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().hideCount > 0 || state().hiddenUntilMoves;
}

void Cursor::mouseDidMove() { setHiddenUntilMouseMoves(false); }

void Cursor::set(Shape shape) {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().shape == shape) return;
        state().shape = shape;
    }
    notify();
}

Cursor::Shape Cursor::current() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().shape;
}

void Cursor::setListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().listener = std::move(listener);
}

void Cursor::reset() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().hideCount = 0;
    state().hiddenUntilMoves = false;
    state().shape = Shape::arrow;
}

}  // namespace platform
