/*
 * Collects reports of stores that failed to save and turns them into alerts for the user.
 * observeSaveFailures registers three observers on the default notification center: a failure is
 * entered in a shared map and may schedule an alert, a later save takes its store out again, and a
 * damaged store gets an alert of its own. The map and the told flag sit behind one mutex, which is
 * released before anything is shown. tellSaveFailuresAtQuit reads the same map and does nothing
 * unless observing was started.
 */
#include "application/shell/SaveFailureAlerts.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "application/foundation/Localization.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SaveFailures.h"

namespace tavren {

namespace {

struct Failure {
    std::string path, reason;
};

struct SaveFailureState {
    std::mutex lock;
    std::map<std::string, Failure> failing;  // by store
    bool told = false;                       // this run of failures has its alert
};

// Allocated once and never destroyed, so a store that reports while static objects are being torn
// down still finds a valid lock and map.
SaveFailureState& saveFailureState() {
    static auto* state = new SaveFailureState;
    return *state;
}

// "your settings", "your settings and playback positions", "a, b and c".
std::string storeList(const std::map<std::string, Failure>& failing) {
    std::string out;
    size_t i = 0;
    for (const auto& [store, failure] : failing) {
        // The last name is joined with "and": with three stores, i = 1 adds a comma and i = 2 adds
        // the word.
        if (i > 0) out += i + 1 == failing.size() ? " and " : ", ";
        out += store;
        ++i;
    }
    return out;
}

void showSaveFailureAlert(bool quitting = false) {
    auto& state = saveFailureState();
    std::map<std::string, Failure> failing;
    {
        // The map is copied so that the lock is free while the modal alert is up; a store
        // reporting meanwhile would otherwise wait for the user, or deadlock on this same thread.
        std::lock_guard lock(state.lock);
        failing = state.failing;
    }
    if (failing.empty()) return;  // saved again before the alert came up
    std::string details;
    for (const auto& [store, failure] : failing) details += failure.reason + ".\n";
    details += quitting ? "Tavren tried once more as it quits; what could not be written is lost."
                        : "Your changes are kept while Tavren runs, and saved as soon as there is room and permission "
                          "to write again.";
    auto alert = std::make_shared<platform::Alert>();
    alert->messageText = "Tavren cannot save your " + storeList(failing) + ".";
    alert->informativeText = details;
    alert->addButton(localized("OK"));
    alert->runModal();
}

}  // namespace

namespace {
std::atomic<bool> saveFailuresObserved{false};
}  // namespace

bool observingSaveFailures() { return saveFailuresObserved; }

void tellSaveFailuresAtQuit() {
    if (!saveFailuresObserved) return;
    // The lambda returns a copy, so the lock is released before printing. The lines go to stderr
    // ahead of the modal alert, which blocks until it is answered.
    for (const auto& [store, failure] : [] {
             auto& state = saveFailureState();
             std::lock_guard lock(state.lock);
             return state.failing;
         }())
        std::fprintf(stderr, "tavren: your %s could not be saved as Tavren quits: %s\n", store.c_str(),
                     failure.reason.c_str());
    showSaveFailureAlert(true);
}

void observeSaveFailures() {
    static std::once_flag once;
    std::call_once(once, [] {
        saveFailuresObserved = true;
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(platform::storeCouldNotBeSavedNotification, nullptr, [](const platform::Notification& n) {
            auto& state = saveFailureState();
            bool tell = false;
            {
                std::lock_guard lock(state.lock);
                // A repeated failure of one store replaces its entry, so the alert gives the
                // latest reason.
                state.failing[n.info<std::string>("store").value_or("data")] = {
                    n.info<std::string>("path").value_or(""), n.info<std::string>("reason").value_or("")};
                // Decided under the lock, so that of two stores failing at once only one schedules
                // an alert.
                tell = !state.told;
                state.told = true;
            }
            // A moment later, so that the stores one full disk stops at once share the alert.
            if (tell) platform::DispatchQueue::main()->asyncAfter(0.3, [] { showSaveFailureAlert(); });
        });
        // A store that could not be read and was set aside: what is lost for now, and where the file is kept.
        center.addObserver(platform::storeWasDamagedNotification, nullptr, [](const platform::Notification& n) {
            const std::string store = n.info<std::string>("store").value_or("data");
            const std::string aside = n.info<std::string>("aside").value_or("");
            const bool partlyRead = n.info<bool>("partlyRead").value_or(false);
            platform::DispatchQueue::main()->async([store, aside, partlyRead] {
                auto alert = std::make_shared<platform::Alert>();
                alert->messageText = "Tavren could not read your saved " + store + ".";
                alert->informativeText = "The damaged file was kept as \u201c" + aside + "\u201d. " +
                                         (partlyRead ? "What could be read is in use, and what"
                                                     : "Nothing in it could be read; what") +
                                         " you add from now on is kept.";
                alert->addButton(localized("OK"));
                std::fprintf(stderr, "tavren: %s %s\n", alert->messageText.c_str(), alert->informativeText.c_str());
                alert->runModal();
            });
        });
        center.addObserver(platform::storeWasSavedNotification, nullptr, [](const platform::Notification& n) {
            auto& state = saveFailureState();
            std::lock_guard lock(state.lock);
            state.failing.erase(n.info<std::string>("store").value_or("data"));
            // One store recovering is not enough: with settings and playback positions both
            // failing, saving the settings leaves told set. Only an empty map lets the next
            // failure bring an alert.
            if (state.failing.empty()) state.told = false;
        });
    });
}

}  // namespace tavren
