#pragma once
// rtp_packet: the one record in which RTP packets travel through the media
// stack (built, paced, protected, sent, received, reordered, repaired). It
// holds the bytes with 16 bytes of room for a transport prefix in front and
// spare room behind, the parsed header fields, a flag word and per-packet
// metadata, and is reference counted.
//
// RTP fixed header as parsed:
//   offset  size  field
//   0       1     V(2) P(1) X(1) CC(4)
//   1       1     M(1) PT(7)
//   2       2     sequence number
//   4       4     timestamp
//   8       4     SSRC
//   12      4CC   CSRCs
//   12+4CC  4     extension profile (0xBEDE: one-byte elements) and length w
//   16+4CC  4w    extension elements: ID(4) L-1(4), then L data bytes; zero
//                 bytes are padding, ID 15 ends the walk
// Every length is checked against the received bytes; a header longer than
// 255 bytes is invalid. Invalid bytes never fail: they give a packet whose
// flags are RTP_PACKET_PARSED | RTP_PACKET_EMPTY, which users skip.
//
// Threads: reference counts are atomic; the other fields are written by one
// owner at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;
struct latency_trace;
struct media_clock;
struct rtp_context;

enum rtp_packet_flag : uint32_t {
    RTP_PACKET_PARSED = 0x1,
    RTP_PACKET_VALID = 0x2,
    RTP_PACKET_EMPTY = 0x4,
    RTP_PACKET_MARKER = 0x8,
    RTP_PACKET_IS_FEC = 0x10,
    RTP_PACKET_LONG_LEAD = 0x20,
    RTP_PACKET_RTX = 0x40,
    RTP_PACKET_IS_AUDIO = 0x80,
    RTP_PACKET_IS_VIDEO = 0x100,
    RTP_PACKET_TX_DUMP = 0x200,
    RTP_PACKET_SUB_STREAM = 0x2000,
    RTP_PACKET_SRTP_DONE = 0x4000,
    RTP_PACKET_FEC_REBUILT = 0x8000,
    RTP_PACKET_CAPTURE_TIME = 0x10000,
};

constexpr uint32_t RTP_PACKET_MARKER_ALIVE = 0x12C0FFEEu;
constexpr uint32_t RTP_PACKET_MARKER_DEAD = 0xDEADB00Bu;
constexpr int RTP_PACKET_PREFIX_BYTES = 16;
constexpr int RTP_PACKET_SPARE_BYTES = 48; // room behind the packet (trailers)
constexpr int RTP_FEC_PREFIX_BYTES = 5;
constexpr uint8_t RTP_FEC_PREFIX_BYTE = 0xC0;
constexpr int RTP_MAX_TX_STREAM = 2048;

struct rtp_packet;
typedef void (*rtp_packet_free_fn)(rtp_context *owner, rtp_packet *packet);

struct rtp_packet {
    uint16_t sequence_number;
    uint8_t payload_type; // without the marker bit
    uint8_t max_prefix_bytes;
    int8_t used_prefix_bytes;
    uint8_t header_length;    // 12 + 4 CSRCs (+ 4 + 4 w with an extension)
    uint8_t extension_length; // 32-bit words, 0 without extension
    uint8_t extension_offset; // 12 + 4 CSRCs
    uint8_t csrc_count;
    uint32_t flags;
    uint16_t fec_mask; // bit i: a later FEC packet protects the packet i places earlier
    uint16_t clear_trailer_bytes;
    int32_t length;   // bytes from data, prefix not counted
    int32_t capacity; // bytes available from data on
    uint32_t ssrc;
    uint32_t timestamp;
    std::atomic<int32_t> reference_count;
    uint64_t x_timestamp; // 64-bit extension of timestamp by the sender
    uint64_t time;        // 90 kHz: scheduled send time, or arrival time
    uint64_t ntp_capture_time;
    uint64_t transport_value;
    uint64_t capture_time; // valid with RTP_PACKET_CAPTURE_TIME
    uint32_t marker;
    uint16_t pacing_stream_id;
    uint16_t pacing_rate_kbps;
    rtp_packet *next_packet; // list link for pacer, builder and receiver
    uint8_t *data;
    rtp_context *owner;
    latency_trace *trace;
    rtp_packet_free_fn free_callback;
};

// ---- context ---------------------------------------------------------------

// A context: the "rtp packets" block allocator (16 per superblock, on
// provider, or a Basic provider of 16-byte alignment for null), the clock
// that stamps packets (must outlive it) and packet counts. name is copied.
rtp_context *rtp_context_create(MemoryAllocatorProvider *provider, media_clock *clock, const char *name);
// Frees a context whose packets are all released (tests; production contexts
// live for the process).
void rtp_context_destroy(rtp_context *rtp);
// The process's "default rtp context" on the environment's default clock,
// created once; packet operations given a null context use it.
rtp_context *rtp_get_default_context();
media_clock *rtp_context_get_clock(rtp_context *rtp);
uint64_t rtp_context_time_90khz(rtp_context *rtp);
uint64_t rtp_context_time_us(rtp_context *rtp);
uint64_t rtp_context_time_ms(rtp_context *rtp);
void rtp_context_get_packet_counts(rtp_context *rtp, uint64_t *in_use, uint64_t *peak);
// Runs the packet allocator's housekeeping (call from periodic work).
void rtp_context_graph_stats(rtp_context *rtp);

// ---- packets (a null context means the default one) ------------------------

// A parsed packet: 0x80, payload type | 0x80 with the marker, sequence
// number, timestamp and SSRC big-endian, then the payload.
rtp_packet *rtp_packet_create(rtp_context *rtp, uint8_t payload_type, bool marker, uint16_t sequence_number,
                              uint32_t timestamp, uint32_t ssrc, const void *payload, size_t payload_length);
// A parsed copy of received bytes (padding removed unless keep_padding).
rtp_packet *rtp_packet_create_from_data(rtp_context *rtp, const uint8_t *bytes, size_t length, const char *name,
                                        bool keep_padding);
// A copy with the used prefix bytes, FEC mask, pacing stream and rate,
// transport value, flags, NTP capture time and clear trailer count.
rtp_packet *rtp_packet_copy(rtp_context *rtp, const rtp_packet *packet, const char *name);
// An empty packet (length 0) with capacity bytes of room; the null packet has
// no room and RTP_PACKET_EMPTY.
rtp_packet *rtp_packet_create_empty(rtp_context *rtp, size_t capacity);
rtp_packet *rtp_packet_create_null(rtp_context *rtp);
// A record over the caller's bytes (capacity = length), without owner or free
// callback; the caller keeps record and bytes alive.
void rtp_packet_init_external(rtp_packet *record, uint8_t *bytes, size_t length);
void rtp_packet_reset_record(rtp_packet *record);

rtp_packet *rtp_packet_add_ref(rtp_packet *packet);
// Drops a reference (null does nothing); the last one ends the latency trace
// and returns the packet to its context. Over-release is fatal.
void rtp_packet_release(rtp_packet *packet);
void rtp_packet_release_ptr(rtp_packet **packet);
void rtp_packet_check(const rtp_packet *packet);

// Parses the header once (see above).
void rtp_packet_parse(rtp_packet *packet, bool keep_padding);
// The CSRCs (up to 15) into out; returns their count (0 when not valid).
int rtp_packet_get_csrcs(rtp_packet *packet, uint32_t out[15]);
// Copies the first one-byte element with id when it fits out_size; returns
// its length, or 0 (not there, no such extension, does not fit).
size_t rtp_packet_get_header_extension(rtp_packet *packet, int id, uint8_t *out, size_t out_size);
// Overwrites the element with id when it has this length. False without a
// one-byte extension or with another length; true when found or absent.
bool rtp_packet_set_header_extension(rtp_packet *packet, int id, const uint8_t *bytes, size_t length);
void rtp_packet_set_payload_type(rtp_packet *packet, uint8_t payload_type);
void rtp_packet_set_sequence_number(rtp_packet *packet, uint16_t sequence_number);
void rtp_packet_add_latency_event(rtp_packet *packet, int event, uint32_t value);
void rtp_packet_print(const rtp_packet *packet, const char *name);
