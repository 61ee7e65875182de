/*
 * Turns the path or URL of a subtitle file into tracks by trying readers until one gives a result.
 * A Matroska subtitle file goes through the demultiplexer first; if that gives no track, or for
 * other extensions, the whole file is read and its bytes are offered to the bitmap loaders. Only
 * when these give nothing is the text decoded, one encoding after another, and each decoded text
 * passed down the list of text loaders. The language hint found at the start steers the choice of
 * encodings, the detection and finally the language of tracks that have none.
 */
#include "application/subtitles/loaders/SubtitleReader.h"

#include "application/engine/input/FFFormatContext.h"
#include "application/foundation/CompactEncDet.h"
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/subtitles/loaders/PGSLoader.h"
#include "application/subtitles/loaders/VobSubLoader.h"
#include "application/subtitles/loaders/TextLoaders.h"
#include "platform/foundation/FileManager.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cctype>
#include <system_error>

namespace tavren {

namespace {

// The extension without its dot and in lower case, so "Movie.SRT" gives "srt"; a name without an
// extension gives an empty string.
std::string lowercasedExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // Without the cast, a byte above 127 could reach tolower as a negative number, which is
    // undefined behaviour.
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The subtitle streams of a Matroska subtitle file, read packet by packet; no tracks when it does not open.
std::vector<std::shared_ptr<SubtitleTrack>> readMatroska(const std::filesystem::path& path,
                                                         const SubtitleLoader::Options* options) {
    auto context = FFFormatContext::make(platform::URL::fileURL(path), nullptr);
    if (!context) return {};
    // The loaders are found by stream index, and the cues they read end up in embedded.tracks,
    // which is why the results of readPacket are ignored below.
    EmbeddedSubtitleLoaders embedded = embeddedSubtitleLoaders(options, context->avFormatContext());
    if (embedded.tracks.empty()) return {};
    int retries = 0;
    while (true) {
        FFReadStatus status = FFReadStatus::none;
        std::shared_ptr<FFFrame> frame = context->readFrame(status);
        if (frame) {
            retries = 0;
            auto index = frame->streamIndex();
            if (!index || !frame->hasData()) continue;
            auto it = embedded.loaders.find(*index);
            // The frame owns its packet and releases it when it goes; the loader only borrows it for the call.
            if (it != embedded.loaders.end()) it->second->readPacket(*frame->packet());
            continue;
        }
        // The count covers retries since the last frame: 999 are allowed, and the 1000th ends the
        // loop, so a stalled input cannot hold the caller forever.
        if (status == FFReadStatus::again && ++retries < 1000) continue;
        if (status == FFReadStatus::none) continue;  // a packet of no known stream was dropped
        // Any other status stops the reading, and the tracks keep the cues gathered so far.
        break;
    }
    for (auto& track : embedded.tracks) track->setEmbedded(false);
    return embedded.tracks;
}

}  // namespace

// The order is the priority, since the first loader that recognises the data is the only one used.
// The list is built on the first call and lives on, so the returned reference stays valid.
const std::vector<SubtitleLoaderClass>& SubtitleReader::binaryLoaders() {
    // The bitmap formats, asked on the file's bytes before any text loader.
    static const std::vector<SubtitleLoaderClass> loaders = {
        SubtitleLoaderClass::of<SubtitleLoader_VobSub>("vobsub"),
        SubtitleLoaderClass::of<SubtitleLoader_PGS>("pgs"),
    };
    return loaders;
}

const std::vector<SubtitleLoaderClass>& SubtitleReader::textLoaders() {
    // WebVTT is asked before SubRip: its timing lines fit SubRip's too, and read as SubRip a WebVTT file would show
    // its cue identifiers and notes as subtitle text. It recognises only texts that begin with "WEBVTT", and one
    // without a cue it can read (timings without hours) still goes on to SubRip.
    static const std::vector<SubtitleLoaderClass> loaders = {
        SubtitleLoaderClass::of<SubtitleLoader_ASS>("ass"),
        SubtitleLoaderClass::of<SubtitleLoader_WebVTT>("webvtt"),
        SubtitleLoaderClass::of<SubtitleLoader_SubRip>("subrip"),
        SubtitleLoaderClass::of<SubtitleLoader_SAMI>("sami"),
        SubtitleLoaderClass::of<SubtitleLoader_TTML>("ttml"),
        SubtitleLoaderClass::of<SubtitleLoader_MicroDVD>("microdvd"),
        SubtitleLoaderClass::of<SubtitleLoader_TMPlayer>("tmplayer"),
        SubtitleLoaderClass::of<SubtitleLoader_MPL2>("mpl2"),
        SubtitleLoaderClass::of<SubtitleLoader_TTXT>("ttxt"),
    };
    return loaders;
}

// The order matters because read() stops at the first encoding that yields tracks. For "srt"
// without a language the list is detection, then the two UTF-16 and the two UTF-32 forms: five
// attempts.
std::vector<StringEncoding> SubtitleReader::candidateEncodings(std::string_view extension,
                                                               const std::optional<LanguageCode>& language) {
    std::vector<StringEncoding> list;
    if (extension == "vtt" || extension == "ass") list.push_back(StringEncoding::utf8);
    // Here invalid is a marker that read() takes as a request for detection, not an encoding to
    // decode with.
    list.push_back(StringEncoding::invalid);
    if (language)
        if (auto legacy = language->stringEncodings())
            for (uint64_t raw : *legacy) list.push_back(static_cast<StringEncoding>(raw));
    for (auto e : {StringEncoding::utf16BigEndian, StringEncoding::utf16LittleEndian, StringEncoding::utf32BigEndian,
                   StringEncoding::utf32LittleEndian})
        list.push_back(e);
    return list;
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleReader::loadFromData(std::string_view data,
                                                                         const SubtitleLoader::Options* options) {
    for (const auto& loaderClass : binaryLoaders())
        if (loaderClass.canLoadData(data)) return loaderClass.make()->load(data, options);
    return {};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleReader::loadFromText(std::u16string_view text,
                                                                         const SubtitleLoader::Options& options) {
    for (const auto& loaderClass : textLoaders()) {
        if (!loaderClass.canLoadText(text)) continue;
        auto tracks = loaderClass.make()->load(text, &options);
        // Recognising the text is not enough: a loader that finds no cue passes the text on to the
        // next one.
        if (!tracks.empty()) return tracks;
    }
    return {};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleReader::read(const platform::URL& url, const Options* options,
                                                                 Refusal* refusal) {
    // This throws before refusal is touched, so the caller's value stays as it was.
    if (!url.isFileURL()) throw std::system_error(std::make_error_code(std::errc::invalid_argument), url.absoluteString());
    return read(url.filePath(), options, refusal);
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleReader::read(const std::filesystem::path& given, const Options* options,
                                                                 Refusal* refusal) {
    if (refusal) *refusal = Refusal::none;
    // The file itself, through any symbolic links; its name gives the language hint.
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(given, error);
    if (error) throw std::system_error(error, given.string());
    if (!std::filesystem::is_regular_file(path, error)) {
        // The query succeeds for a directory and leaves the error clear; thrown like that, the
        // exception would carry a code meaning success.
        if (!error) error = std::make_error_code(std::errc::is_a_directory);
        throw std::system_error(error, path.string());
    }

    std::optional<LanguageCode> languageHint = LanguageCode::initWithFileName(path.string());
    // A language in the file name outranks the preferred one.
    if (!languageHint && options) languageHint = options->preferredLanguage;

    const SubtitleLoader::Options* loaderOptions = options && options->loaderOptions ? &*options->loaderOptions : nullptr;
    // Taken from the resolved path, so a link named "a.srt" that points to "b.mks" is read as
    // Matroska.
    const std::string extension = lowercasedExtension(path);
    std::vector<std::shared_ptr<SubtitleTrack>> tracks;
    if (extension == "mks") tracks = readMatroska(path, loaderOptions);

    if (tracks.empty()) {
        auto data = platform::FileManager::defaultManager().readFile(path, &error);
        if (!data) throw std::system_error(error ? error : std::make_error_code(std::errc::io_error), path.string());
        tracks = loadFromData(*data, loaderOptions);
        bool decoded = false;
        if (tracks.empty()) {
            std::vector<StringEncoding> encodings;
            if (options && options->stringEncodings && !options->stringEncodings->empty())
                encodings = *options->stringEncodings;
            else
                encodings = candidateEncodings(extension, languageHint);
            // A copy, because each attempt writes its encoding into it and the caller's options
            // must stay unchanged.
            SubtitleLoader::Options textOptions = loaderOptions ? *loaderOptions : SubtitleLoader::Options{};
            std::optional<std::string> hint;
            if (languageHint) hint = languageHint->rawValue();
            for (StringEncoding encoding : encodings) {
                std::optional<std::u16string> text;
                if (encoding == StringEncoding::invalid) {
                    auto detected = CompactEncDet::detectStringEncoding(*data, hint);
                    if (!detected) continue;
                    text = std::move(detected->first);
                    // The loaders are told the encoding that was detected, not the marker.
                    encoding = detected->second;
                } else {
                    text = platform::decodeString(*data, encoding);
                    if (!text) continue;
                }
                // One successful decoding is enough for the refusal to be unrecognised, even if
                // all later encodings fail.
                decoded = true;
                textOptions.stringEncoding = encoding;
                tracks = loadFromText(*text, textOptions);
                if (!tracks.empty()) break;
            }
        }
        if (tracks.empty() && refusal) *refusal = decoded ? Refusal::unrecognised : Refusal::undecodable;
    }

    // A language set by a loader is kept; detection from the track itself comes last, when there
    // is no hint either.
    for (auto& track : tracks) {
        if (track->language()) continue;
        if (languageHint)
            track->setLanguageCode(languageHint);
        else
            track->detectLanguage();
    }
    return tracks;
}

}  // namespace tavren
