#include <gtest/gtest.h>

#include <vector>

#include "tests/media/video/h264/entropy/h264_slice_rig.h"

// The batch writer's budget rules and its roll-back, in CAVLC and CABAC:
// a macroblock that does not fit leaves the slice exactly as it was before
// it, down to the arithmetic coder's state, so the slice closes as if the
// macroblock had never been written.

namespace {

const int kBatch = 4;

// A batch of kBatch P 16x16 macroblocks in row 0 of a P slice, each with a
// vector difference and two coefficients in its first 4x4 block; the third
// is much larger (sixteen coefficients in each of its first four blocks).
void fill_batch(SliceRig &rig, int count)
{
    uint8_t *p = rig.slice.descriptor_mem_luma;
    uint32_t used = 0;
    for (int x = 0; x < count; x++) {
        h264_mb_inter *d = (h264_mb_inter *)(p + used);
        memset(d, 0, H264_MB_INTER_SIZE + 4);
        d->base.type = H264_MB_P16X16;
        d->base.mb_x = (uint8_t)x;
        d->base.flags = x ? H264_MBF_LEFT : 0;
        d->base.cbp = 1;
        d->partitions = 1;
        d->mvd_x[0] = (int16_t)(3 + x);
        d->mvd_y[0] = -2;
        uint16_t *e = h264_mb_descriptor_entries(&d->base);
        if (x == 2) {
            for (int b = 0; b < 4; b++) {
                d->base.luma_counts[b] = 16;
                for (int i = 0; i < 16; i++)
                    e[16 * b + i] = h264_coeff_entry(0, (i * 7 + b) % 29 - 14 ? (i * 7 + b) % 29 - 14 : 3);
            }
            d->base.luma_entries = 64;
            d->base.nonzero_mask = 0x33;
        } else {
            d->base.luma_entries = 2;
            d->base.luma_counts[0] = 2;
            d->base.nonzero_mask = 1;
            e[0] = h264_coeff_entry(0, 7);
            e[1] = h264_coeff_entry(2, -1);
        }
        used += (uint32_t)h264_mb_descriptor_size(&d->base);
    }
    rig.slice.descriptor_mem_luma_used = used;
}

// The closed slice's bytes.
std::vector<uint8_t> closed(SliceRig &rig)
{
    h264_encoder_close_slice(&rig.slice);
    h264_bit_writer_flush(&rig.slice.writer);
    const uint8_t *data = h264_bit_writer_data(&rig.slice.writer);
    return std::vector<uint8_t>(data, data + h264_bit_writer_bytes(&rig.slice.writer));
}

// Bits of the slice after 0..kBatch macroblocks, written one at a time with
// no limit.
std::vector<size_t> measure(bool cabac)
{
    std::vector<size_t> ends;
    {
        SliceRig rig(16 * kBatch, 32, cabac);
        rig.begin_picture(false);
        rig.begin_slice();
        ends.push_back(h264_encoder_slice_bits(&rig.slice));
    }
    for (int k = 0; k < kBatch; k++) {
        // the first k + 1 macroblocks in a fresh slice
        SliceRig fresh(16 * kBatch, 32, cabac);
        fresh.begin_picture(false);
        fresh.begin_slice();
        fill_batch(fresh, k + 1);
        EXPECT_EQ(-1, h264_encoder_write_batch(&fresh.slice, 0));
        ends.push_back(h264_encoder_slice_bits(&fresh.slice));
    }
    return ends;
}

// The slice closed after the first k macroblocks, written with no limit.
std::vector<uint8_t> reference_slice(bool cabac, int k)
{
    SliceRig rig(16 * kBatch, 32, cabac);
    rig.begin_picture(false);
    rig.begin_slice();
    fill_batch(rig, k);
    h264_encoder_write_batch(&rig.slice, 0);
    return closed(rig);
}

// The measured slice: bits after 0..kBatch macroblocks, the size of the
// small macroblocks and of the large third one.
struct Sizes {
    std::vector<size_t> ends;
    int32_t small, large;
};

struct BudgetCase {
    const char *name;
    bool cabac;
    int rewind;
    float max_mb_bits;                      // the encoder's largest macroblock so far
    int32_t (*budget)(const Sizes &sizes);  // the slice's bit budget
    int expected;                           // the batch writer's answer
    int slice_full;
    int kept;                               // macroblocks left in the slice
};

class H264BatchWriterBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(H264BatchWriterBudgetTest, AnswersAndKeepsTheSliceIntact)
{
    const BudgetCase c = GetParam();
    Sizes sizes;
    sizes.ends = measure(c.cabac);
    const std::vector<size_t> &e = sizes.ends;
    sizes.small = (int32_t)std::max(e[1] - e[0], e[2] - e[1]);
    sizes.large = (int32_t)(e[3] - e[2]);
    ASSERT_GT(sizes.large, 3 * sizes.small);

    SliceRig rig(16 * kBatch, 32, c.cabac);
    rig.begin_picture(false);
    rig.begin_slice();
    rig.enc->max_mb_bits = c.max_mb_bits;
    rig.slice.rewind_mode = (uint16_t)c.rewind;
    rig.slice.bit_budget = c.budget(sizes);
    fill_batch(rig, kBatch);
    int answer = h264_encoder_write_batch(&rig.slice, 1);
    EXPECT_EQ(c.expected, answer);
    EXPECT_EQ(c.slice_full, rig.slice.slice_full);
    EXPECT_EQ(0u, rig.slice.descriptor_mem_luma_used);
    // the slice holds exactly the kept macroblocks: the same bits as a
    // slice of those alone, and it closes to the same bytes
    EXPECT_EQ(e[(size_t)c.kept], h264_encoder_slice_bits(&rig.slice));
    EXPECT_EQ(reference_slice(c.cabac, c.kept), closed(rig));
}

int32_t at(const Sizes &s, int mbs, int32_t extra)
{
    return (int32_t)s.ends[(size_t)mbs] + extra;
}

// 12 bits at the end of a budget are always kept free.
INSTANTIATE_TEST_SUITE_P(
    Table, H264BatchWriterBudgetTest,
    testing::Values(
        // CAVLC: a macroblock is refused up front when the largest so far might not fit
        BudgetCase{"cavlc_first_refused", false, 0, 100000, [](const Sizes &s) { return at(s, 0, 500); }, 0, 1, 0},
        BudgetCase{"cavlc_third_refused", false, 0, 1, [](const Sizes &s) { return at(s, 2, s.small - 1); }, 2, 1,
                   2},
        BudgetCase{"cavlc_all_fit", false, 0, 1, [](const Sizes &s) { return at(s, 4, 3 * s.large); }, -1, 0, 4},
        // CAVLC: the prediction lets the large one through, the overflow check takes it back
        BudgetCase{"cavlc_overflow_rolled_back", false, 0, 1,
                   [](const Sizes &s) { return at(s, 2, s.small + 5); }, 2, 1, 2},
        BudgetCase{"cavlc_first_overflows", false, 0, 1, [](const Sizes &s) { return at(s, 0, 20); }, 0, 1, 0},
        // CABAC: the same overflow is taken back just as cleanly
        BudgetCase{"cabac_overflow_rolled_back", true, 0, 1,
                   [](const Sizes &s) { return at(s, 2, (int32_t)(2.2 * s.small) + 14); }, 2, 1, 2},
        BudgetCase{"cabac_first_overflows", true, 0, 1, [](const Sizes &s) { return at(s, 0, 10); }, 0, 1, 0},
        // CABAC: a macroblock predicted to end the slice carries end_of_slice_flag 1
        BudgetCase{"cabac_end_predicted", true, 0, 100, [](const Sizes &s) { return at(s, 1, 200); }, 2, 1, 2},
        BudgetCase{"cabac_all_fit", true, 0, 1, [](const Sizes &s) { return at(s, 4, 3 * s.large); }, -1, 0, 4},
        // rewind mode drops the whole batch
        BudgetCase{"cavlc_rewind", false, 4, 1, [](const Sizes &s) { return at(s, 3, 5); }, 0, 0, 0},
        BudgetCase{"cabac_rewind", true, 4, 1, [](const Sizes &s) { return at(s, 3, 5); }, 0, 0, 0}),
    [](const testing::TestParamInfo<BudgetCase> &info) { return std::string(info.param.name); });

TEST(H264BatchWriter, LargestMacroblockGrowsWithWhatWasWritten)
{
    std::vector<size_t> ends = measure(false);
    SliceRig rig(16 * kBatch, 32, false);
    rig.begin_picture(false);
    rig.begin_slice();
    rig.enc->max_mb_bits = 1;
    fill_batch(rig, kBatch);
    EXPECT_EQ(-1, h264_encoder_write_batch(&rig.slice, 0));
    size_t largest = 0;
    for (int k = 1; k <= kBatch; k++)
        largest = std::max(largest, ends[(size_t)k] - ends[(size_t)k - 1]);
    EXPECT_EQ((float)largest, rig.enc->max_mb_bits);
}

TEST(H264BatchWriter, EmptyBatchWritesNothing)
{
    SliceRig rig(64, 32, false);
    rig.begin_picture(false);
    rig.begin_slice();
    size_t bits = h264_encoder_slice_bits(&rig.slice);
    EXPECT_EQ(0, h264_encoder_write_batch(&rig.slice, 0));
    EXPECT_EQ(bits, h264_encoder_slice_bits(&rig.slice));
}

TEST(H264BatchWriter, QpDeltaWrapsIntoItsRange)
{
    struct Case {
        int qp, last, delta;
    } cases[] = {{0, 51, 1}, {51, 0, -1}, {26, 26, 0}, {0, 26, -26}, {51, 26, 25}, {52 - 26, 0, -26}, {30, 4, -26}};
    for (const Case &c : cases)
        EXPECT_EQ(c.delta, h264_mb_qp_delta(c.qp, c.last)) << c.qp << " after " << c.last;
}

// Skip rules: a type-1 descriptor that is skip-equivalent and has no chroma
// entries is P_Skip (the CAVLC run grows); a static one is counted.
TEST(H264BatchWriter, SkipEquivalentMacroblocksBecomeSkips)
{
    for (bool cabac : {false, true}) {
        SliceRig rig(64, 32, cabac);
        rig.begin_picture(false);
        rig.begin_slice();
        h264_mb_inter *d = (h264_mb_inter *)rig.slice.descriptor_mem_luma;
        memset(d, 0, 3 * sizeof(*d));
        for (int i = 0; i < 3; i++) {
            d[i].base.type = H264_MB_P16X16;
            d[i].base.mb_x = (uint8_t)i;
            d[i].base.flags = i ? H264_MBF_LEFT : 0;
            d[i].partitions = 1;
            d[i].skip_equivalent = 1;
            d[i].zero_vector = 1;
        }
        rig.slice.descriptor_mem_luma_used = 3 * H264_MB_INTER_SIZE;
        d[2].base.chroma_entries = 1;  // has chroma: coded as P 16x16
        d[2].base.cbp = 0x10;
        d[2].base.chroma_dc_counts[0] = 1;
        rig.chroma[0] = h264_coeff_entry(0, 1);
        rig.frame.cost_count = 0;
        EXPECT_EQ(-1, h264_encoder_write_batch(&rig.slice, 0));
        EXPECT_EQ(2, rig.frame.cost_count);
        if (!cabac) {
            EXPECT_EQ(0, rig.slice.mb_skip_run);  // the coded third macroblock wrote the run of 2
            EXPECT_EQ(0x140u, (rig.slice.cavlc_words[1][0] >> 16) & 0x1F0u);
        } else {
            EXPECT_TRUE(rig.slice.cabac_records[1][1].flags & H264_CABAC_FLAG_SKIP);
            EXPECT_FALSE(rig.slice.cabac_records[1][2].flags & H264_CABAC_FLAG_SKIP);
        }
    }
}

} // namespace
