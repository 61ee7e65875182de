/*
 * Caches a remote movie on disk while it plays, so that bytes fetched once can be reread without
 * the network. A source, either FFmpeg's own I/O or a server library's reader, supplies the bytes.
 * FFCache writes them to segment files kept sorted by offset, and the reader and a background
 * filler thread share that list under one mutex. The format context reads through FFCache, and the
 * key frames it returns calibrate a byte-to-time table that turns cached bytes into loaded time
 * ranges. The order is: make the cache, start the filler, open the format; at teardown, quit
 * before releasing them.
 */
#include "application/engine/input/FFCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <random>
#include <condition_variable>
#include <thread>

#include "application/engine/input/NetworkServers.h"
#include "platform/foundation/FileManager.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace tavren {

namespace {
// Atomic because it is read and set without a lock. A cache reads it when it is made, so a new
// value leaves existing caches as they are.
std::atomic<int64_t> sizeLimitSetting{FFCacheSettings::defaultSizeLimit};

// Returns null when there are no options, no entry, or an entry of another type: the pointer form
// of any_cast gives null on a mismatch instead of throwing.
std::shared_ptr<FFCancellation> cancellationOf(const MediaOptions* userInfo) {
    if (!userInfo) return nullptr;
    auto it = userInfo->find(FFFormatContext::cancellationKey);
    if (it == userInfo->end()) return nullptr;
    const auto* given = std::any_cast<std::shared_ptr<FFCancellation>>(&it->second);
    return given ? *given : nullptr;
}
// The size limit the open carries, if any.
std::optional<int64_t> sizeLimitOf(const MediaOptions* userInfo) {
    if (!userInfo) return std::nullopt;
    auto it = userInfo->find(FFFormatContext::cacheSizeLimitKey);
    if (it == userInfo->end()) return std::nullopt;
    // The stored type must be exactly int64_t. A plain int in the options does not match and
    // counts as no limit given.
    const auto* given = std::any_cast<int64_t>(&it->second);
    if (!given) return std::nullopt;
    return *given;
}
}  // namespace

// ---- Server library source

struct FFCacheInternal_NetworkFile::PendingRead {
    // One read handed to a helper thread. The thread and the waiting read share it through
    // shared_ptr, so whichever finishes last frees it. An empty `bytes` with `finished` set means
    // that the reader failed.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::vector<uint8_t>> bytes;
};

// The reader is released on a detached thread, so this destructor does not wait for its teardown.
// A helper thread still inside a read holds its own reference to the reader.
FFCacheInternal_NetworkFile::~FFCacheInternal_NetworkFile() {
    cancel();
    if (reader_) std::thread([reader = std::move(reader_)]() mutable { reader.reset(); }).detach();
}

// Sets the flag before looking at pending_. A read that registers its PendingRead after this look
// still sees the flag in its wait condition. mutex_ is not taken here, because the read being
// cancelled holds it while it waits.
void FFCacheInternal_NetworkFile::cancel() {
    cancelled_.store(true);
    std::shared_ptr<PendingRead> pending;
    {
        std::lock_guard<std::mutex> guard(pendingMutex_);
        pending = pending_;
    }
    if (!pending) return;
    std::lock_guard<std::mutex> guard(pending->mutex);  // a waiter either saw the flag or is woken
    pending->done.notify_all();
}

// Runs the blocking library read on a detached thread and waits for either its result or cancel().
// Reads go one at a time under mutex_. After a cancel the helper may run on, but nobody waits for
// it.
int FFCacheInternal_NetworkFile::read(uint8_t* buffer, int64_t offset, int size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cancelled_.load()) return AVERROR_EXIT;
    if (offset < 0 || size < 0) return AVERROR(EINVAL);
    const int64_t fileSize = reader_->size();
    if (offset >= fileSize || size == 0) return 0;
    // Asks for no more than the file still has: a request for 65536 bytes with 1000 left becomes
    // 1000.
    const int64_t wanted = std::min<int64_t>(size, fileSize - offset);
    auto pending = std::make_shared<PendingRead>();
    {
        std::lock_guard<std::mutex> pendingGuard(pendingMutex_);
        pending_ = pending;
    }
    // The caller's buffer is deliberately not captured. The helper fills its own vector, so a read
    // abandoned by cancel() cannot write into memory the caller has since reused or freed.
    std::thread([reader = reader_, pending, offset, wanted] {
        auto bytes = reader->read(offset, wanted);
        std::lock_guard<std::mutex> readGuard(pending->mutex);
        pending->bytes = std::move(bytes);
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    std::optional<std::vector<uint8_t>> bytes;
    {
        std::unique_lock<std::mutex> lock(pending->mutex);
        pending->done.wait(lock, [&] { return pending->finished || cancelled_.load(); });
        if (pending->finished) bytes = std::move(pending->bytes);
    }
    {
        std::lock_guard<std::mutex> pendingGuard(pendingMutex_);
        pending_.reset();
    }
    // Checked even when bytes arrived, so a cancelled source reports the exit and not data.
    if (cancelled_.load()) return AVERROR_EXIT;
    if (!bytes) return AVERROR(EIO);
    // A reader that returns more than was asked for is cut to `wanted`, which keeps the copy
    // within the caller's buffer.
    const int64_t got = std::min<int64_t>(wanted, int64_t(bytes->size()));
    if (got <= 0) return AVERROR(EIO);  // nothing before the end of the file
    std::memcpy(buffer, bytes->data(), size_t(got));
    return int(got);
}

// ---- Settings

int64_t FFCacheSettings::sizeLimit() { return sizeLimitSetting.load(); }

// A limit below one chunk, zero and negative values included, is raised to one chunk.
void FFCacheSettings::setSizeLimit(int64_t bytes) { sizeLimitSetting.store(std::max<int64_t>(bytes, chunkSize)); }

// The given limit, or the global setting, capped at half of the free disk space. With 1 GB given
// and 600 MB free the result is 300 MB. When statvfs fails the cap is skipped. The floor of one
// chunk comes last, so it holds even on a nearly full disk.
int64_t FFCacheSettings::effectiveSizeLimit(const std::filesystem::path& folder, std::optional<int64_t> given) {
    int64_t limit = given ? std::max<int64_t>(*given, chunkSize) : sizeLimit();
    struct statvfs info{};
    if (::statvfs(folder.c_str(), &info) == 0) {
        const auto freeBytes = int64_t(info.f_bavail) * int64_t(info.f_frsize);
        limit = std::min(limit, freeBytes / 2);
    }
    return std::max<int64_t>(limit, chunkSize);
}

// ---- Folder

std::filesystem::path FFCacheFolder::root() {
    return platform::FileManager::defaultManager().directory(platform::SearchPathDirectory::applicationSupport) /
           "Tavren" / "cache";
}

// Random version 4 UUID in upper-case hex, the form that isUUID accepts. The generator is shared
// between threads, hence the lock.
std::string FFCacheFolder::makeUUID() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t high, low;
    {
        std::lock_guard<std::mutex> guard(mutex);
        high = generator();
        low = generator();
    }
    // Replaces the first digit of the third group with 4, so ABCD becomes 4BCD. The next line
    // forces the top two bits of `low` to binary 10, which makes the first digit of the fourth
    // group 8, 9, A or B: an F there becomes B.
    high = (high & ~uint64_t(0xF000)) | 0x4000;  // version 4
    low = (low & ~(uint64_t(0xC) << 60)) | (uint64_t(0x8) << 60);
    // 36 characters and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

// Decides which names the sweep may delete, so it is strict: 36 characters, dashes at 8, 13, 18
// and 23, and upper-case hex elsewhere. Lower-case digits are refused, so a change to the format
// in makeUUID has to be matched here.
bool FFCacheFolder::isUUID(const std::string& name) {
    if (name.size() != 36) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

namespace {
// Entries of a folder opened without following links.
std::vector<std::string> entriesOf(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the directory stream gets a copy and the
    // caller's stays open.
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);  // the copy shares its position with the original
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// Deletes regular files with UUID names and leaves links, folders and other names alone.
void unlinkUUIDFiles(int folder) {
    for (const auto& name : entriesOf(folder)) {
        if (!FFCacheFolder::isUUID(name)) continue;
        struct stat info{};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(folder, name.c_str(), 0);
    }
}
}  // namespace

// Removes what earlier processes left behind: loose UUID files in the root, and UUID folders whose
// lock nobody holds. Folders are opened relative to rootFd and without following links, so the
// work stays inside the root.
void FFCacheFolder::sweep(const std::filesystem::path& root, const std::filesystem::path& keep) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) return;
    unlinkUUIDFiles(rootFd);
    for (const auto& name : entriesOf(rootFd)) {
        // Skips `keep`, this process's own folder, and names such as "new-<uuid>" that belong to
        // folders still being made.
        if (!isUUID(name) || name == keep.filename().string()) continue;
        struct stat info{};
        if (::fstatat(rootFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
        const int folder = ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        // A folder whose lock someone holds belongs to a running player.
        const int lock = ::openat(folder, lockFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        bool stale = true;
        // Taking the lock without waiting tells whether the owner is alive, since the system drops
        // a flock when its process ends. A folder with no lock file at all also counts as stale.
        // The errno tested below is the one from openat, so no other call may come between them.
        if (lock >= 0) {
            stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        } else if (errno != ENOENT) {
            stale = false;  // a lock we cannot open (a link, no permission): leave the folder alone
        }
        if (stale) {
            unlinkUUIDFiles(folder);
            ::unlinkat(folder, lockFileName, 0);
            ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);  // fails, harmlessly, when anything else is left
        }
        // Closed after the removal, so the lock taken above is held for as long as the folder is
        // being emptied.
        if (lock >= 0) ::close(lock);
        ::close(folder);
    }
    ::close(rootFd);
}

// Gives this process one folder, made on first use and shared by its caches. If it has disappeared
// since, a new one is made and locked, and the descriptor of the old lock is closed.
std::optional<std::filesystem::path> FFCacheFolder::processFolder() {
    static std::mutex mutex;
    static std::optional<std::filesystem::path> folder;
    static int lockFd = -1;  // held for the life of the process
    std::lock_guard<std::mutex> guard(mutex);
    if (folder && std::filesystem::is_directory(*folder)) return folder;
    const auto base = root();
    std::error_code error;
    std::filesystem::create_directories(base, error);
    struct stat info{};
    // The error from create_directories is ignored because this test decides. lstat does not
    // follow links, so a root that is itself a link is refused.
    if (::lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    auto made = makeLockedFolder(base);
    if (!made) return std::nullopt;
    if (lockFd >= 0) ::close(lockFd);
    lockFd = made->second;
    folder = made->first;
    // Runs after this process's folder is made and locked, and is told to leave that one alone.
    sweep(base, made->first);
    return folder;
}

// Returns the folder and the open descriptor of its lock. The caller owns the descriptor, and
// closing it gives up the folder to any later sweep.
std::optional<std::pair<std::filesystem::path, int>> FFCacheFolder::makeLockedFolder(const std::filesystem::path& root) {
    const std::string uuid = makeUUID();
    // Made and locked as "new-<uuid>" (no sweep takes a name that is not a UUID), then given its UUID name.
    const auto building = root / ("new-" + uuid), mine = root / uuid;
    if (::mkdir(building.c_str(), 0700) != 0) return std::nullopt;
    const int lock = ::open((building / lockFileName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The rename comes last, so the folder first appears under a UUID name when it is already
    // locked. The lock belongs to the open file and not to its path, so it survives the rename. A
    // failure at any of the three steps removes what was made.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0 || ::rename(building.c_str(), mine.c_str()) != 0) {
        if (lock >= 0) ::close(lock);
        ::unlink((building / lockFileName).c_str());
        ::rmdir(building.c_str());
        return std::nullopt;
    }
    return std::make_pair(mine, lock);
}

// ---- FFmpeg source

FFCacheInternal_FFmpeg::FFCacheInternal_FFmpeg(const platform::URL& url, const MediaOptions* userInfo) : url_(url) {
    // Copied, because connect() reads the options again at each reconnect, long after the caller's
    // pointer may have gone.
    if (userInfo) userInfo_ = *userInfo;
    interrupt_.external = cancellationOf(userInfo);
}

FFCacheInternal_FFmpeg::~FFCacheInternal_FFmpeg() {
    // Set before taking the mutex. A read in progress holds that mutex, and the flag is what makes
    // its FFmpeg call give up.
    interrupt_.cancelled.store(true);
    std::lock_guard<std::mutex> guard(mutex_);
    close();
}

// The next read finds io_ null and reconnects at the offset it needs. Callers hold mutex_.
void FFCacheInternal_FFmpeg::close() {
    if (io_) avio_closep(&io_);
    position_ = 0;
}

// Opens a new connection positioned at `offset`; the caller holds mutex_. On success io_ is set
// and position_ equals `offset`. On failure io_ is null, and wrongPart_ tells whether the server
// answered with a different part of the file.
bool FFCacheInternal_FFmpeg::connect(int64_t offset) {
    close();
    const auto path = FFFormatContext::openPath(url_);
    if (!path) return false;
    overWeb_ = path->rfind("http", 0) == 0;
    AVDictionary* options = nullptr;
    // FFmpeg takes these times in microseconds, so 15 seconds is passed as 15000000.
    av_dict_set_int(&options, "rw_timeout", int64_t(FFNetworkTimeouts::io() * 1e6), 0);
    av_dict_set_int(&options, "timeout", int64_t(FFNetworkTimeouts::connect() * 1e6), 0);
    const MediaOptions* userInfo = userInfo_ ? &*userInfo_ : nullptr;
    if (userInfo) {
        if (auto it = userInfo->find(FFFormatContext::protocolWhitelistKey); it != userInfo->end()) {
            const auto* list = std::any_cast<std::vector<std::string>>(&it->second);
            std::string joined;
            if (list)
                for (const auto& name : *list)
                    if (!name.empty() && name.find(',') == std::string::npos) joined += (joined.empty() ? "" : ",") + name;
            // Names that are empty or contain a comma were dropped above, as the comma separates
            // entries. If nothing is left, "none" is passed, so an empty list does not turn into
            // no restriction.
            av_dict_set(&options, "protocol_whitelist", joined.empty() ? "none" : joined.c_str(), 0);
        }
        if (auto it = userInfo->find("http_headers"); it != userInfo->end())
            if (const auto* headers = std::any_cast<std::map<std::string, std::string>>(&it->second)) {
                const std::string joined = makeHTTPHeaderOption(*headers);
                if (!joined.empty()) av_dict_set(&options, "headers", joined.c_str(), 0);
                // Credentials go to their own server only: no redirect takes them elsewhere.
                for (const auto& [name, value] : *headers)
                    if (strcasecmp(name.c_str(), "Authorization") == 0) av_dict_set(&options, "max_redirects", "0", 0);
            }
    }
    // A saved server's account logs in, never an anonymous login first (which a server may take, serving its
    // anonymous root's file of that name).
    if (url_.scheme() == NetworkServers::scheme())
        if (auto servers = NetworkServers::shared())
            if (auto client = servers->serverClient(url_))
                if (auto credentials = client->userpassword(url_)) {
                    if (credentials->first) av_dict_set(&options, "ftp-user", credentials->first->c_str(), 0);
                    if (credentials->second) av_dict_set(&options, "ftp-password", credentials->second->c_str(), 0);
                }
    if (offset > 0) av_dict_set_int(&options, "offset", offset, 0);
    // FFmpeg keeps this pointer to interrupt_ for the life of the connection, so io_ has to be
    // closed before this object goes, as the destructor does.
    const AVIOInterruptCB callback{&FFFormatContext::Interrupt::callback, &interrupt_};
    // The allowance covers connecting and the first answer together, and is lifted once the open
    // returns.
    interrupt_.arm(FFNetworkTimeouts::connect() + FFNetworkTimeouts::io());
    const int result = avio_open2(&io_, path->c_str(), AVIO_FLAG_READ, &callback, &options);
    interrupt_.disarm();
    // avio_open2 leaves the options that nothing used in the dictionary, so it is freed on success
    // and on failure.
    av_dict_free(&options);
    if (result < 0 || !io_) {
        // FFmpeg's web reader refuses a part that begins elsewhere than it asked (the server's Content-Range names
        // another start) with this code, which nothing else of that reader gives.
        if (offset > 0 && result == AVERROR(EPERM) && overWeb_) wrongPart_ = true;
        io_ = nullptr;
        return false;
    }
    position_ = 0;
    if (offset > 0) {
        // Protocols that take no start offset are moved there.
        if (avio_seek(io_, offset, SEEK_SET) < 0) {
            close();
            return false;
        }
        position_ = offset;
        if (!protocolAgrees()) {
            wrongPart_ = true;
            close();
            return false;
        }
    }
    return true;
}

// Makes the fault permanent for this source: nothing in this class clears wrongPart_, so later
// reads that need the network return the same error without asking again.
int FFCacheInternal_FFmpeg::wrongPart() {
    wrongPart_ = true;
    FFFormatContext::noteReadFault(FFFormatContext::wrongPartError);
    return FFFormatContext::wrongPartError;
}

// Compares the position the protocol reports with the one FFmpeg's buffer layer assumes. The
// search flag reaches into the protocol's own options. A protocol without an "offset" option
// cannot be checked and counts as agreeing.
bool FFCacheInternal_FFmpeg::protocolAgrees() const {
    int64_t at = 0;
    if (!io_ || av_opt_get_int(io_, "offset", AV_OPT_SEARCH_CHILDREN, &at) < 0) return true;
    return at == io_->pos;
}

// Needs a known, positive size, so a stream of unknown length fails here. The connection stays
// open and serves the first read at offset 0.
bool FFCacheInternal_FFmpeg::open() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!connect(0)) return false;
    fileSize_ = avio_size(io_);
    return fileSize_ > 0;
}

// Returns as soon as some bytes are there, at most `size`. It tries up to four times: a dropped
// connection is made again at `offset`, while cancellation, a stall or a wrong part ends the read
// at once.
int FFCacheInternal_FFmpeg::read(uint8_t* buffer, int64_t offset, int size) {
    if (size <= 0 || offset < 0) return AVERROR(EINVAL);
    std::lock_guard<std::mutex> guard(mutex_);
    if (fileSize_ >= 0 && offset >= fileSize_) return AVERROR_EOF;
    int last = AVERROR(EIO);
    // A connection dropped before the end is made again at the offset, a few times in a row.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (interrupt_.shouldStop() && interrupt_.deadline.load() == 0) return AVERROR_EXIT;
        if (wrongPart_) return wrongPart();  // asking again brings the same wrong part
        if (!io_ && !connect(offset)) {
            if (wrongPart_) return wrongPart();
            last = interrupt_.shouldStop() ? AVERROR_EXIT : AVERROR(EIO);
            if (last == AVERROR_EXIT) return last;
            continue;
        }
        // Sequential reads find position_ already equal to `offset` and skip the seek. A failed
        // seek closes the connection, and the next round reconnects straight at the offset.
        if (position_ != offset) {
            if (const int64_t sought = avio_seek(io_, offset, SEEK_SET); sought < 0) {
                close();
                if (sought == AVERROR(EPERM) && overWeb_) return wrongPart();
                continue;
            }
            position_ = offset;
            if (!protocolAgrees()) {
                close();
                return wrongPart();
            }
        }
        interrupt_.arm(FFNetworkTimeouts::io());
        const int count = avio_read_partial(io_, buffer, size);
        // Asked before disarm(), which ends the timed period that a stall is judged by.
        const bool stopped = interrupt_.shouldStop();
        interrupt_.disarm();
        if (count > 0) {
            position_ += count;
            return count;
        }
        // Tested before the time-out, because shouldStop covers both and a cancelled read must not
        // be reported as a stalled one.
        if (interrupt_.cancelled.load() || (interrupt_.external && interrupt_.external->isCancelled()))
            return AVERROR_EXIT;
        if (stopped || count == AVERROR(ETIMEDOUT)) {
            close();
            return AVERROR(ETIMEDOUT);  // the peer stalled: no retry, the error ends playback
        }
        // The size check at the top placed `offset` before the end of the file, so a zero here is
        // an early end. It is tried again like an error, and becomes the result if every attempt
        // ends so.
        last = count == 0 ? AVERROR_EOF : count;
        close();
    }
    return last;
}

// ---- Cache

struct FFCache::Segment {
    // One cached run of the file, stored in its own disk file. Removing it unlinks the path, but
    // the descriptor stays open until the last shared_ptr goes, so a reader still using an evicted
    // segment can finish.
    int64_t start = 0;
    int64_t size = 0;  // guarded by the cache's mutex; bytes below it never change
    int fd = -1;
    std::filesystem::path path;
    bool removed = false;
    int64_t end() const { return start + size; }
    void remove() {
        // `removed` keeps the destructor from unlinking a second time after an eviction.
        if (!removed) ::unlink(path.c_str());
        removed = true;
    }
    ~Segment() {
        remove();
        if (fd >= 0) ::close(fd);
    }
};

// Returns null when the folder cannot be made, or when the source does not open with a positive
// size. Reading starts later, with start(), so the caller can finish its setup first.
std::shared_ptr<FFCache> FFCache::make(const platform::URL& url, const MediaOptions* userInfo,
                                       std::unique_ptr<FFCacheInternal> source, Options options) {
    const auto folder = FFCacheFolder::processFolder();
    if (!folder) return nullptr;
    if (!source) source = std::make_unique<FFCacheInternal_FFmpeg>(url, userInfo);
    if (!source->open() || source->assetFileSize() <= 0) return nullptr;
    std::shared_ptr<FFCache> cache(new FFCache());
    cache->source_ = std::move(source);
    cache->folder_ = *folder;
    cache->fileSize_ = cache->source_->assetFileSize();
    // The chunk is kept between 4096 bytes and the standard size. A limit in `options` wins over
    // the user's and the global one and is not reduced for free disk space, but it is raised to
    // two chunks if smaller.
    cache->chunk_ = std::clamp<int64_t>(options.chunkSize, 4096, FFCacheSettings::chunkSize);
    cache->sizeLimit_ = std::max<int64_t>(options.sizeLimit.value_or(FFCacheSettings::effectiveSizeLimit(*folder, sizeLimitOf(userInfo))),
                                          2 * cache->chunk_);
    // Segments of at most a quarter of the limit, so that a long sequential run can give up its oldest part.
    cache->segmentCap_ = std::max<int64_t>(cache->sizeLimit_ / 4, cache->chunk_);
    // Held here as well as in the source, so that a reader waiting for the filler also notices the
    // cancellation.
    cache->cancellation_ = cancellationOf(userInfo);
    return cache;
}

// The filler uses this object's members, so it is told to quit and joined before anything is
// released. Clearing the segments then deletes their files.
FFCache::~FFCache() {
    quit();
    if (filler_.joinable()) filler_.join();
    std::lock_guard<std::mutex> guard(mutex_);
    segments_.clear();
}

// Begins read-ahead at the current read position. A second call, or one after quit(), does
// nothing. Until this is called, misses go directly to the source.
void FFCache::start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (started_ || quit_) return;
    started_ = true;
    filling_ = true;
    fillOffset_ = offset_;
    filler_ = std::thread([this] { fillerRun(); });
}

// Final: nothing here sets quit_ back. The source is cancelled outside the mutex so that a read
// blocked in it can return, and the notification wakes a waiting reader and the filler.
void FFCache::quit() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
    }
    source_->cancel();
    changed_.notify_all();
}

// While set, the filler pauses, misses go straight to the source, and stored bytes are not
// reported to the handler. Segments already on disk still answer reads.
void FFCache::setIgnoreCache(bool ignore) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ignoreCache_ = ignore;
    }
    changed_.notify_all();
}

bool FFCache::ignoresCache() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ignoreCache_;
}

void FFCache::stopReadAhead() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A source read already under way cannot be recalled. The new generation makes the filler
        // keep its bytes but ignore its outcome, so it neither moves fillOffset_ nor switches
        // filling back on.
        ++fillGeneration_;
        filling_ = false;
        scheduledFill_.reset();
    }
    changed_.notify_all();
}

// Asks the filler to start again from the read position after `delay` seconds; a negative delay
// counts as zero. A later call replaces the time set before, and stopReadAhead() drops it.
void FFCache::scheduleReadAhead(double delay) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        scheduledFill_ = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(std::max(delay, 0.0)));
    }
    changed_.notify_all();
}

std::optional<int64_t> FFCache::fillPosition() const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!filling_ || ignoreCache_ || quit_) return std::nullopt;
    return fillOffset_;
}

// read() calls this with mutex_ held, so quit_ is not changed by quit() during the test.
bool FFCache::stopped() const { return quit_ || (cancellation_ && cancellation_->isCancelled()); }

int64_t FFCache::offset() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return offset_;
}

// Moves the read position and touches neither the network nor the filler; the next read decides
// whether the filler has to follow. AVSEEK_SIZE asks for the size and leaves the position alone.
// Seeking exactly to the end is allowed, and the read after it returns AVERROR_EOF.
int64_t FFCache::seek(int64_t offset, int whence) {
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return fileSize_;
        case SEEK_CUR: target = offset_ + offset; break;
        case SEEK_END: target = fileSize_ + offset; break;
        case SEEK_SET: target = offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    if (target > fileSize_) return AVERROR_HTTP_OTHER_4XX;
    offset_ = target;
    changed_.notify_all();  // read-ahead held at the old position may go on
    return target;
}

// Needs mutex_ held, and segments sorted by start without overlap. Then only the last one starting
// at or before `offset` can hold it. With [0,100) and [200,300), offset 250 gives the second;
// offset 150 lands on the first, which ends too early, so the result is null.
std::shared_ptr<FFCache::Segment> FFCache::segmentHolding(int64_t offset) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                               [](int64_t value, const std::shared_ptr<Segment>& s) { return value < s->start; });
    if (it == segments_.begin()) return nullptr;
    const auto& segment = *std::prev(it);
    return offset < segment->end() ? segment : nullptr;
}

// Caller holds mutex_. The new generation detaches whatever source read the filler is still in, so
// its result cannot overwrite the offset set here.
void FFCache::restartFillerLocked(int64_t offset) {
    ++fillGeneration_;
    fillOffset_ = offset;
    filling_ = true;
    changed_.notify_all();
}

// Called without mutex_. The lock is taken to read the size and dropped before the disk read,
// which is possible because bytes below the size are not rewritten. A read stops at the segment's
// end, even when the next segment continues there.
int FFCache::readSegment(const std::shared_ptr<Segment>& segment, uint8_t* buffer, int64_t offset, int size) {
    int64_t available;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        available = segment->end() - offset;
    }
    const auto count = std::min<int64_t>(size, available);
    if (count <= 0) return AVERROR_EOF;
    const ssize_t result = ::pread(segment->fd, buffer, size_t(count), offset - segment->start);
    return result < 0 ? AVERROR(errno) : int(result);
}

// Looks without side effects: the read position stays, the network is not asked, and both a miss
// and a disk error give 0.
int FFCache::readCached(uint8_t* buffer, int64_t offset, int size) {
    std::shared_ptr<Segment> segment;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        segment = segmentHolding(offset);
    }
    return segment && size > 0 ? std::max(readSegment(segment, buffer, offset, size), 0) : 0;
}

// Reads at offset_ and moves it on by the count. A cached segment answers first, otherwise the
// filler is awaited, and the source is read directly as the last resort. Short counts are normal.
int FFCache::read(uint8_t* buffer, int size) {
    if (size <= 0) return AVERROR(EINVAL);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped()) return AVERROR_EXIT;
    const int64_t position = offset_;
    if (position >= fileSize_) return AVERROR_EOF;
    auto segment = segmentHolding(position);
    if (!segment && started_ && !ignoreCache_) {
        // A miss: the filler goes there unless it is about to reach it, and the reader waits for its bytes (or
        // for its failure, or for the time-out after which the source is read directly).
        const bool nearby = filling_ && fillOffset_ <= position && position - fillOffset_ < 2 * chunk_;
        // With a 1 MB chunk and the filler at 10 MB, a miss at 11 MB waits for it, while one at 12
        // MB or at 9 MB sends it there.
        if (!nearby) restartFillerLocked(position);
        // Taken after the possible restart, so an error left by an earlier run does not end the
        // wait below.
        const uint64_t generation = fillGeneration_;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(FFNetworkTimeouts::io());
        while (!stopped() && !(segment = segmentHolding(position)) &&
               !(fillError_ && fillError_->first == generation) && std::chrono::steady_clock::now() < deadline)
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        // The wait wakes at least every 50 ms because an outside cancellation does not signal
        // changed_; quit() and store() do.
        if (stopped()) return AVERROR_EXIT;
    }
    if (segment) {
        // The disk read runs unlocked so that the filler can go on storing. The shared_ptr keeps
        // the segment's file open should it be evicted meanwhile.
        lock.unlock();
        const int count = readSegment(segment, buffer, position, size);
        lock.lock();
        // A seek during the unlocked read has already set a new position, which must not be moved
        // by this count.
        if (count > 0 && offset_ == position) offset_ += count;
        changed_.notify_all();
        return count;
    }
    // Reached when the filler is not started, is held by ignoreCache_, failed, or took too long.
    // The lock has to be released first, since store() takes it.
    lock.unlock();
    const int count = source_->read(buffer, position, size);
    if (count > 0) {
        store(buffer, position, count);
        lock.lock();
        if (offset_ == position) offset_ += count;
    }
    return count;
}

// The filler thread's loop. It holds mutex_ except while it waits or reads from the source, and
// checks its whole state afresh on each round, as anything may have changed during the unlocked
// parts.
void FFCache::fillerRun() {
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk_));
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        if (quit_) break;
        if (scheduledFill_ && std::chrono::steady_clock::now() >= *scheduledFill_) {
            // A seek's restart: from the first byte at or after the read position that is not cached.
            scheduledFill_.reset();
            int64_t position = offset_;
            while (auto held = segmentHolding(position)) position = held->end();
            // restartFillerLocked also switches filling on again after stopReadAhead(). If
            // everything from the read position to the end is cached, nothing is restarted.
            if (position < fileSize_) restartFillerLocked(position);
            continue;
        }
        // Read-ahead holds half the limit ahead of the reader, so the other half keeps what was played; it holds
        // too while a seek prepares.
        const bool ready = filling_ && !ignoreCache_ && fillOffset_ < fileSize_ && fillOffset_ - offset_ < sizeLimit_ / 2;
        // With a 400 MB limit and the reader at 100 MB, the filler stops at 300 MB and goes on
        // when a read or seek moves offset_. It sleeps on changed_, so code that alters one of
        // these conditions has to notify.
        if (!ready) {
            if (scheduledFill_) changed_.wait_until(lock, *scheduledFill_);
            else changed_.wait(lock);
            continue;
        }
        const int64_t position = fillOffset_;
        const uint64_t generation = fillGeneration_;
        if (auto held = segmentHolding(position)) {
            fillOffset_ = held->end();  // cached already: move on without the network
            continue;
        }
        int64_t want = chunk_;
        auto next = std::upper_bound(segments_.begin(), segments_.end(), position,
                                     [](int64_t value, const std::shared_ptr<Segment>& s) { return value < s->start; });
        // Stops at the next cached segment so its bytes are not fetched twice. `position` is not
        // cached at this point, so at least one byte is still wanted.
        if (next != segments_.end()) want = std::min(want, (*next)->start - position);
        lock.unlock();
        const int count = source_->read(buffer.data(), position, int(want));
        if (count > 0) store(buffer.data(), position, count);
        lock.lock();
        // A restart or stop happened during the read. The bytes are stored all the same, but
        // fillOffset_ and the error now belong to the newer run.
        if (generation != fillGeneration_) continue;
        if (count > 0) {
            fillOffset_ = position + count;
        } else {
            filling_ = false;
            // Tagged with the generation so that the reader waiting for this run stops waiting and
            // tries the source itself.
            if (count < 0 && count != AVERROR_EOF) fillError_ = std::make_pair(generation, count);
            changed_.notify_all();
        }
    }
}

// Writes the parts of the data not yet cached. With [150,200) cached, storing 300 bytes at 100
// writes [100,150) to a new segment, skips to 200 and extends the old segment to 400. Whatever
// cannot be kept is dropped without an error, since the caller already has the bytes.
void FFCache::store(const uint8_t* data, int64_t offset, int64_t size) {
    std::function<void(int64_t, int64_t)> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        int64_t position = offset;
        const int64_t end = offset + size;
        while (position < end && !quit_) {
            if (auto held = segmentHolding(position)) {
                position = held->end();
                continue;
            }
            auto nextIt = std::upper_bound(segments_.begin(), segments_.end(), position,
                                           [](int64_t value, const std::shared_ptr<Segment>& s) { return value < s->start; });
            const int64_t limit = nextIt == segments_.end() ? end : std::min(end, (*nextIt)->start);
            // The segment this continues, when it has room.
            std::shared_ptr<Segment> segment;
            if (nextIt != segments_.begin()) {
                const auto& previous = *std::prev(nextIt);
                if (previous->end() == position && previous->size < segmentCap_) segment = previous;
            }
            int64_t length = std::min(limit - position, segment ? segmentCap_ - segment->size : segmentCap_);
            // Room under the limit: segments farthest from the read position go first.
            while (cached_ + length > sizeLimit_) {
                std::shared_ptr<Segment> farthest;
                int64_t farthestDistance = -1;
                for (const auto& candidate : segments_) {
                    // The segment being extended is exempt from eviction. With the reader at 1000,
                    // a segment [0,400) is at distance 601 and one starting at 1500 at 500, so the
                    // first goes. The segment under the reader has distance 0 and goes after the
                    // others.
                    if (candidate == segment) continue;
                    int64_t distance = 0;
                    if (offset_ < candidate->start) distance = candidate->start - offset_;
                    else if (offset_ >= candidate->end()) distance = offset_ - candidate->end() + 1;
                    if (distance > farthestDistance) {
                        farthestDistance = distance;
                        farthest = candidate;
                    }
                }
                if (!farthest) break;
                cached_ -= farthest->size;
                farthest->remove();
                segments_.erase(std::find(segments_.begin(), segments_.end(), farthest));
            }
            // If there was nothing left to evict, the write is cut to the room that remains.
            length = std::min(length, sizeLimit_ - cached_);
            if (length <= 0) break;
            if (!segment) {
                segment = std::make_shared<Segment>();
                segment->start = position;
                segment->path = folder_ / FFCacheFolder::makeUUID();
                segment->fd = ::open(segment->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (segment->fd < 0) {
                    // Keeps the destructor from unlinking a path that this segment did not create.
                    segment->removed = true;
                    break;  // not cached; the next store tries again
                }
                // The place is searched again because the evictions above may have changed the
                // list since nextIt was found.
                segments_.insert(std::upper_bound(segments_.begin(), segments_.end(), segment,
                                                  [](const auto& a, const auto& b) { return a->start < b->start; }),
                                 segment);
            }
            int64_t written = 0;
            while (written < length) {
                const ssize_t result = ::pwrite(segment->fd, data + (position - offset) + written,
                                                size_t(length - written), segment->size + written);
                if (result <= 0) break;
                written += result;
            }
            segment->size += written;
            cached_ += written;
            position += written;
            // Nothing could be written to a new segment. It is taken out so that the list holds no
            // empty segments.
            if (segment->size == 0) {
                segments_.erase(std::find(segments_.begin(), segments_.end(), segment));
                break;
            }
            if (written < length) break;  // the disk is full or failing: what is written stays
        }
        // While a seek prepares, bytes are kept but the loaded ranges are left as they are.
        if (!ignoreCache_) handler = storeHandler_;
    }
    // The handler runs after the mutex is released, because it comes back for loadedByteRanges(),
    // which takes the same mutex.
    changed_.notify_all();
    if (handler) handler(offset, size);
}

std::vector<std::pair<int64_t, int64_t>> FFCache::loadedByteRanges() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // Joins segments that touch, since the size cap splits long runs: [0,100), [100,200) and
    // [300,400) come out as 0 to 200 and 300 to 400.
    for (const auto& segment : segments_) {
        if (!ranges.empty() && ranges.back().second == segment->start)
            ranges.back().second = segment->end();
        else
            ranges.emplace_back(segment->start, segment->end());
    }
    return ranges;
}

int64_t FFCache::cachedBytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return cached_;
}

// store() calls a copy of the handler, so a call already under way can still arrive after the
// handler has been replaced or cleared.
void FFCache::setStoreHandler(std::function<void(int64_t, int64_t)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    storeHandler_ = std::move(handler);
}

// ---- Loaded time ranges

FFCacheRange::FFCacheRange(int64_t fileSize, double duration)
    : fileSize_(std::max<int64_t>(fileSize, 0)), duration_(std::isfinite(duration) ? std::max(duration, 0.0) : 0) {
    // The table starts with the two ends of the file, which gives a straight line between them
    // until key frames refine it. A duration that is negative or not finite counts as 0.
    entries_.emplace(0, 0.0);
    entries_.emplace(fileSize_, duration_);
}

void FFCacheRange::trackKeyFrame(int64_t position, double seconds, const std::vector<std::pair<int64_t, int64_t>>& bytes) {
    if (position < 0 || position > fileSize_ || !std::isfinite(seconds)) return;
    const double t = std::clamp(seconds, 0.0, duration_);
    // Computed before the lock is taken, because timeRanges() takes mutex_ itself through
    // timeAt().
    const auto ranges = timeRanges(bytes);
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& range : ranges) {
        const double start = range.start.seconds, end = start + range.duration.seconds;
        if (!(start <= t && t < end)) continue;
        // Inside a cached range: one entry per 10-second window, none while the estimate is close enough.
        if (int64_t(prevReadTime_) / 10 == int64_t(t) / 10) return;
        // With the last entry at 12 s, a key frame at 17 s falls in the same window and is
        // skipped. One at 21 s is in a new window, but is skipped too if the estimate is 23.9 s,
        // as both lie between 20 and 25. An estimate of 26 s would add the entry.
        if (int64_t(estimate(position)) / 5 == int64_t(t) / 5) return;
        break;
    }
    entries_.emplace(position, t);  // an entry at this offset stays as it is
    prevReadTime_ = t;
}

double FFCacheRange::timeAt(int64_t byteOffset) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return estimate(byteOffset);
}

size_t FFCacheRange::entryCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.size();
}

// Time for a byte offset, with mutex_ held. An exact entry gives its own time; otherwise the time
// is worked out from the neighbouring entries. Between the first two entries there is no earlier
// slope, so a straight line is used.
double FFCacheRange::estimate(int64_t x) const {
    if (entries_.empty()) return 0;
    auto above = entries_.lower_bound(x);
    if (above != entries_.end() && above->first == x) return above->second;
    if (above == entries_.end()) return std::prev(above)->second;  // past the last entry: its time
    if (above == entries_.begin()) return above->second;           // before the first
    const auto below = std::prev(above);
    const double ax = double(above->first), at = above->second;
    const double bx = double(below->first), bt = below->second;
    if (below == entries_.begin()) return bt + (at - bt) * (double(x) - bx) / (ax - bx);
    const auto before = std::prev(below);
    const double px = double(before->first), pt = before->second;
    const double s1 = (at - bt) / (ax - bx);  // slope after the entry below
    const double s0 = (bt - pt) / (bx - px);  // slope before it
    // Mixes the two slopes, with more weight on s1 as x nears the entry above. With entries (0, 0
    // s), (100, 10 s) and (200, 30 s), x = 150 gives s1 = 0.2, s0 = 0.1 and a slope of 0.175, so
    // the result is 18.75 s.
    const double slope = (s1 * (double(x) - px) + s0 * (ax - double(x))) / ((double(x) - px) + (ax - double(x)));
    // A steep earlier slope can overshoot: with (0, 0 s), (100, 30 s), (200, 31 s) and x = 150 the
    // sum is about 34.1 s, and is held at 31 s.
    return std::min(bt + (double(x) - bx) * slope, at);
}

// Thins the reports to about one for each new second of estimated time: after 12.3 s a write at
// 12.9 s is silent and one at 13.1 s reports. A write that reaches the end of the file reports
// regardless, so the last range is not left short.
bool FFCacheRange::shouldReportWrite(int64_t offset, int64_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    const double t = estimate(offset);
    const bool reachesEnd = offset + size >= fileSize_;
    if (int64_t(prevAppendTime_) == int64_t(t) && !reachesEnd) return false;
    prevAppendTime_ = t;
    return true;
}

std::vector<TimeRange> FFCacheRange::timeRanges(const std::vector<std::pair<int64_t, int64_t>>& bytes) const {
    std::vector<TimeRange> ranges;
    for (const auto& [start, end] : bytes) {
        const double from = timeAt(start);
        // A range reaching the end of the file ends at the full duration, whatever the table says.
        // Ranges that come out empty are left out.
        const double to = end >= fileSize_ ? std::max(duration_, 0.0) : timeAt(end);
        if (to > from) ranges.emplace_back(Time(from), Time(to - from));
    }
    return ranges;
}

// ---- Format context through the cache

struct FFCacheFormatContext::Reporter {
    std::weak_ptr<FFCache> cache;
    std::unique_ptr<FFCacheRange> range;
    std::mutex mutex;
    std::function<void(const std::vector<TimeRange>&)> handler;
    // Works out the ranges and passes them to the handler on the calling thread. The handler is
    // copied under the lock and called outside it, so it may itself replace the handler.
    void report() {
        auto strong = cache.lock();
        if (!strong || !range) return;
        const auto ranges = range->timeRanges(strong->loadedByteRanges());
        std::function<void(const std::vector<TimeRange>&)> copy;
        {
            std::lock_guard<std::mutex> guard(mutex);
            copy = handler;
        }
        if (copy) copy(ranges);
    }
};

// Opens the movie through a new cache. Returns null when the cache or the format cannot be opened,
// or when the result is something not cached here: a segmented stream or a duration under one
// second.
std::shared_ptr<FFCacheFormatContext> FFCacheFormatContext::make(const platform::URL& url, const MediaOptions* userInfo,
                                                                 std::unique_ptr<FFCacheInternal> source,
                                                                 FFCache::Options options) {
    // Playlists of segmented streams are never cached.
    const std::string path = url.path();
    if (path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 5, ".m3u8") == 0) return nullptr;
    auto cache = FFCache::make(url, userInfo, std::move(source), options);
    if (!cache) return nullptr;
    std::weak_ptr<FFCache> weak = cache;
    // The callbacks hold the cache weakly, so the I/O context does not keep it alive. Once the
    // cache has gone they return AVERROR_EXIT.
    auto io = FFIOContext::make(
        [weak](uint8_t* buffer, int32_t maximum) -> int32_t {
            auto strong = weak.lock();
            return strong ? strong->read(buffer, maximum) : AVERROR_EXIT;
        },
        [weak](int64_t offset, int32_t whence) -> int64_t {
            auto strong = weak.lock();
            return strong ? strong->seek(offset, whence) : AVERROR_EXIT;
        },
        FFCacheSettings::chunkSize);
    if (!io) return nullptr;
    // Started before the format is opened, so the reads that probe the file already go through the
    // filler.
    cache->start();
    auto formatContext = FFFormatContext::make(options.probeName.value_or(url), userInfo, io);
    if (!formatContext) return nullptr;
    AVFormatContext* context = formatContext->avFormatContext();
    const std::string formatName = context->iformat && context->iformat->name ? context->iformat->name : "";
    if (formatContext->duration() < 1 || formatName.find("hls") != std::string::npos ||
        formatName.find("applehttp") != std::string::npos)
        return nullptr;
    std::shared_ptr<FFCacheFormatContext> owner(new FFCacheFormatContext());
    owner->cache_ = cache;
    owner->formatContext_ = std::move(formatContext);
    owner->reporter_ = std::make_shared<Reporter>();
    owner->reporter_->cache = cache;
    // Made only now because the table needs the duration, which is known once the format is open.
    owner->reporter_->range = std::make_unique<FFCacheRange>(cache->fileSize(), owner->formatContext_->duration());
    std::weak_ptr<Reporter> reporter = owner->reporter_;
    // The cache holds the reporter weakly and the reporter holds the cache weakly, so neither
    // keeps the other alive. A late call after teardown finds nothing and returns.
    cache->setStoreHandler([reporter](int64_t offset, int64_t size) {
        auto strong = reporter.lock();
        if (strong && strong->range->shouldReportWrite(offset, size)) strong->report();
    });
    return owner;
}

FFCacheFormatContext::~FFCacheFormatContext() {
    if (cache_) {
        // The handler goes first so that no new report starts, then quit() ends pending reads, and
        // then the format context is released while cache_ still exists.
        cache_->setStoreHandler(nullptr);
        cache_->quit();
    }
    formatContext_.reset();
}

void FFCacheFormatContext::cancel() {
    // Ending the cache first releases a demuxer blocked in a cache read. This is final, as quit()
    // cannot be undone.
    cache_->quit();
    formatContext_->cancel();
}

void FFCacheFormatContext::setLoadedRangeHandler(std::function<void(const std::vector<TimeRange>&)> handler) {
    {
        std::lock_guard<std::mutex> guard(reporter_->mutex);
        reporter_->handler = std::move(handler);
    }
    // Reports at once, so a new handler learns of the ranges cached before it was set.
    reporter_->report();
}

std::vector<TimeRange> FFCacheFormatContext::loadedRanges() const {
    return reporter_->range->timeRanges(cache_->loadedByteRanges());
}

// Passes frames through unchanged. Key frames of the main stream also feed the byte-to-time table,
// provided the packet has a file position and a timestamp.
std::shared_ptr<FFFrame> FFCacheFormatContext::readFrame(FFReadStatus& status) {
    auto frame = formatContext_->readFrame(status);
    const int main = mainStream_.load();
    if (frame && main >= 0 && frame->packet() && frame->packet()->stream_index == main && frame->isKeyFrame()) {
        const AVPacket* packet = frame->packet();
        const auto& all = streams();
        // FFmpeg marks an unknown position with a negative value. The time is counted from the
        // start of the movie: pts 900000 with time base 1/90000 is 10 s, and a start time of 1.4 s
        // makes it 8.6 s.
        if (packet->pos >= 0 && packet->pts != AV_NOPTS_VALUE && size_t(main) < all.size() && all[size_t(main)])
            reporter_->range->trackKeyFrame(packet->pos,
                                            double(packet->pts) * av_q2d(all[size_t(main)]->time_base) - startTime(),
                                            cache_->loadedByteRanges());
    }
    return frame;
}

// Chooses the source by URL. URLs without a scheme and local files get null. URLs that a server
// library streams are read through its reader, and other URLs through FFmpeg.
FFMovieAsset::CacheContextFactory makeDiskCacheContextFactory() {
    return [](const platform::URL& url, const MediaOptions* userInfo) -> std::shared_ptr<FFCacheFormatContextProtocol> {
        if (url.scheme().empty() || url.isFileURL()) return nullptr;
        if (url.scheme() == NetworkServers::scheme() || url.scheme() == "tavren-fragments")
            if (auto servers = NetworkServers::shared(); servers && servers->isResponsibleForStreaming(url)) {
                auto reader = servers->openReader(url);
                auto probeName = FFMovieAsset::streamProbeName(url);
                if (!reader || !probeName) return nullptr;
                FFCacheOptions options;
                // The format is then opened under this name instead of the URL, while the bytes
                // still come from the reader.
                options.probeName = *probeName;
                return FFCacheFormatContext::make(url, userInfo,
                                                  std::make_unique<FFCacheInternal_NetworkFile>(std::move(reader)),
                                                  options);
            }
        return FFCacheFormatContext::make(url, userInfo);
    };
}

}  // namespace tavren
