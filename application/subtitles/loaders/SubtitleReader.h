#pragma once
// The one entry point that turns a subtitle file into tracks: it resolves the file, chooses the loaders to ask and
// their order, tries text encodings one after another, and fills in languages the loaders left open. Matroska
// subtitle files (.mks) are read through the demultiplexer, stream by stream. Runs on the caller's thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/subtitles/loaders/SubtitleLoader.h"

namespace tavren {

class SubtitleReader {
public:
    struct Options {
        std::optional<SubtitleLoader::Options> loaderOptions;
        // When present and not empty, the encodings to try instead of the candidates; StringEncoding::invalid
        // stands for detection.
        std::optional<std::vector<StringEncoding>> stringEncodings;
        // The language assumed when the file name names none.
        std::optional<LanguageCode> preferredLanguage;
    };

    // Why a file gave no track: none of the encodings tried could decode its text, or no loader found subtitles in it.
    enum class Refusal { none, undecodable, unrecognised };

    // The tracks of the file, possibly none (then `refusal`, when given, says why). Throws std::system_error when the
    // file cannot be reached or read; nothing else throws.
    static std::vector<std::shared_ptr<SubtitleTrack>> read(const platform::URL& url, const Options* options = nullptr,
                                                            Refusal* refusal = nullptr);
    static std::vector<std::shared_ptr<SubtitleTrack>> read(const std::filesystem::path& path, const Options* options = nullptr,
                                                            Refusal* refusal = nullptr);

    // UTF-8 first for "vtt" and "ass", then detection, the language's legacy encodings, then UTF-16 and UTF-32.
    static std::vector<StringEncoding> candidateEncodings(std::string_view extension, const std::optional<LanguageCode>& language);
    // The formats read from bytes; the first that recognises the data gives the result, also an empty one.
    static std::vector<std::shared_ptr<SubtitleTrack>> loadFromData(std::string_view data, const SubtitleLoader::Options* options);
    // Decoded text through the text loaders in order; the first that finds subtitles wins.
    static std::vector<std::shared_ptr<SubtitleTrack>> loadFromText(std::u16string_view text, const SubtitleLoader::Options& options);

    static const std::vector<SubtitleLoaderClass>& binaryLoaders();
    static const std::vector<SubtitleLoaderClass>& textLoaders();
};

}  // namespace tavren
