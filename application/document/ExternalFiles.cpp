// The external files of the current media (subtitle and audio files, also inside archives): added from an open
// panel and loaded in the background with a line per file in every window's message overlay, chosen by language,
// reported; reloaded with another text encoding; removed from the item and the media.
#include <algorithm>
#include <charconv>
#include <deque>
#include <unordered_map>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/OpenFailureText.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/values/OmbrelError.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> externalStore() { return UserDefaults::standard(); }
// The setting is read from the store at each call, so a change made while the document is open
// counts from the next message or report on.
bool externalFlag(Key key) { return externalStore()->boolValue(defaults::storedName(key)); }
double externalNumber(Key key) { return externalStore()->doubleValue(defaults::storedName(key)); }

// Works byte by byte, which is enough for comparing extensions such as "IDX" with "idx". The
// unsigned char parameter matters: std::tolower is undefined for negative values, which the bytes
// of a UTF-8 name can be where char is signed. Whole file names are folded through UTF-16 with
// platform::lowercased instead.
std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// "movie.idx+sub": the file's name, with its counterpart's extension for a pair.
std::string fileTitle(const URL& url, const std::optional<URL>& counterpart) {
    std::string title = url.lastPathComponent();
    if (counterpart) title += "+" + counterpart->pathExtension();
    return title;
}

// One line of a track in the report: its summary, as the track menus word it; without the menus' words, its codec
// and language.
std::string trackLine(const Track& track) {
    if (auto summary = documentHooks().plainTrackSummary) return summary(track);
    // The comma goes in only between two parts: codec "x" and language "eng" give "x, eng", while
    // an empty codec id gives just "eng".
    std::string line = track.impl()->codec().id;
    if (auto language = track.impl()->languageCode()) line += (line.empty() ? "" : ", ") + *language;
    return line;
}

}  // namespace

// Offered as the file types of the open panel. Archives are among them, since one can hold several
// external files. The list is built at the first call and lives on, so the returned reference
// stays valid.
const std::vector<std::string>& Document::externalFileExtensions() {
    static const std::vector<std::string> extensions{"ass", "ssa", "idx", "mks",  "sami", "smi", "srt", "sub", "sup",
                                                     "text", "txt", "ttml", "ttxt", "vtt", "rar", "zip", "7z",  "gz"};
    return extensions;
}

void Document::showURLMessage(const URL& url, const std::optional<URL>& counterpart, const std::string& text) {
    std::string line = fileTitle(url, counterpart);
    if (!text.empty()) line += " " + text;
    for (const auto& w : playerWindows())
        if (auto osd = w->messageOSD()) osd->setURLMessage(line, url.absoluteString());
}

// Schedules the clearing of every player window's overlay after the user's interval and returns at
// once. The block holds the overlay weakly, so a window closed in the meantime neither keeps its
// overlay alive nor leaves a dangling pointer.
void Document::clearMessagesLater() {
    const double interval = externalNumber(Key::autohideMessageInterval);
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        std::weak_ptr<MessageOSD> weak = osd;
        osd->hidePerformer.perform(DispatchQueue::main(), interval, [weak] {
            if (auto o = weak.lock()) o->clear();
        });
    }
}

namespace {

// The files in the order the media loads them: the pictures of a VobSub pair added with their index come just before
// it, so the index is read once, with them, and not first alone (which tells the user its pictures are missing).
std::vector<URL> vobSubPicturesFirst(const std::vector<URL>& urls) {
    auto folded = [](const std::string& text) { return toUtf8(platform::lowercased(toUtf16(text))); };
    // The folder is taken as it is and only the name is folded, without its extension:
    // "/films/Movie.IDX" and "/films/movie.sub" both give "/films/movie", but the same name in
    // another folder gives another key.
    auto pairKey = [&](const URL& url) {
        return url.deletingLastPathComponent().path() + "/" + folded(url.deletingPathExtension().lastPathComponent());
    };
    auto isFileWith = [&](const URL& url, const char* extension) {
        return url.isFileURL() && folded(url.pathExtension()) == extension;
    };
    // The pictures not yet placed, by folder and name, in the order given.
    std::unordered_map<std::string, std::deque<size_t>> pictures;
    // Indexes are kept rather than URLs, so that the placed flags can tell two equal URLs apart. A
    // key can have several entries, as when "Movie.sub" and "movie.sub" are both given.
    for (size_t i = 0; i < urls.size(); ++i)
        if (isFileWith(urls[i], "sub")) pictures[pairKey(urls[i])].push_back(i);
    std::vector<bool> placed(urls.size(), false);
    std::vector<URL> ordered;
    ordered.reserve(urls.size());
    // Given a.srt, movie.idx, movie.sub, the index at 1 pulls in the pictures from 2, so the
    // result is a.srt, movie.sub, movie.idx, and the turn of 2 is skipped. Pictures given ahead of
    // their index are placed on their own turn and not moved. Every given URL comes out exactly
    // once.
    for (size_t i = 0; i < urls.size(); ++i) {
        if (placed[i]) continue;
        if (isFileWith(urls[i], "idx"))
            if (auto found = pictures.find(pairKey(urls[i])); found != pictures.end()) {
                // Pictures that had their own turn before this index are still in the queue and
                // are dropped here; otherwise they would be added a second time.
                auto& waiting = found->second;
                while (!waiting.empty() && placed[waiting.front()]) waiting.pop_front();
                // An index takes one picture file, the first still waiting. A second index with
                // the same key takes the next one, or goes in alone when none is left.
                if (!waiting.empty()) {
                    ordered.push_back(urls[waiting.front()]);
                    placed[waiting.front()] = true;
                    waiting.pop_front();
                }
            }
        ordered.push_back(urls[i]);
        placed[i] = true;
    }
    return ordered;
}

}  // namespace

// Records the files on the item first, then loads them in the background if that item is the one
// playing; statuses, track selection and report come back through the main queue. The item keeps
// the order given, and only the loading uses the rearranged one.
void Document::addExternalURLsToCurrentItem(const std::vector<URL>& givenURLs, const MediaItemPtr& item) {
    if (!item) return;
    for (const auto& url : givenURLs) item->addResource(url);
    const std::vector<URL> urls = vobSubPicturesFirst(givenURLs);
    setNeedsSavePlaylist(true);
    updateUI(UISource::itemContents);
    auto media = player_->media();
    // For an item that isn't current, or with no media open, recording the files is all there is
    // to do.
    if (item != playlist_->currentItem() || !media) return;
    std::optional<LanguageCode> language;
    {
        // Only a text value of exactly three bytes, such as "eng", is taken as a language.
        // Anything else, a missing setting included, leaves the language unset.
        PlistValue v = externalStore()->object(defaults::storedName(Key::subtitleLanguage)).value_or(PlistValue());
        if (const std::string* code = v.asString(); code && code->size() == 3) language = LanguageCode(*code);
    }
    auto keywords = externalStore()->stringArray(defaults::storedName(Key::keywordsToIgnore)).value_or(std::vector<std::string>{});
    std::weak_ptr<Document> weak = weakSelf();
    // The document is held weakly, so a long load doesn't keep a closed one alive, while the media
    // is captured by value for the whole loop. The settings were read above, before the work left
    // the calling thread.
    DispatchQueue::global()->async([weak, urls, media, language, keywords] {
        // The test for a closed document is made when the block runs on the main queue, not when
        // it is posted, because the document can close in between.
        auto onMain = [weak](std::function<void(Document&)> block) {
            DispatchQueue::main()->async([weak, block = std::move(block)] {
                if (auto self = weak.lock(); self && !self->isClosed()) block(*self);
            });
        };
        std::vector<URL> loaded;
        for (const auto& url : urls) {
            // Checked between files: once the document is gone no further file is started, but one
            // already loading runs to its end.
            if (weak.expired()) return;
            auto added = media->addURL(url, std::nullopt, language, keywords, [onMain](const Media::Status& status) {
                onMain([status](Document& d) { d.showExternalFileStatus(status); });
            });
            // A file added twice (an archive's and the folder's copy of one name) is told and chosen once.
            for (const auto& one : added)
                if (std::find(loaded.begin(), loaded.end(), one) == loaded.end()) loaded.push_back(one);
        }
        // Pictures an index took in later are told through the index.
        std::vector<URL> taken;
        // Counterparts are collected after the whole loop, since a pair may be complete only once
        // its later file is loaded. If movie.sub and movie.idx are both in the list and only the
        // index names a counterpart, movie.idx alone remains.
        for (const auto& url : loaded)
            if (auto counterpart = media->counterpartURL(url)) taken.push_back(*counterpart);
        std::erase_if(loaded, [&](const URL& url) { return std::find(taken.begin(), taken.end(), url) != taken.end(); });
        onMain([loaded, media](Document& d) {
            if (d.player()->media() != media) return;  // another media opened meanwhile
            for (MediaType type : {MediaType::audio, MediaType::subtitle}) {
                std::vector<URL> ofType;
                for (const auto& url : loaded)
                    if (mediaType(url) == type) ofType.push_back(url);
                // With nothing loaded of this type, its track selection is left as it was: adding
                // only subtitles doesn't choose the audio anew.
                if (ofType.empty()) continue;
                auto chosen = d.selectTracksByLanguage(type, ofType, true, MediaOpenType::normal);
                d.showExternalFilesReport(ofType, chosen);
                d.clearMessagesLater();
            }
        });
    });
}

namespace {
// The text beside one file in the message overlay of every player window of the document. The lines of files show
// under a message only: an overlay that shows none (a file dropped on a playing film) is headed by the file's name.
void setURLMessage(Document& document, const URL& url, const std::string& text) {
    for (const auto& w : document.playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        if (osd->message.empty()) {
            osd->clear();
            osd->message = url.lastPathComponent();
        }
        osd->setURLMessage(text, url.absoluteString());
    }
}
}  // namespace

// Turns one loading status into a line in the overlays or, for a failure, an alert. It touches
// windows, so the background loaders post it to the main queue instead of calling it directly. A
// status without a URL, or of a kind not listed, changes nothing.
void Document::showExternalFileStatus(const Media::Status& status) {
    using Kind = Media::Status::Kind;
    if (!status.url) return;
    const URL& url = *status.url;
    switch (status.kind) {
    case Kind::unarchivingURL: setURLMessage(*this, url, localized("State > Unarchiving…")); return;
    // The line stays with the archive's own URL: an archive holding a.srt and b.srt shows "➜
    // a.srt, b.srt".
    case Kind::unarchivedURL: {
        std::string names;
        for (const auto& u : status.urls) names += (names.empty() ? "" : ", ") + u.lastPathComponent();
        setURLMessage(*this, url, "➜ " + names);
        return;
    }
    // The clearing is scheduled here because a report, which otherwise brings it, comes only when
    // files were loaded.
    case Kind::alreadyAddedURL:
        setURLMessage(*this, url, localized("State > Already Added"));
        clearMessagesLater();
        return;
    case Kind::loadingURL: setURLMessage(*this, url, localized("State > Loading…")); return;
    case Kind::failedURL: {
        auto media = player_->media();
        auto counterpart = media ? media->counterpartURL(url) : std::nullopt;
        // The alert's text is built from the bottom up: the path, then the counterpart's path on
        // the next line if the media is still open and knows one, then any suggestion put in
        // front. Without a suggestion the text begins with the path, with no blank lines above.
        std::string file = url.path();
        if (counterpart) file += "\n" + counterpart->path();
        // What the user may do about it comes first, a blank line above the file's path.
        const std::string suggestion = errorAlertTexts(status.error).information.value_or("");
        if (!suggestion.empty()) file = suggestion + "\n\n" + file;
        if (auto alert = documentHooks().showAlert) alert(openFailureText(status.error, url), file, nullptr);
        return;
    }
    default: return;
    }
}

// Writes one block per file, with a blank line between blocks: the title, the text encoding if
// known, then a line per track with a check mark on the chosen ones. It needs a current window and
// an open media.
void Document::showExternalFilesReport(const std::vector<URL>& urls, const std::vector<std::shared_ptr<Track>>& chosen) {
    auto media = player_->media();
    if (!currentWindow() || !media) return;
    std::string report;
    for (size_t i = 0; i < urls.size(); ++i) {
        if (i > 0) report += "\n\n";
        report += fileTitle(urls[i], media->counterpartURL(urls[i]));
        // An empty choice applies to the whole call, so each file then gets the "No track" line
        // and its tracks aren't listed.
        if (chosen.empty()) {
            report += "\n" + localized("State > No track");
            continue;
        }
        if (auto encoding = media->stringEncoding(urls[i])) report += "  " + localizedNameOfStringEncoding(*encoding);
        for (const auto& track : media->tracksForURL(urls[i])) {
            report += "\n- " + trackLine(*track);
            if (std::find(chosen.begin(), chosen.end(), track) != chosen.end()) report += "  \u2714\uFE0E";
        }
    }
    const bool shows = externalFlag(Key::showsStatusMessage);
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        osd->hidePerformer.setStartingDate(Date::now());
        // With status messages switched off the report is emptied rather than left alone, so an
        // earlier one doesn't stay in the overlay.
        osd->report = shows ? report : std::string();
        osd->updateContents();
    }
}

// Works for any item of the playlist: the tracks and the media are touched only when the item is
// current, while its resources are cleaned up in either case.
void Document::removeExternalURL(const URL& url, const MediaItemPtr& item) {
    if (!item) return;
    auto media = player_->media();
    if (item == playlist_->currentItem() && media) {
        for (const auto& external : externalURLs()) {
            // The URL may be the second half of a pair, whose tracks are found under the other
            // file: removing movie.sub closes the windows of the tracks listed for movie.idx.
            if (!(external == url) && !(media->counterpartURL(external) == std::optional<URL>(url))) continue;
            for (const auto& track : media->tracksForURL(external)) closeTrackWindows(track);
            break;
        }
        // Comes after the windows are closed, because the tracks to close are looked up in the
        // media by their file.
        media->removeURL(url);
    }
    const std::string extension = lowercased(url.pathExtension());
    std::optional<URL> partner;
    if (extension == "idx") partner = url.deletingPathExtension().appendingPathExtension("sub");
    if (extension == "sub") partner = url.deletingPathExtension().appendingPathExtension("idx");
    // The partner beside it, its name in any case of its letters (as the menus pair the two).
    auto namedAsPartner = [&](const URL& other) {
        if (!partner || other.deletingLastPathComponent().path() != partner->deletingLastPathComponent().path())
            return false;
        return platform::lowercased(toUtf16(other.lastPathComponent())) ==
               platform::lowercased(toUtf16(partner->lastPathComponent()));
    };
    auto& resources = item->resources;
    // Runs from the end so that an erase shifts only entries already visited. With three resources
    // it visits 2 and 1 and stops before 0; with one or none it does nothing.
    for (size_t i = resources.size(); i-- > 1;)  // the first resource is the media itself
        if (resources[i].url == url || (partner && (resources[i].url == *partner || namedAsPartner(resources[i].url))))
            resources.erase(resources.begin() + static_cast<long>(i));
    setNeedsSavePlaylist(true);
    updateUI(UISource::itemContents);
}

void Document::installExternalFileActions() {
    addAction("addExternalURLs:", [this](Object*) {
        auto w = currentWindow();
        if (!hasMedia() || !w || !w->window()) return;
        auto presenter = PanelPresenter::current();
        if (!presenter) return;
        OpenPanel panel;
        panel.message = localized("OpenPanel > Choose external files.");
        panel.prompt = localized("Button > Add");
        panel.canChooseFiles = true;
        panel.canChooseDirectories = false;
        panel.allowsMultipleSelection = true;
        panel.directoryURL = DocumentController::shared()->openPanelStartFolder();
        panel.allowedFileTypes = externalFileExtensions();
        // Any result but 1, or an empty choice, adds nothing. The current item is read after the
        // panel returns, so the files go to the item that is current by then.
        if (presenter->runOpenPanel(panel, w->window()) != 1 || panel.urls().empty()) return;
        std::vector<URL> urls;
        for (const auto& path : panel.urls()) urls.push_back(URL::fileURL(path));
        addExternalURLsToCurrentItem(urls, playlist_->currentItem());
    });
    addAction("reopenSubtitleURL:", [this](Object* sender) {
        auto item = dynamic_cast<MenuItem*>(sender);
        auto menu = item ? item->menu() : nullptr;
        auto media = player_->media();
        if (!hasMedia() || !item || !menu || !media) return;
        // The submenu of one file is titled with the file's index; the item's tag is the encoding.
        const std::string& title = menu->title();
        long index = -1;
        // std::from_chars accepts no leading plus sign, so it is skipped by hand. The number must
        // fill the rest of the title: "+3" gives 3, while "3a", "+" and an empty title are
        // refused. A negative number parses but fails the range check below.
        const char* begin = title.data() + (!title.empty() && title[0] == '+' ? 1 : 0);
        auto [end, ec] = std::from_chars(begin, title.data() + title.size(), index);
        if (title.empty() || ec != std::errc() || end != title.data() + title.size()) return;
        auto files = externalURLs();
        // The list is fetched anew, so an index from a menu built earlier is checked against the
        // files there are now. The tag must not be negative, as it is cast to an encoding next.
        if (index < 0 || static_cast<size_t>(index) >= files.size() || item->tag() < 0) return;
        const URL url = files[static_cast<size_t>(index)];
        const auto encoding = static_cast<StringEncoding>(item->tag());
        showStatusMessage(url.lastPathComponent(), "", false, {}, false);
        setURLMessage(*this, url, localizedFormat("State > Opening with %@…", {item->title()}));
        // The encoding is stored with the item before the reload starts, so it remains recorded
        // even if the reload fails.
        if (auto current = playlist_->currentItem()) current->setStringEncoding(encoding, url);
        setNeedsSavePlaylist(true);
        for (const auto& track : media->tracksForURL(url)) closeTrackWindows(track);
        std::weak_ptr<Document> weak = weakSelf();
        DispatchQueue::global()->async([weak, media, url, encoding] {
            if (weak.expired()) return;
            media->addTracks(url, encoding, [weak](const Media::Status& status) {
                // Were the loading status passed on, its text would replace the "Opening with"
                // line set above.
                if (status.kind == Media::Status::Kind::loadingURL || status.kind == Media::Status::Kind::loadedURL)
                    return;
                DispatchQueue::main()->async([weak, status] {
                    if (auto self = weak.lock()) self->showExternalFileStatus(status);
                });
            });
            // Posted once addTracks has returned, whether or not it succeeded. The media is
            // compared again, as another one may have been opened during the reload.
            DispatchQueue::main()->async([weak, media, url] {
                auto self = weak.lock();
                if (!self || self->isClosed() || self->player()->media() != media) return;
                auto chosen = self->selectTracksByLanguage(MediaType::subtitle, {url}, false, MediaOpenType::normal);
                self->showExternalFilesReport({url}, chosen);
                self->clearMessagesLater();
            });
        });
    });
    addAction("removeExternalURL:", [this](Object* sender) {
        auto item = dynamic_cast<MenuItem*>(sender);
        if (!hasMedia() || !item || item->tag() < 0) return;
        auto files = externalURLs();
        if (static_cast<size_t>(item->tag()) >= files.size()) return;
        // The URL passed belongs to the local list, so it stays valid while the item's resources
        // are being erased.
        removeExternalURL(files[static_cast<size_t>(item->tag())], playlist_->currentItem());
    });
}

}  // namespace tavren
