// The media panel's rows by tab, built from a real document that opened the multi-track film with a subtitle file
// beside it: kinds, group styles, file labels, heights, the panel's height and the rotate button; the track rows'
// check boxes and what a click on them does to the document's tracks; the subtitle list row that the outputs row's
// switch adds and that leaves with its track and with the media.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "application/foundation/Localization.h"
#include "application/menus/MainMenu.h"
#include "application/menus/MenuTitles.h"
#include "application/panels/rows/AudioRows.h"
#include "application/panels/rows/SubtitleRows.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "platform/graphics/ImageContext.h"

namespace tavren::paneltests {
namespace {

using RT = MediaPanelView::RowType;
using G = CustomCellView::GroupStyle;

std::string describe(const MediaPanelView::Row& row) {
    std::ostringstream out;
    out << MediaPanelView::Row::rawValue(row.type);
    if (auto style = row.value<SeparatorCellView::Style>("style")) {
        const char* names[] = {"space", "upper", "center", "lower"};
        out << " " << names[static_cast<int>(style->kind)];
        if (style->kind == SeparatorCellView::Style::Kind::space) out << " " << style->space;
    }
    if (auto group = row.value<G>("groupStyle")) {
        const char* names[] = {"none", "title", "top", "middle", "bottom"};
        out << " /" << names[static_cast<int>(*group)];
    }
    if (auto file = row.value<std::string>("file")) out << " [" << *file << "]";
    if (row.type == RT::text) out << (row.value<bool>("isEnabled") && *row.value<bool>("isEnabled") ? " on" : " off");
    if (row.type == RT::audioEQ) out << (row.value<AudioEQ>("audioEQ") ? " eq" : " -");
    return out.str();
}

std::vector<std::string> describe(const std::vector<MediaPanelView::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(describe(r));
    return out;
}

class MediaPanelRows : public ProductPanels {
protected:
    // A film with a subtitle file beside it (the given SubRip text) whose track is on and listed in the subtitle
    // panel: the list's table once it holds the first cue (cues are read as playback reaches them), paused there;
    // null when it does not come. The panel is handed back.
    std::shared_ptr<platform::TableView> subtitleList(const std::string& srt, std::shared_ptr<MediaPanelView>& panel) {
        const auto movie = copyFixture("media/multi.mkv", "movie.mkv");
        std::ofstream(folder / "movie.en.srt") << srt;
        auto document = open({movie});
        if (!document) return nullptr;
        auto subtitles = tracksOf(*document, MediaType::subtitle);
        if (subtitles.empty()) return nullptr;
        // The file beside the film comes after the film's own tracks.
        document->selectTrack(subtitles.back(), true);
        document->setSubtitleListTracks(platform::IndexSet::single(long(*subtitles.back()->id())));
        platform::DispatchQueue::drainMain();
        panel = panelOf<MediaPanelView>(*document, ControlPanelTab::subtitle);
        if (!panel) return nullptr;
        viewOf(*document)->showPanel(ControlPanelTab::subtitle);
        panel->rebuild();
        auto table = panel->tableView.lock();
        long listRow = -1;
        for (size_t i = 0; i < panel->rows.size(); ++i)
            if (panel->rows[i].type == RT::subtitleList) listRow = long(i);
        if (listRow < 0) return nullptr;
        std::shared_ptr<SubtitleListCellView> list;
        document->player()->play();
        const bool shown = runUntil([&] {
            list = std::dynamic_pointer_cast<SubtitleListCellView>(table->viewAt(0, listRow, true));
            return list && list->tableView.lock() && list->tableView.lock()->numberOfRows() >= 1;
        }, 30);
        document->player()->pause();
        return shown ? list->tableView.lock() : nullptr;
    }
};

TEST_F(MediaPanelRows, EachTabBuildsItsRowsFromTheOpenFilm) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto subtitles = tracksOf(*document, MediaType::subtitle);
    ASSERT_EQ(subtitles.size(), 3u) << "two embedded, one from movie.en.srt";
    // The example's state: the second embedded subtitle track on, the others off; shown, not spoken.
    document->selectTrack(subtitles[1], true);
    if (subtitles[0]->isEnabled()) document->deselectTrack(subtitles[0]);
    if (subtitles[2]->isEnabled()) document->deselectTrack(subtitles[2]);
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(subtitles[1]->isEnabled());
    ASSERT_FALSE(subtitles[0]->isEnabled());
    ASSERT_FALSE(subtitles[2]->isEnabled());

    const std::string embedded = trackTitle(document->player()->media()->resources()->front().url, std::nullopt,
                                            document->player()->media());
    EXPECT_EQ(embedded, localized("Track > Embedded"));

    auto subtitlePanel = panelOf<MediaPanelView>(*document, ControlPanelTab::subtitle);
    ASSERT_TRUE(subtitlePanel);
    subtitlePanel->rebuild();
    EXPECT_EQ(describe(subtitlePanel->rows),
              (std::vector<std::string>{"track /none [" + embedded + "]", "track /title [" + embedded + "]",
                                        "separator space 1 /middle", "subtitleSync", "subtitleOutputs",
                                        "separator space 4 /bottom", "track /none [.en.srt]", "separator upper",
                                        "osdType", "subtitleHidden", "separator space 8"}));
    EXPECT_FALSE(subtitlePanel->isRotateButtonHidden());

    auto audioPanel = panelOf<MediaPanelView>(*document, ControlPanelTab::audio);
    ASSERT_TRUE(audioPanel);
    audioPanel->rebuild();
    const auto audioRows = describe(audioPanel->rows);
    ASSERT_EQ(audioRows.size(), 9u);
    EXPECT_EQ(audioRows[0], "track /none [" + embedded + "]");
    EXPECT_EQ(audioRows[1], "track /none [" + embedded + "]");
    EXPECT_EQ(std::vector<std::string>(audioRows.begin() + 2, audioRows.end()),
              (std::vector<std::string>{"separator upper", document->player()->impl()->audioEQ() ? "audioEQ eq" : "audioEQ -",
                                        "separator center", "audioDevice", "separator center", "audioSync",
                                        "separator space 8"}));
    // Heights from the rows alone: 20 + 20 + 8 + (27 without an equaliser) + 17 + 27 + 17 + 27 + 8, plus 20.
    const double eq = document->player()->impl()->audioEQ() ? 168 : 27;
    EXPECT_DOUBLE_EQ(audioPanel->height(), 20 + 20 + 8 + eq + 17 + 27 + 17 + 27 + 8 + 20);
    EXPECT_DOUBLE_EQ(audioPanel->minimumHeight(), 40);
    EXPECT_FALSE(audioPanel->isRotateButtonHidden()) << "two audio tracks";

    auto mediaPanel = panelOf<MediaPanelView>(*document, ControlPanelTab::media);
    ASSERT_TRUE(mediaPanel);
    mediaPanel->rebuild();
    const auto mediaRows = describe(mediaPanel->rows);
    const size_t mainTracks = document->player()->media()->resources()->front().tracks.size();
    ASSERT_EQ(mediaRows.size(), 2 + mainTracks + 3 + 4);
    EXPECT_EQ(mediaRows[1], "url");
    for (size_t i = 0; i < mainTracks; ++i) EXPECT_EQ(mediaRows[2 + i], "track /none") << i;
    EXPECT_EQ(std::vector<std::string>(mediaRows.begin() + 2 + mainTracks, mediaRows.end()),
              (std::vector<std::string>{"separator space 8", "url", "track /none", "separator center", "tableButton",
                                        "separator space 1", "tableButton"}));
    EXPECT_TRUE(mediaPanel->isRotateButtonHidden());

    // The video tab: one video track shown, so no rotate button; the filter rows follow the window's filters.
    auto videoPanel = panelOf<MediaPanelView>(*document, ControlPanelTab::video);
    ASSERT_TRUE(videoPanel);
    videoPanel->rebuild();
    EXPECT_TRUE(videoPanel->isRotateButtonHidden());
    const auto videoRows = describe(videoPanel->rows);
    ASSERT_GE(videoRows.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(videoRows.begin() + 1, videoRows.begin() + 12),
              (std::vector<std::string>{"separator upper", "currentSize", "separator center", "size", "zoom",
                                        "separator center", "aspectRatio", "separator center", "transform",
                                        "separator space 8", "videoEQ"}));
}

TEST_F(MediaPanelRows, SubtitleFilesOfAFilmWithAnAccentedNameAreNamedRelativeToItInAnyLetterCase) {
    // The film's name begins with a capital accented letter; its subtitle files spell it in other cases.
    const auto movie = copyFixture("media/multi.mkv", "\xc3\x89t\xc3\xa9 au lac.mkv");
    std::ofstream(folder / "\xc3\xa9t\xc3\xa9 au lac.srt") << "1\n00:00:00,100 --> 00:00:00,900\nOne\n\n";
    std::ofstream(folder / "\xc3\x89T\xc3\x89 AU LAC.fr.srt") << "1\n00:00:00,100 --> 00:00:00,900\nDeux\n\n";
    auto document = open({movie});
    ASSERT_TRUE(document);
    ASSERT_EQ(tracksOf(*document, MediaType::subtitle).size(), 4u) << "two embedded, two from the files beside";

    auto subtitlePanel = panelOf<MediaPanelView>(*document, ControlPanelTab::subtitle);
    ASSERT_TRUE(subtitlePanel);
    subtitlePanel->rebuild();
    std::vector<std::string> files;
    for (const auto& row : subtitlePanel->rows)
        if (auto file = row.value<std::string>("file"); file && *file != localized("Track > Embedded")) files.push_back(*file);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".fr.srt", ".srt"}));
}

TEST_F(MediaPanelRows, TheTrackCheckBoxesFollowTheTracksAndAClickSwitchesTheAudioTrack) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto audio = tracksOf(*document, MediaType::audio);
    ASSERT_EQ(audio.size(), 2u);
    auto view = viewOf(*document);
    view->showPanel(ControlPanelTab::audio);
    auto panel = panelOf<MediaPanelView>(*document, ControlPanelTab::audio);
    auto table = panel->tableView.lock();
    ASSERT_TRUE(table);
    table->reloadData();
    auto cellAt = [&](long row) { return std::dynamic_pointer_cast<TrackCellView>(table->viewAt(0, row, true)); };
    const long on = audio[0]->isEnabled() ? 0 : 1, off = 1 - on;
    struct Expect {
        long row;
        int state;
        bool enabled;
    };
    // The enabled track can be unticked only when the media may lose it; the other one can be ticked.
    const bool mayUntick = isExternalTrack(*document->player()->media(), *audio[size_t(on)]);
    for (auto e : {Expect{on, 1, mayUntick}, Expect{off, 0, true}}) {
        auto cell = cellAt(e.row);
        ASSERT_TRUE(cell) << e.row;
        auto check = cell->checkButton.lock();
        EXPECT_EQ(check->state(), e.state) << e.row;
        EXPECT_EQ(check->isEnabled(), e.enabled) << e.row;
        EXPECT_EQ(check->tag(), long(*audio[size_t(e.row)]->id()));
    }
    // Exclusive by default; additional with the multiselect switch on.
    EXPECT_EQ(cellAt(off)->toggleAction(), "toggleTrackExclusive:");
    panel->multiselectTracksButton.lock()->setState(1);
    EXPECT_EQ(cellAt(off)->toggleAction(), "toggleTrackAdditional:");
    panel->multiselectTracksButton.lock()->setState(0);

    // A click on the other track's box switches to it, through the responder chain to the document.
    auto check = cellAt(off)->checkButton.lock();
    check->performClick(nullptr);
    ASSERT_TRUE(runUntil([&] { return audio[size_t(off)]->isEnabled() && !audio[size_t(on)]->isEnabled(); }, 20));
    table->reloadData();
    EXPECT_EQ(cellAt(off)->checkButton.lock()->state(), 1);
    EXPECT_EQ(cellAt(on)->checkButton.lock()->state(), 0);
    // The main menu's Audio menu ticks the same track.
    auto menu = MainMenu::load(app);
    auto audioMenu = menu->audioMenu.lock();
    ASSERT_TRUE(audioMenu);
    audioMenu->willOpen();
    std::map<long, int> states;
    for (const auto& item : audioMenu->items())
        if (item->action() == "toggleTrack:") states[item->tag()] = item->state();
    audioMenu->didClose();
    EXPECT_EQ(states[long(*audio[size_t(off)]->id())], 1);
    EXPECT_EQ(states[long(*audio[size_t(on)]->id())], 0);
    app->setMainMenu(nullptr);
}

TEST_F(MediaPanelRows, TheListSwitchAddsTheSubtitleListWhichLeavesWithItsTrackAndTheMedia) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto subtitles = tracksOf(*document, MediaType::subtitle);
    document->selectTrack(subtitles[0], true);
    platform::DispatchQueue::drainMain();
    auto panel = panelOf<MediaPanelView>(*document, ControlPanelTab::subtitle);
    viewOf(*document)->showPanel(ControlPanelTab::subtitle);
    auto table = panel->tableView.lock();
    panel->rebuild();
    auto outputsRow = [&] {
        for (size_t i = 0; i < panel->rows.size(); ++i)
            if (panel->rows[i].type == RT::subtitleOutputs) return long(i);
        return -1L;
    };
    auto hasList = [&] {
        for (const auto& r : panel->rows)
            if (r.type == RT::subtitleList) return true;
        return false;
    };
    ASSERT_GE(outputsRow(), 0);
    EXPECT_FALSE(hasList());
    auto outputs = std::dynamic_pointer_cast<SubtitleOutputsCellView>(table->viewAt(0, outputsRow(), true));
    ASSERT_TRUE(outputs);
    outputs->listButtonClicked(nullptr);
    EXPECT_TRUE(document->subtitleListTracks().contains(long(*subtitles[0]->id())));
    EXPECT_TRUE(hasList()) << "the document's tracks update rebuilds the rows";
    // The list row's table reads the track's subtitles.
    long listRow = -1;
    for (size_t i = 0; i < panel->rows.size(); ++i)
        if (panel->rows[i].type == RT::subtitleList) listRow = long(i);
    // The cues are read as playback reaches them; the row's cell is the one the table shows now.
    std::shared_ptr<SubtitleListCellView> list;
    document->player()->play();
    ASSERT_TRUE(runUntil([&] {
        list = std::dynamic_pointer_cast<SubtitleListCellView>(table->viewAt(0, listRow, true));
        return list && list->tableView.lock()->numberOfRows() >= 1;
    }, 30));
    document->player()->pause();
    EXPECT_TRUE(list->playerOutlet);

    // Switching the track off removes its identifier and the row.
    document->deselectTrack(subtitles[0]);
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(document->subtitleListTracks().contains(long(*subtitles[0]->id())));
    EXPECT_FALSE(hasList());

    // Closing the media empties the set.
    document->selectTrack(subtitles[0], true);
    document->setSubtitleListTracks(platform::IndexSet::single(long(*subtitles[0]->id())));
    document->closeMedia();
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::none; }, 20));
    EXPECT_TRUE(document->subtitleListTracks().empty());
    panel->rebuild();
    EXPECT_EQ(describe(panel->rows), (std::vector<std::string>{"text off"}));
    EXPECT_TRUE(panel->isRotateButtonHidden());
}

TEST_F(MediaPanelRows, TheSubtitleListShowsEachCueOnOneLineWithItsBoldFace) {
    std::shared_ptr<MediaPanelView> panel;
    auto cues = subtitleList("1\n00:00:00,100 --> 00:00:00,900\n<b>Upper</b> line\nand the lower\n\n", panel);
    ASSERT_TRUE(cues);
    std::optional<AttributedString> shown;
    for (long column = 0; column < cues->numberOfColumns(); ++column) {
        const auto id = cues->tableColumns()[size_t(column)]->identifier();
        if (id == "sync" || id == "time") continue;
        if (auto cell = std::dynamic_pointer_cast<platform::TableCellView>(cues->viewAt(column, 0, true)))
            if (cell->textField && cell->textField->attributedStringValue()) shown = cell->textField->attributedStringValue();
    }
    ASSERT_TRUE(shown) << "no text cell in the list";
    EXPECT_EQ(toUtf8(shown->string()), "Upper line / and the lower");
    const Font* upper = shown->attributeAs<Font>(TextAttribute::font, 0);
    const Font* lower = shown->attributeAs<Font>(TextAttribute::font, 14);
    ASSERT_TRUE(upper && lower);
    EXPECT_TRUE(upper->isBold());
    EXPECT_FALSE(lower->isBold());
}

// The list's time and text on either panel: light on the dark panel, dark on the light one (drawn over the panel's
// ground, the text's brightest or darkest pixel against the panel's text colour).
TEST_F(MediaPanelRows, TheSubtitleListsTextsTakeThePanelsTextColour) {
    std::shared_ptr<MediaPanelView> panel;
    auto cues = subtitleList("1\n00:00:00,100 --> 00:00:00,900\nWords to read\n\n", panel);
    ASSERT_TRUE(cues);
    struct Case {
        Theme theme;
        Color ground;
    };
    for (const auto& c : {Case{Theme::dark, Color::white(0.2)}, Case{Theme::light, Color::white(0.9)}}) {
        SCOPED_TRACE(c.theme == Theme::dark ? "dark" : "light");
        panel->panelStyle = std::make_shared<PanelStyle>(c.theme);
        cues->reloadData();
        const Color text = panel->panelStyle->textColor();
        for (const char* column : {"time", "text"}) {
            SCOPED_TRACE(column);
            std::shared_ptr<platform::TextField> field;
            for (long i = 0; i < cues->numberOfColumns(); ++i) {
                const auto id = cues->tableColumns()[size_t(i)]->identifier();
                const bool wanted = std::string(column) == "time" ? id == "time" : id != "time" && id != "sync";
                if (!wanted) continue;
                if (auto cell = std::dynamic_pointer_cast<platform::TableCellView>(cues->viewAt(i, 0, true)))
                    if (cell->textField) field = cell->textField;
            }
            ASSERT_TRUE(field);
            const Size size = field->bounds().size;
            platform::ImageContext pixels(int(size.width), int(size.height), false, 1, c.ground);
            {
                platform::CurrentGraphicsContext current(pixels);
                field->cell()->drawWithFrame(pixels, field->bounds(), *field);
            }
            // The pixel farthest from the ground: the text's own colour, blended a little at the glyphs' edges.
            double farthest = 0, level = c.ground.red;
            for (int y = 0; y < pixels.pixelsHigh(); ++y)
                for (int x = 0; x < pixels.pixelsWide(); ++x) {
                    const double v = pixels.pixel(x, y).red;
                    if (std::abs(v - c.ground.red) > farthest) farthest = std::abs(v - c.ground.red), level = v;
                }
            if (c.theme == Theme::dark) EXPECT_GT(level, c.ground.red + 0.25) << "the text is not light on the dark panel";
            else EXPECT_LT(level, c.ground.red - 0.25) << "the text is not dark on the light panel";
            if (std::string(column) == "text") {
                const Color* colour = field->attributedStringValue()->attributeAs<Color>(TextAttribute::foregroundColor, 0);
                ASSERT_TRUE(colour);
                EXPECT_EQ(*colour, text);
            }
        }
    }
}

}  // namespace
}  // namespace tavren::paneltests
