/*
 * Finds and changes the application that opens a kind of file by reading the freedesktop text
 * files afresh on each call; nothing is cached, so changes made by other programs are seen.
 * Lookups walk folders taken from the environment, the user's before the system's, and that order
 * decides which entry wins. The two methods that change a default read the user's list as lines,
 * alter those of the type and hand the whole to writeLinesAtomically.
 */
#include "platform/system/DefaultApplications.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative value gives the fallback: XDG_DATA_HOME=share counts as unset.
std::string env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : fallback;
}

std::string home() { return env("HOME", "/"); }
std::string dataHome() { return env("XDG_DATA_HOME", home() + "/.local/share"); }
std::string configHome() { return env("XDG_CONFIG_HOME", home() + "/.config"); }

// The fallback serves for an unset or empty variable only; one that holds nothing but relative
// entries gives no folders. "/a::b:/c" yields /a and /c.
std::vector<std::string> splitDirs(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    std::string text = value && *value ? value : fallback;
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && dir[0] == '/') out.push_back(dir);  // relative entries are ignored
    return out;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, so bytes above 0x7F must pass through unsigned
    // char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Carriage returns are cut as well, so group headers in a list with Windows line ends still
// compare equal.
std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Keeps out the characters that shape the list files: '=' and ';' split an entry, brackets mark a
// group, and a line break would start a line of its own.
bool safeField(const std::string& s) {
    return !s.empty() && s.find_first_of("\n\r=;[]") == std::string::npos;
}

// A missing file gives no lines, which lets setDefaultApplication start a list from nothing.
std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool writeLinesAtomically(const fs::path& path, const std::vector<std::string>& lines) {
    std::error_code error;
    // The error is not looked at here: without the folder the temporary file cannot be opened, and
    // the stream test below returns false.
    fs::create_directories(path.parent_path(), error);
    // Placed beside the target because a rename cannot cross file systems. The process id keeps
    // two processes from writing the same temporary file.
    const fs::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
        // Flushing first brings a full disk to light in the stream's state, while the old list is
        // still in place.
        out.flush();
        if (!out) {
            fs::remove(temporary, error);
            return false;
        }
    }
    // The stream was closed at the end of the block above, so a reader of the path finds either
    // the old list or the complete new one.
    fs::rename(temporary, path, error);
    if (error) fs::remove(temporary, error);
    return !error;
}

// The order is the precedence: defaultApplication stops at the first entry it finds, so a line in
// the user's list hides one in /etc/xdg.
std::vector<std::string> listFiles() {
    std::vector<std::string> files{configHome() + "/mimeapps.list"};
    for (const auto& d : splitDirs("XDG_CONFIG_DIRS", "/etc/xdg")) files.push_back(d + "/mimeapps.list");
    files.push_back(dataHome() + "/applications/mimeapps.list");
    for (const auto& d : splitDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        files.push_back(d + "/applications/mimeapps.list");
    return files;
}

}  // namespace

std::string DefaultApplications::userListPath() { return configHome() + "/mimeapps.list"; }

// The extension comes without its dot and must equal the whole rest of the glob: "tar.gz" finds
// "*.tar.gz" but not "*.gz". The highest weight is sought over all folders together, not within
// each.
std::vector<std::string> DefaultApplications::mimeTypesForExtension(const std::string& extension) {
    const std::string wanted = "*." + lower(extension);
    std::vector<std::string> dirs{dataHome()};
    for (const auto& d : splitDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) dirs.push_back(d);
    int best = -1;
    std::vector<std::string> types;
    for (const auto& dir : dirs) {
        std::ifstream in(dir + "/mime/globs2");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            // weight:type:glob[:flags]
            const auto first = line.find(':');
            // npos is passed on when the first colon is missing, so one test rejects every line
            // with fewer than two colons.
            const auto second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos) continue;
            std::string glob = line.substr(second + 1);
            bool caseSensitive = false;
            if (auto third = glob.find(':'); third != std::string::npos) {
                // Unless the flags hold "cs", the glob is lowered like the wanted name, so "*.PDF"
                // matches "pdf". The flags must be read before the resize cuts them off.
                caseSensitive = glob.find("cs", third) != std::string::npos;
                glob.resize(third);
            }
            if ((caseSensitive ? glob : lower(glob)) != wanted) continue;
            int weight = 0;
            try {
                // stoi throws when there is no number or it is too large; that line is skipped and
                // the search goes on.
                weight = std::stoi(line.substr(0, first));
            } catch (const std::exception&) {
                continue;
            }
            const std::string type = line.substr(first + 1, second - first - 1);
            // A higher weight throws away what was collected: weights 50, 50 and 80 for types a, b
            // and c leave c alone, while 50 and 50 leave a and b. A type listed again in a later
            // folder is not added twice.
            if (weight > best) {
                best = weight;
                types.clear();
            }
            if (weight == best && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
        }
    }
    return types;
}

std::optional<std::string> DefaultApplications::defaultApplication(const std::string& mimeType) {
    if (!safeField(mimeType)) return std::nullopt;
    for (const auto& file : listFiles()) {
        std::ifstream in(file);
        bool inDefaults = false;
        for (std::string line; std::getline(in, line);) {
            line = trim(line);
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '[') {
                // Any other header switches matching off, so an entry under [Added Associations]
                // is not taken for a default.
                inDefaults = line == "[Default Applications]";
                continue;
            }
            if (!inDefaults) continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos || trim(line.substr(0, eq)) != mimeType) continue;
            std::stringstream ids(line.substr(eq + 1));
            // "text/plain=;a.desktop;b.desktop;" gives a.desktop. A line with separators only lets
            // the search go on to later lines and files.
            for (std::string id; std::getline(ids, id, ';');)
                if (!trim(id).empty()) return trim(id);
        }
    }
    return std::nullopt;
}

// Replaces the type's first line in the group as a whole: setting c where "t=a;b;" stood leaves
// "t=c;".
bool DefaultApplications::setDefaultApplication(const std::string& mimeType, const std::string& desktopId) {
    if (!safeField(mimeType) || !safeField(desktopId)) return false;
    const fs::path path = userListPath();
    auto lines = readLines(path);
    // Replace the type's line in [Default Applications], or add it (and the group when missing).
    const std::string entry = mimeType + "=" + desktopId + ";";
    bool inDefaults = false, done = false;
    // Where a new entry would go: behind the last line of the group, or unset while no such group
    // was met. With the header at index 0, one entry at 1 and another group at 2, it ends as 2.
    std::optional<size_t> groupEnd;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string t = trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            if (inDefaults) groupEnd = i;
            inDefaults = t == "[Default Applications]";
            if (inDefaults) groupEnd = i + 1;
            continue;
        }
        if (!inDefaults) continue;
        groupEnd = i + 1;
        const auto eq = t.find('=');
        if (eq != std::string::npos && trim(t.substr(0, eq)) == mimeType) {
            lines[i] = entry;
            done = true;
        }
    }
    if (!done) {
        if (groupEnd) {
            lines.insert(lines.begin() + static_cast<long>(*groupEnd), entry);
        } else {
            // A blank line parts the new group from the text before it, unless the list is empty
            // or already ends in one.
            if (!lines.empty() && !trim(lines.back()).empty()) lines.push_back("");
            lines.push_back("[Default Applications]");
            lines.push_back(entry);
        }
    }
    return writeLinesAtomically(path, lines);
}

namespace {

// The MimeType= entries of a desktop file's [Desktop Entry] group.
std::vector<std::string> desktopFileMimeTypes(const fs::path& file) {
    std::vector<std::string> types;
    bool inEntry = false;
    for (const auto& raw : readLines(file)) {
        const std::string t = trim(raw);
        if (!t.empty() && t[0] == '[') {
            inEntry = t == "[Desktop Entry]";
            continue;
        }
        // The prefix alone would let a key such as MimeTypeX through; the comparison of the
        // trimmed key rejects it and still accepts "MimeType = a;b;".
        if (!inEntry || t.rfind("MimeType", 0) != 0) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos || trim(t.substr(0, eq)) != "MimeType") continue;
        std::stringstream in(t.substr(eq + 1));
        for (std::string type; std::getline(in, type, ';');)
            if (!trim(type).empty()) types.push_back(trim(type));
    }
    return types;
}

// The folders desktop files are found in, the user's first.
std::vector<std::string> applicationFolders() {
    std::vector<std::string> roots{dataHome() + "/applications"};
    for (const auto& d : splitDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) roots.push_back(d + "/applications");
    return roots;
}

}  // namespace

std::vector<std::string> DefaultApplications::mimeTypesOfDesktopFile(const std::string& path) {
    return desktopFileMimeTypes(path);
}

std::optional<std::string> DefaultApplications::desktopFilePath(const std::string& desktopId) {
    // Joining a path with an absolute id would discard the root, so ids with a slash are refused.
    if (!safeField(desktopId) || desktopId.find('/') != std::string::npos) return std::nullopt;
    const auto roots = applicationFolders();
    for (const auto& root : roots) {
        std::error_code error;
        const fs::path file = fs::path(root) / desktopId;
        if (fs::is_regular_file(file, error)) return file.string();
    }
    return std::nullopt;
}

std::vector<std::string> DefaultApplications::candidates(const std::string& mimeType) {
    const auto roots = applicationFolders();
    std::vector<std::string> seen, found;
    for (const auto& root : roots) {
        std::error_code error;
        std::vector<fs::path> files;
        // A root that does not exist sets the error and yields no files instead of throwing.
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        // Directory order is unspecified; sorting within each root makes the result repeatable and
        // keeps the user's folder first.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // The id is the path below the folder with "/" turned into "-".
            std::string id = fs::relative(file, root, error).string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            // Marked before its types are read, so a user's file that does not list the type still
            // hides the system's file of the same id.
            seen.push_back(id);
            const auto types = desktopFileMimeTypes(file);
            if (std::find(types.begin(), types.end(), mimeType) != types.end()) found.push_back(id);
        }
    }
    return found;
}

bool DefaultApplications::removeDefaultApplication(const std::string& mimeType, const std::string& desktopId) {
    if (!safeField(mimeType) || !safeField(desktopId)) return false;
    const fs::path path = userListPath();
    auto lines = readLines(path);
    bool inDefaults = false, changed = false;
    // The index moves on only when a line stays, because after an erase the next line sits at the
    // same index. All lines are visited, as a type may occur more than once.
    for (size_t i = 0; i < lines.size();) {
        const std::string t = trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            inDefaults = t == "[Default Applications]";
            ++i;
            continue;
        }
        const auto eq = t.find('=');
        if (!inDefaults || eq == std::string::npos || trim(t.substr(0, eq)) != mimeType) {
            ++i;
            continue;
        }
        // Rebuilt from the ids that stay: taking a out of "t=a;b;a;" leaves "t=b;", and taking it
        // out of "t=a;" leaves nothing, so the line is erased.
        std::string kept;
        std::stringstream in(t.substr(eq + 1));
        for (std::string id; std::getline(in, id, ';');)
            if (!trim(id).empty() && trim(id) != desktopId) kept += trim(id) + ";";
        changed = true;
        if (kept.empty()) {
            lines.erase(lines.begin() + static_cast<long>(i));
        } else {
            lines[i] = mimeType + "=" + kept;
            ++i;
        }
    }
    // With no line for the type nothing is written and the call succeeds, so a missing list is not
    // created.
    return !changed || writeLinesAtomically(path, lines);
}

}  // namespace platform
