#pragma once
// Public-key agreement, key derivation and authenticated encryption through OpenSSL 3's EVP interface:
// X25519 (RFC 7748), HKDF with SHA-256 (RFC 5869), ChaCha20-Poly1305 (RFC 8439) and the secure random source.
// Private keys live only in memory and are wiped when their owner goes away.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills the buffer from the operating system's secure random source (OpenSSL's RAND_bytes). Throws CryptoError.
void secureRandomBytes(std::span<uint8_t> out);
Bytes secureRandomBytes(size_t count);

// An X25519 key pair. The private half never leaves the object except through rawPrivateKey(), meant for tests that
// must decrypt what they wrote.
class X25519PrivateKey {
public:
    using Raw = std::array<uint8_t, 32>;
    X25519PrivateKey();  // a fresh random key
    explicit X25519PrivateKey(const Raw& rawPrivate);
    ~X25519PrivateKey();
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;

    Raw publicKey() const;
    Raw rawPrivateKey() const;
    // The shared secret with a peer's public key. Throws CryptoError for a key of the wrong size or an all-zero
    // result (a low-order peer key).
    Raw sharedSecret(std::span<const uint8_t> peerPublicKey) const;

private:
    Raw raw_{};
};

// True when the bytes can serve as an X25519 public key (exactly 32 bytes).
bool isValidX25519PublicKey(std::span<const uint8_t> key);

// HKDF-SHA256: extract with the salt, expand with the info to `length` bytes.
Bytes hkdfSHA256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                 size_t length);

// Readies OpenSSL without its clean-up at exit (work on other threads may outlive main). Every entry point here
// calls it; it is also run when the program is loaded.
void initializeOpenSSL();

// ChaCha20-Poly1305 with a 96-bit nonce and a 128-bit tag. seal() returns ciphertext followed by the tag; open()
// returns nothing when the tag does not verify.
struct ChaChaPoly {
    static constexpr size_t keySize = 32, nonceSize = 12, tagSize = 16;
    static Bytes seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
                      std::span<const uint8_t> associatedData);
    static std::optional<Bytes> open(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> ciphertextAndTag,
                                     std::span<const uint8_t> associatedData);
};

}  // namespace platform
