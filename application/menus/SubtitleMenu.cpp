/*
 * Keeps the Subtitle submenu in step with the main window's player layer, its document's subtitle
 * speakers and the enabled subtitle track. Observers set up in awakeFromNib and startObserving
 * only mark bits; refresh then turns each bit into an update method that reads the current state
 * afresh and writes titles and check marks. The value items share one title helper, which shows
 * the label alone when there is no value. The style presets stand outside the bits: they are
 * checked just before opening and again when one is chosen. The submenus built in awakeFromNib
 * must exist before any choice can be checked.
 */
#include <cmath>
#include <cstdio>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/ValueExtensions.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MainMenu.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/SubMenus.h"
#include "application/menus/TrackItems.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using platform::MenuItem;

namespace {

// The player layer of the main window when it shows an enabled subtitle track of the main media.
std::shared_ptr<PlayerLayer> subtitleMenuShownLayer() {
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    auto player = document ? document->player() : nullptr;
    auto media = player ? player->media() : nullptr;
    auto layer = window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr;
    auto resources = media ? media->resources() : nullptr;
    // Non-null resources imply that the document, player and media were found too, so the loop
    // below uses player without checking it again.
    if (!layer || !resources) return nullptr;
    for (const auto& resource : *resources)
        for (const auto& track : resource.tracks)
            if (track && track->impl()->mediaType() == MediaType::subtitle && track->isEnabled() &&
                player->isDisplaying(track, layer.get()))
                return layer;
    return nullptr;
}

// Sets both the plain and the attributed title from the same label and value. An empty value
// leaves only the label, because a boxed empty segment would otherwise follow it.
void subtitleMenuSetValueTitle(MenuItem& item, const std::string& nameKey, const std::string& value, bool atDefault) {
    const std::string label = localized(nameKey, "MainMenu") + "  ";
    const auto& styles = atDefault ? MainMenu::menuBoxedTextStyles() : MainMenu::menuEmboxedTextStyles();
    item.setTitle(label + value);
    item.setAttributedTitle(value.empty() ? makeAttributedTitle({label}, styles) : makeAttributedTitle({label, value}, styles));
}

// "Name  value" with the value boxed at its default and emboxed away from it; checks the submenu's item of the value.
void subtitleMenuShowChoice(MenuItem& item, const std::string& nameKey, std::optional<long> current, bool atDefault) {
    // An absent current unchecks the entries and leaves the value empty, so the item shows just
    // its label. Otherwise the value is the title of the entry whose tag equals current.
    std::string value;
    if (item.submenu()) {
        for (auto& entry : item.submenu()->items()) {
            // Only the entries above the first separator are choices; those below it keep their
            // state.
            if (entry->isSeparatorItem()) break;
            const bool on = current && entry->tag() == *current;
            entry->setState(on ? 1 : 0);
            if (on) value = entry->title();
        }
    }
    // A current value that no entry carries still has to show as set, so it becomes "?" rather
    // than looking like no value at all.
    if (current && value.empty()) value = "?";
    subtitleMenuSetValueTitle(item, nameKey, value, atDefault);
}

std::shared_ptr<Document> subtitleMenuDocument() {
    auto window = menusMainPlayerWindow();
    return window ? window->document() : nullptr;
}

}  // namespace

SubtitleMenu::SubtitleMenu() : MediaTypeSubMenu(localized("bpH-J9-sWo.title", "MainMenu"), "subtitle", MediaType::subtitle) {
    // The preset entries built in awakeFromNib use this same action name, and the sender's tag
    // tells which preset was picked. A sender that is not a menu item is ignored.
    addAction("changeSubtitleStylePreset:", [this](platform::Object* sender) {
        if (auto* item = dynamic_cast<MenuItem*>(sender)) changeSubtitleStylePreset(item->tag());
    });
}

// The delay observer is a plain notification token that must be removed by hand, unlike the
// ObservationToken members, which remove themselves. It is still set here only if stopObserving
// did not run after the last startObserving.
SubtitleMenu::~SubtitleMenu() {
    if (delayToken_) platform::NotificationCenter::defaultCenter().removeObserver(delayToken_);
}

void SubtitleMenu::awakeFromNib() {
    if (auto item = selectNextTrackMenuItem.lock()) item->setTitle(localized("{Shared} > Select Next Track", "MainMenu"));
    if (auto item = selectPreviousTrackMenuItem.lock())
        item->setTitle(localized("{Shared} > Select Previous Track", "MainMenu"));
    if (auto item = letterBoxMenuItem.lock()) {
        auto submenu = platform::Menu::make(item->title());
        for (auto& entry : makeLetterBoxMenuItems("changeLetterBoxLineCount:")) submenu->addItem(entry);
        item->setSubmenu(submenu);
    }
    if (auto item = osdTypeMenuItem.lock()) {
        auto submenu = platform::Menu::make(item->title());
        for (auto& entry : makeOSDTypeMenuItems("changeOSDType:")) submenu->addItem(entry);
        item->setSubmenu(submenu);
    }
    if (auto item = styleMenuItem.lock()) {
        auto submenu = platform::Menu::make(item->title());
        // shared_from_this and weakSelf need the menu to be owned by a shared pointer already,
        // which cannot be so in the constructor; that is why this setup happens here.
        auto self = std::static_pointer_cast<platform::ActionObject>(shared_from_this());
        const auto& presets = subtitleStylePresets();
        for (size_t i = 0; i < presets.size(); ++i) {
            auto entry = submenu->addItem(presets[i].first, "changeSubtitleStylePreset:", "");
            entry->setKeyEquivalentModifierMask(0);
            // The tag is 1000 plus the preset's index: the third preset (i = 2) gets 1002, and
            // changeSubtitleStylePreset(1002) reads presets[2] back. willRefreshForOpening relies
            // on the same offset.
            entry->setTag(long(1000 + i));
            entry->setTarget(self);
        }
        item->setSubmenu(submenu);
    }
    // The menu owns this observation, so its action holds the menu weakly; a shared pointer here
    // would keep the menu alive through its own member. stopObserving leaves it in place, so the
    // speed list is followed as long as the menu exists.
    auto weak = weakSelf();
    settingsObservations_.push_back(std::make_unique<ObservationToken>(
        platform::UserDefaults::standard(), "Tavren_subtitleSpeechSpeeds", [weak] {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(UpdateMask::speechSpeeds);
        }));
}

// Call stopObserving before starting again: delayToken_ holds a single token, and a second start
// would overwrite it without removing the first observer.
void SubtitleMenu::startObserving() {
    auto weak = weakSelf();
    // The main window's letter box and overlay type: once now, then at every change.
    if (auto window = menusMainPlayerWindow(); window && window->document()) {
        if (auto layer = std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet())) {
            // The inner action copies weak and bits because it outlives this call, while the outer
            // lambda may capture by reference since it is only used right here.
            auto observe = [&](const std::string& key, uint64_t bits) {
                playerObservations_.push_back(std::make_unique<ObservationToken>(layer, key, [weak, bits] {
                    if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
                }, true));
            };
            observe("letterBoxLineCount", UpdateMask::letterBox);
            observe("osdType", UpdateMask::osdType);
        }
    }
    auto document = subtitleMenuDocument();
    auto player = document ? document->player() : nullptr;
    // Without a player there is no delay to follow; the layer observations made above stay in
    // force.
    if (!player) return;
    // The player posts on the thread that set the delay: setNeedsUpdate hops to the main queue, holding the menu
    // weakly.
    delayToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        Player::didChangeSubtitleDelayNotification, player, [weak](const platform::Notification&) {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(UpdateMask::sync);
        });
}

void SubtitleMenu::stopObserving() {
    if (delayToken_) platform::NotificationCenter::defaultCenter().removeObserver(delayToken_);
    // Clearing the token keeps the destructor, or a second stop, from removing the same observer
    // again.
    delayToken_ = {};
    MediaTypeSubMenu::stopObserving();
}

std::vector<uint64_t> SubtitleMenu::refreshOrder() const {
    // The tracks come first because their refresh marks the letter-box and overlay-type bits,
    // which stand later in this order.
    return {UpdateMask::tracks,      UpdateMask::letterBox,    UpdateMask::osdType, UpdateMask::speechVolume,
            UpdateMask::speechSpeed, UpdateMask::speechSpeeds, UpdateMask::sync};
}

void SubtitleMenu::refresh(uint64_t bit) {
    switch (bit) {
    case UpdateMask::tracks:
        updateTrackItems();
        // The letter-box and overlay-type checks belong to the displayed subtitle track: it may have changed.
        setNeedsUpdate(UpdateMask::letterBox | UpdateMask::osdType);
        break;
    case UpdateMask::letterBox: updateLetterBoxItem(); break;
    case UpdateMask::osdType: updateOSDTypeItem(); break;
    case UpdateMask::speechVolume: updateSpeechVolumeItem(); break;
    case UpdateMask::speechSpeed: updateSpeechSpeedItem(); break;
    case UpdateMask::speechSpeeds:
        if (auto item = speechSpeedMenuItem.lock(); item && item->submenu())
            updateSpeechSpeedMenuItems(*item->submenu(), MainMenu::menuStaticTextStyles());
        break;
    case UpdateMask::sync: updateSyncItem(); break;
    default: break;
    }
}

void SubtitleMenu::updateLetterBoxItem() {
    auto item = letterBoxMenuItem.lock();
    if (!item) return;
    std::optional<long> current;
    bool atDefault = true;
    if (auto layer = subtitleMenuShownLayer()) {
        // Signs are dropped on both sides, so a layer at -2 and a setting of 2 compare as equal
        // and check the entry tagged 2. The setting is clamped first, so that it is compared as a
        // value the layer could have.
        current = std::labs(long(layer->letterBoxLineCount()));
        atDefault = *current == std::labs(long(PlayerLayer::clampedLetterBoxLineCount(
                                          platform::UserDefaults::standard()->integer("Tavren_letterBoxLineCount"))));
    }
    subtitleMenuShowChoice(*item, "9nP-j6-Cid.title", current, atDefault);
}

void SubtitleMenu::updateOSDTypeItem() {
    auto item = osdTypeMenuItem.lock();
    if (!item) return;
    std::optional<long> current;
    if (auto layer = subtitleMenuShownLayer()) current = long(layer->osdType());
    // Type 0 counts as the default, and so does having no displayed subtitle, which shows the bare
    // label.
    subtitleMenuShowChoice(*item, "427-V3-lUm.title", current, !current || *current == 0);
}

void SubtitleMenu::updateSpeechVolumeItem() {
    auto item = speechVolumeMenuItem.lock();
    if (!item) return;
    std::string value;
    auto document = subtitleMenuDocument();
    // The first speaker stands for all of the document's speakers. Without one the value stays
    // empty and only the label shows.
    if (document && !document->subtitleSpeakers().empty() && document->subtitleSpeakers().front()) {
        value = volumeInfoText(document->subtitleSpeakers().front()->volume());
    }
    subtitleMenuSetValueTitle(*item, "Cmm-9P-fQY.title", value, true);
}

void SubtitleMenu::updateSpeechSpeedItem() {
    auto item = speechSpeedMenuItem.lock();
    if (!item) return;
    std::string value;
    auto document = subtitleMenuDocument();
    if (document && !document->subtitleSpeakers().empty() && document->subtitleSpeakers().front()) {
        const float rate = document->subtitleSpeakers().front()->rate();
        // A rate that is not a number in the integer range matches no item and has no text.
        if (std::isfinite(rate) && std::fabs(rate) < 1e9f) {
            // Tags are whole numbers, so the fraction is cut off before matching: a rate of 180.6
            // looks for tag 180. The range test above keeps this conversion to long defined.
            const long wanted = long(std::trunc(rate));
            if (auto submenu = item->submenu())
                for (auto& entry : submenu->items())
                    if (!entry->isSeparatorItem() && entry->action() == "changeSubtitleSpeechSpeed:" &&
                        entry->tag() == wanted) {
                        value = entry->title();
                        break;
                    }
            // No listed speed matches, or there is no submenu: the text is made from the full
            // rate, not the truncated one.
            if (value.empty()) value = speechSpeedText(rate);
        }
    }
    subtitleMenuSetValueTitle(*item, "2h4-Co-jje.title", value, true);
}

void SubtitleMenu::updateSyncItem() {
    auto item = syncMenuItem.lock();
    if (!item) return;
    std::string value;
    bool atDefault = true;
    auto document = subtitleMenuDocument();
    auto player = document ? document->player() : nullptr;
    auto media = player ? player->media() : nullptr;
    auto resources = media ? media->resources() : nullptr;
    if (resources) {
        std::vector<std::shared_ptr<Track>> enabled;
        for (const auto& resource : *resources)
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::subtitle && track->isEnabled())
                    enabled.push_back(track);
        // Several enabled tracks may have different delays: no value then.
        if (enabled.size() == 1) {
            // An enabled track was found through the player's media, so player is not null here. A
            // delay of 0.5 shows as "0.50" in the emboxed style; exactly 0 shows as "0.00" in the
            // boxed one.
            const double delay = player->subtitleDelay(enabled.front());
            char text[64];
            platform::cSnprintf(text, sizeof text, "%.2f", std::isfinite(delay) ? delay : 0.0);
            value = text;
            atDefault = delay == 0;
        }
    }
    subtitleMenuSetValueTitle(*item, "0Ir-Pi-Pkn.title", value, atDefault);
}

void SubtitleMenu::willRefreshForOpening() {
    auto item = styleMenuItem.lock();
    if (!item || !item->submenu()) return;
    // The style is read from the defaults at each opening, since none of this menu's observers
    // follows it.
    const auto style = defaults::defaultSubtitleOutputs(*platform::UserDefaults::standard()).display.style;
    const auto& presets = subtitleStylePresets();
    for (auto& entry : item->submenu()->items()) {
        const long index = entry->tag() - 1000;
        // The index is range-checked before the lookup because an entry's tag need not be a
        // preset's: a tag of 0 gives -1000 and is just unchecked.
        entry->setState(index >= 0 && index < long(presets.size()) && presets[size_t(index)].second == style ? 1 : 0);
    }
}

void SubtitleMenu::changeSubtitleStylePreset(long tag) {
    const auto& presets = subtitleStylePresets();
    // Tags outside 1000 to 999 plus the number of presets are ignored, before anything is stored
    // or posted.
    if (tag < 1000 || tag - 1000 >= long(presets.size())) return;
    const auto& [name, style] = presets[size_t(tag - 1000)];
    auto& store = *platform::UserDefaults::standard();
    // The whole output record is read, changed in its style alone and written back, so the other
    // default subtitle settings survive.
    auto outputs = defaults::defaultSubtitleOutputs(store);
    outputs.display.style = style;
    // Stored before the notification goes out, so an observer that reads the defaults in response
    // finds the new style.
    defaults::setDefaultSubtitleOutputs(store, outputs);
    // The documents restyle the subtitles that follow the default outputs.
    platform::NotificationCenter::defaultCenter().post(
        SubtitleStyleDidChangeNotification, nullptr,
        {{"name", localized("Preview > Default Style")}, {"style", style}});
    // Moves the check mark at once, as willRefreshForOpening would only do so at the next opening.
    if (auto item = styleMenuItem.lock(); item && item->submenu())
        for (auto& entry : item->submenu()->items()) entry->setState(entry->tag() == tag ? 1 : 0);
}

}  // namespace tavren
