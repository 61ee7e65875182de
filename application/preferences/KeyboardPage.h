#pragma once
// The keyboard page: every main-menu command with its shortcut, grouped by top-level menu (the catalogue, read from
// the main menu when the page wakes, on a preset choice and when the filter or equaliser presets change); the preset
// choice, with or without the user's own shortcuts kept; the all / customized / conflicts lists; filters by modifier
// keys and search words; the selected command's default shortcut; and the recorder: a row's shortcut field edits
// through the page's field editor, which takes every key press (the application routes key-downs to it) and turns it
// into a shortcut, stored as an override in "Tavren_userShortcuts" when the field ends editing.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/foundation/Shortcut.h"
#include "application/preferences/PreferencePage.h"
#include "platform/appkit/FieldEditor.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/OutlineView.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

// The display of a shortcut, as the menus show key equivalents: the modifier keys' names ("Super+Alt+Shift+Ctrl+")
// and the key's name (a special key's word, else the key upper-cased; a single upper-case letter adds Shift). A
// key-less Ctrl alone shows nothing.
std::pair<std::string, std::string> shortcutDisplayStrings(uint64_t modifierFlags, const Shortcut::Event& event);

struct ShortcutItem {
    std::string title;
    std::string command;  // selector with its colon, then the tag in decimal
    Shortcut shortcut;
    bool isAlternate = false;
    std::pair<std::string, std::string> shortcutStrings;
    void setShortcut(const Shortcut& s) {
        shortcut = s;
        shortcutStrings = shortcutDisplayStrings(s.modifierFlags, s.event);
    }
};
using ShortcutItemPtr = std::shared_ptr<ShortcutItem>;

struct ShortcutGroup {
    std::string title;
    std::vector<ShortcutItemPtr> items;
};
// Groups are shared like items: the outline view tells its rows apart by the objects they show.
using ShortcutGroupPtr = std::shared_ptr<ShortcutGroup>;

// Whether a shortcut has a key (mouse and gesture events, and the empty key, have none).
bool shortcutHasKey(const Shortcut& shortcut);

// The catalogue of a menu tree (the algorithm the page builds its groups with), for the effective table and the
// play speeds.
std::vector<ShortcutItemPtr> makeShortcutItems(const platform::Menu& menu, const std::string& prefix,
                                               const std::map<std::string, Shortcut>& shortcuts,
                                               const std::vector<float>& playSpeeds, platform::UserDefaults& store);
const std::set<std::string>& excludedShortcutActions();

class ShortcutTextFieldCell;

// The recorder: one per page, shared by every row.
class ShortcutTextFieldEditor : public platform::FieldEditor {
public:
    static std::shared_ptr<ShortcutTextFieldEditor> make();
    std::string className() const override { return "ShortcutTextFieldEditor"; }
    bool recordsKeys() const override { return true; }
    // Records one key press: the key's unmodified key equivalent with the ⇧⌃⌥⌘ part of the flags.
    void recordKey(uint64_t modifierFlags, uint16_t keyCode) override;
    void removeButtonClicked();
    const std::shared_ptr<platform::Button>& removeButton() const { return removeButton_; }
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;

private:
    std::shared_ptr<ShortcutTextFieldCell> editedCell() const;
    std::shared_ptr<platform::Button> removeButton_;
};

class KeyboardPageView;

// The row of a group: a separator line above every group but the first.
class ShortcutGroupRowView : public platform::TableRowView {
public:
    using TableRowView::TableRowView;
    std::string className() const override { return "ShortcutGroupRowView"; }
    bool drawsSeparator = false;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

// The view of one command's row: its title, its shortcut field and its info button; marked when its shortcut
// collides with the selected row's.
class ShortcutCellView : public platform::TableCellView {
public:
    using TableCellView::TableCellView;
    std::string className() const override { return "ShortcutCellView"; }
    bool drawsConflictBackground = false;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

// The cell of a row's shortcut field: holds the shortcut being edited and draws it; hands out the page's editor in
// the preferences window; ending the edit commits the field's row.
class ShortcutTextFieldCell : public platform::TextFieldCell {
public:
    std::string className() const override { return "ShortcutTextFieldCell"; }
    Shortcut shortcut;
    std::weak_ptr<KeyboardPageView> page;
    std::shared_ptr<platform::FieldEditor> fieldEditorForView(platform::View& controlView) override;
    void didEndEditing(platform::TextField& field) override;
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
};

class KeyboardPageView : public PreferencePageView, public platform::OutlineViewDataSource,
                         public platform::OutlineViewDelegate, public platform::TextFieldDelegate {
public:
    static std::shared_ptr<KeyboardPageView> make(platform::UserDefaults& store);
    explicit KeyboardPageView(platform::UserDefaults& store);
    ~KeyboardPageView() override;
    std::string className() const override { return "KeyboardPageView"; }
    void awakeFromNib() override;

    // Outlets.
    std::shared_ptr<platform::PopUpButton> presetsPopUpButton;
    std::shared_ptr<platform::Button> keepCustomizedButton, allButton, customizedButton, conflictsButton;
    std::vector<std::shared_ptr<platform::Button>> modifierButtons;
    std::shared_ptr<platform::SearchField> searchField;
    std::shared_ptr<platform::OutlineView> outlineView;
    std::shared_ptr<platform::TextField> defaultLabel;

    // The catalogue and its lists.
    const std::vector<ShortcutGroupPtr>& allGroups() const { return allGroups_; }
    const std::vector<ShortcutGroupPtr>& customizedGroups() const { return customizedGroups_; }
    const std::vector<ShortcutGroupPtr>& conflictsGroups() const { return conflictsGroups_; }
    const std::vector<ShortcutGroupPtr>& filteredGroups() const { return filteredGroups_; }
    void reloadShortcutGroups();
    std::optional<Shortcut> defaultShortcut(const std::string& command) const;

    // Actions.
    void presetSelected();
    void categoryButtonClicked(platform::Button* sender);
    void modifierFlagButtonClicked(platform::Button* sender);
    void controlTextDidChange(platform::TextField& field) override;

    // The outline: the filtered groups at the top level, each with its items; only items can be selected.
    long numberOfChildren(platform::OutlineView&, const platform::OutlineItem& item) override;
    platform::OutlineItem child(platform::OutlineView&, long index, const platform::OutlineItem& item) override;
    bool isItemExpandable(platform::OutlineView&, const platform::OutlineItem& item) override;
    std::shared_ptr<platform::View> viewFor(platform::OutlineView&, platform::TableColumn*, const platform::OutlineItem& item) override;
    std::shared_ptr<platform::TableRowView> rowViewFor(platform::OutlineView&, const platform::OutlineItem& item) override;
    bool shouldSelectItem(platform::OutlineView&, const platform::OutlineItem& item) override;
    void outlineViewSelectionDidChange(platform::OutlineView&) override;
    void itemDidExpand(platform::OutlineView&, const platform::OutlineItem&) override { retagRows(); }
    void itemDidCollapse(platform::OutlineView&, const platform::OutlineItem&) override { retagRows(); }
    // The item at a row of the outline, or nothing for a group's row or past the last row.
    ShortcutItemPtr shortcutItem(long row) const;
    // Marks the rows (with views) other than the selected one whose shortcut equals the given one.
    void updateConflictBackgrounds(const std::optional<Shortcut>& shortcut);

    // The field editor every row records with (made on first use).
    const std::shared_ptr<ShortcutTextFieldEditor>& shortcutTextFieldEditor();
    // Stores what the row's field recorded (the row of the field that ended editing, never the moved selection).
    void commitShortcutEdit(long row, const Shortcut& recorded);

private:
    void refreshList();
    void updateFilteredGroups();
    void updateCustomizedGroups();
    void updateConflictsGroups();
    void updateDefaultLabel();
    bool listContains(const ShortcutItemPtr& item, const std::vector<ShortcutGroupPtr>& list) const;
    ShortcutGroupPtr groupOf(const platform::OutlineItem& item) const;
    // Rows move when a group expands or collapses: the fields and info buttons of the rows shown learn their new rows.
    void retagRows();
    void configureInfoButton(platform::Button& button, const ShortcutItemPtr& item, long row);
    void reloadAfterPresetsChange(const std::string& menu, uint64_t mask);

    platform::UserDefaults& store_;
    std::shared_ptr<ShortcutTextFieldEditor> editor_;
    std::map<std::string, Shortcut> presetShortcuts_, shortcuts_;
    std::vector<ShortcutGroupPtr> allGroups_, customizedGroups_, conflictsGroups_, filteredGroups_;
    std::set<std::string> modifierFilters_, stringFilters_;
    std::vector<platform::NotificationToken> tokens_;
};

}  // namespace tavren
