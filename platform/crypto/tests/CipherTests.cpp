#include "platform/crypto/Cipher.h"
#include "platform/crypto/Digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(X25519, MatchesTheRFC7748Vector) {
    // RFC 7748 section 6.1: Alice's and Bob's keys and their shared secret.
    X25519PrivateKey::Raw alice{}, bob{};
    auto a = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    auto b = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    std::copy(a.begin(), a.end(), alice.begin());
    std::copy(b.begin(), b.end(), bob.begin());
    X25519PrivateKey ka(alice), kb(bob);
    auto pa = ka.publicKey();
    EXPECT_EQ(hexString(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    auto secret = ka.sharedSecret(kb.publicKey());
    EXPECT_EQ(hexString(secret), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(kb.sharedSecret(pa), secret);
}

TEST(X25519, RejectsWrongSizesAndLowOrderKeys) {
    X25519PrivateKey key;
    Bytes shortKey(31, 1);
    EXPECT_FALSE(isValidX25519PublicKey(shortKey));
    EXPECT_THROW(key.sharedSecret(shortKey), CryptoError);
    Bytes zero(32, 0);
    EXPECT_THROW(key.sharedSecret(zero), CryptoError);
    X25519PrivateKey other;
    EXPECT_NE(key.publicKey(), other.publicKey());
}

TEST(HKDF, MatchesTheRFC5869Vector) {
    auto ikm = fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    auto salt = fromHex("000102030405060708090a0b0c");
    auto info = fromHex("f0f1f2f3f4f5f6f7f8f9");
    auto okm = hkdfSHA256(ikm, salt, info, 42);
    EXPECT_EQ(hexString(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(ChaChaPoly, MatchesTheRFC8439VectorAndRefusesTampering) {
    auto key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    auto nonce = fromHex("070000004041424344454647");
    auto aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                       "sunscreen would be it.";
    Bytes plain(text.begin(), text.end());
    auto sealed = ChaChaPoly::seal(key, nonce, plain, aad);
    ASSERT_EQ(sealed.size(), plain.size() + 16);
    EXPECT_EQ(hexString(std::span(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(hexString(std::span(sealed).first(4)), "d31a8d34");
    auto opened = ChaChaPoly::open(key, nonce, sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
    auto badAad = aad;
    badAad[0] ^= 1;
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, sealed, badAad));
    sealed[5] ^= 0x80;
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, sealed, aad));
}

TEST(SecureRandom, FillsDistinctBuffers) {
    auto a = secureRandomBytes(16), b = secureRandomBytes(16);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace platform

// A queue of ours may still be sealing a log line or drawing random bytes while the process exits. OpenSSL must not
// free its tables under it at exit, whichever part of the program (a digest, another library) touched OpenSSL first.
TEST(CryptoAtExit, WorkOnAnotherThreadOutlivesTheExitWhateverUsedOpenSSLFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A digest is the first use of OpenSSL in this process.
            (void)platform::SHA256::hash(std::string_view("first"));
            std::thread([] {
                const platform::Bytes key(32, 7), nonce(12, 1), text(4096, 'x');
                for (;;) {
                    (void)platform::ChaChaPoly::seal(key, nonce, text, {});
                    (void)platform::secureRandomBytes(64);
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
