/*
 * Seals each plaintext into an independent record and appends it to a log that is created on the
 * first append. The constructor fixes two things for the writer's life: the header bytes and the
 * key derived alongside them. append() seals with both, then calls createFile() if no log exists
 * yet, then writes at the end of the file. createFile() may change url_, so the path is settled
 * only once didCreateFile_ is true. Nothing here takes a lock, so calls on one writer must not
 * overlap: two appends could pick the same end offset.
 */
#include "application/airplay/session/AirPlayEncryptedLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crypto/Cipher.h"

namespace tavren {
namespace {

constexpr int kMaxNumberedNames = 10000;

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead store
// just before the vector is freed.
void wipe(std::vector<uint8_t>& bytes) {
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// write() may accept fewer bytes than asked, so the loop advances by what was taken until nothing
// is left. A zero size succeeds without a system call.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero progress counts as failure, since retrying it could loop forever.
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// With "logs/a.bin" and 3 this gives "logs/a_3.bin". Just the last extension is split off, so
// "a.tar.gz" with 1 becomes "a.tar_1.gz".
std::filesystem::path airPlayNumberedLogPath(const std::filesystem::path& base, int number) {
    if (number <= 0) return base;
    std::filesystem::path out = base.parent_path();
    out /= base.stem().string() + "_" + std::to_string(number) + base.extension().string();
    return out;
}

AirPlayEncryptedLogWriter::AirPlayEncryptedLogWriter(std::filesystem::path url,
                                                     std::span<const uint8_t> recipientPublicKey)
    : url_(std::move(url)) {
    if (!platform::isValidX25519PublicKey(recipientPublicKey))
        throw AirPlayLogWriteError("invalid recipient key");
    try {
        platform::X25519PrivateKey ephemeral;
        auto publicKey = ephemeral.publicKey();
        auto salt = platform::secureRandomBytes(16);
        // The array has a ninth byte, the terminating NUL, which belongs neither in the header nor
        // in the key derivation info below.
        header_.assign(magic, magic + 8);
        header_.push_back(0x01);
        header_.push_back(0x01);
        header_.insert(header_.end(), publicKey.begin(), publicKey.end());
        header_.insert(header_.end(), salt.begin(), salt.end());
        auto secretArray = ephemeral.sharedSecret(recipientPublicKey);
        std::vector<uint8_t> secret(secretArray.begin(), secretArray.end());
        std::memset(secretArray.data(), 0, secretArray.size());
        encryptionKey_ = platform::hkdfSHA256(secret, salt,
                                              std::span(reinterpret_cast<const uint8_t*>(magic), 8), 32);
        wipe(secret);
    } catch (const platform::CryptoError& e) {
        throw AirPlayLogWriteError(std::string("key agreement failed: ") + e.what());
    }
}

AirPlayEncryptedLogWriter::~AirPlayEncryptedLogWriter() { wipe(encryptionKey_); }

void AirPlayEncryptedLogWriter::createFile() {
    // The header is written whole into a private temporary file, then linked to a free name: link() never replaces
    // an existing file, so a log another instance created is never touched.
    std::filesystem::path folder = url_.parent_path();
    std::string pattern = (folder / ".airplay-log-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw AirPlayLogWriteError("cannot create the log file");
    std::string temp(name.data());
    bool ok = writeAll(fd, header_.data(), header_.size()) && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even when the write or the sync has
    // failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        throw AirPlayLogWriteError("cannot write the log header");
    }
    // Number 0 tries the plain name, then "_1" up to "_9999" follow. Both names must be in one
    // folder because link() cannot cross file systems.
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        std::filesystem::path candidate = airPlayNumberedLogPath(url_, number);
        if (::link(temp.c_str(), candidate.c_str()) == 0) {
            ::unlink(temp.c_str());
            url_ = candidate;
            didCreateFile_ = true;
            return;
        }
        // Another number cures only a taken name; a missing permission, for example, would fail
        // the same way each time.
        if (errno != EEXIST) break;
    }
    ::unlink(temp.c_str());
    throw AirPlayLogWriteError("cannot name the log file");
}

void AirPlayEncryptedLogWriter::append(std::span<const uint8_t> plaintext) {
    std::vector<uint8_t> record;
    try {
        // Sealing comes before the file is touched, so a failure here leaves no new log behind.
        // The nonce is drawn afresh per record because the key stays the same.
        auto nonce = platform::secureRandomBytes(platform::ChaChaPoly::nonceSize);
        auto sealed = platform::ChaChaPoly::seal(encryptionKey_, nonce, plaintext, header_);
        // For 100 bytes of plaintext this is 12 + 100 + 16 = 128, stored as 00 00 00 80. The four
        // length bytes do not count themselves.
        uint32_t length = static_cast<uint32_t>(nonce.size() + sealed.size());
        record = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        record.insert(record.end(), nonce.begin(), nonce.end());
        record.insert(record.end(), sealed.begin(), sealed.end());
    } catch (const platform::CryptoError& e) {
        throw AirPlayLogWriteError(std::string("sealing failed: ") + e.what());
    }
    if (!didCreateFile_) createFile();
    // Without O_CREAT a log that was removed meanwhile makes the append fail instead of starting a
    // file that lacks its header. O_NOFOLLOW refuses a symbolic link in the log's place.
    int fd = ::open(url_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw AirPlayLogWriteError("cannot open the log file");
    // Besides positioning the write, this offset is what the file is cut back to if the record
    // cannot be finished.
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        ::close(fd);
        throw AirPlayLogWriteError("cannot seek in the log file");
    }
    if (!writeAll(fd, record.data(), record.size())) {
        // A partial record would make every later one unreadable: cut it off.
        (void)!::ftruncate(fd, end);
        ::close(fd);
        throw AirPlayLogWriteError("cannot write the log record");
    }
    ::close(fd);
}

}  // namespace tavren
