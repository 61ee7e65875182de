// The Qt host on the offscreen platform: keys with PC modifiers reach the menus as Command keys, touchpad gestures
// become magnify, rotate and smart-magnify events, text typed into the line edit over a field lands in the field,
// the main queue is pumped by the Qt loop, modal loops run nested, the shared colour and font panels are Qt dialogs
// whose choices reach the model at once.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QMenu>
#include <QKeyEvent>
#include <QMenuBar>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <fstream>

#include <unistd.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/ColorPanels.h"
#include "platform/appkit/ComboBox.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;

namespace {

class QtHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "platform_appkit_qt_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, QtHostOptions{true});
    }
};

TEST_F(QtHostTest, CtrlKeysAreCommandKeyEquivalentsOfTheMainMenu) {
    auto app = Application::shared();
    auto target = std::make_shared<Responder>();
    int closes = 0, plays = 0;
    target->addAction("performClose:", [&](Object*) { ++closes; });
    target->addAction("togglePlay:", [&](Object*) { ++plays; });
    auto menu = Menu::make("Main");
    auto file = menu->addItem("File", "", "");
    file->setSubmenu(Menu::make("File"));
    file->submenu()->addItem("Close", "performClose:", "w")->setTarget(target);
    auto play = file->submenu()->addItem("Play", "togglePlay:", " ");
    play->setKeyEquivalentModifierMask(0);
    play->setTarget(target);
    app->setMainMenu(menu);
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    QtHost::sendNativeKey(*window, 'W', "\x17", /*ctrl*/ true);
    EXPECT_EQ(closes, 1);
    QtHost::sendNativeKey(*window, 'W', "w");  // no modifier: not the item's key
    EXPECT_EQ(closes, 1);
    QtHost::sendNativeKey(*window, ' ', " ");
    EXPECT_EQ(plays, 1);
    window->close();
    app->setMainMenu(nullptr);
}

// A held key arrives as one key-down, a repeated key-down per auto-repeat and one key-up, as the loops of held keys
// expect: the releases X11 puts between the repeats never reach the application.
TEST_F(QtHostTest, AHeldKeyGoesUpOnceAfterItsRepeats) {
    auto app = Application::shared();
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    std::vector<std::pair<EventType, bool>> seen;
    const uint64_t token = app->addKeyEventTracker([&](const Event& e) {
        seen.emplace_back(e.type, e.isARepeat);
        return true;
    });
    QtHost::sendNativeHeldKey(*window, 'J', "j", 3);
    app->removeKeyEventTracker(token);
    const std::vector<std::pair<EventType, bool>> expected = {{EventType::keyDown, false},
                                                              {EventType::keyDown, true},
                                                              {EventType::keyDown, true},
                                                              {EventType::keyDown, true},
                                                              {EventType::keyUp, false}};
    EXPECT_EQ(seen, expected);
    // Without a tracker the keys take their ordinary road again.
    seen.clear();
    QtHost::sendNativeKey(*window, 'J', "j");
    EXPECT_TRUE(seen.empty());
    window->close();
}

TEST_F(QtHostTest, MediaKeysOfAFocusedWindowGoToTheirHandlerFirst) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    std::vector<std::pair<QtHost::MediaKey, bool>> heard;
    QtHost::setMediaKeyHandler([&](QtHost::MediaKey key, bool pressed) {
        heard.emplace_back(key, pressed);
        return key != QtHost::MediaKey::mute;  // mute is left to the ordinary road
    });
    for (auto key : {QtHost::MediaKey::volumeUp, QtHost::MediaKey::next, QtHost::MediaKey::playPause,
                     QtHost::MediaKey::previous, QtHost::MediaKey::menu}) {
        QtHost::sendNativeMediaKey(*window, key, true);
        QtHost::sendNativeMediaKey(*window, key, false);
    }
    ASSERT_EQ(heard.size(), 10u);
    EXPECT_EQ(heard[0], std::make_pair(QtHost::MediaKey::volumeUp, true));
    EXPECT_EQ(heard[1], std::make_pair(QtHost::MediaKey::volumeUp, false));
    EXPECT_EQ(heard[2].first, QtHost::MediaKey::next);
    EXPECT_EQ(heard[4].first, QtHost::MediaKey::playPause);
    EXPECT_EQ(heard[6].first, QtHost::MediaKey::previous);
    EXPECT_EQ(heard[8].first, QtHost::MediaKey::menu);
    // Ordinary keys never reach the handler.
    heard.clear();
    QtHost::sendNativeKey(*window, 'W', "w");
    EXPECT_TRUE(heard.empty());
    QtHost::setMediaKeyHandler(nullptr);
    window->close();
}

TEST_F(QtHostTest, TouchpadGesturesReachTheViewUnderThePointerWithTheirPhases) {
    struct Seen {
        EventType type;
        unsigned phase;
        double value;
        Point location;
    };
    class GestureView : public View {
    public:
        using View::View;
        std::vector<Seen> seen;
        void magnify(const Event& e) override { seen.push_back({e.type, e.phase, e.magnification, e.locationInWindow}); }
        void rotate(const Event& e) override { seen.push_back({e.type, e.phase, e.rotation, e.locationInWindow}); }
        void smartMagnify(const Event& e) override { seen.push_back({e.type, e.phase, 0, e.locationInWindow}); }
    };
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    auto left = std::make_shared<GestureView>(Rect{0, 0, 150, 200});
    auto right = std::make_shared<GestureView>(Rect{150, 0, 150, 200});
    window->contentView()->addSubview(left);
    window->contentView()->addSubview(right);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();

    QtHost::sendNativeGesture(*window, {200, 50}, QtHost::Gesture::pinch, {0.1, -0.05});
    ASSERT_EQ(right->seen.size(), 3u);
    EXPECT_EQ(right->seen[0].type, EventType::magnify);
    EXPECT_EQ(right->seen[0].phase, EventPhase::began);
    EXPECT_DOUBLE_EQ(right->seen[0].value, 0.1);
    EXPECT_EQ(right->seen[1].phase, EventPhase::changed);
    EXPECT_DOUBLE_EQ(right->seen[1].value, -0.05);
    EXPECT_EQ(right->seen[2].phase, EventPhase::ended);
    EXPECT_DOUBLE_EQ(right->seen[2].value, 0);
    EXPECT_NEAR(right->seen[0].location.x, 200, 1);
    EXPECT_NEAR(right->seen[0].location.y, 50, 1);  // y-up
    EXPECT_TRUE(left->seen.empty());

    // Qt turns clockwise in degrees; a rotation event turns counter-clockwise.
    QtHost::sendNativeGesture(*window, {50, 150}, QtHost::Gesture::rotation, {15});
    ASSERT_EQ(left->seen.size(), 2u);
    EXPECT_EQ(left->seen[0].type, EventType::rotate);
    EXPECT_EQ(left->seen[0].phase, EventPhase::began);
    EXPECT_DOUBLE_EQ(left->seen[0].value, -15);
    EXPECT_EQ(left->seen[1].phase, EventPhase::ended);

    QtHost::sendNativeGesture(*window, {50, 150}, QtHost::Gesture::smartZoom, {});
    ASSERT_EQ(left->seen.size(), 3u);
    EXPECT_EQ(left->seen[2].type, EventType::smartMagnify);
    EXPECT_EQ(left->seen[2].phase, EventPhase::none);
    // A begin and end with nothing between sends nothing.
    QtHost::sendNativeGesture(*window, {50, 150}, QtHost::Gesture::pinch, {});
    EXPECT_EQ(left->seen.size(), 3u);
    window->close();
}

TEST_F(QtHostTest, TypingIntoTheLineEditOverAFieldEditsTheField) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    auto field = std::make_shared<TextField>(Rect{20, 20, 200, 24});
    field->setEditable(true);
    field->setStringValue("abc");
    std::string sent;
    field->setAction("submit:");
    window->addAction("submit:", [&](Object* s) { sent = static_cast<TextField*>(s)->stringValue(); });
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    QtHost::sendNativeClick(*window, {50, 30});
    ASSERT_TRUE(field->isEditing());
    QtHost::sendNativeKey(*window, 'X', "x");
    QtHost::sendNativeKey(*window, 'Y', "y");
    EXPECT_EQ(field->editedText(), "xy");  // the selection was replaced
    QtHost::sendNativeKey(*window, 0x01000004 /* Return */, "\r");
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(sent, "xy");
    window->close();
}

// The line edit shown over the field that edits, if any.
QLineEdit* shownLineEdit() {
    QLineEdit* editor = nullptr;
    for (auto* widget : QApplication::allWidgets())
        if (auto* line = qobject_cast<QLineEdit*>(widget); line && line->isVisible()) editor = line;
    return editor;
}

// The line edit over a field shows what the field would: a secure field's text as bullets (never the typed
// characters), an emptied field's placeholder. Read back from the line edit; the field gets what was typed. Each
// case: the field, its placeholder, whether the line edit hides its text.
TEST_F(QtHostTest, TheLineEditHidesASecureFieldsTextAndShowsThePlaceholder) {
    struct Case {
        bool secure;
        std::string placeholder;
    };
    for (const auto& c : std::vector<Case>{{true, ""}, {false, "1:23:45"}, {true, "(Required)"}}) {
        SCOPED_TRACE(c.placeholder + (c.secure ? " secure" : " plain"));
        auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
        std::shared_ptr<TextField> field = c.secure ? std::make_shared<SecureTextField>(Rect{20, 20, 200, 24})
                                                    : std::make_shared<TextField>(Rect{20, 20, 200, 24});
        field->setEditable(true);
        field->setPlaceholderString(c.placeholder);
        window->contentView()->addSubview(field);
        window->makeKeyAndOrderFront();
        QtHost::processEvents();
        QtHost::sendNativeClick(*window, {50, 30});
        ASSERT_TRUE(field->isEditing());
        QLineEdit* editor = shownLineEdit();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->placeholderText().toStdString(), c.placeholder);
        QtHost::sendNativeKey(*window, 'S', "s");
        QtHost::sendNativeKey(*window, 'E', "e");
        EXPECT_EQ(field->editedText(), "se");
        EXPECT_EQ(editor->text().toStdString(), "se");
        EXPECT_EQ(editor->echoMode(), c.secure ? QLineEdit::Password : QLineEdit::Normal);
        // What the line edit shows: bullets in a secure field, the text in a plain one.
        EXPECT_EQ(editor->displayText().toStdString().find("se") != std::string::npos, !c.secure)
            << editor->displayText().toStdString();
        field->abortEditing();
        window->close();
        QtHost::processEvents();
    }
}

// The editor over a text view keeps the view's line height: its paragraphs stand the view's multiple of their single
// spacing apart. Each case: the multiple.
TEST_F(QtHostTest, TheTextViewsEditorKeepsItsLineHeight) {
    std::optional<double> single;
    for (double multiple : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(multiple);
        auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
        auto view = std::make_shared<TextView>(Rect{20, 20, 260, 160});
        view->setString("first\nsecond\nthird");
        view->setLineHeightMultiple(multiple);
        window->contentView()->addSubview(view);
        window->makeKeyAndOrderFront();
        QtHost::processEvents();
        ASSERT_TRUE(window->makeFirstResponder(view));
        QtHost::processEvents();
        // The shown editor, whichever of Qt's editors it is: where its caret stands at the second and third lines.
        QTextDocument* document = nullptr;
        std::function<QRect(const QTextCursor&)> caretAt;
        for (auto* widget : QApplication::allWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
                document = rich->document();
                caretAt = [rich](const QTextCursor& c) { return rich->cursorRect(c); };
            } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
                document = plain->document();
                caretAt = [plain](const QTextCursor& c) { return plain->cursorRect(c); };
            }
        }
        ASSERT_TRUE(document);
        EXPECT_EQ(document->toPlainText().toStdString(), "first\nsecond\nthird");
        const double spacing = caretAt(QTextCursor(document->findBlockByNumber(2))).top() -
                               caretAt(QTextCursor(document->findBlockByNumber(1))).top();
        ASSERT_GT(spacing, 0);
        if (!single) single = spacing;
        EXPECT_NEAR(spacing, *single * multiple, 1.0);
        EXPECT_EQ(view->string(), "first\nsecond\nthird");
        window->makeFirstResponder(nullptr);
        window->close();
        QtHost::processEvents();
    }
}

// A search field clicked while narrow and widened as it edits (the playlist's field opening) keeps its line edit over
// its whole width: what is typed and the line edit's clear button lie inside the field as drawn, not in the narrow
// place where the editing began.
TEST_F(QtHostTest, TheLineEditFollowsASearchFieldThatWidensWhileItEdits) {
    auto window = Window::make({100, 100, 400, 200}, WindowStyleMask::titled);
    auto field = std::make_shared<SearchField>(Rect{20, 20, 24, 22});
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    QtHost::sendNativeClick(*window, {30, 31});
    ASSERT_TRUE(field->isEditing());
    QLineEdit* editor = shownLineEdit();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->width(), 24);
    field->setFrame({20, 20, 270, 22});
    QtHost::processEvents();
    QtHost::sendNativeKey(*window, 'A', "a");
    QtHost::processEvents();
    EXPECT_EQ(field->editedText(), "a");
    const QRect place = editor->geometry();
    EXPECT_EQ(place.width(), 270);
    EXPECT_EQ(place.height(), 22);
    const QPoint topLeft = editor->parentWidget()->mapTo(editor->window(), place.topLeft());
    EXPECT_EQ(place.left(), 20) << topLeft.x();
    window->close();
}

// A pop-up menu whose items are made again while it is open (a refresh of its owner, a submenu's will-open hook):
// the row the user then chooses still shows the replaced item, which no one owns any more. Choosing it sends nothing
// and the program goes on (it aborted in the shared pointer's bad-weak-pointer exception); a row of a live item
// chosen the same way still sends its action.
TEST_F(QtHostTest, ARowWhoseItemWasReplacedWhileThePopUpWasOpenSendsNothing) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    std::vector<std::string> sent;
    window->addAction("reopen:", [&](Object* s) { sent.push_back(static_cast<MenuItem*>(s)->title()); });
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "live");
        sent.clear();
        auto menu = std::make_shared<Menu>("Encodings");
        menu->addItem("Korean (ISO 2022-KR)", "reopen:", "")->setTarget(window);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* qmenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!qmenu || qmenu->actions().isEmpty()) return;
            seen = true;
            if (replaced) {
                menu->removeAllItems();
                menu->addItem("Korean (ISO 2022-KR)", "reopen:", "")->setTarget(window);
            }
            qmenu->setActiveAction(qmenu->actions().front());
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(qmenu, &press);
        });
        bool chosen = false;
        EXPECT_NO_THROW(chosen = menu->popUpMenuPositioningItem(nullptr, {20, 20}, window->contentView()));
        ASSERT_TRUE(seen) << "no menu came up";
        EXPECT_EQ(chosen, !replaced);
        EXPECT_EQ(sent, replaced ? std::vector<std::string>{} : std::vector<std::string>{"Korean (ISO 2022-KR)"});
    }
    window->close();
}

// A pop-up menu whose own rows are plain but whose submenu's titles are drawn for a dark ground (a dark appearance's
// light text) stands on the same ground as that submenu: the pop-up's grabbed background is the submenu's.
TEST_F(QtHostTest, APopUpMenuStandsOnTheGroundOfItsSubmenus) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    auto menu = std::make_shared<Menu>("Context");
    menu->addItem("Play", "", "");
    auto subtitles = menu->addItem("Subtitles", "", "");
    subtitles->setSubmenu(Menu::make("Subtitles"));
    auto line = subtitles->submenu()->addItem("English", "", "");
    AttributedString light(u"English");
    light.addAttribute(TextAttribute::foregroundColor, Color::rgb(0.92, 0.92, 0.92, 1), light.fullRange());
    line->setAttributedTitle(light);
    // The grey level of a menu's background, read from a corner of its grab.
    auto ground = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        return image.isNull() ? -1 : qGray(image.pixel(image.width() - 3, image.height() - 3));
    };
    int top = -1, sub = -1;
    QTimer::singleShot(0, [&] {
        auto* qmenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!qmenu) return;
        top = ground(qmenu);
        for (QAction* action : qmenu->actions())
            if (QMenu* submenu = action->menu()) {
                submenu->popup(qmenu->mapToGlobal(QPoint(qmenu->width(), 0)));
                QtHost::processEvents();
                sub = ground(submenu);
                submenu->hide();
            }
        qmenu->close();
    });
    menu->popUpMenuPositioningItem(nullptr, {20, 20}, window->contentView());
    ASSERT_GE(top, 0) << "no menu came up";
    ASSERT_GE(sub, 0) << "no submenu came up";
    EXPECT_LT(sub, 100) << "the submenu's titles ask for a dark ground";
    EXPECT_NEAR(top, sub, 8) << "the pop-up stands on another ground than its submenu";
    window->close();
}

// A plain item and one whose attributed title is drawn in the menus' own font read at one size: the same word in
// both rows has ink of the same height and width.
TEST_F(QtHostTest, PlainAndStyledItemsOfAMenuAreDrawnAtOneSize) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    auto menu = std::make_shared<Menu>("Context");
    menu->setAutoenablesItems(false);
    auto plain = menu->addItem("TILE", "", "");
    auto styled = menu->addItem("TILE", "", "");
    AttributedString title(u"TILE");
    title.addAttribute(TextAttribute::font, Font::systemFont(Font::menuFontSize()), title.fullRange());
    title.addAttribute(TextAttribute::foregroundColor, Color::rgb(0, 0, 0, 1), title.fullRange());
    styled->setAttributedTitle(title);
    struct Ink {
        int height = -1, width = -1;
    };
    // The ink of a row: pixels far from the row's own ground, read at its right end, inside the menu's frame.
    auto inkOf = [](const QImage& image, QRect row) {
        row = row.adjusted(3, 3, -3, -3);
        const int ground = qGray(image.pixel(row.right() - 2, row.center().y()));
        int top = row.bottom(), bottom = row.top() - 1, left = row.right(), right = row.left() - 1;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x)
                if (std::abs(qGray(image.pixel(x, y)) - ground) > 80) {
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    left = std::min(left, x), right = std::max(right, x);
                }
        return Ink{bottom - top + 1, right - left + 1};
    };
    Ink plainInk, styledInk;
    QTimer::singleShot(0, [&] {
        auto* qmenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!qmenu) return;
        const QImage image = qmenu->grab().toImage();
        const auto actions = qmenu->actions();
        if (actions.size() == 2 && !image.isNull()) {
            plainInk = inkOf(image, qmenu->actionGeometry(actions[0]));
            styledInk = inkOf(image, qmenu->actionGeometry(actions[1]));
        }
        qmenu->close();
    });
    menu->popUpMenuPositioningItem(nullptr, {20, 20}, window->contentView());
    ASSERT_GT(plainInk.height, 0) << "no plain row was read";
    ASSERT_GT(styledInk.height, 0) << "no styled row was read";
    EXPECT_NEAR(plainInk.height, styledInk.height, 1) << "the letters of the two rows stand at different heights";
    EXPECT_NEAR(plainInk.width, styledInk.width, 2) << "the same word is drawn at two sizes";
    window->close();
}

// A combo box completes what is typed from its list (the line edit shows the completed part selected), and Down
// shows the list, whose chosen entry becomes the selection.
TEST_F(QtHostTest, AComboBoxCompletesInTheLineEditAndDownShowsItsList) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    auto box = std::make_shared<ComboBox>(Rect{20, 20, 200, 24});
    box->setCompletes(true);
    box->addItemWithObjectValue("http://one.example/a");
    box->addItemWithObjectValue("http://two.example/b");
    window->contentView()->addSubview(box);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    QtHost::sendNativeClick(*window, {50, 30});
    ASSERT_TRUE(box->isEditing());
    for (char c : std::string("http://t")) QtHost::sendNativeKey(*window, int(std::toupper(c)), std::string(1, c));
    EXPECT_EQ(box->editedText(), "http://two.example/b");
    EXPECT_EQ(box->selectionStart(), 8u);
    // Typing over the selected completion goes on from what was typed.
    QtHost::sendNativeKey(*window, 'X', "x");
    EXPECT_EQ(box->editedText(), "http://tx");
    QtHost::sendNativeKey(*window, 0x01000015 /* Down */, "");
    QtHost::processEvents();
    QCompleter* completer = nullptr;
    for (auto* widget : QApplication::allWidgets())
        if (auto* found = widget->findChild<QCompleter*>()) completer = found;
    ASSERT_NE(completer, nullptr);
    EXPECT_TRUE(completer->popup()->isVisible());
    EXPECT_EQ(completer->completionCount(), 2);
    emit completer->activated(QString("http://one.example/a"));
    EXPECT_EQ(box->indexOfSelectedItem(), 0);
    EXPECT_EQ(box->editedText(), "http://one.example/a");
    window->close();
}

TEST_F(QtHostTest, TheQtLoopPumpsTheMainQueueAndRunsModalSessions) {
    auto app = Application::shared();
    bool ran = false;
    DispatchQueue::global()->async([&] { DispatchQueue::main()->async([&] { ran = true; }); });
    auto dialog = Window::make({0, 0, 100, 100}, WindowStyleMask::titled);
    DispatchQueue::main()->asyncAfter(0.05, [&] { app->stopModal(3); });
    EXPECT_EQ(app->runModal(dialog), 3);
    EXPECT_TRUE(ran);
    dialog->close();
}

// QMenu draws plain text: an attributed title whose attachment characters carry icons or badges shows the item's
// plain title, or without one the title with the attachments left out; other attributed titles show as they are.
TEST_F(QtHostTest, MenuTitlesWithAttachmentsShowTheirPlainForm) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    auto tracks = menu->addItem("Tracks", "", "");
    tracks->setSubmenu(Menu::make("Tracks"));
    struct Case {
        std::u16string attributed;
        std::string plain;
        std::string shown;
    };
    const std::vector<Case> cases{
        {u"\uFFFC \uFFFC, \uFFFC \u2015 Embedded", "srt, English \u2015 Embedded", "srt, English \u2015 Embedded"},
        {u"\uFFFC Volume  \uFFFC", "", "Volume  "},
        {u"Volume  1.0", "Volume", "Volume  1.0"},
    };
    for (const auto& c : cases) {
        auto item = tracks->submenu()->addItem(c.plain, "", "");
        item->setAttributedTitle(AttributedString(c.attributed));
    }
    app->setMainMenu(menu);
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled | WindowStyleMask::miniaturizable);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    QMenu* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* bar = top->findChild<QMenuBar*>(); bar && bar->isVisible())
            for (QAction* action : bar->actions())
                if (action->text() == "Tracks") shown = action->menu();
    ASSERT_TRUE(shown);
    emit shown->aboutToShow();
    std::vector<std::string> texts;
    for (QAction* action : shown->actions()) texts.push_back(action->text().toStdString());
    emit shown->aboutToHide();
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.shown);
    EXPECT_EQ(texts, expected);
    window->close();
    app->setMainMenu(nullptr);
}

// An Option alternate that opens a submenu (a track's options) is hidden like every other alternate: without Alt
// the menu lists the track once, not twice.
TEST_F(QtHostTest, AnAlternateWithASubmenuIsHiddenWithoutAlt) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    auto tracks = menu->addItem("Audio", "", "");
    tracks->setSubmenu(Menu::make("Audio"));
    auto toggle = tracks->submenu()->addItem("aac, Mono", "toggleTrack:", "");
    auto options = MenuItem::make("aac, Mono (options)", "", "");
    options->setKeyEquivalentModifierMask(ModifierFlags::option);
    options->setAlternate(true);
    options->setSubmenu(Menu::make("Options"));
    options->submenu()->addItem("Software", "", "");
    tracks->submenu()->addItem(options);
    tracks->submenu()->addItem("Mute", "toggleMute:", "");
    app->setMainMenu(menu);
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled | WindowStyleMask::miniaturizable);
    window->makeKeyAndOrderFront();
    QtHost::processEvents();
    QMenu* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* bar = top->findChild<QMenuBar*>(); bar && bar->isVisible())
            for (QAction* action : bar->actions())
                if (action->text() == "Audio") shown = action->menu();
    ASSERT_TRUE(shown);
    const auto visibleTexts = [&] {
        std::vector<std::string> texts;
        for (QAction* action : shown->actions())
            if (action->isVisible()) texts.push_back(action->text().toStdString());
        return texts;
    };
    shown->popup(QPoint(120, 120));
    QtHost::processEvents();
    ASSERT_TRUE(shown->isVisible());
    EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"aac, Mono", "Mute"}));
    // The alternate keeps its place among the actions, so the held modifier keys can swap it in.
    const auto actions = shown->actions();
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [](QAction* a) {
        return a->text() == "aac, Mono (options)" && a->menu() && !a->isVisible();
    }));
    shown->close();
    QtHost::processEvents();
    window->close();
    app->setMainMenu(nullptr);
    (void)toggle;
}

// Every show of a window fills its menu bar again and every opening of a menu fills the menu again: the menus they
// held before go with them, so a window shown and a menu opened many times over, from the main queue as the
// documents do it, keeps as many menus alive as after the first time.
TEST_F(QtHostTest, AMenuBarFilledAgainAndAMenuOpenedAgainLeaveNoOldMenusBehind) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    auto audio = menu->addItem("Audio", "", "");
    audio->setSubmenu(Menu::make("Audio"));
    auto device = audio->submenu()->addItem("Device", "", "");
    device->setSubmenu(Menu::make("Device"));
    device->submenu()->addItem("Null Output", "", "");
    audio->submenu()->addItem("Mute", "toggleMute:", "");
    auto video = menu->addItem("Video", "", "");
    video->setSubmenu(Menu::make("Video"));
    video->submenu()->addItem("Half Size", "", "");
    app->setMainMenu(menu);
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled | WindowStyleMask::miniaturizable);
    const auto liveMenus = [] {
        size_t n = 0;
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<QMenu*>(w)) ++n;
        return n;
    };
    const auto audioMenu = [&]() -> QMenu* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* bar = top->findChild<QMenuBar*>(); bar && bar->isVisible())
                for (QAction* action : bar->actions())
                    if (action->text() == "Audio") return action->menu();
        return nullptr;
    };
    int rounds = 0;
    QMenu* opened = nullptr;
    const auto round = [&] {
        DispatchQueue::main()->async([&] {
            window->orderOut(nullptr);
            window->makeKeyAndOrderFront();
            opened = audioMenu();
            if (opened) opened->popup(QPoint(120, 120));
            DispatchQueue::main()->async([&] {
                if (opened) opened->close();
                ++rounds;
            });
        });
    };
    const auto runRounds = [&](int count) {
        const int until = rounds + count;
        for (int i = 0; i < count; ++i) round();
        app->eventLoop()->runUntil([&] { return rounds >= until; });
        // One more turn of the loop after the last round, as the player's loop goes on.
        bool turned = false;
        DispatchQueue::main()->async([&] { turned = true; });
        app->eventLoop()->runUntil([&] { return turned; });
    };
    runRounds(1);
    ASSERT_TRUE(opened) << "the window shows no Audio menu in its bar";
    const size_t first = liveMenus();
    runRounds(20);
    EXPECT_EQ(liveMenus(), first) << "menus alive after the first round: " << first;
    // The menus that stay are whole: the Audio menu still opens with its submenu and its item.
    QMenu* shown = audioMenu();
    ASSERT_TRUE(shown);
    shown->popup(QPoint(120, 120));
    QtHost::processEvents();
    std::vector<std::string> texts;
    for (QAction* action : shown->actions()) texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Device", "Mute"}));
    shown->close();
    QtHost::processEvents();
    window->close();
    app->setMainMenu(nullptr);
}

// Alt held in a menu of the bar reached by the keyboard (F10, then Right) swaps the Option alternates in, a plain
// one and one opening a submenu, and releasing it swaps them back; the menu stays open all along.
TEST_F(QtHostTest, HoldingAltInAnOpenMenuSwapsInTheAlternatesAndTheMenuStaysOpen) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    auto file = menu->addItem("File", "", "");
    file->setSubmenu(Menu::make("File"));
    file->submenu()->addItem("Close", "performClose:", "w");
    auto audio = menu->addItem("Audio", "", "");
    audio->setSubmenu(Menu::make("Audio"));
    audio->submenu()->addItem("Increase Volume", "increaseVolume:", "");
    auto slightly = MenuItem::make("Increase Volume Slightly", "increaseVolumeSlightly:", "");
    slightly->setKeyEquivalentModifierMask(ModifierFlags::option);
    slightly->setAlternate(true);
    audio->submenu()->addItem(slightly);
    audio->submenu()->addItem("aac, Mono", "toggleTrack:", "");
    auto options = MenuItem::make("aac, Mono (options)", "", "");
    options->setKeyEquivalentModifierMask(ModifierFlags::option);
    options->setAlternate(true);
    options->setSubmenu(Menu::make("Options"));
    options->submenu()->addItem("Software", "", "");
    audio->submenu()->addItem(options);
    app->setMainMenu(menu);
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled | WindowStyleMask::miniaturizable);
    window->makeKeyAndOrderFront();
    // Whatever fails, the menu closes and the window goes, so the tests after this one start from no window.
    struct Cleanup {
        std::shared_ptr<Window> window;
        ~Cleanup() {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            window->close();
            QtHost::processEvents();
            Application::shared()->setMainMenu(nullptr);
        }
    } cleanup{window};
    for (int i = 0; i < 5; ++i) QtHost::processEvents();
    QtHost::sendNativeKey(*window, Qt::Key_F10, "");
    for (int i = 0; i < 5; ++i) QtHost::processEvents();
    ASSERT_TRUE(QApplication::activePopupWidget()) << "F10 opened no menu";
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(QApplication::activePopupWidget(), &right);
    for (int i = 0; i < 5; ++i) QtHost::processEvents();
    auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->title().toStdString(), "Audio");
    const auto visibleTexts = [&] {
        std::vector<std::string> texts;
        for (QAction* action : shown->actions())
            if (action->isVisible()) texts.push_back(action->text().toStdString());
        return texts;
    };
    const std::vector<std::string> plain{"Increase Volume", "aac, Mono"};
    const std::vector<std::string> alternates{"Increase Volume Slightly", "aac, Mono (options)"};
    EXPECT_EQ(visibleTexts(), plain);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // As X11 reports a modifier key: with the modifiers held before it (the event's modifiers() counts it in).
        QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
        QCoreApplication::sendEvent(shown, &altDown);
        for (int i = 0; i < 5; ++i) QtHost::processEvents();
        ASSERT_EQ(QApplication::activePopupWidget(), shown) << "Alt closed the menu";
        EXPECT_EQ(visibleTexts(), alternates);
        QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
        QCoreApplication::sendEvent(shown, &altUp);
        for (int i = 0; i < 5; ++i) QtHost::processEvents();
        ASSERT_EQ(QApplication::activePopupWidget(), shown) << "releasing Alt closed the menu";
        EXPECT_EQ(visibleTexts(), plain);
    }
}

template <typename Dialog>
Dialog* shownPanelDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible()) return qobject_cast<Dialog*>(widget);
    return nullptr;
}

TEST_F(QtHostTest, TheColourAndFontPanelsAreQtDialogsWhoseChoicesReachTheModel) {
    auto window = Window::make({100, 100, 300, 200}, WindowStyleMask::titled);
    auto well = std::make_shared<ColorWell>(Rect{10, 10, 44, 22});
    window->contentView()->addSubview(well);
    auto target = std::make_shared<Responder>();
    int colourChanges = 0, fontChanges = 0;
    target->addAction("colorChanged:", [&](Object*) { ++colourChanges; });
    target->addAction("changeFont:", [&](Object*) { ++fontChanges; });
    well->setTarget(target);
    well->setAction("colorChanged:");
    window->makeKeyAndOrderFront();

    // A click on the well brings up the colour dialog with the well's colour and, as asked, an alpha channel.
    well->setColor(Color::rgb(0, 0, 1, 1));
    ColorPanel::shared()->setShowsAlpha(true);
    well->performClick();
    QtHost::processEvents();
    auto* colours = shownPanelDialog<QColorDialog>("tavrenColorPanel");
    ASSERT_TRUE(colours);
    EXPECT_TRUE(colours->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_EQ(colours->currentColor(), QColor(0, 0, 255, 255));
    // What the user picks there is the well's colour at once, with its action.
    colours->setCurrentColor(QColor(255, 0, 0, 128));
    QtHost::processEvents();
    EXPECT_EQ(colourChanges, 1);
    EXPECT_NEAR(well->color().red, 1, 1e-3);
    EXPECT_NEAR(well->color().blue, 0, 1e-3);
    EXPECT_NEAR(well->color().alpha, 128 / 255.0, 1e-3);
    ColorPanel::shared()->orderOut();
    QtHost::processEvents();
    EXPECT_FALSE(colours->isVisible());

    // The font dialog shows the manager's font; a face picked there reaches the manager's target.
    auto manager = FontManager::shared();
    manager->setTarget(target);
    manager->setAction("changeFont:");
    manager->setSelectedFont(Font::systemFont(20), false);
    FontPanel::shared()->orderFront();
    QtHost::processEvents();
    auto* fonts = shownPanelDialog<QFontDialog>("tavrenFontPanel");
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->currentFont().pointSizeF(), 20);
    fonts->setCurrentFont(QFont("DejaVu Serif", 30));
    QtHost::processEvents();
    EXPECT_EQ(fontChanges, 1);
    ASSERT_TRUE(manager->selectedFont());
    EXPECT_EQ(manager->selectedFont()->familyName(), "DejaVu Serif");
    EXPECT_EQ(manager->selectedFont()->pointSize(), 30);
    FontPanel::shared()->orderOut();
    manager->setTarget(nullptr);
    window->close();
}

// The open panel's "Files of type:" row: allowed types are named in words and pick what the dialog lists, with every
// file as the other choice; a panel without types shows no such row (an empty pull-down offers nothing).
TEST_F(QtHostTest, TheOpenPanelNamesItsAllowedTypesAndHidesTheTypeRowWithoutThem) {
    const auto folder = std::filesystem::temp_directory_path() / ("tavren-openpanel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "film.mkv") << "x";
    std::ofstream(folder / "notes.txt") << "x";
    struct Case {
        std::vector<std::string> types;
        QStringList filters;  // empty: no type row
    };
    const std::vector<Case> cases = {
        {{"mkv", "mp4"}, {"Supported files (*.mkv *.mp4)", "All files (*)"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters.join(" | ").toStdString());
        OpenPanel panel;
        panel.directoryURL = folder;
        panel.allowedFileTypes = c.types;
        QStringList filters, comboItems;
        bool rowShown = true, seen = false;
        // Read while the dialog runs its own loop, then choose the film the way the user does.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            seen = true;
            filters = dialog->nameFilters();
            auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
            auto* label = dialog->findChild<QLabel*>("fileTypeLabel");
            rowShown = (combo && combo->isVisible()) || (label && label->isVisible());
            for (int i = 0; combo && i < combo->count(); ++i) comboItems << combo->itemText(i);
            dialog->selectFile(QString::fromStdString((folder / "film.mkv").string()));
            QMetaObject::invokeMethod(dialog, "accept");  // the Open button
        });
        const long response = PanelPresenter::current()->runOpenPanel(panel, nullptr);
        ASSERT_TRUE(seen) << "no file dialog came up";
        EXPECT_EQ(response, ModalResponse::ok);
        ASSERT_EQ(panel.urls().size(), 1u);
        EXPECT_EQ(panel.urls().front().filename(), "film.mkv");
        if (c.filters.isEmpty()) {
            EXPECT_FALSE(rowShown);
        } else {
            EXPECT_TRUE(rowShown);
            EXPECT_EQ(filters.join(" | ").toStdString(), c.filters.join(" | ").toStdString());
            EXPECT_EQ(comboItems.join(" | ").toStdString(), c.filters.join(" | ").toStdString());
        }
    }
    std::filesystem::remove_all(folder);
}


// A panel that takes files and folders chooses a selected folder on its accept button (it does not go into it); a
// panel's message stands above its list and its prompt is its accept button's title, read back from the dialog.
TEST_F(QtHostTest, AFilesAndFoldersPanelChoosesAFolderAndShowsItsMessageAndPrompt) {
    const auto folder = std::filesystem::temp_directory_path() / ("tavren-folderpanel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "films");
    std::ofstream(folder / "films" / "film.mkv") << "x";
    struct Case {
        bool files, folders;
        std::string chosen;  // what is selected before the accept button
        std::string expected;  // what the panel answers ("" for nothing: the dialog went into the folder)
    };
    const std::vector<Case> cases = {
        {true, true, "films", "films"},
        {true, true, "films/film.mkv", "film.mkv"},
        {false, true, "films", "films"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        OpenPanel panel;
        panel.directoryURL = folder;
        panel.canChooseFiles = c.files;
        panel.canChooseDirectories = c.folders;
        panel.allowsMultipleSelection = true;
        panel.message = "Choose what to open.";
        panel.prompt = "Take";
        std::optional<QtHost::ShownFilePanel> shown;
        QTimer::singleShot(0, [&] {
            shown = QtHost::shownFilePanel();
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QtHost::chooseInShownFilePanel((folder / c.chosen).string());
            if (dialog) QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });  // a dialog that stayed open
        });
        const long response = PanelPresenter::current()->runOpenPanel(panel, nullptr);
        ASSERT_TRUE(shown) << "no file dialog came up";
        EXPECT_EQ(shown->message, "Choose what to open.");
        EXPECT_EQ(shown->acceptTitle, "Take");
        ASSERT_EQ(response, ModalResponse::ok);
        ASSERT_EQ(panel.urls().size(), 1u);
        EXPECT_EQ(panel.urls().front().filename(), c.expected);
    }
    std::filesystem::remove_all(folder);
}


// A file panel lists hidden files only when it asks for them, and lets the user make folders only where it takes
// them (each as the dialog shows it).
TEST_F(QtHostTest, AFilePanelShowsHiddenFilesAndMakesFoldersOnlyWhenItSaysSo) {
    struct Case {
        bool open, hidden, folders;
    };
    for (const auto& c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true},
                          Case{false, false, false}}) {
        SCOPED_TRACE(std::string(c.open ? "open" : "save") + (c.hidden ? ", hidden files" : "") +
                     (c.folders ? ", new folders" : ""));
        std::optional<QtHost::ShownFilePanel> shown;
        QTimer::singleShot(0, [&] {
            shown = QtHost::shownFilePanel();
            QtHost::cancelShownFilePanel();
        });
        if (c.open) {
            OpenPanel panel;
            panel.showsHiddenFiles = c.hidden;
            panel.canCreateDirectories = c.folders;
            PanelPresenter::current()->runOpenPanel(panel, nullptr);
        } else {
            SavePanel panel;
            panel.showsHiddenFiles = c.hidden;
            panel.canCreateDirectories = c.folders;
            PanelPresenter::current()->runSavePanel(panel, nullptr);
        }
        ASSERT_TRUE(shown) << "no file dialog came up";
        EXPECT_EQ(shown->showsHiddenFiles, c.hidden);
        EXPECT_EQ(shown->canCreateFolders, c.folders);
    }
}

// A dialog run as a sheet of a window hangs from the window's sheet line, centred on it, whichever dialog it is: the
// line the window's delegate gives (here 30 points below the window's top, where a custom title bar would end), or
// the top of the content area without a delegate.
class SheetLineDelegate : public WindowDelegate {
public:
    double belowTop = 0;
    Rect windowWillPositionSheet(Window& window, Window&, Rect proposed) override {
        proposed.origin.y = window.frame().height() - belowTop;
        return proposed;
    }
};

// A titled window on the screen, its sheet line 30 points below its top when it has the delegate.
std::shared_ptr<Window> showSheetParent(const std::shared_ptr<SheetLineDelegate>& delegate) {
    auto parent = Window::make({300, 200, 900, 600}, WindowStyleMask::titled | WindowStyleMask::closable);
    if (delegate) {
        delegate->belowTop = 30;
        parent->setDelegate(delegate);
    }
    parent->makeKeyAndOrderFront();
    QtHost::processEvents();
    return parent;
}

TEST_F(QtHostTest, ADialogRunAsASheetHangsFromTheWindowsSheetLineCentred) {
    enum class Kind { alert, save, open };
    struct Case {
        const char* what;
        Kind kind;
        bool delegated;
    };
    const Case cases[] = {{"alert", Kind::alert, true},   {"save panel", Kind::save, true},
                          {"open panel", Kind::open, true}, {"alert, no delegate", Kind::alert, false}};
    const double screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto delegate = std::make_shared<SheetLineDelegate>();
        auto parent = showSheetParent(c.delegated ? delegate : nullptr);
        const Rect frame = parent->frame();
        const double line = c.delegated ? frame.maxY() - 30
                                        : frame.minY() + parent->contentRectForFrameRect({0, 0, frame.width(),
                                                                                          frame.height()}).maxY();
        std::optional<QRect> shown;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            shown = dialog->frameGeometry();
            QTimer::singleShot(0, dialog, [dialog] { dialog->done(QDialog::Rejected); });
        });
        if (c.kind == Kind::alert) {
            Alert alert;
            alert.messageText = "The file could not be opened.";
            alert.addButton("OK");
            PanelPresenter::current()->runAlert(alert, parent);
        } else if (c.kind == Kind::save) {
            SavePanel panel;
            PanelPresenter::current()->runSavePanel(panel, parent);
        } else {
            OpenPanel panel;
            PanelPresenter::current()->runOpenPanel(panel, parent);
        }
        ASSERT_TRUE(shown) << "no dialog came up";
        EXPECT_NEAR(shown->y(), screenHeight - line, 1) << "not hung from the sheet line";
        EXPECT_NEAR(shown->x() + shown->width() / 2.0, frame.midX(), 1) << "not centred on the window";
        parent->close();
        QtHost::processEvents();
    }
}

// A panel that grows once it has laid out (a file dialog fills in its folders and side bar after it first shows) is
// placed again by its final size: still hung from the sheet line, still centred on the window.
TEST_F(QtHostTest, ASheetThatGrowsAfterItShowsStaysHungFromTheSheetLineCentred) {
    enum class Kind { save, open };
    struct Case {
        const char* what;
        Kind kind;
        int grow;
    };
    const Case cases[] = {{"open panel, wider", Kind::open, 368}, {"save panel, wider and taller", Kind::save, 200}};
    const double screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto delegate = std::make_shared<SheetLineDelegate>();
        auto parent = showSheetParent(delegate);
        const Rect frame = parent->frame();
        const double line = frame.maxY() - 30;
        std::optional<QRect> first, grown;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            first = dialog->frameGeometry();
            dialog->resize(dialog->width() + c.grow, dialog->height() + (c.kind == Kind::save ? c.grow : 0));
            QTimer::singleShot(0, dialog, [&, dialog] {
                grown = dialog->frameGeometry();
                dialog->done(QDialog::Rejected);
            });
        });
        if (c.kind == Kind::save) {
            SavePanel panel;
            PanelPresenter::current()->runSavePanel(panel, parent);
        } else {
            OpenPanel panel;
            PanelPresenter::current()->runOpenPanel(panel, parent);
        }
        ASSERT_TRUE(first && grown) << "no dialog came up";
        ASSERT_GE(grown->width(), first->width() + c.grow) << "the dialog did not grow";
        EXPECT_NEAR(grown->y(), screenHeight - line, 1) << "not hung from the sheet line once grown";
        EXPECT_NEAR(grown->x() + grown->width() / 2.0, frame.midX(), 1) << "not centred on the window once grown";
        parent->close();
        QtHost::processEvents();
    }
}

// A window is filled with its background colour under its views (a black-out window is black); without one, with
// the appearance's window grey.
TEST_F(QtHostTest, AWindowIsFilledWithItsBackgroundColour) {
    struct Case {
        std::optional<Color> background;
        int level;  // the grey level painted (0 to 255)
    };
    for (const auto& c : {Case{Color::black(), 0}, Case{std::nullopt, int(std::lround(0.93 * 255))}}) {
        auto window = Window::make({100, 100, 120, 80}, WindowStyleMask::borderless);
        window->setAppearance(Appearance::named(Appearance::aqua));
        window->setBackgroundColor(c.background);
        window->makeKeyAndOrderFront();
        QtHost::processEvents();
        const Image shown = QtHost::renderWindow(*window);
        ASSERT_TRUE(shown.isValid());
        const Color centre = shown.pixel(shown.pixelsWide() / 2, shown.pixelsHigh() / 2);
        EXPECT_NEAR(centre.red * 255, c.level, 2);
        EXPECT_NEAR(centre.blue * 255, c.level, 2);
        window->close();
    }
}

// The native window a Window is shown in.
QWidget* nativeWindowTitled(const std::string& title) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle().toStdString() == title) return top;
    return nullptr;
}

bool hasVisibleMenuBar(QWidget* native) {
    for (auto* bar : native->findChildren<QMenuBar*>())
        if (bar->isVisible()) return true;
    return false;
}

// In full screen a window's own bar gives way: the main menu shows over the top of the screen while the desktop
// preference asks for it (at once when it changes), else only on demand; leaving full screen brings the own bar back
// with the content at its size.
TEST_F(QtHostTest, InFullScreenTheMenuBarFollowsTheDesktopPreference) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    menu->addItem("File", "", "")->setSubmenu(Menu::make("File"));
    app->setMainMenu(menu);
    auto store = UserDefaults::standard();
    const char* preference = "AppleMenuBarVisibleInFullscreen";
    store->removeObject(preference);
    const uint64_t style = WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::miniaturizable |
                           WindowStyleMask::resizable;
    auto window = Window::make({0, 0, 480, 300}, style);
    window->setTitle("full screen bar");
    window->makeKeyAndOrderFront();
    auto settle = [] {
        for (int i = 0; i < 5; ++i) QtHost::processEvents();
    };
    settle();
    const std::vector<std::string> none, file{"File"};
    EXPECT_EQ(QtHost::shownMenuBarTitles(*window), file);
    const Rect windowed = window->frame();
    const struct {
        const char* name;
        std::optional<bool> visible;
        std::vector<std::string> shown;
    } cases[] = {{"unset", std::nullopt, none}, {"false", false, none}, {"true", true, file}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.visible) store->set(preference, PlistValue(*c.visible));
        else store->removeObject(preference);
        window->toggleFullScreen(nullptr);
        settle();
        DispatchQueue::drainMain();
        settle();
        ASSERT_TRUE(window->isFullScreen());
        EXPECT_EQ(QtHost::shownMenuBarTitles(*window), c.shown);
        window->toggleFullScreen(nullptr);
        settle();
        DispatchQueue::drainMain();
        settle();
        EXPECT_EQ(QtHost::shownMenuBarTitles(*window), file);
        EXPECT_EQ(window->frame().size, windowed.size);
    }
    // Changed while in full screen: the bar follows.
    store->set(preference, PlistValue(false));
    window->toggleFullScreen(nullptr);
    settle();
    DispatchQueue::drainMain();
    EXPECT_EQ(QtHost::shownMenuBarTitles(*window), none);
    store->set(preference, PlistValue(true));
    settle();
    EXPECT_EQ(QtHost::shownMenuBarTitles(*window), file);
    store->set(preference, PlistValue(false));
    settle();
    EXPECT_EQ(QtHost::shownMenuBarTitles(*window), none);
    window->toggleFullScreen(nullptr);
    settle();
    DispatchQueue::drainMain();
    store->removeObject(preference);
    window->close();
    app->setMainMenu(nullptr);
    settle();
}

// The main menu's bar goes into windows the user works in (those that can be main and be miniaturized or resized);
// floating panels, utility windows, dialogs and sheets get none. Whatever it gets, a window shows its whole content:
// the bar sits above it, and the model keeps the content size it asked for.
TEST_F(QtHostTest, OnlyMainWindowsGetTheMenuBarAndEveryWindowKeepsItsContentSize) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    menu->addItem("File", "", "")->setSubmenu(Menu::make("File"));
    app->setMainMenu(menu);
    constexpr uint64_t titled = WindowStyleMask::titled, closable = WindowStyleMask::closable;
    struct Case {
        const char* title;
        uint64_t style;
        bool floatingPanel;
        bool bar;
    };
    const std::vector<Case> cases{
        {"document", titled | closable | WindowStyleMask::miniaturizable | WindowStyleMask::resizable, false, true},
        {"settings", titled | closable | WindowStyleMask::miniaturizable, false, true},
        {"list", titled | closable | WindowStyleMask::resizable, false, true},
        {"form", titled | closable, false, false},
        {"utility", titled | closable | WindowStyleMask::resizable | WindowStyleMask::utilityWindow, false, false},
        {"floating", titled | closable | WindowStyleMask::resizable, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto window = Window::make({0, 0, 480, 444}, c.style);
        window->setTitle(c.title);
        window->setFloatingPanel(c.floatingPanel);
        window->center();
        const Rect placed = window->frame();
        window->makeKeyAndOrderFront();
        for (int i = 0; i < 5; ++i) QtHost::processEvents();
        QWidget* native = nativeWindowTitled(c.title);
        ASSERT_TRUE(native);
        EXPECT_EQ(hasVisibleMenuBar(native), c.bar);
        // The content keeps its size and its top edge.
        EXPECT_EQ(window->frame().height(), placed.height());
        EXPECT_EQ(window->frame().maxY(), placed.maxY());
        const Image shown = QtHost::grabWindow(*window);
        EXPECT_EQ(shown.pixelsHigh(), 444);
        EXPECT_EQ(shown.pixelsWide(), 480);
        const int bar = c.bar ? native->findChild<QMenuBar*>()->height() : 0;
        EXPECT_EQ(native->height(), 444 + bar);
        window->close();
        QtHost::processEvents();
    }
    // A sheet on a window that has the bar gets none.
    auto parent = Window::make({0, 0, 480, 444}, titled | closable | WindowStyleMask::miniaturizable);
    parent->setTitle("parent");
    parent->makeKeyAndOrderFront();
    auto sheet = Window::make({0, 0, 300, 100}, titled);
    sheet->setTitle("sheet");
    parent->beginSheet(sheet);
    for (int i = 0; i < 5; ++i) QtHost::processEvents();
    QWidget* native = nativeWindowTitled("sheet");
    ASSERT_TRUE(native);
    EXPECT_FALSE(hasVisibleMenuBar(native));
    EXPECT_EQ(native->height(), 100);
    parent->endSheet(sheet);
    parent->close();
    app->setMainMenu(nullptr);
}

// A window's smallest and largest sizes are the native window's, so that the window manager's resizing keeps to
// them (with the bar over the content, for a window that has one), and they follow when they change while it shows:
// a resize asked beyond them is held to them, and the window's frame follows what the native window took.
TEST_F(QtHostTest, TheWindowSystemHoldsAResizeToTheWindowsSmallestAndLargestSizes) {
    auto app = Application::shared();
    auto menu = Menu::make("Main");
    menu->addItem("File", "", "")->setSubmenu(Menu::make("File"));
    app->setMainMenu(menu);
    const uint64_t style = WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::resizable;
    struct Case {
        const char* title;
        bool floatingPanel;
    };
    for (const auto& c : {Case{"limited document", false}, Case{"limited panel", true}}) {
        SCOPED_TRACE(c.title);
        auto window = Window::make({0, 0, 470, 430}, style | (c.floatingPanel ? WindowStyleMask::utilityWindow : 0));
        window->setTitle(c.title);
        window->setFloatingPanel(c.floatingPanel);
        window->setMinSize({470, 300});
        window->setMaxSize({470, 500});
        window->makeKeyAndOrderFront();
        for (int i = 0; i < 5; ++i) QtHost::processEvents();
        QWidget* native = nativeWindowTitled(c.title);
        ASSERT_TRUE(native && native->windowHandle());
        const int bar = hasVisibleMenuBar(native) ? native->findChild<QMenuBar*>()->height() : 0;
        EXPECT_EQ(bar > 0, !c.floatingPanel);
        EXPECT_EQ(native->windowHandle()->minimumSize(), QSize(470, 300 + bar));
        EXPECT_EQ(native->windowHandle()->maximumSize(), QSize(470, 500 + bar));
        // Changed while it shows: the native window follows.
        window->setMaxSize({470, 450});
        EXPECT_EQ(native->windowHandle()->maximumSize(), QSize(470, 450 + bar));
        struct Request {
            QSize asked;
            QSize held;  // the content's size
        };
        for (const auto& r : {Request{{670, 830}, {470, 450}}, Request{{200, 100}, {470, 300}}}) {
            native->resize(r.asked.width(), r.asked.height() + bar);
            for (int i = 0; i < 5; ++i) QtHost::processEvents();
            EXPECT_EQ(native->size(), QSize(r.held.width(), r.held.height() + bar));
            EXPECT_EQ(window->frame().size.width, r.held.width());
            EXPECT_EQ(window->frame().size.height, r.held.height());
        }
        // A frame the window itself takes wins over limits set for another state, set at once or animated. The
        // window manager's resizing keeps to the limits widened to take in that frame: a resize beyond it on its side
        // is held at it, and once the window is back inside its limits a resize beyond the other side is held there.
        struct Taken {
            const char* how;
            bool animated;
            double height;
            int other;  // the limit on the other side
        };
        for (const auto& t : {Taken{"shrunk at once", false, 120, 450}, Taken{"grown at once", false, 640, 300},
                              Taken{"shrunk animated", true, 84, 450}, Taken{"grown animated", true, 700, 300}}) {
            SCOPED_TRACE(t.how);
            Rect frame = window->frame();
            frame.size.height = t.height;
            if (t.animated) window->animator().setFrame(frame, true);
            else window->setFrame(frame, true, false);
            ASSERT_TRUE(testsupport::runEventsUntil(
                [&] {
                    return window->frame().size.height == t.height && native->size() == QSize(470, int(t.height) + bar);
                },
                5))
                << native->size().width() << "x" << native->size().height();
            const bool shrunk = t.height < 300;
            for (const auto& r : {Request{{670, shrunk ? 50 : 900}, {470, int(t.height)}},
                                  Request{{200, shrunk ? 900 : 50}, {470, t.other}}}) {
                native->resize(r.asked.width(), r.asked.height() + bar);
                for (int i = 0; i < 5; ++i) QtHost::processEvents();
                EXPECT_EQ(native->size(), QSize(r.held.width(), r.held.height() + bar));
                EXPECT_EQ(window->frame().size.width, r.held.width());
                EXPECT_EQ(window->frame().size.height, r.held.height());
            }
        }
        window->close();
        QtHost::processEvents();
    }
    app->setMainMenu(nullptr);
}

// What the desktop's title bars read: a window's own title; for a window without one, the title of the window it
// hangs from (a sheet), else the application's name, never an empty title the desktop fills with the program file's.
TEST_F(QtHostTest, AWindowWithoutATitleShowsItsParentsTitleOrTheApplicationsName) {
    const uint64_t titled = WindowStyleMask::titled | WindowStyleMask::closable;
    auto parent = Window::make({0, 0, 480, 300}, titled);
    parent->setTitle("movie.mkv");
    parent->makeKeyAndOrderFront();
    auto sheet = Window::make({0, 0, 300, 100}, titled);
    parent->beginSheet(sheet);
    auto panel = Window::make({600, 0, 200, 100}, WindowStyleMask::borderless);
    panel->orderFront();
    for (int i = 0; i < 5; ++i) QtHost::processEvents();
    std::vector<std::string> titles;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) titles.push_back(top->windowTitle().toStdString());
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Tavren", "movie.mkv", "movie.mkv"}));
    parent->endSheet(sheet);
    panel->close();
    parent->close();
    QtHost::processEvents();
}

}  // namespace

namespace {

// F10 opens the main menu's first menu from every window and from a field being edited in it, and once Escape has
// closed that menu the main menu's keys reach the application again, in a window with a bar of its own (whose
// keyboard-navigation focus would otherwise keep every key) as in one without. A lone Alt (Option, held for the
// alternate gestures) opens nothing, and the keys still reach the application after it.
TEST_F(QtHostTest, F10OpensTheMenuFromEveryWindowAndFieldALoneAltNothingAndTheKeysComeBackAfterEscape) {
    auto app = Application::shared();
    auto target = std::make_shared<Responder>();
    int quits = 0;
    target->addAction("terminate:", [&](Object*) { ++quits; });
    auto menu = Menu::make("Main");
    auto file = menu->addItem("File", "", "");
    file->setSubmenu(Menu::make("File"));
    file->submenu()->addItem("Quit", "terminate:", "q")->setTarget(target);
    app->setMainMenu(menu);
    struct Case {
        const char* title;
        uint64_t style;
        bool inField;
    };
    constexpr uint64_t titled = WindowStyleMask::titled, closable = WindowStyleMask::closable;
    const Case cases[] = {
        {"tool window", titled | closable, false},
        {"tool window field", titled | closable, true},
        {"window with a bar", titled | closable | WindowStyleMask::miniaturizable, false},
        {"window with a bar, field", titled | closable | WindowStyleMask::miniaturizable, true},
    };
    for (const auto& c : cases) {
        for (const char* opener : {"F10", "Alt"}) {
            SCOPED_TRACE(std::string(c.title) + ", " + opener);
            auto window = Window::make({100, 100, 300, 200}, c.style);
            window->setTitle(c.title);
            auto field = std::make_shared<TextField>(Rect{20, 20, 200, 24});
            field->setEditable(true);
            window->contentView()->addSubview(field);
            window->makeKeyAndOrderFront();
            for (int i = 0; i < 5; ++i) QtHost::processEvents();
            if (c.inField) {
                QtHost::sendNativeClick(*window, {50, 30});
                ASSERT_TRUE(field->isEditing());
            }
            if (std::string(opener) == "F10") QtHost::sendNativeKey(*window, Qt::Key_F10, "");
            else QtHost::sendNativeKey(*window, Qt::Key_Alt, "", false, false, true);
            for (int i = 0; i < 5; ++i) QtHost::processEvents();
            QWidget* popup = QApplication::activePopupWidget();
            const bool opens = std::string(opener) == "F10";
            EXPECT_EQ(bool(popup), opens) << (opens ? "no menu opened" : "a lone Alt opened a menu");
            if (popup) {
                // Escape closes the menu the way the menu does.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(popup, &escape);
                for (int i = 0; i < 5; ++i) QtHost::processEvents();
            }
            EXPECT_FALSE(QApplication::activePopupWidget());
            const int before = quits;
            QtHost::sendNativeKey(*window, 'Q', "\x11", /*ctrl*/ true);
            EXPECT_EQ(quits, before + 1) << "Ctrl+Q did not reach the main menu";
            window->close();
            QtHost::processEvents();
        }
    }
    app->setMainMenu(nullptr);
}

}  // namespace
