/*
 * Holds selected datagrams in a queue and releases them later, emulating delay, jitter, spikes,
 * loss, corruption, reordering and a bandwidth limit. simple_network_emulator_receive decides
 * loss, corruption and due time at arrival and appends the datagram to the queue; datagrams that
 * are not selected go straight to the deliver callback. A timer on the rtp context's media clock
 * is armed in create and re-arms itself on each run. Each run refills the token bucket, takes due
 * datagrams off the queue and delivers them after releasing the lock. Setters, commands and stats
 * all take the same lock.
 */
#include "media/media_common/network_emulator/simple_network_emulator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/network_emulator/network_emulator_internal.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// The timer re-arms every 2 ms while enabled and every 500 ms while disabled, so datagrams queued
// before disabling are still released.
constexpr uint64_t kEnabledPeriodUs = 2000;
constexpr uint64_t kDisabledPeriodUs = 500000;
constexpr uint32_t kDefaultReorderDepth = 1000;
constexpr uint32_t kDefaultSpikeIntervalMs = 2000;
constexpr uint32_t kDefaultRateBps = 16777216;
constexpr uint32_t kDefaultBucketBits = 8388608;
// In an RTP header the SSRC occupies bytes 8 to 11, big-endian.
constexpr size_t kSsrcOffset = 8;


bool selected(const simple_network_emulator *ne, const uint8_t *header, size_t header_length, uint32_t media_bits,
              uint32_t id_low, uint32_t id_high)
{
    // A disabled emulator selects nothing, so every datagram passes straight through.
    if (!ne->enabled)
        return false;
    // An empty id list means no id filtering; otherwise the pair must match an entry exactly.
    if (ne->id_count > 0) {
        bool listed = false;
        for (int i = 0; i < ne->id_count && !listed; i++)
            listed = ne->ids[i].low == id_low && ne->ids[i].high == id_high;
        if (!listed)
            return false;
    }
    // The media check applies only when the caller marks the media kind as known and a mask is
    // set.
    if ((media_bits & SIMPLE_NETWORK_EMULATOR_MEDIA_KNOWN) && ne->media_mask != 0 && !(media_bits & ne->media_mask))
        return false;
    if (ne->ssrc_filter) {
        // While SSRC filtering is on, a header too short to hold an SSRC is never selected.
        if (header_length < kSsrcOffset + 4)
            return false;
        const uint32_t ssrc = static_cast<uint32_t>(header[8]) << 24 | static_cast<uint32_t>(header[9]) << 16 |
                              static_cast<uint32_t>(header[10]) << 8 | header[11];
        if (ssrc != ne->ssrc)
            return false;
    }
    return true;
}

// Under the lock: the delay of a datagram arriving now.
uint32_t delay_for(simple_network_emulator *ne, uint64_t now_ms)
{
    uint32_t d = ne->delay_ms;
    if (ne->spike_ms != 0) {
        // e is the time since the current spike began. While e is below the drawn spike length,
        // the remainder is added: a 300 ms spike and a datagram arriving 100 ms in gives 200 ms
        // extra, so delays fall off linearly.
        const uint64_t e = now_ms - ne->last_spike_ms;
        if (e < ne->current_spike_ms)
            d += static_cast<uint32_t>(ne->current_spike_ms - e);
        // A new spike starts once e passes the configured interval or the randomly drawn next
        // interval. Its length and the interval after it are each random below their settings.
        if (e > ne->spike_interval_ms || e > ne->next_spike_interval_ms) {
            ne->last_spike_ms = now_ms;
            ne->current_spike_ms = ne_random_below(ne, ne->spike_ms);
            ne->next_spike_interval_ms = ne_random_below(ne, ne->spike_interval_ms);
        }
    }
    // Jitter adds 0 to jitter_ms - 1 ms per datagram, so a later datagram can fall due before an
    // earlier one.
    if (ne->jitter_ms != 0)
        d += ne_random_below(ne, ne->jitter_ms);
    return d;
}

void refill(simple_network_emulator *ne, uint64_t now_ms)
{
    const uint64_t elapsed = now_ms - ne->last_refill_ms;
    ne->last_refill_ms = now_ms;
    // Example: 1,000,000 bps over 2 ms adds 2000 bits; the sum is capped at bucket_bits.
    const int64_t fill = ne->fill_bits + static_cast<int64_t>(static_cast<uint64_t>(ne->rate_bps) * elapsed / 1000);
    ne->fill_bits = fill > static_cast<int64_t>(ne->bucket_bits) ? static_cast<int64_t>(ne->bucket_bits) : fill;
}

// previous is the node before d, or null when d is the head; the tail moves back when d was the
// last node.
void unlink_after(simple_network_emulator *ne, ne_datagram *previous, ne_datagram *d)
{
    if (previous == nullptr)
        ne->head = d->next;
    else
        previous->next = d->next;
    if (ne->tail == d)
        ne->tail = previous;
    d->next = nullptr;
    ne->held--;
}

void timer(void *user, uint64_t due_us)
{
    (void)due_us;
    simple_network_emulator *ne = static_cast<simple_network_emulator *>(user);
    const uint64_t now_us = media_clock_get_us(ne->clock);
    const uint64_t now_ms = now_us / 1000;
    // Due datagrams are collected on this local list under the lock and delivered after unlocking,
    // so the deliver callback runs without the emulator's lock held.
    ne_datagram *out_head = nullptr;
    ne_datagram *out_tail = nullptr;
    wq_native_mutex_lock(ne->lock);
    refill(ne, now_ms);
    ne_datagram *previous = nullptr;
    uint32_t looked = 0;
    bool blocked = false;
    // Due datagrams are taken from anywhere in the queue, not only the head. Once one is not yet
    // due, the walk stops as soon as more than reorder_depth datagrams have been examined. With
    // depth 0 it stops at the first held datagram, so nothing behind it is released in that run.
    for (ne_datagram *d = ne->head; d != nullptr;) {
        ne_datagram *next = d->next;
        if (ne->verbose)
            wq_printf("NE run %d\n", static_cast<int>(static_cast<int64_t>(now_ms - d->due_ms)));
        looked++;
        if (d->due_ms <= now_ms) {
            unlink_after(ne, previous, d);
            const int64_t cost = 8 * static_cast<int64_t>(d->header_length + d->payload_length);
            // A datagram leaves whenever the fill is not negative, even if its cost exceeds the
            // fill. Example: 100 bits left and a 1200-byte datagram costing 9600 bits leaves
            // -9500. Later datagrams are then dropped until refills bring the fill back to zero,
            // about 9.5 ms at 1,000,000 bps.
            if (!d->lost && ne->fill_bits < 0) {
                d->lost = true;
                ne->stats.bucket_lost++;
            } else if (d->lost) {
                ne->stats.lost++;
            }
            if (!d->lost) {
                ne->fill_bits -= cost;
                if (d->corrupt && d->header_length > 0) {
                    // Corruption XORs one random header byte with a random value below 255; the
                    // payload is left untouched.
                    d->bytes[ne_random_below(ne, static_cast<uint32_t>(d->header_length))] ^=
                        static_cast<uint8_t>(ne_random_below(ne, 255));
                    ne->stats.corrupted++;
                }
                if (out_tail == nullptr)
                    out_head = d;
                else
                    out_tail->next = d;
                out_tail = d;
            } else {
                free(d);
            }
        } else {
            previous = d;
            blocked = true;
        }
        if (blocked && looked > ne->reorder_depth)
            break;
        d = next;
    }
    ne->stats.held = static_cast<uint32_t>(ne->held);
    const bool enabled = ne->enabled;
    wq_native_mutex_unlock(ne->lock);
    // Re-armed from the current time rather than from due_us, after the lock is released. The
    // period depends on the enabled flag that was read under the lock.
    media_clock_add_timer(ne->clock, now_us + (enabled ? kEnabledPeriodUs : kDisabledPeriodUs), ne, timer,
                          "ne callback");
    while (out_head != nullptr) {
        ne_datagram *d = out_head;
        out_head = d->next;
        // Each datagram is freed right after deliver returns, so deliver must not keep the
        // pointers.
        if (ne->deliver != nullptr)
            ne->deliver(ne->user, d->bytes, d->header_length, d->bytes + d->header_length, d->payload_length);
        wq_native_mutex_lock(ne->lock);
        ne->stats.delivered++;
        wq_native_mutex_unlock(ne->lock);
        free(d);
    }
}

} // namespace

uint32_t ne_random_below(simple_network_emulator *ne, uint32_t n)
{
    // Uses the low 24 bits of the emulator's own generator, reduced modulo n.
    return n == 0 ? 0 : (wq_random_next(&ne->random) & 0xFFFFFF) % n;
}

simple_network_emulator *simple_network_emulator_create(rtp_context *rtp, simple_network_emulator_deliver_fn deliver,
                                                        void *user)
{
    // Value-initialization zeroes every field not set below: disabled, no filters, no delay or
    // loss, and an empty queue.
    simple_network_emulator *ne = new (std::nothrow) simple_network_emulator();
    if (ne == nullptr)
        return nullptr;
    // A null rtp selects the default context, whose clock drives the timer.
    ne->rtp = rtp != nullptr ? rtp : rtp_get_default_context();
    ne->clock = rtp_context_get_clock(ne->rtp);
    ne->deliver = deliver;
    ne->user = user;
    ne->lock = wq_native_mutex_create();
    wq_media_assert(ne->lock != nullptr, "simple network emulator: no lock");
    ne->reorder_depth = kDefaultReorderDepth;
    ne->spike_interval_ms = kDefaultSpikeIntervalMs;
    ne->rate_bps = kDefaultRateBps;
    ne->bucket_bits = kDefaultBucketBits;
    ne->fill_bits = kDefaultBucketBits;
    const uint64_t now_us = media_clock_get_us(ne->clock);
    ne->last_refill_ms = now_us / 1000;
    wq_random_seed(&ne->random, wq_random(), wq_random());
    ne->stats.bucket_size_bits = ne->bucket_bits;
    // The first run is scheduled for the current time; each run then re-arms itself.
    media_clock_add_timer(ne->clock, now_us, ne, timer, "ne callback");
    return ne;
}

void simple_network_emulator_destroy(simple_network_emulator *ne)
{
    if (ne == nullptr)
        return;
    // Timers are cancelled before the queue is freed, so no run touches freed datagrams. Held
    // datagrams are discarded without delivery.
    media_clock_cancel_timers(ne->clock, ne);
    for (ne_datagram *d = ne->head; d != nullptr;) {
        ne_datagram *next = d->next;
        free(d);
        d = next;
    }
    wq_native_mutex_destroy(ne->lock);
    delete ne;
}

void simple_network_emulator_enable(simple_network_emulator *ne, bool on)
{
    wq_native_mutex_lock(ne->lock);
    ne->enabled = on;
    wq_native_mutex_unlock(ne->lock);
}

void simple_network_emulator_set_verbose(simple_network_emulator *ne, bool on)
{
    wq_native_mutex_lock(ne->lock);
    ne->verbose = on;
    wq_native_mutex_unlock(ne->lock);
}

void simple_network_emulator_set_ssrc_filter(simple_network_emulator *ne, bool on, uint32_t ssrc)
{
    wq_native_mutex_lock(ne->lock);
    ne->ssrc_filter = on;
    ne->ssrc = ssrc;
    wq_native_mutex_unlock(ne->lock);
}

void simple_network_emulator_seed(simple_network_emulator *ne, uint32_t seed)
{
    wq_native_mutex_lock(ne->lock);
    // Both halves are derived from one seed; seed | 1 keeps z odd and therefore nonzero.
    wq_random_seed(&ne->random, seed | 1, seed * 2654435761u + 1);
    wq_native_mutex_unlock(ne->lock);
}

void simple_network_emulator_receive(simple_network_emulator *ne, const uint8_t *header, size_t header_length,
                                     const uint8_t *payload, size_t payload_length, uint32_t media_bits,
                                     uint32_t id_low, uint32_t id_high)
{
    wq_native_mutex_lock(ne->lock);
    // Unselected datagrams are counted as passed and delivered at once, outside the lock, using
    // the caller's own buffers.
    if (!selected(ne, header, header_length, media_bits, id_low, id_high)) {
        ne->stats.passed++;
        wq_native_mutex_unlock(ne->lock);
        if (ne->deliver != nullptr)
            ne->deliver(ne->user, header, header_length, payload, payload_length);
        return;
    }
    ne->stats.received++;
    // At the held limit, or when allocation fails, the datagram is dropped and never delivered.
    if (ne->held >= SIMPLE_NETWORK_EMULATOR_MAX_HELD) {
        ne->stats.dropped_full++;
        wq_native_mutex_unlock(ne->lock);
        return;
    }
    ne_datagram *d = static_cast<ne_datagram *>(malloc(sizeof(ne_datagram) + header_length + payload_length));
    if (d == nullptr) {
        ne->stats.dropped_full++;
        wq_native_mutex_unlock(ne->lock);
        return;
    }
    memset(d, 0, sizeof(ne_datagram));
    if (header_length > 0)
        memcpy(d->bytes, header, header_length);
    if (payload_length > 0)
        memcpy(d->bytes + header_length, payload, payload_length);
    d->header_length = header_length;
    d->payload_length = payload_length;
    const uint64_t now_ms = media_clock_get_ms(ne->clock);
    d->arrival_ms = now_ms;
    d->due_ms = now_ms + delay_for(ne, now_ms);
    // The loss rate depends on the previous selected datagram: with "packetloss 50 300" it is 5%
    // normally and 30% right after a loss.
    const uint32_t rate = ne->previous_lost ? ne->loss_after_loss_per_mille : ne->loss_per_mille;
    d->lost = ne_random_below(ne, 1000) < rate;
    // Periodic loss overrides the draw: with periodic_loss 10, every 10th selected datagram is
    // lost. That loss also sets previous_lost, which raises the next datagram's rate.
    if (ne->periodic_loss != 0 && ++ne->periodic_counter >= ne->periodic_loss) {
        ne->periodic_counter = 0;
        d->lost = true;
    }
    ne->previous_lost = d->lost;
    d->corrupt = ne_random_below(ne, 1000) < ne->corruption_per_mille;
    // Lost datagrams are still queued, so they are counted when they fall due.
    if (ne->tail == nullptr)
        ne->head = d;
    else
        ne->tail->next = d;
    ne->tail = d;
    ne->held++;
    ne->stats.held = static_cast<uint32_t>(ne->held);
    wq_native_mutex_unlock(ne->lock);
}

void simple_network_emulator_get_stats(simple_network_emulator *ne, simple_network_emulator_stats *stats)
{
    wq_native_mutex_lock(ne->lock);
    *stats = ne->stats;
    // The copied held count may be from an earlier update, so live values replace it, along with
    // the fill and the bucket size.
    stats->held = static_cast<uint32_t>(ne->held);
    stats->bucket_fill_bits = ne->fill_bits;
    stats->bucket_size_bits = ne->bucket_bits;
    wq_native_mutex_unlock(ne->lock);
}
