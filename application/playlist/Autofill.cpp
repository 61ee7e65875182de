// The automatic filling of a playlist from the folder of an opened file, from a folder or from several files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "application/playlist/CompanionMatcher.h"
#include "application/playlist/Playlist.h"
#include "application/playlist/SortOrders.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"

using namespace platform;

namespace tavren {

namespace {

constexpr unsigned kNameOptions = caseInsensitiveCompare | widthInsensitiveCompare;

std::string lowercasedASCII(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::optional<MediaType> kindOf(const URL& url) {
    std::string extension = url.pathExtension();
    if (extension.empty()) return std::nullopt;
    return mediaTypeForExtension(lowercasedASCII(std::move(extension)));
}

bool isDiscFolder(const URL& url) { return url.lastPathComponent() == "BDMV"; }

// One entry of a folder listing.
struct Entry {
    URL url;
    bool isFolder = false;
    std::optional<uint64_t> size;  // known for local regular files only
};

// The size of a local regular file; nothing for anything else (a folder, a pipe, a device) or when it cannot be
// found out.
std::optional<uint64_t> regularFileSize(const struct stat& fileStat) {
    if (!S_ISREG(fileStat.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(fileStat.st_size);
}

struct FolderID {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderID&) const = default;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// One scan: the folders it has entered and how deep it is.
class Scan {
public:
    Scan(const Playlist::AutofillOptions& options) : options_(options) {
        for (const auto& keyword : options.keywordsToIgnore)
            if (!keyword.empty()) keywords_.push_back(toUtf16(keyword));
    }

    const Playlist::AutofillOptions& options() const { return options_; }

    // A local folder's entries, hidden ones skipped, in name order. Nothing when it cannot be listed, when it is
    // one of the folders the scan is inside of (a linked folder leading back), when it lies too deep, or when the
    // scan has listed too many folders already. The folder counts as entered until the caller's Deeper guard ends.
    std::optional<std::vector<Entry>> listLocal(const URL& folder) {
        if (!folder.isFileURL() || depth_ > Playlist::maximumFolderDepth || listings_ >= kMaximumListings)
            return std::nullopt;
        const auto path = folder.filePath();
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat folderStat {};
        const bool entered = ::fstat(fd, &folderStat) == 0 &&
                             std::find(inside_.begin(), inside_.end(), FolderID{folderStat.st_dev, folderStat.st_ino}) ==
                                 inside_.end();
        if (!entered) {
            ::close(fd);
            return std::nullopt;
        }
        inside_.push_back({folderStat.st_dev, folderStat.st_ino});
        ++listings_;
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        std::vector<std::pair<std::string, Entry>> named;
        while (struct dirent* record = ::readdir(dir.get())) {
            std::string name = record->d_name;
            if (name.empty() || name[0] == '.') continue;
            struct stat entryStat {};
            bool isFolder = false;
            std::optional<uint64_t> size;
            if (::fstatat(::dirfd(dir.get()), name.c_str(), &entryStat, 0) == 0) {
                isFolder = S_ISDIR(entryStat.st_mode);
                size = regularFileSize(entryStat);
            }
            named.emplace_back(name, Entry{URL::fileURL(path / name, isFolder), isFolder, size});
        }
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Entry> entries;
        entries.reserve(named.size());
        for (auto& [name, entry] : named) entries.push_back(std::move(entry));
        return entries;
    }

    // The opened file's folder: local folders directly, server folders through the listing.
    std::optional<std::vector<Entry>> listUnified(const URL& folder, DirectoryListing& listing) {
        if (folder.isFileURL()) return listLocal(folder);
        auto urls = listing.contentsOfDirectory(folder);
        if (!urls) return std::nullopt;
        std::vector<Entry> entries;
        entries.reserve(urls->size());
        for (auto& url : *urls) {
            bool isFolder = url.hasDirectoryPath();
            entries.push_back(Entry{std::move(url), isFolder, std::nullopt});
        }
        return entries;
    }

    bool isIgnored(const URL& url) const {
        if (keywords_.empty()) return false;
        std::u16string name = toUtf16(url.lastPathComponent());
        for (const auto& keyword : keywords_)
            if (containsString(name, keyword, kNameOptions)) return true;
        return false;
    }

    static bool isSample(const URL& url) { return containsString(toUtf16(url.lastPathComponent()), u"sample", kNameOptions); }

    // The subtitle test. A ".txt" file is read only when it is a regular file of a size a subtitle file can have:
    // a pipe would block the scan and a device (a link to /dev/zero, say) would never end.
    static bool passesSubtitleTest(const URL& url, std::optional<uint64_t> size) {
        if (lowercasedASCII(url.pathExtension()) == "txt") {
            if (!size && url.isFileURL()) {
                struct stat fileStat {};
                if (::stat(url.filePath().c_str(), &fileStat) == 0) size = regularFileSize(fileStat);
            }
            if (!size || *size > Playlist::maximumSubtitleTextSize) return false;
        }
        return isSubtitleFile(url);
    }

    // One folder level down for the life of the guard: the folder listed under it is left again at its end.
    struct Deeper {
        explicit Deeper(Scan& scan) : scan_(scan), inside_(scan.inside_.size()) { ++scan_.depth_; }
        ~Deeper() {
            --scan_.depth_;
            scan_.inside_.resize(inside_);
        }
        Scan& scan_;
        size_t inside_;
    };

private:
    // Bounds the work of one scan through a farm of links that never loops but fans out.
    static constexpr int kMaximumListings = 100000;

    const Playlist::AutofillOptions& options_;
    std::vector<std::u16string> keywords_;
    std::vector<FolderID> inside_;  // the folders the scan is inside of, outermost first
    int depth_ = 0;
    int listings_ = 0;
};

bool isFolderURL(const URL& url) {
    if (url.isFileURL()) {
        struct stat fileStat {};
        return ::stat(url.filePath().c_str(), &fileStat) == 0 && S_ISDIR(fileStat.st_mode);
    }
    return url.hasDirectoryPath();
}

// Each companion goes to every item of the same name; failing that, to the first similar one; else nowhere. The
// names are compared by fileNameSimilarity; CompanionMatcher only saves calls whose answer is known beforehand.
void attachByName(const std::vector<URL>& companions, const std::vector<MediaItemPtr>& items) {
    CompanionMatcher matcher(items);
    for (const auto& companion : companions)
        for (const auto& item : matcher.match(companion)) item->addResource(companion);
}

void attachAll(const std::vector<URL>& companions, const MediaItemPtr& item) {
    for (const auto& companion : companions) item->addResource(companion);
}

void appendAll(std::vector<MediaItemPtr>& items, std::vector<MediaItemPtr> more) {
    items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// What a folder scan found among the files of a folder.
struct Found {
    std::vector<MediaItemPtr> items, samples;
    std::vector<URL> companions, audios;
};

// A file of a scanned folder (not the opened one): skipped without a kind or when a keyword names it; a video is an
// item (or a sample); an audio file is noted, and a companion when audio files are taken; a subtitle file is a
// companion when subtitles are taken and it passes the subtitle test.
void scanFile(const Scan& scan, const Entry& entry, Found& found) {
    auto kind = kindOf(entry.url);
    if (!kind || scan.isIgnored(entry.url)) return;
    const auto& options = scan.options();
    switch (*kind) {
        case MediaType::video:
            (Scan::isSample(entry.url) ? found.samples : found.items).push_back(MediaItem::make(entry.url));
            break;
        case MediaType::audio:
            found.audios.push_back(entry.url);
            if (options.audios) found.companions.push_back(entry.url);
            break;
        case MediaType::subtitle:
            if (options.subtitles && Scan::passesSubtitleTest(entry.url, entry.size))
                found.companions.push_back(entry.url);
            break;
    }
}

std::vector<URL> companionFilesIn(Scan& scan, const URL& folder) {
    Scan::Deeper deeper(scan);
    auto entries = scan.listLocal(folder);
    if (!entries) return {};
    const auto& options = scan.options();
    std::vector<URL> found;
    for (const auto& entry : *entries) {
        if (entry.isFolder) {
            if (isDiscFolder(entry.url)) continue;
            auto inner = companionFilesIn(scan, entry.url);
            found.insert(found.end(), inner.begin(), inner.end());
            continue;
        }
        auto kind = kindOf(entry.url);
        if (!kind || scan.isIgnored(entry.url)) continue;
        switch (*kind) {
            case MediaType::video: return {};  // a folder that holds a video is no companion folder
            case MediaType::audio:
                if (options.audios) found.push_back(entry.url);
                break;
            case MediaType::subtitle:
                if (options.subtitles && Scan::passesSubtitleTest(entry.url, entry.size)) found.push_back(entry.url);
                break;
        }
    }
    return found;
}

std::vector<MediaItemPtr> autofillFolder(Scan& scan, const URL& folder) {
    Scan::Deeper deeper(scan);
    auto listed = scan.listLocal(folder);
    if (!listed) return {};
    const auto& options = scan.options();
    std::vector<Entry>& entries = *listed;
    sortByURL(entries, [](const Entry& entry) -> const URL& { return entry.url; }, options.compareOptions);

    Found found;
    std::vector<URL> subfolders;
    for (const auto& entry : entries) {
        if (!entry.isFolder) {
            scanFile(scan, entry, found);
        } else if (isDiscFolder(entry.url)) {
            found.items.push_back(MediaItem::make(entry.url));
        } else {
            subfolders.push_back(entry.url);
        }
    }
    auto& [items, samples, companions, audios] = found;

    if (!items.empty()) {
        if (options.allForOne && items.size() == 1) {
            attachAll(companions, items.front());
            for (const auto& subfolder : subfolders) {
                auto found = companionFilesIn(scan, subfolder);
                if (!found.empty()) {
                    attachAll(found, items.front());
                } else if (options.subfolders) {
                    appendAll(items, autofillFolder(scan, subfolder));
                }
            }
        } else {
            attachByName(companions, items);
            if (options.subfolders)
                for (const auto& subfolder : subfolders) appendAll(items, autofillFolder(scan, subfolder));
        }
    } else {
        for (const auto& audio : audios) items.push_back(MediaItem::make(audio));
        if (options.subfolders)
            for (const auto& subfolder : subfolders) appendAll(items, autofillFolder(scan, subfolder));
    }
    appendAll(items, std::move(samples));
    return items;
}

bool isRemoteServerURL(const URL& url) { return DirectoryListing::isServerURL(url); }

// The items of films opened together from one folder, with the folder's companions attached as each film's own
// opening attaches them (`options` take no series and no other media): the folder is listed, sorted and matched
// once for all of them, so many films of one folder cost time linear in their number. One item per film, in the
// films' order; a film the listing lacks (a server's hidden file, one that is gone) still has its own.
std::vector<MediaItemPtr> itemsOfFilmsInFolder(const std::vector<URL>& films, const URL& folder,
                                               const Playlist::AutofillOptions& options, DirectoryListing& listing) {
    std::vector<MediaItemPtr> alone;
    for (const auto& film : films) alone.push_back(MediaItem::make(film));
    if (!options.audios && !options.subtitles) return alone;
    Scan scan(options);
    Scan::Deeper deeper(scan);
    auto listed = scan.listUnified(folder, listing);
    if (!listed) return alone;
    std::vector<Entry>& entries = *listed;
    std::unordered_map<std::string, MediaItemPtr> opened;  // by path; filled below
    for (const auto& film : films) opened.emplace(film.path(), nullptr);
    std::unordered_set<std::string> listedPaths;
    for (const auto& entry : entries) listedPaths.insert(entry.url.path());
    for (const auto& film : films)
        if (!listedPaths.count(film.path()) && listedPaths.insert(film.path()).second)
            entries.push_back(Entry{film, false, std::nullopt});
    sortByURL(entries, [](const Entry& entry) -> const URL& { return entry.url; }, options.compareOptions);

    Found found;
    auto& [items, samples, companions, audios] = found;
    std::vector<URL> subfolders;
    for (const auto& entry : entries) {
        if (entry.isFolder) {
            if (isDiscFolder(entry.url)) {
                items.push_back(MediaItem::make(entry.url));
            } else if (options.audios || options.subtitles) {
                subfolders.push_back(entry.url);
            }
            continue;
        }
        if (auto it = opened.find(entry.url.path()); it != opened.end()) {
            if (!it->second) {
                it->second = MediaItem::make(entry.url);
                items.push_back(it->second);
            }
            continue;
        }
        scanFile(scan, entry, found);
    }
    if (items.size() == 1 && options.allForOne) {
        attachAll(companions, items.front());
        for (const auto& subfolder : subfolders) attachAll(companionFilesIn(scan, subfolder), items.front());
    } else {
        attachByName(companions, items);
    }
    std::vector<MediaItemPtr> result;
    for (const auto& film : films)
        if (auto it = opened.find(film.path()); it != opened.end() && it->second) result.push_back(it->second);
    return result;
}

}  // namespace

// MARK: - Public entry points

std::vector<URL> Playlist::companionFiles(const URL& folder, const AutofillOptions& options) {
    Scan scan(options);
    return companionFilesIn(scan, folder);
}

std::vector<MediaItemPtr> Playlist::autofillFromFolder(const URL& folder, const AutofillOptions& options) {
    Scan scan(options);
    return autofillFolder(scan, folder);
}

Playlist::AutofillResult Playlist::autofillFromFile(const URL& url, const AutofillOptions& options,
                                                    DirectoryListing* listing) {
    auto alone = [&]() -> AutofillResult {
        auto kind = kindOf(url);
        if (kind == MediaType::audio || kind == MediaType::video) {
            auto item = MediaItem::make(url);
            return {{item}, item};
        }
        return {};
    };
    if (!options.series && !options.allMedia && !options.audios && !options.subtitles) return alone();

    std::shared_ptr<DirectoryListing> shared;
    if (!listing) {
        shared = DirectoryListing::shared();
        listing = shared.get();
    }
    Scan scan(options);
    Scan::Deeper deeper(scan);
    auto listed = scan.listUnified(url.deletingLastPathComponent(), *listing);
    if (!listed) return alone();
    std::vector<Entry>& entries = *listed;
    const std::string openedPath = url.path();
    // Another file of the folder never opens in place of the one asked for. A film or sound the listing lacks, local
    // or on a server (it does not exist, is gone, or is a hidden file the server's listing leaves out), takes its place
    // among the others, and its open says what became of it; a missing file of no media kind is not there to be had.
    if (std::none_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.url.path() == openedPath; })) {
        const auto kind = kindOf(url);
        if (!(kind == MediaType::audio || kind == MediaType::video)) return {};
        entries.push_back(Entry{url, false, std::nullopt});
    }
    sortByURL(entries, [](const Entry& entry) -> const URL& { return entry.url; }, options.compareOptions);

    Found found;
    auto& [items, samples, companions, audios] = found;
    std::vector<URL> subfolders;
    MediaItemPtr current;
    for (const auto& entry : entries) {
        if (entry.isFolder) {
            if (isDiscFolder(entry.url)) {
                current = MediaItem::make(entry.url);
                items.push_back(current);
            } else if (options.audios || options.subtitles) {
                subfolders.push_back(entry.url);
            }
            continue;
        }
        if (entry.url.path() == openedPath) {
            if (kindOf(url) == MediaType::subtitle) {
                companions.push_back(entry.url);
            } else {
                current = MediaItem::make(entry.url);
                items.push_back(current);
            }
            continue;
        }
        scanFile(scan, entry, found);
    }

    // The items of the opened file's series: the current item and those related to the opened file.
    auto seriesOf = [&](const std::vector<MediaItemPtr>& list) {
        std::vector<MediaItemPtr> kept;
        for (const auto& item : list)
            if (item == current || seriesRelation(item->url(), url) != NameSimilarity::different) kept.push_back(item);
        return kept;
    };

    if (current && kindOf(current->url()) == MediaType::audio) {
        if (options.allMedia) {
            appendAll(items, std::move(samples));
            attachByName(companions, items);
            return {items, current};
        }
        if (options.series) {
            appendAll(items, std::move(samples));
            return {seriesOf(items), current};
        }
        return {{current}, current};
    }

    if (items.size() == 1 && options.allForOne) {
        attachAll(companions, items.front());
        for (const auto& subfolder : subfolders) attachAll(companionFilesIn(scan, subfolder), items.front());
    } else {
        attachByName(companions, items);
    }
    appendAll(items, std::move(samples));
    if (!current && !items.empty()) {
        current = items.front();
        for (const auto& item : items) {
            if (seriesRelation(item->url(), url) != NameSimilarity::same) {
                current = item;
                break;
            }
        }
    }
    if (options.allMedia) return {items, current};
    if (options.series) return {seriesOf(items), current};
    if (current) return {{current}, current};
    return {};
}

std::vector<MediaItemPtr> Playlist::autofillFromURLs(const std::vector<URL>& urls, const AutofillOptions& options,
                                                     DirectoryListing* listing) {
    std::vector<URL> sorted = urls;
    sortURLs(sorted, options.compareOptions);

    std::vector<MediaItemPtr> items;
    std::vector<URL> others, folders, audios, videos, companions;
    for (const auto& url : sorted) {
        if (!url.isFileURL() && !isRemoteServerURL(url)) {
            others.push_back(url);
            continue;
        }
        if (isFolderURL(url)) {
            if (isDiscFolder(url)) {
                items.push_back(MediaItem::make(url));
            } else {
                folders.push_back(url);
            }
            continue;
        }
        auto kind = kindOf(url);
        if (!kind) continue;
        switch (*kind) {
            case MediaType::audio:
                audios.push_back(url);
                if (options.audios) companions.push_back(url);
                break;
            case MediaType::video: videos.push_back(url); break;
            case MediaType::subtitle:
                if (options.subtitles && Scan::passesSubtitleTest(url, std::nullopt)) companions.push_back(url);
                break;
        }
    }

    if (!companions.empty()) {
        for (const auto& video : videos) items.push_back(MediaItem::make(video));
    } else {
        AutofillOptions single = options;
        single.series = false;
        single.allMedia = false;
        std::shared_ptr<DirectoryListing> shared;
        if (!listing) {
            shared = DirectoryListing::shared();
            listing = shared.get();
        }
        // The films by folder, each folder listed once; the items keep the films' order.
        std::map<URL, std::vector<URL>> byFolder;
        for (const auto& video : videos) byFolder[video.deletingLastPathComponent()].push_back(video);
        std::unordered_map<std::string, MediaItemPtr> itemOf;
        for (const auto& [folder, films] : byFolder)
            for (auto& item : itemsOfFilmsInFolder(films, folder, single, *listing)) itemOf.emplace(item->url().path(), item);
        std::unordered_set<const MediaItem*> used;
        for (const auto& video : videos) {
            auto it = itemOf.find(video.path());
            if (it == itemOf.end()) continue;
            // A film named twice is two items, each with the companions.
            items.push_back(used.insert(it->second.get()).second ? it->second : std::make_shared<MediaItem>(*it->second));
        }
    }

    if (items.size() == 1) {
        attachAll(companions, items.front());
        for (const auto& folder : folders) {
            auto found = companionFiles(folder, options);
            if (!found.empty()) {
                attachAll(found, items.front());
            } else {
                appendAll(items, autofillFromFolder(folder, options));
            }
        }
    } else if (items.size() >= 2) {
        attachByName(companions, items);
        for (const auto& folder : folders) appendAll(items, autofillFromFolder(folder, options));
    } else {
        for (const auto& audio : audios) items.push_back(MediaItem::make(audio));
        for (const auto& folder : folders) appendAll(items, autofillFromFolder(folder, options));
    }
    for (const auto& other : others) items.push_back(MediaItem::make(other));
    return items;
}

Playlist::AutofillResult Playlist::autofill(const std::vector<URL>& urls, const AutofillOptions& options,
                                            DirectoryListing* listing) {
    AutofillResult result;
    if (urls.size() == 1 && (urls.front().isFileURL() || isRemoteServerURL(urls.front()))) {
        const URL& url = urls.front();
        if (isFolderURL(url)) {
            if (isDiscFolder(url)) {
                result.items.push_back(MediaItem::make(url));
            } else {
                result.items = autofillFromFolder(url, options);
            }
        } else {
            result = autofillFromFile(url, options, listing);
        }
    } else {
        result.items = autofillFromURLs(urls, options, listing);
    }

    if (result.items.size() >= 2) {
        URLCompareOptions order = options.compareOptions;
        if (order.rawValue != 0) {
            const URL& first = result.items.front()->url();
            for (const auto& item : result.items) {
                if (seriesRelation(first, item->url()) == NameSimilarity::different) {
                    order = URLCompareOptions{};
                    break;
                }
            }
        }
        sortMediaItems(result.items, order);
    }
    for (const auto& item : result.items) sortExternalResources(*item);
    return result;
}

}  // namespace tavren
