// The player window's video filters and equaliser: applying, editing and the stored presets.
#include "application/window/PlayerWindowImpl.h"

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/VideoFilters.h"
#include "application/media/EQPresets.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// ---- Video filters -------------------------------------------------------------------------------------------------

namespace {
// The default equaliser is made afresh each time, and its filters are never edited (an edit works on a copy), so
// its identifier and name tell it.
bool windowEQIsDefault(const VideoEQ& eq) {
    const VideoEQ d = VideoEQ::defaultValue();
    return eq.id == d.id && eq.name == d.name;
}
// Finds the first filter of that name, passing over null entries; -1 means that there is none.
// Callers that get an index may therefore use the filter without a null test.
int windowEQIndexOf(const VideoEQ& eq, const std::string& name) {
    for (size_t i = 0; i < eq.filters.size(); ++i)
        if (eq.filters[i] && eq.filters[i]->name() == name) return int(i);
    return -1;
}
}  // namespace

// The one place here where videoEQ_ is replaced. The optional message does more than show text:
// its presence also makes the track state be saved, so a call without one changes the equaliser
// silently.
void PlayerWindowImpl::applyVideoEQ(const VideoEQ& eq, std::optional<std::string> message,
                                    std::optional<std::string> info) {
    if (!videoTrack()) return;
    // A stored preset that is already in use is not applied again, and no message appears.
    // Equalisers with an id of 0 or less always pass.
    if (eq.id == videoEQ_.id && eq.id > 0 && eq.name == videoEQ_.name) return;
    const bool hasMessage = message && !message->empty();
    if (hasMessage) showMessage(*message, info.value_or(""));
    // Remembers the last stored preset. The default equaliser clears the memory, while any other
    // equaliser without a positive id, such as a hand-edited one, leaves it alone.
    if (eq.id >= 1) lastAppliedVideoEQId_ = eq.id;
    else if (windowEQIsDefault(eq)) lastAppliedVideoEQId_.reset();
    videoEQ_ = eq;
    if (auto d = document()) d->updateUI(UISource::videoEQ);
    updateLayerVideoEQ();
    if (message && document()) saveTrackState(false);
}

// Brings the layer into line with videoEQ_. With no enabled filter the layer gets no equaliser at
// all, rather than a list of idle filters.
void PlayerWindowImpl::updateLayerVideoEQ() {
    auto layer = playerLayer();
    if (!layer) return;
    const bool anyEnabled = std::any_of(videoEQ_.filters.begin(), videoEQ_.filters.end(),
                                        [](const auto& f) { return f && f->isEnabled(); });
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    if (anyEnabled) {
        // The order mirrors the other branch: Core Image support is switched on before the layer
        // gets filters, and off only after they are gone. The flag is written only when it
        // changes.
        if (view && !view->layerUsesCoreImageFilters) view->layerUsesCoreImageFilters = true;
        layer->video()->setVideoEQ(videoEQ_);
    } else {
        layer->video()->setVideoEQ(std::nullopt);
        if (view && view->layerUsesCoreImageFilters) view->layerUsesCoreImageFilters = false;
    }
    if (presenter_) presenter_->refresh();
}

void PlayerWindowImpl::setUsesVideoEQ(bool on) {
    usesVideoEQ_ = on;
    if (auto d = document()) d->updateUI(UISource::usesVideoEQ);
    // The names are collected first because applyVideoFilter may replace videoEQ_ with a copy,
    // which would invalidate a loop running over its filters.
    std::vector<std::string> names;
    for (const auto& f : videoEQ_.filters)
        if (f) names.push_back(f->name());
    // The value must be wrapped as a bool, since applyVideoFilter reads the "enabled" key as
    // exactly that type.
    for (const auto& name : names) applyVideoFilter(name, std::any(on), "enabled");
}

// Changes one value of one filter in place, then updates the interface and saves. The key
// "enabled" switches the filter and may change whether the layer needs an equaliser; other keys
// set a parameter of the filter.
void PlayerWindowImpl::applyVideoFilter(const std::string& filterName, const std::any& value, const std::string& key) {
    auto track = videoTrack();
    if (!track) return;
    // A stored preset or the default is first swapped for a copy, so that the edit does not reach
    // the preset's own filters. The index is looked up afterwards, as it must point into the copy.
    if (videoEQ_.id > 0 || windowEQIsDefault(videoEQ_)) applyVideoEQ(VideoEQ::copied(videoEQ_));
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return;
    const auto& filter = videoEQ_.filters[size_t(i)];
    if (key == "enabled") {
        // The pointer form of any_cast gives null for a value of another type instead of throwing;
        // such a value then counts as off.
        const bool* flag = std::any_cast<bool>(&value);
        filter->setEnabled(flag && *flag);
        showMessage(videoFilterDisplayName(filterName), localized(flag && *flag ? "State > On" : "State > Off"));
        updateLayerVideoEQ();
    } else {
        // The type must match exactly: double, float or a vector of doubles. An int, for example,
        // fits none of them and sets nothing.
        if (const double* number = std::any_cast<double>(&value)) filter->setNumberValue(key, *number);
        else if (const float* single = std::any_cast<float>(&value)) filter->setNumberValue(key, *single);
        else if (const auto* vector = std::any_cast<std::vector<double>>(&value)) filter->setVectorValue(key, *vector);
        // The layer holds the same filter objects: the running picture changes on its next drawing.
        if (auto layer = playerLayer(); layer && layer->video()->videoLayer() && presenter_) presenter_->refresh();
    }
    changedFilterName_ = filterName;
    if (auto d = document()) d->updateUI(UISource::changedFilterName);
    auto d = document();
    if (d && d->playlist() && d->playlist()->currentItem() && track->id()) saveTrackState(true);
}

// The type inside the result depends on the key: a bool for "enabled", a number for numeric keys,
// a vector for position keys. An unknown filter or any other key gives an empty value, so callers
// must test before casting.
std::any PlayerWindowImpl::videoEQValue(const std::string& filterName, const std::string& key) const {
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return {};
    const auto& filter = videoEQ_.filters[size_t(i)];
    if (key == "enabled") return filter->isEnabled();
    if (auto number = filter->numberValue(key)) return *number;
    if (auto attributes = filter->attributes(key); attributes && attributes->kind == CIFilterAttributes::Kind::position)
        return filter->vectorValue(key);
    return {};
}

// Each filter name may occur only once, because look-ups go by name; adding one that is present
// does nothing, and neither does a name from which no filter can be made.
void PlayerWindowImpl::addFilter(const std::string& filterName, bool enabled) {
    if (windowEQIndexOf(videoEQ_, filterName) >= 0) return;
    auto filter = CIFilter::make(filterName);
    if (!filter) return;
    filter->setEnabled(enabled);
    // The list is changed on a copy and then applied as a whole, so applyVideoEQ takes care of the
    // message, the layer and the saving. The other list edits below work the same way.
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters.push_back(filter);
    applyVideoEQ(copy, localized("State > Add Filter"), videoFilterDisplayName(filterName));
}

void PlayerWindowImpl::removeFilter(const std::string& filterName) {
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return;
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    // The index was found in videoEQ_ but is used on the copy, which relies on copying to keep the
    // filters in order.
    copy.filters.erase(copy.filters.begin() + i);
    applyVideoEQ(copy, localized("State > Remove Filter"), videoFilterDisplayName(filterName));
}

void PlayerWindowImpl::revertFilter(const std::string& filterName) {
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return;
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters[size_t(i)]->setDefaults();
    applyVideoEQ(copy, localized("State > Revert Filter"), videoFilterDisplayName(filterName));
}

void PlayerWindowImpl::removeAllFilters() {
    if (videoEQ_.filters.empty()) return;
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters.clear();
    applyVideoEQ(copy, localized("Menu > Remove All"));
}

// Choosing the preset in use switches back to the default equaliser; choosing another applies it.
// An id that is not in the store does nothing.
void PlayerWindowImpl::toggleVideoEQPreset(int64_t presetId) {
    for (const auto& preset : VideoEQPresetStore::shared().presets()) {
        if (preset.id != presetId) continue;
        if (preset.id == videoEQ_.id)
            applyVideoEQ(VideoEQ::defaultValue(), localized("State > Filter Preset"), localized("State > Off"));
        else
            applyVideoEQ(preset, localized("State > Filter Preset"), preset.name);
        return;
    }
}

// Adds the filter, enabled, if it is missing, and removes it if present, even when it is disabled.
// A tag without a filter name is ignored.
void PlayerWindowImpl::toggleFilter(int64_t tag) {
    auto name = videoFilterName(tag);
    if (!name) return;
    if (windowEQIndexOf(videoEQ_, *name) >= 0) removeFilter(*name);
    else addFilter(*name, true);
}

void PlayerWindowImpl::updateVideoEQPreset(int64_t presetId) {
    auto& store = VideoEQPresetStore::shared();
    for (const auto& preset : store.presets()) {
        if (preset.id != presetId) continue;
        // Keeps the preset's id and name and gives it the filters now in use, so the preset is
        // overwritten rather than a new one added.
        VideoEQ updated{preset.id, preset.name, videoEQ_.filters};
        store.updatePreset(updated);
        applyVideoEQ(updated, localized("State > Filter Preset"), preset.name);
        return;
    }
}

void PlayerWindowImpl::addVideoEQPreset() {
    auto hooks = documentHooks();
    if (!document() || !hooks.showAddNameSheet) return;
    std::vector<std::string> names;
    for (const auto& preset : VideoEQPresetStore::shared().presets()) names.push_back(preset.name);
    // The sheet answers later, perhaps after the window has closed, so the callback holds only a
    // weak reference and gives up if the window is gone.
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    hooks.showAddNameSheet(ControlPanelTab::video, shared_from_this(), names, [weak](std::optional<std::string> name) {
        auto self = weak.lock();
        // No name and an empty name both end here, with nothing stored.
        if (!self || !name || name->empty()) return;
        // The preset gets copies of the filters; sharing the objects would let later edits in the
        // window change the stored preset.
        std::vector<std::shared_ptr<CIFilter>> copies;
        for (const auto& f : self->videoEQ_.filters)
            if (f) copies.push_back(f->copy());
        auto preset = VideoEQPresetStore::shared().addPreset(*name, copies);
        // Applying the new preset makes it the current one, so the next edit of a filter will
        // start from a copy of it.
        self->applyVideoEQ(preset, localized("State > Filter Preset"), preset.name);
    });
}

}  // namespace tavren
