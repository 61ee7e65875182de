/*
 * Opens SSH connections and reads files and folders over SFTP on top of libssh2.
 * SSHSession::connect() builds an SSHConnection from a TCP socket, a handshake and a host-key
 * check, and authenticate() then logs in on it. An SFTPChannel shares that connection and must be
 * connected itself before its listing, stat and read methods do anything. Failures become text in
 * error_; a time-out or a lost socket also marks the shared connection broken, which stops further
 * channel operations on it. The known-hosts file is shared by the whole process and guarded by one
 * mutex.
 */
#include "server-framework/SSHSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "server-framework/ServerURL.h"
#include "server-framework/transfer/AtomicFile.h"
#include "server-framework/transfer/ListingLimits.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore {
namespace fs = std::filesystem;

namespace {

// libssh2_init() is not safe to run from several threads at once, so the SSHSession constructors
// go through this flag.
std::once_flag libraryOnce;
// Reading, changing and writing the known-hosts file happen one at a time in the process.
std::mutex knownHostsMutex;

// Uses the GNU strerror_r, which may return a fixed string and leave the buffer untouched. That is
// why the returned pointer is read and not the buffer.
std::string systemError(int error) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "system error";
}

// A TCP connection that gives up after `seconds`; -1 with the reason in `error`.
int connectSocket(const std::string& host, int port, double seconds, std::string& error) {
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; the loop below tries them in the
    // resolver's order.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        error = std::string("Could not resolve ") + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // This text stands if no socket could be created for any address. A failed connect() replaces
    // it with a fuller one, so the caller sees the reason of the last address that was really
    // tried.
    error = "Failed to connect";
    // One deadline covers all addresses together. With 10 seconds and a first address that uses up
    // 7, the second has 3 left; once nothing is left, poll() gets 0 and only looks once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, because a blocking connect() would wait for as long as the system likes
        // instead of until the deadline.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (ready == 1) {
                // A writable socket only means that the attempt has ended, not that it succeeded;
                // SO_ERROR holds the outcome. It is copied to errno so that the error text below
                // can be built the same way for immediate and delayed failures.
                int soError = 0;
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                result = soError == 0 ? 0 : -1;
                errno = soError;
            } else {
                result = -1;
                errno = ready == 0 ? ETIMEDOUT : errno;
            }
        }
        if (result == 0) {
            // The non-blocking mode was only needed for the timed connect, so it is taken off
            // again before the socket is handed on. TCP_NODELAY sends small requests at once
            // instead of holding them back to be merged.
            int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            break;
        }
        // Built before close(), which could overwrite errno.
        error = "Failed to connect to " + host + " port " + std::to_string(port) + ": " + systemError(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

// The text of the session's last error, or empty when there is none. The final 0 leaves the
// message in the library's own memory, so it is copied here by its length and must not be freed.
std::string sessionError(LIBSSH2_SESSION* session) {
    char* message = nullptr;
    int length = 0;
    int code = libssh2_session_last_error(session, &message, &length, 0);
    if (code == 0 || !message || length == 0) return {};
    return std::string(message, static_cast<size_t>(length));
}

// The library numbers host-key types differently in a session and in its known-hosts records, so
// they have to be translated. 0 means a type that cannot be recorded, and verifyHostKey() refuses
// the connection for it.
int knownHostKeyType(int hostKeyType) {
    switch (hostKeyType) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return 0;
    }
}

// Base64 without the "=" padding, as OpenSSH prints fingerprints. A 32-byte SHA-256 hash gives ten
// full groups of three bytes (40 characters) and two bytes left over (3 characters), 43 in all.
std::string base64(const unsigned char* data, size_t length) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        // Three bytes are packed into 24 bits and read back as four 6-bit indexes. Missing bytes
        // count as zero, and the characters that would stand only for them are left out.
        uint32_t v = data[i] << 16;
        if (i + 1 < length) v |= data[i + 1] << 8;
        if (i + 2 < length) v |= data[i + 2];
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
        if (i + 1 < length) out.push_back(table[(v >> 6) & 63]);
        if (i + 2 < length) out.push_back(table[v & 63]);
    }
    return out;
}

// A readable text for an SFTP status, or null for one not listed here, in which case noteFailure()
// keeps the session's own text.
const char* sftpStatusText(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_EOF: return "end of file";
        case LIBSSH2_FX_NO_SUCH_FILE: return "No such file or directory";
        case LIBSSH2_FX_PERMISSION_DENIED: return "Permission denied";
        case LIBSSH2_FX_FAILURE: return "Failure";
        case LIBSSH2_FX_BAD_MESSAGE: return "Bad message";
        case LIBSSH2_FX_NO_CONNECTION: return "No connection";
        case LIBSSH2_FX_CONNECTION_LOST: return "Connection lost";
        case LIBSSH2_FX_OP_UNSUPPORTED: return "Operation unsupported";
        case LIBSSH2_FX_NO_SUCH_PATH: return "No such path";
        case LIBSSH2_FX_NOT_A_DIRECTORY: return "Not a directory";
        case LIBSSH2_FX_INVALID_FILENAME: return "Invalid file name";
        case LIBSSH2_FX_LINK_LOOP: return "Too many levels of symbolic links";
        default: return nullptr;
    }
}

// The server marks in attrs.flags which attributes it sent. Without permissions the entry is
// neither folder nor link, and without a size it has none, which is different from a size of 0.
SFTPEntry entryFrom(const std::string& name, const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    SFTPEntry entry;
    entry.filename = name;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        entry.isDirectory = LIBSSH2_SFTP_S_ISDIR(attrs.permissions);
        entry.isSymbolicLink = LIBSSH2_SFTP_S_ISLNK(attrs.permissions);
    }
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) entry.size = static_cast<int64_t>(attrs.filesize);
    return entry;
}

}  // namespace

// The order matters: saying goodbye and freeing the session can still use the socket, so the
// socket is closed last. A broken connection gets no goodbye, since nobody is there to read it.
SSHConnection::~SSHConnection() {
    if (session_) {
        if (!broken_) libssh2_session_disconnect(session_, "bye");
        libssh2_session_free(session_);
    }
    if (socket_ >= 0) ::close(socket_);
}

// Shuts the socket down but does not close it: the session still refers to the descriptor number,
// which the system could otherwise give to something else. The destructor closes it. Further calls
// do nothing.
void SSHConnection::markBroken() {
    if (broken_) return;
    broken_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

// A port outside 1 to 65535 falls back to 22, so both 0 and 70000 become 22. A valid port in the
// typed address is applied further down and wins over the argument.
SSHSession::SSHSession(std::string host, std::optional<int64_t> port, std::string username)
    : host_(std::move(host)),
      port_(port && *port > 0 && *port < 65536 ? static_cast<int>(*port) : 22),
      username_(std::move(username)) {
    std::call_once(libraryOnce, [] { libssh2_init(0); });
    // The host as typed may carry a scheme ("sftp://host:2222"); another scheme is refused at connect().
    auto typed = detail::parseTypedAddress(host_, {"sftp", "ssh"}, port);
    // A constructor has no result to return, so the reason is kept and each connect() reports it
    // before touching the network.
    if (!typed.address) {
        addressError_ = typed.error;
        return;
    }
    host_ = typed.address->host;
    // An IPv6 address loses its brackets ("[::1]" becomes "::1"), because getaddrinfo() takes it
    // bare. knownHostName() puts brackets back where the record needs them.
    if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']') host_ = host_.substr(1, host_.size() - 2);
    if (typed.address->port && *typed.address->port > 0 && *typed.address->port < 65536)
        port_ = static_cast<int>(*typed.address->port);
}

// Creates the folder on the way, so that a first record has somewhere to go. verifyHostKey()
// treats an exception from here as a refusal.
fs::path SSHSession::knownHostsPath() {
    auto& files = platform::FileManager::defaultManager();
    fs::path folder = files.directory(platform::SearchPathDirectory::applicationSupport) / "Tavren";
    files.createDirectory(folder);
    return folder / "known_hosts";
}

// Examples: "nas" on port 22 is recorded as "nas", and on port 2222 as "[nas]:2222". Changing this
// form would make hosts already on record look new.
std::string SSHSession::knownHostName() const {
    return port_ == 22 ? host_ : "[" + host_ + "]:" + std::to_string(port_);
}

// Starts by dropping this session's hold on the earlier connection and its error; channels made on
// that connection keep it alive for themselves. On success the server is checked but nobody is
// logged in, so authenticate() comes next.
bool SSHSession::connect() {
    connection_.reset();
    error_.reset();
    if (!addressError_.empty()) {
        error_ = addressError_;
        return false;
    }
    // The constructor is private, which rules out std::make_shared. From here on each early return
    // lets the destructor release whatever has been opened so far.
    std::shared_ptr<SSHConnection> connection(new SSHConnection());
    std::string error;
    connection->socket_ = connectSocket(host_, port_, NetworkTimeouts::connect(), error);
    if (connection->socket_ < 0) {
        error_ = error;
        return false;
    }
    connection->session_ = libssh2_session_init();
    if (!connection->session_) {
        error_ = "Failed to connect";
        return false;
    }
    LIBSSH2_SESSION* session = connection->session_;
    libssh2_session_set_blocking(session, 1);
    // The library counts in milliseconds, so 2.5 seconds becomes 2500. Set before the handshake so
    // that the handshake is bounded too.
    libssh2_session_set_timeout(session, static_cast<long>(std::lround(NetworkTimeouts::io() * 1000)));
    if (libssh2_session_handshake(session, connection->socket_) != 0) {
        std::string text = sessionError(session);
        error_ = text.empty() ? "Failed to connect" : text;
        // Set directly so that the destructor skips the goodbye message: no handshake was
        // completed with this server.
        connection->broken_ = true;
        return false;
    }
    // Stored before the check because verifyHostKey() reads the session from connection_. It is
    // dropped again on refusal, which leaves authenticate() nothing to send a password over.
    connection_ = connection;
    if (!verifyHostKey()) {
        connection_.reset();
        return false;
    }
    return true;
}

// Compares the server's key with the recorded ones and records it on first contact. Must run after
// the handshake, which supplies the key, and before authenticate(). Each way out with false sets
// error_.
bool SSHSession::verifyHostKey() {
    LIBSSH2_SESSION* session = connection_->session();
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session, &keyLength, &keyType);
    int typeMask = knownHostKeyType(keyType);
    if (!key || typeMask == 0) {
        error_ = "The server at " + knownHostName() + " offered no host key of a known kind; the connection was refused.";
        return false;
    }
    // The fingerprint serves the error messages only; the check itself compares the whole key.
    // Without a hash it stays empty.
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    std::string fingerprint = hash ? "SHA256:" + base64(reinterpret_cast<const unsigned char*>(hash), 32) : "";

    // Held from reading the file to writing it back. Otherwise two sessions meeting new hosts
    // together could each write their own copy, and the later one would erase the other's record.
    std::lock_guard<std::mutex> lock(knownHostsMutex);
    fs::path path;
    try {
        path = knownHostsPath();
    } catch (const std::exception& e) {
        error_ = std::string("The file of known host keys cannot be found (") + e.what() +
                 "); the connection was refused so that no password goes to a server that cannot be checked.";
        return false;
    }
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
    if (!hosts) {
        error_ = "Failed to check the host key of " + knownHostName();
        return false;
    }
    std::error_code ec;
    // With no file yet the collection stays empty and the host counts as new. A file that exists
    // but cannot be read is a refusal, because going on would treat known hosts as new and then
    // replace their records.
    if (fs::exists(path, ec)) {
        if (libssh2_knownhost_readfile(hosts, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
            libssh2_knownhost_free(hosts);
            error_ = "The file of known host keys (" + path.string() + ") cannot be read; the connection was refused.";
            return false;
        }
    }
    const int keyFlags = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    // Checked against every key recorded for the host, whatever its type: a host known by an ed25519 key that now
    // offers an RSA key has changed its key as surely as one that offers another ed25519 key. (Asked with the offered
    // key's type, the library only compares keys of that type and calls such a host new.)
    libssh2_knownhost* found = nullptr;
    int check = libssh2_knownhost_checkp(hosts, host_.c_str(), port_, key, keyLength, keyFlags, &found);
    // Stays false unless the key matches or a new one has been recorded, so a changed key and a
    // check that failed both end in refusal.
    bool ok = false;
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
        ok = true;
    } else if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
        // First contact: trust the host, but only once its key is on record. A key that cannot be recorded would make
        // every later connection a first contact, which no check could tell from a server posing as this one.
        std::string why = recordHostKey(hosts, key, keyLength, keyFlags | typeMask, path);
        if (why.empty()) {
            ok = true;
        } else {
            error_ = "The host key of " + knownHostName() + " (" + fingerprint + ") could not be recorded in " +
                     path.string() + " (" + why +
                     "). The connection was refused before logging in, because without a record the server could not "
                     "be recognised next time.";
        }
    } else if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
        error_ = "The host key of " + knownHostName() + " has changed (it is now " + fingerprint +
                 "). The connection was refused before logging in, because another computer may be posing as the "
                 "server. If the server's key was changed on purpose, remove its line from " + path.string() + ".";
    } else {
        error_ = "Failed to check the host key of " + knownHostName();
    }
    libssh2_knownhost_free(hosts);
    return ok;
}

// Writes out everything held in `hosts`, not just the new key. The caller must therefore have
// loaded the existing file into it first, or the other records would be lost, and must hold
// knownHostsMutex.
std::string SSHSession::recordHostKey(LIBSSH2_KNOWNHOSTS* hosts, const char* key, size_t keyLength, int typeMask,
                                      const fs::path& path) {
    std::string name = knownHostName();
    std::string comment = "added by Tavren";
    // The type mask carries three things: the host name in plain form, the key as raw bytes, and
    // the key's type, which is needed to write the line.
    if (libssh2_knownhost_addc(hosts, name.c_str(), nullptr, key, keyLength, comment.data(), comment.size(), typeMask,
                               nullptr) != 0)
        return "the key could not be added";
    // Every line, written through a temporary file of a random name (made exclusively, never through a link) that
    // replaces the file only once complete.
    std::string text;
    // Room for one line at a time. A record that does not fit makes the write-out fail and the old
    // file stays as it was, instead of losing that record.
    std::vector<char> line(8192);
    libssh2_knownhost* entry = nullptr;
    // Passing the previous entry yields the next one, and null at the start yields the first.
    while (libssh2_knownhost_get(hosts, &entry, entry) == 0) {
        size_t length = 0;
        int rc = libssh2_knownhost_writeline(hosts, entry, line.data(), line.size(), &length,
                                             LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        if (rc != 0) return "a recorded key could not be written out";
        text.append(line.data(), length);
    }
    detail::AtomicFile output(path);
    if (!output.isOpen()) return output.error();
    // Nothing replaces the known-hosts file before commit(), so a failed write returns its reason
    // with the earlier records still in place.
    if (!output.write(text.data(), text.size()) || !output.commit()) return output.error();
    return {};
}

// Needs a successful connect() first; without a connection it returns false and sets no error. No
// password-change callback is given, so a server that insists on a new password counts as a failed
// login.
bool SSHSession::authenticate(const std::string& password) {
    if (!connection_) return false;
    LIBSSH2_SESSION* session = connection_->session();
    int rc = libssh2_userauth_password_ex(session, username_.c_str(), static_cast<unsigned>(username_.size()),
                                          password.c_str(), static_cast<unsigned>(password.size()), nullptr);
    if (rc != 0) {
        std::string text = sessionError(session);
        error_ = text.empty() ? "Authentication failed" : text;
        // Only a time-out or a socket failure ends the connection. A wrong password leaves it
        // usable for another attempt.
        if (rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_SOCKET_RECV ||
            rc == LIBSSH2_ERROR_SOCKET_SEND)
            connection_->markBroken();
        return false;
    }
    return true;
}

// True only after a login, not after connect() alone. Nothing is sent to find out, so a server
// that went away silently shows up only when a later call fails.
bool SSHSession::isConnected() const {
    return connection_ && !connection_->isBroken() && libssh2_userauth_authenticated(connection_->session());
}

// An error noted by this class comes first, since it may say more than the library's, as with a
// refused host key. The session's own text is the fallback.
std::optional<std::string> SSHSession::lastError() const {
    if (error_) return error_;
    if (connection_) {
        std::string text = sessionError(connection_->session());
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

SFTPChannel::SFTPChannel(std::shared_ptr<SSHConnection> connection) : connection_(std::move(connection)) {}

// The SFTP layer has to end before its session is freed. This body runs before connection_ is
// released, which guarantees that order.
SFTPChannel::~SFTPChannel() {
    if (sftp_) libssh2_sftp_shutdown(sftp_);
}

// Starts the SFTP subsystem on a connection that is already logged in. With no connection, or a
// broken one, it returns false without setting an error.
bool SFTPChannel::connect() {
    if (!connection_ || connection_->isBroken()) return false;
    sftp_ = libssh2_sftp_init(connection_->session());
    if (!sftp_) {
        noteFailure(libssh2_session_last_errno(connection_->session()));
        return false;
    }
    return true;
}

// Every operation below checks this first, so after a time-out on a shared connection the other
// channels stop as well.
bool SFTPChannel::isConnected() const { return sftp_ && connection_ && !connection_->isBroken(); }

// Call it right after the failed call, because the session and the SFTP layer remember only their
// latest error. The text is chosen in steps: the session's message, then the SFTP status if the
// server answered with one, then a fixed text for a time-out. An ordinary refusal such as
// "Permission denied" leaves the connection usable.
void SFTPChannel::noteFailure(long result) {
    if (!connection_) return;
    if (result == LIBSSH2_ERROR_TIMEOUT || result == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
        result == LIBSSH2_ERROR_SOCKET_RECV || result == LIBSSH2_ERROR_SOCKET_SEND ||
        result == LIBSSH2_ERROR_SOCKET_TIMEOUT)
        connection_->markBroken();
    std::string text = sessionError(connection_->session());
    if (result == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
        if (const char* status = sftpStatusText(libssh2_sftp_last_error(sftp_))) text = status;
    }
    if (result == LIBSSH2_ERROR_TIMEOUT) text = "The server did not answer in time";
    error_ = text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::optional<std::string> SFTPChannel::lastError() const { return error_; }

// Returns the whole listing or none: entries read before a failure or a passed limit are dropped,
// so a partial folder is never taken for a complete one.
std::optional<std::vector<SFTPEntry>> SFTPChannel::contentsOfDirectory(const std::string& path) {
    if (!isConnected()) return std::nullopt;
    LIBSSH2_SFTP_HANDLE* dir = libssh2_sftp_open_ex(sftp_, path.c_str(), static_cast<unsigned>(path.size()), 0, 0,
                                                    LIBSSH2_SFTP_OPENDIR);
    if (!dir) {
        noteFailure(libssh2_session_last_errno(connection_->session()));
        return std::nullopt;
    }
    std::vector<SFTPEntry> entries;
    std::vector<char> name(4096);
    size_t nameBytes = 0;
    bool failed = false;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int n = libssh2_sftp_readdir_ex(dir, name.data(), name.size(), nullptr, 0, &attrs);
        // The buffer grows fourfold from 4096 through 16384, 65536 and 262144 to 1048576 bytes. At
        // that size the condition is false and the same error is handled as a failure, so the loop
        // cannot go on forever.
        if (n == LIBSSH2_ERROR_BUFFER_TOO_SMALL && name.size() < (1u << 20)) {
            name.resize(name.size() * 4);
            continue;
        }
        if (n < 0) {
            noteFailure(n);
            failed = true;
            break;
        }
        // Zero marks the end of the folder.
        if (n == 0) break;
        // ("." and ".." come with the entries.)
        if (entries.size() >= ListingLimits::maxEntries() + 2) {
            // The limit is tested before the entry is added. If it were 1000, 1002 entries would
            // be accepted and the next one would fail the listing. The connection is not marked
            // broken, since the server did nothing wrong.
            error_ = ListingLimits::tooManyEntries();
            failed = true;
            break;
        }
        // Names may be long: what they add up to is bounded as a listing's answer is.
        nameBytes += static_cast<size_t>(n);
        if (nameBytes > ListingLimits::maxBodyBytes()) {
            error_ = ListingLimits::tooLarge();
            failed = true;
            break;
        }
        entries.push_back(entryFrom(std::string(name.data(), static_cast<size_t>(n)), attrs));
    }
    // Reached on success and failure alike. Errors were noted before this point, because closing
    // is another call on the session and could replace its last error.
    libssh2_sftp_close_handle(dir);
    if (failed) return std::nullopt;
    return entries;
}

// Asks the server for the resolved path (realpath), not for the text stored in the link, so a
// relative target needs no joining by the caller. An empty answer gives none without noting an
// error.
std::optional<std::string> SFTPChannel::destinationOfSymbolicLink(const std::string& path) {
    if (!isConnected()) return std::nullopt;
    std::vector<char> target(4096);
    int n = libssh2_sftp_symlink_ex(sftp_, path.c_str(), static_cast<unsigned>(path.size()), target.data(),
                                    static_cast<unsigned>(target.size()), LIBSSH2_SFTP_REALPATH);
    if (n <= 0) {
        if (n < 0) noteFailure(n);
        return std::nullopt;
    }
    return std::string(target.data(), static_cast<size_t>(n));
}

std::optional<SFTPEntry> SFTPChannel::infoForFile(const std::string& path) {
    if (!isConnected()) return std::nullopt;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // LSTAT describes a link itself; a plain stat would follow it and isSymbolicLink would never
    // be set.
    int rc = libssh2_sftp_stat_ex(sftp_, path.c_str(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_LSTAT, &attrs);
    if (rc != 0) {
        noteFailure(rc);
        return std::nullopt;
    }
    // The server's answer has no name in it, so the last part of the path is used. "/films/new/"
    // becomes "/films/new" and then "new", while "/" stays "/".
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    auto slash = name.rfind('/');
    if (slash != std::string::npos && name.size() > 1) name = name.substr(slash + 1);
    return entryFrom(name, attrs);
}

// Copies in pieces of up to 256 KiB. This method does not close `fd`, and after a failure what was
// already written stays there, so the caller must discard it.
bool SFTPChannel::contents(const std::string& path, int fd) {
    LIBSSH2_SFTP_HANDLE* file = openFile(path);
    if (!file) return false;
    std::vector<char> buffer(1 << 18);
    bool ok = true;
    for (;;) {
        // A read may bring less than the buffer holds, which is not the end; only 0 is.
        ssize_t n = libssh2_sftp_read(file, buffer.data(), buffer.size());
        if (n < 0) {
            noteFailure(static_cast<long>(n));
            ok = false;
            break;
        }
        if (n == 0) break;
        // A local write failure, such as a full disk, says nothing about the server, so the error
        // is set directly and the connection stays usable.
        if (!detail::writeAll(fd, buffer.data(), static_cast<size_t>(n))) {
            error_ = systemError(errno);
            ok = false;
            break;
        }
    }
    libssh2_sftp_close_handle(file);
    return ok;
}

// Opens for reading only. The caller owns the handle and must close it with
// libssh2_sftp_close_handle() while this channel still exists, as contents() does. Null means
// failure; if the channel was not connected to begin with, no new error is noted.
LIBSSH2_SFTP_HANDLE* SFTPChannel::openFile(const std::string& path) {
    if (!isConnected()) return nullptr;
    LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open_ex(sftp_, path.c_str(), static_cast<unsigned>(path.size()),
                                                     LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    if (!file) noteFailure(libssh2_session_last_errno(connection_->session()));
    return file;
}

}  // namespace farshore
