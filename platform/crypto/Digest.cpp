#include "platform/crypto/Digest.h"

#include "platform/crypto/Cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace platform {

struct Hasher::Impl {
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    ~Impl() { EVP_MD_CTX_free(context); }
};

Hasher::Hasher(DigestAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
    initializeOpenSSL();
    impl_->context = EVP_MD_CTX_new();
    const EVP_MD* md = algorithm == DigestAlgorithm::md5 ? EVP_md5() : EVP_sha256();
    if (!impl_->context || !md || EVP_DigestInit_ex(impl_->context, md, nullptr) != 1)
        throw std::runtime_error("digest is unavailable");
}

Hasher::~Hasher() = default;

void Hasher::update(std::span<const uint8_t> bytes) {
    if (impl_->finished) throw std::logic_error("Hasher used after finish()");
    if (!bytes.empty() && EVP_DigestUpdate(impl_->context, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("digest update failed");
}

void Hasher::update(std::string_view bytes) {
    update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::basic_string<uint8_t> Hasher::finish() {
    if (impl_->finished) throw std::logic_error("Hasher finished twice");
    impl_->finished = true;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->context, out, &length) != 1) throw std::runtime_error("digest failed");
    return std::basic_string<uint8_t>(out, out + length);
}

namespace {
template <typename Digest>
Digest oneShot(DigestAlgorithm algorithm, std::span<const uint8_t> bytes) {
    Hasher hasher(algorithm);
    hasher.update(bytes);
    auto result = hasher.finish();
    Digest digest{};
    std::copy_n(result.begin(), digest.size(), digest.begin());
    return digest;
}
std::span<const uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

MD5::Digest MD5::hash(std::span<const uint8_t> bytes) { return oneShot<Digest>(DigestAlgorithm::md5, bytes); }
MD5::Digest MD5::hash(std::string_view bytes) { return hash(asBytes(bytes)); }
SHA256::Digest SHA256::hash(std::span<const uint8_t> bytes) { return oneShot<Digest>(DigestAlgorithm::sha256, bytes); }
SHA256::Digest SHA256::hash(std::string_view bytes) { return hash(asBytes(bytes)); }

std::string hexString(std::span<const uint8_t> bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace platform
