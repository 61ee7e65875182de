#include "server-framework/SMBConnection.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/foundation/URL.h"
#include "server-framework/transfer/AtomicFile.h"
#include "server-framework/transfer/ListingLimits.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore {
namespace {

// One read never asks for more than this (a caller asking for more gets a short read, as at the end of a file).
constexpr int64_t kMaxReadSize = 16 << 20;

// libsmbclient keeps process-wide state (its configuration and its temporary memory frames) that is not safe to use
// from two threads at once, even with one context per connection: every call into it holds this lock. Clients of
// different servers therefore take turns call by call; each call is bounded by the time-outs.
std::mutex& libraryLock() {
    static std::mutex mutex;
    return mutex;
}

std::string errorText(int error) {
    if (error == 0) error = EIO;
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "I/O error";
}

void authenticate(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupLength, char* user,
                  int userLength, char* password, int passwordLength) {
    auto* self = static_cast<SMBConnection*>(smbc_getOptionUserData(context));
    if (!self) return;
    std::snprintf(workgroup, static_cast<size_t>(workgroupLength), "%s", self->domain().c_str());
    std::snprintf(user, static_cast<size_t>(userLength), "%s", self->user().c_str());
    std::snprintf(password, static_cast<size_t>(passwordLength), "%s", self->password().c_str());
}

}  // namespace

std::string smbEncodePath(const std::string& path) {
    // libsmbclient decodes %XX itself; ";" and "@" would be read as parts of the user information.
    return platform::URL::percentEncode(path, "-._~!$&'()*+,=:/");
}

std::shared_ptr<SMBConnection> SMBConnection::make(const std::string& serverURL, const std::string& domain,
                                                   const std::string& user, const std::string& password) {
    // Only "smb://" followed by a host (and an optional port) names a server.
    if (serverURL.rfind("smb://", 0) != 0) return nullptr;
    std::string authority = serverURL.substr(6);
    while (!authority.empty() && authority.back() == '/') authority.pop_back();
    if (authority.empty() || authority.find_first_of("/?#@; ") != std::string::npos) return nullptr;
    // The port goes to the context (libsmbclient does not take it from the URL).
    uint16_t port = 0;
    auto colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        std::string digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return nullptr;
        long value = std::stol(digits);
        if (value <= 0 || value > 65535) return nullptr;
        port = static_cast<uint16_t>(value);
        authority.erase(colon);
        if (authority.empty()) return nullptr;
    }
    std::lock_guard<std::mutex> lock(libraryLock());
    SMBCCTX* context = smbc_new_context();
    if (!context) return nullptr;
    std::shared_ptr<SMBConnection> connection(new SMBConnection());
    connection->context_ = context;
    connection->serverURL_ = "smb://" + authority;
    connection->domain_ = domain;
    connection->user_ = user;
    connection->password_ = password;
    smbc_setDebug(context, 0);
    smbc_setPort(context, port);
    smbc_setOptionUserData(context, connection.get());
    smbc_setFunctionAuthDataWithContext(context, authenticate);
    smbc_setOptionNoAutoAnonymousLogin(context, 1);
    smbc_setOptionUseKerberos(context, 0);
    smbc_setOptionFallbackAfterKerberos(context, 0);
    smbc_setOptionUseCCache(context, 0);
    smbc_setOptionSmbEncryptionLevel(context, SMBC_ENCRYPTLEVEL_NONE);
    double seconds = std::max(NetworkTimeouts::connect(), NetworkTimeouts::io());
    smbc_setTimeout(context, static_cast<int>(std::lround(seconds * 1000)));
    if (!smbc_init_context(context)) {
        smbc_free_context(context, 1);
        connection->context_ = nullptr;
        return nullptr;
    }
    smbc_setOptionProtocols(context, "SMB2_02", "SMB3");  // never SMB1
    return connection;
}

SMBConnection::~SMBConnection() {
    if (!context_) return;
    std::lock_guard<std::mutex> lock(libraryLock());
    smbc_free_context(context_, 1);
}

std::string SMBConnection::urlFor(const std::string& path) const {
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return serverURL_ + "/" + smbEncodePath(share_) + "/" + smbEncodePath(rest);
}

std::optional<std::string> SMBConnection::connectShare(const std::string& share) {
    std::lock_guard<std::mutex> lock(libraryLock());
    share_ = share;
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(context_)(context_, urlFor("").c_str());
    if (!dir) return errorText(errno);
    smbc_getFunctionClosedir(context_)(context_, dir);
    return std::nullopt;
}

SMBConnection::Listing SMBConnection::listDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(libraryLock());
    Listing listing;
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(context_)(context_, urlFor(path).c_str());
    if (!dir) {
        listing.error = errorText(errno);
        return listing;
    }
    auto readdir = smbc_getFunctionReaddirPlus2(context_);
    for (;;) {
        struct stat st {};
        errno = 0;
        const libsmb_file_info* info = readdir(context_, dir, &st);
        if (!info) {
            if (errno != 0) listing.error = errorText(errno);
            break;
        }
        if (!info->name) continue;
        SMBEntry entry;
        entry.name = info->name;
        if (S_ISDIR(st.st_mode)) entry.kind = SMBEntry::Kind::directory;
        else if (S_ISREG(st.st_mode)) entry.kind = SMBEntry::Kind::regular;
        else if (S_ISLNK(st.st_mode)) entry.kind = SMBEntry::Kind::symbolicLink;
        else entry.kind = SMBEntry::Kind::other;
        if (entry.kind == SMBEntry::Kind::regular) entry.size = static_cast<int64_t>(info->size);
        // ("." and ".." come with the entries.)
        if (listing.entries.size() >= ListingLimits::maxEntries() + 2) {
            listing.error = ListingLimits::tooManyEntries();
            break;
        }
        listing.entries.push_back(std::move(entry));
    }
    smbc_getFunctionClosedir(context_)(context_, dir);
    if (listing.error) listing.entries.clear();
    return listing;
}

std::optional<std::string> SMBConnection::download(const std::string& path, const std::filesystem::path& to) {
    SMBCFILE* file = openFile(path);
    if (!file) return errorText(errno);
    detail::AtomicFile output(to);
    if (!output.isOpen()) {
        closeFile(file);
        return output.error();
    }
    std::optional<std::string> error;
    std::vector<char> buffer(1 << 20);
    auto read = smbc_getFunctionRead(context_);
    for (;;) {
        ssize_t n;
        {
            std::lock_guard<std::mutex> lock(libraryLock());
            errno = 0;
            n = read(context_, file, buffer.data(), buffer.size());
            if (n < 0) error = errorText(errno);
        }
        if (n < 0) break;
        if (n == 0) break;
        if (!output.write(buffer.data(), static_cast<size_t>(n))) {
            error = output.error();
            break;
        }
    }
    closeFile(file);
    if (!error && !output.commit()) error = output.error();
    return error;
}

_SMBCFILE* SMBConnection::openFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(libraryLock());
    errno = 0;
    return smbc_getFunctionOpen(context_)(context_, urlFor(path).c_str(), O_RDONLY, 0);
}

void SMBConnection::closeFile(_SMBCFILE* file) {
    std::lock_guard<std::mutex> lock(libraryLock());
    if (file) smbc_getFunctionClose(context_)(context_, file);
}

std::optional<Bytes> SMBConnection::read(_SMBCFILE* file, int64_t offset, int64_t count) {
    if (!file || offset < 0 || count < 0) return std::nullopt;
    count = std::min<int64_t>(count, kMaxReadSize);
    std::lock_guard<std::mutex> lock(libraryLock());
    if (smbc_getFunctionLseek(context_)(context_, file, static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
    if (scratch_.size() < static_cast<size_t>(count)) scratch_.resize(static_cast<size_t>(count));
    ssize_t n = smbc_getFunctionRead(context_)(context_, file, scratch_.data(), static_cast<size_t>(count));
    if (n < 0) return std::nullopt;
    return Bytes(scratch_.begin(), scratch_.begin() + n);
}

std::optional<int64_t> SMBConnection::size(_SMBCFILE* file) {
    if (!file) return std::nullopt;
    std::lock_guard<std::mutex> lock(libraryLock());
    struct stat st {};
    if (smbc_getFunctionFstat(context_)(context_, file, &st) < 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace farshore
