#pragma once

// Lip synchronisation of one sender's audio and video: the timing records
// decoders exchange, the synchronisation state the audio decoder keeps, the
// clock-mapping tracker of the video decoder, and a process-wide registry of
// timing records by key.
//
// A timing record says: the sample with this RTP timestamp is (or is to be)
// played at this NTP time. The audio decoder feeds the sender's pairs (from
// sender reports) and the local playout pairs of both streams, and gets one
// adjusted record per stream: the stream with the smaller delay waits for
// the other.
//
// Both records travel between decoders as bytes, so their layouts are fixed
// here once for both directions (native byte order):
//
//   timing record, 20 bytes        link record (video to audio), 48 bytes
//   0  NTP time, low word          0   video sender entry  {NTP 8, RTP 4,
//   4  NTP time, high word                                   rate 4, tag 8}
//   8  RTP timestamp               24  video playout entry (the same)
//   12 clock rate (0: no timing)
//   16 carried word
//
// Threads: a state and a tracker belong to one decoder each; the registry
// may be used from any thread.

#include <cstddef>
#include <cstdint>

struct media_clock;
struct rtp_context;

struct lipsync_timing {
    uint32_t ntp_low;
    uint32_t ntp_high;
    uint32_t rtp_timestamp;
    uint32_t clock_rate; // 0: the record carries no valid timing
    uint32_t extra;      // carried for the decoders
};
static_assert(sizeof(lipsync_timing) == 20, "timing record is 20 bytes");

struct ls_link_entry {
    uint64_t ntp_time;
    uint32_t rtp_timestamp;
    uint32_t clock_rate;
    uint64_t tag;
};

struct ls_link_v2a_t {
    ls_link_entry video_sender;
    ls_link_entry video_playout;
};
static_assert(sizeof(ls_link_v2a_t) == 48, "link record is 48 bytes");

inline uint64_t lipsync_timing_ntp(const lipsync_timing &t)
{
    return uint64_t(t.ntp_high) << 32 | t.ntp_low;
}

inline void lipsync_timing_set_ntp(lipsync_timing *t, uint64_t ntp)
{
    t->ntp_low = uint32_t(ntp);
    t->ntp_high = uint32_t(ntp >> 32);
}

// Reads a link record received as bytes: false (nothing read) unless
// length is exactly 48.
bool ls_link_v2a_from_bytes(const void *data, size_t length, ls_link_v2a_t *out);

// --- synchronisation state ---------------------------------------------------

struct lipsync_pair {
    uint64_t ntp_time;
    uint32_t rtp_timestamp;
    uint32_t clock_rate;
    uint64_t tag;
    int32_t age; // computations since the pair last changed
};

struct lipsync {
    rtp_context *rtp;
    media_clock *clock;
    char name[64];
    lipsync_pair audio_sender;
    lipsync_pair audio_playout;
    lipsync_pair video_sender;
    lipsync_pair video_playout;
    uint64_t last_audio_playout_tag;
    uint64_t last_video_playout_tag;
    uint64_t last_computation_ms;
    uint32_t computations;
    uint32_t consecutive_out_of_limit;
    uint32_t good_results;
    float skew_limit_ms;
    float last_skew_ms;
    uint8_t flag;
};

// Process-wide settings (the framework's "ls_enable" and "video_delay_skew"
// debug commands): on, and 20 ms by default.
void lipsync_set_enabled(bool enabled);
bool lipsync_enabled();
void lipsync_set_video_delay_skew(float ms);
float lipsync_video_delay_skew();

// Zeroes the state; skew limit 1000 ms; every pair aged out (1000). rtp NULL:
// the default context.
void lipsync_init(lipsync *state, rtp_context *rtp, const char *name);
// Forgets the results (last skew, computations and their counters).
void lipsync_clear(lipsync *state);

// Store an input pair; its age restarts when both the NTP time and the RTP
// timestamp changed.
void lipsync_set_audio_sender(lipsync *state, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag);
void lipsync_set_audio_playout(lipsync *state, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag);
void lipsync_set_video_sender(lipsync *state, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag);
void lipsync_set_video_playout(lipsync *state, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag);

// One step: writes both output records (clock rate 0 when there is no
// adjustment to make). Reads the "lipsync_disable" key.
void lipsync_update(lipsync *state, lipsync_timing *video_out, lipsync_timing *audio_out);

// "LS: Skew %d ms (%d,%u)\n"; nothing (0) before the first computation.
size_t lipsync_print(const lipsync *state, char *buffer, size_t length);
// "LipSyncSkewMS %d\n" "LipSyncLastMS %d\n"; nothing before the first
// computation.
size_t lipsync_get_report(const lipsync *state, char *buffer, size_t length);
void lipsync_set_flag(lipsync *state, uint8_t value);

// --- clock-mapping tracker -----------------------------------------------------

struct lipsync_clock {
    rtp_context *rtp;
    media_clock *clock;
    uint32_t clock_rate;
    uint32_t stream_id;
    uint32_t updates;
    uint32_t consecutive_out_of_tolerance;
    uint64_t last_timestamp; // extended
    uint64_t factor;         // NTP units per timestamp tick
    uint64_t offset;         // local NTP minus scaled timestamp (mod 2^64)
    int64_t tolerance;       // NTP units
};

void lipsync_clock_init(lipsync_clock *tracker, rtp_context *rtp);
// Follows the mapping from a packet's extended timestamp to local time;
// 1 when the packet was out of tolerance, else 0.
int lipsync_clock_update(lipsync_clock *tracker, uint64_t timestamp, uint32_t clock_rate, uint32_t stream_id);
// {NTP now, RTP timestamp being played now, clock rate, stream id}; false
// before the first tracked packet.
bool lipsync_clock_get(const lipsync_clock *tracker, lipsync_timing *out);

// --- registry ----------------------------------------------------------------------

// Keys (0, 0) name no entry and are ignored.
void lipsync_publish(uint32_t key1, uint32_t key2, const lipsync_timing *record);
bool lipsync_lookup(uint32_t key1, uint32_t key2, lipsync_timing *out);
void lipsync_remove(uint32_t key1, uint32_t key2);
