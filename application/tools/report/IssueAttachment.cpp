/*
 * Gathers the pieces of an issue report into one zip archive inside a private working folder.
 * Control runs through buildIssueAttachment, which empties the folder, writes or selects each
 * requested piece, collects the resulting paths in a list and then hands that list to the zip
 * program. The text helpers feed it: mediaDescription turns a media object into an indented dump,
 * and maskIssueText strips home folders, URL credentials and query values from such text.
 * IssuePlaces carries the folders, the zip program and the log flush hook, so the steps share no
 * other state. A piece that can't be read or written is left out and the rest goes on.
 */
#include "application/tools/report/IssueAttachment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/Track.h"
#include "application/media/MediaImpl.h"
#include "application/media/TrackImpl.h"
#include "application/player/Media.h"
#include "application/remote/ToolProcess.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/NumberText.h"

namespace fs = std::filesystem;

namespace tavren {

namespace {

// Writes to a sibling file first and renames it over the target, so `path` never holds
// half-written text. For "media_info.txt" the sibling is "media_info.txt.tmp". A false result
// means the caller must not add the path to its list.
bool writeWhole(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        // The inner scope closes the stream, and so flushes its buffer, before the rename below
        // gives the file its final name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

// Copies `length` bytes of `in` from `offset` into a new file.
bool copyRange(std::ifstream& in, uintmax_t offset, uintmax_t length, const fs::path& to) {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // The same stream serves several calls, and an earlier read may have left eof or fail bits
    // set; a seek on a failed stream would do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> buffer(1 << 20);
    while (length > 0 && in) {
        // The last chunk shrinks to what remains: with a 1 MiB buffer, a length of 2.5 MiB is read
        // as 1, 1 and 0.5 MiB.
        const auto chunk = static_cast<std::streamsize>(std::min<uintmax_t>(length, buffer.size()));
        in.read(buffer.data(), chunk);
        const auto got = in.gcount();
        if (got <= 0) break;
        if (!out.write(buffer.data(), got)) return false;
        length -= static_cast<uintmax_t>(got);
    }
    // A source that ends early leaves `length` above zero, so a short copy counts as failure
    // although some bytes were written.
    return length == 0 && out.good();
}

// Runs the zip program and waits for its result; true means exit status 0. `workingFolder` matters
// when an argument is a relative name, because zip resolves it from there and stores it in that
// form. The run is bounded by a 300 second timeout and an output limit of 64 << 10, that is 65536.
bool runZip(const IssuePlaces& places, std::vector<std::string> arguments, const fs::path& workingFolder) {
    ToolProcessRequest request;
    request.program = places.zipProgram;
    request.arguments = std::move(arguments);
    request.environment = {"LANG=C", "PATH=/usr/bin:/bin"};
    request.workingFolder = workingFolder;
    request.timeoutSeconds = 300;
    request.outputLimit = 64 << 10;
    return runToolProcess(request).status == 0;
}

std::string urlText(const std::optional<platform::URL>& url) { return url ? url->absoluteString() : "nil"; }

}  // namespace

// Fills in the real locations of the running application. zipProgram isn't assigned here, so it
// keeps the default from its declaration.
IssuePlaces IssuePlaces::product() {
    IssuePlaces places;
    places.issueFolder = applicationSupportURL("Temp/issue").path();
    places.preferencesFile = platform::UserDefaults::standardFilePath();
    places.airPlayLogsFolder = AirPlayDiagnosticsLog::shared().logsDirectory();
    places.flushAirPlayLogs = [] { AirPlayDiagnosticsLog::shared().flush(); };
    return places;
}

// Top-level preference keys that buildIssueAttachment erases from its copy before writing it out.
// Matching is by exact key, so a new preference that holds paths or access data needs its own
// entry here. The list is built once, on first use, and shared by reference.
const std::vector<std::string>& issuePreferencesRemovedKeys() {
    static const std::vector<std::string> keys = {"NSNavLastRootDirectory",      "Tavren_accessibleFolderURLs",
                                                  "securityScopesForNavigation", "securityScopes",
                                                  "navigationItems",             "Tavren_farshoreInfo",
                                                  "Tavren_screenshotDirectoryURL", "screenshotPath"};
    return keys;
}

// Deletes the whole tree and creates it anew, so nothing the caller wants to keep may live in this
// folder. A folder that doesn't exist yet is no error for remove_all. The chmod narrows access to
// the owner, since create_directories leaves the mode to the umask.
void resetIssueFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
}

// The archive lies in this folder too, so call this only once the path returned by
// buildIssueAttachment is no longer needed.
void removeIssueFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// Looks at direct entries only, not at subfolders. A folder that is missing or can't be opened
// counts as having no logs.
bool airPlayLogsExist(const fs::path& logsFolder) {
    std::error_code ec;
    fs::directory_iterator it(logsFolder, ec);
    if (ec) return false;
    for (const auto& entry : it) {
        std::string ext = entry.path().extension().string();
        // Lowercasing makes "A.LOG" match as well; the cast to unsigned char is needed because
        // tolower is undefined for negative char values.
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".log" || ext == ".tavrenlog") return true;
    }
    return false;
}

// Rewrites text in four passes, and their order matters. The exact home prefix goes first: with
// home "/data/home/bob", the path "/data/home/bob/a.mkv" becomes "~/a.mkv", whereas the general
// pattern run first would leave "/data~/a.mkv".
std::string maskIssueText(std::string text, const std::string& home) {
    // An empty home has no last character to inspect, and "/" as the prefix would match every
    // slash in the text.
    if (!home.empty() && home != "/") {
        std::string prefix = home.back() == '/' ? home : home + "/";
        // The search resumes two characters on, just past the inserted "~/", so replaced text
        // isn't scanned again.
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 2))
            text.replace(at, prefix.size(), "~/");
    }
    // Catches home folders of other accounts too: "/Users/bob/x" becomes "~/x".
    static const std::regex homes(R"((/home/[^/\s]*/|/Users/[^/\s]*/|/root/))");
    text = std::regex_replace(text, homes, "~/");
    static const std::regex userInfo(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/@\s?#]*@)");
    text = std::regex_replace(text, userInfo, "$1");
    // Keeps parameter names and hides their values: "?a=1&b=2" becomes "?a=…&b=…".
    static const std::regex query(R"(([?&][^=&\s#]+)=[^&\s#]*)");
    return std::regex_replace(text, query, "$1=…");
}

// Walks the media from its own fields through back end, fonts, subtitle loaders, resources and
// remote data, writing one field per line. Absent optional values mostly appear as "nil", so a
// missing field can be told from an empty one. Paths and URLs come out unmasked here;
// buildIssueAttachment runs maskIssueText over the media text it receives.
std::string mediaDescription(const Media& media) {
    std::ostringstream out;
    // Each depth level adds two spaces, so depth 3 indents by six; nesting in the dump is
    // expressed by this number alone.
    auto line = [&](int depth, const std::string& text) { out << std::string(static_cast<size_t>(depth) * 2, ' ') << text << "\n"; };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // "%f" prints six decimals, so 23.976 appears as "23.976000".
    auto number = [](double value) { return platform::cFormat("%f", value); };
    auto size = [&](platform::Size s) { return number(double(s.width)) + " x " + number(double(s.height)); };
    // A back end's stream, every field it keeps, whatever its kind.
    auto writeTrackImpl = [&](int depth, const TrackImpl& t) {
        line(depth, "mediaType: " + std::to_string(static_cast<int64_t>(t.mediaType())));
        line(depth, "codec: " + t.codec().id + (t.codec().tag ? " (" + *t.codec().tag + ")" : std::string()));
        line(depth, "title: " + t.title().value_or("nil"));
        line(depth, "extraInfo: " + t.extraInfo().value_or("nil"));
        line(depth, "processor: " + std::string(t.processor() ? "SubtitleTrackProcessor" : "nil"));
        line(depth, "languageCode: " + t.languageCode().value_or("nil"));
        line(depth, "isEmbedded: " + flag(t.isEmbedded()));
        line(depth, "isEnabled: " + flag(t.isEnabled()));
        line(depth, "audioChannels: " + std::to_string(t.audioChannels()));
        line(depth, "audioSampleRate: " + number(double(t.audioSampleRate())));
        line(depth, "preferredVolume: " + number(double(t.preferredVolume())));
        line(depth, "isAttachedPicture: " + flag(t.isAttachedPicture()));
        // A picture is named by its size, never by its pixels.
        const auto picture = t.attachedPicture();
        line(depth, "attachedPicture: " + (picture ? "image " + size(picture->size()) : std::string("nil")));
        line(depth, "encodedSize: " + size(t.encodedSize()));
        line(depth, "naturalSize: " + size(t.naturalSize()));
        const auto m = t.preferredTransform();
        line(depth, "preferredTransform: [" + number(m.a) + ", " + number(m.b) + ", " + number(m.c) + ", " +
                        number(m.d) + ", " + number(m.tx) + ", " + number(m.ty) + "]");
        line(depth, "isInterlaced: " + flag(t.isInterlaced()));
        line(depth, "fps: " + number(double(t.fps())));
        const auto subtitles = t.subtitles();
        // A missing subtitle list is printed as 0, the same as an empty one.
        line(depth, "subtitles: " + std::to_string(subtitles ? subtitles->size() : 0));
        if (subtitles)
            for (const auto& subtitle : *subtitles)
                line(depth + 1, number(subtitle.start()) + " +" + number(subtitle.duration()) + ": " +
                                    platform::toUtf8(subtitle.plainText()));
        const auto encoding = t.stringEncoding();
        line(depth, "stringEncoding: " + (encoding ? std::to_string(*encoding) : std::string("nil")));
    };
    line(0, "Media");
    line(1, "title: " + media.title());
    line(1, "artist: " + media.artist());
    line(1, "album: " + media.album());
    line(1, "tempDirectoryURL: " + urlText(media.tempDirectoryURL()));
    line(1, "resourcesLock: recursive lock");
    if (auto impl = media.impl()) {
        line(1, "impl");
        line(2, "backEnd: " + std::string(impl->isFFmpegBased() ? "FFmpeg" : "second"));
        line(2, "url: " + impl->url().absoluteString());
        line(2, "title: " + impl->title());
        line(2, "container: " + (impl->containerFormat().empty() ? std::string("nil") : impl->containerFormat()));
        line(2, "duration: " + std::to_string(impl->duration()));
        line(2, "fileSize: " + std::to_string(impl->fileSize()));
        line(2, "bitRate: " + std::to_string(impl->bitRate()));
        const auto rate = impl->preferredRate();
        line(2, "preferredRate: " + (rate ? std::to_string(*rate) : std::string("nil")));
        line(2, "isAudioFile: " + flag(impl->isAudioFile()));
        const auto chapters = impl->chapters();
        line(2, "chapters: " + std::to_string(chapters.size()));
        for (const auto& chapter : chapters) line(3, std::to_string(chapter.time.seconds) + ": " + chapter.name);
        const auto streams = impl->tracks();
        line(2, "tracks: " + std::to_string(streams.size()));
        for (const auto& stream : streams) {
            // Null entries are skipped but still counted in the "tracks" line above, so that
            // number can exceed the blocks that follow.
            if (!stream) continue;
            line(3, "TrackImpl");
            writeTrackImpl(4, *stream);
        }
    }
    const auto fonts = media.embeddedFonts();
    line(1, "embeddedFonts: " + (fonts ? std::to_string(fonts->size()) : std::string("nil")));
    if (fonts)
        // A font's value is its file's bytes: the report names it and gives its size, never the bytes themselves.
        for (const auto& [name, bytes] : *fonts) line(2, name + ": " + std::to_string(bytes.size()) + " bytes");
    const auto loaders = media.embeddedSubtitleLoaders();
    line(1, "embeddedSubtitleLoaders: " + (loaders ? std::to_string(loaders->size()) : std::string("nil")));
    if (loaders)
        for (const auto& [stream, loader] : *loaders)
            line(2, std::to_string(stream) + ": " + (loader ? loader->formatName().id : std::string("nil")));
    auto resources = media.resources();
    line(1, "resources: " + std::to_string(resources ? resources->size() : 0));
    if (resources) {
        for (const auto& r : *resources) {
            line(2, "Resource");
            line(3, "id: " + std::to_string(r.id));
            line(3, "url: " + r.url.absoluteString());
            line(3, "options");
            // Counterpart and encoding aren't kept in the resource; the media looks them up by the
            // resource's URL.
            line(4, "counterpartURL: " + urlText(media.counterpartURL(r.url)));
            auto encoding = media.stringEncoding(r.url);
            line(4, "stringEncoding: " + (encoding ? std::to_string(static_cast<uint64_t>(*encoding)) : std::string("nil")));
            line(3, "tracks: " + std::to_string(r.tracks.size()));
            for (const auto& track : r.tracks) {
                if (!track) continue;
                line(4, "Track");
                const auto id = track->id();
                line(5, "id: " + (id ? std::to_string(*id) : std::string("nil")));
                // Prints a marker instead of following the pointer, which would lead from a track
                // back up into a media and repeat the walk.
                line(5, "media: " + std::string(track->media() ? "the media above" : "nil"));
                if (!track->impl()) {
                    line(5, "impl: nil");
                    continue;
                }
                line(5, "impl");
                writeTrackImpl(6, *track->impl());
            }
        }
    }
    // Shared by the remote format list and the single remote format further down, which pass
    // different depths.
    auto writeFormat = [&](int depth, const RemoteWebMediaFormat& f) {
        line(depth, "Format");
        line(depth + 1, "resolvedURL: " + urlText(f.resolvedURL));
        line(depth + 1, "additionalAudioURL: " + urlText(f.additionalAudioURL));
        line(depth + 1, "ext: " + f.ext.value_or("nil"));
        line(depth + 1, "desc: " + f.desc.value_or("nil"));
        line(depth + 1, "size: " + (f.size ? size(*f.size) : std::string("nil")));
        if (f.headers) {
            line(depth + 1, "headers: " + std::to_string(f.headers->size()));
            for (const auto& [name, value] : *f.headers) line(depth + 2, name + ": <redacted>");  // cookies, tokens
        } else {
            line(depth + 1, "headers: nil");
        }
        line(depth + 1, "bitrate: " + f.bitrate.value_or("nil"));
        // Indexed by the enum's numeric value, so the order must match its declaration and a
        // further enum value needs an entry here.
        const char* types[] = {"video", "videoNoAudio", "audio"};
        line(depth + 1, "type: " + (f.type ? std::string(types[static_cast<int>(*f.type)]) : std::string("nil")));
        line(depth + 1, "codec: " + f.codec.value_or("nil"));
        line(depth + 1, "fps: " + (f.fps ? number(*f.fps) : std::string("nil")));
        line(depth + 1, "quality: " + (f.quality ? number(*f.quality) : std::string("nil")));
        line(depth + 1, "fragments: " + (f.fragments ? std::to_string(f.fragments->size()) : std::string("nil")));
        if (f.fragments)
            for (const auto& fragment : *f.fragments) line(depth + 2, fragment.absoluteString());
        line(depth + 1, "point: " + std::to_string(f.point));
    };
    if (auto remote = media.remoteInfo()) {
        line(1, "remoteInfo");
        line(2, "webURL: " + urlText(remote->webURL));
        line(2, "title: " + remote->title.value_or("nil"));
        line(2, "isLive: " + flag(remote->isLive));
        line(2, "formats: " + std::to_string(remote->formats.size()));
        for (const auto& f : remote->formats) writeFormat(3, f);
        line(2, "subtitles: " + (remote->subtitles ? std::to_string(remote->subtitles->size()) : std::string("nil")));
        if (remote->subtitles)
            for (const auto& subtitle : *remote->subtitles) {
                line(3, "Subtitle");
                line(4, "lang: " + subtitle.lang);
                line(4, "ext: " + subtitle.ext);
                line(4, "url: " + subtitle.url.absoluteString());
            }
        line(2, "hlsURL: " + urlText(remote->hlsURL));
    } else {
        line(1, "remoteInfo: nil");
    }
    if (auto format = media.remoteFormat()) {
        line(1, "remoteFormat");
        writeFormat(2, *format);
    } else {
        line(1, "remoteFormat: nil");
    }
    return out.str();
}

// Returns the archive path, or nullopt when no piece was gathered and no logs exist. Pieces join
// `gathered` only after they were written or found, so zip isn't given names of files that failed.
std::optional<fs::path> buildIssueAttachment(const IssueAttachmentOptions& options, const IssuePlaces& places,
                                             const std::string& systemInformation,
                                             const std::optional<std::string>& mediaText) {
    // Every Send starts from an empty folder: a copy, a cut or an archive of an earlier Send never goes out again.
    resetIssueFolder(places.issueFolder);
    const fs::path& folder = places.issueFolder;
    std::vector<std::string> gathered;
    std::error_code ec;

    if (options.includePreferences) {
        try {
            auto value = platform::PropertyListSerialization::readFile(places.preferencesFile);
            if (const auto* dictionary = value.asDictionary()) {
                // The keys are erased from a copy, which is then written into the issue folder;
                // the preferences file itself is only read.
                platform::PlistDictionary copy = *dictionary;
                for (const auto& key : issuePreferencesRemovedKeys()) copy.erase(key);
                const fs::path to = folder / places.preferencesFile.filename();
                platform::PropertyListSerialization::writeFile(to, platform::PlistValue(std::move(copy)),
                                                               platform::PlistFormat::xml);
                // Comes after the write, so an exception from reading or writing skips it and the
                // preferences stay out of the list.
                gathered.push_back(to.string());
            }
        } catch (const std::exception&) {
            // left out
        }
    }
    if (options.includeSystemInformation && writeWhole(folder / "system_info.txt", systemInformation))
        gathered.push_back((folder / "system_info.txt").string());
    if (options.includeMediaInfo && mediaText) {
        // getenv returns null when the variable is unset, and a std::string must not be built from
        // null.
        const char* home = std::getenv("HOME");
        if (writeWhole(folder / "media_info.txt", maskIssueText(*mediaText, home ? home : "")))
            gathered.push_back((folder / "media_info.txt").string());
    }
    if (options.file) {
        // The path must be absolute because zip runs with the issue folder as its working folder,
        // where a relative path would point elsewhere.
        const fs::path file = fs::absolute(*options.file, ec);
        // Only a regular file: a pipe or a device would block the Send or never end.
        if (!ec && fs::is_regular_file(file, ec)) {
            const uintmax_t size = fs::file_size(file, ec);
            // Up to and including the limit, zip reads the file from its own place without a copy.
            if (!ec && size <= issueFileWholeLimit) {
                gathered.push_back(file.string());
            } else if (!ec) {
                std::ifstream in(file, std::ios::binary);
                const std::string name = file.filename().string();
                // A larger file is represented by its two ends and its size: "movie.mkv" yields
                // "movie.mkv.0", "movie.mkv.1" and "movie.mkv.info". The three are added together
                // or not at all.
                const fs::path head = folder / (name + ".0"), tail = folder / (name + ".1"), info = folder / (name + ".info");
                if (in && copyRange(in, 0, issueFileHeadSize, head) &&
                    copyRange(in, size - issueFileTailSize, issueFileTailSize, tail) &&
                    writeWhole(info, "size:" + std::to_string(size))) {
                    gathered.insert(gathered.end(), {head.string(), tail.string(), info.string()});
                }
            }
        }
    }
    bool logs = false;
    if (options.includeAirPlayLogs) {
        // The flush precedes the check, so that the check and zip both see the files as it leaves
        // them. The hook may be unset.
        if (places.flushAirPlayLogs) places.flushAirPlayLogs();
        logs = airPlayLogsExist(places.airPlayLogsFolder);
    }
    if (gathered.empty() && !logs) return std::nullopt;
    const fs::path archive = folder / "attachment.zip";
    if (!gathered.empty()) {
        // "-j" stores bare file names without their folders, which keeps local paths out of the
        // archive.
        std::vector<std::string> arguments = {"-q", "-j", archive.string()};
        arguments.insert(arguments.end(), gathered.begin(), gathered.end());
        runZip(places, std::move(arguments), folder);
    }
    if (logs) {
        fs::path logsFolder = places.airPlayLogsFolder;
        // A trailing slash makes filename() empty: "/x/Logs/" becomes "/x/Logs" here, giving the
        // name "Logs" and the parent "/x".
        if (logsFolder.filename().empty()) logsFolder = logsFolder.parent_path();
        // Adds to the archive the first run made, or creates it if there was none. Running from
        // the parent with a relative name makes entries start at the logs folder's own name while
        // "-r" keeps its subfolders.
        runZip(places, {"-q", "-r", archive.string(), logsFolder.filename().string()}, logsFolder.parent_path());
    }
    return archive;
}

}  // namespace tavren
