#include "server-framework/SMBConnection.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/foundation/LoadedLibrary.h"
#include "platform/foundation/URL.h"
#include "server-framework/transfer/AtomicFile.h"
#include "server-framework/transfer/ListingLimits.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore {

// The few functions of libsmbclient this layer calls, looked up in the library opened at the first SMB connection:
// Samba's libraries (some sixty of them) stay out of the player's start-up until an SMB server is used.
struct SMBClientCalls {
    decltype(&smbc_new_context) newContext = nullptr;
    decltype(&smbc_free_context) freeContext = nullptr;
    decltype(&smbc_init_context) initContext = nullptr;
    decltype(&smbc_setDebug) setDebug = nullptr;
    decltype(&smbc_setPort) setPort = nullptr;
    decltype(&smbc_setOptionUserData) setUserData = nullptr;
    decltype(&smbc_getOptionUserData) userData = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) setAuthentication = nullptr;
    decltype(&smbc_setOptionNoAutoAnonymousLogin) setNoAnonymousLogin = nullptr;
    decltype(&smbc_setOptionUseKerberos) setUseKerberos = nullptr;
    decltype(&smbc_setOptionFallbackAfterKerberos) setFallbackAfterKerberos = nullptr;
    decltype(&smbc_setOptionUseCCache) setUseCCache = nullptr;
    decltype(&smbc_setOptionSmbEncryptionLevel) setEncryptionLevel = nullptr;
    decltype(&smbc_setTimeout) setTimeout = nullptr;
    decltype(&smbc_setOptionProtocols) setProtocols = nullptr;
    decltype(&smbc_getFunctionOpendir) opendir = nullptr;
    decltype(&smbc_getFunctionClosedir) closedir = nullptr;
    decltype(&smbc_getFunctionReaddirPlus2) readdirPlus2 = nullptr;
    decltype(&smbc_getFunctionOpen) open = nullptr;
    decltype(&smbc_getFunctionClose) close = nullptr;
    decltype(&smbc_getFunctionRead) read = nullptr;
    decltype(&smbc_getFunctionLseek) lseek = nullptr;
    decltype(&smbc_getFunctionFstat) fstat = nullptr;
    std::string error;  // why the library cannot be used; empty once every call was found
};

namespace {

const char* const kLost = "The server stopped answering";

constexpr const char* kSMBClientLibrary = "libsmbclient.so.0";

SMBClientCalls loadSMBClient(const std::string& soname) {
    SMBClientCalls c;
    platform::LoadedLibrary library(soname);
    if (!library.isOpen()) {
        c.error = "The SMB client library (" + soname + ") cannot be loaded: " + library.openError();
        return c;
    }
    library.find(c.newContext, "smbc_new_context");
    library.find(c.freeContext, "smbc_free_context");
    library.find(c.initContext, "smbc_init_context");
    library.find(c.setDebug, "smbc_setDebug");
    library.find(c.setPort, "smbc_setPort");
    library.find(c.setUserData, "smbc_setOptionUserData");
    library.find(c.userData, "smbc_getOptionUserData");
    library.find(c.setAuthentication, "smbc_setFunctionAuthDataWithContext");
    library.find(c.setNoAnonymousLogin, "smbc_setOptionNoAutoAnonymousLogin");
    library.find(c.setUseKerberos, "smbc_setOptionUseKerberos");
    library.find(c.setFallbackAfterKerberos, "smbc_setOptionFallbackAfterKerberos");
    library.find(c.setUseCCache, "smbc_setOptionUseCCache");
    library.find(c.setEncryptionLevel, "smbc_setOptionSmbEncryptionLevel");
    library.find(c.setTimeout, "smbc_setTimeout");
    library.find(c.setProtocols, "smbc_setOptionProtocols");
    library.find(c.opendir, "smbc_getFunctionOpendir");
    library.find(c.closedir, "smbc_getFunctionClosedir");
    library.find(c.readdirPlus2, "smbc_getFunctionReaddirPlus2");
    library.find(c.open, "smbc_getFunctionOpen");
    library.find(c.close, "smbc_getFunctionClose");
    library.find(c.read, "smbc_getFunctionRead");
    library.find(c.lseek, "smbc_getFunctionLseek");
    library.find(c.fstat, "smbc_getFunctionFstat");
    // The library stays loaded for the process (contexts and their callbacks live in it).
    if (library.lacksAFunction()) c.error = "The SMB client library (" + soname + ") lacks a function the client needs";
    return c;
}

// The library's calls, loaded at the first use under `smbLibraryName()`. A loaded set is never freed: connections
// keep pointing at the set they were made with.
struct SMBClientLibraryState {
    std::mutex mutex;
    std::string soname = kSMBClientLibrary;
    const SMBClientCalls* calls = nullptr;
    // Every set ever loaded, kept reachable for the process (a test may point the loader elsewhere meanwhile).
    std::vector<std::unique_ptr<const SMBClientCalls>> loaded;
};

SMBClientLibraryState& smbLibraryState() {
    static auto* state = new SMBClientLibraryState;  // never destroyed, like the library itself
    return *state;
}

// The last set that loaded whole, for the library's callbacks (which get only a context).
std::atomic<const SMBClientCalls*> workingSMBClientCalls{nullptr};

const SMBClientCalls& smbClientCalls() {
    auto& state = smbLibraryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!state.calls) {
        state.calls =
            state.loaded.emplace_back(std::make_unique<const SMBClientCalls>(loadSMBClient(state.soname))).get();
        if (state.calls->error.empty()) workingSMBClientCalls.store(state.calls);
    }
    return *state.calls;
}

// One read never asks for more than this (a caller asking for more gets a short read, as at the end of a file).
constexpr int64_t kSMBMaxReadSize = 16 << 20;

// libsmbclient keeps process-wide state that is not safe to use from two threads at once, even with one context per
// connection: its temporary memory frames (talloc stack frames) are thread-local only once a thread implementation is
// installed, and the library of Debian 12 (Samba 4.17) declares smbc_thread_posix() but does not export it; its
// configuration and module set-up are global too. Every call into it therefore holds this one lock, and clients of
// different servers take turns call by call.
//
// What keeps one frozen server from stalling the others: each call is bounded by the time-outs; the lock is handed out
// in the order it was asked for, so a client that calls again at once cannot starve another that waits; and a
// connection whose server stopped answering is marked broken at its first time-out, after which its calls fail at
// once without taking the lock. A frozen server thus costs the others at most one time-out per connection to it.
class FairLock {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        uint64_t ticket = next_++;
        turn_.wait(guard, [this, ticket] { return serving_ == ticket; });
    }
    void unlock() {
        std::lock_guard<std::mutex> guard(mutex_);
        ++serving_;
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

FairLock& libraryLock() {
    // Never destroyed: a connection torn down on its client's queue may still unlock it while the process exits.
    static auto* lock = new FairLock;
    return *lock;
}

// The errors after which a connection is not used again: the server stopped answering or the connection is gone.
bool isConnectionLost(int error) {
    return error == ETIMEDOUT || error == ECONNRESET || error == ECONNABORTED || error == EPIPE || error == ENOTCONN ||
           error == ENETUNREACH || error == EHOSTUNREACH || error == ECONNREFUSED;
}

std::string errorText(int error) {
    if (error == 0) error = EIO;
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "I/O error";
}

void authenticate(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupLength, char* user,
                  int userLength, char* password, int passwordLength) {
    const SMBClientCalls* smb = workingSMBClientCalls.load();
    auto* self = smb ? static_cast<SMBConnection*>(smb->userData(context)) : nullptr;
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

std::optional<std::string> SMBConnection::libraryError() {
    const std::string& error = smbClientCalls().error;
    if (error.empty()) return std::nullopt;
    return error;
}

void SMBConnection::useLibrary(const std::string& soname) {
    auto& state = smbLibraryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.soname = soname.empty() ? kSMBClientLibrary : soname;
    state.calls = nullptr;  // the next use loads again (a loaded set stays for the connections made with it)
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
    const SMBClientCalls& smb = smbClientCalls();
    if (!smb.error.empty()) return nullptr;
    std::lock_guard<FairLock> lock(libraryLock());
    SMBCCTX* context = smb.newContext();
    if (!context) return nullptr;
    std::shared_ptr<SMBConnection> connection(new SMBConnection());
    connection->calls_ = &smb;
    connection->context_ = context;
    connection->serverURL_ = "smb://" + authority;
    connection->domain_ = domain;
    connection->user_ = user;
    connection->password_ = password;
    smb.setDebug(context, 0);
    smb.setPort(context, port);
    smb.setUserData(context, connection.get());
    smb.setAuthentication(context, authenticate);
    smb.setNoAnonymousLogin(context, 1);
    smb.setUseKerberos(context, 0);
    smb.setFallbackAfterKerberos(context, 0);
    smb.setUseCCache(context, 0);
    smb.setEncryptionLevel(context, SMBC_ENCRYPTLEVEL_NONE);
    double seconds = std::max(NetworkTimeouts::connect(), NetworkTimeouts::io());
    smb.setTimeout(context, static_cast<int>(std::lround(seconds * 1000)));
    if (!smb.initContext(context)) {
        smb.freeContext(context, 1);
        connection->context_ = nullptr;
        return nullptr;
    }
    smb.setProtocols(context, "SMB2_02", "SMB3");  // never SMB1
    return connection;
}

SMBConnection::~SMBConnection() {
    if (!context_) return;
    std::lock_guard<FairLock> lock(libraryLock());
    calls_->freeContext(context_, 1);
}

void SMBConnection::noteFailure(int error) {
    if (isConnectionLost(error)) broken_ = true;
}

std::string SMBConnection::urlFor(const std::string& path) const {
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return serverURL_ + "/" + smbEncodePath(share_) + "/" + smbEncodePath(rest);
}

std::optional<std::string> SMBConnection::connectShare(const std::string& share) {
    std::lock_guard<FairLock> lock(libraryLock());
    share_ = share;
    errno = 0;
    SMBCFILE* dir = calls_->opendir(context_)(context_, urlFor("").c_str());
    if (!dir) {
        noteFailure(errno);
        return errorText(errno);
    }
    calls_->closedir(context_)(context_, dir);
    return std::nullopt;
}

SMBConnection::Listing SMBConnection::listDirectory(const std::string& path) {
    Listing listing;
    if (broken_) {
        listing.error = kLost;
        return listing;
    }
    std::lock_guard<FairLock> lock(libraryLock());
    errno = 0;
    SMBCFILE* dir = calls_->opendir(context_)(context_, urlFor(path).c_str());
    if (!dir) {
        noteFailure(errno);
        listing.error = errorText(errno);
        return listing;
    }
    auto readdir = calls_->readdirPlus2(context_);
    size_t nameBytes = 0;
    for (;;) {
        struct stat st {};
        errno = 0;
        const libsmb_file_info* info = readdir(context_, dir, &st);
        if (!info) {
            if (errno != 0) {
                noteFailure(errno);
                listing.error = errorText(errno);
            }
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
        nameBytes += entry.name.size();
        if (nameBytes > ListingLimits::maxBodyBytes()) {
            listing.error = ListingLimits::tooLarge();
            break;
        }
        listing.entries.push_back(std::move(entry));
    }
    calls_->closedir(context_)(context_, dir);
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
    auto read = calls_->read(context_);
    for (;;) {
        ssize_t n;
        {
            std::lock_guard<FairLock> lock(libraryLock());
            errno = 0;
            n = broken_ ? -1 : read(context_, file, buffer.data(), buffer.size());
            if (n < 0) {
                noteFailure(errno);
                error = broken_ ? std::string(kLost) : errorText(errno);
            }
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
    if (broken_) {
        errno = ETIMEDOUT;
        return nullptr;
    }
    std::lock_guard<FairLock> lock(libraryLock());
    errno = 0;
    SMBCFILE* file = calls_->open(context_)(context_, urlFor(path).c_str(), O_RDONLY, 0);
    if (!file) noteFailure(errno);
    return file;
}

void SMBConnection::closeFile(_SMBCFILE* file) {
    // On a lost connection the close would only wait for a server that does not answer; freeing the context releases
    // the file.
    if (!file || broken_) return;
    std::lock_guard<FairLock> lock(libraryLock());
    calls_->close(context_)(context_, file);
}

std::optional<Bytes> SMBConnection::read(_SMBCFILE* file, int64_t offset, int64_t count) {
    if (!file || offset < 0 || count < 0) return std::nullopt;
    count = std::min<int64_t>(count, kSMBMaxReadSize);
    if (broken_) return std::nullopt;
    std::lock_guard<FairLock> lock(libraryLock());
    errno = 0;
    if (calls_->lseek(context_)(context_, file, static_cast<off_t>(offset), SEEK_SET) < 0) {
        noteFailure(errno);
        return std::nullopt;
    }
    if (scratch_.size() < static_cast<size_t>(count)) scratch_.resize(static_cast<size_t>(count));
    ssize_t n = calls_->read(context_)(context_, file, scratch_.data(), static_cast<size_t>(count));
    if (n < 0) {
        noteFailure(errno);
        return std::nullopt;
    }
    return Bytes(scratch_.begin(), scratch_.begin() + n);
}

std::optional<int64_t> SMBConnection::size(_SMBCFILE* file) {
    if (!file || broken_) return std::nullopt;
    std::lock_guard<FairLock> lock(libraryLock());
    struct stat st {};
    errno = 0;
    if (calls_->fstat(context_)(context_, file, &st) < 0) {
        noteFailure(errno);
        return std::nullopt;
    }
    return static_cast<int64_t>(st.st_size);
}

}  // namespace farshore
