#pragma once
// The ordered list of media items of one player document: a name, an optional filter that narrows what is shown
// and played (arrangedItems), a repeat mode, a shuffle switch, and the previous, current and next item, which its
// sequencer decides. Every change is announced to key-value observers (keys "name", "items", "arrangedItems",
// "filter", "isShuffled", "repeatMode", "previousItem", "currentItem", "nextItem") and told to the sequencer.
//
// A playlist is not safe for use from several threads at once: a document's playlist lives on the main thread; one
// read from a file may be built on a background queue before it is handed over. Own it with std::shared_ptr
// (make()) when it is to be observed.
//
// Stored form (a binary property list): {"name": text, "items": [media item...], "isShuffled": Boolean,
// "repeatMode": 0 off | 1 all | 2 one, "current": position in items (only with a current item)}.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/foundation/FileNameSimilarity.h"
#include "application/media/DirectoryListing.h"
#include "application/values/RawEnum.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/MediaItemFilter.h"
#include "application/playlist/Sequencer.h"
#include "application/playlist/StoredForms.h"
#include "platform/foundation/KeyedCoding.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/URL.h"

namespace tavren {

// A playlist file that cannot be read, decoded or written.
class PlaylistError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Playlist : public platform::Observable {
public:
    enum class RepeatMode : int64_t { off = 0, all = 1, one = 2 };

    // Tells whether one item goes before another.
    using ItemOrdering = std::function<bool(const MediaItemPtr& a, const MediaItemPtr& b)>;

    // A new playlist: empty name, no filter, repeat off, a serial sequencer with no current item.
    explicit Playlist(std::vector<MediaItemPtr> items = {});
    ~Playlist() override;
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;
    static std::shared_ptr<Playlist> make(std::vector<MediaItemPtr> items = {}) {
        return std::make_shared<Playlist>(std::move(items));
    }

    const std::string& name() const { return name_; }
    void setName(std::string name);

    const std::vector<MediaItemPtr>& items() const { return items_; }
    const std::vector<MediaItemPtr>& arrangedItems() const { return arrangedItems_; }
    // The text of the playlist panel's information label: "n / m filtered" while a filter is set, else the number
    // of items ("No item", "1 item", "n items").
    std::string countText() const;

    const std::optional<MediaItemFilter>& filter() const { return filter_; }
    // Nothing happens when the filter equals the current one.
    void setFilter(std::optional<MediaItemFilter> filter);

    RepeatMode repeatMode() const { return repeatMode_; }
    void setRepeatMode(RepeatMode mode);

    // True exactly when the sequencer is a RandomSequencer. Every write makes a new sequencer (also when the value
    // does not change), positioned on the current item.
    bool isShuffled() const;
    void setShuffled(bool shuffled);

    // The sequencer (never absent). Hold the returned pointer for the duration of a call: the playlist replaces its
    // sequencer whenever the shuffle switch is written.
    std::shared_ptr<Sequencer> sequencer() const { return sequencer_; }
    // The random source of shuffled sequencers (made from now on); the system's by default.
    void setRandomSource(RandomSource random);

    const MediaItemPtr& previousItem() const { return previousItem_; }
    const MediaItemPtr& currentItem() const { return currentItem_; }
    const MediaItemPtr& nextItem() const { return nextItem_; }
    // The current item as it was before the last step back, step forward or selection (set without announcement).
    const MediaItemPtr& lastPlayedItem() const { return lastPlayedItem_; }
    // Written by the sequencer; each is announced only when it changes (identity).
    void setPreviousItem(MediaItemPtr item);
    void setCurrentItem(MediaItemPtr item);
    void setNextItem(MediaItemPtr item);

    // Editing. Positions are into `items` for insert and into `arrangedItems` otherwise; positions out of range are
    // ignored.
    void insert(const std::vector<MediaItemPtr>& items, size_t index);
    // Appends at the end and makes `current` the current item through the sequencer. With no item, or one that is
    // not among the arranged items, the playlist has no current item afterwards.
    void append(const std::vector<MediaItemPtr>& items, const MediaItemPtr& current);
    void replaceItems(std::vector<MediaItemPtr> items, const MediaItemPtr& current);
    // Stable: items of which neither goes before the other keep their order.
    void sortItems(const ItemOrdering& precedes);
    // The same with the order of the items' URLs (a goes before b when comparing their URLs under the options gives
    // ascending, or descending when asked), each URL read once: the sort of the playlist menu.
    void sortItems(URLCompareOptions options, bool descending = false);
    // Moves the arranged items at `indexes` to `destination` (a position among the arranged items before the move,
    // as a table's drop row), keeping their relative order. Under a filter only the arranged order changes, and the
    // next recomputation of the arranged items restores the order of `items`; without a filter the arranged items
    // are all the items, and `items` takes the new order too.
    void moveItem(const platform::IndexSet& indexes, size_t destination);
    void removeItemsAtIndexes(const platform::IndexSet& indexes);
    void removeItems(const std::vector<MediaItemPtr>& items);
    void deleteItems(const std::vector<MediaItemPtr>& items);
    void removeAllItems();

    // Stepping.
    void moveToPrevious();
    void moveToNext();
    void selectItem(int64_t position);

    // Reads a saved playlist file and takes its name, items, shuffle switch, repeat mode and current item. Throws
    // PlaylistError when the file cannot be read or decoded; the playlist is then left as it was.
    void replaceContents(const platform::URL& url);
    void replaceContents(const std::filesystem::path& path);

    // Stored form.
    struct Contents {
        std::string name;
        std::vector<MediaItemPtr> items;
        bool isShuffled = false;
        RepeatMode repeatMode = RepeatMode::off;
        std::optional<size_t> current;  // position in items

        // Decodes a playlist container. Fields that are missing or do not read take their defaults (name "???",
        // no items, not shuffled, repeat off, no current item); an "items" list that is present but cannot be read
        // is an error (DecodingError), so that a damaged file is never taken for an empty playlist.
        static Contents decode(const platform::PlistValue& value);
    };
    void encode(platform::KeyedEncodingContainer& c) const;
    platform::PlistValue encodedValue() const;
    platform::Data encoded() const;
    // A playlist built from its stored form (throws DecodingError when the data cannot be decoded).
    static std::shared_ptr<Playlist> decoded(const platform::Data& data);
    static std::shared_ptr<Playlist> makeFrom(const Contents& contents);
    // Reads a playlist file (PlaylistError when it cannot be read or decoded).
    static Contents readContents(const std::filesystem::path& path);
    // The name of a playlist file, for the list of saved playlists: the file is read as a property list and its
    // items list checked for a list of records, but the items are not decoded (a launch reads every saved playlist).
    // PlaylistError as readContents.
    static std::string readName(const std::filesystem::path& path);
    // Writes the playlist file atomically. A file already there that does not decode as a playlist is never
    // replaced by an empty playlist (PlaylistError): it is kept for the user to recover.
    void writeToFile(const std::filesystem::path& path) const;

    std::any valueForKey(const std::string& key) const override;

    // MARK: Automatic filling
    //
    // Which media items to put in a playlist when files or folders are opened: the opened media, its siblings of
    // the same series or every media of its folder, and the subtitle and audio files that belong to each media,
    // attached as further resources. The functions only read folders and files and make new items; they run on
    // whatever thread calls them (the document uses a background queue) and may block on a server listing.
    //
    // A folder scan never enters a folder it is already inside of (compared by device and inode, so a linked folder
    // that leads back up is skipped), goes at most maximumFolderDepth folders deep and lists a bounded number of
    // folders. The opened file's folder
    // is listed through `listing` (the shared DirectoryListing when none is given), so it may be on a server; every
    // other folder is listed on the local disk.
    struct AutofillOptions {
        bool series = false;      // keep the media of the opened file's series
        bool allMedia = false;    // keep every media of the opened file's folder (wins over series)
        bool subfolders = false;  // scan subfolders of a scanned folder for more media
        bool audios = false;      // take audio files as companions
        bool subtitles = false;   // take subtitle files as companions
        bool allForOne = false;   // a scan that finds one media gives it every companion found, subfolders included
        std::vector<std::string> keywordsToIgnore;  // files whose name contains one are skipped by folder scans
        URLCompareOptions compareOptions;           // the order of listings and of the result
    };
    struct AutofillResult {
        std::vector<MediaItemPtr> items;
        MediaItemPtr currentItem;  // only when one file was opened
    };
    static constexpr int maximumFolderDepth = 16;
    // A ".txt" file bigger than this is not read to find out whether it holds subtitles: it is taken for none.
    static constexpr uint64_t maximumSubtitleTextSize = 16 * 1024 * 1024;

    static AutofillResult autofill(const std::vector<platform::URL>& urls, const AutofillOptions& options,
                                   DirectoryListing* listing = nullptr);
    static AutofillResult autofillFromFile(const platform::URL& url, const AutofillOptions& options,
                                           DirectoryListing* listing = nullptr);
    static std::vector<MediaItemPtr> autofillFromFolder(const platform::URL& folder, const AutofillOptions& options);
    static std::vector<MediaItemPtr> autofillFromURLs(const std::vector<platform::URL>& urls,
                                                      const AutofillOptions& options, DirectoryListing* listing = nullptr);
    static std::vector<platform::URL> companionFiles(const platform::URL& folder, const AutofillOptions& options);

private:
    friend class Sequencer;
    void recomputeArrangedItems();
    void sortItemsWith(const std::function<void(std::vector<MediaItemPtr>&)>& sort);
    void setArrangedItems(std::vector<MediaItemPtr> items);
    void replaceSequencer(std::shared_ptr<Sequencer> sequencer);
    void announce(const char* key, const std::function<void()>& change);

    std::string name_;
    std::vector<MediaItemPtr> items_;
    std::vector<MediaItemPtr> arrangedItems_;
    std::optional<MediaItemFilter> filter_;
    std::shared_ptr<Sequencer> sequencer_;
    RandomSource random_;
    RepeatMode repeatMode_ = RepeatMode::off;
    MediaItemPtr previousItem_;
    MediaItemPtr currentItem_;
    MediaItemPtr nextItem_;
    MediaItemPtr lastPlayedItem_;
};

template <>
struct EnumCases<Playlist::RepeatMode> {
    static constexpr Playlist::RepeatMode all[] = {Playlist::RepeatMode::off, Playlist::RepeatMode::all,
                                                   Playlist::RepeatMode::one};
};

}  // namespace tavren
