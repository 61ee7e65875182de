#pragma once
// Private to the Qt host.
#include <QLineEdit>
#include <QImage>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

class QNativeGestureEvent;

#include <memory>

#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/foundation/Observable.h"

namespace platform::qthost {

const QtHostOptions& options();
// The media-key handler, if one is set; true when it took the key.
bool handleMediaKey(int qtKey, bool pressed);
int qtKeyOfMediaKey(QtHost::MediaKey key);

// The pointer's shape the model asks for (hidden: blank).
Qt::CursorShape modelCursorShape();

// Screen geometry: our coordinates are y-up from the primary screen's bottom-left; Qt's y-down from its top-left.
double primaryHeight();
QRect toQt(const Rect& r);
Rect fromQt(const QRect& r);

// The widget that paints a window's view tree and receives its input.
class Canvas : public QWidget {
public:
    Canvas(std::weak_ptr<Window> window, QWidget* parent);
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // Our window coordinates (y-up) of a widget position.
    Point toWindow(const QPointF& p) const;
    QPointF fromWindow(Point p) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;
    bool event(QEvent*) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void sendMouse(QMouseEvent* e, bool press);
    void sendKey(QKeyEvent* e, bool down);
    // A window drawn without the window manager's frame offers its own edges and corners to resize: the edges
    // (Qt::Edges) under a point of the canvas, none where the window takes no resizing or has the manager's frame.
    Qt::Edges resizeEdgesAt(const QPointF& position) const;
    // A press on an edge starts the resizing (the window manager's when there is one, else the canvas's own, which
    // follows the pointer until the release); true when the press was taken for it.
    bool beginEdgeResize(QMouseEvent* e);
    void followEdgeResize(const QPointF& globalPosition);
    void showEdgeCursor(Qt::Edges edges);
    Qt::Edges resizing_;
    QPointF resizeStart_;
    QRect resizeStartGeometry_;
    bool edgeCursorShown_ = false;
    bool sendGesture(QNativeGestureEvent* e);
    std::weak_ptr<Window> window_;
    // Kept between paints when the window's own pixels cannot be drawn into (a backing store that is no bitmap).
    QImage spare_;
    qint64 lastClickTime_ = 0;
    QPointF lastClickPos_;
    Qt::MouseButton lastClickButton_ = Qt::NoButton;
    int clickCount_ = 0;
    uint64_t flags_ = 0;
    // The touchpad gesture in progress between Qt's begin and end (none outside one), and whether it has sent yet.
    EventType gesture_ = EventType::none;
    bool gestureSent_ = false;
};

// The native top-level window of one Window.
class HostWindow : public QWidget {
public:
    explicit HostWindow(std::weak_ptr<Window> window);
    Canvas* canvas() const { return canvas_; }
    QMenuBar* menuBar() const { return menuBar_; }
    // The main menu as a bar of the window's own, above the content: only in a window that can be main and be
    // miniaturized or resized, with a title bar over its content. Panels, utility windows, sheets and dialogs get
    // none (they reach the menu by F10, as the player window does).
    void rebuildMenuBar();
    // The height the window's own bar takes above the content, 0 without one.
    int menuBarHeight() const;
    // The main menu on demand (F10; Alt is Option and alone opens nothing): a bar over the top of the window with its
    // first menu open, hidden again once no menu of it is open. A window with a bar of its own opens that bar's
    // first menu instead.
    void revealMenuBar();
    QMenuBar* revealedMenuBar() const { return revealedBar_; }
    // In full screen the window's own bar is hidden; the main menu then shows in a bar over the top of the screen
    // while the desktop preference "AppleMenuBarVisibleInFullscreen" is true, else only on demand (false or unset).
    void setInFullScreen(bool on);
    QMenuBar* fullScreenMenuBar() const { return fullScreenBar_; }
    static bool showsMenuBarInFullScreen();
    // Rounds the corners of a frameless window whose model asks for it (outside full screen), else a plain rectangle.
    void updateShape();
    ~HostWindow() override;
    bool syncing = false;

protected:
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void changeEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    void syncFrameToModel();
    std::weak_ptr<Window> window_;
    Canvas* canvas_;
    void updateFullScreenMenuBar();
    QMenuBar* menuBar_ = nullptr;
    QMenuBar* revealedBar_ = nullptr;
    QMenuBar* fullScreenBar_ = nullptr;
    bool fullScreen_ = false;
    std::unique_ptr<KeyValueObservation> menuBarPreference_;
};

// The desktop preference of the menu bar in full screen (true: shown; false or unset: on demand).
inline constexpr const char* kMenuBarVisibleInFullScreenPreference = "AppleMenuBarVisibleInFullscreen";

std::unique_ptr<WindowHost> makeWindowHost(Window& window);
HostWindow* hostWindowOf(const Window& window);

// Event translation.
uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);
Event keyEvent(QKeyEvent* e, bool down, const std::shared_ptr<Window>& window);

// Menus, panels and text editing.
void installMenuPresenter();
void installPanelPresenter();
// The shared colour and font panels as Qt dialogs.
void installColorAndFontPanels();
void installTextEditing();
// Keeps the line edit of the field being edited on the canvas over the field's present place.
void followEditedField(Canvas& canvas);
void installTextViewEditing();
// Expansion tool tips of truncated text fields as a tip window.
void installExpansionToolTips();
// Whether the shown tip window lies under a point of the screen (Qt's global coordinates): the pointer crossing into
// it has not left the window beneath.
bool expansionTipCovers(const QPoint& global);
void fillMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu);
// Takes every action out of a menu or a menu bar before it is filled again, and lets go of the submenus those actions
// opened: QMenu::clear and QMenuBar::clear leave them alive as the widget's children, one more set at every fill.
// They are deleted later, never at once: the choice of one of their items may be what fills the bar again.
void clearMenuWidget(QWidget* widget);
// Keeps a Qt submenu in step with a model menu: refilled (after the will-open hook) each time it is about to show,
// and the did-close hook when it hides.
void followMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu);
// The main menu's top-level items as the bar's menus.
void fillMenuBar(QMenuBar* bar, Menu& mainMenu);

}  // namespace platform::qthost
