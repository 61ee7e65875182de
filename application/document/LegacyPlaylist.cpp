// Filling a document's playlist from a legacy playlist file: its entries whose files are still there, its current
// item, repeat mode and shuffle switch; the playlist is then named after the file, filed among the saved playlists
// and opened.
#include <sys/stat.h>

#include "application/document/Document.h"
#include "application/document/LegacyPlaylist.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

using namespace platform;

namespace {

// A bookmark resolves when its file is there (a link is taken as it is).
std::optional<URL> resolved(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return URL::fileURL(path);
}

// Legacy files are small; anything larger than this is not read (a clear error instead of an unbounded read).
constexpr uintmax_t kMaximumLegacyPlaylistSize = 64ull * 1024 * 1024;

}  // namespace

void Document::initializePlaylist(const URL& url) {
    showStatusMessage(localized("State > Initializing playlist…"), "", false, {}, false);
    LegacyPlaylistContents contents;
    try {
        std::error_code ec;
        const auto path = url.filePath();
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) throw std::system_error(ec, path.string());
        if (size > kMaximumLegacyPlaylistSize) throw PropertyListError("the playlist file is too large");
        auto bytes = FileManager::defaultManager().readFile(path, &ec);
        if (!bytes) throw std::system_error(ec, path.string());
        contents = readLegacyPlaylist(*bytes);
    } catch (const std::exception& e) {
        if (auto alert = documentHooks().showAlert) alert(e.what(), url.lastPathComponent(), visibleAlertWindow());
        const double interval =
            UserDefaults::standard()->doubleValue(defaults::storedName(defaults::Key::autohideMessageInterval));
        for (const auto& w : playerWindows()) {
            if (auto osd = w->messageOSD()) {
                std::weak_ptr<MessageOSD> weakOSD = osd;
                osd->hidePerformer.perform(DispatchQueue::main(), interval, [weakOSD] {
                    if (auto o = weakOSD.lock()) o->clear();
                });
            }
        }
        return;
    }
    if (!contents.isDictionary) return;
    for (const auto& entry : contents.entries) {
        auto movie = resolved(entry.moviePath);
        if (!movie) continue;
        auto item = MediaItem::make(*movie);
        for (const auto& subtitle : entry.subtitlePaths) {
            if (auto found = resolved(subtitle)) item->addResource(*found);
        }
        playlist_->insert({item}, playlist_->items().size());
    }
    if (contents.current && *contents.current >= 0 &&
        static_cast<uint64_t>(*contents.current) < playlist_->items().size()) {
        auto item = playlist_->items()[static_cast<size_t>(*contents.current)];
        if (playlist_->currentItem() != item) playlist_->sequencer()->setCurrentItem(item);
    }
    if (contents.repeatMode && *contents.repeatMode >= 0 && *contents.repeatMode <= 2) {
        auto mode = static_cast<Playlist::RepeatMode>(*contents.repeatMode);
        if (mode != playlist_->repeatMode()) playlist_->setRepeatMode(mode);
    }
    if (contents.shuffle) playlist_->setShuffled(*contents.shuffle);
    auto hooks = documentHooks();
    std::vector<std::string> taken = hooks.savedPlaylistNames ? hooks.savedPlaylistNames() : std::vector<std::string>{};
    std::string name = url.deletingPathExtension().lastPathComponent();
    savePlaylistAs(uniquePlaylistName(name, taken));
    perform("openMedia:", nullptr);
}

}  // namespace tavren
