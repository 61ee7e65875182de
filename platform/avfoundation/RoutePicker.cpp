/*
 * Keeps the chosen playback destination and offers it in a pop-up menu. A click builds the menu
 * from the installed provider's devices; an item's action calls selectDevice(), which stores the
 * new device ID at once, announces the change, and connects in a later block on the main queue.
 * The change object carries the outcome from that block to the observers of the second
 * notification. The provider, a context's device ID and a change's status each have their own
 * mutex, and none of these is held while a provider, a connect function or an observer runs.
 */
#include "platform/avfoundation/RoutePicker.h"

#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Menu.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
namespace {

// Function-local statics are built on first use, so a provider can be installed during another
// file's static initialisation without depending on its order.
std::mutex& routeDeviceProviderLock() {
    static std::mutex lock;
    return lock;
}
std::function<std::vector<OutputDevice>()>& routeDeviceProvider() {
    static std::function<std::vector<OutputDevice>()> provider;
    return provider;
}

constexpr const char* routePickerChooseAction = "chooseRoute:";

}  // namespace

int OutputContextDestinationChange::status() const {
    std::lock_guard lock(lock_);
    return status_;
}
std::optional<std::string> OutputContextDestinationChange::cancellationReason() const {
    std::lock_guard lock(lock_);
    return cancellationReason_;
}
std::optional<bool> OutputContextDestinationChange::didRequireAuthorization() const {
    std::lock_guard lock(lock_);
    return didRequireAuthorization_;
}
// Both fields are replaced under one lock; leaving out the reason clears an earlier one.
void OutputContextDestinationChange::setStatus(int status, std::optional<std::string> cancellationReason) {
    std::lock_guard lock(lock_);
    status_ = status;
    cancellationReason_ = std::move(cancellationReason);
}

void setOutputDeviceProvider(std::function<std::vector<OutputDevice>()> provider) {
    std::lock_guard lock(routeDeviceProviderLock());
    routeDeviceProvider() = std::move(provider);
}

// The provider is copied under the lock and called after its release, so it may be slow, or call
// setOutputDeviceProvider() itself, without blocking on the mutex.
std::vector<OutputDevice> availableOutputDevices() {
    std::function<std::vector<OutputDevice>()> provider;
    {
        std::lock_guard lock(routeDeviceProviderLock());
        provider = routeDeviceProvider();
    }
    return provider ? provider() : std::vector<OutputDevice>{};
}

std::optional<std::string> OutputContext::outputDeviceID() const {
    std::lock_guard lock(lock_);
    return deviceID_;
}

void OutputContext::selectDevice(const std::optional<OutputDevice>& device) {
    auto self = sharedAs<OutputContext>();
    std::vector<std::string> previous;
    {
        std::lock_guard lock(lock_);
        if (deviceID_) previous.push_back(*deviceID_);
        // Stored before the first notification, so observers that ask outputDeviceID() already get
        // the new choice. Going from "a" to "b" leaves previous as {"a"}; coming from this
        // computer it is empty.
        deviceID_ = device ? std::optional(device->deviceID) : std::nullopt;
    }
    auto change = std::make_shared<OutputContextDestinationChange>();
    UserInfo info;
    info[OutputContextDestinationChangeKey] = std::static_pointer_cast<Object>(change);
    info[OutputContextDestinationChangeReasonKey] = std::string("userSelected");
    info[OutputContextDestinationChangeInitiatorKey] = std::string("routePicker");
    info[OutputContextDestinationChangeDeviceIDKey] = device ? device->deviceID : std::string("local");
    info[OutputContextDestinationChangePreviousDeviceIDsKey] = previous;
    NotificationCenter::defaultCenter().post(OutputContextDestinationChangeInitiatedNotification, self, info);
    // The device connects after everybody heard that the change began.
    auto connect = device ? device->connect : nullptr;
    // The block owns the context, the change and the connect function, so it does not matter if
    // the picker or its menu is gone by then.
    DispatchQueue::main()->async([self, change, connect, info] {
        // Without a connect function, as for this computer, the change counts as finished straight
        // away.
        auto [status, reason] = connect ? connect() : std::pair<int, std::optional<std::string>>{
                                                          OutputContextDestinationChange::finished, std::nullopt};
        change->setStatus(status, std::move(reason));
        // Any other outcome clears the ID, which means this computer, not the device used before.
        if (status != OutputContextDestinationChange::finished) {
            std::lock_guard lock(self->lock_);
            self->deviceID_.reset();
        }
        // info still names the device that was asked for, so observers learn the outcome from the
        // change object in it or from outputDeviceID().
        NotificationCenter::defaultCenter().post(OutputContextOutputDeviceDidChangeNotification, self, info);
    });
}

namespace {

// Draws the picker's icon in the picker's colours: the pressed one while the button is held down.
class RoutePickerCell : public ButtonCell {
public:
    std::string className() const override { return "RoutePickerCell"; }
    void drawImage(GraphicsContext& context, const Image& image, Rect frame, View& view) override {
        if (!image.isValid()) return;
        // Saving and restoring the state keeps the shadow from applying to what is drawn after the
        // icon.
        context.saveGState();
        context.setShadow(shadow);
        context.drawImage(image, frame, isEnabled() ? 1 : 0.5, isHighlighted() ? pressed : normal);
        context.restoreGState();
    }
    Color normal = Color::white(1), pressed = Color::white(1);
    std::optional<Shadow> shadow;
};

}  // namespace

// The colour and shadow accessors use cellAs<RoutePickerCell>() without a check, so this cell type
// must stay in place.
RoutePickerView::RoutePickerView(Rect frame) : Button(frame, std::make_shared<RoutePickerCell>()) {
    setBordered(false);
    setTitle("");
    if (auto image = ImageRegistry::named("airplayvideo")) setImage(*image);
    setToolTip("AirPlay");
    // drawsActive_ already starts out false; the call is needed for the half-transparent alpha
    // that goes with it.
    setDrawsActive(false);
}

void RoutePickerView::setIconColors(Color normal, Color pressed) {
    auto cell = cellAs<RoutePickerCell>();
    cell->normal = normal;
    cell->pressed = pressed;
    setNeedsDisplay(true);
}

Color RoutePickerView::iconColor() const { return cellAs<RoutePickerCell>()->normal; }
Color RoutePickerView::pressedIconColor() const { return cellAs<RoutePickerCell>()->pressed; }

void RoutePickerView::setIconShadow(std::optional<Shadow> shadow) {
    cellAs<RoutePickerCell>()->shadow = shadow;
    setNeedsDisplay(true);
}

std::optional<Shadow> RoutePickerView::iconShadow() const { return cellAs<RoutePickerCell>()->shadow; }

std::shared_ptr<RoutePickerView> RoutePickerView::make(Rect frame) { return std::make_shared<RoutePickerView>(frame); }

void RoutePickerView::setDrawsActive(bool active) {
    drawsActive_ = active;
    setAlphaValue(active ? 1.0 : 0.5);
}

std::shared_ptr<Menu> RoutePickerView::makeRouteMenu() {
    auto menu = Menu::make("AirPlay");
    menu->setAutoenablesItems(false);
    auto current = outputContext_->outputDeviceID();
    // The items hold the context weakly: a menu that outlives it does not keep it alive, and
    // choosing an item then does nothing.
    std::weak_ptr<OutputContext> weakContext = outputContext_;
    auto add = [&](const std::string& title, std::optional<OutputDevice> device) {
        auto item = MenuItem::make(title, routePickerChooseAction);
        // No stored ID checks "This Computer". If the stored ID belongs to a device no longer
        // listed, no item is checked.
        bool chosen = device ? current == device->deviceID : !current;
        item->setState(chosen ? ControlState::on : ControlState::off);
        item->addAction(routePickerChooseAction, [weakContext, device](Object*) {
            if (auto context = weakContext.lock()) context->selectDevice(device);
        });
        item->setTarget(item);
        menu->addItem(item);
    };
    add("This Computer", std::nullopt);
    for (auto& device : availableOutputDevices()) add(device.name, device);
    return menu;
}

void RoutePickerView::clicked() {
    if (willBeginPresentingRoutes) willBeginPresentingRoutes();
    auto menu = makeRouteMenu();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // With the default 20-point height the menu is placed at y = 22.
    menu->popUpMenuPositioningItem(nullptr, Point{0, frame().size.height + 2}, self);
    if (didEndPresentingRoutes) didEndPresentingRoutes();
}

}  // namespace platform
