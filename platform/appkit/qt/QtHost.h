#pragma once
// The Qt Widgets host of the object model: one native top-level window per Window, painting the view tree through
// the drawing layer, Qt input turned into our events, the main dispatch queue pumped from the Qt event loop, menus
// shown with QMenu (no Qt shortcut is registered: key equivalents are matched by the model), alerts and file panels
// with Qt dialogs, text editing through a line edit over the field being edited.
//
// No Qt type appears here, so the application's entry point can start the host without including Qt.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace platform {

class Window;
class MenuItem;

struct QtHostOptions {
    // Mirror the application's main menu into a menu bar on each titled window.
    bool mirrorMainMenu = true;
};

class QtHost {
public:
    // Creates the Qt application (once per process) and installs the host into the object model: window hosts,
    // menu and panel presenters, screens, the event loop, the main-queue wake-up, the desktop appearance, the cursor,
    // the clipboard and the text-editing overlay. Safe to call again (later calls do nothing).
    static void start(int& argc, char** argv, QtHostOptions options = {});
    // Makes the Qt application with widgets now, before anything draws text (which would otherwise make a plain GUI
    // application on which no window can be made). The arguments must outlive the application. Safe to call again.
    static void createApplication(int& argc, char** argv);
    static bool isStarted();
    // Processes pending Qt events and main-queue blocks once (tests).
    static void processEvents();
    // Paints the window as the host paints it on screen, at the screen's scale.
    static Image renderWindow(Window& window);
    // What the native window shows now (its canvas grabbed through Qt's painting); an invalid image without one.
    static Image grabWindow(Window& window);
    // The menu titles of the menu bars the native window shows now (its own bar, the full-screen bar and the bar on
    // demand, in that order); empty when it shows none.
    static std::vector<std::string> shownMenuBarTitles(const Window& window);
    // A mouse click (press and release) at a point of the window (its base coordinates, y-up), sent through the
    // native window's Qt event handling.
    static void sendNativeClick(Window& window, Point pointInWindow, int clickCount = 1);
    // A touchpad gesture through the native window, as Qt delivers one: begin, one update of each value (a pinch's
    // magnification; a rotation in Qt's degrees, clockwise), end. A smart zoom (two-finger double tap) has no
    // value and no begin or end.
    enum class Gesture { pinch, rotation, smartZoom };
    static void sendNativeGesture(Window& window, Point pointInWindow, Gesture gesture, const std::vector<double>& values);
    // Media keys pressed or released while one of our windows has the focus go to this handler first; when it
    // returns true the key goes no further. (With the focus elsewhere the desktop has them.)
    enum class MediaKey { volumeUp, volumeDown, mute, play, pause, playPause, stop, next, previous, menu };
    static void setMediaKeyHandler(std::function<bool(MediaKey key, bool pressed)> handler);
    // A media key's press or release through the native window (Qt's key of it).
    static void sendNativeMediaKey(Window& window, MediaKey key, bool pressed);
    // A key press and release through the native window.
    static void sendNativeKey(Window& window, int qtKey, const std::string& text, bool ctrl = false, bool shift = false,
                              bool alt = false);
    // A key held down as X11 reports it: the press, then a release and a press marked auto-repeat for every repeat,
    // then the release.
    static void sendNativeHeldKey(Window& window, int qtKey, const std::string& text, int repeats);
    // The file panel running now, as the user sees it: the folder it shows, whether that folder's entries are listed,
    // and for each column of the list its width and the width its title and contents ask for. Nothing when no file
    // panel runs.
    // Also its message (the words above its list), the title of its accept button, whether it lists hidden files
    // and lets the user make folders, and where it stands on the screen (its frame, in pixels with y down from the
    // top-left).
    struct ShownFilePanel {
        std::string folder;
        bool listRead = false;
        std::vector<int> columnWidths, columnContentWidths;
        std::string message;
        std::string acceptTitle;
        bool showsHiddenFiles = false, canCreateFolders = true;
        int x = 0, y = 0, width = 0, height = 0;
    };
    static std::optional<ShownFilePanel> shownFilePanel();
    // Cancels the file panel running now (as its Cancel button does).
    static void cancelShownFilePanel();
    // The pop-up menu open now (the innermost one): its rectangle on the screen and each shown item's rectangle in
    // the menu, in pixels with y down from the top-left; whether each item is drawn enabled. Nothing when no menu is
    // open. `closeShownMenu` closes it as Escape does.
    struct ShownMenuItem {
        const MenuItem* item = nullptr;
        int x = 0, y = 0, width = 0, height = 0;
        bool enabled = true;
    };
    struct ShownMenu {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<ShownMenuItem> items;
    };
    static std::optional<ShownMenu> shownMenu();
    static void closeShownMenu();
    // Selects a file or folder in the file panel running now and presses its accept button; false without a panel.
    static bool chooseInShownFilePanel(const std::string& path);
    // The object name of a file panel's message label.
    static constexpr const char* filePanelMessageName = "tavrenPanelMessage";
};

}  // namespace platform
