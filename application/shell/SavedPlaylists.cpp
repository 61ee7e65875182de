// The application's saved playlists: the list, the "Playlists" submenu, renaming and removal.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "application/foundation/Localization.h"
#include "application/foundation/SupportFolders.h"
#include "application/playlist/Playlist.h"
#include "application/shell/Application.h"
#include "application/shell/ShellDocuments.h"
#include "application/tools/NameWindows.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

namespace fs = std::filesystem;

namespace {

// Queued on the main thread, so it can be called from a thread that does file work, and it returns
// before the alert is shown; both strings are copied for that reason.
void alert(const std::string& message, const std::string& informative) {
    platform::DispatchQueue::main()->async([message, informative] {
        auto a = std::make_shared<platform::Alert>();
        a->messageText = message;
        a->informativeText = informative;
        a->addButton(localized("OK"));
        a->runModal();
    });
}

// Entries are matched by value and not by index, because the list may be replaced while file work
// for an entry is under way.
bool sameEntry(const Application::SavedPlaylist& a, const Application::SavedPlaylist& b) {
    return a.name == b.name && a.url == b.url;
}

}  // namespace

// Reads the playlist folder on the calling thread, then hands the sorted result to the main
// thread, where playlists_ is replaced as a whole and the change is posted. Until then the old
// list stays in use.
void Application::loadPlaylists() {
    const fs::path folder = supportFolderURLs().playlists.path();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;  // no folder (yet): nothing changes
    std::vector<SavedPlaylist> loaded;
    struct Unreadable {
        std::string file, why;
    };
    std::vector<Unreadable> unreadable;  // told to the user
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        // A leading dot marks a hidden file, which is not listed as a playlist.
        if (path.filename().string().starts_with(".")) continue;
        std::error_code kind;
        if (!fs::is_regular_file(path, kind)) continue;  // a subfolder: left out
        try {
            // Only the name is kept here, with the file's URL. A file that throws goes to
            // unreadable and the loop carries on, so one bad file does not cost the others.
            loaded.push_back({Playlist::readName(path), platform::URL::fileURL(path.string())});
        } catch (const std::exception& failure) {
            // Left out of the list, kept on the disk, and the user is told which file and why.
            unreadable.push_back({path.filename().string(), failure.what()});
        }
    }
    // Each damaged file is told of once per run (the list is read again whenever a playlist is filed).
    {
        // Both are static, so they last for the whole run, and the lock lets calls on different
        // threads overlap.
        static std::mutex toldLock;
        static std::set<std::string> told;
        std::lock_guard lock(toldLock);
        // insert gives false for a pair seen before, which drops it here. The reason is part of
        // the key, so a file that later fails in another way is told of again. This comes before
        // the message is built, so its count covers only the new ones.
        std::erase_if(unreadable, [](const Unreadable& u) { return !told.insert(u.file + "\n" + u.why).second; });
    }
    if (!unreadable.empty()) {
        std::string details;
        for (const auto& u : unreadable) details += u.why + "\n";
        details += "The files are kept in \"" + folder.string() + "\".";
        alert(unreadable.size() == 1
                  ? "The saved playlist \"" + unreadable[0].file +
                        "\" cannot be read and is left out of the Playlists menu."
                  : std::to_string(unreadable.size()) +
                        " saved playlists cannot be read and are left out of the Playlists menu.",
              details);
    }
    // By name in code-point order (UTF-8 bytes sort so), case-sensitive; equal names keep the listing's order.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const SavedPlaylist& a, const SavedPlaylist& b) { return a.name < b.name; });
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
    // The weak pointer lets the application go away before this runs; the result is then dropped.
    // The lambda is mutable so that the list can be moved out of it.
    platform::DispatchQueue::main()->async([weak, loaded = std::move(loaded)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->playlists_ = std::move(loaded);
        platform::NotificationCenter::defaultCenter().post(playlistsDidChangeNotification, nullptr);
    });
}

void Application::playlistsDidChange() {
    auto menu = playlistsMenu();
    if (!menu) return;
    menu->removeAllItems();
    for (size_t i = 0; i < playlists_.size(); ++i) {
        auto item = menu->addItem(playlists_[i].name, "openPlaylist:", "");
        // The tag is the entry's index in playlists_, so the menu has to be rebuilt when the list
        // changes, or its tags would point at other entries.
        item->setTag(static_cast<long>(i));
    }
    if (playlists_.empty()) {
        auto none = menu->addItem("(" + localized("State > None") + ")", "", "");
        none->setEnabled(false);
    }
    menu->addItem(platform::MenuItem::separator());
    menu->addItem(localized("Menu > Manage Playlists…"), "showPlaylistsManageWindow:", "");
}

// Changes the name stored inside the file; the path and URL stay the same, so the URL still
// identifies the playlist afterwards. The file work runs on a global queue, and the list is
// touched only once it has succeeded.
void Application::renamePlaylist(const SavedPlaylist& entry, const std::string& newName) {
    // An entry that is no longer in the list under this name and URL is ignored, so no file is
    // written for it.
    if (std::none_of(playlists_.begin(), playlists_.end(), [&](auto& e) { return sameEntry(e, entry); })) return;
    // What the documents show is read here, on the main thread; the file work gets the snapshot.
    std::shared_ptr<std::mutex> saveLock = documents_ ? documents_->playlistSaveLock(entry.url.absoluteString()) : nullptr;
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
    platform::DispatchQueue::global()->async([weak, entry, newName, saveLock] {
        std::string failure;
        {
            std::unique_lock<std::mutex> lock;
            // Held from reading to writing: a document saving between the two would have its
            // changes overwritten by the older contents. When no document has the file, there is
            // no lock to take.
            if (saveLock) lock = std::unique_lock(*saveLock);
            try {
                const fs::path path = entry.url.path();
                auto playlist = Playlist::makeFrom(Playlist::readContents(path));
                playlist->setName(newName);
                playlist->writeToFile(path);  // atomically: the old file stays whole when this fails
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        platform::DispatchQueue::main()->async([weak, entry, newName, failure] {
            auto self = weak.lock();
            if (!self) return;
            if (!failure.empty()) {
                // The list keeps what the disk has.
                alert("The playlist \"" + entry.name + "\" could not be renamed.", failure);
                return;
            }
            // The name is changed in place, so the entry keeps its position; sorting happens in
            // loadPlaylists.
            for (auto& e : self->playlists_)
                if (sameEntry(e, entry)) e.name = newName;
            platform::NotificationCenter::defaultCenter().post(playlistsDidChangeNotification, nullptr);
            if (self->documents_) self->documents_->playlistWasRenamed(entry.url.absoluteString(), newName);
        });
    });
}

// Works in three steps: playlists open in a document are left out, the other files are removed on
// a global queue, and the list is then updated on the main thread from what was really removed.
void Application::removePlaylists(const std::vector<SavedPlaylist>& entries) {
    // A playlist that a document shows stays (read on the main thread).
    std::vector<ShellDocuments::OpenPlaylist> open;
    if (documents_) open = documents_->openPlaylists();
    std::vector<SavedPlaylist> remaining;
    for (const auto& entry : entries) {
        const bool shown = std::any_of(open.begin(), open.end(), [&](const ShellDocuments::OpenPlaylist& o) {
            return o.name == entry.name && o.url == entry.url.absoluteString();
        });
        if (!shown) remaining.push_back(entry);
    }
    if (remaining.empty()) return;
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
    platform::DispatchQueue::global()->async([weak, remaining] {
        std::vector<SavedPlaylist> removed;
        std::string failures;
        for (const auto& entry : remaining) {
            std::error_code error;
            fs::remove(entry.url.path(), error);
            // A file that was already gone counts as removed, so its entry leaves the list; only
            // one that still exists after an error is reported.
            if (error && fs::exists(entry.url.path())) {
                failures += entry.name + ": " + error.message() + "\n";
            } else {
                removed.push_back(entry);
            }
        }
        platform::DispatchQueue::main()->async([weak, removed, failures] {
            auto self = weak.lock();
            if (!self) return;
            // Only what is gone from the disk leaves the list.
            std::erase_if(self->playlists_, [&](const SavedPlaylist& e) {
                return std::any_of(removed.begin(), removed.end(), [&](auto& r) { return sameEntry(r, e); });
            });
            platform::NotificationCenter::defaultCenter().post(playlistsDidChangeNotification, nullptr);
            // With three playlists chosen and one that cannot be deleted, two leave the list and
            // this alert names the third with its reason.
            if (!failures.empty()) alert("Some playlists could not be deleted.", failures);
        });
    });
}

// The controller is built on the first call and kept; later calls only set the selection and show
// the same window again.
void Application::showPlaylistsManageWindow(const std::optional<std::string>& playlistName) {
    if (!playlistsManageWindowController_) {
        auto controller = ManageNamesWindowController::make();
        if (auto window = controller->window()) window->setTitle(localized("ManageNames > Playlists"));
        // The application keeps the controller and the controller keeps these functions, so a
        // strong pointer inside them would form a cycle that frees neither.
        std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
        controller->initFunc = [weak] {
            // Each row carries a copy of its SavedPlaylist in a std::any. The functions below cast
            // it back by pointer, which gives null and not an exception for another type.
            std::vector<ManageNamesWindowController::Entry> rows;
            if (auto self = weak.lock())
                for (const auto& entry : self->playlists_) rows.push_back({entry, entry.name});
            return rows;
        };
        controller->renameFunc = [weak](const std::any& object, const std::string& newName) {
            auto self = weak.lock();
            if (auto entry = std::any_cast<SavedPlaylist>(&object); self && entry) self->renamePlaylist(*entry, newName);
        };
        controller->removeFunc = [weak](const std::vector<std::any>& objects) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<SavedPlaylist> entries;
            for (const auto& object : objects) {
                auto entry = std::any_cast<SavedPlaylist>(&object);
                if (!entry) return;  // something that is no saved playlist: nothing is removed
                entries.push_back(*entry);
            }
            self->removePlaylists(entries);
        };
        controller->actionFunc = [weak](const std::any& object) {
            auto self = weak.lock();
            auto entry = std::any_cast<SavedPlaylist>(&object);
            if (self && entry && self->documents_) self->documents_->openSavedPlaylist(entry->url.absoluteString());
        };
        controller->notificationName = playlistsDidChangeNotification;
        controller->observeOwner();
        playlistsManageWindowController_ = controller;
    }
    auto& controller = *playlistsManageWindowController_;
    // The controller is reused, so the selection asked for by an earlier call has to be cleared
    // first.
    controller.initialSelectedIndex.reset();
    if (playlistName) {
        for (size_t i = 0; i < playlists_.size(); ++i) {
            if (playlists_[i].name == *playlistName) {
                // The first of several equal names is taken; a name that is not in the list leaves
                // no initial selection.
                controller.initialSelectedIndex = static_cast<long>(i);
                break;
            }
        }
    }
    controller.showWindow(this);
}

}  // namespace tavren
