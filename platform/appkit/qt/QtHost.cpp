/*
 * Runs the application model on Qt. QtHost::start() makes the QApplication if there is none, then
 * hands the model its event loop, main queue wakeup, screens, window hosts, menus, panels and text
 * editing, and links cursor, clipboard, appearance and activation. From then on QtEventLoop
 * alternates between Qt's events and the main dispatch queue, while changes of cursor and
 * pasteboard reach Qt through queued calls. Geometry passes through toQt and fromQt, which turn
 * the y axis over at the primary screen's height. The sendNative functions feed made-up Qt events
 * to a window's widgets and then let the loop settle.
 */
#include "platform/appkit/qt/QtHost.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QAction>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <optional>

#include "platform/appkit/Application.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/qt/QtInternal.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageContext.h"

namespace platform {

namespace qthost {

namespace {
QtHostOptions hostOptions;
bool started = false;
// True while a drain of the main queue is posted to Qt and has not begun. Atomic because blocks
// can be queued, and the wakeup called, from other threads.
std::atomic<bool> drainPosted{false};
bool mirroringClipboard = false;

// Runs the model's loops, the outermost and the nested ones alike, by turning Qt's events by hand
// until a predicate holds or the program quits.
class QtEventLoop final : public EventLoop {
public:
    void runUntil(const std::function<bool()>& predicate) override {
        // Sleeps until an event arrives; a slow timer makes sure a predicate changed without an event is seen too.
        QEventLoop loop;
        QTimer wake;
        wake.start(100);
        ++depth_;
        // Drained before the predicate is first asked: blocks already waiting may be what makes it
        // true, and the loop would otherwise sleep with work at hand.
        DispatchQueue::drainMain();
        deleteLaterObjects();
        while (!predicate() && !quitting_) {
            // Blocks until something arrives; the timer above limits that to about 100 ms, and so
            // the delay before a predicate is asked again.
            loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            DispatchQueue::drainMain();
            deleteLaterObjects();
        }
        --depth_;
    }
    void quit() override {
        quitting_ = true;
        // Ends every Qt loop running, a modal dialog's too (an alert up when the quit came would otherwise hold the
        // program until someone answers it); QCoreApplication::quit() alone does nothing outside exec().
        QCoreApplication::exit(0);
    }

private:
    // Objects given to deleteLater by the main queue's blocks: Qt deletes them when the loop that asked returns,
    // and this loop is no QEventLoop::exec, so at its own level they would wait for good. The outermost loop, with
    // nothing of ours beneath it on the stack, deletes them at each turn; a nested one (a modal session) leaves
    // them to it.
    void deleteLaterObjects() {
        // The count is raised before the first call, so the outermost loop sees 1. A modal session
        // run from it sees 2 and deletes nothing, as code further down the stack may still use
        // those objects.
        if (depth_ == 1) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Never set back: after quit() each runUntil on the stack falls out in turn, and a later one
    // returns after its first drain.
    bool quitting_ = false;
    // How many runUntil calls are on the stack now.
    int depth_ = 0;
};

// Builds the list anew at each call, with the primary screen first. With screens A and B, B being
// primary, the result is B with displayID 1 and A with 2; the numbers follow this order, so a
// screen's number can change when the primary does.
std::vector<std::shared_ptr<Screen>> qtScreens() {
    std::vector<std::shared_ptr<Screen>> list;
    auto* primary = QGuiApplication::primaryScreen();
    std::vector<QScreen*> ordered;
    if (primary) ordered.push_back(primary);
    for (auto* s : QGuiApplication::screens())
        if (s != primary) ordered.push_back(s);
    uint32_t id = 1;
    for (auto* s : ordered) {
        // A refresh rate reported as zero or less is taken as 60.
        auto screen = Screen::make(fromQt(s->geometry()), fromQt(s->availableGeometry()), s->devicePixelRatio(),
                                   s->refreshRate() > 0 ? s->refreshRate() : 60);
        screen->depth = s->depth();
        screen->localizedName = s->name().toStdString();
        screen->displayID = id++;
        list.push_back(screen);
    }
    return list;
}

void applyDesktopAppearance() {
    auto defaults = UserDefaults::standard();
    // The desktop's preferences must be loaded before the lookup below, which would otherwise read
    // the former ones when the theme changes.
    defaults->setGlobalDomain(UserDefaults::desktopGlobalDomain());
    bool dark = defaults->string("AppleInterfaceStyle").value_or("") == "Dark";
    if (!dark) {
        // A desktop without a GTK preference still tells its palette.
        QColor window = QGuiApplication::palette().color(QPalette::Window);
        // Lightness runs from 0 to 255: a window colour of #353535 has 53 and counts as dark,
        // #EFEFEF has 239 and counts as light. Offscreen the palette is not asked, so only the
        // preference can make the appearance dark there.
        dark = window.lightness() < 110 && qgetenv("QT_QPA_PLATFORM") != "offscreen";
    }
    Application::shared()->setSystemAppearance(Appearance::named(dark ? Appearance::darkAqua : Appearance::aqua));
}

// Shapes without a case of their own show the arrow.
Qt::CursorShape qtShape(Cursor::Shape s) {
    switch (s) {
    case Cursor::Shape::pointingHand: return Qt::PointingHandCursor;
    case Cursor::Shape::openHand: return Qt::OpenHandCursor;
    case Cursor::Shape::closedHand: return Qt::ClosedHandCursor;
    case Cursor::Shape::iBeam: return Qt::IBeamCursor;
    case Cursor::Shape::crosshair: return Qt::CrossCursor;
    case Cursor::Shape::resizeLeftRight: return Qt::SizeHorCursor;
    case Cursor::Shape::resizeUpDown: return Qt::SizeVerCursor;
    case Cursor::Shape::operationNotAllowed: return Qt::ForbiddenCursor;
    case Cursor::Shape::dragCopy: return Qt::DragCopyCursor;
    default: return Qt::ArrowCursor;
    }
}

// The shape is read here, not when the change was reported, so after several changes in one turn
// the last one shows. Windows without a Qt host are passed over.
void applyCursor() {
    Qt::CursorShape shape = modelCursorShape();
    for (auto& w : Application::shared()->windows())
        if (auto* host = hostWindowOf(*w)) host->canvas()->setCursor(QCursor(shape));
}

// Carries URLs and plain text over to the desktop; other types on the pasteboard stay within the
// program.
void pasteboardToClipboard() {
    if (mirroringClipboard) return;
    auto board = Pasteboard::general();
    auto* data = new QMimeData();
    QList<QUrl> urls;
    for (auto& u : board->urls()) urls.push_back(QUrl(QString::fromStdString(u)));
    if (!urls.isEmpty()) data->setUrls(urls);
    if (auto text = board->string(PasteboardTypes::string)) data->setText(QString::fromStdString(*text));
    mirroringClipboard = true;
    // The clipboard takes ownership of the data, which must not be deleted or used after this.
    QGuiApplication::clipboard()->setMimeData(data);
    mirroringClipboard = false;
}

// The other direction, run when the application becomes active. Without clipboard data the
// pasteboard keeps what it has; otherwise it is cleared and refilled with one item for each URL
// and one more for the text, so two URLs with a text make three items.
void clipboardToPasteboard() {
    if (mirroringClipboard) return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return;
    mirroringClipboard = true;
    auto board = Pasteboard::general();
    board->clearContents();
    std::vector<PasteboardItemPtr> items;
    for (auto& url : data->urls()) items.push_back(PasteboardItem::withURL(url.toString().toStdString()));
    if (data->hasText()) {
        auto item = PasteboardItem::make();
        item->setString(data->text().toStdString(), PasteboardTypes::string);
        items.push_back(item);
    }
    board->writeObjects(items);
    mirroringClipboard = false;
}
// Follows the desktop's light or dark preference.
class PaletteWatcher final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        // A filter on the application object sees the events of every object in the main thread,
        // so the receiver is checked too. The appearance is set before the notification goes out,
        // so that observers read the new one.
        if (watched == qApp && e->type() == QEvent::ApplicationPaletteChange) {
            applyDesktopAppearance();
            NotificationCenter::distributedCenter().post("AppleInterfaceThemeChangedNotification");
        }
        // Qt goes on handling the event; the filter only listens.
        return false;
    }
};
}  // namespace

const QtHostOptions& options() { return hostOptions; }

namespace {
std::function<bool(QtHost::MediaKey, bool)> mediaKeyHandler;  // main thread only

// The reverse of qtKeyOfMediaKey. A key added to one table needs its line in the other, or a media
// key sent through sendNativeMediaKey would not translate back to itself.
std::optional<QtHost::MediaKey> mediaKeyOfQtKey(int key) {
    using MK = QtHost::MediaKey;
    switch (key) {
    case Qt::Key_VolumeUp: return MK::volumeUp;
    case Qt::Key_VolumeDown: return MK::volumeDown;
    case Qt::Key_VolumeMute: return MK::mute;
    case Qt::Key_MediaPlay: return MK::play;
    case Qt::Key_MediaPause: return MK::pause;
    case Qt::Key_MediaTogglePlayPause: return MK::playPause;
    case Qt::Key_MediaStop: return MK::stop;
    case Qt::Key_MediaNext: return MK::next;
    case Qt::Key_MediaPrevious: return MK::previous;
    case Qt::Key_Menu: return MK::menu;
    default: return std::nullopt;
    }
}
}  // namespace

// Tells whether the key was taken: false without a handler or for a key that is no media key,
// otherwise the handler's own answer. Presses and releases both go to it.
bool handleMediaKey(int qtKey, bool pressed) {
    if (!mediaKeyHandler) return false;
    auto key = mediaKeyOfQtKey(qtKey);
    return key && mediaKeyHandler(*key, pressed);
}

int qtKeyOfMediaKey(QtHost::MediaKey key) {
    using MK = QtHost::MediaKey;
    switch (key) {
    case MK::volumeUp: return Qt::Key_VolumeUp;
    case MK::volumeDown: return Qt::Key_VolumeDown;
    case MK::mute: return Qt::Key_VolumeMute;
    case MK::play: return Qt::Key_MediaPlay;
    case MK::pause: return Qt::Key_MediaPause;
    case MK::playPause: return Qt::Key_MediaTogglePlayPause;
    case MK::stop: return Qt::Key_MediaStop;
    case MK::next: return Qt::Key_MediaNext;
    case MK::previous: return Qt::Key_MediaPrevious;
    case MK::menu: return Qt::Key_Menu;
    }
    return 0;
}

// The height at which toQt and fromQt turn the y axis over; 0 while there is no primary screen.
double primaryHeight() {
    auto* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

// The model measures y upwards from the primary screen's bottom, Qt downwards from its top. On a
// primary screen 1080 high, a rectangle at y 100 with height 200 has its top edge at 300, so Qt's
// y is 1080 - 300 = 780.
QRect toQt(const Rect& r) {
    return QRect(int(std::lround(r.minX())), int(std::lround(primaryHeight() - r.maxY())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

// Undoes toQt: y 780 with height 200 gives 1080 - 980 = 100. The lower edge is y plus height
// because QRect::bottom() is one less than that.
Rect fromQt(const QRect& r) {
    return Rect(r.x(), primaryHeight() - (r.y() + r.height()), r.width(), r.height());
}

Qt::CursorShape modelCursorShape() { return Cursor::isHidden() ? Qt::BlankCursor : qtShape(Cursor::current()); }

// Qt's application object sets the process locale from the environment (LANG, LC_ALL...), numbers included. The
// product's numbers are fixed formats (a point before the fraction, whatever the desktop's language): the numeric
// category goes back to "C" at once, so printf- and strtod-style conversions anywhere in the process read and write
// a point. Texts, collation and character classes keep the user's locale.
void makeQtApplication(int& argc, char** argv) {
    // QApplication keeps the reference to argc and the argv pointer, so both must live as long as
    // the application. It is reached through qApp afterwards.
    new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace qthost

using namespace qthost;

// Does nothing when an application object exists. start() makes the application without the
// display check below, so a program that may run without a display calls this first.
void QtHost::createApplication(int& argc, char** argv) {
    if (QCoreApplication::instance()) return;
    // Without a display (a CI machine, a service) the windows live offscreen rather than ending the program.
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset. The variable must be in place before QApplication is
    // built, which is when Qt picks its platform plugin; a platform the user has chosen is left
    // alone.
    if ((!qpa || !*qpa) && (!display || !*display) && (!wayland || !*wayland)) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    makeQtApplication(argc, argv);
}

// Call it on the thread that is to be the main one. Only the first call counts: a later one
// returns at once and its options are ignored.
void QtHost::start(int& argc, char** argv, QtHostOptions opts) {
    if (started) return;
    started = true;
    hostOptions = opts;
    if (!QCoreApplication::instance()) makeQtApplication(argc, argv);
    // Closing the last window must not end Qt's loop; the program ends through the model's event
    // loop.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    DispatchQueue::setMainThread();

    DispatchQueue::setMainQueueWakeup([] {
        // Ten wakeups before the drain runs post a single call: the first finds false and posts,
        // the other nine find true and return.
        if (drainPosted.exchange(true)) return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                // Cleared before draining, not after: a block queued while the drain runs then
                // posts a new call. Cleared afterwards, its wakeup could be swallowed and the
                // block left waiting.
                drainPosted = false;
                DispatchQueue::drainMain();
            },
            Qt::QueuedConnection);
    });
    Screen::setProvider([] { return qtScreens(); });
    auto app = Application::shared();
    app->setEventLoop(std::make_unique<QtEventLoop>());
    Window::setHostFactory([](Window& w) { return makeWindowHost(w); });
    installMenuPresenter();
    // File icons come from the desktop's icon theme (through Qt's file icon provider).
    ImageRegistry::setFileIconProvider([](const std::filesystem::path& path, Size size) -> std::optional<Image> {
        // One provider serves all calls and lives until the program ends.
        static QFileIconProvider* provider = new QFileIconProvider;
        const QIcon icon = provider->icon(QFileInfo(QString::fromStdString(path.string())));
        const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        const QSize pixels(int(std::lround(size.width * scale)), int(std::lround(size.height * scale)));
        // A size that rounds to no pixels ends here too, which also keeps the division by
        // size.width below from meeting zero.
        if (icon.isNull() || pixels.isEmpty()) return std::nullopt;
        QImage image = icon.pixmap(pixels).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return std::nullopt;
        // The scale comes from the pixels received, as a theme may offer less than was asked. For
        // 16 points on a doubled screen 32 pixels are asked: an icon of 32 gives scale 2, one of
        // 16 gives scale 1, and both measure 16 points.
        return Image::fromPixels(image.width(), image.height(), reinterpret_cast<const uint32_t*>(image.constBits()),
                                 size_t(image.bytesPerLine()), image.width() / size.width);
    });
    installPanelPresenter();
    installColorAndFontPanels();
    installTextEditing();
    installTextViewEditing();
    installExpansionToolTips();
    applyDesktopAppearance();
    // The keys held as the program starts count before its first event: held at launch, some ask for less to open.
    Event::setCurrentModifierFlags(modifierFlags(QGuiApplication::queryKeyboardModifiers()));

    Cursor::setListener([] { QMetaObject::invokeMethod(qApp, [] { applyCursor(); }, Qt::QueuedConnection); });
    // Queued, so the pasteboard is read after the code changing it has returned: a clear followed
    // by writes in one go is copied in its final state.
    Pasteboard::general()->setChangeHandler(
        [] { QMetaObject::invokeMethod(qApp, [] { pasteboardToClipboard(); }, Qt::QueuedConnection); });

    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
        auto a = Application::shared();
        if (state == Qt::ApplicationActive) {
            // Taken in before activate(), so that whatever runs on activation already finds the
            // desktop's clipboard on the pasteboard.
            clipboardToPasteboard();
            a->activate();
        } else {
            a->deactivate();
        }
    });
    QObject::connect(qApp, &QGuiApplication::screenAdded, [](QScreen*) { Application::shared()->screenParametersChanged(); });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, [](QScreen*) { Application::shared()->screenParametersChanged(); });
    // The application object is the watcher's parent and deletes it.
    qApp->installEventFilter(new PaletteWatcher(qApp));
    // The application may have become active before the connection above was made, and that signal
    // will not come again. Offscreen it is treated as active from the start.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive || qgetenv("QT_QPA_PLATFORM") == "offscreen")
        app->activate();
}

bool QtHost::isStarted() { return started; }

// Lets pending work settle without waiting for more: Qt's events first, then the main queue's
// blocks, then what those blocks posted, and a last pass for events that followed from it.
void QtHost::processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    DispatchQueue::drainMain();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Draws the model's views straight into a bitmap, so it works for a window without a Qt host;
// grabWindow instead takes what the canvas widget paints.
Image QtHost::renderWindow(Window& window) {
    double scale = window.backingScaleFactor();
    Size size = window.frame().size;
    // Rounded up so that a part of a pixel at the edge is kept, and at least 1: a width of 100.5
    // at scale 1.5 is 150.75 and gives 151 pixels.
    int w = std::max(1, int(std::ceil(size.width * scale)));
    int h = std::max(1, int(std::ceil(size.height * scale)));
    ImageContext context(w, h, false, scale);
    context.fillAll(window.backgroundColor().value_or(Color::white(window.effectiveAppearance()->isDark() ? 0.12 : 0.93)));
    window.drawViews(context);
    return context.makeImage();
}

// Gives an empty image for a window without a Qt host. The conversion puts each pixel into one
// 32-bit word, as the cast below needs.
Image QtHost::grabWindow(Window& window) {
    auto* host = hostWindowOf(window);
    if (!host) return Image();
    QImage q = host->canvas()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Image::fromPixels(q.width(), q.height(), reinterpret_cast<const uint32_t*>(q.constBits()),
                             size_t(q.bytesPerLine()), q.devicePixelRatio());
}

std::vector<std::string> QtHost::shownMenuBarTitles(const Window& window) {
    std::vector<std::string> titles;
    auto* host = hostWindowOf(window);
    if (!host) return titles;
    for (QMenuBar* bar : {host->menuBar(), host->fullScreenMenuBar(), host->revealedMenuBar()}) {
        // isHidden() is true only for a bar hidden itself, so a bar counts even while its window
        // is not on screen.
        if (!bar || bar->isHidden()) continue;
        // Qt writes a literal ampersand doubled: "Find && Replace" comes back as "Find & Replace".
        for (QAction* action : bar->actions()) titles.push_back(action->text().replace("&&", "&").toStdString());
    }
    return titles;
}

void QtHost::sendNativeClick(Window& window, Point p, int clickCount) {
    auto* host = hostWindowOf(window);
    if (!host) return;
    Canvas* canvas = host->canvas();
    QPointF local = canvas->fromWindow(p);
    QPointF global = canvas->mapToGlobal(local);
    for (int i = 0; i < clickCount; ++i) {
        // Qt sends a double click in place of the second press. A clickCount of 3 thus gives
        // press, double click and press, each followed by its release.
        QEvent::Type pressType = i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress;
        QMouseEvent press(pressType, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &press);
        // The buttons argument is the state after the event, hence none on release.
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &release);
    }
    processEvents();
}

void QtHost::sendNativeGesture(Window& window, Point p, Gesture gesture, const std::vector<double>& values) {
    auto* host = hostWindowOf(window);
    if (!host) return;
    Canvas* canvas = host->canvas();
    QPointF local = canvas->fromWindow(p);
    QPointF global = canvas->mapToGlobal(local);
    auto deliver = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, local, local, global, value, {});
        QCoreApplication::sendEvent(canvas, &e);
    };
    // A smart zoom is one event, and values is not used. The others are framed: a pinch with 0.1
    // and 0.2 sends begin, zoom 0.1, zoom 0.2 and end.
    if (gesture == Gesture::smartZoom) {
        deliver(Qt::SmartZoomNativeGesture, 0);
    } else {
        deliver(Qt::BeginNativeGesture, 0);
        for (double v : values) deliver(gesture == Gesture::pinch ? Qt::ZoomNativeGesture : Qt::RotateNativeGesture, v);
        deliver(Qt::EndNativeGesture, 0);
    }
    processEvents();
}

void QtHost::sendNativeKey(Window& window, int qtKey, const std::string& text, bool ctrl, bool shift, bool alt) {
    auto* host = hostWindowOf(window);
    if (!host) return;
    Qt::KeyboardModifiers mods;
    if (ctrl) mods |= Qt::ControlModifier;
    if (shift) mods |= Qt::ShiftModifier;
    if (alt) mods |= Qt::AltModifier;
    QWidget* target = QApplication::focusWidget();
    // Keys go to the widget with the focus, as Qt would send them, but only if it belongs to this
    // window; otherwise the canvas gets them.
    if (!target || target->window() != host) target = host->canvas();
    QKeyEvent press(QEvent::KeyPress, qtKey, mods, QString::fromStdString(text));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, mods, QString::fromStdString(text));
    QCoreApplication::sendEvent(target, &release);
    processEvents();
}

void QtHost::sendNativeHeldKey(Window& window, int qtKey, const std::string& text, int repeats) {
    auto* host = hostWindowOf(window);
    if (!host) return;
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != host) target = host->canvas();
    const QString chars = QString::fromStdString(text);
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, chars);
    QCoreApplication::sendEvent(target, &press);
    // Each repeat is a release and a press, both marked as auto-repeat; the first press and the
    // last release are not. With repeats at 2 the widget gets six events.
    for (int i = 0; i < repeats; ++i) {
        QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier, chars, true);
        QCoreApplication::sendEvent(target, &up);
        QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier, chars, true);
        QCoreApplication::sendEvent(target, &down);
    }
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, chars);
    QCoreApplication::sendEvent(target, &release);
    processEvents();
}

// An empty function turns media keys off again, and handleMediaKey then answers false.
void QtHost::setMediaKeyHandler(std::function<bool(MediaKey, bool)> handler) { mediaKeyHandler = std::move(handler); }

// Sends one event, so a full keystroke takes two calls. It goes to the canvas whichever widget has
// the focus.
void QtHost::sendNativeMediaKey(Window& window, MediaKey key, bool pressed) {
    auto* host = hostWindowOf(window);
    if (!host) return;
    QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, qtKeyOfMediaKey(key), Qt::NoModifier);
    QCoreApplication::sendEvent(host->canvas(), &event);
    processEvents();
}

}  // namespace platform
