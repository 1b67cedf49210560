/*
 * Unit tests of the rate controller, each starting from a freshly initialised h264_rate_control in
 * the fixture. They set fields directly and call h264_rc_set_target, h264_rc_frame_start,
 * h264_rc_slice_start, h264_rc_block_qp and h264_rc_frame_end as a frame would, then check the
 * chosen QP, the effective target, the bit buffer limits and the frame budget.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "media/video/h264/encoder/h264_rate_control.h"

namespace {

class H264RateControlTest : public testing::Test {
protected:
    void SetUp() override { h264_rc_init(&m_rc); }
    void TearDown() override { h264_rc_free(&m_rc); }
    h264_rate_control m_rc;
};

TEST_F(H264RateControlTest, FixedQpByFrameType)
{
    struct Case {
        int fixed_qp, intra, layer, last_discardable;
        float expected;
    };
    // An intra frame takes 2 below the fixed QP, a frame after a discardable one adds 1, and a
    // layer above 0 gives +4; results clamp to [2, 50], so 1 - 2 gives 2 and 49 + 4 gives 50.
    const Case cases[] = {
        {30, 1, 0, 0, 28}, {30, 1, 0, 1, 29}, {30, 0, 0, 0, 30}, {30, 0, 0, 1, 31}, {30, 0, 1, 0, 34},
        {30, 0, 2, 1, 34}, {1, 1, 0, 0, 2},   {1, 0, 0, 0, 2},   {49, 0, 1, 0, 50}, {49, 0, 0, 1, 50},
    };
    for (const Case &c : cases) {
        m_rc.fixed_qp = (float)c.fixed_qp;
        h264_rc_frame_start(&m_rc, 320, 240, c.intra, 0, 0, c.layer, c.last_discardable, 24, 0);
        EXPECT_FLOAT_EQ(c.expected, h264_rc_current_qp(&m_rc))
            << "qp " << c.fixed_qp << " intra " << c.intra << " layer " << c.layer << " after discardable "
            << c.last_discardable;
        EXPECT_EQ(nullptr, m_rc.blocks);  // a fixed QP needs no block table
    }
}

TEST_F(H264RateControlTest, ThrottleLevelAndCapLimitTheEffectiveTarget)
{
    m_rc.target_bitrate = 2000000;
    m_rc.target_tenth = 200000;
    h264_rc_set_target(&m_rc, 0.0333f, 4, 0, 0);
    // Throttle level 4 leaves 60% of the 2 Mbit/s target, and the per-tenth target scales the same
    // way.
    EXPECT_FLOAT_EQ(1200000.0f, m_rc.effective_bitrate);
    EXPECT_FLOAT_EQ(120000.0f, m_rc.effective_tenth);
    h264_rc_set_target(&m_rc, 0.0333f, 9, 0, 0);  // levels above 6 use row 6
    EXPECT_FLOAT_EQ(750000.0f, m_rc.effective_bitrate);
    // The cap flag with a 300000 limit overrides the target; level 0 with no cap restores the full
    // rate.
    h264_rc_set_target(&m_rc, 0.0333f, 0, 1, 300000);
    EXPECT_FLOAT_EQ(300000.0f, m_rc.effective_bitrate);
    h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
    EXPECT_FLOAT_EQ(2000000.0f, m_rc.effective_bitrate);
    EXPECT_EQ(0, h264_throttle_level_bitrate(0));
    EXPECT_EQ(4000000, h264_throttle_level_bitrate(1));
    EXPECT_EQ(1000000, h264_throttle_level_bitrate(5));
}

TEST_F(H264RateControlTest, OversizedFramesDriveTheBufferDownToHalfASecondOfDebt)
{
    m_rc.target_bitrate = 1000000;
    m_rc.target_tenth = 100000;
    for (int i = 0; i < 30; i++) {
        h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
        // Each frame sends 400000 bits against roughly 33300 earned per interval, so the buffer
        // falls until it stops at half a second of the 1 Mbit/s target.
        h264_rc_bits_sent(&m_rc, 400000);
        EXPECT_GE(m_rc.bit_buffer, -500000.0f);
    }
    EXPECT_FLOAT_EQ(-500000.0f, m_rc.bit_buffer);
    // and the buffer never holds more than five frame intervals of bits
    for (int i = 0; i < 400; i++)
        h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
    // Five intervals of 0.0333 s at 1 Mbit/s are about 166500 bits; 0.0334 leaves room for
    // rounding.
    EXPECT_LE(m_rc.bit_buffer, 1000000.0f * 5 * 0.0334f);
}

TEST_F(H264RateControlTest, FirstFrameStartsAtQp42AndIFrameBudgetIsCapped)
{
    m_rc.target_bitrate = 1000000;
    m_rc.target_tenth = 100000;
    h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
    h264_rc_frame_start(&m_rc, 1280, 720, 1, 0, 0, 0, 0, 24, 0);
    EXPECT_FLOAT_EQ(42.0f, h264_rc_current_qp(&m_rc));
    // 5 x the frame target, but never above half a second of bits
    float five = 5.0f * std::max(0.25f * m_rc.frame_target_bits,
                                 m_rc.frame_target_bits + 0.25f * (std::min(m_rc.bit_buffer, 1000000.0f / 6) - 100000));
    EXPECT_FLOAT_EQ(std::min(five, 500000.0f), m_rc.frame_budget);
    // blocks: 24-column strips of one macroblock row: ceil(80 / 24) x 45
    EXPECT_EQ(4 * 45, m_rc.num_blocks);

    // with a large buffer an I-frame is capped at half a second, or a
    // whole second for content
    h264_rc_frame_end(&m_rc);
    m_rc.bit_buffer = 1e9f;
    m_rc.frame_target_bits = 300000;
    h264_rc_frame_start(&m_rc, 1280, 720, 1, 0, 0, 0, 0, 24, 0);
    // The sixth argument set to 1 raises the cap from half a second to a whole second of bits.
    EXPECT_FLOAT_EQ(500000.0f, m_rc.frame_budget);
    m_rc.bit_buffer = 1e9f;
    h264_rc_frame_start(&m_rc, 1280, 720, 1, 0, 1, 0, 0, 24, 0);
    EXPECT_FLOAT_EQ(1000000.0f, m_rc.frame_budget);
}

TEST_F(H264RateControlTest, FirstFrameQpIsClampedAndLaterFramesLearnFromTheirType)
{
    m_rc.frame_qp = 60;  // the previous frame's average, out of range
    m_rc.target_bitrate = 500000;
    m_rc.target_tenth = 50000;
    h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
    h264_rc_frame_start(&m_rc, 320, 240, 0, 0, 0, 0, 0, 20, 0);
    // The out-of-range 60 is clamped to the upper bound 50 for the first frame.
    EXPECT_FLOAT_EQ(50.0f, h264_rc_current_qp(&m_rc));
    h264_rc_slice_start(&m_rc, 10, 50);
    // 300 macroblocks in batches of 20, each batch far over its share
    float qp = 0;
    int updates = 0;
    for (int i = 0; i < 15; i++)
        if (h264_rc_block_qp(&m_rc, 20, 4000, 30, &qp))
            updates++;
    EXPECT_EQ(15, updates);
    EXPECT_LE(qp, 50.0f);
    EXPECT_GE(qp, 10.0f);
    h264_rc_frame_end(&m_rc);
    // The non-intra frame is counted in slot 1 along with its bits.
    EXPECT_EQ(1, m_rc.type_count[1]);
    EXPECT_GT(m_rc.type_bits[1], 0.0f);
    // the next frame of this type starts from its learned cost
    h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
    h264_rc_frame_start(&m_rc, 320, 240, 0, 0, 0, 0, 0, 20, 0);
    // The starting QP is the number of 1.12 steps between the learned bits and the budget, clamped
    // to [15, 50].
    float expected = logf(m_rc.type_bits[1] / m_rc.frame_budget) / logf(1.12f);
    expected = expected < 15 ? 15 : expected > 50 ? 50 : expected;
    EXPECT_FLOAT_EQ(expected, h264_rc_current_qp(&m_rc));
    EXPECT_FLOAT_EQ(0.5f, m_rc.learn_weight);
}

TEST_F(H264RateControlTest, QpIsRevisedAtMostEveryEightMacroblocks)
{
    h264_rc_set_target(&m_rc, 0.0333f, 0, 0, 0);
    h264_rc_frame_start(&m_rc, 320, 240, 0, 0, 0, 0, 0, 8, 0);
    h264_rc_slice_start(&m_rc, 4, 50);
    float qp = 0;
    // With an 8-macroblock strip, 5 macroblocks do not trigger a revision, 5 + 3 = 8 do, and the
    // next 7 start a new count that is still short.
    EXPECT_FALSE(h264_rc_block_qp(&m_rc, 5, 100, 30, &qp));
    EXPECT_TRUE(h264_rc_block_qp(&m_rc, 3, 100, 30, &qp));
    EXPECT_FALSE(h264_rc_block_qp(&m_rc, 7, 100, 30, &qp));
}

TEST_F(H264RateControlTest, TipSliceBudgetRaisesTheQpFloor)
{
    m_rc.fixed_qp = 20;
    h264_rc_frame_start(&m_rc, 320, 240, 0, 0, 0, 0, 0, 8, 0);
    h264_rc_set_slice_budget(&m_rc, 1000);
    h264_rc_slice_start(&m_rc, 4, 50);
    float qp = 0;
    // 20 macroblocks (one row) spent 1000 bits: f = 50 x 1 / 1 = 50
    ASSERT_TRUE(h264_rc_block_qp(&m_rc, 20, 1000, 20, &qp));
    // The slice budget overrides the fixed QP of 20, lifting the floor to 50.
    EXPECT_FLOAT_EQ(50.0f, qp);
}

} // namespace
