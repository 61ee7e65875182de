#include "platform/crypto/Digest.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <algorithm>
#include <stdexcept>

namespace platform {

// The digests come from FFmpeg's utility library, which the player maps anyway: hashing a name through OpenSSL's
// provider machinery would load its configuration and algorithm tables (about 2 MB resident) for a file name.
struct Hasher::Impl {
    AVMD5* md5 = nullptr;
    AVSHA* sha = nullptr;
    bool finished = false;
    ~Impl() {
        av_free(md5);
        av_free(sha);
    }
};

Hasher::Hasher(DigestAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
    if (algorithm == DigestAlgorithm::md5) {
        impl_->md5 = av_md5_alloc();
        if (!impl_->md5) throw std::runtime_error("digest is unavailable");
        av_md5_init(impl_->md5);
    } else {
        impl_->sha = av_sha_alloc();
        if (!impl_->sha || av_sha_init(impl_->sha, 256) < 0) throw std::runtime_error("digest is unavailable");
    }
}

Hasher::~Hasher() = default;

void Hasher::update(std::span<const uint8_t> bytes) {
    if (impl_->finished) throw std::logic_error("Hasher used after finish()");
    if (bytes.empty()) return;
    if (impl_->md5) av_md5_update(impl_->md5, bytes.data(), bytes.size());
    else av_sha_update(impl_->sha, bytes.data(), bytes.size());
}

void Hasher::update(std::string_view bytes) {
    update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::basic_string<uint8_t> Hasher::finish() {
    if (impl_->finished) throw std::logic_error("Hasher finished twice");
    impl_->finished = true;
    if (impl_->md5) {
        uint8_t out[16];
        av_md5_final(impl_->md5, out);
        return std::basic_string<uint8_t>(out, out + sizeof out);
    }
    uint8_t out[32];
    av_sha_final(impl_->sha, out);
    return std::basic_string<uint8_t>(out, out + sizeof out);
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
