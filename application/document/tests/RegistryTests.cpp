// The UI registry: one registration per source, observation started by the first control and stopped by the last,
// window sources once per conformer, the snapshot that lets a hook detach during an update, and conformers that go
// away without detaching.
#include "application/document/tests/DocumentTestSupport.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TextField.h"

using namespace tavren;
using namespace tavren::testing;
using platform::Button;
using platform::Slider;
using platform::TextField;

namespace {

using tavren::Document;

class Registry : public DocumentTest {};

TEST_F(Registry, SourcesOfEveryKindFollowTheTable) {
    EXPECT_EQ(UIObject::sources(UIObjectKind::seekSlider).size(), 10u);
    EXPECT_EQ(UIObject::sources(UIObjectKind::avsToolBar),
              (std::vector<UISource>{UISource::mediaState, UISource::windowState, UISource::tracks,
                                     UISource::aspectRatio, UISource::transform, UISource::layoutType}));
    EXPECT_FALSE(makeUISource(43));
    EXPECT_FALSE(makeUISource(-1));
    EXPECT_EQ(makeUISource(42), UISource::changedFilterName);
    EXPECT_TRUE(isDocumentSource(UISource::subtitleSpeechSpeed));
    EXPECT_TRUE(isWindowSource(UISource::windowState));
    EXPECT_FALSE(isDocumentSource(UISource::forceUpdate));
}

TEST_F(Registry, RegisteringTwiceKeepsOneRegistrationAndForcesTwice) {
    auto document = Document::make();
    auto ui = std::make_shared<RecordingUI>();
    auto label = std::make_shared<TextField>();
    UIObject object(UIObjectKind::playTimeLabel, label);
    document->addAutoUI(ui, object);
    document->addAutoUI(ui, object);
    for (UISource s : {UISource::mediaState, UISource::playTimeString}) {
        EXPECT_EQ(document->entryCount(s), 1u);
        EXPECT_EQ(document->registeredObjects(s, ui.get()).size(), 1u);
    }
    EXPECT_EQ(ui->count("did:17:forceUpdate"), 2u);
}

TEST_F(Registry, OneControlUnderTwoConformersIsUpdatedTwice) {
    auto document = Document::make();
    auto a = std::make_shared<RecordingUI>();
    auto b = std::make_shared<RecordingUI>();
    auto label = std::make_shared<TextField>();
    document->addAutoUI(a, UIObject(UIObjectKind::playTimeLabel, label));
    document->addAutoUI(b, UIObject(UIObjectKind::playTimeLabel, label));
    EXPECT_EQ(document->entryCount(UISource::playTimeString), 2u);
    document->updateUI(UISource::playTimeString);
    EXPECT_EQ(a->count("did:17:playTimeString") + b->count("did:17:playTimeString"), 2u);
}

TEST_F(Registry, ASeekSliderStartsTheObservationOfItsTenSourcesAndTheLastRemovalStopsThem) {
    auto document = Document::make();
    auto ui = std::make_shared<RecordingUI>();
    auto slider = std::make_shared<Slider>();
    UIObject object(UIObjectKind::seekSlider, slider);
    document->addAutoUI(ui, object);
    for (UISource s : UIObject::sources(UIObjectKind::seekSlider)) {
        EXPECT_EQ(document->entryCount(s), 1u) << uiSourceName(s);
        EXPECT_TRUE(document->isObservingSource(s, ui.get())) << uiSourceName(s);
    }
    // A label under mediaState keeps that source alive after the slider goes.
    auto label = std::make_shared<TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::mediaTitleLabel, label));
    document->removeAutoUI(ui, object);
    EXPECT_TRUE(document->isObservingSource(UISource::mediaState));
    EXPECT_FALSE(document->isObservingSource(UISource::playTime));
    EXPECT_EQ(document->entryCount(UISource::playTime), 0u);
    document->removeAutoUI(ui, UIObject(UIObjectKind::mediaTitleLabel, label));
    EXPECT_FALSE(document->isObservingSource(UISource::mediaState));
    EXPECT_EQ(document->entryCount(UISource::mediaState), 0u);
}

TEST_F(Registry, WindowSourcesAreObservedPerConformerDocumentSourcesOnce) {
    auto document = Document::make();
    auto first = std::make_shared<RecordingUI>();
    auto second = std::make_shared<RecordingUI>();
    auto barA = std::make_shared<platform::View>();
    auto barB = std::make_shared<platform::View>();
    document->addAutoUI(first, UIObject(UIObjectKind::avsToolBar, barA));
    document->addAutoUI(second, UIObject(UIObjectKind::avsToolBar, barB));
    for (UISource s : {UISource::windowState, UISource::aspectRatio, UISource::transform, UISource::layoutType}) {
        EXPECT_TRUE(document->isObservingSource(s, first.get()));
        EXPECT_TRUE(document->isObservingSource(s, second.get()));
    }
    EXPECT_EQ(document->entryCount(UISource::mediaState), 2u);
    document->removeAutoUI(first, UIObject(UIObjectKind::avsToolBar, barA));
    EXPECT_FALSE(document->isObservingSource(UISource::windowState, first.get()));
    EXPECT_TRUE(document->isObservingSource(UISource::windowState, second.get()));
    EXPECT_TRUE(document->isObservingSource(UISource::mediaState));
}

TEST_F(Registry, RemovingAnUnregisteredControlChangesNothing) {
    auto document = Document::make();
    auto ui = std::make_shared<RecordingUI>();
    auto label = std::make_shared<TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::durationLabel, label));
    document->removeAutoUI(ui, UIObject(UIObjectKind::playTimeLabel, label));
    document->removeAutoUI(std::make_shared<RecordingUI>(), UIObject(UIObjectKind::durationLabel, label));
    EXPECT_EQ(document->entryCount(UISource::durationString), 1u);
    EXPECT_EQ(document->registeredObjects(UISource::mediaState, ui.get()).size(), 1u);
}

TEST_F(Registry, AHookThatDetachesDuringAnUpdateLeavesTheRestOfTheSnapshotUpdated) {
    auto document = Document::make();
    auto leaving = std::make_shared<RecordingUI>();
    auto staying = std::make_shared<RecordingUI>();
    auto labelA = std::make_shared<TextField>();
    auto labelB = std::make_shared<TextField>();
    auto labelC = std::make_shared<TextField>();
    document->addAutoUI(leaving, UIObject(UIObjectKind::playTimeLabel, labelA));
    document->addAutoUI(leaving, UIObject(UIObjectKind::durationLabel, labelB));
    document->addAutoUI(staying, UIObject(UIObjectKind::playTimeLabel, labelC));
    std::weak_ptr<Document> weak = document;
    leaving->afterUpdate = [&](const UIObject& o, UISource s) {
        if (s != UISource::mediaState) return;
        // Detaches itself and the other conformer in the middle of the walk.
        document->removeAutoUI(leaving, UIObject(UIObjectKind::playTimeLabel, labelA));
        document->removeAutoUI(leaving, UIObject(UIObjectKind::durationLabel, labelB));
        document->removeAutoUI(staying, UIObject(UIObjectKind::playTimeLabel, labelC));
    };
    document->updateUI(UISource::mediaState);
    EXPECT_EQ(staying->count("did:17:mediaState"), 1u);
    EXPECT_EQ(document->entryCount(UISource::mediaState), 0u);
    staying->calls.clear();
    document->updateUI(UISource::mediaState);
    EXPECT_TRUE(staying->calls.empty());
}

TEST_F(Registry, AConformerThatGoesAwayWithoutDetachingIsNotKeptAlive) {
    auto document = Document::make();
    auto window = std::make_shared<FakePlayerWindow>();
    std::weak_ptr<FakePlayerWindow> weakWindow = window;
    auto ui = std::make_shared<RecordingUI>(window);
    std::weak_ptr<RecordingUI> weakUI = ui;
    auto button = std::make_shared<Button>();
    document->addAutoUI(ui, UIObject(UIObjectKind::playButton, button));
    ui.reset();
    window.reset();
    EXPECT_TRUE(weakUI.expired());
    EXPECT_TRUE(weakWindow.expired());
    document->updateUI(UISource::isPlaying);
    EXPECT_EQ(document->entryCount(UISource::isPlaying), 0u);
}

TEST_F(Registry, NowPlayingFollowsItsSourcesEvenWithoutControls) {
    int nowPlaying = 0;
    DocumentHooks hooks;
    hooks.updateNowPlayingInfo = [&] { ++nowPlaying; };
    setDocumentHooks(hooks);
    auto document = Document::make();
    document->updateUI(UISource::isPlaying);
    EXPECT_EQ(nowPlaying, 1);
    document->updateUI(UISource::playTime);
    EXPECT_EQ(nowPlaying, 1);
    for (UISource s : {UISource::arrangedItems, UISource::currentItem, UISource::mediaState, UISource::tracks,
                       UISource::seekableRanges, UISource::playSpeed}) {
        document->updateUI(s);
    }
    EXPECT_EQ(nowPlaying, 7);
}

TEST_F(Registry, PlaylistChangesReachTheirControlsThroughObservation) {
    auto document = Document::make();
    auto ui = std::make_shared<RecordingUI>(std::make_shared<FakePlayerWindow>());
    auto info = std::make_shared<TextField>();
    auto shuffle = std::make_shared<Button>();
    document->addAutoUI(ui, UIObject(UIObjectKind::playlistInfoLabel, info));
    document->addAutoUI(ui, UIObject(UIObjectKind::shuffleButton, shuffle));
    document->playlist()->append({MediaItem::make(platform::URL::fileURL("/tmp/a.mp4")),
                                  MediaItem::make(platform::URL::fileURL("/tmp/b.mp4"))},
                                 nullptr);
    EXPECT_EQ(info->stringValue(), document->playlist()->countText());
    EXPECT_EQ(ui->count("did:1:arrangedItems"), 1u);
    document->playlist()->setShuffled(!document->playlist()->isShuffled());
    EXPECT_EQ(ui->count("did:5:isShuffled"), 1u);
    EXPECT_TRUE(shuffle->isEnabled());
}

}  // namespace
