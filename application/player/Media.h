#pragma once
// One opened item: the back-end media that plays it, the files that make it up (the main file and the external
// audio and subtitle files, each a Resource with its tracks), the fonts and subtitle loaders found in the container,
// and for a web page the resolved page and the format chosen from it.
//
// Threads: a media is built and changed on one background thread at a time (the document's opening and its add,
// re-read and remove actions); web-subtitle downloads complete on worker threads while the opening thread waits.
// Readers on any thread get immutable snapshots: resources() hands out the current list, which a change never
// alters but replaces, so a reader on the main thread never sees a list half rewritten. Changes are announced by
// will/did-change of "tracks" (any resource's track list) and "externalURLs" (a resource added or removed); both
// carry no value, observers re-read resources(); both come on the thread that made the change. The enable and
// disable notices of the tracks switched off there reach the main queue (see Track::setEnabled).
#include <any>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/media/MediaImpl.h"
#include "application/media/Track.h"
#include "application/values/BackEndError.h"
#include "application/values/LanguageCode.h"
#include "application/values/MediaValues.h"
#include "application/player/RemoteWebMedia.h"
#include "application/subtitles/loaders/SubtitleLoader.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/URL.h"

namespace tavren {

class FFCancellation;

class Media : public platform::Observable {
public:
    // Option keys of a resource.
    static constexpr const char* counterpartURLKey = "counterpartURL";  // platform::URL
    static constexpr const char* stringEncodingKey = "stringEncoding";  // platform::StringEncoding
    // Change-notice keys.
    static constexpr const char* tracksKey = "tracks";
    static constexpr const char* externalURLsKey = "externalURLs";

    struct Resource {
        int64_t id = 0;
        platform::URL url;  // as given, before any link, alias or disc resolution
        std::vector<std::shared_ptr<Track>> tracks;
        std::map<std::string, std::any> options;
    };
    using ResourceList = std::vector<Resource>;
    using Resources = std::shared_ptr<const ResourceList>;

    struct Status {
        enum class Kind {
            initializing,
            unarchivingURL,
            unarchivedURL,
            alreadyAddedURL,
            loadingURL,
            loadedURL,
            failedURL,
            fetchingURL,
            updatingRemoteURLResolver,
            loadingEmbeddedFonts,
            loadingEmbeddedSubtitles,
            loadingRemoteSubtitles,
        };
        Kind kind;
        // initializing: the back end about to be tried (none while undecided).
        std::optional<ImplType> implType;
        // initializing: the back end the choice named when it is not available in this build; implType then names
        // the back end tried in its place.
        std::optional<ImplType> fallbackFrom;
        std::optional<platform::URL> url;
        std::vector<platform::URL> urls;  // unarchivedURL: the extracted subtitle files
        std::exception_ptr error;         // failedURL

        static Status make(Kind kind) { return Status{kind, std::nullopt, std::nullopt, std::nullopt, {}, nullptr}; }
        static Status initializing(std::optional<ImplType> type, std::optional<ImplType> fallbackFrom = std::nullopt);
        static Status forURL(Kind kind, const platform::URL& url);
        static Status unarchived(const platform::URL& url, std::vector<platform::URL> urls);
        static Status failed(const platform::URL& url, std::exception_ptr error);
    };
    using StatusHandler = std::function<void(const Status&)>;

    struct OpenOptions {
        std::optional<ImplType> implType;
        std::map<std::string, ImplType> codecBindings;
        VideoQuality preferredVideoQuality = VideoQuality::res1080p;
        bool loadsEmbeddedFonts = true;
        bool loadsEmbeddedSubtitles = true;
        bool loadsRemoteSubtitles = true;
        bool disablesNetworkVolumeIOCache = true;
        // The size limit in bytes of the disk cache that network files are read through (from the
        // "networkCacheSizeLimit" setting); it holds for the caches of this open only.
        int64_t networkCacheSizeLimit = int64_t(2) << 30;
        // Given to the back end with the open, beside its own (e.g. a cancellation that abandons a stuck open).
        MediaOptions backEndOptions;
    };

    // Extracts from an archive into a folder the entries with one of the extensions that no keyword excludes;
    // true when anything was extracted.
    using Unarchiver = std::function<bool(const std::filesystem::path& archive, const std::vector<std::string>& extensions,
                                          const std::vector<std::string>& keywordsToIgnore,
                                          const std::filesystem::path& destination)>;

    // --- Opening -------------------------------------------------------------------------------------------------

    // Opens a URL into a media (blocks the calling thread; never call it on the main queue). Throws OmbrelError, the
    // reachability error of a local file (std::system_error) or the web-page resolver's error.
    static std::shared_ptr<Media> make(const platform::URL& url, const std::optional<OpenOptions>& options = std::nullopt,
                                       const StatusHandler& status = nullptr);
    ~Media() override;

    // Swaps the back-end media of a web media to another of its formats. Throws OmbrelError::mediaNotLoaded without
    // a page, OmbrelError::invalidFormat for a bad index or a format without URL, or the back end's error.
    void changeRemoteFormat(int64_t index);

    // The back end that the codec bindings ask for, by the first enabled video track's codec (else the first other
    // enabled track's): its tag, its identifier, then "default"; FFmpeg when nothing is bound.
    static ImplType codecBoundImplType(const MediaImpl& media, const std::map<std::string, ImplType>& bindings);
    // The kind of a back end's failure; none for an error that is no BackEndError.
    static std::optional<BackEndError::Kind> backEndErrorKind(const std::exception_ptr& error);
    // The error of an open of a web address that failed because its server sent it on off the web (a file of this
    // computer, or another scheme), which the back ends do not follow: asked of the server once when the back ends'
    // error gave no reason of the server's own; null when that was not it.
    static std::exception_ptr refusedRedirect(const platform::URL& location, const std::exception_ptr& error,
                                              const std::shared_ptr<FFCancellation>& cancellation);
    // The error of an open of a saved server's file that failed because the file is not there: asked of the server
    // (its folder's listing) once when the back ends' error gave no reason of the server's own; null when the listing
    // holds the file, cannot be had, or cannot tell (a hidden name, which server listings leave out).
    static std::exception_ptr missingFromServer(const platform::URL& location, const std::exception_ptr& error,
                                                const std::shared_ptr<FFCancellation>& cancellation);

    // --- Reading (any thread) ------------------------------------------------------------------------------------

    Resources resources() const;
    std::shared_ptr<MediaImpl> impl() const;
    std::string title() const;
    // The back end's artist and album tags; empty when none.
    std::string artist() const;
    std::string album() const;
    std::optional<std::map<std::string, std::string>> embeddedFonts() const;
    std::optional<std::map<int, std::shared_ptr<SubtitleLoader>>> embeddedSubtitleLoaders() const;
    // Set by the embedded-subtitle loader; exposed for back ends and tests that supply their own.
    void setEmbeddedSubtitleLoaders(std::optional<std::map<int, std::shared_ptr<SubtitleLoader>>> loaders);
    std::optional<RemoteWebMedia> remoteInfo() const;
    std::optional<RemoteWebMediaFormat> remoteFormat() const;
    std::optional<platform::URL> tempDirectoryURL() const;

    // The tracks of the first resource with that URL; empty when there is none.
    std::vector<std::shared_ptr<Track>> tracksForURL(const platform::URL& url) const;
    std::optional<std::any> option(const platform::URL& url, const std::string& key) const;
    template <typename T>
    std::optional<T> option(const platform::URL& url, const std::string& key) const {
        auto value = option(url, key);
        if (!value) return std::nullopt;
        if (const T* typed = std::any_cast<T>(&*value)) return *typed;
        return std::nullopt;
    }
    std::optional<platform::URL> counterpartURL(const platform::URL& url) const;
    std::optional<platform::StringEncoding> stringEncoding(const platform::URL& url) const;

    // --- Loaders -------------------------------------------------------------------------------------------------

    void loadEmbeddedFonts(const StatusHandler& status);
    void loadEmbeddedSubtitles(const StatusHandler& status);
    // Returns when every download has been handled.
    void loadRemoteSubtitles(const StatusHandler& status);
    SubtitleLoader::Options subtitleLoaderOptions() const;

    // Adds a file (or the subtitle files of an archive) and loads its tracks; the URLs of the resources loaded.
    std::vector<platform::URL> addURL(const platform::URL& url,
                                      const std::optional<std::vector<platform::StringEncoding>>& encodings,
                                      const std::optional<LanguageCode>& preferredLanguage,
                                      const std::vector<std::string>& keywordsToIgnore, const StatusHandler& status);
    // Re-reads an added subtitle file with one encoding.
    void addTracks(const platform::URL& url, platform::StringEncoding encoding, const StatusHandler& status);
    // Removes an added file and retires its tracks.
    void removeURL(const platform::URL& url);

    static const std::vector<std::string>& archiveExtensions();
    static const std::vector<std::string>& subtitleFileExtensions();
    static const std::vector<std::string>& remoteSubtitleSkippedExtensions();
    // The archive extractor; none (the default until an archive library is wired in) extracts nothing.
    static void setUnarchiver(Unarchiver unarchiver);
    static bool hasUnarchiver();

    // --- Locations -----------------------------------------------------------------------------------------------

    // The file a file URL stands for: symbolic links resolved; unchanged when nothing resolves. Never fails.
    static platform::URL resolveFileURL(const platform::URL& url);
    // A file URL of a folder whose last component is exactly "BDMV".
    static bool isDiscFolder(const platform::URL& url);
    // The largest file of the disc folder's STREAM folder (the first of equal sizes); none when there is none.
    static std::optional<platform::URL> discStreamURL(const platform::URL& discFolder);
    // The title of the first XML file (by listing order) of META/DL: root → di:discinfo → di:title → di:name.
    static std::optional<std::string> discTitle(const platform::URL& discFolder);
    // The per-process base of the media's temporary folders ("Temp" in the application-support folder).
    static platform::URL temporaryBaseURL();
    // How long an open waits for a web page to be resolved (a tool installed, updated and run) before it gives up with
    // an error: 900 s unless changed (tests shorten it). A cancellation given with the open ends the wait at once.
    static double webPageResolveTimeLimit();
    static void setWebPageResolveTimeLimit(double seconds);

    // The media's own temporary folder (made on first use, named by a fresh unique string), or a named subfolder.
    std::optional<platform::URL> tempDirectory(const std::optional<std::string>& name = std::nullopt);
    void removeTempDirectory();
    // A local file from which a subtitle resource can be read: a file URL resolved, or a server file copied into
    // the "remote" temporary folder. None when no server answers, the name is unusable or the copy failed.
    std::optional<platform::URL> localSubtitleURL(const platform::URL& url);

    // "tracks" and "externalURLs" have no value.
    std::any valueForKey(const std::string& key) const override;

    Media() = default;  // use make(); public only for std::make_shared

private:
    struct Append {
        size_t index = 0;
    };

    void openLocation(const platform::URL& url, const OpenOptions& options, const StatusHandler& status);
    platform::URL resolveWebPage(const platform::URL& url, const OpenOptions& options, const StatusHandler& status,
                                 std::optional<MediaOptions>& backEndOptions);
    std::shared_ptr<MediaImpl> makeBackEnd(const platform::URL& location, const MediaOptions* backEndOptions,
                                           const OpenOptions& options, const StatusHandler& status);

    // Publishes a new resource list built from the current one (under resourcesLock_).
    template <typename F>
    auto modifyResources(F&& change);
    std::vector<std::shared_ptr<Track>> makeTracks(const std::vector<std::shared_ptr<TrackImpl>>& impls, int64_t resourceID,
                                                   size_t firstPosition);
    void appendTracks(size_t index, const std::vector<std::shared_ptr<TrackImpl>>& impls);
    static void retire(const std::vector<std::shared_ptr<Track>>& tracks);
    std::optional<size_t> firstResourceIndex(const platform::URL& url) const;
    std::optional<size_t> absorbableSubtitleIndex(const ResourceList& list, const platform::URL& indexURL) const;
    size_t appendResource(const platform::URL& url);
    void loadResource(size_t index, const std::optional<std::vector<platform::StringEncoding>>& encodings,
                      const std::optional<LanguageCode>& language, const StatusHandler& status);
    std::vector<platform::URL> unarchive(const platform::URL& url, const std::vector<std::string>& keywords);
    void resetResource(size_t index, const platform::URL& url);
    void retireTracks(size_t index, const platform::URL& url);
    void replaceImpl(std::shared_ptr<MediaImpl> impl, const RemoteWebMediaFormat& format);
    void downloadRemoteSubtitle(const RemoteMediaSubtitle& subtitle, const platform::URL& folder);

    std::recursive_mutex resourcesLock_;  // writers of the resource list, one change at a time
    mutable std::mutex stateMutex_;       // the fields below
    Resources resources_ = std::make_shared<const ResourceList>();
    std::shared_ptr<MediaImpl> impl_;
    std::string title_;
    std::optional<std::map<std::string, std::string>> embeddedFonts_;
    std::optional<std::map<int, std::shared_ptr<SubtitleLoader>>> embeddedSubtitleLoaders_;
    std::optional<RemoteWebMedia> remoteInfo_;
    std::optional<RemoteWebMediaFormat> remoteFormat_;
    std::optional<platform::URL> tempDirectoryURL_;
    std::mutex remoteFilesMutex_;  // a web subtitle is written and read back as one step
};

}  // namespace tavren
