/*
 * Queues NAL units, each behind a 16-bit big-endian length, and turns that queue into RTP
 * payloads: single units, aggregates that start with byte 0x78 and hold length-prefixed units, and
 * fragments with a two-byte header of type 28. h264_packet_output_nal appends a unit and runs
 * packetize, a state machine that reads a length, places the unit, fragments it or joins it to an
 * aggregate. A unit marked last_of_frame flushes the whole queue and sets the marker bit on the
 * final packet. Without that mark, the bytes already packetized are removed from the buffer front,
 * and the state, including an open aggregate, carries over to the next call.
 * h264_packet_output_begin_frame must come before a frame's units, because packetize reads their
 * timestamps and permissions from it. fec_step runs before packets end and sets FEC masks.
 */
#include "media/video/h264/packetise/h264_packet_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/rtp/rtp_packet_builder.h"

struct h264_packet_output {
    rtp_packet_builder *pb;
    h264_packet_charge_fn charge;
    void *charge_user;

    // queue buffer: 16-bit big-endian length, then the unit
    uint8_t *p_buf;
    size_t p_buf_size;
    // Bytes queued in p_buf, including each unit's two length bytes.
    size_t p_buf_through;

    // packetizer state
    int state;
    uint8_t nal_header;
    bool last_slice;
    size_t pos;
    // End of the queued bytes that packetize may read; pos is its read position within p_buf.
    size_t through_total;
    // Largest payload with reserves, refreshed on each queued unit; used to decide whether an
    // oversized unit may be split into an aggregate.
    int max_payload;
    // Fragments written of the current unit; 0 means the next fragment is the first and still has
    // to take the header byte.
    int count;
    // Bytes of the current unit not yet written to packets.
    size_t slice_left;

    h264_packet_frame frame;
    // Packets since the last FEC request; fec_max_packets is the largest builder position among
    // them.
    int fec_count;
    int fec_max_packets;
    // Set by h264_packet_output_param_sets_written and cleared when each packet ends.
    uint8_t param_sets_pending;
    uint32_t errors;
    uint32_t fec_requests;
};

namespace {

// Each error code sets one bit; repeats of the same code are not counted.
void record(h264_packet_output *po, int code)
{
    po->errors |= 1u << code;
}

void write_bytes(h264_packet_output *po, const uint8_t *bytes, size_t n)
{
    // Copies into the space rtp_packet_data returns, then reports the same n bytes as written.
    uint8_t *d = rtp_packet_data(po->pb, (int)n);
    memcpy(d, bytes, n);
    rtp_packet_bytes_written(po->pb, (int)n);
}

void write_length(h264_packet_output *po, size_t length)
{
    // Big-endian, so 300 is written as 0x01 0x2C.
    uint8_t b[2] = {(uint8_t)(length >> 8), (uint8_t)length};
    write_bytes(po, b, 2);
}

// Room left in the current packet after the builder's reserve, asked only after a packet has been
// opened so the figure refers to the packet about to be written.
int room(h264_packet_output *po)
{
    rtp_packet_data(po->pb, 1);  // opens the packet when none is open
    return rtp_packet_builder_bytes_left_reserved(po->pb);
}

// Decides after each packet, before it is ended, whether an FEC packet
// covers the packets since the last one.
void fec_step(h264_packet_output *po, bool last_of_frame)
{
    const h264_packet_frame &f = po->frame;
    // Nothing happens when FEC mode is 0 and no packets are pending, or when the frame does not
    // transmit FEC.
    if ((f.fec_mode == 0 && po->fec_count == 0) || !f.transmit_fec)
        return;
    const bool strong = f.fec_mode == 2;
    int min_count, max_count;
    if (f.ack_ratio > 0.94f) {
        // With a high acknowledgement ratio, mode 0 or 1, the low eight bits of loss_history all
        // set and nothing pending, no FEC group is started.
        if (f.fec_mode <= 1 && (f.loss_history & 0xFF) == 0xFF && po->fec_count == 0)
            return;
        min_count = strong ? 0 : 3;
        max_count = strong ? 4 : 14;
    } else if (f.ack_ratio > 0.85f) {
        min_count = strong ? 0 : 3;
        max_count = strong ? 3 : 14;
    } else {
        min_count = strong ? 0 : 2;
        max_count = strong ? 2 : 6;
    }
    int size = rtp_packet_builder_get_position(po->pb);
    // The charge uses the largest position seen: positions 900, 1100 and 1000 charge 1100 * 8 =
    // 8800.
    if (size > po->fec_max_packets)
        po->fec_max_packets = size;
    po->fec_count++;
    // With mode 1 and ack_ratio 0.9 the range is 3 to 14: the frame's last packet closes a group
    // of at least 3, and otherwise the 15th packet closes it. The mask covers fec_count packets,
    // so 4 gives 0x000F.
    if ((last_of_frame && po->fec_count >= min_count) || po->fec_count > max_count) {
        rtp_packet_builder_set_fec_mask(po->pb, (uint16_t)((1u << po->fec_count) - 1));
        if (po->charge)
            po->charge(po->charge_user, (float)po->fec_max_packets * 8.0f);
        po->fec_count = 0;
        po->fec_max_packets = 0;
        po->fec_requests++;
    }
}

size_t read16(const uint8_t *p)
{
    return ((size_t)p[0] << 8) | p[1];
}

// Moves the queued units into packets; returns the new read position.
size_t packetize(h264_packet_output *po, bool flush_all)
{
    const uint8_t *buf = po->p_buf;
    int iterations = 0;
    // Runs until pos reaches through_total, or under flush_all until a return. The iteration cap
    // stops a loop that makes no progress and drops the rest of the queue.
    while (flush_all || po->pos < po->through_total) {
        if (++iterations > H264_PACKET_OUTPUT_MAX_ITERATIONS) {
            record(po, H264_PO_ERR_PACKETIZATION_LOOP);
            po->pos = po->through_total;
            break;
        }
        // An aggregate state without an open packet cannot continue, so the state falls back to
        // reading the next length.
        if (po->state == H264_PO_AGGREGATE && !rtp_packet_builder_has_packet(po->pb)) {
            printf("h264 correcting aggregation state1 %d,%d,%d\n", (int)po->pos, (int)po->slice_left,
                   (int)po->through_total);
            po->state = H264_PO_READ_LENGTH;
            record(po, H264_PO_ERR_AGGREGATION_STATE);
        }
        switch (po->state) {
        case H264_PO_READ_LENGTH: {
            // Fewer than 3 bytes cannot hold a length and a header byte, so the rest of the queue
            // is dropped.
            if (po->through_total - po->pos < 3) {
                printf("h264 packetization error (1) %d,%d,%d\n", (int)po->pos, (int)po->slice_left,
                       (int)po->through_total);
                po->pos = po->through_total;
                record(po, H264_PO_ERR_PACKETIZATION);
                return po->pos;
            }
            po->slice_left = read16(buf + po->pos);
            po->count = 0;
            // A zero length, or one that runs past the queued bytes, is treated as damage and ends
            // the pass.
            if (po->slice_left == 0 || po->pos + 2 + po->slice_left > po->through_total) {
                printf("h264 packetization error (2) %d,%d,%d\n", (int)po->pos, (int)po->slice_left,
                       (int)po->through_total);
                po->pos = po->through_total;
                record(po, H264_PO_ERR_PACKETIZATION);
                return po->pos;
            }
            po->pos += 2;
            po->state = H264_PO_PLACE;
            // Only the unit that ends exactly at the end of a flushed queue is last; it decides
            // the marker bit and whether FEC closes its group.
            po->last_slice = flush_all && po->pos + po->slice_left == po->through_total;
            break;
        }
        case H264_PO_PLACE: {
            // The first write into a new packet stamps it with the frame's RTP timestamp and
            // capture time.
            if (!rtp_packet_builder_has_packet(po->pb))
                rtp_packet_builder_set_timestamp(po->pb, po->frame.rtp_timestamp, po->frame.capture_ntp);
            int r = room(po);
            const size_t left = po->slice_left;
            const bool aggfrag = po->frame.aggfrag_allowed != 0;
            if ((int64_t)left <= r) {
                // Opens an aggregate only for a unit that is not the frame's last, when more than
                // 400 bytes of room exist and over 30 (aggfrag) or 1000 bytes would remain after
                // it. With room 1400 and a 300-byte unit, 1400 > 1300, so it aggregates. The 3
                // extra bytes are the aggregate's header byte and the unit's length.
                if (!po->last_slice && (po->frame.aggregation_allowed || aggfrag) && (int64_t)left + 3 <= r &&
                    r > 400 && (int64_t)r > (int64_t)left + (aggfrag ? 30 : 1000)) {
                    const uint8_t header = 0x78;
                    write_bytes(po, &header, 1);
                    write_length(po, left);
                    write_bytes(po, buf + po->pos, left);
                    po->pos += left;
                    po->slice_left = 0;
                    po->state = H264_PO_AGGREGATE;
                    break;
                }
                // The unit goes out alone, and its packet ends at once.
                write_bytes(po, buf + po->pos, left);
                po->pos += left;
                po->slice_left = 0;
                po->state = H264_PO_READ_LENGTH;
                fec_step(po, po->last_slice);
                h264_packet_output_end_packet(po, po->last_slice);
                if (po->last_slice)
                    return po->pos;
                break;
            }
            if (po->frame.fragmentation_allowed) {
                po->state = H264_PO_FRAGMENT;
                po->count = 0;
                break;
            }
            // it may still fit into the reserves
            if ((int64_t)left <= rtp_packet_bytes_left(po->pb)) {
                write_bytes(po, buf + po->pos, left);
                po->pos += left;
                po->slice_left = 0;
                po->state = H264_PO_READ_LENGTH;
                fec_step(po, po->last_slice);
                h264_packet_output_end_packet(po, po->last_slice);
            } else {
                // A unit too large for any packet is skipped and recorded; the queue goes on with
                // the next unit.
                wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "h264 packetization MTU error %d>%d\n",
                             (int)left, r);
                record(po, H264_PO_ERR_PACKET_SIZE);
                po->pos += left;
                po->slice_left = 0;
                po->state = H264_PO_READ_LENGTH;
            }
            if (po->last_slice)
                return po->pos;
            break;
        }
        case H264_PO_FRAGMENT: {
            int r = room(po);
            // A fragment needs 2 header bytes plus at least one payload byte.
            if (r <= 2) {
                // no room for even a fragment header: the next packet takes it
                h264_packet_output_end_packet(po, false);
                r = room(po);
            }
            // The first fragment takes the unit's header byte out of the payload; its bits are
            // carried in the fragment header instead.
            if (po->count == 0) {
                po->nal_header = buf[po->pos];
                po->pos++;
                po->slice_left--;
            }
            // With room 1200 and 3000 bytes left, fragments carry 1198 bytes each, and the last
            // one takes the remainder and the end bit.
            size_t chunk = (size_t)(r - 2) < po->slice_left ? (size_t)(r - 2) : po->slice_left;
            const bool end = chunk == po->slice_left;
            // Byte 0 keeps the header's top three bits with type 28; byte 1 sets 0x80 on the first
            // fragment, 0x40 on the last, and carries the unit's type.
            uint8_t fu[2] = {(uint8_t)((po->nal_header & 0xE0) | 28),
                             (uint8_t)((po->count == 0 ? 0x80 : 0) | (end ? 0x40 : 0) | (po->nal_header & 0x1F))};
            write_bytes(po, fu, 2);
            write_bytes(po, buf + po->pos, chunk);
            po->pos += chunk;
            po->slice_left -= chunk;
            po->count++;
            fec_step(po, po->last_slice && end);
            // Every fragment ends its own packet; the marker is set only on the final fragment of
            // the frame's last unit.
            h264_packet_output_end_packet(po, po->last_slice && end);
            if (!end)
                break;
            if (po->last_slice)
                return po->pos;
            po->state = H264_PO_READ_LENGTH;
            break;
        }
        case H264_PO_AGGREGATE: {
            // Below 30 bytes of room the aggregate is closed, and the next unit starts afresh.
            int r = rtp_packet_builder_bytes_left_reserved(po->pb);
            if (r < 30) {
                h264_packet_output_end_packet(po, false);
                po->state = H264_PO_READ_LENGTH;
                break;
            }
            if (po->through_total - po->pos < 3) {
                // nothing queued to join: the open aggregate waits for the next unit
                if (flush_all) {
                    // At the end of a frame, an aggregate with nothing left to join is closed with
                    // the marker and the error is recorded.
                    record(po, H264_PO_ERR_PACKETIZATION);
                    h264_packet_output_end_packet(po, true);
                    po->state = H264_PO_READ_LENGTH;
                    return po->through_total;
                }
                return po->pos;
            }
            const size_t length = read16(buf + po->pos);
            const bool fits = (int64_t)r >= (int64_t)length + 2;
            // aggfrag lets a unit that does not fit join anyway when it is at most 65000 bytes and
            // within 200 bytes of the maximum payload.
            const bool aggfrag = po->frame.aggfrag_allowed && length <= 65000 &&
                                 (int64_t)length + 200 >= (int64_t)po->max_payload;
            // READ_LENGTH reads the damaged length again and records the error there.
            if (length == 0 || po->pos + 2 + length > po->through_total) {
                po->state = H264_PO_READ_LENGTH;  // read again, reporting the damage
                break;
            }
            // A unit that neither fits nor may be split closes the aggregate and is placed afresh.
            if (!fits && !aggfrag) {
                h264_packet_output_end_packet(po, false);
                po->state = H264_PO_READ_LENGTH;
                break;
            }
            po->pos += 2;
            po->slice_left = length;
            po->count = 0;
            po->last_slice = flush_all && po->pos + length == po->through_total;
            write_length(po, length);
            if (fits) {
                write_bytes(po, buf + po->pos, length);
                po->pos += length;
                po->slice_left = 0;
                if (po->last_slice) {
                    fec_step(po, true);
                    h264_packet_output_end_packet(po, true);
                    po->state = H264_PO_READ_LENGTH;
                    return po->pos;
                }
                break;
            }
            // the private aggregate: the unit's first fragment ends this packet
            po->state = H264_PO_FRAGMENT;
            break;
        }
        // An unknown state drops the queue and resets the state.
        default:
            record(po, H264_PO_ERR_PACKETIZATION);
            po->state = H264_PO_READ_LENGTH;
            po->pos = po->through_total;
            return po->pos;
        }
    }
    return po->pos;
}

} // namespace

// After two zero bytes, any byte from 0 to 3 gets a 0x03 in front and the zero run restarts. So 00
// 00 01 becomes 00 00 03 01, and 00 00 00 00 becomes 00 00 03 00 00. The output needs at most
// length + length / 2 bytes.
size_t h264_emulation_prevention(const uint8_t *in, size_t length, uint8_t *out)
{
    size_t n = 0;
    int zeros = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t b = in[i];
        if (zeros >= 2 && b < 4) {
            out[n++] = 3;
            zeros = 0;
        }
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return n;
}

h264_packet_output *h264_packet_output_create(rtp_packet_builder *builder, h264_packet_charge_fn charge,
                                              void *charge_user)
{
    if (!builder)
        return nullptr;
    // calloc zeroes every field; the FEC defaults below stay until the first begin_frame replaces
    // the whole frame record.
    h264_packet_output *po = (h264_packet_output *)calloc(1, sizeof(h264_packet_output));
    if (!po)
        return nullptr;
    po->pb = builder;
    po->charge = charge;
    po->charge_user = charge_user;
    po->frame.transmit_fec = 1;
    po->frame.ack_ratio = 1.0f;
    po->frame.loss_history = 0xFFFF;
    return po;
}

void h264_packet_output_destroy(h264_packet_output *po)
{
    if (!po)
        return;
    free(po->p_buf);
    free(po);
}

void h264_packet_output_begin_frame(h264_packet_output *po, const h264_packet_frame *frame)
{
    po->frame = *frame;
}

bool h264_packet_output_nal(h264_packet_output *po, uint8_t header, const uint8_t *payload, size_t length,
                            bool last_of_frame, bool emulation_prevention)
{
    // A null payload is allowed only with length 0.
    if (!po || (!payload && length))
        return false;
    // worst case: every third byte an inserted 0x03
    const size_t worst = 3 + (emulation_prevention ? length + length / 2 + 1 : length);
    // The queue buffer is allocated on the first unit.
    if (!po->p_buf) {
        po->p_buf = (uint8_t *)malloc(H264_PBUF_DEFAULT_SIZE);
        if (!po->p_buf)
            return false;
        po->p_buf_size = H264_PBUF_DEFAULT_SIZE;
    }
    // Doubles the buffer until the worst-case unit and 2048 bytes of slack fit after the queued
    // bytes; if growing fails, the old buffer is kept and the unit is refused.
    while (po->p_buf_size < worst + po->p_buf_through + 2048) {
        printf("h264_encoder: pbuf overflow through=%d n=%d\n", (int)po->p_buf_through, (int)length);
        uint8_t *grown = (uint8_t *)realloc(po->p_buf, po->p_buf_size * 2);
        if (!grown)
            return false;
        po->p_buf = grown;
        po->p_buf_size *= 2;
    }
    uint8_t *at = po->p_buf + po->p_buf_through;
    // The header byte sits after two length bytes, which are filled once the escaped size is
    // known.
    at[2] = header;
    size_t body = emulation_prevention ? h264_emulation_prevention(payload, length, at + 3) : length;
    if (!emulation_prevention && length)
        memcpy(at + 3, payload, length);
    const size_t total = 1 + body;
    // total counts the header and the escaped body; a refused unit leaves p_buf_through unchanged,
    // so it never enters the queue.
    if (total >= 65536) {
        // the queue's length field has 16 bits: such a unit cannot be sent
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "h264 packetization: NAL unit of %d bytes\n",
                     (int)total);
        record(po, H264_PO_ERR_PACKET_SIZE);
        return false;
    }
    at[0] = (uint8_t)(total >> 8);
    at[1] = (uint8_t)total;
    po->p_buf_through += 2 + total;
    // Charges 8 per queued byte, so a 1000-byte unit charges 8000.
    if (po->charge)
        po->charge(po->charge_user, 8.0f * (float)total);
    po->through_total = po->p_buf_through;
    // pos restarts at 0 on each call because flushed bytes are removed from the buffer front; the
    // packetizer state carries over.
    po->pos = 0;
    po->max_payload = rtp_packet_builder_max_payload_reserved(po->pb);
    // At frame end the queue is emptied even when bytes are left over, and that leftover is
    // recorded as an error.
    if (last_of_frame) {
        size_t flushed = packetize(po, true);
        if (flushed != po->through_total)
            record(po, H264_PO_ERR_PACKETIZATION);
        po->p_buf_through = 0;
        return true;
    }
    size_t flushed = packetize(po, false);
    if (flushed > po->p_buf_through)
        flushed = po->p_buf_through;
    // Unsent bytes, such as a unit waiting behind an open aggregate, move to the buffer front.
    memmove(po->p_buf, po->p_buf + flushed, po->p_buf_through - flushed);
    po->p_buf_through -= flushed;
    return true;
}

void h264_packet_output_end_packet(h264_packet_output *po, bool marker)
{
    if (!rtp_packet_builder_has_packet(po->pb))
        return;
    // The single trailing byte reports whether parameter sets were written since the last packet
    // ended; it is attached only when refresh_byte is set, but the flag is cleared either way.
    uint8_t trailing = po->param_sets_pending;
    rtp_packet_complete(po->pb, marker, true, po->frame.refresh_byte ? &trailing : nullptr,
                        po->frame.refresh_byte ? 1 : 0);
    po->param_sets_pending = 0;
}

void h264_packet_output_end_frame(h264_packet_output *po)
{
    if (!po)
        return;
    // Closes any open packet without the marker and resets the state and the queue, discarding
    // units not yet packetized.
    h264_packet_output_end_packet(po, false);
    po->state = H264_PO_READ_LENGTH;
    po->p_buf_through = 0;
}

void h264_packet_output_param_sets_written(h264_packet_output *po)
{
    po->param_sets_pending = 1;
}

uint32_t h264_packet_output_take_errors(h264_packet_output *po)
{
    // Returns the accumulated error bits and clears them.
    uint32_t e = po->errors;
    po->errors = 0;
    return e;
}

int h264_packet_output_state_of(const h264_packet_output *po)
{
    return po->state;
}

size_t h264_packet_output_buffer_size(const h264_packet_output *po)
{
    return po->p_buf_size;
}

uint32_t h264_packet_output_fec_requests(const h264_packet_output *po)
{
    return po->fec_requests;
}
