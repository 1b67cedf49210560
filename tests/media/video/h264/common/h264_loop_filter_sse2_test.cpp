#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_loop_filter.h"
#include "media/video/h264/common/x86/h264_loop_filter_sse2.h"
#include "tests/media/video/h264/common/h264_test_picture.h"

namespace {

#if defined(__x86_64__)

constexpr int kWidth = 64, kHeight = 48;  // 4 x 3 macroblocks

// Blocky content with a random amount of noise: flat areas with small
// steps at the 4-sample block borders pass the alpha/beta tests (so every
// filter path really runs), loud noise and levels near 0 and 255 reach the
// early outs and the clips.
void fill_planes(TestPicture &pic, std::mt19937 &rng)
{
    static const int kNoise[] = {0, 1, 2, 3, 5, 8, 16, 255};
    static const int kStep[] = {0, 2, 4, 8, 16, 40, 100};
    int noise = kNoise[rng() % 8], step = kStep[rng() % 7];
    int base = (int)(rng() % 256);
    for (int p = 0; p < 3; p++) {
        int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight, b = p ? pic.border / 2 : pic.border;
        int stride = pic.view.strides[p];
        std::vector<int> block_offset((size_t)((w + 2 * b) / 4 + 1) * ((h + 2 * b) / 4 + 1));
        for (auto &o : block_offset)
            o = step ? (int)(rng() % (2 * step + 1)) - step : 0;
        int blocks_per_row = (w + 2 * b) / 4 + 1;
        for (int y = -b; y < h + b; y++)
            for (int x = -b; x < w + b; x++) {
                int o = block_offset[(size_t)((y + b) / 4) * blocks_per_row + (x + b) / 4];
                int v = base + o + (noise ? (int)(rng() % (noise + 1)) - noise / 2 : 0);
                pic.view.planes[p][y * stride + x] = (uint8_t)std::min(255, std::max(0, v));
            }
    }
}

// A boundary strength half: strengths 0..4 per segment, now and then one
// above 4 (treated as 4) or a whole edge of one value.
uint32_t random_strengths(std::mt19937 &rng)
{
    switch (rng() % 8) {
    case 0:
        return 0;
    case 1:
        return 0x4444;
    case 2:
        return 0x1111u * (1 + rng() % 3);
    default:
        break;
    }
    uint32_t half = 0;
    for (int s = 0; s < 4; s++) {
        uint32_t bs = rng() % 5;
        if (rng() % 32 == 0)
            bs = 5 + rng() % 11;
        half |= bs << (4 * s);
    }
    return half;
}

// Appends one record for macroblock (row, column) to edges.
void append_record(std::vector<uint32_t> &edges, std::mt19937 &rng, bool chroma)
{
    int row = (int)(rng() % (kHeight / 16)), column = (int)(rng() % (kWidth / 16));
    int qp = (int)(rng() % 52);
    // neighbours mostly near the macroblock's own qp, sometimes anywhere
    auto neighbour = [&] {
        return rng() % 4 == 0 ? (int)(rng() % 52) : std::min(51, std::max(0, qp + (int)(rng() % 13) - 6));
    };
    int qp_top = neighbour(), qp_left = neighbour();
    bool internal = rng() & 1;
    edges.push_back((uint32_t)row | ((uint32_t)column << 16));
    edges.push_back((uint32_t)qp | ((uint32_t)qp_top << 8) | ((uint32_t)qp_left << 16) |
                    (internal ? H264_EDGE_INTERNAL_FLAG : 0u));
    int words = internal ? (chroma ? 2 : 4) : 1;
    for (int i = 0; i < words; i++)
        edges.push_back(random_strengths(rng) | (random_strengths(rng) << 16));
}

struct Outcome {
    int calls = 0;
    int changed = 0;  // calls in which the filter changed some sample
};

// Runs plain C on one copy of a random picture and the SSE2 variant on
// another with the same records and compares every byte of every plane,
// borders included (the SSE2 code loads and stores wider than the plain
// code writes, which must leave those samples as they were).
void compare_variants(h264_loop_filter_fn plain, h264_loop_filter_fn sse2, bool chroma, int trials, uint32_t seed,
                      Outcome &outcome)
{
    std::mt19937 rng(seed);
    for (int trial = 0; trial < trials; trial++) {
        TestPicture a(kWidth, kHeight, 16, (uint32_t)trial);
        fill_planes(a, rng);
        TestPicture b = a;
        for (int p = 0; p < 3; p++)
            b.view.planes[p] = b.storage[p].data() + (a.view.planes[p] - a.storage[p].data());
        std::vector<uint8_t> before[3] = {a.storage[0], a.storage[1], a.storage[2]};
        std::vector<uint32_t> edges;
        int records = 1 + (int)(rng() % 6);
        for (int r = 0; r < records; r++)
            append_record(edges, rng, chroma);
        // alpha/beta offsets: the slice's div2 values times two, and odd ones the code accepts as well
        int offset_a = (int)(rng() % 25) - 12, offset_b = (int)(rng() % 25) - 12;
        h264_deblock_context ca{&a.view, offset_a, offset_b, 0}, cb{&b.view, offset_a, offset_b, 0};
        plain(&ca, edges.data(), records);
        sse2(&cb, edges.data(), records);
        for (int p = 0; p < 3; p++) {
            if (a.storage[p] == b.storage[p])
                continue;
            for (size_t i = 0; i < a.storage[p].size(); i++)
                ASSERT_EQ(a.storage[p][i], b.storage[p][i])
                    << (chroma ? "chroma" : "luma") << " trial " << trial << " plane " << p << " byte " << i
                    << " (row " << (int)i / a.view.strides[p] << ", column " << (int)i % a.view.strides[p]
                    << " of the storage) offsets " << offset_a << "/" << offset_b;
        }
        outcome.calls++;
        if (a.storage[0] != before[0] || a.storage[1] != before[1] || a.storage[2] != before[2])
            outcome.changed++;
    }
}

class H264LoopFilterSse2Test : public testing::Test {
protected:
    void SetUp() override
    {
        // SSE2 is part of every x86-64 processor: a missing flag is a fault
        // of the feature detection, which would leave the decoder on plain C.
        ASSERT_TRUE(h264_cpu_feature_flags() & H264_CPU_SSE2) << "the feature detection did not report SSE2";
    }
};

TEST_F(H264LoopFilterSse2Test, TableTakesTheSse2FiltersOnlyWithSse2)
{
    h264_kernels plain, sse2;
    h264_kernels_init(&plain, 0);
    h264_kernels_init(&sse2, H264_CPU_SSE2);
    EXPECT_EQ(&h264_loop_filter_luma_c, plain.loop_filter_luma);
    EXPECT_EQ(&h264_loop_filter_chroma_c, plain.loop_filter_chroma);
    EXPECT_EQ(&h264_loop_filter_luma_sse2, sse2.loop_filter_luma);
    EXPECT_EQ(&h264_loop_filter_chroma_sse2, sse2.loop_filter_chroma);
}

TEST_F(H264LoopFilterSse2Test, LumaEqualsPlainCOnRandomPicturesAndRecords)
{
    Outcome outcome;
    compare_variants(h264_loop_filter_luma_c, h264_loop_filter_luma_sse2, false, 3000, 71, outcome);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(3000, outcome.calls);
    // most calls must really filter something, or the comparison proves little
    EXPECT_GT(outcome.changed, outcome.calls / 2);
}

TEST_F(H264LoopFilterSse2Test, ChromaEqualsPlainCOnRandomPicturesAndRecords)
{
    Outcome outcome;
    compare_variants(h264_loop_filter_chroma_c, h264_loop_filter_chroma_sse2, true, 3000, 72, outcome);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(3000, outcome.calls);
    EXPECT_GT(outcome.changed, outcome.calls / 2);
}

// Cb and Cr are filtered side by side; planes whose strides differ must
// still each get their own rows.
TEST_F(H264LoopFilterSse2Test, ChromaPlanesWithDifferentStridesEqualPlainC)
{
    std::mt19937 rng(73);
    for (int trial = 0; trial < 300; trial++) {
        TestPicture small(kWidth, kHeight, 16, (uint32_t)trial), wide(kWidth + 32, kHeight, 16, (uint32_t)trial);
        fill_planes(small, rng);
        TestPicture a = small, b = small, wa = wide, wb = wide;
        for (int p = 0; p < 3; p++) {
            a.view.planes[p] = a.storage[p].data() + (small.view.planes[p] - small.storage[p].data());
            b.view.planes[p] = b.storage[p].data() + (small.view.planes[p] - small.storage[p].data());
            wa.view.planes[p] = wa.storage[p].data() + (wide.view.planes[p] - wide.storage[p].data());
            wb.view.planes[p] = wb.storage[p].data() + (wide.view.planes[p] - wide.storage[p].data());
        }
        // Cr from the wider picture
        a.view.planes[2] = wa.view.planes[2];
        a.view.strides[2] = wa.view.strides[2];
        b.view.planes[2] = wb.view.planes[2];
        b.view.strides[2] = wb.view.strides[2];
        std::vector<uint32_t> edges;
        int records = 1 + (int)(rng() % 4);
        for (int r = 0; r < records; r++)
            append_record(edges, rng, true);
        h264_deblock_context ca{&a.view, 0, 0, 0}, cb{&b.view, 0, 0, 0};
        h264_loop_filter_chroma_c(&ca, edges.data(), records);
        h264_loop_filter_chroma_sse2(&cb, edges.data(), records);
        ASSERT_EQ(a.storage[1], b.storage[1]) << "trial " << trial;
        ASSERT_EQ(wa.storage[2], wb.storage[2]) << "trial " << trial;
    }
}

#endif

} // namespace
