/*
 * One template sets up both windows by giving the generic names window callbacks that work on the
 * preset store of a single preset type. A row carries only its preset's id, so the callbacks look
 * the preset up again in the store and skip it when it has gone since the list was read. Changes
 * go to the store alone; the store's notification then brings the new list back through initFunc.
 * The object keeps each controller it has made, and apply functions are read at the double click,
 * so they may be set at a later time than the window.
 */
#include "application/tools/PresetManageWindows.h"

#include <algorithm>
#include <any>
#include <optional>

#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SettingsKey.h"
#include "application/media/EQPresets.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

namespace {

using defaults::Key;
using platform::PlistValue;
using platform::UserDefaults;

// A row's object: the preset id it carries, if it is one.
std::optional<int64_t> presetRowId(const std::any& object) {
    // The pointer form of any_cast gives null for another type instead of throwing. The type must
    // match exactly: an id put in as a plain int is not recognised.
    if (auto id = std::any_cast<int64_t>(&object)) return *id;
    return std::nullopt;
}

// Finds the preset by a linear search and returns a copy, so edits to it reach the store only
// through updatePreset.
template <typename Preset>
std::optional<Preset> storedPresetWithId(EQPresetStore<Preset>& store, int64_t id) {
    for (const auto& preset : store.presets())
        if (preset.id == id) return preset;
    return std::nullopt;
}

// The store is reached through shared() inside each callback, so nothing here holds presets
// between calls. The default key and the shortcut selector belong to the same preset type and must
// be passed as a pair.
template <typename Preset>
std::shared_ptr<ManageNamesWindowController> makePresetManageWindow(const std::string& titleKey,
                                                                     const char* notificationName, Key defaultKey,
                                                                     const std::string& shortcutSelector,
                                                                     std::function<void(const Preset&)> apply) {
    auto controller = ManageNamesWindowController::make();
    if (auto window = controller->window()) window->setTitle(localized(titleKey));
    controller->initFunc = [] {
        std::vector<ManageNamesWindowController::Entry> rows;
        // The id goes into the std::any under its own type, which has to be int64_t for
        // presetRowId to read it back.
        for (const auto& preset : EQPresetStore<Preset>::shared().presets()) rows.push_back({preset.id, preset.name});
        return rows;
    };
    controller->renameFunc = [](const std::any& object, const std::string& newName) {
        auto id = presetRowId(object);
        if (!id) return;
        auto& store = EQPresetStore<Preset>::shared();
        auto preset = storedPresetWithId(store, *id);
        if (!preset) return;
        preset->name = newName;  // the filters or bands stay as they are
        store.updatePreset(*preset);
    };
    // The ids are collected before the store is touched, so one foreign object among the rows
    // cancels the whole removal rather than half of it.
    controller->removeFunc = [defaultKey, shortcutSelector](const std::vector<std::any>& objects) {
        std::vector<int64_t> ids;
        for (const auto& object : objects) {
            auto id = presetRowId(object);
            if (!id) return;  // not preset ids: nothing is removed
            ids.push_back(*id);
        }
        auto& store = EQPresetStore<Preset>::shared();
        std::vector<Preset> removed;
        // The store removes whole presets, so the ids are matched against its current list; an id
        // that has already gone simply finds nothing.
        for (const auto& preset : store.presets())
            if (std::find(ids.begin(), ids.end(), preset.id) != ids.end()) removed.push_back(preset);
        store.removePresets(removed);
        auto& defaults = *UserDefaults::standard();
        const std::string defaultName = defaults::storedName(defaultKey);
        // The default setting is reset only when it names a removed preset. Removing ids 3 and 5
        // while the setting is 5 writes 0; with the setting at 4 it stays 4.
        const int64_t current = defaults.integer(defaultName);
        if (std::any_of(removed.begin(), removed.end(), [current](const Preset& p) { return p.id == current; }))
            defaults.set(defaultName, PlistValue(int64_t(0)));
        // This takes all the requested ids, including those the store no longer had, so their
        // shortcuts go too.
        defaults::removeShortcuts(defaults, shortcutSelector, ids);
    };
    controller->actionFunc = [apply](const std::any& object) {
        auto id = presetRowId(object);
        if (!id || !apply) return;
        if (auto preset = storedPresetWithId(EQPresetStore<Preset>::shared(), *id)) apply(*preset);
    };
    controller->notificationName = notificationName;
    // This must stay last, because it relies on the initFunc and notificationName set above.
    controller->observeOwner();
    return controller;
}

// Returned by reference so that setShared can replace the pointer; the static is created on the
// first call.
std::shared_ptr<EQPresetsManageWindows>& sharedPresetManageWindows() {
    static std::shared_ptr<EQPresetsManageWindows> windows;
    return windows;
}

}  // namespace

// The callback captures this object, so the controller must not be used after the object is gone.
std::shared_ptr<ManageNamesWindowController> EQPresetsManageWindows::videoEQPresetsManageWindowController() {
    if (!video_) {
        video_ = makePresetManageWindow<VideoEQ>("ManageNames > Filter Presets", VideoEQPresetsDidChangeNotification,
                                                 Key::defaultVideoEQPresetId, "toggleVideoEQPreset:",
                                                 [this](const VideoEQ& eq) {
                                                     if (applyVideoEQ) applyVideoEQ(eq);
                                                 });
    }
    return video_;
}

std::shared_ptr<ManageNamesWindowController> EQPresetsManageWindows::audioEQPresetsManageWindowController() {
    if (!audio_) {
        audio_ = makePresetManageWindow<AudioEQ>("ManageNames > Equalizer Presets", AudioEQPresetsDidChangeNotification,
                                                 Key::defaultAudioEQPresetId, "changeAudioEQ:",
                                                 [this](const AudioEQ& eq) {
                                                     if (applyAudioEQ) applyAudioEQ(eq);
                                                 });
    }
    return audio_;
}

void EQPresetsManageWindows::showVideoEQPresetsManageWindow() {
    auto controller = videoEQPresetsManageWindowController();
    // The controller is kept between openings, so an index left from an earlier use is cleared
    // before the window is shown.
    controller->initialSelectedIndex.reset();
    controller->showWindow(nullptr);
}

void EQPresetsManageWindows::showAudioEQPresetsManageWindow() {
    auto controller = audioEQPresetsManageWindowController();
    controller->initialSelectedIndex.reset();
    controller->showWindow(nullptr);
}

std::shared_ptr<EQPresetsManageWindows> EQPresetsManageWindows::shared() { return sharedPresetManageWindows(); }

void EQPresetsManageWindows::setShared(std::shared_ptr<EQPresetsManageWindows> windows) {
    sharedPresetManageWindows() = std::move(windows);
}

}  // namespace tavren
