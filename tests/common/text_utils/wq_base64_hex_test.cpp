/*
 * Checks the base64 and hex codecs in both directions. Encoding is tested into returned strings,
 * fixed buffers and a caller-supplied writer. Decoding is tested into fixed buffers with a status
 * flag, and into a returned vector that is empty on failure. Known vectors, table-driven edge
 * cases and capacity checks pin exact output. A round trip over every length up to 300 and a
 * comparison with OpenSSL's encoder on random data catch mistakes in how bytes are grouped. Each
 * test builds its own buffers, so no state is shared between tests.
 */
#include "common/text_utils/wq_base64.h"
#include "common/text_utils/wq_hex.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Narrows a string's size to the 32-bit lengths the codec functions take; the texts used here stay
// far below 2^32, so nothing is cut off.
uint32_t len(const std::string &text)
{
    return static_cast<uint32_t>(text.size());
}

// Decodes through the status-returning overload into a stack buffer and builds a string from the
// first count bytes, so callers see both the flag and what was stored; count starts at 0 so that,
// if the call leaves it untouched, the string is empty.
std::string decode(const std::string &text, bool url_safe, bool *ok)
{
    // 64 bytes is more than any decoded text in this file needs, so the capacity check in the
    // decoder never decides these results.
    uint8_t out[64];
    uint32_t count = 0;
    *ok = readBase64ByteArray(out, sizeof out, &count, text.data(), len(text), url_safe);
    return std::string(reinterpret_cast<const char *>(out), count);
}

// One known plaintext with its padded standard encoding and its unpadded URL-safe encoding.
struct Vector {
    const char *plain;
    const char *standard;
    const char *url_safe;
};

// RFC 4648 section 10, with the unpadded URL-safe forms.
const Vector RFC4648_VECTORS[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64Test, Rfc4648VectorsBothWays)
{
    // Each vector is checked in both directions and through every overload: returned string, fixed
    // buffer, status decode and vector decode.
    for (const Vector &v : RFC4648_VECTORS) {
        SCOPED_TRACE(v.plain);
        const std::string plain = v.plain;
        EXPECT_EQ(writeBase64ByteArray(plain.data(), len(plain), false), v.standard);
        EXPECT_EQ(writeBase64ByteArray(plain.data(), len(plain), true), v.url_safe);

        // 16 characters hold the longest padded form here, the 8 characters of "Zm9vYmFy".
        char out[16];
        uint32_t written = writeBase64ByteArray(out, sizeof out, plain.data(), len(plain), false);
        EXPECT_EQ(std::string(out, written), v.standard);

        bool ok = false;
        EXPECT_EQ(decode(v.standard, false, &ok), plain);
        EXPECT_TRUE(ok);
        EXPECT_EQ(decode(v.url_safe, true, &ok), plain);
        EXPECT_TRUE(ok);
        std::vector<uint8_t> bytes = readBase64ByteArray(v.standard, static_cast<uint32_t>(strlen(v.standard)), false);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
    }
}

TEST(Base64Test, DecodingRules)
{
    struct Case {
        const char *text;
        bool url_safe;
        bool ok;
        std::string bytes;
    };
    // '-' and '_' take the values 62 and 63 in the URL-safe alphabet, as '+' and '/' do in the
    // standard one, so 62,63,62,63 packs to the bits 111110 111111 111110 111111, which regroup as
    // the bytes fb ff bf; unpadded standard text such as "TWE" is accepted too.
    const Case cases[] = {
        {"TWFu", false, true, "Man"},
        {"TWE=", false, true, "Ma"},
        {"TWE", false, true, "Ma"},
        {"TQ==", false, true, "M"},
        {"TWFuT", false, true, "Man"},           // a single leftover character is ignored
        {"TW=garbage!", false, true, "M"},       // decoding stops at the first "="
        {"TW Fu", false, false, ""},             // a blank inside fails
        {"TWFu\n", false, false, ""},
        {"-_-_", true, true, "\xfb\xff\xbf"},
        {"+/+/", false, true, "\xfb\xff\xbf"},
        {"+/+/", true, false, ""},               // URL-safe rejects "+" and "/"
        {"-_-_", false, false, ""},              // standard rejects "-" and "_"
        {"", false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = false;
        std::string out = decode(c.text, c.url_safe, &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
        // The vector overload must agree with the status overload: the same bytes on success, and
        // an empty vector on failure, which is why it is compared with an empty string when ok is
        // false.
        std::vector<uint8_t> vec = readBase64ByteArray(c.text, static_cast<uint32_t>(strlen(c.text)), c.url_safe);
        EXPECT_EQ(std::string(vec.begin(), vec.end()), c.ok ? c.bytes : std::string());
    }
}

TEST(Base64Test, CapacityIsRespected)
{
    // The fourth byte is a sentinel; 0xee must survive every call limited to three bytes.
    uint8_t out[4] = {0, 0, 0, 0xee};
    uint32_t count = 0;
    EXPECT_TRUE(readBase64ByteArray(out, 3, &count, "TWFu", 4, false));
    EXPECT_EQ(count, 3u);
    // Two bytes cannot hold the three decoded from one full group, so the call fails.
    EXPECT_FALSE(readBase64ByteArray(out, 2, &count, "TWFu", 4, false));
    EXPECT_FALSE(readBase64ByteArray(out, 3, &count, "TWFuTQ", 6, false)); // the final group needs a byte more
    EXPECT_EQ(out[3], 0xee);

    char text[8];
    std::memset(text, '#', sizeof text);
    // One byte encodes to a padded group of exactly 4 characters, and no terminator is added, as
    // the '#' fill after it shows.
    EXPECT_EQ(writeBase64ByteArray(text, 4, "M", 1, false), 4u);
    EXPECT_EQ(std::string(text, 4), "TQ==");
    EXPECT_EQ(text[4], '#'); // no terminator
    // With 3 characters of room the padded group does not fit, and the result is 0 rather than a
    // partial count.
    EXPECT_EQ(writeBase64ByteArray(text, 3, "M", 1, false), 0u);
    // URL-safe output drops the padding, so 2 characters are enough for one byte.
    EXPECT_EQ(writeBase64ByteArray(text, 2, "M", 1, true), 2u);
    EXPECT_EQ(std::string(text, 2), "TQ");
    // "foobar" needs 8 characters, so a capacity of 7 yields 0.
    EXPECT_EQ(writeBase64ByteArray(text, 7, "foobar", 6, false), 0u);
}

TEST(Base64Test, CustomWriterSeesEveryCharacterAndCanRefuse)
{
    class CountingWriter : public Base64WriterInterface {
    public:
        explicit CountingWriter(uint32_t limit) : m_limit(limit) {}
        // Refuses once m_limit characters are stored; returning false tells the encoder to stop.
        bool put(char character) override
        {
            if (m_text.size() >= m_limit)
                return false;
            m_text.push_back(character);
            return true;
        }
        std::string m_text;

    private:
        uint32_t m_limit;
    };
    CountingWriter all(100);
    EXPECT_TRUE(writeBase64(&all, "fooba", 5, false));
    EXPECT_EQ(all.m_text, "Zm9vYmE=");
    CountingWriter short_writer(7);
    // "fooba" needs 8 characters including one '='; a limit of 7 refuses that last one, and
    // writeBase64 passes the refusal on as false.
    EXPECT_FALSE(writeBase64(&short_writer, "fooba", 5, false));
}

TEST(Base64Test, CharValues)
{
    // Values follow alphabet order: A-Z are 0..25, a-z are 26..51, and 0-9 are 52..61, so '9' is
    // 52 + 9 = 61, followed by the two alphabet-specific symbols; -1 marks any character outside
    // the chosen alphabet, including the padding '='.
    EXPECT_EQ(base64CharValue('A', false), 0);
    EXPECT_EQ(base64CharValue('z', true), 51);
    EXPECT_EQ(base64CharValue('9', false), 61);
    EXPECT_EQ(base64CharValue('+', false), 62);
    EXPECT_EQ(base64CharValue('/', false), 63);
    EXPECT_EQ(base64CharValue('-', true), 62);
    EXPECT_EQ(base64CharValue('_', true), 63);
    EXPECT_EQ(base64CharValue('+', true), -1);
    EXPECT_EQ(base64CharValue('=', false), -1);
}

TEST(Base64Test, RoundTripsEveryLengthAndByteValue)
{
    std::string data;
    // 151 is odd, so i*151+7 modulo 256 takes every byte value once among the first 256 entries.
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<char>((i * 151 + 7) & 0xff));
    for (uint32_t n = 0; n <= data.size(); n += 1) {
        for (bool url_safe : {false, true}) {
            std::string text = writeBase64ByteArray(data.data(), n, url_safe);
            // Standard output pads to whole groups, (n+2)/3*4 characters, while URL-safe output
            // keeps only (4n+2)/3; for n = 4 that is 8 against 6.
            ASSERT_EQ(text.size(), url_safe ? (n * 4 + 2) / 3 : (n + 2) / 3 * 4);
            std::vector<uint8_t> back = readBase64ByteArray(text.data(), len(text), url_safe);
            ASSERT_EQ(std::string(back.begin(), back.end()), data.substr(0, n)) << n;
        }
    }
}

TEST(Base64Test, AgreesWithOpenSslOnRandomData)
{
    // A fixed seed makes the random lengths and bytes repeat from run to run.
    std::mt19937 random(4648);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(random() % 2000);
        for (uint8_t &byte : data)
            byte = static_cast<uint8_t>(random());
        const uint32_t n = static_cast<uint32_t>(data.size());
        // EVP_EncodeBlock writes full padded groups followed by a NUL, hence the extra byte; its
        // return value excludes that NUL.
        std::vector<unsigned char> theirs((n + 2) / 3 * 4 + 1);
        int theirs_length = EVP_EncodeBlock(theirs.data(), data.data(), static_cast<int>(n));
        const std::string ours = writeBase64ByteArray(data.data(), n, false);
        ASSERT_EQ(ours, std::string(reinterpret_cast<char *>(theirs.data()), static_cast<size_t>(theirs_length)))
            << n << " bytes";
        std::vector<uint8_t> back = readBase64ByteArray(ours.data(), len(ours), false);
        ASSERT_EQ(back, data);
    }
}

TEST(HexTest, EncodeAndDecode)
{
    // RFC 4648 section 10, base 16 (we write lower case).
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""}, {"f", "66"}, {"fo", "666f"}, {"foo", "666f6f"}, {"foobar", "666f6f626172"},
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.first);
        char text[32];
        uint32_t n = static_cast<uint32_t>(strlen(v.first));
        // Hex takes two characters per byte, so the returned count is 2n.
        EXPECT_EQ(writeHexByteArray(text, sizeof text, v.first, n), 2 * n);
        EXPECT_EQ(std::string(text, 2 * n), v.second);
        uint8_t bytes[16];
        // count starts at 99 so the check proves it is overwritten, even with 0 for the empty
        // vector.
        uint32_t count = 99;
        EXPECT_TRUE(readHexByteArray(bytes, sizeof bytes, &count, v.second, 2 * n));
        EXPECT_EQ(count, n);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), count), v.first);
    }
    uint8_t bytes[2];
    uint32_t count = 0;
    // Upper- and lower-case letters both decode.
    EXPECT_TRUE(readHexByteArray(bytes, 2, &count, "aBcD", 4));
    EXPECT_EQ(bytes[0], 0xab);
    EXPECT_EQ(bytes[1], 0xcd);
    EXPECT_FALSE(readHexByteArray(bytes, 2, &count, "abc", 3));    // odd length
    EXPECT_FALSE(readHexByteArray(bytes, 2, &count, "abcdef", 6)); // above twice the capacity
    EXPECT_FALSE(readHexByteArray(bytes, 2, &count, "0g", 2));
    EXPECT_FALSE(readHexByteArray(bytes, 2, &count, " 1", 2));

    char text[5];
    const uint8_t data[] = {0x00, 0xff, 0x10};
    EXPECT_EQ(writeHexByteArray(text, 5, data, 3), 4u); // two characters of room per byte
    EXPECT_EQ(std::string(text, 4), "00ff");
    // One character of room fits no whole byte, so nothing is written and 0 is returned.
    EXPECT_EQ(writeHexByteArray(text, 1, data, 3), 0u);

    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('F'), 15);
    EXPECT_EQ(hexDigitValue('f'), 15);
    EXPECT_EQ(hexDigitValue('g'), -1);
}

} // namespace
