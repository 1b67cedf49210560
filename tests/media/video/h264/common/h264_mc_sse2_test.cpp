#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_mc.h"
#include "media/video/h264/common/x86/h264_mc_sse2.h"
#include "tests/media/video/h264/common/h264_test_picture.h"

namespace {

#if defined(__x86_64__)

class H264McSse2Test : public testing::Test {
protected:
    void SetUp() override
    {
        // SSE2 is part of every x86-64 processor: a missing flag is a fault
        // of the feature detection, which would leave the decoder on plain C.
        ASSERT_TRUE(h264_cpu_feature_flags() & H264_CPU_SSE2) << "the feature detection did not report SSE2";
    }
    std::mt19937 m_rng{20261216};
};

TEST_F(H264McSse2Test, TableTakesTheSse2PositionsOnlyWithSse2)
{
    h264_kernels plain, sse2;
    h264_kernels_init(&plain, 0);
    h264_kernels_init(&sse2, H264_CPU_SSE2);
    EXPECT_EQ(&h264_mc_luma_c, plain.mc_luma);
    EXPECT_EQ(h264_luma_positions_c, plain.luma_positions);
    EXPECT_EQ(&h264_mc_luma_sse2, sse2.mc_luma);
    EXPECT_EQ(h264_luma_positions_sse2, sse2.luma_positions);
}

// Every position and block size on random references, compared byte for
// byte with plain C. The reference is a heap block of exactly the samples
// the plain function reads (2 before and 3 after the block in each
// direction), so under AddressSanitizer a load past the first or the last of
// them fails the test. Samples are drawn near 0 and 255 as often as in
// between, so the clips of the half and centre samples are reached.
TEST_F(H264McSse2Test, EveryPositionAndSizeEqualsPlainCAndReadsNoFurther)
{
    static const int kSizes[][2] = {{4, 4}, {4, 8}, {8, 4}, {8, 8}, {8, 16}, {16, 8}, {16, 16},
                                    // not a partition size: handed to plain C
                                    {12, 4}};
    for (const auto &size : kSizes) {
        const int w = size[0], h = size[1];
        for (int pos = 0; pos < 16; pos++)
            for (int trial = 0; trial < 40; trial++) {
                const int stride = w + 5 + (int)(m_rng() % 4);
                // rows -2 .. h + 2, the last one only up to column w + 2
                std::vector<uint8_t> ref((size_t)(h + 4) * stride + w + 5);
                const int style = (int)(m_rng() % 3);
                for (auto &v : ref) {
                    const uint32_t r = m_rng();
                    v = style == 0 ? (uint8_t)r : style == 1 ? (r & 1 ? 255 - (r >> 8) % 8 : (r >> 8) % 8)
                                                               : (uint8_t)(r & 1 ? 255 : 0);
                }
                const uint8_t *origin = ref.data() + 2 * stride + 2;
                uint8_t a[20 * 18], b[20 * 18];
                memset(a, 0xA5, sizeof(a));
                memset(b, 0xA5, sizeof(b));
                h264_luma_positions_c[pos](origin, stride, a + 20 + 2, 20, w, h);
                h264_luma_positions_sse2[pos](origin, stride, b + 20 + 2, 20, w, h);
                ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << w << "x" << h << " position " << pos << " trial " << trial;
            }
    }
}

// The whole prediction through mc_luma: vectors of every fraction, pointing
// into the replicated border as well, and a missing reference.
TEST_F(H264McSse2Test, MotionCompensationEqualsPlainCOnAPicture)
{
    TestPicture ref(64, 48, 48, 7);
    const h264_picture *refs[1] = {&ref.view};
    for (int trial = 0; trial < 500; trial++) {
        const int w = 4 << (m_rng() % 3), h = 4 << (m_rng() % 3);
        const uint32_t mv = h264_mv_pack((int)(m_rng() % 257) - 128, (int)(m_rng() % 257) - 128, (int)(m_rng() % 2));
        const int x = 4 * (int)(m_rng() % ((64 - w) / 4 + 1)), y = 4 * (int)(m_rng() % ((48 - h) / 4 + 1));
        uint8_t a[16 * 16], b[16 * 16];
        memset(a, 0x5A, sizeof(a));
        memset(b, 0x5A, sizeof(b));
        const int made_a = h264_mc_luma_c(refs, 1, x, y, mv, a, 16, w, h);
        const int made_b = h264_mc_luma_sse2(refs, 1, x, y, mv, b, 16, w, h);
        ASSERT_EQ(made_a, made_b);
        ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << "trial " << trial;
    }
}

#endif

} // namespace
