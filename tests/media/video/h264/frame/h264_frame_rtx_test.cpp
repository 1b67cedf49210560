/*
 * Tests for the H.264 encoder's frame decisions, run through a real RTP packet builder on a manual
 * 90 kHz clock. A fake transmitter supplies the retransmission-buffer statistics. BuilderDriver
 * wires the builder, the optional transmitter and the encoder together. Each encode call moves the
 * clock and the timestamp forward together and feeds a picture that has shifted. Between encodes,
 * tests change tx.stats or the input's fields, then read the encoder's last frame info and the
 * counts from the send callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// The frame driver in front of a real RTP packet builder on the manual
// clock: the retransmission buffer's rules (late-request I-frame, skips
// while it is over its limits but never for 2 s, the QP adjustment), the
// macroblock-rate limit, the FEC mode per frame type, and when layout and
// usage messages go with a frame.

namespace {

// The builder reads these stats through get. Each read returns a copy and then clears probe_sent,
// so a probe set by a test is reported to exactly one read.
struct FakeTransmitter {
    rtp_rtx_tx_stats stats{};
    static bool get(void *t, rtp_rtx_tx_stats *out)
    {
        *out = ((FakeTransmitter *)t)->stats;
        ((FakeTransmitter *)t)->stats.probe_sent = 0;  // cleared by the read
        return true;
    }
};
// Only the stats reader is supplied; the other slot stays null.
const rtp_packet_builder_transmitter_ops kOps = {nullptr, FakeTransmitter::get};

struct Moving {
    std::vector<uint8_t> data;
    h264_picture picture{};
    Moving() : data(64 * 64 * 3 / 2) {}
    // Rewrites the whole luma plane with a pattern offset by index, so consecutive frames differ.
    // Both chroma planes are set to flat 128. Layout is Y (4096 bytes), then U and V at 1024 bytes
    // each, 6144 bytes in all.
    const h264_picture *at(int index)
    {
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                data[(size_t)y * 64 + x] = (uint8_t)(((x + index) * 7) ^ (y * 5));
        memset(data.data() + 64 * 64, 128, 64 * 64 / 2);
        picture.width = picture.height = 64;
        picture.planes[0] = data.data();
        picture.planes[1] = data.data() + 64 * 64;
        picture.planes[2] = picture.planes[1] + 64 * 64 / 4;
        picture.strides[0] = 64;
        picture.strides[1] = picture.strides[2] = 32;
        return &picture;
    }
};

// ts starts at 900000, so the first encode with the default step runs at 903000.
struct BuilderDriver {
    ManualClock clock;
    rtp_packet_builder *pb;
    FakeTransmitter tx;
    h264_packet_builder table{};
    h264_encoder *enc;
    Moving source;
    uint64_t ts = 900000;
    int index = 0;
    int packets = 0;
    uint32_t last_sent_mask = 0;
    h264_encoder_input in{};

    // remote is written little-endian into bytes 16 and 17 of a hello message. The tests pass a
    // nonzero fixed_qp where they want a fixed QP.
    explicit BuilderDriver(bool rtx, int fixed_qp = 0, uint32_t remote = 0)
    {
        pb = rtp_packet_builder_create(nullptr);
        // Counts every packet sent and ORs together their fec_mask values, so a nonzero
        // last_sent_mask means at least one packet carried FEC bits.
        rtp_packet_builder_set_send_callback(pb, this, [](void *owner, rtp_packet *p) {
            BuilderDriver *d = (BuilderDriver *)owner;
            d->packets++;
            d->last_sent_mask |= p->fec_mask;
        });
        rtp_packet_builder_set_max_packet_size(pb, 1212);
        if (rtx) {
            rtp_packet_builder_set_rtx_extension(pb, true, 5);
            rtp_packet_builder_set_transmitter(pb, &tx, &kOps);
        }
        table.rtp = pb;
        enc = make_encoder("h264", &clock.owner, &table);
        enc->params.use_discardable_frames = 0;
        h264_encoder_ratecontrol_params rc{fixed_qp, 2000000};
        h264_encoder_ratecontrol(enc, &rc);
        if (remote) {
            std::vector<uint8_t> hello = media_control_message(1, 16);
            hello[16] = (uint8_t)remote;
            hello[17] = (uint8_t)(remote >> 8);
            h264_encoder_media_control(enc, hello.data(), hello.size());
        }
        // Limits are 500 held packets and a 1000 ms span. Tests push held or span_ms past these to
        // trigger skips.
        tx.stats.valid = 1;
        tx.stats.limit = 500;
        tx.stats.span_limit_ms = 1000;
    }
    ~BuilderDriver()
    {
        h264_encoder_destroy(enc);
        rtp_packet_builder_destroy(pb);
    }
    int encode(uint64_t step = 3000)
    {
        // The clock is set to the same tick as the input timestamp, so the encoder's notion of now
        // matches the frame's time.
        ts += step;
        clock.ticks_90khz = ts;
        in.picture = source.at(++index);
        in.timestamp = ts;
        in.ssrc = 1;
        return h264_encoder_encode(enc, &in);
    }
    const h264_encoder_frame_info &last() const { return *h264_encoder_last_frame(enc); }
};

TEST(H264FrameRtx, LateRetransmissionRequestAsksForAnIFrame)
{
    BuilderDriver d(true);
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    EXPECT_FALSE(d.last().intra);
    d.tx.stats.probe_sent = 1;
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    EXPECT_TRUE(d.last().intra);
    EXPECT_EQ(d.last().intra_reasons, H264_INTRA_REQUESTED);
    EXPECT_GT(d.packets, 0);
}

TEST(H264FrameRtx, SkipsWhileTheBufferIsOverItsLimitsButNotFor2Seconds)
{
    struct Case {
        uint32_t span_ms, held;
        int8_t adjust;
    } cases[] = {
        {1001, 10, 0},   // buffered time over its limit
        {10, 376, -4},   // more than 3/4 of the packets held
        {10, 501, -8},   // more than all of them
    };
    // 376 is the first count above three quarters of the 500-packet limit, which is 375. 501 is
    // the first above the limit itself.
    for (const auto &c : cases) {
        BuilderDriver d(true);
        ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
        d.tx.stats.span_ms = c.span_ms;
        d.tx.stats.held = c.held;
        int skipped = 0;
        int outcome;
        // The first skip is at 906000. Frames at 3000-tick steps are skipped until 903000 +
        // 180000; that makes 59 skips, with the 60th input coded.
        while ((outcome = d.encode()) == H264_ENCODE_SKIPPED) {
            EXPECT_TRUE(d.last().rtx_skip);
            skipped++;
            ASSERT_LT(skipped, 100);
        }
        EXPECT_EQ(outcome, H264_ENCODE_CODED);
        // 3000 ticks apart: skipped while less than 180000 since the last frame
        EXPECT_EQ(skipped, 59) << c.span_ms << " " << c.held;
        EXPECT_EQ(d.last().rtx_qp_adjust, c.adjust) << c.span_ms << " " << c.held;
    }
    // with a fixed QP nothing is skipped
    BuilderDriver fixed(true, 30);
    fixed.encode();
    fixed.tx.stats.held = 501;
    EXPECT_EQ(fixed.encode(), H264_ENCODE_CODED);
}

TEST(H264FrameRtx, ContentQpAdjustmentFollowsTheBufferedTime)
{
    struct Case {
        uint32_t span_ms;
        uint8_t content;
        int8_t adjust;
    } cases[] = {{100, 1, 8}, {300, 1, 4}, {600, 1, 0}, {100, 0, 0}};
    // With content set, a buffered span of 100 ms gives +8, 300 ms gives +4 and 600 ms gives 0.
    // Without content the adjustment stays 0, and so does a driver with no transmitter.
    for (const auto &c : cases) {
        BuilderDriver d(true);
        d.in.content = c.content;
        d.encode();
        d.tx.stats.span_ms = c.span_ms;
        ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
        EXPECT_EQ(d.last().rtx_qp_adjust, c.adjust) << c.span_ms;
    }
    BuilderDriver none(false);
    none.encode();
    EXPECT_EQ(none.last().rtx_qp_adjust, 0);
}

TEST(H264FrameRtx, MacroblockRateLimit)
{
    // A 64x64 picture has 16 macroblocks; at 480 per second that is 30 frames a second, one per
    // 3000 ticks.
    BuilderDriver d(false, 30);
    // 16 macroblocks at 16 x 30 per second: one frame every 3000 ticks
    d.in.mb_rate[0] = d.in.mb_rate[1] = 16 * 30;
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    // Only 2000 ticks after the coded frame, so it is refused; the next input, 1000 ticks later,
    // reaches 3000.
    EXPECT_EQ(d.encode(2000), H264_ENCODE_RATE_LIMITED);
    EXPECT_EQ(d.encode(1000), H264_ENCODE_CODED) << "3000 ticks after the last frame sent";
    d.in.mb_rate[1] = 0;  // both rates are needed
    // With one of the two rates zero, an input just 1000 ticks after the last frame is coded.
    EXPECT_EQ(d.encode(1000), H264_ENCODE_CODED);
}

TEST(H264FrameRtx, FecModeByFrameType)
{
    // FEC in both feature words (with HLLO and FRAG)
    BuilderDriver d(false, 30, 0x40 | 0x2 | 0x80);
    // The I-frame gets mode 2 and the following P-frame mode 1. Enabling retransmission, or
    // dropping 0x40 from the remote word, gives mode 0.
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    EXPECT_EQ(d.last().fec_mode, 2) << "I-frame";
    EXPECT_NE(d.last_sent_mask, 0u) << "strong FEC protects the I-frame's packets";
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    EXPECT_EQ(d.last().fec_mode, 1);
    BuilderDriver rtx(true, 30, 0x40 | 0x2);
    rtx.encode();
    EXPECT_EQ(rtx.last().fec_mode, 0) << "not while retransmission is on";
    BuilderDriver off(false, 30, 0x2);
    off.encode();
    EXPECT_EQ(off.last().fec_mode, 0);
}

struct Layout {
    uint32_t hash = 1;
    // Writes 4 filler bytes, or nothing when the buffer holds fewer than 4. hash_of exposes hash,
    // so changing it marks a new layout.
    static int serialize(const void *, uint8_t *buffer, int capacity, const char *)
    {
        if (capacity < 4)
            return 0;
        memset(buffer, 0x11, 4);
        return 4;
    }
    static uint32_t hash_of(const void *l) { return ((const Layout *)l)->hash; }
};

TEST(H264FrameRtx, LayoutAndUsageGoWithTheFramesThatNeedThem)
{
    // LAYI and USGE in both words, discardable frames allowed
    BuilderDriver d(false, 30, 0x2 | 0x200 | 0x400);
    d.enc->params.use_discardable_frames = 1;
    Layout layout;
    h264_layout l{Layout::serialize, Layout::hash_of, &layout};
    h264_usage_source usage{640, 360, 7};
    d.in.layout = &l;
    d.in.usage = &usage;
    ASSERT_EQ(d.encode(), H264_ENCODE_CODED);
    EXPECT_TRUE(d.last().intra);
    EXPECT_TRUE(d.last().layout_sent);
    EXPECT_TRUE(d.last().usage_sent);
    std::string kinds;
    // With discardable frames allowed, frames after the I-frame alternate reference and
    // discardable. The layout is not resent while its hash is unchanged.
    for (int i = 0; i < 4; i++) {
        d.encode();
        kinds += d.last().discardable ? 'p' : 'P';
        EXPECT_FALSE(d.last().layout_sent);
    }
    EXPECT_EQ(kinds, "PpPp");
    // After PpPp the next frame is a reference; the new hash is sent with it, and only once.
    layout.hash = 2;  // a new layout after a reference frame
    d.encode();
    EXPECT_TRUE(d.last().layout_sent);
    EXPECT_FALSE(d.last().discardable) << "a layout change is sent with a reference frame";
    d.encode();
    EXPECT_FALSE(d.last().layout_sent);
}

} // namespace
