// Namespaces, node names, value helpers and the parse-state stack shared by
// every control-protocol family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/data_structures/wq_stack.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace {

// The default namespace base. Every test here assumes it is in effect, so the test that changes
// the base puts it back before ending.
const char BASE[] = "urn:x-halyard:wq";

TEST(PayloadNamespace, FamiliesAreBasePlusFixedPath)
{
    struct Case {
        WqNamespacePath path;
        const char *expected;
    };
    // Each family name is the base, a slash and a fixed path. The path text does not always match
    // the enum name, for example mediav2 and authpClientMessages.
    const Case cases[] = {
        {WQ_NAMESPACE_CONTROL, "urn:x-halyard:wq/control"},
        {WQ_NAMESPACE_MEDIA, "urn:x-halyard:wq/media"},
        {WQ_NAMESPACE_MEDIA_V2, "urn:x-halyard:wq/mediav2"},
        {WQ_NAMESPACE_ROOMLET, "urn:x-halyard:wq/roomlet"},
        {WQ_NAMESPACE_CRASH_REPORT, "urn:x-halyard:wq/crash_report"},
        {WQ_NAMESPACE_MANAGEMENT_CLIENT, "urn:x-halyard:wq/management_client"},
        {WQ_NAMESPACE_GALLOON, "urn:x-halyard:wq/galloon"},
        {WQ_NAMESPACE_WHITEBOARD, "urn:x-halyard:wq/whiteboard"},
        {WQ_NAMESPACE_AUTHP_CLIENT, "urn:x-halyard:wq/authpClientMessages"},
        {WQ_NAMESPACE_CLIENT, "urn:x-halyard:wq/client"},
    };
    ASSERT_STREQ(BASE, wq_namespace_base());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(c.expected, wq_namespace(c.path));
        EXPECT_EQ(std::strlen(c.expected), wq_namespace_length(c.path));
        // The equality check takes a counted length, not a terminated string, so the length must
        // be given exactly.
        EXPECT_TRUE(wq_namespace_equals(c.path, c.expected, static_cast<uint32_t>(std::strlen(c.expected))));
    }
}

TEST(PayloadNamespace, ComparedWholeNeverByPrefix)
{
    const std::string media = "urn:x-halyard:wq/media";
    const std::string mediaV2 = "urn:x-halyard:wq/mediav2";
    EXPECT_FALSE(wq_namespace_equals(WQ_NAMESPACE_MEDIA_V2, media.data(), media.size()));
    EXPECT_FALSE(wq_namespace_equals(WQ_NAMESPACE_MEDIA, mediaV2.data(), mediaV2.size()));
    // The counted length decides, not a terminator inside the text.
    EXPECT_FALSE(wq_namespace_equals(WQ_NAMESPACE_MEDIA, mediaV2.data(), mediaV2.size() - 1));
    // The first media.size() bytes of the mediav2 text are exactly the media name, so only the
    // counted bytes are compared.
    EXPECT_TRUE(wq_namespace_equals(WQ_NAMESPACE_MEDIA, mediaV2.data(), media.size()));
    // Flipping the low bit of each byte in turn must break the match at every position, first and
    // last included.
    for (size_t i = 0; i < media.size(); ++i) {
        std::string changed = media;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        SCOPED_TRACE(changed);
        EXPECT_FALSE(wq_namespace_equals(WQ_NAMESPACE_MEDIA, changed.data(), changed.size()));
    }
    // A null text with zero length does not match and does not crash.
    EXPECT_FALSE(wq_namespace_equals(WQ_NAMESPACE_MEDIA, nullptr, 0));
}

TEST(PayloadNamespace, BaseSettingRefusesUnsafeValuesAndKeepsTheOld)
{
    // The refused values are: empty; a base ending in a slash; each of the five XML-special
    // characters; an embedded newline; and null. Each refusal must leave the old base in place.
    const char *refused[] = {"", "urn:x/", "a\"b", "a&b", "a<b", "a>b", "a'b", "a\nb", nullptr};
    for (const char *value : refused) {
        SCOPED_TRACE(value != nullptr ? value : "(null)");
        EXPECT_FALSE(wq_namespace_base_set(value));
        EXPECT_STREQ(BASE, wq_namespace_base());
    }
    // One byte over WQ_NAMESPACE_BASE_MAX_BYTES is refused.
    std::string tooLong(WQ_NAMESPACE_BASE_MAX_BYTES + 1, 'a');
    EXPECT_FALSE(wq_namespace_base_set(tooLong.c_str()));

    // A new base takes effect at once in every derived family name.
    ASSERT_TRUE(wq_namespace_base_set("http://example.net/p"));
    EXPECT_STREQ("http://example.net/p/mediav2", wq_namespace(WQ_NAMESPACE_MEDIA_V2));
    // Restores the default so that the later assertions and tests still see BASE.
    ASSERT_TRUE(wq_namespace_base_set(BASE));
    EXPECT_STREQ("urn:x-halyard:wq/mediav2", wq_namespace(WQ_NAMESPACE_MEDIA_V2));
}

TEST(PayloadNamespace, NodeNames)
{
    char buffer[256];
    // The return value is the length of the name, without its terminator.
    EXPECT_EQ(std::strlen("urn:x-halyard:wq/roomlet/list"), wq_node_name(buffer, sizeof(buffer), WQ_NODE_ROOMLET_LIST));
    EXPECT_STREQ("urn:x-halyard:wq/roomlet/list", buffer);

    WqGuid guid;
    ASSERT_TRUE(wq_guid_from_string(&guid, "0123ABCD-4567-89ab-cdef-0123456789AB"));
    wq_object_node_name(buffer, sizeof(buffer), WQ_NODE_MANAGEMENT_CONFERENCES, &guid, "participants");
    // An object node name is node, GUID and suffix joined by slashes. The GUID is written in
    // lowercase even though the input had uppercase digits.
    EXPECT_STREQ("urn:x-halyard:wq/management/conferences/0123abcd-4567-89ab-cdef-0123456789ab/participants", buffer);

    // A small buffer is cut and terminated; the result tells the full length.
    char small[10];
    uint32_t full = wq_node_name(small, sizeof(small), WQ_NODE_CLIENT_CONTACTS);
    EXPECT_EQ(std::strlen("urn:x-halyard:wq/client/contacts"), full);
    // With a 10-byte buffer, 9 characters fit plus the terminator, so the result is "urn:x-hal",
    // while the return value is still 32.
    EXPECT_STREQ("urn:x-hal", small);
}

TEST(PayloadValues, BooleanModes)
{
    struct Case {
        const char *value;
        bool exact;
        bool nocase;
    };
    // The exact mode accepts only lowercase "true". The nocase mode accepts any casing of "true".
    // Neither mode trims spaces, accepts a prefix, or treats "1" or "yes" as true.
    const Case cases[] = {
        {"true", true, true},   {"TRUE", false, true}, {"True", false, true}, {"1", false, false},
        {"yes", false, false},  {"true ", false, false}, {" true", false, false}, {"", false, false},
        {"false", false, false}, {"tru", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        uint32_t length = static_cast<uint32_t>(std::strlen(c.value));
        EXPECT_EQ(c.exact, wq_payload_bool_exact(c.value, length));
        EXPECT_EQ(c.nocase, wq_payload_bool_nocase(c.value, length));
    }
    // Counted: the bytes after the length do not count.
    EXPECT_FALSE(wq_payload_bool_exact("truex", 5));
    EXPECT_TRUE(wq_payload_bool_exact("truex", 4));
}

TEST(PayloadValues, TextIsCutToFieldSizeMinusOne)
{
    char field[8];
    std::memset(field, 'x', sizeof(field));
    // Copying 11 bytes into an 8-byte field keeps 7 characters and the terminator.
    wq_payload_copy_text(field, sizeof(field), "abcdefghijk", 11);
    EXPECT_STREQ("abcdefg", field);
    wq_payload_copy_text(field, sizeof(field), "ab", 2);
    EXPECT_STREQ("ab", field);
    // Appending to "ab" adds only as many bytes as fit, here 5, so the field becomes "abcdefg".
    // Appending to a full field changes nothing.
    wq_payload_append_text(field, sizeof(field), "cdefghij", 8);
    EXPECT_STREQ("abcdefg", field);
    wq_payload_append_text(field, sizeof(field), "z", 1);
    EXPECT_STREQ("abcdefg", field);
}

TEST(PayloadValues, GrowingTextsAreCapped)
{
    std::string text;
    std::string chunk(40000, 'a');
    // Three 40000-byte chunks would add up to 120000 bytes. The assertion requires the text to
    // stop exactly at WQ_GROWING_TEXT_MAX_BYTES.
    wq_payload_append_capped(text, chunk.data(), chunk.size(), "test");
    wq_payload_append_capped(text, chunk.data(), chunk.size(), "test");
    wq_payload_append_capped(text, chunk.data(), chunk.size(), "test");
    EXPECT_EQ(WQ_GROWING_TEXT_MAX_BYTES, text.size());
}

TEST(PayloadValues, GuidTexts)
{
    WqGuid guid;
    const char good[] = "00112233-4455-6677-8899-aabbccddeeff";
    // 36 is the full length of the hyphenated text, so the counted length ends exactly at its last
    // digit.
    EXPECT_TRUE(wq_payload_read_guid(&guid, good, 36));
    EXPECT_FALSE(wq_guid_null(&guid));
    std::string longer = std::string(good) + "xy";
    // Trailing bytes after the 36 digits make the read fail, and a failed read leaves the GUID
    // null rather than keeping the earlier value.
    EXPECT_FALSE(wq_payload_read_guid(&guid, longer.data(), longer.size()));
    EXPECT_TRUE(wq_guid_null(&guid));
    EXPECT_FALSE(wq_payload_read_guid(&guid, "BAAAAAAD", 8));
    EXPECT_TRUE(wq_guid_null(&guid));
}

TEST(WqStack, HoldsEightStatesAndReportsFull)
{
    // The default WqStack holds eight entries, so full() becomes true only after the eighth push.
    WqStack<> stack;
    EXPECT_TRUE(stack.empty());
    EXPECT_FALSE(stack.full());
    for (uint32_t i = 1; i <= 8; ++i) {
        ASSERT_FALSE(stack.full());
        stack.push(i * 10);
        EXPECT_EQ(i * 10, stack.top());
    }
    EXPECT_TRUE(stack.full());
    EXPECT_EQ(8, stack.size());
    // Entries come back last-in, first-out: 80 first, 10 last.
    for (uint32_t i = 8; i >= 1; --i) {
        EXPECT_EQ(i * 10, stack.top());
        stack.pop();
    }
    EXPECT_TRUE(stack.empty());
}

TEST(WqStackDeathTest, PushingOntoAFullStackIsAProgrammingError)
{
    // The second template argument sets the capacity. Pushing past it, or popping an empty stack,
    // must abort with the matching assertion text.
    WqStack<uint32_t, 2> stack;
    stack.push(1);
    stack.push(2);
    EXPECT_DEATH(stack.push(3), "m_pos < size");
    WqStack<> empty;
    EXPECT_DEATH(empty.pop(), "m_pos > 0");
}

} // namespace
