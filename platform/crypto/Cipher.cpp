#include "platform/crypto/Cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace platform {

// OpenSSL frees its tables at exit by default, while a queue of ours may still be sealing a last log line or drawing
// random bytes: keep them. This only holds when it comes before any other use of OpenSSL in the process (a digest,
// libcurl, libssh2), so it also runs when the program is loaded.
void initializeOpenSSL() {
    static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}

namespace {
[[maybe_unused]] const bool initializedAtLoad = (initializeOpenSSL(), true);

struct PKeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PKeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct KdfFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

void initialize() { initializeOpenSSL(); }

PKey privateKeyFromRaw(const X25519PrivateKey::Raw& raw) {
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!key) throw CryptoError("X25519 private key rejected");
    return key;
}

}  // namespace

void secureRandomBytes(std::span<uint8_t> out) {
    initialize();
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) throw CryptoError("secure random source failed");
}

Bytes secureRandomBytes(size_t count) {
    Bytes bytes(count);
    secureRandomBytes(bytes);
    return bytes;
}

X25519PrivateKey::X25519PrivateKey() {
    initialize();
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw CryptoError("X25519 key generation failed");
    PKey key(raw);
    size_t length = raw_.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), raw_.data(), &length) != 1 || length != raw_.size())
        throw CryptoError("X25519 key generation failed");
}

X25519PrivateKey::X25519PrivateKey(const Raw& rawPrivate) : raw_(rawPrivate) {}

X25519PrivateKey::~X25519PrivateKey() { OPENSSL_cleanse(raw_.data(), raw_.size()); }

X25519PrivateKey::Raw X25519PrivateKey::publicKey() const {
    PKey key = privateKeyFromRaw(raw_);
    Raw out{};
    size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
        throw CryptoError("X25519 public key unavailable");
    return out;
}

X25519PrivateKey::Raw X25519PrivateKey::rawPrivateKey() const { return raw_; }

bool isValidX25519PublicKey(std::span<const uint8_t> key) {
    if (key.size() != 32) return false;
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
    return pkey != nullptr;
}

X25519PrivateKey::Raw X25519PrivateKey::sharedSecret(std::span<const uint8_t> peerPublicKey) const {
    if (peerPublicKey.size() != 32) throw CryptoError("X25519 public key must be 32 bytes");
    PKey mine = privateKeyFromRaw(raw_);
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer) throw CryptoError("X25519 public key rejected");
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    Raw secret{};
    size_t length = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size())
        throw CryptoError("X25519 key agreement failed");
    uint8_t any = 0;
    for (uint8_t b : secret) any |= b;
    if (any == 0) throw CryptoError("X25519 key agreement gave an all-zero secret");
    return secret;
}

Bytes hkdfSHA256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                 size_t length) {
    initialize();
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) throw CryptoError("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throw CryptoError("HKDF unavailable");
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(inputKey.data()),
                                                    inputKey.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                                    salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                                    info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) throw CryptoError("HKDF derivation failed");
    return out;
}

Bytes ChaChaPoly::seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                       std::span<const uint8_t> plaintext, std::span<const uint8_t> associatedData) {
    initialize();
    if (key.size() != keySize || nonce.size() != nonceSize) throw CryptoError("ChaCha20-Poly1305 key or nonce size");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    Bytes out(plaintext.size() + tagSize);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        throw CryptoError("ChaCha20-Poly1305 set-up failed");
    if (!associatedData.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, associatedData.data(), static_cast<int>(associatedData.size())) != 1)
        throw CryptoError("ChaCha20-Poly1305 failed");
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
            throw CryptoError("ChaCha20-Poly1305 failed");
        written = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) throw CryptoError("ChaCha20-Poly1305 failed");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize),
                            out.data() + plaintext.size()) != 1)
        throw CryptoError("ChaCha20-Poly1305 tag failed");
    return out;
}

std::optional<Bytes> ChaChaPoly::open(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                      std::span<const uint8_t> sealed, std::span<const uint8_t> associatedData) {
    if (key.size() != keySize || nonce.size() != nonceSize || sealed.size() < tagSize) return std::nullopt;
    size_t textSize = sealed.size() - tagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    Bytes out(textSize);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    if (!associatedData.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, associatedData.data(), static_cast<int>(associatedData.size())) != 1)
        return std::nullopt;
    int written = 0;
    if (textSize > 0) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(textSize)) != 1)
            return std::nullopt;
        written = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                            const_cast<uint8_t*>(sealed.data() + textSize)) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) return std::nullopt;
    return out;
}

}  // namespace platform
