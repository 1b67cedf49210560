/*
 * Holds four (NTP, RTP) pairs per sender: the sender pair and the local playout pair for audio,
 * and the same two for video. Each update turns each stream's two pairs into a delay from sender
 * time to playout time. The larger of the two delays becomes the target, and each output record
 * maps that stream's sender RTP timestamp to its sender NTP time plus the target delay. The
 * process-wide video delay skew is added to the video delay when it is positive, or to the audio
 * delay when it is negative. Ages, tags and counters decide when the inputs are too stale,
 * restarted or too wild to use; clock rate 0 in an output means no adjustment.
 */
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/media_common/configfile/configfile.h"
#include "media/media_common/lipsync/timing.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Set far above kMaxAge, so a pair that was initialised or reset blocks any computation until it
// is stored again.
constexpr int32_t kAgedOut = 1000;
constexpr int32_t kMaxAge = 4;
constexpr uint32_t kMaxOutOfLimit = 8;
constexpr double kMaxRtpTermSeconds = 30.0;

std::atomic<bool> g_enabled{true};
std::atomic<float> g_video_delay_skew_ms{20.0f};

void store(lipsync_pair *pair, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag)
{
    // A report that repeats the same NTP time or the same RTP timestamp does not restart the age,
    // so the pair keeps ageing.
    if (pair->ntp_time != ntp && pair->rtp_timestamp != rtp)
        pair->age = 0;
    pair->ntp_time = ntp;
    pair->rtp_timestamp = rtp;
    pair->clock_rate = rate;
    pair->tag = tag;
}

// Seconds from sender time to playout time of one stream.
double delay_of(const lipsync_pair &sender, const lipsync_pair &playout)
{
    // Converts the NTP difference, in units of 2^-32 s, to seconds, and then subtracts the media
    // time elapsed between the two pairs. For example, a playout 2.5 s after the sender time and
    // 90000 ticks later at 90000 Hz gives a delay of 1.5 s.
    double ntp_term = double(int64_t(playout.ntp_time - sender.ntp_time)) / 4294967296.0;
    double rtp_term = 0.0;
    if (sender.clock_rate != 0) {
        rtp_term = double(int32_t(playout.rtp_timestamp - sender.rtp_timestamp)) / sender.clock_rate;
        // An RTP term of more than 30 s is treated as 0, and the int32_t cast keeps timestamp
        // wraparound small.
        if (std::fabs(rtp_term) > kMaxRtpTermSeconds)
            rtp_term = 0.0;
    }
    return ntp_term - rtp_term;
}

// Copies the pair's RTP timestamp and rate; the record's extra word is left as it was.
void output_from(lipsync_timing *out, const lipsync_pair &pair, uint64_t ntp)
{
    lipsync_timing_set_ntp(out, ntp);
    out->rtp_timestamp = pair.rtp_timestamp;
    out->clock_rate = pair.clock_rate;
}

} // namespace

bool ls_link_v2a_from_bytes(const void *data, size_t length, ls_link_v2a_t *out)
{
    // Requires exactly 48 bytes; the bytes are copied as they are, in native byte order.
    if (!data || length != sizeof(ls_link_v2a_t))
        return false;
    std::memcpy(out, data, sizeof *out);
    return true;
}

void lipsync_set_enabled(bool enabled) { g_enabled = enabled; }
bool lipsync_enabled() { return g_enabled; }
void lipsync_set_video_delay_skew(float ms) { g_video_delay_skew_ms = ms; }
float lipsync_video_delay_skew() { return g_video_delay_skew_ms; }

void lipsync_init(lipsync *state, rtp_context *rtp, const char *name)
{
    std::memset(state, 0, sizeof *state);
    state->rtp = rtp ? rtp : rtp_get_default_context();
    state->clock = rtp_context_get_clock(state->rtp);
    // Names longer than 63 characters are truncated.
    std::snprintf(state->name, sizeof state->name, "%s", name ? name : "");
    state->skew_limit_ms = 1000.0f;
    state->audio_sender.age = state->audio_playout.age = kAgedOut;
    state->video_sender.age = state->video_playout.age = kAgedOut;
}

// Clears only the results; the pairs and the tags are kept.
void lipsync_clear(lipsync *state)
{
    state->last_skew_ms = 0.0f;
    state->computations = 0;
    state->last_computation_ms = 0;
    state->consecutive_out_of_limit = 0;
    state->good_results = 0;
}

void lipsync_set_audio_sender(lipsync *s, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag)
{
    store(&s->audio_sender, ntp, rtp, rate, tag);
}
void lipsync_set_audio_playout(lipsync *s, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag)
{
    store(&s->audio_playout, ntp, rtp, rate, tag);
}
void lipsync_set_video_sender(lipsync *s, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag)
{
    store(&s->video_sender, ntp, rtp, rate, tag);
}
void lipsync_set_video_playout(lipsync *s, uint64_t ntp, uint32_t rtp, uint32_t rate, uint64_t tag)
{
    store(&s->video_playout, ntp, rtp, rate, tag);
}

void lipsync_update(lipsync *s, lipsync_timing *video_out, lipsync_timing *audio_out)
{
    unsigned char disabled_by_key = 0;
    configfile_get_bool("lipsync_disable", &disabled_by_key);
    // The tags are followed before the enable check, so a restart seen while syncing is disabled
    // still ages out the pairs of that stream.
    if (s->audio_playout.tag != s->last_audio_playout_tag) {
        s->last_audio_playout_tag = s->audio_playout.tag;
        s->audio_sender.age = s->audio_playout.age = kAgedOut;
        lipsync_clear(s);
    }
    if (s->video_playout.tag != s->last_video_playout_tag) {
        s->last_video_playout_tag = s->video_playout.tag;
        s->video_sender.age = s->video_playout.age = kAgedOut;
        lipsync_clear(s);
    }
    if (!g_enabled || disabled_by_key) {
        s->audio_sender.age = s->audio_playout.age = kAgedOut;
        s->video_sender.age = s->video_playout.age = kAgedOut;
        video_out->clock_rate = 0;
        audio_out->clock_rate = 0;
        lipsync_clear(s);
        return;
    }
    // If any pair is stale, the outputs are disabled but the result counters are left unchanged.
    if (s->audio_sender.age > kMaxAge || s->audio_playout.age > kMaxAge || s->video_sender.age > kMaxAge ||
        s->video_playout.age > kMaxAge) {
        video_out->clock_rate = 0;
        audio_out->clock_rate = 0;
        return;
    }
    s->last_computation_ms = media_clock_get_ms(s->clock);
    s->computations++;
    // The sender pair ages twice as fast: sender reports come seldom, and a
    // stale one must stop the adjustment first.
    s->audio_sender.age += 2;
    // With kMaxAge 4, an audio sender pair serves three computations (at ages 0, 2 and 4), while
    // the audio playout and video sender pairs serve five.
    s->audio_playout.age += 1;
    s->video_sender.age += 1;

    double a = delay_of(s->audio_sender, s->audio_playout);
    double v = delay_of(s->video_sender, s->video_playout);
    // The skew is positive, in milliseconds, when audio has the larger delay.
    float skew = float((a - v) * 1000.0);
    s->last_skew_ms = skew;

    if (std::fabs(skew) > s->skew_limit_ms) {
        s->consecutive_out_of_limit++;
        if (s->consecutive_out_of_limit <= kMaxOutOfLimit && s->good_results > 0) {
            // Keep the last good adjustment for a few wild results.
            video_out->clock_rate = s->video_playout.clock_rate;
            audio_out->clock_rate = s->audio_playout.clock_rate;
        } else {
            video_out->clock_rate = 0;
            audio_out->clock_rate = 0;
        }
        return;
    }
    s->good_results++;
    s->consecutive_out_of_limit = 0;
    // For example, a = 0.120 and v = 0.080 with a setting of 20 give d = 120 ms, video 140 ms and
    // audio 120 ms; a setting of -20 gives video 120 ms and audio 140 ms.
    double d_ms = (a > v ? a : v) * 1000.0;
    float setting = g_video_delay_skew_ms;
    double video_ms = d_ms + (setting > 0 ? setting : 0);
    double audio_ms = d_ms - (setting < 0 ? setting : 0);
    output_from(video_out, s->video_sender,
                s->video_sender.ntp_time + uint64_t(media_clock_ms_to_ntp(s->clock, video_ms)));
    output_from(audio_out, s->audio_sender,
                s->audio_sender.ntp_time + uint64_t(media_clock_ms_to_ntp(s->clock, audio_ms)));
}

size_t lipsync_print(const lipsync *s, char *buffer, size_t length)
{
    if (s->computations == 0 || length == 0)
        return 0;
    int since = int(media_clock_get_ms(s->clock) - s->last_computation_ms);
    int n = std::snprintf(buffer, length, "LS: Skew %d ms (%d,%u)\n", int(s->last_skew_ms), since,
                          s->consecutive_out_of_limit);
    // snprintf returns the length it would have written, so a truncated result is reported as
    // length - 1 characters.
    return n < 0 ? 0 : (size_t(n) < length ? size_t(n) : length - 1);
}

size_t lipsync_get_report(const lipsync *s, char *buffer, size_t length)
{
    if (s->computations == 0 || length == 0)
        return 0;
    int since = int(media_clock_get_ms(s->clock) - s->last_computation_ms);
    int n = std::snprintf(buffer, length, "LipSyncSkewMS %d\nLipSyncLastMS %d\n", int(s->last_skew_ms), since);
    return n < 0 ? 0 : (size_t(n) < length ? size_t(n) : length - 1);
}

void lipsync_set_flag(lipsync *state, uint8_t value)
{
    state->flag = value;
}
