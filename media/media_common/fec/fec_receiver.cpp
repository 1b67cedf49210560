/*
 * Keeps two reference-counted rings, the last 16 media packets and the last 2 FEC packets, fills
 * them from fec_receiver_receive and serves fec_receiver_rebuild from them through the rfc5109
 * functions. A FEC arrival triggers measure when no measurement has matched yet or the last match
 * is more than 2 s old. measure rebuilds one packet that did arrive from its FEC packet and the
 * others, and on a byte-exact match feeds the largest age of the protected packets into the delay
 * smoothing. The smoothed delay is kept in 90 kHz ticks and converted to the stream's clock for
 * fec_receiver_get_delay.
 */
#include "media/media_common/fec/fec_receiver.h"

#include <cstring>
#include <new>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/fec/rfc5109.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Both sizes are powers of two because the rings index with count & (size - 1); a media count of
// 17 lands in slot 1.
constexpr int kMediaHistory = 16;
constexpr int kFecHistory = 2;
constexpr uint64_t kMeasureEveryTicks = 180000; // 2 s
// One second at 90 kHz; a packet age at or above it is taken as a sample of 0.
constexpr uint64_t kMaxDelaySampleTicks = 90000;

} // namespace

struct fec_receiver {
    media_block_allocator *allocator;
    rtp_context *rtp;
    bool enabled;
    int mode;
    // Total media packets stored; fec_receiver_clear leaves it as is, and it keeps selecting the
    // next ring slot.
    uint32_t media_count;
    uint32_t fec_count;
    // smoothed_delay is in 90 kHz ticks, fec_delay is the same value in ticks of clock_rate.
    uint32_t smoothed_delay;
    uint32_t fec_delay;
    uint32_t measurements;
    uint32_t successes;
    uint32_t clock_rate;
    // last_measurement and measured change only on a matching measurement, so failed ones keep
    // measure running on every FEC packet.
    uint64_t last_measurement;
    bool measured;
    rtp_packet *media[kMediaHistory];
    rtp_packet *fec[kFecHistory];
};

fec_receiver *fec_receiver_create(media_block_allocator *allocator, rtp_context *rtp, uint32_t clock_rate)
{
    // Value-initialised, so counters, both rings and mode (plain, 0) start at zero.
    fec_receiver *r = new (media_block_alloc(allocator, sizeof(fec_receiver))) fec_receiver();
    r->allocator = allocator;
    r->rtp = rtp;
    r->enabled = true;
    r->clock_rate = clock_rate;
    return r;
}

void fec_receiver_clear(fec_receiver *r)
{
    for (rtp_packet *&p : r->media)
        rtp_packet_release_ptr(&p);
    for (rtp_packet *&p : r->fec)
        rtp_packet_release_ptr(&p);
    r->fec_count = 0;
    r->smoothed_delay = 0;
}

void fec_receiver_destroy(fec_receiver *r)
{
    if (r == nullptr)
        return;
    fec_receiver_clear(r);
    // The allocator pointer is read before the destructor runs, because the block is freed through
    // it afterwards.
    media_block_allocator *allocator = r->allocator;
    r->~fec_receiver();
    media_block_free(allocator, r);
}

void fec_receiver_set_mode(fec_receiver *r, int mode) { r->mode = mode; }

void fec_receiver_add_delay_sample(fec_receiver *r, uint32_t sample)
{
    // Worked case: smoothed 1600 and sample 1000 give e = 1125, below 1600, so the new value is
    // (16875 + 1600 + 8) / 16 = 1155; a sample of 2000 gives e = 2250, taken at once. The 64-bit
    // product keeps sample * 18 from overflowing.
    const uint32_t e = static_cast<uint32_t>(static_cast<uint64_t>(sample) * 18 / 16);
    if (e > r->smoothed_delay)
        r->smoothed_delay = e;
    else
        r->smoothed_delay = static_cast<uint32_t>((15ull * e + r->smoothed_delay + 8) / 16);
    // For a 48000 Hz stream, 1155 ticks become 48000 * 1155 / 90000 = 616.
    r->fec_delay = static_cast<uint32_t>(static_cast<uint64_t>(r->clock_rate) * r->smoothed_delay / 90000);
}

// Checks the repair path end to end on a packet that did arrive: takes one
// protected packet out, rebuilds it, and counts a match.
static void measure(fec_receiver *r, rtp_packet *fec, uint64_t now)
{
    rtp_packet *found[kMediaHistory];
    int n = 0;
    uint64_t sample = 0;
    // Gathers each stored media packet the FEC mask covers, once per sequence number, since the
    // ring can hold the same sequence number twice.
    for (int i = 0; i < kMediaHistory; i++) {
        rtp_packet *m = r->media[i];
        if (m != nullptr && rfc5109_protects(fec, m->sequence_number, r->mode)) {
            bool duplicate = false;
            for (int j = 0; j < n; j++)
                duplicate = duplicate || found[j]->sequence_number == m->sequence_number;
            if (!duplicate)
                found[n++] = m;
        }
    }
    if (n == 0)
        return; // also when the FEC packet fails its header checks
    // Every protected number must be present (the mask's bit count).
    const uint8_t *h = r->mode == RFC5109_MODE_PLAIN ? fec->data : fec->data + fec->header_length;
    // The mask sits at bytes 12-13 of the FEC header, which starts at the packet in plain mode and
    // after its RTP header in encapsulated mode, as rfc5109 reads it.
    const uint16_t mask = static_cast<uint16_t>((h[12] << 8) | h[13]);
    const int missing = __builtin_popcount(mask) - n;
    if (missing != 0)
        return;
    for (int i = 0; i < n; i++) {
        // Largest age of the protected packets relative to this FEC arrival, from the time each
        // media packet carries.
        const uint64_t d = now - found[i]->time;
        sample = d > sample ? d : sample;
    }
    if (sample >= kMaxDelaySampleTicks)
        sample = 0;
    // One random protected packet is left out of the candidates so that rfc5109_rebuild sees
    // exactly one missing.
    const int chosen = static_cast<int>(wq_random() % static_cast<uint32_t>(n));
    rtp_packet *others[kMediaHistory];
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (i != chosen)
            others[m++] = found[i];
    }
    rtp_packet *rebuilt = rfc5109_rebuild(r->rtp, fec, others, m, r->mode);
    if (rebuilt == nullptr)
        return;
    // Counted only when a rebuild came back; a mismatch counts as a measurement but not as a
    // success.
    r->measurements++;
    const rtp_packet *real = found[chosen];
    const bool match = rebuilt->length == real->length &&
                       memcmp(rebuilt->data, real->data, static_cast<size_t>(real->length)) == 0;
    rtp_packet_release(rebuilt);
    if (!match)
        return;
    r->successes++;
    fec_receiver_add_delay_sample(r, static_cast<uint32_t>(sample));
    r->last_measurement = now;
    r->measured = true;
}

bool fec_receiver_receive(fec_receiver *r, rtp_packet *packet)
{
    rtp_packet_parse(packet, false);
    // The RTP receiver marks encapsulated FEC packets (by payload type) as it
    // marks plain ones (by their first byte).
    const bool is_fec = (packet->flags & RTP_PACKET_IS_FEC) != 0;
    if (!is_fec) {
        if (r->enabled) {
            // Media packets are stored only while enabled; the ring takes its own reference and
            // releases whatever the slot held before.
            rtp_packet *&slot = r->media[r->media_count & (kMediaHistory - 1)];
            rtp_packet_release(slot);
            slot = rtp_packet_add_ref(packet);
            r->media_count++;
        }
        return false;
    }
    const uint64_t now = media_clock_get_90khz(rtp_context_get_clock(r->rtp));
    // Arrival time in 90 kHz ticks, the point measure subtracts media packet times from.
    packet->time = now;
    if (r->enabled) {
        rtp_packet *&slot = r->fec[r->fec_count & (kFecHistory - 1)];
        rtp_packet_release(slot);
        slot = rtp_packet_add_ref(packet);
        r->fec_count++;
    }
    // measure works on the FEC packet just received, whether or not it was stored.
    if (!r->measured || now - r->last_measurement > kMeasureEveryTicks)
        measure(r, packet, now);
    return true;
}

rtp_packet *fec_receiver_rebuild(fec_receiver *r, uint16_t sequence_number)
{
    for (int k = 0; k < kFecHistory; k++) {
        // Older slot first.
        rtp_packet *fec = r->fec[(r->fec_count + static_cast<uint32_t>(k)) & (kFecHistory - 1)];
        // With two slots, fec_count & 1 is the slot the next FEC packet overwrites, that is the
        // older one; k = 1 then reaches the newest.
        if (fec == nullptr || !rfc5109_protects(fec, sequence_number, r->mode))
            continue;
        // The whole media ring is passed as candidates; rfc5109_rebuild returns null unless
        // exactly one protected packet is missing, and the next FEC slot is then tried.
        rtp_packet *rebuilt = rfc5109_rebuild(r->rtp, fec, r->media, kMediaHistory, r->mode);
        if (rebuilt != nullptr) {
            rebuilt->flags |= RTP_PACKET_FEC_REBUILT;
            return rebuilt;
        }
    }
    return nullptr;
}

uint32_t fec_receiver_get_delay(const fec_receiver *r) { return r == nullptr ? 0 : r->fec_delay; }

void fec_receiver_get_stats(const fec_receiver *r, fec_receiver_stats *stats)
{
    // fec_receiver_clear zeroes the FEC count but not the media count.
    stats->media_packets = r->media_count;
    stats->fec_packets = r->fec_count;
    stats->measurements = r->measurements;
    stats->successful_measurements = r->successes;
    stats->smoothed_delay_90khz = r->smoothed_delay;
}
