/*
 * Keeps play positions and bookmarks on disk between runs. A position lives in a small state file
 * named by a hash of the media's address, and an access list of those names decides which files go
 * once there are too many. States from an older single file are consulted until a background
 * migration has copied them. Bookmarks form one table, read whole at first use and written whole
 * at each change. Both halves share process-wide stores behind mutexes, and functions ending in
 * Locked expect the caller to hold the matching one. Failed writes are tried again from memory
 * with growing delays.
 */
#include "application/document/MediaStates.h"

#include <atomic>
#include <cmath>
#include <map>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "application/document/Addresses.h"
#include "application/foundation/MD5.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bookmark.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SaveFailures.h"

namespace tavren {

using namespace platform;

namespace {

// A state holds a URL and a time; the access list at most 100,000 names of 32 digits. Larger files are not read.
constexpr uintmax_t kMaximumStateBytes = 1024 * 1024;
// A full list needs about 100,000 × 33 bytes (a name and its line break), some 3.3 MB, so this
// limit leaves ample room.
constexpr uintmax_t kMaximumAccessListBytes = 16 * 1024 * 1024;

bool mediaStatesBoolSetting(defaults::Key key) {
    return UserDefaults::standard()->boolValue(defaults::storedName(key));
}

// The access list: names in the order first recorded, with a set for lookups.
struct AccessList {
    std::vector<std::string> names;  // may hold erased slots at the front (see head)
    // Index of the first live name. Advancing it makes a removal at the front cheap, as the vector
    // need not shift each time.
    size_t head = 0;
    // Holds exactly the live names, from head onwards; append and popFront must change both
    // containers together.
    std::unordered_set<std::string> members;

    size_t size() const { return names.size() - head; }
    bool contains(const std::string& n) const { return members.count(n) != 0; }
    // A name already listed keeps its place, so the order is that of first recording, not of
    // latest use.
    void append(const std::string& n) {
        if (members.insert(n).second) names.push_back(n);
    }
    // Removes and returns the oldest name. The list must not be empty, as names[head] is read
    // unchecked.
    std::string popFront() {
        std::string n = std::move(names[head]);
        ++head;
        // Erased by the local copy, because the slot in names has been moved from.
        members.erase(n);
        // Compacts once the dead slots pass 4096 and outnumber the live ones: with 10,000 live
        // names that is at head 10,001, with 3 it is at head 4097. The cost of shifting is thus
        // spread over many removals.
        if (head > 4096 && head * 2 > names.size()) {
            names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        return n;
    }
    std::string joined() const {
        std::string text;
        // Starts at head so that the emptied slots never reach the file.
        for (size_t i = head; i < names.size(); ++i) {
            if (i > head) text += '\n';
            text += names[i];
        }
        return text;
    }
};

// Where locks are nested, stateLock is taken before accessLock or oldLock; keep that order to
// avoid a deadlock.
struct StateStore {
    std::recursive_mutex stateLock;     // one save or one load of a list
    std::mutex accessLock;              // the access list and its file
    std::mutex oldLock;                 // the older single file
    bool accessLoaded = false;
    AccessList access;
    bool oldLoaded = false;
    std::vector<MediaItemPtr> oldStates;
};

StateStore& mediaStatesStore() {
    // Allocated once and never deleted, so work still running on a background queue at exit does
    // not meet a destroyed store.
    static StateStore* s = new StateStore;
    return *s;
}

void loadAccessLocked() {
    auto& s = mediaStatesStore();
    if (s.accessLoaded) return;
    // Set before reading, so a file that cannot be read is tried and logged once, not at every
    // access.
    s.accessLoaded = true;
    std::error_code ec;
    const auto path = supportFolderURLs().mediaAccess.filePath();
    auto text = FileManager::defaultManager().readFile(path, &ec, kMaximumAccessListBytes);
    if (!text) {
        if (ec != std::errc::no_such_file_or_directory)
            std::fprintf(stderr, "media states: %s is not read (%s); the list starts afresh\n", path.c_str(),
                         ec.message().c_str());
        return;
    }
    size_t start = 0;
    // Splits at line breaks and skips empty lines. For "ab\ncd" it takes 0 to 2, then 3 to 5, and
    // start becomes 6, past the size of 5, which ends the loop.
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        if (end > start) s.access.append(text->substr(start, end - start));
        start = end + 1;
    }
}

// Counts attempts, as it is raised before the write and so includes writes that fail.
std::atomic<size_t> accessWrites{0};

void writeAccessLocked() {
    ++accessWrites;
    try {
        writeFileAtomically(supportFolderURLs().mediaAccess.filePath(), mediaStatesStore().access.joined());
    } catch (...) {
        // A list that cannot be written is written again at the next access.
    }
}

// Records names, prunes to the maximum and writes the list once.
void touchLocked(const std::vector<std::string>& names) {
    auto& s = mediaStatesStore();
    // The stored names must come in first; otherwise the new ones would stand ahead of them and be
    // dropped first.
    loadAccessLocked();
    for (const auto& n : names) s.access.append(n);
    // Two new names on a full list push out the two recorded first, and their state files go with
    // them. Without the removal those files would stay on disk with no name pointing to them.
    while (s.access.size() > MediaStates::kMaximumAccessNames) {
        std::string gone = s.access.popFront();
        std::error_code ec;
        // The error code overload keeps a file that is already gone, or cannot be removed, from
        // throwing and stopping the pruning.
        std::filesystem::remove(MediaStates::statePath(gone), ec);
    }
    writeAccessLocked();
}

void loadOldLocked() {
    auto& s = mediaStatesStore();
    if (s.oldLoaded) return;
    // Marks the file as tried even if reading fails below; forgetLoadedFiles is what makes it be
    // read again.
    s.oldLoaded = true;
    try {
        PlistValue value = PropertyListSerialization::readFile(supportFolderURLs().mediaStates.filePath());
        const PlistArray* array = value.asArray();
        if (!array) return;
        for (const PlistValue& v : *array) {
            try {
                if (auto item = MediaItem::decodeValue(v)) s.oldStates.push_back(item);
            } catch (...) {
                // An item without a usable resource is left out.
            }
        }
    } catch (...) {
        // A failure outside a single item discards the whole list, so callers see either what the
        // complete pass gathered or nothing.
        s.oldStates.clear();
    }
}

// Gives null for a missing, oversized, unreadable or undecodable file alike; loadMediaStates then
// turns to the older file. Only a missing file goes unlogged by the read, as it is the normal case
// for media not seen before.
MediaItemPtr readState(const std::string& name) {
    std::error_code ec;
    const auto path = MediaStates::statePath(name);
    auto bytes = FileManager::defaultManager().readFile(path, &ec, kMaximumStateBytes);
    if (!bytes) {
        if (ec != std::errc::no_such_file_or_directory)
            std::fprintf(stderr, "media states: the saved state %s is not read (%s)\n", path.c_str(), ec.message().c_str());
        return nullptr;
    }
    try {
        return MediaItem::decoded(dataFromString(*bytes));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// A password typed into an address is never stored: states are named and written by the address without it.
std::string MediaStates::stateName(const URL& url) { return md5Hex(mediaKey(urlWithoutPassword(url))); }

// Spreads the files over subfolders by the first two characters of the name, so "3fa9…" lies in
// folder "3f" and no single folder has to hold them all.
std::filesystem::path MediaStates::statePath(const std::string& name) {
    return supportFolderURLs().mediaStates_.filePath() / name.substr(0, 2) / name;
}

namespace {

// States that could not be written (a full disk, a read-only folder), by file: kept and written again a while
// later, until the disk takes them; a newer state of the same media replaces the one waiting.
struct UnwrittenStates {
    std::mutex lock;
    // Holds the encoded bytes rather than the item, so a retry writes the state as it was when
    // saved.
    std::map<std::filesystem::path, std::string> pending;
    // True while a retry is planned, which keeps many failing saves from each starting a timer.
    bool retryScheduled = false;
    // Seconds until the next retry: 1, 2, 4, 8, 16, then 30 for as long as states keep failing.
    double retryDelay = 1;
};
UnwrittenStates& unwrittenStates() {
    static auto* states = new UnwrittenStates;
    return *states;
}
constexpr const char* kPositionsStore = "playback positions";

// Writes one state file; false (with the reason) when it failed.
bool writeStateFile(const std::filesystem::path& path, const std::string& bytes, std::string* reason) {
    std::error_code ec;
    // An error here is not reported by itself: if the folder is really missing, the write below
    // fails and supplies the reason.
    std::filesystem::create_directories(path.parent_path(), ec);
    try {
        writeFileAtomically(path, bytes);
        return true;
    } catch (const std::exception& e) {
        *reason = e.what();
        return false;
    }
}

// Declared ahead because the scheduler and the retry call each other.
void retryUnwrittenStates();

void scheduleStateRetry() {
    auto& u = unwrittenStates();
    double delay;
    {
        std::lock_guard lock(u.lock);
        if (u.retryScheduled || u.pending.empty()) return;
        u.retryScheduled = true;
        // Read before doubling, so the first retry comes after 1 second and the second after 2.
        delay = u.retryDelay;
        u.retryDelay = std::min(u.retryDelay * 2, 30.0);
    }
    // Called after the lock is released; the retry takes the same lock, which is not recursive.
    DispatchQueue::global(QoS::utility)->asyncAfter(delay, [] { retryUnwrittenStates(); });
}

void retryUnwrittenStates() {
    auto& u = unwrittenStates();
    std::map<std::filesystem::path, std::string> pending;
    {
        std::lock_guard lock(u.lock);
        // Cleared before writing, or the scheduleStateRetry call at the end would return without
        // planning the next round.
        u.retryScheduled = false;
        // Takes the waiting states out so the disk is written without the lock, and saves on other
        // threads are not held up meanwhile.
        pending.swap(u.pending);
    }
    std::string reason;
    std::filesystem::path failed;
    for (auto it = pending.begin(); it != pending.end();) {
        if (writeStateFile(it->first, it->second, &reason)) {
            it = pending.erase(it);
        } else {
            // path and reason both come from the latest failure of the round, so the report below
            // names a matching pair.
            failed = it->first;
            ++it;
        }
    }
    {
        std::lock_guard lock(u.lock);
        // try_emplace leaves an entry added during the round alone. Only the bytes are moved out:
        // the keys stay in the local map, so its emptiness still tells below whether this round
        // failed.
        for (auto& [path, bytes] : pending) u.pending.try_emplace(path, std::move(bytes));  // a newer state wins
        if (u.pending.empty()) u.retryDelay = 1;
    }
    if (pending.empty()) {
        reportSaveSuccess(kPositionsStore);
    } else {
        reportSaveFailure(kPositionsStore, failed, reason);
        scheduleStateRetry();
    }
}

}  // namespace

// Writes one state at once and, if the disk refuses, keeps the bytes for the retry. It takes none
// of the StateStore locks, so callers may hold them. The access list is left to the caller.
void MediaStates::writeMediaState(const MediaItem& item) {
    auto path = statePath(stateName(item.url()));
    std::string bytes;
    try {
        Data data = item.encoded();
        bytes.assign(reinterpret_cast<const char*>(data.data()), data.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to encode the state of %s: %s\n", path.c_str(), e.what());
        // Without bytes there is nothing to queue, so a state that fails to encode is dropped and
        // no retry is planned.
        return;
    }
    std::string reason;
    auto& u = unwrittenStates();
    if (writeStateFile(path, bytes, &reason)) {
        bool others;
        {
            std::lock_guard lock(u.lock);
            // An older state of the same media may still be waiting; left there, the next retry
            // would write it over this newer one.
            u.pending.erase(path);
            others = !u.pending.empty();
        }
        // Success is reported only when no other state is waiting, so one good write does not hide
        // files that still fail.
        if (!others) reportSaveSuccess(kPositionsStore);
        return;
    }
    // Logged only while the store is not yet marked as failing, so a full disk does not fill the
    // log with one line per save.
    if (!storeIsFailing(kPositionsStore)) std::fprintf(stderr, "Failed to write %s: %s\n", path.c_str(), reason.c_str());
    {
        std::lock_guard lock(u.lock);
        u.pending.insert_or_assign(path, std::move(bytes));
    }
    reportSaveFailure(kPositionsStore, path, reason);
    scheduleStateRetry();
}

// Tries the waiting states right now on the calling thread, without waiting for the timer, and
// tells whether none is left.
bool MediaStates::writeUnwrittenStates() {
    {
        auto& u = unwrittenStates();
        std::lock_guard lock(u.lock);
        // The inner scope frees the lock before retryUnwrittenStates takes it again; holding it
        // across that call would deadlock.
        if (u.pending.empty()) return true;
    }
    retryUnwrittenStates();
    auto& u = unwrittenStates();
    std::lock_guard lock(u.lock);
    return u.pending.empty();
}

// Stores just the address and, if the setting allows, the play time; the item's other options are
// not copied. Names are not recorded in the access list here.
void MediaStates::saveMediaStates(const std::vector<MediaItemPtr>& items) {
    auto& s = mediaStatesStore();
    std::lock_guard lock(s.stateLock);
    bool restores = mediaStatesBoolSetting(defaults::Key::restoresLastPlayTime);
    for (const auto& item : items) {
        if (!item || item->resources.empty()) continue;
        // A fresh item is built instead of encoding the given one, so the password and unrelated
        // options stay out of the file.
        MediaItem state(urlWithoutPassword(item->url()));
        // With the setting off the state is still written, and it replaces a stored one that had a
        // time.
        if (restores) {
            if (auto t = item->option<Time>(MediaItem::CodingKey::playTime)) {
                state.setOption(MediaItem::CodingKey::playTime, *t);
            }
        }
        writeMediaState(state);
    }
}

void MediaStates::loadMediaStates(const std::vector<MediaItemPtr>& items) {
    auto& s = mediaStatesStore();
    std::lock_guard lock(s.stateLock);
    bool restores = mediaStatesBoolSetting(defaults::Key::restoresLastPlayTime);
    std::vector<std::string> touched;
    for (const auto& item : items) {
        if (!item || item->resources.empty()) continue;
        std::string name = stateName(item->url());
        MediaItemPtr saved = readState(name);
        // The older file is asked only when no state file can be used, so a migrated or newer
        // state takes precedence.
        if (!saved) saved = oldMediaState(item->url());
        if (!saved) continue;
        // Only media with a stored state are recorded, whether or not the time is restored.
        touched.push_back(name);
        if (restores) {
            if (auto t = saved->option<Time>(MediaItem::CodingKey::playTime)) {
                item->setOption(MediaItem::CodingKey::playTime, *t);
            } else {
                // The saved state has no time, so the option is set to an empty value rather than
                // skipped.
                item->setOption(MediaItem::CodingKey::playTime, std::any());
            }
        }
    }
    // Avoids rewriting the access list when nothing was found; otherwise the whole batch costs one
    // write.
    if (touched.empty()) return;
    std::lock_guard accessLock(s.accessLock);
    touchLocked(touched);
}

void MediaStates::touchMediaState(const std::string& name) {
    std::lock_guard lock(mediaStatesStore().accessLock);
    touchLocked({name});
}

MediaItemPtr MediaStates::oldMediaState(const URL& url) {
    // Once migration has cleared this setting the older file is no longer consulted.
    if (!mediaStatesBoolSetting(defaults::Key::needMigrateMediaStates)) return nullptr;
    auto& s = mediaStatesStore();
    std::lock_guard lock(s.oldLock);
    loadOldLocked();
    for (const auto& item : s.oldStates) {
        if (item->url() == url) return item;
    }
    if (url.isFileURL()) {
        // Second pass for file addresses: the URL is rebuilt from its path, so one spelled
        // differently can still match an entry stored in the rebuilt form.
        URL normal = URL::fileURL(url.filePath());
        for (const auto& item : s.oldStates) {
            if (item->url() == normal) return item;
        }
    }
    return nullptr;
}

void MediaStates::migrateMediaStatesIfNeeded() {
    if (!mediaStatesBoolSetting(defaults::Key::needMigrateMediaStates)) return;
    DispatchQueue::global()->async([] { migrateMediaStates(); });
}

void MediaStates::migrateMediaStates() {
    auto& s = mediaStatesStore();
    std::vector<MediaItemPtr> old;
    {
        std::lock_guard lock(s.oldLock);
        loadOldLocked();
        // Works on a copy so that oldLock is free during the file writes and lookups in
        // oldMediaState can go on.
        old = s.oldStates;
    }
    size_t migrated = 0;
    for (const auto& item : old) {
        // Taken anew for each item, so other threads can use the access list between two writes.
        std::lock_guard lock(s.accessLock);
        loadAccessLocked();
        // Stops when the list is full; migrating further would mean pushing out names that are
        // already recorded.
        if (s.access.size() > kMaximumAccessNames - 1) break;
        std::string name = stateName(item->url());
        // A name already in the list keeps its state file; the older state does not replace it.
        // This also lets an interrupted migration resume past the names it had recorded.
        if (s.access.contains(name)) continue;
        writeMediaState(*item);
        s.access.append(name);
        // Saves progress in steps: 250 migrated states give writes after 100 and 200, and the
        // write after the loop covers the last 50.
        if (++migrated % 100 == 0) writeAccessLocked();
    }
    {
        std::lock_guard lock(s.accessLock);
        // With no old items the loop never loaded the list, and writing it unloaded would replace
        // the file with an empty one.
        loadAccessLocked();
        writeAccessLocked();
    }
    // Cleared last, after the list is written, so a run that ends early starts the migration again
    // next time.
    UserDefaults::standard()->set(defaults::storedName(defaults::Key::needMigrateMediaStates), PlistValue(false));
}

std::vector<std::string> MediaStates::accessList() {
    auto& s = mediaStatesStore();
    std::lock_guard lock(s.accessLock);
    loadAccessLocked();
    return std::vector<std::string>(s.access.names.begin() + static_cast<std::ptrdiff_t>(s.access.head),
                                    s.access.names.end());
}

size_t MediaStates::accessListWriteCount() { return accessWrites.load(); }

// Drops only what was read into memory, so the next use reads the files again; states waiting for
// a retry are untouched.
void MediaStates::forgetLoadedFiles() {
    auto& s = mediaStatesStore();
    std::lock_guard l1(s.stateLock);
    std::lock_guard l2(s.accessLock);
    std::lock_guard l3(s.oldLock);
    s.accessLoaded = false;
    s.access = AccessList{};
    s.oldLoaded = false;
    s.oldStates.clear();
}

// --- Bookmarks ------------------------------------------------------------------------------------------------------

namespace {

// The bookmarks of one address. While asRead is set, encodeRecord writes that value and ignores
// the other two fields.
struct BookmarkRecord {
    URL url;
    std::vector<Chapter> bookmarks;
    // The record as the file held it, while it holds more than was read (an entry that does not decode): written back
    // unchanged until the user replaces the record's bookmarks.
    std::optional<PlistValue> asRead;
};

struct BookmarkStore {
    // Recursive because setMediaBookmarks and removeMediaBookmarks hold it while calling
    // writeMediaBookmarks, which locks again.
    std::recursive_mutex lock;
    bool loaded = false;
    std::vector<BookmarkRecord> records;  // file order; one record per URL
    // Records of the file that do not decode at all (no URL): kept as they were and written back after the others.
    std::vector<PlistValue> unreadable;
    // Where the damaged file was moved, or the copy made when some entries did not decode; empty
    // if neither happened.
    std::filesystem::path movedAside;
    // Set when a load starts the background pruning, so that waitForPruning has something to wait
    // on.
    std::shared_ptr<DispatchGroup> pruning;
};

BookmarkStore& bookmarkStore() {
    static BookmarkStore* s = new BookmarkStore;
    return *s;
}

std::filesystem::path bookmarksPath() { return supportFolderURLs().bookmarks.filePath(); }
std::filesystem::path oldBookmarksPath() { return applicationSupportURL("Bookmarks.plist").filePath(); }

PlistValue encodeChapters(const std::vector<Chapter>& chapters) {
    PlistArray array;
    for (const auto& c : chapters) {
        PlistDictionary time{{"seconds", PlistValue(c.time.seconds)}};
        array.emplace_back(PlistDictionary{{"time", PlistValue(std::move(time))}, {"name", PlistValue(c.name)}});
    }
    return PlistValue(std::move(array));
}

// Every entry that decodes, in order; `lossy` is set when an entry (or the list itself) does not.
std::vector<Chapter> decodeChapters(const PlistValue* value, bool& lossy) {
    std::vector<Chapter> result;
    // A record without a list counts as having no bookmarks and is not lossy, unlike one whose
    // list has the wrong type.
    if (!value) return result;
    const PlistArray* array = value->asArray();
    if (!array) {
        lossy = true;
        return result;
    }
    for (const PlistValue& v : *array) {
        const PlistValue* time = v.find("time");
        const PlistValue* name = v.find("name");
        const PlistValue* seconds = time ? time->find("seconds") : nullptr;
        const auto number = seconds ? seconds->numberAsDouble() : std::nullopt;
        // Infinite and not-a-number times are treated as undecodable, so the original entry is
        // preserved through asRead.
        if (!number || !std::isfinite(*number) || !name || !name->asString()) {
            lossy = true;
            continue;
        }
        result.push_back(Chapter{Time(*number), *name->asString()});
    }
    return result;
}

PlistValue encodeRecord(const BookmarkRecord& r) {
    if (r.asRead) return *r.asRead;
    PlistDictionary d;
    PlistDictionary url{{"relative", PlistValue(r.url.absoluteString())}};
    d.emplace("url", PlistValue(std::move(url)));
    if (r.url.isFileURL()) {
        // Without bookmark data the record still carries its address, which decodeRecord falls
        // back on.
        if (auto data = bookmarkData(r.url.filePath())) d.emplace("bookmarkData", PlistValue(std::move(*data)));
    }
    d.emplace("bookmarks", encodeChapters(r.bookmarks));
    return PlistValue(std::move(d));
}

// The path that the bookmark data resolves to wins over the stored address, so the record's URL
// can differ from the one in the file. With neither usable the result is empty, and the caller
// keeps the raw value among the unreadable ones.
std::optional<BookmarkRecord> decodeRecord(const PlistValue& v) {
    std::optional<URL> url;
    if (const PlistValue* data = v.find("bookmarkData"); data && data->asData()) {
        if (auto path = resolveBookmarkData(*data->asData())) url = URL::fileURL(*path);
    }
    if (!url) {
        const PlistValue* u = v.find("url");
        const PlistValue* relative = u ? u->find("relative") : nullptr;
        if (!relative || !relative->asString()) return std::nullopt;
        url = URL::make(*relative->asString());
        if (!url) return std::nullopt;
    }
    bool lossy = false;
    auto bookmarks = decodeChapters(v.find("bookmarks"), lossy);
    BookmarkRecord record{*url, std::move(bookmarks), std::nullopt};
    // Keeps the whole record, not just the failed entries, so writing it back loses nothing.
    if (lossy) record.asRead = v;
    return record;
}

// Keeps one record per URL: a later one replaces the content but stays at the first one's
// position. Replacing asRead too is what makes the user's new bookmarks take effect over the
// preserved original.
void putRecordLocked(BookmarkRecord record) {
    auto& s = bookmarkStore();
    for (auto& r : s.records) {
        if (r.url == record.url) {
            r.bookmarks = std::move(record.bookmarks);
            r.asRead = std::move(record.asRead);
            return;
        }
    }
    s.records.push_back(std::move(record));
}

constexpr const char* kBookmarksStore = "bookmarks";

void scheduleBookmarksRetry();

// Writes the file; a failure (a full disk, a read-only folder) is told to the user and the write tried again a while
// later, until the disk takes it. A record that cannot be encoded costs that record alone, never the others.
bool writeRecords(const std::vector<BookmarkRecord>& records, const std::vector<PlistValue>& unreadable = {}) {
    PlistArray array;
    for (const auto& r : records) {
        try {
            PlistValue encoded = encodeRecord(r);
            PropertyListSerialization::write(encoded);  // refused here, not by the write of the whole file
            array.push_back(std::move(encoded));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bookmarks: the bookmarks of %s cannot be written (%s); they are kept while Tavren "
                                 "runs\n", r.url.absoluteString().c_str(), e.what());
        }
    }
    for (const auto& v : unreadable) array.push_back(v);
    const auto path = bookmarksPath();
    try {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        PropertyListSerialization::writeFile(path, PlistValue(std::move(array)));
    } catch (const std::exception& e) {
        if (!storeIsFailing(kBookmarksStore))
            std::fprintf(stderr, "bookmarks: cannot write %s: %s\n", path.c_str(), e.what());
        reportSaveFailure(kBookmarksStore, path, e.what());
        scheduleBookmarksRetry();
        return false;
    }
    reportSaveSuccess(kBookmarksStore);
    return true;
}

// Turns the older file, a dictionary from file path to a list of times and names, into the current
// format. It returns true only if the new file was written, since loadTableLocked then reads that
// file back. The older file itself is not changed.
bool convertOldBookmarks() {
    auto path = oldBookmarksPath();
    if (!FileManager::defaultManager().fileExists(path)) return false;
    PlistValue value;
    try {
        value = PropertyListSerialization::readFile(path);
    } catch (...) {
        return false;
    }
    const PlistDictionary* dict = value.asDictionary();
    if (!dict) return false;
    std::vector<BookmarkRecord> records;
    for (const auto& [file, list] : *dict) {
        const PlistArray* array = list.asArray();
        if (!array) continue;
        bool allDictionaries = true;
        for (const auto& e : *array) allDictionaries = allDictionaries && e.asDictionary();
        // One element that is not a dictionary rules out the whole list, whereas a dictionary
        // lacking a time or name is skipped alone below.
        if (!allDictionaries) continue;
        BookmarkRecord record{URL::fileURL(file), {}, std::nullopt};
        for (const auto& e : *array) {
            const PlistValue* t = e.find("time");
            const PlistValue* n = e.find("name");
            if (t && t->isNumber() && !t->asBool() && n && n->asString()) {
                record.bookmarks.push_back(Chapter{Time(*t->numberAsDouble()), *n->asString()});
            }
        }
        records.push_back(std::move(record));
    }
    if (records.empty()) return false;
    return writeRecords(records);
}

// Runs on a copy in the background, so slow file checks happen without the store's lock. The
// removal takes the lock itself and does nothing when no file is gone.
void pruneBookmarks(std::vector<BookmarkRecord> copy) {
    std::vector<URL> gone;
    for (const auto& r : copy) {
        if (!r.url.isFileURL()) continue;
        auto path = r.url.filePath();
        // A file on a volume that is not mounted is not known to be gone: only a missing file whose folder is
        // there counts.
        if (!FileManager::defaultManager().fileExists(path) &&
            FileManager::defaultManager().fileExists(path.parent_path())) {
            gone.push_back(r.url);
        }
    }
    MediaBookmarks::removeMediaBookmarks(gone);
}

// Told to the user (the alert is posted to the main queue: no lock of this store is held while it shows).
void reportSaveFailureWordsForBookmarks(const std::filesystem::path& path, const std::filesystem::path& aside) {
    reportDamagedStore(kBookmarksStore, path, aside, false);
}

void loadTableLocked() {
    auto& s = bookmarkStore();
    if (s.loaded) return;
    // Set before any work, so a damaged file is moved and reported once, not at every call.
    s.loaded = true;
    auto path = bookmarksPath();
    if (!FileManager::defaultManager().fileExists(path) && !convertOldBookmarks()) return;
    PlistValue value;
    bool decoded = false;
    try {
        value = PropertyListSerialization::readFile(path);
        decoded = value.asArray() != nullptr;
    } catch (...) {
        decoded = false;
    }
    if (!decoded) {
        if (FileManager::defaultManager().fileExists(path)) {
            // Keep the undecodable file: the next write would otherwise destroy what it holds.
            auto aside = path;
            // The time in whole seconds sets apart files damaged on different occasions, so an
            // earlier one is kept too.
            aside += ".damaged-" + std::to_string(static_cast<long long>(Date::now().timeIntervalSince1970()));
            std::error_code ec;
            if (FileManager::defaultManager().moveItem(path, aside, &ec)) {
                s.movedAside = aside;
                std::fprintf(stderr, "bookmarks: %s does not decode; moved aside to %s\n", path.c_str(),
                             aside.c_str());
                reportSaveFailureWordsForBookmarks(path, aside);
            }
        }
        // The table stays empty, and the next change writes a new file.
        return;
    }
    bool lossy = false;
    for (const PlistValue& v : *value.asArray()) {
        if (auto record = decodeRecord(v)) {
            lossy = lossy || record->asRead;
            putRecordLocked(std::move(*record));
        } else {
            lossy = true;
            s.unreadable.push_back(v);
        }
    }
    if (lossy) {
        // What does not decode stays in the file; a copy of the file as it was is kept beside it all the same (one
        // copy, renewed at each launch that finds such entries, so launches do not pile copies up).
        auto copy = path;
        copy += ".unreadable";
        std::error_code ec;
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) s.movedAside = copy;
        std::fprintf(stderr, "bookmarks: %s holds entries that do not decode; they are kept as they are%s%s\n",
                     path.c_str(), ec ? "" : ", and a copy of the file is in ", ec ? "" : copy.c_str());
    }
    if (!value.asArray()->empty()) {
        auto copy = s.records;
        // The removal cannot begin before this load ends, because the caller still holds the
        // store's lock that it needs.
        s.pruning = std::make_shared<DispatchGroup>();
        DispatchQueue::global()->async(*s.pruning, [copy = std::move(copy)]() mutable { pruneBookmarks(std::move(copy)); });
    }
}

// Has its own lock because writeRecords plans a retry while the store's lock is held. The order is
// therefore store first, then this one.
struct BookmarksRetry {
    std::mutex lock;
    bool scheduled = false;
    double delay = 1;
};
BookmarksRetry& bookmarksRetry() {
    static auto* retry = new BookmarksRetry;
    return *retry;
}

void scheduleBookmarksRetry() {
    auto& r = bookmarksRetry();
    double delay;
    {
        std::lock_guard lock(r.lock);
        if (r.scheduled) return;
        r.scheduled = true;
        delay = r.delay;
        r.delay = std::min(r.delay * 2, 30.0);
    }
    DispatchQueue::global(QoS::utility)->asyncAfter(delay, [] {
        {
            auto& r = bookmarksRetry();
            std::lock_guard lock(r.lock);
            // Cleared before the write, so a write that fails again can plan the next retry. The
            // scope also ends before writeMediaBookmarks takes the store's lock; holding both here
            // would reverse the lock order and could deadlock.
            r.scheduled = false;
        }
        if (!storeIsFailing(kBookmarksStore)) return;  // written meanwhile
        if (MediaBookmarks::writeMediaBookmarks()) {
            auto& r = bookmarksRetry();
            std::lock_guard lock(r.lock);
            // Only a successful retry returns the delay to 1 second; a failed one has already
            // planned its successor in writeRecords.
            r.delay = 1;
        }
    });
}

}  // namespace

// An empty optional means there is no record for the address, while an empty list means a record
// without readable bookmarks.
std::optional<std::vector<Chapter>> MediaBookmarks::mediaBookmarks(const URL& url) {
    auto& s = bookmarkStore();
    std::lock_guard lock(s.lock);
    loadTableLocked();
    for (const auto& r : s.records) {
        if (r.url == url) return r.bookmarks;
    }
    return std::nullopt;
}

void MediaBookmarks::setMediaBookmarks(const std::vector<Chapter>& bookmarks, const URL& url) {
    auto& s = bookmarkStore();
    std::lock_guard lock(s.lock);
    loadTableLocked();
    if (!bookmarks.empty()) {
        // Passing no asRead gives up the preserved original, as the user has now replaced these
        // bookmarks.
        putRecordLocked(BookmarkRecord{url, bookmarks, std::nullopt});
    } else {
        // An empty list deletes the record instead of storing an empty one.
        std::erase_if(s.records, [&](const BookmarkRecord& r) { return r.url == url; });
    }
    writeMediaBookmarks();
}

void MediaBookmarks::removeMediaBookmarks(const std::vector<URL>& urls) {
    if (urls.empty()) return;
    auto& s = bookmarkStore();
    std::lock_guard lock(s.lock);
    loadTableLocked();
    for (const auto& u : urls) {
        std::erase_if(s.records, [&](const BookmarkRecord& r) { return r.url == u; });
    }
    // One write covers all the addresses, and it also happens when none of them had a record.
    writeMediaBookmarks();
}

bool MediaBookmarks::writeMediaBookmarks() {
    auto& s = bookmarkStore();
    std::lock_guard lock(s.lock);
    // Loading first keeps a write from replacing a file not yet read with an empty table.
    loadTableLocked();
    return writeRecords(s.records, s.unreadable);
}

std::filesystem::path MediaBookmarks::movedAsidePath() {
    auto& s = bookmarkStore();
    std::lock_guard lock(s.lock);
    return s.movedAside;
}

void MediaBookmarks::waitForPruning() {
    std::shared_ptr<DispatchGroup> group;
    {
        auto& s = bookmarkStore();
        std::lock_guard lock(s.lock);
        // Takes a share of the group under the lock but waits outside it, because pruning needs
        // that lock to finish. For the same reason a caller must not hold the lock itself.
        group = s.pruning;
    }
    if (group) group->wait();
}

void MediaBookmarks::forgetLoadedFiles() {
    // Must come first: a pruning still under way could otherwise load the table again and write it
    // after it was cleared.
    waitForPruning();
    auto& s = bookmarkStore();
    std::lock_guard lock(s.lock);
    s.loaded = false;
    s.records.clear();
    s.unreadable.clear();
    s.movedAside.clear();
    s.pruning.reset();
}

}  // namespace tavren
