#pragma once
// The application object: the windows, key and main window, the event currently dispatched, the active state,
// modal sessions, termination, and action dispatch along the responder chain.
//
// Action dispatch without a target (`sendAction` with a null target) asks, in order: the key window's first
// responder and every responder after it (views, the window, the window controller), the key window's delegate, the
// key window's document; then the same for the main window when it is another window; then the application, its
// delegate and the document controller. The first that implements the action performs it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Responder.h"

namespace platform {

class Window;
class Menu;
class Application;

class ApplicationDelegate {
public:
    enum class TerminateReply { cancel = 0, now = 1, later = 2 };
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching(Application&) {}
    virtual void applicationDidFinishLaunching(Application&) {}
    virtual TerminateReply applicationShouldTerminate(Application&) { return TerminateReply::now; }
    virtual void applicationWillTerminate(Application&) {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed(Application&) { return false; }
    virtual void applicationWillBecomeActive(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidResignActive(Application&) {}
    virtual void applicationDidChangeScreenParameters(Application&) {}
    virtual bool applicationShouldHandleReopen(Application&, bool hasVisibleWindows) { return true; }
    virtual void openURLs(Application&, const std::vector<std::string>& urls) {}
    virtual std::shared_ptr<Menu> applicationDockMenu(Application&) { return nullptr; }
};

// The event loop of the host, for nested runs (modal sessions, key loops, blocking menus).
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Processes events and main-queue blocks until the predicate holds.
    virtual void runUntil(const std::function<bool()>& predicate) = 0;
    // Leaves the outermost loop (termination).
    virtual void quit() = 0;
};

class Application : public Responder {
public:
    Application();
    ~Application() override;
    std::string className() const override { return "Application"; }

    // The shared application; made on first use when none was installed.
    static std::shared_ptr<Application> shared();
    static void setShared(std::shared_ptr<Application> application);
    static bool hasShared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) { delegate_ = delegate; }
    // Something else in the chain after the delegate (the document controller).
    std::shared_ptr<ActionObject> documentController() const { return documentController_.lock(); }
    void setDocumentController(const std::shared_ptr<ActionObject>& controller) { documentController_ = controller; }

    // Launching and running
    void finishLaunching();
    bool isRunning() const { return running_; }
    // Runs the host's event loop until terminate; returns at once without a host.
    void run();
    EventLoop* eventLoop() const { return eventLoop_.get(); }
    void setEventLoop(std::unique_ptr<EventLoop> loop) { eventLoop_ = std::move(loop); }
    // A nested run of the event loop (the host's, or the main queue drained by hand without one).
    void runNestedLoopUntil(const std::function<bool()>& predicate);

    // Events. Every event goes through sendEvent first; subclasses see them all.
    virtual void sendEvent(const Event& event);
    // The event being dispatched, or nothing.
    const Event* currentEvent() const { return currentEvents_.empty() ? nullptr : &currentEvents_.back(); }
    // Offers a key-down nobody took to the main menu's key equivalents.
    virtual void keyDownNotHandled(const Event& event);
    // While a tracker is installed, every key-down and key-up goes to the innermost one first (the loops of keys held
    // down); a tracker that returns true takes the event. Trackers are removed by their token, in any order.
    uint64_t addKeyEventTracker(std::function<bool(const Event&)> tracker);
    void removeKeyEventTracker(uint64_t token);

    // Windows
    std::vector<std::shared_ptr<Window>> windows() const;
    // Visible windows front to back (levels first, then order).
    std::vector<std::shared_ptr<Window>> orderedWindows() const;
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    std::shared_ptr<Window> mainWindow() const { return mainWindow_.lock(); }
    std::shared_ptr<Window> windowWithNumber(int number) const;
    // The number of the frontmost visible window at the screen point below the given one (0: from the front);
    // 0 when there is none.
    int windowNumberAtPoint(Point screenPoint, int belowWindowNumber = 0) const;

    // Activation
    bool isActive() const { return active_; }
    void activate();
    void deactivate();
    // Hiding takes every shown window that can hide off the screen (here: miniaturised, so the desktop can give
    // it back); unhiding brings those windows back.
    bool isHidden() const { return hidden_; }
    void hide(Object* sender = nullptr);
    void unhide(Object* sender = nullptr);

    // Modal sessions
    // Runs the window modally until stopModal or abortModal; returns the code.
    long runModal(const std::shared_ptr<Window>& window);
    void stopModal() { stopModal(ModalResponseStop); }
    void stopModal(long code);
    void abortModal();
    std::shared_ptr<Window> modalWindow() const;
    bool isModalSessionRunning() const { return !modalStack_.empty(); }
    // Whether a modal session keeps events away from the window: one runs, and the window is neither its window nor
    // a sheet hanging from it.
    bool isBlockedByModal(const std::shared_ptr<Window>& window) const;

    // Termination
    virtual void terminate(Object* sender = nullptr);
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminated() const { return terminated_; }

    // Actions
    // Sends the action to the target, or along the chain when the target is null. True when someone performed it.
    bool sendAction(std::string_view action, const std::shared_ptr<ActionObject>& target, Object* sender);
    // The object that would receive the action (the target itself when it responds), or nothing.
    std::shared_ptr<ActionObject> targetForAction(std::string_view action, const std::shared_ptr<ActionObject>& target = nullptr,
                                            Object* sender = nullptr) const;
    // Every object of the chain for a targetless action, in the order asked. While a modal session runs, the chain
    // starts at the modal window and skips the windows it blocks.
    std::vector<std::shared_ptr<ActionObject>> responderChainForAction() const;

    // Menus
    const std::shared_ptr<Menu>& mainMenu() const { return mainMenu_; }
    void setMainMenu(std::shared_ptr<Menu> menu);
    // Validates the main menu (the host calls this before showing it).
    void updateMenus();

    // Appearance: the application's own (null follows the system) and the effective one.
    const AppearancePtr& appearance() const { return appearance_; }
    void setAppearance(AppearancePtr appearance);
    AppearancePtr effectiveAppearance() const;
    // The desktop's preference, set by the host (light by default).
    void setSystemAppearance(AppearancePtr appearance);
    // Called whenever the effective appearance changes (a settable observer list keyed by token).
    uint64_t addEffectiveAppearanceObserver(std::function<void()> observer);
    void removeEffectiveAppearanceObserver(uint64_t token);

    // Notification names (object: the application).
    static inline const std::string didBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
    static inline const std::string didResignActiveNotification = "NSApplicationDidResignActiveNotification";
    static inline const std::string willBecomeActiveNotification = "NSApplicationWillBecomeActiveNotification";
    static inline const std::string willResignActiveNotification = "NSApplicationWillResignActiveNotification";
    static inline const std::string willTerminateNotification = "NSApplicationWillTerminateNotification";
    static inline const std::string didFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";
    static inline const std::string willFinishLaunchingNotification = "NSApplicationWillFinishLaunchingNotification";
    static inline const std::string didChangeScreenParametersNotification =
        "NSApplicationDidChangeScreenParametersNotification";

    static constexpr long ModalResponseStop = -1000;

    // Window bookkeeping (called by Window).
    void windowDidOrderIn(const std::shared_ptr<Window>& window);
    void windowDidOrderOut(Window& window);
    void windowDidClose(Window& window);
    void registerWindow(const std::shared_ptr<Window>& window);
    void setKeyWindow(const std::shared_ptr<Window>& window);
    void setMainWindow(const std::shared_ptr<Window>& window);
    void screenParametersChanged();

protected:
    void postNotification(const std::string& name);
    // A subclass that acts on an event before handing it to sendEvent (keys routed first) makes it the current event
    // while it does: an action it triggers then sees the event that caused it.
    class CurrentEventScope {
    public:
        CurrentEventScope(Application& application, const Event& event) : events_(application.currentEvents_) {
            events_.push_back(event);
        }
        ~CurrentEventScope() { events_.pop_back(); }
        CurrentEventScope(const CurrentEventScope&) = delete;
        CurrentEventScope& operator=(const CurrentEventScope&) = delete;

    private:
        std::vector<Event>& events_;
    };

private:
    void chainOf(const std::shared_ptr<Window>& window, std::vector<std::shared_ptr<ActionObject>>& out) const;
    void reallyTerminate();
    void pickNewKeyAndMainWindows(Window* leaving);

    std::weak_ptr<ApplicationDelegate> delegate_;
    std::weak_ptr<ActionObject> documentController_;
    std::vector<std::weak_ptr<Window>> allWindows_;
    std::vector<std::shared_ptr<Window>> onScreen_;  // front to back within levels
    std::weak_ptr<Window> keyWindow_;
    std::weak_ptr<Window> mainWindow_;
    std::vector<Event> currentEvents_;
    std::vector<std::pair<uint64_t, std::function<bool(const Event&)>>> keyEventTrackers_;
    std::shared_ptr<Menu> mainMenu_;
    AppearancePtr appearance_;
    AppearancePtr systemAppearance_;
    std::vector<std::pair<uint64_t, std::function<void()>>> appearanceObservers_;
    uint64_t nextObserverToken_ = 1;
    struct ModalSession {
        std::weak_ptr<Window> window;
        std::optional<long> result;
    };
    std::vector<ModalSession> modalStack_;
    std::unique_ptr<EventLoop> eventLoop_;
    bool running_ = false;
    bool launched_ = false;
    bool active_ = false;
    bool hidden_ = false;
    // The windows hiding took off the screen, which unhiding brings back.
    std::vector<std::weak_ptr<Window>> hiddenWindows_;
    bool terminated_ = false;
    bool terminationPending_ = false;
};

using ApplicationPtr = std::shared_ptr<Application>;

}  // namespace platform
