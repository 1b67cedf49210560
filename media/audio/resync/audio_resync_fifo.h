#pragma once

// audio_resync_fifo: decouples a producer that delivers audio at the
// network's (or another clock's) pace from a consumer that pulls fixed 10 ms
// or 20 ms frames at its own clock. It keeps the queue as short as the
// arrival jitter allows: a histogram learns the distribution of the fill
// level, and when the queue is consistently longer or shorter than needed it
// is shortened or lengthened by 10 ms with SOLA, preferably while the signal
// is quiet. It also drains overfull queues, pre-fills before playing, fades
// in after a reset, keeps a clock mapping, measures the lip-sync error and
// reports its state.
//
// Its front is a wq_resampler that converts whatever rate the producer sends
// to the FIFO's rate; its store is an audiofifo. Producers connect their
// output end to audio_resync_fifo_get_resampler(). The producer's thread
// enters through the resampler and the audiofifo (their locks); one consumer
// thread calls the get, skip, check-space and setting operations. The clock
// mapping is guarded by its own lock.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/threads/platform_mutex.h"

struct audio_input;
struct audiofifo;
struct audioframe;
struct audioframe_context;
struct media_environment;
struct media_clock;
struct histogram;
struct wq_resampler;

// Notice codes sent back to the producer (through its request callback).
constexpr uint32_t RESYNC_NOTIFY_RUNNING_LOW = 1;
constexpr uint32_t RESYNC_NOTIFY_ABOUT_TO_RUN_DRY = 3;
constexpr uint32_t RESYNC_NOTIFY_SILENCE = 5;

// Values of action.
enum audio_resync_action : int32_t {
    RESYNC_ACTION_NONE = 0,
    RESYNC_ACTION_LENGTHEN = 1,         // queue short
    RESYNC_ACTION_LENGTHEN_LIPSYNC = 2, // audio early against video
    RESYNC_ACTION_SHORTEN = 3,          // queue long
    RESYNC_ACTION_SHORTEN_FAST = 4,     // queue far too long
};

struct audio_resync_mapping {
    uint64_t ntp_offset;     // media NTP time of rtp_timestamp's playout
    uint32_t rtp_timestamp;
    uint32_t rtp_clock_rate; // 0 while unknown
};

// Counters of one report period.
struct audio_resync_report_stats {
    uint32_t gets;
    uint32_t stretches;
    uint32_t shrinks;
    uint32_t lipsync_stretches;
    uint32_t underrun_gets;
    uint32_t prefill_silences;
    uint32_t notify_low;
    uint32_t notify_dry;
    uint32_t notify_silence;
    uint32_t dropped_samples;
    double fill_sum;
    float fill_min;
    float fill_max;
    float lipsync_min;
    float lipsync_max;
    uint32_t lipsync_frames;
    uint32_t decisions_went;
    uint32_t decisions_lengthen;
    uint32_t decisions_shorten;
};

struct audio_resync_fifo {
    media_environment *environment;
    audioframe_context *context;
    media_clock *clock;
    uint32_t count;            // gets since the last reset
    float elapsed_ms;          // requested frame durations since the last reset
    float last_eval_ms;
    uint32_t resets;
    uint32_t sample_rate;
    uint32_t input_rate;
    int32_t last_n;
    float frame_ms;
    wq_resampler *r;           // named "resync"
    audiofifo *fifo;
    histogram *fill_histogram; // -300..1000 ms, 5 ms buckets
    int32_t action;
    uint8_t was_quiet;
    uint8_t last_no_adjust;
    uint8_t updown_up;
    uint8_t updown_down;
    std::atomic<uint8_t> space_probed;
    std::atomic<uint8_t> late;
    std::atomic<uint8_t> reset_requested;
    float quiet_margin_db;
    float ms_per_sample;
    float target_ms;
    float margin_ms;
    float step_ms;             // the SOLA step, 10 ms
    float energy_smoothed;
    float lipsync_error_ms;
    float low_threshold_ms;
    float high_threshold_ms;
    float left_edge_ms;
    int64_t lipsync_adjust;
    uint64_t last_get_time;    // clock microseconds
    uint64_t last_report_time;
    uint32_t underrun_run;
    uint32_t since_adjust;
    uint32_t samples_requested;       // this report period
    uint64_t samples_requested_total;
    uint32_t samples_delivered;       // this report period
    PlatformMutex *mapping_lock;
    uint32_t mapping_count;
    audio_resync_mapping mapping;
    uint32_t updown_interval;  // 0 = off
    float skipped_ms;
    // report
    audio_resync_report_stats period;
    audio_resync_report_stats total;
    float avg_fill_ms;
    float last_fill_min;
    float last_fill_max;
    float interval_avg_ms;
    float interval_jitter_ms;
    float interval_long_ms;
    float centile_10_ms;
    float centile_90_ms;
    float report_energy;
    float report_noise_floor;
    char reason[8];            // "", "Samp", "NCon", "SR" or "Con"
};

// A FIFO at sample_rate (fatal "f!=0", "f->r!=0", "ai!=0" when it cannot be
// built). name is for diagnostics and must outlive the FIFO.
audio_resync_fifo *audio_resync_fifo_create(media_environment *environment, uint32_t sample_rate, const char *name);
// The producer must have disconnected. NULL is ignored.
void audio_resync_fifo_destroy(audio_resync_fifo *fifo);
// The input end producers connect to (the front resampler's).
audio_input *audio_resync_fifo_get_resampler(audio_resync_fifo *fifo);
bool audio_resync_fifo_has_producer(audio_resync_fifo *fifo);

// The core step: n samples of sample_type at the FIFO's rate, silence while
// pre-filling, NULL for rate 0 or (no_adjust) when nearly empty. no_adjust
// (the mixer's mode) forbids shortening and lengthening.
audioframe *audio_resync_fifo_get(audio_resync_fifo *fifo, uint32_t sample_type, uint32_t n, bool no_adjust);
// rate/100 and rate/50 samples with energy and duration computed; the
// duration is recomputed from the sample count ("Correcting frame duration
// %f->%f\n" when the stored one differed) and must then be 10 or 20 ms.
audioframe *audio_resync_fifo_get_10ms(audio_resync_fifo *fifo, uint32_t sample_type, bool no_adjust);
audioframe *audio_resync_fifo_get_20ms(audio_resync_fifo *fifo, uint32_t sample_type, bool no_adjust);
// Any n with energy and duration computed.
audioframe *audio_resync_fifo_get_n(audio_resync_fifo *fifo, uint32_t sample_type, uint32_t n, bool no_adjust);
// n samples as 16-bit mono (channels 1) or stereo (2) into dest (n * channels
// values). False when no frame came.
bool audio_resync_fifo_get_s16(audio_resync_fifo *fifo, int16_t *dest, uint32_t n, uint32_t channels,
                               bool no_adjust);
// One rate/100 frame as 16-bit mono; dest_len must hold it ("dest_len>=frame_size").
bool audio_resync_fifo_get_10ms_s16(audio_resync_fifo *fifo, int16_t *dest, uint32_t dest_len, bool no_adjust);
// Drops ms of queued audio (in 10 ms frames).
void audio_resync_fifo_skip(audio_resync_fifo *fifo, float ms);
// False (and the producer told it is about to run dry) when a producer is
// connected, 100 ms have passed since the reset and less than ms is queued.
bool audio_resync_fifo_check_space(audio_resync_fifo *fifo, float ms);
void audio_resync_fifo_set_sample_rate(audio_resync_fifo *fifo, uint32_t rate);
// Adopts the producer's rate when it differs, and resets.
void audio_resync_fifo_follow_input_rate(audio_resync_fifo *fifo);
void audio_resync_fifo_reset(audio_resync_fifo *fifo);
void audio_resync_fifo_set_target_ms(audio_resync_fifo *fifo, float ms);
void audio_resync_fifo_set_limiter(audio_resync_fifo *fifo, bool enabled, float limit);
void audio_resync_fifo_set_updown_interval(audio_resync_fifo *fifo, uint32_t interval);
float audio_resync_fifo_get_fill_ms(audio_resync_fifo *fifo);
float audio_resync_fifo_get_energy(audio_resync_fifo *fifo);
float audio_resync_fifo_get_noise_floor(audio_resync_fifo *fifo);
float audio_resync_fifo_get_loss(audio_resync_fifo *fifo);
uint32_t audio_resync_fifo_get_sample_type(audio_resync_fifo *fifo);
uint32_t audio_resync_fifo_get_rate(audio_resync_fifo *fifo);
// The clock mapping; false while no clock rate is known.
bool audio_resync_fifo_get_mapping(audio_resync_fifo *fifo, audio_resync_mapping *mapping);
// Clears the period counters (and the audiofifo's statistics with also_fifo).
void audio_resync_fifo_reset_report(audio_resync_fifo *fifo, bool also_fifo);
// Appends the report text (one line of "key value" pieces) to buffer, clears
// the period counters and returns the bytes written (clipped to size).
size_t audio_resync_fifo_report(audio_resync_fifo *fifo, char *buffer, size_t size);
