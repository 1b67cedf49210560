/*
 * Unit tests of the parameter-set helpers: level choice from size, bitrate and macroblock rate,
 * the aspect_ratio_idc lookup, and the SEI writers. The SEI tests share a fixture with a 1280x720
 * encoder whose NAL units land in a NalCollector, then inspect the emitted RBSP byte by byte:
 * payload type, ff-coded size, the closing 0x80 byte and trailing bits. The media-control tests
 * also check what stays in the encoder's mc_out queue after each write.
 */
#include <gtest/gtest.h>

#include "media/video/h264/encoder/h264_parameter_sets.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

namespace {

// The 16-byte identifier the media-control SEI payload must start with, directly after the type
// and size bytes.
const uint8_t kMediaControlUuid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                                       0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};

TEST(H264LevelTest, FrameSizeBitRateAndMacroblockRate)
{
    struct Case {
        int width, height;
        float bitrate;
        uint32_t mbps;
        int level;
    };
    // 64000 and 64001 bit/s at QCIF straddle levels 1 and 1.1; 720p stays at 3.1 at 108000
    // macroblocks per second but needs 3.2 at 216000.
    const Case cases[] = {
        {176, 144, 64000, 0, 10},         {176, 144, 64001, 0, 11},      {352, 288, 384000, 0, 12},
        {640, 360, 1000000, 0, 22},       {1280, 720, 1500000, 0, 31},   {1366, 768, 1500000, 0, 32},
        {1920, 1080, 4000000, 0, 40},     {1280, 720, 1500000, 108000, 31},
        {1280, 720, 1500000, 216000, 32},  // 720p60 needs level 3.2 for its macroblock rate
        {1920, 1088, 4000000, 489600, 42}, // 1080p60
        {4096, 4096, 1e9f, 0, 51},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.level, h264_encoder_sps_level(c.width, c.height, c.bitrate, c.mbps))
            << c.width << "x" << c.height << " " << c.bitrate << " " << c.mbps;
}

TEST(H264LevelTest, AspectRatioIdcOfTableE1)
{
    // A zero height gives 0; ratios are reduced first, so 3:3 is 1:1 (idc 1) and 8:6 is 4:3 (idc
    // 14); 7:5 has no table entry and gives 255.
    EXPECT_EQ(0, h264_aspect_ratio_idc(1, 0));
    EXPECT_EQ(1, h264_aspect_ratio_idc(1, 1));
    EXPECT_EQ(1, h264_aspect_ratio_idc(3, 3));
    EXPECT_EQ(14, h264_aspect_ratio_idc(8, 6));
    EXPECT_EQ(13, h264_aspect_ratio_idc(160, 99));
    EXPECT_EQ(255, h264_aspect_ratio_idc(7, 5));
}

class H264SeiTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_enc = make_encoder("h264");
        h264_encoder_set_nal_sink(m_enc, &m_nals.sink);
        h264_encoder_set_picture_size(m_enc, 1280, 720);
    }
    void TearDown() override { h264_encoder_destroy(m_enc); }
    h264_encoder *m_enc = nullptr;
    NalCollector m_nals;
};

TEST_F(H264SeiTest, PayloadSizeTakesFfBytesAndTheRemainder)
{
    // The payload is the written bytes plus the closing 0x80: 254 fits one size byte 0xFE, 255
    // becomes 0xFF 0x00, and 510 becomes 0xFF 0xFF 0x00.
    for (size_t bytes : {253u, 254u, 509u}) {
        m_nals.nals.clear();
        std::vector<uint8_t> buffer(600);
        h264_bit_writer w;
        h264_bit_writer_init(&w, buffer.data(), buffer.size());
        for (size_t i = 0; i < bytes; i++)
            h264_bit_writer_put(&w, 0x11, 8);
        h264_encoder_write_sei(m_enc, &w, 5);
        ASSERT_EQ(1u, m_nals.nals.size());
        const std::vector<uint8_t> &sei = m_nals.nals[0].rbsp;
        EXPECT_EQ(H264_NAL_SEI, m_nals.nals[0].header);
        EXPECT_EQ(5, sei[0]);
        size_t size = bytes + 1;  // the closing 0x80
        if (size == 255) {
            EXPECT_EQ(0xFF, sei[1]);
            EXPECT_EQ(0x00, sei[2]);
        } else if (size == 254) {
            EXPECT_EQ(0xFE, sei[1]);
        } else {
            EXPECT_EQ(0xFF, sei[1]);
            EXPECT_EQ(0xFF, sei[2]);
            EXPECT_EQ(0x00, sei[3]);
        }
        EXPECT_EQ(0x80, sei[sei.size() - 2]);  // payload closed even when aligned
        EXPECT_EQ(0x80, sei.back());           // rbsp trailing bits
    }
}

TEST_F(H264SeiTest, MediaControlSeiCarriesWholeMessagesBehindTheIdentifier)
{
    h264_encoder_write_media_control_sei(m_enc);  // empty queue: nothing
    EXPECT_TRUE(m_nals.nals.empty());
    const uint8_t data[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    ASSERT_TRUE(h264_encoder_send_data(m_enc, data, sizeof(data)));
    ASSERT_TRUE(h264_encoder_send_data(m_enc, data, 3));
    h264_encoder_write_media_control_sei(m_enc);
    ASSERT_EQ(1u, m_nals.nals.size());
    const std::vector<uint8_t> &sei = m_nals.nals[0].rbsp;
    // Each message is an 8-byte header plus its data: 8 + 10 = 18 and 8 + 3 = 11, so the size byte
    // is 16 + 29 + 1 = 46.
    size_t n = 18 + 11;  // two whole messages
    EXPECT_EQ(5, sei[0]);
    EXPECT_EQ(16 + n + 1, sei[1]);
    EXPECT_EQ(0, memcmp(&sei[2], kMediaControlUuid, 16));
    // The identifier fills bytes 2 to 17, so the first message starts at 18 and its type byte sits
    // at 19.
    EXPECT_EQ(5, sei[2 + 16 + 1]);  // first message's type
    EXPECT_EQ(0x80, sei[2 + 16 + n]);
    EXPECT_TRUE(wq_media_control_container_is_empty(m_enc->mc_out));
}

TEST_F(H264SeiTest, MessagesThatDoNotFitStayQueued)
{
    struct SmallBuilder {
        // Gives room for one 8 + 100 = 108-byte message, so the 158-byte message from 150 data
        // bytes cannot fit.
        static int payload(void *) { return 64 + 16 + 8 + 100; }  // room for one 108-byte message
    };
    h264_packet_builder builder{};
    builder.max_payload_reserved = &SmallBuilder::payload;
    m_enc->params.packet_builder = &builder;
    uint8_t big[200] = {0};
    ASSERT_TRUE(h264_encoder_send_data(m_enc, big, 150));  // larger than the room
    h264_encoder_write_media_control_sei(m_enc);
    EXPECT_TRUE(m_nals.nals.empty());
    EXPECT_FALSE(wq_media_control_container_is_empty(m_enc->mc_out));
    // Releases the queue holding the oversized message and clears the pointer, so the next sends
    // start a new queue.
    m_enc->mc_out = (wq_media_control_container_release(m_enc->mc_out), nullptr);
    ASSERT_TRUE(h264_encoder_send_data(m_enc, big, 100));
    ASSERT_TRUE(h264_encoder_send_data(m_enc, big, 10));
    h264_encoder_write_media_control_sei(m_enc);
    ASSERT_EQ(1u, m_nals.nals.size());
    // 16 identifier bytes, the 108-byte message and the closing byte; the 18-byte message stays
    // behind.
    EXPECT_EQ(16 + 108 + 1, m_nals.nals[0].rbsp[1]);
    EXPECT_EQ(18u, wq_media_control_container_length(m_enc->mc_out));  // the second waits for the next picture
    // builder lives on this test's stack, so the encoder must not keep pointing at it after the
    // test returns.
    m_enc->params.packet_builder = nullptr;
}

TEST_F(H264SeiTest, MultiLayerModeDropsInBandMediaControl)
{
    m_enc->is_uc = 1;
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(h264_encoder_send_data(m_enc, data, sizeof(data)));
    h264_encoder_write_media_control_sei(m_enc);
    EXPECT_TRUE(m_nals.nals.empty());
    // Data sent in this mode is dropped rather than queued, leaving no container at all.
    EXPECT_EQ(nullptr, m_enc->mc_out);
}

TEST_F(H264SeiTest, RecoveryPointCountsTheRefreshColumns)
{
    struct Case {
        int width, step, frames;
    };
    // 1280: 80 columns; a step of 0 counts as 1
    const Case cases[] = {{1280, 4, 20}, {1280, 3, 27}, {1280, 0, 80}, {1366, 4, 22}};
    for (const Case &c : cases) {
        m_nals.nals.clear();
        h264_encoder_set_picture_size(m_enc, c.width, 720);
        m_enc->gdr_step = (uint16_t)c.step;
        h264_encoder_write_recovery_point(m_enc);
        ASSERT_EQ(1u, m_nals.nals.size());
        std::vector<uint8_t> sei = m_nals.nals[0].rbsp;
        EXPECT_EQ(6, sei[0]);
        sei.resize(8, 0);  // the payload is shorter than the four bytes read below
        // decode ue(v) recovery_frame_cnt from the payload bits
        uint32_t bits = ((uint32_t)sei[2] << 24) | ((uint32_t)sei[3] << 16) | ((uint32_t)sei[4] << 8) | sei[5];
        // For ue(v) the leading zero count z tells the code length 2z + 1; e.g. 20 is coded as
        // 0000 10101, so z = 4, the top nine bits give 21, and subtracting one gives 20.
        int zeros = __builtin_clz(bits);
        uint32_t value = (bits >> (31 - 2 * zeros)) - 1;
        EXPECT_EQ((uint32_t)c.frames, value) << c.width << " step " << c.step;
    }
}

struct FakeLayout {
    int length;
    // Writes the bytes 0, 1, 2 and so on up to capacity and returns the requested length, so a
    // length of 0 produces an empty layout.
    static int serialize(const void *layout, uint8_t *buffer, int capacity, const char *)
    {
        const FakeLayout *l = (const FakeLayout *)layout;
        for (int i = 0; i < l->length && i < capacity; i++)
            buffer[i] = (uint8_t)i;
        return l->length;
    }
    static uint32_t hash(const void *) { return 0xC0DE; }
};

TEST_F(H264SeiTest, LayoutAndUsageMessages)
{
    FakeLayout good{20}, bad{0};
    h264_layout layout{&FakeLayout::serialize, &FakeLayout::hash, &good};
    EXPECT_EQ(0xC0DEu, h264_encoder_send_layout(m_enc, &layout));
    EXPECT_EQ(0xC0DEu, m_enc->last_layout);
    layout.layout = &bad;
    testing::internal::CaptureStdout();
    // An empty layout returns 1 << 4, prints the "[Layout serialization]" message and leaves
    // last_layout at the earlier hash.
    EXPECT_EQ(1u << 4, h264_encoder_send_layout(m_enc, &layout));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[Layout serialization]"));
    EXPECT_EQ(0xC0DEu, m_enc->last_layout);

    m_enc->rc.target_bitrate = 1234567.8f;
    h264_usage_source usage{640, 360, 0};
    h264_encoder_send_usage(m_enc, &usage);
    auto messages = take_media_control(m_enc);
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0x20, messages[0][1]);
    // The layout message is the 8-byte header plus the 20 serialised bytes.
    EXPECT_EQ(28u, messages[0].size());
    const std::vector<uint8_t> &u = messages[1];
    ASSERT_EQ(24u, u.size());
    EXPECT_EQ(0x0A, u[1]);
    EXPECT_EQ(1, u[8]);
    EXPECT_EQ(0, u[9]);
    EXPECT_EQ(1, u[10]);
    EXPECT_EQ(0x80, u[12]);
    EXPECT_EQ(0x02, u[13]);
    EXPECT_EQ(0x68, u[14]);
    // The usage message carries the target bitrate truncated to an integer, little-endian, in its
    // last four bytes.
    EXPECT_EQ(1234567u, (uint32_t)u[20] | ((uint32_t)u[21] << 8) | ((uint32_t)u[22] << 16) | ((uint32_t)u[23] << 24));
}

} // namespace
