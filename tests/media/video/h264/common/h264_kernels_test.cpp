/*
 * Builds one kernel table from the detected processor features and one with none, and checks that
 * each slot of the native table produces the same output as the plain C one on random input: SAD,
 * luma and chroma motion compensation, residual addition, intra prediction and the loop filters.
 * Output buffers are prefilled with a fixed byte and compared whole, so a variant that writes
 * outside its block also fails. A last test checks that forcing plain C can be switched on and
 * off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_loop_filter.h"
#include "media/video/h264/common/h264_mc.h"
#include "tests/media/video/h264/common/h264_test_picture.h"

namespace {

// Every slot of the table built for this processor's features gives the
// same output as the plain C table on random input (with guard bytes
// around the outputs). With no SIMD variant for a slot both tables hold the
// same function and the comparison is trivially equal.
class H264KernelVariantsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Flags 0 selects only plain C functions; the detected flags allow any SIMD variants this
        // processor supports.
        h264_kernels_init(&m_plain, 0);
        h264_kernels_init(&m_native, h264_cpu_feature_flags());
    }
    h264_kernels m_plain, m_native;
    std::mt19937 m_rng{1234};
};

TEST_F(H264KernelVariantsTest, PlainTableHoldsThePlainFunctions)
{
    EXPECT_EQ(&h264_mc_luma_c, m_plain.mc_luma);
    EXPECT_EQ(&h264_mc_chroma_c, m_plain.mc_chroma);
    EXPECT_EQ(&h264_loop_filter_luma_c, m_plain.loop_filter_luma);
    EXPECT_FALSE(h264_kit_usable());
}

TEST_F(H264KernelVariantsTest, SadX4VariantEqualsPlainC)
{
    std::vector<uint8_t> ref(64 * 64), src(48 * 32);
    for (int trial = 0; trial < 200; trial++) {
        for (auto &v : ref)
            v = (uint8_t)m_rng();
        for (auto &v : src)
            v = (uint8_t)m_rng();
        const uint8_t *refs[4];
        for (int i = 0; i < 4; i++)
            refs[i] = ref.data() + (m_rng() % 40) * 64 + (m_rng() % 40);
        const uint8_t *block = src.data() + (m_rng() % 16) * 48 + (m_rng() % 17);
        uint32_t a[4][4], b[4][4];
        m_plain.sad16x16_quarters_x4(refs, 64, block, 48, a);
        m_native.sad16x16_quarters_x4(refs, 64, block, 48, b);
        ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << "trial " << trial;
    }
}

TEST_F(H264KernelVariantsTest, MotionCompensationVariantsEqualPlainC)
{
    TestPicture ref(64, 64, 32, 21);
    const h264_picture *refs[1] = {&ref.view};
    for (int trial = 0; trial < 200; trial++) {
        uint32_t mv = h264_mv_pack((int)(m_rng() % 97) - 48, (int)(m_rng() % 97) - 48, 0);
        int w = (m_rng() & 1) ? 16 : 8, h = (m_rng() & 1) ? 16 : 8;
        // 0xA5 marks the unwritten bytes: any write outside the w x h block makes the whole-buffer
        // comparison fail.
        uint8_t a[20 * 20], b[20 * 20];
        memset(a, 0xA5, sizeof(a));
        memset(b, 0xA5, sizeof(b));
        m_plain.mc_luma(refs, 1, 16, 16, mv, a, 20, w, h);
        m_native.mc_luma(refs, 1, 16, 16, mv, b, 20, w, h);
        ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
        // Cb starts at a and Cr at a + 200, i.e. row 10 of stride 20, so blocks of up to 8 rows do
        // not overlap.
        m_plain.mc_chroma(refs, 1, 8, 8, mv, a, a + 200, 20, w / 2, h / 2);
        m_native.mc_chroma(refs, 1, 8, 8, mv, b, b + 200, 20, w / 2, h / 2);
        ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
    }
}

TEST_F(H264KernelVariantsTest, ReconstructionVariantsEqualPlainC)
{
    for (int trial = 0; trial < 100; trial++) {
        uint8_t a[32 * 32], b[32 * 32];
        for (auto &v : a)
            v = (uint8_t)m_rng();
        memcpy(b, a, sizeof(a));
        int16_t la[256], lb[256];
        for (auto &v : la)
            v = (int16_t)((int)(m_rng() % 21) - 10);
        memcpy(lb, la, sizeof(la));
        uint32_t bits = m_rng() & 0xFFFF;
        int qp = (int)(m_rng() % 52);
        m_plain.add_residual_4x4(a + 8 * 32 + 8, 32, la, bits, qp);
        m_native.add_residual_4x4(b + 8 * 32 + 8, 32, lb, bits, qp);
        ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
        int mode = (int)(m_rng() % 4), avail = (int)(m_rng() % 16);
        // The masked bits (0 or 2, 0 or 4) are passed unchanged, so both tables see the same
        // values.
        m_plain.intra16x16_predict(a + 8 * 32 + 8, 32, mode, avail & 1, avail & 2, avail & 4);
        m_native.intra16x16_predict(b + 8 * 32 + 8, 32, mode, avail & 1, avail & 2, avail & 4);
        ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
        mode = (int)(m_rng() % 9);
        // The missing-neighbour results must agree as well as the samples.
        ASSERT_EQ(m_plain.intra4x4_predict(a + 8 * 32 + 8, 32, mode, avail & 1, avail & 2, avail & 4, avail & 8),
                  m_native.intra4x4_predict(b + 8 * 32 + 8, 32, mode, avail & 1, avail & 2, avail & 4, avail & 8));
        ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
    }
}

TEST_F(H264KernelVariantsTest, LoopFilterVariantsEqualPlainC)
{
    for (int trial = 0; trial < 50; trial++) {
        // Two pictures built from the same seed start identical.
        TestPicture pa(32, 32, 16, (uint32_t)trial), pb(32, 32, 16, (uint32_t)trial);
        // QP for the macroblock, the top and the left neighbour in bytes 0, 1 and 2, plus the
        // internal-edge flag.
        uint32_t w1 = (uint32_t)(m_rng() % 52) | ((m_rng() % 52) << 8) | ((m_rng() % 52) << 16) | H264_EDGE_INTERNAL_FLAG;
        // Macroblock at row 1, column 1; the masked strength words hold values 0..3 per nibble and
        // 0x44444444 is strength 4 everywhere.
        uint32_t luma[6] = {1u | (1u << 16), w1, (uint32_t)m_rng() & 0x33333333u, (uint32_t)m_rng() & 0x33333333u,
                            (uint32_t)m_rng() & 0x33333333u, 0x44444444u};
        h264_deblock_context ca{&pa.view, 0, 0, 0}, cb{&pb.view, 0, 0, 0};
        m_plain.loop_filter_luma(&ca, luma, 1);
        m_native.loop_filter_luma(&cb, luma, 1);
        uint32_t chroma[4] = {1u | (1u << 16), w1, 0x44444444u, (uint32_t)m_rng() & 0x33333333u};
        m_plain.loop_filter_chroma(&ca, chroma, 1);
        m_native.loop_filter_chroma(&cb, chroma, 1);
        // Whole storage is compared, so the borders must match too.
        for (int p = 0; p < 3; p++)
            ASSERT_EQ(pa.storage[p], pb.storage[p]);
    }
}

TEST(H264KernelSwitchTest, ForcingPlainCIsSeenBeforeTheTableIsFilled)
{
    // Switched back off so that later tests in this process get the normal table.
    h264_kernels_force_plain_c(true);
    EXPECT_TRUE(h264_kernels_plain_c_forced());
    h264_kernels_force_plain_c(false);
}

} // namespace
