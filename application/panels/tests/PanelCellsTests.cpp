// The row cells' edge cases: typed numbers (rounding, clamping, values that are not numbers), the equaliser's bands,
// the filter rows and their drags, the file row's tag and text, bitmap subtitles, the delay notification's thread,
// the builders' outlets, and the registrations a cell leaves behind (every tab opened and closed from the Window
// menu, and single cells freed or moved).
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "application/panels/media/PanelInterfaces.h"
#include "application/panels/rows/AudioRows.h"
#include "application/panels/rows/CellValues.h"
#include "application/panels/rows/SubtitleRows.h"
#include "application/panels/rows/VideoRows.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/SubtitleText.h"
#include "application/menus/MainMenu.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/TrackItems.h"
#include "application/foundation/VideoFilters.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Panels.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::paneltests {
namespace {

using RT = MediaPanelView::RowType;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(PanelValues, TypedNumbersRoundToHundredthsInsideTheRangeAndNonNumbersAreRefused) {
    struct Case {
        double typed, minimum, maximum;
        std::optional<double> applied;
    };
    for (const auto& c : std::vector<Case>{{0.126, -10, 10, 0.13},
                                            {-0.125, -10, 10, -0.13},
                                            {1.235, -3600, 3600, 1.24},
                                            {-1.235, -3600, 3600, -1.24},
                                            {-0.004, -3600, 3600, 0.0},
                                            {0.3333, 0, 1, 0.33},
                                            {25, -10, 10, 10.0},
                                            {1e300, -10, 10, 10.0},
                                            {-1e300, -12, 12, -12.0},
                                            {nan, -10, 10, std::nullopt},
                                            {inf, -10, 10, std::nullopt},
                                            {-inf, -10, 10, std::nullopt}}) {
        auto r = roundedToHundredths(c.typed, c.minimum, c.maximum);
        ASSERT_EQ(r.has_value(), c.applied.has_value()) << c.typed;
        if (r) { EXPECT_DOUBLE_EQ(*r, *c.applied) << c.typed; }
    }
    EXPECT_EQ(roundedToWhole(179.5, 90, 400), 180.0);
    EXPECT_EQ(roundedToWhole(1e30, 90, 400), 400.0);
    EXPECT_FALSE(roundedToWhole(nan, 90, 400));
}

TEST(PanelValues, ABitmapSubtitleIsDrawnFifteenPointsHighAndOneWithoutHeightNotAtAll) {
    struct Case {
        platform::Size size;
        double width;
    };
    for (const auto& c : std::vector<Case>{{{600, 60}, 150}, {{60, 60}, 15}, {{600, 0}, 0}, {{0, 60}, 0}, {{nan, 60}, 0}})
        EXPECT_DOUBLE_EQ(SubtitleListCellView::bitmapWidth(c.size, 15), c.width) << c.size.width << "x" << c.size.height;
}

// Five rows, no views.
class FiveRows : public platform::TableViewDataSource {
public:
    long numberOfRows(platform::TableView&) override { return 5; }
};

// The player the outlet hears from: the product's, on the tests' capture device.
class SubtitleListFollowing : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        installProductWiring();
    }
};

TEST_F(SubtitleListFollowing, TheShownSubtitlesRowIsSelectedOnTheMainQueueAndAGapKeepsIt) {
    platform::DispatchQueue::setMainThread();
    auto rows = std::make_shared<FiveRows>();
    auto table = std::make_shared<platform::TableView>(platform::Rect{0, 0, 300, 100});
    table->setDataSource(rows);
    table->reloadData();
    auto outlet = std::make_shared<SubtitleListPlayerOutlet>();
    outlet->tableView = table;
    auto player = Player::make();
    outlet->playerSubtitlesDidChange(*player, {2}, true, nullptr, 1.0);
    EXPECT_EQ(table->selectedRowIndexes(), platform::IndexSet{2});
    // A gap between subtitles (nothing current) keeps the last selection; an unchanged set does nothing.
    outlet->playerSubtitlesDidChange(*player, {}, true, nullptr, 1.5);
    outlet->playerSubtitlesDidChange(*player, {4}, false, nullptr, 1.6);
    EXPECT_EQ(table->selectedRowIndexes(), platform::IndexSet{2});
    // From the display link's thread the table moves only on the main queue; an index past the rows is ignored.
    std::thread([&] { outlet->playerSubtitlesDidChange(*player, {3, 4}, true, nullptr, 2.0); }).join();
    EXPECT_EQ(table->selectedRowIndexes(), platform::IndexSet{2});
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(table->selectedRowIndexes(), platform::IndexSet{3});
    outlet->playerSubtitlesDidChange(*player, {9}, true, nullptr, 3.0);
    EXPECT_EQ(table->selectedRowIndexes(), platform::IndexSet{3});
}

TEST(MediaPanelLayout, RowHeightsComeFromTheRowsAloneAndFiltersWithManyInputsShowThree) {
    MediaPanelView panel;
    using S = SeparatorCellView::Style;
    panel.rows = {MediaPanelView::separator(S::spacer(1)), MediaPanelView::separator(S::spacer(8)),
                  MediaPanelView::separator(S::center()), MediaPanelView::separator(S::upper()),
                  MediaPanelView::separator(S::lower()), MediaPanelView::audioEQRow(AudioEQ{0, "", std::vector<float>(10)}),
                  MediaPanelView::audioEQRow(std::nullopt), {RT::subtitleList, std::nullopt}};
    std::vector<double> heights;
    for (long i = 0; i < long(panel.rows.size()); ++i) heights.push_back(panel.rowHeight(i));
    EXPECT_EQ(heights, (std::vector<double>{1, 8, 17, 8, 8, 168, 27, 168}));
    panel.rows.clear();
    EXPECT_DOUBLE_EQ(panel.height(), 20);
    for (auto [inputs, type] : std::vector<std::pair<size_t, RT>>{{0, RT::filter0}, {1, RT::filter1}, {3, RT::filter3},
                                                                  {4, RT::filter3}, {9, RT::filter3}})
        EXPECT_EQ(MediaPanelView::filterRowType(inputs), type) << inputs;
}

TEST(MediaPanelLayout, AFilterDropMovesByHalvedRowsAndRefusesPositionsOutsideTheList) {
    MediaPanelView panel;
    panel.setMediaType(MediaType::video);
    using S = SeparatorCellView::Style;
    // videoEQ, filter a, |, filter b, |, filter c, space 8
    panel.rows = {{RT::videoEQ, std::nullopt}, {RT::filter1, std::nullopt}, MediaPanelView::separator(S::lower()),
                  {RT::filter0, std::nullopt}, MediaPanelView::separator(S::lower()), {RT::filter2, std::nullopt},
                  MediaPanelView::separator(S::spacer(8))};
    using Move = std::optional<std::pair<size_t, size_t>>;
    struct Case {
        long first, row;
        size_t filters;
        Move move;
    };
    for (const auto& c : std::vector<Case>{{5, 1, 3, Move({2, 0})},   // c above the first filter: to the front
                                           {1, 6, 3, Move({0, 3})},   // a onto the last row: to the end
                                           {1, 5, 3, Move({0, 2})},
                                           {3, 3, 3, Move({1, 1})},
                                           {5, 1, 2, std::nullopt},   // the list shrank since the rows were built
                                           {1, 6, 1, std::nullopt},
                                           {0, 3, 3, std::nullopt}})  // a row above the filters
        EXPECT_EQ(panel.filterMove(c.first, c.row, c.filters), c.move) << c.first << " → " << c.row;
    EXPECT_TRUE(panel.canDragRow(3));
    EXPECT_FALSE(panel.canDragRow(0));
    EXPECT_FALSE(panel.canDragRow(4));
    EXPECT_FALSE(panel.canDragRow(7));
}

TEST(PanelBuilders, EveryRowKindHasACellWithItsOutletsAndBothPanelsLoad) {
    installPanelInterfaces();
    for (RT type : MediaPanelView::Row::allTypes()) {
        auto cell = makeMediaPanelCell(type);
        ASSERT_TRUE(cell) << MediaPanelView::Row::rawValue(type);
        EXPECT_TRUE(std::dynamic_pointer_cast<platform::TableCellView>(cell)) << MediaPanelView::Row::rawValue(type);
        EXPECT_EQ(missingCellOutlets(*cell), std::vector<std::string>{}) << MediaPanelView::Row::rawValue(type);
        EXPECT_EQ(MediaPanelView::Row::fromRawValue(MediaPanelView::Row::rawValue(type)), type);
    }
    EXPECT_FALSE(MediaPanelView::Row::fromRawValue("filter4"));
    for (const char* name : {"MediaPanelView", "PlaylistPanelView"}) {
        auto result = platform::InterfaceBuilder::load(name, nullptr);
        ASSERT_EQ(result.topLevelObjects.size(), 1u) << name;
        EXPECT_TRUE(std::dynamic_pointer_cast<PanelView>(result.topLevelObjects.front())) << name;
        EXPECT_EQ(result.connectedOutlets.size(), platform::InterfaceBuilder::declaredOutlets(name).size()) << name;
    }
    auto media = std::dynamic_pointer_cast<MediaPanelView>(platform::InterfaceBuilder::load("MediaPanelView", nullptr).topLevelObjects.front());
    auto table = media->tableView.lock();
    for (RT type : MediaPanelView::Row::allTypes())
        EXPECT_TRUE(table->makeView(MediaPanelView::Row::rawValue(type), nullptr)) << MediaPanelView::Row::rawValue(type);
    EXPECT_EQ(media->rotateTracksButton.lock()->title(), "\u2193");
    EXPECT_EQ(media->rotateTracksButton.lock()->action(), "selectNextTrack:");
}

// The builders give the panels their themed cells: the titles' band, the playlist name's round button (drawing no
// background of its own), the rows' buttons and the speech rows' stepper; the panels' table lets only the track
// summary and the click-to-edit field keep a click among the text fields of its cells.
TEST(PanelBuilders, ThePanelsAndTheirRowsAreBuiltWithTheThemedCells) {
    installPanelInterfaces();
    auto media = std::dynamic_pointer_cast<MediaPanelView>(
        platform::InterfaceBuilder::load("MediaPanelView", nullptr).topLevelObjects.front());
    auto playlist = std::dynamic_pointer_cast<PlaylistPanelView>(
        platform::InterfaceBuilder::load("PlaylistPanelView", nullptr).topLevelObjects.front());
    ASSERT_TRUE(media && playlist);
    for (PanelView* panel : {static_cast<PanelView*>(media.get()), static_cast<PanelView*>(playlist.get())})
        EXPECT_TRUE(std::dynamic_pointer_cast<TitleTextFieldCell>(panel->titleLabel.lock()->cell())) << panel->className();
    auto round = std::dynamic_pointer_cast<ThemeRoundButtonCell>(playlist->nameButton.lock()->cell());
    ASSERT_TRUE(round);
    EXPECT_FALSE(round->drawsBackground);
    EXPECT_TRUE(ThemeRoundButtonCell().drawsBackground);
    for (RT type : {RT::speechVolume, RT::speechSpeed}) {
        auto cell = std::dynamic_pointer_cast<SpeechValueCellView>(makeMediaPanelCell(type));
        ASSERT_TRUE(cell && cell->stepper.lock());
        EXPECT_TRUE(std::dynamic_pointer_cast<LabelStepperCell>(cell->stepper.lock()->cell()));
    }
    auto sync = std::dynamic_pointer_cast<AudioSyncCellView>(makeMediaPanelCell(RT::audioSync));
    ASSERT_TRUE(sync);
    for (const auto& b : {sync->pullButton.lock(), sync->pushButton.lock()})
        EXPECT_TRUE(b && std::dynamic_pointer_cast<ThemeButtonCell>(b->cell()));
    auto zoom = std::dynamic_pointer_cast<ZoomCellView>(makeMediaPanelCell(RT::zoom));
    ASSERT_TRUE(zoom && zoom->quitButton.lock());
    EXPECT_TRUE(std::dynamic_pointer_cast<ThemeButtonCell>(zoom->quitButton.lock()->cell()));

    // The rows' values (the two sync delays, the speech volume and speed, every filter input) read as text until a
    // click edits them; the rows' names and titles stay plain labels.
    // Every text field of the row is a label but its values; these are click-to-edit fields, read-only at first.
    const auto checkValues = [](platform::View& cell, std::set<const platform::View*> values, const std::string& row) {
        std::vector<std::shared_ptr<platform::View>> views(cell.subviews());
        while (!views.empty()) {
            auto view = views.back();
            views.pop_back();
            for (const auto& sub : view->subviews()) views.push_back(sub);
            auto field = std::dynamic_pointer_cast<platform::TextField>(view);
            if (!field) continue;
            const bool value = values.erase(view.get()) > 0;
            EXPECT_EQ(bool(std::dynamic_pointer_cast<EditableTextField>(field)), value) << row << " " << field->stringValue();
            if (value) {
                EXPECT_FALSE(field->isEditable() || field->isSelectable()) << row;
            }
        }
        EXPECT_TRUE(values.empty()) << row << ": a value field outside the row";
    };
    for (RT type : {RT::audioSync, RT::subtitleSync, RT::speechVolume, RT::speechSpeed}) {
        auto value = std::dynamic_pointer_cast<ValueCellView>(makeMediaPanelCell(type));
        ASSERT_TRUE(value && value->textField) << MediaPanelView::Row::rawValue(type);
        checkValues(*value, {value->textField.get()}, MediaPanelView::Row::rawValue(type));
    }
    for (RT type : {RT::filter0, RT::filter1, RT::filter2, RT::filter3}) {
        auto filter = std::dynamic_pointer_cast<FilterCellView>(makeMediaPanelCell(type));
        ASSERT_TRUE(filter);
        std::set<const platform::View*> values;
        for (size_t n = 0; n < size_t(type) - size_t(RT::filter0); ++n) values.insert(filter->inputTextFields[n].lock().get());
        checkValues(*filter, values, MediaPanelView::Row::rawValue(type));
    }

    // Which text fields of a cell keep a click in the panels' table.
    auto table = media->tableView.lock();
    ASSERT_TRUE(std::dynamic_pointer_cast<ThemeTableView>(table));
    TrackTextField summary;
    EditableTextField editable;
    platform::TextField label;
    label.setEditable(false);
    label.setSelectable(false);
    EXPECT_TRUE(table->validateProposedFirstResponder(summary, nullptr));
    EXPECT_TRUE(table->validateProposedFirstResponder(editable, nullptr));
    EXPECT_FALSE(table->validateProposedFirstResponder(label, nullptr));
}

class PanelCells : public ProductPanels {
protected:
    template <typename C>
    std::shared_ptr<C> cellOfKind(MediaPanelView& panel, RT type) {
        auto table = panel.tableView.lock();
        table->reloadData();
        for (size_t i = 0; i < panel.rows.size(); ++i)
            if (panel.rows[i].type == type) return std::dynamic_pointer_cast<C>(table->viewAt(0, long(i), true));
        return nullptr;
    }
    // Chooses the Window menu's item of the action as a user does and lets the window's controls finish moving.
    void chooseWindowItem(platform::Menu& windows, const std::string& action, tavren::Document& document) {
        long index = -1;
        for (size_t i = 0; i < windows.items().size(); ++i)
            if (windows.items()[i]->action() == action) index = long(i);
        ASSERT_GE(index, 0) << action;
        windows.performActionForItemAt(index);
        platform::DispatchQueue::drainMain();
        windowOf(document)->window()->layoutIfNeeded();
        auto view = viewOf(document);
        ASSERT_TRUE(runUntil([&] { return !view->isAnimatingUI(); }, 10)) << action;
    }
    std::shared_ptr<MediaPanelView> shownPanel(tavren::Document& document, ControlPanelTab tab) {
        viewOf(document)->showPanel(tab);
        auto panel = panelOf<MediaPanelView>(document, tab);
        panel->rebuild();
        return panel;
    }
    // The film's first subtitle shown and spoken (the subtitle tab then has its speech rows).
    static void speakFirstSubtitle(tavren::Document& document) {
        auto subtitle = tracksOf(document, MediaType::subtitle).at(0);
        document.selectTrack(subtitle, true);
        platform::DispatchQueue::drainMain();
        document.toggleSubtitleSpeech(long(*subtitle->id()));
        platform::DispatchQueue::drainMain();
        ASSERT_FALSE(document.subtitleSpeakers().empty()) << "the subtitle is not spoken";
    }
};

// Every row label of the four tabs ("Audio Device:", "Audio Sync:", the video rows' names...) shows whole in its
// frame, in the font the panel gives it, from a real document with every kind of row.
TEST_F(PanelCells, EveryRowLabelOfEveryTabShowsWhole) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    // A subtitle shown and spoken, so that the subtitle tab has its speech rows too.
    ASSERT_NO_FATAL_FAILURE(speakFirstSubtitle(*document));
    std::set<std::string> labels;
    for (ControlPanelTab tab :
         {ControlPanelTab::media, ControlPanelTab::video, ControlPanelTab::audio, ControlPanelTab::subtitle}) {
        auto panel = shownPanel(*document, tab);
        ASSERT_TRUE(panel);
        auto table = panel->tableView.lock();
        table->reloadData();
        for (size_t i = 0; i < panel->rows.size(); ++i) {
            auto cell = table->viewAt(0, long(i), true);
            if (!cell) continue;
            std::vector<std::shared_ptr<platform::View>> views{cell};
            while (!views.empty()) {
                auto view = views.back();
                views.pop_back();
                for (const auto& sub : view->subviews()) views.push_back(sub);
                auto field = std::dynamic_pointer_cast<platform::TextField>(view);
                if (!field || field->isEditable() || view->isHidden()) continue;
                const std::string text = field->stringValue();
                if (text.size() < 2 || text.back() != ':') continue;  // the rows' names end with a colon
                labels.insert(text);
                EXPECT_LE(field->cell()->cellSize().width, field->frame().size.width + 0.5)
                    << "\"" << text << "\" in row " << MediaPanelView::Row::rawValue(panel->rows[i].type);
            }
        }
    }
    EXPECT_TRUE(labels.count(localized("E4x-2t-BJQ.title", "MainMenu") + ":")) << "no audio device row";
    for (const char* key : {"Cmm-9P-fQY.title", "2h4-Co-jje.title"})
        EXPECT_TRUE(labels.count(localized(key, "MainMenu") + ":")) << "no speech row " << key;
    EXPECT_GE(labels.size(), 5u) << "the audio device row, the two sync rows and the two speech rows at least";
}

// No row's text runs under a button of its row, and a row's shown buttons take their clicks: on every tab of a real
// document (the multi-track film: its video and audio tracks show their options button over the summary's kind icon),
// each shown text of a row is drawn, and none of its letters falls inside a shown button of the row, a picture it draws
// there (the kind icon) lies within the button, which is above it; a text too long for its field is cut at its end
// with an ellipsis inside the field rather than clipped at the field's edge.
TEST_F(PanelCells, NoRowTextRunsUnderARowsButtonAndLongTextsEndInsideTheirField) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    window->setFrame({0, 0, 800, 618});
    size_t actionButtons = 0, checkedButtons = 0, cutTexts = 0;
    for (ControlPanelTab tab :
         {ControlPanelTab::media, ControlPanelTab::video, ControlPanelTab::audio, ControlPanelTab::subtitle}) {
        auto panel = shownPanel(*document, tab);
        ASSERT_TRUE(panel);
        window->layoutIfNeeded();
        auto table = panel->tableView.lock();
        table->reloadData();
        for (size_t i = 0; i < panel->rows.size(); ++i) {
            auto cell = table->viewAt(0, long(i), true);
            if (!cell) continue;
            const std::string row = MediaPanelView::Row::rawValue(panel->rows[i].type);
            std::vector<std::shared_ptr<platform::Button>> buttons;
            std::vector<std::shared_ptr<platform::TextField>> fields;
            std::vector<std::shared_ptr<platform::View>> views{cell};
            while (!views.empty()) {
                auto view = views.back();
                views.pop_back();
                if (view->isHidden()) continue;
                for (const auto& sub : view->subviews()) views.push_back(sub);
                if (auto b = std::dynamic_pointer_cast<platform::Button>(view)) buttons.push_back(b);
                auto field = std::dynamic_pointer_cast<platform::TextField>(view);
                if (field && !field->isEditable() && !field->stringValue().empty()) fields.push_back(field);
            }
            if (auto track = std::dynamic_pointer_cast<TrackCellView>(cell))
                if (auto action = track->actionButton.lock(); action && !action->isHidden()) ++actionButtons;
            // Each shown button takes a click at its centre.
            const auto parent = cell->superview();
            for (const auto& b : buttons) {
                const auto centre = b->convertPointToView({b->bounds().midX(), b->bounds().midY()}, parent.get());
                auto hit = parent ? cell->hitTest(centre) : nullptr;
                bool reached = false;
                for (auto v = hit; v && !reached; v = v->superview()) reached = v == b;
                EXPECT_TRUE(reached) << "a click on the button at " << b->frame().minX() << " of row " << row
                                     << " reaches " << (hit ? hit->className() : "nothing");
                ++checkedButtons;
            }
            for (const auto& field : fields) {
                platform::RecordingContext context(field->bounds().size);
                const auto toField = context.state().ctm.inverted();
                {
                    platform::CurrentGraphicsContext current(context, field->effectiveAppearance());
                    field->draw(context, field->bounds());
                }
                const std::string text = field->stringValue();
                const double right = field->convertRectToView(field->bounds(), cell.get()).maxX() - 2;
                double end = 0;
                for (const auto& op : context.ops()) {
                    using Kind = platform::RecordingContext::OpKind;
                    if (op.kind != Kind::drawGlyphs && op.kind != Kind::drawImage && op.kind != Kind::fillPath) continue;
                    // Pictures (kind icons, badges) are drawn in their own space: everything goes back to the field's.
                    platform::Rect ink = op.kind == Kind::fillPath ? op.path.boundingBox() : op.rect;
                    if (op.kind == Kind::drawGlyphs) {
                        // From the first glyph to the advance of its letters (the run's bounds allow an em after the
                        // last); spaces show nothing.
                        std::u16string letters = op.glyphs.text;
                        while (!letters.empty() && letters.back() == u' ') letters.pop_back();
                        if (letters.empty()) continue;
                        const double left = op.origin.x + op.glyphs.positions.front().x;
                        ink = {left, ink.minY(), op.glyphs.font.advance(letters), ink.height()};
                    }
                    const auto inField = toField.apply(op.state.ctm.apply(ink));
                    const auto drawn = field->convertRectToView(inField, cell.get());
                    end = std::max(end, drawn.maxX());
                    for (const auto& b : buttons) {
                        const auto frame = b->convertRectToView(b->bounds(), cell.get());
                        if (drawn.insetBy(0.5, 0.5).intersection(frame).isEmpty()) continue;
                        if (op.kind == Kind::drawGlyphs) {
                            ADD_FAILURE() << "\"" << op.text() << "\" of \"" << text << "\" runs under the button at "
                                          << frame.minX() << "-" << frame.maxX() << " in row " << row;
                        } else {
                            EXPECT_TRUE(frame.contains(drawn.origin) && frame.contains({drawn.maxX(), drawn.maxY()}))
                                << "a picture of \"" << text << "\" at " << drawn.minX() << "-" << drawn.maxX()
                                << " sticks out of the button at " << frame.minX() << "-" << frame.maxX() << " in row "
                                << row;
                        }
                    }
                }
                EXPECT_LE(end, right + 0.5) << "\"" << text << "\" passes its field's end in row " << row;
                const auto texts = context.texts();
                if (!texts.empty() && texts.back().size() >= 3 && texts.back().substr(texts.back().size() - 3) == "\u2026")
                    ++cutTexts;
            }
        }
    }
    EXPECT_GE(actionButtons, 2u) << "the film's video and audio tracks show their options buttons";
    EXPECT_GT(checkedButtons, actionButtons);
    EXPECT_GE(cutTexts, 1u) << "the audio tracks' summaries are longer than their rows";
}

// The aspect-ratio row's pop-up shows the ratio the picture is shown in: the film's own (its display ratio, 4 : 3,
// titled after its name) when opened, and the ratio a user picks from the pop-up afterwards.
TEST_F(PanelCells, TheAspectRatioPopUpShowsTheRatioThePictureIsShownIn) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto panel = shownPanel(*document, ControlPanelTab::video);
    auto cell = cellOfKind<AspectRatioCellView>(*panel, RT::aspectRatio);
    ASSERT_TRUE(cell);
    auto popUp = cell->popUpButton.lock();
    ASSERT_TRUE(popUp);
    ASSERT_GE(popUp->indexOfSelectedItem(), 0) << "the pop-up shows no ratio";
    EXPECT_EQ(popUp->selectedItem()->tag(), 0);
    EXPECT_EQ(popUp->titleOfSelectedItem(), localized("AspectRatio.dar") + "  \u2015 4 : 3");
    EXPECT_TRUE(popUp->itemAt(1)->isHidden()) << "the stored ratio is the display ratio";
    // The fill-screen button is the document's picture alone; a 4 : 3 film fills its 4 : 3 window already.
    auto fill = cell->fillScreenButton.lock();
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->image().isValid());
    EXPECT_EQ(fill->title(), "");
    EXPECT_FALSE(fill->isEnabled());
    // A ratio chosen from the pop-up, as a click on its item sends it.
    const long wide = popUp->menu()->indexOfItemWithTag(178);
    ASSERT_GE(wide, 0);
    popUp->menu()->performActionForItemAt(wide);
    platform::DispatchQueue::drainMain();
    ASSERT_GE(popUp->indexOfSelectedItem(), 0);
    EXPECT_EQ(popUp->selectedItem()->tag(), 178);
}

TEST_F(PanelCells, TheAudioDelayFieldRoundsRefusesAndResets) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    // Room for the whole panel, so that the clicks into the field reach it.
    windowOf(*document)->window()->setFrame({0, 0, 900, 1050});
    auto panel = shownPanel(*document, ControlPanelTab::audio);
    windowOf(*document)->window()->layoutIfNeeded();
    auto sync = cellOfKind<AudioSyncCellView>(*panel, RT::audioSync);
    ASSERT_TRUE(sync);
    struct Case {
        std::string typed;
        double delay;
    };
    for (const auto& c : std::vector<Case>{{"0.126", 0.13}, {"-0.125", -0.13}, {"25", 10}, {"nan", 10}, {"inf", 10},
                                           {"abc", 10}, {"-1e300", -10}}) {
        typeInto(*sync->textField, c.typed);
        EXPECT_NEAR(document->player()->audioDelay(), c.delay, 1e-9) << c.typed;
    }
    // The document keeps the field current.
    EXPECT_NEAR(sync->textField->doubleValue(), -10, 1e-9);
    // An emptied field resets the delay on the next turn of the main loop.
    typeInto(*sync->textField, "");
    EXPECT_NEAR(document->player()->audioDelay(), -10, 1e-9);
    platform::DispatchQueue::drainMain();
    EXPECT_NEAR(document->player()->audioDelay(), 0, 1e-9);
}

TEST_F(PanelCells, TheDevicePopUpFollowsADeviceUnpluggedWhileItIsOpenAndMarksThePickedDevice) {
    const platform::AudioDeviceDescription stereo{1, "Capture Stereo", "Tavren", 2, testaudio::kRate, {}};
    const platform::AudioDeviceDescription six{2, "Capture Six", "Tavren", 6, testaudio::kRate, {}};
    const platform::AudioDeviceDescription third{3, "Capture Third", "Tavren", 2, testaudio::kRate, {}};
    hardware->setDevices({stereo, six, third});
    platform::DispatchQueue::drainMain();
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto panel = shownPanel(*document, ControlPanelTab::audio);
    auto cell = cellOfKind<AudioDeviceCellView>(*panel, RT::audioDevice);
    ASSERT_TRUE(cell);
    auto popUp = cell->popUpButton.lock();
    ASSERT_TRUE(popUp);
    auto names = [&] {
        std::vector<std::string> result;
        for (auto& item : popUp->menu()->items())
            if (!item->isSeparatorItem() && item->tag() >= 0) result.push_back(item->title().substr(0, item->title().find("  ")));
        return result;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"Capture Stereo", "Capture Six", "Capture Third"}));

    // The user opens the pop-up; while it is up, "Capture Six" goes away, and the user picks "Capture Third" from
    // the list still shown (the third place then, the second now).
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    presenter->choose([&](platform::Menu& menu) -> platform::MenuItemPtr {
        platform::MenuItemPtr picked;
        for (auto& item : menu.items())
            if (item->title().rfind("Capture Third  ", 0) == 0) picked = item;
        hardware->setDevices({stereo, third});
        platform::DispatchQueue::drainMain();
        return picked;
    });
    auto previous = platform::Menu::presenter();
    platform::Menu::setPresenter(presenter);
    popUp->performClick(nullptr);
    platform::Menu::setPresenter(previous);
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(presenter->shown().size(), 1u);
    ASSERT_TRUE(document->player()->audioDevice());
    EXPECT_EQ(document->player()->audioDevice()->name(), "Capture Third");
    // The pop-up lists the devices there are and shows the one in use.
    EXPECT_EQ(names(), (std::vector<std::string>{"Capture Stereo", "Capture Third"}));
    ASSERT_TRUE(popUp->selectedItem());
    EXPECT_EQ(popUp->selectedItem()->title().rfind("Capture Third  ", 0), 0u) << popUp->selectedItem()->title();
    long marked = 0;
    for (auto& item : popUp->menu()->items()) marked += item->state() == 1 ? 1 : 0;
    EXPECT_EQ(marked, 1);
}

TEST_F(PanelCells, TheEqualiserRowShowsItsPopUpWithOrWithoutAnEqualiser) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    // The row's height follows the equaliser; its label and pop-up stay inside it, the sliders only in the tall one.
    const auto inside = [](platform::View& view, const platform::View& cell) {
        const auto f = view.frame();
        return f.minY() >= 0 && f.maxY() <= cell.bounds().height() + 1e-9;
    };
    struct Case {
        std::optional<AudioEQ> eq;
        double height;
        bool slidersShown;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 27, false},
                                           {AudioEQ{0, "", std::vector<float>(10, 0.0f)}, 168, true},
                                           {std::nullopt, 27, false}}) {
        document->applyAudioEQ(c.eq, false, 10);
        platform::DispatchQueue::drainMain();
        auto panel = shownPanel(*document, ControlPanelTab::audio);
        auto eq = cellOfKind<AudioEQCellView>(*panel, RT::audioEQ);
        ASSERT_TRUE(eq);
        EXPECT_DOUBLE_EQ(eq->frame().height(), c.height);
        EXPECT_TRUE(inside(*eq->popUpButton.lock(), *eq)) << c.height;
        EXPECT_TRUE(inside(*eq->label.lock(), *eq)) << c.height;
        EXPECT_EQ(inside(*eq->editView.lock(), *eq), c.slidersShown) << c.height;
        // The pop-up lies above the sliders.
        EXPECT_GE(eq->popUpButton.lock()->frame().minY(), eq->editView.lock()->frame().maxY());
    }
}

TEST_F(PanelCells, EditingANamedPresetMakesACustomEqualiserAndShortEqualisersArePadded) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    const AudioEQ preset = AudioEQ::builtInPresets().at(2);
    document->applyAudioEQ(preset, false, 10);
    platform::DispatchQueue::drainMain();
    auto panel = shownPanel(*document, ControlPanelTab::audio);
    auto eq = cellOfKind<AudioEQCellView>(*panel, RT::audioEQ);
    ASSERT_TRUE(eq);
    ASSERT_TRUE(eq->audioEQ);
    EXPECT_EQ(eq->audioEQ->name, preset.name);
    eq->setBandValue(5, 3.0);
    ASSERT_TRUE(eq->audioEQ);
    EXPECT_EQ(eq->audioEQ->id, 0);
    EXPECT_EQ(eq->audioEQ->name, "");
    for (size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(eq->audioEQ->values[i], i == 5 ? 3.0f : preset.values[i]) << i;
    ASSERT_TRUE(document->currentAudioEQ());
    EXPECT_EQ(document->currentAudioEQ()->values, eq->audioEQ->values);
    // Dragging the 1 kHz slider: its binding writes the band; the back end's equaliser takes it, the pop-up reads
    // custom.
    auto slider = eq->editView.lock()->sliders[5].lock();
    EXPECT_DOUBLE_EQ(slider->minValue(), AudioEQCellView::inputValueMin);
    EXPECT_DOUBLE_EQ(slider->maxValue(), AudioEQCellView::inputValueMax);
    dragSlider(*slider, 4.5);
    const double dragged = slider->doubleValue();
    EXPECT_NEAR(dragged, 4.5, 0.2);
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(document->player()->impl()->audioEQ());
    EXPECT_NEAR(document->player()->impl()->audioEQ()->values[5], dragged, 0.01);
    EXPECT_NEAR(eq->bandValue(5), dragged, 0.01);
    EXPECT_EQ(eq->popUpButton.lock()->selectedTag(), 0);
    // Not a number: nothing changes.
    eq->setBandValue(4, nan);
    EXPECT_FLOAT_EQ(eq->audioEQ->values[4], preset.values[4]);
    // An equaliser of three values: the missing bands read 0; a write pads it to ten first.
    eq->audioEQ = AudioEQ{0, "", {1, 2, 3}};
    EXPECT_DOUBLE_EQ(eq->bandValue(2), 3);
    EXPECT_DOUBLE_EQ(eq->bandValue(7), 0);
    EXPECT_DOUBLE_EQ(eq->bandValue(42), 0);
    eq->setBandValue(7, 2);
    ASSERT_EQ(eq->audioEQ->values.size(), 10u);
    EXPECT_EQ(eq->audioEQ->values, (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 2, 0, 0}));
    // The sliders show the equaliser; without one they are disabled.
    auto edit = eq->editView.lock();
    EXPECT_DOUBLE_EQ(edit->sliders[7].lock()->doubleValue(), 2);
    edit->updateAudioEQ(std::nullopt);
    EXPECT_FALSE(edit->sliders[0].lock()->isEnabled());
}

// The Filters switch follows its filters and their use in place: mixed while a filter is off, on once the only filter
// is switched on by its box, off with the equaliser unused and on again with it used.
TEST_F(PanelCells, TheFiltersSwitchFollowsItsFiltersAndTheirUse) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document);
    window->addFilter("CIColorControls", false);
    platform::DispatchQueue::drainMain();
    window->window()->setFrame({0, 0, 900, 1050});
    auto panel = shownPanel(*document, ControlPanelTab::video);
    window->window()->layoutIfNeeded();
    auto table = panel->tableView.lock();
    long eqRow = -1, filterRow = -1;
    for (size_t i = 0; i < panel->rows.size(); ++i) {
        if (panel->rows[i].type == RT::videoEQ) eqRow = long(i);
        if (panel->rows[i].isFilter()) filterRow = long(i);
    }
    ASSERT_GE(eqRow, 0);
    ASSERT_GE(filterRow, 0);
    auto eq = std::dynamic_pointer_cast<VideoEQCellView>(table->viewAt(0, eqRow, false));
    auto filter = std::dynamic_pointer_cast<FilterCellView>(table->viewAt(0, filterRow, false));
    ASSERT_TRUE(eq && filter) << "the rows are in view";
    auto filtersBox = eq->checkButton.lock();
    EXPECT_EQ(filtersBox->state(), -1) << "mixed: its filter is off";
    filter->checkButton.lock()->performClick();
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(filter->isFilterEnabled());
    EXPECT_EQ(filtersBox->state(), 1) << "on: its only filter is on";
    filtersBox->performClick();
    platform::DispatchQueue::drainMain();
    ASSERT_FALSE(window->usesVideoEQ());
    EXPECT_EQ(filtersBox->state(), 0);
    filtersBox->performClick();
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(window->usesVideoEQ());
    EXPECT_EQ(filtersBox->state(), 1);
    EXPECT_EQ(table->viewAt(0, eqRow, false), eq) << "updated in place, not reloaded";
}

TEST_F(PanelCells, FilterRowsRoundTheirValuesAndMoveInTheWindowsList) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document);
    VideoEQ eq;
    for (const char* name : {"CIColorControls", "CIGaussianBlur", "CISepiaTone"})
        if (auto f = platform::CIFilter::make(name)) eq.filters.push_back(f);
    ASSERT_EQ(eq.filters.size(), 3u);
    window->applyVideoEQ(eq);
    platform::DispatchQueue::drainMain();
    window->window()->setFrame({0, 0, 900, 1050});
    auto panel = shownPanel(*document, ControlPanelTab::video);
    window->window()->layoutIfNeeded();
    long first = -1;
    for (size_t i = 0; i < panel->rows.size(); ++i)
        if (first < 0 && panel->rows[i].isFilter()) first = long(i);
    ASSERT_GE(first, 0);
    auto cell = std::dynamic_pointer_cast<FilterCellView>(panel->tableView.lock()->viewAt(0, first, true));
    ASSERT_TRUE(cell);
    ASSERT_FALSE(cell->inputs.empty());
    const auto key = cell->inputs[0].key;
    const auto name = cell->filter->name();
    // The input labels take the text colours of the panel's dark appearance: light text while the filter is on,
    // faint light text while it is off (never the light appearance's black on the dark panel).
    ASSERT_TRUE(cell->effectiveAppearance() && cell->effectiveAppearance()->isDark());
    for (bool on : {false, true, false}) {
        cell->setFilterEnabled(on);
        cell->updateControls();
        auto label = cell->inputLabels[0].lock();
        ASSERT_TRUE(label && label->textColor());
        EXPECT_EQ(*label->textColor(), on ? platform::Color::whiteColor() : platform::Color::white(1, 0.25)) << on;
    }
    cell->setInputValue(0, 0.123456);
    EXPECT_DOUBLE_EQ(cell->inputValue(0), 0.12);
    cell->setInputValue(0, nan);
    EXPECT_DOUBLE_EQ(cell->inputValue(0), 0.12);
    cell->setInputValue(0, 1e300);
    EXPECT_DOUBLE_EQ(cell->inputValue(0), cell->inputs[0].maximum);
    // The row's controls are bound to its keys: the field shows two decimals, typing rounds, an empty field goes
    // back to the input's default on the next turn, a slider drag writes the input, the check box the switch.
    auto field = cell->inputTextFields[0].lock();
    auto slider = cell->inputSliders[0].lock();
    ASSERT_TRUE(field && slider);
    EXPECT_DOUBLE_EQ(slider->minValue(), cell->inputs[0].minimum);
    EXPECT_DOUBLE_EQ(slider->maxValue(), cell->inputs[0].maximum);
    typeInto(*field, "0.123456");
    EXPECT_DOUBLE_EQ(cell->inputValue(0), 0.12);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(field->stringValue(), "0.12");
    typeInto(*field, "abc");
    EXPECT_DOUBLE_EQ(cell->inputValue(0), 0.12);
    EXPECT_EQ(field->stringValue(), "0.12");
    typeInto(*field, "");
    EXPECT_DOUBLE_EQ(cell->inputValue(0), 0.12);
    platform::DispatchQueue::drainMain();
    EXPECT_DOUBLE_EQ(cell->inputValue(0), std::round(cell->inputs[0].defaultValue * 100) / 100);
    const double target = cell->inputs[0].minimum + (cell->inputs[0].maximum - cell->inputs[0].minimum) * 0.25;
    dragSlider(*slider, target);
    EXPECT_NEAR(cell->inputValue(0), std::round(slider->doubleValue() * 100) / 100, 1e-9);
    EXPECT_NEAR(cell->inputValue(0), target, (cell->inputs[0].maximum - cell->inputs[0].minimum) * 0.02);
    auto check = cell->checkButton.lock();
    ASSERT_TRUE(check);
    const bool wasEnabled = cell->isFilterEnabled();
    EXPECT_EQ(check->state(), wasEnabled ? 1 : 0);
    check->performClick();
    EXPECT_EQ(cell->isFilterEnabled(), !wasEnabled);

    // Dragging the last filter onto the first filter row brings it to the front; the first onto the last row sends
    // it to the end.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& f : window->videoEQ().filters) out.push_back(f->name());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"CIColorControls", "CIGaussianBlur", "CISepiaTone"}));
    ASSERT_TRUE(panel->moveFilterRow(first + 4, first));
    EXPECT_EQ(names(), (std::vector<std::string>{"CISepiaTone", "CIColorControls", "CIGaussianBlur"}));
    panel->rebuild();
    ASSERT_TRUE(panel->moveFilterRow(first, long(panel->rows.size()) - 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"CIColorControls", "CIGaussianBlur", "CISepiaTone"}));
    // The filters left the list since the rows were built: the drop is refused and nothing moves.
    window->applyVideoEQ(VideoEQ{0, "", {window->videoEQ().filters.front()}});
    EXPECT_FALSE(panel->moveFilterRow(first + 4, first));
    EXPECT_EQ(names(), (std::vector<std::string>{"CIColorControls"}));
}

TEST_F(PanelCells, TheSubtitleRowsTheirValuesAndTheDelayNotificationsThread) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto track = tracksOf(*document, MediaType::subtitle).at(0);
    document->selectTrack(track, true);
    platform::DispatchQueue::drainMain();
    auto panel = shownPanel(*document, ControlPanelTab::subtitle);
    auto sync = cellOfKind<SubtitleSyncCellView>(*panel, RT::subtitleSync);
    ASSERT_TRUE(sync);
    typeInto(*sync->textField, "1.235");
    EXPECT_NEAR(document->player()->subtitleDelay(track), 1.24, 1e-9);
    typeInto(*sync->textField, "nan");
    EXPECT_NEAR(document->player()->subtitleDelay(track), 1.24, 1e-9);

    // A delay announced on another thread reaches the field only on the main queue.
    sync->textField->setStringValue("stale");
    std::thread([&] {
        platform::NotificationCenter::defaultCenter().post(Player::didChangeSubtitleDelayNotification, document->player(),
                                                           {{"track", track}});
    }).join();
    EXPECT_EQ(sync->textField->stringValue(), "stale");
    platform::DispatchQueue::drainMain();
    EXPECT_NEAR(sync->textField->doubleValue(), 1.24, 1e-9);

    // The window's layer values: a letter box of one line above reads 1; OSD type 5 is 2D. The pop-ups' selected
    // tags are bound to them and follow changes made elsewhere.
    auto layer = windowOf(*document)->playerLayer();
    auto letterBox = std::dynamic_pointer_cast<LetterBoxCellView>(makeMediaPanelCell(RT::letterBox));
    letterBox->configure(0, panel);
    layer->setLetterBoxLineCount(-1);
    EXPECT_EQ(letterBox->letterBoxLineCount(), 1);
    EXPECT_EQ(letterBox->popUpButton.lock()->selectedTag(), 1);
    layer->setLetterBoxLineCount(3);
    EXPECT_EQ(letterBox->popUpButton.lock()->selectedTag(), 3);
    auto osd = std::dynamic_pointer_cast<OSDTypeCellView>(makeMediaPanelCell(RT::osdType));
    osd->configure(0, panel);
    osd->setOSDTypeValue(1);
    EXPECT_EQ(layer->osdType(), PlayerLayer::OSDType::sideBySide);
    EXPECT_EQ(osd->popUpButton.lock()->selectedTag(), 1);
    osd->setOSDTypeValue(5);
    EXPECT_EQ(layer->osdType(), PlayerLayer::OSDType::_2D);
    windowOf(*document)->setOSDType(PlayerLayer::OSDType::topAndBottom);
    EXPECT_EQ(osd->popUpButton.lock()->selectedTag(), 2);

    // The hide switch follows the subtitle part however it is hidden or shown, while the panel stays open.
    auto hidden = cellOfKind<SubtitleHiddenCellView>(*panel, RT::subtitleHidden);
    ASSERT_TRUE(hidden);
    auto title = [&] { return hidden->button.lock()->title(); };
    const std::string hide = localized("Subtitle > Hide Subtitles", "MainMenu");
    const std::string show = localized("Subtitle > Show Subtitles", "MainMenu");
    layer->subtitle()->setIsHidden(false);
    EXPECT_EQ(title(), hide);
    windowOf(*document)->toggleSubtitleHidden();
    EXPECT_TRUE(layer->subtitle()->isHidden());
    EXPECT_EQ(title(), show);
    layer->subtitle()->setIsHidden(false);
    EXPECT_EQ(title(), hide);
}

TEST_F(PanelCells, TheSubtitleListRetimesTheTrackSoAChosenSubtitleStartsNow) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto track = tracksOf(*document, MediaType::subtitle).at(0);
    document->selectTrack(track, true);
    document->setSubtitleListTracks(platform::IndexSet::single(long(*track->id())));
    document->updateUI(UISource::tracks);
    platform::DispatchQueue::drainMain();
    auto panel = shownPanel(*document, ControlPanelTab::subtitle);
    // The row's cell as the table shows it now (a reload of the panel makes it anew); the embedded cue is read as
    // playback reaches it.
    std::shared_ptr<SubtitleListCellView> list;
    document->player()->play();
    ASSERT_TRUE(runUntil([&] {
        list.reset();
        for (size_t i = 0; i < panel->rows.size(); ++i)
            if (panel->rows[i].type == RT::subtitleList)
                list = std::dynamic_pointer_cast<SubtitleListCellView>(panel->tableView.lock()->viewAt(0, long(i), true));
        return list && list->tableView.lock()->numberOfRows() == 1;
    }, 30));
    document->player()->pause();
    platform::DispatchQueue::drainMain();
    // The cue starts at 2.0 s; re-timed at the play position p it starts p - 2.0 s later.
    auto button = std::make_shared<platform::Button>();
    button->setTag(0);
    const double now = document->player()->impl()->currentTime();
    list->sync(button.get());
    EXPECT_NEAR(document->player()->subtitleDelay(track), now - 2.0, 0.05);
    // A tag past the subtitles does nothing.
    button->setTag(3);
    list->sync(button.get());
    EXPECT_NEAR(document->player()->subtitleDelay(track), now - 2.0, 0.05);
    // The time column shows the start moved by the delay.
    auto time = std::dynamic_pointer_cast<platform::TableCellView>(list->tableView.lock()->viewAt(1, 0, true));
    ASSERT_TRUE(time);
    const Time::StringOptions withTenths(document->playTimeStringOptions().rawValue | Time::StringOptions::tenths);
    EXPECT_EQ(time->textField->stringValue(), Time(2.0 + document->player()->subtitleDelay(track)).string(withTenths));
}

TEST_F(PanelCells, TheListSwitchShowsTheLinesAndTheRowsUnderThemAndADoubleClickPlaysFromALine) {
    const auto movie = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    std::ofstream(folder / "tones.en.srt") << "1\n00:00:00,500 --> 00:00:01,500\n<u>One</u>\nTwo <i>three</i>\n\n"
                                         << "2\n00:00:01,600 --> 00:00:01,900\nA line far too long to be shown whole in "
                                            "the narrow list of the panel\n\n";
    auto document = open({movie});
    ASSERT_TRUE(document);
    // The file's track, after the film's own.
    auto track = tracksOf(*document, MediaType::subtitle).back();
    document->selectTrack(track, true);
    platform::DispatchQueue::drainMain();
    auto window = windowOf(*document)->window();
    window->setFrame({0, 0, 800, 618});
    viewOf(*document)->showPanel(ControlPanelTab::subtitle);
    platform::DispatchQueue::drainMain();
    window->layoutIfNeeded();
    auto panel = panelOf<MediaPanelView>(*document, ControlPanelTab::subtitle);
    auto table = panel->tableView.lock();
    std::shared_ptr<SubtitleOutputsCellView> outputs;
    for (size_t i = 0; i < panel->rows.size(); ++i)
        if (panel->rows[i].type == RT::subtitleOutputs)
            outputs = std::dynamic_pointer_cast<SubtitleOutputsCellView>(table->viewAt(0, long(i), false));
    ASSERT_TRUE(outputs && outputs->listButton.lock());
    // The switch as a click sends it; the panel grows by the list and the table shows every row now in view.
    outputs->listButton.lock()->performClick();
    platform::DispatchQueue::drainMain();
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    window->layoutIfNeeded();
    long list = -1;
    for (size_t i = 0; i < panel->rows.size(); ++i)
        if (panel->rows[i].type == RT::subtitleList) list = long(i);
    ASSERT_GE(list, 0);
    const auto visible = table->visibleRect();
    for (long row = 0; row < table->numberOfRows(); ++row)
        if (!table->rectOfRow(row).intersection(visible).isEmpty()) {
            EXPECT_TRUE(table->rowViewAt(row, false)) << "row " << row << " of " << table->numberOfRows() << " has no view";
        }
    EXPECT_FALSE(table->rectOfRow(list).intersection(visible).isEmpty());
    // The list's own table shows the file's line.
    auto cell = std::dynamic_pointer_cast<SubtitleListCellView>(table->rowViewAt(list, false) ? table->viewAt(0, list, false) : nullptr);
    ASSERT_TRUE(cell && cell->tableView.lock());
    auto lines = cell->tableView.lock();
    EXPECT_EQ(lines->numberOfRows(), 2);
    EXPECT_TRUE(lines->rowViewAt(0, false)) << "the line has no view";
    // Its start with one decimal of seconds (a whole-second form would read 00:01), its lines on one row.
    auto time = std::dynamic_pointer_cast<platform::TableCellView>(lines->viewAt(1, 0, false));
    auto text = std::dynamic_pointer_cast<platform::TableCellView>(lines->viewAt(2, 0, false));
    ASSERT_TRUE(time && time->textField && text && text->textField);
    EXPECT_EQ(time->textField->stringValue(), "00:00.5");
    EXPECT_EQ(text->textField->stringValue(), "One / Two three");
    // Its styles as real text attributes (no subtitle key left), cut at the end when too long.
    const auto& shown = text->textField->attributedStringValue();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->attribute(SubtitleAttributeKey::underline, 0));
    EXPECT_FALSE(shown->attribute(SubtitleAttributeKey::italic, 10));
    EXPECT_TRUE(shown->attribute(platform::TextAttribute::underlineStyle, 0)) << "the underlined line";
    EXPECT_FALSE(shown->attribute(platform::TextAttribute::underlineStyle, 6)) << "the plain one";
    EXPECT_EQ(text->textField->lineBreakMode(), platform::LineBreakMode::byTruncatingTail);
    // The italic word is drawn slanted, the others upright, in the list's own size.
    {
        platform::RecordingContext context(text->textField->bounds().size);
        {
            platform::CurrentGraphicsContext current(context, text->textField->effectiveAppearance());
            text->textField->draw(context, text->textField->bounds());
        }
        std::map<std::string, bool> slanted;
        for (const auto& op : context.opsOf(platform::RecordingContext::OpKind::drawGlyphs)) {
            const auto& font = op.glyphs.font;
            slanted[op.text()] = font.isItalic() || font.matrix().c != 0;
            EXPECT_EQ(font.pointSize(), text->textField->font().pointSize()) << op.text();
        }
        EXPECT_TRUE(slanted["three"]) << context.dump();
        EXPECT_FALSE(slanted["One"]) << context.dump();
    }
    // The long line ends with an ellipsis inside its field.
    {
        auto cut = std::dynamic_pointer_cast<platform::TableCellView>(lines->viewAt(2, 1, true));
        ASSERT_TRUE(cut && cut->textField);
        platform::RecordingContext context(cut->textField->bounds().size);
        {
            platform::CurrentGraphicsContext current(context, cut->textField->effectiveAppearance());
            cut->textField->draw(context, cut->textField->bounds());
        }
        const auto glyphs = context.opsOf(platform::RecordingContext::OpKind::drawGlyphs);
        ASSERT_FALSE(glyphs.empty());
        const auto& last = glyphs.back();
        EXPECT_EQ(last.text().substr(last.text().size() - 3), "\u2026") << context.dump();
        const double end = last.origin.x + last.glyphs.positions.front().x + last.glyphs.font.advance(last.glyphs.text);
        EXPECT_LE(end, cut->textField->bounds().maxX() - 2 + 0.5) << context.dump();
    }
    // A double click on the line, through the window, selects it and plays from its start.
    const auto r = lines->rectOfRow(0);
    const auto at = lines->convertPointToView({r.midX(), r.midY()}, nullptr);
    for (int clicks : {1, 2}) {
        window->sendEvent(platform::Event::mouse(platform::EventType::leftMouseDown, at, 0, clicks, window));
        window->sendEvent(platform::Event::mouse(platform::EventType::leftMouseUp, at, 0, clicks, window));
    }
    EXPECT_EQ(lines->selectedRow(), 0);
    EXPECT_TRUE(runUntil([&] { return std::fabs(document->player()->impl()->currentTime() - 0.5) < 0.05; }, 10))
        << document->player()->impl()->currentTime();
}

TEST_F(PanelCells, ASingleClickOnATracksSummaryClicksItsBox) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    window->setFrame({0, 0, 800, 618});
    auto panel = shownPanel(*document, ControlPanelTab::audio);
    window->layoutIfNeeded();
    const auto audio = tracksOf(*document, MediaType::audio);
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_TRUE(audio[0]->isEnabled());
    ASSERT_FALSE(audio[1]->isEnabled());
    auto summaryOf = [&](const std::shared_ptr<Track>& track) -> std::shared_ptr<TrackTextField> {
        auto table = panel->tableView.lock();
        for (size_t i = 0; i < panel->rows.size(); ++i)
            if (auto t = panel->rows[i].value<std::shared_ptr<Track>>("track"); t && *t == track)
                if (auto cell = std::dynamic_pointer_cast<TrackCellView>(table->viewAt(0, long(i), true)))
                    return std::dynamic_pointer_cast<TrackTextField>(cell->textField);
        return nullptr;
    };
    // Mouse down and up on the summary through the window, with the click count the host reports.
    auto click = [&](const std::shared_ptr<Track>& track, int clicks) {
        auto summary = summaryOf(track);
        ASSERT_TRUE(summary);
        const auto b = summary->bounds();
        const auto at = summary->convertPointToView({b.midX(), b.midY()}, nullptr);
        window->sendEvent(platform::Event::mouse(platform::EventType::leftMouseDown, at, 0, clicks, window));
        window->sendEvent(platform::Event::mouse(platform::EventType::leftMouseUp, at, 0, clicks, window));
        platform::DispatchQueue::drainMain();
    };
    struct Case {
        size_t track;
        int clicks;
        bool firstOn, secondOn;
    };
    // The second click of a double click sends nothing; a single click turns the track on alone.
    for (const auto& c : std::vector<Case>{{1, 2, true, false}, {1, 1, false, true}, {0, 1, true, false}}) {
        click(audio[c.track], c.clicks);
        EXPECT_EQ(audio[0]->isEnabled(), c.firstOn) << c.track << " " << c.clicks;
        EXPECT_EQ(audio[1]->isEnabled(), c.secondOn) << c.track << " " << c.clicks;
    }
}

TEST_F(PanelCells, HoldingShiftTurnsTheSizeButtonsToZoomAndTheRotateButtonUpward) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto video = shownPanel(*document, ControlPanelTab::video);
    auto zoom = cellOfKind<ZoomCellView>(*video, RT::zoom);
    ASSERT_TRUE(zoom);
    auto window = windowOf(*document)->window();
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    auto flags = [&](uint64_t held) {
        app->sendEvent(platform::Event::key(platform::EventType::flagsChanged, 56, "", "", held, window));
    };
    struct Case {
        uint64_t held;
        const char* increase;
        const char* decrease;
        const char* rotate;
        const char* rotateAction;
    };
    for (const auto& c : std::vector<Case>{{platform::ModifierFlags::shift, "zoomIn:", "zoomOut:", "\u2191", "selectPreviousTrack:"},
                                           {0, "increaseSize:", "decreaseSize:", "\u2193", "selectNextTrack:"}}) {
        flags(c.held);
        EXPECT_EQ(zoom->increaseSizeButton.lock()->action(), c.increase);
        EXPECT_EQ(zoom->decreaseSizeButton.lock()->action(), c.decrease);
        EXPECT_EQ(video->rotateTracksButton.lock()->title(), c.rotate);
        EXPECT_EQ(video->rotateTracksButton.lock()->action(), c.rotateAction);
    }
}

// The size rows follow the size settings and the picture as they change: the user size relabels its segment at
// once, either setting refreshes the shown size a quarter second later, and the zoom row's quit button follows the
// picture's layout; the shown size is drawn in the panel's styles, "N/A" dimmed, a pixel-matched size with its
// "1 : 1" in a box.
TEST_F(PanelCells, TheSizeRowsFollowTheSizeSettingsAndThePicture) {
    auto defaults = platform::UserDefaults::standard();
    const auto stored = defaults->object("Tavren_userVideoSize");
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto video = shownPanel(*document, ControlPanelTab::video);
    auto size = cellOfKind<SizeCellView>(*video, RT::size);
    auto current = cellOfKind<CurrentSizeCellView>(*video, RT::currentSize);
    auto zoom = cellOfKind<ZoomCellView>(*video, RT::zoom);
    ASSERT_TRUE(size && size->segmentedControl.lock() && current && current->textField && zoom);
    auto segments = size->segmentedControl.lock();
    defaults->set("Tavren_userVideoSize", platform::PlistValue(int64_t(1280)));
    EXPECT_EQ(segments->segment(3).label, "1280");
    defaults->set("Tavren_userVideoSize", platform::PlistValue(int64_t(1024)));
    EXPECT_EQ(segments->segment(3).label, "1024");
    // A changed setting brings the window's own size text back in a quarter second.
    runUntil([] { return false; }, 0.5);
    const std::string shown = current->textField->stringValue();
    ASSERT_FALSE(shown.empty());
    current->setSizeText("stale", "");
    defaults->set("Tavren_usesPixelMatching", platform::PlistValue(!defaults->boolValue("Tavren_usesPixelMatching")));
    EXPECT_EQ(current->textField->stringValue(), "stale");
    EXPECT_TRUE(runUntil([&] { return current->textField->stringValue() != "stale"; }, 1));
    if (stored) defaults->set("Tavren_userVideoSize", *stored);
    else defaults->removeObject("Tavren_userVideoSize");
    defaults->removeObject("Tavren_usesPixelMatching");
    // The zoom row's quit button follows the layout, without anyone refreshing the row.
    auto layer = windowOf(*document)->playerLayer();
    ASSERT_TRUE(layer && zoom->quitButton.lock());
    layer->video()->setLayoutType(VideoLayoutType::zoom);
    EXPECT_TRUE(zoom->quitButton.lock()->isEnabled());
    layer->video()->setLayoutType(VideoLayoutType::aspectFit);
    EXPECT_FALSE(zoom->quitButton.lock()->isEnabled());
    // The styles: "N/A" in the dimmed style alone; a size and "1 : 1" as the text, two spaces and a badge.
    const auto& styles = video->panelStyle->textStyles();
    current->setSizeText(localized("State > N/A"), "");
    ASSERT_TRUE(current->textField->attributedStringValue());
    auto na = *current->textField->attributedStringValue();
    EXPECT_EQ(na.utf8(), localized("State > N/A"));
    EXPECT_FALSE(attachmentImage(na, na.string().size() - 1));
    ASSERT_TRUE(na.attributeAs<platform::Color>(platform::TextAttribute::foregroundColor, 0));
    EXPECT_EQ(*na.attributeAs<platform::Color>(platform::TextAttribute::foregroundColor, 0),
              styles.at(TextStyleKey::dimmed).color);
    current->setSizeText("640 x 360 (100.0%)", "1 : 1");
    ASSERT_TRUE(current->textField->attributedStringValue());
    auto matched = *current->textField->attributedStringValue();
    const std::string text = matched.utf8();
    ASSERT_EQ(text.rfind("640 x 360 (100.0%)  ", 0), 0u) << text;
    EXPECT_EQ(*matched.attributeAs<platform::Color>(platform::TextAttribute::foregroundColor, 0),
              styles.at(TextStyleKey::normal).color);
    EXPECT_TRUE(attachmentImage(matched, matched.string().size() - 1)) << "no boxed 1 : 1 after the size: " << text;
}

// The video tab's geometry rows clicked as a user does, in the window they belong to: the rotate control turns the
// picture a quarter turn and the flip control mirrors it, the row's revert button (shown under the pointer) puts it
// back; the zoom row's + button held with Shift zooms in until the picture runs past the layer, which enables the
// move buttons, and its quit button (under the pointer) fits the picture again.
TEST_F(PanelCells, TheVideoTabsRotateFlipAndZoomControlsActOnThePicture) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    // Room for the whole panel, so that its lowest rows stand clear of the control bar, in a window narrower than
    // the small film zoomed four times.
    window->setFrame({0, 0, 560, 1050});
    auto video = shownPanel(*document, ControlPanelTab::video);
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    auto transform = cellOfKind<TransformCellView>(*video, RT::transform);
    auto zoom = cellOfKind<ZoomCellView>(*video, RT::zoom);
    ASSERT_TRUE(transform && zoom);
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    auto layer = windowOf(*document)->playerLayer();
    ASSERT_TRUE(layer && layer->video()->track());
    using platform::EventType;
    auto centreOf = [](platform::View& view, platform::Rect r) {
        return view.convertPointToView({r.midX(), r.midY()}, nullptr);
    };
    auto moveTo = [&](platform::Point p, uint64_t flags = 0) {
        app->sendEvent(platform::Event::mouse(EventType::mouseMoved, p, flags, 0, window));
        platform::DispatchQueue::drainMain();
    };
    // A click where the user sees the control: it must be the view under the pointer there.
    auto click = [&](platform::View& view, platform::Rect r, uint64_t flags = 0) {
        const auto p = centreOf(view, r);
        moveTo(p, flags);
        auto hit = window->frameView()->hitTest(p);
        EXPECT_EQ(hit.get(), &view) << "another view lies over " << view.className() << " at " << p.x << "," << p.y
                                    << ": " << (hit ? hit->className() : std::string("nothing")) << " in a window of "
                                    << window->frame().size.width << " x " << window->frame().size.height;
        app->sendEvent(platform::Event::mouse(EventType::leftMouseDown, p, flags, 1, window));
        app->sendEvent(platform::Event::mouse(EventType::leftMouseUp, p, flags, 1, window));
        platform::DispatchQueue::drainMain();
    };
    std::shared_ptr<platform::SegmentedControl> rotate, flip;
    for (const auto& sub : transform->subviews()) {
        auto control = std::dynamic_pointer_cast<platform::SegmentedControl>(sub);
        if (control && control->action() == "rotateSegmentedControlClicked:") rotate = control;
        if (control && control->action() == "flipSegmentedControlClicked:") flip = control;
    }
    ASSERT_TRUE(rotate && flip);
    auto revert = transform->revertButton.lock();
    ASSERT_TRUE(revert);
    const auto upright = layer->video()->transform();
    click(*rotate, rotate->rectForSegment(1));
    const auto turned = layer->video()->transform();
    EXPECT_NEAR(turned.a, 0, 1e-9) << "a quarter turn";
    EXPECT_NEAR(turned.d, 0, 1e-9) << "a quarter turn";
    click(*flip, flip->rectForSegment(0));
    const auto flipped = layer->video()->transform();
    EXPECT_FALSE(flipped.a == turned.a && flipped.b == turned.b && flipped.c == turned.c && flipped.d == turned.d)
        << "the flip left the picture as it was";
    // The revert button shows while the pointer is over its row, and puts the picture upright.
    moveTo(centreOf(*transform, transform->bounds()));
    ASSERT_FALSE(revert->isHidden()) << "the revert button did not show under the pointer";
    click(*revert, revert->bounds());
    const auto back = layer->video()->transform();
    EXPECT_NEAR(back.a, upright.a, 1e-9);
    EXPECT_NEAR(back.b, upright.b, 1e-9);
    EXPECT_NEAR(back.c, upright.c, 1e-9);
    EXPECT_NEAR(back.d, upright.d, 1e-9);

    // Zoom: Shift turns + into zoom in; enough clicks take the picture past the layer.
    auto plus = zoom->increaseSizeButton.lock();
    auto left = zoom->moveLeftButton.lock();
    auto quit = zoom->quitButton.lock();
    ASSERT_TRUE(plus && left && quit);
    EXPECT_FALSE(left->isEnabled());
    app->sendEvent(platform::Event::key(EventType::flagsChanged, 56, "", "", platform::ModifierFlags::shift, window));
    ASSERT_EQ(plus->action(), "zoomIn:");
    for (int i = 0; i < 10 && !layer->video()->isZoomedBeyondBounds(); ++i)
        click(*plus, plus->bounds(), platform::ModifierFlags::shift);
    app->sendEvent(platform::Event::key(EventType::flagsChanged, 56, "", "", 0, window));
    EXPECT_EQ(layer->video()->layoutType(), VideoLayoutType::zoom);
    ASSERT_TRUE(layer->video()->isZoomedBeyondBounds()) << "zoom ratio " << layer->video()->zoomRatio();
    EXPECT_TRUE(left->isEnabled()) << "the move buttons stay disabled over a picture past the layer";
    EXPECT_TRUE(quit->isEnabled());
    moveTo(centreOf(*zoom, zoom->bounds()));
    ASSERT_FALSE(quit->isHidden()) << "the quit button did not show under the pointer";
    click(*quit, quit->bounds());
    EXPECT_EQ(layer->video()->layoutType(), VideoLayoutType::aspectFit);
    EXPECT_FALSE(left->isEnabled());
}

// The subtitle tab's speech rows worked as a user does, in their window: each row's stepper is hidden until the
// pointer rests on the row, hides again when it leaves, and a click on its upper or lower half moves the volume by a
// tenth and the speed by the set unit (5 at first), as the document then reports.
TEST_F(PanelCells, TheSpeechRowsStepperShowsUnderThePointerAndStepsTheValue) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    ASSERT_NO_FATAL_FAILURE(speakFirstSubtitle(*document));
    document->changeSubtitleSpeechVolume(0.5f);
    document->changeSubtitleSpeechSpeed(180);
    auto window = windowOf(*document)->window();
    window->setFrame({0, 0, 800, 1050});
    auto panel = shownPanel(*document, ControlPanelTab::subtitle);
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    using platform::EventType;
    auto moveTo = [&](platform::Point p) {
        app->sendEvent(platform::Event::mouse(EventType::mouseMoved, p, 0, 0, window));
        platform::DispatchQueue::drainMain();
    };
    struct Case {
        RT type;
        std::function<double()> read;
        double up, down;  // the value after a click on the upper half, then two on the lower half
    };
    const std::vector<Case> cases{
        {RT::speechVolume, [&] { return double(document->subtitleSpeechVolume()); }, 0.6, 0.4},
        {RT::speechSpeed, [&] { return double(document->subtitleSpeechSpeed()); }, 185, 175},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(MediaPanelView::Row::rawValue(c.type));
        auto cell = cellOfKind<SpeechValueCellView>(*panel, c.type);
        ASSERT_TRUE(cell) << "no row";
        window->layoutIfNeeded();
        platform::DispatchQueue::drainMain();
        auto stepper = cell->stepper.lock();
        ASSERT_TRUE(stepper);
        const auto away = panel->convertPointToView({panel->bounds().midX(), panel->bounds().maxY() + 40}, nullptr);
        moveTo(away);
        EXPECT_TRUE(stepper->isHidden()) << "the stepper shows with the pointer away from its row";
        const auto b = stepper->bounds();
        const auto row = cell->convertPointToView({cell->bounds().midX() - 60, cell->bounds().midY()}, nullptr);
        moveTo(row);
        ASSERT_FALSE(stepper->isHidden()) << "the stepper did not show under the pointer";
        const auto upper = stepper->convertPointToView({b.midX(), stepper->isFlipped() ? b.minY() + 4 : b.maxY() - 4}, nullptr);
        const auto lower = stepper->convertPointToView({b.midX(), stepper->isFlipped() ? b.maxY() - 4 : b.minY() + 4}, nullptr);
        auto click = [&](platform::Point p) {
            moveTo(p);
            auto hit = window->frameView()->hitTest(p);
            EXPECT_EQ(hit.get(), stepper.get()) << "a click there reaches " << (hit ? hit->className() : "nothing");
            app->sendEvent(platform::Event::mouse(EventType::leftMouseDown, p, 0, 1, window));
            app->sendEvent(platform::Event::mouse(EventType::leftMouseUp, p, 0, 1, window));
            platform::DispatchQueue::drainMain();
        };
        click(upper);
        EXPECT_NEAR(c.read(), c.up, 1e-4);
        click(lower);
        click(lower);
        EXPECT_NEAR(c.read(), c.down, 1e-4);
        moveTo(away);
        EXPECT_TRUE(stepper->isHidden()) << "the stepper stays after the pointer left";
    }
}

// The film reopened with the second back end (which names no codec): the media panel's track rows and the Audio
// menu's track items start with their first field, the picture's size or the sound's channels, never with a comma.
TEST_F(PanelCells, TheSecondBackEndsTrackSummariesStartWithTheirFirstField) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    auto reopen = platform::MenuItem::make("Reopen", "reopenMedia:");
    ASSERT_TRUE(document->perform("reopenMedia:", reopen.get()));
    ASSERT_TRUE(runUntil([&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && document->hasMedia() &&
               !document->player()->media()->impl()->isFFmpegBased();
    }, 60)) << "the second back end did not open the film";
    platform::DispatchQueue::drainMain();
    auto panel = shownPanel(*document, ControlPanelTab::media);
    ASSERT_TRUE(panel);
    auto table = panel->tableView.lock();
    table->reloadData();
    std::vector<std::string> summaries;
    for (size_t i = 0; i < panel->rows.size(); ++i)
        if (panel->rows[i].type == RT::track)
            if (auto cell = std::dynamic_pointer_cast<TrackCellView>(table->viewAt(0, long(i), true)))
                summaries.push_back(cell->textField->stringValue());
    ASSERT_EQ(summaries.size(), 4u) << "the film's picture, two sounds and subtitle";
    for (const auto& text : summaries) {
        // The kind's icon and a space, then the first field: a badge, never the joining comma.
        const auto units = platform::toUtf16(text);
        ASSERT_GE(units.size(), 3u) << text;
        EXPECT_EQ(units.substr(0, 2), u"\uFFFC ") << text;
        EXPECT_NE(units[2], u',') << text;
    }
    // The menus' items of the same tracks, in their plain words.
    const std::string stereo = localized("Track > Stereo");
    for (const auto& track : document->player()->media()->tracksForURL(document->player()->media()->resources()->front().url)) {
        const auto title = makeTrackItem(track, std::nullopt, std::nullopt, "selectTrack:", 0)->title();
        SCOPED_TRACE(title);
        ASSERT_FALSE(title.empty());
        EXPECT_NE(title[0], ',');
        switch (track->impl()->mediaType()) {
            case MediaType::audio: EXPECT_EQ(title.rfind(stereo + ", ", 0), 0u); break;
            case MediaType::video: EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(title[0]))); break;
            default: break;
        }
    }
}

TEST_F(PanelCells, TheFileRowIgnoresAStaleTagAndShowsNoUserInfo) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto media = document->player()->media();
    ASSERT_EQ(URLCellView::otherURLs(*media).size(), 1u);
    EXPECT_EQ(URLCellView::urlForTag(*media, -1), media->resources()->front().url);
    EXPECT_EQ(URLCellView::urlForTag(*media, 0), URLCellView::otherURLs(*media)[0]);
    EXPECT_FALSE(URLCellView::urlForTag(*media, 1));
    EXPECT_FALSE(URLCellView::urlForTag(*media, 5));
    EXPECT_EQ(URLCellView::displayText(URLCellView::otherURLs(*media)[0], std::nullopt, media), ".en.srt");
    EXPECT_EQ(URLCellView::displayText(media->resources()->front().url, std::nullopt, media), "movie.mkv");
    struct Case {
        std::string url, shown;
    };
    for (const auto& c : std::vector<Case>{{"https://user:s3cret@example.com/a%20b.mp4", "https://example.com/a b.mp4"},
                                           {"https://token@example.com:8443/v.m3u8?x=1", "https://example.com:8443/v.m3u8?x=1"},
                                           {"http://example.com/plain.mp4", "http://example.com/plain.mp4"}}) {
        auto shown = URLCellView::displayText(*platform::URL::make(c.url), std::nullopt, media);
        EXPECT_EQ(shown, c.shown) << c.url;
        EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    }
    // A click with a stale tag does nothing.
    auto panel = panelOf<MediaPanelView>(*document, ControlPanelTab::media);
    auto cell = std::dynamic_pointer_cast<URLCellView>(makeMediaPanelCell(RT::url));
    cell->configure(1, panel);
    auto button = cell->button.lock();
    button->setTag(7);
    cell->buttonClicked(button.get());
    EXPECT_FALSE(cell->lastMenu);
}

// A file of the film's whose name starts with the film's in another case of letters beyond ASCII ("ärger.en.srt"
// beside "Ärger.mkv") is shown by what follows the film's name, as one named alike in the same case is.
TEST_F(PanelCells, TheFileRowCutsTheFilmsNameInAnyCaseOfItsLetters) {
    auto document = open({copyFixture("media/multi.mkv", "\u00c4rger.mkv")});
    ASSERT_TRUE(document);
    std::ofstream(folder / "\u00e4rger.en.srt") << "1\n00:00:00,100 --> 00:00:00,900\nBeside\n\n";
    const auto subtitle = platform::URL::fileURL(folder / "\u00e4rger.en.srt");
    document->addExternalURLsToCurrentItem({subtitle}, document->playlist()->currentItem());
    auto media = document->player()->media();
    ASSERT_TRUE(runUntil([&] {
        const auto others = URLCellView::otherURLs(*media);
        return std::find(others.begin(), others.end(), subtitle) != others.end();
    }));
    EXPECT_EQ(URLCellView::displayText(subtitle, std::nullopt, media), ".en.srt");
    EXPECT_EQ(URLCellView::displayText(media->resources()->front().url, std::nullopt, media), "\u00c4rger.mkv");
}

// A VobSub index and its pictures added to the playing film, their names alike but for the case of a letter beyond
// ASCII ("Ärger.idx", "ärger.sub"): the pictures join the index as one subtitle track, and the file rows show the
// pair as one file.
TEST_F(PanelCells, AnIndexAndItsPicturesNamedInAnotherCaseOfTheirLettersAreOneTrack) {
    auto document = open({copyFixture("media/multi.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    const auto idx = platform::URL::fileURL(copyFixture("bitmap/dvd.idx", "\u00c4rger.idx"));
    const auto sub = platform::URL::fileURL(copyFixture("bitmap/dvd.sub", "\u00e4rger.sub"));
    const size_t before = tracksOf(*document, MediaType::subtitle).size();
    document->addExternalURLsToCurrentItem({idx, sub}, document->playlist()->currentItem());
    auto media = document->player()->media();
    ASSERT_TRUE(runUntil([&] { return !media->tracksForURL(idx).empty(); })) << "the index gave no track";
    runUntil([] { return false; }, 0.3);  // a separate load of the pictures, were there one, has ended by now
    EXPECT_EQ(media->tracksForURL(idx).size(), 1u);
    EXPECT_TRUE(media->tracksForURL(sub).empty()) << "the pictures made a track of their own";
    EXPECT_EQ(tracksOf(*document, MediaType::subtitle).size(), before + 1);
    EXPECT_EQ(URLCellView::otherURLs(*media), std::vector<platform::URL>{idx});
}

// The alerts the product shows, by their message.
struct AlertRecorder : platform::ScriptedPanelPresenter {
    std::vector<std::string> messages;
    long runAlert(platform::Alert& alert, const std::shared_ptr<platform::Window>& sheetParent) override {
        messages.push_back(alert.messageText);
        return platform::ScriptedPanelPresenter::runAlert(alert, sheetParent);
    }
};

// A VobSub index and its pictures added to the playing film together (as a drop or the add command does) load once,
// as one track, with no alert, in either order; an index whose pictures are not beside it is still told.
TEST_F(PanelCells, AnIndexAndItsPicturesAddedTogetherLoadAsOneTrackWithNoAlert) {
    auto recorder = std::make_shared<AlertRecorder>();
    platform::PanelPresenter::set(recorder);
    struct Restore {
        ~Restore() { platform::PanelPresenter::set(nullptr); }
    } restore;
    auto document = open({copyFixture("media/multi.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    auto media = document->player()->media();
    struct Case {
        std::string index, pictures;  // the pictures' name, "" for an index added alone with none beside it
        bool indexFirst;
    };
    for (const auto& c : std::vector<Case>{{"Same.idx", "Same.sub", true},
                                           {"Other.idx", "Other.sub", false},
                                           {"\u00c4rger.idx", "\u00e4rger.sub", true},
                                           {"Alone.idx", "", true}}) {
        SCOPED_TRACE(c.index);
        recorder->messages.clear();
        const auto idx = platform::URL::fileURL(copyFixture("bitmap/dvd.idx", c.index));
        std::vector<platform::URL> urls{idx};
        if (!c.pictures.empty()) {
            const auto sub = platform::URL::fileURL(copyFixture("bitmap/dvd.sub", c.pictures));
            urls.insert(c.indexFirst ? urls.end() : urls.begin(), sub);
        }
        const size_t before = tracksOf(*document, MediaType::subtitle).size();
        document->addExternalURLsToCurrentItem(urls, document->playlist()->currentItem());
        if (c.pictures.empty()) {
            ASSERT_TRUE(runUntil([&] { return !recorder->messages.empty(); })) << "the missing pictures were not told";
            EXPECT_NE(recorder->messages[0].find("points to pictures its .sub file doesn't hold"), std::string::npos)
                << recorder->messages[0];
            EXPECT_TRUE(media->tracksForURL(idx).empty());
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return !media->tracksForURL(idx).empty(); })) << "the index gave no track";
        runUntil([] { return false; }, 0.3);  // an alert of a load of the index alone, were there one, is shown by now
        EXPECT_TRUE(recorder->messages.empty()) << recorder->messages.front();
        EXPECT_EQ(media->tracksForURL(idx).size(), 1u);
        EXPECT_EQ(tracksOf(*document, MediaType::subtitle).size(), before + 1);
    }
}

// The pictures of a VobSub pair added alone, their index beside them named alike in any case of its letters, are not
// told as a file with no subtitles (the index speaks for both); a ".sub" file with no index beside it still is.
TEST_F(PanelCells, PicturesAddedAloneBesideTheirIndexInAnotherCaseOfItsLettersAreNotToldAsUnreadable) {
    auto recorder = std::make_shared<AlertRecorder>();
    platform::PanelPresenter::set(recorder);
    struct Restore {
        ~Restore() { platform::PanelPresenter::set(nullptr); }
    } restore;
    auto document = open({copyFixture("media/multi.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    ASSERT_FALSE(document->playerWindows().empty());
    auto osd = document->playerWindows().front()->messageOSD();
    ASSERT_TRUE(osd);
    struct Case {
        std::string pictures, index;  // index "": none beside the pictures
    };
    for (const auto& c : std::vector<Case>{{"Beside.sub", "Beside.idx"}, {"\u00e4rger.sub", "\u00c4rger.idx"}, {"Lone.sub", ""}}) {
        SCOPED_TRACE(c.pictures);
        recorder->messages.clear();
        osd->report.clear();
        if (!c.index.empty()) copyFixture("bitmap/dvd.idx", c.index);
        const auto sub = platform::URL::fileURL(copyFixture("bitmap/dvd.sub", c.pictures));
        document->addExternalURLsToCurrentItem({sub}, document->playlist()->currentItem());
        // The report of the added file comes once it is loaded; an alert of it comes before.
        ASSERT_TRUE(runUntil([&] { return osd->report.find(c.pictures) != std::string::npos || !recorder->messages.empty(); }))
            << "the file was neither reported nor told";
        runUntil([] { return false; }, 0.2);
        if (c.index.empty()) {
            ASSERT_EQ(recorder->messages.size(), 1u);
            EXPECT_NE(recorder->messages[0].find("holds no subtitles"), std::string::npos) << recorder->messages[0];
        } else {
            EXPECT_TRUE(recorder->messages.empty()) << recorder->messages.front();
        }
        EXPECT_TRUE(document->player()->media()->tracksForURL(sub).empty());
    }
}

// The menus a row pops up (a file's menu from its icon, a track's options from its button) offer as live only what acts:
// the lines that only tell something (the file's size and duration, the decoder and decode headings) show disabled,
// while the commands and the items that open a submenu (the chapters) stay enabled.
TEST_F(PanelCells, TheRowsMenusShowTheirInformationLinesDisabledAndTheirCommandsEnabled) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    platform::Menu::setPresenter(presenter);
    struct Restore {
        ~Restore() { platform::Menu::setPresenter(nullptr); }
    } restore;
    auto check = [&](const std::string& what) {
        ASSERT_FALSE(presenter->shown().empty()) << what << ": no menu showed";
        const auto& shown = presenter->shown().back();
        size_t information = 0, commands = 0;
        for (size_t i = 0; i < shown.itemTitles.size(); ++i) {
            const auto& title = shown.itemTitles[i];
            if (title == "-") continue;
            SCOPED_TRACE(what + ": " + title);
            const bool isInformation = title.rfind(localized("Media > Size"), 0) == 0 ||
                                       title.rfind(localized("Media > Duration"), 0) == 0 ||
                                       title == localized("Media > Decoder") || title == "FFmpeg" ||
                                       title.rfind(localized("Menu > Video Decode"), 0) == 0;
            if (isInformation) {
                ++information;
                EXPECT_FALSE(shown.enabled[i]);
            } else {
                ++commands;
                EXPECT_TRUE(shown.enabled[i]);
            }
        }
        EXPECT_GE(information, 1u) << what;
        EXPECT_GE(commands, 1u) << what;
    };
    auto media = shownPanel(*document, ControlPanelTab::media);
    auto file = cellOfKind<URLCellView>(*media, RT::url);
    ASSERT_TRUE(file && file->button.lock());
    presenter->dismiss();
    file->buttonClicked(file->button.lock().get());
    check("the film's file");
    auto video = shownPanel(*document, ControlPanelTab::video);
    auto track = cellOfKind<TrackCellView>(*video, RT::track);
    ASSERT_TRUE(track && track->actionButton.lock());
    ASSERT_FALSE(track->actionButton.lock()->isHidden()) << "the h264 track offers its options";
    presenter->dismiss();
    track->actionButtonClicked(track->actionButton.lock().get());
    check("the video track's options");
}

// Every tab opened and closed fifty times from the Window menu, as a user does, on the film with its subtitle file,
// the subtitle list switched on and a filter in the window: the rows' cells come into the window and leave it each
// time, and the document's control registrations, the observation hub's observers and the notification centre's
// observers are as each tab found them.
TEST_F(PanelCells, EachTabOpenedAndClosedFiftyTimesFromTheWindowMenuLeavesNoRegistrationBehind) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto window = windowOf(*document);
    auto view = viewOf(*document);
    auto subtitles = tracksOf(*document, MediaType::subtitle);
    ASSERT_FALSE(subtitles.empty());
    document->selectTrack(subtitles[0], true);
    document->setSubtitleListTracks(platform::IndexSet::single(long(*subtitles[0]->id())));
    window->addFilter("CIColorControls", true);
    document->updateUI(UISource::tracks);
    // Tall enough for every row of the audio and subtitle tabs to be in view.
    window->window()->setFrame({0, 0, 900, 1050});
    platform::DispatchQueue::drainMain();

    view->hideUI();
    ASSERT_TRUE(runUntil([&] { return !view->isAnimatingUI(); }, 10));
    auto menu = MainMenu::load(app);
    auto windows = menu->windowsMenu.lock();
    ASSERT_TRUE(windows);
    // The window's controls slide in with a shown panel and out with a closed one: the seek bar follows the document
    // only while it is in view, so the counts are taken once they stand still.
    const auto choose = [&](const std::string& action) { chooseWindowItem(*windows, action, *document); };
    struct Counts {
        size_t document, hub, notifications;
    };
    const auto counts = [&] {
        platform::DispatchQueue::drainMain();
        return Counts{document->registeredObjectCount(), ObservationCenter::shared().observerCount(),
                      platform::NotificationCenter::defaultCenter().observerCount()};
    };
    const auto tableOf = [&](ControlPanelTab tab) -> std::shared_ptr<platform::TableView> {
        if (auto media = panelOf<MediaPanelView>(*document, tab)) return media->tableView.lock();
        auto playlist = panelOf<PlaylistPanelView>(*document, tab);
        return playlist ? playlist->tableView.lock() : nullptr;
    };
    const auto shownRows = [](platform::TableView& table) {
        long shown = 0;
        for (long row = 0; row < table.numberOfRows(); ++row) shown += table.rowViewAt(row, false) ? 1 : 0;
        return shown;
    };
    struct Tab {
        const char* action;
        ControlPanelTab tab;
        std::optional<RT> followingRow;  // a row whose cell follows the window, in view once the tab is open
    };
    for (const auto& t : std::vector<Tab>{{"toggleMediaPanel:", ControlPanelTab::media, RT::track},
                                          {"toggleVideoPanel:", ControlPanelTab::video, RT::filter3},
                                          {"toggleAudioPanel:", ControlPanelTab::audio, RT::audioSync},
                                          {"toggleSubtitlePanel:", ControlPanelTab::subtitle, RT::subtitleList},
                                          {"togglePlaylistPanel:", ControlPanelTab::playlist, std::nullopt}}) {
        SCOPED_TRACE(t.action);
        auto table = tableOf(t.tab);
        ASSERT_TRUE(table);
        ASSERT_FALSE(view->isPanelShown(t.tab));
        // The cells a tab makes the first time stay with its table for the next opening, and the size rows follow
        // the size settings for as long as they live: the counts are taken once the tab has made its cells.
        choose(t.action);
        choose(t.action);
        const Counts start = counts();
        for (int i = 0; i < 50; ++i) {
            choose(t.action);
            ASSERT_TRUE(view->isPanelShown(t.tab)) << i;
            ASSERT_GT(shownRows(*table), 0) << "the shown panel made no rows, cycle " << i;
            if (i == 0 && t.followingRow) {
                auto panel = panelOf<MediaPanelView>(*document, t.tab);
                long row = -1;
                for (size_t r = 0; r < panel->rows.size(); ++r)
                    if (panel->rows[r].type == *t.followingRow) row = long(r);
                ASSERT_GE(row, 0) << "no row of the kind " << MediaPanelView::Row::rawValue(*t.followingRow);
                EXPECT_TRUE(table->rowViewAt(row, false)) << "the row is not in view";
            }
            choose(t.action);
            ASSERT_FALSE(view->isPanelShown(t.tab)) << i;
            ASSERT_EQ(shownRows(*table), 0) << "rows left in a closed panel, cycle " << i;
        }
        const Counts end = counts();
        EXPECT_EQ(end.document, start.document);
        EXPECT_EQ(end.hub, start.hub);
        EXPECT_EQ(end.notifications, start.notifications);
    }
    app->setMainMenu(nullptr);
}

// A panel opened again while the window's controls are still leaving after its closing shows them, and the seek bar
// follows the document again (the leave's end hid the controls, or left them shown with a seek bar standing still).
TEST_F(PanelCells, APanelOpenedAgainWhileTheControlsLeaveShowsThemWithAFollowingSeekBar) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto view = viewOf(*document);
    auto lower = view->lowerView.lock();
    ASSERT_TRUE(lower);
    auto menu = MainMenu::load(app);
    auto windows = menu->windowsMenu.lock();
    ASSERT_TRUE(windows);
    const auto seekBarFollows = [&] {
        for (const auto& object : document->registeredObjects(UISource::playTime, view.get()))
            if (object.kind == UIObjectKind::seekSlider) return true;
        return false;
    };
    for (int i = 0; i < 4; ++i) {
        chooseWindowItem(*windows, "toggleAudioPanel:", *document);
        runUntil([] { return false; }, 0.6);
        ASSERT_TRUE(view->isPanelShown(ControlPanelTab::audio)) << i;
        EXPECT_FALSE(lower->isHidden()) << "the controls are gone, opening " << i;
        EXPECT_TRUE(seekBarFollows()) << "the seek bar stands still, opening " << i;
        chooseWindowItem(*windows, "toggleAudioPanel:", *document);
        ASSERT_FALSE(view->isPanelShown(ControlPanelTab::audio)) << i;
    }
    app->setMainMenu(nullptr);
}

// A cell freed while it follows the window leaves nothing registered; one configured twice for the same panel
// registers once, and nothing once it leaves the panel.
TEST_F(PanelCells, ACellFreedOrMovedLeavesNoRegistrationBehind) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "tones.mkv")});
    ASSERT_TRUE(document);
    platform::DispatchQueue::drainMain();
    const size_t start = document->registeredObjectCount();
    auto panel = panelOf<MediaPanelView>(*document, ControlPanelTab::audio);
    {
        auto cell = std::dynamic_pointer_cast<AudioEQCellView>(makeMediaPanelCell(RT::audioEQ));
        cell->configure(0, panel);
        EXPECT_GT(document->registeredObjectCount(), start);
    }
    EXPECT_EQ(document->registeredObjectCount(), start);
    auto sync = std::dynamic_pointer_cast<AudioSyncCellView>(makeMediaPanelCell(RT::audioSync));
    sync->configure(0, panel);
    const size_t once = document->registeredObjectCount();
    EXPECT_GT(once, start);
    sync->configure(0, panel);
    EXPECT_EQ(document->registeredObjectCount(), once);
    sync->setPanelView(nullptr);
    EXPECT_EQ(document->registeredObjectCount(), start);
}

// The panel bar's buttons as the player window draws them, in the dark and the light theme: the open panel's button
// in the accent colour, the others white on the dark bar and black on the light one; a theme changed while the
// window shows follows at once.
TEST_F(PanelCells, ThePanelBarsButtonsAreDrawnInTheThemesColoursAndTheOpenPanelsInTheAccentColour) {
    auto document = openMovieWithSubtitleFile();
    ASSERT_TRUE(document);
    auto view = viewOf(*document);
    auto window = windowOf(*document)->window();
    auto defaults = platform::UserDefaults::standard();
    app->activate();
    window->makeKeyAndOrderFront();
    platform::DispatchQueue::drainMain();
    const platform::Color accent = platform::SystemColor::controlAccentColor();
    struct Case {
        int64_t theme;
        platform::Color plain;
        const char* name;
    };
    for (const Case& c : {Case{1, platform::Color::black(), "light"}, Case{0, platform::Color::whiteColor(), "dark"},
                          Case{1, platform::Color::black(), "light again"}}) {
        // Active, then with the application in the background: the pictures at half their alpha.
        for (bool active : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (active ? ", active" : ", inactive"));
            defaults->set("Tavren_theme", platform::PlistValue(c.theme));
            platform::DispatchQueue::drainMain();
            shownPanel(*document, ControlPanelTab::audio);
            active ? app->activate() : app->deactivate();
            platform::DispatchQueue::drainMain();
            const platform::Rect frame = window->frameView()->bounds();
            const int width = int(frame.width()), height = int(frame.height());
            // Drawn over a mid grey, as the screen's picture would be behind the bar.
            platform::ImageContext context(width, height, false, 1, platform::Color::white(0.5));
            window->drawViews(context);
            const platform::Image image = context.makeImage();
            struct Button {
                std::weak_ptr<ImageButton> outlet;
                bool open;
                const char* name;
            };
            for (const Button& b :
                 {Button{view->mediaPanelButton, false, "media"}, Button{view->videoPanelButton, false, "video"},
                  Button{view->audioPanelButton, true, "audio"},
                  Button{view->subtitlePanelButton, false, "subtitle"}}) {
                auto button = b.outlet.lock();
                ASSERT_TRUE(button && button->window()) << b.name;
                const platform::Rect r = button->convertRectToView(button->bounds(), nullptr);
                const int x0 = int(std::ceil(r.minX())), x1 = int(std::floor(r.maxX()));
                const int top = height - int(std::floor(r.maxY())), bottom = height - int(std::ceil(r.minY()));
                // The ink: the pixel farthest from the bar's ground at the button's corner.
                const platform::Color ground = image.pixel(x0 + 1, top + 1);
                auto distance = [](const platform::Color& p, const platform::Color& q) {
                    return std::fabs(p.red - q.red) + std::fabs(p.green - q.green) + std::fabs(p.blue - q.blue);
                };
                platform::Color ink = ground;
                for (int y = top; y < bottom; ++y)
                    for (int x = x0; x < x1; ++x)
                        if (distance(image.pixel(x, y), ground) > distance(ink, ground)) ink = image.pixel(x, y);
                platform::Color expected = b.open ? accent : c.plain;
                if (!active) expected = platform::blendedColor(expected, 0.5, ground);
                EXPECT_LT(distance(ink, expected), 0.15)
                    << b.name << " button: ink " << ink.description() << ", expected " << expected.description()
                    << " on " << ground.description();
            }
        }
    }
    app->activate();
    defaults->removeObject("Tavren_theme");
    platform::DispatchQueue::drainMain();
}

}  // namespace

}  // namespace tavren::paneltests
