#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::system_error systemError(const std::string& what, const fs::path& path, int code = errno) {
    return std::system_error(code, std::generic_category(), what + " " + path.string());
}

// An absolute path from an XDG variable, or nothing (unset, empty or relative values are ignored).
std::optional<fs::path> xdgVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// A folder named in $XDG_CONFIG_HOME/user-dirs.dirs (XDG_VIDEOS_DIR="$HOME/Videos").
std::optional<fs::path> userDirectory(const fs::path& home, const fs::path& config, const std::string& key) {
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key + "=")) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) return home / fs::path(value.substr(value.size() > 5 ? 6 : 5));
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The process's umask, read without changing it (the kernel reports it in the status file); set and restored at
// once where that file has no such line.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, bool followsUmask) {
    fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw systemError("cannot create a temporary file for", path);
    auto cleanup = [&](int code) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return systemError("cannot write", path, code);
    };
    // The new file takes the permissions of the one it replaces, else 0600 for settings-like files.
    struct stat old {};
    mode_t mode = (::stat(path.c_str(), &old) == 0) ? (old.st_mode & 07777) : followsUmask ? (0666 & ~currentUmask()) : 0600;
    ::fchmod(fd, mode);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw cleanup(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) throw cleanup(errno);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        throw systemError("cannot write", path, code);
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        throw systemError("cannot replace", path, code);
    }
    // Make the rename itself durable.
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

size_t removeStaleTemporaryFiles(const fs::path& folder, const std::string& name, std::chrono::seconds minimumAge) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string file = it->path().filename().string();
        // ".<name>.tmp-" and the six characters mkstemp made.
        const size_t mark = file.rfind(".tmp-");
        if (file.size() < 2 || file[0] != '.' || mark == std::string::npos || mark < 2 || file.size() != mark + 11)
            continue;
        if (!name.empty() && file.compare(1, mark - 1, name) != 0) continue;
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        const auto written = it->last_write_time(fileError);
        if (fileError || now - written < minimumAge) continue;
        if (fs::remove(it->path(), fileError)) ++removed;
    }
    return removed;
}

FileManager& FileManager::defaultManager() {
    static auto* manager = new FileManager();
    return *manager;
}

fs::path FileManager::homeDirectory() const {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path FileManager::directory(SearchPathDirectory which) const {
    const fs::path home = homeDirectory();
    const fs::path config = xdgVariable("XDG_CONFIG_HOME").value_or(home / ".config");
    const fs::path data = xdgVariable("XDG_DATA_HOME").value_or(home / ".local/share");
    switch (which) {
        case SearchPathDirectory::applicationSupport:
        case SearchPathDirectory::library: return data;
        case SearchPathDirectory::preferences: return config;
        case SearchPathDirectory::caches: return xdgVariable("XDG_CACHE_HOME").value_or(home / ".cache");
        case SearchPathDirectory::documents:
            return userDirectory(home, config, "XDG_DOCUMENTS_DIR").value_or(home / "Documents");
        case SearchPathDirectory::downloads:
            return userDirectory(home, config, "XDG_DOWNLOAD_DIR").value_or(home / "Downloads");
        case SearchPathDirectory::desktop:
            return userDirectory(home, config, "XDG_DESKTOP_DIR").value_or(home / "Desktop");
        case SearchPathDirectory::movies: return userDirectory(home, config, "XDG_VIDEOS_DIR").value_or(home / "Videos");
        case SearchPathDirectory::music: return userDirectory(home, config, "XDG_MUSIC_DIR").value_or(home / "Music");
        case SearchPathDirectory::pictures:
            return userDirectory(home, config, "XDG_PICTURES_DIR").value_or(home / "Pictures");
        case SearchPathDirectory::temporary: {
            const char* tmp = std::getenv("TMPDIR");
            return fs::path(tmp && *tmp ? tmp : "/tmp");
        }
        case SearchPathDirectory::home: return home;
    }
    return home;
}

bool FileManager::fileExists(const fs::path& path, bool* isDirectory) const {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    if (isDirectory) *isDirectory = fs::is_directory(status);
    return true;
}

bool FileManager::createDirectory(const fs::path& path, std::error_code* error) const {
    std::error_code ec;
    // Create missing parents one by one so each new folder gets mode 0700.
    fs::path current;
    for (const auto& part : path) {
        current /= part;
        if (current.empty() || fs::is_directory(current, ec)) continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            break;
        }
    }
    bool ok = fs::is_directory(path);
    if (error) *error = ok ? std::error_code() : ec;
    return ok;
}

bool FileManager::removeItem(const fs::path& path, std::error_code* error) const {
    std::error_code ec;
    auto count = fs::remove_all(path, ec);
    if (error) *error = ec;
    return !ec && count != static_cast<std::uintmax_t>(-1);
}

bool FileManager::moveItem(const fs::path& from, const fs::path& to, std::error_code* error) const {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
        ec = std::make_error_code(std::errc::file_exists);
    } else {
        fs::rename(from, to, ec);
    }
    if (error) *error = ec;
    return !ec;
}

bool FileManager::copyItem(const fs::path& from, const fs::path& to, std::error_code* error) const {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (error) *error = ec;
    return !ec;
}

std::vector<std::string> FileManager::contentsOfDirectory(const fs::path& path, std::error_code* error) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (error) *error = ec;
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<FileManager::Attributes> FileManager::attributesOfItem(const fs::path& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    Attributes a;
    a.isSymbolicLink = S_ISLNK(st.st_mode);
    if (a.isSymbolicLink) {
        struct stat target {};
        if (::stat(path.c_str(), &target) == 0) st = target;
    }
    a.size = static_cast<uint64_t>(st.st_size);
    a.isDirectory = S_ISDIR(st.st_mode);
    a.modificationDate = Date::fromTimeIntervalSince1970(static_cast<double>(st.st_mtim.tv_sec) +
                                                         static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
    return a;
}

const std::error_category& fileReadCategory() {
    struct Category : std::error_category {
        const char* name() const noexcept override { return "file read"; }
        std::string message(int code) const override {
            switch (static_cast<FileReadError>(code)) {
                case FileReadError::notRegularFile: return "not a regular file";
                case FileReadError::tooLarge: return "too large to be read";
            }
            return "cannot be read";
        }
    };
    static const Category category;
    return category;
}

std::optional<std::string> FileManager::readFile(const fs::path& path, std::error_code* error, uintmax_t maxBytes) const {
    // Opened without blocking: a FIFO put in a file's place would otherwise wait for a writer forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    struct stat status {};
    std::error_code refusal;
    if (::fstat(fd, &status) != 0)
        refusal = std::error_code(errno, std::generic_category());
    else if (!S_ISREG(status.st_mode))
        refusal = make_error_code(FileReadError::notRegularFile);
    else if (static_cast<uintmax_t>(status.st_size) > maxBytes)
        refusal = make_error_code(FileReadError::tooLarge);
    if (refusal) {
        ::close(fd);
        if (error) *error = refusal;
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = std::error_code(errno, std::generic_category());
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {  // grew while it was read
            ::close(fd);
            if (error) *error = make_error_code(FileReadError::tooLarge);
            return std::nullopt;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error) *error = {};
    return out;
}

bool FileManager::writeFile(const fs::path& path, std::string_view bytes, std::error_code* error) const {
    try {
        writeFileAtomically(path, bytes);
        if (error) *error = {};
        return true;
    } catch (const std::system_error& e) {
        if (error) *error = e.code();
        return false;
    }
}

}  // namespace platform
