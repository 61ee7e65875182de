// The panels' cells outlive what they show: a cell made for one film is still on screen, or still the delegate of its
// pop-up's menu, while the playlist moves the document on to the next film and its player's media is replaced. These
// tests drive a user's steps across that moment, many times, and are built under both sanitizers, where a cell that
// reaches a released object fails at once.
#include "application/panels/rows/AudioRows.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TableView.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::paneltests {
namespace {

using RT = MediaPanelView::RowType;

class PanelLifetime : public ProductPanels {
protected:
    void TearDown() override {
        platform::UserDefaults::standard()->removeObject("Tavren_findsAllMedia");
        ProductPanels::TearDown();
    }
    std::shared_ptr<MediaPanelView> shownAudioPanel(tavren::Document& document) {
        viewOf(document)->showPanel(ControlPanelTab::audio);
        platform::DispatchQueue::drainMain();
        return panelOf<MediaPanelView>(document, ControlPanelTab::audio);
    }
    template <typename C>
    static std::shared_ptr<C> cellOfKind(MediaPanelView& panel, RT type) {
        auto table = panel.tableView.lock();
        for (size_t i = 0; i < panel.rows.size(); ++i)
            if (panel.rows[i].type == type) return std::dynamic_pointer_cast<C>(table->viewAt(0, long(i), true));
        return nullptr;
    }
    // Chooses an item of the equaliser row's pop-up as a user does: the menu asks its delegate first.
    static bool chooseEqualiser(AudioEQCellView& cell, const std::string& title) {
        auto popUp = cell.popUpButton.lock();
        if (!popUp) return false;
        popUp->menu()->update();
        const long index = popUp->menu()->indexOfItemWithTitle(title);
        if (index < 0) return false;
        popUp->menu()->performActionForItemAt(index);
        platform::DispatchQueue::drainMain();
        return true;
    }
};

// With every media of the folder in the playlist: the audio panel open, Audio Sync + pressed twice, the film played to
// its end so that the playlist moves on, then an equaliser preset chosen in the panel, both in the cell the panel now
// shows and in the one it showed for the first film.
TEST_F(PanelLifetime, TheAudioPanelsCellsTakeAPresetAfterThePlaylistMovedToTheNextFilm) {
    platform::UserDefaults::standard()->set("Tavren_findsAllMedia", platform::PlistValue(true));
    const auto first = copyFixture("playback/two_tones_srt.mkv", "a-tones.mkv");
    copyFixture("playback/two_tones_srt.mkv", "b-tones.mkv");
    copyFixture("playback/two_tones_srt.mkv", "c-tones.mkv");
    auto document = open({first});
    ASSERT_TRUE(document);
    ASSERT_EQ(document->playlist()->arrangedItems().size(), 3u);
    for (size_t step = 0; step < 2; ++step) {
        SCOPED_TRACE("film " + std::to_string(step + 1));
        const auto playing = document->playlist()->currentItem();
        auto panel = shownAudioPanel(*document);
        ASSERT_TRUE(panel);
        auto sync = cellOfKind<AudioSyncCellView>(*panel, RT::audioSync);
        auto eq = cellOfKind<AudioEQCellView>(*panel, RT::audioEQ);
        ASSERT_TRUE(sync && eq);
        const double delay = document->player()->audioDelay();
        for (int press = 0; press < 2; ++press) sync->pushButton.lock()->performClick(nullptr);
        platform::DispatchQueue::drainMain();
        EXPECT_NEAR(document->player()->audioDelay(), delay + 2 * 0.1, 1e-6);

        // The film plays to its end and the playlist opens the next one.
        document->player()->seek(7.5, SeekPrecision::msec, SeekDirection::forward);
        document->player()->play();
        ASSERT_TRUE(runUntil([&] {
            return document->playlist()->currentItem() != playing &&
                   document->mediaState() == tavren::Document::MediaState::readyToPlay;
        }, 60));

        // The cell made for the previous film, still the delegate of its pop-up's menu, and the panel's cell now.
        ASSERT_TRUE(chooseEqualiser(*eq, "Bass Booster"));
        ASSERT_TRUE(document->currentAudioEQ());
        EXPECT_EQ(document->currentAudioEQ()->name, "Bass Booster");
        auto shown = cellOfKind<AudioEQCellView>(*shownAudioPanel(*document), RT::audioEQ);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(chooseEqualiser(*shown, "Treble Booster"));
        ASSERT_TRUE(document->currentAudioEQ());
        EXPECT_EQ(document->currentAudioEQ()->name, "Treble Booster");
        document->player()->pause();
    }
}

// The same moments, with the preset chosen while the next film is still opening (its media replaced, the player not
// yet ready), many times over.
TEST_F(PanelLifetime, APresetChosenWhileTheNextFilmOpensReachesTheDocumentOrNothing) {
    platform::UserDefaults::standard()->set("Tavren_findsAllMedia", platform::PlistValue(true));
    std::vector<fs::path> films;
    for (const char* name : {"a-tones.mkv", "b-tones.mkv"}) films.push_back(copyFixture("playback/two_tones_srt.mkv", name));
    auto document = open({films.front()});
    ASSERT_TRUE(document);
    ASSERT_EQ(document->playlist()->arrangedItems().size(), 2u);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto panel = shownAudioPanel(*document);
        ASSERT_TRUE(panel);
        auto eq = cellOfKind<AudioEQCellView>(*panel, RT::audioEQ);
        auto sync = cellOfKind<AudioSyncCellView>(*panel, RT::audioSync);
        ASSERT_TRUE(eq && sync);
        sync->pushButton.lock()->performClick(nullptr);
        const auto playing = document->playlist()->currentItem();
        const bool atFirst = playing == document->playlist()->arrangedItems().front();
        platform::Application::shared()->sendAction(atFirst ? "openNext:" : "openPrevious:", nullptr, nullptr);
        // A few turns of the main loop into the open, then the user's choice.
        for (int turn = 0; turn < round % 4; ++turn) platform::DispatchQueue::drainMain();
        chooseEqualiser(*eq, round % 2 ? "Bass Booster" : "Flat");
        sync->pushButton.lock()->performClick(nullptr);
        ASSERT_TRUE(runUntil([&] {
            return document->playlist()->currentItem() != playing &&
                   document->mediaState() == tavren::Document::MediaState::readyToPlay;
        }, 60));
        platform::DispatchQueue::drainMain();
        // Whatever the choice met, the document stands on a film with a working panel.
        auto now = cellOfKind<AudioEQCellView>(*shownAudioPanel(*document), RT::audioEQ);
        ASSERT_TRUE(now);
        ASSERT_TRUE(chooseEqualiser(*now, "Bass Booster"));
        ASSERT_TRUE(document->currentAudioEQ());
        EXPECT_EQ(document->currentAudioEQ()->name, "Bass Booster");
    }
}

}  // namespace
}  // namespace tavren::paneltests
