/*
 * Receives RTP packets for one stream and files them into a ring indexed by sequence number.
 * rtp_rx_receive may first pass packets through a retransmission (RTX) window. receive_path then
 * authenticates SRTP-protected packets, and accept_path validates each packet, selects its
 * payload-type entry, and feeds FEC, bandwidth estimation and capture. It then checks the SSRC and
 * inserts the packet into the ring. All state lives in one rtp_rx taken from the media block
 * allocator. "armed" means the next accepted packet re-anchors next_seq and ssrc, and rtp_rx_reset
 * sets it again and drops what is buffered. A new SSRC is adopted only once every probation slot
 * holds a packet of it; those packets are then replayed.
 */
#include "media/media_common/rtp_receiver/rtp_rx.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_debugout/wq_debugout.h"
#include "media/bandwidth_estimation/wq_bandwidth_estimator.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/debug_output/media_trace.h"
#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/fec/fec_receiver.h"
#include "media/media_common/graph_points/graph_points.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/media_common/rtp_capture/rtp_to_pcap.h"
#include "media/media_common/rtp_receiver/rtp_rx_internal.h"

namespace {

// The distance from next_seq is taken modulo 256, so 249..255 means up to seven numbers behind.
// Everything else is treated as ahead.
constexpr int kBehindThreshold = 249;     // (seq - next) & 0xFF at or above: behind
constexpr int kWrappedBuffered = 248;     // that many buffered and behind: the ring wrapped
constexpr uint16_t kHighestWindow = 512;  // a newer sequence number lies within this
// These multistream thresholds are in RTP timestamp ticks. They are compared with signed 32-bit
// timestamp differences in judge_sub_stream.
constexpr int32_t kMultistreamLateTicks = -450000;
constexpr int32_t kMultistreamHoldTicks = 180000;
constexpr int32_t kMultistreamOldTicks = 90000;
constexpr uint32_t kDefaultFecClockRate = 90000;
constexpr size_t kAbsSendTimeBytes = 3;

// The format receives the receiver name first and then the two numbers, so it must begin with %s.
// Nothing is built when no sink is set.
void log_line(rtp_rx *rx, const char *format, uint32_t a, uint32_t b)
{
    if (rx->log_sink.log == nullptr)
        return;
    char text[160];
    wq_snprintf(text, sizeof text, format, rx->name, a, b);
    rx->log_sink.log(rx->log_sink.context, text);
}

// Returns the first matching index, or -1 when none matches. Searching for RTP_RX_FREE therefore
// finds the first unused slot, which is how rtp_rx_add_payload_type allocates.
int find_entry(const rtp_rx *rx, uint8_t payload_type)
{
    for (int i = 0; i < RTP_RX_PAYLOAD_TYPES; i++) {
        if (rx->table[i].payload_type == payload_type)
            return i;
    }
    return -1;
}

// Returns RTP_RX_FREE while no entry has been selected (current is -1), and callers test
// explicitly against that marker.
uint8_t current_fec_pt(const rtp_rx *rx)
{
    return rx->current >= 0 ? rx->table[rx->current].fec_payload_type : RTP_RX_FREE;
}

uint8_t current_pt(const rtp_rx *rx) { return rx->current >= 0 ? rx->table[rx->current].payload_type : RTP_RX_FREE; }

// Creates the FEC receiver lazily and applies mode only at creation, so an existing receiver keeps
// its mode. Before any payload type is chosen (clock_rate 0), the receiver is built for a 90000 Hz
// clock.
fec_receiver *ensure_fec(rtp_rx *rx, int mode)
{
    if (rx->fec == nullptr) {
        rx->fec = fec_receiver_create(rx->allocator, rx->arrival_rtp,
                                      rx->clock_rate != 0 ? rx->clock_rate : kDefaultFecClockRate);
        rx->fec_mode = mode;
        fec_receiver_set_mode(rx->fec, mode);
    }
    return rx->fec;
}

// With count_late set, each dropped held packet is also counted as late. Reset and destroy pass
// false so that discarding is not reported as lateness.
void release_held(rtp_rx *rx, bool count_late)
{
    for (int i = 0; i < rx->held_count; i++) {
        rtp_packet_release_ptr(&rx->held[i]);
        if (count_late)
            rtp_rx_count(&rx->period.late);
    }
    rx->held_count = 0;
}

void release_ring(rtp_rx *rx)
{
    for (rtp_packet *&p : rx->ring)
        rtp_packet_release_ptr(&p);
    rx->buffered = 0;
}

void update_sequence_state(rtp_rx *rx, uint16_t sequence, bool first)
{
    rx->last_seq = sequence;
    // highest_seq advances only when the new number lies within 512 ahead of it, modulo 65536. For
    // example, with highest 65530 and sequence 5, (5 - 65530) as uint16 is 11, so it advances
    // across the wrap. Sequence 65000 gives 65006 and is ignored.
    if (first || static_cast<uint16_t>(sequence - rx->highest_seq) < kHighestWindow)
        rx->highest_seq = sequence;
}

void ring_insert(rtp_rx *rx, rtp_packet *p)
{
    // The slot is chosen by the low bits of the sequence number. A packet 256 numbers apart from
    // the occupant evicts it, just as a duplicate does.
    rtp_packet *&slot = rx->ring[p->sequence_number & (RTP_RX_RING - 1)];
    if (slot != nullptr) {
        if (slot->sequence_number == p->sequence_number && rx->period.fec_rebuilt > 0)
            rx->period.fec_rebuilt--; // the real packet replaces a rebuilt one
        rtp_packet_release_ptr(&slot);
        rx->buffered--;
    }
    // Empty placeholder packets carry no timestamp, so they skip the extension and the jitter
    // update.
    if (!(p->flags & RTP_PACKET_EMPTY))
        rtp_rx_extend_timestamp(rx, p);
    // The ring keeps its own reference; the caller still releases theirs.
    slot = rtp_packet_add_ref(p);
    rx->buffered++;
}

// Estimates reordering depth from how far timestamps fall behind the highest one seen. A newer
// timestamp, or one more than two seconds older (taken as a jump), becomes the new highest, and
// the estimate decays by 1/512. An equal timestamp only decays it. An older one within two seconds
// sets a target of clock_rate/32 + 1.25·|d|, and the estimate moves 1/8 of the way up to it,
// capped at half a second. For example, at 90000 Hz with d = -3000: x = 2812 + 3750 = 6562, and
// from 0 the estimate becomes (4 + 6562)/8 = 820.
void reorder_estimate(rtp_rx *rx, uint32_t timestamp)
{
    const int32_t d = static_cast<int32_t>(timestamp - rx->highest_ts_seen);
    const int64_t span = 2 * static_cast<int64_t>(rx->clock_rate);
    if (d > 0 || d < -span) {
        rx->highest_ts_seen = timestamp;
        rx->reorder_estimate = static_cast<uint32_t>(static_cast<uint64_t>(rx->reorder_estimate) * 511 / 512);
    } else if (d == 0) {
        rx->reorder_estimate = static_cast<uint32_t>(static_cast<uint64_t>(rx->reorder_estimate) * 511 / 512);
    } else {
        const uint32_t x = rx->clock_rate / 32 - static_cast<uint32_t>((10 * static_cast<int64_t>(d)) >> 3);
        if (rx->reorder_estimate < x)
            rx->reorder_estimate =
                static_cast<uint32_t>((7 * static_cast<uint64_t>(rx->reorder_estimate) + 4 + x) / 8);
        if (rx->reorder_estimate > rx->clock_rate / 2)
            rx->reorder_estimate = rx->clock_rate / 2;
    }
}

// The process-wide capture switch is set only when this receiver's view of the recording setting
// changes. capture_applied remembers what this receiver last applied, and every packet is written
// while recording is on.
void apply_capture(rtp_rx *rx, const rtp_packet *p)
{
    const bool recording = wq_media_recording();
    if (recording != rx->capture_applied) {
        rtp_to_pcap_enable(recording);
        rx->capture_applied = recording;
    }
    if (recording)
        rtp_to_pcap_write(p);
}

void feed_bandwidth_estimator(rtp_rx *rx, rtp_packet *p)
{
    uint8_t abs[kAbsSendTimeBytes];
    // Only an extension exactly three bytes long is used, and it is read big-endian. Bytes 0x12
    // 0x34 0x56 give 0x123456.
    if (rx->bwe == nullptr ||
        rtp_packet_get_header_extension(p, rx->bwe_id, abs, sizeof abs) != kAbsSendTimeBytes)
        return;
    const uint32_t abs24 = static_cast<uint32_t>(abs[0]) << 16 | static_cast<uint32_t>(abs[1]) << 8 | abs[2];
    wq_bwe_add_packet(rx->bwe, p->ssrc, p->timestamp, rtp_context_time_ms(rx->arrival_rtp), abs24,
                      static_cast<uint32_t>(p->length));
}

// Each packet of an unexpected SSRC replaces the probation slot chosen by its low sequence bits.
// Until every slot holds a packet of this same SSRC, the packet is counted and refused. Once they
// all agree, the receiver resets, adopts the SSRC, and replays the probation packets through
// rtp_rx_receive. The replay starts just after this packet's slot, so this packet comes last. The
// caller still gets RTP_RX_WRONG_SSRC, because its packet was handled by the replay.
int ssrc_change(rtp_rx *rx, rtp_packet *p)
{
    const int s = p->sequence_number & (RTP_RX_PROBATION - 1);
    rtp_packet_release(rx->probation[s]);
    rx->probation[s] = rtp_packet_add_ref(p);
    for (rtp_packet *q : rx->probation) {
        if (q == nullptr || q->ssrc != p->ssrc) {
            rtp_rx_count(&rx->period.wrong_ssrc);
            return RTP_RX_WRONG_SSRC;
        }
    }
    if (rx->accepted_since_reset > 0)
        log_line(rx, "rtp_rx %s: ssrc change %x->%x", rx->ssrc, p->ssrc);
    rtp_rx_reset(rx, "ssrc change");
    rx->ssrc = p->ssrc;
    rx->jitter_samples = 0;
    rtp_packet *again[RTP_RX_PROBATION];
    // The slots are emptied before the replay, so re-entry through rtp_rx_receive cannot see these
    // packets again.
    for (int i = 0; i < RTP_RX_PROBATION; i++) {
        const int k = (s + 1 + i) & (RTP_RX_PROBATION - 1);
        again[i] = rx->probation[k];
        rx->probation[k] = nullptr;
    }
    for (rtp_packet *q : again) {
        rtp_rx_receive(rx, q);
        rtp_packet_release(q);
    }
    return RTP_RX_WRONG_SSRC;
}

// Multistream packets of another SSRC than the lookahead one: late, held or
// on through the normal path (-1).
int judge_sub_stream(rtp_rx *rx, rtp_packet *p)
{
    // d is measured from the timestamp last output. Up to 450000 ticks behind counts as late; up
    // to 180000 ahead is held. Anything else re-anchors last_output_ts 90000 ticks before this
    // packet and goes on through the normal path.
    p->flags |= RTP_PACKET_SUB_STREAM;
    const int32_t d = static_cast<int32_t>(p->timestamp - rx->last_output_ts);
    if (d >= kMultistreamLateTicks && d < 0) {
        wq_printf("late multistream %d %d %d 0x%x 0x%x\n", static_cast<int>(rx->period.late),
                  static_cast<int>(rx->period.packets_received), d, p->ssrc, rx->lookahead_ssrc);
        rtp_rx_count(&rx->period.late);
        rtp_rx_count(&rx->period.packets_received);
        return RTP_RX_LATE;
    }
    if (d >= 0 && d <= kMultistreamHoldTicks) {
        const bool old = rx->held_count > 0 &&
                         static_cast<int32_t>(p->timestamp - rx->held[0]->timestamp) > kMultistreamOldTicks;
        // When the holding array is full, or this packet is more than 90000 ticks after the oldest
        // held one, all held packets are dropped as late. Lookahead then moves to the last SSRC of
        // the filter range.
        if (old || rx->held_count >= RTP_RX_HELD) {
            if (old)
                wq_printf("rtp_rx multistream %p: old reset delta=%d\n", static_cast<void *>(rx),
                          static_cast<int>(p->timestamp - rx->held[0]->timestamp));
            release_held(rx, true);
            rx->lookahead_ssrc = rx->filter_first + rx->filter_count - 1;
            rtp_rx_count(&rx->period.late);
            rtp_rx_count(&rx->period.packets_received);
            return RTP_RX_LATE;
        }
        rtp_rx_extend_timestamp(rx, p);
        rtp_rx_count(&rx->period.packets_received);
        rx->held[rx->held_count++] = rtp_packet_add_ref(p);
        return RTP_RX_ACCEPTED;
    }
    wq_printf("rtp_rx multistream %p: last output timestamp reset delta=%d\n", static_cast<void *>(rx), d);
    rx->last_output_ts = p->timestamp - static_cast<uint32_t>(kMultistreamOldTicks);
    return -1;
}

int receive_path(rtp_rx *rx, rtp_packet *p, bool rebuilt);

// A packet rebuilt by FEC for the next output number, before the current one.
void repair_next(rtp_rx *rx)
{
    const rtp_packet *slot = rx->ring[rx->next_seq & (RTP_RX_RING - 1)];
    // Repair is tried only when FEC exists, the receiver is anchored, and the slot for next_seq is
    // empty or holds a different sequence number (the next packet is missing).
    if (rx->fec == nullptr || rx->armed || (slot != nullptr && slot->sequence_number != rx->next_seq))
        return;
    rtp_packet *r = fec_receiver_rebuild(rx->fec, rx->next_seq);
    if (r == nullptr)
        return;
    // Plain FEC covers the packets as sent (protected): the rebuilt packet
    // is then authenticated like any other. Encapsulated FEC was decrypted
    // with its media, so what it rebuilds is already plaintext.
    if (rtp_rx_keys_active(rx) && rx->fec_mode == 1)
        r->flags |= RTP_PACKET_SRTP_DONE;
    // rebuilt=true keeps the rebuilt packet from triggering another repair and from being stored
    // in the FEC history. It counts as rebuilt only when accepted.
    if (receive_path(rx, r, true) == RTP_RX_ACCEPTED)
        rtp_rx_count(&rx->period.fec_rebuilt);
    rtp_packet_release(r);
}

// Steps after authentication. fec_stored: the packet (as sent) is already
// in the FEC history.
int accept_path(rtp_rx *rx, rtp_packet *p, bool rebuilt, bool fec_stored)
{
    // The missing next packet is repaired before this one is filed, so the ring fills in order
    // where FEC allows.
    if (!rebuilt)
        repair_next(rx);
    // The three low flag bits must be exactly parsed plus valid; any other combination is counted
    // as not RTP.
    if ((p->flags & 7) != (RTP_PACKET_PARSED | RTP_PACKET_VALID)) {
        rtp_rx_count(&rx->period.not_rtp);
        return RTP_RX_NOT_RTP;
    }
    if (rx->video)
        p->flags |= RTP_PACKET_IS_VIDEO;
    if (p->flags & RTP_PACKET_IS_FEC)
        ensure_fec(rx, 0);
    const uint8_t fec_pt = current_fec_pt(rx);
    // Every packet not yet stored, other than the current entry's FEC payload type, is offered to
    // the FEC receiver. A true return means the receiver consumed it as FEC, and it goes no
    // further.
    if (rx->fec != nullptr && !fec_stored && !(fec_pt != RTP_RX_FREE && p->payload_type == fec_pt)) {
        if (fec_receiver_receive(rx->fec, p)) {
            rtp_rx_count(&rx->period.fec_packets);
            return RTP_RX_ACCEPTED;
        }
    } else if (p->flags & RTP_PACKET_IS_FEC) {
        return RTP_RX_ACCEPTED; // plain FEC without a receiver to take it
    }
    if (p->length <= p->header_length)
        rtp_rx_count(&rx->period.no_payload);
    if (static_cast<uint32_t>(p->length) > rx->period.largest_packet)
        rx->period.largest_packet = static_cast<uint32_t>(p->length);

    // The table is consulted only when the receiver is armed or the payload type is neither the
    // current one nor its FEC type. Changing entries reloads clock rate, video flag and trailer
    // size, and restarts jitter. Edits to the current entry through rtp_rx_add_payload_type
    // therefore apply only at the next switch or reset.
    if (rx->armed || (p->payload_type != current_pt(rx) && p->payload_type != fec_pt)) {
        const int i = find_entry(rx, p->payload_type);
        if (i < 0) {
            rtp_rx_count(&rx->period.unknown_pt);
            return RTP_RX_UNLISTED_PT;
        }
        if (i != rx->current || rx->armed) {
            rx->current = i;
            rx->clock_rate = rx->table[i].clock_rate;
            rx->measured_rate = rx->clock_rate;
            rx->jitter = 0;
            rx->jitter_samples = 0;
            rx->video = rx->table[i].video != 0;
            rx->clear_trailer = rx->table[i].clear_trailer;
            rx->measuring = false;
        }
        if (rx->video)
            p->flags |= RTP_PACKET_IS_VIDEO;
    } else if (fec_pt != RTP_RX_FREE && p->payload_type == fec_pt) {
        p->flags |= RTP_PACKET_IS_FEC;
        if (fec_receiver_receive(ensure_fec(rx, 1), p))
            rtp_rx_count(&rx->period.fec_packets);
    }
    p->clear_trailer_bytes = rx->clear_trailer;
    if (rx->bwe_on)
        feed_bandwidth_estimator(rx, p);
    apply_capture(rx, p);
    if (rx->multistream)
        rtp_packet_set_sequence_number(p, rx->renumber++);
    // The first packet after arming anchors next_seq and ssrc. It also skips the behind check
    // below.
    const bool first = rx->armed;
    if (first) {
        rx->next_seq = p->sequence_number;
        rx->ssrc = p->ssrc;
        rx->armed = false;
    }
    const uint64_t arrival = rtp_context_time_90khz(rx->arrival_rtp);
    p->time = arrival;
    // The first arrival has no previous one to measure from.
    if (rx->last_arrival != 0 && arrival >= rx->last_arrival)
        graph_add_point("rtp arrival time delta", nullptr, static_cast<float>(arrival - rx->last_arrival), 7, 5);
    rx->last_arrival = arrival;

    // The payload callback may fill these bytes. With a multi-SSRC filter, bytes 0, 2, 3 and 4 all
    // being non-zero mark a switch point.
    uint8_t info[RTP_RX_INFO_BYTES] = {0, 0, 0, 0, 0, 0};
    if (rx->payload_callback != nullptr && p->payload_type == rx->payload_callback_pt)
        rx->payload_callback(p, info);

    if (!rx->filter_on) {
        if (p->ssrc != rx->ssrc)
            return ssrc_change(rx, p);
    } else {
        // Unsigned subtraction rejects SSRCs outside [first, first+count) in one test. With first
        // 100 and count 3, SSRC 99 gives 0xFFFFFFFF and is refused, while 102 gives 2 and is
        // accepted.
        if (p->ssrc - rx->filter_first >= rx->filter_count) {
            rtp_rx_count(&rx->period.wrong_ssrc);
            return RTP_RX_WRONG_SSRC;
        }
        if (rx->filter_count == 1) {
            rx->ssrc = rx->filter_first;
        } else {
            const bool switch_point = info[0] != 0 && info[2] != 0 && info[3] != 0 && info[4] != 0;
            // At a switch point to a different SSRC, the receiver resets and that SSRC becomes the
            // lookahead one. It is anchored directly at this packet rather than re-armed.
            if (switch_point && p->ssrc != rx->lookahead_ssrc) {
                const uint32_t ssrc = p->ssrc;
                rtp_rx_reset(rx, "lookahead ssrc");
                rx->ssrc = rx->lookahead_ssrc = ssrc;
                rx->armed = false;
                rx->next_seq = p->sequence_number;
            }
            if (p->ssrc != rx->lookahead_ssrc) {
                const int r = judge_sub_stream(rx, p);
                if (r >= 0)
                    return r;
            }
        }
    }

    if (rx->accepted_since_reset == 0)
        rx->first_accepted_us = rtp_context_time_us(rx->arrival_rtp);
    rtp_rx_count(&rx->accepted_since_reset);
    if (rx->clock_rate != 0)
        reorder_estimate(rx, p->timestamp);

    // For example, with next_seq 1000, sequence 995 gives 65531 & 0xFF = 251, so it is behind.
    // Sequence 1010 gives 10 and is inserted.
    const int k = static_cast<uint16_t>(p->sequence_number - rx->next_seq) & (RTP_RX_RING - 1);
    if (!first && k >= kBehindThreshold) {
        update_sequence_state(rx, p->sequence_number, false);
        rtp_rx_count(&rx->period.packets_received);
        // A behind packet is merely late while the ring has room. With 248 or more buffered it
        // means the ring wrapped, which sets overflow_flag; rtp_rx_get_buffer_state reports that
        // once as 2.
        if (rx->buffered < kWrappedBuffered) {
            rtp_rx_count(&rx->period.late);
            return RTP_RX_LATE;
        }
        rtp_rx_count(&rx->period.overflow);
        rx->overflow_flag = true;
        return RTP_RX_OVERFLOW;
    }
    if (p->csrc_count > 0)
        rx->csrc_count = rtp_packet_get_csrcs(p, rx->csrcs);
    ring_insert(rx, p);
    rx->last_inserted_ts = p->timestamp;
    update_sequence_state(rx, p->sequence_number, first);
    rtp_rx_count(&rx->period.packets_received);
    return RTP_RX_ACCEPTED;
}

// Authenticates a packet on arrival: the decrypted copy (owned by the
// caller), or null when it failed (counted) or duplicates an authenticated
// packet already held.
rtp_packet *authenticate(rtp_rx *rx, rtp_packet *p, int *result)
{
    // A packet whose slot already holds an authenticated packet with the same number and SSRC is
    // counted late without being decrypted again.
    const rtp_packet *held = rx->ring[p->sequence_number & (RTP_RX_RING - 1)];
    if (held != nullptr && held->sequence_number == p->sequence_number && held->ssrc == p->ssrc &&
        (held->flags & RTP_PACKET_SRTP_DONE)) {
        rtp_rx_count(&rx->period.late);
        *result = RTP_RX_LATE;
        return nullptr;
    }
    const int entry = find_entry(rx, p->payload_type);
    // The trailer size comes from this packet's own entry, not the current one, because the
    // payload-type switch in accept_path happens only after authentication.
    p->clear_trailer_bytes = entry >= 0 ? rx->table[entry].clear_trailer : 0;
    rtp_packet *plain = wq_srtp_process(rx->srtp, p);
    if (plain == nullptr) {
        rtp_rx_count(&rx->period.decryption_failed);
        *result = RTP_RX_DECRYPTION_FAILED;
    }
    return plain;
}

int receive_path(rtp_rx *rx, rtp_packet *p, bool rebuilt)
{
    if (p == nullptr)
        return RTP_RX_NOT_RTP;
    rtp_rx_check(rx);
    // Out-of-range SSRCs are refused before any decryption work.
    if (rx->filter_on && p->ssrc - rx->filter_first >= rx->filter_count) {
        rtp_rx_count(&rx->period.wrong_ssrc);
        return RTP_RX_WRONG_SSRC;
    }
    // Plain FEC packets travel unprotected; what they rebuild is
    // authenticated when it comes back through here.
    const bool rtp = (p->flags & 7) == (RTP_PACKET_PARSED | RTP_PACKET_VALID) && !(p->flags & RTP_PACKET_IS_FEC);
    // Only RTP media packets count as arrivals, and the first one since reset stamps
    // first_arrival_us.
    if (rtp) {
        if (rx->arrivals_since_reset == 0)
            rx->first_arrival_us = rtp_context_time_us(rx->arrival_rtp);
        rtp_rx_count(&rx->arrivals_since_reset);
    }
    if (rtp_rx_keys_active(rx) && rtp && !(p->flags & RTP_PACKET_SRTP_DONE)) {
        int result = RTP_RX_ACCEPTED;
        rtp_packet *plain = authenticate(rx, p, &result);
        if (plain == nullptr)
            return result;
        bool fec_stored = false;
        // In mode 0 the FEC history stores the protected packet as sent. fec_stored then stops
        // accept_path from offering the decrypted copy a second time.
        if (rx->fec != nullptr && rx->fec_mode == 0 && !rebuilt) {
            fec_receiver_receive(rx->fec, p); // the history holds packets as sent
            fec_stored = true;
        }
        const int r = accept_path(rx, plain, rebuilt, fec_stored);
        // The decrypted copy belongs to this function and is released once accept_path has taken
        // any reference it needs.
        rtp_packet_release(plain);
        return r;
    }
    return accept_path(rx, p, rebuilt, false);
}

// RTX element bytes 2-3 change between transmissions and are zero when the
// packet was protected: zero them to authenticate, then put them back.
rtp_packet *authenticate_rtx(rtp_rx *rx, rtp_packet *p, int *result)
{
    uint8_t saved[2];
    const bool element = rtp_rtx_element_clear(p, rx->rtx_id, saved);
    rtp_packet *plain = authenticate(rx, p, result);
    // The saved bytes go back into the input and, when SRTP returned a separate copy, into that
    // copy as well.
    if (element) {
        rtp_rtx_element_restore(p, rx->rtx_id, saved);
        if (plain != nullptr && plain != p)
            rtp_rtx_element_restore(plain, rx->rtx_id, saved);
    }
    return plain;
}

} // namespace

// The markers are set at creation and overwritten at destruction, so a mismatch asserts on a
// destroyed or overwritten receiver.
void rtp_rx_check(const rtp_rx *rx)
{
    wq_media_assert(rx->marker1 == RTP_RX_MARKER_VAL, "rtp_rx->marker1==MARKER_VAL");
    wq_media_assert(rx->marker2 == RTP_RX_MARKER_VAL, "rtp_rx->marker2==MARKER_VAL");
}

// Extends 32-bit timestamps to 64 bits by adding the signed step since the last one. For example,
// from 0xFFFFFF00 to 0x00000100 the step is +512, and x_ts crosses 2^32. For forward steps,
// transit is the arrival time minus the extended timestamp converted to 90 kHz. Jitter then moves
// 1/16 toward the absolute change in transit, and the first sample only records transit.
void rtp_rx_extend_timestamp(rtp_rx *rx, rtp_packet *p)
{
    const int32_t delta = static_cast<int32_t>(p->timestamp - rx->last_ts);
    rx->x_ts += static_cast<uint64_t>(static_cast<int64_t>(delta));
    rx->last_ts = p->timestamp;
    if (rx->clock_rate != 0 && delta > 0) {
        const uint32_t transit =
            static_cast<uint32_t>(p->time) - static_cast<uint32_t>(rx->x_ts * 90000 / rx->clock_rate);
        if (rx->jitter_samples > 0) {
            const int32_t d = static_cast<int32_t>(transit - static_cast<uint32_t>(rx->last_transit));
            rx->jitter += (static_cast<float>(std::abs(static_cast<int64_t>(d))) - rx->jitter) / 16.0f;
        }
        rx->jitter_samples++;
        rx->last_transit = static_cast<int32_t>(transit);
    }
    p->x_timestamp = rx->x_ts;
    wq_media_assert((p->x_timestamp & 0xffffffff) == p->timestamp, "(pkt->x_timestamp & 0xffffffff) == pkt->timestamp");
}

void rtp_rx_reset(rtp_rx *rx, const char *reason)
{
    wq_debugout("rtp rx reset");
    (void)reason;
    // Reset re-arms and drops the ring and held packets without counting them late. The probation
    // slots, the payload table and the current entry are kept.
    rx->armed = true;
    rx->jitter_samples = 0;
    rx->measuring = false;
    rx->measured_rate = 0;
    rx->accepted_since_reset = 0;
    rx->arrivals_since_reset = 0;
    rx->csrc_count = 0;
    release_ring(rx);
    release_held(rx, false);
    if (rx->fec != nullptr)
        fec_receiver_clear(rx->fec);
}

rtp_rx *rtp_rx_create_in(rtp_context *rtp, rtp_context *arrival_rtp, const char *name)
{
    rtp = rtp != nullptr ? rtp : rtp_get_default_context();
    media_block_allocator *allocator = media_environment_get_default_block_allocator();
    // Returns null when the block allocator has no room. The block is zeroed and then constructed
    // in place, so every field not set below starts at zero.
    void *block = media_block_alloc(allocator, sizeof(rtp_rx));
    if (block == nullptr)
        return nullptr;
    memset(block, 0, sizeof(rtp_rx));
    rtp_rx *rx = new (block) rtp_rx();
    rx->marker1 = rx->marker2 = RTP_RX_MARKER_VAL;
    rx->rtp = rtp;
    rx->allocator = allocator;
    // Arrival times come from the main context unless a separate arrival context is given.
    rx->arrival_rtp = arrival_rtp != nullptr ? arrival_rtp : rtp;
    wq_string_copy(rx->name, sizeof rx->name, name != nullptr ? name : "none");
    for (rtp_rx_pt_entry &e : rx->table)
        e.payload_type = e.fec_payload_type = RTP_RX_FREE;
    rx->current = -1;
    rx->armed = true;
    rx->payload_callback_pt = RTP_RX_FREE;
    rx->period_start_us = rtp_context_time_us(rx->arrival_rtp);
    rx->srtp = wq_srtp_create(rtp, WQ_SRTP_RECEIVE, rx->name);
    return rx;
}

rtp_rx *rtp_rx_create(rtp_context *rtp, const char *name) { return rtp_rx_create_in(rtp, nullptr, name); }

void rtp_rx_destroy(rtp_rx *rx)
{
    if (rx == nullptr)
        return;
    // Capture is process-wide, so a video receiver that switched it on closes the open file when
    // it is destroyed.
    if (rx->capture_applied && rx->video)
        rtp_to_pcap_finish();
    // The markers are checked before being set to dead, so a second destroy asserts.
    rtp_rx_check(rx);
    rx->marker1 = rx->marker2 = RTP_RX_MARKER_DEAD;
    fec_receiver_destroy(rx->fec);
    release_ring(rx);
    for (rtp_packet *&p : rx->probation)
        rtp_packet_release_ptr(&p);
    release_held(rx, false);
    wq_srtp_destroy(rx->srtp);
    wq_bwe_destroy(rx->bwe);
    rtp_rtx_rx_destroy(rx->rtx);
    // The allocator pointer is saved before the destructor runs, because it lives inside the
    // receiver.
    media_block_allocator *allocator = rx->allocator;
    rx->~rtp_rx();
    media_block_free(allocator, rx);
}

void rtp_rx_add_payload_type(rtp_rx *rx, uint8_t payload_type, uint8_t fec_payload_type, uint32_t clock_rate_hz,
                             bool video, uint8_t clear_trailer_bytes)
{
    rtp_rx_check(rx);
    // An existing entry for the type is overwritten; otherwise the first free slot is used.
    // Nothing happens when the table is full or the type equals the free marker.
    int i = find_entry(rx, payload_type);
    if (i < 0)
        i = find_entry(rx, RTP_RX_FREE);
    if (i < 0 || payload_type == RTP_RX_FREE)
        return;
    rx->table[i] = {payload_type, fec_payload_type, clear_trailer_bytes, static_cast<uint8_t>(video ? 1 : 0),
                    clock_rate_hz};
}

void rtp_rx_remove_payload_type(rtp_rx *rx, uint8_t payload_type)
{
    rtp_rx_check(rx);
    const int i = find_entry(rx, payload_type);
    if (i >= 0 && payload_type != RTP_RX_FREE)
        rx->table[i].payload_type = rx->table[i].fec_payload_type = RTP_RX_FREE;
}

int rtp_rx_receive(rtp_rx *rx, rtp_packet *p)
{
    rtp_rx_check(rx);
    if (p == nullptr)
        return RTP_RX_NOT_RTP;
    // Octets are counted on entry, before any filtering, authentication or rejection.
    if (p->length > 0)
        rtp_rx_count(&rx->period.octets_received, static_cast<uint32_t>(p->length));
    graph_add_point("rtp rx bytes", nullptr, static_cast<float>(p->length), 19, 5);
    graph_add_point("rtp rx bitrate", nullptr, static_cast<float>(p->length) * 8, 35, 512);
    // The RTX receiver is created lazily at the first packet after RTX is on and a callback is
    // set. Its authentication requirement follows whether keys are active.
    if (rx->rtx_on && rx->rtx == nullptr && rx->rtx_callback != nullptr) {
        rx->rtx = rtp_rtx_rx_create(rx->rtp, rx->rtx_id, rx->rtx_callback, rx->rtx_user, rx->name);
        rtp_rtx_rx_set_require_authenticated(rx->rtx, rtp_rx_keys_active(rx));
    }
    if (!rx->rtx_on || rx->rtx == nullptr)
        return receive_path(rx, p, false);
    rtp_packet *in = p;
    const bool rtp = (p->flags & 7) == (RTP_PACKET_PARSED | RTP_PACKET_VALID) && !(p->flags & RTP_PACKET_IS_FEC);
    // RTP packets are authenticated, with the RTX element zeroed, before entering the RTX window.
    // On the other branch a reference is added so the release below balances.
    if (rtp_rx_keys_active(rx) && rtp && !(p->flags & RTP_PACKET_SRTP_DONE)) {
        int result = RTP_RX_ACCEPTED;
        in = authenticate_rtx(rx, p, &result);
        if (in == nullptr)
            return result;
    } else {
        rtp_packet_add_ref(in);
    }
    if (!rtp)
        receive_path(rx, in, false); // FEC and junk bypass the window
    else
        rtp_rtx_rx_put(rx->rtx, in);
    rtp_packet_release(in);
    // Every packet the RTX window releases is drained in the window's order. In RTX mode the
    // return value is always ACCEPTED, whatever happened to each packet.
    for (rtp_packet *q = rtp_rtx_rx_get(rx->rtx); q != nullptr; q = rtp_rtx_rx_get(rx->rtx)) {
        receive_path(rx, q, false);
        rtp_packet_release(q);
    }
    return RTP_RX_ACCEPTED;
}

int rtp_rx_get_buffer_state(rtp_rx *rx)
{
    rtp_rx_check(rx);
    // The overflow report is cleared on reading, so 2 is returned once per overflow. Otherwise the
    // result is 1 above 224 buffered, else 0.
    if (rx->overflow_flag) {
        rx->overflow_flag = false;
        return 2;
    }
    return rx->buffered > 224 ? 1 : 0;
}

int rtp_rx_get_num_buffered(rtp_rx *rx) { return rx->buffered; }
uint32_t rtp_rx_get_measured_clock_rate(rtp_rx *rx) { return rx == nullptr ? 0 : rx->measured_rate; }

uint32_t rtp_rx_get_reorder_delay(rtp_rx *rx)
{
    // With RTX, each query also calls rtp_rtx_rx_feedback before returning the smaller fixed
    // value.
    if (rx->rtx != nullptr) {
        rtp_rtx_rx_feedback(rx->rtx);
        return 9000;
    }
    return 18000;
}

void rtp_rx_allow_discontinuity(rtp_rx *rx) { rtp_rx_reset(rx, "allowed discont"); }

void rtp_rx_set_multistream(rtp_rx *rx, bool on)
{
    // Aligns the expected numbers with the renumbering counter, without a reset, so renumbered
    // packets continue the sequence.
    rx->next_seq = rx->renumber;
    rx->highest_seq = static_cast<uint16_t>(rx->renumber - 1);
    rx->multistream = on;
}

void rtp_rx_set_ssrc_filter(rtp_rx *rx, bool on, uint32_t first_ssrc, uint32_t count)
{
    // A reset happens only when the switch or the first SSRC changes; changing only count keeps
    // the buffered packets.
    if (on != rx->filter_on || first_ssrc != rx->filter_first)
        rtp_rx_reset(rx, "ssrc filter change");
    rx->filter_on = on;
    rx->filter_first = first_ssrc;
    rx->filter_count = count;
    if (on) {
        rx->ssrc = first_ssrc;
        // Lookahead starts at the last SSRC of the range. With first 100 and count 3 it is 102.
        rx->lookahead_ssrc = first_ssrc + count - 1;
    }
}

void rtp_rx_set_payload_callback(rtp_rx *rx, uint8_t payload_type, rtp_rx_payload_fn callback)
{
    // A null callback clears the registration only when payload_type matches the registered one.
    if (callback != nullptr) {
        rx->payload_callback_pt = payload_type;
        rx->payload_callback = callback;
    } else if (payload_type == rx->payload_callback_pt) {
        rx->payload_callback = nullptr;
        rx->payload_callback_pt = RTP_RX_FREE;
    }
}

void rtp_rx_set_loss_callback(rtp_rx *rx, rtp_rx_loss_fn callback, void *user)
{
    rx->loss_callback = callback;
    rx->loss_user = user;
}

void rtp_rx_set_packet_callback(rtp_rx *rx, rtp_rx_packet_fn callback, void *user)
{
    rx->packet_callback = callback;
    rx->packet_user = user;
}

void rtp_rx_set_rtx(rtp_rx *rx, bool on, int extension_id, int third)
{
    // The extension id is used when the RTX receiver is created, so changing it later does not
    // affect an existing one.
    rx->rtx_on = on;
    rx->rtx_id = extension_id;
    rx->rtx_third = third;
}

void rtp_rx_set_rtx_callback(rtp_rx *rx, rtp_rx_rtx_feedback_fn callback, void *user)
{
    rx->rtx_callback = callback;
    rx->rtx_user = user;
}

void rtp_rx_set_diagnostics(rtp_rx *rx, bool on, uint32_t object, uint32_t id)
{
    rx->diagnostics_on = on;
    rx->diagnostics_object = object;
    rx->diagnostics_id = id;
}

void rtp_rx_set_log_sink(rtp_rx *rx, const rtp_rx_log_sink *sink)
{
    rx->log_sink = sink != nullptr ? *sink : rtp_rx_log_sink{nullptr, nullptr};
}

void rtp_rx_enable_fec(rtp_rx *rx, bool on, int mode)
{
    // Turning FEC off destroys the receiver. Turning it on always applies mode, unlike ensure_fec
    // alone, which keeps an existing receiver's mode.
    if (!on) {
        fec_receiver_destroy(rx->fec);
        rx->fec = nullptr;
        return;
    }
    ensure_fec(rx, mode);
    rx->fec_mode = mode;
    fec_receiver_set_mode(rx->fec, mode);
}

void rtp_rx_enable_bandwidth_estimation(rtp_rx *rx, bool on, int extension_id)
{
    rx->bwe_on = on;
    rx->bwe_id = extension_id;
    // The estimator is created on first enable and destroyed on disable. The extension id is taken
    // on every call.
    if (on && rx->bwe == nullptr)
        rx->bwe = wq_bwe_create();
    if (!on) {
        wq_bwe_destroy(rx->bwe);
        rx->bwe = nullptr;
    }
}

bool rtp_rx_srtp_add_key(rtp_rx *rx, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                         size_t key_length)
{
    const bool ok = wq_srtp_add_key(rx->srtp, ssrc, wildcard, profile, key, key_length);
    // keys is set only when the key was accepted. From then on the RTX window requires
    // authenticated packets.
    if (ok) {
        rx->keys = true;
        if (rx->rtx != nullptr)
            rtp_rtx_rx_set_require_authenticated(rx->rtx, true);
    }
    return ok;
}

bool rtp_rx_srtp_set_roc(rtp_rx *rx, uint32_t ssrc, uint32_t roc) { return wq_srtp_set_roc(rx->srtp, ssrc, roc); }

void rtp_rx_srtp_reset(rtp_rx *rx)
{
    wq_srtp_reset(rx->srtp);
    rx->keys = false;
    // After the keys are dropped, the RTX requirement is recomputed from rtp_rx_keys_active rather
    // than simply cleared.
    if (rx->rtx != nullptr)
        rtp_rtx_rx_set_require_authenticated(rx->rtx, rtp_rx_keys_active(rx));
}

void rtp_rx_srtp_set_required(rtp_rx *rx, bool required)
{
    rx->srtp_required = required;
    wq_srtp_set_required(rx->srtp, required);
    if (rx->rtx != nullptr)
        rtp_rtx_rx_set_require_authenticated(rx->rtx, rtp_rx_keys_active(rx));
}

void rtp_rx_get_counters(rtp_rx *rx, rtp_rx_counters *out)
{
    *out = {rx->period, rx->ssrc, rx->jitter, rx->reorder_estimate};
}
