/*
 * Checks a fixed-width histogram. Buckets are centred on min + i * width, so each bucket's range
 * starts half a width below its value, and values out of range clamp to the end buckets. Centiles
 * walk the running sum of the weights. Shifts move weight by whole buckets and pile whatever falls
 * off an end into the end bucket. Histograms come from a block allocator that must be empty again
 * at TearDown.
 */
#include "media/media_common/histogram/histogram.h"

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"

namespace {

class HistogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_provider = MemoryAllocatorProviderBasic::create(16);
        m_allocator = media_block_allocator_create(m_provider, "histogram test", 4);
        // 0 to 100 in steps of 10 gives ten buckets valued 0, 10, ..., 90.
        m_h = histogram_create(m_allocator, 0.0f, 100.0f, 10.0f);
    }
    void TearDown() override
    {
        histogram_destroy(m_h);
        // Every histogram a test makes, including the extra ones, must be destroyed before this
        // check.
        EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), 0);
        media_block_allocator_destroy(m_allocator);
        MemoryAllocatorProviderBasic::destroy(m_provider);
    }
    MemoryAllocatorProviderBasic *m_provider = nullptr;
    media_block_allocator *m_allocator = nullptr;
    histogram *m_h = nullptr;
};

TEST_F(HistogramTest, BucketEdgesUseTheHalfWidthOffset)
{
    EXPECT_EQ(histogram_bucket_count(m_h), 10);
    struct Case {
        float value;
        int bucket;
    } cases[] = {{-50.0f, 0}, {0.0f, 0}, {4.9f, 0}, {5.0f, 1}, {14.9f, 1}, {15.0f, 2}, {94.9f, 9}, {1000.0f, 9}};
    for (const Case &c : cases)
        EXPECT_EQ(histogram_bucket_index(m_h, c.value), c.bucket) << c.value;
    EXPECT_FLOAT_EQ(histogram_bucket_value(m_h, 3), 30.0f);
    histogram *offset = histogram_create(m_allocator, -20.0f, 20.0f, 4.0f);
    EXPECT_EQ(histogram_bucket_count(offset), 10);
    // With min -20 and width 4, bucket 0 ends at -20 + 2 = -18, so -18.1 and -17.9 fall on either
    // side of that edge.
    EXPECT_EQ(histogram_bucket_index(offset, -18.1f), 0);
    EXPECT_EQ(histogram_bucket_index(offset, -17.9f), 1);
    EXPECT_FLOAT_EQ(histogram_bucket_value(offset, 1), -16.0f);
    histogram_destroy(offset);
}

TEST_F(HistogramTest, CentilesFollowTheRunningSum)
{
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 0.5f), 0.0f); // empty: the minimum
    histogram_add(m_h, 10.0f, 1.0f);
    histogram_add(m_h, 20.0f, 2.0f);
    histogram_add(m_h, 50.0f, 1.0f);
    EXPECT_FLOAT_EQ(histogram_total(m_h), 4.0f);
    // The result is the value of the first bucket whose running sum reaches fraction * total. For
    // example, 0.25 * 4 = 1 is reached at 10, 0.5 * 4 = 2 at 20 (sum 3), and 0.9 * 4 = 3.6 only at
    // 50 (sum 4).
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 0.25f), 10.0f);
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 0.5f), 20.0f);
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 0.75f), 20.0f);
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 0.9f), 50.0f);
    EXPECT_FLOAT_EQ(histogram_centile(m_h, 2.0f), 100.0f); // never reached: one past the last bucket
    histogram_normalise(m_h);
    EXPECT_NEAR(histogram_total(m_h), 1.0f, 1e-6);
    // After normalising, bucket 2 holds 2 of the 4 total weight.
    EXPECT_FLOAT_EQ(histogram_bucket_weight(m_h, 2), 0.5f);
    histogram_clear(m_h);
    EXPECT_FLOAT_EQ(histogram_total(m_h), 0.0f);
    EXPECT_FLOAT_EQ(histogram_bucket_weight(m_h, 2), 0.0f);
}

TEST_F(HistogramTest, ShiftsMoveWholeBucketsAndMergeAtTheEnds)
{
    for (int i = 0; i < 10; i++)
        histogram_add(m_h, histogram_bucket_value(m_h, i), static_cast<float>(i + 1));
    histogram_shift_down(m_h, 25.0f); // ceil(2.5) = 3 buckets
    // The weights of buckets 0 to 3 all land in bucket 0 and sum to 10, and the top three buckets
    // are emptied.
    const float down[10] = {1 + 2 + 3 + 4, 5, 6, 7, 8, 9, 10, 0, 0, 0};
    for (int i = 0; i < 10; i++)
        EXPECT_FLOAT_EQ(histogram_bucket_weight(m_h, i), down[i]) << i;
    histogram_shift_up(m_h, 10.0f);
    // A shift of 10 moves each weight up one bucket, which leaves bucket 0 empty.
    const float up[10] = {0, 10, 5, 6, 7, 8, 9, 10, 0, 0};
    for (int i = 0; i < 10; i++)
        EXPECT_FLOAT_EQ(histogram_bucket_weight(m_h, i), up[i]) << i;
    histogram_shift_up(m_h, 1000.0f); // everything ends in the top bucket
    EXPECT_FLOAT_EQ(histogram_bucket_weight(m_h, 9), 55.0f);
    // A zero shift changes nothing.
    histogram_shift_down(m_h, 0.0f);
    EXPECT_FLOAT_EQ(histogram_bucket_weight(m_h, 9), 55.0f);
    testing::internal::CaptureStdout();
    histogram_print(m_h);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("buckets 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("bucket 9 time 90.000000 weight 55.000000 sum 0.000000\n"), std::string::npos) << out;
}

} // namespace
