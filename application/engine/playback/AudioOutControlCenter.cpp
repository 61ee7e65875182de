#include "application/engine/playback/AudioOutControlCenter.h"

#include <algorithm>
#include <thread>

namespace tavren {

namespace {
std::mutex sharedCenterMutex;
std::shared_ptr<AudioOutControlCenter>& sharedCenterStorage() {
    static auto* center = new std::shared_ptr<AudioOutControlCenter>();
    return *center;
}
}  // namespace

std::shared_ptr<AudioOutControlCenter> AudioOutControlCenter::shared() {
    std::lock_guard<std::mutex> lock(sharedCenterMutex);
    auto& center = sharedCenterStorage();
    if (!center) {
        center.reset(new AudioOutControlCenter());
        std::weak_ptr<AudioOutControlCenter> weak = center;
        center->observation_ = center->deviceManager_->addDefaultDeviceObserver([weak] {
            if (auto self = weak.lock()) self->postEvent(Event::deviceUpdated);
        });
        // A device whose digital stream changed (pass-through may have stopped under a user) is a device update.
        center->deviceChangeToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            AudioDeviceDidChangeNotification, nullptr, [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->postEvent(Event::deviceUpdated);
            });
    }
    return center;
}

void AudioOutControlCenter::resetShared() {
    std::lock_guard<std::mutex> lock(sharedCenterMutex);
    sharedCenterStorage().reset();
}

AudioOutControlCenter::AudioOutControlCenter()
    : deviceManager_(AudioDeviceManager::sharedManager()),
      queue_(platform::DispatchQueue::makeSerial("FFAudioOutController")) {}

AudioOutControlCenter::~AudioOutControlCenter() {
    if (observation_) deviceManager_->removeDefaultDeviceObserver(observation_);
    if (deviceChangeToken_) platform::NotificationCenter::defaultCenter().removeObserver(deviceChangeToken_);
}

void AudioOutControlCenter::addUser(const std::shared_ptr<AudioDeviceUser>& user) {
    if (!user) return;
    std::lock_guard<std::mutex> lock(userLock_);
    users_.push_back(user);
    userKeys_.push_back(user.get());
}

void AudioOutControlCenter::removeUser(const AudioDeviceUser* user) {
    {
        std::lock_guard<std::mutex> lock(userLock_);
        auto it = std::find(userKeys_.begin(), userKeys_.end(), user);
        if (it != userKeys_.end()) {
            users_.erase(users_.begin() + (it - userKeys_.begin()));
            userKeys_.erase(it);
        }
    }
    postEvent(Event::userUpdated);
}

std::vector<std::shared_ptr<AudioDeviceUser>> AudioOutControlCenter::liveUsers() const {
    std::lock_guard<std::mutex> lock(userLock_);
    std::vector<std::shared_ptr<AudioDeviceUser>> users;
    for (auto& weak : users_)
        if (auto user = weak.lock()) users.push_back(std::move(user));
    return users;
}

void AudioOutControlCenter::postEvent(Event event) {
    {
        std::lock_guard<std::mutex> lock(operationLock_);
        reservedEvent_.insert(event);
    }
    waitingCount_.fetch_add(1);
    std::weak_ptr<AudioOutControlCenter> weak = weak_from_this();
    queue_->asyncAfter(0.15, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->waitingCount_.fetch_sub(1) - 1 > 0) return;  // a later posting is still waiting
        self->handleEvents();
    });
}

void AudioOutControlCenter::handleEvents() {
    // What was posted until now is taken at once: a posting that arrives while the users hear these events is
    // kept for the handling its own posting scheduled.
    std::set<Event> events;
    {
        std::lock_guard<std::mutex> lock(operationLock_);
        events.swap(reservedEvent_);
    }
    auto users = liveUsers();
    bool anyUsing = std::any_of(users.begin(), users.end(), [](auto& u) { return u->usingDAO(); });
    bool possible = canUseDigitalAudioOut();
    if (!users.empty() && !possible && anyUsing) {
        for (auto& user : users) user->digitalAudioOutDidBecomeUnavailable();
        possible = false;
    }
    if (events.count(Event::deviceUpdated) > 0)
        for (auto& user : users) user->audioDeviceDidUpdate();
    if (possible && !anyUsing)
        for (auto& user : users) user->digitalAudioOutDidBecomeAvailable();
}

bool AudioOutControlCenter::canUseDigitalAudioOut() const {
    auto users = liveUsers();
    if (users.size() != 1) return false;
    auto codec = users[0]->digitalCodec();
    if (!codec) return false;
    return canUseDigitalAudioOut(users[0]->selectedDevice(), *codec);
}

bool AudioOutControlCenter::canUseDigitalAudioOut(const AudioDevicePtr& device, DigitalAudioCodec codec) const {
    int total = 0;
    for (auto& user : liveUsers()) total += user->audioUnitCount();
    if (total != 1) return false;
    AudioDevicePtr target = device ? device : deviceManager_->systemDefaultDevice();
    if (!target) return false;
    auto codecs = target->supportedDAOCodecs();
    return std::find(codecs.begin(), codecs.end(), codec) != codecs.end() && target->supportsDAO();
}

void AudioOutControlCenter::waitUntilIdle() {
    while (waitingCount_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue_->sync([] {});
}

}  // namespace tavren
