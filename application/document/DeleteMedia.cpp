// Deleting the media files of playlist items: to the desktop's Trash, or for good with Option held. The items whose
// files went leave the playlist; when the playing item is among them, playback moves on to the next item first.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

using namespace platform;

namespace {

// For each URL that went, in the order given, the first item whose media file it is.
std::vector<MediaItemPtr> itemsOf(const std::vector<MediaItemPtr>& items, const std::vector<URL>& gone) {
    std::vector<MediaItemPtr> result;
    for (const auto& url : gone) {
        auto it = std::find_if(items.begin(), items.end(), [&](const MediaItemPtr& i) { return i->url() == url; });
        if (it != items.end() && std::find(result.begin(), result.end(), *it) == result.end()) result.push_back(*it);
    }
    return result;
}

}  // namespace

void Document::deleteItemFiles(const std::vector<MediaItemPtr>& items, bool permanently) {
    if (items.empty()) return;
    std::vector<URL> urls;
    for (const auto& item : items) urls.push_back(item->url());
    MediaItemPtr keptCurrent = playlist_->currentItem();
    if (permanently) {
        // Removal completes here, before the playlist changes.
        std::vector<URL> removed;
        std::optional<std::string> error;
        for (const auto& url : urls) {
            std::error_code ec;
            if (url.isFileURL()) {
                std::filesystem::remove_all(url.filePath(), ec);
            } else {
                ec = std::make_error_code(std::errc::operation_not_supported);
            }
            if (ec) {
                if (!error) error = url.lastPathComponent() + ": " + ec.message();
            } else {
                removed.push_back(url);
            }
        }
        removeDeletedItems(itemsOf(items, removed), keptCurrent, error);
        return;
    }
    // The Trash answers later: the files move on a global queue, the playlist changes back on the main queue while
    // the document still exists.
    std::weak_ptr<Document> weak = weakSelf();
    DispatchQueue::global()->async([weak, items, urls, keptCurrent] {
        std::vector<URL> moved;
        std::optional<std::string> error;
        for (const auto& url : urls) {
            std::error_code ec;
            std::optional<std::filesystem::path> place;
            if (url.isFileURL()) {
                place = FileManager::defaultManager().trashItem(url.filePath(), &ec);
            } else {
                ec = std::make_error_code(std::errc::operation_not_supported);
            }
            if (place) {
                moved.push_back(url);
            } else if (!error) {
                error = url.lastPathComponent() + ": " + ec.message();
            }
        }
        DispatchQueue::main()->async([weak, items, moved, error, keptCurrent] {
            if (auto self = weak.lock()) self->removeDeletedItems(itemsOf(items, moved), keptCurrent, error);
        });
    });
}

void Document::removeDeletedItems(const std::vector<MediaItemPtr>& deleted, const MediaItemPtr& keptCurrent,
                                  const std::optional<std::string>& error) {
    auto isDeleted = [&](const MediaItemPtr& item) {
        return item && std::find(deleted.begin(), deleted.end(), item) != deleted.end();
    };
    // Moving on is for the item that was playing when the command was given and still is: when playback moved on
    // by itself while the Trash worked, the deleted item only leaves the playlist.
    if (keptCurrent && isDeleted(keptCurrent) && playlist_->currentItem() == keptCurrent) {
        auto current = playlist_->currentItem();
        std::vector<MediaItemPtr> others;
        for (const auto& item : deleted) {
            if (item != current) others.push_back(item);
        }
        if (!others.empty()) playlist_->removeItems(others);
        auto next = playlist_->nextItem();
        if (next && next != keptCurrent && !isDeleted(next)) {
            perform("openNext:", nullptr);
            playlist_->removeItems({keptCurrent});
        } else {
            // Under repeat one (or repeat all with this item alone) the next item is the deleted one itself: it is
            // taken out of the sequence first, then playback moves on to the item after it, if any.
            const auto arranged = playlist_->arrangedItems();
            MediaItemPtr after;
            auto it = std::find(arranged.begin(), arranged.end(), keptCurrent);
            if (it != arranged.end()) {
                const size_t at = static_cast<size_t>(it - arranged.begin());
                const bool wraps = playlist_->repeatMode() == Playlist::RepeatMode::all;
                for (size_t step = 1; step < arranged.size(); ++step) {
                    size_t index = at + step;
                    if (index >= arranged.size()) {
                        if (!wraps) break;
                        index -= arranged.size();
                    }
                    if (!isDeleted(arranged[index])) {
                        after = arranged[index];
                        break;
                    }
                }
            }
            if (isIdle()) {
                closeMedia(after ? 0u : 6u);
                playlist_->removeItems({keptCurrent});
                if (after) {
                    playlist_->sequencer()->setCurrentItem(after);
                    openMedia(MediaOpenType::nextItem);
                } else {
                    playlist_->sequencer()->reset();
                    if (playlist_->currentItem()) playlist_->setCurrentItem(nullptr);
                }
                setNeedsSavePlaylist(true);
            } else {
                playlist_->removeItems({keptCurrent});
            }
        }
        setNeedsSavePlaylist(true);
    } else if (!deleted.empty()) {
        playlist_->deleteItems(deleted);
        setNeedsSavePlaylist(true);
    }
    if (error) {
        if (auto alert = documentHooks().showAlert) alert(*error, "", visibleAlertWindow());
    }
}

}  // namespace tavren
