// The playlist panel over real documents in real player windows: its rows and count, the drop rules (this table,
// another window's table under a filter, stale rows, a table outside any player window, and the same drop onto the
// player view), Delete and its repeats, the search field's states on the virtual clock, and the playlist keys the
// application routes from the search field and the table.
#include <cmath>
#include <fstream>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Settings.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ExpansionToolTip.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextLayout.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::paneltests {
namespace {

using platform::IndexSet;

class PlaylistPanel : public ProductPanels {
protected:
    // A document playing the first file whose playlist holds every named file of the folder (made as copies).
    std::shared_ptr<tavren::Document> openWithItems(const std::vector<std::string>& names) {
        std::vector<fs::path> paths;
        const std::string subfolder = "set" + std::to_string(++sets_);
        for (const auto& n : names) paths.push_back(copyFixture("playback/two_tones_srt.mkv", n, subfolder));
        auto document = open({paths.front()});
        if (!document) return nullptr;
        // Exactly these items, whatever the opening gathered beside the first.
        auto playlist = document->playlist();
        auto current = playlist->currentItem();
        std::vector<MediaItemPtr> items{current};
        for (size_t i = 1; i < paths.size(); ++i) items.push_back(MediaItem::make(platform::URL::fileURL(paths[i])));
        playlist->replaceItems(items, current);
        document->updateUI(UISource::arrangedItems);
        platform::DispatchQueue::drainMain();
        return document;
    }
    int sets_ = 0;
    static std::vector<std::string> names(const std::vector<MediaItemPtr>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i->url().lastPathComponent());
        return out;
    }
    static platform::DraggingInfo rowsDrag(const std::shared_ptr<platform::Object>& source, const IndexSet& rows) {
        platform::DraggingInfo info;
        info.pasteboard = platform::Pasteboard::withUniqueName();
        auto item = platform::PasteboardItem::make();
        item->setData(archiveIndexSet(rows), indexesPasteboardType());
        info.pasteboard->writeObjects({item});
        info.source = source;
        return info;
    }
    std::shared_ptr<PlaylistPanelView> shownPlaylist(tavren::Document& document) {
        viewOf(document)->showPanel(ControlPanelTab::playlist);
        auto panel = panelOf<PlaylistPanelView>(document, ControlPanelTab::playlist);
        panel->tableView.lock()->reloadData();
        return panel;
    }
    // The tip the window gives with the pointer over the middle of a field.
    static std::optional<platform::ExpansionToolTip> tipOverTheMiddleOf(platform::Window& window,
                                                                       platform::View& field) {
        const auto inWindow = field.convertRectToView(field.bounds(), nullptr);
        const platform::Point at{inWindow.midX(), inWindow.midY()};
        platform::Event::setMouseLocation(window.convertPointToScreen(at));
        window.setMouseLocationOutsideOfEventStream(at);
        return platform::expansionToolTips::tipAt(window, at);
    }
    // The shown playlist of a document whose one item has a name far too long for the panel and an external
    // subtitle file.
    std::shared_ptr<PlaylistPanelView> longRowWithASubtitle(std::shared_ptr<tavren::Document>& document) {
        return rowWithASubtitle(document, "the-start-of-a-long-name-" + std::string(120, 'x') + "-end.mkv");
    }
    // The long row listing its subtitle file, unselected in the key window, its field as high as its two lines: the
    // row the tip cases hover. Empty when a step fails.
    struct ListedRow {
        std::shared_ptr<PlaylistPanelView> panel;
        std::shared_ptr<platform::TableView> table;
        std::shared_ptr<PlaylistTableCellView> cell;
        std::shared_ptr<platform::TextField> field;
        std::shared_ptr<platform::Window> window;
    };
    ListedRow unselectedListedRow(std::shared_ptr<tavren::Document>& document) {
        ListedRow row;
        row.panel = longRowWithASubtitle(document);
        if (!row.panel) return {};
        row.table = row.panel->tableView.lock();
        row.table->noteHeightOfRowsWithIndexesChanged(IndexSet{0});
        platform::DispatchQueue::drainMain();
        row.cell = std::dynamic_pointer_cast<PlaylistTableCellView>(row.table->viewAt(0, 0, true));
        if (!row.cell || !row.cell->textField || !row.cell->textField->attributedStringValue()) return {};
        row.field = row.cell->textField;
        row.window = row.field->window();
        if (!row.window) return {};
        row.window->makeKeyAndOrderFront();
        app->windowDidBecomeKey(row.window);
        row.window->layoutIfNeeded();
        row.table->deselectAll();
        platform::DispatchQueue::drainMain();
        if (row.table->selectedRowIndexes().contains(0)) return {};
        if (row.field->frame().height() < 30) row.field->setFrameSize({row.field->frame().width(), 36});
        return row;
    }
    // The shown playlist of a document whose one item has the given name and an external subtitle file.
    std::shared_ptr<PlaylistPanelView> rowWithASubtitle(std::shared_ptr<tavren::Document>& document,
                                                        const std::string& name) {
        document = openWithItems({name});
        if (!document) return nullptr;
        auto item = document->playlist()->items().front();
        const auto subtitle = folder / ("set" + std::to_string(sets_)) / "words.srt";
        std::ofstream(subtitle) << "1\n00:00:00,100 --> 00:00:00,900\nWords\n\n";
        item->resources.emplace_back(platform::URL::fileURL(subtitle));
        document->updateUI(UISource::arrangedItems);
        platform::DispatchQueue::drainMain();
        auto panel = shownPlaylist(*document);
        panel->tableView.lock()->reloadData();
        return panel;
    }
};

TEST_F(PlaylistPanel, RowsCountAndHeightFollowThePlaylist) {
    auto document = openWithItems({"keep-a1.mkv", "keep-a2.mkv", "other-a3.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    EXPECT_EQ(table->numberOfRows(), 3);
    EXPECT_DOUBLE_EQ(panel->height(), 64 + 3 * (table->rowHeight() + table->intercellSpacing().height));
    EXPECT_EQ(panel->infoLabel.lock()->stringValue(), document->playlist()->countText());
    // The window answers the panel to the document's commands.
    EXPECT_EQ(windowOf(*document)->playlistPanel(), std::static_pointer_cast<tavren::PlaylistPanel>(panel));
    // The current item's row carries the play button, tagged -1.
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 0, true));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->button.lock()->tag(), -1);
    EXPECT_FALSE(cell->button.lock()->isHidden());
    // It shows a picture: play or pause, both among the panels' images.
    ASSERT_TRUE(cell->button.lock()->imageName);
    EXPECT_TRUE(platform::ImageRegistry::named(*cell->button.lock()->imageName)) << *cell->button.lock()->imageName;
    for (const char* name : {"play16_Template", "pause16_Template"})
        EXPECT_TRUE(platform::ImageRegistry::named(name)) << name;
    auto other = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 1, true));
    EXPECT_EQ(other->button.lock()->tag(), 1);
    EXPECT_TRUE(other->button.lock()->isHidden());
    // Searching narrows the rows through the document's filter; an empty search brings them back.
    panel->searchField.lock()->setStringValue("keep");
    platform::NotificationCenter::defaultCenter().post(platform::Control::textDidChangeNotification,
                                                       panel->searchField.lock());
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(table->numberOfRows(), 2);
    panel->searchField.lock()->setStringValue("");
    platform::NotificationCenter::defaultCenter().post(platform::Control::textDidChangeNotification,
                                                       panel->searchField.lock());
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(table->numberOfRows(), 3);
}

// A VobSub index and its pictures whose names differ only in the case of letters beyond ASCII ("Ärger.idx" and
// "ärger.sub") are one pair: one line under the item's row, named by the index with the pictures' extension, one
// "Remove" item in the row's menu, and the row one line taller, as for a pair named alike.
TEST_F(PlaylistPanel, AnIndexAndItsPicturesNamedInAnotherCaseOfTheirLettersShowAsOnePair) {
    auto document = openWithItems({"film.mkv", "second.mkv"});
    ASSERT_TRUE(document);
    auto second = document->playlist()->items().at(1);
    second->addResource(platform::URL::fileURL(folder / "\u00c4rger.idx"));
    second->addResource(platform::URL::fileURL(folder / "\u00e4rger.sub"));
    document->setShowsExternalURLs(true);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 2);
    EXPECT_DOUBLE_EQ(panel->rowHeight(1), table->rowHeight() + 19.0) << "one line for the pair";
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 1, true));
    ASSERT_TRUE(cell && cell->textField);
    ASSERT_TRUE(cell->textField->attributedStringValue());
    const std::string title = cell->textField->attributedStringValue()->utf8();
    EXPECT_NE(title.find("\u00c4rger.idx+sub"), std::string::npos) << title;
    EXPECT_EQ(title.find("\u00e4rger.sub"), std::string::npos) << title;
    table->selectRowIndexes(IndexSet{1}, false);
    auto menu = panel->playlistMenu();
    ASSERT_TRUE(menu);
    std::vector<std::string> removes;
    for (const auto& item : menu->items())
        if (item->action() == "removeExternalURLFromItem:") removes.push_back(item->title());
    ASSERT_EQ(removes.size(), 1u) << "the pair is removed as one";
    EXPECT_NE(removes[0].find("\u00c4rger.idx+.sub"), std::string::npos) << removes[0];
    // Removing it takes both files off the item.
    for (const auto& item : menu->items())
        if (item->action() == "removeExternalURLFromItem:") ASSERT_TRUE(document->perform(item->action(), item.get()));
    EXPECT_TRUE(second->externalURLs().empty()) << second->externalURLs().size() << " files left on the item";
}

TEST(PlaylistTitles, TheSearchTextIsMarkedInAnyCaseBeforeTheFirstLineBreak) {
    const FilterColors colors{platform::Color::rgb(0, 0, 0.2), platform::Color::rgb(1, 1, 0, 0.5)};
    struct Case {
        std::string text, search;
        std::vector<size_t> marked;  // the code units marked
    };
    for (const auto& c : std::vector<Case>{{"Keep keep.mkv", "KEEP", {0, 1, 2, 3, 5, 6, 7, 8}},
                                           {"aaa", "aa", {0, 1}},
                                           {"film.mkv\nkeep", "keep", {}},
                                           {"film.mkv", "", {}},
                                           {"caf\u00e9 CAF\u00c9", "caf\u00e9", {0, 1, 2, 3, 5, 6, 7, 8}}}) {
        auto text = platform::AttributedString::fromUtf8(c.text);
        highlightOccurrences(text, c.search, colors);
        std::vector<size_t> marked;
        for (size_t i = 0; i < text.string().size(); ++i)
            if (text.attribute(platform::TextAttribute::backgroundColor, i)) marked.push_back(i);
        EXPECT_EQ(marked, c.marked) << c.text << " / " << c.search;
    }
}

TEST_F(PlaylistPanel, TitlesAreDrawnByThePlaylistCellWithTheSearchMarked) {
    auto document = openWithItems({"keep-a1.mkv", "other-a2.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 0, true));
    ASSERT_TRUE(cell && cell->textField);
    auto title = std::dynamic_pointer_cast<PlaylistTableTextFieldCell>(cell->textField->cell());
    ASSERT_TRUE(title) << "the row's title is not drawn by the playlist's cell";
    // Drawn in the panel: the search text, while the field holds it, changes the title's pixels.
    auto render = [&](const std::string& search) {
        panel->searchField.lock()->setStringValue(search);
        const auto b = cell->textField->bounds();
        platform::ImageContext context(int(b.width()), int(b.height()), true, 1);
        title->drawWithFrame(context, b, *cell->textField);
        return context.makeImage();
    };
    auto changed = [](const platform::Image& a, const platform::Image& b) {
        int count = 0;
        for (int y = 0; y < a.pixelsHigh(); ++y)
            for (int x = 0; x < a.pixelsWide(); ++x) {
                const auto p = a.pixel(x, y), q = b.pixel(x, y);
                count += std::fabs(p.alpha - q.alpha) + std::fabs(p.red - q.red) + std::fabs(p.blue - q.blue) > 0.2;
            }
        return count;
    };
    const auto plain = render("");
    EXPECT_GT(changed(render("keep"), plain), 40);
    EXPECT_EQ(changed(render("zzz"), plain), 0);
    panel->searchField.lock()->setStringValue("");
}

// A row too long for the panel is cut in its middle: its start stays where it was, and its end with the subtitle
// icon of its external file still shows (before the change the row was clipped at its end and drew no icon).
TEST_F(PlaylistPanel, ALongRowKeepsItsStartAndItsEndWithTheSubtitleIcon) {
    std::shared_ptr<tavren::Document> document;
    auto panel = longRowWithASubtitle(document);
    ASSERT_TRUE(panel);
    auto table = panel->tableView.lock();
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 0, true));
    ASSERT_TRUE(cell && cell->textField);
    auto title = std::dynamic_pointer_cast<PlaylistTableTextFieldCell>(cell->textField->cell());
    ASSERT_TRUE(title);
    ASSERT_TRUE(cell->textField->attributedStringValue());
    const platform::AttributedString full = *cell->textField->attributedStringValue();
    ASSERT_TRUE(platform::hasAttachments(full));
    const auto b = cell->textField->bounds();
    ASSERT_GT(platform::lineWidthWithAttachments(full), b.width()) << "the row is not too long for the panel";
    platform::ImageContext drawn(int(b.width()), int(b.height()), true, 1);
    title->drawWithFrame(drawn, b, *cell->textField);
    // The whole title drawn from the same place (cut off by its rectangle): its start is what the row starts with.
    platform::ImageContext whole(int(b.width()), int(b.height()), true, 1);
    const platform::Rect rect =
        platform::Rect{b.minX(), b.minY(), std::max(0.0, b.width() - 6), b.height()}.insetBy(2, 0);
    platform::drawTextInRect(whole, full, rect, platform::TextAlignment::left);
    auto differ = [](const platform::Color& p, const platform::Color& q) {
        return std::fabs(p.alpha - q.alpha) + p.alpha * (std::fabs(p.red - q.red) + std::fabs(p.blue - q.blue));
    };
    double startDifference = 0;
    for (int y = 0; y < drawn.pixelsHigh(); ++y)
        for (int x = 0; x < 60; ++x) startDifference += differ(drawn.pixel(x, y), whole.pixel(x, y));
    EXPECT_LT(startDifference, 1.0) << "the row's start is not the title's start";
    // The subtitle icon, the title's last picture, somewhere in the row's last 40 points.
    const platform::Image* icon = nullptr;
    for (size_t i = 0; i < full.length(); ++i)
        if (auto image = full.attributeAs<platform::Image>(platform::TextAttribute::attachment, i)) icon = image;
    ASSERT_TRUE(icon && icon->isValid());
    const int iw = int(icon->size().width), ih = int(icon->size().height);
    platform::ImageContext alone(iw, ih, true, 1);
    alone.drawImage(*icon, {0, 0, double(iw), double(ih)});
    double best = 1e9;
    const int top = std::max(0, (drawn.pixelsHigh() - ih) / 2);
    for (int ox = std::max(0, drawn.pixelsWide() - 40 - iw); ox + iw <= drawn.pixelsWide(); ++ox)
        for (int oy = std::max(0, top - 2); oy <= top + 2 && oy + ih <= drawn.pixelsHigh(); ++oy) {
            double sum = 0;
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x) sum += differ(drawn.pixel(ox + x, oy + y), alone.pixel(x, y));
            best = std::min(best, sum / (iw * ih));
        }
    EXPECT_LT(best, 0.05) << "no subtitle icon at the row's end";
}

// The tip over a row that lists its external files draws the name in the tip's text colour and the file lines
// under it at half that colour's alpha, on the tip's ground (the row under the pointer is not selected), as high as
// the row.
TEST_F(PlaylistPanel, ACutRowsTipDrawsItsFileLinesAtHalfTheTextsAlpha) {
    const std::string listsFiles = tavren::defaults::storedName(tavren::defaults::Key::showsExternalURLs);
    platform::UserDefaults::standard()->set(listsFiles, platform::PlistValue(true));
    struct Restore {
        std::string key;
        ~Restore() { platform::UserDefaults::standard()->removeObject(key); }
    } restore{listsFiles};
    std::shared_ptr<tavren::Document> document;
    const ListedRow row = unselectedListedRow(document);
    ASSERT_TRUE(row.panel) << "no unselected row listing its file";
    const auto& panel = row.panel;
    const auto& field = row.field;
    const auto& window = row.window;
    ASSERT_NE(field->attributedStringValue()->string().find(u'\n'), std::u16string::npos) << "the row lists no file";
    // The pointer over the field, and the tip the model gives there.
    auto tip = tipOverTheMiddleOf(*window, *field);
    ASSERT_TRUE(tip) << "no tip over the cut row";
    EXPECT_EQ(tip->frameInWindow.height(), field->frame().height());
    const platform::Image picture = tip->render(1);
    ASSERT_TRUE(picture.isValid());
    const auto& colours = panel->panelStyle->toolTipColors();
    const double ground = colours.background.red, text = colours.text.red;
    EXPECT_NEAR(picture.pixel(0, 0).red, ground, 0.02);
    // The brightest pixel of the upper and of the lower line: the name's ink at the text colour, the file's at half
    // its alpha over the ground.
    auto brightest = [&](int y0, int y1) {
        double best = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < picture.pixelsWide(); ++x) best = std::max(best, picture.pixel(x, y).red);
        return best;
    };
    const int h = picture.pixelsHigh();
    EXPECT_NEAR(brightest(0, h / 2), text, 0.05);
    EXPECT_NEAR(brightest(h / 2, h), ground + (text - ground) * 0.5, 0.06);
}

// The tip over a cut row is as wide as the row's widest line with its icons and draws that line whole, none of its
// middle cut out; with a search typed it marks the match as the row does.
TEST_F(PlaylistPanel, ACutRowsTipHoldsTheWholeTitleAndMarksTheSearch) {
    const std::string listsFiles = tavren::defaults::storedName(tavren::defaults::Key::showsExternalURLs);
    platform::UserDefaults::standard()->set(listsFiles, platform::PlistValue(true));
    struct Restore {
        std::string key;
        ~Restore() { platform::UserDefaults::standard()->removeObject(key); }
    } restore{listsFiles};
    std::shared_ptr<tavren::Document> document;
    const ListedRow row = unselectedListedRow(document);
    ASSERT_TRUE(row.panel) << "no unselected row listing its file";
    const auto& panel = row.panel;
    const auto& field = row.field;
    const auto& window = row.window;
    auto title = std::dynamic_pointer_cast<PlaylistTableTextFieldCell>(field->cell());
    ASSERT_TRUE(title);
    auto tip = tipOverTheMiddleOf(*window, *field);
    ASSERT_TRUE(tip) << "no tip over the cut row";
    const auto lines = platform::linesOf(*field->attributedStringValue());
    ASSERT_FALSE(lines.empty());
    double widest = 0;
    for (const auto& line : lines) widest = std::max(widest, platform::lineWidthWithAttachments(line));
    EXPECT_GE(tip->frameInWindow.width(), widest + 4) << "the tip is narrower than the title";
    const std::string name = document->playlist()->items().front()->url().lastPathComponent();
    const auto frame = field->convertRectFromView(tip->frameInWindow, nullptr);
    struct Case {
        std::string search;
        bool marked;
    };
    const auto& filter = panel->panelStyle->filterColors();
    ASSERT_TRUE(filter.background);
    for (const auto& c : std::vector<Case>{{"", false}, {"start-of", true}}) {
        panel->searchField.lock()->setStringValue(c.search);
        platform::RecordingContext context({frame.maxX() + 10, frame.maxY() + 10});
        title->drawWithExpansionFrame(context, frame, *field);
        std::string drawn;
        for (const auto& text : context.texts()) drawn += text;
        EXPECT_NE(drawn.find(name), std::string::npos) << "the tip cuts the title: " << drawn;
        EXPECT_EQ(drawn.find("\u2026"), std::string::npos) << drawn;
        // The match's ground: a fill in the filter's background colour.
        bool ground = false;
        for (const auto& op : context.opsOf(platform::RecordingContext::OpKind::fillPath))
            ground = ground || op.state.fillColor == *filter.background;
        EXPECT_EQ(ground, c.marked) << "search \"" << c.search << "\": " << context.dump();
    }
    panel->searchField.lock()->setStringValue("");
}

// The row's icons take room from its title: a title that fits alone but not with its icon is cut in the row and gets
// its tip; one that fits with its icon gets none.
TEST_F(PlaylistPanel, ATitleCutOnlyByItsIconGetsATip) {
    std::shared_ptr<tavren::Document> document;
    auto panel = rowWithASubtitle(document, "short-title.mkv");
    ASSERT_TRUE(panel);
    auto table = panel->tableView.lock();
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 0, true));
    ASSERT_TRUE(cell && cell->textField && cell->textField->attributedStringValue());
    auto field = cell->textField;
    auto window = field->window();
    ASSERT_TRUE(window);
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    const platform::AttributedString title = *field->attributedStringValue();
    ASSERT_TRUE(platform::hasAttachments(title)) << "the row shows no icon";
    const double withIcons = platform::lineWidthWithAttachments(title);
    const double textAlone = platform::measureText(title).width;
    // The row draws its title 10 points narrower than its field.
    const double cutByTheIcon = std::floor(withIcons) + 10 - 1;
    ASSERT_LT(textAlone, cutByTheIcon - 6) << "the icon is too narrow to tell the two measures apart";
    struct Case {
        double fieldWidth;
        bool tip;
    };
    for (const auto& c : std::vector<Case>{{cutByTheIcon, true}, {std::ceil(withIcons) + 12, false}}) {
        field->setFrameSize({c.fieldWidth, field->frame().height()});
        auto tip = tipOverTheMiddleOf(*window, *field);
        EXPECT_EQ(bool(tip), c.tip) << "field " << c.fieldWidth << " wide, title " << withIcons << " with its icon";
        if (tip) {
            EXPECT_GE(tip->frameInWindow.width(), withIcons + 4) << "the tip is narrower than the title";
        }
    }
}

TEST_F(PlaylistPanel, RowsDroppedFromAnotherWindowLandBesideTheArrangedRowUnderAFilter) {
    auto target = openWithItems({"keep-a1.mkv", "keep-a2.mkv", "other-a3.mkv", "keep-a4.mkv"});
    ASSERT_TRUE(target);
    // The other window: a document whose playlist was filled without opening anything.
    auto source = tavren::Document::make();
    controller->addDocument(source);
    source->makeWindowControllers();
    std::vector<MediaItemPtr> others;
    for (const char* n : {"keep-b1.mkv", "keep-b2.mkv"})
        others.push_back(MediaItem::make(platform::URL::fileURL(copyFixture("playback/two_tones_srt.mkv", n, "other"))));
    source->playlist()->append(others, others.front());
    source->updateUI(UISource::arrangedItems);
    auto panel = shownPlaylist(*target);
    auto sourcePanel = shownPlaylist(*source);
    target->setPlaylistSearchText("keep", nullptr);
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(names(target->playlist()->arrangedItems()),
              (std::vector<std::string>{"keep-a1.mkv", "keep-a2.mkv", "keep-a4.mkv"}));
    auto table = panel->tableView.lock();
    auto sourceTable = sourcePanel->tableView.lock();

    // Above arranged row 2 (keep-a4): the items go before keep-a4 in the items, not at items position 2.
    auto info = rowsDrag(sourceTable, IndexSet{0, 1});
    using Op = platform::TableViewDataSource::DropOperation;
    EXPECT_EQ(panel->validateDrop(*table, info, 2, Op::above), platform::DragOperations::copy);
    ASSERT_TRUE(panel->acceptDrop(*table, info, 2, Op::above));
    EXPECT_EQ(names(target->playlist()->items()), (std::vector<std::string>{"keep-a1.mkv", "keep-a2.mkv", "other-a3.mkv",
                                                                          "keep-b1.mkv", "keep-b2.mkv", "keep-a4.mkv"}));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{2, 3}));
    // The other window's playlist keeps them.
    EXPECT_EQ(source->playlist()->items().size(), 2u);

    // Every index stale, or a table outside any player window: nothing changes.
    const auto before = names(target->playlist()->items());
    auto stale = rowsDrag(sourceTable, IndexSet{7, 8});
    EXPECT_FALSE(panel->acceptDrop(*table, stale, 0, Op::above));
    auto loose = std::make_shared<platform::TableView>();
    auto outside = rowsDrag(loose, IndexSet{0});
    EXPECT_FALSE(panel->acceptDrop(*table, outside, 0, Op::above));
    EXPECT_EQ(names(target->playlist()->items()), before);

    // Refused kinds: rows dropped onto a row.
    EXPECT_EQ(panel->validateDrop(*table, info, 1, Op::on), platform::DragOperations::none);
}

TEST_F(PlaylistPanel, RowsMovedInTheirOwnTableAreSelectedWhereTheyLand) {
    auto document = openWithItems({"r0.mkv", "r1.mkv", "r2.mkv", "r3.mkv", "r4.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    auto info = rowsDrag(table, IndexSet{0, 1});
    using Op = platform::TableViewDataSource::DropOperation;
    EXPECT_EQ(panel->validateDrop(*table, info, 4, Op::above), platform::DragOperations::move);
    ASSERT_TRUE(panel->acceptDrop(*table, info, 4, Op::above));
    EXPECT_EQ(names(document->playlist()->items()),
              (std::vector<std::string>{"r2.mkv", "r3.mkv", "r0.mkv", "r1.mkv", "r4.mkv"}));
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{2, 3}));
}

// A named playlist reordered by dragging its rows, or joined by rows dragged from another window, is saved in its
// new order: closing the window right after the drop keeps what the user sees.
TEST_F(PlaylistPanel, RowsMovedOrJoinedByDraggingAreSavedWithTheNamedPlaylist) {
    auto document = openWithItems({"s0.mkv", "s1.mkv", "s2.mkv"});
    ASSERT_TRUE(document);
    document->savePlaylistAs("Dragged");
    document->waitForPlaylistSave();
    document->savePlaylist();
    ASSERT_FALSE(document->needsSavePlaylist());
    const auto file = document->playlistURL().filePath();
    ASSERT_TRUE(fs::exists(file));
    auto savedNames = [&] {
        std::vector<std::string> out;
        for (const auto& item : Playlist::readContents(file).items) out.push_back(item->url().lastPathComponent());
        return out;
    };
    ASSERT_EQ(savedNames(), (std::vector<std::string>{"s0.mkv", "s1.mkv", "s2.mkv"}));

    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    using Op = platform::TableViewDataSource::DropOperation;
    auto moved = rowsDrag(table, IndexSet{0});
    ASSERT_TRUE(panel->acceptDrop(*table, moved, 3, Op::above));
    EXPECT_TRUE(document->needsSavePlaylist());
    document->savePlaylist();  // as the window's close does
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"s1.mkv", "s2.mkv", "s0.mkv"}));

    auto source = tavren::Document::make();
    controller->addDocument(source);
    source->makeWindowControllers();
    auto joined = MediaItem::make(platform::URL::fileURL(copyFixture("playback/two_tones_srt.mkv", "j.mkv", "join")));
    source->playlist()->append({joined}, joined);
    source->updateUI(UISource::arrangedItems);
    auto sourceTable = shownPlaylist(*source)->tableView.lock();
    auto fromOther = rowsDrag(sourceTable, IndexSet{0});
    ASSERT_TRUE(panel->acceptDrop(*table, fromOther, 0, Op::above));
    EXPECT_TRUE(document->needsSavePlaylist());
    document->savePlaylist();
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"j.mkv", "s1.mkv", "s2.mkv", "s0.mkv"}));
}

// Files dropped on a row join its item when they are subtitles (or archives of them) or sounds; a file of no media
// kind dropped with them is left out instead of becoming one of the film's files.
TEST_F(PlaylistPanel, FilesDroppedOnARowGiveItsItemOnlyTheSubtitlesAndSoundsAmongThem) {
    auto document = openWithItems({"f0.mkv", "f1.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    const auto subtitle = folder / "f1.srt";
    testsupport::writeFile(subtitle, "1\n00:00:01,000 --> 00:00:02,000\nLine\n");
    const auto sound = folder / "f1 commentary.mp3";
    testsupport::writeFile(sound, "");
    const auto other = folder / "f1 notes.tgz";
    testsupport::writeFile(other, "not a subtitle file");
    platform::DraggingInfo info;
    info.pasteboard = platform::Pasteboard::withUniqueName();
    info.pasteboard->writeObjects({platform::PasteboardItem::withURL(platform::URL::fileURL(subtitle).absoluteString()),
                                   platform::PasteboardItem::withURL(platform::URL::fileURL(sound).absoluteString()),
                                   platform::PasteboardItem::withURL(platform::URL::fileURL(other).absoluteString())});
    using Op = platform::TableViewDataSource::DropOperation;
    ASSERT_EQ(panel->validateDrop(*table, info, 1, Op::on), platform::DragOperations::copy);
    ASSERT_TRUE(panel->acceptDrop(*table, info, 1, Op::on));
    std::vector<std::string> attached;
    for (const auto& url : document->playlist()->arrangedItems()[1]->externalURLs())
        attached.push_back(url.lastPathComponent());
    EXPECT_EQ(attached, (std::vector<std::string>{"f1.srt", "f1 commentary.mp3"}));
}

TEST_F(PlaylistPanel, TheMouseSelectsOpensAndOffersTheMenuOfTheRowsUnderTheirTitles) {
    auto document = openWithItems({"m0.mkv", "m1.mkv", "m2.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto window = windowOf(*document)->window();
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    auto table = panel->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 3);
    using platform::EventType;
    namespace ModifierFlags = platform::ModifierFlags;
    const auto at = [&](long row, double x) {
        const auto r = table->rectOfRow(row);
        return table->convertPointToView({x, r.midY()}, nullptr);
    };
    const auto click = [&](platform::Point p, uint64_t flags = 0, int count = 1) {
        app->sendEvent(platform::Event::mouse(EventType::leftMouseDown, p, flags, count, window));
        app->sendEvent(platform::Event::mouse(EventType::leftMouseUp, p, flags, count, window));
        platform::DispatchQueue::drainMain();
    };
    // The pointer over a row's title is over the title's label.
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 1, false));
    ASSERT_TRUE(cell && cell->textField);
    ASSERT_EQ(window->frameView()->hitTest(at(1, 120)), std::static_pointer_cast<platform::View>(cell->textField));
    // A click on it selects the row (the panel's own copy too), and the table takes the keys.
    click(at(1, 120));
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(1));
    EXPECT_EQ(panel->selectedRowIndexes, IndexSet::single(1));
    EXPECT_EQ(window->firstResponder(), std::static_pointer_cast<platform::Responder>(table));
    EXPECT_TRUE(panel->removeButton.lock()->isEnabled());
    // Shift extends to a range, Ctrl adds a row.
    click(at(2, 120), ModifierFlags::shift);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{1, 2}));
    click(at(0, 120), ModifierFlags::command);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{0, 1, 2}));
    // A click on the row's margin past the title selects that row alone: the window does not take it to move.
    const auto frame = window->frame();
    click(at(2, table->bounds().maxX() - 1));
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(2));
    EXPECT_EQ(window->frame(), frame);
    // A right click on a title pops up the playlist menu for that row.
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    auto previous = platform::Menu::presenter();
    platform::Menu::setPresenter(presenter);
    presenter->dismiss();
    app->sendEvent(platform::Event::mouse(EventType::rightMouseDown, at(1, 120), 0, 1, window));
    platform::Menu::setPresenter(previous);
    EXPECT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(1));
    ASSERT_TRUE(panel->lastOptionsMenu);
    EXPECT_GT(panel->lastOptionsMenu->numberOfItems(), 0);
    // A drag from the first title to the boundary above the third row moves the first item there.
    const auto moved = document->playlist()->arrangedItems()[0];
    const auto from = at(0, 120);
    const auto r2 = table->rectOfRow(2);
    const auto boundary = table->convertPointToView({120, r2.minY() + 2}, nullptr);
    app->sendEvent(platform::Event::mouse(EventType::leftMouseDown, from, 0, 1, window));
    app->sendEvent(platform::Event::mouse(EventType::leftMouseDragged, {from.x, from.y - 6}, 0, 1, window));
    app->sendEvent(platform::Event::mouse(EventType::leftMouseDragged, boundary, 0, 1, window));
    app->sendEvent(platform::Event::mouse(EventType::leftMouseUp, boundary, 0, 1, window));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(names(document->playlist()->items()), (std::vector<std::string>{"m1.mkv", "m0.mkv", "m2.mkv"}));
    EXPECT_EQ(document->playlist()->arrangedItems()[1], moved);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(1));
    // A double click on the third title opens its item.
    const auto third = document->playlist()->arrangedItems()[2];
    click(at(2, 120));
    click(at(2, 120), 0, 2);
    EXPECT_TRUE(runUntil([&] {
        return document->playlist()->currentItem() == third &&
               document->mediaState() == tavren::Document::MediaState::readyToPlay;
    }));
}

// The rows' play buttons under the real pointer: the current item's row keeps its button (tagged -1) whatever the
// pointer does; another row's button shows while the pointer is over that row in the key window and goes when it
// leaves; a click on it opens that row's item, and the current row's button then pauses and plays it.
TEST_F(PlaylistPanel, ARowsPlayButtonShowsUnderThePointerAndOpensItsItem) {
    auto document = openWithItems({"p0.mkv", "p1.mkv", "p2.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto window = windowOf(*document)->window();
    window->makeKeyAndOrderFront();
    window->layoutIfNeeded();
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(window->isKeyWindow());
    auto table = panel->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 3);
    auto buttonOf = [&](long row) -> std::shared_ptr<platform::Button> {
        auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, row, false));
        return cell ? cell->button.lock() : nullptr;
    };
    for (long row = 0; row < 3; ++row) ASSERT_TRUE(buttonOf(row)) << row;
    using platform::EventType;
    const auto at = [&](long row, double x) {
        const auto r = table->rectOfRow(row);
        return table->convertPointToView({x, r.midY()}, nullptr);
    };
    const auto moveTo = [&](platform::Point p) {
        app->sendEvent(platform::Event::mouse(EventType::mouseMoved, p, 0, 0, window));
        platform::DispatchQueue::drainMain();
    };
    auto shown = [&] {
        std::vector<bool> out;
        for (long row = 0; row < 3; ++row) out.push_back(!buttonOf(row)->isHidden());
        return out;
    };
    EXPECT_EQ(buttonOf(0)->tag(), -1);
    EXPECT_EQ(buttonOf(2)->tag(), 2);
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, false}));
    moveTo(at(1, 120));
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, false})) << "the pointer is over the second row";
    moveTo(at(2, 120));
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, true})) << "the pointer is over the third row";
    moveTo(at(0, 120));
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, false})) << "the pointer is over the current row";

    // Over the third row its button shows; a click on it opens the third item.
    const auto third = document->playlist()->arrangedItems()[2];
    moveTo(at(2, 120));
    auto button = buttonOf(2);
    ASSERT_FALSE(button->isHidden());
    const auto centre = button->convertPointToView({button->bounds().midX(), button->bounds().midY()}, nullptr);
    ASSERT_EQ(window->frameView()->hitTest(centre), std::static_pointer_cast<platform::View>(button));
    app->sendEvent(platform::Event::mouse(EventType::leftMouseDown, centre, 0, 1, window));
    app->sendEvent(platform::Event::mouse(EventType::leftMouseUp, centre, 0, 1, window));
    EXPECT_TRUE(runUntil([&] {
        return document->playlist()->currentItem() == third &&
               document->mediaState() == tavren::Document::MediaState::readyToPlay;
    })) << "the third item was not opened";
    platform::DispatchQueue::drainMain();
    // Its row is now the current one: its button stays, tagged -1, and a click on it pauses or plays.
    table->reloadData();
    platform::DispatchQueue::drainMain();
    auto current = buttonOf(2);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->tag(), -1);
    moveTo(at(1, 120));
    EXPECT_FALSE(current->isHidden()) << "the current row's button left with the pointer";
    const bool playing = document->player()->isPlaying();
    const auto c2 = current->convertPointToView({current->bounds().midX(), current->bounds().midY()}, nullptr);
    app->sendEvent(platform::Event::mouse(EventType::leftMouseDown, c2, 0, 1, window));
    app->sendEvent(platform::Event::mouse(EventType::leftMouseUp, c2, 0, 1, window));
    EXPECT_TRUE(runUntil([&] { return document->player()->isPlaying() != playing; })) << "the click did not play or pause";
    document->player()->pause();
}

TEST_F(PlaylistPanel, EveryRowSitsWholeBetweenTheNameAndTheCountAtEveryRowCount) {
    auto document = openWithItems({"h0.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto window = windowOf(*document)->window();
    // Room for every count below.
    window->setFrame({100, 100, 1000, 700});
    auto table = panel->tableView.lock();
    auto clip = table->superview();
    ASSERT_TRUE(clip);
    auto playlist = document->playlist();
    const auto first = playlist->currentItem();
    for (size_t count : {1u, 2u, 3u, 5u, 8u}) {
        std::vector<MediaItemPtr> items{first};
        for (size_t i = 1; i < count; ++i)
            items.push_back(MediaItem::make(platform::URL::fileURL(folder / ("h" + std::to_string(i) + ".mkv"))));
        playlist->replaceItems(items, first);
        document->updateUI(UISource::arrangedItems);
        platform::DispatchQueue::drainMain();
        window->layoutIfNeeded();
        ASSERT_EQ(table->numberOfRows(), long(count));
        // The host gives the panel the height it asks for.
        ASSERT_DOUBLE_EQ(panel->frame().height(), panel->height()) << count << " rows";
        const auto shown = clip->convertRectToView(clip->bounds(), panel.get());
        const auto name = panel->nameButton.lock()->frame(), info = panel->infoLabel.lock()->frame();
        for (long row = 0; row < long(count); ++row) {
            const auto r = table->convertRectToView(table->rectOfRow(row), panel.get());
            EXPECT_GE(r.minY(), shown.minY()) << "row " << row << " of " << count << " cut at the bottom";
            EXPECT_LE(r.maxY(), shown.maxY()) << "row " << row << " of " << count << " cut at the top";
            EXPECT_GE(r.minY(), info.maxY()) << "row " << row << " of " << count << " over the count";
            EXPECT_LE(r.maxY(), name.minY()) << "row " << row << " of " << count << " under the name";
        }
    }
}

// The window made shorter than the panel with its eight rows: the panel is cut to the room between the window's bars,
// so its count stays in sight and its rows scroll; made taller again, the panel takes its own height back.
TEST_F(PlaylistPanel, AWindowShorterThanThePanelCutsItToTheWindowWithTheCountInSight) {
    auto document = openWithItems({"w0.mkv", "w1.mkv", "w2.mkv", "w3.mkv", "w4.mkv", "w5.mkv", "w6.mkv", "w7.mkv"});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    window->setFrame({100, 100, 1000, 700});
    auto panel = shownPlaylist(*document);
    window->layoutIfNeeded();
    ASSERT_DOUBLE_EQ(panel->frame().height(), panel->height());
    auto view = viewOf(*document);
    auto info = panel->infoLabel.lock();
    auto table = panel->tableView.lock();
    ASSERT_TRUE(info && table && table->superview());
    for (double height : {260.0, 700.0}) {
        window->setFrame({100, 100, 1000, height});
        window->layoutIfNeeded();
        const auto shown = view->bounds();
        const auto count = info->convertRectToView(info->bounds(), view.get());
        const auto host = panel->superview()->convertRectToView(panel->superview()->bounds(), view.get());
        EXPECT_GE(host.minY(), shown.minY()) << height << ": the panel runs past the window's bottom";
        EXPECT_LE(host.maxY(), shown.maxY()) << height << ": the panel runs past the window's top";
        EXPECT_GE(count.minY(), shown.minY()) << height << ": the count is out of the window";
        // The rows in sight are in the table's clip view, above the count.
        const auto clip = table->superview()->convertRectToView(table->superview()->bounds(), panel.get());
        EXPECT_GE(clip.minY(), info->frame().maxY()) << height;
    }
    // Back at its own height once there is room.
    EXPECT_DOUBLE_EQ(panel->frame().height(), panel->height());
}

// Holding Option over the player window lists the items' external files in the rows (19 points a line) and turns the
// remove button into the trash; releasing it goes back to the document's setting. Both reach the panel from the
// window's modifier event through the application and the player view.
TEST_F(PlaylistPanel, HoldingOptionOverTheWindowListsExternalFilesAndShowsTheTrash) {
    auto document = openWithItems({"o0.mkv", "o1.mkv"});
    ASSERT_TRUE(document);
    const auto subtitle = copyFixture("playback/two_tones_srt.mkv", "o1.srt", "extras");
    auto second = document->playlist()->arrangedItems()[1];
    second->addResource(platform::URL::fileURL(subtitle));
    ASSERT_EQ(second->externalURLs().size(), 1u);
    ASSERT_FALSE(document->showsExternalURLs());
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    const double plain = table->rowHeight();
    const double spacing = table->intercellSpacing().height;
    auto window = windowOf(*document)->window();
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    auto flags = [&](uint64_t held) {
        app->sendEvent(platform::Event::key(platform::EventType::flagsChanged, 58, "", "", held, window));
        platform::DispatchQueue::drainMain();
    };
    auto removeImage = [&] { return panel->removeButton.lock()->image().name(); };
    struct Case {
        uint64_t held;
        double secondRow;
        std::string image;
    };
    for (const auto& c : std::vector<Case>{{platform::ModifierFlags::option, plain + 19.0, "trash_Template"},
                                           {0, plain, platform::ImageName::removeTemplate}}) {
        flags(c.held);
        EXPECT_DOUBLE_EQ(panel->rowHeight(0), plain) << c.held;
        EXPECT_DOUBLE_EQ(panel->rowHeight(1), c.secondRow) << c.held;
        EXPECT_DOUBLE_EQ(panel->height(), 64 + plain + c.secondRow + 2 * spacing) << c.held;
        EXPECT_EQ(removeImage(), c.image) << c.held;
        // The second row's title takes its whole row, and its file's line is drawn in the slot under the name.
        window->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table->viewAt(0, 1, true));
        ASSERT_TRUE(cell && cell->textField);
        const auto b = cell->textField->bounds();
        EXPECT_DOUBLE_EQ(b.height(), cell->bounds().height() - 2) << c.held;
        auto title = std::dynamic_pointer_cast<PlaylistTableTextFieldCell>(cell->textField->cell());
        ASSERT_TRUE(title);
        platform::ImageContext drawn(int(b.width()), int(b.height()), true, 1);
        title->drawWithFrame(drawn, b, *cell->textField);
        const platform::Image image = drawn.makeImage();
        // Ink in each half of the title: the name in one, the file's line in the other while Option is held.
        int halves[2] = {0, 0};
        for (int y = 0; y < image.pixelsHigh(); ++y)
            for (int x = 0; x < image.pixelsWide(); ++x) halves[2 * y >= image.pixelsHigh()] += image.pixel(x, y).alpha > 0.2;
        EXPECT_GT(halves[0] + halves[1], 30) << c.held << ": the name is not drawn";
        if (c.held) EXPECT_GT(std::min(halves[0], halves[1]), 30) << "the external file's line is not drawn: " << halves[0] << " " << halves[1] << " [" << cell->textField->stringValue() << "]";
    }
}

// The options button pops up the playlist menu for the table's selection: its remove command only with rows
// selected, and the section of one item's external files only when exactly one row is selected.
TEST_F(PlaylistPanel, TheOptionsMenuFollowsTheSelectedRows) {
    auto document = openWithItems({"p0.mkv", "p1.mkv", "p2.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    auto options = panel->optionsButton.lock();
    ASSERT_TRUE(options);
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    auto previous = platform::Menu::presenter();
    platform::Menu::setPresenter(presenter);
    auto pop = [&](const IndexSet& rows) {
        table->selectRowIndexes(rows, false);
        presenter->dismiss();
        options->performClick(nullptr);
        platform::DispatchQueue::drainMain();
        return presenter->shown().empty() ? platform::ScriptedMenuPresenter::Shown{} : presenter->shown().back();
    };
    const auto none = pop(IndexSet{});
    IndexSet two = IndexSet::single(0);
    two.insert(2);
    const auto pair = pop(two);
    const auto one = pop(IndexSet::single(1));
    platform::Menu::setPresenter(previous);
    ASSERT_EQ(presenter->shown().size(), 3u);
    ASSERT_FALSE(none.itemTitles.empty());
    // No selection: the same items, the remove command (the last) disabled.
    EXPECT_EQ(none.itemTitles, pair.itemTitles);
    EXPECT_FALSE(none.enabled.back());
    EXPECT_TRUE(pair.enabled.back());
    // One row: its item's section follows, headed by its file's name.
    EXPECT_GT(one.itemTitles.size(), pair.itemTitles.size());
    EXPECT_NE(std::find(one.itemTitles.begin(), one.itemTitles.end(), "p1.mkv"), one.itemTitles.end());
    EXPECT_EQ(std::find(pair.itemTitles.begin(), pair.itemTitles.end(), "p0.mkv"), pair.itemTitles.end());
}

TEST_F(PlaylistPanel, DeleteRemovesTheSelectedRowsOnceAndIgnoresItsRepeats) {
    auto document = openWithItems({"d0.mkv", "d1.mkv", "d2.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    table->selectRowIndexes(IndexSet::single(2), false);
    auto repeat = platform::Event::key(platform::EventType::keyDown, platform::KeyCode::deleteKey, "\x7f", "\x7f", 0,
                                       nullptr, true);
    panel->keyDown(repeat);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(document->playlist()->items().size(), 3u);
    table->selectRowIndexes(IndexSet::single(2), false);
    auto press = platform::Event::key(platform::EventType::keyDown, platform::KeyCode::deleteKey, "\x7f", "\x7f", 0,
                                      nullptr, false);
    panel->keyDown(press);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(names(document->playlist()->items()), (std::vector<std::string>{"d0.mkv", "d1.mkv"}));
}

TEST_F(PlaylistPanel, TheSearchFieldOpensEditsAndClosesOnTheClock) {
    auto document = openWithItems({"s0.mkv", "s1.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto field = panel->searchField.lock();
    auto name = panel->nameButton.lock();
    EXPECT_DOUBLE_EQ(field->width(), 24);
    EXPECT_FALSE(field->drawsBorder);
    EXPECT_FALSE(field->acceptsFirstResponder());
    // At rest it shows its magnifier alone, centred, without the field's background; open, the whole field.
    struct Drawn {
        bool background = false, magnifier = false;
    };
    auto draw = [&] {
        Drawn drawn;
        const auto b = field->bounds();
        platform::RecordingContext context(b.size);
        const auto toField = context.state().ctm.inverted();
        {
            platform::CurrentGraphicsContext current(context, field->effectiveAppearance());
            field->draw(context, b);
        }
        const platform::Rect centre{std::round(b.midX() - 8), std::round(b.midY() - 8), 16, 16};
        for (const auto& op : context.ops()) {
            using K = platform::RecordingContext::OpKind;
            if (op.kind != K::fillPath && op.kind != K::strokePath && op.kind != K::drawImage) continue;
            const auto box = toField.apply(op.state.ctm.apply(op.kind == K::drawImage ? op.rect : op.path.boundingBox()));
            drawn.background |= op.kind == K::fillPath && box.width() >= b.width() && box.height() >= b.height();
            drawn.magnifier |= centre.insetBy(-1, -1).contains(box.origin) && box.width() <= 17 && box.height() <= 17;
        }
        return drawn;
    };
    EXPECT_TRUE(draw().magnifier);
    EXPECT_FALSE(draw().background);
    // The document's find command opens it: wide at once after the animation, editing 0.25 s later.
    ASSERT_TRUE(app->sendAction("findPlaylistItems:", document, nullptr));
    ASSERT_TRUE(runUntil([&] { return field->drawsBorder; }, 5));
    EXPECT_TRUE(name->isHidden());
    EXPECT_FALSE(field->isEditMode);
    ASSERT_TRUE(runUntil([&] { return field->isEditMode && field->width() == 270; }, 5));
    EXPECT_EQ(field->window()->firstResponder(), std::static_pointer_cast<platform::Responder>(field));
    EXPECT_TRUE(draw().background);
    // Ending the edit with text keeps it open; empty closes it and gives the table the keys.
    field->setStringValue("s1");
    field->controlTextDidEndEditing(*field);
    EXPECT_TRUE(field->isEditMode);
    field->setStringValue("");
    field->controlTextDidEndEditing(*field);
    EXPECT_FALSE(field->isEditMode);
    ASSERT_TRUE(runUntil([&] { return !field->drawsBorder; }, 5));
    EXPECT_DOUBLE_EQ(field->width(), 24);
    EXPECT_FALSE(name->isHidden());
    EXPECT_EQ(field->window()->firstResponder(), std::static_pointer_cast<platform::Responder>(panel->tableView.lock()));
    // Text set by another panel of the document widens it without editing.
    field->setSearchString("abc");
    EXPECT_DOUBLE_EQ(field->width(), 270);
    EXPECT_TRUE(name->isHidden());
    EXPECT_FALSE(field->isEditMode);
    field->setSearchString("");
    EXPECT_DOUBLE_EQ(field->width(), 24);
    EXPECT_FALSE(name->isHidden());
}

TEST_F(PlaylistPanel, TheApplicationRoutesTheTablesKeysAsTheSettingsSay) {
    auto document = openWithItems({"k0.mkv", "k1.mkv", "k2.mkv"});
    ASSERT_TRUE(document);
    auto panel = shownPlaylist(*document);
    auto table = panel->tableView.lock();
    auto window = windowOf(*document)->window();
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    window->makeFirstResponder(table);
    table->selectRowIndexes(IndexSet::single(0), false);
    auto key = [&](long code) {
        return platform::Event::key(platform::EventType::keyDown, static_cast<uint16_t>(code), "", "", 0, window, false);
    };
    auto defaults = platform::UserDefaults::standard();
    defaults->set("Tavren_usesUpDownArrowKeysInPlaylistPanel", platform::PlistValue(true));
    EXPECT_TRUE(app->handlePlaylistKey(key(platform::KeyCode::downArrow)));
    EXPECT_EQ(table->selectedRow(), 1);
    defaults->set("Tavren_usesUpDownArrowKeysInPlaylistPanel", platform::PlistValue(false));
    EXPECT_FALSE(app->handlePlaylistKey(key(platform::KeyCode::downArrow)));
    EXPECT_EQ(table->selectedRow(), 1);
    defaults->set("Tavren_usesUpDownArrowKeysInPlaylistPanel", platform::PlistValue(true));
    // Return opens the selected row while its setting is on.
    defaults->set("Tavren_usesReturnEnterKeysInPlaylistPanel", platform::PlistValue(false));
    EXPECT_FALSE(app->handlePlaylistKey(key(platform::KeyCode::returnKey)));
    defaults->set("Tavren_usesReturnEnterKeysInPlaylistPanel", platform::PlistValue(true));
    EXPECT_TRUE(app->handlePlaylistKey(key(platform::KeyCode::returnKey)));
    ASSERT_TRUE(runUntil([&] {
        return document->playlist()->currentItem() == document->playlist()->arrangedItems()[1] &&
               document->mediaState() == tavren::Document::MediaState::readyToPlay;
    }, 60));
}

TEST_F(PlaylistPanel, RowsDroppedOnThePlayerViewFromATableOutsideAPlayerWindowChangeNothing) {
    auto document = openWithItems({"v0.mkv", "v1.mkv"});
    ASSERT_TRUE(document);
    auto view = viewOf(*document);
    auto loose = std::make_shared<platform::TableView>();
    for (auto rows : {IndexSet{0}, IndexSet{40, 41}}) {
        auto info = rowsDrag(loose, rows);
        info.sourceOperationMask = platform::DragOperations::every;
        ASSERT_NE(view->draggingEntered(info), platform::DragOperations::none);
        // The drop is taken (the view answers for its rows), and with nothing to take nothing changes.
        EXPECT_TRUE(view->performDragOperation(info));
        view->concludeDragOperation(&info);
        platform::DispatchQueue::drainMain();
        EXPECT_EQ(names(document->playlist()->items()), (std::vector<std::string>{"v0.mkv", "v1.mkv"}));
        EXPECT_TRUE(document->hasMedia());
    }
}

// A selected row of the playlist panel as the player window draws it, in the light and the dark theme: with the
// table focused, the system's selection; with the application in the background or the keys elsewhere, the
// selected-control colour at half its alpha over the panel's ground.
TEST_F(PlaylistPanel, ASelectedRowShowsTheSystemSelectionWhileFocusedAndAHalfSelectedColourOtherwise) {
    auto document = openWithItems({"keep-a1.mkv", "keep-a2.mkv", "other-a3.mkv"});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    app->activate();
    window->makeKeyAndOrderFront();
    auto defaults = platform::UserDefaults::standard();
    for (int64_t theme : {int64_t(1), int64_t(0)}) {
        SCOPED_TRACE(theme ? "light" : "dark");
        defaults->set("Tavren_theme", platform::PlistValue(theme));
        platform::DispatchQueue::drainMain();
        auto panel = shownPlaylist(*document);
        auto table = panel->tableView.lock();
        ASSERT_TRUE(table);
        // The panel shows the current item selected once its rows settle; then the user picks the second row.
        platform::DispatchQueue::drainMain();
        table->selectRowIndexes(IndexSet{1}, false);
        platform::DispatchQueue::drainMain();
        ASSERT_EQ(table->selectedRowIndexes(), IndexSet{1});
        // Focused; with the keys elsewhere; focused again with the application in the background.
        for (int step : {0, 1, 2}) {
            const bool focused = step == 0;
            SCOPED_TRACE(step == 0 ? "focused" : step == 1 ? "keys elsewhere" : "in the background");
            window->makeFirstResponder(step != 1 ? std::static_pointer_cast<platform::Responder>(table) : nullptr);
            step == 2 ? app->deactivate() : app->activate();
            platform::DispatchQueue::drainMain();
            const platform::Rect frame = window->frameView()->bounds();
            const int height = int(frame.height());
            platform::ImageContext context(int(frame.width()), height, false, 1, platform::Color::white(0.5));
            window->drawViews(context);
            const platform::Image image = context.makeImage();
            // A point near the left end of a row, left of its title, in the image's pixels.
            auto at = [&](long row) {
                const platform::Rect r = table->convertRectToView(table->rectOfRow(row), nullptr);
                return image.pixel(int(r.minX()) + 3, height - int(std::round(r.midY())));
            };
            const platform::Color ground = at(2), selected = at(1);
            platform::Color expected;
            {
                platform::CurrentDrawingAppearance appearance(table->effectiveAppearance());
                expected = focused ? platform::SystemColor::selectedContentBackgroundColor()
                                   : platform::blendedColor(ground, 0.5, platform::SystemColor::selectedControlColor());
            }
            const double off = std::fabs(selected.red - expected.red) + std::fabs(selected.green - expected.green) +
                               std::fabs(selected.blue - expected.blue);
            EXPECT_LT(off, 0.08) << "selected row " << selected.description() << ", expected " << expected.description()
                                 << " over " << ground.description();
        }
        table->deselectAll(nullptr);
        app->activate();
    }
    defaults->removeObject("Tavren_theme");
    platform::DispatchQueue::drainMain();
}

}  // namespace
}  // namespace tavren::paneltests
