#pragma once
// The display link: a thread that calls its output callback once per refresh of the display it is bound to, with
// the time stamp of the refresh in progress ("now") and of the refresh the output will appear on ("out", one refresh
// later), both on the host clock.
//
// The displays are the process's active display list (one main display at 60 Hz unless a host or a test sets
// another). On the system clock the link sleeps until each refresh; on a virtual clock it follows the clock: when a
// test moves the clock, the link runs every refresh that fell due, in order, on its own thread, before the move
// returns, so tests see a deterministic display.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/corevideo/CVPixelBuffer.h"
#include "platform/dispatch/Clock.h"

namespace platform {

using CGDirectDisplayID = uint32_t;

struct CVDisplayDescription {
    CGDirectDisplayID displayID = 1;
    double refreshRate = 60;  // refreshes per second
};

// The active displays; the first is the main display.
std::vector<CVDisplayDescription> CVActiveDisplays();
void CVSetActiveDisplays(std::vector<CVDisplayDescription> displays);
// The main display's identifier (0 when there is no display).
CGDirectDisplayID CGMainDisplayID();

constexpr CVReturn kCVReturnInvalidDisplay = -6670;
constexpr CVReturn kCVReturnDisplayLinkAlreadyRunning = -6671;
constexpr CVReturn kCVReturnDisplayLinkNotRunning = -6672;
constexpr CVReturn kCVReturnDisplayLinkCallbacksNotSet = -6673;

class CVDisplayLink;
using CVDisplayLinkRef = std::shared_ptr<CVDisplayLink>;
using CVDisplayLinkOutputCallback = CVReturn (*)(CVDisplayLink* link, const CVTimeStamp* now,
                                                 const CVTimeStamp* outputTime, uint64_t flagsIn, uint64_t* flagsOut,
                                                 void* context);

// Fails (kCVReturnInvalidDisplay) when no display is active.
CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* out);
CVReturn CVDisplayLinkSetCurrentCGDisplay(const CVDisplayLinkRef& link, CGDirectDisplayID display);
CVReturn CVDisplayLinkSetOutputCallback(const CVDisplayLinkRef& link, CVDisplayLinkOutputCallback callback,
                                        void* context);
CVReturn CVDisplayLinkStart(const CVDisplayLinkRef& link);
CVReturn CVDisplayLinkStop(const CVDisplayLinkRef& link);
bool CVDisplayLinkIsRunning(const CVDisplayLinkRef& link);

class CVDisplayLink : public std::enable_shared_from_this<CVDisplayLink> {
public:
    ~CVDisplayLink();
    CVDisplayLink(const CVDisplayLink&) = delete;
    CVDisplayLink& operator=(const CVDisplayLink&) = delete;

    CGDirectDisplayID currentDisplay() const;
    double refreshRate() const;
    // Refreshes run since the link was made (tests and diagnostics).
    uint64_t refreshCount() const;
    // The time stamp of a refresh at a host time for this link's display.
    CVTimeStamp timeStamp(uint64_t hostTime) const;
    bool isRunning() const;

    // Called from the link's own thread or any other; from inside a callback the link stops after it returns.
    CVReturn start();
    CVReturn stop();

    static constexpr int32_t kVideoTimeScale = 24'000'000;

private:
    friend CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* out);
    friend CVReturn CVDisplayLinkSetCurrentCGDisplay(const CVDisplayLinkRef& link, CGDirectDisplayID display);
    friend CVReturn CVDisplayLinkSetOutputCallback(const CVDisplayLinkRef& link, CVDisplayLinkOutputCallback callback,
                                                   void* context);
    CVDisplayLink() = default;
    void run(uint64_t generation);
    bool tick(std::unique_lock<std::mutex>& lock, uint64_t hostTime);
    void followVirtualClock();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    CVDisplayDescription display_;
    CVDisplayLinkOutputCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool running_ = false;
    uint64_t generation_ = 0;  // each start begins a new run; a thread of an older run ends
    std::thread thread_;
    std::thread::id threadId_;
    std::shared_ptr<Clock> clock_;
    uint64_t listener_ = 0;
    std::shared_ptr<bool> listenerAlive_;
    uint64_t nextTick_ = 0;        // host time of the next refresh
    uint64_t virtualTarget_ = 0;   // virtual clock: run refreshes up to here
    bool busy_ = false;            // a refresh is being delivered
    uint64_t refreshes_ = 0;
};

}  // namespace platform
