/*
 * Turns codec output into RTP packets, keeping at most one packet open at a time. The first
 * rtp_packet_data call opens a packet through start_packet, which writes the header from the
 * builder's current settings. The codec then writes at position and reports its bytes through
 * rtp_packet_bytes_written. rtp_packet_complete stamps pacing, timing and flag fields, parses the
 * packet, and either queues it in the deferred array or hands it to the send callback, then drops
 * the builder's reference. Header extensions live in a small slot table that is re-serialised into
 * extension_data on every change. Each packet snapshots the CSRC count and extension length when
 * it opens.
 */
#include "media/media_common/rtp/rtp_packet_builder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/latency_trace/latency_trace.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_clock/ntp_time.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_pacing.h"

namespace {

constexpr int kDefaultMaxPacketSize = 512;
constexpr uint16_t kDefaultPacingRateKbps = 2000;
constexpr uint16_t kOneByteProfile = 0xBEDE;
constexpr int kMaxElementData = 16;
// Extra capacity allocated beyond size_limit; rtp_packet_bytes_written accepts a position up to
// size_limit plus this slack.
constexpr int kPacketSlack = 32;
// First size of the deferred array; each later growth doubles the count, giving 16, 32, 64.
constexpr int kFirstDeferredCapacity = 16;
constexpr int kRtxElementBytes = 4;

// One slot of the builder's extension table, serialised as a one-byte element of 1..16 data bytes.
struct Extension {
    uint8_t id; // 0: free
    uint8_t length;
    uint8_t data[kMaxElementData];
};

// Big-endian store: put16(p, 0x1234) writes 0x12 then 0x34, and put32 writes the high half first.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

} // namespace

// Builder state, zero-initialised at creation; the fields prefixed packet_ and the position fields
// describe only the open packet.
struct rtp_packet_builder {
    media_environment *environment;
    media_block_allocator *allocator;
    rtp_context *rtp;
    rtp_packet *pkt;
    uint32_t timestamp;
    // Timestamp of the previous set_timestamp call, used to extend x_timestamp by signed 32-bit
    // steps.
    uint32_t previous_timestamp;
    uint64_t x_timestamp;
    uint32_t ssrc;
    uint64_t ntp_capture_time;
    uint64_t capture_time;
    uint8_t payload_type;
    uint8_t rtx_id;
    uint16_t extension_profile;
    uint16_t extension_length; // serialised bytes, a multiple of 4
    // Next sequence number for each sub-stream, indexed by stream_index; only complete advances
    // it.
    uint16_t sequence[RTP_BUILDER_SUB_STREAMS];
    uint32_t flags;
    uint16_t csrc_count;
    uint16_t stream_index;
    int max_packet_size;
    // Snapshots taken by start_packet so the overhead of an open packet ignores later CSRC or
    // extension changes.
    int packet_csrc_count;
    int packet_extension_length;
    // Write offset from data; it equals header_length while the packet has no payload.
    int position;
    int header_length;
    // Size start_packet chose for the open packet, before slack.
    int size_limit;
    int reserve;
    int trailer_reserve;
    std::atomic<uint64_t> bytes_sent;
    bool bitrate_fixed;
    bool audio;
    bool video;
    bool tx_dump;
    uint16_t pacing_rate_kbps;
    int pacing_stream_id;
    uint64_t lipsync_offset;
    void *send_owner;
    rtp_packet_builder_send_fn send;
    void *transmitter;
    const rtp_packet_builder_transmitter_ops *transmitter_ops;
    uint32_t csrcs[RTP_BUILDER_MAX_CSRC];
    Extension extensions[MAX_RTP_RFC5285_HEADER_EXTENSIONS];
    uint8_t extension_data[MAX_HEADER_EXTENSION_DATA_LENGTH];
    int prefix_bytes;
    // suffix_total is kept equal to the sum of these entries by set_suffix.
    int suffix[RTP_SUFFIX_NUM];
    int suffix_total;
    latency_trace *trace;
    // Completed packets held while deferring, each with its own reference; capacity 0 means no
    // array.
    int deferred_count;
    int deferred_capacity;
    rtp_packet **deferred;
    bool deferring;
};

// The value-initialising placement new zeroes every field, so stream index, flags, extensions and
// deferring all start at zero or off.
rtp_packet_builder *rtp_packet_builder_create_in(media_environment *environment, rtp_context *rtp)
{
    media_environment_get(&environment);
    media_block_allocator *allocator = environment->default_block_allocator;
    rtp_packet_builder *pb = new (media_block_alloc(allocator, sizeof(rtp_packet_builder))) rtp_packet_builder();
    pb->environment = environment;
    pb->allocator = allocator;
    // A null rtp means the process default context.
    pb->rtp = rtp != nullptr ? rtp : rtp_get_default_context();
    pb->ssrc = wq_random();
    for (uint16_t &s : pb->sequence)
        s = static_cast<uint16_t>(wq_random());
    pb->max_packet_size = kDefaultMaxPacketSize;
    pb->pacing_rate_kbps = kDefaultPacingRateKbps;
    // A negative id means the pacing module had no free stream, which is fatal.
    pb->pacing_stream_id = rtp_pacing_allocate_stream_id(pb->rtp);
    wq_media_assert(pb->pacing_stream_id >= 0, "(timeout++)<RTP_MAX_TX_STREAM");
    rtp_pacing_stream_open(pb->rtp, pb->pacing_stream_id);
    return pb;
}

rtp_packet_builder *rtp_packet_builder_create(media_environment *environment)
{
    return rtp_packet_builder_create_in(environment, nullptr);
}

// Releases the open packet and the deferred ones before closing the pacing stream, then runs the
// destructor and frees the memory; the allocator is read first because pb is gone after the
// destructor.
void rtp_packet_builder_destroy(rtp_packet_builder *pb)
{
    if (pb == nullptr)
        return;
    rtp_packet_release_ptr(&pb->pkt);
    for (int i = 0; i < pb->deferred_count; i++) {
        wq_media_assert(pb->deferred[i] != nullptr, "pb->deferred_packets[i]");
        rtp_packet_release(pb->deferred[i]);
    }
    media_block_free(pb->allocator, pb->deferred);
    latency_trace_release_ptr(&pb->trace);
    rtp_pacing_stream_close(pb->rtp, pb->pacing_stream_id);
    media_block_allocator *allocator = pb->allocator;
    pb->~rtp_packet_builder();
    media_block_free(allocator, pb);
}

void rtp_packet_builder_set_ssrc(rtp_packet_builder *pb, uint32_t ssrc)
{
    wq_media_assert(pb->pkt == nullptr, "pb->pkt==0");
    pb->ssrc = ssrc;
}

void rtp_packet_builder_set_max_packet_size(rtp_packet_builder *pb, int bytes)
{
    wq_media_assert(pb->pkt == nullptr, "pb->pkt==0");
    pb->max_packet_size = bytes;
}

// Sets only sub-stream 0's counter, and is allowed with a packet open.
void rtp_packet_builder_set_sequence_number(rtp_packet_builder *pb, uint16_t next) { pb->sequence[0] = next; }

void rtp_packet_builder_set_stream_index(rtp_packet_builder *pb, int index)
{
    wq_media_assert(index >= 0 && index < RTP_BUILDER_SUB_STREAMS, "stream index %d", index);
    pb->stream_index = static_cast<uint16_t>(index);
}

// x_timestamp moves by the signed 32-bit difference, so wrap-around counts forward: from
// 0xFFFFFF00 to 0x00000100 adds 512, and 1000 to 900 subtracts 100. Because previous_timestamp
// starts at zero, the first call adds the timestamp itself, read as signed.
void rtp_packet_builder_set_timestamp(rtp_packet_builder *pb, uint32_t timestamp, uint64_t ntp)
{
    wq_media_assert((pb->pkt == nullptr) || (pb->timestamp == timestamp), "(pb->pkt==0) || (pb->timestamp==ts)");
    pb->x_timestamp += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(timestamp - pb->previous_timestamp)));
    pb->previous_timestamp = timestamp;
    pb->timestamp = timestamp;
    pb->ntp_capture_time = ntp != 0 ? ntp : media_clock_get_ntp(pb->environment->default_clock);
}

void rtp_packet_builder_set_capture_time(rtp_packet_builder *pb, bool valid, uint64_t time)
{
    pb->capture_time = time;
    if (valid)
        pb->flags |= RTP_PACKET_CAPTURE_TIME;
    else
        pb->flags &= ~static_cast<uint32_t>(RTP_PACKET_CAPTURE_TIME);
}

// Copies count ids; they reach the wire only from the next packet opened.
void rtp_packet_builder_set_csrcs(rtp_packet_builder *pb, int count, const uint32_t *csrcs)
{
    wq_media_assert(count >= 0 && count <= RTP_BUILDER_MAX_CSRC, "num_csrc<=MAX_CSRC");
    pb->csrc_count = static_cast<uint16_t>(count);
    for (int i = 0; i < count; i++)
        pb->csrcs[i] = csrcs[i];
}

// Writes each used slot in slot order as (id << 4) | (length - 1) followed by its data, then
// zero-pads to a multiple of 4. Example: id 3 with 4 bytes gives 0x33 plus 4 bytes, padded from 5
// to 8, so extension_length 8 is two words. With no used slot the length becomes 0, and
// start_packet then writes no extension.
static void serialise_extensions(rtp_packet_builder *pb)
{
    int l = 0;
    for (const Extension &e : pb->extensions) {
        if (e.id == 0)
            continue;
        pb->extension_data[l++] = static_cast<uint8_t>((e.id << 4) | (e.length - 1));
        memcpy(pb->extension_data + l, e.data, e.length);
        l += e.length;
    }
    while (l & 3)
        pb->extension_data[l++] = 0;
    wq_media_assert(l <= MAX_HEADER_EXTENSION_DATA_LENGTH, "l<=MAX_HEADER_EXTENSION_DATA_LENGTH");
    wq_media_assert((l & 3) == 0, "(l&3)==0");
    pb->extension_length = static_cast<uint16_t>(l);
    pb->extension_profile = kOneByteProfile;
}

// Reuses the slot already holding id, or else takes the first free one; a full table is fatal.
// Length 0 clears the slot if it exists and otherwise changes nothing, but the table is
// re-serialised in every case.
void rtp_packet_builder_set_header_extension(rtp_packet_builder *pb, int id, const uint8_t *data, int length)
{
    wq_media_assert(id >= 1 && id <= 14, "ID<=14");
    wq_media_assert(length >= 0 && length <= kMaxElementData, "data_length<=16");
    int index = -1;
    for (int i = 0; i < MAX_RTP_RFC5285_HEADER_EXTENSIONS; i++) {
        if (pb->extensions[i].id == id)
            index = i;
    }
    if (length > 0) {
        for (int i = 0; i < MAX_RTP_RFC5285_HEADER_EXTENSIONS && index < 0; i++) {
            if (pb->extensions[i].id == 0)
                index = i;
        }
        wq_media_assert(index >= 0, "index!=MAX_RTP_RFC5285_HEADER_EXTENSIONS");
        pb->extensions[index].id = static_cast<uint8_t>(id);
        pb->extensions[index].length = static_cast<uint8_t>(length);
        memcpy(pb->extensions[index].data, data, static_cast<size_t>(length));
    } else if (index >= 0) {
        pb->extensions[index] = Extension{};
    }
    serialise_extensions(pb);
}

void rtp_packet_builder_set_rtx_extension(rtp_packet_builder *pb, bool on, int id)
{
    // Reserves four zero bytes under id so every later packet carries room for the retransmission
    // element.
    if (on) {
        pb->flags |= RTP_PACKET_RTX;
        pb->rtx_id = static_cast<uint8_t>(id);
        const uint8_t zeros[kRtxElementBytes] = {};
        rtp_packet_builder_set_header_extension(pb, id, zeros, kRtxElementBytes);
    } else {
        pb->flags &= ~static_cast<uint32_t>(RTP_PACKET_RTX);
        // Off clears the element only when an id was set earlier; rtx_id itself keeps its value.
        if (pb->rtx_id != 0)
            rtp_packet_builder_set_header_extension(pb, pb->rtx_id, nullptr, 0);
    }
}

bool rtp_packet_builder_get_rtx_extension_id(rtp_packet_builder *pb, int *id)
{
    if (id != nullptr)
        *id = pb->rtx_id;
    return (pb->flags & RTP_PACKET_RTX) != 0;
}

bool rtp_packet_builder_rtx_enabled(rtp_packet_builder *pb) { return (pb->flags & RTP_PACKET_RTX) != 0; }
// Masked to 7 bits because complete ORs the marker into the same header byte.
void rtp_packet_builder_set_payload_type(rtp_packet_builder *pb, uint8_t payload_type) { pb->payload_type = payload_type & 0x7F; }
void rtp_packet_builder_set_is_audio(rtp_packet_builder *pb, bool on) { pb->audio = on; }
void rtp_packet_builder_set_is_video(rtp_packet_builder *pb, bool on) { pb->video = on; }

void rtp_packet_builder_set_flag_0x20(rtp_packet_builder *pb, bool on)
{
    if (on)
        pb->flags |= RTP_PACKET_LONG_LEAD;
    else
        pb->flags &= ~static_cast<uint32_t>(RTP_PACKET_LONG_LEAD);
}

void rtp_packet_builder_set_tx_dump(rtp_packet_builder *pb, bool on) { pb->tx_dump = on; }
void rtp_packet_builder_set_reserve(rtp_packet_builder *pb, int bytes) { pb->reserve = bytes; }
void rtp_packet_builder_set_trailer_reserve(rtp_packet_builder *pb, int bytes) { pb->trailer_reserve = bytes; }
void rtp_packet_builder_add_prefix_bytes(rtp_packet_builder *pb, int n) { pb->prefix_bytes += n; }

void rtp_packet_builder_set_suffix(rtp_packet_builder *pb, int index, int length)
{
    wq_media_assert(index >= 0 && index < RTP_SUFFIX_NUM, "index>=0 && index<RTP_SUFFIX_NUM");
    wq_debugout("rtp_packet_builder_set_suffix", static_cast<uint32_t>(length));
    // Adds the difference to keep the running sum: changing entry 0 from 10 to 4 lowers
    // suffix_total by 6.
    pb->suffix_total += length - pb->suffix[index];
    pb->suffix[index] = length;
}

// Rounds to the nearest kbps in 64 bits so the +500 cannot overflow: 1,499,999 bps gives 1500 and
// 1,500,500 gives 1501.
static uint16_t kbps_of(uint32_t bps) { return static_cast<uint16_t>((static_cast<uint64_t>(bps) + 500) / 1000); }

void rtp_packet_builder_suggest_bitrate(rtp_packet_builder *pb, uint32_t bps)
{
    // Ignored once set_bitrate has fixed the rate; no call here unfixes it.
    if (!pb->bitrate_fixed)
        pb->pacing_rate_kbps = kbps_of(bps);
}

void rtp_packet_builder_set_bitrate(rtp_packet_builder *pb, uint32_t bps)
{
    pb->bitrate_fixed = true;
    pb->pacing_rate_kbps = kbps_of(bps);
}

uint16_t rtp_packet_builder_get_pacing_rate(rtp_packet_builder *pb) { return pb->pacing_rate_kbps; }

void rtp_packet_builder_set_pacing_interval(rtp_packet_builder *pb, uint16_t ms)
{
    rtp_pacing_stream_set_interval(pb->rtp, pb->pacing_stream_id, ms);
}

void rtp_packet_builder_set_lipsync(rtp_packet_builder *pb, uint64_t offset_ntp) { pb->lipsync_offset = offset_ntp; }

void rtp_packet_builder_set_lipsync_ms(rtp_packet_builder *pb, double ms)
{
    pb->lipsync_offset = static_cast<uint64_t>(ntp_fraction_from_ms(ms));
}

// The current frame's timestamp with its capture NTP time shifted by the lipsync offset.
void rtp_packet_builder_get_lipsync(rtp_packet_builder *pb, uint32_t *timestamp, uint64_t *ntp)
{
    *timestamp = pb->timestamp;
    *ntp = pb->ntp_capture_time + pb->lipsync_offset;
}

void rtp_packet_builder_set_send_callback(rtp_packet_builder *pb, void *owner, rtp_packet_builder_send_fn send)
{
    pb->send_owner = owner;
    pb->send = send;
}

void rtp_packet_builder_set_transmitter(rtp_packet_builder *pb, void *transmitter,
                                        const rtp_packet_builder_transmitter_ops *ops)
{
    pb->transmitter = transmitter;
    // Ops are dropped with a null transmitter, so the two forwarding calls below report false.
    pb->transmitter_ops = transmitter != nullptr ? ops : nullptr;
}

void *rtp_packet_builder_get_transmitter(rtp_packet_builder *pb) { return pb->transmitter; }

bool rtp_packet_builder_handle_rtx_feedback(rtp_packet_builder *pb, const uint8_t *message, size_t length)
{
    if (pb == nullptr || pb->transmitter_ops == nullptr || pb->transmitter_ops->handle_rtx_feedback == nullptr)
        return false;
    pb->transmitter_ops->handle_rtx_feedback(pb->transmitter, message, length);
    return true;
}

bool rtp_packet_builder_get_rtx_stats(rtp_packet_builder *pb, rtp_rtx_tx_stats *stats)
{
    if (pb == nullptr || pb->transmitter_ops == nullptr || pb->transmitter_ops->get_rtx_stats == nullptr)
        return false;
    return pb->transmitter_ops->get_rtx_stats(pb->transmitter, stats);
}

uint8_t rtp_packet_builder_get_payload_type(rtp_packet_builder *pb) { return pb->payload_type; }
uint32_t rtp_packet_builder_get_ssrc(rtp_packet_builder *pb) { return pb->ssrc; }
uint32_t rtp_packet_builder_get_timestamp(rtp_packet_builder *pb) { return pb->timestamp; }
int rtp_packet_builder_get_pacing_stream_id(rtp_packet_builder *pb) { return pb->pacing_stream_id; }
bool rtp_packet_builder_has_packet(rtp_packet_builder *pb) { return pb->pkt != nullptr; }
// Reads and clears in one atomic step, so bytes counted concurrently by count_bytes_sent land in
// either this total or the next one.
uint64_t rtp_packet_builder_take_bytes_sent(rtp_packet_builder *pb) { return pb->bytes_sent.exchange(0); }
void rtp_packet_builder_count_bytes_sent(rtp_packet_builder *pb, uint64_t n) { pb->bytes_sent.fetch_add(n); }

// Serialised extension size: the 4-byte profile and length word plus the data, or 0 when there is
// none.
static int extension_bytes(int extension_length) { return extension_length > 0 ? extension_length + 4 : 0; }

// Size is max_packet_size unless the hinted payload plus all overhead needs more. Example: max
// 512, hint 1200, an 8-byte extension, no CSRCs, suffix or prefix gives 1200+12+12 = 1224, so
// capacity is 1224+32.
static void start_packet(rtp_packet_builder *pb, int size_hint)
{
    wq_media_assert(pb->pkt == nullptr, "pb->pkt==0");
    pb->packet_csrc_count = pb->csrc_count;
    pb->packet_extension_length = pb->extension_length;
    pb->position = 0;
    int size = pb->max_packet_size;
    if (size_hint > 0) {
        const int needed = size_hint + 12 + 4 * pb->packet_csrc_count + extension_bytes(pb->packet_extension_length) +
                           pb->suffix_total + pb->prefix_bytes;
        size = needed > size ? needed : size;
    }
    rtp_packet *p = rtp_packet_create_empty(pb->rtp, static_cast<size_t>(size + kPacketSlack));
    p->x_timestamp = pb->x_timestamp;
    uint8_t *d = p->data;
    // 0x80 is version 2; the low bits carry the CSRC count (at most 8, so it fits 4 bits) and 0x10
    // sets the extension bit.
    d[0] = static_cast<uint8_t>(0x80 + pb->packet_csrc_count + (pb->packet_extension_length > 0 ? 0x10 : 0));
    d[1] = pb->payload_type;
    // Uses the current sub-stream's number without advancing it; complete decides that.
    put16(d + 2, pb->sequence[pb->stream_index]);
    put32(d + 4, pb->timestamp);
    // Sub-streams are told apart by SSRC + index.
    put32(d + 8, pb->ssrc + pb->stream_index);
    int at = 12;
    for (int i = 0; i < pb->packet_csrc_count; i++, at += 4)
        put32(d + at, pb->csrcs[i]);
    if (pb->packet_extension_length > 0) {
        put16(d + at, pb->extension_profile);
        put16(d + at + 2, static_cast<uint16_t>(pb->packet_extension_length / 4));
        memcpy(d + at + 4, pb->extension_data, static_cast<size_t>(pb->packet_extension_length));
        at += 4 + pb->packet_extension_length;
    }
    // position and header_length start equal so complete and discard can tell a packet with no
    // payload.
    pb->position = at;
    pb->header_length = at;
    pb->size_limit = size;
    pb->pkt = p;
}

// The hint sizes the packet only when this call opens it; a later hint that exceeds the limit is
// only logged, and the pointer is still returned.
uint8_t *rtp_packet_data(rtp_packet_builder *pb, int size_hint)
{
    if (pb->pkt == nullptr)
        start_packet(pb, size_hint);
    wq_debugout("rtp_packet_data", static_cast<uint32_t>(size_hint));
    if (pb->size_limit < pb->position + size_hint)
        wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_ERROR, "rtp_packet_data length mismatch %d %d %d",
                     pb->size_limit, pb->position, size_hint);
    return pb->pkt->data + pb->position;
}

void rtp_packet_bytes_written(rtp_packet_builder *pb, int n)
{
    wq_debugout("rtp_packet_bytes_written", static_cast<uint32_t>(n));
    wq_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    pb->position += n;
    // Writing past the slack or the packet's real capacity is fatal.
    wq_media_assert(pb->position <= pb->size_limit + kPacketSlack && pb->position <= pb->pkt->capacity,
                    "rtp_packet_bytes_written: overrun %d/%d", pb->position, pb->size_limit);
}

int rtp_packet_bytes_left(rtp_packet_builder *pb)
{
    // Room for payload after keeping space for suffix and trailer; a negative result is logged and
    // returned as is.
    const int left = pb->size_limit - pb->position - pb->suffix_total - pb->trailer_reserve;
    wq_debugout("rtp_packet_bytes_left", static_cast<uint32_t>(left));
    if (left < 0) {
        wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_ERROR, "rtp_packet_bytes_left: overrun (%d %d %d %d %d)",
                     pb->size_limit, pb->position, pb->suffix_total, pb->trailer_reserve, left);
        wq_printf("rtp_packet_bytes_left: overrun (%d)\n", left);
    }
    return left;
}

// Hex dump with "|| " marking where the header ends.
static void dump(const rtp_packet *p)
{
    wq_printf("TX SEQ=0x%x TS=0x%x M %d len %d hdrlen %d\n", static_cast<unsigned>(p->sequence_number), p->timestamp,
              (p->flags & RTP_PACKET_MARKER) ? 1 : 0, p->length, static_cast<int>(p->header_length));
    for (int i = 0; i < p->length; i++) {
        if (i == p->header_length)
            wq_printf("|| ");
        wq_printf("%2.2x ", static_cast<unsigned>(p->data[i]));
    }
    wq_printf("\n\n");
}

void rtp_packet_complete(rtp_packet_builder *pb, bool marker, bool advance_sequence, const uint8_t *trailing,
                         int trailing_length)
{
    wq_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    rtp_packet *p = pb->pkt;
    // A packet with no payload is released without using a sequence number or reaching the
    // callback.
    if (pb->position == pb->header_length) {
        rtp_packet_release_ptr(&pb->pkt);
        return;
    }
    if (trailing != nullptr && trailing_length > 0) {
        wq_media_assert(pb->position + trailing_length <= p->capacity,
                        "RTP packet writer overrun appending trailing bytes %d/%d/%d", pb->position, trailing_length,
                        p->capacity);
        memcpy(p->data + pb->position, trailing, static_cast<size_t>(trailing_length));
        pb->position += trailing_length;
    }
    if (marker)
        p->data[1] |= 0x80;
    if (advance_sequence)
        pb->sequence[pb->stream_index]++;
    p->length = pb->position;
    // Parsing with padding kept fills sequence, timestamp, header and marker fields from the bytes
    // just written.
    rtp_packet_parse(p, true);
    p->pacing_stream_id = static_cast<uint16_t>(pb->pacing_stream_id);
    p->pacing_rate_kbps = pb->pacing_rate_kbps;
    p->ntp_capture_time = pb->ntp_capture_time;
    p->capture_time = pb->capture_time;
    // The builder's own flags (RTX, long lead, capture time) are ORed over what parsing set;
    // sub-stream packets are marked whenever the index is non-zero.
    p->flags |= pb->flags | (pb->audio ? RTP_PACKET_IS_AUDIO : 0u) | (pb->video ? RTP_PACKET_IS_VIDEO : 0u) |
                (pb->tx_dump ? RTP_PACKET_TX_DUMP : 0u) | (pb->stream_index != 0 ? RTP_PACKET_SUB_STREAM : 0u);
    if (trailing != nullptr && trailing_length > 0)
        p->clear_trailer_bytes = static_cast<uint16_t>(trailing_length);
    // Cleared before the packet is handed on, so the builder has no open packet during the send
    // callback.
    pb->pkt = nullptr;
    if (pb->deferring) {
        if (pb->deferred_count == pb->deferred_capacity) {
            // Grows to twice the count or 16, whichever is larger, copying the existing pointers.
            const int capacity = pb->deferred_count * 2 > kFirstDeferredCapacity ? pb->deferred_count * 2
                                                                                 : kFirstDeferredCapacity;
            rtp_packet **grown = static_cast<rtp_packet **>(
                media_block_alloc(pb->allocator, sizeof(rtp_packet *) * static_cast<size_t>(capacity)));
            wq_media_assert(grown != nullptr, "temp");
            if (pb->deferred_count > 0)
                memcpy(grown, pb->deferred, sizeof(rtp_packet *) * static_cast<size_t>(pb->deferred_count));
            media_block_free(pb->allocator, pb->deferred);
            pb->deferred = grown;
            pb->deferred_capacity = capacity;
        }
        // The deferred array takes its own reference, because the release below drops the
        // builder's creation reference in both branches.
        pb->deferred[pb->deferred_count++] = rtp_packet_add_ref(p);
    } else if (pb->send != nullptr) {
        pb->send(pb->send_owner, p);
    }
    if (pb->tx_dump)
        dump(p);
    rtp_packet_release(p);
}

// True both when no packet is open and when the open one had only a header.
bool rtp_packet_builder_discard(rtp_packet_builder *pb)
{
    if (pb->pkt == nullptr)
        return true;
    const bool empty = pb->position == pb->header_length;
    rtp_packet_release_ptr(&pb->pkt);
    return empty;
}

void rtp_packet_builder_assert_no_packet(rtp_packet_builder *pb)
{
    // An open packet with only its header is released quietly; only one with payload makes the
    // assert fail.
    if (pb->pkt != nullptr && pb->position == pb->header_length) {
        wq_debugout("assert no packet - pkt with no data");
        rtp_packet_release_ptr(&pb->pkt);
    }
    wq_media_assert(pb->pkt == nullptr, "pb->pkt==0");
}

void rtp_packet_builder_set_fec_mask(rtp_packet_builder *pb, uint16_t mask)
{
    wq_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    pb->pkt->fec_mask = mask;
}

// Fixed 12-byte header plus, with an extension, its 4-byte word and data: an 8-byte extension
// gives 24.
static int extension_overhead(int extension_length) { return extension_length > 0 ? extension_length + 16 : 12; }

// Uses current settings rather than the open packet's snapshot. Example: 512 bytes with only an
// 8-byte extension leaves 512-24 = 488.
int rtp_packet_builder_max_payload(rtp_packet_builder *pb)
{
    return pb->max_packet_size - pb->suffix_total - pb->prefix_bytes - pb->trailer_reserve - 4 * pb->csrc_count -
           extension_overhead(pb->extension_length);
}

int rtp_packet_builder_max_payload_reserved(rtp_packet_builder *pb)
{
    return rtp_packet_builder_max_payload(pb) - pb->reserve;
}

int rtp_packet_builder_bytes_left_reserved(rtp_packet_builder *pb)
{
    // Like rtp_packet_bytes_left, but also keeps the reserve free.
    return pb->size_limit - pb->suffix_total - pb->trailer_reserve - pb->reserve - pb->position;
}

int rtp_packet_builder_header_size(rtp_packet_builder *pb)
{
    return 12 + 4 * pb->csrc_count + extension_bytes(pb->extension_length);
}

// Uses the snapshot of the most recently opened packet, unlike header_size, which uses current
// settings.
int rtp_packet_builder_packet_overhead(rtp_packet_builder *pb)
{
    return 12 + 4 * pb->packet_csrc_count + extension_bytes(pb->packet_extension_length) + pb->suffix_total +
           pb->prefix_bytes;
}

int rtp_packet_builder_get_position(rtp_packet_builder *pb) { return pb->position; }

uint8_t *rtp_packet_builder_packet_data(rtp_packet_builder *pb)
{
    wq_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    return pb->pkt->data;
}

void rtp_packet_builder_start_deferring(rtp_packet_builder *pb) { pb->deferring = true; }

void rtp_packet_builder_flush_deferred(rtp_packet_builder *pb)
{
    // Stops deferring first, so packets completed later go straight to the callback.
    pb->deferring = false;
    for (int i = 0; i < pb->deferred_count; i++) {
        wq_media_assert(pb->deferred[i] != nullptr, "pb->deferred_packets[i]");
        if (pb->send != nullptr)
            pb->send(pb->send_owner, pb->deferred[i]);
        rtp_packet_release(pb->deferred[i]);
    }
    // The array is freed and reset, so the next deferring period starts again at 16 slots.
    media_block_free(pb->allocator, pb->deferred);
    pb->deferred = nullptr;
    pb->deferred_count = 0;
    pb->deferred_capacity = 0;
}

void rtp_packet_builder_patch_deferred(rtp_packet_builder *pb, const uint8_t *key, int key_length, int offset,
                                       uint8_t byte)
{
    // Does nothing unless deferring with at least one queued packet.
    if (!pb->deferring || pb->deferred_count < 1)
        return;
    rtp_packet *p = pb->deferred[0];
    wq_media_assert(p != nullptr, "p");
    wq_media_assert(key != nullptr && key_length > 0, "key && key_length>0");
    // Searches only after the header; the first match ends the call, and a target outside the
    // packet leaves it unchanged.
    for (int at = p->header_length; at + key_length <= p->length; at++) {
        if (memcmp(p->data + at, key, static_cast<size_t>(key_length)) == 0) {
            const int target = at + offset;
            if (target >= 0 && target < p->length)
                p->data[target] = byte;
            return;
        }
    }
}
