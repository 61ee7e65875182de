// The loaders that give a media tracks beyond its back end's: embedded fonts and subtitle streams, a web page's
// subtitle files, and external files added later (audio, subtitles, VobSub pairs, archives of subtitles).
#include <cctype>
#include <system_error>

#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFMedia.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/MediaContainer.h"
#include "application/values/OmbrelError.h"
#include "application/player/MediaInternal.h"
#include "application/player/WebDownload.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/subtitles/loaders/SubtitleReader.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"

using namespace platform;
namespace fs = std::filesystem;

namespace tavren {

namespace {

// Why a subtitle file gave no track, in words of ours.
RecoverableError refusedSubtitleError(const URL& url, SubtitleReader::Refusal refusal) {
    // The extension is looked at before the refusal reason, so picture formats get wording about
    // pictures even when the reader reports undecodable text. For example "Film.SUP" refused as
    // undecodable gets the "sup" message, and "Film.srt" refused the same way gets the one about
    // encodings.
    const std::string name = url.lastPathComponent();
    std::string ext = url.pathExtension();
    // The cast to unsigned char matters: tolower on a negative char, as in a UTF-8 name, is
    // undefined behaviour.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "idx")
        return RecoverableError(localizedFormat("Subtitle > “%@” points to pictures its .sub file doesn't hold.", {name}),
                                localized("Subtitle > The index and its .sub file may be from different discs, or the .sub file may be cut short."));
    // A picture subtitle file has no text: its refusal speaks of pictures, whatever the reader tried on its bytes.
    if (ext == "sup")
        return RecoverableError(localizedFormat("Subtitle > “%@” holds no subtitle pictures Tavren can read.", {name}),
                                localized("Subtitle > The file may be damaged or cut short, or of a format Tavren doesn't know."));
    if (refusal == SubtitleReader::Refusal::undecodable)
        return RecoverableError(localizedFormat("Subtitle > The text of “%@” is in no encoding Tavren can read.", {name}),
                                localized("Subtitle > The file may be damaged, or the mark at its start may name the wrong encoding."));
    return RecoverableError(localizedFormat("Subtitle > “%@” holds no subtitles Tavren can read.", {name}),
                            localized("Subtitle > Its text may be damaged, in an encoding it doesn't say, or of a format Tavren doesn't know."));
}

// A ".sub" file beside an index of the same name, in any case of its letters (as the pair is matched when both are
// added): the pictures of a VobSub pair.
bool isVobSubPictures(const URL& file) {
    // The search needs a folder on disk, so a server address is answered with false before any
    // path is taken from it.
    if (media_detail::lowerExtension(file) != "sub" || !file.isFileURL()) return false;
    const fs::path path = file.filePath();
    std::error_code error;
    // The common spellings are probed first, which spares listing the folder in the usual case.
    // The error code keeps a failing probe from throwing; it counts as not found.
    for (const char* index : {"idx", "IDX", "Idx"})
        if (fs::exists(fs::path(path).replace_extension(index), error)) return true;
    // Slow path for the remaining spellings: both names are lower-cased, so "Film.sub" beside
    // "FILM.iDx" compares "film.idx" with "film.idx" and matches. A folder that cannot be listed
    // sets the error, ends the loop and gives false.
    const std::string wanted = media_detail::lowered(path.stem().string() + ".idx");
    for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error))
        if (media_detail::lowered(it->path().filename().string()) == wanted && !it->is_directory(error)) return true;
    return false;
}

}  // namespace

using media_detail::lowerBaseName;
using media_detail::lowerExtension;
using media_detail::send;

namespace {

// Guards unarchiverSlot(): setUnarchiver, hasUnarchiver and unarchive hold it whenever they touch
// the slot, since it may be set on one thread while another adds an archive.
std::mutex& unarchiverMutex() {
    static std::mutex mutex;
    return mutex;
}
Media::Unarchiver& unarchiverSlot() {
    static Media::Unarchiver unarchiver;
    return unarchiver;
}

// The open container of the media's main file: the back end's own when it is FFmpeg's, else one opened for the
// loader (closed again when the holder goes).
struct Container {
    // Keeps whatever owns the context alive, with its type erased because it is either the back
    // end's asset or a context opened here. The raw pointer below must not be used after this
    // holder is gone.
    std::shared_ptr<void> owner;
    const AVFormatContext* context = nullptr;
};

Container containerFor(const std::shared_ptr<MediaImpl>& impl, const Media::Resources& resources) {
    Container container;
    // Sharing the back end's context avoids opening the file a second time. When it has none to
    // give, control falls through and the file is opened separately.
    if (auto ffmpeg = std::dynamic_pointer_cast<FFMedia>(impl); ffmpeg && ffmpeg->asset() && ffmpeg->asset()->formatContext()) {
        container.owner = ffmpeg->asset();
        container.context = ffmpeg->asset()->avFormatContext();
        if (container.context) return container;
    }
    if (resources->empty()) return {};
    // Resource 0 is the main file, and its URL is stored as given, so links are resolved before
    // opening.
    auto opened = FFFormatContext::make(Media::resolveFileURL(resources->front().url), nullptr);
    if (!opened) return {};
    container.context = opened->avFormatContext();
    container.owner = std::move(opened);
    return container;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One safe file-name part made of a text from outside: letters, digits, "-" and "_" kept, anything else "_"; never
// empty, ".", ".." or longer than 64 bytes.
std::string safeNamePart(const std::string& text, const char* fallback) {
    // Works byte by byte: "pt-BR" is kept as it is and "../en" becomes "___en". Neither dots nor
    // slashes survive, so the result can't step out of the folder it is joined to.
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= 64) break;
        out += (std::isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    }
    // A text with nothing usable in it, such as "../", leaves just underscores and says nothing,
    // so the fallback takes its place.
    if (out.empty() || out.find_first_not_of('_') == std::string::npos) return fallback;
    return out;
}

// A vector of derived pointers does not convert to a vector of base pointers by itself. The copies
// share ownership of the same track objects.
std::vector<std::shared_ptr<TrackImpl>> asTrackImpls(const std::vector<std::shared_ptr<SubtitleTrack>>& tracks) {
    return {tracks.begin(), tracks.end()};
}

}  // namespace

const std::vector<std::string>& Media::archiveExtensions() {
    // Lower case and without the dot, because addURL compares these with lowerExtension().
    static const std::vector<std::string> list{"rar", "zip", "7z", "gz"};
    return list;
}

const std::vector<std::string>& Media::subtitleFileExtensions() {
    // Used in two places: as the list of entries the unarchiver is asked to extract, and as the
    // extensions a web page's subtitle may be saved under.
    static const std::vector<std::string> list{"ass", "ssa", "idx", "mks",  "sami", "smi",  "srt",
                                               "sub", "sup", "text", "txt", "ttml", "ttxt", "vtt"};
    return list;
}

const std::vector<std::string>& Media::remoteSubtitleSkippedExtensions() {
    // loadRemoteSubtitles passes over these before downloading. "ttml" is also in
    // subtitleFileExtensions, so such a file can still be extracted from an archive and added,
    // just not fetched from a page.
    static const std::vector<std::string> list{"json3", "srv1", "srv2", "srv3", "ttml"};
    return list;
}

bool Media::hasUnarchiver() {
    std::lock_guard<std::mutex> lock(unarchiverMutex());
    return bool(unarchiverSlot());
}

void Media::setUnarchiver(Unarchiver unarchiver) {
    std::lock_guard<std::mutex> lock(unarchiverMutex());
    // An extraction already running is not affected: unarchive works on a copy taken under the
    // same lock.
    unarchiverSlot() = std::move(unarchiver);
}

// --- Embedded items -------------------------------------------------------------------------------------------------

void Media::loadEmbeddedFonts(const StatusHandler& status) {
    // The holder must stay in scope until the attachments are read, as it may be the sole owner of
    // the open container.
    auto container = containerFor(impl(), resources());
    // Leaves before the status notice, so nothing is announced for a file without fonts, and
    // embeddedFonts_ stays as it was.
    if (!container.context || !hasFontAttachments(container.context)) return;
    send(status, Status::make(Status::Kind::loadingEmbeddedFonts));
    // The fonts are read before stateMutex_ is taken, so readers on other threads wait for a move
    // and not for the file.
    auto fonts = fontAttachments(container.context);
    std::lock_guard<std::mutex> lock(stateMutex_);
    embeddedFonts_ = std::move(fonts);
}

SubtitleLoader::Options Media::subtitleLoaderOptions() const {
    SubtitleLoader::Options options;
    // The video that subtitles are laid out against: the first enabled video track across the
    // resources, else the first video track found. With video A disabled and B enabled, A is
    // remembered at first and B then replaces it.
    std::shared_ptr<TrackImpl> video;
    auto list = resources();
    for (const auto& resource : *list) {
        for (const auto& track : resource.tracks) {
            if (track->impl()->mediaType() != MediaType::video) continue;
            if (track->isEnabled()) {
                video = track->impl();
                // Leaves the inner loop only; the check after that loop ends the outer one.
                break;
            }
            if (!video) video = track->impl();
        }
        if (video && video->isEnabled()) break;
    }
    // Without a video, as in a music file, the sizes and the frame rate keep the defaults of the
    // options.
    if (video) {
        options.naturalSize = video->naturalSize();
        options.encodedSize = video->encodedSize();
        options.fps = video->fps();
    }
    // Takes the fonts known at this moment, so loadEmbeddedFonts has to run before the subtitle
    // loaders for the container's fonts to reach them.
    options.fonts = embeddedFonts();
    return options;
}

void Media::loadEmbeddedSubtitles(const StatusHandler& status) {
    auto container = containerFor(impl(), resources());
    if (!container.context) return;
    const auto options = subtitleLoaderOptions();
    // The namespace is needed: inside the class the plain name finds the member getter
    // embeddedSubtitleLoaders(), which hides the free function.
    auto embedded = tavren::embeddedSubtitleLoaders(&options, container.context);
    if (embedded.tracks.empty()) return;
    send(status, Status::make(Status::Kind::loadingEmbeddedSubtitles));
    // The container is that of the main file, so its subtitle tracks belong to resource 0. They
    // are added before stateMutex_ is taken below, because publishing a resource list locks that
    // same non-recursive mutex.
    appendTracks(0, asTrackImpls(embedded.tracks));
    std::lock_guard<std::mutex> lock(stateMutex_);
    embeddedSubtitleLoaders_ = std::move(embedded.loaders);
}

// --- Web subtitles --------------------------------------------------------------------------------------------------

void Media::loadRemoteSubtitles(const StatusHandler& status) {
    auto page = remoteInfo();
    if (!page || !page->subtitles || page->subtitles->empty()) return;
    send(status, Status::make(Status::Kind::loadingRemoteSubtitles));
    // Made once here, before the tasks start, and handed to each of them.
    auto folder = tempDirectory(std::string("remote"));
    if (!folder) return;
    DispatchGroup group;
    auto queue = DispatchQueue::global(QoS::utility);
    // Each task holds a strong reference, so the media outlives the downloads queued for it.
    auto self = sharedAs<Media>();
    for (const auto& subtitle : *page->subtitles) {
        if (subtitle.lang == "live_chat" || contains(remoteSubtitleSkippedExtensions(), subtitle.ext)) continue;
        queue->async(group, [self, subtitle, folder = *folder] { self->downloadRemoteSubtitle(subtitle, folder); });
    }
    // A download that fails returns early and still leaves the group, so one bad subtitle doesn't
    // keep the opening thread waiting for it.
    group.wait();
}

// Runs on a worker thread, possibly several at once for one media. A failure at any step drops
// this subtitle quietly and leaves the others alone.
void Media::downloadRemoteSubtitle(const RemoteMediaSubtitle& subtitle, const URL& folder) {
    // The file name comes from the page: the extension must be a subtitle format, the language one plain name part.
    const std::string ext = media_detail::lowered(subtitle.ext);
    if (!contains(subtitleFileExtensions(), ext)) return;
    // Subtitles with the same language and extension get the same name: two "en" entries in "vtt"
    // both become "en.vtt", which is why writing and reading are locked together below.
    const std::string name = safeNamePart(subtitle.lang, "subtitle") + "." + ext;
    const fs::path destination = folder.filePath() / name;
    // A second guard after safeNamePart: the file must lie directly in the folder. The comparison
    // is on the path's text and doesn't touch the disk.
    if (destination.parent_path().lexically_normal() != folder.filePath().lexically_normal()) return;

    // Done before the lock is taken, so downloads run side by side and just the short write and
    // read take turns.
    auto data = downloadWebData(subtitle.url);
    if (!data) return;

    std::vector<std::shared_ptr<SubtitleTrack>> tracks;
    {
        // Two subtitles of one name write and read the file one after the other.
        std::lock_guard<std::mutex> lock(remoteFilesMutex_);
        // Exceptions must not leave this function, since it runs as a task on a dispatch queue
        // with nobody there to handle them.
        try {
            writeFileAtomically(destination, *data);
        } catch (const std::exception&) {
            return;
        }
        SubtitleReader::Options options;
        options.loaderOptions = subtitleLoaderOptions();
        // Web subtitles are offered to the reader as UTF-8 alone, unlike added files, whose
        // encodings come from the caller.
        options.stringEncodings = std::vector<StringEncoding>{StringEncoding::utf8};
        try {
            tracks = SubtitleReader::read(URL::fileURL(destination, false), &options);
        } catch (const std::exception&) {
            return;
        }
    }
    if (tracks.empty()) return;
    // Sent on the worker thread and after remoteFilesMutex_ is released, so a slow observer
    // doesn't hold up the file work of other downloads.
    willChangeValueForKey(tracksKey);
    // The page's subtitles are listed under resource 0, the page's own media, and not as external
    // files that removeURL could take away.
    appendTracks(0, asTrackImpls(tracks));
    didChangeValueForKey(tracksKey);
}

// --- External files -------------------------------------------------------------------------------------------------

std::optional<size_t> Media::firstResourceIndex(const URL& url) const {
    // The index fits the list as it is now; adding or removing a resource can make it stale.
    auto list = resources();
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].url == url) return i;
    return std::nullopt;
}

// Finds the ".sub" resource that a newly added index file should take over. Names are compared
// without their folders or letter case, so "Film.idx" finds "film.sub". It takes the list as an
// argument because appendResource calls it on a list not yet published.
std::optional<size_t> Media::absorbableSubtitleIndex(const ResourceList& list, const URL& indexURL) const {
    if (lowerExtension(indexURL) != "idx") return std::nullopt;
    const auto base = lowerBaseName(indexURL);
    // Resource 0 is the media's own file: never absorbed, whatever its name.
    for (size_t i = 1; i < list.size(); ++i) {
        const auto& resource = list[i];
        // A resource that already has its counterpart is one half of a finished pair and stays as
        // it is.
        if (resource.options.count(counterpartURLKey)) continue;
        if (lowerExtension(resource.url) == "sub" && lowerBaseName(resource.url) == base) return i;
    }
    return std::nullopt;
}

std::vector<URL> Media::addURL(const URL& url, const std::optional<std::vector<StringEncoding>>& encodings,
                               const std::optional<LanguageCode>& preferredLanguage,
                               const std::vector<std::string>& keywordsToIgnore, const StatusHandler& status) {
    // The archive itself never becomes a resource. Its members go through this same function one
    // by one with the caller's encodings and language, each sending its own notices.
    if (contains(archiveExtensions(), lowerExtension(url))) {
        send(status, Status::forURL(Status::Kind::unarchivingURL, url));
        auto extracted = unarchive(url, keywordsToIgnore);
        // Sent also when nothing was extracted, with an empty list, so each unarchivingURL notice
        // is followed by its answer.
        send(status, Status::unarchived(url, extracted));
        std::vector<URL> added;
        for (const auto& member : extracted) {
            auto urls = addURL(member, encodings, preferredLanguage, keywordsToIgnore, status);
            added.insert(added.end(), urls.begin(), urls.end());
        }
        return added;
    }
    {
        auto list = resources();
        for (const auto& resource : *list) {
            auto counterpart = resource.options.find(counterpartURLKey);
            // A ".sub" file absorbed into a pair has no resource of its own, so the counterparts
            // are compared too. After "Film.idx" has taken "Film.sub", adding that ".sub" again is
            // reported as already added.
            const bool isCounterpart = counterpart != resource.options.end() &&
                                       std::any_cast<URL>(&counterpart->second) &&
                                       *std::any_cast<URL>(&counterpart->second) == url;
            if (resource.url == url || isCounterpart) {
                send(status, Status::forURL(Status::Kind::alreadyAddedURL, url));
                return {};
            }
        }
    }

    // An index file that takes over an earlier ".sub" resource first retires that resource's tracks, inside a
    // "tracks" change, so none of them stays enabled and routed after the resource is gone.
    {
        // Held from the lookup to the retiring so that the index found stays right.
        // modifyResources takes the same lock again, which works because it is recursive.
        std::lock_guard<std::recursive_mutex> writer(resourcesLock_);
        auto list = resources();
        if (auto absorbed = absorbableSubtitleIndex(*list, url); absorbed && !(*list)[*absorbed].tracks.empty()) {
            willChangeValueForKey(tracksKey);
            std::vector<std::shared_ptr<Track>> retired;
            modifyResources([&](ResourceList& next) {
                // The vector belongs to the copy being built, so moving from it leaves the
                // readers' snapshots whole. The clear that follows matters because a moved-from
                // vector has no specified content.
                retired = std::move(next[*absorbed].tracks);
                next[*absorbed].tracks.clear();
            });
            retire(retired);
            didChangeValueForKey(tracksKey);
        }
    }

    willChangeValueForKey(externalURLsKey);
    // Not always a new entry: for a ".sub" file that joins its index this is the index file's
    // position, and for an index that absorbs a ".sub" it is the position after the removal.
    size_t index = appendResource(url);
    didChangeValueForKey(externalURLsKey);

    // A ".sub" file that joins its index file makes the index be read again with it: the tracks of the read
    // without it go first, so the pair is not listed twice.
    if (auto list = resources(); index < list->size() && (*list)[index].url != url && !(*list)[index].tracks.empty()) {
        // Reached when the resource's URL differs from the one added, which happens when a ".sub"
        // was attached to an existing index, and that index already has tracks.
        willChangeValueForKey(tracksKey);
        resetResource(index, (*list)[index].url);
        didChangeValueForKey(tracksKey);
    }

    // Failures are reported through the status handler and not thrown. The resource stays listed,
    // which lets addTracks try it again with another encoding.
    loadResource(index, encodings, preferredLanguage, status);
    auto list = resources();
    if (index >= list->size()) return {};
    // This is the resource's URL, not necessarily the argument: adding "Film.sub" to a listed
    // "Film.idx" returns the index file's URL.
    return {(*list)[index].url};
}

// Decides in one list change whether the file joins a resource, absorbs one or stands alone, so no
// reader sees a half-made VobSub pair.
size_t Media::appendResource(const URL& url) {
    return modifyResources([&](ResourceList& list) -> size_t {
        // One more than the last id, so ids rise along the list and are not positions. With ids 0,
        // 1 and 2, removing 1 leaves 0 and 2, and the next resource gets 3 at position 2.
        const int64_t id = list.empty() ? 0 : list.back().id + 1;
        const auto ext = lowerExtension(url);
        if (ext == "sub") {
            const auto base = lowerBaseName(url);
            for (size_t i = 1; i < list.size(); ++i) {  // never the media's own file
                auto& resource = list[i];
                // An index that already has its pictures is skipped, so a second "Film.sub" from
                // another folder becomes a resource of its own.
                if (resource.options.count(counterpartURLKey)) continue;
                if (lowerExtension(resource.url) == "idx" && lowerBaseName(resource.url) == base) {
                    // The resource keeps the index's URL and the ".sub" is recorded as an option.
                    // addURL recognises the join by that difference in URL.
                    resource.options[counterpartURLKey] = url;
                    return i;
                }
            }
        }
        list.push_back(Resource{id, url, {}, {}});
        size_t index = list.size() - 1;
        if (ext == "idx") {
            if (auto absorbed = absorbableSubtitleIndex(list, url); absorbed && *absorbed != index) {
                // Must come before the erase, which destroys the resource the URL is copied from.
                list[index].options[counterpartURLKey] = list[*absorbed].url;
                list.erase(list.begin() + std::ptrdiff_t(*absorbed));
                // Erasing an earlier entry shifts the new one down. From main, film.sub, film.idx
                // the index file is at 2 and the absorbed file at 1; after the erase the index
                // file is at 1.
                if (*absorbed < index) --index;
            }
        }
        return index;
    });
}

void Media::loadResource(size_t index, const std::optional<std::vector<StringEncoding>>& encodings,
                         const std::optional<LanguageCode>& language, const StatusHandler& status) {
    // A copy, so the slow reading below works on steady values and holds no lock.
    Resource resource;
    {
        auto list = resources();
        if (index >= list->size()) return;
        resource = (*list)[index];
    }
    send(status, Status::forURL(Status::Kind::loadingURL, resource.url));

    if (media_detail::isAudioFile(resource.url)) {
        auto backEnd = impl();
        // External audio is opened by the back end itself, so its tracks come from there and the
        // subtitle reader is not involved.
        auto impls = backEnd ? backEnd->tracksOfURL(resource.url) : std::nullopt;
        if (impls) {
            willChangeValueForKey(tracksKey);
            appendTracks(index, *impls);
            didChangeValueForKey(tracksKey);
        }
        send(status, Status::forURL(Status::Kind::loadedURL, resource.url));
        return;
    }

    // The reader is given this local file, while the notices name the resource's own URL, the one
    // the caller knows.
    auto file = localSubtitleURL(resource.url);
    if (!file) {
        send(status, Status::failed(resource.url, std::make_exception_ptr(OmbrelError(OmbrelError::mediaNotLoaded))));
        return;
    }
    auto loaderOptions = subtitleLoaderOptions();
    // The pointer form of any_cast gives null for a value of another type where the reference form
    // would throw. The counterpart lets the loader of an index file find its pictures.
    if (auto counterpart = resource.options.find(counterpartURLKey); counterpart != resource.options.end())
        if (const URL* other = std::any_cast<URL>(&counterpart->second)) loaderOptions.counterpartURL = *other;
    SubtitleReader::Options options;
    options.loaderOptions = loaderOptions;
    options.stringEncodings = encodings;
    options.preferredLanguage = language;
    std::vector<std::shared_ptr<SubtitleTrack>> tracks;
    SubtitleReader::Refusal refusal = SubtitleReader::Refusal::none;
    try {
        tracks = SubtitleReader::read(*file, &options, &refusal);
    } catch (...) {
        // Whatever the reader throws is passed on as it is, so the handler can show the actual
        // cause.
        send(status, Status::failed(resource.url, std::current_exception()));
        return;
    }
    // A file the loaders refuse is no silent "no track": the user is told why it was not loaded. (The pictures of a
    // VobSub pair are read through its index, which speaks for both.)
    if (tracks.empty() && refusal != SubtitleReader::Refusal::none && !isVobSubPictures(*file)) {
        send(status, Status::failed(resource.url, std::make_exception_ptr(refusedSubtitleError(resource.url, refusal))));
        return;
    }
    // Empty without a refusal, or the pictures of a VobSub pair: no "tracks" notice is sent, since
    // nothing changed, and the file still counts as loaded.
    if (!tracks.empty()) {
        willChangeValueForKey(tracksKey);
        modifyResources([&](ResourceList& list) {
            // Checked again because the list was free to change while the file was being read.
            if (index >= list.size()) return;
            auto& target = list[index];
            // The first track's encoding stands for the whole file. When there is none the key is
            // erased, so stringEncoding() doesn't report the encoding of an earlier read.
            if (auto encoding = tracks.front()->stringEncoding())
                target.options[stringEncodingKey] = StringEncoding(*encoding);
            else
                target.options.erase(stringEncodingKey);
            // Positions carry on after the tracks already there: with two tracks present, the
            // first new one gets position 2.
            auto made = makeTracks(asTrackImpls(tracks), target.id, target.tracks.size());
            target.tracks.insert(target.tracks.end(), made.begin(), made.end());
        });
        didChangeValueForKey(tracksKey);
    }
    send(status, Status::forURL(Status::Kind::loadedURL, resource.url));
}

std::vector<URL> Media::unarchive(const URL& url, const std::vector<std::string>& keywords) {
    // The extension is kept in the name so that "Subs.zip" and "Subs.rar" unpack into "Subs_zip"
    // and "Subs_rar" and don't mix.
    const std::string folderName = url.deletingPathExtension().lastPathComponent() + "_" + url.pathExtension();
    auto folder = tempDirectory(folderName);
    if (!folder) return {};
    // Copied out under the lock and called without it, so a long extraction doesn't block
    // setUnarchiver or another media's archive.
    Unarchiver unarchiver;
    {
        std::lock_guard<std::mutex> lock(unarchiverMutex());
        unarchiver = unarchiverSlot();
    }
    if (!unarchiver || !url.isFileURL()) return {};
    if (!unarchiver(url.filePath(), subtitleFileExtensions(), keywords, folder->filePath())) return {};
    std::vector<URL> items;
    // The error code makes the walk end at the first folder it can't read, keeping the items found
    // so far, instead of throwing.
    std::error_code error;
    fs::recursive_directory_iterator it(folder->filePath(), fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Skipping a hidden folder's entry alone would still let the iterator walk into it;
            // this call keeps it out.
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        items.push_back(URL::fileURL(it->path(), it->is_directory(error)));
    }
    // The order of a directory's entries is the file system's; by path, the members come the same way every time.
    std::sort(items.begin(), items.end(), [](const URL& a, const URL& b) { return a.filePath() < b.filePath(); });
    return items;
}

void Media::addTracks(const URL& url, StringEncoding encoding, const StatusHandler& status) {
    auto index = firstResourceIndex(url);
    // Resource 0 is the media's own file, whose tracks are not re-read from here.
    if (!index || *index == 0) return;
    // The earlier tracks go first, otherwise the second reading would list the same subtitles
    // twice.
    if (!(*resources())[*index].tracks.empty()) {
        willChangeValueForKey(tracksKey);
        resetResource(*index, url);
        didChangeValueForKey(tracksKey);
    }
    // A single encoding and no preferred language: the choice has been made by the caller, so the
    // reader is left nothing else to try.
    loadResource(*index, std::vector<StringEncoding>{encoding}, std::nullopt, status);
}

void Media::resetResource(size_t index, const URL& url) {
    if (!media_detail::isAudioFile(url))
        modifyResources([&](ResourceList& list) {
            // The encoding belonged to the reading being thrown away; loadResource records the new
            // one if the next reading succeeds.
            if (index < list.size()) list[index].options.erase(stringEncodingKey);
        });
    retireTracks(index, url);
}

void Media::retireTracks(size_t index, const URL& url) {
    if (media_detail::isAudioFile(url)) {
        // The back end opened the audio file in loadResource, so it is told to let go of it before
        // the tracks leave the list.
        if (auto backEnd = impl()) backEnd->close(url);
    }
    // Filled inside the list change and retired after it, once the new list without these tracks
    // is published.
    std::vector<std::shared_ptr<Track>> retired;
    modifyResources([&](ResourceList& list) {
        if (index >= list.size()) return;
        retired = std::move(list[index].tracks);
        list[index].tracks.clear();
    });
    retire(retired);
}

// Goes by the resource's own URL. For a VobSub pair that is the index file, and removing it takes
// the ".sub" recorded in its options along; the ".sub" URL finds nothing here.
void Media::removeURL(const URL& url) {
    auto index = firstResourceIndex(url);
    if (!index || *index == 0) return;
    willChangeValueForKey(tracksKey);
    // The tracks are retired while the resource is still listed, under their own "tracks" notice,
    // and the resource leaves the list afterwards under "externalURLs".
    retireTracks(*index, url);
    didChangeValueForKey(tracksKey);
    willChangeValueForKey(externalURLsKey);
    modifyResources([&](ResourceList& list) {
        if (*index < list.size()) list.erase(list.begin() + std::ptrdiff_t(*index));
    });
    didChangeValueForKey(externalURLsKey);
}

}  // namespace tavren
