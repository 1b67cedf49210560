/*
 * Maps extended RTP timestamps to local NTP time as now ≈ timestamp × factor + offset, where
 * factor is the number of NTP units per tick. Each update measures the error of the current
 * mapping against the actual time and moves the offset by a fraction of that error. The mapping
 * restarts on first use, on a timestamp jump of more than two seconds of ticks, on a change of
 * rate or stream, and after a long run of out-of-tolerance packets. lipsync_clock_get inverts the
 * mapping to give the timestamp being played now.
 */
#include <cstring>

#include "media/media_common/lipsync/timing.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr uint32_t kMaxOutOfTolerance = 16;
constexpr uint32_t kMinClockRate = 1000;
constexpr double kToleranceMs = 500.0;

// Zeroes everything except the context and the clock, so factor 0 afterwards marks "no mapping"
// until the caller sets a new one.
void restart(lipsync_clock *t)
{
    rtp_context *rtp = t->rtp;
    media_clock *clock = t->clock;
    std::memset(t, 0, sizeof *t);
    t->rtp = rtp;
    t->clock = clock;
    t->tolerance = media_clock_ms_to_ntp(clock, kToleranceMs);
}

} // namespace

void lipsync_clock_init(lipsync_clock *t, rtp_context *rtp)
{
    std::memset(t, 0, sizeof *t);
    t->rtp = rtp ? rtp : rtp_get_default_context();
    t->clock = rtp_context_get_clock(t->rtp);
    t->tolerance = media_clock_ms_to_ntp(t->clock, kToleranceMs);
}

int lipsync_clock_update(lipsync_clock *t, uint64_t timestamp, uint32_t clock_rate, uint32_t stream_id)
{
    if (t->factor != 0 && timestamp == t->last_timestamp)
        return 0;
    uint64_t now = media_clock_get_ntp(t->clock);
    int64_t moved = int64_t(timestamp - t->last_timestamp);
    // More than 2 × clock_rate ticks is two seconds of media. For example, at 90000 Hz a move of
    // 180001 ticks restarts the mapping.
    bool jumped = moved > 2 * int64_t(t->clock_rate) || moved < -2 * int64_t(t->clock_rate);
    if (t->factor == 0 || jumped || clock_rate != t->clock_rate || stream_id != t->stream_id ||
        t->consecutive_out_of_tolerance > kMaxOutOfTolerance) {
        restart(t);
        // A rate below 1000 leaves factor at 0, so the next update restarts again and
        // lipsync_clock_get returns false.
        if (clock_rate < kMinClockRate)
            return 0;
        t->clock_rate = clock_rate;
        // The division is rounded to nearest: for a rate of 90000, (2^32 + 45000) / 90000 gives
        // 47722.
        t->factor = ((uint64_t(1) << 32) + clock_rate / 2) / clock_rate;
        t->last_timestamp = timestamp;
        t->stream_id = stream_id;
        t->offset = now - timestamp * t->factor;
        return 0;
    }
    // The error adjusts the offset by 1/128 when it is zero or negative and by 1/16 when it is
    // positive. For example, e = 1600 adds 100 to the offset, and e = -1280 subtracts 10.
    int64_t e = int64_t(now - timestamp * t->factor - t->offset);
    bool out;
    if (e <= 0) {
        out = e < -t->tolerance;
        t->offset += uint64_t(e >> 7); // late packets pull the mapping slowly
    } else {
        out = e > t->tolerance;
        t->offset += uint64_t(e >> 4);
    }
    // Once more than 16 packets in a row are out of tolerance, the next update restarts the
    // mapping.
    t->consecutive_out_of_tolerance = out ? t->consecutive_out_of_tolerance + 1 : 0;
    t->updates++;
    t->last_timestamp = timestamp;
    return out ? 1 : 0;
}

bool lipsync_clock_get(const lipsync_clock *t, lipsync_timing *out)
{
    if (t->updates == 0 || t->factor == 0)
        return false;
    uint64_t now = media_clock_get_ntp(t->clock);
    lipsync_timing_set_ntp(out, now);
    // This inverts the mapping, and the quotient is truncated to a 32-bit RTP timestamp.
    out->rtp_timestamp = uint32_t((now - t->offset) / t->factor);
    out->clock_rate = t->clock_rate;
    out->extra = t->stream_id;
    return true;
}
