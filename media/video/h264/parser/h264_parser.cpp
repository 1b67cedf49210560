// The parse-only parser: the packet walk (stream resets on a new SSRC or an
// arrival jump), the RFC 6184 payload forms (single NAL unit, STAP-A,
// FU-A) and the hand-over of the hints of clean pictures to the surface.
// Parameter sets, slices and macroblocks go through the decoder's core in
// its parse-only mode.

#include "media/video/h264/parser/h264_parser.h"

#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/cpu_info/wq_cpu_info.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_parse_core.h"
#include "media/video/h264/reassembly/h264_fu_a.h"
#include "media/video/mhint/mhint.h"
#include "media/video/passthrough/video_passthrough.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Applied in both directions: a packet arriving this much earlier or later than the previous one
// resets the core.
constexpr int64_t kArrivalJump = 270000;  // 3 s at 90 kHz

} // namespace

// Per-source parser state; every public entry point checks marker before using anything else.
struct h264_parser {
    uint32_t marker;
    media_environment *owner;
    uint32_t ssrc;
    // Zero until the first packet, so the first packet never triggers a stream reset.
    uint8_t started;
    // Guards against overlapping or re-entrant calls: decoding is set for the length of one
    // packet, and destroying is set once teardown begins.
    uint8_t destroying, decoding;
    // Sticky until h264_parser_take_missing reads and clears it.
    uint8_t missing_parameter_sets;
    uint64_t current_ts, arrival;
    uint32_t resets;
    h264_decoder *core;
    // FU-A reassembly state, fed every payload so it sees where fragments start and stop.
    h264_fu_state fu;
};

namespace {

void check_alive(const h264_parser *p)
{
    wq_media_assert(p != nullptr && p->marker == H264_DECODER_MARKER_ALIVE, "dec->marker==H264_DECODER_MARKER_ALIVE");
}

void parse_nal(h264_parser *p, const uint8_t *nal, size_t length)
{
    // A nonzero result from the core means a unit needed a parameter set it did not have.
    if (h264_parse_core_nal(p->core, nal, length))
        p->missing_parameter_sets = 1;
}

void parse_payload(h264_parser *p, const uint8_t *payload, size_t size, uint16_t sequence, bool is_reference)
{
    // A payload of only the NAL header byte carries nothing to parse.
    if (size <= 1)
        return;
    const int type = payload[0] & 0x1F;
    // Every payload passes through the FU-A state, not only type 28, so a non-FU payload can close
    // off or discard a pending fragment sequence; only a failed append is recorded.
    if (!h264_decode_fu_a(&p->fu, type == 28, payload, size, sequence, is_reference))
        h264_error_record(h264_parse_core_current_word(p->core), H264_ERR_FU_A_OVERFLOW);
    if (type <= 23) {
        parse_nal(p, payload, size);
    } else if (type == 24) {
        size_t at = 1;
        while (at + 2 <= size) {
            // The byte after the two size bytes is peeked; if it is an FU-A header, the size field
            // is ignored and the rest of the packet is handled as a payload of its own.
            if (at + 3 <= size && (payload[at + 2] & 0x1F) == 28) {
                // the rest of the packet is an FU-A start
                parse_payload(p, payload + at + 2, size - at - 2, sequence, is_reference);
                return;
            }
            // Example: payload 18 00 05 <5 bytes> 00 04 <4 bytes> is 14 bytes long and yields two
            // units of 5 and 4 bytes.
            const size_t unit = ((size_t)payload[at] << 8) | payload[at + 1];
            at += 2;
            // One overrunning size abandons the rest of the packet, so no later unit is read from
            // misaligned bytes.
            if (unit > size - at) {
                h264_error_record(h264_parse_core_current_word(p->core), H264_ERR_STAP_A_OVERRUN);
                return;
            }
            if (unit > 1)
                parse_nal(p, payload + at, unit);
            at += unit;
        }
    } else if (type == 28) {
        // Fragment errors collected by the FU state are recorded on the status word; the
        // non-reference error goes on the picture only if one is open.
        h264_error_record(h264_parse_core_status_word(p->core), p->fu.fu_error_ref);
        if (h264_parse_core_picture_open(p->core))
            h264_error_record(h264_parse_core_current_word(p->core), p->fu.fu_error_nonref);
        // Cleared once recorded, so the next FU-A packet does not record them again.
        p->fu.fu_error_ref = p->fu.fu_error_nonref = 0;
        // completed_length is nonzero only when a fragment sequence has just been assembled into
        // completed.
        if (p->fu.completed_length)
            parse_nal(p, p->fu.completed, p->fu.completed_length);
    } else {
        // 25..27 and 29..31, PACSI (30) included: nothing this parser reads
        h264_error_record(h264_parse_core_current_word(p->core), H264_ERR_UNKNOWN_TYPE);
    }
}

} // namespace

h264_parser *h264_parser_create(media_environment *owner)
{
    wq_cpu_info_get_flags();  // completes the process-wide CPU facts once
    // Allocation failure stops the process through the assert instead of returning null.
    h264_parser *p = new (std::nothrow) h264_parser();
    wq_media_assert(p != nullptr, "h!=0");
    p->marker = H264_DECODER_MARKER_ALIVE;
    p->owner = owner ? owner : media_environment_get_global();
    p->core = h264_parse_core_create();
    h264_fu_state_init(&p->fu);
    return p;
}

void h264_parser_destroy(h264_parser *p)
{
    if (p == nullptr)
        return;
    check_alive(p);
    // Destroying from inside a parse call, or destroying twice, stops the process.
    wq_media_assert(!p->decoding, "dec->decoding==false");
    wq_media_assert(!p->destroying, "dec->destroying==false");
    p->destroying = 1;
    h264_parse_core_destroy(p->core);  // drops the open picture and the held hints
    p->core = nullptr;
    h264_fu_state_free(&p->fu);
    // Marked dead before delete, so check_alive fails on this marker value.
    p->marker = H264_DECODER_MARKER_DEAD;
    delete p;
    wq_debugout("h264 dec destroy ok");
}

void h264_parser_parse_packet(h264_parser *p, const h264_parser_packet *packet)
{
    check_alive(p);
    wq_media_assert(!p->decoding, "dec->decoding==false");
    wq_media_assert(!p->destroying, "dec->destroying==false");
    p->decoding = 1;
    // The unsigned difference is reinterpreted as signed, so an earlier arrival gives a negative
    // delta instead of a huge one.
    const int64_t delta = (int64_t)(packet->arrival - p->arrival);
    if (p->started && (packet->ssrc != p->ssrc || delta > kArrivalJump || delta < -kArrivalJump)) {
        // another stream, or the same one after a long break: nothing of
        // what was parsed may describe what follows
        h264_parse_core_reset(p->core);
        p->resets++;
    }
    p->started = 1;
    p->ssrc = packet->ssrc;
    wq_debugout("h264 decode", (uint32_t)packet->size);
    p->current_ts = packet->timestamp;
    p->arrival = packet->arrival;
    h264_parse_core_set_timestamp(p->core, packet->timestamp);
    // A reference unit has nonzero NRI bits and does not belong to a sub-stream; an empty payload
    // is never one.
    const bool is_reference =
        packet->size > 0 && (packet->payload[0] & 0x60) != 0 && !(packet->flags & RTP_PACKET_SUB_STREAM);
    parse_payload(p, packet->payload, packet->size, packet->sequence, is_reference);
    check_alive(p);
    p->decoding = 0;
}

void h264_parser_parse_surface(h264_parser *p, videosurface *surface, uint8_t *missing_flag)
{
    check_alive(p);
    wq_media_assert(surface->mh == nullptr, "s->mh==0");
    *h264_parse_core_status_word(p->core) = 0;
    videosurface_rtp_list *list = videosurface_rtp_packets(surface);
    const uint32_t count = list ? list->num_packets : 0;
    // Bounded by MAX_RTP_SURFACE_PACKETS even if num_packets says more; packets shorter than their
    // header are skipped.
    for (uint32_t i = 0; i < count && i < MAX_RTP_SURFACE_PACKETS; i++) {
        const rtp_packet *rp = list->packets[i];
        if (rp == nullptr || rp->length < rp->header_length)
            continue;
        h264_parser_packet packet;
        packet.payload = rp->data + rp->header_length;
        packet.size = (size_t)(rp->length - rp->header_length);
        packet.sequence = rp->sequence_number;
        packet.ssrc = rp->ssrc;
        packet.timestamp = rp->x_timestamp;
        packet.arrival = rp->time;
        packet.flags = rp->flags;
        h264_parser_parse_packet(p, &packet);
    }
    // Taken once after all packets, so the surface gets the hints of the last clean picture they
    // finished, or null.
    surface->mh = h264_parse_core_take_hints(p->core);
    // The mark is read and cleared even when the caller passes no flag to receive it.
    if (h264_parser_take_missing(p) && missing_flag)
        *missing_flag = 1;
}

mhint *h264_parser_take_hints(h264_parser *p)
{
    check_alive(p);
    return h264_parse_core_take_hints(p->core);
}

bool h264_parser_take_missing(h264_parser *p)
{
    check_alive(p);
    const bool missing = p->missing_parameter_sets != 0;
    p->missing_parameter_sets = 0;
    return missing;
}

void h264_parser_get_stats(const h264_parser *p, h264_parser_stats *stats)
{
    check_alive(p);
    stats->pictures = h264_parse_core_pictures(p->core);
    stats->error_status = *h264_parse_core_status_word(p->core);
    stats->resets = p->resets;
}

namespace {

// These adapters let the passthrough hold the parser as an opaque pointer.
void *ops_create(media_environment *environment) { return h264_parser_create(environment); }
void ops_parse(void *parser, videosurface *surface, uint8_t *missing)
{
    h264_parser_parse_surface(static_cast<h264_parser *>(parser), surface, missing);
}
void ops_destroy(void *parser) { h264_parser_destroy(static_cast<h264_parser *>(parser)); }

const video_passthrough_parser_ops kParserOps = {ops_create, ops_parse, ops_destroy};

} // namespace

void h264_parser_register_passthrough() { video_passthrough_set_parser_ops(&kParserOps); }

const video_passthrough_parser_ops *h264_parser_passthrough_ops() { return &kParserOps; }
