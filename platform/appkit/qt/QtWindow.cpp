// Native windows: one HostWindow (a top-level QWidget) per Window, with a canvas that paints the view tree and
// turns Qt input into our events.
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <qguiapplication_platform.h>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleHints>
#include <QUrl>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <xcb/xcb.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/View.h"
#include "platform/appkit/qt/QtInternal.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageContext.h"

namespace platform::qthost {

namespace {

// The title the desktop shows for the window (its window list, a window manager's title bar): its own; for a sheet
// without one, the title of the window it hangs from; for a window without a title bar of its own (a popover), the
// application's name. Never empty there, which the desktop fills with the program file's name.
std::string shownTitle(const Window& window) {
    if (!window.title().empty()) return window.title();
    if (window.sheetParent()) {
        for (auto parent = window.sheetParent(); parent; parent = parent->sheetParent())
            if (!parent->title().empty()) return parent->title();
        return Bundle::main().name();
    }
    if ((window.styleMask() & WindowStyleMask::titled) == 0) return Bundle::main().name();
    return window.title();
}

// Whether an X display has a window manager (one that says so through _NET_SUPPORTING_WM_CHECK on the root window).
// Displays that are not X are taken to have one.
bool x11WindowManagerRunning() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return true;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (!atom) return true;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return true;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!property) return false;
    const bool running = xcb_get_property_value_length(property) > 0;
    std::free(property);
    return running;
}

// The frame the window manager draws around a window (left, right, top, bottom), from the window's
// _NET_FRAME_EXTENTS. A window the manager has not framed yet is asked for (_NET_REQUEST_FRAME_EXTENTS, which a
// manager answers by setting the property before the window maps) when the manager says it answers that; the answer
// is waited for a second at most. Nothing without a window manager or off X.
QMargins x11WindowManagerFrameExtents(QWidget& widget) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !x11WindowManagerRunning()) return {};
    auto intern = [&](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return atom;
    };
    const xcb_atom_t extents = intern("_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE) return {};
    const auto window = static_cast<xcb_window_t>(widget.winId());
    auto read = [&]() -> std::optional<QMargins> {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        std::optional<QMargins> result;
        if (property && property->format == 32 && xcb_get_property_value_length(property) >= 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(property));
            result = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
        }
        std::free(property);
        return result;
    };
    if (auto known = read()) return *known;
    const xcb_atom_t request = intern("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (request == XCB_ATOM_NONE || !screen) return {};
    // Only a manager that says it answers the request is asked (and waited for).
    const xcb_atom_t supported = intern("_NET_SUPPORTED");
    bool answers = false;
    if (xcb_get_property_reply_t* list = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr)) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list));
        const int count = xcb_get_property_value_length(list) / int(sizeof(xcb_atom_t));
        answers = list->format == 32 && std::find(atoms, atoms + count, request) != atoms + count;
        std::free(list);
    }
    if (!answers) return {};
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        if (auto answered = read()) return *answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

class QtWindowHost final : public WindowHost {
public:
    explicit QtWindowHost(Window& window) : window_(std::static_pointer_cast<Window>(window.shared_from_this())) {
        host_ = new HostWindow(window_);
        frameChanged();
        titleChanged();
        styleChanged();
    }
    ~QtWindowHost() override {
        if (host_) host_->deleteLater();
    }
    HostWindow* hostWindow() const { return host_; }

    // Without a window manager the stays-on-top hint of a floating window (the inspector) is nobody's to keep: a
    // window raised here puts back above it every shown window of a higher level, front one last.
    void keepHigherLevelsAbove() {
        auto w = window_.lock();
        if (!host_ || !w || x11WindowManagerRunning()) return;
        auto app = Application::shared();
        if (!app) return;
        const auto ordered = app->orderedWindows();
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
            if (*it && it->get() != w.get() && (*it)->isVisible() && (*it)->level() > w->level())
                if (auto* other = hostWindowOf(**it); other && other->isVisible()) other->raise();
    }

    void show() override {
        if (!host_) return;
        host_->rebuildMenuBar();
        sizeLimitsChanged();  // the bar over the content is part of the native window's height
        frameChanged();
        titleChanged();  // a sheet knows the window it hangs from by now
        host_->show();
        keepHigherLevelsAbove();
    }
    void hide() override {
        if (host_) host_->hide();
    }
    void frameChanged() override {
        auto w = window_.lock();
        if (!host_ || !w) return;
        host_->syncing = true;
        QRect r = toQt(w->frame());
        r.setTop(r.top() - host_->menuBarHeight());
        if (host_->geometry() != r) {
            // The frame the window itself takes always wins: the limits the window manager's resizing keeps to are
            // lifted while the native window takes it (limits of an earlier state must not hold a frame that is
            // still on its way, as in an animation), and set again around it afterwards.
            if (host_->minimumSize() != QSize(0, 0)) host_->setMinimumSize(0, 0);
            if (host_->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
                host_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            host_->setGeometry(r);
        }
        sizeLimitsChanged(r.size());
        host_->syncing = false;
    }
    // The window's smallest and largest sizes, with the host's bar above the content, become the native window's:
    // the window manager's resizing keeps to them. They never hold the frame the window itself is given (a turned
    // picture's shape may come before the limits that go with it), so they widen to take it in.
    void sizeLimitsChanged() override {
        auto w = window_.lock();
        if (!host_ || !w) return;
        QRect r = toQt(w->frame());
        r.setTop(r.top() - host_->menuBarHeight());
        sizeLimitsChanged(r.size());
    }
    void sizeLimitsChanged(QSize frame) {
        auto w = window_.lock();
        if (!host_ || !w) return;
        auto side = [](double length, int extra) {
            if (!(length > 0)) return extra;
            return int(std::min(std::round(length) + extra, double(QWIDGETSIZE_MAX)));
        };
        const int bar = host_->menuBarHeight();
        // Full screen, and the way into and out of it, take the screen's size whatever the limits say.
        const Size low = fullScreenSizing_ ? Size{} : w->minSize();
        const Size high = w->maxSize();
        const QSize minimum = QSize(side(low.width, 0), side(low.height, bar)).boundedTo(frame.expandedTo({0, 0}));
        const QSize maximum = fullScreenSizing_ ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)
                                                : QSize(std::max(side(high.width, 0), minimum.width()),
                                                        std::max(side(high.height, bar), minimum.height()))
                                                      .expandedTo(frame)
                                                      .boundedTo({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX});
        // A native window the new limits resize tells the model its frame as any resize does.
        if (host_->minimumSize() != minimum) host_->setMinimumSize(minimum);
        if (host_->maximumSize() != maximum) host_->setMaximumSize(maximum);
    }
    void titleChanged() override {
        auto w = window_.lock();
        if (!host_ || !w) return;
        host_->setWindowTitle(QString::fromStdString(shownTitle(*w)));
        if (!w->representedURL().empty()) host_->setWindowFilePath(QString::fromStdString(w->representedURL()));
    }
    void levelChanged() override { styleChanged(); }
    void alphaChanged() override {
        if (auto w = window_.lock(); host_ && w) host_->setWindowOpacity(w->alphaValue());
    }
    void styleChanged() override {
        auto w = window_.lock();
        if (!host_ || !w) return;
        Qt::WindowFlags flags = Qt::Window;
        if (!(w->styleMask() & WindowStyleMask::titled) || (w->styleMask() & WindowStyleMask::fullSizeContentView))
            flags |= Qt::FramelessWindowHint;
        if (w->level() >= WindowLevel::popUpMenu) flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        else if (w->level() >= WindowLevel::floating) flags |= Qt::WindowStaysOnTopHint;
        else if (w->level() < WindowLevel::normal) flags |= Qt::WindowStaysOnBottomHint;
        if (host_->windowFlags() != flags) {
            bool visible = host_->isVisible();
            host_->setWindowFlags(flags);
            if (visible) host_->show();
        }
        host_->updateShape();
        alphaChanged();
    }
    EdgeInsets outerInsets() override {
        auto w = window_.lock();
        if (!host_ || !w || w->isFullScreen()) return {};
        // The window's own bar stands above its frame once shown: it is made now when it is to be there.
        if (!host_->menuBar()) host_->rebuildMenuBar();
        EdgeInsets insets;
        insets.top = host_->menuBarHeight();
        if (drawsFrame()) {
            if (!frameExtents_) {
                const QMargins m = x11WindowManagerFrameExtents(*host_);
                if (!m.isNull()) frameExtents_ = m;
            }
            if (frameExtents_) {
                insets.top += frameExtents_->top();
                insets.left = frameExtents_->left();
                insets.bottom = frameExtents_->bottom();
                insets.right = frameExtents_->right();
            }
        }
        return insets;
    }
    bool drawsFrame() const override {
        auto w = window_.lock();
        if (!w || !(w->styleMask() & WindowStyleMask::titled) || (w->styleMask() & WindowStyleMask::fullSizeContentView) ||
            w->level() >= WindowLevel::popUpMenu)
            return false;
        return x11WindowManagerRunning();
    }
    void makeKey() override {
        if (!host_) return;
        host_->raise();
        keepHigherLevelsAbove();
        host_->activateWindow();
        // A line edit over a field being edited keeps the keys (the window may be made key again while it edits).
        QWidget* focus = host_->focusWidget();
        if (!focus || !host_->canvas()->isAncestorOf(focus)) host_->canvas()->setFocus();
    }
    void needsDisplay(Rect rectInWindow) override {
        if (!host_) return;
        Canvas* c = host_->canvas();
        QPointF a = c->fromWindow({rectInWindow.minX(), rectInWindow.maxY()});
        QRect r(int(std::floor(a.x())) - 1, int(std::floor(a.y())) - 1, int(std::ceil(rectInWindow.width())) + 2,
                int(std::ceil(rectInWindow.height())) + 2);
        c->update(r);
    }
    void performWindowDrag() override {
        if (host_ && host_->windowHandle()) host_->windowHandle()->startSystemMove();
    }
    void miniaturize() override {
        if (!host_) return;
        host_->showMinimized();
        // Iconifying is the window manager's: on an X display without one the window would stay as it is, so it is
        // taken off the screen until it is shown again.
        if (!x11WindowManagerRunning()) host_->hide();
    }
    void deminiaturize() override {
        // Out of the minimised state into the one it had (full screen stays full screen), and on the screen again
        // (without a window manager, miniaturize took it off).
        if (!host_) return;
        host_->setWindowState(host_->windowState() & ~Qt::WindowMinimized);
        host_->show();
    }
    void fullScreenChanged(bool fullScreen) override {
        if (!host_) return;
        host_->setInFullScreen(fullScreen);
        setFullScreenSizing(fullScreen);
        if (fullScreen) host_->showFullScreen();
        else host_->showNormal();
        frameChanged();
    }
    // While the delegate animates, every step of the model's frame reaches the native window through frameChanged;
    // the native full-screen state is taken once the frame covers the screen and given up before it shrinks again,
    // keeping the geometry the model has rather than the one the toolkit remembers.
    void customFullScreenTransitionWillStart(bool entering) override {
        if (!host_) return;
        setFullScreenSizing(true);
        if (entering) return;
        if (host_->windowState() & Qt::WindowFullScreen) host_->setWindowState(host_->windowState() & ~Qt::WindowFullScreen);
        frameChanged();
    }
    void customFullScreenTransitionDidEnd(bool entering) override {
        if (!host_) return;
        host_->setInFullScreen(entering);
        if (entering && host_->isVisible()) host_->setWindowState(host_->windowState() | Qt::WindowFullScreen);
        frameChanged();
        setFullScreenSizing(entering);
    }

private:
    void setFullScreenSizing(bool on) {
        if (fullScreenSizing_ == on) return;
        fullScreenSizing_ = on;
        sizeLimitsChanged();
    }

    bool fullScreenSizing_ = false;
    std::weak_ptr<Window> window_;
    QPointer<HostWindow> host_;
    // The window manager's frame, once known (it does not change while the manager runs).
    std::optional<QMargins> frameExtents_;
};

}  // namespace

std::unique_ptr<WindowHost> makeWindowHost(Window& window) { return std::make_unique<QtWindowHost>(window); }

HostWindow* hostWindowOf(const Window& window) {
    auto* host = dynamic_cast<QtWindowHost*>(window.host());
    return host ? host->hostWindow() : nullptr;
}

// ---- HostWindow

HostWindow::HostWindow(std::weak_ptr<Window> window) : window_(std::move(window)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    canvas_ = new Canvas(window_, this);
    layout->addWidget(canvas_, 1);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The desktop preference for the menu bar in full screen, followed while the window exists (on the window's
    // thread, whichever thread changed it).
    QPointer<HostWindow> self = this;
    menuBarPreference_ = UserDefaults::standard()->observe(
        kMenuBarVisibleInFullScreenPreference, KVOptions::none, [self](Observable&, const std::string&, const KVChange&) {
            QMetaObject::invokeMethod(
                qApp, [self] {
                    if (self) self->updateFullScreenMenuBar();
                },
                Qt::QueuedConnection);
        });
}

HostWindow::~HostWindow() = default;

bool HostWindow::showsMenuBarInFullScreen() {
    // Shown only when the preference says so; hidden (on demand only) when it says no or is not set.
    auto value = UserDefaults::standard()->object(kMenuBarVisibleInFullScreenPreference);
    return value && value->asBool().value_or(false);
}

namespace {

// The style of every bar of a window, without Qt's Alt navigation (Alt released alone highlighting the bar's first
// title, and its menu opening on the next key): Alt is Option here, and the gestures it modifies never open a menu.
class NoAltNavigationStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A bar of the window's, in that style.
QMenuBar* newMenuBar(QWidget* window) {
    auto* bar = new QMenuBar(window);
    auto* style = new NoAltNavigationStyle;
    style->setParent(bar);
    bar->setStyle(style);
    return bar;
}

}  // namespace

void HostWindow::setInFullScreen(bool on) {
    if (fullScreen_ == on) return;
    fullScreen_ = on;
    rebuildMenuBar();
    updateFullScreenMenuBar();
    updateShape();
}

void HostWindow::updateFullScreenMenuBar() {
    auto mainMenu = Application::shared()->mainMenu();
    const bool shown = fullScreen_ && options().mirrorMainMenu && mainMenu && showsMenuBarInFullScreen();
    if (!shown) {
        if (fullScreenBar_) fullScreenBar_->hide();
        return;
    }
    if (!fullScreenBar_) {
        // Over the top of the picture, outside the layout: the full-screen content keeps the whole screen.
        fullScreenBar_ = newMenuBar(this);
        fullScreenBar_->hide();
    }
    fillMenuBar(fullScreenBar_, *mainMenu);
    fullScreenBar_->setGeometry(0, 0, width(), fullScreenBar_->sizeHint().height());
    fullScreenBar_->show();
    fullScreenBar_->raise();
}

static bool wantsMenuBar(const Window& window) {
    const uint64_t style = window.styleMask();
    return window.canBecomeMainWindow() && !(style & WindowStyleMask::fullSizeContentView) &&
           (style & (WindowStyleMask::miniaturizable | WindowStyleMask::resizable)) != 0;
}

namespace {

// A menu bar reached by the keyboard (F10) keeps the keyboard focus once its menu closes, as Qt's bars
// do; no key equivalent of ours is a Qt shortcut, so every key the bar kept would be lost to the application (Ctrl+Q
// no longer quits, F10 no longer opens a menu). The bar keeps the keys that move through it (arrows, Return, Enter,
// Space) while it is highlighted; any other key leaves it: the window's content takes the focus back and the key
// goes there (Escape and Alt only leave).
class MenuBarKeys final : public QObject {
public:
    MenuBarKeys(QMenuBar* bar, Canvas* canvas, bool hidesOnLeave)
        : QObject(bar), bar_(bar), canvas_(canvas), hidesOnLeave_(hidesOnLeave) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        if (QApplication::activePopupWidget()) return false;  // a menu of the bar is open: the keys are its own
        auto* k = static_cast<QKeyEvent*>(e);
        const bool plain = (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        switch (k->key()) {
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Return:
        case Qt::Key_Enter: case Qt::Key_Space:
            if (plain && bar_->activeAction()) return false;
            break;
        default: break;
        }
        if (e->type() == QEvent::KeyRelease && !bar_->hasFocus()) return false;
        bar_->setActiveAction(nullptr);
        canvas_->setFocus(Qt::OtherFocusReason);
        if (hidesOnLeave_) bar_->hide();
        if (k->key() != Qt::Key_Escape && k->key() != Qt::Key_Alt) QCoreApplication::sendEvent(canvas_, e);
        return true;
    }

private:
    QMenuBar* bar_;
    Canvas* canvas_;
    bool hidesOnLeave_;
};

}  // namespace

void HostWindow::rebuildMenuBar() {
    auto w = window_.lock();
    auto mainMenu = Application::shared()->mainMenu();
    // In full screen the window's own bar gives way: the full-screen bar or the bar on demand stand in for it.
    bool wanted = options().mirrorMainMenu && w && mainMenu && wantsMenuBar(*w) && !fullScreen_;
    if (fullScreen_) updateFullScreenMenuBar();
    if (!wanted) {
        if (menuBar_) menuBar_->hide();
        return;
    }
    if (!menuBar_) {
        menuBar_ = newMenuBar(this);
        menuBar_->installEventFilter(new MenuBarKeys(menuBar_, canvas_, false));
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, menuBar_);
    }
    fillMenuBar(menuBar_, *mainMenu);
    menuBar_->show();
}

void HostWindow::revealMenuBar() {
    auto mainMenu = Application::shared()->mainMenu();
    if (!options().mirrorMainMenu || !mainMenu) return;
    if (fullScreenBar_ && fullScreenBar_->isVisible()) {
        if (!fullScreenBar_->actions().isEmpty()) fullScreenBar_->setActiveAction(fullScreenBar_->actions().first());
        return;
    }
    if (menuBar_ && menuBar_->isVisible()) {
        if (!menuBar_->actions().isEmpty()) menuBar_->setActiveAction(menuBar_->actions().first());
        return;
    }
    if (!revealedBar_) {
        // Over the picture, outside the layout: the canvas (and the window's frame) keep their size.
        revealedBar_ = newMenuBar(this);
        revealedBar_->installEventFilter(new MenuBarKeys(revealedBar_, canvas_, true));
        revealedBar_->hide();
    }
    fillMenuBar(revealedBar_, *mainMenu);
    QPointer<QMenuBar> bar = revealedBar_;
    for (QAction* action : revealedBar_->actions())
        if (QMenu* menu = action->menu())
            QObject::connect(menu, &QMenu::aboutToHide, revealedBar_, [bar] {
                // Moving to a neighbouring menu opens it right after this one hides.
                QTimer::singleShot(100, bar, [bar] {
                    if (bar && !bar->activeAction() && !QApplication::activePopupWidget()) bar->hide();
                });
            });
    revealedBar_->setGeometry(0, 0, width(), revealedBar_->sizeHint().height());
    revealedBar_->show();
    revealedBar_->raise();
    if (!revealedBar_->actions().isEmpty()) revealedBar_->setActiveAction(revealedBar_->actions().first());
}

void fillMenuBar(QMenuBar* bar, Menu& mainMenu) {
    clearMenuWidget(bar);
    for (auto& item : mainMenu.items()) {
        if (!item->submenu() || item->isHidden()) continue;
        QString title = QString::fromStdString(item->title()).replace('&', "&&");
        QMenu* sub = bar->addMenu(title);
        followMenu(sub, item->submenu());
    }
}

int HostWindow::menuBarHeight() const {
    // The bar's own flag, not its visibility: a bar shown in a window not on screen yet takes its place once the
    // window shows.
    return menuBar_ && !menuBar_->isHidden() ? menuBar_->sizeHint().height() : 0;
}

void HostWindow::syncFrameToModel() {
    if (syncing) return;
    auto w = window_.lock();
    if (!w) return;
    // The model's frame is the window's area below its bar, taken from the window's geometry the way frameChanged
    // makes that geometry: the canvas lags behind while the layout places a bar that has just appeared, and reading
    // it then would shrink the content by the bar's height at every round.
    QRect g = geometry();
    g.setTop(g.top() + menuBarHeight());
    Rect frame = fromQt(g);
    if (frame != w->frame()) {
        syncing = true;
        w->setFrame(frame);
        syncing = false;
    }
}

void HostWindow::updateShape() {
    auto w = window_.lock();
    const double radius = w ? w->frameCornerRadius() : 0;
    const bool rounded = radius > 0 && !fullScreen_ && !isFullScreen() && !isMaximized() &&
                         (windowFlags() & Qt::FramelessWindowHint) && width() > 2 * radius && height() > 2 * radius;
    if (!rounded) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    // The window's own shape: what stands behind shows through its corners (no compositor needed).
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void HostWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    updateShape();
    if (revealedBar_ && revealedBar_->isVisible()) revealedBar_->setGeometry(0, 0, width(), revealedBar_->height());
    if (fullScreenBar_ && fullScreenBar_->isVisible()) fullScreenBar_->setGeometry(0, 0, width(), fullScreenBar_->height());
    syncFrameToModel();
}

void HostWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    syncFrameToModel();
}

void HostWindow::closeEvent(QCloseEvent* e) {
    // The model decides: the window closes (and this widget hides) only if performClose agrees.
    e->ignore();
    if (auto w = window_.lock()) {
        std::weak_ptr<Window> weak = w;
        DispatchQueue::main()->async([weak] {
            if (auto window = weak.lock()) window->performClose(nullptr);
        });
    }
}

void HostWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    // The window manager minimised the window or brought it back (its own button, a task bar): the model follows.
    auto w = window_.lock();
    if (!w) return;
    const bool minimized = isMinimized();
    if (minimized && !w->isMiniaturized()) w->miniaturize(nullptr);
    else if (!minimized && w->isMiniaturized() && isVisible()) w->deminiaturize(nullptr);
}

bool HostWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        if (auto w = window_.lock(); w && !w->isKeyWindow() && w->isVisible()) {
            w->makeKeyWindow();
            if (w->canBecomeMainWindow()) w->makeMainWindow();
        }
    }
    return QWidget::event(e);
}

// ---- Canvas

Canvas::Canvas(std::weak_ptr<Window> window, QWidget* parent) : QWidget(parent), window_(std::move(window)) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

Point Canvas::toWindow(const QPointF& p) const { return {p.x(), height() - p.y()}; }

QPointF Canvas::fromWindow(Point p) const { return {p.x, height() - p.y}; }

void Canvas::paintEvent(QPaintEvent* e) {
    auto w = window();
    if (!w) return;
    followEditedField(*this);
    // Only the rectangle asked for is composed again (a new picture recomposes its own rectangle, not the window).
    const QRect dirty = e->rect().intersected(rect());
    if (dirty.isEmpty()) return;
    const double scale = w->backingScaleFactor();
    const Color background = w->backgroundColor().value_or(Color::white(w->effectiveAppearance()->isDark() ? 0.12 : 0.93));
    const Rect dirtyInWindow(dirty.left(), height() - dirty.bottom() - 1, dirty.width(), dirty.height());
    // The dirty rectangle in device pixels of the canvas.
    const int px = int(std::floor(dirty.left() * scale)), py = int(std::floor(dirty.top() * scale));
    const int pw = std::max(1, int(std::ceil(dirty.width() * scale)));
    const int ph = std::max(1, int(std::ceil(dirty.height() * scale)));
    // The views draw straight into the window's backing store when it is a bitmap of our pixel format (no copy on
    // the way to the screen); otherwise into a bitmap kept between paints, drawn over the backing store.
    // A paint for a grab or render goes elsewhere: only a painter that really paints into the backing store lets
    // the views write its pixels.
    QPainter painter(this);
    QImage* target = nullptr;
    QPoint offset;
    if (QBackingStore* store = backingStore(); store && painter.paintEngine() &&
                                               painter.paintEngine()->paintDevice() == store->paintDevice()) {
        auto* image = dynamic_cast<QImage*>(store->paintDevice());
        const QPoint origin = mapTo(QWidget::window(), QPoint(0, 0)) * scale;
        if (image && std::abs(image->devicePixelRatio() - scale) < 1e-9 &&
            (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied) &&
            QRect(QPoint(0, 0), image->size()).contains(QRect(origin + QPoint(px, py), QSize(pw, ph)))) {
            target = image;
            offset = origin;
        }
    }
    const bool direct = target != nullptr;
    if (!direct) {
        const QSize whole(std::max(1, int(std::ceil(width() * scale))), std::max(1, int(std::ceil(height() * scale))));
        if (spare_.size() != whole) spare_ = QImage(whole, QImage::Format_ARGB32_Premultiplied);
        target = &spare_;
    }
    const QRect area = QRect(offset + QPoint(px, py), QSize(pw, ph)) & target->rect();
    if (area.isEmpty()) return;
    // The background goes down first, over the dirty pixels only, unless an opaque content view draws all of them.
    auto channel = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const QRgb fill = qPremultiply(qRgba(channel(background.red), channel(background.green), channel(background.blue),
                                         channel(background.alpha)));
    bool covered = false;
    if (const auto& content = w->contentView();
        content && content->isOpaque() && !content->isHidden() && content->alphaValue() >= 1) {
        const Rect frame = content->convertRectToView(content->bounds(), nullptr);
        covered = frame.minX() <= dirtyInWindow.minX() && frame.minY() <= dirtyInWindow.minY() &&
                  frame.maxX() >= dirtyInWindow.maxX() && frame.maxY() >= dirtyInWindow.maxY();
    }
    if (!covered)
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(target->scanLine(y)) + area.left(), area.width(), fill);
    {
        ImageContext context(reinterpret_cast<uint32_t*>(target->scanLine(area.top())) + area.left(), area.width(),
                             area.height(), size_t(target->bytesPerLine()), false, scale);
        // Window coordinates are y-up from the canvas's bottom-left; the context's origin is the dirty rectangle's.
        context.translate(-dirtyInWindow.minX(), -dirtyInWindow.minY());
        context.clipToRect(dirtyInWindow);
        w->drawViews(context);
    }
    if (direct) return;
    // Every pixel is opaque (the background went down first): as RGB32 the picture is copied into the backing store
    // rather than blended over it.
    QImage picture(target->constScanLine(area.top()) + size_t(area.left()) * 4, area.width(), area.height(),
                   target->bytesPerLine(),
                   background.alpha >= 1 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    painter.drawImage(QPointF(dirty.topLeft()), picture);
}

uint64_t modifierFlags(Qt::KeyboardModifiers m) {
    return modifierFlagsFromPC(m & Qt::ControlModifier, m & Qt::AltModifier, m & Qt::ShiftModifier,
                               m & Qt::MetaModifier, false, m & Qt::KeypadModifier);
}

void Canvas::sendMouse(QMouseEvent* e, bool press) {
    auto w = window();
    if (!w) return;
    Point location = toWindow(e->position());
    uint64_t flags = modifierFlags(e->modifiers());
    EventType type;
    Qt::MouseButton button = e->button();
    if (press) {
        qint64 now = QDateTime::currentMSecsSinceEpoch();
        double dist = std::hypot(e->position().x() - lastClickPos_.x(), e->position().y() - lastClickPos_.y());
        if (button == lastClickButton_ && now - lastClickTime_ <= QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
            dist < 5)
            ++clickCount_;
        else
            clickCount_ = 1;
        lastClickTime_ = now;
        lastClickPos_ = e->position();
        lastClickButton_ = button;
        type = button == Qt::LeftButton ? EventType::leftMouseDown
             : button == Qt::RightButton ? EventType::rightMouseDown
                                         : EventType::otherMouseDown;
    } else {
        type = button == Qt::LeftButton ? EventType::leftMouseUp
             : button == Qt::RightButton ? EventType::rightMouseUp
                                         : EventType::otherMouseUp;
    }
    Event ev = Event::mouse(type, location, flags, clickCount_, w);
    ev.windowNumber = w->windowNumber();
    if (button == Qt::MiddleButton) ev.buttonNumber = 2;
    else if (button != Qt::LeftButton && button != Qt::RightButton) ev.buttonNumber = 3;
    unsigned mask = 0;
    if (e->buttons() & Qt::LeftButton) mask |= 1;
    if (e->buttons() & Qt::RightButton) mask |= 2;
    if (e->buttons() & Qt::MiddleButton) mask |= 4;
    Event::setPressedMouseButtons(mask);
    Event::setMouseLocation(w->convertPointToScreen(location));
    Application::shared()->sendEvent(ev);
}

namespace {
// How far in from the window's border its own edges reach, and how far along a border its corners reach.
constexpr double kResizeEdge = 5;
constexpr double kResizeCorner = 14;
}  // namespace

Qt::Edges Canvas::resizeEdgesAt(const QPointF& p) const {
    auto w = window();
    if (!w || !(w->styleMask() & WindowStyleMask::resizable) || w->isFullScreen() || w->hasSystemFrame() ||
        w->level() >= WindowLevel::popUpMenu)
        return {};
    auto* host = hostWindowOf(*w);
    if (!host || host->isFullScreen() || host->isMaximized()) return {};
    const double width = this->width(), height = this->height();
    // The canvas's top is the window's only when no bar of the window's own stands above it.
    const bool top = host->menuBarHeight() == 0;
    const bool nearLeft = p.x() < kResizeEdge, nearRight = p.x() >= width - kResizeEdge;
    const bool nearTop = top && p.y() < kResizeEdge, nearBottom = p.y() >= height - kResizeEdge;
    Qt::Edges edges;
    if (nearLeft || nearRight) {
        edges |= nearLeft ? Qt::LeftEdge : Qt::RightEdge;
        if (p.y() < kResizeCorner && top) edges |= Qt::TopEdge;
        else if (p.y() >= height - kResizeCorner) edges |= Qt::BottomEdge;
    }
    if (nearTop || nearBottom) {
        edges |= nearTop ? Qt::TopEdge : Qt::BottomEdge;
        if (p.x() < kResizeCorner) edges |= Qt::LeftEdge;
        else if (p.x() >= width - kResizeCorner) edges |= Qt::RightEdge;
    }
    return edges;
}

void Canvas::showEdgeCursor(Qt::Edges edges) {
    if (!edges) {
        if (edgeCursorShown_) setCursor(QCursor(modelCursorShape()));
        edgeCursorShown_ = false;
        return;
    }
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge), vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    Qt::CursorShape shape = Qt::SizeHorCursor;
    if (horizontal && vertical) {
        const bool falling = (edges & Qt::TopEdge) ? bool(edges & Qt::LeftEdge) : bool(edges & Qt::RightEdge);
        shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    } else if (vertical) {
        shape = Qt::SizeVerCursor;
    }
    setCursor(QCursor(shape));
    edgeCursorShown_ = true;
}

bool Canvas::beginEdgeResize(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return false;
    const Qt::Edges edges = resizeEdgesAt(e->position());
    if (!edges) return false;
    auto w = window();
    auto* host = w ? hostWindowOf(*w) : nullptr;
    if (!host) return false;
    // The window manager resizes it as it resizes the windows it frames; without one the canvas does it. A window that
    // keeps its content's shape is resized by the canvas too: the manager is not told the shape and would let the
    // edge go where the pointer goes.
    const Size ratio = w->contentAspectRatio();
    const bool keepsShape = ratio.width > 0 && ratio.height > 0;
    if (!keepsShape && x11WindowManagerRunning() && host->windowHandle() &&
        host->windowHandle()->startSystemResize(edges))
        return true;
    resizing_ = edges;
    resizeStart_ = e->globalPosition();
    resizeStartGeometry_ = host->geometry();
    resizeStartGeometry_.setTop(resizeStartGeometry_.top() + host->menuBarHeight());
    return true;
}

void Canvas::followEdgeResize(const QPointF& global) {
    auto w = window();
    if (!w) return;
    const QPointF moved = global - resizeStart_;
    const QRect start = resizeStartGeometry_;
    double width = start.width(), height = start.height();
    if (resizing_ & Qt::RightEdge) width += moved.x();
    if (resizing_ & Qt::LeftEdge) width -= moved.x();
    if (resizing_ & Qt::BottomEdge) height += moved.y();
    if (resizing_ & Qt::TopEdge) height -= moved.y();
    // The window's own limits and shape: a window that keeps its content's shape follows the edge that moved (the
    // width for a side or a corner, the height for the top or the bottom).
    const Size ratio = w->contentAspectRatio();
    if (ratio.width > 0 && ratio.height > 0 && !(resizing_ & (Qt::LeftEdge | Qt::RightEdge)))
        width = std::round(height * ratio.width / ratio.height);
    const Size size = w->sizeForUserResize({std::max(1.0, width), std::max(1.0, height)});
    const int newWidth = int(std::lround(size.width)), newHeight = int(std::lround(size.height));
    QRect frame(start.left(), start.top(), newWidth, newHeight);
    if (resizing_ & Qt::LeftEdge) frame.moveLeft(start.right() + 1 - newWidth);
    if (resizing_ & Qt::TopEdge) frame.moveTop(start.bottom() + 1 - newHeight);
    w->setFrame(fromQt(frame));
}

void Canvas::mousePressEvent(QMouseEvent* e) {
    if (beginEdgeResize(e)) return;
    sendMouse(e, true);
}
void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
    if (resizeEdgesAt(e->position())) return;
    sendMouse(e, true);
}
void Canvas::mouseReleaseEvent(QMouseEvent* e) {
    if (resizing_) {
        if (e->button() == Qt::LeftButton) {
            followEdgeResize(e->globalPosition());
            resizing_ = {};
            showEdgeCursor(resizeEdgesAt(e->position()));
        }
        return;
    }
    sendMouse(e, false);
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
    auto w = window();
    if (!w) return;
    if (resizing_) {
        followEdgeResize(e->globalPosition());
        return;
    }
    if (e->buttons() == Qt::NoButton) showEdgeCursor(resizeEdgesAt(e->position()));
    Point location = toWindow(e->position());
    EventType type = EventType::mouseMoved;
    if (e->buttons() & Qt::LeftButton) type = EventType::leftMouseDragged;
    else if (e->buttons() & Qt::RightButton) type = EventType::rightMouseDragged;
    else if (e->buttons() != Qt::NoButton) type = EventType::otherMouseDragged;
    Event ev = Event::mouse(type, location, modifierFlags(e->modifiers()), 0, w);
    ev.windowNumber = w->windowNumber();
    Point previous = w->mouseLocationOutsideOfEventStream();
    ev.deltaX = location.x - previous.x;
    ev.deltaY = previous.y - location.y;
    Event::setMouseLocation(w->convertPointToScreen(location));
    Application::shared()->sendEvent(ev);
}

void Canvas::wheelEvent(QWheelEvent* e) {
    auto w = window();
    if (!w) return;
    bool precise = !e->pixelDelta().isNull();
    double dx = precise ? e->pixelDelta().x() : e->angleDelta().x() / 120.0;
    double dy = precise ? e->pixelDelta().y() : e->angleDelta().y() / 120.0;
    unsigned phase = EventPhase::none, momentum = EventPhase::none;
    switch (e->phase()) {
    case Qt::ScrollBegin: phase = EventPhase::began; break;
    case Qt::ScrollUpdate: phase = EventPhase::changed; break;
    case Qt::ScrollEnd: phase = EventPhase::ended; break;
    case Qt::ScrollMomentum: momentum = EventPhase::changed; break;
    default: break;
    }
    Event ev = Event::scroll(toWindow(e->position()), dx, dy, precise, phase, momentum, w);
    ev.windowNumber = w->windowNumber();
    ev.modifierFlags = modifierFlags(e->modifiers());
    ev.isDirectionInvertedFromDevice = e->inverted();
    Application::shared()->sendEvent(ev);
}

namespace {
// Virtual key codes for Qt keys, for platforms that give no native scan code (the offscreen one).
uint16_t keyCodeForQtKey(int key) {
    using namespace KeyCode;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        static const uint16_t letters[] = {ansiA, ansiB, ansiC, ansiD, ansiE, ansiF, ansiG, ansiH, ansiI,
                                           ansiJ, ansiK, ansiL, ansiM, ansiN, ansiO, ansiP, ansiQ, ansiR,
                                           ansiS, ansiT, ansiU, ansiV, ansiW, ansiX, ansiY, ansiZ};
        return letters[key - Qt::Key_A];
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        static const uint16_t digits[] = {ansi0, ansi1, ansi2, ansi3, ansi4, ansi5, ansi6, ansi7, ansi8, ansi9};
        return digits[key - Qt::Key_0];
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        static const uint16_t fs[] = {f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12};
        return fs[key - Qt::Key_F1];
    }
    switch (key) {
    case Qt::Key_Space: return space;
    case Qt::Key_Return: return returnKey;
    case Qt::Key_Enter: return keypadEnter;
    case Qt::Key_Escape: return escape;
    case Qt::Key_Tab: case Qt::Key_Backtab: return tab;
    case Qt::Key_Backspace: return deleteKey;
    case Qt::Key_Delete: return forwardDelete;
    case Qt::Key_Left: return leftArrow;
    case Qt::Key_Right: return rightArrow;
    case Qt::Key_Up: return upArrow;
    case Qt::Key_Down: return downArrow;
    case Qt::Key_Home: return home;
    case Qt::Key_End: return end;
    case Qt::Key_PageUp: return pageUp;
    case Qt::Key_PageDown: return pageDown;
    case Qt::Key_Insert: case Qt::Key_Help: return help;
    case Qt::Key_Minus: case Qt::Key_Underscore: return ansiMinus;
    case Qt::Key_Equal: case Qt::Key_Plus: return ansiEqual;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return ansiLeftBracket;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return ansiRightBracket;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return ansiSemicolon;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return ansiQuote;
    case Qt::Key_Comma: case Qt::Key_Less: return ansiComma;
    case Qt::Key_Period: case Qt::Key_Greater: return ansiPeriod;
    case Qt::Key_Slash: case Qt::Key_Question: return ansiSlash;
    case Qt::Key_Backslash: case Qt::Key_Bar: return ansiBackslash;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return ansiGrave;
    case Qt::Key_Control: return command;
    case Qt::Key_Alt: return option;
    case Qt::Key_Meta: case Qt::Key_Super_L: return control;
    case Qt::Key_Super_R: return rightControl;
    case Qt::Key_Shift: return shift;
    case Qt::Key_CapsLock: return capsLock;
    case Qt::Key_VolumeUp: return volumeUp;
    case Qt::Key_VolumeDown: return volumeDown;
    case Qt::Key_VolumeMute: return mute;
    default: return 0xFFFF;
    }
}
}  // namespace

Event keyEvent(QKeyEvent* e, bool down, const std::shared_ptr<Window>& window) {
    uint16_t code = 0xFFFF;
    if (auto native = keyCodeFromX11(e->nativeScanCode())) code = *native;
    if (code == 0xFFFF) code = keyCodeForQtKey(e->key());
    if (code == 0xFFFF) code = 0x7F;  // an unknown key
    uint64_t flags = modifierFlags(e->modifiers());
    std::string ignoring;
    std::string chars;
    if (char32_t special = specialCharacterForKeyCode(code)) {
        ignoring = utf8(special);
        chars = ignoring;
    } else {
        int key = e->key();
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            char c = char('a' + (key - Qt::Key_A));
            if (flags & ModifierFlags::shift) c = char(c - 'a' + 'A');
            ignoring = std::string(1, c);
        } else if (key >= 0x20 && key < 0x7F) {
            ignoring = std::string(1, char(key));
        } else {
            ignoring = e->text().toStdString();
        }
        QString text = e->text();
        bool printable = !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F;
        chars = printable ? text.toStdString() : ignoring;
    }
    Event ev = Event::key(down ? EventType::keyDown : EventType::keyUp, code, chars, ignoring, flags, window,
                          e->isAutoRepeat());
    if (window) ev.windowNumber = window->windowNumber();
    return ev;
}

void Canvas::sendKey(QKeyEvent* e, bool down) {
    auto w = window();
    if (!w) return;
    if (handleMediaKey(e->key(), down)) return;
    // The menu bar on demand, as desktop programs offer it: F10. Alt is Option here, held for the alternate
    // gestures (a track row's plus box, the playlist's Option lines), so pressed and released alone it opens nothing.
    if (e->key() == Qt::Key_F10 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (down)
            if (auto* host = hostWindowOf(*w)) host->revealMenuBar();
        return;
    }
    // X11 reports a held key as release-press pairs; only the presses are repeats, the key goes up once.
    if (!down && e->isAutoRepeat()) return;
    Event ev = keyEvent(e, down, w);
    if (isModifierKeyCode(ev.keyCode)) {
        // Modifier keys arrive as flag changes.
        Event flags = ev;
        flags.type = EventType::flagsChanged;
        flags.characters.clear();
        flags.charactersIgnoringModifiers.clear();
        if (flags_ == flags.modifierFlags) return;
        flags_ = flags.modifierFlags;
        Application::shared()->sendEvent(flags);
        return;
    }
    Application::shared()->sendEvent(ev);
}

void Canvas::keyPressEvent(QKeyEvent* e) { sendKey(e, true); }
void Canvas::keyReleaseEvent(QKeyEvent* e) { sendKey(e, false); }

void Canvas::enterEvent(QEnterEvent* e) {
    auto w = window();
    if (!w) return;
    Event ev = Event::mouse(EventType::mouseEntered, toWindow(e->position()), modifierFlags(e->modifiers()), 0, w);
    Application::shared()->sendEvent(ev);
}

void Canvas::leaveEvent(QEvent*) {
    auto w = window();
    if (!w) return;
    // An expansion tip shown under the pointer takes the crossing; the pointer is still over this window.
    if (expansionTipCovers(QCursor::pos())) return;
    Event ev = Event::mouse(EventType::mouseExited, {-1e9, -1e9}, 0, 0, w);
    Application::shared()->sendEvent(ev);
}

bool Canvas::sendGesture(QNativeGestureEvent* g) {
    auto w = window();
    if (!w) return false;
    auto send = [&](EventType type, unsigned phase, double value) {
        Event ev = Event::mouse(type, toWindow(g->position()), modifierFlags(g->modifiers()), 0, w);
        ev.windowNumber = w->windowNumber();
        ev.phase = phase;
        if (type == EventType::rotate) ev.rotation = value;
        else if (type == EventType::magnify) ev.magnification = value;
        Application::shared()->sendEvent(ev);
    };
    switch (g->gestureType()) {
    case Qt::BeginNativeGesture:
        gesture_ = EventType::none;
        gestureSent_ = false;
        return true;
    case Qt::EndNativeGesture:
        if (gesture_ != EventType::none && gestureSent_) send(gesture_, EventPhase::ended, 0);
        gesture_ = EventType::none;
        gestureSent_ = false;
        return true;
    case Qt::ZoomNativeGesture:
    case Qt::RotateNativeGesture: {
        EventType type = g->gestureType() == Qt::ZoomNativeGesture ? EventType::magnify : EventType::rotate;
        // One begin may carry both a pinch and a turn; each kind is its own event stream.
        if (gesture_ != type) {
            if (gesture_ != EventType::none && gestureSent_) send(gesture_, EventPhase::ended, 0);
            gesture_ = type;
            gestureSent_ = false;
        }
        // Qt's pinch value is the change of scale, as a magnification is; its rotation runs clockwise in degrees,
        // ours counter-clockwise.
        double value = type == EventType::rotate ? -g->value() : g->value();
        send(type, gestureSent_ ? EventPhase::changed : EventPhase::began, value);
        gestureSent_ = true;
        return true;
    }
    case Qt::SmartZoomNativeGesture:
        send(EventType::smartMagnify, EventPhase::none, 0);
        return true;
    default:
        return false;
    }
}

bool Canvas::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture && sendGesture(static_cast<QNativeGestureEvent*>(e))) return true;
    // Tab belongs to our key handling, not to Qt's focus chain.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

namespace {
DraggingInfo dragInfo(const QMimeData* data, Point location, const std::shared_ptr<Window>& w, Qt::DropActions actions) {
    DraggingInfo info;
    info.pasteboard = Pasteboard::drag();
    info.pasteboard->clearContents();
    std::vector<PasteboardItemPtr> items;
    if (data) {
        for (auto& url : data->urls()) items.push_back(PasteboardItem::withURL(url.toString(QUrl::FullyEncoded).toStdString()));
        if (items.empty() && data->hasText()) {
            auto item = PasteboardItem::make();
            item->setString(data->text().toStdString(), PasteboardTypes::string);
            items.push_back(item);
        }
    }
    info.pasteboard->writeObjects(items);
    info.location = location;
    info.destinationWindow = w;
    DragOperation mask = 0;
    // A source offering only copying gives exactly the copy operation; one that also lets the drop move offers
    // the generic operation too.
    if (actions & Qt::CopyAction) mask |= DragOperations::copy;
    if (actions & Qt::MoveAction) mask |= DragOperations::move | DragOperations::generic;
    if (actions & Qt::LinkAction) mask |= DragOperations::link;
    info.sourceOperationMask = mask;
    return info;
}

Qt::DropAction qtAction(DragOperation op) {
    if (op & DragOperations::copy) return Qt::CopyAction;
    if (op & DragOperations::move) return Qt::MoveAction;
    if (op & DragOperations::link) return Qt::LinkAction;
    if (op & DragOperations::generic) return Qt::CopyAction;
    return Qt::IgnoreAction;
}
}  // namespace

void Canvas::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void Canvas::dragMoveEvent(QDragMoveEvent* e) {
    auto w = window();
    if (!w) return;
    DraggingInfo info = dragInfo(e->mimeData(), toWindow(e->position()), w, e->possibleActions());
    DragOperation op = w->dragUpdate(info);
    if (op == DragOperations::none) {
        e->ignore();
        return;
    }
    e->setDropAction(qtAction(op & info.sourceOperationMask));
    e->accept();
}

void Canvas::dragLeaveEvent(QDragLeaveEvent*) {
    auto w = window();
    if (!w) return;
    DraggingInfo info;
    info.pasteboard = Pasteboard::drag();
    w->dragExit(info);
}

void Canvas::dropEvent(QDropEvent* e) {
    auto w = window();
    if (!w) return;
    DraggingInfo info = dragInfo(e->mimeData(), toWindow(e->position()), w, e->possibleActions());
    if (w->dragDrop(info)) e->acceptProposedAction();
    else e->ignore();
}

}  // namespace platform::qthost
