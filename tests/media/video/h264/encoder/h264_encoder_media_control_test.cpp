/*
 * Checks how the encoder parses incoming media control messages and what it sends back. Each
 * message is built by media_control_message(type, payload length, fill) as an 8-byte header
 * (version in byte 0, type in byte 1, payload length in byte 3) followed by the payload. Messages
 * are joined into one buffer and given to h264_encoder_media_control. Their effects show up in
 * encoder fields, in the FakeBuilder's counters, in stdout logging and in the outgoing messages
 * read by take_media_control. A fake 90 kHz clock lets one test time the resending of an
 * acknowledgement.
 */
#include <gtest/gtest.h>

#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

namespace {

// Little-endian store: v = 0x7ef7 gives f7 7e 00 00.
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// A type-1 hello with a 16-byte payload, 24 bytes in all: the 64-bit time as low and high words at
// 8 and 12, features at 16 and the reflected word at 20.
std::vector<uint8_t> hello(uint64_t time, uint32_t features, uint32_t reflected)
{
    std::vector<uint8_t> m = media_control_message(1, 16);
    put_le32(&m[8], (uint32_t)time);
    put_le32(&m[12], (uint32_t)(time >> 32));
    put_le32(&m[16], features);
    put_le32(&m[20], reflected);
    return m;
}

// Callbacks handed to the encoder as its packet builder; each gets the FakeBuilder back as u. They
// record a byte count in reserve, report 1400, write id 7 and return rtx, return ssrc_value, and
// count rtx_feedback calls.
struct FakeBuilder {
    int reserve = 0;
    uint32_t ssrc_value = 0x11223344;
    bool rtx = true;
    int rtx_feedback = 0;
    // The table's user pointer is this, taken at construction, so a FakeBuilder must stay where it
    // was built and must not be copied or moved.
    h264_packet_builder table{
        [](void *u, int bytes) { ((FakeBuilder *)u)->reserve = bytes; },
        nullptr,
        [](void *) { return 1400; },
        [](void *u, uint8_t *id) {
            *id = 7;
            return ((FakeBuilder *)u)->rtx;
        },
        [](void *u) { return ((FakeBuilder *)u)->ssrc_value; },
        [](void *u, const uint8_t *, size_t) { ((FakeBuilder *)u)->rtx_feedback++; },
        this,
        nullptr,
    };
};

class H264EncoderMediaControlTest : public testing::Test {
protected:
    // m_clock and m_builder are members, so they outlive m_enc, which TearDown destroys before the
    // members go.
    void SetUp() override { m_enc = make_encoder("h264", &m_clock.owner, &m_builder.table); }
    void TearDown() override { h264_encoder_destroy(m_enc); }
    void feed(const std::vector<uint8_t> &bytes) { h264_encoder_media_control(m_enc, bytes.data(), bytes.size()); }
    ManualClock m_clock;
    FakeBuilder m_builder;
    h264_encoder *m_enc = nullptr;
};

TEST_F(H264EncoderMediaControlTest, HelloIsStoredAndAcknowledgedAndAnUnknownTypeStopsTheBuffer)
{
    // With local features 0x7ef7 reflected back and the same value offered, both sides advertise
    // RETR, so a type 33 message is expected below.
    std::vector<uint8_t> bytes = hello(0x0102030405060708ull, 0x7ef7, 0x7ef7);
    std::vector<uint8_t> unknown = media_control_message(7, 4);
    std::vector<uint8_t> after = hello(1, 0, 0);
    bytes.insert(bytes.end(), unknown.begin(), unknown.end());
    bytes.insert(bytes.end(), after.begin(), after.end());
    testing::internal::CaptureStdout();
    feed(bytes);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("received unknown media control message 7"));
    // Parsing stops at type 7, so the second hello in the same buffer never counts.
    EXPECT_EQ(1, m_enc->hello_count);  // the hello after the unknown type is ignored
    EXPECT_EQ(0x7ef7u, m_enc->remote_features);
    EXPECT_EQ(12, m_builder.reserve);

    // acknowledgement (type 2) and, with RETR on both sides, type 33
    auto messages = take_media_control(m_enc);
    ASSERT_EQ(2u, messages.size());
    const std::vector<uint8_t> &ack = messages[0];
    ASSERT_EQ(24u, ack.size());
    EXPECT_EQ(2, ack[1]);
    // The acknowledgement echoes the hello's time: byte 8 is its low byte 0x08 and byte 15 its
    // high byte 0x01.
    EXPECT_EQ(0x08, ack[8]);
    EXPECT_EQ(0x01, ack[15]);
    EXPECT_EQ(0xf7, ack[16]);  // local features 0x7ef7
    EXPECT_EQ(0x7e, ack[17]);
    EXPECT_EQ(0xf7, ack[20]);  // remote features echoed
    const std::vector<uint8_t> &rtx = messages[1];
    ASSERT_EQ(16u, rtx.size());
    EXPECT_EQ(33, rtx[1]);
    // The type 33 payload carries 1, then id 7 from the builder, and at bytes 12-15 the builder's
    // SSRC 0x11223344 little-endian.
    EXPECT_EQ(1, rtx[8]);
    EXPECT_EQ(7, rtx[9]);
    EXPECT_EQ(0x44, rtx[12]);
    EXPECT_EQ(0x11, rtx[15]);
    EXPECT_EQ(1, m_enc->reliable_rtx);
}

TEST_F(H264EncoderMediaControlTest, MessagesOfTheWrongLengthAreSkippedSilently)
{
    struct Case {
        uint8_t type;
        size_t payload;
    };
    // a 20-byte hello, a 65-byte type 6, a 23-byte type 3, a 31-byte type 4
    const Case cases[] = {{1, 12}, {6, 57}, {3, 15}, {4, 23}};
    std::vector<uint8_t> bytes;
    for (const Case &c : cases) {
        std::vector<uint8_t> m = media_control_message(c.type, c.payload, 0xAA);
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    std::vector<uint8_t> last = media_control_message(6, 12, 0x55);  // 20 bytes: kept
    bytes.insert(bytes.end(), last.begin(), last.end());
    feed(bytes);
    EXPECT_EQ(0, m_enc->hello_count);
    EXPECT_EQ(0, m_enc->rpb_messages);
    EXPECT_EQ(0, m_builder.rtx_feedback);
    uint8_t pending[64];
    // The pending message is copied out and the rest of the 64-byte buffer is filled with zeros.
    ASSERT_TRUE(h264_encoder_get_pending_message(m_enc, pending, sizeof(pending)));
    EXPECT_EQ(0, memcmp(pending, last.data(), last.size()));
    for (size_t i = last.size(); i < 64; i++)
        ASSERT_EQ(0, pending[i]);
    EXPECT_FALSE(h264_encoder_get_pending_message(m_enc, pending, sizeof(pending)));  // delivered once
}

TEST_F(H264EncoderMediaControlTest, MalformedBuffersStopWithoutEffect)
{
    testing::internal::CaptureStdout();
    // Three bytes are fewer than the 8-byte header, which is logged with the length 3.
    std::vector<uint8_t> short_buffer = {0x12, 1, 0};
    feed(short_buffer);
    std::vector<uint8_t> wrong_version = hello(1, 2, 3);
    // Version 0x11 instead of 0x12 is logged as "11 12" together with the type, count and length.
    wrong_version[0] = 0x11;
    feed(wrong_version);
    std::vector<uint8_t> truncated = hello(1, 2, 3);
    // The header still claims 16 payload bytes but only 12 follow, so the hello is not applied.
    truncated.resize(20);  // claims 16 payload bytes, carries 12
    feed(truncated);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("H264 encoder: Bad media control message received [3]"));
    EXPECT_NE(std::string::npos, out.find("incorrect wq_media_control version received 11 12 type=1 count=0 len=24"));
    EXPECT_EQ(0, m_enc->hello_count);
}

TEST_F(H264EncoderMediaControlTest, EncoderRequestFieldsByPayloadLength)
{
    // Type 9 layout: flags at 8, 9 and 11, width at 12-13, height at 14-15, bit rate at 16-19,
    // request value at 24-25 and extra at 26, all little-endian: 0x0280 is 640 and 0x0168 is 360.
    std::vector<uint8_t> m = media_control_message(9, 28);
    m[8] = 1;  // size limit given
    m[9] = 1;  // bit-rate limit given
    m[11] = 1;
    m[12] = 0x80;  // width 640
    m[13] = 0x02;
    m[14] = 0x68;  // height 360
    m[15] = 0x01;
    put_le32(&m[16], 500000);
    m[24] = 0x34;
    m[25] = 0x12;
    m[26] = 9;
    feed(m);
    const h264_encoder_far_request &r = m_enc->far_request;
    EXPECT_EQ(640, r.max_width);
    EXPECT_EQ(360, r.max_height);
    EXPECT_EQ(500000u, r.max_bit_rate);
    EXPECT_EQ(1, r.request_flag);
    EXPECT_EQ(0x1234, r.request_value);
    EXPECT_EQ(9, r.request_extra);

    // The declared length is rewritten to match the cut, so the message is accepted; the request
    // fields lie past byte 24, and request_flag goes back to 0 while the size fields stay.
    std::vector<uint8_t> shorter(m.begin(), m.begin() + 24);  // payload of 16 bytes
    shorter[3] = 16;
    feed(shorter);
    EXPECT_EQ(0, r.request_flag);
    EXPECT_EQ(640, r.max_width);
}

TEST_F(H264EncoderMediaControlTest, FarEndSizesAndRatesAreClampedToTheEncodersRange)
{
    std::vector<uint8_t> m = media_control_message(9, 16);
    m[8] = 1;
    m[9] = 1;
    m[12] = 0xFF;  // width 65535
    m[13] = 0xFF;
    m[14] = 4;     // height 4
    put_le32(&m[16], 0xFFFFFFFFu);
    feed(m);
    // Width 65535 is cut to 4096, height 4 is raised to 32, and bit rate 0xFFFFFFFF is capped at
    // 20000000.
    EXPECT_EQ(4096, m_enc->far_request.max_width);
    EXPECT_EQ(32, m_enc->far_request.max_height);
    EXPECT_EQ(20000000u, m_enc->far_request.max_bit_rate);
    // A value beyond 32 bits is clamped to the maximum, and a negative one to 0.
    h264_encoder_set_rpb_stress(m_enc, 5000000000LL);
    EXPECT_EQ(H264_MAX_RPB_STRESS, m_enc->rpb_stress);
    h264_encoder_set_rpb_stress(m_enc, -7);
    EXPECT_EQ(0, m_enc->rpb_stress);
}

TEST_F(H264EncoderMediaControlTest, FeedbackGoesToTheBufferAndTheBuilderAndPaneUsageIsBounded)
{
    std::vector<uint8_t> bytes = media_control_message(3, 16, 3);
    std::vector<uint8_t> rtx = media_control_message(4, 24, 4);
    // 360 payload bytes; pane_usage_count stops at the cap rather than at what the payload could
    // hold.
    std::vector<uint8_t> panes = media_control_message(34, 9 * 40, 1);  // more panes than kept
    bytes.insert(bytes.end(), rtx.begin(), rtx.end());
    bytes.insert(bytes.end(), panes.begin(), panes.end());
    feed(bytes);
    // Type 3 goes to the encoder's own counter and type 4 to the builder's feedback callback, one
    // each.
    EXPECT_EQ(1, m_enc->rpb_messages);
    EXPECT_EQ(1, m_builder.rtx_feedback);
    EXPECT_EQ(H264_MAX_PANE_USAGES, m_enc->far_request.pane_usage_count);
}

TEST_F(H264EncoderMediaControlTest, ApplicationDataBecomesOneTypeFiveMessage)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(h264_encoder_send_data(m_enc, data, sizeof(data)));
    auto messages = take_media_control(m_enc);
    ASSERT_EQ(1u, messages.size());
    // 8 header bytes plus 5 data bytes; byte 3 carries the data length 5.
    EXPECT_EQ(13u, messages[0].size());
    EXPECT_EQ(5, messages[0][1]);
    EXPECT_EQ(5, messages[0][3]);
    EXPECT_EQ(0, memcmp(&messages[0][8], data, 5));
}

TEST_F(H264EncoderMediaControlTest, AckWithoutForceOnlyWhenTheReflectedWordIsStaleForLong)
{
    // A reflected word of 0x1234 does not match our features, and the far end offers HLLO without
    // RETR.
    feed(hello(5, H264_FEATURE_HLLO, 0x1234));  // the far end has an old view of our features
    // Discards the acknowledgement sent for the hello itself, so only resends are counted below.
    take_media_control(m_enc);
    // 9000 ticks at 90 kHz is exactly 100 ms; the stale view must last longer than that before an
    // unforced ack goes out.
    m_clock.ticks_90khz += 9000;  // not more than 100 ms
    h264_encoder_send_hello_ack(m_enc, 0);
    EXPECT_TRUE(take_media_control(m_enc).empty());
    m_clock.ticks_90khz += 1;
    h264_encoder_send_hello_ack(m_enc, 0);
    EXPECT_EQ(1u, take_media_control(m_enc).size());  // no RETR on the far end: no type 33
    EXPECT_EQ(0, m_enc->reliable_rtx);
}

} // namespace
