// Handing packets out in sequence order: waiting for reordered packets,
// giving missing ones up, and the loss accounting of every output slot.
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/fec/fec_receiver.h"
#include "media/media_common/graph_points/graph_points.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/rtp_receiver/rtp_rx_internal.h"

namespace {

// Plain-mode reorder windows, in sequence numbers: give_up_plain gives the missing packet up at
// once when more packets than this are buffered, 32 for video and 16 for audio.
constexpr int kVideoWindow = 32;
constexpr int kAudioWindow = 16;
// A buffered packet whose sequence number is more than 64 after next_seq, as a 16-bit difference,
// is released as stale; a packet behind next_seq wraps to a large distance and goes too.
constexpr uint16_t kStaleDistance = 64;
// More than 10 give-ups in a row without a delivery trigger resynchronise.
constexpr int kMaxSkips = 10;
// Arrival gaps charged to the gap and burst statistics are capped at 90000 ticks, one second at 90
// kHz.
constexpr uint64_t kMaxArrivalDelta = 90000;
constexpr int kMultistreamSlots = 16;
constexpr uint16_t kSameSequenceSpread = 19999;

// The ring index is the low 8 bits of the sequence number, so sequences 256 apart share a slot and
// the stored packet's own number must be compared.
uint16_t slot_of(uint16_t sequence) { return sequence & (RTP_RX_RING - 1); }

void count_state(rtp_rx_state_counts *s, uint32_t loss, uint64_t delta)
{
    rtp_rx_count(&s->slots);
    rtp_rx_count(&s->losses, loss);
    s->time_90khz += delta;
}

// One output slot, a packet or a loss (packet null).
void account_slot(rtp_rx *rx, const rtp_packet *p, bool lost)
{
    // A packet rebuilt by FEC counts as bad for the gap and burst statistics but not as a loss for
    // the loss callback.
    const bool bad = lost || (p != nullptr && (p->flags & RTP_PACKET_FEC_REBUILT));
    rx->loss_mask = static_cast<uint16_t>(rx->loss_mask << 1 | (lost ? 1 : 0));
    // history holds one bit per output slot, newest in bit 0; a slot's bit is judged when it
    // reaches bit 16, so each decision can see the 16 slots that followed it.
    rx->history = rx->history << 1 | (bad ? 1u : 0u);
    const uint32_t delayed = (rx->history >> 16) & 1;
    uint64_t delta = 0;
    if (p != nullptr) {
        // A lost slot adds no time; the next delivered packet carries the whole arrival gap.
        delta = p->time - rx->last_delivered_arrival;
        delta = delta > kMaxArrivalDelta ? kMaxArrivalDelta : delta;
        rx->last_delivered_arrival = p->time;
    }
    rx->slot_count++;
    // During the first 15 slots the state only tracks whether anything bad has been seen, and
    // nothing is counted.
    if (rx->slot_count < 16) {
        rx->in_burst = rx->history != 0;
    } else {
        if (!rx->in_burst) {
            // A burst starts when the slot leaving the lookahead was bad and another bad slot lies
            // within the 16 after it; it ends only when 17 slots in a row, the delayed one
            // included, are good.
            if (delayed && (rx->history & 0xFFFF) != 0) {
                rtp_rx_count(&rx->gap.completed);
                rx->in_burst = true;
            }
        } else if ((rx->history & 0x1FFFF) == 0) {
            rtp_rx_count(&rx->burst.completed);
            rx->in_burst = false;
        }
        count_state(rx->in_burst ? &rx->burst : &rx->gap, delayed, delta);
    }
    const bool marker_due = rx->packet_callback != nullptr && p != nullptr &&
                            ((p->flags & RTP_PACKET_MARKER) || rx->packet_callback_calls == 0);
    // Losses are reported when a marker or first packet is delivered with losses pending, or when
    // the oldest of the 16 tracked slots is about to shift out.
    if (rx->loss_callback != nullptr && ((marker_due && rx->loss_mask != 0) || (rx->loss_mask & 0x8000))) {
        int k = 0;
        while (k < 16 && !(rx->loss_mask & (1u << k)))
            k++;
        // Bit 0 is the slot at next_seq, which the caller advances afterwards. For example, mask
        // 0b1010 gives k 1, sequence next_seq - 1 and mask 0b10, so next_seq - 3 is reported lost
        // too.
        const uint16_t sequence = static_cast<uint16_t>(rx->next_seq - k);
        rx->loss_callback(rx->loss_user, sequence, static_cast<uint32_t>(rx->loss_mask) >> (k + 1));
        rx->loss_mask = 0;
    }
    // The packet callback runs after any loss report of the same slot.
    if (marker_due) {
        rx->packet_callback_calls++;
        rx->packet_callback(rx->packet_user, p->sequence_number, p->timestamp);
    }
}

// The held sub-stream packet with the oldest timestamp, or -1.
int oldest_held(const rtp_rx *rx)
{
    int best = -1;
    for (int i = 0; i < rx->held_count; i++) {
        if (best < 0) {
            best = i;
            continue;
        }
        const rtp_packet *a = rx->held[i];
        const rtp_packet *b = rx->held[best];
        // A held packet replaces the current best only when its timestamp is not later and its
        // sequence number is equal or not within 19999 after the best's, so equal timestamps keep
        // the earlier packet.
        const uint16_t spread = static_cast<uint16_t>(a->sequence_number - b->sequence_number);
        if (static_cast<int32_t>(a->timestamp - b->timestamp) <= 0 &&
            (spread == 0 || spread > kSameSequenceSpread))
            best = i;
    }
    return best;
}

bool give_up_plain(rtp_rx *rx)
{
    const int w = rx->video ? kVideoWindow : kAudioWindow;
    if (rx->buffered > w)
        return true;
    // The wait is the larger of the reorder estimate and the FEC delay, in RTP ticks.
    uint32_t wait = rx->reorder_estimate;
    const uint32_t fec_delay = fec_receiver_get_delay(rx->fec);
    wait = fec_delay > wait ? fec_delay : wait;
    int seen = 0;
    int markers = 0;
    bool have_reference = false;
    uint32_t reference = 0;
    // The scan stops at the window's end or after every buffered packet has been seen; stale
    // packets are released along the way, even when the function returns false.
    for (int i = 0; i < w && seen < rx->buffered; i++) {
        const uint16_t sequence = static_cast<uint16_t>(rx->next_seq + i);
        rtp_packet *&slot = rx->ring[slot_of(sequence)];
        if (slot == nullptr)
            continue;
        seen++;
        if (static_cast<uint16_t>(slot->sequence_number - rx->next_seq) > kStaleDistance) {
            rtp_packet_release_ptr(&slot);
            rx->buffered--;
            continue;
        }
        if (slot->flags & RTP_PACKET_MARKER)
            markers++;
        if (!have_reference) {
            reference = slot->timestamp;
            have_reference = true;
        }
        // Give up once a buffered packet is more than the wait after the first one found; audio
        // with wait 960 and timestamps 1000 and 2000 gives up. Video also needs a marker seen, a
        // finished frame.
        if (static_cast<int32_t>(slot->timestamp - reference) > static_cast<int64_t>(wait) &&
            (!rx->video || markers > 0))
            return true;
        // A packet in the window's last slot also forces the give-up.
        if (i == w - 1)
            return true;
    }
    return false;
}

bool give_up_multistream(rtp_rx *rx)
{
    int markers = 0;
    for (int i = 0; i < kMultistreamSlots; i++) {
        const rtp_packet *p = rx->ring[slot_of(static_cast<uint16_t>(rx->next_seq + i))];
        if (p != nullptr && (p->flags & RTP_PACKET_MARKER))
            markers++;
    }
    // With FEC one more packet must be buffered, leaving rebuilt packets a chance to arrive.
    const int c = rx->fec != nullptr ? 3 : 2;
    return (rx->buffered > c && markers >= 2) || rx->buffered > kMultistreamSlots;
}

// After many skips in a row: jump to the newest received packet.
void resynchronise(rtp_rx *rx)
{
    // Without the newest packet in its slot nothing changes, so the skip count keeps growing and
    // the next give-up tries again.
    const rtp_packet *last = rx->ring[slot_of(rx->last_seq)];
    if (last == nullptr || last->sequence_number != rx->last_seq)
        return;
    rx->next_seq = rx->last_seq;
    for (rtp_packet *&p : rx->ring) {
        // After the jump, every packet behind the new next_seq wraps to a distance above 255 and
        // is released.
        if (p != nullptr && static_cast<uint16_t>(p->sequence_number - rx->next_seq) > 255) {
            rtp_packet_release_ptr(&p);
            rx->buffered--;
        }
    }
    for (int i = 0; i < rx->held_count; i++)
        rtp_packet_release_ptr(&rx->held[i]);
    rx->held_count = 0;
    rx->skips = 0;
}

} // namespace

int rtp_rx_get_packets(rtp_rx *rx, rtp_packet **out, int n)
{
    rtp_rx_check(rx);
    wq_debugout("rtp_rx_get_packets1", static_cast<uint32_t>(n), rx->buffered);
    int count = 0;
    // Nothing is handed out while armed, before the first packet since a reset.
    while (count < n && !rx->armed) {
        rtp_packet *&slot = rx->ring[slot_of(rx->next_seq)];
        wq_debugout("rtp get pkt", rx->next_seq);
        if (slot != nullptr && slot->sequence_number == rx->next_seq && !(slot->flags & RTP_PACKET_EMPTY)) {
            const int h = oldest_held(rx);
            // A held sub-stream packet whose timestamp is not after the ring packet's goes out
            // first, and next_seq stays put for the ring packet.
            if (h >= 0 && static_cast<int32_t>(rx->held[h]->timestamp - slot->timestamp) <= 0) {
                out[count++] = rx->held[h];
                rx->last_output_ts = rx->held[h]->timestamp;
                // Closing the gap keeps the held packets in arrival order.
                memmove(&rx->held[h], &rx->held[h + 1], sizeof(rtp_packet *) * static_cast<size_t>(rx->held_count - h - 1));
                rx->held[--rx->held_count] = nullptr;
                continue;
            }
            rtp_packet *p = slot;
            slot = nullptr;
            rx->buffered--;
            out[count++] = p;
            rx->last_output_ts = p->timestamp;
            account_slot(rx, p, false);
            // 0 for consecutive output, n for n packets given up in between.
            graph_add_point("rtp seq delta", nullptr,
                            static_cast<float>((static_cast<uint16_t>(rx->next_seq - rx->last_output_seq) & 0x1F) - 1),
                            34, 5);
            rx->last_output_seq = rx->next_seq;
            rx->next_seq++;
            rx->skips = 0;
            continue;
        }
        // An occupied slot holding another sequence number or an empty packet cannot be delivered
        // and is freed before deciding.
        if (slot != nullptr && (slot->sequence_number != rx->next_seq || (slot->flags & RTP_PACKET_EMPTY))) {
            rtp_packet_release_ptr(&slot);
            rx->buffered--;
        }
        if (rx->buffered == 0 && rx->held_count == 0)
            break;
        const bool give_up = rx->multistream ? give_up_multistream(rx) : give_up_plain(rx);
        if (!give_up)
            break;
        // Giving up counts the slot as a loss and moves on by one sequence number.
        account_slot(rx, nullptr, true);
        rx->next_seq++;
        rtp_rx_count(&rx->period.dropped);
        rtp_rx_count(&rx->period.dropped_pre_rtx);
        if (++rx->skips > kMaxSkips) {
            resynchronise(rx);
            break;
        }
    }
    wq_debugout("rtp_rx_get_packets2", static_cast<uint32_t>(count), rx->buffered);
    // Packets not authenticated on arrival (keys came later) are decrypted
    // now; a failure drops the packet.
    int kept = 0;
    // out is compacted in place, so the count returned can be below the number taken out of the
    // ring.
    for (int i = 0; i < count; i++) {
        rtp_packet *p = out[i];
        if (!(p->flags & RTP_PACKET_SRTP_DONE)) {
            rtp_packet *plain = wq_srtp_process(rx->srtp, p);
            rtp_packet_release(p);
            if (plain == nullptr) {
                rtp_rx_count(&rx->period.decryption_failed);
                continue;
            }
            p = plain;
        }
        out[kept++] = p;
    }
    return kept;
}
