// SHA-256 and HMAC-SHA256 from libcrypto against the published test vectors
// (FIPS 180-2, RFC 4231), fed whole and in pieces.
#include <gtest/gtest.h>

#include <string>

#include "crc/digest.h"

namespace {

std::string Sha256Text(const std::string& bytes) {
    Sha256Digest digest{};
    EXPECT_TRUE(Sha256Of(bytes.data(), bytes.size(), digest));
    return DigestHex(digest);
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(Sha256Text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Text("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesInOrderGiveTheWhole) {
    const std::string text(1000003, 'a');
    DigestStream stream = StartDigest(DigestKind::Sha256);
    ASSERT_TRUE(stream);
    for (size_t at = 0; at < text.size(); at += 4099)
        ASSERT_TRUE(
            UpdateDigest(*stream, text.data() + at, std::min<size_t>(4099, text.size() - at)));
    DigestBytes digest{};
    ASSERT_TRUE(FinishDigest(*stream, digest));
    EXPECT_EQ(DigestHex(digest), Sha256Text(text));
}

TEST(Hmac, Rfc4231CaseTwoAndCopiesOfTheKeyedState) {
    std::string key = "Jefe";
    MacStream keyed = KeyedMac(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    WipeBytes(key.data(), key.size());
    EXPECT_EQ(key, std::string(4, '\0')) << "the caller's copy of the key is wiped";
    ASSERT_TRUE(keyed);
    const std::string message = "what do ya want for nothing?";
    for (int round = 0; round < 2; ++round) { // each copy starts from the key alone
        MacStream mac = StartMac(*keyed);
        ASSERT_TRUE(mac);
        ASSERT_TRUE(UpdateMac(*mac, message.data(), 10));
        ASSERT_TRUE(UpdateMac(*mac, message.data() + 10, message.size() - 10));
        Sha256Digest result{};
        ASSERT_TRUE(FinishMac(*mac, result));
        EXPECT_EQ(DigestHex(result),
                  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    }
    EXPECT_FALSE(KeyedMac(nullptr, 0)) << "an empty key is no key";
}

TEST(Digest, HexBothWaysAndTheConstantTimeCompare) {
    Sha256Digest a{}, b{};
    ASSERT_TRUE(
        ParseDigestHex("BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", a));
    EXPECT_EQ(DigestHex(a), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(ParseDigestHex(std::string(63, 'a'), b));
    EXPECT_FALSE(ParseDigestHex(std::string(63, 'a') + "x", b));
    b = a;
    EXPECT_TRUE(DigestsEqual(a, b));
    b[31] ^= 1;
    EXPECT_FALSE(DigestsEqual(a, b));
    EXPECT_NE(Sha256Implementation().find("OpenSSL"), std::string::npos);
}

} // namespace
