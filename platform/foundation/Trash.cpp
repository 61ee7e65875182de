// The desktop's Trash, as the freedesktop.org Trash specification lays it out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::error_code lastError(int code = errno) { return std::error_code(code, std::generic_category()); }

std::optional<fs::path> dataHome() {
    if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value && value[0] == '/') return fs::path(value);
    fs::path home = FileManager::defaultManager().homeDirectory();
    if (home.empty()) return std::nullopt;
    return home / ".local" / "share";
}

// A folder of ours: a real directory (not a link) owned by this user. Made with mode 0700 when missing.
bool ownFolder(const fs::path& path, bool create) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (!create || errno != ENOENT) return false;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(path.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The top of the file system holding `parent` (an existing folder): the last folder upwards on the same device.
fs::path mountTop(const fs::path& parent, dev_t device) {
    fs::path top = parent;
    while (top.has_relative_path()) {
        fs::path up = top.parent_path();
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

struct TrashFolder {
    fs::path root;     // holds files/ and info/
    fs::path topDir;   // paths in info files are relative to it; empty for the home trash (absolute paths)
};

// The trash for an item on `device` whose folder is `parent`.
std::optional<TrashFolder> trashFor(const fs::path& parent, dev_t device, std::error_code& error) {
    auto home = dataHome();
    if (home) {
        std::error_code ec;
        fs::create_directories(*home, ec);
        struct stat st {};
        if (::stat(home->c_str(), &st) == 0 && st.st_dev == device) {
            fs::path root = *home / "Trash";
            if (ownFolder(root, true)) return TrashFolder{root, {}};
            error = std::make_error_code(std::errc::permission_denied);
            return std::nullopt;
        }
    }
    const fs::path top = mountTop(parent, device);
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared ".Trash": a real directory with the sticky bit; each user has a folder in it.
    struct stat shared {};
    fs::path sharedPath = top / ".Trash";
    if (::lstat(sharedPath.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        if (ownFolder(sharedPath / uid, true)) return TrashFolder{sharedPath / uid, top};
    }
    fs::path own = top / (".Trash-" + uid);
    if (ownFolder(own, true)) return TrashFolder{own, top};
    error = std::make_error_code(std::errc::permission_denied);
    return std::nullopt;
}

std::string escapedPath(const std::string& path) {
    return URL::percentEncode(path, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~/!$&'()*+,;=:@");
}

std::string deletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

}  // namespace

std::optional<fs::path> FileManager::trashItem(const fs::path& given, std::error_code* error) const {
    std::error_code local;
    std::error_code& ec = error ? *error : local;
    ec.clear();
    if (given.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    // The item's own name in an absolute, resolved folder: a link is trashed as a link.
    fs::path absolute = fs::absolute(given, ec);
    if (ec) return std::nullopt;
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path item = parent / absolute.filename();
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
        ec = lastError();
        return std::nullopt;
    }
    auto trash = trashFor(parent, st.st_dev, ec);
    if (!trash) return std::nullopt;
    const fs::path files = trash->root / "files";
    const fs::path info = trash->root / "info";
    if (!ownFolder(files, true) || !ownFolder(info, true)) {
        ec = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    if (item == trash->root || trash->root.string().starts_with(item.string() + "/")) {
        ec = std::make_error_code(std::errc::invalid_argument);  // the trash itself, or a folder holding it
        return std::nullopt;
    }
    std::string recorded = item.string();
    if (!trash->topDir.empty()) {
        fs::path relative = item.lexically_relative(trash->topDir);
        if (!relative.empty() && *relative.begin() != "..") recorded = relative.string();
    }
    const std::string body = "[Trash Info]\nPath=" + escapedPath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";

    // The info file is made exclusively first: it reserves the name against any other program trashing at once.
    const std::string base = item.filename().string();
    const std::string stem = absolute.stem().string();
    const std::string extension = absolute.extension().string();
    for (int attempt = 1; attempt < 10000; ++attempt) {
        std::string name = attempt == 1 ? base : stem + "." + std::to_string(attempt) + extension;
        if (name.empty() || name == "." || name == "..") name = "item." + std::to_string(attempt);
        const fs::path infoFile = info / (name + ".trashinfo");
        const fs::path target = files / name;
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            ec = lastError();
            return std::nullopt;
        }
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {  // a file left without its info: keep it, take another name
            ::close(fd);
            ::unlink(infoFile.c_str());
            continue;
        }
        size_t written = 0;
        while (written < body.size()) {
            ssize_t n = ::write(fd, body.data() + written, body.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += size_t(n);
        }
        bool ok = written == body.size() && ::fsync(fd) == 0;
        int saved = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(infoFile.c_str());
            ec = lastError(saved ? saved : EIO);
            return std::nullopt;
        }
        if (::rename(item.c_str(), target.c_str()) != 0) {
            saved = errno;
            ::unlink(infoFile.c_str());
            ec = lastError(saved);
            return std::nullopt;
        }
        return target;
    }
    ec = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

}  // namespace platform
