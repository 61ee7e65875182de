#include "platform/appkit/Application.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"

namespace platform {

namespace {
std::shared_ptr<Application>& sharedStorage() {
    static std::shared_ptr<Application> app;
    return app;
}

template <typename T>
void appendUnique(std::vector<std::shared_ptr<ActionObject>>& list, const std::shared_ptr<T>& object) {
    if (!object) return;
    auto o = std::dynamic_pointer_cast<ActionObject>(object);
    if (!o) return;
    if (std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
}
}  // namespace

Application::Application() {
    Responder::setUnhandledKeyDownHandler([](const Event& event) {
        if (Application::hasShared()) Application::shared()->keyDownNotHandled(event);
    });
}

Application::~Application() = default;

std::shared_ptr<Application> Application::shared() {
    auto& app = sharedStorage();
    if (!app) app = std::make_shared<Application>();
    return app;
}

void Application::setShared(std::shared_ptr<Application> application) { sharedStorage() = std::move(application); }

bool Application::hasShared() { return sharedStorage() != nullptr; }

void Application::postNotification(const std::string& name) { appkit_detail::post(name, shared_from_this()); }

// ---- Launching and running

void Application::finishLaunching() {
    if (launched_) return;
    launched_ = true;
    postNotification(willFinishLaunchingNotification);
    if (auto d = delegate()) d->applicationWillFinishLaunching(*this);
    postNotification(didFinishLaunchingNotification);
    if (auto d = delegate()) d->applicationDidFinishLaunching(*this);
}

void Application::run() {
    finishLaunching();
    running_ = true;
    if (eventLoop_) eventLoop_->runUntil([this] { return terminated_; });
    running_ = false;
}

void Application::runNestedLoopUntil(const std::function<bool()>& predicate) {
    if (eventLoop_) {
        eventLoop_->runUntil(predicate);
        return;
    }
    // Without a host the main queue is the only source of work. A loop that nothing can end any more gives up after
    // a long quiet spell rather than hanging the process.
    auto lastWork = std::chrono::steady_clock::now();
    while (!predicate()) {
        if (DispatchQueue::drainMain() > 0) {
            lastWork = std::chrono::steady_clock::now();
            continue;
        }
        if (DispatchQueue::runMainUntil(predicate, 0.05)) return;
        if (std::chrono::steady_clock::now() - lastWork > std::chrono::seconds(30)) {
            std::fprintf(stderr, "appkit: nested event loop with nothing left to run; leaving it\n");
            return;
        }
    }
}

// ---- Events

void Application::sendEvent(const Event& event) {
    auto keep = shared_from_this();
    currentEvents_.push_back(event);
    struct Pop {
        std::vector<Event>& list;
        ~Pop() { list.pop_back(); }
    } pop{currentEvents_};

    if (event.type == EventType::flagsChanged || event.isKeyEvent()) Event::setCurrentModifierFlags(event.modifierFlags);
    if (event.type == EventType::mouseMoved || event.type == EventType::leftMouseDragged ||
        event.type == EventType::rightMouseDragged || event.type == EventType::otherMouseDragged)
        Cursor::mouseDidMove();

    if ((event.type == EventType::keyDown || event.type == EventType::keyUp) && !keyEventTrackers_.empty()) {
        auto tracker = keyEventTrackers_.back().second;
        if (tracker(event)) return;
    }

    auto modal = modalWindow();
    auto target = event.windowPtr();
    auto blockedByModal = [&](const std::shared_ptr<Window>& w) { return isBlockedByModal(w); };

    if (event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
        event.type == EventType::otherMouseDown)
        Popover::closeTransientPopovers(target.get());

    // A minimised window (so every window of a hidden application) takes no keys: they reach the menu bar only.
    auto keyTarget = [&] {
        auto key = keyWindow();
        if (key && key->isMiniaturized()) key.reset();
        if (blockedByModal(key)) key = modal;
        return key;
    };
    switch (event.type) {
    case EventType::keyDown: {
        auto key = keyTarget();
        if (event.modifierFlags & (ModifierFlags::command | ModifierFlags::control)) {
            if (key && key->performKeyEquivalent(event)) return;
            // The menu bar is the application's, in a modal window too (F10 opens it there): a key equivalent the
            // modal window does not take is its menu item's, whose action goes along the modal window's chain.
            if (mainMenu_ && mainMenu_->performKeyEquivalent(event)) return;
        }
        if (key) key->sendEvent(event);
        else keyDownNotHandled(event);
        return;
    }
    case EventType::keyUp:
    case EventType::flagsChanged: {
        auto key = keyTarget();
        if (key) key->sendEvent(event);
        return;
    }
    default:
        if (!target) return;
        if (blockedByModal(target) && event.type != EventType::mouseMoved && event.type != EventType::mouseEntered &&
            event.type != EventType::mouseExited)
            return;
        target->sendEvent(event);
        return;
    }
}

uint64_t Application::addKeyEventTracker(std::function<bool(const Event&)> tracker) {
    uint64_t token = nextObserverToken_++;
    keyEventTrackers_.emplace_back(token, std::move(tracker));
    return token;
}

void Application::removeKeyEventTracker(uint64_t token) {
    std::erase_if(keyEventTrackers_, [token](const auto& entry) { return entry.first == token; });
}

void Application::keyDownNotHandled(const Event& event) {
    if (isModalSessionRunning()) return;
    if (mainMenu_) mainMenu_->performKeyEquivalent(event);
}

// ---- Windows

void Application::registerWindow(const std::shared_ptr<Window>& window) {
    std::erase_if(allWindows_, [](const std::weak_ptr<Window>& w) { return w.expired(); });
    allWindows_.push_back(window);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> list;
    for (auto& w : allWindows_)
        if (auto s = w.lock()) list.push_back(s);
    return list;
}

std::vector<std::shared_ptr<Window>> Application::orderedWindows() const { return onScreen_; }

std::shared_ptr<Window> Application::windowWithNumber(int number) const {
    if (number == 0) return nullptr;
    for (auto& w : allWindows_)
        if (auto s = w.lock(); s && s->windowNumber() == number) return s;
    return nullptr;
}

int Application::windowNumberAtPoint(Point screenPoint, int belowWindowNumber) const {
    bool searching = belowWindowNumber == 0;
    for (auto& w : onScreen_) {
        if (!searching) {
            if (w->windowNumber() == belowWindowNumber) searching = true;
            continue;
        }
        if (w->isMiniaturized() || w->alphaValue() <= 0) continue;
        if (w->frame().contains(screenPoint)) return w->windowNumber();
    }
    return 0;
}

void Application::windowDidOrderIn(const std::shared_ptr<Window>& window) {
    std::erase(onScreen_, window);
    auto it = std::find_if(onScreen_.begin(), onScreen_.end(),
                           [&](const std::shared_ptr<Window>& w) { return w->level() <= window->level(); });
    onScreen_.insert(it, window);
}

void Application::windowDidOrderOut(Window& window) {
    std::erase_if(onScreen_, [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
    bool wasKey = keyWindow().get() == &window;
    bool wasMain = mainWindow().get() == &window;
    if (wasKey) {
        keyWindow_.reset();
        window.resignKeyWindow();
    }
    if (wasMain) {
        mainWindow_.reset();
        window.resignMainWindow();
    }
    if (wasKey || wasMain) pickNewKeyAndMainWindows(&window);
}

void Application::pickNewKeyAndMainWindows(Window* leaving) {
    if (!mainWindow()) {
        for (auto& w : onScreen_)
            if (w.get() != leaving && w->canBecomeMainWindow() && !w->isMiniaturized()) {
                setMainWindow(w);
                break;
            }
    }
    if (!keyWindow()) {
        auto main = mainWindow();
        if (main && main->canBecomeKeyWindow()) {
            setKeyWindow(main->attachedSheet() ? main->attachedSheet() : main);
            return;
        }
        for (auto& w : onScreen_)
            if (w.get() != leaving && w->canBecomeKeyWindow() && !w->isMiniaturized()) {
                setKeyWindow(w);
                break;
            }
    }
}

void Application::windowDidClose(Window& window) {
    windowDidOrderOut(window);
    auto d = delegate();
    if (d && !terminated_) {
        bool anyVisible = std::any_of(onScreen_.begin(), onScreen_.end(), [](const std::shared_ptr<Window>& w) {
            return (w->styleMask() & WindowStyleMask::titled) != 0;
        });
        if (!anyVisible && d->applicationShouldTerminateAfterLastWindowClosed(*this)) {
            std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
            DispatchQueue::main()->async([weak] {
                if (auto app = weak.lock()) app->terminate(nullptr);
            });
        }
    }
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    auto old = keyWindow();
    if (old == window) return;
    keyWindow_ = window;
    if (old) old->resignKeyWindow();
    if (window) window->becomeKeyWindow();
}

void Application::setMainWindow(const std::shared_ptr<Window>& window) {
    auto old = mainWindow();
    if (old == window) return;
    mainWindow_ = window;
    if (old) old->resignMainWindow();
    if (window) window->becomeMainWindow();
}

void Application::screenParametersChanged() {
    postNotification(didChangeScreenParametersNotification);
    if (auto d = delegate()) d->applicationDidChangeScreenParameters(*this);
}

// ---- Activation

void Application::activate() {
    if (active_) return;
    postNotification(willBecomeActiveNotification);
    if (auto d = delegate()) d->applicationWillBecomeActive(*this);
    active_ = true;
    for (auto& w : onScreen_) w->invalidateTrackingAreas();
    postNotification(didBecomeActiveNotification);
    if (auto d = delegate()) d->applicationDidBecomeActive(*this);
}

void Application::deactivate() {
    if (!active_) return;
    postNotification(willResignActiveNotification);
    if (auto d = delegate()) d->applicationWillResignActive(*this);
    active_ = false;
    postNotification(didResignActiveNotification);
    if (auto d = delegate()) d->applicationDidResignActive(*this);
}

void Application::hide(Object*) {
    if (!hidden_) {
        hiddenWindows_.clear();
        for (const auto& w : windows()) {
            if (!w || !w->isVisible() || w->isMiniaturized() || !w->canHide()) continue;
            hiddenWindows_.push_back(w);
            w->Window::miniaturize(nullptr);
        }
    }
    hidden_ = true;
    deactivate();
}

void Application::unhide(Object*) {
    if (!hidden_) return;
    hidden_ = false;
    auto taken = std::move(hiddenWindows_);
    hiddenWindows_.clear();
    for (const auto& weak : taken)
        if (auto w = weak.lock(); w && w->isMiniaturized()) w->Window::deminiaturize(nullptr);
}

// ---- Modal sessions

long Application::runModal(const std::shared_ptr<Window>& window) {
    if (!window) return ModalResponseStop;
    modalStack_.push_back({window, std::nullopt});
    size_t depth = modalStack_.size();
    window->makeKeyAndOrderFront(nullptr);
    runNestedLoopUntil([this, depth] { return modalStack_.size() < depth || modalStack_[depth - 1].result.has_value(); });
    long code = -1001;  // abort
    if (modalStack_.size() >= depth) {
        if (modalStack_[depth - 1].result) code = *modalStack_[depth - 1].result;
        modalStack_.resize(depth - 1);
    }
    return code;
}

void Application::stopModal(long code) {
    for (auto it = modalStack_.rbegin(); it != modalStack_.rend(); ++it)
        if (!it->result) {
            it->result = code;
            return;
        }
}

void Application::abortModal() { stopModal(-1001); }

std::shared_ptr<Window> Application::modalWindow() const {
    for (auto it = modalStack_.rbegin(); it != modalStack_.rend(); ++it)
        if (!it->result) return it->window.lock();
    return nullptr;
}

// ---- Termination

void Application::terminate(Object*) {
    if (terminated_ || terminationPending_) return;
    auto reply = ApplicationDelegate::TerminateReply::now;
    if (auto d = delegate()) reply = d->applicationShouldTerminate(*this);
    switch (reply) {
    case ApplicationDelegate::TerminateReply::now: reallyTerminate(); break;
    case ApplicationDelegate::TerminateReply::later: terminationPending_ = true; break;
    case ApplicationDelegate::TerminateReply::cancel: break;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) return;
    terminationPending_ = false;
    if (shouldTerminate) reallyTerminate();
}

void Application::reallyTerminate() {
    auto keep = shared_from_this();
    postNotification(willTerminateNotification);
    if (auto d = delegate()) d->applicationWillTerminate(*this);
    terminated_ = true;
    for (auto& session : modalStack_)
        if (!session.result) session.result = -1001;
    if (eventLoop_) eventLoop_->quit();
}

// ---- Actions

void Application::chainOf(const std::shared_ptr<Window>& window, std::vector<std::shared_ptr<ActionObject>>& out) const {
    if (!window) return;
    for (auto r = window->firstResponder(); r; r = r->nextResponder()) {
        if (std::find(out.begin(), out.end(), r) != out.end()) break;
        out.push_back(r);
    }
    appendUnique(out, window->delegate());
    appendUnique(out, window->windowController());
    appendUnique(out, window->document());
}

bool Application::isBlockedByModal(const std::shared_ptr<Window>& window) const {
    auto modal = modalWindow();
    if (!modal || !window) return false;
    for (auto p = window; p; p = p->sheetParent())
        if (p == modal) return false;
    return true;
}

std::vector<std::shared_ptr<ActionObject>> Application::responderChainForAction() const {
    std::vector<std::shared_ptr<ActionObject>> out;
    auto key = keyWindow();
    auto main = mainWindow();
    // An action sent while a modal window runs (its menu item, its key equivalent) is the modal window's, never the
    // business of a window it blocks.
    if (isBlockedByModal(key)) key = modalWindow();
    if (isBlockedByModal(main)) main = nullptr;
    chainOf(key, out);
    if (main && main != key) chainOf(main, out);
    appendUnique(out, std::const_pointer_cast<Application>(std::static_pointer_cast<const Application>(shared_from_this())));
    appendUnique(out, delegate());
    appendUnique(out, documentController());
    return out;
}

std::shared_ptr<ActionObject> Application::targetForAction(std::string_view action, const std::shared_ptr<ActionObject>& target,
                                                     Object*) const {
    if (action.empty()) return nullptr;
    if (target) return target->respondsTo(action) ? target : nullptr;
    for (auto& candidate : responderChainForAction())
        if (candidate->respondsTo(action)) return candidate;
    return nullptr;
}

bool Application::sendAction(std::string_view action, const std::shared_ptr<ActionObject>& target, Object* sender) {
    auto receiver = targetForAction(action, target, sender);
    if (!receiver) return false;
    return receiver->perform(action, sender);
}

// ---- Menus

void Application::setMainMenu(std::shared_ptr<Menu> menu) { mainMenu_ = std::move(menu); }

void Application::updateMenus() {
    if (mainMenu_) mainMenu_->update();
}

// ---- Appearance

void Application::setAppearance(AppearancePtr appearance) {
    auto before = effectiveAppearance()->name();
    appearance_ = std::move(appearance);
    if (effectiveAppearance()->name() == before) return;
    for (auto& w : windows())
        if (!w->appearance() && w->frameView()) w->frameView()->appearanceDidChangeRecursive();
    auto observers = appearanceObservers_;
    for (auto& o : observers) o.second();
}

void Application::setSystemAppearance(AppearancePtr appearance) {
    auto before = effectiveAppearance()->name();
    systemAppearance_ = std::move(appearance);
    if (effectiveAppearance()->name() == before) return;
    for (auto& w : windows())
        if (!w->appearance() && w->frameView()) w->frameView()->appearanceDidChangeRecursive();
    auto observers = appearanceObservers_;
    for (auto& o : observers) o.second();
}

AppearancePtr Application::effectiveAppearance() const {
    if (appearance_) return appearance_;
    if (systemAppearance_) return systemAppearance_;
    static auto aqua = Appearance::named(Appearance::aqua);
    return aqua;
}

uint64_t Application::addEffectiveAppearanceObserver(std::function<void()> observer) {
    uint64_t token = nextObserverToken_++;
    appearanceObservers_.emplace_back(token, std::move(observer));
    return token;
}

void Application::removeEffectiveAppearanceObserver(uint64_t token) {
    std::erase_if(appearanceObservers_, [&](const auto& o) { return o.first == token; });
}

}  // namespace platform
