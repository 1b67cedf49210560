#pragma once
// The delay controller of decoded video: it watches how far ahead of its due
// time the stream's newest picture arrives (the buffer depth), collects the
// depths of a window of 250 to 750 ms, and at the end of each window decides
// whether the delay added by the retiming FIFO should shrink, grow or be set
// afresh. The wanted delay follows the lip-sync error when the stream carries
// lip-sync information, so that video waits for its audio.
//
// All values are milliseconds. Threads: owned by one retiming FIFO and used
// under its lock.
#include <cstdint>

struct media_clock;

enum video_jitter_buffer_action : int {
    VIDEO_JITTER_BUFFER_NONE = 0,
    VIDEO_JITTER_BUFFER_RESET = 1,
    VIDEO_JITTER_BUFFER_REDUCE = 2,
    VIDEO_JITTER_BUFFER_INCREASE = 3,
};

struct video_jitter_buffer {
    media_clock *clock;
    float underrun_level_ms; // depths below this count as underruns
    float floor_ms;          // the wanted delay never goes below this
    float min_delay_ms;
    float max_delay_ms;
    float target_ms;         // the delay a reset asks for
    float wanted_ms;         // the wanted delay of the last decision
    int action;              // video_jitter_buffer_action pending for the FIFO
    int last_decided;        // the action of the last decision (repeat detection)
    int consecutive;         // decisions in a row with the same action
    int window_count;
    float window_elapsed_ms;
    float window_sum;
    float window_min;
    float window_max;
    int32_t decisions;
    int32_t bad_windows;
    uint64_t last_decision_us;
    uint16_t increases, decreases, underruns; // since the last jitter report
    float reported_min_delay_ms;
    float elapsed_total_ms;
    float reported_min, reported_max, reported_avg;
};

void video_jitter_buffer_init(video_jitter_buffer *jb, media_clock *clock);

// One depth sample: depth_ms of buffer, elapsed_ms since the previous
// sample, the stream's last lip-sync error and whether the stream carries
// lip-sync information. May close the window and decide an action.
void video_jitter_buffer_update(video_jitter_buffer *jb, float depth_ms, float elapsed_ms, float lipsync_error_ms,
                                bool lipsync);

// "AvgDelay %d\n", "MinDelay %d\nMaxDelay %d\n" when the window minimum is
// below 20 or the maximum above 100, "Underruns %d\n" when any, and
// "DelayAdjust up %d down %d\n" when more than four adjustments were made;
// clears the adjustment and underrun counts. Returns the bytes written.
int video_jitter_buffer_report(video_jitter_buffer *jb, char *buffer, int size);
