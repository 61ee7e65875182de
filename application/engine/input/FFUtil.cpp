/*
 * Maps FFmpeg and POSIX error codes to text, sets up process-wide FFmpeg state and decides whether
 * a file sits on a network volume. For the last, volumeKind gathers two clues, the statfs magic
 * number and the type named in the mount table, and volumeKindOf answers network when either one
 * matches. disableNetworkCache asks for that answer first, then searches the process's open
 * descriptors for the file and gives the kernel read advice. It does not consult the network
 * switch kept here; that choice is left to its caller.
 */
#include "application/engine/input/FFUtil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace tavren {

namespace {

// True means the cache is to be disabled, which holds until setDisableNetworkVolumeIOCache changes
// it. It is atomic, so threads may set and read it without a lock.
std::atomic<bool> networkVolumeSwitch{true};

// The system's texts of the POSIX error numbers, by symbolic name (FFmpeg codes are negated errno values of the
// host, so the names, not the numbers, decide).
const std::unordered_map<int, const char*>& posixErrorTexts() {
    // Built on first use and then shared. The keys are positive errno values, so a lookup must
    // negate the FFmpeg code first. Names that share a number on the host need one row, because
    // the map keeps a single entry per key.
    static const std::unordered_map<int, const char*> table = {
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {ESRCH, "No such process"},
        {EINTR, "Interrupted system call"},
        {EIO, "Input/output error"},
        {ENXIO, "Device not configured"},
        {E2BIG, "Argument list too long"},
        {ENOEXEC, "Exec format error"},
        {EBADF, "Bad file descriptor"},
        {ECHILD, "No child processes"},
        {EDEADLK, "Resource deadlock avoided"},
        {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},
        {EFAULT, "Bad address"},
        {ENOTBLK, "Block device required"},
        {EBUSY, "Device / Resource busy"},
        {EEXIST, "File exists"},
        {EXDEV, "Cross-device link"},
        {ENODEV, "Operation not supported by device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many open files in system"},
        {EMFILE, "Too many open files"},
        {ENOTTY, "Inappropriate ioctl for device"},
        {ETXTBSY, "Text file busy"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {ESPIPE, "Illegal seek"},
        {EROFS, "Read-only file system"},
        {EMLINK, "Too many links"},
        {EPIPE, "Broken pipe"},
        {EDOM, "Numerical argument out of domain"},
        {ERANGE, "Result too large"},
        {EAGAIN, "Resource temporarily unavailable"},
        {EINPROGRESS, "Operation now in progress"},
        {EALREADY, "Operation already in progress"},
        {ENOTSOCK, "Socket operation on non-socket"},
        {EDESTADDRREQ, "Destination address required"},
        {EMSGSIZE, "Message too long"},
        {EPROTOTYPE, "Protocol wrong type for socket"},
        {ENOPROTOOPT, "Protocol not available"},
        {EPROTONOSUPPORT, "Protocol not supported"},
        {ESOCKTNOSUPPORT, "Socket type not supported"},
        {ENOTSUP, "Operation not supported"},  // the same number as EOPNOTSUPP here
        {EPFNOSUPPORT, "Protocol family not supported"},
        {EAFNOSUPPORT, "Address family not supported by protocol family"},
        {EADDRINUSE, "Address already in use"},
        {EADDRNOTAVAIL, "Can't assign requested address"},
        {ENETDOWN, "Network is down"},
        {ENETUNREACH, "Network is unreachable"},
        {ENETRESET, "Network dropped connection on reset"},
        {ECONNABORTED, "Software caused connection abort"},
        {ECONNRESET, "Connection reset by peer"},
        {ENOBUFS, "No buffer space available"},
        {EISCONN, "Socket is already connected"},
        {ENOTCONN, "Socket is not connected"},
        {ESHUTDOWN, "Can't send after socket shutdown"},
        {ETOOMANYREFS, "Too many references: can't splice"},
        {ETIMEDOUT, "Operation timed out"},
        {ECONNREFUSED, "Connection refused"},
        {ELOOP, "Too many levels of symbolic links"},
        {ENAMETOOLONG, "File name too long"},
        {EHOSTDOWN, "Host is down"},
        {EHOSTUNREACH, "No route to host"},
        {ENOTEMPTY, "Directory not empty"},
        {EUSERS, "Too many users"},
        {EDQUOT, "Disc quota exceeded"},
        {ESTALE, "Stale NFS file handle"},
        {EREMOTE, "Too many levels of remote in path"},
        {ENOLCK, "No locks available"},
        {ENOSYS, "Function not implemented"},
        {EOVERFLOW, "Value too large to be stored in data type"},
        {ECANCELED, "Operation canceled"},
        {EIDRM, "Identifier removed"},
        {ENOMSG, "No message of desired type"},
        {EILSEQ, "Illegal byte sequence"},
        {EBADMSG, "Bad message"},
        {EMULTIHOP, "Reserved"},
        {ENODATA, "No message available on STREAM"},
        {ENOLINK, "Reserved"},
        {ENOSR, "No STREAM resources"},
        {ENOSTR, "Not a STREAM"},
        {EPROTO, "Protocol error"},
        {ETIME, "STREAM ioctl timeout"},
        {ENOTRECOVERABLE, "State not recoverable"},
        {EOWNERDEAD, "Previous owner died"},
    };
    return table;
}

}  // namespace

std::string ffmpegErrorDescription(int32_t code) {
    // The codes FFmpeg defines itself are matched first, then errno values, and whatever is left
    // goes to av_strerror.
    switch (code) {
        case AVERROR_BSF_NOT_FOUND: return "Bitstream filter not found";
        case AVERROR_BUG: return "Internal bug, also see AVERROR_BUG2";
        case AVERROR_BUFFER_TOO_SMALL: return "Buffer too small";
        case AVERROR_DECODER_NOT_FOUND: return "Decoder not found";
        case AVERROR_DEMUXER_NOT_FOUND: return "Demuxer not found";
        case AVERROR_ENCODER_NOT_FOUND: return "Encoder not found";
        case AVERROR_EOF: return "End of file";
        case AVERROR_EXIT: return "Immediate exit was requested; the called function should not be restarted";
        case AVERROR_EXTERNAL: return "Generic error in an external library";
        case AVERROR_FILTER_NOT_FOUND: return "Filter not found";
        case AVERROR_INVALIDDATA: return "Invalid data found when processing input";
        case AVERROR_MUXER_NOT_FOUND: return "Muxer not found";
        case AVERROR_OPTION_NOT_FOUND: return "Option not found";
        case AVERROR_PATCHWELCOME: return "Not yet implemented in FFmpeg, patches welcome";
        case AVERROR_PROTOCOL_NOT_FOUND: return "Protocol not found";
        case AVERROR_STREAM_NOT_FOUND: return "Stream not found";
        case AVERROR_BUG2: return "AVError bug 2";
        case AVERROR_UNKNOWN: return "Unknown error, typically from an external library";
        case AVERROR_EXPERIMENTAL:
            return "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it.";
        case AVERROR_INPUT_CHANGED:
            return "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)";
        case AVERROR_OUTPUT_CHANGED:
            return "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)";
        case AVERROR_HTTP_BAD_REQUEST: return "HTTP bad request";
        case AVERROR_HTTP_UNAUTHORIZED: return "HTTP unauthorized";
        case AVERROR_HTTP_FORBIDDEN: return "HTTP forbidden";
        case AVERROR_HTTP_NOT_FOUND: return "HTTP not found";
        case AVERROR_HTTP_OTHER_4XX: return "HTTP other 4xx";
        case AVERROR_HTTP_SERVER_ERROR: return "HTTP server error";
        default: break;
    }
    // Small negative values are negated errno numbers; FFmpeg's own codes lie far below this
    // range. For example -2 is looked up as 2, which is ENOENT on Linux. The lower bound also
    // keeps INT32_MIN, which has no positive counterpart, away from the negation.
    if (code < 0 && code > -4096) {
        const auto& table = posixErrorTexts();
        if (auto it = table.find(-code); it != table.end()) return it->second;
    }
    // The buffer starts zeroed and its last byte is withheld from av_strerror, so the text ends in
    // a null even when it fills the space.
    char buffer[64] = {};
    av_strerror(code, buffer, sizeof buffer - 1);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

DispatchQueuePtr ffmpegQueue() {
    // The first caller creates the queue and later callers get the same one. Work is kept in order
    // only because they all share it.
    static DispatchQueuePtr queue = DispatchQueue::makeSerial("com.tavren.ffmpeg");
    return queue;
}

void ffmpegSetUpOnce() {
    static std::once_flag once;
    // call_once makes concurrent callers wait until the first has finished, so the set-up has run
    // by the time any caller returns.
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

// These accessors return the frame's own arrays, not copies, so the pointers must not be used
// after the frame is freed. A null frame gives null.
uint8_t* const* FFUtil::frameData(const AVFrame* frame) { return frame ? frame->data : nullptr; }
uint8_t** FFUtil::mutableFrameData(AVFrame* frame) { return frame ? frame->data : nullptr; }
const uint8_t* FFUtil::frameData(const AVFrame* frame, int plane) {
    // The range check keeps the index inside the fixed data array. A plane within range that the
    // format does not use gives whatever pointer the frame holds there, normally null.
    return (frame && plane >= 0 && plane < AV_NUM_DATA_POINTERS) ? frame->data[plane] : nullptr;
}
const int* FFUtil::frameLineSize(const AVFrame* frame) { return frame ? frame->linesize : nullptr; }
int* FFUtil::mutableFrameLineSize(AVFrame* frame) { return frame ? frame->linesize : nullptr; }
int FFUtil::frameLineSize(const AVFrame* frame, int plane) {
    // Here 0 stands for no such plane. A real line size may be negative, for pictures stored
    // bottom-up, so test against 0 and not for a positive value.
    return (frame && plane >= 0 && plane < AV_NUM_DATA_POINTERS) ? frame->linesize[plane] : 0;
}

void FFUtil::setDisableNetworkVolumeIOCache(bool disabled) { networkVolumeSwitch.store(disabled); }
bool FFUtil::disableNetworkVolumeIOCache() { return networkVolumeSwitch.load(); }

VolumeKind FFUtil::volumeKindOf(int64_t magic, const std::string& typeName) {
    // A magic number with its top bit set, such as 0xFF534D42, can arrive sign-extended as a
    // negative 64-bit value. Keeping the low 32 bits makes it equal to the constant again.
    switch (uint32_t(magic)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x5346414F:  // AFS
        case 0x73757245:  // Coda
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
            return VolumeKind::network;
        default: break;
    }
    // By name, as mount tables give it: the network file systems and FUSE mounts of remote servers.
    std::string name;
    // The cast matters because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    for (char c : typeName) name.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    // These are prefixes: "nfs" also takes "nfs4" and "smb" takes "smb3". The FUSE types are
    // spelled out further, so other FUSE mounts stay local, as does an empty name.
    for (const char* prefix : {"afp", "smb", "ftp", "nfs", "web", "cifs", "fuse.sshfs", "fuse.rclone", "davfs"})
        if (name.rfind(prefix, 0) == 0) return VolumeKind::network;
    return VolumeKind::local;
}

namespace {

// A mount point as the table writes it: space, tab, newline and backslash as three octal digits after a backslash.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash; near the end of the field it is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            // The first digit stops at 3 because \377 is 255, the largest byte. As an example,
            // \040 gives 0*64 + 4*8 + 0 = 32, a space.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(char((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                // Skips the three digits; the loop's own step then passes the backslash.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Whether a mount point holds a path: equal, or a whole-component prefix.
bool holds(const std::string& mountPoint, const std::string& path) {
    // The root needs its own case: it already ends in a slash, so the test below would look for a
    // second one at index 1 of "/home" and fail.
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    // "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not "/mnt/ab", where the character after the
    // prefix is b.
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::string readMountInfo() {
    std::string text;
    // If the table cannot be opened the text stays empty, no type is found, and the magic number
    // decides alone. The file is read in chunks to its end because files under /proc report no
    // useful size, and reading stops after about 16 MiB.
    if (FILE* file = std::fopen("/proc/self/mountinfo", "re")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (16u << 20)) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

}  // namespace

std::string FFUtil::fileSystemType(const std::string& path, const std::string& mountInfo) {
    std::string best, type;
    bool found = false;
    size_t start = 0;
    while (start < mountInfo.size()) {
        size_t end = mountInfo.find('\n', start);
        if (end == std::string::npos) end = mountInfo.size();
        // "id parent major:minor root mount-point options [optional fields...] - type source super-options"
        std::vector<std::string> fields;
        // Splits the line at runs of spaces. Each scan is bounded by the line's end, so a field
        // cannot run into the next line.
        size_t position = start;
        while (position < end) {
            while (position < end && mountInfo[position] == ' ') ++position;
            size_t next = position;
            while (next < end && mountInfo[next] != ' ') ++next;
            if (next > position) fields.emplace_back(mountInfo, position, next - position);
            position = next;
        }
        start = end + 1;
        // Six fixed fields come before the separator, so a line with fewer than seven cannot
        // contain it in a valid place.
        if (fields.size() < 7) continue;
        // The number of optional fields varies, so the separator is searched for. In "36 35 0:30 /
        // /mnt/a rw shared:1 - nfs4 srv:/x rw" it is at index 7 and the type at index 8.
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // Skips a line that has no separator or nothing after it, which keeps the type lookup
        // below in range.
        if (separator + 1 >= fields.size()) continue;
        // Unescaping comes before the comparison because the path has real spaces where the table
        // has \040.
        const std::string mountPoint = unescapeMountField(fields[4]);
        if (!holds(mountPoint, path)) continue;
        // The deepest mount point wins; at the same point, the later (upper) mount.
        if (!found || mountPoint.size() >= best.size()) {
            best = mountPoint;
            type = fields[separator + 1];
            found = true;
        }
    }
    return type;
}

VolumeKind FFUtil::volumeKind(const std::string& path, const std::string& mountInfo) {
    struct statfs info {};
    // If statfs fails the magic becomes 0, which matches no case in volumeKindOf, so the type name
    // decides.
    const int64_t magic = statfs(path.c_str(), &info) == 0 ? int64_t(info.f_type) : 0;
    std::string absolute = path;
    // The table lists real mount points, so a symbolic link that leads into a network mount has to
    // be resolved first. On failure the path is used as given, and a relative one then matches no
    // mount. The resolved buffer is allocated by realpath and must be freed here.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        absolute = resolved;
        std::free(resolved);
    }
    return volumeKindOf(magic, fileSystemType(absolute, mountInfo));
}

VolumeKind FFUtil::volumeKind(const std::string& path) { return volumeKind(path, readMountInfo()); }

bool FFUtil::disableNetworkCache(AVFormatContext* context) {
    if (!context || !context->pb || !context->url) return false;
    const char* protocol = avio_find_protocol_name(context->url);
    if (!protocol || std::strcmp(protocol, "file") != 0) return false;
    std::string path = context->url;
    // FFmpeg takes "file:/a/b" and "/a/b" alike, but stat and statfs need the bare path.
    if (path.rfind("file:", 0) == 0) path.erase(0, 5);
    if (volumeKind(path) != VolumeKind::network) return false;
    struct stat target {};
    // Device and inode together identify the file, so descriptors match even when they were opened
    // through another path.
    if (stat(path.c_str(), &target) != 0) return false;
    // FFmpeg keeps its descriptor private; find the descriptors of this process that are open on the same file.
    bool applied = false;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // Entries such as "." leave end on a character that is not a digit and are skipped.
            // The descriptor that serves this directory listing is left out too.
            if (!end || *end || fd < 0 || fd == dirfd(fds)) continue;
            struct stat info {};
            if (fstat(int(fd), &info) != 0) continue;
            if (info.st_dev != target.st_dev || info.st_ino != target.st_ino) continue;
            // Offset 0 with length 0 covers the file to its end. Every descriptor found open on
            // the file gets the advice, whoever opened it.
            posix_fadvise(int(fd), 0, 0, POSIX_FADV_NOREUSE);
            posix_fadvise(int(fd), 0, 0, POSIX_FADV_SEQUENTIAL);
            applied = true;
        }
        closedir(fds);
    }
    return applied;
}

}  // namespace tavren
