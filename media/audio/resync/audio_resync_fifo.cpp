/*
 * Keeps an adaptive jitter buffer for one audio stream. Producer frames enter a wq_resampler, are
 * converted to the buffer's rate and queued in an audiofifo of 16-bit samples, and the consumer
 * pulls sized frames through the get functions. Each get learns a weighted histogram of fill
 * levels and periodically decides whether to lengthen or shorten the queue. It applies a stretch
 * or shrink step at a quiet moment, warns the producer when the queue runs low, updates an
 * RTP-to-NTP mapping and lip-sync error, and gathers report counters. Flags set by other callers
 * are exchanged at the next get, and the mapping has its own lock.
 */
#include "media/audio/resync/audio_resync_fifo.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/connection/audio_connection.h"
#include "media/audio/fifo/audiofifo.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/resampler/wq_resampler.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/histogram/histogram.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_clock/ntp_time.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {
// The environment's default clock (NULL environment: the global one).
media_clock *clock_of(media_environment *environment)
{
    media_environment_get(&environment);
    return environment->default_clock;
}

// This is the capacity passed to audiofifo_create; after the first 200 ms, the drain in get keeps
// fill at or under 1000 ms.
constexpr float kFifoSizeMs = 1100.0f;
constexpr float kNeverZeroFillMs = -600.0f;
// The histogram spans -300 to 1000 ms in 5 ms bins, 260 bins in all.
constexpr float kHistogramMinMs = -300.0f;
constexpr float kHistogramMaxMs = 1000.0f;
constexpr float kHistogramWidthMs = 5.0f;
// A fresh or reset buffer returns silence until it holds 80 ms, so playback starts with a cushion.
constexpr float kPrefillMs = 80.0f;
// If no real frame has arrived for 4 s, or there is no producer, the stream counts as idle.
constexpr uint32_t kStaleMs = 4000;
// The drain stops after 50 frames of 10 ms, so one get discards at most 500 ms.
constexpr int kMaxDrainFrames = 50;
// Lip-sync errors within plus or minus 15 ms trigger no lengthen.
constexpr float kLipsyncToleranceMs = 15.0f;

// One trace file for every resync FIFO of the process.
std::mutex g_trace_lock;
// Shared by every instance under g_trace_lock; it is opened lazily and stays open, and
// g_trace_last_ms gives the gap between any two trace lines.
FILE *g_trace = nullptr;
uint64_t g_trace_last_ms = 0;

// Guards mapping: get writes it, while the audiofifo owner callback and get_mapping read it.
class MappingLock {
public:
    explicit MappingLock(audio_resync_fifo *f) : m_lock(f->mapping_lock) { platform_mutex_lock(m_lock, nullptr); }
    ~MappingLock() { platform_mutex_unlock(m_lock); }
    MappingLock(const MappingLock &) = delete;
    MappingLock &operator=(const MappingLock &) = delete;

private:
    PlatformMutex *m_lock;
};

// Counts the notice in both the period and total stats, then sends it upstream through the
// resampler input. Any code other than the two named ones counts as a silence notice.
void notify_producer(audio_resync_fifo *f, uint32_t code)
{
    switch (code) {
    case RESYNC_NOTIFY_RUNNING_LOW: f->period.notify_low++; f->total.notify_low++; break;
    case RESYNC_NOTIFY_ABOUT_TO_RUN_DRY: f->period.notify_dry++; f->total.notify_dry++; break;
    default: f->period.notify_silence++; f->total.notify_silence++; break;
    }
    audio_input_request(wq_resampler_get_input(f->r), code);
}

// Sets min fields high and max fields low so the first sample replaces each one; for example, any
// fill under 2000 ms lowers fill_min.
void clear_period(audio_resync_report_stats &s)
{
    s = audio_resync_report_stats{};
    s.fill_min = 2000.0f;
    s.fill_max = 0.0f;
    s.lipsync_min = 2000.0f;
    s.lipsync_max = -2000.0f;
}

void set_reason(audio_resync_fifo *f, const char *reason)
{
    std::snprintf(f->reason, sizeof f->reason, "%s", reason);
}

// The producer connected: start the cycle again on the consumer's next get.
void producer_state(void *user, int connecting, int phase)
{
    auto *f = static_cast<audio_resync_fifo *>(user);
    // Only a completed connect sets the flag. get clears it atomically with exchange and resets,
    // so a connect that lands mid-get is handled on the next get.
    if (connecting != 0 && phase != 0)
        f->reset_requested = 1;
}

// Gives the fifo the last stored mapping; it returns false until a network frame has stored a
// nonzero clock rate.
bool owner_mapping(void *user, audiofifo_clock_mapping *out)
{
    auto *f = static_cast<audio_resync_fifo *>(user);
    MappingLock held(f);
    out->ntp = f->mapping.ntp_offset;
    out->rtp_timestamp = f->mapping.rtp_timestamp;
    out->rtp_clock_rate = f->mapping.rtp_clock_rate;
    return f->mapping.rtp_clock_rate != 0;
}

// The histogram weight shrinks as the stream ages, so early gets shape the histogram quickly and
// later ones refine it slowly. With 20 ms frames it is 20 * 0.05 * 0.05 = 0.05 in the first second
// and 20 * 0.001 * 0.05 = 0.001 after 10 s.
float learning_weight(const audio_resync_fifo *f)
{
    float k;
    if (f->elapsed_ms < 1000.0f)
        k = 0.05f;
    else if (f->elapsed_ms < 2000.0f)
        k = 0.01f;
    else if (f->elapsed_ms < 4000.0f)
        k = 0.005f;
    else if (f->elapsed_ms < 10000.0f)
        k = 0.002f;
    else
        k = 0.001f;
    return f->frame_ms * k * 0.05f;
}

// Silence at the buffer's rate, with energy and duration metadata filled in.
audioframe *silence(audio_resync_fifo *f, uint32_t type, uint32_t n)
{
    audioframe *s = audioframe_create_silence(f->context, type, static_cast<int32_t>(n), f->sample_rate);
    if (s != nullptr)
        audioframe_update_metadata(s, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    return s;
}

// Writes one line per get to stdout and to the shared file. The line holds the buffer, the ms
// since the last line from any buffer, the count, the fill and the gets since the last adjustment.
// Then come C when go, the pending action, F at risk, and 1 or -1 on an adjustment. Evaluations
// add the margin, step, left edge and two projected values.
void trace_line(audio_resync_fifo *f, float fill, bool go, bool risk, int adjusted, bool evaluated, float step)
{
    std::lock_guard<std::mutex> held(g_trace_lock);
    if (g_trace == nullptr) {
        // While the file is unopened, an open is tried only on every 64th get rather than on every
        // call.
        if (f->count % 64 == 0)
            g_trace = configfile_open_trace("resync_fifo_trace.txt");
        if (g_trace == nullptr)
            return;
    }
    char line[256];
    const uint64_t now = media_clock_get_ms(f->clock);
    int n = std::snprintf(line, sizeof line, "%p %2d %d ful %3d sa %4d ", static_cast<void *>(f),
                          static_cast<int>(now - g_trace_last_ms), static_cast<int>(f->count), static_cast<int>(fill),
                          static_cast<int>(f->since_adjust));
    g_trace_last_ms = now;
    auto append = [&](const char *format, ...) {
        // vsnprintf returns the would-be length, so n can run past the buffer; later appends then
        // stop here instead of writing beyond it.
        if (n < 0 || static_cast<size_t>(n) >= sizeof line)
            return;
        va_list args;
        va_start(args, format);
        n += std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
        va_end(args);
    };
    if (go)
        append("C");
    if (f->action != 0)
        append("%u", static_cast<unsigned>(f->action));
    if (risk)
        append("F");
    if (adjusted != 0)
        append("%d", adjusted);
    if (evaluated)
        append(" ff %d %d led=%d %d->%d ", static_cast<int>(f->margin_ms), static_cast<int>(step),
               static_cast<int>(f->left_edge_ms), static_cast<int>(f->margin_ms + step),
               static_cast<int>(f->margin_ms + 10 + 2 * step));
    std::printf("%s\n", line);
    std::fprintf(g_trace, "%s\n", line);
    std::fflush(g_trace);
}

// A count of zero restarts prefill, fade-in, the learning-weight schedule and evaluation timing on
// the next get.
void reset_counters(audio_resync_fifo *f)
{
    f->count = 0;
    f->elapsed_ms = 0.0f;
    f->last_eval_ms = 0.0f;
}
} // namespace

audio_resync_fifo *audio_resync_fifo_create(media_environment *environment, uint32_t sample_rate, const char *name)
{
    void *memory = wq_calloc(sizeof(audio_resync_fifo), "audio resync fifo");
    wq_media_assert(memory != nullptr, "f!=0");
    // Placement new on zeroed memory builds the members that have constructors, such as the atomic
    // flags; destroy runs the destructor before wq_free.
    auto *f = new (memory) audio_resync_fifo();
    f->environment = environment;
    f->context = audioframe_context_default();
    f->clock = clock_of(environment);
    // The resampler converts every producer frame to sample_rate; a rate of 0 makes it pass frames
    // through at their own rate.
    f->r = wq_resampler_create(environment, sample_rate, "resync");
    wq_media_assert(f->r != nullptr, "f->r!=0");
    f->fifo = audiofifo_create(environment, kFifoSizeMs, AS_S16, true);
    audiofifo_set_max_zero_ms(f->fifo, kNeverZeroFillMs);
    // Lets the fifo read the RTP-to-NTP mapping that get maintains.
    audiofifo_set_owner_callback(f->fifo, owner_mapping, f);
    f->fill_histogram = histogram_create(media_environment_get_default_block_allocator(), kHistogramMinMs, kHistogramMaxMs, kHistogramWidthMs);
    f->mapping_lock = platform_mutex_create();
    audio_input *ai = wq_resampler_get_input(f->r);
    wq_media_assert(ai != nullptr, "ai!=0");
    // Hooks producer connect events so that a new connection resets the buffer.
    ai->state = producer_state;
    ai->state_user = f;
    // Fixed wiring: the resampler output feeds the fifo, and destroy undoes it first.
    audio_connect(wq_resampler_get_output(f->r), audiofifo_get_input(f->fifo));
    // Starts by assuming 20 ms requests: 48000 / 50 = 960 samples.
    f->last_n = static_cast<int32_t>(sample_rate / 50);
    f->frame_ms = 20.0f;
    f->step_ms = 10.0f;
    f->was_quiet = 1;
    f->quiet_margin_db = 4.0f;
    f->margin_ms = 20.0f;
    f->energy_smoothed = -44.0f;
    f->avg_fill_ms = 80.0f;
    clear_period(f->period);
    clear_period(f->total);
    // Derives ms_per_sample and frame_ms from last_n and passes the rate to the resampler and the
    // fifo.
    audio_resync_fifo_set_sample_rate(f, sample_rate);
    f->last_get_time = f->last_report_time = media_clock_get_us(f->clock);
    wq_debugout("resync fifo create", sample_rate);
    (void)name;
    return f;
}

void audio_resync_fifo_destroy(audio_resync_fifo *f)
{
    if (f == nullptr)
        return;
    wq_debugout("test1");
    // Disconnects first, because the resampler's ends must be disconnected before it is destroyed.
    audio_disconnect(wq_resampler_get_output(f->r));
    wq_debugout("test2");
    wq_resampler_destroy(f->r);
    wq_debugout("test3");
    audiofifo_destroy(f->fifo);
    histogram_destroy(f->fill_histogram);
    platform_mutex_destroy(f->mapping_lock);
    f->~audio_resync_fifo();
    wq_free(f);
    wq_debugout("test5");
}

audio_input *audio_resync_fifo_get_resampler(audio_resync_fifo *f)
{
    return wq_resampler_get_input(f->r);
}

bool audio_resync_fifo_has_producer(audio_resync_fifo *f)
{
    // Set and cleared under the resampler output lock by connect/disconnect.
    audio_output *front = wq_resampler_get_output(f->r);
    platform_mutex_lock(front->lock, nullptr);
    const bool connected = wq_resampler_get_input(f->r)->connected_to != nullptr;
    platform_mutex_unlock(front->lock);
    return connected;
}

// Returns n samples of type. It returns silence while prefilling or when the fifo yields nothing.
// It returns NULL when the rate is 0, or under no_adjust when fill is at most 20 ms. no_adjust
// stops decisions and queue changes but not learning, and it passes the lip-sync error down in the
// frame instead.
audioframe *audio_resync_fifo_get(audio_resync_fifo *f, uint32_t type, uint32_t n, bool no_adjust)
{
    // 1. Bookkeeping of the call itself.
    f->samples_requested += n;
    f->samples_requested_total += n;
    // A producer connect since the last get resets everything, including count, so prefill starts
    // again.
    if (f->reset_requested.exchange(0) != 0) {
        audio_resync_fifo_reset(f);
        set_reason(f, "Con");
    }
    // Leaving no_adjust mode restarts the counters, so adjustment begins on a fresh schedule.
    if (f->last_no_adjust && !no_adjust)
        reset_counters(f);
    f->last_no_adjust = no_adjust ? 1 : 0;
    // Kept only for the report line.
    f->input_rate = wq_resampler_get_input_rate(f->r);
    if (f->sample_rate == 0)
        return nullptr;

    // 2-4. Fill, staleness, frame size.
    float fill = audiofifo_get_fill_ms(f->fifo);
    const uint32_t since = audiofifo_ms_since_real(f->fifo);
    const bool connected = audio_resync_fifo_has_producer(f);
    const bool idle = since > kStaleMs || !connected;
    // count != 0 makes this reset happen once per idle stretch; later idle gets find count at 0
    // and only return silence.
    if (idle && f->count != 0) {
        audiofifo_reset(f->fifo);
        reset_counters(f);
        f->resets++;
        set_reason(f, since > kStaleMs ? "Samp" : "NCon");
    }
    // frame_ms follows the requested size: 480 samples at 48000 Hz is 480 * (1000 / 48000) = 10
    // ms.
    if (static_cast<int32_t>(n) != f->last_n) {
        f->last_n = static_cast<int32_t>(n);
        f->frame_ms = f->ms_per_sample * static_cast<float>(n);
    }

    // 5. Pre-fill.
    if (idle || (f->count == 0 && fill < kPrefillMs)) {
        // In no_adjust mode the producer is also told that silence is being played.
        if (no_adjust)
            notify_producer(f, RESYNC_NOTIFY_SILENCE);
        f->period.prefill_silences++;
        f->total.prefill_silences++;
        // count stays 0 here, so each get keeps prefilling until fill reaches 80 ms.
        return silence(f, type, n);
    }

    // 6. Overfill drain.
    const float limit = f->elapsed_ms < 200.0f ? 100.0f : 1000.0f;
    for (int i = 0; i < kMaxDrainFrames && fill > limit; ++i) {
        audioframe *dropped = audiofifo_get_frame(f->fifo, AS_S16, f->sample_rate, f->sample_rate / 100);
        if (dropped == nullptr)
            break;
        f->period.dropped_samples += static_cast<uint32_t>(dropped->num_samples);
        audioframe_destroy(dropped);
        fill = audiofifo_get_fill_ms(f->fifo);
    }

    // 7. Fill and interval statistics.
    f->period.gets++;
    f->total.gets++;
    f->period.fill_sum += fill;
    f->period.fill_min = std::min(f->period.fill_min, fill);
    f->period.fill_max = std::max(f->period.fill_max, fill);
    const uint64_t now_us = media_clock_get_us(f->clock);
    // Wall-clock gap between gets, in ms.
    const float interval = static_cast<float>(now_us - f->last_get_time) * 0.001f;
    f->last_get_time = now_us;
    // During the first second the interval figures are reseeded on every get and avg_fill_ms is
    // held at 80, so the target comparison in the decision uses 80.
    if (f->elapsed_ms < 1000.0f) {
        f->interval_avg_ms = interval;
        f->interval_jitter_ms = 0.0f;
        f->interval_long_ms = 10.0f;
        f->avg_fill_ms = 80.0f;
    } else {
        // Jitter follows the absolute deviation from the running average with a 1% weight, and the
        // average itself moves with a 0.5% weight.
        f->interval_jitter_ms = 0.99f * f->interval_jitter_ms + 0.01f * std::fabs(f->interval_avg_ms - interval);
        f->interval_avg_ms = 0.995f * f->interval_avg_ms + 0.005f * interval;
        // The long-interval figure jumps to any longer gap and otherwise decays slowly.
        f->interval_long_ms =
            interval > f->interval_long_ms ? interval : 0.998f * f->interval_long_ms + 0.002f * interval;
    }

    // 8. Learning weight and evaluation interval.
    f->count++;
    f->elapsed_ms += f->frame_ms;
    const float w = learning_weight(f);
    // Decisions run every 500 ms of delivered audio. This relaxes to 1000 ms once 10 s have passed
    // with fill under 200 ms.
    const float eval_interval = f->elapsed_ms >= 10000.0f && fill < 200.0f ? 1000.0f : 500.0f;

    // 9. Late arrivals the producer reported.
    audiofifo_late_notification late[AUDIOFIFO_MAX_LATE_NOTIFICATIONS];
    // Each late notification taken from the fifo adds histogram points in steps of 10 at the
    // current weight.
    const uint32_t num_late = audiofifo_take_late_notifications(f->fifo, late, AUDIOFIFO_MAX_LATE_NOTIFICATIONS);
    for (uint32_t i = 0; i < num_late; ++i)
        for (uint32_t d = 0; d < late[i].b; d += 10)
            histogram_add(f->fill_histogram, static_cast<float>(d) - static_cast<float>(late[i].a), w);

    // 10-11. Thresholds and risk.
    f->low_threshold_ms = 25.0f;
    f->high_threshold_ms = 40.0f;
    // check_space sets late; exchange consumes it, so one late report affects exactly one get.
    const bool was_late = f->late.exchange(0) != 0;
    bool evaluate_now = false;
    if (was_late) {
        f->low_threshold_ms = 50.0f;
        evaluate_now = true;
    }
    // The time since the last add, capped at one frame, is added to fill when sampling the
    // histogram.
    const float x = std::min(static_cast<float>(audiofifo_ms_since_add(f->fifo)), f->frame_ms);
    // The margin is 10 ms once check_space has ever been called, otherwise one frame. With 20 ms
    // frames and no probe, a fill of 15 is at risk, and a fill of 30 is running low because 30 <
    // 20 + 20.
    f->margin_ms = f->space_probed.load() ? 10.0f : f->frame_ms;
    const bool risk = f->margin_ms >= fill;
    const bool running_low = f->margin_ms + f->frame_ms > fill;
    if (risk)
        f->low_threshold_ms += 10.0f;

    // 12-13. Learn the fill level; follow the signal level.
    if (audiofifo_has_real_frame(f->fifo))
        histogram_add(f->fill_histogram, x + fill, w);
    // Energy is smoothed 70/30 toward the oldest queued frame's level; the quiet test later
    // compares it with the noise floor.
    f->energy_smoothed = 0.7f * f->energy_smoothed + 0.3f * audiofifo_get_oldest_energy(f->fifo);
    const float nf = audiofifo_get_noise_floor(f->fifo);

    // 14-15. Decide.
    bool evaluated = false;
    if (evaluate_now || f->elapsed_ms - f->last_eval_ms > eval_interval) {
        evaluated = true;
        f->last_eval_ms = f->elapsed_ms;
        f->report_energy = f->energy_smoothed;
        f->report_noise_floor = nf;
        // The left edge e is the 1.5th centile of the learned fill; the 10th and 90th centiles
        // feed the report and the trace step.
        histogram_normalise(f->fill_histogram);
        const float e = histogram_centile(f->fill_histogram, 0.015f);
        f->left_edge_ms = e;
        f->centile_10_ms = histogram_centile(f->fill_histogram, 0.10f);
        f->centile_90_ms = histogram_centile(f->fill_histogram, 0.90f);
        // The checks run in order and the first match wins. With thresholds 25/40 and target 0, an
        // e of 20 lengthens, 30 does nothing and 45 shortens. A fill of 550 or more shortens fast
        // regardless, and 500 to 549 holds. target_ms matters only after set_target_ms, and it is
        // compared with avg_fill_ms from the report.
        if (fill >= 550.0f)
            f->action = RESYNC_ACTION_SHORTEN_FAST;
        else if (fill >= 500.0f)
            f->action = RESYNC_ACTION_NONE;
        else if (e < f->low_threshold_ms)
            f->action = RESYNC_ACTION_LENGTHEN;
        else if (f->target_ms > f->avg_fill_ms)
            f->action = RESYNC_ACTION_LENGTHEN;
        else if (e >= f->high_threshold_ms)
            f->action = RESYNC_ACTION_SHORTEN;
        else
            f->action = RESYNC_ACTION_NONE;
        // no_adjust still evaluates, so the centiles and counters stay current, but the action is
        // always none.
        if (no_adjust)
            f->action = RESYNC_ACTION_NONE;
        f->period.decisions_went++;
        if (f->action == RESYNC_ACTION_LENGTHEN)
            f->period.decisions_lengthen++;
        else if (f->action >= RESYNC_ACTION_SHORTEN)
            f->period.decisions_shorten++;
    }
    // This runs on gets without an evaluation too: a pending shorten is dropped once fill falls
    // below the low threshold.
    if (fill < f->low_threshold_ms && f->action == RESYNC_ACTION_SHORTEN)
        f->action = RESYNC_ACTION_NONE;

    // 16-17. Tell the producer how it stands.
    if (no_adjust && fill <= 20.0f) {
        notify_producer(f, RESYNC_NOTIFY_SILENCE);
        return nullptr;
    }
    // Risk takes priority, and at most one notice goes out per get.
    if (risk)
        notify_producer(f, RESYNC_NOTIFY_ABOUT_TO_RUN_DRY);
    else if (running_low)
        notify_producer(f, RESYNC_NOTIFY_RUNNING_LOW);
    // underrun_run counts consecutive gets that found less than one frame queued.
    if (fill < f->frame_ms) {
        f->underrun_run++;
        f->period.underrun_gets++;
        f->total.underrun_gets++;
    } else {
        f->underrun_run = 0;
    }

    // 18. The frame.
    audioframe *frame = audiofifo_get_frame(f->fifo, type, f->sample_rate, n);
    // When the fifo yields nothing, silence is returned and samples_delivered does not advance.
    if (frame == nullptr)
        return silence(f, type, n);
    f->samples_delivered += n;

    // 20. Clock mapping of decoded network audio.
    constexpr uint32_t kNetwork = AUDIOFRAME_METADATA_DECODED | AUDIOFRAME_METADATA_FROM_NETWORK;
    audioframe_metadata &m = frame->metadata;
    if ((m.flags & kNetwork) == kNetwork) {
        // The mapping is refreshed when the clock rate changes, and otherwise on every 51st
        // network frame, since mapping_count must exceed 50.
        f->mapping_count++;
        if (m.rtp_clock_rate != f->mapping.rtp_clock_rate || f->mapping_count > 50) {
            const uint64_t ntp_now = media_clock_get_ntp(f->clock);
            MappingLock held(f);
            // The stored NTP time is now minus the learned left edge (clamped at 0), converted to
            // NTP fraction units and paired with this frame's RTP timestamp.
            f->mapping.ntp_offset =
                ntp_now - static_cast<uint64_t>(ntp_fraction_from_ms(std::max(f->left_edge_ms, 0.0f)));
            f->mapping.rtp_timestamp = m.rtp_timestamp;
            f->mapping.rtp_clock_rate = m.rtp_clock_rate;
            f->mapping_count = 0;
        }
    }

    // 21. Lip sync.
    if ((m.flags & AUDIOFRAME_METADATA_NTP_TIME_SET) != 0 && (m.flags & AUDIOFRAME_METADATA_FROM_NETWORK) != 0 &&
        m.rtp_clock_rate != 0) {
        // Both values are 32.32 fixed-point NTP times, so dividing the signed difference by 2^32
        // gives seconds.
        const int64_t ntp_delta = static_cast<int64_t>(m.ntp_time - media_clock_get_ntp(f->clock));
        const double ntp_seconds = static_cast<double>(ntp_delta) / 4294967296.0;
        // The RTP difference is taken as signed 32-bit, so a timestamp wraparound still yields a
        // small count.
        const double rtp_seconds =
            static_cast<double>(static_cast<int32_t>(m.lipsync_rtp - m.rtp_timestamp)) / m.rtp_clock_rate;
        // Error in ms: NTP 0.1 s ahead with an RTP difference of 4000 at 48000 Hz (0.0833 s) gives
        // about 16.7, which is above the 15 ms tolerance.
        const float error = static_cast<float>((ntp_seconds - rtp_seconds) * 1000.0);
        f->lipsync_error_ms = error;
        // With no_adjust the error is handed to the frame's consumer instead of being acted on
        // here.
        if (no_adjust) {
            f->lipsync_adjust = static_cast<int64_t>(error);
        } else {
            // An error above +15 forces a lip-sync lengthen; an error between -15 and +15 cancels
            // a pending shorten.
            if (error > kLipsyncToleranceMs)
                f->action = RESYNC_ACTION_LENGTHEN_LIPSYNC;
            else if (error > -kLipsyncToleranceMs && f->action == RESYNC_ACTION_SHORTEN)
                f->action = RESYNC_ACTION_NONE;
            f->lipsync_adjust = 0;
            f->period.lipsync_min = std::min(f->period.lipsync_min, error);
            f->period.lipsync_max = std::max(f->period.lipsync_max, error);
        }
        f->period.lipsync_frames++;
        // The signed 64-bit adjustment is split into low and high 32-bit words.
        m.lipsync_pair[0] = static_cast<uint32_t>(f->lipsync_adjust);
        m.lipsync_pair[1] = static_cast<uint32_t>(static_cast<uint64_t>(f->lipsync_adjust) >> 32);
        m.flags |= AUDIOFRAME_METADATA_LIPSYNC_PAIR_SET;
    }

    // 22. Up-down test mode.
    if (f->updown_interval > 0) {
        if (f->count % f->updown_interval == 0) {
            const bool up = f->count % (2 * f->updown_interval) == 0;
            std::printf("updown test: adjust %s\n", up ? "up" : "down");
            f->updown_up = up ? 1 : 0;
            f->updown_down = up ? 0 : 1;
        }
        if (f->updown_up)
            f->action = RESYNC_ACTION_LENGTHEN;
        if (f->updown_down)
            f->action = RESYNC_ACTION_SHORTEN;
    }

    // 23. Prefer quiet moments for adjustments.
    const bool quiet = f->quiet_margin_db + nf > f->energy_smoothed;
    // An adjustment may go ahead when two consecutive gets were quiet and at least 31 gets have
    // passed since the last one. It also goes ahead at once on risk or a late flag, and on every
    // 8th of the first 50 gets.
    const bool go = (quiet && f->was_quiet && f->since_adjust >= 31) || risk || was_late ||
                    (f->count <= 50 && f->count % 8 == 0);
    f->was_quiet = quiet ? 1 : 0;
    f->since_adjust++;
    // While an action waits, the margin widens by 0.002 dB per ms of frame, 0.04 dB per 20 ms get,
    // so a louder passage eventually counts as quiet; with no action it drops back to 3.
    if (f->action == RESYNC_ACTION_NONE)
        f->quiet_margin_db = 3.0f;
    else
        f->quiet_margin_db += 0.002f * f->frame_ms;

    // 24. Adjust the queue at its oldest end.
    int adjusted = 0;
    // Relies on the action order: LENGTHEN through LENGTHEN_LIPSYNC stretch, and the later values
    // up to SHORTEN_FAST shrink.
    if (!no_adjust && go && f->action >= RESYNC_ACTION_LENGTHEN && f->action <= RESYNC_ACTION_SHORTEN_FAST) {
        if (f->action <= RESYNC_ACTION_LENGTHEN_LIPSYNC) {
            // The queue moves by step_ms at its oldest end. On success the histogram shifts by the
            // same amount, so the learned fill matches the new queue, and the action is consumed;
            // a failed attempt keeps the action for a later get.
            if (audiofifo_stretch(f->fifo, f->step_ms, true)) {
                histogram_shift_up(f->fill_histogram, f->step_ms);
                f->period.stretches++;
                f->total.stretches++;
                if (f->action == RESYNC_ACTION_LENGTHEN_LIPSYNC)
                    f->period.lipsync_stretches++;
                f->since_adjust = 0;
                f->action = RESYNC_ACTION_NONE;
                f->updown_up = 0;
                adjusted = 1;
            }
        } else if (audiofifo_shrink(f->fifo, f->step_ms, true)) {
            histogram_shift_down(f->fill_histogram, f->step_ms);
            f->period.shrinks++;
            f->total.shrinks++;
            f->since_adjust = 0;
            f->action = RESYNC_ACTION_NONE;
            f->updown_down = 0;
            adjusted = -1;
        }
    }

    // 25. Fade in after a reset.
    audioframe *out = audioframe_gain(frame, f->count < 20 ? static_cast<float>(f->count) * 0.05f : 1.0f);
    audioframe_destroy(frame);

    // 26. Trace.
    const float step = f->centile_90_ms > 300.0f ? 40.0f : (f->centile_90_ms > 150.0f ? 20.0f : 10.0f);
    trace_line(f, fill, go, risk, adjusted, evaluated, step);
    return out;
}

namespace {
// Requests sample_rate / divisor samples and asserts that the recomputed duration is exactly
// expected_ms. That holds when the rate divides evenly: 48000 / 100 = 480 samples is 10 ms.
audioframe *get_fixed(audio_resync_fifo *f, uint32_t type, bool no_adjust, uint32_t divisor, float expected_ms)
{
    audioframe *frame = audio_resync_fifo_get(f, type, f->sample_rate / divisor, no_adjust);
    if (frame == nullptr)
        return nullptr;
    // Durations carried through joins and splits may differ from the sample
    // count in the last bits; the count is what must be right.
    const float stored = frame->metadata.duration_ms;
    frame->metadata.flags &= ~AUDIOFRAME_METADATA_DURATION_SET;
    audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    if (stored != frame->metadata.duration_ms && stored != 0.0f)
        std::printf("Correcting frame duration %f->%f\n", stored, frame->metadata.duration_ms);
    wq_media_assert(frame->metadata.duration_ms == expected_ms, "(frame==0) || (frame->metadata.duration_ms==%.1ff)",
                      static_cast<double>(expected_ms));
    return frame;
}
} // namespace

audioframe *audio_resync_fifo_get_10ms(audio_resync_fifo *f, uint32_t type, bool no_adjust)
{
    return get_fixed(f, type, no_adjust, 100, 10.0f);
}

audioframe *audio_resync_fifo_get_20ms(audio_resync_fifo *f, uint32_t type, bool no_adjust)
{
    return get_fixed(f, type, no_adjust, 50, 20.0f);
}

audioframe *audio_resync_fifo_get_n(audio_resync_fifo *f, uint32_t type, uint32_t n, bool no_adjust)
{
    audioframe *frame = audio_resync_fifo_get(f, type, n, no_adjust);
    if (frame != nullptr)
        audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    return frame;
}

bool audio_resync_fifo_get_s16(audio_resync_fifo *f, int16_t *dest, uint32_t n, uint32_t channels, bool no_adjust)
{
    // dest must hold n * channels samples; the frame type follows the channel count.
    wq_media_assert(channels == 1 || channels == 2, "resync get s16 with %u channels", channels);
    audioframe *frame = audio_resync_fifo_get(f, channels == 1 ? AS_S16 : AS_S16_STEREO, n, no_adjust);
    if (frame == nullptr)
        return false;
    std::memcpy(dest, frame->samples, sizeof(int16_t) * n * channels);
    audioframe_destroy(frame);
    return true;
}

bool audio_resync_fifo_get_10ms_s16(audio_resync_fifo *f, int16_t *dest, uint32_t dest_len, bool no_adjust)
{
    // Mono 10 ms, with dest_len counted in samples: 160 at 16000 Hz.
    const uint32_t frame_size = f->sample_rate / 100;
    wq_media_assert(dest_len >= frame_size, "dest_len>=frame_size");
    return audio_resync_fifo_get_s16(f, dest, frame_size, 1, no_adjust);
}

void audio_resync_fifo_skip(audio_resync_fifo *f, float ms)
{
    f->skipped_ms += ms;
    // Drops whole 10 ms frames only: 25 ms drops 2 frames, though skipped_ms records all 25.
    for (int i = 0; i < static_cast<int>(ms / 10.0f); ++i)
        audioframe_destroy(audiofifo_get_frame(f->fifo, AS_S16, f->sample_rate, f->sample_rate / 100));
}

// Returns true when there is no producer, during the first 100 ms, or when at least ms is queued.
// Otherwise it warns the producer and sets late, so the next get evaluates at once with a raised
// low threshold. Any call also narrows the risk margin to 10 ms.
bool audio_resync_fifo_check_space(audio_resync_fifo *f, float ms)
{
    f->space_probed = 1;
    if (!audio_resync_fifo_has_producer(f) || f->elapsed_ms < 100.0f || audiofifo_get_fill_ms(f->fifo) >= ms)
        return true;
    notify_producer(f, RESYNC_NOTIFY_ABOUT_TO_RUN_DRY);
    f->late = 1;
    return false;
}

// A rate of 0 gives ms_per_sample 0 and makes get return NULL, and the resampler then passes
// frames through.
void audio_resync_fifo_set_sample_rate(audio_resync_fifo *f, uint32_t rate)
{
    f->sample_rate = rate;
    f->ms_per_sample = rate != 0 ? 1000.0f / static_cast<float>(rate) : 0.0f;
    f->frame_ms = static_cast<float>(f->last_n) * f->ms_per_sample;
    wq_resampler_set_output_rate(f->r, rate);
    audiofifo_set_announced_rate(f->fifo, rate);
}

// Adopts the producer's last frame rate when it differs, which also resets the buffer.
void audio_resync_fifo_follow_input_rate(audio_resync_fifo *f)
{
    const uint32_t input = wq_resampler_get_input_rate(f->r);
    if (input == f->sample_rate)
        return;
    audio_resync_fifo_set_sample_rate(f, input);
    audio_resync_fifo_reset(f);
    set_reason(f, "SR");
}

// Clears the learned state and the period stats but keeps the totals and the stored mapping; count
// 0 makes the next get prefill.
void audio_resync_fifo_reset(audio_resync_fifo *f)
{
    audiofifo_reset(f->fifo);
    histogram_clear(f->fill_histogram);
    clear_period(f->period);
    f->target_ms = 0.0f;
    f->underrun_run = 0;
    f->quiet_margin_db = 4.0f;
    f->margin_ms = 20.0f;
    f->energy_smoothed = -44.0f;
    f->mapping_count = 0;
    f->since_adjust = 0;
    reset_counters(f);
    f->action = RESYNC_ACTION_NONE;
    f->was_quiet = 1;
    f->resets++;
    f->last_get_time = f->last_report_time = media_clock_get_us(f->clock);
}

void audio_resync_fifo_set_target_ms(audio_resync_fifo *f, float ms)
{
    f->target_ms = ms;
}

void audio_resync_fifo_set_limiter(audio_resync_fifo *f, bool enabled, float limit)
{
    audiofifo_set_limiter(f->fifo, enabled, limit);
}

void audio_resync_fifo_set_updown_interval(audio_resync_fifo *f, uint32_t interval)
{
    f->updown_interval = interval;
}

float audio_resync_fifo_get_fill_ms(audio_resync_fifo *f)
{
    return audiofifo_get_fill_ms(f->fifo);
}

float audio_resync_fifo_get_energy(audio_resync_fifo *f)
{
    return audiofifo_get_oldest_energy(f->fifo);
}

float audio_resync_fifo_get_noise_floor(audio_resync_fifo *f)
{
    return audiofifo_get_noise_floor(f->fifo);
}

float audio_resync_fifo_get_loss(audio_resync_fifo *f)
{
    return audiofifo_get_loss(f->fifo);
}

uint32_t audio_resync_fifo_get_sample_type(audio_resync_fifo *f)
{
    return audiofifo_get_sample_type(f->fifo);
}

uint32_t audio_resync_fifo_get_rate(audio_resync_fifo *f)
{
    return f->sample_rate;
}

// Copied under the lock so that all fields come from one update.
bool audio_resync_fifo_get_mapping(audio_resync_fifo *f, audio_resync_mapping *mapping)
{
    MappingLock held(f);
    *mapping = f->mapping;
    return f->mapping.rtp_clock_rate != 0;
}

void audio_resync_fifo_reset_report(audio_resync_fifo *f, bool also_fifo)
{
    clear_period(f->period);
    f->samples_requested = 0;
    f->samples_delivered = 0;
    f->last_report_time = media_clock_get_us(f->clock);
    if (also_fifo)
        audiofifo_clear_statistics(f->fifo);
}

// Formats the period report into buffer, returns its length and starts a new period. used never
// passes size - 1, so truncated output stays terminated.
size_t audio_resync_fifo_report(audio_resync_fifo *f, char *buffer, size_t size)
{
    if (size == 0)
        return 0;
    const audio_resync_report_stats &p = f->period;
    // avg_fill_ms, which the target comparison in get uses, is refreshed only from periods with
    // more than 50 gets.
    if (p.gets > 50) {
        f->avg_fill_ms = static_cast<float>(p.fill_sum / p.gets);
        f->last_fill_min = p.fill_min;
        f->last_fill_max = p.fill_max;
    }
    const audiofifo_statistics fs = audiofifo_get_statistics(f->fifo);
    const uint64_t now_us = media_clock_get_us(f->clock);
    const double seconds = static_cast<double>(now_us - f->last_report_time) / 1e6;
    // Per-second rate over the period: 480000 samples delivered over 10 s prints 48000.
    const auto per_second = [seconds](uint64_t samples) {
        return seconds > 0.0 ? static_cast<int>(static_cast<double>(samples) / seconds) : 0;
    };
    size_t used = 0;
    auto append = [&](const char *format, ...) {
        if (used >= size)
            return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer + used, size - used, format, args);
        va_end(args);
        if (n > 0)
            used = std::min(size - 1, used + static_cast<size_t>(n));
    };
    append("RFifo B=%d v %.1f f %.1f SR %u->%u tsa %d c %u rst %u %s ", f->last_no_adjust ? 1 : 0,
           -f->report_energy, -f->report_noise_floor, f->input_rate, f->sample_rate,
           static_cast<int>(audiofifo_ms_since_add(f->fifo)), f->count, f->resets, f->reason);
    append("H %d->%d->%d m/a/m %d->%d->%d th %d->%d->%d C %.3f (%u %u %u %u %u/%u/%u/%u) ",
           static_cast<int>(f->left_edge_ms), static_cast<int>(f->centile_10_ms), static_cast<int>(f->centile_90_ms),
           static_cast<int>(f->last_fill_min), static_cast<int>(f->avg_fill_ms), static_cast<int>(f->last_fill_max),
           static_cast<int>(f->low_threshold_ms), static_cast<int>(f->target_ms), static_cast<int>(f->high_threshold_ms),
           static_cast<double>(audiofifo_get_loss(f->fifo)), fs.frames_added, fs.concealment_added, fs.concealment_faded,
           fs.zero_fill_frames, fs.gaps_51_100, fs.gaps_101_200, fs.gaps_201_500, fs.gaps_over_500);
    append("Gd %.1f jt %.1f lng %.1f ", f->interval_avg_ms, f->interval_jitter_ms, f->interval_long_ms);
    append("up %u/%u dn %d/%u fl %u/%u efl %u/%u uf %u/%u uls %u/%u lw %u/%u aj %d ", p.stretches, f->total.stretches,
           static_cast<int>(p.shrinks), f->total.shrinks, p.notify_low, f->total.notify_low, p.notify_dry,
           f->total.notify_dry, p.underrun_gets, f->total.underrun_gets, p.notify_silence, f->total.notify_silence,
           p.prefill_silences, f->total.prefill_silences, static_cast<int>(f->lipsync_adjust));
    if (p.decisions_lengthen != 0)
        append("wu %d ", static_cast<int>(p.decisions_lengthen));
    if (p.decisions_shorten != 0)
        append("wd %d ", static_cast<int>(p.decisions_shorten));
    if (fs.frames_refused != 0)
        append("SOV %u ", fs.frames_refused);
    if (p.underrun_gets != 0)
        append("SUN %u ", p.underrun_gets);
    if (fs.samples_missed != 0)
        append("SMD %u ", fs.samples_missed);
    if (fs.joins != 0)
        append("MG %u ", fs.joins);
    append("LS %3d %u ", static_cast<int>(f->lipsync_error_ms), p.lipsync_frames);
    append("E %d->%d ", p.lipsync_frames != 0 ? static_cast<int>(p.lipsync_min) : 0,
           p.lipsync_frames != 0 ? static_cast<int>(p.lipsync_max) : 0);
    append("r %d or %d ", per_second(f->samples_delivered), per_second(f->samples_requested));
    // This reset makes each report cover only the time since the previous one.
    audio_resync_fifo_reset_report(f, false);
    return used;
}
