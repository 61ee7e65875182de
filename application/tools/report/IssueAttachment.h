#pragma once
// The attachment of an issue report: the chosen diagnostics gathered into a private issue folder and zipped. Each Send
// starts from an emptied folder, so nothing of an earlier Send goes out again. Nothing secret leaves: the preferences
// copy loses the keys that hold folders and servers, and the media description has home folders masked, URL user
// information and query values removed and header values left out. Only a regular file is attached (a device or a
// pipe would block or never end); a large one is cut to its first 19 MiB and last 1 MiB.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavren {

class Media;

struct IssueAttachmentOptions {
    bool includePreferences = true;
    bool includeSystemInformation = true;
    bool includeMediaInfo = true;
    bool includeAirPlayLogs = false;
    std::optional<std::filesystem::path> file;  // the user's own file
};

struct IssuePlaces {
    std::filesystem::path issueFolder;      // private (0700), emptied at every Send
    std::filesystem::path preferencesFile;  // the settings file of the application
    std::filesystem::path airPlayLogsFolder;
    std::function<void()> flushAirPlayLogs;  // waits for the log lines already queued
    std::filesystem::path zipProgram = "/usr/bin/zip";

    // The product's places: the support folder's "Temp/issue", the standard settings file, the AirPlay logs.
    static IssuePlaces product();
};

// Sizes of the cut of a large user file.
inline constexpr uintmax_t issueFileWholeLimit = 20971520;
inline constexpr uintmax_t issueFileHeadSize = 19922944;
inline constexpr uintmax_t issueFileTailSize = 1048576;

// The keys removed from the preferences copy.
const std::vector<std::string>& issuePreferencesRemovedKeys();

// Removes the folder with its contents and makes it again, private to the user.
void resetIssueFolder(const std::filesystem::path& folder);
void removeIssueFolder(const std::filesystem::path& folder);
// Whether the folder holds a log file (extension "log" or "tavrenlog", any case).
bool airPlayLogsExist(const std::filesystem::path& logsFolder);

// Text with secrets taken out: home folders ("/home/<name>/", "/root/", "/Users/<name>/" and $HOME) become "~/",
// user information of URLs goes, query values become "…".
std::string maskIssueText(std::string text, const std::string& home);
// A text dump of a media: every field it keeps, nested values indented; header values are never written.
std::string mediaDescription(const Media& media);

// Gathers and zips; the archive, or nothing when there is nothing to send. Blocks (run it off the main thread).
// `mediaText` is the media description (nothing when no media is open).
std::optional<std::filesystem::path> buildIssueAttachment(const IssueAttachmentOptions& options, const IssuePlaces& places,
                                                          const std::string& systemInformation,
                                                          const std::optional<std::string>& mediaText);

}  // namespace tavren
