#pragma once
// One entry of a playlist: the media's URL, the subtitle and audio files attached to it, per-item loading options
// and the saved state of its tracks. The same record is the whole content of a per-media state file, so its stored
// form (a binary property list) is kept key by key.
//
// Media items have reference identity: two items are the same item only when they are the same object, and every
// lookup in a playlist or a sequencer compares identity. Items have no lock; they are built on whatever queue fills
// a playlist and used on the main thread once the playlist is handed over.
//
// Option tables hold values of any type. A value is written only when it has the key's type (anything else is left
// out silently), and a stored value of another type, or an unknown raw value, reads back as "not set".
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/media/AudioEQ.h"
#include "application/media/VideoEQ.h"
#include "application/values/LayerTypes.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "application/playlist/StoredForms.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/KeyedCoding.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Geometry.h"

namespace tavren {

// The value of an option table's entry when it has the type T; nothing when it is missing or of another type.
template <typename T, typename Table, typename Key>
std::optional<T> typedOption(const Table& options, const Key& key) {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
}

class MediaItem;
using MediaItemPtr = std::shared_ptr<MediaItem>;

class MediaItem : public platform::Observable {
public:
    // The item's keys: `resources` names the resource list, the others the item options.
    enum class CodingKey { resources, loadsEmbeddedFonts, loadsEmbeddedSubtitles, loadsRemoteSubtitles, selectedTracks,
                           osdType, playTime };
    static const char* keyName(CodingKey key);

    // The media itself (first resource) or an external subtitle or audio file attached to it.
    struct Resource {
        // Resource option keys and the types of their values.
        static constexpr std::string_view implTypeKey = "implType";                            // ImplType
        static constexpr std::string_view preferredVideoQualityKey = "preferredVideoQuality";  // VideoQuality
        static constexpr std::string_view stringEncodingKey = "stringEncoding";                // StringEncoding

        platform::URL url;
        std::map<std::string, std::any, std::less<>> options;

        explicit Resource(platform::URL url_) : url(std::move(url_)) {}

        template <typename T>
        std::optional<T> option(std::string_view key) const {
            return typedOption<T>(options, key);
        }

        void encode(platform::KeyedEncodingContainer& c) const;
        static Resource decode(const platform::KeyedDecodingContainer& c);
    };

    // The saved settings of one track.
    struct TrackInfo {
        // Option keys, each with the type its value must have:
        enum class CodingKey {
            id,               // (the record's own field)
            windowIndex,      // int64_t; old single-window form, read only: converted to windowIndexes
            windowIndexes,    // platform::IndexSet: the player windows (by position) that show a subtitle track
            zoomRatio,        // double
            zoomCenter,       // platform::Point
            layoutType,       // VideoLayoutType
            aspectRatio,      // double
            transform,        // platform::AffineTransform
            deinterlacer,     // Deinterlacer
            videoEQ,          // VideoEQ
            audioDelay,       // double
            audioEQ,          // AudioEQ
            audioDeviceName,  // std::string
            subtitleSpeech,   // bool
            subtitleDelay,    // double
        };
        static const char* keyName(CodingKey key);

        int64_t id = 0;
        std::map<CodingKey, std::any> options;

        TrackInfo() = default;
        explicit TrackInfo(int64_t id_) : id(id_) {}

        template <typename T>
        std::optional<T> option(CodingKey key) const {
            return typedOption<T>(options, key);
        }
        // An empty value removes the option.
        void setOption(CodingKey key, std::any value);

        void encode(platform::KeyedEncodingContainer& c) const;
        static TrackInfo decode(const platform::KeyedDecodingContainer& c);
    };

    // Whether an item's title in menus and the playlist panel lists its external files.
    struct SummaryOptions {
        bool showsExternalURLs = false;
    };

    // A new item for one URL: one resource with no options, no item options. Use make().
    explicit MediaItem(platform::URL url);
    static MediaItemPtr make(platform::URL url) { return std::make_shared<MediaItem>(std::move(url)); }

    // Never empty: the first resource is the media itself.
    std::vector<Resource> resources;
    std::map<CodingKey, std::any> options;

    template <typename T>
    std::optional<T> option(CodingKey key) const {
        return typedOption<T>(options, key);
    }
    // An empty value removes the option.
    void setOption(CodingKey key, std::any value);

    // The first resource's URL (key "url").
    const platform::URL& url() const { return resources.front().url; }
    // The back end recorded on the first resource; writing nothing removes it.
    std::optional<ImplType> implType() const;
    void setImplType(std::optional<ImplType> type);
    std::optional<VideoQuality> preferredVideoQuality() const;
    // The URLs of the resources after the first.
    std::vector<platform::URL> externalURLs() const;
    // Appends a resource unless one (the first included) already has this URL.
    void addResource(const platform::URL& url);
    // The text encoding recorded for the resource with this URL.
    std::optional<platform::StringEncoding> stringEncoding(const platform::URL& url) const;
    // Records the encoding on the first resource with this URL; nothing when no resource has it.
    void setStringEncoding(platform::StringEncoding encoding, const platform::URL& url);

    // A new item for the first resource's URL with a copy of the item options; external files and resource options
    // are not carried over.
    MediaItemPtr copy() const;

    std::any valueForKey(const std::string& key) const override;

    // Keyed coding. Decoding fails only without a usable resource list (DecodingError).
    void encode(platform::KeyedEncodingContainer& c) const;
    static MediaItemPtr decode(const platform::KeyedDecodingContainer& c);
    platform::PlistValue encodedValue() const;
    static MediaItemPtr decodeValue(const platform::PlistValue& value);
    // The binary property list of the item (a per-media state file) and back. decoded() throws DecodingError.
    platform::Data encoded() const;
    static MediaItemPtr decoded(const platform::Data& data);

    // Bookmarks. The stored form may carry "bookmarkData" beside the URL of a resource (files written where the
    // operating system makes bookmarks). When a resolver is installed and resolves the data, the resolved URL is
    // used; otherwise the stored URL is. No resolver is installed by default, and bookmarks are never written.
    using BookmarkResolver = std::function<std::optional<platform::URL>(const platform::Data& bookmark)>;
    static void setBookmarkResolver(BookmarkResolver resolver);
    static BookmarkResolver installedBookmarkResolver();
};

}  // namespace tavren
