// A document's player windows (made, attached, shown, followed, closed) and the status messages in their overlays.
#include <algorithm>
#include <filesystem>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/DocumentInternal.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/player/Player.h"
#include "platform/appkit/Screen.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;
using defaults::Key;

// --- Windows --------------------------------------------------------------------------------------------------------

std::pair<std::shared_ptr<PlayerWindowController>, std::shared_ptr<PlayerWindow>> Document::addPlayerWindowController() {
    // Yields a pair of nulls when no controller can be made. A controller without a player window
    // is still added to the document, so callers have to test the window separately from the
    // controller.
    auto controller = makePlayerWindowController();
    if (!controller) return {};
    addWindowController(controller);
    auto window = controller->playerWindow();
    if (window) attachWindow(window);
    return {controller, window};
}

// Makes the document's window, titles it and places it. Placement depends on how many documents
// the controller lists: with two or more the window cascades, otherwise it is centred.
void Document::makeWindowControllers() {
    auto [controller, window] = addPlayerWindowController();
    if (!window) return;
    currentWindow_ = window;
    // The window is titled from the start, as its controller names it for this document (the application's name
    // for the only document, else the playlist's name, until an item opens in it).
    if (auto platformWindow = window->window())
        platformWindow->setTitle(controller->windowTitleForDocumentDisplayName(""));
    const auto& documents = DocumentController::shared()->documents();
    if (documents.size() >= 2) {
        // A further document's window cascades from the window of the document opened before it: 22 points right
        // and down from its top left, kept inside the visible frame of that window's screen.
        std::shared_ptr<platform::Window> last;
        // Searches from the newest document backwards, passing over this one and any without a
        // current window, and stops at the first window found. If there is none, the new window
        // keeps its frame.
        for (auto it = documents.rbegin(); it != documents.rend() && !last; ++it)
            if (it->get() != this)
                if (auto w = (*it)->currentWindow()) last = w->window();
        auto platformWindow = window->window();
        if (last && platformWindow) {
            Rect frame = platformWindow->frame();
            const Rect previous = last->frame();
            frame.origin.x = previous.minX() + 22;
            // The origin is the bottom left corner and y grows upwards, so the top edge is maxY.
            // With a previous top at 900 and a height of 500, y becomes 378 and the new top 878,
            // which is 22 lower.
            frame.origin.y = previous.maxY() - 22 - frame.height();
            if (auto screen = last->screen()) {
                const Rect visible = screen->visibleFrame;
                // The outer max wins when the window is wider than the screen: for a visible range
                // of 0 to 1000 and a width of 1200, the inner min gives -200 and the max brings it
                // back to 0. The left edge stays visible and the excess runs off to the right.
                frame.origin.x = std::max(visible.minX(), std::min(frame.minX(), visible.maxX() - frame.width()));
                // Clamped like x, so a window taller than the visible frame rests on its bottom
                // edge and sticks out at the top.
                frame.origin.y = std::max(visible.minY(), std::min(frame.minY(), visible.maxY() - frame.height()));
            }
            platformWindow->setFrame(frame, false, false);
        }
    }
    // Going from one document to two changes how the first one's empty window is named, so it is
    // titled again here. With a third document that has already happened.
    if (documents.size() == 2) {
        retitleEmptyDocumentWindows();
    } else if (documents.size() <= 1) {
        // The only document's window starts centred in its screen's visible frame, keeping its size.
        auto platformWindow = window->window();
        auto screen = platformWindow ? platformWindow->screen() : nullptr;
        if (screen) {
            Rect visible = screen->visibleFrame;
            Rect frame = platformWindow->frame();
            // Half of the spare width goes to each side: a visible frame at 100 with width 1000
            // and a window of 600 give x = 300. Nothing is clamped here, so a window larger than
            // the screen overhangs equally on both sides.
            frame.origin.x = visible.origin.x + (visible.size.width - frame.size.width) / 2;
            frame.origin.y = visible.origin.y + (visible.size.height - frame.size.height) / 2;
            platformWindow->setFrame(frame, false, false);
        }
    }
}

// Works on the first document in the controller's list, whichever document it is called on. It is
// needed when the count moves between one and two, in makeWindowControllers and in close.
void Document::retitleEmptyDocumentWindows() {
    const auto& documents = DocumentController::shared()->documents();
    if (documents.empty()) return;
    const auto& first = documents.front();
    // A document with media is titled after its open item, and that title must not be replaced by
    // the empty-document name.
    if (first->hasMedia()) return;
    for (const auto& controller : first->windowControllers()) {
        if (auto w = controller->windowIfLoaded()) w->setTitle(controller->windowTitleForDocumentDisplayName(""));
    }
}

// Binds the window to this document and arranges for playerWindowWillClose to run when it closes.
// Observation stops while the window still has its former document and starts again once it has
// the new one, so the two calls must stay on either side of setDocument.
void Document::attachWindow(const std::shared_ptr<PlayerWindow>& window) {
    if (!window) return;
    window->stopObservingPlayer();
    window->setDocument(std::static_pointer_cast<Document>(shared_from_this()));
    window->startObservingPlayer();
    auto platformWindow = window->window();
    if (!platformWindow) return;
    // The observer block holds weak references, so a registration that is still in place keeps
    // neither the document nor the window alive.
    std::weak_ptr<Document> weak = weakSelf();
    std::weak_ptr<PlayerWindow> weakWindow = window;
    auto token = NotificationCenter::defaultCenter().addObserver(
        Window::willCloseNotification, platformWindow, [weak, weakWindow](const Notification&) {
            auto self = weak.lock();
            auto w = weakWindow.lock();
            if (self && w) self->playerWindowWillClose(w);
        });
    // Keyed by the raw address, which does not keep the window alive; playerWindowWillClose erases
    // the entry. The value is a list because attaching the same window again adds a further token.
    windowTokens_[platformWindow.get()].push_back(token);
}

// Undoes attachWindow. Tracks are handed over first, while the window still has its document and
// its layer is still routed.
void Document::playerWindowWillClose(const std::shared_ptr<PlayerWindow>& window) {
    auto platformWindow = window->window();
    if (platformWindow) {
        // The close observers go before the rest of the teardown, so a repeated close notification
        // does not run it twice.
        auto it = windowTokens_.find(platformWindow.get());
        if (it != windowTokens_.end()) {
            for (auto& token : it->second) NotificationCenter::defaultCenter().removeObserver(token);
            windowTokens_.erase(it);
        }
    }
    // One of several windows closes: what it showed is handed over or switched off, and its layer leaves the tracks.
    if (windowControllers().size() > 1) handOverTracksOfClosingWindow(window);
    window->exitPIP();
    window->stopObservingPlayer();
    window->setDocument(nullptr);
    window->startObservingPlayer();
    // The closing window can still be in playerWindows(), so it is skipped explicitly. The first
    // other window becomes current; without one, currentWindow_ stays empty.
    if (currentWindow() == window) {
        currentWindow_.reset();
        for (const auto& other : playerWindows()) {
            if (other != window) {
                currentWindow_ = other;
                break;
            }
        }
    }
}

// Goes through the tracks routed to the closing window's layer and decides by media type what
// becomes of each: a subtitle may stay on, sound moves to another layer, anything else is switched
// off.
void Document::handOverTracksOfClosingWindow(const std::shared_ptr<PlayerWindow>& window) {
    auto layer = window->playerOutlet();
    if (!layer || !hasMedia()) return;
    // The first other window that has a layer takes over the audio tracks. It may stay null, and
    // the sound then gets no new layer.
    std::shared_ptr<PlayerWindow> remaining;
    for (const auto& w : playerWindows())
        if (w != window && w->playerOutlet()) {
            remaining = w;
            break;
        }
    auto routedHere = [&](const std::shared_ptr<Track>& track) {
        auto outlets = player_->outlets(track);
        return std::find(outlets.begin(), outlets.end(), layer) != outlets.end();
    };
    for (const auto& track : mediaTracks()) {
        if (!routedHere(track)) continue;
        switch (track->impl()->mediaType()) {
        case MediaType::subtitle: {
            // Still shown in another window or spoken, the track stays on; else it goes off.
            player_->removeOutlet(layer, track);
            bool stillShown = player_->isSpeaking(track);
            // The closing layer has already been removed, so it does not count here. Outlets that
            // are not a PlayerLayer do not show the subtitle and are ignored.
            for (const auto& outlet : player_->outlets(track))
                if (std::dynamic_pointer_cast<PlayerLayer>(outlet)) stillShown = true;
            if (!stillShown) setTrackEnabled(track);
            break;
        }
        case MediaType::audio:
            // The sound plays on; another window's layer meters it.
            player_->removeOutlet(layer, track);
            if (remaining) attachOutlet(remaining->playerOutlet(), track);
            break;
        default:
            // The picture shown only here goes off with its window.
            player_->removeOutlets(track);
            track->setEnabled(false);
            break;
        }
        updateTrackState(track, false);
    }
    // Has to follow the loop: routedHere looks for this layer among a track's outlets, and
    // detaching it earlier would make every track look unrouted and skip the handover.
    detachOutletFromAllTracks(layer);
    updateUI(UISource::tracks);
}

// Applies a changed filling setting to windows that are already open. Any value other than stretch
// means cropping (aspectFill).
void Document::ud_fillingTypeDidChange(const KVNotification&) {
    const bool stretch = defaults::enumValue<FillingType>(*UserDefaults::standard(), Key::fillingType) ==
                         FillingType::stretch;
    const auto wanted = stretch ? VideoLayoutType::resizeFill : VideoLayoutType::aspectFill;
    for (const auto& w : playerWindows()) {
        auto layer = std::dynamic_pointer_cast<PlayerLayer>(w->playerOutlet());
        // Windows without a player layer, or whose layer has no video, have no layout to change.
        if (!layer || !layer->video()) continue;
        const auto type = layer->video()->layoutType();
        // Only a window that fills (cropped or stretched) changes; fitted and zoomed windows keep their layout.
        if ((type == VideoLayoutType::aspectFill || type == VideoLayoutType::resizeFill) && type != wanted) {
            layer->video()->setLayoutType(wanted);
            layer->layer()->setNeedsLayout();
        }
    }
}

void Document::ud_showsMediaTitleInTitleBarDidChange(const KVNotification&) { updateWindowTitle(); }

void Document::showWindows() {
    auto current = currentWindow();
    // The other windows are ordered front first and the current one last, so it ends up on top of
    // them and receives the keyboard.
    for (const auto& w : playerWindows()) {
        if (w == current) continue;
        if (auto pw = w->window()) pw->orderFront(this);
    }
    if (current) {
        if (auto pw = current->window()) pw->makeKeyAndOrderFront(this);
    }
}

// Makes the application's main player window the current one if it belongs to this document. If it
// belongs to another document, or the hook is not installed or returns nothing, the current window
// stays as it is.
void Document::updateCurrentWindow() {
    auto hooks = documentHooks();
    if (!hooks.mainPlayerWindow) return;
    auto main = hooks.mainPlayerWindow();
    if (!main) return;
    for (const auto& w : playerWindows()) {
        if (w == main) {
            currentWindow_ = w;
            return;
        }
    }
}

void Document::close() {
    if (closed_) return;
    // Set before the teardown, so a call that comes back here from one of the steps below returns
    // at once.
    closed_ = true;
    cancelPlaylistEndedCountdown();
    // An open still waiting on a peer is abandoned: its job ends at once and runs nothing more of this document.
    if (cancelOpen_) {
        cancelOpen_();
        cancelOpen_ = nullptr;
    }
    closeMedia();
    savePlaylist();
    if (auto update = documentHooks().updateSleepAssertions) update();
    platform::Document::close();
    auto controller = DocumentController::shared();
    // The code below still reads members of this object, so a caller needs its own reference to
    // the document across close().
    controller->removeDocument(this);
    // Counted after the removal: a list of one means the remaining document has just become the
    // only one, and its empty window goes back to the title for that case.
    if (controller->documents().size() == 1 && !controller->documents().front()->hasMedia()) {
        retitleEmptyDocumentWindows();
    }
    if (!controller->isTerminating()) {
        // A document the user closed does not come back at the next launch.
        std::error_code ec;
        // The error_code overload does not throw on a failed removal, and a state file that was
        // never written is no error.
        std::filesystem::remove(savedStateFolder() / restorationIdentifier_, ec);
    }
    waitForPlaylistSave();
}

// --- Status messages ------------------------------------------------------------------------------------------------

void Document::showStatusMessage(const std::string& message, const std::string& info, bool isDigitInfo,
                                 const std::vector<std::string>& submessages, bool autoHides) {
    if (windowControllers().empty()) return;
    // An empty message acts like the switched-off setting: the overlays are cleared instead of
    // filled.
    bool shows = documentBoolSetting(Key::showsStatusMessage) && !message.empty();
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        // Done before either path, so the countdown of an earlier message is reset whether this
        // one is shown or the overlay is cleared.
        osd->hidePerformer.setStartingDate(std::nullopt);
        if (!shows) {
            osd->clear();
            continue;
        }
        osd->message = message;
        osd->info = info;
        osd->isDigitInfo = isDigitInfo;
        osd->submessages = submessages;
        // The overlay object is reused from message to message; without this, addresses from an
        // earlier one would stay beside the new text.
        osd->urls.clear();
        osd->updateContents();
        if (autoHides) {
            // Read for each message, so a changed interval applies from the next one on. Without
            // autoHides no countdown starts, and the text stays until it is replaced or cleared.
            double interval = doubleSetting(Key::autohideMessageInterval);
            // Held weakly, so a pending countdown does not keep the overlay of a closed window
            // alive.
            std::weak_ptr<MessageOSD> weakOSD = osd;
            osd->hidePerformer.perform(DispatchQueue::main(), interval, [weakOSD] {
                if (auto o = weakOSD.lock()) o->clear();
            });
        }
    }
}

// Clears the overlays of all this document's windows at once, whatever the showsStatusMessage
// setting says.
void Document::clearPlayerWindowOSDs() {
    for (const auto& w : playerWindows()) {
        if (auto osd = w->messageOSD()) osd->clear();
    }
}

}  // namespace tavren
