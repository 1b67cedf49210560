/*
 * Keeps a ring of one-millisecond buckets covering the last windowSizeMs + 1 ms, together with a
 * running sum of their contents. Both update and rate first call dropOld, which slides the window
 * so that nowMs falls in its newest bucket and empties the buckets that fall out. update then adds
 * to the bucket at nowMs, and rate scales the running sum.
 */
#include "media/bandwidth_estimation/rate_statistics.h"

#include "common/wq_environment/wq_assert.h"

namespace webrtc {

RateStatistics::RateStatistics(uint32_t windowSizeMs, float scale)
    : m_bucketCount(windowSizeMs + 1),
      m_buckets(new uint32_t[windowSizeMs + 1]()),
      m_scale(scale / static_cast<float>(windowSizeMs))
{
}

void RateStatistics::update(uint32_t count, int64_t nowMs)
{
    if (nowMs < m_oldestTime)
        return;
    dropOld(nowMs);
    const int64_t nowOffset = nowMs - m_oldestTime;
    WQ_ASSERT_TEXT(nowOffset < static_cast<int64_t>(m_bucketCount), "now_offset < num_buckets_");
    // The ring wraps at most once, because the offset is at most bucketCount - 1. Example: with
    // 1001 buckets, oldest index 990 and offset 20, the sum 1010 wraps to 9.
    uint32_t index = m_oldestIndex + static_cast<uint32_t>(nowOffset);
    if (index >= m_bucketCount)
        index -= m_bucketCount;
    m_buckets[index] += count;
    m_accumulatedCount += count;
}

uint32_t RateStatistics::rate(int64_t nowMs)
{
    dropOld(nowMs);
    // Adding 0.5 before truncation rounds to nearest. Example: 125,000 bytes with window 1000 and
    // scale 8000 gives 125,000 * 8 + 0.5, stored as 1,000,000.
    return static_cast<uint32_t>(static_cast<float>(m_accumulatedCount) * m_scale + 0.5f);
}

void RateStatistics::dropOld(int64_t nowMs)
{
    // The oldest time the window may keep so that nowMs lands in its last bucket.
    const int64_t newOldestTime = nowMs - static_cast<int64_t>(m_bucketCount) + 1;
    if (newOldestTime <= m_oldestTime)
        return;
    // Once the sum is 0 every bucket is empty, so a long gap stops here
    // instead of walking through its whole length.
    while (m_oldestTime < newOldestTime && m_accumulatedCount != 0) {
        const uint32_t countInOldestBucket = m_buckets[m_oldestIndex];
        WQ_ASSERT_TEXT(m_accumulatedCount >= countInOldestBucket, "accumulated_count_ >= count_in_oldest_bucket");
        m_accumulatedCount -= countInOldestBucket;
        m_buckets[m_oldestIndex] = 0;
        if (++m_oldestIndex >= m_bucketCount)
            m_oldestIndex = 0;
        ++m_oldestTime;
    }
    // The index is not advanced on this jump: once the sum is 0 every bucket is empty, so any
    // bucket can serve as the oldest. Example: a first update at 5000 ms with a 1000 ms window
    // jumps straight to 4000.
    m_oldestTime = newOldestTime;
}

} // namespace webrtc
