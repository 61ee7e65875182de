/*
 * Edits the shared recent-files list through GLib's GBookmarkFile. Each operation loads the whole
 * file afresh, works on the copy in memory and, if it changes something, writes the whole list
 * back. A mutex is held from load to save, so two threads of this process cannot overwrite each
 * other's change; it does not hold back other programs.
 */
#include "platform/system/RecentlyUsed.h"

#include <glib.h>

#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex recentListMutex;  // one writer of ours at a time; the file itself is replaced whole, never written in place

// Lets the unique_ptr free the list on each return path, early failures included.
struct BookmarkFileDeleter {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
using BookmarkFile = std::unique_ptr<GBookmarkFile, BookmarkFileDeleter>;

// The list as it is on disk (an empty one when there is no file yet), or nothing when the file does not read.
BookmarkFile loadRecentList(const std::filesystem::path& file) {
    BookmarkFile list(g_bookmark_file_new());
    GError* error = nullptr;
    if (!g_bookmark_file_load_from_file(list.get(), file.c_str(), &error)) {
        const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        g_error_free(error);
        // A missing file counts as an empty list, but a damaged or unreadable one gives null, and
        // callers must then stop before saving, or other programs' entries would be lost.
        if (!missing) return nullptr;
        list.reset(g_bookmark_file_new());
    }
    return list;
}

bool saveRecentList(GBookmarkFile* list, const std::filesystem::path& file) {
    // A failure here needs no check of its own: the write below then fails and gives false.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    GError* error = nullptr;
    // Written to a temporary file that then replaces the list: a reader never sees half of it.
    if (g_bookmark_file_to_file(list, file.c_str(), &error)) return true;
    g_error_free(error);
    return false;
}

// A local file is matched by its name and, where needed, its content; another URL is matched
// without fetching it.
std::string recentMimeTypeOf(const std::string& uri) {
    const QUrl url(QString::fromStdString(uri));
    QMimeDatabase types;
    const QMimeType type = url.isLocalFile() ? types.mimeTypeForFile(url.toLocalFile()) : types.mimeTypeForUrl(url);
    return type.isValid() ? type.name().toStdString() : "application/octet-stream";
}

// Copies the URIs out of the list, so a caller can remove items while it walks the result.
std::vector<std::string> recentURIs(GBookmarkFile* list) {
    gsize count = 0;
    gchar** uris = g_bookmark_file_get_uris(list, &count);
    std::vector<std::string> result;
    for (gsize i = 0; i < count; ++i) result.emplace_back(uris[i]);
    g_strfreev(uris);
    return result;
}

}  // namespace

std::filesystem::path RecentlyUsed::path() {
    // Read at every call: the folder follows the environment of the moment, never one cached at start.
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative value is passed over: "/data" gives /data/recently-used.xbel, while "data" falls
    // through to HOME.
    if (data && *data == '/') return std::filesystem::path(data) / "recently-used.xbel";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".local/share/recently-used.xbel";
}

bool RecentlyUsed::add(const std::string& uri, const Application& application) {
    if (uri.empty() || application.name.empty()) return false;
    std::lock_guard lock(recentListMutex);
    const auto file = path();
    auto list = loadRecentList(file);
    if (!list) return false;
    // GLib creates the entry here if the URI is not listed yet, so new and known URIs take the
    // same path.
    g_bookmark_file_set_mime_type(list.get(), uri.c_str(), recentMimeTypeOf(uri).c_str());
    // Registering again counts the visit and stamps it now.
    g_bookmark_file_add_application(list.get(), uri.c_str(), application.name.c_str(), application.exec.c_str());
    // One moment serves both entry-wide times. The order in uris() comes from the application's
    // own stamp instead, which the registration above sets.
    GDateTime* now = g_date_time_new_now_utc();
    g_bookmark_file_set_visited_date_time(list.get(), uri.c_str(), now);
    g_bookmark_file_set_modified_date_time(list.get(), uri.c_str(), now);
    g_date_time_unref(now);
    return saveRecentList(list.get(), file);
}

std::vector<std::string> RecentlyUsed::uris(const std::string& applicationName) {
    std::lock_guard lock(recentListMutex);
    auto list = loadRecentList(path());
    if (!list) return {};
    std::vector<std::pair<gint64, std::string>> ours;
    for (const auto& uri : recentURIs(list.get())) {
        if (!g_bookmark_file_has_application(list.get(), uri.c_str(), applicationName.c_str(), nullptr)) continue;
        GDateTime* stamp = nullptr;
        // Microseconds since the epoch, so visits within one second still sort: 5 s and 250 µs
        // give 5000250. An entry without a stamp keeps 0 and sorts behind the dated ones. The
        // stamp belongs to the list and is not freed here.
        gint64 when = 0;
        if (g_bookmark_file_get_application_info(list.get(), uri.c_str(), applicationName.c_str(), nullptr, nullptr,
                                                 &stamp, nullptr) &&
            stamp)
            when = g_date_time_to_unix(stamp) * 1000000 + g_date_time_get_microsecond(stamp);
        ours.emplace_back(when, uri);
    }
    // Newest first; entries with equal stamps keep their order in the file.
    std::stable_sort(ours.begin(), ours.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> result;
    for (auto& [when, uri] : ours) result.push_back(std::move(uri));
    return result;
}

bool RecentlyUsed::removeApplication(const std::string& applicationName) {
    std::lock_guard lock(recentListMutex);
    const auto file = path();
    // With no file there is nothing to remove, and returning here avoids creating one.
    if (!std::filesystem::exists(file)) return true;
    auto list = loadRecentList(file);
    if (!list) return false;
    bool changed = false;
    for (const auto& uri : recentURIs(list.get())) {
        if (!g_bookmark_file_has_application(list.get(), uri.c_str(), applicationName.c_str(), nullptr)) continue;
        g_bookmark_file_remove_application(list.get(), uri.c_str(), applicationName.c_str(), nullptr);
        // Only the number of programs left matters. An entry shared with another program stays
        // with that program's registration; one that was ours alone has 0 left and is dropped.
        gsize others = 0;
        gchar** names = g_bookmark_file_get_applications(list.get(), uri.c_str(), &others, nullptr);
        g_strfreev(names);
        if (others == 0) g_bookmark_file_remove_item(list.get(), uri.c_str(), nullptr);
        changed = true;
    }
    // If no entry carried the name, the file is left untouched and the call still succeeds.
    return !changed || saveRecentList(list.get(), file);
}

}  // namespace platform
