#pragma once
// Subtitle files packed in archives (zip, RAR4/RAR5 as far as libarchive reads them, 7z, gzip, tar, and archives
// inside archives): the entries that look like subtitles are extracted into a folder, which the media then lists and
// reads.
//
// Archives come from anywhere, so extraction is bounded and never leaves its folder: only regular files are taken
// (no links, devices or folders), each under its base name alone (".." and absolute paths cannot climb out; hidden
// and empty names are skipped), written through a temporary file that a cut or refused entry leaves behind nowhere,
// and capped in entries read, bytes per entry, bytes in all and nesting depth. Hitting a cap stops the extraction
// with false. Entry names in no declared encoding are read as UTF-8; an entry whose name is not UTF-8 is skipped.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavren {

struct UnarchiveLimits {
    size_t maximumEntries = 10000;                 // headers read, in all archives together
    uint64_t maximumEntryBytes = 64ull << 20;      // one extracted file, or one nested archive
    uint64_t maximumTotalBytes = 256ull << 20;     // everything unpacked, nested archives included
    int maximumDepth = 4;                          // archives inside archives, the outer one being 1
};

// Extracts from the archive, straight into the destination folder (which must exist) and replacing files of the same
// name, the regular-file entries whose lower-cased extension is one of `extensions` and whose name contains none of
// `keywordsToIgnore` (case- and width-insensitive); entries that are archives themselves (zip, rar, 7z, gz) are
// opened and searched the same way. True when at least one file was extracted and nothing failed; false when the
// archive cannot be read, an error occurs (files extracted before it stay) or a limit is reached.
bool unarchiveSubtitles(const std::filesystem::path& archive, const std::vector<std::string>& extensions,
                        const std::vector<std::string>& keywordsToIgnore, const std::filesystem::path& destination,
                        const UnarchiveLimits& limits = {});

// The same for an archive held in memory; `name` stands for its file name (a gzip stream's entry is named after it).
bool unarchiveSubtitlesFromMemory(std::string_view bytes, const std::string& name,
                                  const std::vector<std::string>& extensions,
                                  const std::vector<std::string>& keywordsToIgnore,
                                  const std::filesystem::path& destination, const UnarchiveLimits& limits = {});

// The file name an entry is extracted under: the last component of its path (either slash), invalid UTF-8 replaced;
// empty when there is none to use ("", ".", "..", hidden names).
std::string archiveEntryFileName(std::string_view entryPath);

}  // namespace tavren
