/*
 * Derives one symmetric key from the private key and the log's 58-byte header, then walks the
 * length-prefixed records behind it, opening each into one line. A single bad record discards the
 * lines already read, so callers get the whole log or nothing.
 */
#pragma once
// Reads an encrypted diagnostics log back with the test's private key, as the maker's reader does.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/Cipher.h"

namespace tavren::testing {

// A file that cannot be opened gives an empty vector, which decryptLog then turns down as too
// short.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of a log, or nothing when the header or any record fails to authenticate.
inline std::optional<std::vector<std::string>> decryptLog(const std::vector<uint8_t>& file,
                                                          const platform::X25519PrivateKey& key) {
    if (file.size() < 58 || std::string(file.begin(), file.begin() + 8) != "TVAPLOG1") return std::nullopt;
    // Bytes 10 to 41 hold the ephemeral public key and 42 to 57 the salt; the whole header is also
    // authenticated with each record, so a changed header byte makes the first one fail.
    std::vector<uint8_t> header(file.begin(), file.begin() + 58);
    std::vector<uint8_t> ephemeral(header.begin() + 10, header.begin() + 42);
    std::vector<uint8_t> salt(header.begin() + 42, header.begin() + 58);
    std::vector<uint8_t> secret;
    try {
        auto s = key.sharedSecret(ephemeral);
        secret.assign(s.begin(), s.end());
    } catch (const platform::CryptoError&) {
        return std::nullopt;
    }
    const uint8_t info[] = {'T', 'V', 'A', 'P', 'L', 'O', 'G', '1'};
    auto derived = platform::hkdfSHA256(secret, salt, info, 32);
    std::vector<std::string> lines;
    size_t at = 58;
    while (at < file.size()) {
        if (file.size() - at < 4) return std::nullopt;
        uint32_t length = (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) | (uint32_t(file[at + 2]) << 8) |
                          uint32_t(file[at + 3]);
        // 28 is a 12-byte nonce plus the 16-byte tag, so an empty line still passes. The check
        // above keeps this subtraction from wrapping.
        if (length < 28 || file.size() - at - 4 < length) return std::nullopt;
        std::span<const uint8_t> box(file.data() + at + 4, length);
        auto opened = platform::ChaChaPoly::open(derived, box.first(12), box.subspan(12), header);
        if (!opened) return std::nullopt;
        lines.emplace_back(opened->begin(), opened->end());
        // The length leaves out its own four bytes: a five-character line has length 33, so the
        // record after the first starts at 58 + 4 + 33 = 95.
        at += 4 + length;
    }
    // A log of the header alone gives an empty list, not nullopt.
    return lines;
}

}  // namespace tavren::testing
