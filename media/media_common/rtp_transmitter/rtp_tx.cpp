/*
 * Takes each finished packet from the packet builder, records it to the dump file and the RTX
 * buffer, SRTP-protects a copy, adds RFC 5109 FEC packets over a sliding window of sent copies and
 * puts FEC and TURN ChannelData prefixes in front before handing everything to the owner's send
 * callback. The builder calls send_packet through the callback registered in rtp_tx_create_in, and
 * the owner must set its send callback for anything to leave. The mutex guards the dump writer,
 * the RTX buffer and the lip-sync values, which configuration calls can change while packets flow.
 * Prefix and suffix room is reserved in the builder whenever TURN, FEC or SRTP is switched on.
 */
#include "media/media_common/rtp_transmitter/rtp_tx.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/fec/rfc5109.h"
#include "media/media_common/graph_points/graph_points.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_packet_pacing.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/media_common/rtp_capture/rtp_file.h"
#include "media/media_common/rtp_transmitter/rtp_tx_internal.h"

namespace {

// Graph series of the sent bit rate: bits summed over each slice of 10 s.
constexpr uint32_t kBitrateGraphMode = GRAPH_MODE_SUM;
constexpr int kBitrateGraphPeriodS = 10;

constexpr int kMaxElementBytes = 16;
constexpr int kFecPrefixElementId = 1;

// Process-wide extra skew shared by every transmitter, read and written atomically.
std::atomic<int64_t> g_additional_skew{0};

// Adapters that let the builder reach this transmitter's RTX feedback and statistics through an
// untyped pointer.
void handle_feedback_slot(void *transmitter, const uint8_t *message, size_t length)
{
    rtp_tx_handle_rtx_feedback(static_cast<rtp_tx *>(transmitter), message, length);
}

bool rtx_stats_slot(void *transmitter, rtp_rtx_tx_stats *stats)
{
    return rtp_tx_get_rtx_stats(static_cast<rtp_tx *>(transmitter), stats);
}

const rtp_packet_builder_transmitter_ops kBuilderOps = {handle_feedback_slot, rtx_stats_slot};

void check(const rtp_tx *tx) { wq_media_marker_check(&tx->marker, "rtp_tx"); }

// The RTX buffer's retransmissions leave through the owner's callback too.
void rtx_output(void *user, rtp_packet *packet)
{
    rtp_tx *tx = static_cast<rtp_tx *>(user);
    if (tx->send != nullptr)
        tx->send(tx->send_owner, packet);
}

void add_fec_prefix(rtp_tx *tx, rtp_packet *fec)
{
    wq_media_assert(fec != nullptr && fec->used_prefix_bytes + RTP_TX_FEC_PREFIX_BYTES <= fec->max_prefix_bytes,
                    "fec_pkt && ((fec_pkt->used_prefix_bytes+NUM_WQ_EXTRA_FEC_BYTES)<=fec_pkt->max_prefix_bytes)");
    // The FEC prefix goes in front of any prefix bytes already present. Its first byte is
    // RTP_FEC_PREFIX_BYTE, and the rest comes from header extension element 1 when that is set
    // with 4 bytes.
    uint8_t *at = fec->data - fec->used_prefix_bytes - RTP_TX_FEC_PREFIX_BYTES;
    memcpy(at, tx->fec_prefix, RTP_TX_FEC_PREFIX_BYTES);
    fec->used_prefix_bytes = static_cast<int8_t>(fec->used_prefix_bytes + RTP_TX_FEC_PREFIX_BYTES);
}

// ChannelData (RFC 5766 section 11.4): channel number and the length of
// everything behind the 4 bytes, both big-endian, in front of the bytes
// already in front of the packet.
void add_turn_prefix(rtp_tx *tx, rtp_packet *p)
{
    if (tx->turn_channel == 0)
        return;
    wq_media_assert(p->used_prefix_bytes + RTP_TX_TURN_PREFIX_BYTES <= p->max_prefix_bytes,
                    "pkt->used_prefix_bytes+4<=pkt->max_prefix_bytes");
    // The length covers the prefix bytes already present and the packet. For example, channel
    // 0x4001 before a 172-byte packet writes 40 01 00 AC.
    const uint32_t behind = static_cast<uint32_t>(p->used_prefix_bytes + p->length);
    uint8_t *at = p->data - p->used_prefix_bytes - RTP_TX_TURN_PREFIX_BYTES;
    at[0] = static_cast<uint8_t>(tx->turn_channel >> 8);
    at[1] = static_cast<uint8_t>(tx->turn_channel);
    at[2] = static_cast<uint8_t>(behind >> 8);
    at[3] = static_cast<uint8_t>(behind);
    p->used_prefix_bytes = static_cast<int8_t>(p->used_prefix_bytes + RTP_TX_TURN_PREFIX_BYTES);
}

void window_push(rtp_tx *tx, rtp_packet *p)
{
    // The oldest entry is released before the shift overwrites it; the window keeps its own
    // reference to the newest copy at index 0.
    rtp_packet_release(tx->fec_window[RTP_TX_FEC_WINDOW - 1]);
    memmove(&tx->fec_window[1], &tx->fec_window[0], sizeof(rtp_packet *) * (RTP_TX_FEC_WINDOW - 1));
    tx->fec_window[0] = rtp_packet_add_ref(p);
    // fec_count saturates at the window size.
    if (tx->fec_count < RTP_TX_FEC_WINDOW)
        tx->fec_count++;
}

// The builder's send callback: one finished packet.
void send_packet(void *owner, rtp_packet *packet)
{
    rtp_tx *tx = static_cast<rtp_tx *>(owner);
    check(tx);
    wq_native_mutex_lock(tx->lock);
    // Lip-sync values are taken for every packet, under the lock that guards them.
    rtp_packet_builder_get_lipsync(tx->builder, &tx->lipsync_timestamp, &tx->lipsync_ntp);
    if (tx->dump != nullptr)
        rtp_file_writer_write(tx->dump, packet);
    // RTX is checked for every packet, so turning the builder's RTX extension on or off creates or
    // destroys the buffer here.
    rtp_tx_check_rtx_locked(tx);
    if (tx->rtx != nullptr)
        rtp_rtx_tx_stamp(tx->rtx, packet);
    wq_native_mutex_unlock(tx->lock);

    wq_debugout("pkt tx encrypt", packet->sequence_number);
    rtp_packet *copy = wq_srtp_process(tx->srtp, packet);
    // A failed encryption drops the packet: nothing is sent and only the failure counter moves.
    if (copy == nullptr) {
        tx->encryption_failures++;
        return;
    }
    copy->transport_value = packet->transport_value;
    wq_debugout("pkt tx FEC", packet->sequence_number);
    if (tx->send != nullptr) {
        // Every fec_interval-th packet is marked for protection: interval 3 gives a mask of 0b111.
        if (tx->fec_interval != 0 && ++tx->fec_counter >= tx->fec_interval) {
            copy->fec_mask = static_cast<uint16_t>((1u << tx->fec_interval) - 1);
            tx->fec_counter = 0;
        }
        // The copy joins the window before protection, so a FEC packet covers the packet it
        // follows.
        if (tx->fec_window_active)
            window_push(tx, copy);
        rtp_packet *fec = nullptr;
        if (copy->fec_mask != 0) {
            // The first protected packet only switches the window on and reserves prefix room in
            // the builder for later packets. It was not pushed, so with an empty window no FEC
            // packet goes out for it.
            if (!tx->fec_window_active) {
                tx->fec_window_active = true;
                rtp_packet_builder_add_prefix_bytes(tx->builder, RTP_TX_FEC_PREFIX_BYTES);
            }
            fec = tx->fec_count > 0 ? rfc5109_protect(tx->rtp, tx->fec_window, tx->fec_count) : nullptr;
            if (fec != nullptr) {
                fec->transport_value = copy->transport_value;
                add_fec_prefix(tx, fec);
            }
        }
        // The RTX buffer below receives the encrypted copy with its TURN prefix already in front.
        add_turn_prefix(tx, copy);
        wq_native_mutex_lock(tx->lock);
        if (tx->rtx != nullptr) {
            rtp_rtx_tx_add(tx->rtx, copy);
            // Bytes the RTX buffer reports as sent are added to the builder's byte count.
            rtp_packet_builder_count_bytes_sent(tx->builder, rtp_rtx_tx_take_bytes(tx->rtx));
        }
        wq_native_mutex_unlock(tx->lock);
        graph_add_point("rtp tx bitrate", nullptr, static_cast<float>(copy->length) * 8, kBitrateGraphMode,
                        kBitrateGraphPeriodS);
        // The media packet leaves before its FEC packet, which gets its TURN prefix only now.
        tx->send(tx->send_owner, copy);
        tx->packets_sent++;
        if (fec != nullptr) {
            add_turn_prefix(tx, fec);
            const float fec_bits = static_cast<float>(fec->length) * 8;
            graph_add_point("rtp tx bitrate", nullptr, fec_bits, kBitrateGraphMode, kBitrateGraphPeriodS);
            graph_add_point("rtp tx fec bitrate", nullptr, fec_bits, kBitrateGraphMode, kBitrateGraphPeriodS);
            tx->send(tx->send_owner, fec);
            tx->fec_packets_sent++;
            rtp_packet_release(fec);
        }
    }
    // The copy's reference held by this function is released after the send callbacks have run.
    rtp_packet_release(copy);
}

} // namespace

// Callers hold the lock, since send_packet and the counters read rtx under it.
void rtp_tx_check_rtx_locked(rtp_tx *tx)
{
    int id = 0;
    const bool rtx_mode = rtp_packet_builder_get_rtx_extension_id(tx->builder, &id);
    if (rtx_mode && tx->rtx == nullptr) {
        tx->rtx = rtp_rtx_tx_create(tx->rtp, id, tx->name);
        rtp_rtx_tx_set_send_function(tx->rtx, tx, rtx_output);
    } else if (!rtx_mode && tx->rtx != nullptr) {
        rtp_rtx_tx_destroy(tx->rtx);
        tx->rtx = nullptr;
    }
}

rtp_tx *rtp_tx_create_in(media_environment *environment, rtp_context *rtp, const char *name)
{
    // The environment is resolved through media_environment_get before its default allocator is
    // used.
    media_environment_get(&environment);
    media_block_allocator *allocator = environment->default_block_allocator;
    void *block = media_block_alloc(allocator, sizeof(rtp_tx));
    // Allocation failure returns null; a failed lock creation asserts.
    if (block == nullptr)
        return nullptr;
    // The block is zeroed before placement new, so every field starts at zero, turn_channel 0 and
    // fec_interval 0 included, which means both are off.
    memset(block, 0, sizeof(rtp_tx));
    rtp_tx *tx = new (block) rtp_tx();
    wq_media_marker_set(&tx->marker);
    tx->environment = environment;
    tx->allocator = allocator;
    tx->rtp = rtp != nullptr ? rtp : rtp_get_default_context();
    wq_string_copy(tx->name, sizeof tx->name, name != nullptr ? name : "");
    tx->lock = wq_native_mutex_create();
    wq_media_assert(tx->lock != nullptr, "rtp_tx: no lock");
    tx->builder = rtp_packet_builder_create_in(environment, tx->rtp);
    // A random SSRC is chosen until rtp_tx_set_ssrc replaces it.
    tx->ssrc = wq_random();
    rtp_packet_builder_set_ssrc(tx->builder, tx->ssrc);
    rtp_packet_builder_set_send_callback(tx->builder, tx, send_packet);
    rtp_packet_builder_set_transmitter(tx->builder, tx, &kBuilderOps);
    tx->srtp = wq_srtp_create(tx->rtp, WQ_SRTP_TRANSMIT, tx->name);
    tx->fec_prefix[0] = RTP_FEC_PREFIX_BYTE;
    return tx;
}

rtp_tx *rtp_tx_create(media_environment *environment, const char *name)
{
    return rtp_tx_create_in(environment, nullptr, name);
}

void rtp_tx_destroy(rtp_tx *tx)
{
    if (tx == nullptr)
        return;
    check(tx);
    wq_debugout("rtp tx destroy");
    // The builder goes first, before the window, dump, SRTP and RTX state its send callback
    // touches are freed.
    rtp_packet_builder_destroy(tx->builder);
    for (rtp_packet *&p : tx->fec_window)
        rtp_packet_release_ptr(&p);
    rtp_file_writer_destroy(tx->dump);
    wq_srtp_destroy(tx->srtp);
    rtp_rtx_tx_destroy(tx->rtx);
    wq_native_mutex_destroy(tx->lock);
    wq_media_marker_destroy(&tx->marker, "rtp_tx");
    // The allocator is read before the destructor runs, since the block holding it is freed
    // afterwards.
    media_block_allocator *allocator = tx->allocator;
    tx->~rtp_tx();
    media_block_free(allocator, tx);
}

rtp_packet_builder *rtp_tx_get_packet_builder(rtp_tx *tx) { return tx->builder; }

void rtp_tx_set_ssrc(rtp_tx *tx, uint32_t ssrc)
{
    rtp_packet_builder_set_ssrc(tx->builder, ssrc);
    tx->ssrc = ssrc;
}

uint32_t rtp_tx_get_ssrc(rtp_tx *tx) { return tx->ssrc; }

void rtp_tx_set_send_callback(rtp_tx *tx, void *owner, rtp_tx_send_fn send)
{
    tx->send_owner = owner;
    tx->send = send;
}

bool rtp_tx_set_header_extension(rtp_tx *tx, int id, const uint8_t *data, int length)
{
    // Ids 1 to 14 with up to 16 bytes are accepted; a zero length may come with null data.
    if (id < 1 || id > 14 || length < 0 || length > kMaxElementBytes || (length > 0 && data == nullptr)) {
        wq_printf("rtp_tx %s: header extension %d of %d bytes refused\n", tx->name, id, length);
        return false;
    }
    rtp_packet_builder_set_header_extension(tx->builder, id, data, length);
    // Element 1 with exactly 4 bytes also fills FEC prefix bytes 1 to 4.
    if (id == kFecPrefixElementId && length == 4)
        memcpy(tx->fec_prefix + 1, data, 4);
    return true;
}

void rtp_tx_set_fec_interval(rtp_tx *tx, int n)
{
    // The interval is clamped to 0 to RTP_TX_MAX_FEC_INTERVAL; 0 turns periodic FEC off, and the
    // count restarts.
    n = n < 0 ? 0 : n > RTP_TX_MAX_FEC_INTERVAL ? RTP_TX_MAX_FEC_INTERVAL : n;
    tx->fec_interval = static_cast<uint16_t>(n);
    tx->fec_counter = 0;
}

void rtp_tx_set_turn_channel(rtp_tx *tx, uint32_t channel)
{
    // The four cases keep the builder's 4-byte prefix reservation in step with whether a channel
    // is set: off to valid reserves it, valid to valid only changes the channel, and on to invalid
    // gives it back. Off to invalid does nothing.
    const bool valid = channel >= RTP_TX_TURN_CHANNEL_MIN && channel <= RTP_TX_TURN_CHANNEL_MAX;
    if (tx->turn_channel == 0) {
        if (valid) {
            tx->turn_channel = static_cast<uint16_t>(channel);
            rtp_packet_builder_add_prefix_bytes(tx->builder, RTP_TX_TURN_PREFIX_BYTES);
        }
    } else if (valid) {
        tx->turn_channel = static_cast<uint16_t>(channel);
    } else {
        tx->turn_channel = 0;
        rtp_packet_builder_add_prefix_bytes(tx->builder, -RTP_TX_TURN_PREFIX_BYTES);
    }
}

uint16_t rtp_tx_get_turn_channel(rtp_tx *tx) { return tx->turn_channel; }

bool rtp_tx_srtp_add_key(rtp_tx *tx, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                         size_t key_length)
{
    const bool ok = wq_srtp_add_key(tx->srtp, ssrc, wildcard, profile, key, key_length);
    // The builder's suffix follows the SRTP trailer size even when adding the key fails.
    rtp_packet_builder_set_suffix(tx->builder, 0, static_cast<int>(wq_srtp_get_trailer_size(tx->srtp)));
    return ok;
}

bool rtp_tx_srtp_set_roc(rtp_tx *tx, uint32_t ssrc, uint32_t roc) { return wq_srtp_set_roc(tx->srtp, ssrc, roc); }

void rtp_tx_srtp_reset(rtp_tx *tx)
{
    // Resetting SRTP also gives back the trailer room.
    rtp_packet_builder_set_suffix(tx->builder, 0, 0);
    wq_srtp_reset(tx->srtp);
}

bool rtp_tx_set_dump_file(rtp_tx *tx, const char *name)
{
    wq_native_mutex_lock(tx->lock);
    rtp_file_writer_destroy(tx->dump);
    tx->dump = nullptr;
    if (name != nullptr && name[0] != '\0')
        tx->dump = rtp_file_writer_create(tx->rtp, name);
    const bool running = tx->dump != nullptr;
    wq_native_mutex_unlock(tx->lock);
    return running || name == nullptr || name[0] == '\0';
}

void rtp_tx_set_pacing_interval(rtp_tx *tx, uint16_t ms) { rtp_packet_builder_set_pacing_interval(tx->builder, ms); }

int rtp_tx_get_pacing_delay_ms(rtp_tx *tx)
{
    return rtp_pacing_stream_delay_ms(tx->rtp, rtp_packet_builder_get_pacing_stream_id(tx->builder));
}

void rtp_tx_set_skew_target(rtp_tx *tx, bool on) { tx->skew_target = on; }
void rtp_tx_set_additional_skew(int64_t skew_ntp) { g_additional_skew.store(skew_ntp); }
int64_t rtp_tx_get_additional_skew() { return g_additional_skew.load(); }

void rtp_tx_get_counters(rtp_tx *tx, rtp_tx_counters *out)
{
    out->packets_sent = tx->packets_sent;
    out->fec_packets_sent = tx->fec_packets_sent;
    out->encryption_failures = tx->encryption_failures;
    out->fec_window_count = static_cast<uint8_t>(tx->fec_count);
    out->fec_window_active = tx->fec_window_active;
    // Only the RTX buffer's presence is read under the lock, because send_packet can create or
    // destroy it.
    wq_native_mutex_lock(tx->lock);
    out->rtx_buffer = tx->rtx != nullptr;
    wq_native_mutex_unlock(tx->lock);
}
