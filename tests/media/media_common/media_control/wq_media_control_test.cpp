/*
 * Tests the control message container. As kMessage shows, each message is an 8-byte header
 * (version 0x12, type, big-endian payload length, little-endian UID) followed by its payload, and
 * messages lie back to back. The tests fill containers by append, raw append and container append,
 * and check the capacity limit. They also derive filtered copies that must each be released, take
 * whole messages off the head, serialise part of the messages into a bitstream behind the 16-byte
 * kGuid and read them back into another container, and render pane server names as text. bytes()
 * copies a container's whole wire image out for comparison.
 */
#include "media/media_common/media_control/wq_media_control.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/bitstream/bitstream.h"

namespace {

// clang-format off
const uint8_t kGuid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                           0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};
// One message: version 0x12, type 5, length 10, UID 0x11223344, payload 0..9.
const uint8_t kMessage[] = {
    0x12, 0x05, 0x00, 0x0A,  // version, type, payload length (big-endian)
    0x44, 0x33, 0x22, 0x11,  // UID (little-endian)
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
};
// clang-format on

class MediaControlTest : public ::testing::Test {
protected:
    void SetUp() override { m_c = wq_media_control_container_create(nullptr, "test", 64); }
    void TearDown() override { wq_media_control_container_release(m_c); }
    std::vector<uint8_t> bytes(wq_media_control_container *c = nullptr)
    {
        // Sized to the container maximum, then cut to the length that copy reports.
        std::vector<uint8_t> out(WQ_MEDIA_CONTROL_CONTAINER_MAX);
        out.resize(wq_media_control_container_copy(c != nullptr ? c : m_c, out.data(), out.size()));
        return out;
    }
    wq_media_control_container *m_c = nullptr;
};

TEST_F(MediaControlTest, AppendWritesTheWireImage)
{
    const uint8_t payload[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Type 5, a 10-byte payload and UID 0x11223344 must produce kMessage byte for byte.
    ASSERT_TRUE(wq_media_control_container_append(m_c, 5, sizeof payload, 0x11223344, payload));
    EXPECT_EQ(bytes(), std::vector<uint8_t>(kMessage, kMessage + sizeof kMessage));
    EXPECT_FALSE(wq_media_control_container_is_empty(m_c));
    // A null container counts as empty.
    EXPECT_TRUE(wq_media_control_container_is_empty(nullptr));
    wq_media_control_container_clear(m_c);
    EXPECT_EQ(wq_media_control_container_length(m_c), 0u);
}

TEST_F(MediaControlTest, RawAppendsTakeOnlyWholeValidMessages)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
        bool accepted;
        size_t appended;
    };
    std::vector<uint8_t> good(kMessage, kMessage + sizeof kMessage);
    std::vector<uint8_t> stray = good;
    stray.push_back(0x12); // one trailing byte is ignored
    std::vector<uint8_t> bad_version = good;
    bad_version.insert(bad_version.end(), kMessage, kMessage + sizeof kMessage);
    // Only the second message is bad, yet the whole input is refused and nothing is appended.
    bad_version[sizeof kMessage] = 0x21; // the second header's version
    std::vector<uint8_t> short_payload = good;
    short_payload.pop_back();
    std::vector<uint8_t> short_header = good;
    short_header.insert(short_header.end(), {0x12, 0x01, 0x00});
    Case cases[] = {
        {"one message", good, true, good.size()},
        {"stray byte", stray, true, good.size()},
        {"bad version anywhere", bad_version, false, 0},
        {"payload cut", short_payload, false, 0},
        {"header cut", short_header, false, 0},
        {"empty", {}, true, 0},
    };
    // Whatever the container prints while rejecting input is captured and dropped.
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wq_media_control_container_clear(m_c);
        EXPECT_EQ(wq_media_control_container_append_raw(m_c, c.input.data(), c.input.size()), c.accepted);
        // Each case starts from an empty container, so the length shows exactly what that input
        // added.
        EXPECT_EQ(wq_media_control_container_length(m_c), c.appended);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(MediaControlTest, CapacityGrowsTo8192AndNoFurther)
{
    // Grown in 2048-byte steps from 2048 (a container started at 64 bytes
    // tops out at 6208).
    wq_media_control_container_release(m_c);
    m_c = wq_media_control_container_create(nullptr, "big", 2048);
    const std::vector<uint8_t> payload(900, 0xAB);
    int appended = 0;
    while (wq_media_control_container_append(m_c, 1, payload.size(), 1, payload.data()))
        appended++;
    // Each message takes 900 + 8 = 908 bytes. Nine fit in 8192 (8172 bytes), and a tenth would
    // need 9080.
    EXPECT_EQ(appended, 8192 / 908);
    const std::vector<uint8_t> before = bytes();
    // A refused append leaves the contents as they were.
    EXPECT_FALSE(wq_media_control_container_append(m_c, 1, payload.size(), 1, payload.data()));
    EXPECT_EQ(bytes(), before);
    wq_media_control_container *other = wq_media_control_container_create(nullptr, "other", 2048);
    wq_media_control_container_append(other, 1, payload.size(), 1, payload.data());
    // Appending other's 908 bytes would pass the maximum, so it is refused; a null container adds
    // nothing and succeeds.
    EXPECT_FALSE(wq_media_control_container_append_container(m_c, other));
    EXPECT_TRUE(wq_media_control_container_append_container(m_c, nullptr));
    wq_media_control_container_release(other);
}

TEST_F(MediaControlTest, FiltersSelectByTypeAndUid)
{
    struct M {
        uint8_t type;
        uint32_t uid;
    } messages[] = {{1, 7}, {2, 7}, {1, 8}, {3, 9}};
    for (const M &m : messages)
        wq_media_control_container_append(m_c, m.type, 1, m.uid, "x");
    auto summary = [](wq_media_control_container *c) {
        std::string s;
        wq_media_control_container_iterate(c, &s, [](void *user, const uint8_t *message) {
            *static_cast<std::string *>(user) += std::to_string(wq_media_control_type(message)) + "/" +
                                                 std::to_string(wq_media_control_uid(message)) + " ";
        });
        return s;
    };
    // In without, 0 matches any type or any UID: (0, 7) drops every UID 7 message, (1, 0) drops
    // every type 1 message, and (1, 8) drops only type 1 with UID 8. m_c itself stays unchanged
    // until take_head.
    struct Case {
        wq_media_control_container *result;
        const char *expected;
    } cases[] = {
        {wq_media_control_container_select_uid(m_c, 7), "1/7 2/7 "},
        {wq_media_control_container_without(m_c, 0, 7), "1/8 3/9 "},
        {wq_media_control_container_without(m_c, 1, 0), "2/7 3/9 "},
        {wq_media_control_container_without(m_c, 1, 8), "1/7 2/7 3/9 "},
        {wq_media_control_container_select(
             m_c, [](void *, const uint8_t *message) { return wq_media_control_type(message) == 3; }, nullptr),
         "3/9 "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(summary(c.result), c.expected);
        // Each filtered result is its own container and is released here.
        wq_media_control_container_release(c.result);
    }
    uint8_t head[20];
    // Only whole messages are taken: a third 9-byte message would need 27 bytes of the 20, so 18
    // bytes leave and the other two messages stay.
    EXPECT_EQ(wq_media_control_container_take_head(m_c, sizeof head, head), 18u); // two 9-byte messages
    EXPECT_EQ(summary(m_c), "1/8 3/9 ");
}

TEST_F(MediaControlTest, SerialisesBehindTheGuidAndReadsBack)
{
    for (uint32_t uid = 1; uid <= 3; uid++)
        wq_media_control_container_append(m_c, 4, 1, uid, "a"); // 9 bytes each
    uint8_t buffer[256] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof buffer);
    // 135 bits leave 7 after the 128-bit GUID, less than one 72-bit message, so the call fails and
    // writes nothing.
    EXPECT_FALSE(wq_media_control_container_serialise(m_c, &w, 135));
    ASSERT_TRUE(wq_media_control_container_serialise(m_c, &w, 200)); // (200 - 128) / 8 = 9 bytes: one message
    EXPECT_EQ(bitstream_writer_bits_written(&w), 128u + 72u);
    EXPECT_EQ(memcmp(buffer, kGuid, 16), 0);
    // The serialised message leaves m_c, so 27 − 9 = 18 bytes remain.
    EXPECT_EQ(wq_media_control_container_length(m_c), 18u);
    bitstream_writer_flush(&w);

    wq_media_control_container *received = wq_media_control_container_create(nullptr, "rx", 64);
    bitstream_reader r;
    bitstream_reader_init(&r, buffer, 200);
    ASSERT_TRUE(wq_media_control_container_deserialise(received, &r, 25));
    // Reading back yields the first message alone, the one with UID 1.
    const std::vector<uint8_t> got = bytes(received);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(wq_media_control_uid(got.data()), 1u);

    // A wrong GUID changes nothing.
    buffer[5] ^= 1;
    bitstream_reader_init(&r, buffer, 200);
    // Byte 5 lies inside the GUID, so the read is refused and the received container keeps its 9
    // bytes.
    EXPECT_FALSE(wq_media_control_container_deserialise(received, &r, 25));
    EXPECT_EQ(wq_media_control_container_length(received), 9u);
    // A reader cut to 135 bits is refused as well.
    bitstream_reader_init(&r, buffer, 135);
    EXPECT_FALSE(wq_media_control_container_deserialise(received, &r, 100));
    wq_media_control_container_release(received);
}

TEST_F(MediaControlTest, DescribesPaneServerNames)
{
    // The first payload byte selects the label (1 gives "at", 2 gives "from", any other gives
    // "?"), and the rest is the name.
    const char at[] = "\x01server-a";
    const char from[] = "\x02server-b";
    const char other[] = "\x05???";
    wq_media_control_container_append(m_c, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, sizeof at - 1, 3, at);
    wq_media_control_container_append(m_c, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, sizeof from - 1, 3, from);
    wq_media_control_container_append(m_c, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, sizeof other - 1, 3, other);
    wq_media_control_container_append(m_c, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, sizeof at - 1, 4, at);
    char text[256];
    // Only UID 3 messages are described; the fourth message, with UID 4, is left out.
    EXPECT_TRUE(wq_media_control_container_describe_names(m_c, 3, text, sizeof text));
    EXPECT_STREQ(text, "at: server-a\nfrom: server-b\n?: ???\n");
    testing::internal::CaptureStdout();
    wq_media_control_container_print(m_c);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("offs 0 UID 3 WQ_MEDIA_CONTROL_PANE_SERVER_NAME: server-a\n"), std::string::npos);
    // len 63 is 17 + 17 + 12 + 17 for the four messages, v 18 is 0x12, and pl_len 9 is the first
    // message's payload length.
    EXPECT_NE(printed.find("len 63 max_len 64 : offs 0 msg v 18 type 35 UID 3 pl_len 9\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(wq_media_control_container_verify(m_c, "test"));
}

} // namespace
