/*
 * Tests for the media block allocator. They check how lengths map to size classes, how allocations
 * and frees are counted in its stats, how superblocks grow for a large class, when a wholly free
 * superblock is released on a fake clock, and that misuse ends the process. Each test gets a fresh
 * basic memory provider from the fixture. TearDown detaches any fake clock source before it
 * destroys that provider. Tests that call useFakeCounter then move time by writing g_fakeCounter
 * directly, before each media_block_allocator_periodic pass.
 */
#include "media/media_common/block_allocator/media_block_allocator.h"

#include <cstring>

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "platform/threads/platform_clock.h"

namespace {

// The clock reading for the fake source: tests assign or add to it to move time, and fakeCounter
// returns it unchanged.
uint64_t g_fakeCounter = 0;
uint64_t fakeCounter(void *) { return g_fakeCounter; }
// The fake source reports a system time of 0; these tests only move the counter.
uint64_t realSystemTime(void *) { return 0; }

class MediaBlockAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_provider = MemoryAllocatorProviderBasic::create(16);
        ASSERT_NE(m_provider, nullptr);
    }
    void TearDown() override
    {
        // The fake source is cleared here, so a test that installed it cannot leave it active for
        // the tests that follow.
        platform_clock_set_source(nullptr);
        MemoryAllocatorProviderBasic::destroy(m_provider);
    }
    void useFakeCounter(uint64_t start)
    {
        g_fakeCounter = start;
        // Static, so the pointer handed to platform_clock_set_source still points at live storage
        // after this function returns.
        static const PlatformClockSource source = {fakeCounter, realSystemTime, nullptr};
        platform_clock_set_source(&source);
    }
    MemoryAllocatorProviderBasic *m_provider = nullptr;
};

TEST(MediaBlockSizeClass, TableOfLengths)
{
    struct Case {
        size_t length;
        int size_class;
        uint64_t block_size;
    } cases[] = {
        {0, 0, 0},     {1, 2, 1},    {2, 4, 3},       {3, 5, 4},        {4, 6, 6},       {5, 6, 6},
        {6, 7, 8},     {7, 7, 8},    {8, 8, 12},      {48, 13, 64},     {1500, 22, 1536}, {8192, 28, 12288},
        {10000, 28, 12288},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(media_block_size_class(c.length), c.size_class);
        EXPECT_EQ(media_block_class_size(c.size_class), c.block_size);
        // The rule every mapping must keep: the class chosen for a length never has a smaller
        // block than the length.
        EXPECT_GE(media_block_class_size(media_block_size_class(c.length)), c.length);
    }
    // The first fourteen class sizes, with class 0 holding zero bytes for a zero-length request.
    const uint64_t first_sizes[] = {0, 1, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};
    for (int c = 0; c < 14; c++)
        EXPECT_EQ(media_block_class_size(c), first_sizes[c]) << c;
}

TEST_F(MediaBlockAllocatorTest, AllocatesWritableBlocksAndCountsThem)
{
    // The last argument is the number of blocks per superblock, so 10 blocks need ceil(10/4) = 3
    // superblocks.
    media_block_allocator *a = media_block_allocator_create(m_provider, "test", 4);
    void *blocks[10];
    for (int i = 0; i < 10; i++) {
        blocks[i] = media_block_alloc(a, 100);
        memset(blocks[i], i, 100);
    }
    EXPECT_EQ(media_block_allocator_num_allocated(a), 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(static_cast<uint8_t *>(blocks[i])[99], i);
        media_block_check(a, blocks[i]);
    }
    media_block_allocator_stats stats;
    media_block_allocator_get_stats(a, &stats);
    // bytes_in_use counts the 100 requested bytes of each block, giving 10 × 100, not the 128-byte
    // class size.
    EXPECT_EQ(stats.bytes_in_use, 1000u);
    EXPECT_EQ(stats.superblocks, 3u); // 4 + 4 + 2 of the 128-byte class
    for (void *b : blocks)
        EXPECT_EQ(media_block_free(a, b), 0);
    media_block_allocator_get_stats(a, &stats);
    EXPECT_EQ(stats.blocks_in_use, 0u);
    EXPECT_EQ(stats.bytes_in_use, 0u);
    EXPECT_EQ(stats.allocations, 10u);
    EXPECT_EQ(stats.frees, 10u);
    EXPECT_STREQ(media_block_allocator_get_name(a), "test");
    // Null is accepted and ignored.
    EXPECT_EQ(media_block_free(a, nullptr), 0);
    // Checking a null block is accepted too.
    media_block_check(a, nullptr);
    media_block_allocator_destroy(a);
}

// Superblocks of this class hold 1, then 2, then 4 blocks, each block taking a stride of its size
// plus a 64-byte header, plus a fixed 192 bytes per superblock. The third block fits in the second
// superblock's spare slot. The fourth needs a new superblock, giving 1 + 2 + 4 = 7 strides and 3 ×
// 192 bytes.
TEST_F(MediaBlockAllocatorTest, LargeClassSuperblocksGrowWithDemand)
{
    media_block_allocator *a = media_block_allocator_create(m_provider, "large", 4);
    void *blocks[4];
    const uint64_t expected_created[] = {1, 2, 2, 3};
    const uint64_t stride = 12288 + 64;
    const uint64_t expected_bytes[] = {1 * stride + 192, 3 * stride + 384, 3 * stride + 384, 7 * stride + 576};
    for (int i = 0; i < 4; i++) {
        blocks[i] = media_block_alloc(a, 10000);
        media_block_allocator_stats stats;
        media_block_allocator_get_stats(a, &stats);
        EXPECT_EQ(stats.superblocks_created, expected_created[i]) << i;
        EXPECT_EQ(stats.superblock_bytes, expected_bytes[i]) << i;
    }
    for (void *b : blocks)
        media_block_free(a, b);
    media_block_allocator_destroy(a);
}

TEST_F(MediaBlockAllocatorTest, WhollyFreeSuperblockIsReleasedOnlyAfterFourSeconds)
{
    const uint64_t second = platform_clock_frequency();
    useFakeCounter(1000 * second);
    media_block_allocator *a = media_block_allocator_create(m_provider, "release", 2);
    void *b = media_block_alloc(a, 64);
    media_block_free(a, b); // wholly free at t = 0
    media_block_allocator_stats stats;

    // At 2.5 s the superblock has not yet been free for four seconds, so the first pass keeps it.
    g_fakeCounter = 1000 * second + second * 5 / 2;
    media_block_allocator_periodic(a);
    media_block_allocator_get_stats(a, &stats);
    EXPECT_EQ(stats.superblocks, 1u);

    g_fakeCounter = 1000 * second + second * 42 / 10; // free 4.2 s, but only 1.7 s since the last pass
    media_block_allocator_periodic(a);
    media_block_allocator_get_stats(a, &stats);
    EXPECT_EQ(stats.superblocks, 1u);

    g_fakeCounter = 1000 * second + second * 46 / 10; // 2.1 s since the last pass, free 4.6 s: released
    media_block_allocator_periodic(a);
    media_block_allocator_get_stats(a, &stats);
    EXPECT_EQ(stats.superblocks, 0u);
    EXPECT_EQ(stats.superblock_bytes, 0u);
    // The peak still records the high-water mark after the release.
    EXPECT_GT(stats.peak_superblock_bytes, 0u);

    // A block in use keeps its superblock however long it waits.
    void *kept = media_block_alloc(a, 64);
    g_fakeCounter += 100 * second;
    media_block_allocator_periodic(a);
    media_block_allocator_get_stats(a, &stats);
    EXPECT_EQ(stats.superblocks, 1u);
    media_block_free(a, kept);
    media_block_allocator_destroy(a);
}

using MediaBlockAllocatorDeathTest = MediaBlockAllocatorTest;

TEST_F(MediaBlockAllocatorDeathTest, MisuseEndsTheProcess)
{
    // The threadsafe style runs each death statement in a freshly started child, so the fixture's
    // provider is set up again there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // num_at_once must be at least 1 and, as the next call shows, at most 32.
    EXPECT_DEATH(media_block_allocator_create(m_provider, "bad", 0), "num_at_once");
    EXPECT_DEATH(media_block_allocator_create(m_provider, "bad", 33), "num_at_once");
    // The second free finds the block's marker already changed by the first free, and the process
    // ends on that mismatch.
    EXPECT_DEATH(
        {
            media_block_allocator *a = media_block_allocator_create(m_provider, "double", 4);
            void *b = media_block_alloc(a, 32);
            media_block_free(a, b);
            media_block_free(a, b);
        },
        "bad media block marker ded2");
    // A block freed through an allocator other than the one that made it is caught.
    EXPECT_DEATH(
        {
            media_block_allocator *a = media_block_allocator_create(m_provider, "a", 4);
            media_block_allocator *other = media_block_allocator_create(m_provider, "b", 4);
            media_block_free(other, media_block_alloc(a, 32));
        },
        "allocator mismatch");
    EXPECT_DEATH(
        {
            media_block_allocator *a = media_block_allocator_create(m_provider, "overrun", 4);
            uint8_t *b = static_cast<uint8_t *>(media_block_alloc(a, 16));
            // The block is 16 bytes; its successor's header (and marker)
            // follows right after it.
            memset(b, 0xAB, 16 + 64);
            media_block_check(a, b);
        },
        "bad end media block marker");
}

} // namespace
