#pragma once
// Choosing where playback goes: the output devices this machine offers, an output context that follows the chosen
// device and announces each change through the default notification center, and the route picker button that lists
// the devices in a menu. Picking a device posts "AVOutputContextDestinationChangeInitiatedNotification" with the
// change object, then connects the device and posts "AVOutputContextOutputDeviceDidChangeNotification" with the
// change's final status. Both are posted on the main queue with the picker's output context as their object.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Button.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/foundation/Object.h"

namespace platform {

inline constexpr const char* OutputContextDestinationChangeInitiatedNotification =
    "AVOutputContextDestinationChangeInitiatedNotification";
inline constexpr const char* OutputContextOutputDeviceDidChangeNotification =
    "AVOutputContextOutputDeviceDidChangeNotification";
inline constexpr const char* OutputContextOutputDevicesDidChangeNotification =
    "AVOutputContextOutputDevicesDidChangeNotification";
// User-info keys of the destination-change notifications.
inline constexpr const char* OutputContextDestinationChangeKey = "AVOutputContextDestinationChangeKey";
inline constexpr const char* OutputContextDestinationChangeReasonKey = "AVOutputContextDestinationChangeReasonKey";
inline constexpr const char* OutputContextDestinationChangeInitiatorKey = "AVOutputContextDestinationChangeInitiatorKey";
inline constexpr const char* OutputContextDestinationChangeDeviceIDKey = "AVOutputContextDestinationChangeDeviceIDKey";
inline constexpr const char* OutputContextDestinationChangePreviousDeviceIDsKey =
    "AVOutputContextDestinationChangePreviousDeviceIDsKey";

// The progress of one change of destination; read from any thread.
class OutputContextDestinationChange : public Object {
public:
    enum Status { initial = 0, inProgress = 1, finished = 2, failed = 3, cancelled = 4 };
    int status() const;
    std::optional<std::string> cancellationReason() const;
    std::optional<bool> didRequireAuthorization() const;
    void setStatus(int status, std::optional<std::string> cancellationReason = std::nullopt);

private:
    mutable std::mutex lock_;
    int status_ = inProgress;
    std::optional<std::string> cancellationReason_;
    std::optional<bool> didRequireAuthorization_ = false;
};

// A device playback can be sent to. Connecting it answers the change's final status (finished, failed or
// cancelled) and, for a cancellation, its reason; it runs on the main queue.
struct OutputDevice {
    std::string deviceID;
    std::string name;
    std::function<std::pair<int, std::optional<std::string>>()> connect;
};

// The devices the pickers list besides this computer. Installed by the application; none by default.
void setOutputDeviceProvider(std::function<std::vector<OutputDevice>()> provider);
std::vector<OutputDevice> availableOutputDevices();

// Where one picker's playback goes. No device: this computer.
class OutputContext : public Object {
public:
    static std::shared_ptr<OutputContext> make() { return std::make_shared<OutputContext>(); }
    std::optional<std::string> outputDeviceID() const;
    // The user chose a device (nothing: this computer). Main queue.
    void selectDevice(const std::optional<OutputDevice>& device);

private:
    mutable std::mutex lock_;
    std::optional<std::string> deviceID_;
};

// The button that opens the device menu: "This Computer" and every available device, the current one checked.
class RoutePickerView : public Button {
public:
    explicit RoutePickerView(Rect frame = {0, 0, 20, 20});
    static std::shared_ptr<RoutePickerView> make(Rect frame = {0, 0, 20, 20});
    std::string className() const override { return "AVRoutePickerView"; }

    const std::shared_ptr<OutputContext>& outputContext() const { return outputContext_; }
    // What the picker's presentations are told (logging); either may be empty.
    std::function<void()> willBeginPresentingRoutes;
    std::function<void()> didEndPresentingRoutes;
    // The menu the button shows, built afresh from the available devices.
    std::shared_ptr<Menu> makeRouteMenu();
    // The picker is drawn active (full white) or not (half transparent).
    void setDrawsActive(bool active);
    bool drawsActive() const { return drawsActive_; }
    // The icon's colour, normally and while the button is pressed, and the shadow under it (none: no shadow).
    void setIconColors(Color normal, Color pressed);
    Color iconColor() const;
    Color pressedIconColor() const;
    void setIconShadow(std::optional<Shadow> shadow);
    std::optional<Shadow> iconShadow() const;

protected:
    void clicked() override;

private:
    std::shared_ptr<OutputContext> outputContext_ = OutputContext::make();
    bool drawsActive_ = false;
};

}  // namespace platform
