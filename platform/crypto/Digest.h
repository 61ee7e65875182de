#pragma once
// Message digests: MD5 (for names only, never for security) and SHA-256, one shot or incremental.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class DigestAlgorithm { md5, sha256 };

// Incremental hashing: update() any number of times, then finish() once.
class Hasher {
public:
    explicit Hasher(DigestAlgorithm algorithm);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(std::span<const uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest (16 bytes for MD5, 32 for SHA-256). The hasher cannot be used afterwards.
    std::basic_string<uint8_t> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct MD5 {
    using Digest = std::array<uint8_t, 16>;
    static Digest hash(std::span<const uint8_t> bytes);
    static Digest hash(std::string_view bytes);
};

struct SHA256 {
    using Digest = std::array<uint8_t, 32>;
    static Digest hash(std::span<const uint8_t> bytes);
    static Digest hash(std::string_view bytes);
};

// Two hexadecimal digits per byte, high half first.
std::string hexString(std::span<const uint8_t> bytes, bool upperCase = false);

}  // namespace platform
