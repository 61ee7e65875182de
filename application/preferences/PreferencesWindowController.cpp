/*
 * Builds the preferences window in code and switches its toolbar between pages. A registered
 * builder makes the window, the toolbar items and the page views and hands them to the controller
 * as outlets; once the window has loaded, the AirPlay item is added if its gate allows it, items
 * and views are paired in one map, and a first page is shown. Toolbar clicks go through the same
 * switch, which looks only in that map, so a page without both an item and a view cannot be shown.
 * The builder has to be registered, and the AirPlay gate set, before the window loads, because
 * both are read during loading.
 */
#include "application/preferences/PreferencesWindowController.h"

#include <algorithm>
#include <cmath>

#include "application/document/PlayerWindow.h"
#include "application/preferences/KeyboardPage.h"
#include "application/preferences/PageIcons.h"
#include "application/preferences/Pages.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/Window.h"

using namespace platform;

namespace tavren {

namespace {

// The gate is one function-local static, so a replacement holds for all controllers. The default
// asks the document hooks at each call and keeps no answer of its own.
std::function<bool()>& airPlayGate() {
    static std::function<bool()> gate = [] { return static_cast<bool>(documentHooks().canUseAirPlay); };
    return gate;
}

bool& automaticRenderer() {
    static bool on = true;
    return on;
}

constexpr const char* kAirPlay = "airPlay";

}  // namespace

PreferencesWindowController::PreferencesWindowController() {
    // Both selectors run the same handler: the page comes from the sender's identifier, not from
    // the selector.
    addAction("selectPage:", [this](Object* sender) { selectPage(sender); });
    addAction("selectAirPlayPage:", [this](Object* sender) { selectPage(sender); });
}

std::shared_ptr<PreferencesWindowController> PreferencesWindowController::make() {
    return std::make_shared<PreferencesWindowController>();
}

void PreferencesWindowController::setAirPlayGate(std::function<bool()> gate) { airPlayGate() = std::move(gate); }
// An empty gate function counts as "not available"; without the first test, calling it would throw
// std::bad_function_call.
bool PreferencesWindowController::airPlayAvailable() { return airPlayGate() && airPlayGate()(); }
void PreferencesWindowController::setAutomaticRendererOffered(bool on) { automaticRenderer() = on; }
bool PreferencesWindowController::automaticRendererOffered() { return automaticRenderer(); }

void PreferencesWindowController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "PreferencesWindowController",
        {"window", "generalPageView", "mediaOpenPageView", "videoPageView", "audioPageView", "subtitlePageView",
         "playlistPageView", "fullScreenPageView", "playbackPageView", "keyboardPageView", "mousePageView",
         "defaultAppPageView"},
        [](InterfaceLoader& loader) {
            auto owner = loader.ownerAs<PreferencesWindowController>();
            auto& store = *UserDefaults::standard();
            auto window = Window::create<ToolbarWindow>(Rect{200, 200, 760, 400},
                                                        WindowStyleMask::titled | WindowStyleMask::closable |
                                                            WindowStyleMask::miniaturizable);
            window->setIdentifier("PreferencesWindow");
            auto toolbar = loader.make<Toolbar>("PreferencesToolbar");
            for (PreferencesPage page : allPreferencesPages()) {
                // AirPlay gets no item here. installAirPlayPage inserts it after loading, and only
                // when the gate is open.
                if (page == PreferencesPage::airPlay) continue;
                // The page's raw value is the item's identifier, and collectPages and selectPage
                // turn that identifier back into a page. A changed identifier would cut the item
                // off from its page.
                auto item = loader.make<ToolbarItem>(rawValue(page));
                item->label = preferencesText(std::string("Toolbar.") + rawValue(page));
                item->paletteLabel = item->label;
                item->image = preferencesPageIcon(page);
                item->setTarget(owner);
                item->setAction("selectPage:");
                toolbar->appendItem(item);
                toolbar->setSelectable(rawValue(page), true);
            }
            window->setToolbar(toolbar);
            loader.addTopLevel(window);
            loader.connect("window", [&] { owner->setWindow(window); });
            auto connect = [&](const char* outlet, std::shared_ptr<View>& member, std::shared_ptr<View> view) {
                loader.adopt(view);
                loader.addTopLevel(view);
                loader.connect(outlet, member, view);
            };
            connect("generalPageView", owner->generalPageView, makeGeneralPage(store));
            connect("mediaOpenPageView", owner->mediaOpenPageView, makeMediaOpenPage(store));
            connect("videoPageView", owner->videoPageView, makeVideoPage(store));
            connect("audioPageView", owner->audioPageView, makeAudioPage(store));
            connect("subtitlePageView", owner->subtitlePageView, makeSubtitlePage(store));
            connect("playlistPageView", owner->playlistPageView, makePlaylistPage(store));
            connect("fullScreenPageView", owner->fullScreenPageView, makeFullScreenPage(store));
            connect("playbackPageView", owner->playbackPageView, makePlaybackPage(store));
            connect("mousePageView", owner->mousePageView, makeMousePage(store));
            connect("defaultAppPageView", owner->defaultAppPageView, makeDefaultAppPage(store));
            // The keyboard outlet has its own pointer type, which cannot bind to the helper's
            // std::shared_ptr<View>&, so its three steps are written out here.
            auto keyboard = KeyboardPageView::make(store);
            loader.adopt(keyboard);
            loader.addTopLevel(keyboard);
            loader.connect("keyboardPageView", owner->keyboardPageView, keyboard);
        });
}

std::shared_ptr<ToolbarWindow> PreferencesWindowController::toolbarWindow() const {
    // Asks only for a window that is already loaded, so calling this never starts loading. The
    // result is null before loading, and also when the window is of another type.
    return std::dynamic_pointer_cast<ToolbarWindow>(windowIfLoaded());
}

void PreferencesWindowController::loadWindow() {
    // The controller passes itself as the owner whose outlets the builder fills. shared_from_this
    // needs the controller to be held by a shared_ptr, which make() provides.
    InterfaceBuilder::load("PreferencesWindowController", std::static_pointer_cast<ActionObject>(shared_from_this()));
}

void PreferencesWindowController::windowDidLoad() {
    auto w = toolbarWindow();
    if (!w) return;
    // At least 760 points of content across; a wider window keeps its width.
    w->setContentMinSize({760, w->contentMinSize().height});
    const Rect content = w->contentRectForFrameRect(w->frame());
    if (content.width() < 760) w->setContentSize({760, content.height()});
    // The AirPlay item has to be in the toolbar before collectPages walks the items, or its page
    // would get no entry.
    if (airPlayAvailable()) installAirPlayPage();
    collectPages();
    PreferencesPage first = PreferencesPage::general;
    if (!pages_.empty()) {
        const auto stored = UserDefaults::standard()->string(defaults::storedName(defaults::Key::preferencesPage));
        // The stored name counts only if it names a page that was also collected. A stored
        // "airPlay" with the gate closed, for example, falls back to the general page.
        if (auto page = makePreferencesPage(stored.value_or("")); page && pages_.count(*page)) first = *page;
    }
    showPage(first);
}

void PreferencesWindowController::installAirPlayPage() {
    auto w = toolbarWindow();
    // airPlayToolbarItem also marks the page as installed, so a second call inserts nothing.
    if (!w || !w->toolbar() || airPlayToolbarItem) return;
    auto item = std::make_shared<ToolbarItem>(kAirPlay);
    item->label = preferencesText("Preferences.AirPlay");
    item->paletteLabel = item->label;
    item->image = preferencesPageIcon(PreferencesPage::airPlay);
    item->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
    item->setAction("selectAirPlayPage:");
    auto page = makeAirPlayPage(*UserDefaults::standard());
    page->setFrame({0, 0, 760, 500});
    page->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    // Set before the insertion below: the toolbar is given only an identifier, and
    // itemForItemIdentifier answers it with this member.
    airPlayToolbarItem = item;
    airPlayPageView = page;
    auto toolbar = w->toolbar();
    toolbar->setDelegate(std::dynamic_pointer_cast<ToolbarDelegate>(shared_from_this()));
    // The item goes right after "playback": with "playback" at index 7 it is inserted at 8.
    // Without such an item, the index stays at the end of the toolbar.
    size_t index = toolbar->items().size();
    for (size_t i = 0; i < toolbar->items().size(); ++i)
        if (toolbar->items()[i]->itemIdentifier() == "playback") {
            index = i + 1;
            break;
        }
    toolbar->insertItemWithItemIdentifier(kAirPlay, index);
}

std::shared_ptr<View> PreferencesWindowController::outletView(PreferencesPage page) const {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when a page is added. The return after it covers values outside the enumeration.
    switch (page) {
    case PreferencesPage::general: return generalPageView;
    case PreferencesPage::mediaOpen: return mediaOpenPageView;
    case PreferencesPage::video: return videoPageView;
    case PreferencesPage::audio: return audioPageView;
    case PreferencesPage::subtitle: return subtitlePageView;
    case PreferencesPage::playlist: return playlistPageView;
    case PreferencesPage::fullScreen: return fullScreenPageView;
    case PreferencesPage::playback: return playbackPageView;
    case PreferencesPage::airPlay: return airPlayPageView;
    case PreferencesPage::keyboard: return keyboardPageView;
    case PreferencesPage::mouse: return mousePageView;
    case PreferencesPage::defaultApp: return defaultAppPageView;
    }
    return nullptr;
}

void PreferencesWindowController::collectPages() {
    auto w = toolbarWindow();
    if (!w || !w->toolbar()) return;
    // The toolbar decides which pages exist: an item whose identifier names no page, or whose
    // outlet is null, is skipped and cannot be shown later.
    for (const auto& item : w->toolbar()->items()) {
        auto page = makePreferencesPage(item->itemIdentifier());
        if (!page) continue;
        if (*page == PreferencesPage::airPlay && (!airPlayAvailable() || !airPlayPageView)) continue;
        auto view = outletView(*page);
        if (!view) continue;
        pages_[*page] = {item, view};
    }
}

void PreferencesWindowController::showPage(PreferencesPage page) {
    auto w = toolbarWindow();
    auto it = pages_.find(page);
    if (!w || it == pages_.end()) return;
    const auto& [item, view] = it->second;
    auto toolbar = w->toolbar();
    // Read before the selection is set below, or it would always hold a value. An empty one marks
    // the first page shown, and it decides about the top edge, the animation and the storing.
    const auto previous = toolbar->selectedItemIdentifier();
    w->setTitle(item->label);
    toolbar->setSelectedItemIdentifier(item->itemIdentifier());
    auto content = w->contentView();
    // The last subview is the page shown before, or the scroll view around it, since both are
    // added at the end of this method.
    if (!content->subviews().empty()) content->subviews().back()->removeFromSuperview();
    // A page that was shown scrolled can still have a superview inside its old scroll view, so it
    // is detached on its own as well.
    if (view->superview()) view->removeFromSuperview();
    Rect frame = w->frame();
    const double chrome = frame.height() - content->frame().height();  // the title bar and the toolbar
    // The window fits the screen's visible frame, with what the window system adds around it (the window's own bar,
    // the window manager's title bar and borders): a page taller than the room left below the toolbar scrolls.
    double height = view->frame().height();
    bool scrolls = false;
    auto screen = w->screen();
    if (!screen) screen = Screen::main();
    const EdgeInsets outer = w->outerFrameInsets();
    if (screen) {
        // With a visible frame 700 high, 80 of chrome and outer insets of 28 and 4, the room is
        // 588: a page of 640 is cut to 588 and scrolls, a page of 500 keeps its height. A room of
        // zero or less is ignored.
        const double room = std::floor(screen->visibleFrame.height() - chrome - outer.top - outer.bottom);
        if (room > 0 && height > room) {
            height = room;
            scrolls = true;
        }
    }
    const double delta = height - content->frame().height();
    frame.size.height += delta;
    // Screen coordinates grow upwards, so the origin goes down by what the height gains. From a
    // content height of 400 to a page of 500, delta is 100: the window grows by 100 and its origin
    // drops by 100, which leaves the top edge in place.
    if (previous) frame.origin.y -= delta;
    // The top edge stays while the window stays on the screen: with no window manager to move it, a window past the
    // screen's edges would hide its title bar or the page's last rows for good.
    if (screen) {
        const Rect v = screen->visibleFrame;
        // In each pair the second test has the last word: when a window is too wide for both
        // sides, its left edge is the one kept in sight.
        if (frame.maxY() + outer.top > v.maxY()) frame.origin.y = v.maxY() - outer.top - frame.height();
        if (frame.minY() - outer.bottom < v.minY()) frame.origin.y = v.minY() + outer.bottom;
        if (frame.maxX() + outer.right > v.maxX()) frame.origin.x = v.maxX() - outer.right - frame.width();
        if (frame.minX() - outer.left < v.minX()) frame.origin.x = v.minX() + outer.left;
    }
    lastSwitchAnimated_ = previous.has_value();
    w->setFrame(frame, true, lastSwitchAnimated_);
    view->setFrameOrigin({0, 0});
    // The page takes the content's width but keeps its own height, so inside a scroll view it
    // stays taller than the visible part.
    view->setFrameSize({content->frame().width(), view->frame().height()});
    if (scrolls) {
        auto scroll = std::make_shared<ScrollView>(Rect{0, 0, content->frame().width(), content->frame().height()});
        scroll->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
        content->addSubview(scroll);
        scroll->setDocumentView(view);
        // The page opens at its top.
        const double top = view->isFlipped() ? 0 : view->frame().height() - scroll->frame().height();
        scroll->scrollToPoint({0, std::max(0.0, top)});
        pageScrollView_ = scroll;
    } else {
        content->addSubview(view);
        pageScrollView_.reset();
    }
    shown_ = page;
    if (previous)
        UserDefaults::standard()->set(defaults::storedName(defaults::Key::preferencesPage), PlistValue(std::string(rawValue(page))));
}

void PreferencesWindowController::selectPage(Object* sender) {
    auto* item = dynamic_cast<ToolbarItem*>(sender);
    if (!item) return;
    auto page = makePreferencesPage(item->itemIdentifier());
    // A page that was not collected passes here and is turned away by showPage.
    if (page) showPage(*page);
}

ToolbarItemPtr PreferencesWindowController::itemForItemIdentifier(Toolbar&, const std::string& identifier, bool) {
    // The other items were appended to the toolbar as objects, so only the AirPlay item is looked
    // up here.
    return identifier == kAirPlay ? airPlayToolbarItem : nullptr;
}

std::vector<std::string> PreferencesWindowController::defaultItemIdentifiers(Toolbar& toolbar) {
    std::vector<std::string> ids;
    for (const auto& item : toolbar.items()) ids.push_back(item->itemIdentifier());
    // The delegate is set before the AirPlay item is inserted, so the toolbar can ask while its
    // items do not include it yet. Adding the identifier here makes the lists name it then too.
    if (std::find(ids.begin(), ids.end(), kAirPlay) == ids.end()) ids.push_back(kAirPlay);
    return ids;
}

std::vector<std::string> PreferencesWindowController::allowedItemIdentifiers(Toolbar& toolbar) {
    return defaultItemIdentifiers(toolbar);
}

std::vector<std::string> PreferencesWindowController::selectableItemIdentifiers(Toolbar& toolbar) {
    return defaultItemIdentifiers(toolbar);
}

}  // namespace tavren
