// Menus shown with QMenu. The model's items are copied into actions when a menu opens (after the model updated
// itself); no action gets a Qt shortcut, the key equivalent is only shown beside the title.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

#include "platform/appkit/Application.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtInternal.h"

namespace platform::qthost {

namespace {

std::string keyEquivalentText(const MenuItem& item) {
    return keyEquivalentNames(item.keyEquivalent(), item.keyEquivalentModifierMask()).text();
}

// The text a QMenu shows for an item. QMenu draws plain text, so an attributed title whose attachment characters
// carry icons or badges (codec, language) would show as the bare punctuation between them: the item's plain title,
// which spells those parts out, stands in; without one the attachments are left out.
std::string displayedTitle(const MenuItem& item) {
    const auto& attributed = item.attributedTitle();
    if (!attributed) return item.title();
    const std::u16string& text = attributed->string();
    if (text.find(u'\uFFFC') == std::u16string::npos) return attributed->utf8();
    if (!item.title().empty()) return item.title();
    std::u16string kept;
    for (char16_t c : text)
        if (c != u'\uFFFC') kept += c;
    const size_t first = kept.find_first_not_of(u' ');
    return AttributedString(first == std::u16string::npos ? std::u16string() : kept.substr(first)).utf8();
}

QString itemText(const MenuItem& item) {
    QString text = QString::fromStdString(displayedTitle(item)).replace('&', "&&");
    std::string key = keyEquivalentText(item);
    if (!key.empty()) text += "\t" + QString::fromStdString(key);
    return text;
}

class QtMenuPresenter final : public MenuPresenter {
    // The menu's delegate may keep it inside a part of the screen (a window's edge): the top-left point moves left
    // and up until the whole menu fits there, never past the part's left or top. A zero or missing rectangle leaves
    // the placement to the system.
    static QPoint confined(Menu& menu, QMenu& qmenu, QPoint global, const std::shared_ptr<View>& view) {
        auto delegate = menu.delegate();
        if (!delegate) return global;
        std::shared_ptr<Screen> screen;
        if (auto w = view ? view->window() : nullptr) screen = w->screen();
        if (!screen) screen = Screen::forRect(fromQt(QRect(global, QSize(1, 1))));
        if (!screen) screen = Screen::main();
        const auto area = delegate->confinementRectForMenu(menu, screen.get());
        if (!area || area->width() <= 0 || area->height() <= 0) return global;
        const QRect bounds = toQt(*area);
        const QSize size = qmenu.sizeHint();
        if (global.x() + size.width() > bounds.x() + bounds.width())
            global.setX(std::max(bounds.x(), bounds.x() + bounds.width() - size.width()));
        if (global.y() + size.height() > bounds.y() + bounds.height())
            global.setY(std::max(bounds.y(), bounds.y() + bounds.height() - size.height()));
        return global;
    }

public:
    MenuItemPtr popUp(Menu& menu, const MenuItemPtr& positioningItem, Point location,
                      const std::shared_ptr<View>& view) override {
        QMenu qmenu;
        qmenu.setProperty("tavrenPopUp", true);
        auto shared = std::static_pointer_cast<Menu>(menu.shared_from_this());
        fillMenu(&qmenu, shared);
        QPoint global = QCursor::pos();
        if (view) {
            if (auto w = view->window()) {
                if (auto* host = hostWindowOf(*w)) {
                    Point inWindow = view->convertPointToView(location, nullptr);
                    global = host->canvas()->mapToGlobal(host->canvas()->fromWindow(inWindow).toPoint());
                }
            }
        }
        QAction* at = nullptr;
        if (positioningItem)
            for (QAction* a : qmenu.actions())
                if (a->data().value<quintptr>() == reinterpret_cast<quintptr>(positioningItem.get())) at = a;
        global = confined(menu, qmenu, global, view);
        QAction* chosen = qmenu.exec(global, at);
        if (!chosen) return nullptr;
        auto* raw = reinterpret_cast<MenuItem*>(chosen->data().value<quintptr>());
        if (!raw) return nullptr;
        return std::static_pointer_cast<MenuItem>(raw->shared_from_this());
    }
};

}  // namespace

namespace {
// Shows, among an item and its alternates, the one the held modifier keys choose (as the model's displayedItems).
// Alt is Option here: held in an open menu it only swaps the alternates in, where Qt's menus would close on it (the
// style's Alt navigation), so the menu keeps the key.
class AlternateSwitcher final : public QObject {
public:
    // Found again by its name: without a meta-object of its own, findChild<AlternateSwitcher*> would take any child.
    static constexpr const char* name = "tavrenAlternateSwitcher";
    AlternateSwitcher(QMenu* menu, std::weak_ptr<Menu> model) : QObject(menu), menu_(menu), model_(std::move(model)) {
        setObjectName(name);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Alt || k->key() == Qt::Key_Shift || k->key() == Qt::Key_Control ||
                k->key() == Qt::Key_Meta) {
                uint64_t flags = modifierFlags(k->modifiers());
                Event::setCurrentModifierFlags(flags);
                apply(flags);
                return k->key() == Qt::Key_Alt;
            }
        }
        return false;
    }
    void apply(uint64_t flags) {
        auto model = model_.lock();
        if (!model) return;
        auto shown = model->displayedItems(flags);
        for (QAction* a : menu_->actions()) {
            auto* raw = reinterpret_cast<MenuItem*>(a->data().value<quintptr>());
            if (!raw) continue;
            bool visible = std::any_of(shown.begin(), shown.end(), [raw](const MenuItemPtr& i) { return i.get() == raw; });
            a->setVisible(visible);
        }
    }

private:
    QMenu* menu_;
    std::weak_ptr<Menu> model_;
};
}  // namespace

void followMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu) {
    std::weak_ptr<Menu> weak = menu;
    QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [qmenu, weak] {
        if (auto m = weak.lock()) {
            m->willOpen();
            fillMenu(qmenu, m);
        }
    });
    QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [weak] {
        if (auto m = weak.lock()) m->didClose();
    });
}

void fillMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu) {
    qmenu->clear();
    bool hasAlternates = false;
    for (auto& item : menu->items())
        if (item->isAlternate()) hasAlternates = true;
    if (!qmenu->findChild<QObject*>(AlternateSwitcher::name, Qt::FindDirectChildrenOnly)) {
        auto* switcher = new AlternateSwitcher(qmenu, menu);
        qmenu->installEventFilter(switcher);
    }
    auto shown = menu->displayedItems(Event::currentModifierFlags());
    for (auto& item : menu->items()) {
        if (item->isHidden()) continue;
        bool visible = std::find(shown.begin(), shown.end(), item) != shown.end();
        if (!visible && !item->isAlternate() && !hasAlternates) continue;
        if (item->isSeparatorItem()) {
            qmenu->addSeparator();
            continue;
        }
        if (item->submenu()) {
            QMenu* sub = qmenu->addMenu(itemText(*item));
            sub->setProperty("tavrenPopUp", qmenu->property("tavrenPopUp"));
            sub->setEnabled(item->isEnabled());
            // An alternate that opens a submenu (a track's options) shows, like any other, only when chosen.
            sub->menuAction()->setData(QVariant::fromValue(reinterpret_cast<quintptr>(item.get())));
            sub->menuAction()->setVisible(visible);
            followMenu(sub, item->submenu());
            // Choices made inside the submenu reach the top menu's exec through the action's data.
            continue;
        }
        QAction* action = qmenu->addAction(itemText(*item));
        action->setData(QVariant::fromValue(reinterpret_cast<quintptr>(item.get())));
        action->setVisible(visible);
        action->setEnabled(item->isEnabled());
        action->setToolTip(QString::fromStdString(item->toolTip()));
        if (item->state() != ControlState::off) {
            action->setCheckable(true);
            action->setChecked(true);
            if (item->state() == ControlState::mixed) action->setText("\u2013 " + action->text());
        }
        std::weak_ptr<MenuItem> weakItem = item;
        QObject::connect(action, &QAction::hovered, action, [weakItem] {
            if (auto i = weakItem.lock())
                if (auto m = i->menu()) m->setHighlightedItem(i);
        });
        // Choosing an item inside a menu-bar menu sends its action (pop-ups return the item instead).
        QObject::connect(action, &QAction::triggered, action, [weakItem, qmenu] {
            if (qmenu->property("tavrenPopUp").toBool()) return;
            auto i = weakItem.lock();
            if (!i) return;
            if (auto m = i->menu(); m && m->autoenablesItems()) i->setEnabled(Menu::validate(*i));
            if (i->isEnabled()) Application::shared()->sendAction(i->action(), i->target(), i.get());
        });
    }
}

void installMenuPresenter() { Menu::setPresenter(std::make_shared<QtMenuPresenter>()); }

}  // namespace platform::qthost
