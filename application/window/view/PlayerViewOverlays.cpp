// The player view's overlays and placards (full-screen time, AirPlay, picture in picture) and drop-to-open.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "application/document/Document.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"

namespace tavren {

using namespace platform;
using namespace viewdetail;
using defaults::Key;

namespace {

// A window at desktop level covers the screen without being in full screen, so it counts as
// full-sized too and may carry the time overlay.
bool isFullSized(const Window& w) { return w.isFullScreen() || w.level() == desktopWindowLevel(); }

// The black card that stands in for the picture while it plays on an AirPlay device.
class AirPlayPlacardView : public View {
public:
    using View::View;
    std::string className() const override { return "AirPlayPlacardView"; }
    // The icon box spans midY + 2 to midY + 60 and the text midY - 60 to midY - 16, so the two
    // together are centred on the view.
    void draw(GraphicsContext& c, Rect) override {
        Rect b = bounds();
        c.setFillColor(Color::black());
        c.fillRect(b);
        Rect box{b.midX() - 43, b.midY() + 2, 86, 58};
        if (auto icon = ImageRegistry::named("airplayvideo")) {
            Size s = icon->size();
            // An icon without a size would make the divisions below meaningless, so it is left out
            // and the text is still drawn.
            if (s.width > 0 && s.height > 0) {
                // The smaller ratio keeps the proportions inside the 86 by 58 box: a 172 by 58
                // icon gives min(0.5, 1) = 0.5 and is drawn 86 by 29, centred in the box.
                double k = std::min(86 / s.width, 58 / s.height);
                Size f{s.width * k, s.height * k};
                c.drawImage(*icon, {box.midX() - f.width / 2, box.midY() - f.height / 2, f.width, f.height}, 1,
                            Color::white(1, 0.78));
            }
        }
        // The text keeps 24 points free at either side and stops growing at 460: a 400 wide view
        // gives 352, an 800 wide one 460, and one narrower than 48 gives 0 instead of a negative
        // width.
        double width = std::clamp(b.width() - 48, 0.0, 460.0);
        ParagraphStyle paragraph;
        paragraph.alignment = TextAlignment::center;
        auto text = AttributedString::fromUtf8(
            localized("State > This video is playing on AirPlay"),
            {{TextAttribute::font, AttributeValue(Font::systemFont(15))},
             {TextAttribute::foregroundColor, AttributeValue(Color::white(1, 0.72))},
             {TextAttribute::paragraphStyle, AttributeValue(paragraph)}});
        auto frame = TextFrame::make(text, {b.midX() - width / 2, box.minY() - 62, width, 44});
        frame.draw(c);
    }
};

// The picture shown in the middle of the player view while the video plays in picture in picture.
class PIPPlacardView : public View {
public:
    // The picture is looked up once, here. It may be missing from the registry, so addPIPPlacard
    // tests it before reading its size, and draw tests it again.
    explicit PIPPlacardView(Rect frame = {}) : View(frame), image(ImageRegistry::named("pip_placard")) {}
    std::string className() const override { return "PIPPlacardView"; }
    std::optional<Image> image;
    void draw(GraphicsContext& c, Rect) override {
        if (image) c.drawImage(*image, bounds());
    }
};

// A subtitle file, or an archive of the kinds the media unpacks for its subtitles (both are of the subtitle kind in
// the table of media types, which the drop's own classification reads too).
bool isSubtitleOrArchive(const URL& url) {
    // A remote URL is refused before its type is looked at, even if its name looks like a
    // subtitle's.
    if (!url.isFileURL()) return false;
    auto type = mediaType(url);
    return type && *type == MediaType::subtitle;
}

}  // namespace

// ---- Full-screen time overlay --------------------------------------------------------------------------------------

void PlayerView::showFullScreenTimeOSD() {
    // Does nothing when an overlay already exists, so repeated calls keep a single one. The
    // overlay is attached to the player layer before its contents are first filled in.
    auto d = document();
    if (fullScreenTimeOSD_ || !d) return;
    fullScreenTimeOSD_ = FullScreenTimeOSD::make(d);
    fullScreenTimeOSD_->margin = {0.5, 1.0};
    fullScreenTimeOSD_->setNeedsRender(true);
    fullScreenTimeOSD_->attach(playerLayer_);
    fullScreenTimeOSD_->updateContents();
}

// Stops the overlay and takes it off the layer before letting go of it. Calling this with no
// overlay is harmless.
void PlayerView::removeFullScreenTimeOSD() {
    if (!fullScreenTimeOSD_) return;
    fullScreenTimeOSD_->stop();
    fullScreenTimeOSD_->detach();
    fullScreenTimeOSD_.reset();
}

// This path brings the overlay up but does not take it down: when the conditions fail, an existing
// overlay stays, and showsFullScreenTimeOSDDidChange removes it once both settings are off. The
// button themes are refreshed in either case.
void PlayerView::updateFullScreenTimeOSD() {
    auto pw = playerWindow();
    auto w = window();
    if (!pw || !w) return;
    updateControlButtonThemes();
    if (hasMedia(document()) && isFullSized(*w) &&
        (flag(Key::showsSystemTimeOSD) || flag(Key::showsPlayerTimeOSD)))
        showFullScreenTimeOSD();
}

// Applies a change of the two time settings to a full-sized window: both off removes the overlay,
// an existing one is redrawn to show the new choice, and otherwise one is created. Elsewhere
// nothing happens here, as updateFullScreenTimeOSD reads the settings again later.
void PlayerView::showsFullScreenTimeOSDDidChange() {
    auto w = window();
    if (!playerWindow() || !w || !isFullSized(*w)) return;
    if (!flag(Key::showsSystemTimeOSD) && !flag(Key::showsPlayerTimeOSD)) {
        removeFullScreenTimeOSD();
    } else if (fullScreenTimeOSD_) {
        fullScreenTimeOSD_->updateContents();
    } else {
        showFullScreenTimeOSD();
    }
}

// ---- AirPlay placard -----------------------------------------------------------------------------------------------

void PlayerView::updateAirPlayPlacard() {
    auto d = document();
    // Phase 4 falls in the range that clears everything, so it is the result when there is no
    // document, or no hook reports AirPlay.
    int phase = 4;
    // The session's phase; without one, a document that plays on AirPlay counts as active.
    auto hooks = documentHooks();
    // The phase hook wins when it is set, even if it reports an ended session; the plain active
    // test is consulted only without it.
    if (d && hooks.airPlayPhase) phase = hooks.airPlayPhase(*d);
    else if (d && hooks.isAirPlayActive && hooks.isAirPlayActive(*d)) phase = 2;
    updateAirPlayPlacard(phase);
}

// Phases 0 and 1 show progress, 2 shows the black card, and other values clear up. Each branch
// undoes what the other branches put up, so phases may arrive in whatever order and may repeat.
void PlayerView::updateAirPlayPlacard(int phase) {
    auto d = document();
    if (!d || phase == 3 || phase >= 4 || phase < 0) {
        hideLoadingIndicator();
        removeAirPlayPlacard();
        messageOSD_->clear();
        return;
    }
    // No card yet while the session is being set up: the picture stays visible under the loading
    // indicator, with "Preparing..." for 0 and "Connecting..." for 1 if status messages are
    // enabled.
    if (phase == 0 || phase == 1) {
        removeAirPlayPlacard();
        showLoadingIndicator();
        std::string text = localized(phase == 0 ? "Preparing..." : "Connecting...");
        messageOSD_->hidePerformer.setStartingDate(std::nullopt);
        if (flag(Key::showsStatusMessage)) {
            messageOSD_->message = "AirPlay";
            messageOSD_->info = text;
            messageOSD_->isDigitInfo = false;
            // Submessages and URLs of an earlier message would otherwise be shown along with this
            // one.
            messageOSD_->submessages.clear();
            messageOSD_->urls.clear();
            messageOSD_->updateContents();
        } else {
            messageOSD_->clear();
        }
        return;
    }
    hideLoadingIndicator();
    // Phase 2 may be reported repeatedly; the test keeps a second card from being stacked on the
    // first.
    if (!hasAirPlayPlacard()) {
        auto placard = std::make_shared<AirPlayPlacardView>(bounds());
        placard->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
        // Placed below its siblings, so that the controls and other subviews stay visible over the
        // card, which fills the whole view.
        addSubview(placard, Ordering::below, nullptr);
    }
    messageOSD_->clear();
}

void PlayerView::removeAirPlayPlacard() {
    // Loops over a copy of the list, because removing a view changes subviews() and would upset a
    // loop running on it.
    for (auto& sub : std::vector<ViewPtr>(subviews()))
        if (std::dynamic_pointer_cast<AirPlayPlacardView>(sub)) sub->removeFromSuperview();
}

bool PlayerView::hasAirPlayPlacard() const {
    for (auto& sub : subviews())
        if (std::dynamic_pointer_cast<AirPlayPlacardView>(sub)) return true;
    return false;
}

// ---- Picture in picture --------------------------------------------------------------------------------------------

bool PlayerView::isPIPAvailable() {
    // The player's own picture-in-picture window needs a real screen to float on.
    return !platform::Screen::screens().empty();
}

namespace {
// Holds the player layer's tree while the picture is in picture in picture: whatever size the floating window gives
// it, the tree takes its bounds and lays the picture out again, so the whole picture shows scaled to the window.
class PIPHolderView : public View {
public:
    // The player layer is held weakly, so a holder that outlives the player view does not keep the
    // picture's layer alive.
    PIPHolderView(Rect frame, std::weak_ptr<PlayerLayer> playerLayer) : View(frame), playerLayer_(std::move(playerLayer)) {}
    std::string className() const override { return "PIPHolderView"; }
    // The base class goes first, since relayout reads the new bounds. Resizing the floating window
    // thus reaches the picture through this one override.
    void setFrame(Rect frame) override {
        View::setFrame(frame);
        relayout();
    }
    // Sizes from the outside in: the holder's own layer, then the picture's root layer, then the
    // layout within it. Nothing is done once the player layer is gone or while the holder has no
    // backing layer.
    void relayout() {
        auto layer = playerLayer_.lock();
        if (!layer || !this->layer()) return;
        this->layer()->setFrame(bounds());
        layer->layer()->setFrame(bounds());
        layer->layout();
    }

private:
    std::weak_ptr<PlayerLayer> playerLayer_;
};
}  // namespace

// Moves the player layer's tree out of this view into a holder view and hands that to a new
// controller. pipDidClose makes the reverse move, so the view shows no picture of its own between
// the two.
void PlayerView::enterPIP() {
    auto d = document();
    if (!d || !isPIPAvailable()) return;
    auto controller = std::make_shared<PIPController>();
    auto content = std::make_shared<ViewController>();
    auto w = window();
    Rect frame = w ? w->frame() : this->frame();
    auto holder = std::make_shared<PIPHolderView>(Rect{0, 0, frame.width(), frame.height()}, playerLayer_);
    // The holder needs its backing layer before the picture's layer can be inserted into it below.
    holder->setWantsLayer(true);
    auto root = playerLayer_->layer();
    if (holder->layer()) {
        holder->layer()->setFrame(holder->bounds());
        holder->layer()->insertSublayer(root, 0);
    }
    // The holder got its size in the constructor, before the picture was inside it, so the first
    // layout has to be asked for explicitly.
    holder->relayout();
    holder->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    content->setView(holder);
    controller->aspectRatio = this->frame().size;
    controller->playing = d->player() && d->player()->isPlaying();
    controller->presentViewControllerAsPictureInPicture(content);
    controller->delegate = std::static_pointer_cast<PlayerView>(shared_from_this());
    // Both are stored before the notification goes out, so that an observer asking this view finds
    // the session in place. pip_ also identifies the current session for the delayed steps.
    pip_ = controller;
    pipContent_ = content;
    NotificationCenter::defaultCenter().post(didStartPIPNotification, shared_from_this());
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    // The placard follows a quarter of a second later. The block holds the view weakly, so a
    // closed window is not kept alive by it, and passes the controller along to be compared with
    // pip_.
    DispatchQueue::main()->asyncAfter(0.25, [weak, controller] {
        if (auto self = weak.lock()) self->addPIPPlacard(controller);
    });
}

void PlayerView::addPIPPlacard(const std::shared_ptr<PIPController>& controller) {
    // The session may have ended during the delay: closed after 0.1 s, pip_ is empty, and after a
    // quick restart it is another controller. Either way this call is out of date and adds
    // nothing.
    if (pip_ != controller) return;
    auto placard = std::make_shared<PIPPlacardView>();
    if (placard->image) {
        Size s = placard->image->size();
        // Rounded to whole coordinates to keep the picture sharp: in an 801 wide view a 200 wide
        // placard would start at 300.5 and is put at 301.
        placard->setFrame({std::round(bounds().midX() - s.width / 2), std::round(bounds().midY() - s.height / 2),
                           s.width, s.height});
        addSubview(placard);
    }
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    std::weak_ptr<PIPController> weakController = controller;
    // Hiding the application waits for the next turn of the main queue, and the session is
    // compared once more, so an exit in between does not leave the application hidden.
    // pipWillClose brings it back.
    DispatchQueue::main()->async([weak, weakController] {
        auto self = weak.lock();
        auto c = weakController.lock();
        if (!self || !c || self->pip_ != c) return;
        if (Application::hasShared()) Application::shared()->hide(nullptr);
    });
}

void PlayerView::removePIPPlacard() {
    for (auto& sub : std::vector<ViewPtr>(subviews()))
        if (std::dynamic_pointer_cast<PIPPlacardView>(sub)) sub->removeFromSuperview();
}

bool PlayerView::hasPIPPlacard() const {
    for (auto& sub : subviews())
        if (std::dynamic_pointer_cast<PIPPlacardView>(sub)) return true;
    return false;
}

// Local copies keep the controller and its content alive through the dismissal, while the cleared
// members already tell a pending addPIPPlacard that the session is over.
void PlayerView::exitPIP() {
    if (!isPIPAvailable()) return;
    removePIPPlacard();
    auto controller = pip_;
    auto content = pipContent_;
    pip_.reset();
    pipContent_.reset();
    // The controller's close callbacks put the picture back and announce the end.
    if (controller && content) controller->dismissViewController(content);
}

// Ends the session without the return trip of exitPIP: with the delegate dropped before the
// dismissal, pipWillClose and pipDidClose are not called on this view, so the picture is not put
// back and no stop notification is posted from here.
void PlayerView::tearDownPIP() {
    removePIPPlacard();
    auto controller = pip_;
    auto content = pipContent_;
    pip_.reset();
    pipContent_.reset();
    if (controller) {
        // Must come before the dismissal, which would otherwise call back into this view.
        controller->delegate.reset();
        if (content) controller->dismissViewController(content);
    }
}

// Tells the controller where the picture is to land, then makes that place visible: the
// application was hidden by addPIPPlacard and the window may be in the Dock. Without a window the
// view's own frame serves as the target.
void PlayerView::pipWillClose(PIPController& controller) {
    auto w = window();
    Rect r = (w && w->contentView()) ? w->contentView()->frame() : frame();
    controller.replacementRect = r;
    controller.replacementWindow = w;
    if (Application::hasShared()) {
        Application::shared()->unhide(nullptr);
        Application::shared()->activate();
    }
    if (w) w->deminiaturize(&controller);
    removePIPPlacard();
}

void PlayerView::pipDidClose(PIPController&) {
    if (!layer()) return;
    auto root = playerLayer_->layer();
    // The picture still has the size of the floating window, so it takes the view's bounds before
    // it is inserted again at index 0, beneath the other sublayers.
    root->setFrame(layer()->bounds());
    layer()->insertSublayer(root, 0);
    // exitPIP has cleared these already; a close that did not start there leaves them set until
    // now.
    pip_.reset();
    pipContent_.reset();
    NotificationCenter::defaultCenter().post(didStopPIPNotification, shared_from_this());
}

void PlayerView::pipActionPlay(PIPController&) {
    auto d = document();
    if (!d) return;
    // While AirPlay is live the session plays; the local player stays as it is.
    if (auto airPlay = documentHooks().airPlaySetPlaying; airPlay && airPlay(*d, true)) return;
    if (d->player()) d->player()->play();
}

void PlayerView::pipActionPause(PIPController&) {
    auto d = document();
    if (!d) return;
    // A true result means the AirPlay session took the command, and the local player must not be
    // paused as well. False, or no hook, falls through to the player.
    if (auto airPlay = documentHooks().airPlaySetPlaying; airPlay && airPlay(*d, false)) return;
    if (d->player()) d->player()->pause();
}

// Stop only pauses, so the media stays open at its position.
void PlayerView::pipActionStop(PIPController& controller) { pipActionPause(controller); }

// ---- Drag and drop -------------------------------------------------------------------------------------------------

void PlayerView::setDraggingAction(DraggingAction action) {
    draggingAction_ = action;
    auto root = playerLayer_->layer();
    if (action != DraggingAction::none) {
        root->setBorderColor(Color::rgb8(0, 99, 225));
        root->setBorderWidth(4.0);
    } else {
        root->setBorderWidth(0);
        root->setBorderColor(Color::clear());
    }
}

// The kinds are tested in order of precedence, so a mixed drag follows its strongest kind: a video
// dragged with its subtitle is treated as a video, while a subtitle alone joins the open media, or
// starts a playlist if none is open.
PlayerView::DraggingAction PlayerView::draggingActionFor(uint64_t kinds, bool mediaOpen, DragOperation mask) {
    DraggingItemType k{kinds};
    // An exact comparison: a source that allows copy along with other operations does not match
    // and replaces the playlist. Only a mask narrowed to copy alone adds to it.
    auto byMask = mask == DragOperations::copy ? DraggingAction::addToPlaylist : DraggingAction::initPlaylist;
    if ((kinds & (DraggingItemType::video | DraggingItemType::folder | DraggingItemType::remoteURL)) != 0)
        return byMask;
    if (k.contains(DraggingItemType::audio)) return byMask;
    if (k.contains(DraggingItemType::subtitle)) return mediaOpen ? DraggingAction::addToMediaItem : byMask;
    if (k.contains(DraggingItemType::rows)) return byMask;
    return DraggingAction::none;
}

// The operation reported to the drag source, generic for replacing and copy for adding.
// draggingUpdated returns the same pairs, so the two have to be kept in step.
DragOperation PlayerView::operationFor(DraggingAction action) {
    switch (action) {
        case DraggingAction::initPlaylist: return DragOperations::generic;
        case DraggingAction::addToPlaylist:
        case DraggingAction::addToMediaItem: return DragOperations::copy;
        default: return DragOperations::none;
    }
}

namespace {
// Drops are refused while the media is in another state, such as one between closed and ready.
// performDragOperation asks again, because the state can change during the drag.
bool acceptsDrops(const Document& d) {
    auto s = d.mediaState();
    return s == Document::MediaState::none || s == Document::MediaState::readyToPlay;
}

// Texts that do not parse as URLs are dropped, so the result can be shorter than the input or
// empty, which performDragOperation takes as a drag without URLs.
std::vector<URL> urlsOf(const std::vector<std::string>& texts) {
    std::vector<URL> urls;
    for (const auto& t : texts)
        if (auto u = URL::make(t)) urls.push_back(*u);
    return urls;
}

// The items of the source playlist that the dragged rows name; rows beyond its arranged items are skipped.
std::vector<MediaItemPtr> draggedItems(const DraggingInfo& info, const IndexSet& rows) {
    std::vector<MediaItemPtr> items;
    auto table = std::dynamic_pointer_cast<TableView>(info.draggingSource());
    if (!table) return items;
    auto sourceWindow = playerWindowOf(table->window());
    auto source = sourceWindow ? sourceWindow->document() : nullptr;
    if (!source || !source->playlist()) return items;
    // Row numbers refer to the arranged order that the table shows, not to the order of items().
    const auto& arranged = source->playlist()->arrangedItems();
    for (long row : rows.toVector())
        if (row >= 0 && static_cast<size_t>(row) < arranged.size()) items.push_back(arranged[static_cast<size_t>(row)]);
    return items;
}
}  // namespace

DragOperation PlayerView::draggingEntered(DraggingInfo& info) {
    auto pw = playerWindow();
    auto d = pw ? pw->document() : nullptr;
    if (!d || !acceptsDrops(*d)) return DragOperations::none;
    // A drag that began in this same window is refused, so playlist rows do not land on their own
    // picture. The first test keeps two missing windows from counting as equal.
    if (auto sourceView = std::dynamic_pointer_cast<View>(info.draggingSource()))
        if (sourceView->window() && sourceView->window() == window()) return DragOperations::none;
    auto action = draggingActionFor(draggedKinds(info).rawValue, hasMedia(d), info.draggingSourceOperationMask());
    if (action == DraggingAction::none) return DragOperations::none;
    setDraggingAction(action);
    double delay = real(Key::orderFrontWindowDelay);
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    // After the delay set by the user the window comes to the front, provided it is still the one
    // under the mouse. The playlist panel opens only if the drag is still going on, as leaving or
    // dropping resets the action to none.
    DispatchQueue::main()->asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self || !self->playerWindow()) return;
        auto w = self->window();
        if (!Application::hasShared() ||
            Application::shared()->windowNumberAtPoint(Event::mouseLocation(), 0) != w->windowNumber())
            return;
        w->orderFrontRegardless();
        if (self->draggingAction_ != DraggingAction::none && !self->isPanelShown(ControlPanelTab::playlist))
            self->showPanel(ControlPanelTab::playlist);
    });
    return operationFor(action);
}

// The mask can change in mid-drag, for instance with a modifier key, so the two playlist actions
// switch here: once it is copy alone, initPlaylist becomes addToPlaylist, and back again
// otherwise. Adding to the media item does not depend on the mask.
DragOperation PlayerView::draggingUpdated(DraggingInfo& info) {
    bool copyOnly = info.draggingSourceOperationMask() == DragOperations::copy;
    switch (draggingAction_) {
        case DraggingAction::addToPlaylist:
            if (copyOnly) return DragOperations::copy;
            setDraggingAction(DraggingAction::initPlaylist);
            return DragOperations::generic;
        case DraggingAction::initPlaylist:
            if (!copyOnly) return DragOperations::generic;
            setDraggingAction(DraggingAction::addToPlaylist);
            return DragOperations::copy;
        default: return operationFor(draggingAction_);
    }
}

// Carries out the action chosen while dragging. URLs are preferred, and playlist rows are looked
// at only when there are none. The document is tested again, since it may have changed since the
// drag entered.
bool PlayerView::performDragOperation(DraggingInfo& info) {
    auto pw = playerWindow();
    auto d = pw ? pw->document() : nullptr;
    if (!d || !acceptsDrops(*d)) return false;
    auto playlist = d->playlist();
    switch (draggingAction_) {
        case DraggingAction::initPlaylist: {
            auto urls = urlsOf(draggedURLs(info));
            if (!urls.empty()) {
                d->closeMedia();
                d->showStatusMessage(localized("State > Initializing playlist…"));
                if (playlist) playlist->removeAllItems();
                d->buildPlaylist(urls);
                return true;
            }
            // No rows, rows of a table outside any player window, or only stale rows: taken, and nothing done.
            auto rows = draggedRowIndexes(info);
            if (!rows || rows->empty()) return true;
            // The items are collected before anything is closed or emptied, so a drag that yields
            // none leaves the current media and playlist as they were.
            auto items = draggedItems(info, *rows);
            if (items.empty()) return true;
            d->closeMedia();
            if (playlist) {
                playlist->removeAllItems();
                d->insertDraggedPlaylistItems(items, 0);
            }
            d->openMedia(static_cast<Object*>(nullptr));
            return true;
        }
        case DraggingAction::addToPlaylist: {
            auto urls = urlsOf(draggedURLs(info));
            if (!urls.empty()) {
                d->showStatusMessage(localized("State > Adding files to playlist…"));
                // As the playlist's add command: only the subtitle and all-for-one searches of the settings (no
                // series, folder or subfolder search); the items are made off the main thread and appended.
                d->addPlaylistURLs(urls, Document::addOptionsFromSettings(), -1);
                return true;
            }
            auto rows = draggedRowIndexes(info);
            if (!rows || rows->empty() || !playlist) return true;
            auto items = draggedItems(info, *rows);
            if (items.empty()) return true;
            // The index equal to the count means after the last item: with 5 items the new ones
            // start at index 5.
            d->insertDraggedPlaylistItems(items, playlist->items().size());
            return true;
        }
        case DraggingAction::addToMediaItem: {
            auto item = playlist ? playlist->currentItem() : nullptr;
            // With no current item there is nothing to attach a subtitle to, and the drop is
            // reported as refused.
            if (!item) return false;
            // Only subtitle files and archives of them join the item; anything else dragged with them is left out.
            // For the playing item they load at once, chosen by language and reported.
            std::vector<URL> files;
            for (const auto& u : urlsOf(draggedURLs(info)))
                if (isSubtitleOrArchive(u)) files.push_back(u);
            if (!files.empty()) d->addExternalURLsToCurrentItem(files, item);
            d->updateUI(UISource::externalURLs);
            return true;
        }
        case DraggingAction::none: return true;
    }
    return true;
}

// Comes after performDragOperation, which still needs the stored action; resetting it also removes
// the border.
void PlayerView::concludeDragOperation(DraggingInfo*) { setDraggingAction(DraggingAction::none); }

void PlayerView::draggingExited(DraggingInfo*) { setDraggingAction(DraggingAction::none); }

}  // namespace tavren
