/*
 * Re-times decoded video surfaces against the caller's time base (90 kHz sample times). add queues
 * a reference and learns the frame interval from successive sample times. It resets the queue on
 * an SSRC change or a time jump. get_due maps the time base through offset to decide which queued
 * surfaces are due, keeps the last of them as current, and returns a new reference to it. Each get
 * also measures buffer depth and lip-sync error and feeds the jitter buffer, whose repeated
 * decisions move offset in 15 ms steps or re-anchor it on the next add. Surfaces dropped under the
 * lock are destroyed only after it is released.
 */
#include "media/video/retiming_fifo/surface_retiming_fifo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/graph_points/graph_points.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/connection/video_trace.h"
#include "media/video/retiming_fifo/jitter_buffer.h"
#include "media/video/videosurface/videosurface.h"

namespace {

constexpr int64_t kMaxForwardJump = 360000;      // 4 s of sample time between two surfaces
constexpr int64_t kMaxLearntInterval = 17999;    // longer gaps say nothing about the frame rate
constexpr int kIntervalWindow = 32;              // adds per smallest-interval window
constexpr int kIrregularAfterAdds = 30;
constexpr int kIrregularSlack = 10;              // ticks an interval may miss the grid by
constexpr uint32_t kOverflowResetCount = 128;
constexpr int64_t kAnchorAhead = 6006;           // first picture shown two frames after its arrival
constexpr int64_t kFirstEvaluation = 3003;
constexpr uint64_t kStaleCurrent = 45000;        // 0.5 s without input drops the last picture
constexpr int64_t kMaxDepth = 180000;            // 2 s either way means the anchor is wrong
constexpr int64_t kDelayStep = 1350;             // 15 ms
constexpr int kZeroDelayCatchUpRuns = 5;
constexpr uint32_t kGraphMode = 19;
constexpr int kGraphPeriodS = 20;
// The range starts inverted so that the first measurement sets both ends.
constexpr float kErrorRangeMin = 2000.0f;
constexpr float kErrorRangeMax = -2000.0f;

} // namespace

struct surface_retiming_fifo {
    media_environment *environment;
    media_block_allocator *allocator;
    media_clock *clock;
    int32_t num_surf;
    videosurface *surf[RETIMING_FIFO_MAX_SURF];
    // This is the surface last handed out, holding one reference. get_due keeps returning it while
    // nothing new is due.
    videosurface *current;
    uint32_t marker;
    // A sample time of time_base + offset is due now. Raising offset makes pictures due earlier
    // and lowers the buffer depth.
    int64_t offset;
    uint64_t last_sample_time;
    uint64_t last_add_time;
    uint32_t overflow_count;
    uint32_t last_ssrc;
    int32_t zero_delay_runs;
    std::mutex lock;
    uint32_t surfaces_added;
    int32_t adds_since_reset;
    int32_t gets_since_reset;
    uint64_t time_base;
    // A pending adjustment waits until get_due has supplied a time base.
    uint8_t time_base_known;
    uint64_t last_evaluation;
    uint64_t handed_sample_time;
    int64_t pending_adjustment;
    uint8_t adjustment_pending;
    uint64_t previous_handed_sample_time;
    int64_t lipsync_adjustment;
    uint8_t new_since_get;
    uint8_t fed;
    uint8_t timing_reset_pending;
    uint8_t irregular;
    uint8_t irregular_pending;
    int32_t buffer_depth;
    float lipsync_error_last, lipsync_error_min, lipsync_error_max;
    int32_t frame_period;
    int32_t average_interval;
    int32_t smallest_in_use;
    int32_t smallest_in_window;
    int32_t due_threshold;
    int32_t resets;
    video_jitter_buffer jb;
    video_trace_subscription trace;
    char name[32];
};

namespace {

// The first assert tells a destroyed FIFO apart from memory that was never one.
void check(const surface_retiming_fifo *f)
{
    wq_media_assert(f->marker != RETIMING_FIFO_MARKER_DEAD, "f->marker!=RETIMING_FIFO_MARKER_DEAD");
    wq_media_assert(f->marker == RETIMING_FIFO_MARKER_VALUE, "f->marker==RETIMING_FIFO_MARKER_VALUE");
}

// Surfaces to release once the lock is left.
struct release_list {
    videosurface *s[RETIMING_FIFO_MAX_SURF + 2];
    int n = 0;
    void add(videosurface *v)
    {
        if (v != nullptr)
            s[n++] = v;
    }
    ~release_list()
    {
        for (int i = 0; i < n; i++)
            videosurface_destroy(s[i]);
    }
};

// Moves every queued reference into gone; current is kept. Learning restarts from one second as
// the smallest interval and 3000 as the average, while frame_period and due_threshold keep their
// values until an interval is learnt again. With timing set, the next get_due re-anchors.
void reset(surface_retiming_fifo *f, bool timing, const char *reason, release_list *gone)
{
    video_trace_printf(&f->trace, "%s surf_retiming_fifo reset [%s]", f->name, reason);
    wq_debugout("surf_retiming_fifo reset", static_cast<uint32_t>(timing));
    for (int i = 0; i < f->num_surf; i++)
        gone->add(f->surf[i]);
    f->num_surf = 0;
    f->fed = 0;
    f->gets_since_reset = 0;
    f->adds_since_reset = 0;
    f->irregular = 0;
    f->irregular_pending = 0;
    f->smallest_in_use = 90000;
    f->smallest_in_window = 90000;
    f->average_interval = 3000;
    // A reset without re-timing keeps an anchor still to be made: dropping
    // the pending flag here would leave the offset at whatever it was.
    if (timing)
        f->timing_reset_pending = 1;
    f->overflow_count = 0;
    f->resets++;
}

// The first interval is taken as is, and up to 7 prior adds use a 1/8 weight. Restamped times then
// move slowly and evenly (1/32, or 1/256 from 64 adds). Each division adds half the divisor to
// round. Example: average 3000, interval 1500, 5 prior gives (21000+1500+3)/8 = 2812.
int32_t next_average(int32_t a, int32_t diff, int prior, bool restamped)
{
    if (prior == 1)
        return diff;
    if (prior <= 7)
        return (7 * a + diff + 3) / 8;
    if (restamped) {
        if (prior >= 64)
            return (255 * a + diff + 128) / 256;
        return (31 * a + diff + 16) / 32;
    }
    // Shorter intervals pull faster: a late picture must not stretch the
    // estimate as much as an early one shrinks it.
    if (prior >= 64)
        return diff < a ? (127 * a + diff + 64) / 128 : (255 * a + diff + 128) / 256;
    return diff < a ? (7 * a + diff + 3) / 8 : (31 * a + diff + 16) / 32;
}

// Tracks the smallest interval per window of 32 adds and promotes it at each window end, so the
// value in use can grow again once shorter gaps stop. A miss sets irregular at once, and the
// pending copy carries it over the window end. A whole window without misses is needed to clear
// it.
void learn_interval(surface_retiming_fifo *f, int32_t diff, bool restamped)
{
    int prior = f->adds_since_reset;
    if (diff < f->smallest_in_use)
        f->smallest_in_use = diff;
    if (diff < f->smallest_in_window)
        f->smallest_in_window = diff;
    uint8_t was_irregular = f->irregular;
    if (prior > 0 && prior % kIntervalWindow == 0) {
        f->smallest_in_use = f->smallest_in_window;
        f->smallest_in_window = 90000;
        f->irregular = f->irregular_pending;
        f->irregular_pending = 0;
    }
    // Only the remainder above a multiple is checked. Example: with smallest 3003, 6006 gives 0
    // (regular) and 4500 gives 1497 (irregular).
    if (prior > kIrregularAfterAdds && diff % f->smallest_in_use > kIrregularSlack) {
        f->irregular = 1;
        f->irregular_pending = 1;
    }
    f->average_interval = next_average(f->average_interval, diff, prior, restamped);
    if (was_irregular != f->irregular)
        video_trace_printf(&f->trace,
                           "%s surf_retiming_fifo irregular switch %d->%d avg/smallest/cur diff %d/%d/%d add count %d "
                           "timestamps replaced %d",
                           f->name, was_irregular, f->irregular, f->average_interval, f->smallest_in_use, diff, prior,
                           restamped ? 1 : 0);
    // Example: with average 3000, a regular stream gets a 750-tick early allowance and an
    // irregular one gets 2000.
    if (f->irregular) {
        f->frame_period = f->average_interval;
        f->due_threshold = 2 * f->average_interval / 3;
    } else {
        f->frame_period = f->smallest_in_use;
        f->due_threshold = f->average_interval / 4;
    }
}

// Returns how many queued surfaces to consume. In normal mode it counts from the oldest while
// sample times are due. Only the oldest gets the due_threshold allowance. The queue's sample times
// never decrease because add resets on a backward step, so stopping at the first surface that is
// not due is enough.
int take_count(surface_retiming_fifo *f, uint64_t time_base, bool zero_delay)
{
    int n = f->num_surf;
    if (zero_delay) {
        if (n < 2)
            f->zero_delay_runs = 0;
        else
            f->zero_delay_runs++;
        // With four or more waiting, all but one are taken. With two or three, every fifth run
        // with a backlog takes two.
        if (n >= 4)
            return n - 1;
        // With two or three waiting, one extra is taken now and then so a
        // backlog cannot last.
        if (f->zero_delay_runs >= kZeroDelayCatchUpRuns) {
            f->zero_delay_runs = 0;
            return n < 2 ? n : 2;
        }
        return n < 1 ? n : 1;
    }
    // Example: time base 1000000 and offset 50000 make 1050000 due; a first surface at 1050600
    // passes with an allowance of 750.
    int64_t due = static_cast<int64_t>(time_base) + f->offset;
    int taken = 0;
    for (int i = 0; i < n; i++) {
        int64_t t = static_cast<int64_t>(f->surf[i]->metadata.rtp_timestamp);
        int64_t allowance = i == 0 ? f->due_threshold : 0;
        if (t > due + allowance)
            break;
        taken++;
    }
    return taken;
}

// The NTP difference is in units of 2^-32 s and the link difference in 90 kHz ticks; both are
// turned into seconds and their difference into milliseconds. The min/max range is updated in both
// modes.
void measure_lipsync(surface_retiming_fifo *f, videosurface *s, bool zero_delay)
{
    const videosurface_metadata &m = s->metadata;
    int64_t ntp_delta = static_cast<int64_t>(m.ntp_time - media_clock_get_ntp(f->clock));
    int64_t link_delta = static_cast<int64_t>(m.lipsync_link_time - m.rtp_timestamp);
    double error = 1000.0 * (static_cast<double>(ntp_delta) / 4294967296.0 - static_cast<double>(link_delta) / 90000.0);
    float e = static_cast<float>(error);
    graph_add_point("vrf lipsync error", f, e, kGraphMode, kGraphPeriodS);
    if (e < f->lipsync_error_min)
        f->lipsync_error_min = e;
    if (e > f->lipsync_error_max)
        f->lipsync_error_max = e;
    if (zero_delay) {
        // Nothing waits in zero-delay mode, so the error travels on to the
        // audio side as an adjustment instead.
        f->lipsync_error_last = 0;
        f->lipsync_adjustment = media_clock_ms_to_ntp(f->clock, error);
    } else {
        f->lipsync_error_last = e;
        f->lipsync_adjustment = 0;
    }
}

// Acts only when the same action was decided more than once in a row, so a single decision moves
// nothing. A reset does not move offset here: it stores a target that the next add turns into a
// new anchor. The action is cleared on every call, so each decision is applied at most once.
void run_jitter_action(surface_retiming_fifo *f)
{
    video_jitter_buffer *jb = &f->jb;
    if (jb->action != VIDEO_JITTER_BUFFER_NONE && jb->consecutive > 1) {
        float depth_ms = static_cast<float>(f->buffer_depth) / 90.0f;
        float step_ms = static_cast<float>(kDelayStep) / 90.0f;
        switch (jb->action) {
        case VIDEO_JITTER_BUFFER_RESET:
            video_trace_printf(&f->trace, "%s surf_retiming_fifo reset JB; size %f", f->name, jb->target_ms);
            f->pending_adjustment = static_cast<int64_t>(jb->target_ms * 90.0f);
            f->adjustment_pending = 1;
            break;
        case VIDEO_JITTER_BUFFER_REDUCE:
            video_trace_printf(&f->trace, "%s surf_retiming_fifo JB reduce; %4.1f->%4.1f", f->name, depth_ms,
                               depth_ms - step_ms);
            // A larger offset makes pictures due 1350 ticks sooner, which shrinks the depth by 15
            // ms.
            f->offset += kDelayStep;
            break;
        case VIDEO_JITTER_BUFFER_INCREASE:
            video_trace_printf(&f->trace, "%s surf_retiming_fifo JB increase; %4.1f->%4.1f", f->name, depth_ms,
                               depth_ms + step_ms);
            f->offset -= kDelayStep;
            break;
        default:
            break;
        }
    }
    jb->action = VIDEO_JITTER_BUFFER_NONE;
}

} // namespace

// Takes the allocator and clock from the environment, which must have an allocator. Timing starts
// pending so the first get_due with queued surfaces anchors the offset. A null name becomes empty.
surface_retiming_fifo *surface_retiming_fifo_create(media_environment *environment, const char *name)
{
    wq_media_assert(environment != nullptr && environment->default_block_allocator != nullptr,
                    "media_environment->block_allocator!=0");
    void *block = media_block_alloc(environment->default_block_allocator, sizeof(surface_retiming_fifo));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(surface_retiming_fifo));
    surface_retiming_fifo *f = new (block) surface_retiming_fifo();
    f->environment = environment;
    f->allocator = environment->default_block_allocator;
    f->clock = environment->default_clock;
    f->marker = RETIMING_FIFO_MARKER_VALUE;
    f->timing_reset_pending = 1;
    f->lipsync_error_min = kErrorRangeMin;
    f->lipsync_error_max = kErrorRangeMax;
    f->frame_period = 3003;
    f->average_interval = 3000;
    f->smallest_in_use = 90000;
    f->smallest_in_window = 90000;
    f->due_threshold = 3000 / 4;
    video_jitter_buffer_init(&f->jb, f->clock);
    std::snprintf(f->name, sizeof f->name, "%s", name != nullptr ? name : "");
    return f;
}

// Releases the queue and the current surface without taking the lock, so no other call may be in
// progress. It marks the record dead before freeing it so that later checks fail.
void surface_retiming_fifo_destroy(surface_retiming_fifo *f)
{
    check(f);
    for (int i = 0; i < f->num_surf; i++)
        videosurface_destroy(f->surf[i]);
    f->num_surf = 0;
    if (f->current != nullptr)
        videosurface_destroy(f->current);
    f->current = nullptr;
    f->marker = RETIMING_FIFO_MARKER_DEAD;
    media_block_allocator *allocator = f->allocator;
    f->~surface_retiming_fifo();
    media_block_free(allocator, f);
}

// Null surfaces are ignored. Any state change here happens under the lock.
void surface_retiming_fifo_add(surface_retiming_fifo *f, videosurface *s)
{
    check(f);
    if (s == nullptr)
        return;
    release_list gone;
    std::lock_guard<std::mutex> guard(f->lock);
    uint64_t sample_time = s->metadata.rtp_timestamp;
    if (f->adjustment_pending && f->time_base_known) {
        // The offset is chosen so the new surface sits pending_adjustment ticks ahead of due.
        // Example: sample 900000, time base 800000 and target 9000 (100 ms) give offset 91000 and
        // due 891000.
        f->offset = static_cast<int64_t>(sample_time) - static_cast<int64_t>(f->time_base) - f->pending_adjustment;
        f->pending_adjustment = 0;
        f->adjustment_pending = 0;
    }
    f->fed = 1;
    // Keeps a surface to show before the first anchor is made.
    if (f->current == nullptr)
        f->current = videosurface_reference(s);
    // The reset happens before queueing, so the new surface starts a fresh queue. No interval is
    // learnt across it because reset zeroes adds_since_reset.
    if (f->surfaces_added > 0 && s->metadata.ssrc != f->last_ssrc) {
        reset(f, true, "SSRC change", &gone);
    } else if (f->adds_since_reset >= 1 &&
               (sample_time > f->last_sample_time + kMaxForwardJump || sample_time < f->last_sample_time)) {
        reset(f, true, "added sample time discontinuity", &gone);
    }
    // A full queue drops the incoming surface without referencing it. After more than 128 such
    // drops without a successful get, the queue is flushed without re-timing, and the surface that
    // triggered the flush is not queued.
    if (f->num_surf >= RETIMING_FIFO_MAX_SURF) {
        f->overflow_count++;
        if (f->overflow_count > kOverflowResetCount)
            reset(f, false, "overflow count", &gone);
        return;
    }
    wq_media_assert((f->num_surf >= 0) && (f->num_surf < RETIMING_FIFO_MAX_SURF),
                    "(f->num_surf>=0)&&(f->num_surf<MAX_SURF)");
    f->surf[f->num_surf++] = videosurface_reference(s);
    // Intervals are learnt only between two adds since the last reset; gaps of 0 or above 17999
    // ticks are skipped.
    if (f->adds_since_reset > 0) {
        int64_t diff = static_cast<int64_t>(sample_time - f->last_sample_time);
        if (diff >= 1 && diff <= kMaxLearntInterval)
            learn_interval(f, static_cast<int32_t>(diff), (s->metadata.flags & VIDEOSURFACE_FLAG_RESTAMPED) != 0);
    }
    f->last_sample_time = sample_time;
    f->last_ssrc = s->metadata.ssrc;
    // The arrival time on the local clock later advances the newest sample time when depth is
    // computed.
    f->last_add_time = media_clock_get_90khz(f->clock);
    f->adds_since_reset++;
    f->surfaces_added++;
    f->new_since_get = 1;
}

// Runs in this order: stale check, re-anchor, take the due surfaces, measure lip-sync, compute
// depth, drive the jitter buffer, and tag the returned surface. The caller owns the returned
// reference.
videosurface *surface_retiming_fifo_get_due(surface_retiming_fifo *f, uint64_t time_base, uint8_t *is_new,
                                            bool zero_delay)
{
    check(f);
    release_list gone;
    std::lock_guard<std::mutex> guard(f->lock);
    uint64_t now = media_clock_get_90khz(f->clock);
    f->time_base = time_base;
    f->time_base_known = 1;
    f->gets_since_reset++;
    if (is_new != nullptr)
        *is_new = 0;
    if (f->current != nullptr) {
        videosurface_validate(f->current);
        // Current is dropped only when nothing was added since a reset and it was created over 0.5
        // s ago.
        if (f->adds_since_reset == 0 && now > f->current->metadata.creation_time + kStaleCurrent) {
            gone.add(f->current);
            f->current = nullptr;
        }
    }
    bool was_pending = false;
    if (f->timing_reset_pending) {
        video_trace_printf(&f->trace, "%s surf_retiming_fifo timing reset", f->name);
        // While re-timing is pending and the queue is empty, the anchor stays pending and the old
        // picture is repeated.
        if (f->num_surf == 0)
            return f->current != nullptr ? videosurface_reference(f->current) : nullptr;
        // Dating the last evaluation 3003 ticks back makes the first jitter sample report 33 ms
        // elapsed.
        f->last_evaluation = time_base - kFirstEvaluation;
        // The oldest queued surface becomes due 6006 ticks from now. Example: sample 500000 and
        // time base 100000 give offset 393994 and due 493994.
        f->offset = static_cast<int64_t>(f->surf[0]->metadata.rtp_timestamp) - static_cast<int64_t>(time_base) -
                    kAnchorAhead;
        f->timing_reset_pending = 0;
        was_pending = true;
    }

    int taken = take_count(f, time_base, zero_delay);
    if (taken > 0) {
        // All taken surfaces but the last are released together with the old current. The last
        // taken surface's queue reference moves to current, and the rest shift down.
        for (int i = 0; i < taken - 1; i++)
            gone.add(f->surf[i]);
        gone.add(f->current);
        f->current = f->surf[taken - 1];
        for (int i = taken; i < f->num_surf; i++)
            f->surf[i - taken] = f->surf[i];
        f->num_surf -= taken;
        f->overflow_count = 0;
    }
    // A re-anchor also reports the picture as new, even when nothing was taken.
    bool fresh = was_pending || taken > 0;
    if (is_new != nullptr)
        *is_new = fresh ? 1 : 0;
    videosurface *result = f->current != nullptr ? videosurface_reference(f->current) : nullptr;
    bool lipsync = result != nullptr && (result->metadata.flags & VIDEOSURFACE_FLAG_LIPSYNC_LINK_VALID) != 0;
    if (result != nullptr) {
        f->previous_handed_sample_time = f->handed_sample_time;
        f->handed_sample_time = result->metadata.rtp_timestamp;
        // Lip-sync is measured once for each distinct picture handed out, not on repeats.
        if (f->handed_sample_time != f->previous_handed_sample_time && lipsync)
            measure_lipsync(f, result, zero_delay);
    }

    // Depth is recomputed only after an add. It is the newest sample time advanced by the local
    // time since it arrived, minus due. Example: sample 900000 added 900 ticks ago with due 891000
    // gives 9900 ticks (110 ms).
    if (f->new_since_get) {
        f->new_since_get = 0;
        if (f->current != nullptr)
            f->buffer_depth = static_cast<int32_t>(static_cast<int64_t>(now - f->last_add_time) +
                                                   static_cast<int64_t>(f->last_sample_time) -
                                                   (static_cast<int64_t>(time_base) + f->offset));
        else
            f->buffer_depth = 0;
    }
    if (f->buffer_depth > kMaxDepth || f->buffer_depth < -kMaxDepth) {
        reset(f, true, "bad fifo size", &gone);
        f->buffer_depth = 0;
    }
    graph_add_point("vrf fifo size", f, static_cast<float>(f->buffer_depth) / 90.0f, kGraphMode, kGraphPeriodS);

    // Zero-delay mode bypasses the jitter buffer, so offset never moves there.
    if (!zero_delay) {
        // Milliseconds since the last evaluation, clamped to 0..2000. An update runs for a new
        // picture or after 1.5 s without one.
        int64_t elapsed = (static_cast<int64_t>(time_base) - static_cast<int64_t>(f->last_evaluation)) / 90;
        if (elapsed < 0)
            elapsed = 0;
        if (elapsed > 2000)
            elapsed = 2000;
        if (fresh || elapsed > 1500) {
            video_jitter_buffer_update(&f->jb, static_cast<float>(f->buffer_depth) / 90.0f,
                                       static_cast<float>(elapsed), f->lipsync_error_last, lipsync);
            f->last_evaluation = time_base;
        }
        run_jitter_action(f);
    }
    // Every handed surface carries the last lip-sync adjustment, which is 0 unless it was measured
    // in zero-delay mode.
    if (result != nullptr) {
        result->metadata.flags |= VIDEOSURFACE_FLAG_LIPSYNC_PAIR_VALID;
        result->metadata.lipsync_pair = static_cast<uint64_t>(f->lipsync_adjustment);
    }
    return result;
}

// Drops the queue but keeps the current surface and the existing anchor.
void surface_retiming_fifo_flush(surface_retiming_fifo *f)
{
    check(f);
    release_list gone;
    std::lock_guard<std::mutex> guard(f->lock);
    reset(f, false, "Flush", &gone);
}

int32_t surface_retiming_fifo_frame_period(surface_retiming_fifo *f)
{
    check(f);
    std::lock_guard<std::mutex> guard(f->lock);
    return f->frame_period;
}

void surface_retiming_fifo_set_min_delay(surface_retiming_fifo *f, int32_t ticks)
{
    check(f);
    std::lock_guard<std::mutex> guard(f->lock);
    // Multiplying by about 1/90 turns 90 kHz ticks into milliseconds: 9000 ticks become 100 ms.
    f->jb.min_delay_ms = static_cast<float>(ticks) * 0.011111111f;
}

void surface_retiming_fifo_set_max_delay(surface_retiming_fifo *f, int32_t ticks)
{
    check(f);
    std::lock_guard<std::mutex> guard(f->lock);
    f->jb.max_delay_ms = static_cast<float>(ticks) * 0.011111111f;
}

void surface_retiming_fifo_set_trace(surface_retiming_fifo *f, const video_trace_subscription *trace)
{
    check(f);
    std::lock_guard<std::mutex> guard(f->lock);
    if (trace != nullptr)
        f->trace = *trace;
    else
        f->trace = video_trace_subscription{};
}

// Returns nothing until a surface has been added. The lip-sync error range restarts after each
// report, while the jitter buffer's counters are left alone.
int surface_retiming_fifo_report(surface_retiming_fifo *f, char *buffer, int size)
{
    check(f);
    if (buffer == nullptr || size <= 0)
        return 0;
    std::lock_guard<std::mutex> guard(f->lock);
    if (f->surfaces_added == 0)
        return 0;
    int n = std::snprintf(buffer, static_cast<size_t>(size), "BMF: CNT %u LS %d (ERR %d->%d) UNCOMP %d\n",
                          f->surfaces_added, static_cast<int>(f->lipsync_error_last),
                          static_cast<int>(f->lipsync_error_min), static_cast<int>(f->lipsync_error_max),
                          static_cast<int>(media_clock_ntp_to_ms(f->clock, f->lipsync_adjustment)));
    int used = n < 0 ? 0 : (n < size ? n : size - 1);
    n = std::snprintf(buffer + used, static_cast<size_t>(size - used), "VJB: %d->%d->%d BA %d\n",
                      static_cast<int>(f->jb.reported_min), static_cast<int>(f->jb.reported_avg),
                      static_cast<int>(f->jb.reported_max), f->jb.bad_windows);
    used += n < 0 ? 0 : (n < size - used ? n : size - used - 1);
    f->lipsync_error_min = kErrorRangeMin;
    f->lipsync_error_max = kErrorRangeMax;
    return used;
}

int surface_retiming_fifo_jitter_report(surface_retiming_fifo *f, char *buffer, int size)
{
    check(f);
    std::lock_guard<std::mutex> guard(f->lock);
    // This report clears the jitter buffer's adjustment and underrun counts.
    return video_jitter_buffer_report(&f->jb, buffer, size);
}

// Copies one consistent snapshot under the lock.
void surface_retiming_fifo_get_state(surface_retiming_fifo *f, surface_retiming_fifo_state *out)
{
    check(f);
    std::lock_guard<std::mutex> guard(f->lock);
    out->queued = f->num_surf;
    out->surfaces_added = f->surfaces_added;
    out->overflow_count = f->overflow_count;
    out->offset = f->offset;
    out->frame_period = f->frame_period;
    out->average_interval = f->average_interval;
    out->due_threshold = f->due_threshold;
    out->irregular = f->irregular;
    out->timing_reset_pending = f->timing_reset_pending;
    out->buffer_depth = f->buffer_depth;
    out->lipsync_error_ms = f->lipsync_error_last;
    out->lipsync_adjustment = f->lipsync_adjustment;
    out->resets = f->resets;
    out->jitter_wanted_ms = f->jb.wanted_ms;
    out->jitter_decisions = f->jb.decisions;
}
