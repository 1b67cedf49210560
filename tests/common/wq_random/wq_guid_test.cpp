/*
 * Tests the GUID helpers against a fixed GUID whose memory bytes are 00 to 0f, built by
 * counting_guid, with text_of wrapping the formatting macro. The checks cover field byte order,
 * the field-ordered and raw text forms, the nil GUID, equality and both hashes, and the warning
 * path for a short buffer. They also cover parsing of the standard, counted and raw-order forms,
 * and creation of version 4 GUIDs that read back unchanged. The last test has Python's uuid module
 * print the same bytes and expects our text exactly.
 */
#include "common/wq_random/wq_guid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "tests/kit/peer/missing.h"

namespace {

// Bytes 00 01 ... 0f in memory order, and their two text forms.
const char kCountingText[] = "03020100-0504-0706-0809-0a0b0c0d0e0f";
// The raw form prints the 16 bytes as stored. The standard form prints Data1, Data2 and Data3 as
// numbers, so on this little-endian layout bytes 00 01 02 03 become "03020100", 04 05 become
// "0504" and 06 07 become "0706", while the last 8 bytes keep memory order.
const char kCountingRawText[] = "00010203-0405-0607-0809-0a0b0c0d0e0f";
// 32 hex digits plus 4 dashes make 36 characters, which NilGuid checks against
// WQ_GUID_TEXT_LENGTH.
const char kNilText[] = "00000000-0000-0000-0000-000000000000";
// FNV-1a of the bytes 00..0f, and the digit hash of kCountingText.
constexpr uint32_t kCountingHash = 0xc8fff215u;
constexpr uint32_t kCountingStringHash = 0x20202020u;

// Writes bytes 0..15 through a byte pointer, so the field values depend on host byte order, and
// the function needs WqGuid to span exactly 16 bytes.
WqGuid counting_guid()
{
    WqGuid guid;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&guid);
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return guid;
}

std::string text_of(const WqGuid &guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    EXPECT_TRUE(WQ_GUID_TO_STRING(text, &guid));
    return text;
}

TEST(WqGuidTest, TextFormsFollowMemoryOrder)
{
    WqGuid guid = counting_guid();
    EXPECT_EQ(guid.Data1, 0x03020100u) << "Data1 is little-endian in memory";
    EXPECT_EQ(guid.Data2, 0x0504u);
    EXPECT_EQ(guid.Data3, 0x0706u);
    // The standard text reverses each of the first three fields' bytes; the raw call below prints
    // the same memory without reversal.
    EXPECT_EQ(text_of(guid), kCountingText);

    char raw[WQ_GUID_TEXT_BUFFER_SIZE];
    // The byte count must be 16 and the buffer must hold the terminator; RawOrderParsing checks
    // that both limits fail.
    ASSERT_TRUE(wq_guid_bytes_to_string(raw, sizeof raw, reinterpret_cast<const uint8_t *>(&guid), 16));
    EXPECT_STREQ(raw, kCountingRawText);
}

TEST(WqGuidTest, NilGuid)
{
    WqGuid guid = counting_guid();
    EXPECT_FALSE(wq_guid_null(&guid));
    wq_guid_clear(&guid);
    EXPECT_TRUE(wq_guid_null(&guid));
    EXPECT_EQ(text_of(guid), kNilText);
    EXPECT_EQ(std::strlen(kNilText), WQ_GUID_TEXT_LENGTH);
}

TEST(WqGuidTest, EqualAndHashes)
{
    WqGuid a = counting_guid();
    WqGuid b = counting_guid();
    EXPECT_TRUE(wq_guid_equal(&a, &b));
    EXPECT_EQ(wq_guid_hash(&a), kCountingHash);
    EXPECT_EQ(wq_guid_string_hash(&a), kCountingStringHash);
    // Flipping the lowest bit of the last byte changes equality and both hashes, so all of them
    // read Data4[7].
    b.Data4[7] ^= 1;
    EXPECT_FALSE(wq_guid_equal(&a, &b));
    EXPECT_NE(wq_guid_hash(&a), wq_guid_hash(&b));
    EXPECT_NE(wq_guid_string_hash(&a), wq_guid_string_hash(&b));

    WqGuid nil;
    wq_guid_clear(&nil);
    EXPECT_EQ(wq_guid_string_hash(&nil), 0u);
}

TEST(WqGuidTest, ShortBufferIsLeftAloneWithAWarning)
{
    WqGuid guid = counting_guid();
    // 36 bytes fit the text but not its terminator.
    char small[36];
    std::memset(small, 'z', sizeof small);
    testing::internal::CaptureStdout();
    // The explicit form takes the buffer's name, file and line, which appear in the warning
    // printed to stdout.
    EXPECT_FALSE(guid_to_string(small, sizeof small, &guid, "small", "caller.cpp", 12));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "guid_to_string, buffer too short \"small\" length 36, caller.cpp:12\n");
    // Every byte is still 'z', so a refused conversion writes nothing, not even a partial text.
    for (char c : small)
        ASSERT_EQ(c, 'z');
}

TEST(WqGuidTest, ParseStandardForm)
{
    WqGuid guid;
    ASSERT_TRUE(wq_guid_from_string(&guid, kCountingText));
    WqGuid want = counting_guid();
    EXPECT_TRUE(wq_guid_equal(&guid, &want));
    // Hex digits are read case-insensitively.
    ASSERT_TRUE(wq_guid_from_string(&guid, "03020100-0504-0706-0809-0A0B0C0D0E0F")) << "upper case";
    EXPECT_TRUE(wq_guid_equal(&guid, &want));

    struct Case {
        const char *name;
        const char *text;
    };
    // Each case breaks one rule: exact length 36, dashes after 8, 13, 18 and 23 characters, hex
    // digits only, no braces, blanks or signs.
    const Case bad[] = {
        {"empty", ""},
        {"35 characters", "03020100-0504-0706-0809-0a0b0c0d0e0"},
        {"37 characters", "03020100-0504-0706-0809-0a0b0c0d0e0f0"},
        {"braces", "{03020100-0504-0706-0809-0a0b0c0d0e0f}"},
        {"dash moved", "0302010-00504-0706-0809-0a0b0c0d0e0f"},
        {"no dashes", "030201000504070608090a0b0c0d0e0f"},
        {"non-hex", "0302010g-0504-0706-0809-0a0b0c0d0e0f"},
        {"blank inside", "03020100-0504-0706-0809-0a0b0c0d0e 0"},
        {"sign", "+3020100-0504-0706-0809-0a0b0c0d0e0f"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        // Resetting to the non-nil counting GUID before each case is what lets the nil check prove
        // that the failed parse cleared the output.
        guid = counting_guid();
        EXPECT_FALSE(wq_guid_from_string(&guid, c.text));
        EXPECT_TRUE(wq_guid_null(&guid)) << "a failed parse leaves the nil GUID";
    }
    EXPECT_FALSE(wq_guid_from_string(&guid, nullptr));
}

TEST(WqGuidTest, ParseCountedForm)
{
    // The 37th character is the 'f' that starts "f-trailing", so the 37-character case passes an
    // extra hex digit that the parser cuts off.
    const std::string text = std::string(kCountingText) + "f-trailing";
    struct Case {
        size_t length;
        bool ok;
    };
    // 37 characters are cut to 36; more fail; fewer than 36 fail.
    const Case cases[] = {{36, true}, {37, true}, {38, false}, {35, false}, {0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Left uninitialised; it is only compared when the parse is expected to succeed.
        WqGuid guid;
        EXPECT_EQ(wq_guid_from_string_n(&guid, text.data(), c.length), c.ok);
        if (c.ok) {
            WqGuid want = counting_guid();
            EXPECT_TRUE(wq_guid_equal(&guid, &want));
        }
    }
}

TEST(WqGuidTest, RawOrderParsing)
{
    struct Case {
        const char *name;
        const char *text;
        int result;
    };
    // The result is the number of bytes parsed, or -1. Dashes are taken only after bytes 4, 6, 8
    // and 10, as in the standard layout, and a text that stops right after one of them returns
    // what it has: "00010203-0405-0607-0809-" gives 4+2+2+2 = 10.
    const Case cases[] = {
        {"whole", kCountingRawText, 16},
        {"upper case", "00010203-0405-0607-0809-0A0B0C0D0E0F", 16},
        {"no dashes", "000102030405060708090a0b0c0d0e0f", -1},
        {"dash after the third byte", "000102-030405-0607-0809-0a0b0c0d0e0f", -1},
        {"fifth dash", "00010203-0405-0607-0809-0a0b0c0d0e-0f", -1},
        {"dash inside a pair", "0001020-3-0405-0607-0809-0a0b0c0d0e0f", -1},
        {"odd digit left", "00010203-0405-0607-0809-0a0b0c0d0e0", -1},
        {"beyond 16 bytes", "00010203-0405-0607-0809-0a0b0c0d0e0f10", -1},
        {"other character", "00010203-0405-0607-0809-0a0b0c0d0e0g", -1},
        {"short but all dashes", "00010203-0405-0607-0809-", 10},
        {"empty", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed so that a partial parse cannot leave earlier values; bytes are compared only when
        // all 16 were parsed.
        uint8_t bytes[16] = {};
        EXPECT_EQ(wq_guid_bytes_from_string(bytes, sizeof bytes, c.text), c.result);
        if (c.result == 16) {
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(bytes[i], i);
        }
    }
    uint8_t small[15];
    // A destination under 16 bytes is refused even when the text is whole.
    EXPECT_EQ(wq_guid_bytes_from_string(small, sizeof small, kCountingRawText), -1);

    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    uint8_t bytes[16] = {};
    EXPECT_FALSE(wq_guid_bytes_to_string(text, sizeof text, bytes, 15));
    // WQ_GUID_TEXT_LENGTH counts the characters without the terminator, so a buffer of exactly
    // that size is one byte short.
    EXPECT_FALSE(wq_guid_bytes_to_string(text, WQ_GUID_TEXT_LENGTH, bytes, 16)) << "no room for the terminator";
}

TEST(WqGuidTest, CreatedGuidsAreVersion4AndReadBack)
{
    WqGuid previous;
    wq_guid_clear(&previous);
    for (int i = 0; i < 200; ++i) {
        WqGuid guid;
        ASSERT_EQ(wq_guid_create(&guid), WQ_GUID_OK);
        EXPECT_FALSE(wq_guid_null(&guid));
        // Compares only with the previous GUID, and the first round with the nil GUID.
        EXPECT_FALSE(wq_guid_equal(&guid, &previous));
        std::string text = text_of(guid);
        // Index 14 is the first digit of the third group, the top nibble of Data3, which in memory
        // is byte 7; '4' marks version 4.
        EXPECT_EQ(text[14], '4') << text;
        // Index 19 starts the fourth group, byte 8 in memory; its top two bits 10 allow only 8, 9,
        // a or b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        WqGuid back;
        ASSERT_TRUE(wq_guid_from_string(&back, text.c_str()));
        EXPECT_TRUE(wq_guid_equal(&back, &guid));
        previous = guid;
    }
}

// Python's uuid module with bytes_le is the platform GUID layout: its text of
// our memory bytes must equal our text form.
TEST(WqGuidTest, TextFormMatchesPythonBytesLe)
{
    // Without python3 the test stops here and reports the missing peer.
    if (!PeerKit::commandExists("python3"))
        PEER_MISSING("python3", "python3");
    // The script reads each argument as 32 hex digits, builds a UUID from them as little-endian
    // bytes, and prints one UUID per line in argument order.
    std::string command = "python3 -c \"import sys,uuid\nfor h in sys.argv[1:]: print(uuid.UUID(bytes_le=bytes.fromhex(h)))\"";
    std::string want;
    // Round 0 keeps the counting GUID; rounds 1 to 4 replace it with created ones.
    for (int i = 0; i < 5; ++i) {
        WqGuid guid = counting_guid();
        if (i != 0) {
            ASSERT_EQ(wq_guid_create(&guid), WQ_GUID_OK);
        }
        // 32 digits plus the terminator; each snprintf with size 3 writes two digits and a
        // terminator that the next pair overwrites.
        char hex[33];
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&guid);
        for (int b = 0; b < 16; ++b)
            std::snprintf(hex + 2 * b, 3, "%02x", bytes[b]);
        command += " ";
        command += hex;
        want += text_of(guid) + "\n";
    }
    // The script's own errors reach the test output; a failing script fails.
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string got;
    char line[128];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        got += line;
    // A nonzero exit status from pclose means the script failed; its output is shown with the
    // failure.
    ASSERT_EQ(pclose(pipe), 0) << got;
    EXPECT_EQ(got, want);
    // The first line also ties the constant kCountingText to Python's view of the counting bytes.
    EXPECT_EQ(got.substr(0, WQ_GUID_TEXT_LENGTH), kCountingText);
}

} // namespace
