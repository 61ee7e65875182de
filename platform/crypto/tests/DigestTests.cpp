#include <gtest/gtest.h>

#include "platform/crypto/Digest.h"

using namespace platform;

TEST(Digest, MD5MatchesTheRfc1321Vectors) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hexString(MD5::hash(std::string_view(c.input))), c.digest);
    }
}

TEST(Digest, SHA256AndIncrementalHashing) {
    EXPECT_EQ(hexString(SHA256::hash(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexString(SHA256::hash(std::string_view(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Hasher hasher(DigestAlgorithm::md5);
    hasher.update(std::string_view("message "));
    hasher.update(std::string_view("digest"));
    auto digest = hasher.finish();
    EXPECT_EQ(hexString(digest, true), "F96B697D7CB7938D525A2F31AAF161D0");
    EXPECT_THROW(hasher.finish(), std::logic_error);

    // A million "a" fed in uneven pieces, across block boundaries.
    Hasher million(DigestAlgorithm::sha256);
    const std::string piece(997, 'a');
    size_t fed = 0;
    for (; fed + piece.size() <= 1000000; fed += piece.size()) million.update(std::string_view(piece));
    million.update(std::string_view(piece).substr(0, 1000000 - fed));
    EXPECT_EQ(hexString(million.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
