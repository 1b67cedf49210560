#pragma once

// The rate of what arrived over a sliding window of one-millisecond buckets.
// One fixed array of buckets is allocated at construction; update and rate
// never allocate, and after a gap each bucket is emptied at most once.
// Not thread-safe: the owner serialises calls.

#include <cstdint>
#include <memory>

namespace webrtc {

class RateStatistics {
public:
    // windowSizeMs + 1 buckets; the rate is the window's sum times
    // scale / windowSizeMs (window 1000 and scale 8000 give bit/s from bytes).
    RateStatistics(uint32_t windowSizeMs, float scale);

    // Counts count units at nowMs. A time before the window's oldest bucket
    // is ignored.
    void update(uint32_t count, int64_t nowMs);

    // The rate of the window that ends at nowMs, rounded to an integer.
    uint32_t rate(int64_t nowMs);

private:
    void dropOld(int64_t nowMs);

    const uint32_t m_bucketCount;
    std::unique_ptr<uint32_t[]> m_buckets;
    uint32_t m_accumulatedCount = 0;
    int64_t m_oldestTime = 0;
    uint32_t m_oldestIndex = 0;
    const float m_scale;
};

} // namespace webrtc
