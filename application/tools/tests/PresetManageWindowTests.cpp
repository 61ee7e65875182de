// The filter and equaliser preset manage windows over their stores: rows in store order, renames that keep the
// preset's content, removals that reset the default preset and unbind shortcuts, double clicks that apply, and rows
// that follow every change of the store.
#include <gtest/gtest.h>

#include "../../../platform/appkit/tests/AppKitTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SettingsKey.h"
#include "application/media/EQPresets.h"
#include "application/tools/PresetManageWindows.h"
#include "platform/appkit/Event.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

using namespace tavren;
using namespace platform;

namespace {

// What differs between the two kinds.
template <typename Preset>
struct PresetKindUnderTest;

// Supplies the parts of exercise() that depend on VideoEQ. The primary template is only declared,
// so running exercise() for another preset type fails to compile until that type gets a
// specialisation with these same members.
template <>
struct PresetKindUnderTest<VideoEQ> {
    static constexpr const char* title = "ManageNames > Filter Presets";
    static constexpr defaults::Key defaultKey = defaults::Key::defaultVideoEQPresetId;
    static constexpr const char* selector = "toggleVideoEQPreset:";
    // Builds n + 1 filters that alternate by index: n = 2 gives CIColorControls, CIColorInvert,
    // CIColorControls. The presets therefore differ in length, and content swapped between two of
    // them would show in a comparison.
    static VideoEQ::Content content(int n) {
        VideoEQ::Content filters;
        for (int i = 0; i <= n; ++i) filters.push_back(CIFilter::make(i % 2 ? "CIColorInvert" : "CIColorControls"));
        return filters;
    }
    // Reduces the filters to their names in order, so that two presets compare by value and not by
    // filter object. Filter parameters take no part in the comparison.
    static std::vector<std::string> contentOf(const VideoEQ& eq) {
        std::vector<std::string> names;
        for (const auto& f : eq.filters) names.push_back(f->name());
        return names;
    }
    static std::shared_ptr<ManageNamesWindowController> controller(EQPresetsManageWindows& w) {
        return w.videoEQPresetsManageWindowController();
    }
    static void show(EQPresetsManageWindows& w) { w.showVideoEQPresetsManageWindow(); }
    // The callback keeps a reference to the caller's vector, so the vector has to be alive
    // whenever a preset is applied.
    static void onApply(EQPresetsManageWindows& w, std::vector<int64_t>& applied) {
        w.applyVideoEQ = [&applied](const VideoEQ& eq) { applied.push_back(eq.id); };
    }
};

template <>
struct PresetKindUnderTest<AudioEQ> {
    static constexpr const char* title = "ManageNames > Equalizer Presets";
    static constexpr defaults::Key defaultKey = defaults::Key::defaultAudioEQPresetId;
    static constexpr const char* selector = "changeAudioEQ:";
    // Gives every band the same value, n - 3.5: n = 0 fills with -3.5 and n = 3 with -0.5. Here
    // the presets differ in value, not in length.
    static AudioEQ::Content content(int n) { return AudioEQ::Content(AudioEQ::bandCount, float(n) - 3.5f); }
    // Returns strings so that both kinds share one comparable type; -3.5 becomes "-3.500000".
    static std::vector<std::string> contentOf(const AudioEQ& eq) {
        std::vector<std::string> values;
        for (float v : eq.values) values.push_back(std::to_string(v));
        return values;
    }
    static std::shared_ptr<ManageNamesWindowController> controller(EQPresetsManageWindows& w) {
        return w.audioEQPresetsManageWindowController();
    }
    static void show(EQPresetsManageWindows& w) { w.showAudioEQPresetsManageWindow(); }
    static void onApply(EQPresetsManageWindows& w, std::vector<int64_t>& applied) {
        w.applyAudioEQ = [&applied](const AudioEQ& eq) { applied.push_back(eq.id); };
    }
};

class PresetManageWindowTest : public appkit_test::AppKitTest {
protected:
    // The base fixture is set up first. Naming this thread the main one matters because the test
    // itself drains the main queue in rowNames().
    void SetUp() override {
        appkit_test::AppKitTest::SetUp();
        DispatchQueue::setMainThread();
    }
    // One scenario for both kinds. Its steps build on each other: row indexes further down depend
    // on the additions and removals before them, so a step inserted in the middle shifts what the
    // later selections mean.
    template <typename Preset>
    void exercise() {
        using Kind = PresetKindUnderTest<Preset>;
        auto& store = EQPresetStore<Preset>::shared();
        // The store is shared between tests, so presets left in it would add rows and break the
        // exact lists expected below.
        store.removePresets(store.presets());
        auto& settings = *UserDefaults::standard();
        const std::string defaultName = defaults::storedName(Kind::defaultKey);

        const Preset a = store.addPreset("Alpha", Kind::content(0));
        const Preset b = store.addPreset("Beta", Kind::content(1));
        const Preset c = store.addPreset("Gamma", Kind::content(2));
        // Beta is the default from here on, which lets its removal further down show that the
        // default is reset.
        settings.set(defaultName, PlistValue(b.id));
        // A shortcut is filed under the selector followed directly by the preset's id: a filter
        // preset with id 7 would be "toggleVideoEQPreset:7".
        const std::string sa = std::string(Kind::selector) + std::to_string(a.id);
        const std::string sb = std::string(Kind::selector) + std::to_string(b.id);
        const std::string sc = std::string(Kind::selector) + std::to_string(c.id);
        // All three presets get a binding, so that a removal can be seen to drop its own and leave
        // the others.
        defaults::setUserShortcuts(settings, {{sa, Shortcut(Shortcut::commandKey, Shortcut::Event::key("1"))},
                                              {sb, Shortcut(Shortcut::commandKey, Shortcut::Event::key("2"))},
                                              {sc, Shortcut(Shortcut::commandKey, Shortcut::Event::key("3"))}});

        EQPresetsManageWindows windows;
        std::vector<int64_t> applied;
        auto controller = Kind::controller(windows);
        ASSERT_EQ(controller, Kind::controller(windows));  // one per kind, kept
        Kind::show(windows);
        auto window = controller->window();
        ASSERT_TRUE(window && window->isVisible());
        EXPECT_EQ(window->title(), localized(Kind::title));
        auto table = controller->tableView.lock();
        ASSERT_TRUE(table);
        EXPECT_TRUE(table->selectedRowIndexes().toVector().empty());
        // Lists the names held by the controller's data source, in row order. Call it after each
        // store change and before looking at rows by index, since the rows may be stale until the
        // queue is drained.
        auto rowNames = [&] {
            DispatchQueue::drainMain();  // the store's announcements may arrive through the main queue
            std::vector<std::string> names;
            for (const auto& row : controller->dataSource) names.push_back(row.name);
            return names;
        };
        EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        // Read after rowNames() has drained the queue, so the table has had its chance to reload.
        EXPECT_EQ(table->numberOfRows(), 3);

        // A new name is stored with the content unchanged; the row follows through the store's notification.
        controller->renameFunc(controller->dataSource[0].object, "First");
        // Read straight from the store without draining: the rename has to be stored by the time
        // renameFunc returns. Only the row may lag behind.
        auto renamed = store.presets().front();
        EXPECT_EQ(renamed.id, a.id);
        EXPECT_EQ(renamed.name, "First");
        // a is the copy taken when the preset was added, so it still holds the content from before
        // the rename.
        EXPECT_EQ(Kind::contentOf(renamed), Kind::contentOf(a));
        EXPECT_EQ(rowNames(), (std::vector<std::string>{"First", "Beta", "Gamma"}));
        // Objects that are no preset id, and ids no longer stored, change nothing.
        controller->renameFunc(std::string("Beta"), "Other");
        // The explicit int64_t gives the object the type of a real id, so this case tests an
        // unknown id and not a wrong type.
        controller->renameFunc(int64_t(987654), "Other");
        // The list pairs an unusable object with Beta's real one. The count of three below shows
        // that one bad object stops the whole removal; Beta is not removed on its own.
        controller->removeFunc({std::any(std::string("x")), controller->dataSource[1].object});
        EXPECT_EQ(store.presets().size(), 3u);

        // A preset added from the menus shows at once.
        const Preset d = store.addPreset("Delta", Kind::content(3));
        EXPECT_EQ(rowNames(), (std::vector<std::string>{"First", "Beta", "Gamma", "Delta"}));

        // Double click: applied through the owner's callback, nothing without one.
        table->selectRowIndexes(IndexSet::single(2), false);
        // Row 2 is Gamma. No apply callback is set yet, so the double click must pass without a
        // call.
        controller->doubleClicked(nullptr);
        EXPECT_TRUE(applied.empty());
        Kind::onApply(windows, applied);
        // The selection is still Gamma. Its id is expected once, so the earlier double click was
        // dropped and not kept for later.
        controller->doubleClicked(nullptr);
        EXPECT_EQ(applied, (std::vector<int64_t>{c.id}));

        // Removing the default preset resets the default and unbinds it; removing another keeps the default.
        table->selectRowIndexes(IndexSet::single(1), false);
        // Row 1 is Beta, the default preset; afterwards the stored default has to read 0.
        controller->removeSelected(nullptr);
        EXPECT_EQ(rowNames(), (std::vector<std::string>{"First", "Gamma", "Delta"}));
        EXPECT_EQ(settings.integer(defaultName), 0);
        auto bindings = defaults::userShortcuts(settings);
        EXPECT_EQ(bindings.count(sb), 0u);
        EXPECT_EQ(bindings.count(sa), 1u);
        // Delta becomes the default before row 1 is removed again. With Beta gone that row is
        // Gamma, so this removal must leave the default alone.
        settings.set(defaultName, PlistValue(d.id));
        table->selectRowIndexes(IndexSet::single(1), false);
        controller->removeSelected(nullptr);
        EXPECT_EQ(rowNames(), (std::vector<std::string>{"First", "Delta"}));
        EXPECT_EQ(settings.integer(defaultName), d.id);
        // bindings is a snapshot, so it has to be fetched again to see the second removal.
        bindings = defaults::userShortcuts(settings);
        EXPECT_EQ(bindings.count(sc), 0u);
        EXPECT_EQ(bindings.count(sa), 1u);

        // Closing keeps the controller, which still follows the store.
        window->close();
        store.removePresets(store.presets());
        EXPECT_TRUE(rowNames().empty());
        Kind::show(windows);
        EXPECT_TRUE(controller->window()->isVisible());
        // These settings outlive the test, so the default and the shortcuts are cleared for
        // whichever test runs next.
        settings.set(defaultName, PlistValue(int64_t(0)));
        defaults::setUserShortcuts(settings, {});
    }
};

TEST_F(PresetManageWindowTest, VideoFilterPresets) { exercise<VideoEQ>(); }
TEST_F(PresetManageWindowTest, AudioEqualiserPresets) { exercise<AudioEQ>(); }

}  // namespace
