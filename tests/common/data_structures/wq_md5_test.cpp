/*
 * Checks md5_init, md5_update, md5_final and md5_transform against known digests, against
 * OpenSSL's EVP MD5 on random data, and across many ways of splitting one input into pieces. hex
 * turns a digest into lowercase hex so that results compare as strings. md5Of and opensslMd5Of
 * each compute one whole-buffer digest, one with the project's code and one with OpenSSL, and a
 * final test runs a single transform by hand.
 */
#include "common/data_structures/wq_md5.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t *digest)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < WQ_MD5_DIGEST_BYTES; ++i) {
        // The high nibble comes first, so the byte 0x90 becomes "90".
        text.push_back(DIGITS[digest[i] >> 4]);
        text.push_back(DIGITS[digest[i] & 15]);
    }
    return text;
}

std::string md5Of(const void *data, size_t length)
{
    md5_context context;
    md5_init(&context);
    md5_update(&context, data, length);
    uint8_t digest[WQ_MD5_DIGEST_BYTES];
    md5_final(digest, &context);
    return hex(digest);
}

std::string opensslMd5Of(const void *data, size_t length)
{
    // EVP_MAX_MD_SIZE is large enough for any EVP digest; the length actually produced for MD5 is
    // checked below.
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(context, EVP_md5(), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(context, data, length), 1);
    EXPECT_EQ(EVP_DigestFinal_ex(context, digest, &digest_length), 1);
    EVP_MD_CTX_free(context);
    EXPECT_EQ(digest_length, WQ_MD5_DIGEST_BYTES);
    return hex(digest);
}

// The test suite of RFC 1321, appendix A.5.
const std::pair<const char *, const char *> RFC1321_SUITE[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, Rfc1321Suite)
{
    for (const auto &entry : RFC1321_SUITE) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(md5Of(entry.first, std::strlen(entry.first)), entry.second);
    }
}

TEST(Md5Test, PiecewiseUpdatesGiveTheSameDigest)
{
    // Entry 6 is 80 bytes long, so piece sizes 1 to 70 split it across the 64-byte block boundary
    // at many different points.
    const char *text = RFC1321_SUITE[6].first;
    const size_t length = std::strlen(text);
    for (size_t piece = 1; piece <= 70; ++piece) {
        md5_context context;
        md5_init(&context);
        for (size_t at = 0; at < length; at += piece)
            md5_update(&context, text + at, std::min(piece, length - at));
        uint8_t digest[WQ_MD5_DIGEST_BYTES];
        md5_final(digest, &context);
        ASSERT_EQ(hex(digest), RFC1321_SUITE[6].second) << "pieces of " << piece;
    }
}

TEST(Md5Test, FinalWipesTheContext)
{
    md5_context context;
    md5_init(&context);
    md5_update(&context, "secret", 6);
    uint8_t digest[WQ_MD5_DIGEST_BYTES];
    md5_final(digest, &context);
    md5_context zero;
    std::memset(&zero, 0, sizeof zero);
    // Every byte of the context must be zero after md5_final.
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0);
}

TEST(Md5Test, AgreesWithOpenSslOnRandomData)
{
    // A fixed seed makes the random lengths and bytes the same on every run.
    std::mt19937 random(20261215);
    // Every length around the padding boundaries, then larger random ones.
    std::vector<size_t> lengths;
    // Lengths 0 to 200 include 55/56 and 119/120, where the padding stops fitting in the last
    // block and needs one more.
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 20; ++i)
        lengths.push_back(random() % 100000);
    // One MiB, which is 16384 whole blocks.
    lengths.push_back(1 << 20);
    for (size_t length : lengths) {
        std::vector<uint8_t> data(length);
        for (uint8_t &byte : data)
            byte = static_cast<uint8_t>(random());
        ASSERT_EQ(md5Of(data.data(), length), opensslMd5Of(data.data(), length)) << length << " bytes";
    }
}

TEST(Md5Test, TransformIsTheBlockFunction)
{
    // The digest of "abc" is one transform of the padded block from the
    // initial chaining values.
    uint8_t block[WQ_MD5_BLOCK_BYTES] = {'a', 'b', 'c', 0x80};
    // 3 bytes × 8 = 24 bits, which fits in the low byte of the length field.
    block[56] = 24; // bit length, little endian
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    md5_transform(state, block);
    uint8_t digest[WQ_MD5_DIGEST_BYTES];
    // Each state word is written low byte first to form the digest.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<uint8_t>(state[i] >> (8 * k));
    EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
