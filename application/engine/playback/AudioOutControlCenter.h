#pragma once
// The process-wide arbiter of audio devices among players. Every player that produces audio registers as an
// AudioDeviceUser; when users, their tracks or the system default device change, the center waits until the changes
// have settled (0.15 s after the last), decides whether pass-through is possible, and tells the users to switch it
// off or on and to look at their device again. Users are told on the center's own queue, "FFAudioOutController".
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "application/engine/playback/AudioDevice.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

class AudioDeviceUser {
public:
    virtual ~AudioDeviceUser() = default;
    // The device the user plays to; none means the system default device.
    virtual AudioDevicePtr selectedDevice() const = 0;
    // The audio outputs the user plays now (its enabled audio tracks).
    virtual int audioUnitCount() const = 0;
    virtual bool usingDAO() const = 0;
    // The codec the user could send as pass-through now, if any.
    virtual std::optional<DigitalAudioCodec> digitalCodec() const = 0;
    virtual void audioDeviceDidUpdate() = 0;
    virtual void digitalAudioOutDidBecomeAvailable() = 0;
    virtual void digitalAudioOutDidBecomeUnavailable() = 0;
};

class AudioOutControlCenter : public std::enable_shared_from_this<AudioOutControlCenter> {
public:
    enum class Event { userUpdated = 0, deviceUpdated = 1 };

    static std::shared_ptr<AudioOutControlCenter> shared();
    // Tests: the next use makes a new center over the shared device manager of that time.
    static void resetShared();
    ~AudioOutControlCenter();

    // The center keeps users until they are removed (weakly: a user that is gone is passed over).
    void addUser(const std::shared_ptr<AudioDeviceUser>& user);
    // Removes the user if present; posts userUpdated either way.
    void removeUser(const AudioDeviceUser* user);
    // Collects the event and handles everything collected 0.15 s after the last posting.
    void postEvent(Event event);

    bool canUseDigitalAudioOut() const;
    bool canUseDigitalAudioOut(const AudioDevicePtr& device, DigitalAudioCodec codec) const;

    // Tests: waits until every scheduled handling has run.
    void waitUntilIdle();

private:
    AudioOutControlCenter();
    std::vector<std::shared_ptr<AudioDeviceUser>> liveUsers() const;
    void handleEvents();

    std::shared_ptr<AudioDeviceManager> deviceManager_;
    platform::DispatchQueuePtr queue_;
    std::atomic<int64_t> waitingCount_{0};
    mutable std::mutex userLock_;
    std::vector<std::weak_ptr<AudioDeviceUser>> users_;
    std::vector<const AudioDeviceUser*> userKeys_;
    mutable std::mutex operationLock_;
    std::set<Event> reservedEvent_;
    uint64_t observation_ = 0;
    platform::NotificationToken deviceChangeToken_;
};

}  // namespace tavren
