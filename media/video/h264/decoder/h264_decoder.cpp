// The decoder object: creation, control, the RTP and byte-stream entries,
// RFC 6184 payload dispatch (single NAL unit, STAP-A, FU-A) and the NAL
// unit dispatch with emulation-prevention removal.

#include "media/video/h264/decoder/h264_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder_internal.h"
#include "media/video/h264/decoder/h264_parse_core.h"
#include "media/video/mhint/mhint.h"

namespace {

// All three are in 90 kHz ticks or packets. 90000 is one second between out-of-sync reports and
// 270000 is a three-second arrival jump; a forward sequence gap of more than 128 packets also
// resets the decoder.
#define H264_OUT_OF_SYNC_REMINDER 90000u  // ticks between "out of sync" reminders
#define H264_ARRIVAL_JUMP 270000          // ticks (3 s)
#define H264_MAX_FORWARD_GAP 128

// Aborts on a null decoder or one whose marker is not the alive value. Destroy writes the dead
// marker, so calls reaching a decoder in teardown stop here.
void check_alive(const h264_decoder *dec)
{
    if (!dec || dec->marker != H264_DECODER_MARKER_ALIVE)
        abort();
}

// Errors go to the open picture's status word while a picture is being decoded, and to the
// decoder's own word otherwise.
uint32_t *current_word(h264_decoder *dec)
{
    return dec->frame ? &dec->frame->error_status : &dec->error_status;
}

// Removes emulation prevention bytes (0x03 after two zeros) from the bytes
// after the NAL header into the decoder's heap scratch; returns the length.
size_t unescape(h264_decoder *dec, const uint8_t *data, size_t length)
{
    // The callers check that the input plus eight padding bytes fits the scratch. The output is
    // never longer than the input.
    uint8_t *out = dec->nal_scratch;
    size_t n = 0;
    int zeros = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t b = data[i];
        // Only a 0x03 after at least two zeros is dropped, and the zero count restarts after it:
        // 00 00 03 00 00 03 01 gives 00 00 00 00 01.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return n;
}

// Least significant byte first: 01 02 03 04 gives 0x04030201.
uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

// One in-band media-control message (header of wq_media_control.h,
// little-endian payload words).
void media_control_message(void *user, const uint8_t *m)
{
    h264_decoder *dec = (h264_decoder *)user;
    // A message of another protocol version is ignored whole.
    if (wq_media_control_version(m) != WQ_MEDIA_CONTROL_VERSION)
        return;
    int type = wq_media_control_type(m);
    size_t total = (size_t)wq_media_control_payload_length(m) + WQ_MEDIA_CONTROL_HEADER_BYTES;
    switch (type) {
    case 2:  // hello acknowledgement
        // Used only at exactly 24 bytes and while feedback is enabled. The words at offsets 16 and
        // 20 are the peer's capabilities and the capabilities it reflects back; the latter are
        // logged when they change.
        if (total == 24 && dec->rpb_enabled) {
            dec->peer_caps = le32(m + 16);
            uint32_t reflected = le32(m + 20);
            if (reflected != dec->reflected_caps)
                fprintf(stderr, "%s H264DEC got hello ack refl %x\n", dec->params.name ? dec->params.name : "",
                        reflected);
            dec->reflected_caps = reflected;
            // This yields bit 2 of the advertised caps moved to bit 1. With the 0x7EF7 set at
            // creation, 0x3F7B masked with 2 gives output mode 2; caps without bit 2 give mode 0.
            dec->output_mode = (dec->advertised_caps >> 1) & 2;
            if (!(dec->peer_caps & 0x4u))
                h264_decoder_rpb_drop(dec);  // the far end has no reference feedback
        }
        return;
    case 3:  // reference-picture feedback
        // Feedback that the reference picture buffer code refuses is recorded as a bad operation
        // in that buffer's own error word.
        if (total == 24 && !h264_decoder_rpb_message(dec, m, total))
            h264_error_record(&dec->rpb_error, H264_ERR_RPB_BAD_OPERATION);
        return;
    case 8:
        return;
    case 10:  // source information for the later pictures
        // Needs at least 12 payload bytes. The three bytes at offset 8 flag which of the following
        // values are present, and an absent value reads as zero. The second 32-bit value also
        // needs more than 15 payload bytes.
        if (total - WQ_MEDIA_CONTROL_HEADER_BYTES > 11) {
            const uint8_t *p = m + 8;
            dec->source16[0] = p[0] ? le16(p + 4) : 0;
            dec->source16[1] = p[0] ? le16(p + 6) : 0;
            dec->source32[0] = p[1] ? le32(p + 8) : 0;
            dec->source32[1] = total - WQ_MEDIA_CONTROL_HEADER_BYTES > 15 && p[2] ? le32(p + 12) : 0;
        }
        return;
    default:
        // Any other type goes to the caller's callback with its full length, header included, or
        // is logged when no callback is set.
        if (dec->params.media_control)
            dec->params.media_control(dec->params.media_control_user, type, m, total);
        else
            fprintf(stderr, "received unknown wq control message\n");
    }
}

// The marker GUID that opens a serialised media-control container.
const uint8_t media_control_guid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                                        0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};

void read_sei(h264_decoder *dec, const uint8_t *rbsp, size_t length)
{
    h264_bit_reader r;
    h264_bit_reader_init(&r, rbsp, length);
    // A payload type byte and at least one size byte must be present.
    if (h264_bits_left(&r) < 16)
        return;
    uint32_t type = h264_bits_read(&r, 8);
    uint32_t size = 0;
    // Size bytes add up while each is 0xFF: FF FF 10 gives 526. The loop also stops when fewer
    // than 8 bits remain.
    for (;;) {
        uint32_t b = h264_bits_read(&r, 8);
        size += b;
        if (b != 0xFF || h264_bits_left(&r) < 8)
            break;
    }
    // A payload declared longer than the remaining bits is ignored.
    if ((int64_t)size * 8 > h264_bits_left(&r))
        return;
    // Type 6 stores its first Exp-Golomb field as recovery_frames, but only when it fits 16 bits.
    if (type == 6) {
        uint32_t count = h264_bits_read_ue(&r);
        if (count <= 0xFFFF)
            dec->recovery_frames = (uint16_t)count;
    } else if (type == 5 && size > 16) {
        // user data unregistered: the media-control messages behind their
        // GUID; malformed messages are refused whole by the walk
        const uint8_t *payload = rbsp + (r.position >> 3);
        if (memcmp(payload, media_control_guid, 16) == 0 &&
            !wq_media_control_iterate_bytes(dec->params.name ? dec->params.name : "h264 dec", payload + 16,
                                            size - 16, dec, media_control_message))
            fprintf(stderr, "h264 dec control deserialise failed\n");
    }
}

void handle_sps(h264_decoder *dec, const uint8_t *rbsp, size_t length)
{
    // Set before parsing, so even a set that fails to parse marks the sets fresh and clears the
    // FU-A flag.
    dec->parameter_sets_fresh = 1;
    dec->fu_a_seen = 0;
    h264_bit_reader r;
    h264_bit_reader_init(&r, rbsp, length);
    h264_sps *sps = h264_read_sps(&r);
    if (dec->print_parameter_sets)
        h264_sps_print(sps);
    if (!sps)
        return;
    h264_sps *stored = nullptr;
    // If several stored sets carry the id, the last one found is compared.
    for (int i = 0; i < H264_MAX_SPS; i++)
        if (dec->parameter_sets.sps[i] && dec->parameter_sets.sps[i]->sps_id == sps->sps_id)
            stored = dec->parameter_sets.sps[i];
    // An identical repeat is freed and changes nothing, so repeated sets never end an open
    // picture.
    if (h264_sps_equal(stored, sps)) {
        h264_sps_free(sps);
        return;
    }
    // A changed set arriving mid-picture ends that picture with an error before the new set
    // replaces the old one.
    if (dec->frame) {
        h264_error_record(&dec->frame->error_status, H264_ERR_PARAMETER_SET_MID_FRAME);
        h264_decoder_end_frame(dec);
    }
    h264_parameter_sets_store_sps(&dec->parameter_sets, sps);
}

void handle_pps(h264_decoder *dec, const uint8_t *rbsp, size_t length)
{
    h264_bit_reader r;
    h264_bit_reader_init(&r, rbsp, length);
    h264_pps *pps = h264_read_pps(&r);
    if (dec->print_parameter_sets)
        h264_pps_print(pps);
    if (!pps)
        return;
    h264_pps *stored = nullptr;
    for (int i = 0; i < H264_MAX_PPS; i++)
        if (dec->parameter_sets.pps[i] && dec->parameter_sets.pps[i]->pps_id == pps->pps_id)
            stored = dec->parameter_sets.pps[i];
    // Same rule as for sequence parameter sets: an identical repeat is dropped, and a changed one
    // ends any open picture with an error first.
    if (h264_pps_equal(stored, pps)) {
        h264_pps_free(pps);
        return;
    }
    if (dec->frame) {
        h264_error_record(&dec->frame->error_status, H264_ERR_PARAMETER_SET_MID_FRAME);
        h264_decoder_end_frame(dec);
    }
    h264_parameter_sets_store_pps(&dec->parameter_sets, pps);
}

// Logged on every 32nd skipped slice.
unsigned skipped_discardable_slices;  // process-wide count, read without a lock

void decode_nal(h264_decoder *dec, const uint8_t *data, size_t length)
{
    if (length < 1)
        return;
    // Low five bits are the unit type and bits 5 and 6 the reference indicator: 0x65 gives type 5
    // with indicator 3.
    int type = data[0] & 0x1F, ref_idc = (data[0] >> 5) & 3;
    if (type == 30) {
        // PACSI travels without emulation prevention: read as it stands
        h264_decode_pacsi_nal(&dec->uc_state, data + 1, length - 1, dec->packet_ssrc, dec->current_ts);
        return;
    }
    // Keeps eight bytes of the scratch free for the zero padding written after the unescaped
    // bytes.
    if (length - 1 > H264_NAL_SCRATCH - 8) {
        h264_error_record(current_word(dec), H264_ERR_BITBUFFER_OVERFLOW);
        return;
    }
    size_t rbsp_length = unescape(dec, data + 1, length - 1);
    // zero padding: the arithmetic decoder's 16-bit reads of the last
    // payload bytes look one byte further
    memset(dec->nal_scratch + rbsp_length, 0, 8);
    // While unsynced and between pictures, the out-of-sync error is recorded at most once per
    // reminder interval.
    if (!dec->synced[0] && !dec->frame) {
        uint64_t now = h264_decoder_now(dec);
        if (now - dec->last_out_of_sync_report >= H264_OUT_OF_SYNC_REMINDER) {
            h264_error_record(&dec->error_status, H264_ERR_OUT_OF_SYNC);
            dec->last_out_of_sync_report = now;
        }
    }
    h264_decoder_report_status(dec);
    // Counts the unescaped payload bits of every unit reaching the dispatch, parameter sets and
    // SEI included.
    dec->nal_bits += (uint32_t)(rbsp_length * 8);
    switch (type) {
    case 1:
    case 5:
        // a slice on an SSRC that the stream layout does not name
        if (dec->uc && h264_decode_uc_ssrc_to_layer(&dec->uc_state, dec->packet_ssrc) < 0)
            return;
        // With skipping on, a non-reference slice arriving while no picture is open is dropped;
        // slices of an already open picture are still decoded.
        if (dec->skip_discardable && ref_idc == 0 && !dec->frame) {
            if (++skipped_discardable_slices % 32 == 0)
                fprintf(stderr, "h264 %s: skipped %u discardable slices\n",
                        dec->params.name ? dec->params.name : "", skipped_discardable_slices);
            return;
        }
        // A base-layer counter gap, or a top-layer frame whose counter
        // moved on, means a reference picture never arrived: the picture
        // this slice belongs to carries the error (the slice layer records
        // it once the picture is open).
        if (dec->uc && dec->uc_state.counter_gap) {
            dec->uc_gap_pending = 1;
            dec->uc_state.counter_gap = 0;
        }
        h264_decoder_decode_slice(dec, dec->nal_scratch, rbsp_length, type, ref_idc);
        break;
    case 6:
        read_sei(dec, dec->nal_scratch, rbsp_length);
        break;
    case 7:
        handle_sps(dec, dec->nal_scratch, rbsp_length);
        break;
    case 8:
        handle_pps(dec, dec->nal_scratch, rbsp_length);
        break;
    default:
        break;
    }
}

// Ends any open picture, forgets parameter sets, references, source values and peer capabilities,
// drops the feedback state, then reports the decoder out of sync.
void reset(h264_decoder *dec)
{
    h264_decoder_end_frame(dec);
    h264_parameter_sets_clear(&dec->parameter_sets);
    h264_decoder_release_references(dec);
    dec->source16[0] = dec->source16[1] = 0;
    dec->source32[0] = 0;
    dec->peer_caps = 0;
    h264_decoder_rpb_drop(dec);
    dec->resets++;
    h264_error_record(&dec->error_status, H264_ERR_OUT_OF_SYNC);
    h264_decoder_report_status(dec);
}

// Multi-layer streams: the packet's SSRC continues its own numbering.
// Packets missing before it count against the SSRC's temporal layer; a
// duplicate or late packet is dropped (false), as on a single stream.
bool uc_sequence_step(h264_decoder *dec, uint32_t ssrc, uint16_t sequence)
{
    for (auto &e : dec->uc_sequences) {
        if (!e.used || e.ssrc != ssrc)
            continue;
        // The 16-bit difference wraps: last 65535 and sequence 2 give 3, so two packets were lost.
        // A forward jump of 32768 or more reads as negative and the packet is dropped.
        const int16_t difference = (int16_t)(uint16_t)(sequence - e.last_sequence);
        if (difference <= 0)
            return false;
        e.last_sequence = sequence;
        if (difference > 1) {
            int layer = h264_decode_uc_ssrc_to_layer(&dec->uc_state, ssrc);
            // Losses are counted only for SSRCs the layout maps to layers 0 to 3.
            if (layer >= 0 && layer < 4)
                dec->uc_lost_packets[layer] += (uint32_t)(difference - 1);
        }
        return true;
    }
    // a new SSRC takes a free entry, or the oldest one taken
    auto &e = dec->uc_sequences[dec->uc_next_sequence_slot];
    dec->uc_next_sequence_slot = (uint8_t)((dec->uc_next_sequence_slot + 1) % H264_UC_MAX_SEQUENCES);
    e.used = 1;
    e.ssrc = ssrc;
    e.last_sequence = sequence;
    return true;
}

void decode_payload(h264_decoder *dec, const uint8_t *payload, size_t size, uint16_t sequence, bool is_reference)
{
    if (size <= 1) {
        if (dec->uc)
            fprintf(stderr, "h264uc: unexpected short slice (length %d bytes SSRC 0x%x)\n", (int)size,
                    dec->packet_ssrc);
        return;
    }
    int type = payload[0] & 0x1F;
    // Every payload passes through the fragment state, flagged as FU-A or not. A false return is
    // recorded as an FU-A overflow.
    if (!h264_decode_fu_a(&dec->fu, type == 28, payload, size, sequence, is_reference))
        h264_error_record(current_word(dec), H264_ERR_FU_A_OVERFLOW);
    if (type <= 23 || type == 30) {
        decode_nal(dec, payload, size);
    } else if (type == 24) {
        size_t at = 1;
        // Each aggregated unit starts with a two-byte big-endian size: 00 05 announces a five-byte
        // unit.
        while (at + 2 <= size) {
            if (at + 3 <= size && (payload[at + 2] & 0x1F) == 28) {
                // the rest of the packet is an FU-A start
                decode_payload(dec, payload + at + 2, size - at - 2, sequence, is_reference);
                return;
            }
            size_t unit = ((size_t)payload[at] << 8) | payload[at + 1];
            at += 2;
            if (unit > size - at) {
                h264_error_record(current_word(dec), H264_ERR_STAP_A_OVERRUN);
                break;
            }
            // Units of zero or one byte, a header alone, are skipped.
            if (unit > 1)
                decode_nal(dec, payload + at, unit);
            at += unit;
        }
    } else if (type == 28) {
        // FU-A packets return without the status record below. Errors the reassembly collected go
        // to the decoder's word for reference fragments and to the open picture for others, then
        // are cleared; a completed unit is decoded from the reassembly buffer.
        dec->fu_a_seen = 1;
        h264_error_record(&dec->error_status, dec->fu.fu_error_ref);
        if (dec->frame)
            h264_error_record(&dec->frame->error_status, dec->fu.fu_error_nonref);
        dec->fu.fu_error_ref = dec->fu.fu_error_nonref = 0;
        if (dec->fu.completed_length)
            decode_nal(dec, dec->fu.completed, dec->fu.completed_length);
        return;
    } else {
        h264_error_record(current_word(dec), H264_ERR_UNKNOWN_TYPE);
    }
    // Single units, aggregations and unknown types each end with a record without a picture,
    // carrying the capability words to the output callback.
    h264_decoder_output out = {};
    out.no_picture = 1;
    out.advertised_caps = dec->advertised_caps;
    out.peer_caps = dec->peer_caps;
    out.reflected_caps = dec->reflected_caps;
    out.uc = dec->uc;
    out.base_prid = dec->uc ? dec->uc_state.base_prid : 0;
    if (dec->params.output)
        dec->params.output(dec->params.output_user, &out);
}

} // namespace

h264_decoder *h264_decoder_create(const h264_decoder_create_params *params)
{
    h264_decoder *dec = new h264_decoder();
    dec->params = *params;
    dec->marker = H264_DECODER_MARKER_ALIVE;
    dec->advertised_caps = H264_DECODER_CAPS;
    // Feedback starts on unless the process-wide switch turned it off. A hello acknowledgement
    // lacking the peer's feedback bit later drops the feedback state.
    dec->rpb_enabled = params->feedback_disabled ? 0 : 1;
    dec->output_mode = 0;
    const char *codec = params->codec_name ? params->codec_name : "h264";
    // The codec name selects multi-layer or TIP handling; a null name counts as "h264".
    dec->uc = strcmp(codec, "h264uc") == 0;
    dec->tip = strcmp(codec, "h264_tip") == 0;
    dec->first_packet = 1;
    dec->last_out_of_sync_report = h264_decoder_now(dec);
    dec->kernels = h264_kernels_get();
    h264_fu_state_init(&dec->fu);
    h264_parameter_sets_init(&dec->parameter_sets, nullptr, nullptr);
    // Scratch for unescaped unit bytes plus their padding; a failed allocation aborts.
    dec->nal_scratch = (uint8_t *)malloc(H264_NAL_SCRATCH);
    if (!dec->nal_scratch)
        abort();
    return dec;
}

void h264_decoder_destroy(h264_decoder *dec)
{
    if (!dec)
        return;
    check_alive(dec);
    // Destroying from inside a decode call, or a second time, aborts.
    if (dec->decoding || dec->destroying)
        abort();
    // Set before the open picture is ended, so that picture is dropped rather than output; the
    // marker turns dead before any state is freed.
    dec->destroying = 1;
    h264_decoder_end_frame(dec);
    dec->marker = H264_DECODER_MARKER_DEAD;
    h264_parameter_sets_clear(&dec->parameter_sets);
    h264_decoded_picture_release(dec->last_full_output);
    h264_decoded_picture_release(dec->last_shown_output);
    h264_decoder_release_references(dec);
    h264_decoder_rpb_drop(dec);
    h264_fu_state_free(&dec->fu);
    mhint_destroy_and_null(&dec->clean_hints);
    free(dec->nal_scratch);
    delete dec;
}

void h264_decoder_control(h264_decoder *dec, const h264_decoder_control_params *params)
{
    check_alive(dec);
    if (params->output_mode_valid)
        dec->output_mode = params->output_mode;
    if (params->skip_discardable_valid)
        dec->skip_discardable = params->skip_discardable;
    if (params->print_parameter_sets_valid)
        dec->print_parameter_sets = params->print_parameter_sets;
}

void h264_decoder_decode_payload_packet(h264_decoder *dec, const h264_rtp_input *in)
{
    check_alive(dec);
    if (dec->decoding || dec->destroying)
        abort();
    // With this flag set, a decode or destroy call made from inside one of this decoder's
    // callbacks aborts.
    dec->decoding = 1;
    bool sub_stream = (in->flags & RTP_PACKET_SUB_STREAM) != 0;
    uint32_t gap = 0;
    bool seen_before = !dec->first_packet;
    // Single-stream numbering applies only outside multi-layer mode and to packets not flagged as
    // a sub-stream. The first packet only records its number.
    if (!dec->uc && !sub_stream) {
        if (dec->first_packet) {
            dec->first_packet = 0;
        } else {
            // a duplicate or late packet (zero or negative difference) is
            // dropped; it must not look like a huge forward gap
            int16_t difference = (int16_t)(uint16_t)(in->sequence - dec->last_sequence_number);
            if (difference <= 0) {
                dec->decoding = 0;
                return;
            }
            // Last 100 and sequence 104 give difference 4, a gap of three lost packets.
            gap = (uint32_t)(difference - 1);
        }
        dec->last_sequence_number = in->sequence;
    }
    if (dec->uc && !uc_sequence_step(dec, in->ssrc, in->sequence)) {
        dec->decoding = 0;
        return;
    }
    bool jump = false;
    // Retransmissions and the first packet skip the arrival-time check.
    if (!(in->flags & RTP_PACKET_RTX) && seen_before) {
        int64_t delta = (int64_t)(in->arrival - dec->current_arrival);
        jump = delta < -H264_ARRIVAL_JUMP || delta > H264_ARRIVAL_JUMP;
    }
    // A gap over 128, a new SSRC on the main stream, or an arrival jump beyond three seconds
    // resets the decoder. The gap is then discarded rather than counted as lost.
    if (gap > H264_MAX_FORWARD_GAP || (!sub_stream && seen_before && in->ssrc != dec->stream_ssrc) || jump) {
        reset(dec);
        dec->first_packet = 1;
        gap = 0;
    }
    if (!sub_stream)
        dec->stream_ssrc = in->ssrc;
    dec->lost_packets += gap;
    dec->current_ts = in->timestamp;
    dec->current_arrival = in->arrival;
    dec->packet_ssrc = in->ssrc;
    size_t size = in->size;
    // Drops the trailing non-H.264 byte before parsing.
    if (dec->params.trailing_byte && size > 0)
        size--;
    // A packet counts as reference when the header's reference indicator bits are set and it is
    // not a sub-stream packet.
    bool is_reference = size > 0 && (in->payload[0] & 0x60) != 0 && !sub_stream;
    decode_payload(dec, in->payload, size, in->sequence, is_reference);
    // After a reset, this packet's number becomes the base for the next difference.
    if (dec->first_packet && !dec->uc && !sub_stream) {
        // the packet after a reset starts counting afresh
        dec->first_packet = 0;
        dec->last_sequence_number = in->sequence;
    }
    check_alive(dec);
    dec->decoding = 0;
}

void h264_decoder_decode_rtp(h264_decoder *dec, const rtp_packet *packet)
{
    // Null packets and packets shorter than their header are ignored.
    if (!packet || packet->length < packet->header_length)
        return;
    h264_rtp_input in;
    in.payload = packet->data + packet->header_length;
    in.size = (size_t)(packet->length - packet->header_length);
    in.sequence = packet->sequence_number;
    in.ssrc = packet->ssrc;
    in.timestamp = packet->x_timestamp;
    in.arrival = packet->time;
    in.flags = packet->flags;
    h264_decoder_decode_payload_packet(dec, &in);
}

void h264_decoder_decode_bytes(h264_decoder *dec, const uint8_t *data, size_t length)
{
    check_alive(dec);
    if (dec->decoding || dec->destroying)
        abort();
    dec->decoding = 1;
    // Each unit runs from just after a 00 00 01 start code to the next start code or the buffer
    // end. Trailing zero bytes are trimmed, so the leading zero of a following four-byte start
    // code stays out of the unit.
    size_t at = 0;
    while (at < length) {
        // skip to the byte after the next start code
        size_t start = at;
        while (start + 3 <= length && !(data[start] == 0 && data[start + 1] == 0 && data[start + 2] == 1))
            start++;
        // With no further start code, the walk ends.
        if (start + 3 > length)
            break;
        start += 3;
        size_t end = start;
        while (end + 3 <= length && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1))
            end++;
        if (end + 3 > length)
            end = length;
        size_t next = end;
        while (end > start && data[end - 1] == 0)
            end--;
        // A unit made only of zero bytes also ends the walk.
        if (end == start)
            break;
        decode_nal(dec, data + start, end - start);
        at = next;
    }
    dec->decoding = 0;
}

void h264_decoder_flush(h264_decoder *dec)
{
    check_alive(dec);
    // Ending the open picture lets the last picture of a byte stream reach the output; the status
    // is reported after it.
    h264_decoder_end_frame(dec);
    h264_decoder_report_status(dec);
}

void h264_decoder_get_stats(const h264_decoder *dec, h264_decoder_stats *stats)
{
    stats->pictures = dec->pictures_finished;
    stats->lost_packets = dec->lost_packets;
    stats->resets = dec->resets;
    stats->synced = dec->synced[0];
    for (int l = 0; l < 4; l++)
        stats->layer_lost_packets[l] = dec->uc_lost_packets[l];
    stats->recovery_frames = dec->recovery_frames;
    stats->output_mode = dec->output_mode;
    stats->error_status = dec->error_status;
}

// ---- parse-only core ----

h264_decoder *h264_parse_core_create()
{
    // A decoder used only for parsing: feedback off, log name "parser", and the parse-only flag
    // set after creation.
    h264_decoder_create_params params = {};
    params.codec_name = "h264";
    params.name = "parser";
    params.feedback_disabled = 1;
    h264_decoder *dec = h264_decoder_create(&params);
    dec->parse_only = 1;
    return dec;
}

void h264_parse_core_destroy(h264_decoder *core) { h264_decoder_destroy(core); }

bool h264_parse_core_nal(h264_decoder *dec, const uint8_t *data, size_t length)
{
    check_alive(dec);
    if (length < 1)
        return false;
    int type = data[0] & 0x1F, ref_idc = (data[0] >> 5) & 3;
    // Only slices of types 1 and 5 and the two parameter set types are taken; anything else
    // returns false untouched.
    if (type != 1 && type != 5 && type != 7 && type != 8)
        return false;
    if (length - 1 > H264_NAL_SCRATCH - 8) {
        h264_error_record(current_word(dec), H264_ERR_BITBUFFER_OVERFLOW);
        return false;
    }
    size_t rbsp_length = unescape(dec, data + 1, length - 1);
    memset(dec->nal_scratch + rbsp_length, 0, 8);
    // Parameter sets are stored and return false, the same as a decoded slice.
    if (type == 7) {
        handle_sps(dec, dec->nal_scratch, rbsp_length);
        return false;
    }
    if (type == 8) {
        handle_pps(dec, dec->nal_scratch, rbsp_length);
        return false;
    }
    // The slice's parameter sets first: a stream whose sets were lost (or
    // not yet received) is reported to the caller, which can ask for them.
    h264_bit_reader r;
    h264_bit_reader_init(&r, dec->nal_scratch, rbsp_length);
    h264_bits_read_ue(&r);  // first_mb_in_slice
    h264_bits_read_ue(&r);  // slice_type
    uint32_t pps_id = h264_bits_read_ue(&r);
    // The lookup runs only when the three fields read without overrun and the id is at most 255.
    // Otherwise the slice goes to the slice decoder unchecked.
    if (!h264_bits_overrun(&r) && pps_id <= 255) {
        h264_pps *pps = h264_parameter_sets_find_pps(&dec->parameter_sets, pps_id);
        if (!pps) {
            h264_error_record(current_word(dec), H264_ERR_BAD_PPS);
            // True means the slice was not decoded because a set is missing; the error is recorded
            // first.
            return true;
        }
        if (!h264_parameter_sets_find_sps(&dec->parameter_sets, pps->sps_id)) {
            h264_error_record(current_word(dec), H264_ERR_BAD_SPS);
            return true;
        }
    }
    h264_decoder_decode_slice(dec, dec->nal_scratch, rbsp_length, type, ref_idc);
    return false;
}

void h264_parse_core_set_timestamp(h264_decoder *dec, uint64_t timestamp) { dec->current_ts = timestamp; }

void h264_parse_core_reset(h264_decoder *dec)
{
    check_alive(dec);
    // The previous flag is restored afterwards, so a reset never leaves the decoder marked as
    // being destroyed.
    bool destroying = dec->destroying;
    dec->destroying = 1;  // the open picture is only dropped
    h264_decoder_end_frame(dec);
    dec->destroying = destroying;
    h264_parameter_sets_clear(&dec->parameter_sets);
    mhint_destroy_and_null(&dec->clean_hints);
}

uint32_t *h264_parse_core_current_word(h264_decoder *dec) { return current_word(dec); }
uint32_t *h264_parse_core_status_word(h264_decoder *dec) { return &dec->error_status; }

// Hands ownership of the collected hints to the caller and leaves none behind, so a second call
// returns null until new hints are made.
mhint *h264_parse_core_take_hints(h264_decoder *dec)
{
    mhint *mh = dec->clean_hints;
    dec->clean_hints = nullptr;
    return mh;
}

bool h264_parse_core_picture_open(const h264_decoder *dec) { return dec->frame != nullptr; }
uint32_t h264_parse_core_pictures(const h264_decoder *dec) { return dec->pictures_finished; }
