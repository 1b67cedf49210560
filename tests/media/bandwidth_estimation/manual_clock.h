#pragma once

// A clock that only moves when the test moves it, for the estimator and,
// through the media-clock override, for the holder.

#include <cstdint>

#include "media/bandwidth_estimation/media_services.h"
#include "media/bandwidth_estimation/remote_bitrate_estimator.h"

class ManualClock : public webrtc::Clock {
public:
    explicit ManualClock(int64_t startMs = 1000) : m_nowUs(startMs * 1000) {}
    int64_t nowMs() override { return m_nowUs / 1000; }
    int64_t nowUs() override { return m_nowUs; }
    void nowNtp(uint32_t *seconds, uint32_t *fraction) override
    {
        *seconds = static_cast<uint32_t>(m_nowUs / 1000000);
        *fraction = 0;
    }
    int64_t nowNtpMs() override { return nowMs(); }
    void advanceMs(int64_t ms) { m_nowUs += ms * 1000; }
    void advanceUs(int64_t us) { m_nowUs += us; }
    void setUs(int64_t us) { m_nowUs = us; }

private:
    int64_t m_nowUs;
};

// The media clock driven by one ManualClock while an instance lives.
class MediaClockOverride {
public:
    explicit MediaClockOverride(ManualClock *clock)
    {
        s_clock = clock;
        bwe_media_time_set_override(&MediaClockOverride::now);
    }
    ~MediaClockOverride()
    {
        bwe_media_time_set_override(nullptr);
        s_clock = nullptr;
    }

private:
    static uint64_t now() { return static_cast<uint64_t>(s_clock->nowUs()); }
    static inline ManualClock *s_clock = nullptr;
};

// The 24-bit abs-send-time of a send time in microseconds (6.18 fixed
// point seconds, rounded up so that whole milliseconds survive truncation).
inline uint32_t absSendTimeOfUs(int64_t us)
{
    return static_cast<uint32_t>(((static_cast<uint64_t>(us) << 18) + 999999) / 1000000) & 0xFFFFFFu;
}
