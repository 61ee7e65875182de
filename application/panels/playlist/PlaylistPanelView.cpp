/*
 * Shows a player window's playlist as a table, with a search field that widens on a click, an
 * options menu, and drag and drop. The document owns the playlist: attach registers the panel's
 * controls with it, didUpdateUI refreshes the panel for each source of change it handles, and
 * drops and removals are handed to the document. A row number is an index into the playlist's
 * arrangedItems(), which is checked against the list's size before use because the two can differ.
 * Row heights and titles both depend on showsExternalURLs, so a change of it needs a new height
 * report and a table reload. A row button's tag is negative for the current item and the row
 * number otherwise; drawing, hovering and clicking rely on that.
 */
#include "application/panels/playlist/PlaylistPanelView.h"

#include "platform/foundation/StringCompare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cwctype>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/Styles.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/SharedMenuItems.h"
#include "application/panels/InterfaceResources.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/rows/SubtitleRows.h"
#include "application/panels/media/PanelHost.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using namespace platform;

// ---- PlaylistSearchField -------------------------------------------------------------------------------------------

PlaylistSearchField::PlaylistSearchField(Rect frame) : SearchField(frame) {
    setCell(std::make_shared<PlaylistSearchFieldCell>());
    setEditable(true);
    setBezeled(true);
    setDrawsBackground(true);
}

// Two looks share this cell. While the field has its border or is in edit mode, the base draws a
// normal text field; otherwise only the search image is drawn, centred and tinted with the panel's
// text colour.
void PlaylistSearchFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    auto field = dynamic_cast<PlaylistSearchField*>(&controlView);
    if (!field) return;
    if (field->drawsBorder || field->isEditMode) {
        TextFieldCell::drawWithFrame(context, cellFrame, controlView);
        return;
    }
    auto magnifier = ImageRegistry::named(ResourceImageName::search);
    if (!magnifier) return;
    const Size size = magnifier->size();
    // Rounding puts the image on whole points. With a cell 25 wide starting at 0 and an image 16
    // wide, 12.5 - 8 = 4.5 becomes 5.
    const Rect rect{std::round(cellFrame.midX() - size.width / 2), std::round(cellFrame.midY() - size.height / 2),
                    size.width, size.height};
    auto panel = PanelView::enclosing(controlView);
    const Color colour = panel && panel->panelStyle ? panel->panelStyle->textColor() : SystemColor::controlTextColor();
    context.drawImage(*magnifier, rect, 1, colour);
}

// The field starts collapsed whatever width its interface gave it, and is its own delegate so that
// controlTextDidEndEditing below can fold it up again.
void PlaylistSearchField::awakeFromNib() {
    SearchField::awakeFromNib();
    if (auto c = widthConstraint.lock()) c->setConstant(collapsedWidth);
    setDelegate(std::dynamic_pointer_cast<TextFieldDelegate>(shared_from_this()));
}

// The constraint's constant is the width asked for; the frame is used only when no constraint is
// connected.
double PlaylistSearchField::width() const {
    auto c = widthConstraint.lock();
    return c ? c->constant() : frame().width();
}

// Opening has two stages. The border, the widening and the hiding of the name button start at
// once; keyboard focus and isEditMode follow after the delay. The completion does not wait for the
// second stage: it runs right after the animation is started.
void PlaylistSearchField::beginEditMode(std::function<void()> completion) {
    // Set before the animation, so that the cell draws the full text field while it widens and not
    // the lone search image.
    drawsBorder = true;
    AnimationContext::runAnimationGroup([&](AnimationContext&) {
        if (auto c = widthConstraint.lock()) c->animator().setConstant(expandedWidth);
        if (auto name = nameButton.lock()) name->setHidden(true);
    });
    if (completion) completion();
    std::weak_ptr<PlaylistSearchField> weak = std::static_pointer_cast<PlaylistSearchField>(weak_from_this().lock());
    // The delayed block holds the field weakly, so a field that goes away in the meantime is
    // neither kept alive nor touched.
    DispatchQueue::main()->asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto w = self->window()) w->makeFirstResponder(std::static_pointer_cast<Responder>(self));
        self->isEditMode = true;
    });
}

// In edit mode a click is an ordinary text field click. Otherwise the click first opens the field
// and is then replayed to the base class, so that one click both opens the field and is handled by
// it.
void PlaylistSearchField::mouseDown(const Event& event) {
    if (isEditMode) {
        SearchField::mouseDown(event);
        return;
    }
    // The closure takes its own copy of the event and a weak field, so it does not depend on the
    // caller's event object.
    Event copy = event;
    std::weak_ptr<PlaylistSearchField> weak = std::static_pointer_cast<PlaylistSearchField>(weak_from_this().lock());
    beginEditMode([weak, copy] {
        if (auto self = weak.lock()) self->SearchField::mouseDown(copy);
    });
}

// Folds the field up when editing ends with no text. A field that still holds a search stays open,
// so the active filter remains in sight.
void PlaylistSearchField::controlTextDidEndEditing(TextField&) {
    if (!isEditMode || !stringValue().empty()) return;
    // Cleared before the delay, so a further end of editing returns at the first test and does not
    // schedule a second collapse.
    isEditMode = false;
    std::weak_ptr<PlaylistSearchField> weak = std::static_pointer_cast<PlaylistSearchField>(weak_from_this().lock());
    DispatchQueue::main()->asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        AnimationContext::runAnimationGroup(
            [&](AnimationContext&) {
                if (auto c = self->widthConstraint.lock()) c->animator().setConstant(collapsedWidth);
                if (auto name = self->nameButton.lock()) name->setHidden(false);
            },
            [weak] {
                // Runs when the collapse animation is done. The table gets the keyboard focus, and
                // only now does drawsBorder go off, so the field kept its full look while it
                // shrank. The redraw then replaces it with the search image.
                auto field = weak.lock();
                if (!field) return;
                auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(field->superview());
                if (panel && field->window())
                    if (auto table = panel->tableView.lock())
                        field->window()->makeFirstResponder(std::static_pointer_cast<Responder>(table));
                field->drawsBorder = false;
                field->setNeedsDisplay(true);
            });
    });
}

// Sets the text from code: the width jumps to its final value without animation, and the name
// button gives way whenever there is text.
void PlaylistSearchField::setSearchString(const std::string& text) {
    setStringValue(text);
    if (auto c = widthConstraint.lock()) c->setConstant(text.empty() ? collapsedWidth : expandedWidth);
    if (auto name = nameButton.lock()) name->setHidden(!text.empty());
}

// ---- Cells and rows ------------------------------------------------------------------------------------------------

void highlightOccurrences(AttributedString& text, const std::string& search, const FilterColors& colors) {
    const std::u16string needle = AttributedString::fromUtf8(search).string();
    const std::u16string& hay = text.string();
    if (needle.empty()) return;
    // Only the first line is searched, so the lines of external files below it are never marked.
    // Without a line break, find returns its largest value and min falls back to the whole length.
    const size_t end = std::min(hay.find(u'\n'), hay.size());
    // Every occurrence in any letter case (the text library's folding, whatever the process's locale).
    for (size_t at = 0; at < end;) {
        const auto found = platform::findString(hay, needle, platform::caseInsensitiveCompare, TextRange{at, end - at});
        // An empty match would leave the position where it is and loop for ever, so it ends the
        // search like no match at all.
        if (!found || found->length == 0) break;
        if (colors.text) text.addAttribute(TextAttribute::foregroundColor, *colors.text, *found);
        if (colors.background) text.addAttribute(TextAttribute::backgroundColor, *colors.background, *found);
        // The search goes on behind the match, so matches do not overlap. In "Ana banana" the text
        // "ana" is marked at 0 and at 5; the one at 7 starts inside the second match and is
        // skipped.
        at = found->end();
    }
}

namespace {

// A row's title lines, one slot each from the top of the rectangle (an entry that lists its external files has one
// line per file), each cut in the middle when it does not fit, so that the name's start and its extension stay in
// sight, its icons kept whole. The expansion tip, sized to the whole title, draws its lines uncut.
void drawTitleLines(GraphicsContext& context, const AttributedString& title, Rect rect, bool flipped,
                    TextAlignment alignment, bool cut = true) {
    const std::vector<AttributedString> lines = linesOf(title);
    // The lines share the height equally: three lines in a rectangle 57 high get 19 each.
    const double slot = rect.height() / double(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const double top = rect.minY() + slot * double(i);
        // The first line belongs at the top in either orientation. In a flipped view that is minY;
        // in an unflipped one the slots are counted down from maxY, so with three slots of 19 the
        // first begins at maxY - 19.
        const Rect lineRect{rect.minX(), flipped ? top : rect.maxY() - slot * double(i + 1), rect.width(), slot};
        drawTextInRect(context, cut ? truncatedLine(lines[i], lineRect.width(), LineBreakMode::byTruncatingMiddle) : lines[i],
                       lineRect, alignment);
    }
}

// Where a row draws its title lines inside its cell.
Rect titleRectInCell(Rect cellFrame) {
    // The right side gives up 6 points and then each side 2 more: a cell 200 wide leaves 190 for
    // the title, starting 2 points in. The expansion tip measures against this same rectangle, so
    // both must agree on when a line is cut. The max keeps a cell narrower than 6 from giving a
    // negative width before the inset.
    return Rect{cellFrame.minX(), cellFrame.minY(), std::max(0.0, cellFrame.width() - 6), cellFrame.height()}.insetBy(2, 0);
}

}  // namespace

void PlaylistTableTextFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(PanelView::enclosing(controlView));
    // Works on a copy, so the search marks are put on this drawing only and the cell's stored
    // title stays unmarked. A cell without an attributed title falls back to its plain string.
    AttributedString s = attributedStringValue() ? *attributedStringValue() : AttributedString::fromUtf8(stringValue());
    auto field = panel ? panel->searchField.lock() : nullptr;
    const std::string search = field ? field->stringValue() : std::string();
    if (panel && panel->panelStyle && !search.empty()) highlightOccurrences(s, search, panel->panelStyle->filterColors());
    const Rect rect = titleRectInCell(cellFrame);
    context.saveGState();
    // Clipping keeps the title inside its cell; the saved state is restored at the end so that the
    // clip does not affect later drawing.
    context.clipToRect(cellFrame);
    drawTitleLines(context, s, rect, controlView.isFlipped(), alignment());
    context.restoreGState();
}

std::optional<Rect> PlaylistTableTextFieldCell::expansionFrameWithFrame(Rect cellFrame, View& controlView) const {
    // A title with lines and icons shows its tip when the row cuts one of its lines, as the row measures them (the
    // base measures the text without its icons). The tip is as high as the row's field, which holds every line of
    // the entry, and as wide as its widest line with its icons, so that it shows every line whole.
    auto frame = ThemeTextFieldCell::expansionFrameWithFrame(cellFrame, controlView);
    // A plain title keeps the base class's decision, and only the height of its tip is changed to
    // that of the field.
    const auto& title = attributedStringValue();
    if (!title) {
        if (frame) frame->size.height = controlView.frame().height();
        return frame;
    }
    if (!allowsExpansionToolTips() || title->empty()) return std::nullopt;
    const double room = titleRectInCell(cellFrame).width();
    double widest = 0;
    bool cut = false;
    for (const auto& line : linesOf(*title)) {
        widest = std::max(widest, lineWidthWithAttachments(line));
        // Runs the same truncation as drawTitleLines with the same width; a line that comes back
        // changed is one the row shows cut, and a single such line is enough for a tip.
        if (truncatedLine(line, room, LineBreakMode::byTruncatingMiddle).string() != line.string()) cut = true;
    }
    if (!cut) return std::nullopt;
    // The extra 2 * 2 is the inset of 2 points on each side that drawWithExpansionFrame takes off
    // again. A widest line of 210.3 gives 211 + 4 = 215, and the title is left the 211 it needs. A
    // wider frame from the base class wins.
    const double width = std::max(frame ? frame->width() : 0.0, std::ceil(widest) + 2 * 2);
    return Rect{cellFrame.minX(), cellFrame.minY(), width, controlView.frame().height()};
}

// Draws the tip with the colours of the row it belongs to. The view passed in is not used: the
// panel comes from currentPanelView(), and without its table or window nothing is drawn.
void PlaylistTableTextFieldCell::drawWithExpansionFrame(GraphicsContext& context, Rect frame, View&) {
    auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(currentPanelView());
    auto table = panel ? panel->tableView.lock() : nullptr;
    auto window = panel ? panel->window() : nullptr;
    if (!table || !window) return;
    const PanelStyle style = panel->panelStyle ? *panel->panelStyle : PanelStyle(Theme::dark);
    Color text = style.toolTipColors().text, background = style.toolTipColors().background;
    AttributedString s = attributedStringValue() ? *attributedStringValue() : AttributedString::fromUtf8(stringValue());
    // The row under the pointer gives the colours: the selected text colour on the selection's ground for a selected
    // row, the tip's text colour for another; the lines after the first (the external files) at half its alpha.
    const long row = table->rowAtPoint(table->convertPointFromView(window->mouseLocationOutsideOfEventStream(), nullptr));
    // With no row under the pointer the title keeps its own colours and the tip's background
    // stays.
    if (row >= 0) {
        const bool selected = table->selectedRowIndexes().contains(row);
        if (selected) text = SystemColor::selectedTextColor();
        s.addAttribute(TextAttribute::foregroundColor, text, s.fullRange());
        const std::u16string& chars = s.string();
        // The dimming starts at the first line break of any of the three kinds and runs to the
        // end. For "A\nB" it covers two characters from index 1; a title of one line is not
        // dimmed.
        const size_t lineBreak = chars.find_first_of(u"\n\r\u2028");
        if (lineBreak != std::u16string::npos)
            s.addAttribute(TextAttribute::foregroundColor, text.withAlpha(text.alpha * 0.5),
                           {lineBreak, chars.size() - lineBreak});
        if (selected)
            background = window->firstResponder() == std::static_pointer_cast<Responder>(table)
                             ? SystemColor::selectedControlColor()
                             : SystemColor::unemphasizedSelectedContentBackgroundColor();
    }
    // The search text is marked as in the row.
    auto field = panel->searchField.lock();
    const std::string search = field ? field->stringValue() : std::string();
    // Comes after the row colours, because a later colour on the same range replaces the earlier
    // one and the marks would otherwise be lost.
    if (panel->panelStyle && !search.empty()) highlightOccurrences(s, search, panel->panelStyle->filterColors());
    context.saveGState();
    context.setFillColor(background);
    context.fillRect(frame);
    // Uses the unflipped order and cut = false: the tip was sized for the widest line, so the
    // lines are drawn whole.
    drawTitleLines(context, s, frame.insetBy(2, 0), false, alignment(), false);
    context.restoreGState();
}

// The tag chooses the action: negative is the current item's button and toggles playback, zero or
// more opens the item of that row. No target is given; the sender goes along, so the receiver can
// read the tag from it.
void PlaylistTableCellView::buttonClicked(Object* sender) {
    auto b = dynamic_cast<Control*>(sender);
    if (!b || !Application::hasShared()) return;
    Application::shared()->sendAction(b->tag() < 0 ? "togglePlay:" : "openPlaylistItem:", nullptr, sender);
}

std::shared_ptr<PlaylistTableCellView> PlaylistTableRowView::playlistCellView() const {
    for (const auto& sub : subviews())
        if (auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(sub)) return cell;
    return nullptr;
}

// Frames the current item's row in yellow over the normal row drawing. The row knows it is current
// only by its button's negative tag.
void PlaylistTableRowView::draw(GraphicsContext& context, Rect dirtyRect) {
    ThemeTableRowView::draw(context, dirtyRect);
    auto cell = playlistCellView();
    auto button = cell ? cell->button.lock() : nullptr;
    if (!button || button->tag() >= 0) return;
    // A stroke 2 wide reaches 1 point to either side of its path, so the inset of 1 keeps the
    // frame inside the bounds. The height loses one more point.
    Rect r = bounds().insetBy(1, 1);
    r.size.height -= 1;
    context.setStrokeColor(SystemColor::yellowColor());
    context.setLineWidth(2);
    context.strokePath(Path::roundedRect(r, 2, 2));
}

// Hovering shows the play button of a row that is not current, and only in the key window. The
// current item's button is left alone, since viewFor keeps it visible all the time.
void PlaylistTableRowView::mouseEntered(const Event&) {
    auto cell = playlistCellView();
    auto button = cell ? cell->button.lock() : nullptr;
    if (!button || button->tag() < 0) return;
    auto w = window();
    button->setHidden(!(w && w->isKeyWindow()));
}

// Undoes mouseEntered under the same tag test, so leaving the current row does not hide its
// button.
void PlaylistTableRowView::mouseExited(const Event&) {
    auto cell = playlistCellView();
    auto button = cell ? cell->button.lock() : nullptr;
    if (!button || button->tag() < 0) return;
    button->setHidden(true);
}

// ---- PlaylistTableView ---------------------------------------------------------------------------------------------

std::shared_ptr<Menu> PlaylistTableView::menuForEvent(const Event& event) {
    // A table whose delegate is not a playlist panel keeps the base class's menu.
    auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(delegate());
    if (!panel) return TableView::menuForEvent(event);
    // The row under the pointer becomes the selection unless it is part of it, so that the menu acts on it.
    long row = rowAtPoint(convertPointFromView(event.locationInWindow, nullptr));
    if (row >= 0 && !selectedRowIndexes().contains(row)) {
        // The new selection goes through the panel's proposal method first, and what that returns
        // is selected. This has to happen before playlistMenu(), which reads the table's selection
        // for its target item and for whether anything can be removed.
        IndexSet proposed = panel->selectionIndexesForProposedSelection(*this, IndexSet::single(row));
        selectRowIndexes(proposed, false);
    }
    panel->lastOptionsMenu = panel->playlistMenu();
    return panel->lastOptionsMenu;
}

// ---- PlaylistPanelView ---------------------------------------------------------------------------------------------

PlaylistPanelView::PlaylistPanelView(Rect frame)
    : PanelView(frame), dummyPlayButton(std::make_shared<Button>(Rect{0, 0, 1, 1})) {
    // The stored default is the starting value; willUpdateUI replaces it with the document's own
    // setting.
    showsExternalURLs = UserDefaults::standard()->boolValue("Tavren_showsExternalURLs");
}

std::shared_ptr<PlaylistPanelView> PlaylistPanelView::self() {
    return std::static_pointer_cast<PlaylistPanelView>(shared_from_this());
}

void PlaylistPanelView::awakeFromNib() {
    PanelView::awakeFromNib();
    if (auto label = titleLabel.lock()) label->setStringValue(localized("0NE-cK-yVd.title", "MainMenu"));
    if (auto name = nameButton.lock()) {
        if (auto round = std::dynamic_pointer_cast<ThemeRoundButtonCell>(name->buttonCell())) round->drawsBackground = false;
        name->buttonCell()->setShowsBorderOnlyWhileMouseInside(true);
    }
    if (auto t = table()) {
        // The table takes links, files and the private type of dragged rows, which
        // pasteboardWriterForRow writes.
        t->registerForDraggedTypes({PasteboardTypes::url, PasteboardTypes::fileURL, indexesPasteboardType()});
        t->backgroundColor = Color::white(0, 0.05);
        t->allowsMultipleSelection = true;
        auto me = self();
        t->setDataSource(std::static_pointer_cast<TableViewDataSource>(me));
        t->setDelegate(std::static_pointer_cast<TableViewDelegate>(me));
        t->doubleAction = "openPlaylistItem:";
    }
    // Nothing is selected yet, so there is nothing to remove; updateSelection and didUpdateUI
    // enable the button later.
    if (auto remove = removeButton.lock()) remove->setEnabled(false);
    addAction("optionsButtonClicked:", [this](Object* sender) { optionsButtonClicked(sender); });
    if (auto options = optionsButton.lock()) {
        options->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
        options->setAction("optionsButtonClicked:");
    }
}

void PlaylistPanelView::viewDidMoveToWindow() {
    PanelView::viewDidMoveToWindow();
    // Also called when the view leaves its window; the image is set only when there is one.
    if (!window()) return;
    if (auto options = optionsButton.lock()) {
        options->imageName = ImageName::actionTemplate;
        options->updateImages();
    }
}

std::shared_ptr<Document> PlaylistPanelView::document() const {
    auto window = PanelView::playerWindow();
    return window ? window->document() : nullptr;
}

// The controls the document is given to keep up to date. The panel has a play button per row and
// no single one, so a button 1 point square is registered in that role; the visible row button is
// updated in the isPlaying case of didUpdateUI.
std::vector<UIObject> PlaylistPanelView::uiObjects() const {
    return {UIObject(UIObjectKind::playlistNameButton, nameButton.lock()),
            UIObject(UIObjectKind::playlistTableView, table()),
            UIObject(UIObjectKind::playlistInfoLabel, infoLabel.lock()),
            UIObject(UIObjectKind::playButton, dummyPlayButton)};
}

// Registers with the window's document and forwards search typing to it. A window without a
// document leaves the panel unregistered.
void PlaylistPanelView::attach(const std::shared_ptr<PlayerWindow>& window) {
    auto d = window ? window->document() : nullptr;
    if (!d) return;
    registration_ = d->attachAutoUIs(std::static_pointer_cast<DocumentUI>(self()), uiObjects());
    auto field = searchField.lock();
    if (!field) return;
    // The observer holds both sides weakly: typing after either is gone does nothing, and the
    // notification centre keeps neither alive.
    std::weak_ptr<Document> weakDocument = d;
    std::weak_ptr<PlaylistPanelView> weak = self();
    searchToken_ = NotificationCenter::defaultCenter().addObserver(
        Control::textDidChangeNotification, field, [weakDocument, weak](const Notification&) {
            auto doc = weakDocument.lock();
            auto me = weak.lock();
            if (doc && me) doc->setPlaylistSearchText(me->searchText(), me.get());
        });
    // Tells detach that searchToken_ is valid; it stays false when there was no search field to
    // observe.
    observesSearch_ = true;
}

// Reverses attach and can be called repeatedly: the registration is dropped, and the observer is
// removed only if one was added.
void PlaylistPanelView::detach(const std::shared_ptr<PlayerWindow>&) {
    registration_.reset();
    if (observesSearch_) NotificationCenter::defaultCenter().removeObserver(searchToken_);
    observesSearch_ = false;
}

// A row out of range, or a panel without document or table, has height 0. With external files
// shown, the row grows by 19 points for each one counted: two make it 38 higher.
double PlaylistPanelView::rowHeight(long row) const {
    auto d = document();
    auto t = table();
    if (!d || !t || row < 0 || static_cast<size_t>(row) >= d->playlist()->arrangedItems().size()) return 0;
    if (!showsExternalURLs) return t->rowHeight();
    const auto& item = d->playlist()->arrangedItems()[static_cast<size_t>(row)];
    return t->rowHeight() + 19.0 * static_cast<double>(externalFileKinds(*item));
}

// 64 points are for the panel's parts other than the rows, and are the whole height when there is
// no document or table.
double PlaylistPanelView::height() const {
    auto d = document();
    auto t = table();
    if (!d || !t) return 64;
    double spacing = t->intercellSpacing().height;
    size_t count = d->playlist()->arrangedItems().size();
    // Rows are equally high here, so a product will do: 3 rows of 20 with a spacing of 2 give 64 +
    // 3 * 22 = 130. With external files shown, each row must be asked for its own height.
    if (!showsExternalURLs) return 64 + static_cast<double>(count) * (t->rowHeight() + spacing);
    double sum = 64;
    for (size_t i = 0; i < count; ++i) sum += rowHeight(static_cast<long>(i)) + spacing;
    return sum;
}

// Scrolling to the current item waits for a later turn of the main queue, after the host's present
// work. The panel is held weakly, as it may be closed by then.
void PlaylistPanelView::didShow() {
    std::weak_ptr<PlaylistPanelView> weak = self();
    DispatchQueue::main()->async([weak] {
        if (auto me = weak.lock()) me->showCurrentItem();
    });
}

void PlaylistPanelView::reloadKeepingSelection() {
    auto t = table();
    if (!t) return;
    // Taken before the reload, so that the selection can be put back afterwards; with nothing
    // selected the table is neither selected nor scrolled.
    IndexSet selection = t->selectedRowIndexes();
    t->reloadData();
    if (auto first = selection.first()) {
        t->selectRowIndexes(selection, true);
        t->scrollRowToVisible(*first);
    }
}

// The theme argument is not needed: the host has already replaced panelStyle, and the reloaded
// cells read their colours from it.
void PlaylistPanelView::reload(Theme) { reloadKeepingSelection(); }

// Empties the panel when no window is left. With no document numberOfRows returns 0, so the reload
// clears the table.
void PlaylistPanelView::rebuild() {
    if (auto name = nameButton.lock()) {
        name->setEnabled(false);
        name->setTitle("");
    }
    if (auto t = table()) t->reloadData();
    if (auto label = infoLabel.lock()) label->setStringValue("");
}

void PlaylistPanelView::reportHeight() {
    // The panel may sit in a host view, in the inspector, or in neither. The host is refitted to
    // the panel it is showing, and the inspector is told through its callback if one is set.
    if (auto host = std::dynamic_pointer_cast<PanelHost>(superview()))
        if (auto shown = host->hostedPanel()) host->fitToPanel(*shown);
    if (auto& inspector = MediaPanelView::inspectorHeightDidChange()) inspector();
}

void PlaylistPanelView::willUpdateUI(const UIObject&, UISource) {
    // Read before the update is applied, so that the row heights and titles made during it use the
    // document's current setting.
    if (auto d = document()) showsExternalURLs = d->showsExternalURLs();
}

void PlaylistPanelView::didUpdateUI(const UIObject&, UISource source) {
    auto d = document();
    auto t = table();
    switch (source) {
        case UISource::forceUpdate:
        case UISource::arrangedItems:
        case UISource::itemContents:
            reportHeight();
            // New or filtered items can change which rows are selected, so the remove button is
            // checked again against the table.
            if (source == UISource::arrangedItems)
                if (auto remove = removeButton.lock()) remove->setEnabled(t && !t->selectedRowIndexes().empty());
            break;
        case UISource::currentItem:
            // Without a current item the list goes back to its top with nothing selected.
            if (d && !d->playlist()->currentItem() && t) {
                t->scrollRowToVisible(0);
                t->deselectAll();
            }
            break;
        // Changes only the current row's button instead of reloading the table, so the selection
        // and scroll position stay untouched.
        case UISource::isPlaying: {
            if (!d || !t) break;
            const auto& arranged = d->playlist()->arrangedItems();
            auto it = std::find(arranged.begin(), arranged.end(), d->playlist()->currentItem());
            // A search can filter the current item out of the arranged rows; then there is no
            // button to change.
            if (it == arranged.end()) break;
            long row = static_cast<long>(it - arranged.begin());
            // The playlist may already be longer than the table, which has not reloaded yet;
            // asking it for a row it does not have is avoided.
            if (row >= t->numberOfRows()) break;
            // The last argument asks for an existing view only, so a row that is scrolled out of
            // sight gets none made; viewFor sets the right image when it appears.
            auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(t->viewAt(0, row, false));
            auto button = cell ? cell->button.lock() : nullptr;
            if (!button) break;
            button->imageName = d->isPlaying() ? "pause16_Template" : "play16_Template";
            button->updateImages();
            button->theme = selectedRowIndexes.contains(row) ? Theme::dark : panelStyle->theme();
            button->transparentBackground = false;
            button->updateImages();
            break;
        }
        default: break;
    }
}

long PlaylistPanelView::numberOfRows(TableView&) {
    auto d = document();
    return d ? static_cast<long>(d->playlist()->arrangedItems().size()) : 0;
}

std::shared_ptr<TableRowView> PlaylistPanelView::rowViewForRow(TableView&, long) {
    // The panel's own row class is needed for the yellow frame and for showing the play button on
    // hover.
    return std::make_shared<PlaylistTableRowView>();
}

namespace {
void styleCell(PlaylistTableCellView& cell, const MediaItem& item, bool selected, bool showsExternalURLs,
               const PanelStyle& style) {
    // Selected rows take the dark styles in any theme, for the button and the text alike; the
    // others follow the panel's style.
    if (auto button = cell.button.lock()) {
        button->theme = selected ? Theme::dark : style.theme();
        button->transparentBackground = false;
        button->updateImages();
    }
    TextStyleTable styles = selected ? TextStyle::panelStyles(Theme::dark) : style.textStyles();
    if (cell.textField) cell.textField->setAttributedStringValue(makeMediaItemTitle(showsExternalURLs, styles, item));
}
}  // namespace

std::shared_ptr<View> PlaylistPanelView::viewFor(TableView& table, TableColumn*, long row) {
    auto d = document();
    if (!d || row < 0 || static_cast<size_t>(row) >= d->playlist()->arrangedItems().size()) return nullptr;
    const auto& item = d->playlist()->arrangedItems()[static_cast<size_t>(row)];
    // The table may hand back a cell used earlier for another row, so the image, alpha,
    // visibility, tag and title are all set anew below.
    auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(table.makeView("item", nullptr));
    if (!cell) return nullptr;
    bool selected = selectedRowIndexes.contains(row);
    bool current = item == d->playlist()->currentItem();
    if (auto button = cell->button.lock()) {
        button->imageName = current && d->isPlaying() ? "pause16_Template" : "play16_Template";
        button->updateImages();
        // A button that hovering reveals on another row is half transparent, while the current
        // item's is solid.
        button->setAlphaValue(current ? 1.0 : 0.5);
        button->setHidden(!current);
        // With row 3 current, the buttons of rows 2, 3 and 4 get the tags 2, -1 and 4. The row
        // view and buttonClicked depend on this.
        button->setTag(current ? -1 : row);
    }
    styleCell(*cell, *item, selected, showsExternalURLs, *panelStyle);
    if (cell->textField) {
        cell->textField->setDrawsBackground(true);
        cell->textField->setBackgroundColor(Color::clear());
    }
    return cell;
}

// Stores the panel's own copy of the selection, which viewFor and didUpdateUI use for styling, and
// restyles the cells it affects.
void PlaylistPanelView::updateSelection(const IndexSet& proposed) {
    IndexSet old = selectedRowIndexes;
    selectedRowIndexes = proposed;
    auto d = document();
    auto t = table();
    if (d && t) {
        // Both the old and the new rows are restyled: from {1, 2} to {2, 5}, row 1 must lose the
        // selected look and row 5 gain it. Rows without a view are skipped.
        IndexSet rows = old;
        rows.insert(proposed);
        const auto& arranged = d->playlist()->arrangedItems();
        rows.forEach([&](long row) {
            if (row < 0 || static_cast<size_t>(row) >= arranged.size()) return;
            if (auto cell = std::dynamic_pointer_cast<PlaylistTableCellView>(t->viewAt(0, row, false)))
                styleCell(*cell, *arranged[static_cast<size_t>(row)], selectedRowIndexes.contains(row), showsExternalURLs,
                          *panelStyle);
        });
    }
    if (auto remove = removeButton.lock()) remove->setEnabled(!selectedRowIndexes.empty());
}

// Selects the playing item's row and scrolls to it. It does nothing when the item is not among the
// arranged rows, for instance while a search hides it.
void PlaylistPanelView::showCurrentItem() {
    auto d = document();
    auto t = table();
    if (!d || !t || !d->playlist()->currentItem()) return;
    const auto& arranged = d->playlist()->arrangedItems();
    auto it = std::find(arranged.begin(), arranged.end(), d->playlist()->currentItem());
    if (it == arranged.end()) return;
    long row = static_cast<long>(it - arranged.begin());
    t->scrollRowToVisible(row);
    t->selectRowIndexes(IndexSet::single(row), false);
}

// Holding Option shows the external files for as long as it is down and turns the remove button's
// image into a trash can. Releasing it returns to the document's setting.
void PlaylistPanelView::modifierFlagsChanged(uint64_t flags) {
    bool option = flags & ModifierFlags::option;
    auto setImage = [&] {
        if (auto remove = removeButton.lock())
            if (auto image = ImageRegistry::named(option ? std::string("trash_Template") : ImageName::removeTemplate))
                remove->setImage(*image);
    };
    // The image is updated before the early return, since it follows the key even when the
    // external files were shown already.
    setImage();
    if (option == showsExternalURLs) return;
    if (option) showsExternalURLs = true;
    else if (auto d = document()) showsExternalURLs = d->showsExternalURLs();
    else return;
    // Titles and row heights have both changed, so the hosts get the new panel height and the
    // table is reloaded with its selection kept.
    reportHeight();
    reloadKeepingSelection();
}

void PlaylistPanelView::keyDown(const Event& event) {
    if (event.keyCode == KeyCode::deleteKey) {
        // A held Delete removes once.
        if (event.isARepeat) return;
        // The document is the target, and the remove button is the sender, so the key takes the
        // same form as a click on that button. Other keys go on to the base class.
        if (auto d = document()) Application::shared()->sendAction("removeSelectedPlaylistItems:", d, removeButton.lock().get());
        return;
    }
    PanelView::keyDown(event);
}

// Builds a new menu on each call, so that its items reflect the document's settings and the
// selection at that moment. Without a document or table there is no menu.
std::shared_ptr<Menu> PlaylistPanelView::playlistMenu() {
    auto d = document();
    auto t = table();
    if (!d || !t) return nullptr;
    std::map<std::string, std::any> state{{"mediaEndedAction", d->mediaEndedAction()},
                                          {"playlistEndedAction", d->playlistEndedAction()},
                                          {"showsExternalURLs", d->showsExternalURLs()},
                                          {"canRemoveSelected", !t->selectedRowIndexes().empty()}};
    const auto& arranged = d->playlist()->arrangedItems();
    // The target item is set only for a selection of exactly one row; with none or several, the
    // state has no such entry.
    if (t->selectedRowIndexes().count() == 1) {
        long row = *t->selectedRowIndexes().first();
        if (row >= 0 && static_cast<size_t>(row) < arranged.size()) state["targetItem"] = arranged[static_cast<size_t>(row)];
    }
    auto styles = textStyles({TextStyleKey::normal, TextStyleKey::boxed}, menuStyle->textStyles());
    auto menu = std::make_shared<Menu>();
    for (auto& item : makePlaylistMenu(d->playlist(), state, styles)) menu->addItem(item);
    menu->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
    return menu;
}

void PlaylistPanelView::optionsButtonClicked(Object* sender) {
    auto button = dynamic_cast<Button*>(sender);
    if (!button) return;
    auto menu = playlistMenu();
    if (!menu) return;
    // The member shares ownership of the menu, so it outlives this call.
    lastOptionsMenu = menu;
    popUp(*lastOptionsMenu, std::dynamic_pointer_cast<View>(button->shared_from_this()), true, button->bounds());
}

std::optional<Rect> PlaylistPanelView::confinementRectForMenu(Menu&, Screen* screen) {
    auto w = window();
    if (!w || !screen) return Rect{};
    Rect W = w->frame(), S = screen->frame;
    // Cuts the screen's rectangle off at the window's right edge. On a screen from 0 to 1920 with
    // the window ending at 1500, the width is 1920 - 420 = 1500. If the window reaches the
    // screen's edge or beyond, an empty rectangle is returned.
    if (S.maxX() > W.maxX()) return Rect{S.minX(), S.minY(), S.width() - (S.maxX() - W.maxX()), S.height()};
    return Rect{};
}

IndexSet PlaylistPanelView::selectedRows() const {
    auto t = table();
    return t ? t->selectedRowIndexes() : IndexSet{};
}

void PlaylistPanelView::selectRow(size_t row) {
    if (auto t = table()) t->selectRowIndexes(IndexSet::single(static_cast<long>(row)), false);
}

std::string PlaylistPanelView::searchText() const {
    auto field = searchField.lock();
    return field ? field->stringValue() : std::string();
}

void PlaylistPanelView::setSearchText(const std::string& text) {
    if (auto field = searchField.lock()) field->setSearchString(text);
}

void PlaylistPanelView::beginSearchEditMode() {
    if (auto field = searchField.lock()) field->beginEditMode();
}

// ---- Drag and drop -------------------------------------------------------------------------------------------------

PasteboardItemPtr PlaylistPanelView::pasteboardWriterForRow(TableView& table, long row) {
    // Dragging a selected row takes the whole selection along; dragging another row takes that row
    // alone. Without a clicked row, the row being asked about stands by itself.
    IndexSet dragged = table.isRowSelected(table.clickedRow()) ? table.selectedRowIndexes() : IndexSet::single(table.clickedRow());
    if (dragged.empty() || table.clickedRow() < 0) dragged = IndexSet::single(row);
    // One item carries the whole set.
    if (dragged.first() != row) return nullptr;
    auto item = PasteboardItem::make();
    item->setData(archiveIndexSet(dragged), indexesPasteboardType());
    return item;
}

namespace {
enum class DropKind { none, media, subtitles, rows };

DropKind dropKind(const DraggingInfo& info, TableViewDataSource::DropOperation operation) {
    auto kinds = draggedKinds(info).rawValue;
    using T = DraggingItemType;
    using Op = TableViewDataSource::DropOperation;
    // The order of the tests ranks mixed drags. Videos, folders and remote links come first and go
    // only between rows, so a film dragged with its subtitle is refused on a row. Subtitles go
    // only on a row.
    if (kinds & (T::video | T::folder | T::remoteURL)) return operation == Op::above ? DropKind::media : DropKind::none;
    if (kinds & T::subtitle) return operation == Op::on ? DropKind::subtitles : DropKind::none;
    // Dragged rows count only when a table is their source, since acceptDrop reads the playlist
    // through that table.
    if ((kinds & T::rows) && operation == Op::above && std::dynamic_pointer_cast<TableView>(info.draggingSource()))
        return DropKind::rows;
    return DropKind::none;
}

std::vector<URL> droppedURLs(const DraggingInfo& info) {
    std::vector<URL> urls;
    for (const auto& text : draggedURLs(info))
        if (auto url = URL::make(text)) urls.push_back(*url);
    return urls;
}

// What a drop on a row gives its item: subtitle files (with the archives of them) and audio files. Anything else that
// came with them is left out, so that no file the film cannot read becomes one of its files.
std::vector<URL> droppedExternalFiles(const DraggingInfo& info) {
    std::vector<URL> files;
    for (const auto& url : droppedURLs(info))
        if (auto type = mediaType(url); type && (*type == MediaType::subtitle || *type == MediaType::audio))
            files.push_back(url);
    return files;
}
}  // namespace

DragOperation PlaylistPanelView::validateDrop(TableView& table, DraggingInfo& info, long, DropOperation operation) {
    switch (dropKind(info, operation)) {
        case DropKind::media:
        case DropKind::subtitles: return DragOperations::copy;
        // Rows dropped in their own table are moved; rows from another window's table are copied.
        // acceptDrop makes the same distinction.
        case DropKind::rows: return info.draggingSource().get() == static_cast<Object*>(&table) ? DragOperations::move
                                                                                              : DragOperations::copy;
        case DropKind::none: return DragOperations::none;
    }
    return DragOperations::none;
}

// Copies rows dragged from another player window's playlist into this one and selects them. The
// source document is found through the window of the source table.
bool PlaylistPanelView::insertRowsFromOtherTable(const TableView& source, const IndexSet& rows, long r) {
    auto d = document();
    auto sourceWindow = playerWindowOf(source.window());
    auto sourceDocument = sourceWindow ? sourceWindow->document() : nullptr;
    auto t = table();
    if (!d || !sourceDocument || !t) return false;
    auto playlist = d->playlist();
    const auto sourceArranged = sourceDocument->playlist()->arrangedItems();
    std::vector<MediaItemPtr> items;
    // The indexes were recorded when the drag began and the source list may have shrunk since, so
    // those out of range are dropped.
    for (long row : rows.toVector())
        if (row >= 0 && static_cast<size_t>(row) < sourceArranged.size()) items.push_back(sourceArranged[static_cast<size_t>(row)]);
    // Every index stale: nothing to insert.
    if (items.empty()) return false;
    const auto arranged = playlist->arrangedItems();
    // The drop row counts arranged rows, while the insertion needs a place in the full list, which
    // a search can make longer. The item at the drop row is therefore looked up in items(). A drop
    // below the last row keeps the default, the end of the list.
    size_t position = playlist->items().size();
    if (r >= 0 && static_cast<size_t>(r) < arranged.size()) {
        auto it = std::find(playlist->items().begin(), playlist->items().end(), arranged[static_cast<size_t>(r)]);
        if (it != playlist->items().end()) position = static_cast<size_t>(it - playlist->items().begin());
    }
    d->insertDraggedPlaylistItems(items, position);
    IndexSet inserted;
    // Read again after the insertion, because the arranged order decides where the new items
    // appear. Their rows need not be adjacent, so each is looked for separately.
    const auto& now = playlist->arrangedItems();
    for (size_t i = 0; i < now.size(); ++i)
        if (std::find(items.begin(), items.end(), now[i]) != items.end()) inserted.insert(static_cast<long>(i));
    t->selectRowIndexes(inserted, false);
    return true;
}

bool PlaylistPanelView::acceptDrop(TableView& table, DraggingInfo& info, long row, DropOperation operation) {
    auto d = document();
    if (!d) return false;
    switch (dropKind(info, operation)) {
        case DropKind::media: {
            // The message is put up before the files are added, so it announces the work to come.
            d->showStatusMessage(localized("State > Adding files to playlist…"));
            Playlist::AutofillOptions options = Document::addOptionsFromSettings();
            d->addPlaylistURLs(droppedURLs(info), options, row);
            return true;
        }
        case DropKind::subtitles: {
            const auto& arranged = d->playlist()->arrangedItems();
            // Subtitles need an existing row, as its item is what they are attached to.
            if (row < 0 || static_cast<size_t>(row) >= arranged.size()) return false;
            d->attachExternalURLs(droppedExternalFiles(info), arranged[static_cast<size_t>(row)]);
            return true;
        }
        case DropKind::rows: {
            auto source = std::dynamic_pointer_cast<TableView>(info.draggingSource());
            auto rows = draggedRowIndexes(info);
            if (!source || !rows || rows->empty()) return false;
            // The indexes belong to the source's list, so rows from another table are resolved
            // against that table's document and not this one.
            if (source.get() != &table) return insertRowsFromOtherTable(*source, *rows, row);
            size_t count = d->playlist()->arrangedItems().size();
            // Rows outside the list, or a destination past its end, are refused.
            if (row < 0 || static_cast<size_t>(row) > count || *rows->last() >= static_cast<long>(count)) return false;
            // Counts the dragged rows above the destination, because taking them out shifts it up.
            // Rows {1, 3} of six dropped at 5 give below = 2 and start = 3, and the moved items
            // are then selected at rows 3 and 4.
            long below = 0;
            rows->forEach([&](long r) { below += r < row ? 1 : 0; });
            d->movePlaylistItems(*rows, static_cast<size_t>(row));
            long start = row - below;
            table.selectRowIndexes(IndexSet::range(start, static_cast<long>(rows->count())), false);
            return true;
        }
        case DropKind::none: return false;
    }
    return false;
}

}  // namespace tavren
