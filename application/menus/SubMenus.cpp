/*
 * Keeps the submenus of the main menu (audio, media, playback, playlist) in step with the player
 * in the main player window and with the user's settings. A change arrives as a key-value
 * observation, a notification or a direct call, and setNeedsUpdate adds its bits to updateMasks_
 * on the main thread. If the menu is the open one, applyUpdates follows on the main queue; it
 * walks refreshOrder and hands the pending steps to the subclass's refresh, which rebuilds titles,
 * check marks and entries. Callbacks hold the menu weakly, so a pending one does not keep a closed
 * menu alive.
 */
#include "application/menus/SubMenus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/ApplicationServices.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "platform/graphics/TextAttributes.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/ValueExtensions.h"
#include "application/foundation/Settings.h"
#include "application/foundation/Shortcut.h"
#include "application/media/EQPresets.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MainMenu.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/TrackItems.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/URLMenuItems.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using platform::DispatchQueue;
using platform::MenuItem;

// ---- ObservationToken

ObservationToken::ObservationToken(std::shared_ptr<platform::Observable> object, std::string keyPath,
                                   std::function<void()> action, bool initial)
    : object_(std::move(object)), keyPath_(std::move(keyPath)) {
    // The token's own address is the key of the registration, so a token has to stay where it was
    // built; the menus hold theirs by unique_ptr for that reason. With initial set, the
    // observation is registered with KVOptions::initial, which reports the present value as well
    // as later changes.
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)), [action = std::move(action)](const KVNotification&) { action(); },
        object_, keyPath_, initial ? platform::KVOptions::initial : platform::KVOptions::none);
}

// Removal repeats the observer address, object and key path given at registration. object_ is a
// shared pointer, so the observed object is still there at this point even if nobody else holds
// it.
ObservationToken::~ObservationToken() {
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), object_.get(), keyPath_);
}

// ---- MainMenuSubMenu

MainMenuSubMenu::MainMenuSubMenu(std::string title, std::string name) : Menu(std::move(title)), name_(std::move(name)) {}

MainMenuSubMenu::~MainMenuSubMenu() = default;

// Destroying the tokens is what unregisters them. Observations of settings are kept in a separate
// list by the subclasses and survive this.
void MainMenuSubMenu::stopObserving() { playerObservations_.clear(); }

// Closing one submenu is often followed by opening its neighbour, so the controls are hidden a
// second later and only if no submenu is current by then. The menu may be gone when the block
// runs, hence the weak pointer.
void MainMenuSubMenu::submenuDidClose() {
    DispatchQueue::main()->asyncAfter(1.0, [weak = weakSelf()] {
        auto menu = weak.lock();
        if (!menu) return;
        if (auto main = menu->mainMenu(); main && main->currentSubmenu()) return;  // another submenu is open
        if (auto application = ApplicationServices::shared()) application->hideKeyPlayerWindowControls(0);
    });
}

// shared_from_this needs a shared_ptr that already owns the menu, so this cannot be called from a
// constructor: it would throw std::bad_weak_ptr. The observers are therefore set up in
// awakeFromNib, startObserving and submenuWillOpen.
std::weak_ptr<MainMenuSubMenu> MainMenuSubMenu::weakSelf() {
    return std::static_pointer_cast<MainMenuSubMenu>(shared_from_this());
}

// Null while the menu is not attached to a parent, or when the parent is some other kind of menu.
std::shared_ptr<MainMenu> MainMenuSubMenu::mainMenu() const { return std::dynamic_pointer_cast<MainMenu>(supermenu()); }

// Looks the player up afresh on each call, so a change of main window is followed without any
// cached pointer. A missing window, document or player gives null, and callers have to expect
// that.
std::shared_ptr<Player> MainMenuSubMenu::mainPlayer() {
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    return document ? document->player() : nullptr;
}

// May be called from any thread; off the main thread it queues itself there and returns before the
// bits are set. Bits of a menu that is not open just accumulate until applyUpdates runs.
void MainMenuSubMenu::setNeedsUpdate(uint64_t bits) {
    if (!DispatchQueue::isMainThread()) {
        // The bits are only ever touched on the main thread: the OR waits for it instead of racing the refresh.
        DispatchQueue::main()->async([weak = weakSelf(), bits] {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
        });
        return;
    }
    updateMasks_ |= bits;
    auto main = mainMenu();
    if (main && main->currentSubmenu().get() == this) {
        // Queued rather than called directly, because a refresh may itself raise bits and would
        // otherwise re-enter applyUpdates. Several changes before the block runs are served by one
        // pass; the later blocks find the mask already cleared.
        DispatchQueue::main()->async([weak = weakSelf()] {
            if (auto menu = weak.lock()) menu->applyUpdates();
        });
    }
}

// The default order serves bits 0 to 31 singly, lowest first. A subclass overrides it when one
// step depends on another or when two bits share a step.
std::vector<uint64_t> MainMenuSubMenu::refreshOrder() const {
    std::vector<uint64_t> order;
    for (int i = 0; i < 32; ++i) order.push_back(uint64_t(1) << i);
    return order;
}

// The bits stay set for the whole loop and are cleared together after it. A refresh can therefore
// see what else is pending, and a bit it raises for a later step is served in the same pass. It
// must not raise a bit for an earlier step, which would be cleared here without being served.
void MainMenuSubMenu::applyUpdates() {
    for (uint64_t bit : refreshOrder()) {
        // An entry of the order may combine bits, and one of them being set is enough to run it.
        // With an order entry of 0x3 and a mask of 0x2, refresh receives 0x3 and not 0x2, so its
        // switch has to name the combined value.
        if (!(updateMasks_ & bit)) continue;
        ++refreshes_[bit];
        refresh(bit);
    }
    if (updateMasks_ & allBits) updateMasks_ &= ~allBits;
    didApplyUpdates();
}

// Counts are kept under the entry of refreshOrder, so a combined step has to be asked for by its
// combined value. A step that has not run yet gives 0, and find avoids inserting a key for it.
int MainMenuSubMenu::refreshCount(uint64_t bit) const {
    auto it = refreshes_.find(bit);
    return it == refreshes_.end() ? 0 : it->second;
}

// The tokens are appended and live until stopObserving, so two calls with the same key path and no
// stop between them register twice. A null player is accepted and observes nothing.
void MainMenuSubMenu::observePlayer(const std::shared_ptr<Player>& player, const std::string& keyPath, uint64_t bits) {
    if (!player) return;
    playerObservations_.push_back(std::make_unique<ObservationToken>(player, keyPath, [weak = weakSelf(), bits] {
        // Called on the thread that changed the value: setNeedsUpdate hops to the main queue.
        if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
    }));
}

// ---- MediaTypeSubMenu

MediaTypeSubMenu::MediaTypeSubMenu(std::string title, std::string name, MediaType type)
    : MainMenuSubMenu(std::move(title), std::move(name)), type_(type) {}

// Serves the plain media type menus, whose single refresh step is the track list. AudioMenu
// overrides this and calls updateTrackItems itself.
void MediaTypeSubMenu::refresh(uint64_t bit) {
    if (bit == tracksBit) updateTrackItems();
}

// Relies on the layout of the menu: item 0 is the heading, the tracks follow, and the first
// separator ends them. What comes after that separator is left alone.
void MediaTypeSubMenu::updateTrackItems() {
    if (numberOfItems() == 0) return;
    itemAt(0)->setTitle(localized("{Shared} > Tracks", "MainMenu"));
    long separator = 1;
    while (separator < numberOfItems() && !itemAt(separator)->isSeparatorItem()) ++separator;
    // With a heading, two tracks and a separator, separator is 3 and items 2 and 1 are removed.
    // Going downwards keeps the remaining indexes valid. A menu without a separator loses
    // everything below its heading.
    for (long i = separator - 1; i >= 1; --i) removeItemAt(i);
    long index = 1;
    auto player = mainPlayer();
    auto media = player ? player->media() : nullptr;
    if (media) insertMediaTrackItems(*this, type_, false, media, media, index, MainMenu::menuTextStyles());
    // index moves on as tracks are inserted, so if it is still 1 nothing was added, either for
    // want of media or of tracks. A placeholder then fills the section.
    if (index == 1) {
        auto none = MenuItem::make("(" + localized("State > None") + ")", "", "");
        none->setTag(0);
        insertItem(none, 1);
    }
}

// ---- AudioMenu

AudioMenu::AudioMenu() : MediaTypeSubMenu(localized("wLm-hs-q6p.title", "MainMenu"), "audio", MediaType::audio) {}

// The notification centre and the device manager hold callbacks registered by token, which do not
// go away with the members, so they are removed by hand. The settings observations unregister
// through their own destructors.
AudioMenu::~AudioMenu() {
    if (presetsToken_) platform::NotificationCenter::defaultCenter().removeObserver(presetsToken_);
    unfollowDeviceManager();
}

// Called at several points because the shared manager may be missing at first or be replaced
// later. Following the same manager again does nothing, so repeated calls do not pile up
// observers.
void AudioMenu::followDeviceManager() {
    auto manager = AudioDeviceManager::sharedManager();
    if (!manager || manager == deviceManager_.lock()) return;
    // This has to come before deviceManager_ is overwritten, since the tokens held belong to the
    // manager it still points to.
    unfollowDeviceManager();
    deviceManager_ = manager;
    // Plugging, unplugging and a new system default rebuild the device list and retitle the item.
    auto mark = [weak = weakSelf()] {
        if (auto menu = weak.lock()) menu->setNeedsUpdate(UpdateMask::device | UpdateMask::devices);
    };
    devicesToken_ = manager->addDevicesObserver(mark);
    defaultDeviceToken_ = manager->addDefaultDeviceObserver(mark);
    // Devices may have changed while no manager, or another one, was being followed, so the list
    // and the title are marked without waiting for a callback.
    setNeedsUpdate(UpdateMask::device | UpdateMask::devices);
}

// A token means something only to the manager that issued it. If that manager has already been
// destroyed there is nothing to remove from, and the tokens are just reset to 0, which stands for
// no observer.
void AudioMenu::unfollowDeviceManager() {
    if (auto manager = deviceManager_.lock()) {
        if (devicesToken_) manager->removeDevicesObserver(devicesToken_);
        if (defaultDeviceToken_) manager->removeDefaultDeviceObserver(defaultDeviceToken_);
    }
    devicesToken_ = defaultDeviceToken_ = 0;
    deviceManager_.reset();
}

// Gives the menu another chance to find a manager that was created or replaced after the last
// attempt.
void AudioMenu::submenuWillOpen() { followDeviceManager(); }

// Sets up what lasts as long as the menu: fixed titles, the preset notification and the settings
// observations. These do not depend on the player and so are not repeated in startObserving. The
// settings are observed without an initial call, so they raise bits on a change and not at
// registration.
void AudioMenu::awakeFromNib() {
    if (auto item = selectNextTrackMenuItem.lock()) item->setTitle(localized("{Shared} > Select Next Track", "MainMenu"));
    if (auto item = selectPreviousTrackMenuItem.lock())
        item->setTitle(localized("{Shared} > Select Previous Track", "MainMenu"));
    auto weak = weakSelf();
    presetsToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        AudioEQPresetsDidChangeNotification, nullptr, [weak](const platform::Notification&) {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(UpdateMask::equalizerPresets);
        });
    auto defaults = platform::UserDefaults::standard();
    // Builds the callback for a given set of bits, capturing the menu weakly so that the
    // observation does not own the menu that owns it.
    auto mark = [weak](uint64_t bits) {
        return [weak, bits] {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
        };
    };
    settingsObservations_.push_back(std::make_unique<ObservationToken>(defaults, "Tavren_volume", mark(UpdateMask::volume)));
    settingsObservations_.push_back(std::make_unique<ObservationToken>(defaults, "Tavren_muted", mark(UpdateMask::mute)));
    settingsObservations_.push_back(std::make_unique<ObservationToken>(defaults, "Tavren_defaultAudioDeviceIdentifier",
                                                                       mark(UpdateMask::device)));
    followDeviceManager();
}

// Follows the values that belong to the main player at this moment. A different main player needs
// stopObserving and then another call, because the tokens stay tied to the player they were made
// with.
void AudioMenu::startObserving() {
    followDeviceManager();
    auto player = mainPlayer();
    // The equalizer appears both in the title of the item and as a check mark in its submenu, so a
    // change marks both steps.
    observePlayer(player, "audioEQ", UpdateMask::equalizer | UpdateMask::equalizerPresets);
    observePlayer(player, "audioDelay", UpdateMask::sync);
    observePlayer(player, "audioDevice", UpdateMask::device | UpdateMask::devices);
}

// mute has to come before volume, because the mute step raises the volume bit and counts on it
// being served later in the same pass.
std::vector<uint64_t> AudioMenu::refreshOrder() const {
    std::vector<uint64_t> order{UpdateMask::tracks, UpdateMask::equalizer, UpdateMask::equalizerPresets,
                                UpdateMask::sync,   UpdateMask::device,    UpdateMask::devices,
                                UpdateMask::mute,   UpdateMask::volume};
    return order;
}

// Steps that replace the entries of a submenu also set the check marks again, since new entries
// come without the state of the old ones.
void AudioMenu::refresh(uint64_t bit) {
    switch (bit) {
    case UpdateMask::tracks: updateTrackItems(); break;
    case UpdateMask::equalizer:
        updateEqualizerItem();
        markEqualizerItems();
        break;
    case UpdateMask::equalizerPresets:
        updateEqualizerPresets();
        markEqualizerItems();
        break;
    case UpdateMask::sync: updateSyncItem(); break;
    case UpdateMask::device: updateDeviceItem(); break;
    // The order matters here: the entries are built, the one in use is marked, and then
    // updateDeviceItem reads the title of the marked entry. Retitling earlier would show the
    // device of the old list or none.
    case UpdateMask::devices:
        if (auto item = deviceMenuItem.lock()) {
            if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
            item->submenu()->removeAllItems();
            for (auto& entry : makeAudioDeviceMenuItems(MainMenu::menuStaticTextStyles(), "changeAudioDevice:"))
                item->submenu()->addItem(entry);
            auto player = mainPlayer();
            markAudioDeviceItem(*item->submenu(), player ? player->audioDevice() : nullptr);
        }
        updateDeviceItem();
        break;
    // The volume title carries the muted suffix, so a change of mute has to rewrite it too.
    case UpdateMask::mute:
        updateMuteItem();
        setNeedsUpdate(UpdateMask::volume);
        break;
    case UpdateMask::volume: updateVolumeItem(); break;
    default: break;
    }
}

// The emboxed style makes a delay other than zero stand out; a delay of 0 and the lack of media
// use the plain boxed style. Without media the value stays empty instead of showing a zero delay.
void AudioMenu::updateSyncItem() {
    auto item = syncMenuItem.lock();
    if (!item) return;
    auto player = mainPlayer();
    std::string value;
    bool neutral = true;
    if (player && player->media()) {
        const double delay = player->audioDelay();
        value = delayValueText(delay);
        neutral = delay == 0;
    }
    const auto& styles = neutral ? MainMenu::menuBoxedTextStyles() : MainMenu::menuEmboxedTextStyles();
    item->setTitle(localized("nlw-bs-4xB.title", "MainMenu") + "  " + value);
    item->setAttributedTitle(makeAttributedTitle({localized("nlw-bs-4xB.title", "MainMenu") + "  ", value}, styles));
}

// Tells three cases apart: no media leaves the value empty, media without an equalizer shows Off,
// and an active equalizer shows its name in the emboxed style.
void AudioMenu::updateEqualizerItem() {
    auto item = audioEQMenuItem.lock();
    if (!item) return;
    auto player = mainPlayer();
    std::string value;
    bool neutral = true;
    if (player && player->media()) {
        auto impl = player->impl();
        auto eq = impl ? impl->audioEQ() : std::nullopt;
        if (eq) {
            value = equalizerDisplayName(eq->name);
            neutral = false;
        } else {
            value = localized("State > Off");
        }
    }
    const std::string label = localized("3HM-iA-90J.title", "MainMenu") + "  ";
    item->setTitle(label + value);
    item->setAttributedTitle(makeAttributedTitle(
        {label, value}, neutral ? MainMenu::menuBoxedTextStyles() : MainMenu::menuEmboxedTextStyles()));
}

// The submenu is created on first use and its entries are replaced on every call. The user's
// shortcuts sit on the entries, so they have to be applied again after each rebuild.
void AudioMenu::updateEqualizerPresets() {
    auto item = audioEQMenuItem.lock();
    if (!item) return;
    if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
    auto& menu = *item->submenu();
    menu.removeAllItems();
    auto window = menusMainPlayerWindow();
    for (auto& entry : makeAudioEQMenu(window ? window->document() : nullptr)) menu.addItem(entry);
    MainMenu::applyUserShortcuts(menu);
}

// Matches the id of the active equalizer against the entries' tags: with id 3, the preset entry
// tagged 3 is checked and the other presets are cleared. Entries with a different action keep
// their state. Without an equalizer, current stays at -1.
void AudioMenu::markEqualizerItems() {
    auto item = audioEQMenuItem.lock();
    if (!item || !item->submenu()) return;
    long current = -1;
    if (auto player = mainPlayer()) {
        if (auto impl = player->impl())
            if (auto eq = impl->audioEQ()) current = long(eq->id);
    }
    for (auto& entry : item->submenu()->items())
        if (entry->action() == "changeAudioEQ:") entry->setState(entry->tag() == current ? 1 : 0);
}

// The value comes from the checked entry of the submenu and not from the device, so the title and
// the list use the same wording. It is empty until the devices step has built and marked the list.
void AudioMenu::updateDeviceItem() {
    auto item = deviceMenuItem.lock();
    if (!item) return;
    auto player = mainPlayer();
    std::string value;
    bool atDefault = true;
    if (player && player->media()) {
        auto device = player->audioDevice();
        const std::string preferred =
            platform::UserDefaults::standard()->string("Tavren_defaultAudioDeviceIdentifier").value_or("");
        // A preferred device in the settings decides alone: with "A" preferred, a player on "A"
        // counts as default, while one on "B" or without a device does not. With no preference the
        // device is compared with the system default, and a player without a device counts as
        // being at the default.
        if (!preferred.empty()) {
            // A device without an identifier is never the preferred one.
            atDefault = device && !device->identifier().empty() && device->identifier() == preferred;
        } else if (device) {
            auto manager = AudioDeviceManager::sharedManager();
            auto systemDefault = manager ? manager->systemDefaultDevice() : nullptr;
            atDefault = systemDefault && device == systemDefault;
        }
        if (item->submenu())
            for (auto& entry : item->submenu()->items())
                if (entry->state() == 1) {
                    value = entry->title();
                    break;
                }
    }
    const std::string label = localized("E4x-2t-BJQ.title", "MainMenu") + "  ";
    item->setTitle(label + value);
    item->setAttributedTitle(makeAttributedTitle(
        {label, value}, atDefault ? MainMenu::menuBoxedTextStyles() : MainMenu::menuEmboxedTextStyles()));
}

void AudioMenu::updateVolumeItem() {
    auto item = volumeMenuItem.lock();
    if (!item) return;
    auto defaults = platform::UserDefaults::standard();
    // A setting that was never stored means full volume, 1.0. Asking for the object first keeps
    // that case apart from a stored volume of 0.
    const float volume = defaults->object("Tavren_volume") ? float(defaults->doubleValue("Tavren_volume")) : 1.0f;
    const std::string value = volumeValueText(volume);
    const std::string label = localized("xcX-AJ-BmL.title", "MainMenu") + "  ";
    std::vector<std::string> parts{label, value};
    std::vector<TextStyle> styles = MainMenu::menuBoxedTextStyles();
    // The suffix is a third part and gets a third style, the second of the emboxed set, so it
    // stands out while the label and volume keep the boxed look. The size test guards the read of
    // that second style.
    if (defaults->boolValue("Tavren_muted")) {
        parts.push_back(" " + localized("State > Muted"));
        const auto& emboxed = MainMenu::menuEmboxedTextStyles();
        if (emboxed.size() > 1) styles.push_back(emboxed[1]);
    }
    // The plain title is joined from the same parts as the attributed one, so the two cannot drift
    // apart.
    std::string plainTitle;
    for (auto& part : parts) plainTitle += part;
    item->setTitle(plainTitle);
    item->setAttributedTitle(makeAttributedTitle(parts, styles));
}

// The title names what choosing the item will do, so it reads Unmute while the sound is muted.
void AudioMenu::updateMuteItem() {
    if (auto item = muteMenuItem.lock())
        item->setTitle(localized(platform::UserDefaults::standard()->boolValue("Tavren_muted") ? "Audio > Unmute" : "Audio > Mute",
                                 "MainMenu"));
}

// ---- MediaMenu

MediaMenu::MediaMenu() : MainMenuSubMenu(localized("UqO-xH-EGD.title", "MainMenu"), "media") {}

void MediaMenu::refresh(uint64_t bit) {
    if (bit == 0x1) updateItems();
}

// Rebuilds the list of files and tracks between the title at item 0 and the last four items, which
// are fixed. Adding or removing a fixed item at the end of this menu means changing the 5 here as
// well.
void MediaMenu::updateItems() {
    const long n = numberOfItems();
    if (n < 5) return;
    // With 10 items, those at 5 down to 1 are removed, leaving item 0 and the last four. With
    // exactly 5 the loop does not run.
    for (long i = n - 5; i >= 1; --i) removeItemAt(i);
    long index = 1;
    std::string title = "(" + localized("State > None") + ")";
    auto player = mainPlayer();
    auto media = player ? player->media() : nullptr;
    auto resources = media ? media->resources() : nullptr;
    if (media && resources && !resources->empty()) {
        // The first resource is taken as the main file; the others are compared with its URL to
        // find the external ones.
        const platform::URL mainURL = resources->front().url;
        // A file's header: a file or a server's file by its name (an external one relative to the main file), any
        // other address whole.
        auto insertHeader = [&](const platform::URL& url, const std::optional<platform::URL>& companion) {
            // A separator goes in front of each file's header, so the files stay visibly apart.
            // index is captured by reference and points to the next free place after every
            // insertion.
            insertItem(MenuItem::separator(), index++);
            const bool local = url.isFileURL() || url.scheme() == "tavren-internal";
            const std::string name = !local             ? url.absoluteString()
                                     : url == mainURL   ? trackTitle(url, std::nullopt, nullptr)
                                                        : trackTitle(url, companion, media);
            auto header = MenuItem::make(name, "", "");
            header->setTag(0);
            header->setAttributedTitle(makeAttributedTitle({name + "  ", ""}, MainMenu::menuStaticTextStyles()));
            header->setKeyEquivalentModifierMask(0);
            header->setImage(fileIcon(url));
            header->setSubmenu(makeURLMenuItems(media, url, true, MainMenu::menuTextStyles()));
            insertItem(header, index++);
        };
        // insertTrackItems reports how many items it added, and index moves on by that number
        // because a track may take more than one. Null tracks and tracks without an id are passed
        // over.
        auto insertTracks = [&](const std::vector<std::shared_ptr<Track>>& tracks) {
            for (const auto& track : tracks)
                if (track && track->id()) index += insertTrackItems(*this, track, std::nullopt, MainMenu::menuTextStyles(), index);
        };
        // The main file is listed with its tracks only.
        if (auto tracks = media->tracksForURL(mainURL); !tracks.empty()) {
            insertHeader(mainURL, std::nullopt);
            insertTracks(tracks);
        }
        // Collects the other files without duplicates, in order of first appearance: main, a, b, a
        // gives a, b. A file that supplies several resources thus gets one header.
        std::vector<platform::URL> external;
        for (const auto& resource : *resources)
            if (!(resource.url == mainURL) && std::find(external.begin(), external.end(), resource.url) == external.end())
                external.push_back(resource.url);
        for (const auto& url : external) {
            insertHeader(url, media->counterpartURL(url));
            auto tracks = media->tracksForURL(url);
            insertTracks(tracks);
            // An external file keeps its header even with no tracks, and this line explains the
            // empty section. The main file without tracks is left out altogether.
            if (tracks.empty()) {
                auto none = MenuItem::make("(" + localized("State > No track") + ")", "", "");
                none->setTag(0);
                insertItem(none, index++);
            }
        }
        title = nonEmptyTitle(media->title());
    }
    // title still holds the None text here when there is no media or it has no resources, so the
    // heading does not keep the name of the previous file.
    if (numberOfItems() > 0) {
        itemAt(0)->setTitle(title);
        itemAt(0)->setAttributedTitle(
            makeAttributedTitle({title + "  ", ""}, MainMenu::menuStaticTextStyles(), platform::TextAlignment::center));
    }
}

// ---- PlaybackMenu

PlaybackMenu::PlaybackMenu() : MainMenuSubMenu(localized("Playback", "MainMenu"), "playback") {}

// The player is held weakly: if it has already gone, its time observer needs no removal.
PlaybackMenu::~PlaybackMenu() {
    if (rangeToken_) platform::NotificationCenter::defaultCenter().removeObserver(rangeToken_);
    if (auto player = timeObserverPlayer_.lock(); player && timeObserver_) player->removePeriodicTimeObserver(timeObserver_);
}

// These observations last as long as the menu, unlike those of the player. The bit is copied into
// each callback because the bits array is local and ends with this method.
void PlaybackMenu::awakeFromNib() {
    auto weak = weakSelf();
    const uint64_t bits[] = {UpdateMask::seekInterval0, UpdateMask::seekInterval1, UpdateMask::seekInterval2};
    for (int i = 0; i < 3; ++i)
        settingsObservations_.push_back(std::make_unique<ObservationToken>(
            platform::UserDefaults::standard(), "Tavren_seekInterval" + std::to_string(i), [weak, bit = bits[i]] {
                if (auto menu = weak.lock()) menu->setNeedsUpdate(bit);
            }));
}

// The observations here are registered without an initial call, so the matching bits are raised by
// hand to bring the items up to date with a new document. Without a document nothing is registered
// or marked.
void PlaybackMenu::startObserving() {
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    if (!document) return;
    // The token is about to be overwritten; without this removal the previous document's
    // registration would stay behind with no token left to remove it.
    if (rangeToken_) platform::NotificationCenter::defaultCenter().removeObserver(rangeToken_);
    // The document announces every change of its repeat range (set, moved, reset) on the main thread.
    rangeToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        Document::repeatRangeDidChangeNotification, document, [weak = weakSelf()](const platform::Notification&) {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(UpdateMask::rangeRepeat);
        });
    setNeedsUpdate(UpdateMask::rangeRepeat);
    auto player = document->player();
    observePlayer(player, "playSpeed", UpdateMask::playSpeed);
    observePlayer(player, "isPlaying", UpdateMask::play);
    setNeedsUpdate(UpdateMask::playSpeed | UpdateMask::play);
}

// Resetting the token keeps the destructor and the next startObserving from removing the same
// registration again.
void PlaybackMenu::stopObserving() {
    if (rangeToken_) platform::NotificationCenter::defaultCenter().removeObserver(rangeToken_);
    rangeToken_ = {};
    MainMenuSubMenu::stopObserving();
}

// Chooses whether times are shown with hours, for the time line and for the chapter and bookmark
// lists. The choice is made here once per media, so it has to run before those items are refreshed
// for the new media.
void PlaybackMenu::playerMediaDidChange() {
    auto player = mainPlayer();
    auto media = player ? player->media() : nullptr;
    auto impl = media ? media->impl() : nullptr;
    if (!impl) return;
    const double duration = impl->duration();
    // Remote media with a duration of 0 counts as live. It gets the hours format since its length
    // is unknown, as does a duration from 3600 seconds up: 5400 shows hours, 3599 does not. When
    // the media has no impl, the previous choice stays.
    const bool live = media->remoteInfo().has_value() && duration == 0;
    playTimeStringOptions_ = live || (std::isfinite(duration) && std::fabs(duration) >= 3600)
                                 ? TimeStringOptions{TimeStringOptions::hours}
                                 : TimeStringOptions{};
}

void PlaybackMenu::submenuWillOpen() {
    // The time line tells the time of the opening at once (paused, no periodic call would come to mend it).
    updatePlayTimeItem();
    auto player = mainPlayer();
    if (!player) return;
    // Removes the observer of an earlier opening before its handle is overwritten, even if the
    // main player has changed since then.
    if (auto old = timeObserverPlayer_.lock(); old && timeObserver_) old->removePeriodicTimeObserver(timeObserver_);
    std::weak_ptr<MainMenuSubMenu> weak = weakSelf();
    timeObserver_ = player->addPeriodicTimeObserver(1.0, DispatchQueue::main(), [weak](Time) {
        if (auto menu = std::static_pointer_cast<PlaybackMenu>(weak.lock())) menu->updatePlayTimeItem();
    });
    timeObserverPlayer_ = player;
}

// Ends the periodic updates, which are needed only while the time line can be seen. The base class
// then schedules the hiding of the window's controls.
void PlaybackMenu::submenuDidClose() {
    if (auto player = timeObserverPlayer_.lock(); player && timeObserver_) player->removePeriodicTimeObserver(timeObserver_);
    timeObserver_.reset();
    timeObserverPlayer_.reset();
    MainMenuSubMenu::submenuDidClose();
}

std::vector<uint64_t> PlaybackMenu::refreshOrder() const {
    // The play time and the frame rate share one step.
    return {UpdateMask::playTime | UpdateMask::frameRate, UpdateMask::play, UpdateMask::seekInterval0,
            UpdateMask::seekInterval1, UpdateMask::seekInterval2, UpdateMask::chapters, UpdateMask::bookmarks,
            UpdateMask::rangeRepeat, UpdateMask::playSpeed};
}

void PlaybackMenu::refresh(uint64_t bit) {
    switch (bit) {
    // applyUpdates passes the entry of refreshOrder as it stands, so this case has to be the same
    // combination of bits as there. A separate case for playTime or frameRate would not be
    // reached.
    case UpdateMask::playTime | UpdateMask::frameRate: updatePlayTimeItem(); break;
    case UpdateMask::play: updatePlayItem(); break;
    case UpdateMask::seekInterval0: updateSeekItems(0); break;
    case UpdateMask::seekInterval1: updateSeekItems(1); break;
    case UpdateMask::seekInterval2: updateSeekItems(2); break;
    case UpdateMask::chapters: updateChaptersItem(); break;
    case UpdateMask::bookmarks: updateBookmarksItem(); break;
    case UpdateMask::rangeRepeat: updateRangeRepeatItem(); break;
    case UpdateMask::playSpeed: updatePlaySpeedItem(); break;
    default: break;
    }
}

namespace {

// Writes the title twice, plain and styled, with the same text. The plain one is also used to name
// submenus made later. emboxed is meant for a value that departs from the normal state.
void valueTitle(platform::MenuItem& item, const std::string& nameKey, const std::string& value, bool emboxed) {
    const std::string label = localized(nameKey, "MainMenu") + "  ";
    item.setTitle(label + value);
    item.setAttributedTitle(
        makeAttributedTitle({label, value}, emboxed ? MainMenu::menuEmboxedTextStyles() : MainMenu::menuBoxedTextStyles()));
}

std::shared_ptr<Document> mainDocument() {
    auto window = menusMainPlayerWindow();
    return window ? window->document() : nullptr;
}

// Whether the document's AirPlay session is live: play, pause, seeks and the time then belong to the route.
bool isAirPlayLive(const Document& document) {
    // The hook may not be installed, in which case the document counts as playing locally.
    const auto& hooks = documentHooks();
    return hooks.isAirPlayActive && hooks.isAirPlayActive(document);
}

}  // namespace

// The line shows N/A unless the window's outlet is a PlayerLayer whose video has a track. The time
// is taken from the document and not the player, so it follows the route during AirPlay.
void PlaybackMenu::updatePlayTimeItem() {
    auto item = playTimeMenuItem.lock();
    if (!item) return;
    std::string text = localized("State > N/A");
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    auto layer = window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr;
    auto track = layer ? layer->video()->track() : nullptr;
    if (document && track) {
        const double time = document->routedCurrentTime();
        const float fps = document->player()->fps(track);
        char buffer[128];
        // The rate is rounded to one decimal, so 23.976 reads 24.0 fps. A rate that is not finite
        // is written as 0.0.
        platform::cSnprintf(buffer, sizeof buffer, "%s (%.1f fps)", Time(time).string(playTimeStringOptions_).c_str(),
                      std::isfinite(fps) ? double(fps) : 0.0);
        text = buffer;
    }
    item->setTitle(text);
    item->setAttributedTitle(
        makeAttributedTitle({text + "  ", ""}, MainMenu::menuDigitTextStyles(), platform::TextAlignment::center));
}

void PlaybackMenu::updatePlayItem() {
    auto item = playItem.lock();
    if (!item) return;
    auto document = mainDocument();
    // While AirPlay plays, the route's state is the document's own; the local player stays paused.
    const bool playing = document && (isAirPlayLive(*document) ? document->isPlaying() : document->player()->isPlaying());
    // Names the action and not the state: while playing, the item offers Pause.
    item->setTitle(localized(playing ? "Playback > Pause" : "Playback > Play", "MainMenu"));
}

// One stored interval serves a pair of items, backward and forward. The index picks both the
// setting and the items, so index 1 reads Tavren_seekInterval1. Values outside 0 to 2 would run
// past the three items and are turned away.
void PlaybackMenu::updateSeekItems(int index) {
    if (index < 0 || index > 2) return;
    const int64_t seconds = platform::UserDefaults::standard()->integer("Tavren_seekInterval" + std::to_string(index));
    if (auto item = seekBackwardMenuItems[index].lock())
        item->setTitle(localizedFormat("Playback > Backward %ld sec.", {seconds}, "MainMenu"));
    if (auto item = seekForwardMenuItems[index].lock())
        item->setTitle(localizedFormat("Playback > Forward %ld sec.", {seconds}, "MainMenu"));
}

// The count is left empty when there is no media, whereas media without chapters shows a count of
// zero.
void PlaybackMenu::updateChaptersItem() {
    auto item = chaptersMenuItem.lock();
    if (!item) return;
    auto document = mainDocument();
    auto media = document ? document->player()->media() : nullptr;
    auto impl = media ? media->impl() : nullptr;
    std::vector<Chapter> chapters;
    std::string value;
    if (impl) {
        chapters = impl->chapters();
        value = itemCountText(int64_t(chapters.size()), false);
    }
    valueTitle(*item, "BcL-zM-Y08.title", value, false);
    if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
    auto& submenu = *item->submenu();
    submenu.removeAllItems();
    // Passes on the hours choice from playerMediaDidChange and not the real length: a film of 5400
    // seconds gives 3600 here, a clip of ten minutes gives 0.
    const double duration = playTimeStringOptions_.contains(TimeStringOptions::hours) ? 3600 : 0;
    for (auto& entry : makeChapterMenuItems(chapters, duration, MainMenu::menuTextStyles(), "seekToChapter:")) submenu.addItem(entry);
    if (chapters.empty()) {
        auto none = MenuItem::make("(" + localized("State > None") + ")", "", "");
        none->setEnabled(false);
        submenu.addItem(none);
    }
}

void PlaybackMenu::updateBookmarksItem() {
    auto item = bookmarksMenuItem.lock();
    if (!item) return;
    auto document = mainDocument();
    std::vector<Chapter> bookmarks = document ? document->bookmarks() : std::vector<Chapter>{};
    std::string value;
    // Bookmarks belong to the document and are listed even without media, but the count in the
    // title waits until media is there.
    if (document && document->player()->media())
        value = itemCountText(int64_t(bookmarks.size()), false);
    valueTitle(*item, "Q4U-9c-1OQ.title", value, false);
    if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
    auto& submenu = *item->submenu();
    submenu.removeAllItems();
    const double duration = playTimeStringOptions_.contains(TimeStringOptions::hours) ? 3600 : 0;
    for (auto& entry : makeChapterMenuItems(bookmarks, duration, MainMenu::menuTextStyles(), "seekToBookmark:")) submenu.addItem(entry);
    if (bookmarks.empty()) {
        auto none = MenuItem::make("(" + localized("State > None") + ")", "", "");
        none->setEnabled(false);
        submenu.addItem(none);
    }
    // The commands go through the same removeAllItems as the bookmarks, so they are added again
    // each time, and their shortcuts are put back at the end for the same reason.
    submenu.addItem(MenuItem::separator());
    submenu.addItem(localized("Playback > Add Bookmark…", "MainMenu"), "addBookmark:", "")->setKeyEquivalentModifierMask(0);
    submenu.addItem(localized("Playback > Edit Bookmarks…", "MainMenu"), "editBookmarks:", "")->setKeyEquivalentModifierMask(0);
    MainMenu::applyUserShortcuts(submenu);
}

// The state is left empty without media. During AirPlay the item is disabled, because the time
// then belongs to the route and not to the local player.
void PlaybackMenu::updateRangeRepeatItem() {
    auto item = rangeRepeatMenuItem.lock();
    if (!item) return;
    auto document = mainDocument();
    std::string value;
    bool on = false;
    if (document && document->player()->media()) {
        on = document->repeatRange().has_value();
        value = localized(on ? "State > On" : "State > Off");
    }
    valueTitle(*item, "v9I-WI-W2V.title", value, on);
    item->setEnabled(!(document && isAirPlayLive(*document)));
}

// During AirPlay the speed is shown as 1 and cannot be changed from here. The submenu is built in
// that case too, and without media it is built for speed 1.
void PlaybackMenu::updatePlaySpeedItem() {
    auto item = speedMenuItem.lock();
    if (!item) return;
    auto document = mainDocument();
    auto media = document ? document->player()->media() : nullptr;
    float speed = 1.0f;
    std::string value;
    bool emboxed = false;
    const bool airPlay = document && isAirPlayLive(*document);
    if (media) {
        speed = airPlay ? 1.0f : document->player()->playSpeed();
        auto impl = media->impl();
        auto preferred = impl ? impl->preferredRate() : std::nullopt;
        // The value stands out when the speed differs from the media's preferred rate: 1.5 against
        // a preferred 1.0 is emboxed, 1.0 is not. Media without a preferred rate is emboxed at any
        // speed.
        emboxed = !preferred || *preferred != speed;
        // A speed that is not finite or reaches a million in size gets an empty value instead of a
        // title.
        value = std::isfinite(speed) && std::fabs(speed) < 1e6 ? playSpeedTitle(speed) : std::string();
    }
    valueTitle(*item, "PAy-Nu-Gb7.title", value, emboxed);
    item->setEnabled(!airPlay);
    if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
    auto& submenu = *item->submenu();
    submenu.removeAllItems();
    for (auto& entry : makePlaySpeedMenuItems(speed)) submenu.addItem(entry);
}

// ---- PlaylistMenu

PlaylistMenu::PlaylistMenu() : MainMenuSubMenu(localized("0NE-cK-yVd.title", "MainMenu"), "playlist") {}

// The observations are registered with an initial call, so the bits are raised at once and no
// separate setNeedsUpdate is needed as in PlaybackMenu. The tokens share the list of the player's
// observations, so stopObserving in the base class ends them.
void PlaylistMenu::startObserving() {
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    if (!document) return;
    auto weak = weakSelf();
    auto mark = [weak](uint64_t bits) {
        return [weak, bits] {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
        };
    };
    // A new current item also marks the options, because updateOptions passes that item on as the
    // target of the options menu.
    const std::pair<const char*, uint64_t> keys[] = {{"name", UpdateMask::name},
                                                     {"isShuffled", UpdateMask::shuffle},
                                                     {"repeatMode", UpdateMask::repeatMode},
                                                     {"arrangedItems", UpdateMask::items},
                                                     {"currentItem", UpdateMask::currentItem | UpdateMask::options}};
    for (const auto& [key, bits] : keys)
        playerObservations_.push_back(std::make_unique<ObservationToken>(document->playlist(), key, mark(bits), true));
}

// Returns the index of the last separator; the playlist entries begin right after it. This holds
// as long as appendEntries adds no separator of its own. Without a separator the result is -1 and
// callers leave the entries alone.
long PlaylistMenu::entriesStart() const {
    long last = -1;
    for (long i = 0; i < numberOfItems(); ++i)
        if (itemAt(i)->isSeparatorItem()) last = i;
    return last;
}

// items comes before currentItem: the rebuild checks the current entry itself, and its bit, still
// set during the pass, tells the currentItem step to do nothing.
std::vector<uint64_t> PlaylistMenu::refreshOrder() const {
    return {UpdateMask::name, UpdateMask::shuffle, UpdateMask::repeatMode, UpdateMask::options, UpdateMask::items,
            UpdateMask::currentItem};
}

void PlaylistMenu::refresh(uint64_t bit) {
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    auto playlist = document ? document->playlist() : nullptr;
    switch (bit) {
    case UpdateMask::name:
        if (auto item = nameMenuItem.lock()) {
            const std::string name = playlist ? playlist->name() : "(" + localized("State > None") + ")";
            item->setTitle(name);
            auto title = makeAttributedTitle({name + "  ", ""}, MainMenu::menuStaticTextStyles());
            platform::ParagraphStyle centred;
            centred.alignment = platform::TextAlignment::center;
            title.addAttribute(platform::TextAttribute::paragraphStyle, platform::AttributeValue(centred), title.fullRange());
            item->setAttributedTitle(title);
        }
        break;
    case UpdateMask::shuffle:
        if (auto item = shuffleMenuItem.lock()) {
            const bool on = playlist && playlist->isShuffled();
            const std::string value = playlist ? localized(on ? "State > On" : "State > Off") : "";
            valueTitle(*item, "gsD-jf-w7s.title", value, on);
            item->setState(on ? 1 : 0);
        }
        break;
    case UpdateMask::repeatMode:
        if (auto item = repeatModeMenuItem.lock()) {
            // Without a playlist the mode is -1, which matches none of the three entries below and
            // so clears all their check marks.
            const int mode = playlist ? int(playlist->repeatMode()) : -1;
            valueTitle(*item, "7zM-H9-rkB.title", playlist ? repeatModeTitle(mode) : "", mode > 0);
            // The position in this array has to equal the numeric value of the repeat mode: 0 is
            // off, 1 all, 2 one. Mode 2 checks the last entry and clears the other two.
            const std::weak_ptr<platform::MenuItem>* modes[] = {&repeatOffMenuItem, &repeatAllMenuItem, &repeatOneMenuItem};
            for (int i = 0; i < 3; ++i)
                if (auto entry = modes[i]->lock()) entry->setState(i == mode ? 1 : 0);
        }
        break;
    case UpdateMask::options: updateOptions(); break;
    case UpdateMask::items: updateEntries(); break;
    case UpdateMask::currentItem:
        // A rebuilt list marks the current item itself.
        if (!(updateMasks() & UpdateMask::items)) markCurrentItem();
        break;
    default: break;
    }
}

// Moves the check mark without rebuilding a list that may be long. An entry's tag is its position
// in arrangedItems, not in the menu, since an item may take two entries: with the third item
// current, both entries tagged 2 are checked.
void PlaylistMenu::markCurrentItem() {
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    long current = -1;
    if (document) {
        const auto& items = document->playlist()->arrangedItems();
        auto it = std::find(items.begin(), items.end(), document->playlist()->currentItem());
        if (document->playlist()->currentItem() && it != items.end()) current = long(it - items.begin());
    }
    const long start = entriesStart();
    if (start < 0) return;
    for (long i = start + 1; i < numberOfItems(); ++i) {
        auto item = itemAt(i);
        if (item->action() == "openPlaylistItem:") item->setState(item->tag() == current ? 1 : 0);
    }
}

// The options travel as std::any under string keys, so a changed type or key here has to be
// matched in makePlaylistMenu. targetItem is left out when nothing is current.
void PlaylistMenu::updateOptions() {
    auto item = optionsMenuItem.lock();
    if (!item) return;
    if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
    auto& submenu = *item->submenu();
    submenu.removeAllItems();
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    std::map<std::string, std::any> options;
    if (document) {
        options["mediaEndedAction"] = document->mediaEndedAction();
        options["playlistEndedAction"] = document->playlistEndedAction();
        options["showsExternalURLs"] = document->showsExternalURLs();
        if (auto current = document->playlist()->currentItem()) options["targetItem"] = current;
    }
    for (auto& entry : makePlaylistMenu(document ? document->playlist() : nullptr, options, MainMenu::menuBoxedTextStyles()))
        submenu.addItem(entry);
}

// Appends at the end of the menu, so the old entries have to be removed first. The tag holds the
// position in items, which is what markCurrentItem compares later.
void PlaylistMenu::appendEntries(const std::vector<MediaItemPtr>& items, const MediaItemPtr& current,
                                 bool showsExternalURLs) {
    for (size_t i = 0; i < items.size(); ++i) {
        // An item without resources has no address to take a file name from and gets the title
        // used for empty names.
        const std::string title = items[i]->resources.empty() ? nonEmptyTitle({}) : items[i]->url().lastPathComponent();
        if (showsExternalURLs) {
            // The document shows external files: one entry that lists them, with no alternate.
            auto item = MenuItem::make(title, "openPlaylistItem:", "");
            item->setAttributedTitle(makeMediaItemTitle(true, MainMenu::menuTextStyles(), *items[i]));
            item->setTag(long(i));
            item->setKeyEquivalentModifierMask(0);
            item->setState(items[i] == current ? 1 : 0);
            addItem(item);
            continue;
        }
        // The plain entry goes in first and its alternate directly after it. Both carry the same
        // tag and state, so either one stands for the same playlist item.
        for (bool alternate : {false, true}) {
            auto item = MenuItem::make(title, "openPlaylistItem:", "");
            // The plain entry marks external files by kind icons; its Option alternate lists them.
            item->setAttributedTitle(makeMediaItemTitle(alternate, MainMenu::menuTextStyles(), *items[i]));
            item->setTag(long(i));
            item->setKeyEquivalentModifierMask(alternate ? Shortcut::optionKey : 0);
            item->setAlternate(alternate);
            item->setState(items[i] == current ? 1 : 0);
            addItem(item);
        }
    }
}

// Short lists are filled at once. From deferredFillThreshold entries on, a disabled placeholder
// goes in first and the entries follow in a later turn of the main queue, so that opening the menu
// does not wait for them.
void PlaylistMenu::updateEntries() {
    const long start = entriesStart();
    if (start < 0) return;
    // Raised before anything can return early, so a fill still waiting in the queue is dropped
    // even when this rebuild ends with no document.
    ++generation_;
    while (numberOfItems() > start + 1) removeItemAt(numberOfItems() - 1);
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    if (!document) return;
    // The list is copied, so the deferred fill works with the items as they were at this rebuild
    // even if the playlist changes in the meantime.
    const auto items = document->playlist()->arrangedItems();
    const auto current = document->playlist()->currentItem();
    const bool showsExternalURLs = document->showsExternalURLs();
    if (long(items.size()) < deferredFillThreshold) {
        appendEntries(items, current, showsExternalURLs);
        return;
    }
    auto placeholder = MenuItem::make(localized("State > Loading…"), "", "");
    placeholder->setEnabled(false);
    addItem(placeholder);
    // The list follows on the main queue; a rebuild before then (a new generation) leaves this fill undone.
    DispatchQueue::main()->async([weak = weakSelf(), generation = generation_, items, current, showsExternalURLs,
                                  weakPlaceholder = std::weak_ptr<MenuItem>(placeholder)] {
        auto self = std::static_pointer_cast<PlaylistMenu>(weak.lock());
        auto placeholder = weakPlaceholder.lock();
        if (!self || !placeholder || self->generation_ != generation) return;
        // The placeholder's place is looked up again because the menu may have changed since it
        // was added. If it is no longer in the menu, the fill is dropped.
        const long at = self->indexOfItem(*placeholder);
        if (at < 0) return;
        self->removeItemAt(at);
        self->appendEntries(items, current, showsExternalURLs);
        // The pass that queued this block called didApplyUpdates before these entries existed, so
        // their shortcuts have to be applied now.
        self->applyShortcuts();
    });
}

// Runs after every pass, including one that found no bits set, because a refresh may have replaced
// items that carried shortcuts.
void PlaylistMenu::didApplyUpdates() { applyShortcuts(); }

// The shortcuts of the nib are loaded first and the user's own are laid over them, so a user's
// choice wins for the same key and the rest keep their defaults.
void PlaylistMenu::applyShortcuts() {
    ShortcutTable table;
    if (auto main = mainMenu()) table = main->nibShortcuts();
    for (auto& [key, shortcut] : defaults::shortcuts(*platform::UserDefaults::standard())) table[key] = shortcut;
    // The item for the space key is remembered before the table is applied and put back if none is
    // set afterwards, so applying shortcuts to this menu does not lose it.
    auto space = spaceKeyMenuItem();
    tavren::applyShortcuts(table, *this);
    if (!spaceKeyMenuItem()) setSpaceKeyMenuItem(space);
}

}  // namespace tavren
