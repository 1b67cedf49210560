/*
 * Exercises the shared H.264 block allocator: its creation when two threads allocate at once for
 * the first time, zeroed and 16-byte-aligned blocks, harmless null arguments, and the tail marker
 * that h264_block_check verifies. The tests share one process-wide allocator, so their order
 * matters: the first expects no allocator yet, and the second expects the one created by the first
 * still to be the only one.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "media/video/h264/common/h264_block_allocator.h"
#include "media/video/h264/common/h264_kernels.h"
#include "platform/threads/platform_thread.h"

namespace {

// Shared by both threads: two counters that live in the test and the block this thread received.
struct RaceArgs {
    std::atomic<int> *arrived;
    std::atomic<int> *done;
    void *block;
};

// Spins until both threads have arrived, so the two first allocations start as close together as
// possible.
void allocate_when_both_arrived(void *argument)
{
    RaceArgs *args = (RaceArgs *)argument;
    args->arrived->fetch_add(1);
    while (args->arrived->load() < 2) {
    }
    args->block = h264_block_alloc(100);
    args->done->fetch_add(1);
}

// Runs first in this process: nothing has created the allocator yet.
TEST(H264BlockAllocatorTest, TwoThreadsAllocatingFirstCreateOneAllocator)
{
    ASSERT_EQ(0, h264_block_allocator_creations());
    std::atomic<int> arrived{0}, done{0};
    RaceArgs a{&arrived, &done, nullptr}, b{&arrived, &done, nullptr};
    ASSERT_TRUE(platform_thread_start(allocate_when_both_arrived, &a));
    ASSERT_TRUE(platform_thread_start(allocate_when_both_arrived, &b));
    // Both threads signal done only after their allocation has returned.
    while (done.load() < 2)
        platform_thread_sleep_ms(1);
    EXPECT_EQ(1, h264_block_allocator_creations());
    ASSERT_NE(nullptr, a.block);
    ASSERT_NE(nullptr, b.block);
    EXPECT_NE(a.block, b.block);
    h264_block_check(a.block);  // both come from the one allocator
    h264_block_check(b.block);
    // Counts blocks still allocated; it must return to 0 once both are freed.
    EXPECT_EQ(2u, h264_block_allocator_num_allocated());
    h264_block_free(a.block);
    h264_block_free(b.block);
    EXPECT_EQ(0u, h264_block_allocator_num_allocated());
    EXPECT_NE(nullptr, h264_kernels_get()->mc_luma);
}

TEST(H264BlockAllocatorTest, ZeroedBlocksAreAlignedAndNullIsHarmless)
{
    unsigned char *block = (unsigned char *)h264_block_alloc_zeroed(333);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, (uintptr_t)block % 16);
    for (int i = 0; i < 333; i++)
        ASSERT_EQ(0, block[i]);
    h264_block_free(block);
    h264_block_free(nullptr);
    h264_block_check(nullptr);
    h264_block_allocator_periodic();
    // Still 1: the allocator created in the first test is reused rather than created again.
    EXPECT_EQ(1, h264_block_allocator_creations());
}

TEST(H264BlockAllocatorGuardTest, WritingPastTheEndIsCaughtByTheCheck)
{
    unsigned char *block = (unsigned char *)h264_block_alloc(16);
    ASSERT_NE(nullptr, block);
    // Byte 16 lies just past a 16-byte request; flipping it must make the check abort with a
    // message containing "tail marker".
    block[16] ^= 0xFF;
    EXPECT_DEATH(h264_block_check(block), "tail marker");
    // The death test runs in a child, so the parent's block is still corrupt and is restored
    // before it is freed.
    block[16] ^= 0xFF;
    h264_block_free(block);
}

} // namespace
