// What a document keeps on disk: its item's last play time, its playlist file, and its restorable state.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/DocumentInternal.h"
#include "application/document/MediaStates.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/PlayerImpl.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/SaveFailures.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

using namespace platform;
using defaults::Key;

// --- Saving ---------------------------------------------------------------------------------------------------------

void Document::saveLastPlayTime(std::optional<Time> time) {
    auto item = playlist_->currentItem();
    if (!item || !hasMedia()) return;
    double duration = mediaDuration();
    if (!documentBoolSetting(Key::restoresLastPlayTime)) return;
    bool resumable = false;
    double value = 0;
    if (!didPlayToEndTime_) {
        double t = time ? time->seconds : (player_->impl() ? player_->impl()->currentTime() : std::nan(""));
        // While AirPlay plays, the local player waits where the session began: the film stands at the time the
        // receiver last reported.
        if (!time) {
            const auto hooks = documentHooks();
            if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this) && playTime_.isValid()) t = playTime_.seconds;
        }
        // A player whose engine has already stopped (at quit) knows no time: the time kept stays as it was.
        if (std::isnan(t)) return;
        resumable = !std::isnan(duration) && t < duration - 2;
        value = resumable ? t : 0;
    }
    auto stored = item->option<Time>(MediaItem::CodingKey::playTime);
    if (stored) {
        if (resumable && stored->seconds == value) return;
        item->setOption(MediaItem::CodingKey::playTime, resumable ? std::any(Time(value)) : std::any());
    } else {
        if (!resumable) return;
        item->setOption(MediaItem::CodingKey::playTime, Time(value));
    }
    setNeedsSavePlaylist(true);
    MediaStates::saveMediaStates({item});
}

void Document::setNeedsSavePlaylist(bool on) {
    bool was = needsSavePlaylist_;
    needsSavePlaylist_ = on;
    if (was || !on) return;
    if (settings()->boolValue(defaults::kQuitAlwaysKeepsWindows)) {
        invalidateRestorableState();
        return;
    }
    scheduleDeferredSave();
}

void Document::scheduleDeferredSave() {
    // Changes that follow each other share one save.
    if (deferredSavePending_) return;
    deferredSavePending_ = true;
    std::weak_ptr<Document> weak = weakSelf();
    // The playlist lives on the main thread: its snapshot (a property-list value, shared and immutable) is taken
    // there a moment later; its encoding and the write go to the playlist's write queue.
    DispatchQueue::main()->asyncAfter(std::max(1.0, 10 * lastSnapshotSeconds_), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deferredSavePending_ = false;
        if (!self->needsSavePlaylist_) return;
        if (!settings()->boolValue(defaults::kQuitAlwaysKeepsWindows) && self->hasUntitledPlaylist()) {
            self->needsSavePlaylist_ = false;
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        PlistValue snapshot;
        try {
            snapshot = self->playlist_->encodedValue();
        } catch (...) {
            self->needsSavePlaylist_ = false;
            return;
        }
        self->lastSnapshotSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        self->needsSavePlaylist_ = false;
        URL url = self->playlistURL_;
        if (!self->playlistWrites_) self->playlistWrites_ = std::make_shared<DispatchGroup>();
        self->playlistWriteQueue()->async(*self->playlistWrites_, [weak, snapshot = std::move(snapshot), url] {
            auto document = weak.lock();
            if (!document) return;
            try {
                document->writePlaylistSnapshot(PropertyListSerialization::write(snapshot), url);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "playlist: %s cannot be encoded: %s\n", url.path().c_str(), e.what());
            }
        });
    });
}

const DispatchQueuePtr& Document::playlistWriteQueue() {
    // One serial queue per document (made on the main thread, where every save starts).
    if (!playlistWriteQueue_) playlistWriteQueue_ = DispatchQueue::makeSerial("com.tavren.playlistSave");
    return playlistWriteQueue_;
}

void Document::writePlaylistSnapshot(const Data& data, const URL& url) {
    std::lock_guard lock(playlistSaveLock_);
    auto path = url.filePath();
    std::error_code ec;
    if (!FileManager::defaultManager().createDirectory(path.parent_path(), &ec)) return;
    try {
        writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (...) {
        // The next change writes it again.
    }
}

void Document::savePlaylist() {
    if (!needsSavePlaylist_) return;
    if (!settings()->boolValue(defaults::kQuitAlwaysKeepsWindows) && hasUntitledPlaylist()) {
        needsSavePlaylist_ = false;
        return;
    }
    Data data;
    try {
        data = playlist_->encoded();
    } catch (...) {
        needsSavePlaylist_ = false;
        return;
    }
    // Through the same serial queue as the deferred snapshots, waiting for it: an older snapshot still queued
    // lands first and never over this one.
    const URL url = playlistURL_;
    playlistWriteQueue()->sync([this, &data, &url] { writePlaylistSnapshot(data, url); });
    needsSavePlaylist_ = false;
}

void Document::waitForPlaylistSave() {
    if (playlistWrites_) playlistWrites_->wait();
}

std::filesystem::path Document::savedStateFolder() { return applicationSupportURL("SavedState").filePath(); }

void Document::invalidateRestorableState() {
    if (!settings()->boolValue(defaults::kQuitAlwaysKeepsWindows)) {
        scheduleDeferredSave();
        return;
    }
    // At quit the controller writes every document's state while its film is still open; what the players' closing
    // changes afterwards would record windows without their films.
    if (DocumentController::shared()->isTerminating()) return;
    if (restorableStateWritePending_) return;
    restorableStateWritePending_ = true;
    std::weak_ptr<Document> weak = weakSelf();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->restorableStateWritePending_ = false;
        if (!self->closed_ && !DocumentController::shared()->isTerminating()) self->writeRestorableState();
    });
}

void Document::writeRestorableState() {
    PlistDictionary file;
    if (auto current = currentWindow()) {
        if (auto w = current->window()) {
            Rect f = w->frame();
            file.emplace("frame", PlistValue(PlistArray{PlistValue(f.origin.x), PlistValue(f.origin.y),
                                                        PlistValue(f.size.width), PlistValue(f.size.height)}));
        }
    }
    file.emplace("document", PlistValue(encodeRestorableState()));
    try {
        FileManager::defaultManager().createDirectory(savedStateFolder());
        PropertyListSerialization::writeFile(savedStateFolder() / restorationIdentifier_, PlistValue(std::move(file)));
        platform::reportSaveSuccess("windows to restore");
    } catch (const std::exception& e) {
        const auto path = savedStateFolder() / restorationIdentifier_;
        if (!platform::storeIsFailing("windows to restore"))
            std::fprintf(stderr, "Failed to write %s: %s\n", path.c_str(), e.what());
        platform::reportSaveFailure("windows to restore", path, e.what());
    }
}

PlistDictionary Document::encodeRestorableState() {
    PlistDictionary state;
    const auto& controllers = windowControllers();
    if (controllers.size() > 1) {
        PlistArray frames;
        for (size_t i = 1; i < controllers.size(); ++i) {
            auto window = controllers[i]->windowIfLoaded();
            if (!window) continue;
            Rect f = window->frame();
            frames.emplace_back(PlistArray{PlistValue(f.origin.x), PlistValue(f.origin.y), PlistValue(f.size.width),
                                           PlistValue(f.size.height)});
        }
        state.emplace("additionalWindows", PlistValue(std::move(frames)));
    }
    state.emplace("playlistURL", PlistValue(playlistURL_.path()));
    saveLastPlayTime();
    // The state names the playlist file, which must be there: written at once when it is not yet; else its changes
    // are written a moment later with the others (the quit saves it at once before the states are written), so
    // that the changes of a large playlist do not each cost the main thread its whole encoding.
    std::error_code ec;
    if (std::filesystem::exists(playlistURL_.filePath(), ec))
        scheduleDeferredSave();
    else
        savePlaylist();
    state.emplace("opensMedia", PlistValue(hasMedia()));
    return state;
}

void Document::restoreState(const PlistDictionary& state, bool modifiersHeld) {
    bool opensMedia = false;
    if (!modifiersHeld) {
        auto it = state.find("opensMedia");
        if (it != state.end() && it->second.asBool()) opensMedia = *it->second.asBool();
    }
    if (auto current = currentWindow()) {
        current->setDrawsBackground(!opensMedia);
        current->refreshTitleBarButtons();
    }
    auto frames = state.find("additionalWindows");
    if (frames != state.end() && frames->second.asArray()) {
        for (const PlistValue& f : *frames->second.asArray()) {
            const PlistArray* a = f.asArray();
            if (!a || a->size() != 4) continue;
            auto [controller, window] = addPlayerWindowController();
            if (!controller) break;
            if (!window) continue;
            if (auto pw = window->window()) {
                pw->setFrame(Rect((*a)[0].numberAsDouble().value_or(0), (*a)[1].numberAsDouble().value_or(0),
                                  (*a)[2].numberAsDouble().value_or(0), (*a)[3].numberAsDouble().value_or(0)),
                             false);
            }
            window->setDrawsBackground(!opensMedia);
            window->refreshTitleBarButtons();
            controller->showWindow(nullptr);
        }
    }
    auto url = state.find("playlistURL");
    if (url == state.end() || !url->second.asString()) return;
    playlistURL_ = URL::fileURL(*url->second.asString());
    try {
        playlist_->replaceContents(playlistURL_);
    } catch (...) {
        // A playlist that cannot be read leaves the document's playlist as it was.
    }
    if (opensMedia) {
        std::weak_ptr<Document> weak = weakSelf();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->openCurrentItem(MediaOpenType::restore);
        });
    } else {
        // No film comes: the windows name the playlist that came back.
        updateWindowTitle();
    }
}

}  // namespace tavren
