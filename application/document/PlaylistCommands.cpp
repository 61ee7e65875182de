// A document's playlist commands: filling the first playlist from opened URLs, adding to it, naming and opening saved
// playlists, moving through it, editing, sorting and filtering it, and its play modes with their menu validation.
//
// The playlist lives on the main thread and changes only there (it announces the will/did-change of every key it
// changes itself). Sibling searches and the loading of media states run on a global queue with options read once on the
// main thread; the write of a named playlist runs on the document's save queue under playlistSaveLock.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/document/OpenFailureText.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/Track.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/View.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> playlistStore() { return UserDefaults::standard(); }
bool playlistFlag(Key key) { return playlistStore()->boolValue(defaults::storedName(key)); }

std::vector<std::string> keywordsToIgnore() {
    // A setting that was never stored counts as an empty list.
    return playlistStore()->stringArray(defaults::storedName(Key::keywordsToIgnore)).value_or(std::vector<std::string>{});
}


// Reads the modifier keys from the event being handled, so it must be asked while the command
// runs. Without an application or a current event the key counts as not held.
bool playlistOptionHeld() {
    auto app = Application::shared();
    const Event* event = app ? app->currentEvent() : nullptr;
    return event && (event->modifierFlags & ModifierFlags::option) != 0;
}

// URLs of this scheme are not local files, yet makeItems sends them through the autofill instead
// of treating them as a single web address.
const char* kInternalScheme = "tavren-internal";

}  // namespace

// --- Options ---------------------------------------------------------------------------------------------------------

Playlist::AutofillOptions Document::buildOptionsFromSettings() {
    Playlist::AutofillOptions options;
    options.series = playlistFlag(Key::findsSeries);
    options.allMedia = playlistFlag(Key::findsAllMedia);
    options.subfolders = playlistFlag(Key::findsInSubfolders);
    options.audios = false;
    options.subtitles = playlistFlag(Key::findsSubtitles);
    options.allForOne = playlistFlag(Key::findsAllForOne);
    options.keywordsToIgnore = keywordsToIgnore();
    options.compareOptions = URLCompareOptions{URLCompareOptions::byEpisode};
    return options;
}

// Differs from buildOptionsFromSettings in leaving out the series, all-media and subfolder
// settings: those fields keep the defaults of AutofillOptions when files are added to a playlist.
Playlist::AutofillOptions Document::addOptionsFromSettings() {
    Playlist::AutofillOptions options;
    options.subtitles = playlistFlag(Key::findsSubtitles);
    options.allForOne = playlistFlag(Key::findsAllForOne);
    options.keywordsToIgnore = keywordsToIgnore();
    options.compareOptions = URLCompareOptions{URLCompareOptions::byEpisode};
    return options;
}

// --- Filling ---------------------------------------------------------------------------------------------------------

namespace {

// The sentence for the first local file asked for that is not there or may not be read; empty when there is none.
// A path the autofill takes no item for (a missing file of no media kind) would otherwise end the open unsaid.
std::string unreadableFileSentence(const std::vector<URL>& urls) {
    for (const auto& url : urls) {
        if (!url.isFileURL()) continue;
        const auto path = url.filePath();
        // The check fails for a missing file as well as for one that exists but may not be read;
        // the error text tells the two apart.
        if (::access(path.c_str(), R_OK) == 0) continue;
        // The error code is picked up directly after the failed check, before the logging below
        // can overwrite it.
        const std::system_error error(errno, std::generic_category(), path.string());
        std::fprintf(stderr, "tavren: the open of \"%s\" failed: %s\n", url.lastPathComponent().c_str(), error.what());
        return openFailure(url, std::make_exception_ptr(error)).message;
    }
    return {};
}

// Items for the URLs: one address of the web at once (no listing), anything else through the autofill on a global
// queue. `finish` runs on the main thread with the items, the start item and, when there are no items, the sentence
// that says which file asked for is not there, while the document exists.
void makeItems(const std::weak_ptr<Document>& weak, const std::vector<URL>& urls,
               std::optional<Playlist::AutofillOptions> options,
               std::function<void(Document&, std::vector<MediaItemPtr>, MediaItemPtr, const std::string&)> finish) {
    // The states are read whether or not play times come back: every read is recorded in the access list, and the
    // loading itself leaves the play times alone while they are not restored.
    if (urls.size() == 1 && !urls.front().isFileURL() && urls.front().scheme() != kInternalScheme) {
        // This path runs wholly on the calling thread, so `finish` has already run when makeItems
        // returns. With the autofill it runs later, from the main queue; callers must cope with
        // both.
        auto item = MediaItem::make(urls.front());
        MediaStates::loadMediaStates({item});
        if (auto self = weak.lock()) finish(*self, {item}, item, {});
        return;
    }
    // The settings are read here, before the work leaves for the global queue, which then uses
    // only its own copy of the options.
    Playlist::AutofillOptions chosen = options ? *options : Document::buildOptionsFromSettings();
    DispatchQueue::global()->async([weak, urls, chosen, finish] {
        // Spares the folder search when the document closed before the queue got to it.
        if (weak.expired()) return;
        Playlist::AutofillResult result;
        try {
            result = Playlist::autofill(urls, chosen);
        } catch (const std::exception& e) {
            // The result stays empty after a failure, so the request goes on as one that found
            // nothing and `finish` still runs.
            std::fprintf(stderr, "tavren: the playlist could not be filled: %s\n", e.what());
        }
        MediaStates::loadMediaStates(result.items);
        // The files are checked only when nothing was found, and still on the global queue, so a
        // slow volume does not hold up the main thread.
        const std::string unreadable = result.items.empty() ? unreadableFileSentence(urls) : std::string();
        DispatchQueue::main()->async([weak, result, unreadable, finish] {
            // The document may have closed during the search, so it is looked up again here;
            // without it the items are dropped and `finish` is not called.
            if (auto self = weak.lock()) finish(*self, result.items, result.currentItem, unreadable);
        });
    });
}

// Nothing came of what the user asked for because a file is not there: the open ends with the alert that names it.
void tellUnreadable(const std::string& sentence) {
    if (sentence.empty()) return;
    // No window is given, which makes the alert application-modal instead of a sheet.
    if (auto alert = documentHooks().showAlert) alert(sentence, "", nullptr);
}

}  // namespace

// Returns true, and queues the alert, only when the list is not empty and each URL is a local file
// that cannot be read. A single web address or readable file among them makes it false, and then
// nothing is said.
bool tellWhenNoFileIsThere(const std::vector<URL>& urls) {
    if (urls.empty()) return false;
    for (const auto& url : urls)
        if (!url.isFileURL() || ::access(url.filePath().c_str(), R_OK) == 0) return false;
    // Told from the main queue, as an open that found nothing tells it: at launch the request comes before the
    // application runs, and the alert waits for it.
    DispatchQueue::main()->async([sentence = unreadableFileSentence(urls)] { tellUnreadable(sentence); });
    return true;
}

// Fills the playlist in two steps: makeItems finds the items, then finishBuildingPlaylist appends
// them and runs the completion. Without a completion of the caller's own, the current item is
// opened. An empty URL list returns at once and never calls the completion.
void Document::buildPlaylist(const std::vector<URL>& urls, std::optional<Playlist::AutofillOptions> options,
                             Completion completion) {
    if (urls.empty()) return;
    if (!completion) {
        // The completion may wait in a queue for a while, so it holds the document weakly and does
        // not keep a closed one alive.
        std::weak_ptr<Document> weak = weakSelf();
        completion = [weak] {
            if (auto self = weak.lock()) self->perform("openMedia:", nullptr);
        };
    }
    makeItems(weakSelf(), urls, std::move(options),
              [urls, completion](Document& d, std::vector<MediaItemPtr> items, MediaItemPtr start,
                                 const std::string& unreadable) {
                  // The completion runs inside this call, also when no items were found, so the
                  // check for media below sees the state it left behind.
                  d.finishBuildingPlaylist(items, start, urls, completion);
                  if (!items.empty()) return;
                  // Nothing opens: the windows show their empty look, and none goes on naming the film that was
                  // closed for this open.
                  if (!d.hasMedia()) {
                      // Reached only without items and without open media; a media that is still
                      // open keeps its windows and title as they are.
                      d.resetPlayerWindows(Document::restoreIdleLook);
                      d.updateWindowTitle();
                  }
                  tellUnreadable(unreadable);
              });
}

void Document::addDroppedURLs(const std::vector<URL>& urls, std::optional<Playlist::AutofillOptions> options,
                              Completion completion) {
    buildPlaylist(urls, std::move(options), std::move(completion));
}

// Runs on the main thread once the items are known. The completion comes last, so that it finds
// the playlist filled, the save requested and the recent-document URL settled.
void Document::finishBuildingPlaylist(const std::vector<MediaItemPtr>& items, const MediaItemPtr& startItem,
                                      const std::vector<URL>& urls, Completion completion) {
    playlist_->append(items, startItem);
    if (!items.empty()) setNeedsSavePlaylist(true);
    if (items.empty()) {
        showWindows();
        showStatusMessage(localized("State > Media not found"));
    }
    // Cleared first, so that a request that sets no new URL below does not leave the one of an
    // earlier open behind.
    recentDocumentURL_.reset();
    if (playlistStore()->integer(defaults::storedName(Key::recentDocumentsMode)) != 0 && !urls.empty()) {
        bool isFolder = false;
        // fileExists also fills isFolder, so the flag can be tested only after the call.
        if (urls.front().isFileURL() && FileManager::defaultManager().fileExists(urls.front().filePath(), &isFolder) &&
            isFolder) {
            // Opening a folder records the folder itself, not the film that starts. Opening a file
            // records the URL of the current item, which the playlist may have chosen among
            // several.
            recentDocumentURL_ = urls.front();
        } else if (auto current = playlist_->currentItem()) {
            recentDocumentURL_ = current->url();
        }
    }
    if (completion) completion();
}

// Adds to the playlist without opening anything by itself: the start item that makeItems reports
// is ignored, and only a completion given by the caller could go on to play. A negative index
// appends.
void Document::addPlaylistURLs(const std::vector<URL>& urls, std::optional<Playlist::AutofillOptions> options,
                               long index, Completion completion) {
    if (urls.empty()) return;
    makeItems(weakSelf(), urls, std::move(options),
              [index, completion](Document& d, std::vector<MediaItemPtr> items, MediaItemPtr,
                                  const std::string& unreadable) {
                  d.insertPlaylistItems(items, index, completion);
                  // The alert follows the insertion step, which has by then shown its own message
                  // that no media was found.
                  if (items.empty()) tellUnreadable(unreadable);
              });
}

void Document::insertPlaylistItems(const std::vector<MediaItemPtr>& items, long index, Completion completion) {
    const size_t count = playlist_->items().size();
    // A negative index means the end, and one past the end is pulled back to it. With five items,
    // -1 and 9 both become 5, while 2 stays 2.
    const size_t at = index < 0 ? count : std::min(static_cast<size_t>(index), count);
    playlist_->insert(items, at);
    showWindows();
    if (!items.empty()) {
        setNeedsSavePlaylist(true);
        // The names are joined into one block of lines, so the message carries a single second
        // part however many items were added.
        std::string names;
        for (const auto& item : items) {
            if (!names.empty()) names += "\n";
            names += item->url().lastPathComponent();
        }
        showStatusMessage(localizedFormat("State > %ld items added", {static_cast<int64_t>(items.size())}), "", false,
                          {names});
    } else {
        showStatusMessage(localized("State > Media not found"));
    }
    // Called also when nothing was inserted, so a caller cannot take it as a sign of success.
    if (completion) completion();
}

void Document::movePlaylistItems(const IndexSet& rows, size_t destination) {
    playlist_->moveItem(rows, destination);
    setNeedsSavePlaylist(true);
}

void Document::insertDraggedPlaylistItems(const std::vector<MediaItemPtr>& items, size_t position) {
    // An empty drag leaves the playlist alone and does not ask for a save.
    if (items.empty()) return;
    playlist_->willChangeValueForKey("items");
    // A drop position past the last item is pulled back to the end.
    playlist_->insert(items, std::min(position, playlist_->items().size()));
    playlist_->didChangeValueForKey("items");
    setNeedsSavePlaylist(true);
}

// --- Saved playlists -------------------------------------------------------------------------------------------------

std::string Document::uniquePlaylistName(const std::string& base, const std::vector<std::string>& taken) {
    auto isTaken = [&](const std::string& name) { return std::find(taken.begin(), taken.end(), name) != taken.end(); };
    if (!isTaken(base)) return base;
    // At most one more candidate than there are names: the walk always ends.
    for (size_t n = 2; n <= taken.size() + 2; ++n) {
        // Numbering starts at 2, as the bare name counts as the first. With "Films" and "Films 2"
        // taken, the result is "Films 3"; a gap is filled, so with "Films" and "Films 3" taken it
        // is "Films 2".
        std::string candidate = base + " " + std::to_string(n);
        if (!isTaken(candidate)) return candidate;
    }
    return base + " " + std::to_string(taken.size() + 2);
}

void Document::savePlaylistAs(const std::string& name) {
    // Everything the main thread owns is read and changed here: the name, the encoding and the file's new URL.
    playlist_->setName(name);
    // The old place is kept because the queued block must move the file from there after
    // playlistURL_ has already changed.
    const URL oldURL = playlistURL_;
    URL newURL = oldURL;
    if (hasUntitledPlaylist()) {
        // Only the folder changes: the file keeps its last path component, and the name the user
        // gave does not become the file name. A playlist that already has its name stays where it
        // is.
        newURL = supportFolderURLs().playlists.appendingPathComponent(oldURL.lastPathComponent(), false);
    }
    // Set before the file is written, so main-thread code that reads the URL from now on already
    // gets the new place.
    playlistURL_ = newURL;
    invalidateRestorableState();
    std::optional<Data> data;
    try {
        // Encoding happens here because the playlist belongs to the main thread; the queue
        // receives finished bytes. When encoding fails the data stays empty, and the block may
        // still move the old file but writes nothing.
        data = playlist_->encoded();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavren: the playlist could not be encoded: %s\n", e.what());
    }
    // The document's save queue keeps this write in order with the deferred saves (both under playlistSaveLock).
    if (!playlistWrites_) playlistWrites_ = std::make_shared<DispatchGroup>();
    std::weak_ptr<Document> weak = weakSelf();
    playlistWriteQueue()->async(*playlistWrites_, [weak, oldURL, newURL, data] {
        // From here on the document is held strongly, so its lock outlives the write. A document
        // that closed earlier ends the block without a write or a reload.
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->playlistSaveLock_);
            std::error_code ec;
            const auto from = oldURL.filePath();
            const auto to = newURL.filePath();
            // There is something to move only when the place changed and an earlier save left a
            // file there. A move that fails does not stop the write below.
            if (from != to && FileManager::defaultManager().fileExists(from)) {
                FileManager::defaultManager().createDirectory(to.parent_path(), &ec);
                FileManager::defaultManager().moveItem(from, to, &ec);
            }
            // The folder is asked for here as well, because the branch above is skipped when there
            // was no file to move.
            if (FileManager::defaultManager().createDirectory(to.parent_path(), &ec) && data) {
                try {
                    writeFileAtomically(to, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "tavren: the playlist could not be written: %s\n", e.what());
                }
            }
        }
        // Queued after the lock is released, and also when the write failed, so the lists of saved
        // playlists are read anew in each case.
        DispatchQueue::main()->async([] {
            if (auto reload = documentHooks().savedPlaylistsDidChange) reload();
        });
    });
}

void Document::openPlaylist(const URL& url) {
    showStatusMessage(localized("State > Initializing playlist…"), "", false, {}, false);
    bool loaded = false;
    try {
        // Throws when the file cannot be loaded, and `loaded` then stays false.
        playlist_->replaceContents(url);
        loaded = true;
    } catch (const std::exception&) {
        // The playlist stays as it was; the message goes away by itself.
    }
    if (!loaded) {
        showWindows();
        // The message above was shown while the playlist loaded, and after a failure no later
        // message replaces it. Each window's overlay is therefore given its own hiding after the
        // usual interval.
        double interval = playlistStore()->doubleValue(defaults::storedName(Key::autohideMessageInterval));
        for (const auto& w : playerWindows()) {
            if (auto osd = w->messageOSD()) {
                // The window may close before the interval ends, so the delayed block does not
                // keep its overlay alive.
                std::weak_ptr<MessageOSD> weakOSD = osd;
                osd->hidePerformer.perform(DispatchQueue::main(), interval, [weakOSD] {
                    if (auto o = weakOSD.lock()) o->clear();
                });
            }
        }
    } else {
        if (playlist_->items().empty()) {
            showWindows();
            showStatusMessage(localized("State > Media not found"));
        }
        // The document takes over the URL only after a successful load; otherwise later saves
        // would go to a file whose contents it never read.
        playlistURL_ = url;
        invalidateRestorableState();
    }
    perform("openMedia:", nullptr);
}

// --- Navigation ------------------------------------------------------------------------------------------------------

void Document::resetPlayerWindows(unsigned options) {
    // Without a current window none of the options is applied, and the file URL is left as it is.
    auto current = currentWindow();
    if (!current) return;
    // Only the current window stays.
    for (const auto& controller : std::vector(windowControllers())) {
        // The loop walks a copy of the list, because removing a controller changes the original. A
        // controller of another kind has no player window to match, so it is closed and removed
        // too.
        auto pwc = std::dynamic_pointer_cast<PlayerWindowController>(controller);
        if (pwc && pwc->playerWindow() == current) continue;
        if (auto w = controller->window()) w->close();
        removeWindowController(controller);
    }
    // The window can only be toggled, so the state is tested first; otherwise a windowed player
    // would enter full screen.
    if ((options & exitFullScreen) && current->isInFullScreen())
        if (auto w = current->window()) w->toggleFullScreen(this);
    if (options & clearMessages) clearPlayerWindowOSDs();
    if (options & resetEqualizers) {
        lastAppliedAudioEQId_.reset();
        updateUI(UISource::audioEQ);
    }
    current->resetAfterMediaClosed(options & restoreIdleLook, options & resetEqualizers);
    setFileURL("");
}

void Document::closeMedia(unsigned options) {
    // A media that is still opening can be closed too, although there is no loaded media yet.
    if (!hasMedia() && mediaState_ != MediaState::opening) return;
    closeMediaResetting(options);
}

void Document::selectFirstItem() {
    auto sequencer = playlist_->sequencer();
    // An empty playlist has no first item, and the selection then stays as it was.
    if (auto first = sequencer->firstItem()) sequencer->setCurrentItem(first);
}

void Document::selectLastItem() {
    // The first item is chosen in any case and remains the choice when the playlist is shuffled or
    // shows no items. Otherwise the last arranged row replaces it: with five rows, index 4.
    selectFirstItem();
    if (!playlist_->isShuffled() && !playlist_->arrangedItems().empty()) {
        playlist_->selectItem(static_cast<int64_t>(playlist_->arrangedItems().size()) - 1);
    }
}

// The shared path of moving to another item. `canMove` is asked while the old item is still
// current; only then is the media closed, the move made and the new item opened. When there is
// nowhere to go, the media closes and the playlist is left without a current item.
void Document::openAdjacentItem(const std::function<bool()>& canMove, const std::function<void()>& move) {
    // The next item opens with the player's present speed, equaliser and device (when the settings keep them).
    if (hasMedia()) rememberPlayerOptions();
    if (canMove()) {
        closeMedia(0u);
        move();
        openMedia(MediaOpenType::nextItem);
    } else {
        closeMedia(6u);
        playlist_->sequencer()->reset();
        // Clears the current item only if the reset left one, which avoids a needless change.
        if (playlist_->currentItem()) playlist_->setCurrentItem(nullptr);
    }
    // The current item may have changed in either branch, so the playlist is saved in both.
    setNeedsSavePlaylist(true);
    for (const auto& w : playerWindows()) {
        auto window = w->window();
        // These windows do not have the size they will return to, so the frame kept for later must
        // be worked out again for the new media.
        if (window && (window->isFullScreen() || window->level() == WindowLevel::desktop)) w->invalidateWindowedState();
    }
}

void Document::openNext(Object*) {
    if (!isIdle()) return;
    // With a current item the move is relative to it and may fail at the end; without one, going
    // on means starting at the first item.
    if (playlist_->currentItem()) {
        openAdjacentItem([this] { return playlist_->nextItem() != nullptr; }, [this] { playlist_->moveToNext(); });
    } else {
        openAdjacentItem([] { return true; }, [this] { selectFirstItem(); });
    }
}

void Document::openPrevious(Object*) {
    if (!isIdle()) return;
    if (playlist_->currentItem()) {
        openAdjacentItem([this] { return playlist_->previousItem() != nullptr; },
                         [this] { playlist_->moveToPrevious(); });
    } else {
        // Without a current item, going back starts at the end of the playlist.
        openAdjacentItem([] { return true; }, [this] { selectLastItem(); });
    }
}

// The index counts the arranged items, those the playlist panel shows as rows, and not the whole
// list of items.
void Document::openPlaylistItemAt(long index) {
    if (!isIdle()) return;
    openAdjacentItem(
        [this, index] {
            // The sign is tested before the conversion, which would turn -1 into a huge unsigned
            // number.
            return index >= 0 && static_cast<size_t>(index) < playlist_->arrangedItems().size();
        },
        [this, index] { playlist_->selectItem(index); });
}

void Document::openPlaylistItem(Object* sender) {
    long index = -1;
    if (auto table = dynamic_cast<TableView*>(sender)) {
        // The clicked row wins over the selected one, as a click may hit a row outside the
        // selection; the selection serves when no row was clicked.
        index = table->clickedRow() >= 0 ? table->clickedRow() : table->selectedRow();
    } else if (auto tag = senderTag(sender)) {
        index = *tag;
    }
    openPlaylistItemAt(index);
}

// --- Editing ---------------------------------------------------------------------------------------------------------

std::optional<size_t> Document::playlistItemAfterRemoval(const IndexSet& selection, long direction) const {
    // Walks from the first selected row in the given direction to the nearest row that stays. Of
    // six rows with 2 and 3 selected, +1 gives 4; with 4 and 5 selected, +1 gives nothing and -1
    // gives 3. The result is a row number from before the removal. The direction must not be 0, or
    // the loop would not advance.
    auto rows = selection.toVector();
    if (rows.empty()) return std::nullopt;
    const long count = static_cast<long>(playlist_->arrangedItems().size());
    for (long i = rows.front() + direction; i >= 0 && i < count; i += direction) {
        if (!selection.contains(i)) return static_cast<size_t>(i);
    }
    return std::nullopt;
}

// The order matters: the neighbour and the file paths are worked out while the selected rows still
// fit the arrangement, the playing item is closed, and only then are the rows removed and the
// files sent to the trash.
void Document::removeSelectedPlaylistItems(const std::shared_ptr<PlaylistPanel>& panel, bool alsoTrashFiles) {
    if (!panel) return;
    IndexSet selection = panel->selectedRows();
    if (selection.empty()) return;
    // A copy, since the selected rows refer to the arrangement as it is before the removal.
    const auto arranged = playlist_->arrangedItems();
    auto after = playlistItemAfterRemoval(selection, +1);
    // The row after the selection is preferred; the one before it is taken only when the selection
    // reaches the end.
    if (!after) after = playlistItemAfterRemoval(selection, -1);
    // Kept as an item rather than a row number, because the removal shifts the rows.
    MediaItemPtr next = after ? arranged[*after] : nullptr;
    if (auto current = playlist_->currentItem()) {
        auto it = std::find(arranged.begin(), arranged.end(), current);
        // The media is closed only when the current item is itself among the selected rows and
        // something is open or opening; removing other rows does not disturb playback.
        if (it != arranged.end() && selection.contains(it - arranged.begin()) && mediaState_ != MediaState::none) {
            closeMedia(15u);
            if (next) {
                // The neighbour becomes the current item but is not opened here.
                playlist_->sequencer()->setCurrentItem(next);
            } else {
                playlist_->sequencer()->reset();
                if (playlist_->currentItem()) playlist_->setCurrentItem(nullptr);
            }
        }
    }
    std::vector<std::filesystem::path> files;
    if (alsoTrashFiles) {
        for (long row : selection.toVector()) {
            if (row < 0 || static_cast<size_t>(row) >= arranged.size()) continue;
            const auto& item = arranged[static_cast<size_t>(row)];
            if (item->url().isFileURL()) files.push_back(item->url().filePath());
            // The external files attached to an item go to the trash along with it.
            for (const auto& external : item->externalURLs()) {
                if (external.isFileURL()) files.push_back(external.filePath());
            }
        }
    }
    playlist_->removeItemsAtIndexes(selection);
    setNeedsSavePlaylist(true);
    if (next) {
        const auto& now = playlist_->arrangedItems();
        // The neighbour is looked up again in the new arrangement: with rows 2 and 3 gone, the
        // item of old row 4 is found at row 2.
        auto it = std::find(now.begin(), now.end(), next);
        if (it != now.end()) panel->selectRow(static_cast<size_t>(it - now.begin()));
    }
    if (!files.empty()) {
        // Failures are ignored: the rows are gone either way.
        DispatchQueue::global()->async([files] {
            for (const auto& file : files) FileManager::defaultManager().trashItem(file);
        });
    }
}

void Document::sortPlaylistItems(long tag) {
    URLCompareOptions options;
    bool descending = false;
    // The tags come in pairs, the second of each sorting in descending order: 0 and 1 share one
    // comparison, 10 and 11 the other. With an unknown tag nothing is sorted and no save is
    // requested.
    switch (tag) {
        case 0: options.rawValue = 2; break;
        case 1: options.rawValue = 2; descending = true; break;
        case 10: options.rawValue = 3; break;
        case 11: options.rawValue = 3; descending = true; break;
        default: return;
    }
    if (playlist_->items().empty()) return;
    playlist_->sortItems(options, descending);
    setNeedsSavePlaylist(true);
}

// Sets the filter once for the playlist, then brings the search fields of the inspector and of
// each player window into line, since they all show the same filtered list.
void Document::setPlaylistSearchText(const std::string& text, const PlaylistPanel* sender) {
    auto filter = MediaItemFilter::forSearchText(text);
    // The playlist announces "filter" itself, and only when it changes.
    playlist_->setFilter(filter);
    std::vector<std::shared_ptr<PlaylistPanel>> panels;
    if (auto inspector = documentHooks().inspectorPlaylistPanel) {
        if (auto panel = inspector(*this)) panels.push_back(panel);
    }
    for (const auto& w : playerWindows()) {
        if (auto panel = w->playlistPanel()) panels.push_back(panel);
    }
    for (const auto& panel : panels) {
        // The sender is left out, as the text is being typed there, and a field that already has
        // the text is not set again. A null sender excludes none.
        if (panel.get() != sender && panel->searchText() != text) panel->setSearchText(text);
    }
}

// The item's row menus and a drop on a row: the files join the item, and the open media at once when the item is the
// one playing.
void Document::attachExternalURLs(const std::vector<URL>& urls, const MediaItemPtr& item) {
    if (!item || urls.empty()) return;
    addExternalURLsToCurrentItem(urls, item);
}

// The file leaves the item (with its VobSub partner), and the open media when the item is the one playing.
void Document::detachExternalURL(const URL& url, const MediaItemPtr& item) {
    if (!item) return;
    removeExternalURL(url, item);
}

// --- Modes -----------------------------------------------------------------------------------------------------------

void Document::toggleShuffle() {
    playlist_->setShuffled(!playlist_->isShuffled());
    setNeedsSavePlaylist(true);
    // The state is read after the change, so the message names the new mode.
    showStatusMessage(localized("gsD-jf-w7s.title", "MainMenu"),
                      localized(playlist_->isShuffled() ? "State > On" : "State > Off"));
}

void Document::setRepeatMode(Playlist::RepeatMode mode) {
    // Choosing the mode that is already set does not touch the playlist, but the message still
    // appears and confirms the choice.
    if (mode != playlist_->repeatMode()) {
        playlist_->setRepeatMode(mode);
    }
    setNeedsSavePlaylist(true);
    showStatusMessage(localized("7zM-H9-rkB.title", "MainMenu"), repeatModeTitle(static_cast<int>(mode)));
}

void Document::setShowsExternalURLs(bool on) {
    showsExternalURLs_ = on;
    // Asks only for the playlist menu's items covered by this mask to be refreshed, before the
    // views redraw their item contents.
    if (auto menu = documentHooks().menuNeedsUpdate) menu("playlist", 64);
    updateUI(UISource::itemContents);
}

std::optional<bool> Document::validatePlaylistMenuItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    // Both commands stay enabled at either end of the playlist: what counts is that there are rows
    // at all, since without a current item they start at the first or last one.
    if (a == "openNext:" || a == "openPrevious:") return isIdle() && !playlist_->arrangedItems().empty();
    if (a == "deleteFile:" || a == "showCurrentItem:") return isIdle() && playlist_->currentItem() != nullptr;
    if (a == "openPlaylistItem:") {
        return isIdle() && item.tag() >= 0 && static_cast<size_t>(item.tag()) < playlist_->arrangedItems().size();
    }
    // No value means that the action is not one of those above, which differs from false, a
    // command that is disabled.
    return std::nullopt;
}

// --- Actions ---------------------------------------------------------------------------------------------------------

void Document::installPlaylistActions() {
    // Closing the media from the menu closes it with every option (empty player shown, overlays cleared).
    addAction("closeMedia:", [this](Object*) { closeMedia(15u); });
    addAction("openNext:", [this](Object* sender) { openNext(sender); });
    addAction("openPrevious:", [this](Object* sender) { openPrevious(sender); });
    addAction("openPrevNext:", [this](Object* sender) {
        auto control = dynamic_cast<SegmentedControl*>(sender);
        if (!control || !isIdle()) return;
        // The first segment goes back and the other goes on. Both run as named actions, the same
        // way the menu commands do.
        perform(control->selectedSegment() == 0 ? "openPrevious:" : "openNext:", nullptr);
    });
    addAction("openPlaylistItem:", [this](Object* sender) { openPlaylistItem(sender); });
    addAction("showCurrentItem:", [this](Object*) {
        auto window = currentWindow();
        if (!playlist_->currentItem() || !window) return;
        window->showPlaylistPanel();
        std::weak_ptr<Document> weak = weakSelf();
        // The window may create its panel only when asked to show it, so the panel is fetched in a
        // later turn of the main queue.
        DispatchQueue::main()->async([weak, window] {
            if (!weak.lock()) return;
            if (auto panel = window->playlistPanel()) panel->showCurrentItem();
        });
        // With media open the controls go away again after the interval; without it they stay.
        if (hasMedia()) window->scheduleHideUI(playlistStore()->doubleValue(defaults::storedName(Key::autohideUIInterval)));
    });
    addAction("findPlaylistItems:", [this](Object*) {
        auto window = currentWindow();
        if (!window) return;
        window->showPlaylistPanel();
        std::weak_ptr<Document> weak = weakSelf();
        DispatchQueue::main()->async([weak, window] {
            if (!weak.lock()) return;
            if (auto panel = window->playlistPanel()) panel->beginSearchEditMode();
        });
        // Unlike showCurrentItem:, this stops a pending hiding, so the search field does not
        // vanish while the user types.
        window->cancelHideUI();
    });

    // The window of a command: the sender's when it is a button in a window, else the current one.
    auto windowFor = [this](Object* sender) -> std::shared_ptr<PlayerWindow> {
        if (auto button = dynamic_cast<Button*>(sender)) {
            if (auto w = button->window()) {
                for (const auto& pw : playerWindows()) {
                    if (pw->window() == w) return pw;
                }
            }
        }
        return currentWindow();
    };
    addAction("changePlaylistName:", [this](Object*) {
        auto hooks = documentHooks();
        // An untitled playlist gets its first name through the sheet and is saved under it; one
        // that has a name is shown in the manage window instead.
        if (hasUntitledPlaylist()) {
            auto window = currentWindow();
            if (!window || !hooks.showAddNameSheet) return;
            std::vector<std::string> names = hooks.savedPlaylistNames ? hooks.savedPlaylistNames() : std::vector<std::string>{};
            std::weak_ptr<Document> weak = weakSelf();
            hooks.showAddNameSheet(ControlPanelTab::playlist, window, names, [weak](std::optional<std::string> name) {
                auto self = weak.lock();
                // A cancelled sheet gives no name and an empty one does not count, so in both
                // cases nothing is saved.
                if (self && name && !name->empty()) self->savePlaylistAs(*name);
            });
        } else if (hooks.showPlaylistsManageWindow) {
            hooks.showPlaylistsManageWindow(playlist_->name());
        }
    });
    addAction("addPlaylistItems:", [this, windowFor](Object* sender) {
        auto window = windowFor(sender);
        auto presenter = PanelPresenter::current();
        if (!window || !presenter) return;
        OpenPanel panel;
        panel.message = localized("OpenPanel > Choose media files.");
        panel.canChooseFiles = true;
        panel.canChooseDirectories = true;
        panel.allowsMultipleSelection = true;
        panel.directoryURL = DocumentController::shared()->openPanelStartFolder();
        panel.allowedFileTypes = {"avi", "divx", "vfw", "dif", "dv", "flv", "swf", "mkv", "mpe", "mpeg", "mpg", "m1v",
                                  "m2v", "mts", "m2t", "m2ts", "tp", "trp", "ts", "mpg4", "mp4", "mqv", "m4v", "mxf",
                                  "ogm", "mov", "qt", "qtl", "rm", "rmvb", "vob", "webm", "asf", "asw", "wm", "wmp",
                                  "wmv", "wmx", "wtv", "wvx", "3gp", "3gpp", "3gp2", "3g2", "dat", "skm", "ivf"};
        // The panel returns 1 when the user confirmed the choice; with anything else the playlist
        // stays unchanged.
        if (presenter->runOpenPanel(panel, window->window()) != 1) return;
        std::vector<URL> urls;
        for (const auto& path : panel.urls()) urls.push_back(URL::fileURL(path));
        if (urls.empty()) return;
        // Shown until the search is done; insertPlaylistItems then shows the number of added items
        // or says that none was found.
        showStatusMessage(localized("State > Adding files to playlist…"), "", false, {}, false);
        addPlaylistURLs(urls, addOptionsFromSettings(), -1);
    });
    addAction("removeSelectedPlaylistItems:", [this, windowFor](Object* sender) {
        auto window = windowFor(sender);
        std::shared_ptr<PlaylistPanel> panel = window ? window->playlistPanel() : nullptr;
        auto key = Application::shared()->keyWindow();
        if (key && key->className() == "InspectorWindow") {
            auto inspector = documentHooks().inspectorPlaylistPanel;
            // While the inspector is the key window its selection counts, not that of the sender's
            // window. If it has no panel the pointer becomes null and nothing is removed, rather
            // than rows the user was not looking at.
            panel = inspector ? inspector(*this) : nullptr;
        }
        // Holding the option key while choosing the command also moves the files to the trash.
        removeSelectedPlaylistItems(panel, playlistOptionHeld());
    });
    addAction("sortPlaylistItems:", [this](Object* sender) {
        if (auto item = dynamic_cast<MenuItem*>(sender)) sortPlaylistItems(item->tag());
    });
    addAction("addExternalURLsToItem:", [this, windowFor](Object* sender) {
        auto tag = senderTag(sender);
        // This tag counts all items of the playlist, whereas openPlaylistItem: counts only the
        // arranged ones.
        if (!tag || *tag < 0 || static_cast<size_t>(*tag) >= playlist_->items().size()) return;
        // The item itself is held from before the panel opens, so the files reach the right one
        // even if the playlist changes while the user chooses.
        auto item = playlist_->items()[static_cast<size_t>(*tag)];
        auto window = windowFor(sender);
        auto presenter = PanelPresenter::current();
        if (!window || !presenter) return;
        OpenPanel panel;
        panel.message = localized("OpenPanel > Choose external files.");
        panel.canChooseFiles = true;
        panel.canChooseDirectories = false;
        panel.allowsMultipleSelection = true;
        panel.directoryURL = DocumentController::shared()->openPanelStartFolder();
        panel.allowedFileTypes = {"ass", "ssa", "idx", "mks", "sami", "smi", "srt", "sub", "sup", "text",
                                  "txt", "ttml", "ttxt", "vtt", "rar", "zip", "7z", "gz"};
        if (presenter->runOpenPanel(panel, window->window()) != 1) return;
        std::vector<URL> urls;
        for (const auto& path : panel.urls()) urls.push_back(URL::fileURL(path));
        attachExternalURLs(urls, item);
    });
    addAction("removeExternalURLFromItem:", [this](Object* sender) {
        auto tag = senderTag(sender);
        if (!tag || *tag < 0) return;
        // The tag carries two numbers: the item in the last five digits and the external file
        // above them. 300012 means file 3 of item 12, so the scheme holds for item indexes below
        // 100000.
        const size_t itemIndex = static_cast<size_t>(*tag % 100000);
        const size_t urlIndex = static_cast<size_t>(*tag / 100000);
        if (itemIndex >= playlist_->items().size()) return;
        auto item = playlist_->items()[itemIndex];
        // A copy, so the URL handed to detachExternalURL stays valid while the item's own list
        // changes.
        auto externals = item->externalURLs();
        if (urlIndex >= externals.size()) return;
        detachExternalURL(externals[urlIndex], item);
    });

    addAction("toggleShuffle:", [this](Object*) { toggleShuffle(); });
    addAction("setRepeatOff:", [this](Object*) { setRepeatMode(Playlist::RepeatMode::off); });
    addAction("setRepeatAll:", [this](Object*) { setRepeatMode(Playlist::RepeatMode::all); });
    addAction("setRepeatOne:", [this](Object*) { setRepeatMode(Playlist::RepeatMode::one); });
    addAction("rotateRepeatMode:", [this](Object*) {
        // Steps to the next of the three modes and wraps from value 2 back to 0.
        setRepeatMode(static_cast<Playlist::RepeatMode>((static_cast<int64_t>(playlist_->repeatMode()) + 1) % 3));
    });
    addAction("changeMediaEndedAction:", [this](Object* sender) {
        auto tag = senderTag(sender);
        if (tag && *tag >= 0 && *tag <= 2) mediaEndedAction_ = static_cast<MediaEndedAction>(*tag);
    });
    addAction("changePlaylistEndedAction:", [this](Object* sender) {
        auto tag = senderTag(sender);
        // Only these three values are taken from a sender; any other tag leaves the present action
        // in place.
        if (tag && (*tag == 0 || *tag == 1 || *tag == 4)) playlistEndedAction_ = static_cast<PlaylistEndedAction>(*tag);
    });
    addAction("toggleShowsExternalURLs:", [this](Object*) { setShowsExternalURLs(!showsExternalURLs_); });
    addAction("deleteFile:", [this](Object*) {
        // Works on the current item alone, whatever rows are selected in a panel, and hands on
        // whether the option key is held.
        if (auto current = playlist_->currentItem()) deleteItemFiles({current}, playlistOptionHeld());
    });
}

}  // namespace tavren
