/*
 * Lists the main menu's commands with their shortcuts and lets the user search, filter and change
 * them. reloadShortcutGroups turns the menus into groups of items and derives the customized and
 * conflicting subsets, which share the same item objects; refreshList narrows the chosen set down
 * to filteredGroups_, the only list the outline reads. An edit goes from the shared field editor
 * into the cell and then to commitShortcutEdit, which stores it and updates the subsets. Groups
 * are told from items by their address in filteredGroups_, so the outline has to be reloaded
 * whenever that list changes.
 */
#include "application/preferences/KeyboardPage.h"

#include <algorithm>
#include <cctype>

#include "application/foundation/KeyEquivalents.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ShortcutPresets.h"
#include "application/media/EQPresets.h"
#include "application/menus/MainMenu.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/SubMenus.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/ScrollView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/StringCompare.h"

using namespace platform;

namespace tavren {

namespace {

std::u16string utf16(const std::string& text) { return AttributedString::fromUtf8(text).string(); }

// Whether the text holds the word, case and accents ignored in every script (Unicode case folding and the removal of
// combining marks, not ASCII alone).
bool containsFolded(const std::string& text, const std::string& word) {
    return containsString(utf16(text), utf16(word), caseInsensitiveCompare | diacriticInsensitiveCompare);
}

// Stands for "no shortcut": the remove button records it, and the reopen entry gets it when no
// shortcut is stored for its command.
const Shortcut kEmptyShortcut{};

}  // namespace

// Returns the modifiers and the key apart, because the cell draws them on either side of its
// middle, the modifier filters look only in the first and the text search only in the second. The
// flags are a copy, so the Shift added below does not reach the caller's shortcut.
std::pair<std::string, std::string> shortcutDisplayStrings(uint64_t flags, const Shortcut::Event& event) {
    // The keys are named as the menus name them beside their items.
    std::string key;
    if (event.kind != Shortcut::Event::Kind::keyEquivalent) {
        key = event.description();
    } else {
        key = platform::keyName(event.keyEquivalent);
        // A single capital letter implies Shift: "Q" with Control alone is shown with both Control
        // and Shift. The cast is needed because std::isupper is undefined for negative char
        // values, which the bytes of non-ASCII text can be.
        if (event.keyEquivalent.size() == 1 && std::isupper(static_cast<unsigned char>(event.keyEquivalent[0])))
            flags |= Shortcut::shiftKey;
    }
    // A menu item without a key may still carry the Command modifier, AppKit's default mask, and a
    // lone modifier name would look like a shortcut. Other modifiers without a key are still
    // named.
    if (key.empty() && (flags & Shortcut::modifierMask) == Shortcut::commandKey) return {"", ""};
    return {platform::modifierKeyNames(flags), key};
}

// An event of any other kind counts as having no key, even if it has a description to show; such
// items take no part in the conflicts.
bool shortcutHasKey(const Shortcut& shortcut) {
    return shortcut.event.kind == Shortcut::Event::Kind::keyEquivalent && !shortcut.event.keyEquivalent.empty();
}

// Actions are matched without their tag, so "seekToChapter:" leaves out the items of all chapters.
// The set is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::set<std::string>& excludedShortcutActions() {
    static const std::set<std::string> actions{
        "openPlaylist:", "openPlaylistItem:", "reopenMedia:", "seekToChapter:", "seekToBookmark:", "showInFinder:",
        "toggleTrack:", "toggleTrackExclusive:", "toggleTrackAdditional:", "reopenSubtitleURL:", "removeExternalURL:",
        "updateVideoEQ:", "updateAudioEQPreset:", "changeAudioDevice:", "changePlaylistName:", "makeKeyAndOrderFront:",
        "_openRecentDocument:", "_processRequest:", "_noServicesApplyAction:", "_configureServicesMenu:",
        "startDictation:", "orderFrontCharacterPalette:", "zoomIn:", "zoomOut:", "moveZoomLeft:", "moveZoomRight:",
        "moveZoomUp:", "moveZoomDown:", "quitZoom:", "removeSelectedPlaylistItems:", "removeExternalURLFromItem:",
        "addExternalURLsToItem:", "toggleDesktopBackground:", "changeLetterBoxLineCount:", "showReleaseNotes:",
        "installSafariExtension:",
        // The browser-extension items, hidden for good on this platform.
        "showSafariExtension:", "showChromeExtension:"};
    return actions;
}

namespace {

std::string shortcutTitle(const MenuItem& item) {
    std::string title = item.title();
    if (item.action() != "changeSubtitleSpeechSpeed:") {
        // What follows the bar is cut off together with the spaces before it: "Delay ― 0.5 s"
        // becomes "Delay". The speech speed items keep their whole title.
        if (auto bar = title.find("―"); bar != std::string::npos) {
            title = title.substr(0, bar);
            while (!title.empty() && title.back() == ' ') title.pop_back();
        }
    }
    return title;
}

// The title of a submenu as a path step: a submenu that shows its value beside its name (the name, two spaces, the
// value) is named alone.
std::string submenuStepTitle(const MenuItem& item) {
    std::string title = shortcutTitle(item);
    // Runs after the bar has been cut, so either way of showing a value is removed: "Speed  1.5"
    // becomes "Speed". A single space inside a name is left alone.
    if (auto gap = title.find("  "); gap != std::string::npos) title.erase(gap);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    return title;
}

std::string joined(const std::string& prefix, const std::string& title) {
    return prefix.empty() ? title : prefix + " ‣ " + title;
}

}  // namespace

// Walks the menu depth first and keeps its order, adding each submenu's name to the prefix of the
// items below it. A command is the action followed by the tag, so "someAction:" with tag 3 is
// "someAction:3"; the same string is the key in the preset, the menu defaults and the user's
// shortcuts, and changing its form would cut the items off from what is stored.
std::vector<ShortcutItemPtr> makeShortcutItems(const Menu& menu, const std::string& prefix,
                                               const std::map<std::string, Shortcut>& shortcuts,
                                               const std::vector<float>& playSpeeds, UserDefaults& store) {
    std::vector<ShortcutItemPtr> items;
    const auto& excluded = excludedShortcutActions();
    for (const auto& item : menu.items()) {
        const std::string& action = item->action();
        // An item that opens a submenu carries no action of its own here: its submenu's commands are listed.
        if (action.empty() && !item->submenu()) continue;
        // Tested before the submenu is entered, so an excluded action on an item that opens a
        // submenu leaves out everything below it as well.
        if (excluded.count(action)) continue;
        if (item->submenu()) {
            // Only submenus are skipped for being hidden or alternate. A hidden plain command is
            // still listed, and an alternate one is listed and marked below.
            if (item->isHidden() || item->isAlternate()) continue;
            auto sub = makeShortcutItems(*item->submenu(), joined(prefix, submenuStepTitle(*item)), shortcuts, playSpeeds, store);
            items.insert(items.end(), sub.begin(), sub.end());
            continue;
        }
        if (item->title().find("unlocalized") != std::string::npos) continue;
        if (action == "changePlaySpeed:") {
            // The stored speed whose item this is: the tags are compared, as the menu made them.
            const bool stored = std::any_of(playSpeeds.begin(), playSpeeds.end(),
                                            [&](float speed) { return playSpeedTag(speed) == item->tag(); });
            // A speed item that is left in the menu but whose speed is not among the stored ones
            // gets no row.
            if (!stored) continue;
        }
        std::string title = shortcutTitle(*item);
        auto mm = [](const char* key) { return localized(key, "MainMenu"); };
        // The titles of these commands depend on the current state, so the row names both states
        // and does not change its text with what the player is doing.
        if (action == "toggleFullScreen:") title = mm("Video > Enter Full Screen") + " / " + mm("Video > Exit Full Screen");
        else if (action == "toggleMute:") title = mm("Audio > Mute") + " / " + mm("Audio > Unmute");
        else if (action == "toggleSubtitleHidden:") title = mm("Subtitle > Show Subtitles") + " / " + mm("Subtitle > Hide Subtitles");
        else if (action == "togglePlay:") title = mm("Playback > Play") + " / " + mm("Playback > Pause");
        else if (action == "toggleInspectorWindow:") title = mm("Window > Show Inspector") + " / " + mm("Window > Hide Inspector");
        else if (action == "toggleFillScreen:") {
            const bool stretchInForce = store.integer(defaults::storedName(defaults::Key::fillingType)) == 1;
            // The tag tells the item for the filling in force (0) from the one for the other
            // filling. With a stored value of 1, tag 0 is named stretch and tag 1 crop; with any
            // other value it is the other way round.
            const bool stretch = stretchInForce != (item->tag() != 0);
            title = mm("DId-jR-I3o.title") + " (" + localized(stretch ? "FillingType.stretch" : "FillingType.crop") + ")";
        }
        // The menu's "reopenMedia:" items are excluded, so one entry with the fixed tag 0 stands
        // for them, placed just before the close command. There is no menu item to take a key
        // from, so without a stored shortcut it has none.
        if (action == "closeMedia:") {
            auto reopen = std::make_shared<ShortcutItem>();
            reopen->title = joined(prefix, preferencesText("Reopen with Other Decoder"));
            reopen->command = "reopenMedia:0";
            auto it = shortcuts.find(reopen->command);
            reopen->setShortcut(it != shortcuts.end() ? it->second : kEmptyShortcut);
            items.push_back(reopen);
        }
        auto entry = std::make_shared<ShortcutItem>();
        entry->command = action + std::to_string(item->tag());
        auto it = shortcuts.find(entry->command);
        // A command missing from the map shows the key its menu item carries now, with the
        // modifier mask cut down to the bits a shortcut may hold so that it compares equal to a
        // recorded one.
        entry->setShortcut(it != shortcuts.end()
                               ? it->second
                               : Shortcut(item->keyEquivalentModifierMask() & Shortcut::modifierMask,
                                          Shortcut::Event::key(item->keyEquivalent())));
        entry->title = joined(prefix, title);
        entry->isAlternate = item->isAlternate();
        items.push_back(entry);
    }
    return items;
}

// ---- The field editor

std::shared_ptr<ShortcutTextFieldEditor> ShortcutTextFieldEditor::make() {
    auto editor = std::make_shared<ShortcutTextFieldEditor>();
    editor->setFrame({0, 0, 100, 18});
    const Rect b = editor->bounds();
    // The button sits at the right end: in bounds of 100 by 18 it starts at 80 and ends at 98. The
    // flexible left margin keeps it there when the editor is stretched to the width of a field.
    auto button = std::make_shared<Button>(Rect{b.width() - b.height() - 2, b.minY(), b.height(), b.height()});
    button->setAutoresizingMask(AutoresizingMask::minXMargin | AutoresizingMask::minYMargin);
    button->setTitle("✕");
    button->setButtonType(ButtonType::momentaryChange);
    button->setBordered(false);
    button->setTarget(editor);
    button->setAction("removeButtonClicked:");
    button->setIdentifier("shortcutRemoveButton");
    // The editor owns both the button and this action, so the action holds it weakly; a strong
    // pointer would keep the editor alive for ever.
    std::weak_ptr<ShortcutTextFieldEditor> weak = editor;
    editor->addAction("removeButtonClicked:", [weak](Object*) {
        if (auto e = weak.lock()) e->removeButtonClicked();
    });
    editor->addSubview(button);
    editor->removeButton_ = button;
    return editor;
}

// One editor serves all rows, so the cell is looked up through the field being edited each time
// and must not be kept. It is null when there is no such field or its cell is of another class.
std::shared_ptr<ShortcutTextFieldCell> ShortcutTextFieldEditor::editedCell() const {
    auto field = delegateField();
    return field ? std::dynamic_pointer_cast<ShortcutTextFieldCell>(field->cell()) : nullptr;
}

// Nothing is stored here. The recorded shortcut waits in the cell until editing ends and
// didEndEditing hands it to the page, so a further key press simply replaces it.
void ShortcutTextFieldEditor::recordKey(uint64_t modifierFlags, uint16_t keyCode) {
    const std::string key = keyEquivalent(keyCode, 0);
    const uint64_t flags = modifierFlags & Shortcut::modifierMask;
    const Shortcut recorded(flags, Shortcut::Event::key(key));
    auto strings = shortcutDisplayStrings(flags, recorded.event);
    setString(strings.first + strings.second);
    if (auto cell = editedCell()) {
        cell->shortcut = recorded;
        auto again = shortcutDisplayStrings(recorded.modifierFlags, recorded.event);
        cell->setStringValue(again.first + again.second);
        cell->updateView();
    }
    setNeedsDisplay(true);
}

void ShortcutTextFieldEditor::removeButtonClicked() {
    setString("");
    // The cell is emptied along with the editor's text, since it is the cell's shortcut, not the
    // text, that didEndEditing passes on.
    if (auto cell = editedCell()) {
        cell->shortcut = kEmptyShortcut;
        auto strings = shortcutDisplayStrings(0, kEmptyShortcut.event);
        cell->setStringValue(strings.first + strings.second);
        cell->updateView();
    }
    setNeedsDisplay(true);
}

void ShortcutTextFieldEditor::draw(GraphicsContext& context, Rect) {
    const Rect b = bounds();
    context.saveGState();
    context.setFillColor(SystemColor::textBackgroundColor());
    context.fillRoundedRect(b.insetBy(1, 1), 2);
    context.setStrokeColor(SystemColor::controlAccentColor());
    context.setLineWidth(2);
    context.strokePath(Path::roundedRect(b.insetBy(1, 1), 2, 2));
    if (!string().empty()) {
        Rect selection = b.insetBy(3, 3);
        // Leaves the button's square free: bounds of 100 by 18 are inset to 94 by 12, and taking
        // off 18 leaves 76 for the text and its selection.
        selection.size.width -= b.height();
        context.setFillColor(SystemColor::selectedContentBackgroundColor());
        if (isAllSelected()) context.fillRect(selection);
        Attributes a{{TextAttribute::font, Font::systemFont(13)},
                     {TextAttribute::foregroundColor, isAllSelected() ? SystemColor::whiteColor() : SystemColor::textColor()}};
        drawTextInRect(context, AttributedString::fromUtf8(string(), a), selection, TextAlignment::center);
    }
    context.restoreGState();
}

// ---- The row views

void ShortcutGroupRowView::draw(GraphicsContext& context, Rect dirtyRect) {
    TableRowView::draw(context, dirtyRect);
    if (!drawsSeparator) return;
    const Rect b = bounds();
    context.saveGState();
    context.setFillColor(SystemColor::controlTextColor().withAlpha(0.2));
    context.fillRect({b.minX() + 4, b.minY(), b.width() - 8, 1});
    context.restoreGState();
}

void ShortcutCellView::draw(GraphicsContext& context, Rect dirtyRect) {
    // Painted before the base class draws, so that the fill lies beneath and not over what the
    // base class paints.
    if (drawsConflictBackground) {
        context.saveGState();
        context.setFillColor(SystemColor::selectedContentBackgroundColor().withAlpha(0.35));
        context.fillRoundedRect(bounds(), 2);
        context.restoreGState();
    }
    TableCellView::draw(context, dirtyRect);
}

// ---- The cell

std::shared_ptr<FieldEditor> ShortcutTextFieldCell::fieldEditorForView(View&) {
    // Gives every row the page's single editor. The text is selected in a later turn of the main
    // queue, because the editor only goes into use after this has returned it; the weak pointers
    // make the block harmless when the cell or the editor has gone by then.
    auto p = page.lock();
    if (!p) return nullptr;
    auto editor = p->shortcutTextFieldEditor();
    std::weak_ptr<ShortcutTextFieldCell> weak = std::static_pointer_cast<ShortcutTextFieldCell>(weak_from_this().lock());
    std::weak_ptr<ShortcutTextFieldEditor> weakEditor = editor;
    DispatchQueue::main()->async([weak, weakEditor] {
        if (weak.lock())
            if (auto e = weakEditor.lock()) e->selectAll();
    });
    return editor;
}

// Passes on whatever the cell holds, even when no key was pressed; commitShortcutEdit decides
// whether anything has to change.
void ShortcutTextFieldCell::didEndEditing(TextField& field) {
    auto p = page.lock();
    if (!p) return;
    // The row the field stands in now; its tag is the row it was configured for.
    const long row = p->outlineView ? p->outlineView->rowForView(field) : -1;
    p->commitShortcutEdit(row >= 0 ? row : field.tag(), shortcut);
}

// Draws from the shortcut and not from the string value. The modifiers end at the middle and the
// key starts one point after it, so the keys of all rows line up: in a frame 330 wide each half
// has 165.
void ShortcutTextFieldCell::drawWithFrame(GraphicsContext& context, Rect frame, View& controlView) {
    auto strings = shortcutDisplayStrings(shortcut.modifierFlags, shortcut.event);
    bool selectedRow = false;
    // The field's tag stands for its row here, so a stale tag would give the selected row's text
    // colour to the wrong row.
    if (auto p = page.lock(); p && p->outlineView) selectedRow = p->outlineView->selectedRow() == controlView.tag();
    Attributes a{{TextAttribute::font, font()},
                 {TextAttribute::foregroundColor,
                  selectedRow ? SystemColor::selectedMenuItemTextColor() : SystemColor::controlTextColor()}};
    const double half = frame.width() / 2;
    drawTextInRect(context, AttributedString::fromUtf8(strings.first, a), {frame.minX(), frame.minY(), half, frame.height()},
                   TextAlignment::right);
    drawTextInRect(context, AttributedString::fromUtf8(strings.second, a),
                   {frame.minX() + half + 1, frame.minY(), half, frame.height()}, TextAlignment::left);
}

// ---- The page

std::shared_ptr<KeyboardPageView> KeyboardPageView::make(UserDefaults& store) {
    // Builds the views only. The outline stays empty until awakeFromNib has read the menus, and
    // that needs the buttons, the outline and the label made here.
    auto page = std::make_shared<KeyboardPageView>(store);
    std::weak_ptr<KeyboardPageView> weak = page;
    // Wraps a body so that it runs only while the page exists. The page owns its actions, so they
    // must not hold it strongly.
    auto action = [weak](auto body) {
        return [weak, body](Object* sender) {
            if (auto p = weak.lock()) body(*p, sender);
        };
    };
    page->addAction("presetSelected:", action([](KeyboardPageView& p, Object*) { p.presetSelected(); }));
    page->addAction("categoryButtonClicked:", action([](KeyboardPageView& p, Object* s) {
                        p.categoryButtonClicked(dynamic_cast<Button*>(s));
                    }));
    page->addAction("modifierFlagButtonClicked:", action([](KeyboardPageView& p, Object* s) {
                        p.modifierFlagButtonClicked(dynamic_cast<Button*>(s));
                    }));
    page->addAction("shortcutInfoButtonClicked:", action([](KeyboardPageView& p, Object* s) {
                        auto* button = dynamic_cast<Button*>(s);
                        // The item is fetched before the click below, which switches the category
                        // and rebuilds the list, so the button's row number no longer holds
                        // afterwards. The item itself stays valid, as the subsets share it, and
                        // its new row is looked up. An item both in conflict and customized opens
                        // the conflicts; the row is negative when a filter hides the item.
                        auto item = button ? p.shortcutItem(button->tag()) : nullptr;
                        if (!item) return;
                        auto target = p.listContains(item, p.conflictsGroups_) ? p.conflictsButton : p.customizedButton;
                        target->performClick(nullptr);
                        if (const long row = p.outlineView->rowForItem(item); row >= 0) {
                            p.outlineView->selectRowIndexes(IndexSet::single(row), true);
                            p.outlineView->scrollRowToVisible(row);
                        }
                    }));

    const double width = PageBuilder::width;
    page->setFrame({0, 0, width, 520});
    auto presetLabel = TextField::labelWithString(preferencesText("Preset:"), {20, 20, 60, 18});
    page->addSubview(presetLabel);
    page->presetsPopUpButton = std::make_shared<PopUpButton>(Rect{84, 16, 200, 24});
    page->presetsPopUpButton->addItem(preferencesText("Preset.Default.V1"));
    // The tags 14 and 20 are what presetSelected maps back to preset names, so both places have to
    // change together.
    page->presetsPopUpButton->lastItem()->setTag(14);
    page->presetsPopUpButton->addItem(preferencesText("Preset.Default.V2"));
    page->presetsPopUpButton->lastItem()->setTag(20);
    page->presetsPopUpButton->setTarget(page);
    page->presetsPopUpButton->setAction("presetSelected:");
    page->presetsPopUpButton->setIdentifier(defaults::storedName(defaults::Key::shortcutPresetName));
    const std::string preset = store.string(defaults::storedName(defaults::Key::shortcutPresetName)).value_or("");
    page->presetsPopUpButton->selectItemWithTag(preset == "Default.V2" ? 20 : preset == "Default.V1" ? 14 : -1);
    // A preset name that matches neither entry leaves the button without a selection, where a
    // pop-up button would otherwise show its first item as if it were in force.
    if (preset != "Default.V2" && preset != "Default.V1") page->presetsPopUpButton->selectItemAt(-1);
    page->addSubview(page->presetsPopUpButton);
    page->keepCustomizedButton = Button::make(preferencesText("Keep customized shortcuts"), "", {300, 18, 260, 20});
    page->keepCustomizedButton->setButtonType(ButtonType::switchButton);
    page->keepCustomizedButton->setBordered(false);
    // The box starts as on each time the page is built, so choosing a preset clears the user's own
    // shortcuts only after it has been turned off.
    page->keepCustomizedButton->setState(1);
    page->addSubview(page->keepCustomizedButton);

    auto category = [&](const std::string& title, double x, const char* identifier) {
        auto b = Button::make(title, "categoryButtonClicked:", {x, 50, 150, 22});
        b->setButtonType(ButtonType::onOff);
        b->setTarget(page);
        b->setIdentifier(identifier);
        page->addSubview(b);
        return b;
    };
    page->allButton = category(preferencesText("All"), 20, "allButton");
    page->customizedButton = category(preferencesText("1Tl-db-VZu.title"), 174, "customizedButton");
    page->conflictsButton = category(preferencesText("2aA-pt-D57.title"), 328, "conflictsButton");
    double x = 500;
    // One filter per modifier key, titled with its name as the shortcuts write it ("Ctrl" of "Alt+Ctrl+Q"): the
    // title is what the filter looks for.
    for (uint64_t flag : {Shortcut::controlKey, Shortcut::optionKey, Shortcut::shiftKey, Shortcut::commandKey}) {
        // The name ends in "+", as in "Ctrl+", and the shortened title is later searched for in
        // the modifier names of each item. The last name of a shortcut is followed by "+" as well,
        // so the search does not depend on its place.
        std::string name = platform::modifierKeyNames(flag);
        name.pop_back();  // the "+"
        auto b = Button::make(name, "modifierFlagButtonClicked:", {x, 50, 44, 22});
        b->setButtonType(ButtonType::pushOnPushOff);
        b->setTarget(page);
        page->addSubview(b);
        page->modifierButtons.push_back(b);
        x += 46;
    }
    page->searchField = std::make_shared<SearchField>(Rect{20, 80, width - 40, 22});
    page->searchField->setSendsSearchStringImmediately(true);
    page->searchField->setIdentifier("shortcutSearchField");
    page->addSubview(page->searchField);

    auto scroll = std::make_shared<ScrollView>(Rect{20, 110, width - 40, 370});
    page->outlineView = std::make_shared<OutlineView>(Rect{0, 0, width - 40, 370});
    page->outlineView->addTableColumn(std::make_shared<TableColumn>("shortcut", width - 42));
    page->outlineView->setRowHeight(22);
    page->outlineView->setIdentifier(defaults::storedName(defaults::Key::userShortcuts));
    std::weak_ptr<KeyboardPageView> weakPage = page;
    page->outlineView->registerPrototype("group", [](const std::shared_ptr<ActionObject>&) {
        auto cell = std::make_shared<TableCellView>(Rect{0, 0, 700, 22});
        cell->textField = TextField::labelWithString("", {4, 2, 600, 18});
        cell->textField->setFont(Font::boldSystemFont(13));
        cell->addSubview(cell->textField);
        return cell;
    });
    // The prototype gets the page weakly because the page owns the outline, which owns the
    // prototype. The identifiers set here are the ones viewFor, retagRows and commitShortcutEdit
    // use to find the field and the button again.
    page->outlineView->registerPrototype("item", [weakPage](const std::shared_ptr<ActionObject>&) {
        auto cell = std::make_shared<ShortcutCellView>(Rect{0, 0, 700, 22});
        cell->setIdentifier("item");
        cell->textField = TextField::labelWithString("", {4, 2, 300, 18});
        cell->addSubview(cell->textField);
        auto fieldCell = std::make_shared<ShortcutTextFieldCell>();
        fieldCell->page = weakPage;
        // Wide enough for the longest names either side of its middle ("Super+Alt+Shift+Ctrl+" | "Backspace").
        auto field = std::make_shared<TextField>(Rect{310, 1, 330, 20}, fieldCell);
        field->setEditable(true);
        field->setIdentifier("shortcutTextField");
        cell->addSubview(field);
        auto info = std::make_shared<Button>(Rect{650, 1, 20, 20});
        info->setBordered(false);
        info->setIdentifier("infoButton");
        cell->addSubview(info);
        return cell;
    });
    page->outlineView->setOutlineDataSource(page);
    page->outlineView->setOutlineDelegate(page);
    scroll->setDocumentView(page->outlineView);
    page->addSubview(scroll);
    page->defaultLabel = TextField::labelWithString("", {20, 488, width - 40, 18});
    page->defaultLabel->setIdentifier("defaultLabel");
    page->addSubview(page->defaultLabel);
    return page;
}

KeyboardPageView::KeyboardPageView(UserDefaults& store) : PreferencePageView(PreferencesPage::keyboard), store_(store) {}

KeyboardPageView::~KeyboardPageView() {
    // The notification centre outlives the page, so each observer is taken out by the token kept
    // when it was added.
    for (auto& token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
}

// The menus are brought up to date first, because the rows are built from the items that stand in
// them at that moment. The groups are read before the first category is chosen, since choosing it
// filters and shows them.
void KeyboardPageView::awakeFromNib() {
    searchField->setDelegate(std::static_pointer_cast<KeyboardPageView>(shared_from_this()));
    if (auto menu = Application::shared()->mainMenu()) {
        menu->update();
        for (const auto& item : menu->items())
            if (item->submenu()) item->submenu()->update();
    }
    if (auto main = MainMenu::shared()) {
        if (auto video = main->videoMenu.lock()) {
            // The bits 512 for video and 4 for audio are the same ones the two observers below
            // pass on when the presets change.
            video->setNeedsUpdate(512);
            video->applyUpdates();
        }
        if (auto audio = main->audioMenu.lock()) {
            audio->setNeedsUpdate(4);
            audio->applyUpdates();
        }
    }
    std::weak_ptr<KeyboardPageView> weak = std::static_pointer_cast<KeyboardPageView>(weak_from_this().lock());
    tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        VideoEQPresetsDidChangeNotification, nullptr, [weak](const Notification&) {
            if (auto p = weak.lock()) p->reloadAfterPresetsChange("video", 512);
        }));
    tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        AudioEQPresetsDidChangeNotification, nullptr, [weak](const Notification&) {
            if (auto p = weak.lock()) p->reloadAfterPresetsChange("audio", 4);
        }));
    reloadShortcutGroups();
    categoryButtonClicked(allButton.get());
}

// The submenu is rebuilt before the groups, otherwise they would be read from the old preset
// items. Any name other than "video" means the audio menu.
void KeyboardPageView::reloadAfterPresetsChange(const std::string& menu, uint64_t mask) {
    if (auto main = MainMenu::shared()) {
        std::shared_ptr<MainMenuSubMenu> sub;
        if (menu == "video") sub = main->videoMenu.lock();
        else sub = main->audioMenu.lock();
        if (sub) {
            sub->setNeedsUpdate(mask);
            sub->applyUpdates();
        }
    }
    reloadShortcutGroups();
    refreshList();
}

// Builds new item objects, so items held from before are no longer found in any list. The preset
// and the stored shortcuts are read before the menus because they are looked up for each item.
// filteredGroups_ still holds the old groups when this returns; each caller goes on to
// refreshList, directly or through categoryButtonClicked.
void KeyboardPageView::reloadShortcutGroups() {
    std::vector<float> speeds;
    if (auto array = store_.array(defaults::storedName(defaults::Key::playSpeeds))) speeds = playSpeedsOf(*array);
    const std::string preset = store_.string(defaults::storedName(defaults::Key::shortcutPresetName)).value_or("");
    // A name that presetShortcuts rejects with an exception falls back to the default preset, so a
    // preset setting it does not know does not keep the page from opening.
    try {
        presetShortcuts_ = presetShortcuts(preset);
    } catch (const std::exception&) {
        presetShortcuts_ = presetShortcuts(kDefaultShortcutPreset);
    }
    shortcuts_ = defaults::shortcuts(store_);
    allGroups_.clear();
    if (auto menu = Application::shared()->mainMenu()) {
        for (size_t i = 0; i < menu->items().size(); ++i) {
            const auto& top = menu->items()[i];
            auto group = std::make_shared<ShortcutGroup>();
            // The first menu is the application's own, so its group takes the application's name
            // and not the menu title.
            group->title = i == 0 ? localized("Tavren") : top->title();
            if (top->submenu()) group->items = makeShortcutItems(*top->submenu(), "", shortcuts_, speeds, store_);
            allGroups_.push_back(std::move(group));
        }
    }
    updateCustomizedGroups();
    updateConflictsGroups();
}

// The preset comes before the key set in the menu itself, and the user's own shortcut is not asked
// at all. An empty result means that neither names the command.
std::optional<Shortcut> KeyboardPageView::defaultShortcut(const std::string& command) const {
    if (auto it = presetShortcuts_.find(command); it != presetShortcuts_.end()) return it->second;
    if (auto main = MainMenu::shared()) {
        const auto& nib = main->nibShortcuts();
        if (auto it = nib.find(command); it != nib.end()) return it->second;
    }
    return std::nullopt;
}

// Compares by address and not by command, so it only works with items made by the latest
// reloadShortcutGroups.
bool KeyboardPageView::listContains(const ShortcutItemPtr& item, const std::vector<ShortcutGroupPtr>& list) const {
    for (const auto& group : list)
        if (std::find(group->items.begin(), group->items.end(), item) != group->items.end()) return true;
    return false;
}

// Reads the stored dictionary, so a change has to be written before this is called. An item counts
// as customized when its command is a key there, and the number in the button's title is that of
// all groups, whatever filter is on.
void KeyboardPageView::updateCustomizedGroups() {
    const auto user = store_.dictionary(defaults::storedName(defaults::Key::userShortcuts)).value_or(PlistDictionary{});
    customizedGroups_.clear();
    size_t count = 0;
    for (const auto& group : allGroups_) {
        auto subset = std::make_shared<ShortcutGroup>(ShortcutGroup{group->title, {}});
        for (const auto& item : group->items)
            if (user.count(item->command)) subset->items.push_back(item);
        count += subset->items.size();
        if (!subset->items.empty()) customizedGroups_.push_back(std::move(subset));
    }
    if (customizedButton)
        customizedButton->setTitle(preferencesText("1Tl-db-VZu.title") + " (" + std::to_string(count) + ")");
}

void KeyboardPageView::updateConflictsGroups() {
    // The first pass collects the commands of each key, the second picks the items whose key has
    // more than one. Commands are kept as a set so that one command found in two menus does not
    // conflict with itself: "a:0" and "b:0" on one key give a size of 2 and list both, "a:0" twice
    // gives 1 and lists neither.
    std::map<std::pair<uint64_t, std::string>, std::set<std::string>> commandsByKey;
    for (const auto& group : allGroups_)
        for (const auto& item : group->items)
            if (shortcutHasKey(item->shortcut))
                commandsByKey[{item->shortcut.modifierFlags, item->shortcut.event.keyEquivalent}].insert(item->command);
    conflictsGroups_.clear();
    size_t count = 0;
    for (const auto& group : allGroups_) {
        auto subset = std::make_shared<ShortcutGroup>(ShortcutGroup{group->title, {}});
        for (const auto& item : group->items) {
            if (!shortcutHasKey(item->shortcut)) continue;
            if (commandsByKey[{item->shortcut.modifierFlags, item->shortcut.event.keyEquivalent}].size() > 1)
                subset->items.push_back(item);
        }
        count += subset->items.size();
        if (!subset->items.empty()) conflictsGroups_.push_back(std::move(subset));
    }
    if (conflictsButton)
        conflictsButton->setTitle(preferencesText("2aA-pt-D57.title") + " (" + std::to_string(count) + ")");
}

void KeyboardPageView::updateFilteredGroups() {
    const auto& source = allButton->state() ? allGroups_ : customizedButton->state() ? customizedGroups_ : conflictsGroups_;
    // Without a filter the groups are taken as they are, so a group that has no items keeps its
    // heading; with a filter such groups are dropped.
    if (modifierFilters_.empty() && stringFilters_.empty()) {
        filteredGroups_ = source;
        return;
    }
    filteredGroups_.clear();
    for (const auto& group : source) {
        auto subset = std::make_shared<ShortcutGroup>(ShortcutGroup{group->title, {}});
        for (const auto& item : group->items) {
            // An item must have all chosen modifiers but only one of the typed words, in its title
            // or in its key. With Ctrl on and "mute play" typed, every Ctrl shortcut whose title
            // or key holds either word is shown.
            bool pass = true;
            for (const auto& modifier : modifierFilters_)
                pass = pass && containsFolded(item->shortcutStrings.first, modifier);
            if (pass && !stringFilters_.empty()) {
                bool any = false;
                for (const auto& word : stringFilters_)
                    any = any || containsFolded(item->title, word) || containsFolded(item->shortcutStrings.second, word);
                pass = any;
            }
            if (pass) subset->items.push_back(item);
        }
        if (!subset->items.empty()) filteredGroups_.push_back(std::move(subset));
    }
}

// The outline is reloaded right after the list changes: groupOf no longer knows the old groups,
// and one still shown would be taken for an item. The groups are opened again after the reload,
// and the label is emptied because it described the selection in the old list.
void KeyboardPageView::refreshList() {
    updateFilteredGroups();
    outlineView->reloadData();
    outlineView->expandItem(nullptr, true);
    defaultLabel->setStringValue("");
}

void KeyboardPageView::presetSelected() {
    const long tag = presetsPopUpButton->selectedTag();
    if (tag != 14 && tag != 20) return;
    store_.set(defaults::storedName(defaults::Key::shortcutPresetName), PlistValue(tag == 20 ? "Default.V2" : "Default.V1"));
    // The name and the clearing are both written to the store before the reload, which reads the
    // shortcuts from there.
    if (!keepCustomizedButton->state()) defaults::setUserShortcuts(store_, {});
    reloadShortcutGroups();
    refreshList();
}

void KeyboardPageView::categoryButtonClicked(Button* sender) {
    // Exactly the clicked button is turned on, whatever state the click gave it, so a second click
    // on the chosen category cannot turn it off. updateFilteredGroups picks its source from these
    // states.
    for (auto* b : {allButton.get(), customizedButton.get(), conflictsButton.get()}) b->setState(b == sender ? 1 : 0);
    refreshList();
}

void KeyboardPageView::modifierFlagButtonClicked(Button* sender) {
    if (!sender) return;
    if (sender->state()) modifierFilters_.insert(sender->title());
    else modifierFilters_.erase(sender->title());
    refreshList();
}

void KeyboardPageView::controlTextDidChange(TextField& field) {
    stringFilters_.clear();
    std::string word;
    // While the user types, the text is still in the field editor, so the field's own value would
    // lag behind.
    const std::string text = field.isEditing() ? field.editedText() : field.stringValue();
    // The space added at the end closes the last word, which would otherwise be lost. Runs of
    // blanks give no empty words: "play  speed" becomes "play" and "speed".
    for (char c : text + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) stringFilters_.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    refreshList();
}

// An outline item is an untyped pointer, so the address is the only thing that tells a group from
// a shortcut item. The null item, which stands for the root, is in no group and gives null.
ShortcutGroupPtr KeyboardPageView::groupOf(const OutlineItem& item) const {
    for (const auto& group : filteredGroups_)
        if (group.get() == item.get()) return group;
    return nullptr;
}

long KeyboardPageView::numberOfChildren(OutlineView&, const OutlineItem& item) {
    if (!item) return static_cast<long>(filteredGroups_.size());
    auto group = groupOf(item);
    return group ? static_cast<long>(group->items.size()) : 0;
}

OutlineItem KeyboardPageView::child(OutlineView&, long index, const OutlineItem& item) {
    if (index < 0) return nullptr;
    if (!item) return index < static_cast<long>(filteredGroups_.size()) ? filteredGroups_[static_cast<size_t>(index)] : nullptr;
    auto group = groupOf(item);
    if (!group || index >= static_cast<long>(group->items.size())) return nullptr;
    return group->items[static_cast<size_t>(index)];
}

bool KeyboardPageView::isItemExpandable(OutlineView&, const OutlineItem& item) { return groupOf(item) != nullptr; }

// Ruling out the groups is what makes the cast below valid. Rows out of range and headings give
// null, which callers use to pass over them.
ShortcutItemPtr KeyboardPageView::shortcutItem(long row) const {
    if (!outlineView) return nullptr;
    auto item = outlineView->itemAtRow(row);
    if (!item || groupOf(item)) return nullptr;
    return std::static_pointer_cast<ShortcutItem>(item);
}

bool KeyboardPageView::shouldSelectItem(OutlineView&, const OutlineItem& item) { return item && !groupOf(item); }

std::shared_ptr<TableRowView> KeyboardPageView::rowViewFor(OutlineView& outline, const OutlineItem& item) {
    if (!groupOf(item)) return std::make_shared<TableRowView>();
    auto row = std::make_shared<ShortcutGroupRowView>();
    row->drawsSeparator = outline.rowForItem(item) != 0;
    return row;
}

// Brings views that already exist in step with the row they stand in now. The field's tag decides
// its text colour and the info button's tag names the item it opens, so both would point to
// another row after rows have moved.
void KeyboardPageView::retagRows() {
    outlineView->enumerateAvailableRowViews([this](TableRowView& rowView, long row) {
        auto item = shortcutItem(row);
        auto cell = rowView.viewAtColumn(0);
        if (auto groupRow = dynamic_cast<ShortcutGroupRowView*>(&rowView)) {
            groupRow->drawsSeparator = row != 0;
            groupRow->setNeedsDisplay(true);
        }
        if (!item || !cell) return;
        if (auto field = std::dynamic_pointer_cast<TextField>(cell->viewWithIdentifier("shortcutTextField"))) {
            field->setTag(row);
            field->setNeedsDisplay(true);
        }
        if (auto info = std::dynamic_pointer_cast<Button>(cell->viewWithIdentifier("infoButton")))
            configureInfoButton(*info, item, row);
    });
}

void KeyboardPageView::configureInfoButton(Button& button, const ShortcutItemPtr& item, long row) {
    button.setTarget(std::static_pointer_cast<KeyboardPageView>(shared_from_this()));
    button.setTag(row);
    // A conflict takes precedence over a customization in both the sign shown and the list the
    // click opens. An item in neither list has its action and title cleared as well as being
    // hidden, so nothing is left from an earlier item.
    if (listContains(item, conflictsGroups_) || listContains(item, customizedGroups_)) {
        button.setAction("shortcutInfoButtonClicked:");
        button.setTitle(listContains(item, conflictsGroups_) ? "⚠" : "●");
        button.setHidden(false);
    } else {
        button.setAction("");
        button.setTitle("");
        button.setHidden(true);
    }
}

std::shared_ptr<View> KeyboardPageView::viewFor(OutlineView& outline, TableColumn*, const OutlineItem& outlineItem) {
    if (auto group = groupOf(outlineItem)) {
        auto cell = std::dynamic_pointer_cast<TableCellView>(outline.makeView("group", nullptr));
        if (cell && cell->textField) cell->textField->setStringValue(group->title);
        return cell;
    }
    if (!outlineItem) return nullptr;
    auto item = std::static_pointer_cast<ShortcutItem>(outlineItem);
    const long row = outline.rowForItem(outlineItem);
    auto cell = std::dynamic_pointer_cast<TableCellView>(outline.makeView("item", nullptr));
    if (!cell) return nullptr;
    if (cell->textField) cell->textField->setStringValue(item->title);
    if (auto field = std::dynamic_pointer_cast<TextField>(cell->viewWithIdentifier("shortcutTextField"))) {
        if (auto fieldCell = std::dynamic_pointer_cast<ShortcutTextFieldCell>(field->cell())) {
            // The cell works on its own copy, which recording a key changes; the item keeps its
            // old shortcut until commitShortcutEdit compares the two.
            fieldCell->shortcut = item->shortcut;
            fieldCell->setStringValue(item->shortcutStrings.first + item->shortcutStrings.second);
        }
        field->setTag(row);
        field->setNeedsDisplay(true);
    }
    if (auto info = std::dynamic_pointer_cast<Button>(cell->viewWithIdentifier("infoButton")))
        configureInfoButton(*info, item, row);
    if (auto shortcutCell = std::dynamic_pointer_cast<ShortcutCellView>(cell)) {
        // Starts without the highlight, which updateConflictBackgrounds sets on the cells present
        // when the selection changes.
        shortcutCell->drawsConflictBackground = false;
        shortcutCell->setNeedsDisplay(true);
    }
    return cell;
}

void KeyboardPageView::updateDefaultLabel() {
    auto item = shortcutItem(outlineView->selectedRow());
    std::string text = localized("State > None");
    if (item) {
        if (auto d = defaultShortcut(item->command)) {
            auto strings = shortcutDisplayStrings(d->modifierFlags, d->event);
            // A default that displays as nothing is shown as none, just like a command without a
            // default.
            if (!(strings.first + strings.second).empty()) text = strings.first + strings.second;
        }
    }
    if (outlineView->selectedRow() < 0) {
        defaultLabel->setStringValue("");
        return;
    }
    defaultLabel->setStringValue(preferencesText("Default shortcut:") + "  " + text);
}

void KeyboardPageView::outlineViewSelectionDidChange(OutlineView&) {
    auto item = shortcutItem(outlineView->selectedRow());
    // Without a conflict an empty value is passed, which removes the highlight from the rows
    // marked for the previous selection.
    updateConflictBackgrounds(item && listContains(item, conflictsGroups_) ? std::optional<Shortcut>(item->shortcut)
                                                                           : std::nullopt);
    updateDefaultLabel();
}

void KeyboardPageView::updateConflictBackgrounds(const std::optional<Shortcut>& shortcut) {
    const long selected = outlineView->selectedRow();
    for (long row = 0; row < outlineView->numberOfRows(); ++row) {
        auto item = shortcutItem(row);
        if (!item) continue;
        auto cell = std::dynamic_pointer_cast<ShortcutCellView>(outlineView->viewAt(0, row, false));
        if (!cell) continue;
        // Marks the other rows that share the selected item's shortcut, leaving out the selected
        // one, which has its own selection colour. Rows that have no cell at the moment are passed
        // over.
        cell->drawsConflictBackground = shortcut && row != selected && item->shortcut == *shortcut;
        cell->setNeedsDisplay(true);
    }
}

const std::shared_ptr<ShortcutTextFieldEditor>& KeyboardPageView::shortcutTextFieldEditor() {
    if (!editor_) editor_ = ShortcutTextFieldEditor::make();
    return editor_;
}

void KeyboardPageView::commitShortcutEdit(long row, const Shortcut& recorded) {
    // The field's own row: a click that ended the edit may already have moved the selection elsewhere.
    auto item = shortcutItem(row);
    if (!item) return;
    // Neither the old nor the new shortcut has a key, so there is nothing to store.
    if (recorded == item->shortcut && !shortcutHasKey(recorded)) return;
    auto user = defaults::userShortcuts(store_);
    if (shortcutHasKey(recorded)) {
        auto d = defaultShortcut(item->command);
        // Recording the default again removes the user's entry, so the item stops counting as
        // customized and follows the preset when that changes.
        if (d && *d == recorded) user.erase(item->command);
        else user[item->command] = recorded;
    } else {
        user.erase(item->command);
    }
    // The order matters: updateCustomizedGroups reads the store and updateConflictsGroups reads
    // the items, so both have to hold the new shortcut first.
    defaults::setUserShortcuts(store_, user);
    item->setShortcut(recorded);
    updateCustomizedGroups();
    updateConflictsGroups();
    // The list itself is not filtered or reloaded, so the edited row stays where it is even if it
    // no longer fits the category. Other rows may have entered or left a conflict, so the buttons
    // of all rows with a cell are set again.
    for (long r = 0; r < outlineView->numberOfRows(); ++r) {
        auto it = shortcutItem(r);
        if (!it) continue;
        auto cell = outlineView->viewAt(0, r, false);
        if (!cell) continue;
        if (auto info = std::dynamic_pointer_cast<Button>(cell->viewWithIdentifier("infoButton")))
            configureInfoButton(*info, it, r);
    }
    // Called by hand because the selection has not changed but the conflicts may have, and the
    // highlights and the default label depend on both.
    outlineViewSelectionDidChange(*outlineView);
}

}  // namespace tavren
