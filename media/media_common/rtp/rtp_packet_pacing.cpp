/*
 * Paces outgoing RTP packets through a timing wheel of buckets keyed by the 90 kHz clock.
 * rtp_scheduled_send charges each paced packet a byte cost against its stream's next_send_time and
 * appends it to the bucket for that time. rtp_pacing_run later advances wheel_time bucket by
 * bucket up to the clock and passes each packet to dispatch. dispatch either sends the packet
 * through the output callback or holds it for the stream's frame interval. pacing_lock guards the
 * wheel, the buckets and stream open and close; interval_lock guards the held lists.
 * rtp_pacing_context_init must come before every other call on a context, and
 * rtp_pacing_context_release after all of them.
 */
#include "media/media_common/rtp/rtp_packet_pacing.h"

#include <atomic>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_context_internal.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr uint32_t kFirstStreamId = 30;
// Ticks spanned by the whole wheel: 128 × 1024 = 131072.
constexpr uint64_t kWheelTicks = RTP_PACING_BUCKET_TICKS * RTP_PACING_BUCKETS;
// The furthest a packet is placed ahead of the wheel: the last bucket.
constexpr uint64_t kMaxPlacementTicks = kWheelTicks - RTP_PACING_BUCKET_TICKS;
constexpr int32_t kLongOffsetTicks = 360000;   // 4 s: worth a line
constexpr int32_t kLeadTicks = 18000;          // 0.2 s
constexpr int32_t kLongLeadTicks = 85500;      // 0.95 s
// A send triggers a run once this many ticks (about 2.8 ms) have passed since the last run
// started.
constexpr uint64_t kRunAfterTicks = 250;
constexpr float kRateShare = 0.8f; // pace at 80 % of the stream's rate
// Each new delay moves the stream's average 5 % of the way toward it.
constexpr float kDelayWeight = 0.05f;

std::atomic<bool> g_pacingEnabled{true};

rtp_pacing_stream *stream_of(rtp_context *rtp, int id)
{
    // Fatal for an identifier outside the stream table, so callers never index past it.
    wq_media_assert(id >= 0 && id < RTP_MAX_TX_STREAM, "index<RTP_MAX_TX_STREAM");
    return &rtp->streams[id];
}

// FIFO append through a tail pointer; clearing next_packet first keeps the list terminated even
// when p came off another list.
void append(rtp_packet **head, rtp_packet **tail, rtp_packet *p)
{
    p->next_packet = nullptr;
    if (*tail != nullptr)
        (*tail)->next_packet = p;
    else
        *head = p;
    *tail = p;
}

void send_one(rtp_context *rtp, rtp_packet *p, uint64_t t)
{
    rtp_pacing_output(rtp, p);
    // Ticks from rtp_scheduled_send stamping p->time to the time t its bucket was taken; the
    // stream is also looked up before the release, which ends the pacer's use of p.
    const uint32_t delay = static_cast<uint32_t>(t - p->time);
    rtp_pacing_stream *s = &rtp->streams[p->pacing_stream_id];
    rtp_packet_release(p);
    // Example: average 1000 ticks and a new delay of 3000 give 0.05 × 3000 + 0.95 × 1000 = 1100.
    s->average_delay.store(static_cast<float>(delay) * kDelayWeight + s->average_delay.load() * (1.0f - kDelayWeight));
}

// Under the frame-interval lock.
void flush_held(rtp_context *rtp, rtp_pacing_stream *s, uint64_t t, bool send)
{
    // The list is detached before walking it, so the stream is left with an empty held list and
    // each packet's link is cleared before it leaves.
    rtp_packet *p = s->held_head;
    s->held_head = s->held_tail = nullptr;
    while (p != nullptr) {
        rtp_packet *next = p->next_packet;
        p->next_packet = nullptr;
        if (send)
            send_one(rtp, p, t);
        else
            rtp_packet_release(p);
        p = next;
    }
}

// Sends one packet from a taken bucket at bucket time t, or holds it until its frame's marker
// packet or until the stream's interval has passed.
void dispatch(rtp_context *rtp, rtp_packet *p, uint64_t t)
{
    rtp_pacing_stream *s = &rtp->streams[p->pacing_stream_id];
    // Streams without a frame interval send at once and never take interval_lock.
    if (s->interval_ms == 0) {
        send_one(rtp, p, t);
        return;
    }
    wq_native_mutex_lock(rtp->interval_lock);
    // A marker packet ends the frame: its time becomes last_frame_end, everything held goes out
    // first, then the marker, keeping order.
    if (p->flags & RTP_PACKET_MARKER) {
        s->last_frame_end = t;
        flush_held(rtp, s, t, true);
        send_one(rtp, p, t);
    } else if (t > s->last_frame_end + static_cast<uint64_t>(s->interval_ms) * 90) {
        flush_held(rtp, s, t, true);
        send_one(rtp, p, t);
    } else {
        // Still inside the interval: held in arrival order.
        append(&s->held_head, &s->held_tail, p);
    }
    wq_native_mutex_unlock(rtp->interval_lock);
}

} // namespace

void rtp_pacing_context_init(rtp_context *rtp)
{
    // Identifiers are handed out from this counter, so allocation begins at 30.
    rtp->stream_id_counter.store(kFirstStreamId);
    rtp->pacing_lock = wq_native_mutex_create();
    rtp->interval_lock = wq_native_mutex_create();
    wq_media_assert(rtp->pacing_lock != nullptr && rtp->interval_lock != nullptr, "rtp pacing: no lock");
    // Starting the wheel at the current clock makes the first run cover only the time since init.
    rtp->wheel_time = media_clock_get_90khz(rtp->clock);
    rtp->last_run_time.store(rtp->wheel_time);
}

void rtp_pacing_context_release(rtp_context *rtp)
{
    // Packets still on the wheel are released without being sent.
    for (rtp_pacing_bucket &b : rtp->buckets) {
        for (rtp_packet *p = b.head; p != nullptr;) {
            rtp_packet *next = p->next_packet;
            rtp_packet_release(p);
            p = next;
        }
        b.head = b.tail = nullptr;
    }
    for (rtp_pacing_stream &s : rtp->streams)
        flush_held(rtp, &s, 0, false);
    wq_native_mutex_destroy(rtp->pacing_lock);
    wq_native_mutex_destroy(rtp->interval_lock);
}

void rtp_pacing_set_enabled(bool on) { g_pacingEnabled.store(on); }

void rtp_pacing_set_output(rtp_context *rtp, void *owner, rtp_pacing_output_fn output)
{
    wq_native_mutex_lock(rtp->pacing_lock);
    rtp->output_owner = owner;
    rtp->output = output;
    wq_native_mutex_unlock(rtp->pacing_lock);
}

int rtp_pacing_allocate_stream_id(rtp_context *rtp)
{
    wq_native_mutex_lock(rtp->pacing_lock);
    int found = -1;
    for (int i = 0; i < RTP_MAX_TX_STREAM && found < 0; i++) {
        // The counter keeps advancing past the returned identifier, so the next allocation starts
        // after it; at most RTP_MAX_TX_STREAM candidates are tried, and none is marked used here
        // (that is rtp_pacing_stream_open's job).
        const int id = static_cast<int>(rtp->stream_id_counter.fetch_add(1) % RTP_MAX_TX_STREAM);
        if (!rtp->streams[id].used)
            found = id;
    }
    wq_native_mutex_unlock(rtp->pacing_lock);
    return found;
}

void rtp_pacing_stream_open(rtp_context *rtp, int id)
{
    rtp_pacing_stream *s = stream_of(rtp, id);
    wq_native_mutex_lock(rtp->pacing_lock);
    wq_media_assert(s->used == false, "s->used==false");
    s->used = true;
    s->average_delay.store(0.0f);
    s->ticks_per_byte = 0.0f;
    s->rate_kbps = 0;
    s->interval_ms = 0;
    s->last_frame_end = 0;
    // A new stream's schedule starts at the wheel, so its first packet goes into the current
    // bucket.
    s->next_send_time = s->open_time = rtp->wheel_time;
    s->held_head = s->held_tail = nullptr;
    wq_native_mutex_unlock(rtp->pacing_lock);
}

void rtp_pacing_stream_close(rtp_context *rtp, int id)
{
    rtp_pacing_stream *s = stream_of(rtp, id);
    wq_media_assert(s->used == true, "s->used==true");
    // Held packets are released unsent, under the same lock dispatch uses.
    if (s->interval_ms != 0) {
        wq_native_mutex_lock(rtp->interval_lock);
        flush_held(rtp, s, 0, false);
        wq_native_mutex_unlock(rtp->interval_lock);
    }
    wq_native_mutex_lock(rtp->pacing_lock);
    s->used = false;
    wq_native_mutex_unlock(rtp->pacing_lock);
}

void rtp_pacing_stream_set_interval(rtp_context *rtp, int id, uint16_t interval_ms)
{
    stream_of(rtp, id)->interval_ms = interval_ms;
}

int rtp_pacing_stream_delay_ms(rtp_context *rtp, int id)
{
    // Average delay is in 90 kHz ticks; multiplying by 1/90 gives ms, e.g. 4500 ticks → 50 ms.
    return static_cast<int>(stream_of(rtp, id)->average_delay.load() * 0.011111111f);
}

uint64_t rtp_pacing_stream_next_send_time(rtp_context *rtp, int id) { return stream_of(rtp, id)->next_send_time; }

void rtp_pacing_output(rtp_context *rtp, rtp_packet *packet)
{
    if (rtp->output != nullptr)
        rtp->output(rtp->output_owner, packet);
}

void rtp_scheduled_send(rtp_context *rtp, rtp_packet *p)
{
    rtp_packet_check(p);
    wq_media_assert(p->pacing_stream_id < RTP_MAX_TX_STREAM, "pkt->pacing_stream_id<RTP_MAX_TX_STREAM");
    wq_media_assert((p->flags & (RTP_PACKET_IS_AUDIO | RTP_PACKET_IS_VIDEO)) != 0,
                    "(pkt->flags & (RTP_PACKET_IS_AUDIO|RTP_PACKET_IS_VIDEO))!=0");
    const uint64_t now = media_clock_get_90khz(rtp->clock);
    p->time = now;
    rtp_pacing_stream *s = &rtp->streams[p->pacing_stream_id];
    // A rate change pulls a schedule that has fallen behind the wheel up to it before the new rate
    // applies.
    if (p->pacing_rate_kbps != s->rate_kbps) {
        wq_native_mutex_lock(rtp->pacing_lock);
        if (s->next_send_time < rtp->wheel_time)
            s->next_send_time = rtp->wheel_time;
        wq_native_mutex_unlock(rtp->pacing_lock);
        if (p->pacing_rate_kbps != 0)
            s->ticks_per_byte = static_cast<float>(90000 / (p->pacing_rate_kbps * 125.0)) * kRateShare;
        s->rate_kbps = p->pacing_rate_kbps;
    }
    // Audio, a zero rate or pacing switched off all go into the current bucket and pay no cost.
    const bool unpaced = s->rate_kbps == 0 || (p->flags & RTP_PACKET_IS_AUDIO) || !g_pacingEnabled.load();
    // Example: 1200 bytes at 0.576 ticks per byte cost 691 ticks.
    uint32_t cost = static_cast<uint32_t>(static_cast<float>(p->used_prefix_bytes + p->length) * s->ticks_per_byte);

    // The bucket owns this reference; send_one releases it after output.
    rtp_packet_add_ref(p);
    wq_native_mutex_lock(rtp->pacing_lock);
    // The unsigned difference cast to int32 goes negative when the schedule lies behind the wheel.
    int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(s->next_send_time - rtp->wheel_time));
    uint64_t base;
    if (offset < 0 || unpaced) {
        offset = 0;
        base = rtp->wheel_time;
    } else {
        base = s->next_send_time;
        if (offset > kLongOffsetTicks)
            wq_printf("rtp_scheduled_send: stream id %d long offset %d\n", static_cast<int>(p->pacing_stream_id),
                      offset);
    }
    // Example with the 18000-tick lead: offset 40000 is over 36000 but not over 54000, so the cost
    // is quartered.
    const int32_t lead = (p->flags & RTP_PACKET_LONG_LEAD) ? kLongLeadTicks : kLeadTicks;
    if (offset > 3 * lead)
        cost = 0;
    else if (offset > 2 * lead)
        cost /= 4;
    else if (offset > lead)
        cost /= 2;
    // A schedule beyond the wheel would wrap into a near bucket and leave
    // early and out of order: place it in the last bucket instead (the
    // stream's own schedule keeps counting).
    const uint64_t placement = base - rtp->wheel_time > kMaxPlacementTicks ? rtp->wheel_time + kMaxPlacementTicks : base;
    // Shifting by 7 divides by the 128-tick bucket width; masking by 1023 wraps the index because
    // the bucket count is a power of two.
    rtp_pacing_bucket &bucket = rtp->buckets[(placement >> 7) & (RTP_PACING_BUCKETS - 1)];
    append(&bucket.head, &bucket.tail, p);
    wq_native_mutex_unlock(rtp->pacing_lock);
    // The schedule advances from base, not from the clamped placement, so a clamped stream keeps
    // its full backlog.
    s->next_send_time = base + cost;
    if (now - rtp->last_run_time.load() > kRunAfterTicks)
        rtp_pacing_run(rtp);
}

void rtp_pacing_run(rtp_context *rtp)
{
    // running works as a try-lock: only the caller that raised it from zero drains the wheel.
    if (rtp->running.fetch_add(1) != 0) {
        rtp->running.fetch_sub(1);
        return;
    }
    wq_debugout("pacing run");
    const uint64_t now = media_clock_get_90khz(rtp->clock);
    // Stored at the start, so sends during a long run do not trigger another.
    rtp->last_run_time.store(now);
    int taken = 0;
    for (;;) {
        wq_native_mutex_lock(rtp->pacing_lock);
        // Buckets are taken until the wheel reaches the time read at entry.
        if (rtp->wheel_time >= now) {
            wq_native_mutex_unlock(rtp->pacing_lock);
            break;
        }
        // After 1024 buckets the whole wheel has been swept once.
        if (taken == RTP_PACING_BUCKETS) {
            // Far behind: skip ahead; what the skipped buckets hold leaves when
            // the wheel comes round to them.
            rtp->wheel_time = now;
            wq_native_mutex_unlock(rtp->pacing_lock);
            break;
        }
        // Every packet of this bucket is dispatched with this one time.
        const uint64_t t = media_clock_get_90khz(rtp->clock);
        rtp_pacing_bucket &bucket = rtp->buckets[(rtp->wheel_time >> 7) & (RTP_PACING_BUCKETS - 1)];
        rtp_packet *p = bucket.head;
        // The bucket is detached under the lock and dispatched after unlocking, so the output
        // callback runs without pacing_lock while sends may refill the bucket.
        bucket.head = bucket.tail = nullptr;
        rtp->wheel_time += RTP_PACING_BUCKET_TICKS;
        wq_native_mutex_unlock(rtp->pacing_lock);
        taken++;
        while (p != nullptr) {
            rtp_packet *next = p->next_packet;
            p->next_packet = nullptr;
            dispatch(rtp, p, t);
            p = next;
        }
    }
    wq_debugout("pacing run ok");
    rtp->running.fetch_sub(1);
}
