/*
 * Keeps sent RTP packets for retransmission (rtp_rtx_tx) and puts received ones back in order
 * (rtp_rtx_rx); the two sides work through a header extension element and a fixed-size feedback
 * message. The sender stamps each packet with its oldest held sequence number and keeps a ring of
 * references. On feedback it releases what the receiver acknowledged, retransmits packets the
 * missing map marks, or sends a reset probe when the two sides disagree. The receiver stores RTX
 * packets in a ring indexed by sequence number and hands them out in order from output_base. It
 * skips a gap only after the sender's window base has passed it, and reports a 64-bit missing map
 * back. The sender's state is guarded by its own mutex; the receiver functions take no lock.
 */
#include "media/media_common/rtp/rtp_retransmission.h"

#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr int kResetLimit = RTP_RTX_TX_LIMIT * 3 / 2; // 750
// Reported in the stats; nothing here enforces it.
constexpr uint32_t kSpanLimitMs = 5000;
// Sequence distances below this count as "at or ahead" in the modular comparisons.
constexpr uint16_t kWindow = 2048;
constexpr int kMissingMapBits = 64;
// Upper bounds on the wait between retransmissions: index 0 for the oldest held packet, 1 for the
// others.
constexpr float kFirstOfferMaxUs[2] = {100000.0f, 200000.0f};

// Modular test that a is 0 to 2047 sequence numbers ahead of b; within(5, 65534) is true because 5
// − 65534 wraps to 7.
bool within(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b) < kWindow; }

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// True only when the packet carries the element at exactly RTP_RTX_ELEMENT_BYTES bytes.
bool read_element(rtp_packet *p, int id, uint8_t e[RTP_RTX_ELEMENT_BYTES])
{
    return rtp_packet_get_header_extension(p, id, e, RTP_RTX_ELEMENT_BYTES) == RTP_RTX_ELEMENT_BYTES;
}

// Element layout: base sequence little-endian in bytes 0–1, count in byte 2, flags in byte 3. The
// read first means an element is only overwritten, never added.
bool write_element(rtp_packet *p, int id, uint16_t base, uint8_t count, uint8_t flags)
{
    const uint8_t e[RTP_RTX_ELEMENT_BYTES] = {static_cast<uint8_t>(base), static_cast<uint8_t>(base >> 8), count,
                                              flags};
    uint8_t current[RTP_RTX_ELEMENT_BYTES];
    return read_element(p, id, current) && rtp_packet_set_header_extension(p, id, e, RTP_RTX_ELEMENT_BYTES);
}

} // namespace

// Saves the count and flags bytes into saved and zeroes them in the packet;
// rtp_rtx_element_restore writes them back. Returns false and leaves saved untouched when the
// element is absent.
bool rtp_rtx_element_clear(rtp_packet *p, int id, uint8_t saved[2])
{
    uint8_t e[RTP_RTX_ELEMENT_BYTES];
    if (!read_element(p, id, e))
        return false;
    saved[0] = e[2];
    saved[1] = e[3];
    e[2] = e[3] = 0;
    return rtp_packet_set_header_extension(p, id, e, RTP_RTX_ELEMENT_BYTES);
}

void rtp_rtx_element_restore(rtp_packet *p, int id, const uint8_t saved[2])
{
    uint8_t e[RTP_RTX_ELEMENT_BYTES];
    if (!read_element(p, id, e))
        return;
    e[2] = saved[0];
    e[3] = saved[1];
    rtp_packet_set_header_extension(p, id, e, RTP_RTX_ELEMENT_BYTES);
}

// Fields are little-endian: counter at bytes 8–9, output_base at 10–11, SSRC at 16–19, missing map
// at 24–31. The first four bytes are what rtp_rtx_tx_handle_feedback checks before accepting a
// message.
void rtp_rtx_feedback_write(uint8_t out[RTP_RTX_FEEDBACK_BYTES], uint16_t counter, uint16_t output_base,
                            uint32_t ssrc, uint64_t missing_map)
{
    memset(out, 0, RTP_RTX_FEEDBACK_BYTES);
    out[0] = 0x12;
    out[1] = RTP_RTX_FEEDBACK_TYPE;
    out[3] = 24;
    out[8] = static_cast<uint8_t>(counter);
    out[9] = static_cast<uint8_t>(counter >> 8);
    out[10] = static_cast<uint8_t>(output_base);
    out[11] = static_cast<uint8_t>(output_base >> 8);
    for (int i = 0; i < 4; i++)
        out[16 + i] = static_cast<uint8_t>(ssrc >> (8 * i));
    for (int i = 0; i < 8; i++)
        out[24 + i] = static_cast<uint8_t>(missing_map >> (8 * i));
}

// ---- transmit buffer --------------------------------------------------------

struct rtp_rtx_tx {
    rtp_context *rtp;
    media_clock *clock;
    WqNativeMutex lock;
    void *send_user;
    rtp_rtx_send_fn send;
    // held, counts and sent_us are parallel arrays indexed by slot(); count entries starting at
    // head are valid.
    rtp_packet **held; // ring of held packets, oldest at head
    int head;
    int count;
    int capacity;
    uint32_t ssrc;
    float rtt_us;
    uint32_t rtt_samples;
    uint32_t retransmissions;
    uint32_t failures;
    uint32_t feedback_since_report;
    uint32_t feedback_total;
    uint32_t added_since_report;
    uint32_t sent_since_report;
    uint64_t bytes;
    // Extra reference to the most recently added packet, kept apart from the ring and released on
    // destroy.
    rtp_packet *last;
    uint32_t span_ms;
    bool probe_sent;
    // Set by a reset; the next feedback for the current SSRC sends a probe and clears it.
    bool reset_pending;
    int id;
    char name[64];
    // Per held packet: retransmission count and last send time (µs).
    uint16_t *counts;
    uint64_t *sent_us;
};

// Slot of the i-th oldest held packet; i == count is the free slot after the newest.
static int slot(const rtp_rtx_tx *tx, int i) { return (tx->head + i) % tx->capacity; }
static rtp_packet *held(const rtp_rtx_tx *tx, int i) { return tx->held[slot(tx, i)]; }

rtp_rtx_tx *rtp_rtx_tx_create(rtp_context *rtp, int extension_id, const char *name)
{
    // Placement new on zeroed memory, so every counter, flag and pointer starts at zero, false or
    // null.
    rtp_rtx_tx *tx = new (wq_calloc(sizeof(rtp_rtx_tx), "rtp_rtx_tx")) rtp_rtx_tx();
    tx->rtp = rtp;
    tx->clock = rtp_context_get_clock(rtp);
    tx->lock = wq_native_mutex_create();
    wq_media_assert(tx->lock != nullptr, "rtp_rtx_tx: no lock");
    // rtp_rtx_tx_add resets once count exceeds kResetLimit before it inserts, so count never goes
    // beyond kResetLimit + 1 and the ring never overflows.
    tx->capacity = kResetLimit + 2;
    tx->held = static_cast<rtp_packet **>(wq_calloc(sizeof(rtp_packet *) * static_cast<size_t>(tx->capacity), "rtp_rtx_tx"));
    tx->counts = static_cast<uint16_t *>(wq_calloc(sizeof(uint16_t) * static_cast<size_t>(tx->capacity), "rtp_rtx_tx"));
    tx->sent_us = static_cast<uint64_t *>(wq_calloc(sizeof(uint64_t) * static_cast<size_t>(tx->capacity), "rtp_rtx_tx"));
    tx->id = extension_id;
    wq_string_copy(tx->name, sizeof tx->name, name != nullptr ? name : "");
    return tx;
}

// Under the lock.
static void release_oldest(rtp_rtx_tx *tx, int n)
{
    // Stops early when the ring empties, so n may exceed count.
    for (int i = 0; i < n && tx->count > 0; i++) {
        rtp_packet_release(tx->held[tx->head]);
        tx->held[tx->head] = nullptr;
        tx->head = (tx->head + 1) % tx->capacity;
        tx->count--;
    }
}

static void reset_locked(rtp_rtx_tx *tx)
{
    wq_printf("rtp_rtx_tx %s: reset state\n", tx->name);
    release_oldest(tx, tx->count);
    tx->head = 0;
    tx->reset_pending = true;
}

void rtp_rtx_tx_destroy(rtp_rtx_tx *tx)
{
    if (tx == nullptr)
        return;
    wq_native_mutex_lock(tx->lock);
    release_oldest(tx, tx->count);
    // The ring's references are released first; last holds a separate one.
    rtp_packet_release_ptr(&tx->last);
    wq_native_mutex_unlock(tx->lock);
    wq_native_mutex_destroy(tx->lock);
    wq_free(tx->held);
    wq_free(tx->counts);
    wq_free(tx->sent_us);
    tx->~rtp_rtx_tx();
    wq_free(tx);
}

void rtp_rtx_tx_set_send_function(rtp_rtx_tx *tx, void *user, rtp_rtx_send_fn send)
{
    wq_native_mutex_lock(tx->lock);
    tx->send_user = user;
    tx->send = send;
    wq_native_mutex_unlock(tx->lock);
}

void rtp_rtx_tx_stamp(rtp_rtx_tx *tx, rtp_packet *packet)
{
    wq_native_mutex_lock(tx->lock);
    // Receivers read this as window_base: the oldest sequence the sender can still retransmit, or
    // the packet's own when nothing is held.
    const uint16_t base = tx->count > 0 ? held(tx, 0)->sequence_number : packet->sequence_number;
    write_element(packet, tx->id, base, 0, 0);
    wq_native_mutex_unlock(tx->lock);
}

void rtp_rtx_tx_add(rtp_rtx_tx *tx, rtp_packet *packet)
{
    wq_debugout("rtx buffer", packet->sequence_number);
    wq_native_mutex_lock(tx->lock);
    // The previous last is released before the new reference is taken.
    rtp_packet_release(tx->last);
    tx->last = rtp_packet_add_ref(packet);
    tx->added_since_report++;
    bool reset_due = false;
    // Packets of one SSRC must arrive back to back; a gap or repeat clears the ring, since
    // feedback bits map to held positions.
    if (packet->ssrc == tx->ssrc) {
        if (tx->count > 0) {
            const uint16_t newest = held(tx, tx->count - 1)->sequence_number;
            if (static_cast<uint16_t>(newest + 1) != packet->sequence_number) {
                wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_ERROR,
                             "rtp_rtx_tx %s: reset due to non-sequential packets %d %d\n", tx->name, newest,
                             packet->sequence_number);
                reset_due = true;
            }
        }
    } else {
        wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_ERROR, "rtp_rtx_tx %s: SSRC change 0x%x->0x%x\n", tx->name,
                     tx->ssrc, packet->ssrc);
        // An SSRC change by itself keeps the held packets.
        tx->ssrc = packet->ssrc;
    }
    // Above RTP_RTX_TX_LIMIT only a warning; above kResetLimit the ring is cleared.
    if (tx->count > RTP_RTX_TX_LIMIT) {
        wq_printf("rtp_rtx_tx %s: lots of packets %d/%d\n", tx->name, tx->count, RTP_RTX_TX_LIMIT);
        if (tx->count > kResetLimit) {
            wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_ERROR, "%s reset- too many RTX packets", tx->name);
            reset_due = true;
        }
    }
    if (reset_due) {
        reset_locked(tx);
        // Set again so the packet about to be held matches after a reset.
        tx->ssrc = packet->ssrc;
    }
    // Span of held packets before this one, from the 90 kHz timestamps; 45000 ticks give 500 ms.
    tx->span_ms = tx->count > 0 ? static_cast<uint32_t>(
                                      static_cast<int64_t>(held(tx, tx->count - 1)->x_timestamp - held(tx, 0)->x_timestamp) / 90)
                                : 0;
    const int s = slot(tx, tx->count);
    tx->held[s] = rtp_packet_add_ref(packet);
    tx->counts[s] = 0;
    // Original send time; the first retransmission request turns its age into an RTT sample.
    tx->sent_us[s] = media_clock_get_us(tx->clock);
    tx->count++;
    wq_native_mutex_unlock(tx->lock);
}

uint64_t rtp_rtx_tx_take_bytes(rtp_rtx_tx *tx)
{
    wq_native_mutex_lock(tx->lock);
    const uint64_t bytes = tx->bytes;
    tx->bytes = 0;
    wq_native_mutex_unlock(tx->lock);
    return bytes;
}

bool rtp_rtx_tx_get_stats(rtp_rtx_tx *tx, rtp_rtx_tx_stats *stats)
{
    wq_native_mutex_lock(tx->lock);
    stats->valid = 1;
    stats->probe_sent = tx->probe_sent ? 1 : 0;
    stats->held = static_cast<uint32_t>(tx->count);
    stats->limit = RTP_RTX_TX_LIMIT;
    stats->span_ms = tx->span_ms;
    stats->span_limit_ms = kSpanLimitMs;
    stats->feedback_total = tx->feedback_total;
    // Clearing on read makes probe_sent report whether a probe went out since the previous call.
    tx->probe_sent = false;
    wq_native_mutex_unlock(tx->lock);
    return true;
}

// Under the lock: a copy of the oldest held packet flagged as a reset probe.
static void send_probe(rtp_rtx_tx *tx)
{
    wq_debugout("rtp_rtx_tx create");
    // Recorded even when nothing is held and no probe is sent.
    tx->probe_sent = true;
    if (tx->count == 0)
        return;
    rtp_packet *oldest = held(tx, 0);
    rtp_packet *copy = rtp_packet_copy(tx->rtp, oldest, "RTP packet create copy");
    // The RESET flag with base set to the oldest held sequence makes the receiver's put move its
    // whole window there.
    write_element(copy, tx->id, oldest->sequence_number, 0, RTP_RTX_FLAG_RESET);
    wq_printf("rtp_rtx_tx %s: Send no packet 0x%x\n", tx->name, static_cast<unsigned>(oldest->sequence_number));
    // Probes count toward the failures shown in the report.
    tx->failures++;
    if (tx->send != nullptr)
        tx->send(tx->send_user, copy);
    tx->bytes += static_cast<uint64_t>(copy->length);
    rtp_packet_release(copy);
}

// Under the lock: true when the packet was sent.
static bool retransmit(rtp_rtx_tx *tx, int i)
{
    const int s = slot(tx, i);
    const uint64_t now = media_clock_get_us(tx->clock);
    const float age = static_cast<float>(now - tx->sent_us[s]);
    // The first request for a packet measures RTT as time since its original send, then marks it
    // so later requests do not sample again.
    if (tx->counts[s] == 0) {
        // The first sample is taken whole, the next ten weigh 0.1 each, later ones 0.05.
        const float a = tx->rtt_samples == 0 ? 1.0f : tx->rtt_samples <= 10 ? 0.1f : 0.05f;
        tx->rtt_us = (1.0f - a) * tx->rtt_us + a * age;
        tx->rtt_samples++;
        tx->counts[s] = 1;
    }
    // The first retransmission goes out at once; later ones wait half the RTT.
    float threshold = tx->counts[s] == 1 ? 0.0f : tx->rtt_us / 2;
    // Example: RTT 300 ms gives 150 ms, capped to 100 ms for the oldest packet; other packets keep
    // 150 ms under their 200 ms cap.
    const float cap = kFirstOfferMaxUs[i == 0 ? 0 : 1];
    threshold = threshold > cap ? cap : threshold;
    if (age < threshold)
        return false;
    tx->sent_us[s] = now;
    rtp_packet *p = tx->held[s];
    rtp_packet *copy = rtp_packet_copy(tx->rtp, p, "RTP packet create copy");
    uint8_t e[RTP_RTX_ELEMENT_BYTES];
    // The copy carries the base from the original's element; without one the copy is dropped and
    // counted as a failure.
    if (!read_element(p, tx->id, e)) {
        wq_printf("rtp_rtx_tx %s: RTX header failure1\n", tx->name);
        rtp_packet_release(copy);
        tx->failures++;
        return false;
    }
    // The count byte tells the receiver which retransmission this is: 1 for the first. The packet
    // is still sent when this write fails.
    if (!write_element(copy, tx->id, le16(e), static_cast<uint8_t>(tx->counts[s]), RTP_RTX_FLAG_RETRANSMISSION))
        wq_printf("rtp_rtx_tx %s: RTX header failure2\n", tx->name);
    tx->counts[s]++;
    tx->retransmissions++;
    if (tx->send != nullptr)
        tx->send(tx->send_user, copy);
    tx->sent_since_report++;
    tx->bytes += static_cast<uint64_t>(copy->length);
    rtp_packet_release(copy);
    return true;
}

bool rtp_rtx_tx_handle_feedback(rtp_rtx_tx *tx, const uint8_t *m, size_t length)
{
    wq_media_assert(tx != nullptr, "r!=0");
    // Rejects anything not exactly in the shape rtp_rtx_feedback_write produces: length, first
    // byte below 0x21, type and big-endian length field.
    if (m == nullptr || length != RTP_RTX_FEEDBACK_BYTES || m[0] >= 0x21 || m[1] != RTP_RTX_FEEDBACK_TYPE ||
        ((m[2] << 8) | m[3]) != 24)
        return false;
    const uint16_t output_base = le16(m + 10);
    const uint32_t ssrc = le32(m + 16);
    // The 64-bit missing map arrives as two little-endian halves.
    const uint64_t missing = static_cast<uint64_t>(le32(m + 24)) | static_cast<uint64_t>(le32(m + 28)) << 32;
    wq_native_mutex_lock(tx->lock);
    tx->feedback_since_report++;
    tx->feedback_total++;
    // Feedback for another SSRC is counted but changes nothing.
    if (ssrc != tx->ssrc) {
        wq_printf("rtp_rtx_tx %s: ack for wrong ssrc %x %x\n", tx->name, ssrc, tx->ssrc);
    } else if (tx->count > 0) {
        // output_base is the receiver's next expected sequence; everything before it was received.
        // Example: oldest held 100, output_base 105 → d 5 → 100–104 are released.
        const uint16_t d = static_cast<uint16_t>(output_base - held(tx, 0)->sequence_number);
        if (d >= 1 && d <= 1023)
            release_oldest(tx, d);
        if (tx->count > 0) {
            const uint16_t oldest = held(tx, 0)->sequence_number;
            if (tx->reset_pending) {
                wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_INFO, "rtp_rtx_tx %s: send reset seq=%x window=%x\n",
                             tx->name, oldest, output_base);
                send_probe(tx);
                tx->reset_pending = false;
            } else if (oldest != output_base) {
                wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_INFO,
                             "rtp_rtx_tx %s: send nack delta=%d have=%x->%x window=%x\n", tx->name,
                             static_cast<int>(d), oldest, static_cast<unsigned>(static_cast<uint16_t>(oldest + tx->count)),
                             output_base);
                send_probe(tx);
            } else {
                // Bit i stands for output_base + i; since oldest equals output_base and held
                // packets are contiguous, that is held position i.
                for (int i = 0; i < kMissingMapBits && i < tx->count; i++) {
                    if (missing & (uint64_t{1} << i))
                        retransmit(tx, i);
                }
            }
        }
    }
    wq_native_mutex_unlock(tx->lock);
    return true;
}

size_t rtp_rtx_tx_report(rtp_rtx_tx *tx, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    wq_native_mutex_lock(tx->lock);
    // Nothing added or sent since the last report: the first held packet whose wait has passed is
    // retransmitted, or a probe is sent when none is due.
    if (tx->added_since_report == 0 && tx->sent_since_report == 0) {
        bool attempted = false;
        for (int i = 0; i < kMissingMapBits && i < tx->count && !attempted; i++) {
            attempted = retransmit(tx, i);
            if (attempted)
                wq_printf("rtp_rtx_tx %s: TX extra packet %x\n", tx->name, static_cast<unsigned>(held(tx, i)->sequence_number));
        }
        if (!attempted && tx->count > 0)
            send_probe(tx);
        else if (tx->count == 0)
            wq_printf("rtp_rtx_tx %s: TX stuck with no packets?\n", tx->name);
    }
    // RTT is reported in ms; counters reset below, so each report covers the time since the
    // previous one.
    const uint32_t length = wq_snprintf(buffer, size, "RtxBuffered %u\nRtxPackets %u\nRtxFailed %u\nRtxAcksRx %u\nRtxRtt %u\n",
                                        static_cast<uint32_t>(tx->count), tx->retransmissions, tx->failures,
                                        tx->feedback_since_report, static_cast<uint32_t>(tx->rtt_us / 1000.0f));
    tx->retransmissions = tx->failures = tx->feedback_since_report = 0;
    tx->added_since_report = tx->sent_since_report = 0;
    wq_native_mutex_unlock(tx->lock);
    // When the text was cut to fit, the returned length is what was written, size − 1.
    return length < size ? length : size - 1;
}

float rtp_rtx_tx_rtt_us(rtp_rtx_tx *tx)
{
    wq_native_mutex_lock(tx->lock);
    const float rtt = tx->rtt_us;
    wq_native_mutex_unlock(tx->lock);
    return rtt;
}

// ---- receive window ---------------------------------------------------------

struct rtp_rtx_rx {
    rtp_context *rtp;
    rtp_rtx_feedback_fn feedback;
    void *user;
    int id;
    bool started;
    bool using_rtx;
    bool require_authenticated;
    uint16_t last_seen;
    uint8_t payload_type;
    uint16_t window_base;
    uint16_t output_base;
    uint16_t highest;
    uint16_t last_output;
    bool have_output;
    uint32_t ssrc;
    uint32_t held;
    char name[64];
    rtp_packet *pending;
    // Packets are stored at sequence & (RTP_RTX_RX_RING − 1), so a slot may hold a stale packet
    // with a different sequence.
    rtp_packet *ring[RTP_RTX_RX_RING];
};

rtp_rtx_rx *rtp_rtx_rx_create(rtp_context *rtp, int extension_id, rtp_rtx_feedback_fn feedback, void *user,
                              const char *name)
{
    // Without a feedback callback no receiver is created.
    if (feedback == nullptr)
        return nullptr;
    rtp_rtx_rx *rx = new (wq_calloc(sizeof(rtp_rtx_rx), "rtp_rtx_RX")) rtp_rtx_rx();
    rx->rtp = rtp;
    rx->feedback = feedback;
    rx->user = user;
    rx->id = extension_id;
    wq_string_copy(rx->name, sizeof rx->name, name != nullptr ? name : "");
    return rx;
}

void rtp_rtx_rx_reset(rtp_rtx_rx *rx)
{
    // Window fields keep their values, but started false makes the next RTX packet set them
    // afresh.
    for (rtp_packet *&p : rx->ring)
        rtp_packet_release_ptr(&p);
    rtp_packet_release_ptr(&rx->pending);
    rx->held = 0;
    rx->started = false;
    rx->have_output = false;
}

void rtp_rtx_rx_destroy(rtp_rtx_rx *rx)
{
    if (rx == nullptr)
        return;
    rtp_rtx_rx_reset(rx);
    rx->~rtp_rtx_rx();
    wq_free(rx);
}

void rtp_rtx_rx_set_require_authenticated(rtp_rtx_rx *rx, bool on) { rx->require_authenticated = on; }

uint32_t rtp_rtx_rx_held(const rtp_rtx_rx *rx) { return rx->held; }

static void release_slot(rtp_rtx_rx *rx, int index)
{
    if (rx->ring[index] != nullptr) {
        rtp_packet_release_ptr(&rx->ring[index]);
        rx->held--;
    }
}

void rtp_rtx_rx_put(rtp_rtx_rx *rx, rtp_packet *p)
{
    // Unauthenticated bytes must not move the window when keys are in use.
    if (rx->require_authenticated && !(p->flags & RTP_PACKET_SRTP_DONE))
        return;
    uint8_t e[RTP_RTX_ELEMENT_BYTES];
    // Whether this packet carries the RTX element decides which of the two paths it takes.
    const bool present = read_element(p, rx->id, e);
    const uint16_t sequence = p->sequence_number;
    if (present && !rx->using_rtx)
        wq_printf("rtp_rtx_RX %s: now using RTX rtx pt %d seq %x hxw %x lseq %x\n", rx->name, p->payload_type, sequence,
                  p->extension_length, rx->last_seen);
    // A stream that stops carrying the element drops everything buffered.
    if (!present && rx->using_rtx) {
        wq_printf("rtp_rtx_RX %s: reset as not using rtx pt %d seq %x hxw %x lseq %x\n", rx->name, p->payload_type,
                  sequence, p->extension_length, rx->last_seen);
        rtp_rtx_rx_reset(rx);
    }
    rx->using_rtx = present;
    rx->last_seen = sequence;
    // A non-RTX packet bypasses the ring; only the latest one waits, replacing any earlier.
    if (!present) {
        if (rx->pending != nullptr)
            wq_printf("rtp_rtx_RX %s: non-rtx packet overwrite\n", rx->name);
        rtp_packet_release(rx->pending);
        rx->pending = rtp_packet_add_ref(p);
        return;
    }
    const uint16_t base = le16(e);
    const uint8_t count = e[2];
    const uint8_t flags = e[3];
    // Count and flags are zeroed in the stored packet, so later readers see only the base.
    write_element(p, rx->id, base, 0, 0);
    p->flags |= RTP_PACKET_RTX;
    // A reset or NACK moves the whole window to base and drops packets 1 to 2047 behind it; the
    // packet itself is not stored.
    if (flags & (RTP_RTX_FLAG_RESET | RTP_RTX_FLAG_NACK)) {
        wq_printf((flags & RTP_RTX_FLAG_RESET) ? "rtp_rtx_RX %s: received RESET with base=%x buffered=%d\n"
                                                : "rtp_rtx_RX %s: received NACK with base=%x buffered=%d\n",
                  rx->name, base, static_cast<int>(rx->held));
        // At most the ring's 512 slots are released.
        for (int i = 0; i < RTP_RTX_RX_RING; i++) {
            rtp_packet *q = rx->ring[i];
            const uint16_t older = q != nullptr ? static_cast<uint16_t>(base - q->sequence_number) : 0;
            if (q != nullptr && older >= 1 && older < kWindow)
                release_slot(rx, i);
        }
        rx->window_base = rx->output_base = rx->highest = base;
        rx->started = true;
        return;
    }
    // The first RTX packet sets the window from its base and starts output at its own sequence.
    if (!rx->started) {
        wq_printf("rtp_rtx_RX %s: set output_base=%x window_base=%x retran=%x\n", rx->name, sequence, base, count);
        rx->window_base = base;
        rx->output_base = rx->highest = sequence;
        rx->started = true;
        rx->payload_type = p->payload_type;
    }
    if (p->ssrc != rx->ssrc) {
        wq_printf("rtp_rtx_RX %s: RX SSRC change %x->%x\n", rx->name, rx->ssrc, p->ssrc);
        rx->ssrc = p->ssrc;
    }
    // highest only moves forward, within 2047 ahead.
    if (within(sequence, rx->highest))
        rx->highest = sequence;
    // base moves window_base forward when it is 0 to 2047 ahead. Example: window_base 0x1000, base
    // 0x1900 is 2304 ahead, so the receiver resets; base 0x0FF0 is 16 behind and is ignored.
    if (within(base, rx->window_base)) {
        rx->window_base = base;
    } else {
        const uint16_t ahead = static_cast<uint16_t>(base - rx->window_base);
        const uint16_t behind = static_cast<uint16_t>(rx->window_base - base);
        if ((ahead >= 1024 && ahead <= 3071) || (behind >= 1024 && behind <= 3071)) {
            wq_printf("rtp_rtx_RX %s: large brtx window jump %x->%x\n", rx->name, rx->window_base, base);
            rtp_rtx_rx_reset(rx);
            return;
        }
    }
    // Packets behind output_base, or too far ahead of it, are dropped.
    if (!within(sequence, rx->output_base))
        return;
    const int index = sequence & (RTP_RTX_RX_RING - 1);
    // Any packet already in the slot is released first so held stays exact.
    release_slot(rx, index);
    rx->ring[index] = rtp_packet_add_ref(p);
    rx->held++;
}

rtp_packet *rtp_rtx_rx_get(rtp_rtx_rx *rx)
{
    // A waiting non-RTX packet comes out first and marks the receiver as not started.
    if (rx->pending != nullptr) {
        rtp_packet *p = rx->pending;
        rx->pending = nullptr;
        if (rx->held > 0)
            wq_printf("rtp_rtx_RX %s: non-rtx packet %x (ob=%x, %d, %d)\n", rx->name, p->sequence_number,
                      rx->output_base, rx->ring[rx->output_base & (RTP_RTX_RX_RING - 1)] != nullptr ? 1 : 0,
                      static_cast<int>(rx->held));
        rx->started = false;
        return p;
    }
    // At most one pass round the ring plus one, so a long run of gaps cannot loop forever.
    for (int guard = 0; guard < RTP_RTX_RX_RING + 1; guard++) {
        const int index = rx->output_base & (RTP_RTX_RX_RING - 1);
        rtp_packet *p = rx->ring[index];
        // The packet at output_base comes out and output advances by one.
        if (p != nullptr && p->sequence_number == rx->output_base) {
            rx->ring[index] = nullptr;
            rx->held--;
            if (rx->have_output && rx->started && static_cast<uint16_t>(rx->last_output + 1) != p->sequence_number)
                wq_printf("rtp_rtx_RX %s: output sequence number discontinuity %x->%x (buffered %d)\n", rx->name,
                          rx->last_output, p->sequence_number, static_cast<int>(rx->held));
            rx->last_output = p->sequence_number;
            rx->have_output = true;
            rx->output_base++;
            rx->started = true;
            return p;
        }
        // A packet with another sequence in this slot is stale and released.
        if (p != nullptr) {
            wq_printf("rtp_rtx_RX %s: old packet %x %x\n", rx->name, p->sequence_number, rx->output_base);
            release_slot(rx, index);
        }
        // Output waits while output_base is at window_base or window_base is not ahead of it.
        if (rx->output_base == rx->window_base || !within(rx->window_base, rx->output_base))
            return nullptr; // the sender still holds it
        wq_printf("rtp_rtx_RX %s: packet %x missing (moving to window base %x)\n", rx->name, rx->output_base,
                  rx->window_base);
        // window_base has passed this sequence, so the sender no longer holds it and waiting is
        // pointless.
        rx->output_base++;
    }
    return nullptr;
}

void rtp_rtx_rx_feedback(rtp_rtx_rx *rx)
{
    if (!rx->started || rx->feedback == nullptr)
        return;
    uint64_t missing = 0;
    // Bit i is set when output_base + i is not in the ring.
    for (int i = 0; i < kMissingMapBits; i++) {
        const uint16_t sequence = static_cast<uint16_t>(rx->output_base + i);
        const rtp_packet *p = rx->ring[sequence & (RTP_RTX_RX_RING - 1)];
        if (p == nullptr || p->sequence_number != sequence)
            missing |= uint64_t{1} << i;
    }
    // The map goes out as two 32-bit halves with the current output_base and SSRC.
    rx->feedback(rx->user, rx->output_base, rx->ssrc, static_cast<uint32_t>(missing), static_cast<uint32_t>(missing >> 32));
}
