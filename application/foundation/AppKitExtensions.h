#pragma once
// Small extensions of the responder, view, window, control, menu, image, table and dragging classes that the player
// window, the panels, the menus and the inspector share: the active look of controls, fading views, the theme of a
// view, menu validation and shortcuts, pop-up menus under a control, what a drag carries, tinted images, text
// drawing with a deepened shadow and an outline, and a few shared constants.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/foundation/AppEnums.h"
#include "application/foundation/Shortcut.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/GraphicsContext.h"

namespace tavren {

// What a drag carries (bits).
struct DraggingItemType {
    uint64_t rawValue = 0;
    static constexpr uint64_t video = 1;
    static constexpr uint64_t audio = 2;
    static constexpr uint64_t subtitle = 4;
    static constexpr uint64_t folder = 8;
    static constexpr uint64_t remoteURL = 16;
    static constexpr uint64_t rows = 32;
    bool contains(uint64_t bits) const { return (rawValue & bits) == bits; }
    friend bool operator==(const DraggingItemType&, const DraggingItemType&) = default;
};

// Shared constants.
int floatingWindowLevel();
int normalWindowLevel();
int desktopWindowLevel();
const std::string& goLeftImageName();
const std::string& goRightImageName();
const platform::PasteboardType& indexesPasteboardType();  // "public.indexes"
const platform::Color& faintShadeColor();                 // black at alpha 0.05
inline constexpr const char* shadowDepthAttribute = "shadowDepth";

// ---- Responders, activity and theme

// True only when the application is active, the view is in a window, that window is the key window and it has no
// attached sheet.
bool isActive(const platform::View& control);
// The theme of a view: its own appearance's (dark for the dark and vibrant-dark names), else the system's.
Theme appearanceTheme(const platform::View& view);

// ---- Fading

// Only when hidden: alpha 0, shown, then the alpha animated to 1 over the duration.
void fadeIn(platform::View& view, double duration);
// Only when visible: the alpha animated to 0; the view is hidden when the group completes.
void fadeOut(platform::View& view, double duration);

// ---- Menus

// With a document, each item (and each item of every submenu) is enabled exactly when the document and then the
// window validate it; an item without an action is disabled, unless it opens a submenu (it keeps its enabling then);
// without a document nothing changes.
void validateItems(platform::Window& playerWindow, platform::Menu& menu);
// Depth first, in item order: the first non-separator item with this key equivalent and exactly this modifier mask.
platform::MenuItemPtr itemWithKeyEquivalent(const std::string& key, uint64_t modifierMask, const platform::Menu& menu);
// "<selector><tag>" → shortcut of every action item, separators skipped, submenus walked.
using ShortcutTable = std::map<std::string, Shortcut>;
void collectShortcuts(ShortcutTable& table, const platform::Menu& menu);
// Gives every action item the table's shortcut, or no key equivalent and no modifiers when the table has none; the
// item whose key becomes a single space is remembered as the space-key item.
void applyShortcuts(const ShortcutTable& table, platform::Menu& menu);
// The menu item whose key equivalent is a single space (held weakly), for routing the space bar.
std::shared_ptr<platform::MenuItem> spaceKeyMenuItem();
void setSpaceKeyMenuItem(const std::shared_ptr<platform::MenuItem>& item);
// The key of an item in a shortcut table.
std::string shortcutKey(const platform::MenuItem& item);

// A window that marks itself while one of its pop-up menus is open (the player window implements it).
class PopUpMenuVisibility {
public:
    virtual ~PopUpMenuVisibility() = default;
    virtual void setPopupMenuVisible(bool visible) = 0;
};

// Shows the menu as a pop-up (or pull-down, which gains a leading separator that stands for its title) under the
// frame of the view, with automatic enabling off; returns when it closes. Sends modifierFlagsChanged to the
// application afterwards.
void popUp(platform::Menu& menu, const std::shared_ptr<platform::View>& view, bool pullsDown, platform::Rect frame);

// ---- Dragging

DraggingItemType draggedKinds(const platform::DraggingInfo& info);
std::vector<std::string> draggedURLs(const platform::DraggingInfo& info);
std::optional<platform::IndexSet> draggedRowIndexes(const platform::DraggingInfo& info);
// The keyed archive of an index set that "public.indexes" items carry, and its strict reading (index sets only).
platform::Data archiveIndexSet(const platform::IndexSet& indexes);
std::optional<platform::IndexSet> unarchiveIndexSet(const platform::Data& data);

// ---- Images

// The image named name + suffix, else name + "_10" + suffix, as a new image; nothing when neither exists.
std::optional<platform::Image> makeImage(const std::string& name, const std::string& suffix);
// Draws into the current graphics context: the image (with the shadow) then the tint over its opaque pixels, or
// the image plainly without a tint. Always true, so that it can serve as an image's drawing handler.
bool drawTinted(const platform::Image& image, const std::optional<platform::Color>& tint,
                const std::optional<platform::Shadow>& shadow, platform::Rect rect);
// No image of that name clears the button's image; no tint sets the named image as a template; a tint draws it in
// that colour.
void setTintedImage(platform::Button& button, const std::string& name, const std::optional<platform::Color>& tint);

// ---- Text drawing

// Draws a string into the current context with the attributes at an opacity: the shadow drawn as many times as
// "shadowDepth" says, centred vertically when the paragraph alignment is not natural, and a filled second pass
// without shadow when a stroke width is set.
void drawText(const std::string& text, platform::Rect rect, const platform::Attributes& attributes, double alpha);

// ---- Layout and tables

// Hides the view at width 0 (shows it otherwise) and sets its "width" constraint, through the animator if asked.
void setWidthConstraint(platform::View& view, double width, bool animated);
// Reloads the table and selects the rows selected before again (scrolling the first into view).
void reloadDataKeepingSelection(platform::TableView& table);
// The uniform type identifiers of file extensions; unknown extensions are dropped, the order is kept.
// The uniform types of file extensions (any case), in order; extensions without a known type are dropped. Every
// extension of the media table (mediaTypesByExtension) has one.
std::vector<std::string> contentTypes(const std::vector<std::string>& extensions);

// ---- Error alerts

// An error that says what the user can do about it.
class RecoverableError : public std::runtime_error {
public:
    RecoverableError(const std::string& description, std::string recoverySuggestion)
        : std::runtime_error(description), recoverySuggestion_(std::move(recoverySuggestion)) {}
    const std::string& recoverySuggestion() const { return recoverySuggestion_; }

private:
    std::string recoverySuggestion_;
};

struct ErrorAlertTexts {
    std::string message;
    std::optional<std::string> information;
};
// The texts of an error's alert: a media error's localized title and no information; any other error's own
// description, with its recovery suggestion as the information when it has one.
ErrorAlertTexts errorAlertTexts(const std::exception_ptr& error);

// The one-button alert ("OK") with the message and the information (empty when none). With a window it runs as a
// sheet on that window, which its window controller first shows when it is not visible; without one it runs
// application-modally. The completion, when given, runs once the alert has ended, whichever way it was answered.
void showAlert(const std::string& message, const std::optional<std::string>& information = std::nullopt,
               const std::shared_ptr<platform::Window>& window = nullptr, std::function<void()> completion = nullptr);
// showAlert with the texts errorAlertTexts gives for the error.
void showErrorAlert(const std::exception_ptr& error, const std::shared_ptr<platform::Window>& window = nullptr,
                    std::function<void()> completion = nullptr);

// The tag of an action's sender: a menu, toolbar or control item's tag, else a view's; nothing for any other sender
// or none. Action handlers read the value of the item that sent them with it.
std::optional<long> senderTag(platform::Object* sender);

// The display name of a speech voice: the name among the voice's attributes ("VoiceName"), or the identifier itself
// when the attributes have no name.
std::string voiceDisplayName(const std::string& voiceIdentifier, const std::map<std::string, std::string>& attributes);

}  // namespace tavren
