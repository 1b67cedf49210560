/*
 * Creates, parses, edits and frees reference-counted RTP packet records. A record made here sits
 * at the start of one block from the context's allocator, followed by RTP_PACKET_PREFIX_BYTES of
 * room and then capacity data bytes. Its free callback returns the block and lowers the context's
 * in-use count when the last reference goes. Parsing runs once per record and fills the header
 * fields, flags and extension location that the extension, CSRC and print helpers read. Data that
 * fails a check is marked parsed and empty but not valid.
 */
#include "media/media_common/rtp/rtp_packet.h"

#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/latency_trace/latency_trace.h"
#include "media/media_common/rtp/rtp_context_internal.h"

namespace {

constexpr size_t kFixedHeaderBytes = 12;
constexpr size_t kMaxHeaderBytes = 255; // the 8-bit header-length field
constexpr uint8_t kOneByteProfile0 = 0xBE;
constexpr uint8_t kOneByteProfile1 = 0xDE;
// An element with this id ends the search in find_element.
constexpr int kElementEndId = 15;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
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

// A null context means the process-wide default, which is built on first use.
rtp_context *context_or_default(rtp_context *rtp) { return rtp != nullptr ? rtp : rtp_get_default_context(); }

// Free callback of records from allocate: it lowers the in-use count, ends the record's life and
// returns its block to the context's allocator.
void free_to_context(rtp_context *rtp, rtp_packet *packet)
{
    wq_media_assert(rtp != nullptr, "rtp");
    rtp->packets_in_use.fetch_sub(1);
    packet->~rtp_packet();
    media_block_free(rtp->allocator, packet);
}

rtp_packet *allocate(rtp_context *rtp, size_t capacity)
{
    rtp = context_or_default(rtp);
    // The count is raised before allocating. The loop lifts peak only while in_use is higher, and
    // compare_exchange_weak reloads peak on each failure, so a racing larger value ends the loop.
    const uint64_t in_use = rtp->packets_in_use.fetch_add(1) + 1;
    uint64_t peak = rtp->peak_packets_in_use.load();
    while (in_use > peak && !rtp->peak_packets_in_use.compare_exchange_weak(peak, in_use)) {
    }
    uint8_t *block =
        static_cast<uint8_t *>(media_block_alloc(rtp->allocator, sizeof(rtp_packet) + RTP_PACKET_PREFIX_BYTES + capacity));
    rtp_packet *p = new (block) rtp_packet();
    // The reset gives a zeroed record that holds one reference and the alive marker.
    rtp_packet_reset_record(p);
    p->max_prefix_bytes = RTP_PACKET_PREFIX_BYTES;
    // The prefix room sits between the record and data, so a prefix can go in front of the packet
    // bytes without moving them; capacity counts data bytes only.
    p->data = block + sizeof(rtp_packet) + RTP_PACKET_PREFIX_BYTES;
    p->capacity = static_cast<int32_t>(capacity);
    p->owner = rtp;
    p->free_callback = free_to_context;
    return p;
}

void mark_invalid(rtp_packet *p)
{
    // PARSED stops later parse calls from trying again, and without VALID the extension and CSRC
    // helpers report nothing.
    p->flags = RTP_PACKET_PARSED | RTP_PACKET_EMPTY;
    p->marker = RTP_PACKET_MARKER_ALIVE;
}

// The one-byte element with id: offset of its data within the packet and
// its length, or false. Every element is checked against the extension's
// 4 w bytes.
bool find_element(const rtp_packet *p, int id, size_t *offset, size_t *length)
{
    if (!(p->flags & RTP_PACKET_VALID) || p->extension_length == 0)
        return false;
    const uint8_t *ext = p->data + p->extension_offset;
    if (ext[0] != kOneByteProfile0 || ext[1] != kOneByteProfile1)
        return false;
    // extension_length counts 4-byte words, which follow the 4-byte extension header.
    const size_t region = 4 * static_cast<size_t>(p->extension_length);
    const uint8_t *elements = ext + 4;
    size_t i = 0;
    while (i < region) {
        // Each element byte holds the id in its high four bits and the length minus one in the low
        // four: 0x32 is id 3 with 3 data bytes, and the next element starts 4 bytes on.
        const uint8_t b = elements[i];
        // Zero bytes are padding between elements.
        if (b == 0) {
            i++;
            continue;
        }
        const int element_id = b >> 4;
        const size_t element_length = static_cast<size_t>(b & 0x0F) + 1;
        // Id 15 stops the search, and so does an element running past the region, so no read
        // leaves the extension.
        if (element_id == kElementEndId || i + 1 + element_length > region)
            return false;
        // The offset skips the extension header and the element byte: extension_offset 12 with i 0
        // gives offset 12 + 4 + 0 + 1 = 17.
        if (element_id == id) {
            *offset = p->extension_offset + 4 + i + 1;
            *length = element_length;
            return true;
        }
        i += 1 + element_length;
    }
    return false;
}

// Uses the same guards as find_element but does not look for an element.
bool has_one_byte_extension(const rtp_packet *p)
{
    if (!(p->flags & RTP_PACKET_VALID) || p->extension_length == 0)
        return false;
    const uint8_t *ext = p->data + p->extension_offset;
    return ext[0] == kOneByteProfile0 && ext[1] == kOneByteProfile1;
}

} // namespace

void rtp_packet_reset_record(rtp_packet *record)
{
    // Zeroing first and then constructing in place leaves no stale fields; the caller owns the one
    // reference.
    memset(static_cast<void *>(record), 0, sizeof *record);
    new (record) rtp_packet();
    record->reference_count.store(1);
    record->marker = RTP_PACKET_MARKER_ALIVE;
}

void rtp_packet_init_external(rtp_packet *record, uint8_t *bytes, size_t length)
{
    // No free callback is set, so the last release frees neither the caller's bytes nor the
    // record.
    rtp_packet_reset_record(record);
    record->data = bytes;
    record->length = static_cast<int32_t>(length);
    record->capacity = static_cast<int32_t>(length);
}

rtp_packet *rtp_packet_create(rtp_context *rtp, uint8_t payload_type, bool marker, uint16_t sequence_number,
                              uint32_t timestamp, uint32_t ssrc, const void *payload, size_t payload_length)
{
    rtp_packet *p = allocate(rtp, payload_length + kFixedHeaderBytes + RTP_PACKET_SPARE_BYTES);
    // A version-2 first byte with no padding, extension or CSRCs, so the header is exactly the 12
    // fixed bytes.
    p->data[0] = 0x80;
    p->data[1] = static_cast<uint8_t>((payload_type & 0x7F) | (marker ? 0x80 : 0));
    put16(p->data + 2, sequence_number);
    put32(p->data + 4, timestamp);
    put32(p->data + 8, ssrc);
    if (payload_length > 0)
        memcpy(p->data + kFixedHeaderBytes, payload, payload_length);
    p->length = static_cast<int32_t>(payload_length + kFixedHeaderBytes);
    // Parsing fills the record fields from the bytes just written; keep_padding true leaves the
    // built length as it is.
    rtp_packet_parse(p, true);
    p->x_timestamp = timestamp;
    return p;
}

rtp_packet *rtp_packet_create_from_data(rtp_context *rtp, const uint8_t *bytes, size_t length, const char *name,
                                        bool keep_padding)
{
    rtp_packet *p = allocate(rtp, length + RTP_PACKET_SPARE_BYTES);
    wq_media_assert(p != nullptr, "pkt!=0");
    if (length > 0)
        memcpy(p->data, bytes, length);
    p->length = static_cast<int32_t>(length);
    // Malformed data still yields a record, marked parsed and empty but not valid.
    rtp_packet_parse(p, keep_padding);
    p->x_timestamp = p->timestamp;
    return p;
}

rtp_packet *rtp_packet_copy(rtp_context *rtp, const rtp_packet *src, const char *name)
{
    rtp_packet_check(src);
    // The copy gets a fresh record from rtp or the default context, so its reference count, trace,
    // free callback and buffer are its own rather than src's.
    rtp_packet *p = allocate(rtp, static_cast<size_t>(src->length) + RTP_PACKET_SPARE_BYTES);
    wq_media_assert(src->used_prefix_bytes <= p->max_prefix_bytes, "pkt->used_prefix_bytes<=p2->max_prefix_bytes");
    uint8_t *data = p->data;
    // The new record's data, capacity and owner are saved here and written back after the field
    // copies.
    const int32_t capacity = p->capacity;
    rtp_context *owner = p->owner;
    // Header fields and metadata as parsed; the references, list link, trace
    // and buffer are the copy's own.
    p->sequence_number = src->sequence_number;
    p->payload_type = src->payload_type;
    p->header_length = src->header_length;
    p->extension_length = src->extension_length;
    p->extension_offset = src->extension_offset;
    p->csrc_count = src->csrc_count;
    p->flags = src->flags;
    p->fec_mask = src->fec_mask;
    p->clear_trailer_bytes = src->clear_trailer_bytes;
    p->ssrc = src->ssrc;
    p->timestamp = src->timestamp;
    // x_timestamp restarts from src's timestamp, not from src's own x_timestamp.
    p->x_timestamp = src->timestamp;
    p->time = src->time;
    p->ntp_capture_time = src->ntp_capture_time;
    p->transport_value = src->transport_value;
    p->capture_time = src->capture_time;
    p->pacing_stream_id = src->pacing_stream_id;
    p->pacing_rate_kbps = src->pacing_rate_kbps;
    p->used_prefix_bytes = src->used_prefix_bytes;
    p->data = data;
    p->capacity = capacity;
    p->owner = owner;
    p->length = src->length;
    if (src->length > 0)
        memcpy(p->data, src->data, static_cast<size_t>(src->length));
    // Prefix bytes sit just before data in both records; the assert above ensures the copy's
    // prefix room can hold them.
    if (src->used_prefix_bytes > 0)
        memcpy(p->data - src->used_prefix_bytes, src->data - src->used_prefix_bytes,
               static_cast<size_t>(src->used_prefix_bytes));
    return p;
}

rtp_packet *rtp_packet_create_empty(rtp_context *rtp, size_t capacity) { return allocate(rtp, capacity); }

rtp_packet *rtp_packet_create_null(rtp_context *rtp)
{
    rtp_packet *p = allocate(rtp, 0);
    p->flags = RTP_PACKET_EMPTY;
    // EMPTY is the only flag, so a later parse finds length 0 and marks the record invalid.
    return p;
}

rtp_packet *rtp_packet_add_ref(rtp_packet *p)
{
    wq_media_assert(p->marker == RTP_PACKET_MARKER_ALIVE, "bad RTP marker %x", p->marker);
    // fetch_add returns the count from before the increment; the asserts reject a dead marker or a
    // negative prior count.
    const int32_t before = p->reference_count.fetch_add(1);
    wq_media_assert(before >= 0, "bad RTP packet reference count %d", before);
    return p;
}

void rtp_packet_release(rtp_packet *p)
{
    if (p == nullptr)
        return;
    wq_media_assert(p->marker == RTP_PACKET_MARKER_ALIVE, "bad RTP marker %x", p->marker);
    // Only the call that takes the count from 1 to 0 releases the trace and frees the record. The
    // marker is set to dead before the free callback runs.
    const int32_t before = p->reference_count.fetch_sub(1);
    wq_media_assert(before > 0, "bad RTP packet reference count %d", before - 1);
    if (before != 1)
        return;
    latency_trace_release_ptr(&p->trace);
    // Records without a free callback, such as those from rtp_packet_init_external, keep the alive
    // marker and are not freed.
    if (p->free_callback != nullptr) {
        p->marker = RTP_PACKET_MARKER_DEAD;
        p->free_callback(p->owner, p);
    }
}

void rtp_packet_release_ptr(rtp_packet **p)
{
    // A null holder is ignored; otherwise the packet it holds is released, which ignores null, and
    // the holder is cleared.
    if (p == nullptr)
        return;
    rtp_packet_release(*p);
    *p = nullptr;
}

void rtp_packet_check(const rtp_packet *p)
{
    wq_media_assert(p->marker == RTP_PACKET_MARKER_ALIVE, "bad RTP marker %x", p->marker);
    wq_media_assert(p->reference_count.load() > 0, "bad RTP ref count %d\n", p->reference_count.load());
}

void rtp_packet_parse(rtp_packet *p, bool keep_padding)
{
    // Runs once per record: PARSED stops repeats, so keep_padding only matters on the first call.
    if (p == nullptr || (p->flags & RTP_PACKET_PARSED))
        return;
    wq_media_assert(p->data != nullptr, "data!=0");
    uint8_t *d = p->data;
    // A leading prefix byte is moved out of data into the used prefix, so the copy and print code
    // can still reach it in front of data. The rest is taken as FEC and not parsed further.
    if (p->length > RTP_FEC_PREFIX_BYTES && d[0] == RTP_FEC_PREFIX_BYTE) {
        wq_media_assert(p->used_prefix_bytes == 0, "pkt->used_prefix_bytes==0");
        p->data += RTP_FEC_PREFIX_BYTES;
        p->length -= RTP_FEC_PREFIX_BYTES;
        p->capacity -= RTP_FEC_PREFIX_BYTES;
        p->max_prefix_bytes = p->used_prefix_bytes = RTP_FEC_PREFIX_BYTES;
        p->flags |= RTP_PACKET_PARSED | RTP_PACKET_VALID | RTP_PACKET_IS_FEC;
        return;
    }
    // A first byte whose version bits are 0 is also taken as FEC, and no header fields are read
    // from it.
    if (p->length >= 1 && (d[0] >> 6) == 0) {
        p->flags |= RTP_PACKET_PARSED | RTP_PACKET_VALID | RTP_PACKET_IS_FEC;
        return;
    }
    // Clears any earlier flags, EMPTY included, before the checks.
    p->flags = 0;
    size_t length = p->length > 0 ? static_cast<size_t>(p->length) : 0;
    if (length < kFixedHeaderBytes || (d[0] >> 6) != 2) {
        mark_invalid(p);
        return;
    }
    // The last byte counts the padding, itself included: length 100 with a last byte of 4 leaves
    // length 96. The padding bit is then cleared to match the cut bytes.
    if (!keep_padding && (d[0] & 0x20)) {
        const size_t padding = d[length - 1];
        // Padding that would reach into the 12-byte fixed header is rejected.
        if (padding + kFixedHeaderBytes > length) {
            mark_invalid(p);
            return;
        }
        length -= padding;
        p->length = static_cast<int32_t>(length);
        d[0] &= static_cast<uint8_t>(~0x20);
    }
    const size_t csrcs = d[0] & 0x0F;
    // Four bytes per CSRC: 2 CSRCs give a 20-byte header before any extension.
    size_t header = kFixedHeaderBytes + 4 * csrcs;
    if (length < header) {
        mark_invalid(p);
        return;
    }
    p->csrc_count = static_cast<uint8_t>(csrcs);
    p->payload_type = d[1] & 0x7F;
    p->sequence_number = be16(d + 2);
    p->timestamp = be32(d + 4);
    p->ssrc = be32(d + 8);
    // extension_offset marks where the 4-byte extension header would start even when there is
    // none; extension_length then stays 0.
    p->extension_offset = static_cast<uint8_t>(header);
    p->extension_length = 0;
    if (d[0] & 0x10) {
        if (length < header + 4) {
            mark_invalid(p);
            return;
        }
        // The word count comes from the last two bytes of the extension header: at header 20 with
        // 3 words, total is 20 + 4 + 12 = 36.
        const size_t words = be16(d + header + 2);
        const size_t total = header + 4 + 4 * words;
        // The 8-bit header length cannot describe more than 255 bytes.
        if (length < total || total > kMaxHeaderBytes) {
            mark_invalid(p);
            return;
        }
        p->extension_length = static_cast<uint8_t>(words);
        header = total;
    }
    p->header_length = static_cast<uint8_t>(header);
    p->flags |= RTP_PACKET_PARSED | RTP_PACKET_VALID | ((d[1] & 0x80) ? static_cast<uint32_t>(RTP_PACKET_MARKER) : 0u);
}

int rtp_packet_get_csrcs(rtp_packet *p, uint32_t out[15])
{
    // Parsing here may strip padding from a record that was not parsed yet.
    rtp_packet_parse(p, false);
    if (!(p->flags & RTP_PACKET_VALID) || (p->flags & RTP_PACKET_IS_FEC))
        return 0;
    // csrc_count comes from a 4-bit field, and the length check keeps every read inside the
    // packet.
    const int count = p->csrc_count;
    if (count > 15 || p->length < 12 + 4 * count)
        return 0;
    for (int i = 0; i < count; i++)
        out[i] = be32(p->data + 12 + 4 * i);
    return count;
}

size_t rtp_packet_get_header_extension(rtp_packet *p, int id, uint8_t *out, size_t out_size)
{
    size_t offset = 0;
    size_t length = 0;
    // An FEC record, an absent id or an element longer than out_size each give 0, and nothing is
    // written to out.
    if ((p->flags & RTP_PACKET_IS_FEC) || !find_element(p, id, &offset, &length) || length > out_size)
        return 0;
    memcpy(out, p->data + offset, length);
    return length;
}

bool rtp_packet_set_header_extension(rtp_packet *p, int id, const uint8_t *bytes, size_t length)
{
    if ((p->flags & RTP_PACKET_IS_FEC) || !has_one_byte_extension(p))
        return false;
    size_t offset = 0;
    size_t found_length = 0;
    // An id that is not found leaves the packet unchanged and still returns true. An element of
    // another length returns false, because elements are only overwritten in place, never resized.
    if (!find_element(p, id, &offset, &found_length))
        return true;
    if (found_length != length)
        return false;
    memcpy(p->data + offset, bytes, length);
    return true;
}

void rtp_packet_set_payload_type(rtp_packet *p, uint8_t payload_type)
{
    // With fewer than 12 bytes there is no fixed header to write into.
    if (p->length <= 11)
        return;
    p->payload_type = payload_type & 0x7F;
    // The marker bit in byte 1 is kept.
    p->data[1] = static_cast<uint8_t>((p->data[1] & 0x80) | (payload_type & 0x7F));
}

void rtp_packet_set_sequence_number(rtp_packet *p, uint16_t sequence_number)
{
    if (p->length <= 11)
        return;
    put16(p->data + 2, sequence_number);
}

void rtp_packet_add_latency_event(rtp_packet *p, int event, uint32_t value)
{
    // Null packets and packets without a trace are ignored.
    if (p != nullptr && p->trace != nullptr)
        latency_trace_add(p->trace, event, value);
}

void rtp_packet_print(const rtp_packet *p, const char *name)
{
    if (p == nullptr) {
        wq_printf("pkt [%s] NULL **********\n", name);
        return;
    }
    // Only parsed, valid records are dumped; any other record prints its flags instead.
    if ((p->flags & (RTP_PACKET_PARSED | RTP_PACKET_VALID)) != (RTP_PACKET_PARSED | RTP_PACKET_VALID)) {
        wq_printf("pkt [%s] BAD FLAGS %x **********\n", name, p->flags);
        return;
    }
    char text[2048];
    size_t used = 0;
    // wq_snprintf's result is taken as the length it wanted to write. When that does not fit, used
    // stops at the last byte of text, so the text stays terminated and later appends add nothing.
    auto append = [&](uint32_t n) { used += n < sizeof text - used ? n : sizeof text - used - 1; };
    text[0] = '\0';
    append(wq_snprintf(text, sizeof text, "pkt [%s] len %d prefix %d %s\n", name, p->length,
                       static_cast<int>(p->used_prefix_bytes), (p->flags & RTP_PACKET_IS_FEC) ? "FEC" : ""));
    if (p->used_prefix_bytes > 0) {
        append(wq_snprintf(text + used, sizeof text - used, "\tprefix: "));
        for (int i = 0; i < p->used_prefix_bytes; i++)
            append(wq_snprintf(text + used, sizeof text - used, "%2.2x ", p->data[i - p->used_prefix_bytes]));
        append(wq_snprintf(text + used, sizeof text - used, "\n"));
    }
    append(wq_snprintf(text + used, sizeof text - used, "\tdata: "));
    // At most the first 32 data bytes are shown.
    for (int i = 0; i < p->length && i < 32; i++)
        append(wq_snprintf(text + used, sizeof text - used, "%2.2x ", p->data[i]));
    wq_printf("===================================================================\n%s\n", text);
}
