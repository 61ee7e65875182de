#pragma once
// The encrypted diagnostics log file. Each writer makes a fresh ephemeral X25519 key, agrees a secret with the
// recipient's public key, derives a ChaCha20-Poly1305 key with HKDF-SHA256 (salt from the header, info the magic),
// and writes
//   header (58 bytes): "TVAPLOG1", 0x01, 0x01, ephemeral public key (32), salt (16)
//   records: length L (u32 big-endian) | nonce (12) | ciphertext | tag (16), L = plaintext + 28
// Every record is sealed with the whole header as associated data, so it cannot be moved to another file. Only the
// derived key stays in memory; the ephemeral private key and the shared secret are wiped after construction.
//
// The file is created without ever replacing one: the header goes into a temporary file that is linked to the
// target name, which fails when that name is taken (another instance made it in the same second); the writer then
// takes the next free "_N" name. A record whose write comes up short is cut off again, so later records stay readable.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavren {

class AirPlayLogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AirPlayEncryptedLogWriter {
public:
    static constexpr char magic[9] = "TVAPLOG1";
    static constexpr size_t headerSize = 58;

    // Throws AirPlayLogWriteError when the key is not 32 bytes or the agreement fails. Touches no file.
    AirPlayEncryptedLogWriter(std::filesystem::path url, std::span<const uint8_t> recipientPublicKey);
    ~AirPlayEncryptedLogWriter();
    AirPlayEncryptedLogWriter(const AirPlayEncryptedLogWriter&) = delete;
    AirPlayEncryptedLogWriter& operator=(const AirPlayEncryptedLogWriter&) = delete;

    // Appends one record, creating the file with its header first. Throws AirPlayLogWriteError.
    void append(std::span<const uint8_t> plaintext);

    // The file this writer appends to (it may move to a free "_N" name at the first append).
    const std::filesystem::path& url() const { return url_; }
    const std::vector<uint8_t>& header() const { return header_; }
    bool didCreateFile() const { return didCreateFile_; }

private:
    void createFile();
    std::filesystem::path url_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> encryptionKey_;
    bool didCreateFile_ = false;
};

// "<stem>_N<ext>" for N ≥ 1, "<stem><ext>" for N = 0.
std::filesystem::path airPlayNumberedLogPath(const std::filesystem::path& base, int number);

}  // namespace tavren
