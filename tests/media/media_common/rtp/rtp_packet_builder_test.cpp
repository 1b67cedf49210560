/*
 * Tests the RTP packet builder by catching every packet it sends in a Sink through the send
 * callback and then checking the raw bytes. SetUp sets the SSRC, sequence number, payload type,
 * video flag and timestamp before any packet is opened, because changing the SSRC or timestamp
 * while a packet is open aborts the process. Each packet follows one order of calls:
 * rtp_packet_data to reserve room, a copy into that room, rtp_packet_bytes_written, then
 * rtp_packet_complete. The tests cover sequence numbering, sub-stream SSRCs, one-byte header
 * extensions, deferred sending with patching, rate and size getters, and the assertions that end
 * the process.
 */
#include "media/media_common/rtp/rtp_packet_builder.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Sink keeps the sent packets in send order, so index i of packets and index i of flags describe
// the same packet.
struct Sink {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> flags;
};

class RtpPacketBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pb = rtp_packet_builder_create(nullptr);
        // The callback copies p->data[0..length) so the bytes can still be checked after the
        // builder has moved on to the next packet.
        rtp_packet_builder_set_send_callback(m_pb, &m_sink, [](void *owner, rtp_packet *p) {
            Sink *sink = static_cast<Sink *>(owner);
            sink->packets.emplace_back(p->data, p->data + p->length);
            sink->flags.push_back(p->flags);
        });
        rtp_packet_builder_set_ssrc(m_pb, 0x1000);
        rtp_packet_builder_set_sequence_number(m_pb, 100);
        rtp_packet_builder_set_payload_type(m_pb, 96);
        rtp_packet_builder_set_is_video(m_pb, true);
        // Timestamp 9000 is 0x2328, which is why bytes 0x23 0x28 appear in the expected header
        // below.
        rtp_packet_builder_set_timestamp(m_pb, 9000, 1);
    }
    void TearDown() override { rtp_packet_builder_destroy(m_pb); }
    // Reserves payload.size() bytes, fills them, reports them as written, then completes the
    // packet with no trailing bytes; marker goes to the RTP marker bit.
    void write(const std::vector<uint8_t> &payload, bool marker = false, bool advance = true)
    {
        uint8_t *at = rtp_packet_data(m_pb, static_cast<int>(payload.size()));
        memcpy(at, payload.data(), payload.size());
        rtp_packet_bytes_written(m_pb, static_cast<int>(payload.size()));
        rtp_packet_complete(m_pb, marker, advance, nullptr, 0);
    }
    // Sequence number is bytes 2 to 3 of the packet, big-endian; ssrc() below reads bytes 8 to 11
    // the same way.
    static uint16_t sequence(const std::vector<uint8_t> &p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
    static uint32_t ssrc(const std::vector<uint8_t> &p)
    {
        return static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 | static_cast<uint32_t>(p[10]) << 8 | p[11];
    }
    rtp_packet_builder *m_pb = nullptr;
    Sink m_sink;
};

TEST_F(RtpPacketBuilderTest, SequenceNumbersHeaderAndEmptyPackets)
{
    write({1, 2, 3});
    write({4, 5}, true);
    // A packet without payload is dropped and uses no sequence number.
    rtp_packet_data(m_pb, 10);
    // Nothing was reported as written, so this packet goes to neither the sink nor the counter,
    // and the next write still gets 102.
    rtp_packet_complete(m_pb, false, true, nullptr, 0);
    write({6});
    ASSERT_EQ(m_sink.packets.size(), 3u);
    EXPECT_EQ(sequence(m_sink.packets[0]), 100);
    EXPECT_EQ(sequence(m_sink.packets[1]), 101);
    EXPECT_EQ(sequence(m_sink.packets[2]), 102);
    // 0x80 is version 2 with no padding, extension or CSRC; 96 is the payload type without marker;
    // then sequence 100, timestamp 9000, SSRC 0x1000 and the three payload bytes.
    const std::vector<uint8_t> expected = {0x80, 96, 0, 100, 0, 0, 0x23, 0x28, 0, 0, 0x10, 0, 1, 2, 3};
    EXPECT_EQ(m_sink.packets[0], expected);
    // The marker bit 0x80 combined with type 96 gives 0xE0 in byte 1.
    EXPECT_EQ(m_sink.packets[1][1], 0x80 | 96); // marker
    EXPECT_TRUE(m_sink.flags[0] & RTP_PACKET_IS_VIDEO);
    EXPECT_TRUE(m_sink.flags[1] & RTP_PACKET_MARKER);
}

TEST_F(RtpPacketBuilderTest, SubStreamsHaveTheirOwnSsrcAndCounter)
{
    write({1});
    // Switching to index 2 gives SSRC 0x1000 plus 2, with a sequence counter kept apart from index
    // 0.
    rtp_packet_builder_set_stream_index(m_pb, 2);
    write({2});
    write({3});
    rtp_packet_builder_set_stream_index(m_pb, 0);
    write({4});
    ASSERT_EQ(m_sink.packets.size(), 4u);
    EXPECT_EQ(ssrc(m_sink.packets[1]), 0x1002u);
    EXPECT_TRUE(m_sink.flags[1] & RTP_PACKET_SUB_STREAM);
    EXPECT_EQ(static_cast<uint16_t>(sequence(m_sink.packets[2]) - sequence(m_sink.packets[1])), 1);
    EXPECT_EQ(sequence(m_sink.packets[3]), 101); // sub-stream 0 went on where it was
    EXPECT_EQ(ssrc(m_sink.packets[3]), 0x1000u);
}

TEST_F(RtpPacketBuilderTest, HeaderExtensionsSerialiseToOneByteElements)
{
    const uint8_t three[3] = {0xA1, 0xA2, 0xA3};
    const uint8_t one[1] = {0xB1};
    rtp_packet_builder_set_header_extension(m_pb, 1, three, 3);
    rtp_packet_builder_set_header_extension(m_pb, 2, one, 1);
    // 12 fixed bytes, 4 for the 0xBEDE word and its length, and 8 for the elements: ID 1 takes 1+3
    // bytes, ID 2 takes 1+1, and the 6 are padded to two 32-bit words.
    EXPECT_EQ(rtp_packet_builder_header_size(m_pb), 12 + 4 + 8);
    write({0xCA, 0xFE});
    const std::vector<uint8_t> &p = m_sink.packets[0];
    ASSERT_EQ(p.size(), 12u + 4 + 8 + 2);
    // 0x90 is version 2 with the extension bit 0x10 set.
    EXPECT_EQ(p[0], 0x90);
    const std::vector<uint8_t> extension(p.begin() + 12, p.begin() + 24);
    // Length 0x0002 counts words; 0x12 is ID 1 with length minus one equal to 2, 0x20 is ID 2 with
    // length minus one equal to 0, then two zero padding bytes.
    EXPECT_EQ(extension, std::vector<uint8_t>({0xBE, 0xDE, 0x00, 0x02, 0x12, 0xA1, 0xA2, 0xA3, 0x20, 0xB1, 0, 0}));
    // Our own parser reads the elements back.
    rtp_packet *parsed = rtp_packet_create_from_data(nullptr, p.data(), p.size(), "check", false);
    uint8_t out[4];
    // The return value is the element's data length, 3; out has room for 4.
    EXPECT_EQ(rtp_packet_get_header_extension(parsed, 1, out, sizeof out), 3u);
    EXPECT_EQ(out[2], 0xA3);
    rtp_packet_release(parsed);
    // Setting a used ID again replaces its data; length 0 removes it.
    const uint8_t replacement[2] = {0xC1, 0xC2};
    rtp_packet_builder_set_header_extension(m_pb, 1, replacement, 2);
    rtp_packet_builder_set_header_extension(m_pb, 2, nullptr, 0);
    write({7});
    const std::vector<uint8_t> &q = m_sink.packets[1];
    // Only ID 1 remains: one word holding 0x11, the two new bytes and one zero of padding.
    EXPECT_EQ(std::vector<uint8_t>(q.begin() + 12, q.begin() + 20),
              std::vector<uint8_t>({0xBE, 0xDE, 0x00, 0x01, 0x11, 0xC1, 0xC2, 0}));
}

TEST_F(RtpPacketBuilderTest, DeferredPacketsLeaveAtFlushInOrderAndCanBePatched)
{
    // From here on, completed packets are held back instead of being passed to the callback.
    rtp_packet_builder_start_deferring(m_pb);
    write({0x11, 0x22, 0x33});
    write({0x44});
    write({0x55}, true);
    EXPECT_TRUE(m_sink.packets.empty());
    const uint8_t key[2] = {0x22, 0x33};
    // The first packet holds the key bytes 0x22 0x33 at packet bytes 13 and 14; the check below
    // shows byte 14, index 1 within the matched key, becomes 0x99.
    rtp_packet_builder_patch_deferred(m_pb, key, 2, 1, 0x99);
    // Flushing sends the held packets in completion order, with the sequence numbers they got when
    // they were completed.
    rtp_packet_builder_flush_deferred(m_pb);
    ASSERT_EQ(m_sink.packets.size(), 3u);
    EXPECT_EQ(sequence(m_sink.packets[0]), 100);
    EXPECT_EQ(sequence(m_sink.packets[2]), 102);
    EXPECT_EQ(m_sink.packets[0][14], 0x99);
}

TEST_F(RtpPacketBuilderTest, RatesSizesAndTrailingBytes)
{
    // 1499 still gives pacing rate 1 while 1500 gives 2, so the suggested bitrate is turned into
    // the rate in steps.
    rtp_packet_builder_suggest_bitrate(m_pb, 1499);
    EXPECT_EQ(rtp_packet_builder_get_pacing_rate(m_pb), 1);
    rtp_packet_builder_suggest_bitrate(m_pb, 1500);
    EXPECT_EQ(rtp_packet_builder_get_pacing_rate(m_pb), 2);
    // Once a bitrate is set, a later suggestion of 100000 leaves the pacing rate at 800.
    rtp_packet_builder_set_bitrate(m_pb, 800000);
    rtp_packet_builder_suggest_bitrate(m_pb, 100000);
    EXPECT_EQ(rtp_packet_builder_get_pacing_rate(m_pb), 800);
    rtp_packet_builder_set_trailer_reserve(m_pb, 10);
    // 512 bytes less the 10-byte trailer reserve and the 12-byte header leaves 490 for payload.
    EXPECT_EQ(rtp_packet_builder_max_payload(m_pb), 512 - 10 - 12);
    rtp_packet_data(m_pb, 0);
    EXPECT_EQ(rtp_packet_bytes_left(m_pb), 512 - 12 - 10);
    rtp_packet_bytes_written(m_pb, 5);
    const uint8_t tail[3] = {7, 8, 9};
    // The three trailing bytes go after the 5 payload bytes, inside the reserve, giving 12 + 5 + 3
    // = 20 bytes ending in 9.
    rtp_packet_complete(m_pb, false, true, tail, 3);
    ASSERT_EQ(m_sink.packets.size(), 1u);
    EXPECT_EQ(m_sink.packets[0].size(), 12u + 5 + 3);
    EXPECT_EQ(m_sink.packets[0].back(), 9);
    uint32_t ts = 0;
    uint64_t ntp = 0;
    rtp_packet_builder_set_lipsync(m_pb, 5);
    rtp_packet_builder_get_lipsync(m_pb, &ts, &ntp);
    EXPECT_EQ(ts, 9000u);
    EXPECT_EQ(ntp, 6u);
}

TEST_F(RtpPacketBuilderTest, ProgrammingErrorsEndTheProcess)
{
    // Under the threadsafe style each death check re-runs the test in a new process, so the open
    // packet set up below exists again in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One byte written leaves a packet open, which the next three calls trip over: a timestamp
    // change, an SSRC change and an overrun of the reserved room.
    rtp_packet_data(m_pb, 4);
    rtp_packet_bytes_written(m_pb, 1);
    EXPECT_DEATH(rtp_packet_builder_set_timestamp(m_pb, 1234, 1), "pb->timestamp==ts");
    EXPECT_DEATH(rtp_packet_builder_set_ssrc(m_pb, 1), "pb->pkt==0");
    EXPECT_DEATH(rtp_packet_bytes_written(m_pb, 100000), "overrun");
    // Discarding closes the open packet, so the extension calls below fail only because five
    // distinct IDs are more than the extension table holds.
    rtp_packet_builder_discard(m_pb);
    const uint8_t d[1] = {1};
    EXPECT_DEATH(
        {
            for (int id = 1; id <= 5; id++)
                rtp_packet_builder_set_header_extension(m_pb, id, d, 1);
        },
        "index!=MAX_RTP_RFC5285_HEADER_EXTENSIONS");
}

} // namespace
