// Menus shown with QMenu. The model's items are copied into actions when a menu opens (after the model updated
// itself); no action gets a Qt shortcut, the key equivalent is only shown beside the title. An attributed title is
// drawn as the model draws text (its colours, fonts, badges, icons, highlights and alignment) by the menus' style, in
// the place the style would put the plain text; an item's image is its action's icon.
#include <QAction>
#include <QApplication>
#include <QFont>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtInternal.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextLayout.h"

namespace platform::qthost {

namespace {

// ---- Drawn titles and images

// What the style draws for an action in place of its plain text: the title's pixels (at the menu's pixel ratio) and
// whether it stands centred. Found by the action's icon, which every drawn action has (an empty one when the item
// has no image): the style is handed the icon, never the action.
struct DrawnTitle {
    QImage title;         // null: the plain text is drawn
    bool centred = false;
    bool hasImage = false;  // the icon is the item's image (else it is only the key)
};

std::unordered_map<qint64, DrawnTitle>& drawnTitles() {
    static std::unordered_map<qint64, DrawnTitle> titles;
    return titles;
}

// Pixels of a drawing, y-up as the model draws, at a pixel ratio.
template <typename Draw>
QImage drawnPixels(Size size, double scale, Draw&& draw) {
    const int wide = std::max(1, int(std::ceil(size.width * scale)));
    const int high = std::max(1, int(std::ceil(size.height * scale)));
    QImage pixels(wide, high, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
        ImageContext context(reinterpret_cast<uint32_t*>(pixels.bits()), wide, high, size_t(pixels.bytesPerLine()),
                             false, scale);
        CurrentGraphicsContext current(context);
        draw(context, Rect{0, 0, size.width, size.height});
    }
    pixels.setDevicePixelRatio(scale);
    return pixels;
}

// An attributed title's pixels: each line (a title may list several) as high as its text or its tallest picture.
QImage drawTitle(const AttributedString& text, double scale, bool* centred) {
    const std::vector<AttributedString> lines = linesOf(text);
    std::vector<double> heights;
    double width = 0, height = 0;
    for (const auto& line : lines) {
        double h = line.empty() ? 0 : std::ceil(measureText(line).height);
        line.enumerateAttribute(TextAttribute::attachment, line.fullRange(),
                                [&](const AttributeValue* value, TextRange, bool&) {
                                    if (const Image* image = value ? value->get<Image>() : nullptr)
                                        h = std::max(h, std::ceil(image->size().height));
                                });
        heights.push_back(std::max(h, 1.0));
        height += heights.back();
        width = std::max(width, std::ceil(lineWidthWithAttachments(line)));
    }
    const auto* paragraph = text.empty() ? nullptr : text.attributeAs<ParagraphStyle>(TextAttribute::paragraphStyle, 0);
    *centred = paragraph && paragraph->alignment == TextAlignment::center;
    return drawnPixels({std::max(width, 1.0), height}, scale, [&](GraphicsContext& context, Rect bounds) {
        double top = bounds.maxY();
        for (size_t i = 0; i < lines.size(); ++i) {
            top -= heights[i];
            drawTextInRect(context, lines[i], {0, top, bounds.width(), heights[i]}, TextAlignment::left);
        }
    });
}

QPixmap imagePixmap(const Image& image, double scale) {
    Size size = image.size();
    if (size.width <= 0 || size.height <= 0) size = {16, 16};
    return QPixmap::fromImage(drawnPixels(size, scale, [&](GraphicsContext& context, Rect bounds) {
        context.drawImage(image, bounds);
    }));
}

// The menus' style: the drawn titles in the text's place, the rest (highlight, check, icon, key equivalent) as the
// application's style draws it.
class MenuTitleStyle final : public QProxyStyle {
public:
    static const DrawnTitle* drawnFor(const QStyleOption* option) {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (!item || item->icon.isNull()) return nullptr;
        auto it = drawnTitles().find(item->icon.cacheKey());
        return it == drawnTitles().end() || it->second.title.isNull() ? nullptr : &it->second;
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        const DrawnTitle* drawn = type == CT_MenuItem ? drawnFor(option) : nullptr;
        if (!drawn) return QProxyStyle::sizeFromContents(type, option, size, widget);
        const QSizeF title = drawn->title.deviceIndependentSize();
        const QSize contents(int(std::ceil(title.width())), std::max(size.height(), int(std::ceil(title.height()))));
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const DrawnTitle* drawn = element == CE_MenuItem ? drawnFor(option) : nullptr;
        if (!drawn) return QProxyStyle::drawControl(element, option, painter, widget);
        QStyleOptionMenuItem item = *qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // The key equivalent stays the style's to draw; the title is ours.
        const qsizetype tab = item.text.indexOf('\t');
        const QString key = tab >= 0 ? item.text.mid(tab) : QString();
        item.text = key;
        if (!drawn->hasImage) item.icon = QIcon();
        QProxyStyle::drawControl(element, &item, painter, widget);
        const QRect rect = option->rect;
        const int left = rect.x() + textOffset(item, widget);
        const int keyWidth = key.isEmpty() ? 0 : item.fontMetrics.horizontalAdvance(key.mid(1)) + 12;
        const QSizeF title = drawn->title.deviceIndependentSize();
        const int right = rect.right() - keyWidth - 8;
        int x = left;
        if (drawn->centred) x = std::max(left, left + int(std::round((right - left - title.width()) / 2)));
        const int y = rect.y() + int(std::round((rect.height() - title.height()) / 2));
        painter->save();
        if (!(option->state & State_Enabled)) painter->setOpacity(0.45);
        painter->drawImage(QPointF(x, y), drawn->title);
        painter->restore();
    }

private:
    // Where the style starts an item's text: found once per column layout by drawing a probe text and no text and
    // taking the first column of pixels where they differ.
    int textOffset(const QStyleOptionMenuItem& option, const QWidget* widget) const {
        const auto key = std::make_tuple(option.maxIconWidth, int(option.checkType), option.menuHasCheckableItems,
                                         option.rect.height(), option.font.key().toStdString());
        if (auto it = offsets_.find(key); it != offsets_.end()) return it->second;
        QStyleOptionMenuItem probe = option;
        probe.rect = QRect(0, 0, std::max(option.rect.width(), 200), option.rect.height());
        probe.state = (probe.state & ~State_Selected) | State_Enabled;
        probe.icon = QIcon();
        probe.checked = false;
        probe.palette.setColor(QPalette::Text, Qt::black);
        probe.palette.setColor(QPalette::ButtonText, Qt::black);
        probe.palette.setColor(QPalette::WindowText, Qt::black);
        auto render = [&](const QString& text) {
            QImage image(probe.rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            probe.text = text;
            QProxyStyle::drawControl(CE_MenuItem, &probe, &p, widget);
            return image;
        };
        const QImage with = render(QString(u'\u2588')), without = render(QString());
        int offset = 28;
        for (int x = 0; x < with.width(); ++x) {
            bool differs = false;
            for (int y = 0; y < with.height() && !differs; ++y) differs = with.pixel(x, y) != without.pixel(x, y);
            if (differs) {
                offset = x;
                break;
            }
        }
        offsets_[key] = offset;
        return offset;
    }
    mutable std::map<std::tuple<int, int, bool, int, std::string>, int> offsets_;
};

QStyle* menuTitleStyle() {
    static QPointer<MenuTitleStyle> style;
    if (!style) {
        style = new MenuTitleStyle();
        style->setParent(qApp);
    }
    return style;
}

// The ground a menu's titles were styled for: titles drawn in a light colour (a dark appearance's styles) stand on a
// dark menu whatever the desktop's palette, others on the desktop's own. Read from the first item whose title has a
// colour of its own at its start; a menu without one keeps the palette it has.
std::optional<bool> titlesWantDarkGround(const Menu& menu) {
    for (const auto& item : menu.items()) {
        const auto& title = item->attributedTitle();
        if (item->isHidden() || !title || title->empty()) continue;
        const Color* colour = title->attributeAs<Color>(TextAttribute::foregroundColor, 0);
        if (!colour || colour->alpha <= 0) continue;
        return 0.299 * colour->red + 0.587 * colour->green + 0.114 * colour->blue > 0.5;
    }
    return std::nullopt;
}

QPalette darkMenuPalette(const QPalette& from) {
    QPalette palette = from;
    const QColor ground(46, 46, 46), text(235, 235, 235), dimmed(120, 120, 120);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor& ink = group == QPalette::Disabled ? dimmed : text;
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
            palette.setColor(group, role, ground);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, ink);
        palette.setColor(group, QPalette::Light, ground.lighter(160));
        palette.setColor(group, QPalette::Midlight, ground.lighter(130));
        palette.setColor(group, QPalette::Mid, ground.darker(130));
        palette.setColor(group, QPalette::Dark, ground.darker(160));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return palette;
}

// Plain items are drawn in the system font at the size the styled titles are drawn at, so that every row of a menu
// reads at one size. The model's fonts are sized for a device where a point is a pixel.
void followTitlesFont(QMenu& qmenu) {
    const Font system = Font::systemFont(Font::menuFontSize());
    QFont wanted = QApplication::font(&qmenu);
    wanted.setFamily(QString::fromStdString(system.familyName()));
    wanted.setPixelSize(int(std::lround(system.pointSize())));
    if (qmenu.font() != wanted) qmenu.setFont(wanted);
}

void followTitlesGround(QMenu& qmenu, const Menu& menu) {
    const std::optional<bool> dark = titlesWantDarkGround(menu);
    if (!dark) return;
    const QPalette desktop = QApplication::palette(&qmenu);
    const QPalette wanted = *dark ? darkMenuPalette(desktop) : desktop;
    if (qmenu.palette() != wanted) qmenu.setPalette(wanted);
}

// Gives an action what the model's item shows beyond its plain text: the drawn title, the image.
void dressAction(QAction* action, const MenuItem& item, const QMenu& menu) {
    const double scale = menu.devicePixelRatioF();
    DrawnTitle drawn;
    if (const auto& attributed = item.attributedTitle(); attributed && !attributed->empty()) {
        AttributedString shown = *attributed;
        if (item.state() == ControlState::mixed) {
            AttributedString dash(u"\u2013 ", attributed->attributes(0));
            dash.removeAttribute(TextAttribute::attachment, dash.fullRange());
            dash.append(shown);
            shown = dash;
        }
        drawn.title = drawTitle(shown, scale, &drawn.centred);
    }
    const Image& image = item.image();
    drawn.hasImage = image.isValid();
    if (drawn.title.isNull() && !drawn.hasImage) return;
    QIcon icon;
    if (drawn.hasImage) {
        icon = QIcon(imagePixmap(image, scale));
    } else {
        QPixmap none(1, 1);
        none.fill(Qt::transparent);
        icon = QIcon(none);
    }
    action->setIcon(icon);
    const qint64 key = icon.cacheKey();
    drawnTitles()[key] = std::move(drawn);
    QObject::connect(action, &QObject::destroyed, [key] { drawnTitles().erase(key); });
}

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
        // A pop-up whose own titles tell no ground takes the one its submenus' titles tell, so that it and they
        // stand on one ground.
        if (!titlesWantDarkGround(menu))
            if (const auto dark = submenusGround(menu))
                qmenu.setPalette(*dark ? darkMenuPalette(QApplication::palette(&qmenu)) : QApplication::palette(&qmenu));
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
        // The row names its item by address only: the item counts when the menu (or a submenu) still holds it. One
        // made again while the menu was open (its owner's refresh, a submenu's will-open hook) is gone, and so is
        // the choice.
        const auto* raw = reinterpret_cast<const MenuItem*>(chosen->data().value<quintptr>());
        return raw ? heldItem(menu, raw) : nullptr;
    }

private:
    // The ground the first submenu (at any depth) whose titles tell one asks for.
    static std::optional<bool> submenusGround(const Menu& menu) {
        for (const auto& item : menu.items()) {
            auto sub = item->isHidden() ? nullptr : item->submenu();
            if (!sub) continue;
            if (auto dark = titlesWantDarkGround(*sub)) return dark;
            if (auto dark = submenusGround(*sub)) return dark;
        }
        return std::nullopt;
    }
    static MenuItemPtr heldItem(const Menu& menu, const MenuItem* wanted) {
        for (const auto& item : menu.items()) {
            if (item.get() == wanted) return item;
            if (auto sub = item->submenu())
                if (auto found = heldItem(*sub, wanted)) return found;
        }
        return nullptr;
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
    if (qmenu->style() != menuTitleStyle()) qmenu->setStyle(menuTitleStyle());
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

void clearMenuWidget(QWidget* widget) {
    std::vector<QMenu*> submenus;
    for (QAction* action : widget->actions())
        if (QMenu* sub = action->menu(); sub && sub->parent() == widget) submenus.push_back(sub);
    if (auto* bar = qobject_cast<QMenuBar*>(widget)) bar->clear();
    else if (auto* menu = qobject_cast<QMenu*>(widget)) menu->clear();
    for (QMenu* sub : submenus) {
        sub->hide();
        sub->deleteLater();
    }
}

void fillMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu) {
    clearMenuWidget(qmenu);
    if (qmenu->style() != menuTitleStyle()) qmenu->setStyle(menuTitleStyle());
    followTitlesGround(*qmenu, *menu);
    followTitlesFont(*qmenu);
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
            // A submenu is a window of its own: it takes its parent's ground until its own titles tell theirs.
            sub->setPalette(qmenu->palette());
            sub->setEnabled(item->isEnabled());
            // An alternate that opens a submenu (a track's options) shows, like any other, only when chosen.
            sub->menuAction()->setData(QVariant::fromValue(reinterpret_cast<quintptr>(item.get())));
            sub->menuAction()->setVisible(visible);
            dressAction(sub->menuAction(), *item, *qmenu);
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
        dressAction(action, *item, *qmenu);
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

namespace platform {

std::optional<QtHost::ShownMenu> QtHost::shownMenu() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return std::nullopt;
    ShownMenu shown;
    const QRect frame = menu->geometry();
    shown = {frame.x(), frame.y(), frame.width(), frame.height(), {}};
    for (QAction* action : menu->actions()) {
        if (!action->isVisible() || action->isSeparator()) continue;
        const QRect r = menu->actionGeometry(action);
        shown.items.push_back({reinterpret_cast<const MenuItem*>(action->data().value<quintptr>()), r.x(), r.y(),
                               r.width(), r.height(), action->isEnabled()});
    }
    return shown;
}

void QtHost::closeShownMenu() {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
}

}  // namespace platform
