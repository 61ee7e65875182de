// The controller's route picker and the output-context events that start and end sessions.
#include <cmath>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/foundation/AppKitExtensions.h"
#include "platform/appkit/Control.h"
#include "platform/avfoundation/RoutePicker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using platform::OutputContextDestinationChange;

// The lock and the slot are function-local statics made on first use, so a maker can be installed
// even while other globals are still being constructed. The slot is touched only by
// setAirPlayRouteMaker and airPlayRouteMaker, and both hold this lock.
std::mutex& airPlayRouteMakerLock() {
    static std::mutex lock;
    return lock;
}
AirPlayRouteMaker& airPlayRouteMakerSlot() {
    static AirPlayRouteMaker maker;
    return maker;
}

// The destination change's state as the log and the failure context write it.
struct RouteDestinationChangeState {
    int rawValue = 0;
    std::optional<std::string> status;
    std::optional<std::string> cancellationReason;
    std::optional<bool> didRequireAuthorization;

    // A named status replaces the raw number: 2 is written as status "finished", while 7, which
    // has no name, is written as rawValue 7. Authorization is written only when it was required,
    // so "not required" and "not reported" read the same in the log.
    AirPlayLogFields fields() const {
        AirPlayLogFields f;
        if (status) f.emplace_back("status", *status);
        else f.emplace_back("rawValue", int64_t(rawValue));
        if (cancellationReason) f.emplace_back("cancellationReason", *cancellationReason);
        if (didRequireAuthorization.value_or(false)) f.emplace_back("didRequireAuthorization", true);
        return f;
    }
};

// A null object and an object of another class both make the cast yield null, so both give nothing
// here, and the callers treat that as having no change to judge.
std::optional<RouteDestinationChangeState> readRouteDestinationChange(const std::shared_ptr<platform::Object>& object) {
    auto change = std::dynamic_pointer_cast<OutputContextDestinationChange>(object);
    if (!change) return std::nullopt;
    RouteDestinationChangeState state;
    state.rawValue = change->status();
    static const char* const names[] = {"initial", "inProgress", "finished", "failed", "cancelled"};
    // The bounds must match the names array, since the value comes from outside and indexes it
    // directly. A value out of range leaves status empty, and fields() then falls back to the
    // number.
    if (state.rawValue >= 0 && state.rawValue <= 4) state.status = names[state.rawValue];
    state.cancellationReason = change->cancellationReason();
    state.didRequireAuthorization = change->didRequireAuthorization();
    return state;
}

template <typename T>
std::optional<AirPlayLogValue> routeInfoText(const platform::Notification& n, const char* key) {
    if (auto v = n.info<T>(key)) return AirPlayLogValue(std::string(*v));
    return std::nullopt;
}

}  // namespace

void setAirPlayRouteMaker(AirPlayRouteMaker maker) {
    std::lock_guard lock(airPlayRouteMakerLock());
    airPlayRouteMakerSlot() = std::move(maker);
}

// Returns a copy, so the caller runs the maker after the lock is released. A maker that itself
// installs another one therefore does not block on this mutex, which is not recursive.
AirPlayRouteMaker airPlayRouteMaker() {
    std::lock_guard lock(airPlayRouteMakerLock());
    return airPlayRouteMakerSlot();
}

AirPlayController::AirPlayController(std::shared_ptr<AirPlaySourcePlayback> source, std::weak_ptr<AirPlayHost> host,
                                     EndHandler onEnd)
    : source_(std::move(source)), host_(std::move(host)), onEnd_(std::move(onEnd)) {}

// Ends a running session without going through endSession(), so neither the end line in the log
// nor onEnd_ happens here. Weak pointers to the controller have already expired at this point, so
// a sessionDidEnd report raised while the session stops can no longer reach it.
AirPlayController::~AirPlayController() {
    removeNotificationObservers();
    if (routePicker_) {
        routePicker_->willBeginPresentingRoutes = nullptr;
        routePicker_->didEndPresentingRoutes = nullptr;
        routePicker_->removeFromSuperview();
    }
    if (session_) {
        session_->stop();
        if (route_) route_->stop();
    }
}

// The observers capture weak_from_this(), which is empty inside a constructor, so the picker and
// the observers are set up here, once a shared pointer owns the controller. The picker comes first
// because isOwnOutputContext() compares against its context.
std::shared_ptr<AirPlayController> AirPlayController::make(std::shared_ptr<AirPlaySourcePlayback> source,
                                                           std::weak_ptr<AirPlayHost> host, EndHandler onEnd) {
    auto controller = std::make_shared<AirPlayController>(std::move(source), std::move(host), std::move(onEnd));
    controller->routePicker_ = platform::RoutePickerView::make();
    controller->configureRoutePicker();
    controller->observeOutputContext();
    return controller;
}

// The route's clock counts only while the session is active and the route has an item; before that
// the session's own time is used, and without a session the source's. With no source either the
// result is NaN, which callers have to test for, as it compares unequal to everything.
double AirPlayController::currentTime() const {
    if (session_) {
        if (session_->phase() == AirPlaySessionPhase::active && route_ && route_->currentItem())
            return route_->currentTime().seconds;
        return session_->currentTime().seconds;
    }
    return source_ ? source_->currentTime().seconds : std::nan("");
}

namespace {
// The icon's shadow while the button is drawn active: black, a blur of half a point, straight under it.
platform::Shadow routePickerShadow() { return platform::Shadow{{0, 0}, 0.5, platform::Color::black()}; }
}  // namespace

void AirPlayController::configureRoutePicker() {
    routePicker_->willBeginPresentingRoutes = [] { airPlayLog("routePicker willBeginPresentingRoutes"); };
    routePicker_->didEndPresentingRoutes = [] { airPlayLog("routePicker didEndPresentingRoutes"); };
    // White, and white a quarter of the way to black while pressed.
    routePicker_->setIconColors(platform::Color::white(1), platform::Color::white(0.75));
    routePicker_->setIconShadow(routePickerShadow());
}

void AirPlayController::updateRoutePickerAppearance() {
    if (!routePicker_) return;
    // The button is drawn as active as the control that holds it: in the key window of the active application.
    auto host = std::dynamic_pointer_cast<platform::Control>(routePicker_->superview());
    const bool active = host && isActive(*host);
    routePicker_->setDrawsActive(active);  // full white, else half transparent
    routePicker_->setIconShadow(active ? std::optional(routePickerShadow()) : std::nullopt);
}

// Replaces the picker with a new one in the same place. The superview is read before the old
// picker leaves it, as it could not be found afterwards, and the stored destination change is
// dropped because it belongs to the old picker. A picker that was in no view gets a successor that
// is in no view either, with its frame and appearance left alone.
void AirPlayController::resetRoutePicker() {
    if (!routePicker_) return;
    auto superview = routePicker_->superview();
    destinationChange_.reset();
    routePicker_->willBeginPresentingRoutes = nullptr;
    routePicker_->didEndPresentingRoutes = nullptr;
    routePicker_->removeFromSuperview();
    routePicker_ = platform::RoutePickerView::make();
    configureRoutePicker();
    observeOutputContext();  // the new picker's output context
    if (superview) {
        routePicker_->setFrame(superview->bounds());
        routePicker_->setAutoresizingMask(platform::AutoresizingMask::widthSizable |
                                          platform::AutoresizingMask::heightSizable);
        superview->addSubview(routePicker_);
        updateRoutePickerAppearance();
    }
}

void AirPlayController::removeNotificationObservers() {
    for (auto& token : notificationObservers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    notificationObservers_.clear();
}

// Clears the earlier tokens first, so calling it again after a picker reset does not leave each
// notification handled twice. The blocks hold the controller weakly; a strong capture would keep
// it alive through the notification center, and its destructor, which removes the observers, would
// never run.
void AirPlayController::observeOutputContext() {
    removeNotificationObservers();
    std::weak_ptr<AirPlayController> weakSelf = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    notificationObservers_.push_back(center.addObserver(
        platform::OutputContextDestinationChangeInitiatedNotification, nullptr, [weakSelf](const platform::Notification& n) {
            if (auto self = weakSelf.lock()) self->destinationChangeInitiated(n);
        }));
    for (const char* name : {platform::OutputContextOutputDeviceDidChangeNotification,
                             platform::OutputContextOutputDevicesDidChangeNotification})
        notificationObservers_.push_back(center.addObserver(name, nullptr, [weakSelf](const platform::Notification& n) {
            if (auto self = weakSelf.lock()) self->outputDeviceDidChange(n);
        }));
}

// The observers are registered for no particular object and so hear of other output contexts as
// well. Comparing identity with the current picker's context keeps those out, along with late
// notifications from a picker that has been replaced.
bool AirPlayController::isOwnOutputContext(const platform::Notification& notification) const {
    if (!routePicker_) return false;
    return notification.object == std::static_pointer_cast<platform::Object>(routePicker_->outputContext());
}

void AirPlayController::logDestinationChange(const platform::Notification& n) {
    AirPlayLogFields fields{{"event", AirPlayLogValue(n.name)},
                            {"reason", routeInfoText<std::string>(n, platform::OutputContextDestinationChangeReasonKey)},
                            {"initiator", routeInfoText<std::string>(n, platform::OutputContextDestinationChangeInitiatorKey)},
                            {"deviceId", routeInfoText<std::string>(n, platform::OutputContextDestinationChangeDeviceIDKey)}};
    if (auto previous = n.info<std::vector<std::string>>(platform::OutputContextDestinationChangePreviousDeviceIDsKey);
        previous && !previous->empty()) {
        std::string joined;
        // The separator is added only once something has been joined: "a" and "b" become "a,b",
        // and a single id stays as it is.
        for (const auto& id : *previous) joined += (joined.empty() ? "" : ",") + id;
        fields.emplace_back("previousDeviceIds", joined);
    }
    if (session_) fields.emplace_back("phase", std::string(airPlaySessionPhaseName(session_->phase())));
    fields.emplace_back("externalActive", route_ && route_->isExternalPlaybackActive());
    AirPlayLogFields more;
    if (auto state = readRouteDestinationChange(destinationChange_)) more = state->fields();
    airPlayLog("route destination change", fields, more);
}

// Stores the change before logging, because logDestinationChange() reads destinationChange_ for
// its second group of fields and evaluateDestinationChange() judges the same object later. A
// notification without a change clears the stored one, so an old change is not judged in its
// place.
void AirPlayController::destinationChangeInitiated(const platform::Notification& n) {
    if (!isOwnOutputContext(n)) return;
    auto change = n.info<std::shared_ptr<platform::Object>>(platform::OutputContextDestinationChangeKey);
    destinationChange_ = change ? *change : nullptr;
    logDestinationChange(n);
    // A notification that names no device counts as "local", so it can end a session but not start
    // one.
    auto device = n.info<std::string>(platform::OutputContextDestinationChangeDeviceIDKey).value_or("local");
    if (device == "local") {
        // Back to this computer: the route's external playback ends, and with it the session.
        if (session_) endSession({AirPlaySessionEndReason::Kind::route, "externalPlaybackInactive", {}});
        return;
    }
    // With a session already running, the choice of another device starts nothing new here; the
    // session and its route carry on.
    if (!session_) startSession(device);
}

// The change is judged in a later turn of the main queue, not inside the notification, and by then
// the controller may be gone or the session ended. The weak pointer covers the first case and the
// session check in evaluateDestinationChange() the second.
void AirPlayController::outputDeviceDidChange(const platform::Notification& n) {
    if (!isOwnOutputContext(n)) return;
    logDestinationChange(n);
    std::weak_ptr<AirPlayController> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->evaluateDestinationChange();
    });
}

// Ends the session only when the change failed or was cancelled, the session is still preparing or
// connecting, and the route does not play externally. For example, a cancelled change while
// connecting ends it as route(destinationChangeCancelled), but the same change on an active
// session is only logged; losing external playback is what ends that one, through
// routeExternalPlaybackChanged().
void AirPlayController::evaluateDestinationChange() {
    if (!session_) return airPlayLog("route destination change ignored session=nil");
    auto state = readRouteDestinationChange(destinationChange_);
    if (!state) return airPlayLog("route destination change ignored changeState=nil");
    bool failed = state->rawValue == OutputContextDestinationChange::failed;
    bool cancelled = state->rawValue == OutputContextDestinationChange::cancelled;
    // The change's own fields (status, reason, authorization) name no path, host or secret: written as they are.
    if (!failed && !cancelled)
        return airPlayLog("route destination change ignored changeState", state->fields(), std::nullopt, false);
    AirPlayLogFields fields = state->fields();
    fields.emplace_back("phase", std::string(airPlaySessionPhaseName(session_->phase())));
    bool external = route_ && route_->isExternalPlaybackActive();
    fields.emplace_back("externalActive", external);
    auto phase = session_->phase();
    if ((phase == AirPlaySessionPhase::preparing || phase == AirPlaySessionPhase::connecting) && !external) {
        // Dropped before the session ends, so that another device notification for the same change
        // finds nothing to judge.
        destinationChange_.reset();
        if (cancelled)
            endSession({AirPlaySessionEndReason::Kind::route, "destinationChangeCancelled", {}});
        else
            endSession({AirPlaySessionEndReason::Kind::failed, "",
                        AirPlayError(AirPlayError::Code::routeConnectionFailed, airPlayLogFieldsText(fields))});
        return;
    }
    airPlayLog("route destination change ignored", fields, std::nullopt, false);
}

// Without a host nothing starts and nothing is logged. A missing maker is handled like a maker
// that returns no route: the change is logged as ignored and the controller stays as it was.
void AirPlayController::startSession(const std::string& deviceID) {
    if (!host_.lock()) return;
    auto maker = airPlayRouteMaker();
    auto route = maker ? maker(deviceID) : nullptr;
    if (!route) {
        // A device no route can be made for: the change is ignored, told with the fields of any ignored change (the
        // device itself was named, sanitized, by the "route destination change" line just before).
        AirPlayLogFields fields;
        if (auto state = readRouteDestinationChange(destinationChange_)) fields = state->fields();
        fields.emplace_back("externalActive", route_ && route_->isExternalPlaybackActive());
        return airPlayLog("route destination change ignored", fields, std::nullopt, false);
    }
    auto settings = platform::UserDefaults::standard() ? AirPlaySettings::fromDefaults(*platform::UserDefaults::standard())
                                                       : AirPlaySettings{};
    routeSelected(std::move(route), std::move(settings));
}

}  // namespace tavren
