// The audio page's delay step (the slider's positions and the step's text), its default-device pop-up in the
// appearance's menu styles, and its device table following devices added and removed whatever the default device
// does.
#include "PreferencesTestSupport.h"

#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/Styles.h"
#include "application/preferences/AudioPage.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using namespace platform;

namespace {

// Puts an audio page into a window over simulated audio hardware and checks what it shows and
// stores. A test changes the hardware's device list or a stored preference, drains the main queue
// so that the change reaches the device manager and the page, then reads the table, the pop-up,
// the slider or the store. The hardware, the device manager and the menu presenter are shared by
// the whole process. The hardware is therefore put in place before the manager is reset, and what
// a test replaced is put back when it ends.
class AudioPageStepTest : public preferencestests::PreferencesTest {
protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        hardware = std::make_shared<ClockedAudioHardware>(std::vector<AudioDeviceDescription>{device(1, "Speakers")}, 1, false);
        AudioHardware::setShared(hardware);
        AudioDeviceManager::resetSharedManager();
    }
    // The window is there only once load() has run, and a failed assertion can end a test before
    // that. The manager is reset while the simulated hardware is still installed, and the hardware
    // is taken out last.
    void TearDown() override {
        if (window) window->close();
        page.reset();
        PreferencesTest::TearDown();
        AudioDeviceManager::resetSharedManager();
        AudioHardware::setShared(nullptr);
    }
    // The maker is part of what the pop-up shows: "Monitor" is listed as "Monitor  (Maker)", with
    // two spaces. The device has no output streams, so a test that needs digital output adds them
    // itself.
    static AudioDeviceDescription device(AudioDeviceID id, const std::string& name) {
        AudioDeviceDescription d;
        d.deviceID = id;
        d.name = name;
        d.manufacturer = "Maker";
        return d;
    }
    // Each call makes a new page and window, so a preference set just before it is read afresh.
    // The window takes the page's own height, and awakeFromNib is called by hand once the page
    // stands in the window.
    std::shared_ptr<AudioPageView> load() {
        page = AudioPageView::make(*store());
        window = Window::make({100, 100, 760, page->frame().height()}, WindowStyleMask::titled);
        window->contentView()->addSubview(page);
        page->awakeFromNib();
        return page;
    }
    std::shared_ptr<ClockedAudioHardware> hardware;
    std::shared_ptr<AudioPageView> page;
    std::shared_ptr<Window> window;
};

// A device that goes while the default-device pop-up is open: the device picked from the list still shown is the
// one stored, though its place in the list changed under the pop-up.
TEST_F(AudioPageStepTest, ADevicePickedWhileAnotherGoesUnderTheOpenPopUpIsTheOneStored) {
    hardware->setDevices({device(1, "Speakers"), device(2, "Headphones"), device(3, "Monitor")});
    DispatchQueue::drainMain();
    // With no identifier stored beforehand, only the pick made below can account for the one found
    // at the end.
    store()->removeObject("Tavren_defaultAudioDeviceIdentifier");
    load();
    auto popUp = page->defaultDevicePopUpButton;
    ASSERT_TRUE(popUp);
    ASSERT_TRUE(popUp->itemWithTitle("Monitor  (Maker)"));
    // The preference holds the manager's identifier for the device, not its name or number, so the
    // expected value is asked of the manager while all three devices are listed.
    std::string monitor;
    for (auto& d : AudioDeviceManager::sharedManager()->devices())
        if (d->name() == "Monitor") monitor = d->identifier();
    ASSERT_FALSE(monitor.empty());
    auto presenter = std::make_shared<ScriptedMenuPresenter>();
    // Runs while the menu is open. The item is found first, since the change of devices may
    // rebuild the list, and draining here lets that happen before the pick is returned. With the
    // automatic item and the separator ahead of the devices, Monitor goes from index 4 to index 3,
    // so a pick resolved by its old index would miss it.
    presenter->choose([&](Menu& menu) -> MenuItemPtr {
        MenuItemPtr picked;
        for (auto& item : menu.items())
            if (item->title() == "Monitor  (Maker)") picked = item;
        hardware->setDevices({device(1, "Speakers"), device(3, "Monitor")});
        DispatchQueue::drainMain();
        return picked;
    });
    // The presenter is shared, so the earlier one goes back right after the click and before the
    // assertions: a failed ASSERT leaves the test at once and would leave the scripted one in
    // place.
    auto previous = Menu::presenter();
    Menu::setPresenter(presenter);
    popUp->performClick(nullptr);
    Menu::setPresenter(previous);
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(store()->string("Tavren_defaultAudioDeviceIdentifier").value_or("(none)"), monitor);
    ASSERT_TRUE(popUp->selectedItem());
    EXPECT_EQ(popUp->selectedItem()->title(), "Monitor  (Maker)");
}

// The steps 0.01, 0.02 and 0.05 are unevenly spaced, so they take the evenly spaced positions
// -0.2, -0.1 and 0.0. From 0.1 upwards the position is the step itself.
TEST_F(AudioPageStepTest, TheSliderStandsForTheStepsBelowATenthAtItsLowestPositions) {
    struct Case {
        double step, position;
    };
    for (const auto& c : std::vector<Case>{{0.01, -0.2}, {0.02, -0.1}, {0.05, 0.0}, {0.1, 0.1}, {0.3, 0.3}, {0.5, 0.5}}) {
        store()->set("Tavren_audioDelayUnit", PlistValue(c.step));
        load();
        ASSERT_TRUE(page->delayUnitSlider);
        EXPECT_DOUBLE_EQ(page->delayUnitSlider->doubleValue(), c.position) << c.step;
    }
    // Moving the slider stores the step its position stands for; the text follows, the slider stays put.
    struct Move {
        double position, stored;
        const char* text;
    };
    // Below a tenth a position goes to the nearest stop: 0.04 is nearest to 0.0, which stands for
    // 0.05, and -0.16 is nearest to -0.2, which stands for 0.01. Above it nothing is rounded to
    // tenths, so 0.25 is stored as it is.
    for (const auto& m : std::vector<Move>{{0.04, 0.05, "0.05 sec."}, {-0.16, 0.01, "0.01 sec."}, {-0.1, 0.02, "0.02 sec."},
                                           {0.3, 0.3, "0.3 sec."}, {0.25, 0.25, "0.25 sec."}, {0.5, 0.5, "0.5 sec."}}) {
        page->delayUnitSlider->setDoubleValue(m.position);
        page->delayUnitSlider->sendAction();
        EXPECT_DOUBLE_EQ(store()->doubleValue("Tavren_audioDelayUnit"), m.stored) << m.position;
        EXPECT_EQ(page->delayUnitTextField->stringValue(), m.text) << m.position;
        // The stored 0.05 has its own position at 0.0, yet the slider must still stand at 0.04:
        // storing a step must not write a position back under the user's hand.
        EXPECT_DOUBLE_EQ(page->delayUnitSlider->doubleValue(), m.position);
    }
    // No position stores a step of nothing or less.
    for (double p = page->delayUnitSlider->minValue(); p <= page->delayUnitSlider->maxValue(); p += 0.01)
        EXPECT_GT(AudioPageView::delayUnitForSliderPosition(p), 0) << p;
    // The settings map names the slider as the step's control.
    EXPECT_EQ(page->controlWithIdentifier("Tavren_audioDelayUnit"), page->delayUnitSlider);
}

TEST_F(AudioPageStepTest, DevicesAddedAndRemovedShowWhileTheSystemNamesNoListedDefault) {
    load();
    ASSERT_EQ(page->devicesTableView->numberOfRows(), 1);
    // The system's default becomes a device that is not listed: the manager keeps its default device and tells
    // nobody of it; the list itself changes.
    hardware->setDefaultOutputDevice(9);
    DispatchQueue::drainMain();
    hardware->setDevices({device(1, "Speakers"), device(2, "Headphones"), device(3, "Receiver")});
    DispatchQueue::drainMain();
    EXPECT_EQ(page->devicesTableView->numberOfRows(), 3);
    EXPECT_EQ(page->deviceInfo().size(), 3u);
    EXPECT_EQ(defaults::audioDeviceInfo(*store()).size(), 3u);
    // The pop-up lists them too: automatic, a separator, three devices.
    EXPECT_EQ(page->defaultDevicePopUpButton->numberOfItems(), 5);
    // Device 1, the default at the start, goes as well. The table then has one row and the pop-up
    // three items (automatic, separator, Headphones), so both follow the devices present, not the
    // stored entries.
    hardware->setDevices({device(2, "Headphones")});
    DispatchQueue::drainMain();
    EXPECT_EQ(page->devicesTableView->numberOfRows(), 1);
    EXPECT_EQ(page->defaultDevicePopUpButton->numberOfItems(), 3);
    EXPECT_EQ(page->deviceInfo().size(), 3u);  // entries of absent devices stay
}

// The default device passes digital audio through (the manager then keeps it as the default and tells nobody): a
// device added and one removed still show and leave the table and the pop-up.
TEST_F(AudioPageStepTest, DevicesAddedAndRemovedShowWhileTheDefaultDevicePassesDigitalAudioThrough) {
    // The stream offers an IEC 61937 format at 48000, the rate asked for below, so that the device
    // has a digital format to start with.
    AudioStreamDescription digital;
    digital.streamID = 0x201;
    digital.availablePhysicalFormats.push_back(makeIEC61937Format(48000));
    auto receiver = device(1, "Receiver");
    receiver.outputStreams = {digital};
    // Takes the place of the hardware from SetUp. The manager has to be reset after the swap, or
    // the test would go on with one made over the earlier hardware.
    hardware = std::make_shared<ClockedAudioHardware>(std::vector<AudioDeviceDescription>{receiver}, 1, true, 512);
    AudioHardware::setShared(hardware);
    AudioDeviceManager::resetSharedManager();
    auto manager = AudioDeviceManager::sharedManager();
    auto defaultDevice = manager->systemDefaultDevice();
    ASSERT_TRUE(defaultDevice);
    // The callback writes nothing, since only the device's state matters here. Digital output
    // starts before load(), so the page is built with the default device already in that state.
    ASSERT_TRUE(defaultDevice->startDigitalOut(48000, [](const AudioTimeStamp&, AudioBufferList&) {}));
    ASSERT_TRUE(defaultDevice->isDAO());
    load();
    ASSERT_EQ(page->devicesTableView->numberOfRows(), 1);
    // The receiver is listed again with its digital stream, so the change is only the added
    // device. The pop-up then has four items: automatic, separator and two devices.
    hardware->setDevices({receiver, device(2, "Headphones")});
    DispatchQueue::drainMain();
    EXPECT_EQ(page->devicesTableView->numberOfRows(), 2);
    EXPECT_EQ(page->defaultDevicePopUpButton->numberOfItems(), 4);
    EXPECT_EQ(page->deviceInfo().size(), 2u);
    hardware->setDevices({receiver});
    DispatchQueue::drainMain();
    EXPECT_EQ(page->devicesTableView->numberOfRows(), 1);
    EXPECT_EQ(page->defaultDevicePopUpButton->numberOfItems(), 3);
    // Compares the pointers: the same device object has to stay the default through both changes,
    // not a new one with the same number.
    EXPECT_EQ(manager->systemDefaultDevice(), defaultDevice);
    // Stopped while its hardware and manager are still in place, as TearDown takes both away.
    defaultDevice->stopDigitalOut();
}

TEST_F(AudioPageStepTest, TheDefaultDevicePopUpIsRebuiltInTheAppearancesMenuStyles) {
    load();
    // Reads the first item anew on each call, because a rebuilt pop-up may hold other items. The
    // colour is taken at the last character, where the title's static text stands. No item, no
    // styled title or no colour gives nullopt, which fails the assertion below.
    auto staticColour = [&] {
        auto item = page->defaultDevicePopUpButton->itemAt(0);
        if (!item || !item->attributedTitle()) return std::optional<Color>();
        const auto& title = *item->attributedTitle();
        const Color* colour = title.attributeAs<Color>(TextAttribute::foregroundColor, title.length() - 1);
        return colour ? std::optional<Color>(*colour) : std::nullopt;
    };
    window->setAppearance(Appearance::named(Appearance::aqua));
    const auto light = staticColour();
    // Nothing reloads the page between the two readings, so the change of appearance alone has to
    // rebuild the titles.
    window->setAppearance(Appearance::named(Appearance::darkAqua));
    const auto dark = staticColour();
    ASSERT_TRUE(light && dark);
    const auto expected = [](Theme theme) {
        return MenuStyle(theme).textStyles().at(TextStyleKey::static_).color;
    };
    EXPECT_EQ(*light, expected(Theme::light));
    EXPECT_EQ(*dark, expected(Theme::dark));
    // If both themes had the same colour, the two checks above would pass without any rebuild.
    EXPECT_NE(*light, *dark);
}

TEST_F(AudioPageStepTest, EachColumnOfTheDeviceTableHasItsTitleJustAboveIt) {
    load();
    auto& table = *page->devicesTableView;
    // The table sits in a clip view and that in the scroll view, hence two steps up. The scroll
    // view's bounds are the visible list, while the table itself may be taller.
    auto scroll = table.superview() ? table.superview()->superview() : nullptr;
    ASSERT_TRUE(scroll);
    const Rect list = page->convertRectFromView(scroll->bounds(), scroll.get());
    const std::pair<const char*, const char*> columns[] = {
        {"identifier", "Device"}, {"channelCount", "Channels"}, {"delay", "Delay (sec.)"}, {"passthrough", "Pass-through"}};
    for (const auto& [id, title] : columns) {
        auto label = std::dynamic_pointer_cast<TextField>(page->viewWithIdentifier(std::string(id) + ".title"));
        ASSERT_TRUE(label) << id;
        EXPECT_EQ(label->stringValue(), title);
        // The label, the column and the list each have their own coordinates, so all are converted
        // to the page's before they are compared.
        const Rect shown = page->convertRectFromView(label->bounds(), label.get());
        const Rect column = page->convertRectFromView(table.rectOfColumn(table.columnWithIdentifier(id)), &table);
        EXPECT_GE(shown.minX(), column.minX()) << id;
        EXPECT_LE(shown.maxX(), column.maxX()) << id;
        EXPECT_FALSE(rectsIntersect(shown, list)) << id << " covers the list";
        // Takes the smaller distance to either edge, so it holds whichever way the page's y axis
        // runs. A title from 200 to 217 and a list from 20 to 196 give 197 and 4, so the gap is 4.
        // The distance is absolute and a slight overlap would pass as well, which is why the
        // intersection is checked first.
        const double gap = std::min(std::abs(shown.maxY() - list.minY()), std::abs(list.maxY() - shown.minY()));
        EXPECT_LT(gap, 8) << id << " does not stand at the list's edge";
    }
}

}  // namespace
