/*
 * Implements the delay controller for decoded video. Each depth sample updates a window's count,
 * sum, minimum, maximum and elapsed time. A window closes when its length has passed or the depth
 * reaches max_delay_ms. Its length is 750 ms, or 375 ms while learning or when the depth is high,
 * or 250 ms when the lip-sync error is large. On close, it derives a wanted delay and picks an
 * action by comparing the window minimum with it. decide counts repeats of the same action in
 * consecutive so the FIFO can act only on repeated decisions. init must run before the first
 * update.
 */
#include "media/video/retiming_fifo/jitter_buffer.h"

#include <cmath>
#include <cstdio>

#include "media/media_common/media_clock/media_clock.h"

namespace {

constexpr float kUnderrunLevelMs = 15.0f;
constexpr float kFloorMs = 20.0f;
constexpr float kMaxDelayMs = 1000.0f;
constexpr float kWindowMs = 750.0f;
constexpr float kShortWindowMs = 375.0f;     // while learning or with a deep buffer
constexpr float kLipsyncWindowMs = 250.0f;   // while audio and video are far apart
constexpr int kLearningSamples = 20;
constexpr float kDeepBufferMs = 250.0f;
constexpr float kLargeLipsyncErrorMs = 50.0f;
constexpr float kHopelessMinimumMs = -400.0f; // pictures this late mean the window says nothing
constexpr float kDecisionBand = 0.8f;         // of the underrun level
constexpr int kResetRunsAtOnce = 100;

void restart_window(video_jitter_buffer *jb, float depth)
{
    jb->window_count = 0;
    jb->window_elapsed_ms = 0;
    jb->window_sum = 0;
    jb->window_min = depth;
    jb->window_max = depth;
}

// NONE clears the run of repeats, repeating the previous action extends it, and any other action
// starts a new run at 1.
void decide(video_jitter_buffer *jb, int action)
{
    if (action == VIDEO_JITTER_BUFFER_NONE) {
        jb->consecutive = 0;
    } else if (action == jb->last_decided) {
        jb->consecutive++;
    } else {
        jb->consecutive = 1;
    }
    jb->last_decided = action;
    jb->action = action;
}

} // namespace

void video_jitter_buffer_init(video_jitter_buffer *jb, media_clock *clock)
{
    *jb = video_jitter_buffer{};
    jb->clock = clock;
    jb->underrun_level_ms = kUnderrunLevelMs;
    jb->floor_ms = kFloorMs;
    jb->min_delay_ms = 0;
    jb->max_delay_ms = kMaxDelayMs;
    restart_window(jb, 0);
    // The first window has no sample to start from.
    jb->window_min = 1e9f;
    jb->window_max = -1e9f;
}

void video_jitter_buffer_update(video_jitter_buffer *jb, float a, float b, float c, bool lipsync)
{
    jb->window_count++;
    jb->elapsed_total_ms += b;
    jb->window_elapsed_ms += b;
    if (a < jb->underrun_level_ms)
        jb->underruns++;
    jb->window_sum += a;
    if (a < jb->window_min)
        jb->window_min = a;
    if (a > jb->window_max)
        jb->window_max = a;

    float length = kWindowMs;
    if (jb->window_count < kLearningSamples || a > kDeepBufferMs)
        length = kShortWindowMs;
    if (std::fabs(c) > kLargeLipsyncErrorMs)
        length = kLipsyncWindowMs;
    if (jb->window_elapsed_ms < length && a < jb->max_delay_ms)
        return;

    jb->decisions++;
    jb->last_decision_us = jb->clock != nullptr ? media_clock_get_us(jb->clock) : 0;
    // Starts from min_delay_ms, raises it to depth plus lip-sync error when lip-sync applies, then
    // clamps it to [floor, max]. Example: min 0, depth 60, error 30 gives 90, which stays within
    // 20..1000.
    float wanted = jb->min_delay_ms;
    if (lipsync && a + c > wanted)
        wanted = a + c;
    if (wanted < jb->floor_ms)
        wanted = jb->floor_ms;
    if (wanted > jb->max_delay_ms)
        wanted = jb->max_delay_ms;
    jb->wanted_ms = wanted;

    float r = jb->window_min;
    // A window is bad when its minimum is below -400 ms or its maximum exceeds max_delay_ms; bad
    // windows never adjust the delay.
    bool bad = r < kHopelessMinimumMs || jb->max_delay_ms < jb->window_max;
    if (bad)
        jb->bad_windows++;
    // By default the band is 0.8 * 15 = 12 ms. With wanted 90, a minimum above 102 reduces the
    // delay, one below 78 increases it, and anything between does nothing.
    float band = kDecisionBand * jb->underrun_level_ms;
    // The first two decisions and every bad window fall through. They reset when the minimum is
    // above twice the floor (40 ms by default) or negative, and do nothing otherwise.
    if (jb->decisions >= 3 && !bad) {
        if (r > wanted + band) {
            decide(jb, VIDEO_JITTER_BUFFER_REDUCE);
            jb->decreases++;
        } else if (r < wanted - band) {
            decide(jb, VIDEO_JITTER_BUFFER_INCREASE);
            jb->increases++;
        } else {
            decide(jb, VIDEO_JITTER_BUFFER_NONE);
        }
    } else if (r > 2 * jb->floor_ms || r < 0) {
        jb->target_ms = wanted;
        jb->action = VIDEO_JITTER_BUFFER_RESET;
        jb->last_decided = VIDEO_JITTER_BUFFER_RESET;
        // A run of 100 lets a caller that waits for repeated decisions act on a reset at once.
        jb->consecutive = kResetRunsAtOnce;
    } else {
        decide(jb, VIDEO_JITTER_BUFFER_NONE);
    }

    jb->reported_avg = jb->window_count > 0 ? jb->window_sum / static_cast<float>(jb->window_count) : a;
    jb->reported_min = r;
    jb->reported_max = jb->window_max;
    jb->reported_min_delay_ms = jb->min_delay_ms;
    // The closing sample seeds the next window's minimum and maximum but is not counted in its
    // count or sum.
    restart_window(jb, a);
}

// put advances used by at most what fits, so used never exceeds size - 1 and the buffer stays
// terminated. Negative snprintf results are ignored.
int video_jitter_buffer_report(video_jitter_buffer *jb, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    int used = 0;
    auto put = [&](int n) {
        if (n > 0)
            used += n < size - used ? n : size - used - 1;
    };
    put(std::snprintf(buffer + used, static_cast<size_t>(size - used), "AvgDelay %d\n",
                      static_cast<int>(jb->reported_avg)));
    if (jb->reported_min < 20 || jb->reported_max > 100)
        put(std::snprintf(buffer + used, static_cast<size_t>(size - used), "MinDelay %d\nMaxDelay %d\n",
                          static_cast<int>(jb->reported_min), static_cast<int>(jb->reported_max)));
    if (jb->underruns != 0)
        put(std::snprintf(buffer + used, static_cast<size_t>(size - used), "Underruns %d\n", jb->underruns));
    if (jb->increases + jb->decreases > 4)
        put(std::snprintf(buffer + used, static_cast<size_t>(size - used), "DelayAdjust up %d down %d\n",
                          jb->increases, jb->decreases));
    // The counters are cleared even when their lines were not printed.
    jb->increases = 0;
    jb->decreases = 0;
    jb->underruns = 0;
    return used;
}
