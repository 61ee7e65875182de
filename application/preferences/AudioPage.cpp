/*
 * Builds the audio preferences page and keeps its device table, default-device pop-up and delay
 * step in line with the settings and the audio devices. Construction wires controls to named
 * actions; awakeFromNib then loads the stored entries, registers observers and does the first
 * fill. Table rows are places in the current device list, while settings belong to device
 * identifiers, so each edit goes from row to device to entry before it changes the entry and
 * writes the whole list back. Device announcements arrive through the observers, are moved to the
 * main queue, and add entries for unknown devices before the views are rebuilt.
 */
#include "application/preferences/AudioPage.h"

#include <algorithm>
#include <cmath>

#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Styles.h"
#include "application/menus/SharedMenuItems.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Window.h"
#include "application/preferences/Pages.h"
#include "platform/appkit/ScrollView.h"
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/foundation/NumericConversion.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;
using tavren::defaults::Key;

namespace tavren {

namespace {

// Asked anew on each use, so a row or tag is only as good as the list at that moment; callers
// check it against the size before indexing.
std::vector<AudioDevicePtr> presentDevices() { return AudioDeviceManager::sharedManager()->devices(); }

// Seconds a device's delay may reach either way: the bound of the film's own audio delay.
constexpr double kMostDeviceDelay = 10;


}  // namespace

// The ids double as menu titles and as the codec ids stored in an entry, so they must stay
// untranslated.
const std::vector<std::string>& AudioPageView::offeredCodecs() {
    static const std::vector<std::string> codecs{"ac3", "dts"};
    return codecs;
}

// Needs a shared owner before anything is wired, because the actions capture a weak pointer to the
// page. A strong capture in an action held by the page would keep the page alive for good. The
// observers and stored entries are not set up here but in awakeFromNib.
std::shared_ptr<AudioPageView> AudioPageView::make(UserDefaults& store) {
    auto page = std::make_shared<AudioPageView>(store);
    std::weak_ptr<AudioPageView> weak = page;
    // The name must match the action string viewFor gives the field. A sender of another type, or
    // a page already gone, makes the call do nothing.
    page->addAction("channelCountDidChange:", [weak](Object* s) {
        if (auto p = weak.lock(); p && dynamic_cast<TextField*>(s)) p->channelCountDidChange(*dynamic_cast<TextField*>(s));
    });
    page->addAction("delayDidChange:", [weak](Object* s) {
        if (auto p = weak.lock(); p && dynamic_cast<TextField*>(s)) p->delayDidChange(*dynamic_cast<TextField*>(s));
    });
    page->addAction("passthroughButtonClicked:", [weak](Object* s) {
        if (auto* b = dynamic_cast<Button*>(s))
            if (auto p = weak.lock()) p->passthroughButtonClicked(*b);
    });
    // The menu item carries both arguments: its tag is the table row and its title is the codec
    // id.
    page->addAction("togglePassthrough:", [weak](Object* s) {
        if (auto* item = dynamic_cast<MenuItem*>(s))
            if (auto p = weak.lock()) p->togglePassthrough(item->tag(), item->title());
    });
    page->addAction("changeDefaultDevice:", [weak](Object*) {
        if (auto p = weak.lock()) p->changeDefaultDevice();
    });
    page->addAction("delayUnitSliderAction:", [weak](Object* s) {
        if (auto p = weak.lock(); p && dynamic_cast<Slider*>(s)) p->delayUnitSliderAction();
    });
    PageBuilder b(page, store);
    b.section(preferencesText("Output"));
    page->defaultDevicePopUpButton = std::make_shared<PopUpButton>(Rect{0, 0, 320, 24});
    page->defaultDevicePopUpButton->setIdentifier(defaults::storedName(Key::defaultAudioDeviceIdentifier));
    page->defaultDevicePopUpButton->setTarget(page);
    page->defaultDevicePopUpButton->setAction("changeDefaultDevice:");
    b.row(preferencesText("Default output device:"), page->defaultDevicePopUpButton, 28);
    b.checkBox(Key::usesDigitalAudioOut, preferencesText("Pass digital audio through to the device"));
    b.checkBox(Key::usesExtendedVolume, preferencesText("Allow volume above 100%"));
    b.checkBox(Key::finetunesVolume, preferencesText("Fine volume steps"));
    b.checkBox(Key::usesExternalAudios, preferencesText("Use external audio files"));
    {
        // The delay step: a slider over positions −0.2 … 1 (the three lowest stand for 0.01, 0.02 and 0.05 s), its
        // text beside it.
        auto step = std::make_shared<View>(Rect{0, 0, 320, 24});
        page->delayUnitSlider = std::make_shared<Slider>(Rect{0, 2, 200, 20});
        page->delayUnitSlider->setMinValue(-0.2);
        page->delayUnitSlider->setMaxValue(1.0);
        page->delayUnitSlider->setIdentifier(defaults::storedName(Key::audioDelayUnit));
        page->delayUnitSlider->setTarget(page);
        page->delayUnitSlider->setAction("delayUnitSliderAction:");
        page->delayUnitTextField = TextField::labelWithString("", {210, 4, 110, 18});
        page->delayUnitTextField->setIdentifier("audioDelayUnitText");
        step->addSubview(page->delayUnitSlider);
        step->addSubview(page->delayUnitTextField);
        b.row(preferencesText("Delay step:"), step, 28);
        page->positionDelayUnitSlider();
        page->showAudioDelayUnit();
    }
    b.section(preferencesText("Devices"));
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 720, 160});
    auto table = std::make_shared<TableView>(Rect{0, 0, 720, 160});
    table->setIdentifier(defaults::storedName(Key::audioDeviceInfo));
    // The order matters: togglePassthrough reloads column index 3, which is "passthrough" here.
    // The widths add up to 710, inside the table's 720.
    for (auto [id, width] : std::vector<std::pair<const char*, double>>{{"identifier", 330}, {"channelCount", 110}, {"delay", 110}, {"passthrough", 160}})
        table->addTableColumn(std::make_shared<TableColumn>(id, width));
    table->setRowHeight(24);
    // Returns a factory for text cells, with a bezel only where the text can be edited. Target,
    // action and tag are left out because they depend on the row; viewFor sets them.
    auto textCell = [](bool editable) {
        return [editable](const std::shared_ptr<ActionObject>&) {
            auto cell = std::make_shared<TableCellView>(Rect{0, 0, 100, 24});
            cell->textField = std::make_shared<TextField>(Rect{2, 2, 96, 20});
            cell->textField->setAutoresizingMask(AutoresizingMask::widthSizable);
            cell->textField->setEditable(editable);
            cell->textField->setBezeled(editable);
            cell->addSubview(cell->textField);
            return cell;
        };
    };
    table->registerPrototype("identifier", textCell(false));
    table->registerPrototype("channelCount", textCell(true));
    table->registerPrototype("delay", textCell(true));
    // The button starts without title, target or row; viewFor supplies these each time the cell is
    // used.
    table->registerPrototype("passthrough", [](const std::shared_ptr<ActionObject>&) {
        auto cell = std::make_shared<PassthroughCellView>(Rect{0, 0, 160, 24});
        cell->button = Button::make("", "passthroughButtonClicked:", {2, 1, 156, 22});
        cell->button->setAutoresizingMask(AutoresizingMask::widthSizable);
        cell->button->setIdentifier("passthroughButton");
        cell->addSubview(cell->button);
        return cell;
    });
    table->setDataSource(page);
    table->setDelegate(page);
    scroll->setDocumentView(table);
    page->devicesTableView = table;
    // The columns' titles above them, each over its column.
    auto header = std::make_shared<View>(Rect{0, 0, 720, 18});
    header->setIdentifier("devicesTableHeader");
    const std::pair<const char*, const char*> titles[] = {
        {"identifier", "Device"}, {"channelCount", "Channels"}, {"delay", "Delay (sec.)"}, {"passthrough", "Pass-through"}};
    // Runs after all columns are added, since each label takes its place from its column's rect.
    // The label is inset by 4 on both sides, so a rect 110 wide gives a label 102 wide.
    for (const auto& [id, title] : titles) {
        const auto column = table->rectOfColumn(table->columnWithIdentifier(id));
        auto label = TextField::labelWithString(preferencesText(title), {column.minX() + 4, 0, column.width() - 8, 18});
        label->setIdentifier(std::string(id) + ".title");
        header->addSubview(label);
    }
    b.row("", header, 20);
    b.row("", scroll, 170);
    b.finish(440);
    // The device table and its titles span the page.
    header->setFrame({20, header->frame().minY(), 720, 18});
    // As with the titles above, only x, width and height are replaced; the y the row already has
    // is kept.
    scroll->setFrame({20, scroll->frame().minY(), 720, 160});
    return page;
}

// A zero handle means the observer was never registered, as when awakeFromNib did not run. An
// update already queued on the main queue is harmless, because it holds the page weakly.
AudioPageView::~AudioPageView() {
    if (defaultObserver_) AudioDeviceManager::sharedManager()->removeDefaultDeviceObserver(defaultObserver_);
    if (devicesObserver_) AudioDeviceManager::sharedManager()->removeDevicesObserver(devicesObserver_);
}

// Compares in whole hundredths, as a switch needs integers and steps like 0.01 have no exact
// binary form. A step of 0.02 gives 2 and so position -0.1; 0.3 gives 30 and stays 0.3.
double AudioPageView::delayUnitSliderPosition(double step) {
    switch (platform::roundedInteger<int64_t>(step * 100)) {
    case 1: return -0.2;
    case 2: return -0.1;
    case 5: return 0.0;
    default: return step;
    }
}

// The inverse for the three small steps, compared in tenths: position -0.1 gives -1 and so 0.02 s.
// Other positions are returned unrounded, so 0.34 stays a step of 0.34 s.
double AudioPageView::delayUnitForSliderPosition(double position) {
    switch (platform::roundedInteger<int64_t>(position * 10)) {
    case -2: return 0.01;
    case -1: return 0.02;
    case 0: return 0.05;
    default: return position;
    }
}

void AudioPageView::positionDelayUnitSlider() {
    if (!delayUnitSlider) return;
    delayUnitSlider->setDoubleValue(delayUnitSliderPosition(store_.doubleValue(defaults::storedName(Key::audioDelayUnit))));
}

// Only writes the setting. The text beside the slider is refreshed by the observer that
// awakeFromNib puts on the same key.
void AudioPageView::delayUnitSliderAction() {
    if (!delayUnitSlider) return;
    store_.set(defaults::storedName(Key::audioDelayUnit), PlistValue(delayUnitForSliderPosition(delayUnitSlider->doubleValue())));
}

void AudioPageView::showAudioDelayUnit() {
    if (!delayUnitTextField) return;
    delayUnitTextField->setStringValue(delayText(store_.doubleValue(defaults::storedName(Key::audioDelayUnit))));
}

// The pop-up's items carry text styles chosen for one theme, so they have to be made again when
// the appearance changes.
void AudioPageView::viewDidChangeEffectiveAppearance() {
    PreferencePageView::viewDidChangeEffectiveAppearance();
    reloadDefaultDevicePopUp();
}

// The stored entries must be loaded before devicesDidChange runs: with an empty list it would take
// every present device for a new one and write default values over the saved ones. The page must
// already be held by a shared pointer, as make() ensures.
void AudioPageView::awakeFromNib() {
    deviceInfo_ = defaults::audioDeviceInfo(store_);
    std::weak_ptr<AudioPageView> weak = std::static_pointer_cast<AudioPageView>(weak_from_this().lock());
    // The manager announces on the thread that read its devices or changed its default device: the table follows on
    // the main queue. The device list is followed for itself, so that a device added or removed shows also while
    // the default device stays as it was.
    auto follow = [weak] {
        // The page is locked again inside the hop, since it may be destroyed between the
        // announcement and its turn on the main queue.
        auto hop = [weak] {
            if (auto p = weak.lock()) p->devicesDidChange();
        };
        // On the main thread the update runs at once, so the table is current when the
        // announcement returns; from other threads it is queued.
        if (DispatchQueue::isMainThread()) hop();
        else DispatchQueue::main()->async(hop);
    };
    // Both observers are registered before the first devicesDidChange, so a change that falls
    // between the two steps is still announced. Both run the same update, which can be repeated
    // without adding an entry twice.
    devicesObserver_ = AudioDeviceManager::sharedManager()->addDevicesObserver(follow);
    defaultObserver_ = AudioDeviceManager::sharedManager()->addDefaultDeviceObserver(follow);
    devicesDidChange();
    // The step's text follows the setting (the slider stays where the user left it); on the main queue.
    if (delayUnitTextField) {
        // Registered under the text field as observer and on the store as the observed object. The
        // store must itself be owned by a shared pointer for shared_from_this to work.
        ObservationCenter::shared().addObserver(
            static_cast<const Object*>(delayUnitTextField.get()),
            [weak](const KVNotification&) {
                auto show = [weak] {
                    if (auto p = weak.lock()) p->showAudioDelayUnit();
                };
                if (DispatchQueue::isMainThread()) show();
                else DispatchQueue::main()->async(show);
            },
            std::static_pointer_cast<Observable>(store_.shared_from_this()), defaults::storedName(Key::audioDelayUnit));
    }
}

// Writes the full list, including entries of devices that are not present, so their settings
// survive an edit to another device.
void AudioPageView::store() { defaults::setAudioDeviceInfo(store_, deviceInfo_); }

// Adds entries but never removes any, so a device that returns finds its old values. The table
// view must exist, as it is reloaded without a check.
void AudioPageView::devicesDidChange() {
    bool appended = false;
    for (const auto& device : presentDevices()) {
        const auto& id = device->identifier();
        // Matching is by identifier alone, so two present devices with the same identifier share
        // one entry.
        if (std::any_of(deviceInfo_.begin(), deviceInfo_.end(), [&](const auto& e) { return e.identifier == id; })) continue;
        defaults::AudioDeviceInfo info;
        info.identifier = id;
        // A new device starts with stereo, no delay and the pass-through codecs reported for its
        // identifier, or none if nothing is reported.
        info.channelCount = 2;
        info.delay = 0;
        info.passthroughCodecs = defaults::supportedPassthroughCodecs(id).value_or(std::vector<Codec>{});
        deviceInfo_.push_back(std::move(info));
        appended = true;
    }
    // Written only when an entry was added, so a mere change of default device does not touch the
    // stored list.
    if (appended) store();
    devicesTableView->reloadData();
    reloadDefaultDevicePopUp();
}

// Rebuilds the items from scratch and then selects the one for the stored identifier. It reads the
// setting but does not write it, so the choice of an unplugged device is kept and is selected
// again once the device is back.
void AudioPageView::reloadDefaultDevicePopUp() {
    auto popUp = defaultDevicePopUpButton;
    if (!popUp) return;
    popUp->removeAllItems();
    // The view's own appearance counts only when it has one and sits in a window; otherwise the
    // theme comes from the settings.
    const auto styles = textStyles({TextStyleKey::normal, TextStyleKey::static_},
                                   MenuStyle(effectiveAppearance() && window() ? (effectiveAppearance()->isDark() ? Theme::dark : Theme::light)
                                                                               : currentTheme(store_))
                                       .textStyles());
    for (const auto& item : makeAudioDeviceMenuItems(styles, "")) popUp->menu()->addItem(item);
    const auto stored = store_.string(defaults::storedName(Key::defaultAudioDeviceIdentifier)).value_or("");
    const auto devices = presentDevices();
    long index = -1;
    // An empty stored identifier skips the search and leaves index at -1, so it cannot match a
    // device whose identifier is also empty.
    for (size_t i = 0; i < devices.size() && !stored.empty(); ++i)
        if (devices[i]->identifier() == stored) {
            index = static_cast<long>(i);
            break;
        }
    // Reached when no device is stored or the stored one is absent: the first item is shown.
    if (index < 0) {
        popUp->selectItemAt(0);
        return;
    }
    // Items are matched by tag, not by place in the menu, because separators and other items shift
    // the places. If the stored device is third in the list, index is 2 and the item with tag 2 is
    // ticked.
    for (const auto& item : popUp->menu()->items())
        if (!item->isSeparatorItem()) item->setState(item->tag() == index ? 1 : 0);
    popUp->selectItemWithTag(index);
}

// Resolves a row to its settings through the device's identifier, and gives null for a row outside
// the list, an empty identifier or a device without an entry. The pointer leads into deviceInfo_,
// so it must not be kept across devicesDidChange, whose push_back may move the elements.
defaults::AudioDeviceInfo* AudioPageView::entry(long row) {
    const auto devices = presentDevices();
    if (row < 0 || row >= static_cast<long>(devices.size())) return nullptr;
    const auto& id = devices[static_cast<size_t>(row)]->identifier();
    if (id.empty()) return nullptr;
    for (auto& e : deviceInfo_)
        if (e.identifier == id) return &e;
    return nullptr;
}

// The row is resolved at the time of the edit; if it no longer has an entry, the edit is dropped
// and nothing is written.
void AudioPageView::channelCountDidChange(TextField& field) {
    auto* e = entry(field.tag());
    if (!e) return;
    // A count must read whole and lie in 1 ... the most channels the output takes; anything else puts the stored
    // count back.
    auto count = wholeInteger(field.stringValue());
    if (!count || *count < 1 || *count > static_cast<int64_t>(kMaxAudioChannels)) {
        field.setIntegerValue(static_cast<long>(e->channelCount));
        return;
    }
    e->channelCount = *count;
    store();
}

void AudioPageView::delayDidChange(TextField& field) {
    auto* e = entry(field.tag());
    if (!e) return;
    // The device's delay adds to the film's, and the sum is kept within ±10 s: a delay past that is refused.
    auto delay = finiteReal(field.stringValue());
    // The bound is inclusive and holds for both signs: -10 and 10 are accepted, 10.5 puts the old
    // delay back in the field.
    if (!delay || std::fabs(*delay) > kMostDeviceDelay) {
        field.setDoubleValue(e->delay);
        return;
    }
    // Narrowed to float only after the range test, which therefore judges the number as typed.
    e->delay = static_cast<float>(*delay);
    store();
}

// Flips one codec: with "ac3" listed, choosing "dts" gives "ac3" and "dts", and choosing "ac3"
// then leaves "dts". Removal takes out every equal element, so a duplicate in the stored list
// cannot leave the codec switched on.
void AudioPageView::togglePassthrough(long row, const std::string& codecId) {
    if (auto* e = entry(row)) {
        Codec codec{codecId, std::nullopt};
        auto& list = e->passthroughCodecs;
        if (std::find(list.begin(), list.end(), codec) != list.end())
            list.erase(std::remove(list.begin(), list.end(), codec), list.end());
        else
            list.push_back(codec);
        store();
    }
    // Only the button's cell is reloaded, which makes viewFor compute its title again. Index 3 is
    // the place of the "passthrough" column as added in make().
    devicesTableView->reloadData(IndexSet::single(row), IndexSet::single(3));
}

// Sorts a copy of the ids, so the title does not depend on the order in which codecs were switched
// on: "dts" then "ac3" still reads "ac3, dts".
std::string AudioPageView::passthroughTitle(const std::vector<Codec>& codecs) {
    if (codecs.empty()) return localized("State > None");
    std::vector<std::string> ids;
    for (const auto& codec : codecs) ids.push_back(codec.id);
    std::stable_sort(ids.begin(), ids.end());
    std::string title;
    for (const auto& id : ids) title += (title.empty() ? "" : ", ") + id;
    return title;
}

// The menu is made for each click, so its ticks reflect the entry as it is now. The entry is not
// changed here; the chosen item does that through togglePassthrough.
void AudioPageView::passthroughButtonClicked(Button& button) {
    const long row = button.tag();
    auto* e = entry(row);
    if (!e) return;
    auto menu = Menu::make();
    auto self = std::static_pointer_cast<AudioPageView>(shared_from_this());
    for (const auto& id : offeredCodecs()) {
        auto item = menu->addItem(id, "togglePassthrough:", "");
        // Compared in the same form togglePassthrough uses, id with no second value, so the tick
        // agrees with what a click will add or remove.
        const bool on = std::find(e->passthroughCodecs.begin(), e->passthroughCodecs.end(), Codec{id, std::nullopt}) !=
                        e->passthroughCodecs.end();
        item->setState(on ? 1 : 0);
        item->setTarget(self);
        item->setTag(row);
    }
    auto view = std::static_pointer_cast<View>(button.shared_from_this());
    // The menu is placed against the button's bounds, moved 4 points to the left.
    popUp(*menu, view, true, button.bounds().offsetBy(-4, 0));
}

// Stores the identifier rather than the place, since places shift as devices come and go. With no
// selected item, or one with neither a device nor a tag in range, an empty identifier is stored,
// which the pop-up shows as its first item.
void AudioPageView::changeDefaultDevice() {
    auto item = defaultDevicePopUpButton->selectedItem();
    const auto devices = presentDevices();
    std::string value;
    // An item names its device; its tag is its place in the list it was built from.
    if (auto named = item ? std::dynamic_pointer_cast<AudioDevice>(item->representedObject()) : nullptr) {
        // The device may have vanished after the menu was built; the setting then stays as it was.
        if (std::find(devices.begin(), devices.end(), named) == devices.end()) return;
        value = named->identifier();
    } else if (item && item->tag() >= 0 && item->tag() < static_cast<long>(devices.size())) {
        value = devices[static_cast<size_t>(item->tag())]->identifier();
    }
    store_.set(defaults::storedName(Key::defaultAudioDeviceIdentifier), PlistValue(value));
}

long AudioPageView::numberOfRows(TableView&) { return static_cast<long>(presentDevices().size()); }

// Fills one cell, returning null when the column, row, prototype or entry is missing. Everything
// that depends on the row is set on each call, because a cell handed out by the table may have
// served another row before.
std::shared_ptr<View> AudioPageView::viewFor(TableView& table, TableColumn* column, long row) {
    if (!column) return nullptr;
    const auto devices = presentDevices();
    if (row < 0 || row >= static_cast<long>(devices.size())) return nullptr;
    auto cell = std::dynamic_pointer_cast<TableCellView>(table.makeView(column->identifier(), nullptr));
    auto* e = entry(row);
    if (!cell || !e) return nullptr;
    auto self = std::static_pointer_cast<AudioPageView>(shared_from_this());
    const auto& device = devices[static_cast<size_t>(row)];
    const auto& id = column->identifier();
    if (id == "identifier") {
        const std::string maker = device->manufacturer().empty() ? localized("State > Unknown") : device->manufacturer();
        cell->textField->setStringValue(device->identifier() + " (" + maker + ")");
    } else if (id == "channelCount") {
        cell->textField->setTarget(self);
        cell->textField->setAction("channelCountDidChange:");
        // The tag is how the edit handlers find their row again, so it must be set along with the
        // action.
        cell->textField->setTag(row);
        cell->textField->setIntegerValue(static_cast<long>(e->channelCount));
        cell->textField->setIdentifier("channelCount." + std::to_string(row));
    } else if (id == "delay") {
        cell->textField->setTarget(self);
        cell->textField->setAction("delayDidChange:");
        cell->textField->setTag(row);
        cell->textField->setDoubleValue(e->delay);
        cell->textField->setIdentifier("delay." + std::to_string(row));
    } else if (id == "passthrough") {
        auto passthrough = std::dynamic_pointer_cast<PassthroughCellView>(cell);
        // The generic cell type has no button, so the pass-through cell is checked for its own
        // type before use.
        if (!passthrough || !passthrough->button) return nullptr;
        passthrough->button->setTarget(self);
        passthrough->button->setAction("passthroughButtonClicked:");
        passthrough->button->setTag(row);
        passthrough->button->setTitle(passthroughTitle(e->passthroughCodecs));
    }
    return cell;
}

// Hands the page out as its base type, so callers need not know the audio page's class.
std::shared_ptr<PreferencePageView> makeAudioPage(UserDefaults& store) { return AudioPageView::make(store); }

}  // namespace tavren
