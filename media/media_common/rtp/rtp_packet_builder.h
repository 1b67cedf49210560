#pragma once
// rtp_packet_builder turns an encoder's output into RTP packets of one
// sending stream: SSRC, sequence numbers (four sub-streams), timestamp and
// its 64-bit extension, CSRCs, one-byte header extensions, room reserved
// before and after the payload, the pacing identity and rate, and optional
// deferring of a frame's packets until the frame is complete.
//
// A codec asks for a write pointer (rtp_packet_data), writes payload bytes,
// reports them (rtp_packet_bytes_written) and completes the packet
// (rtp_packet_complete); the finished packet goes to the send callback.
// Programming errors (writing past a packet, changing the timestamp inside
// a frame, too many CSRCs or extensions) are fatal.
//
// Threads: one encoder thread at a time; only the bytes-sent counter is
// atomic.
#include <cstddef>
#include <cstdint>

struct media_environment;
struct rtp_context;
struct rtp_packet;
struct rtp_packet_builder;
struct rtp_rtx_tx_stats;

constexpr int RTP_BUILDER_MAX_CSRC = 8;
constexpr int MAX_RTP_RFC5285_HEADER_EXTENSIONS = 4;
constexpr int MAX_HEADER_EXTENSION_DATA_LENGTH = 128;
constexpr int RTP_SUFFIX_NUM = 1;
constexpr int RTP_BUILDER_SUB_STREAMS = 4;

// Called with each completed packet; the builder releases its reference
// afterwards (take one to keep it).
typedef void (*rtp_packet_builder_send_fn)(void *owner, rtp_packet *packet);

// A builder in environment (null: global), its packets in the default RTP
// context, or in rtp for the second form. SSRC and sequence numbers are
// random; maximum packet size 512; pacing rate 2000 kbps; a pacing stream is
// opened for it.
rtp_packet_builder *rtp_packet_builder_create(media_environment *environment);
rtp_packet_builder *rtp_packet_builder_create_in(media_environment *environment, rtp_context *rtp);
// Releases the open and every deferred packet and closes the pacing stream.
void rtp_packet_builder_destroy(rtp_packet_builder *pb);

// Header settings; SSRC and maximum size only with no packet open.
void rtp_packet_builder_set_ssrc(rtp_packet_builder *pb, uint32_t ssrc);
void rtp_packet_builder_set_max_packet_size(rtp_packet_builder *pb, int bytes);
void rtp_packet_builder_set_sequence_number(rtp_packet_builder *pb, uint16_t next);
// Later packets use sub-stream index's sequence counter and SSRC + index.
void rtp_packet_builder_set_stream_index(rtp_packet_builder *pb, int index);
// ntp 0: the environment clock's NTP time. A frame's packets share one
// timestamp (another one while a packet is open is fatal).
void rtp_packet_builder_set_timestamp(rtp_packet_builder *pb, uint32_t timestamp, uint64_t ntp);
void rtp_packet_builder_set_capture_time(rtp_packet_builder *pb, bool valid, uint64_t time);
void rtp_packet_builder_set_csrcs(rtp_packet_builder *pb, int count, const uint32_t *csrcs);
// One-byte element id (1..14) with 1..16 bytes; length 0 removes it.
void rtp_packet_builder_set_header_extension(rtp_packet_builder *pb, int id, const uint8_t *data, int length);
void rtp_packet_builder_set_rtx_extension(rtp_packet_builder *pb, bool on, int id);
bool rtp_packet_builder_get_rtx_extension_id(rtp_packet_builder *pb, int *id);
bool rtp_packet_builder_rtx_enabled(rtp_packet_builder *pb);
void rtp_packet_builder_set_payload_type(rtp_packet_builder *pb, uint8_t payload_type);
void rtp_packet_builder_set_is_audio(rtp_packet_builder *pb, bool on);
void rtp_packet_builder_set_is_video(rtp_packet_builder *pb, bool on);
void rtp_packet_builder_set_flag_0x20(rtp_packet_builder *pb, bool on); // RTP_PACKET_LONG_LEAD
void rtp_packet_builder_set_tx_dump(rtp_packet_builder *pb, bool on);
void rtp_packet_builder_set_reserve(rtp_packet_builder *pb, int bytes);
void rtp_packet_builder_set_trailer_reserve(rtp_packet_builder *pb, int bytes);
void rtp_packet_builder_add_prefix_bytes(rtp_packet_builder *pb, int n);
void rtp_packet_builder_set_suffix(rtp_packet_builder *pb, int index, int length);
// Pacing rate (bps + 500) / 1000 kbps, unless fixed by set_bitrate.
void rtp_packet_builder_suggest_bitrate(rtp_packet_builder *pb, uint32_t bps);
void rtp_packet_builder_set_bitrate(rtp_packet_builder *pb, uint32_t bps);
uint16_t rtp_packet_builder_get_pacing_rate(rtp_packet_builder *pb);
void rtp_packet_builder_set_pacing_interval(rtp_packet_builder *pb, uint16_t ms);
void rtp_packet_builder_set_lipsync(rtp_packet_builder *pb, uint64_t offset_ntp);
void rtp_packet_builder_set_lipsync_ms(rtp_packet_builder *pb, double ms);
void rtp_packet_builder_get_lipsync(rtp_packet_builder *pb, uint32_t *timestamp, uint64_t *ntp);
void rtp_packet_builder_set_send_callback(rtp_packet_builder *pb, void *owner, rtp_packet_builder_send_fn send);

// The transmitter that owns a builder keeps its retransmission buffer; a
// codec that receives RTX feedback hands it to the builder, which passes it
// on through this table (both slots run on the caller's thread).
struct rtp_packet_builder_transmitter_ops {
    // A 32-byte type-4 feedback message (see rtp_retransmission.h).
    void (*handle_rtx_feedback)(void *transmitter, const uint8_t *message, size_t length);
    // The RTX buffer's statistics; false when there is no buffer.
    bool (*get_rtx_stats)(void *transmitter, rtp_rtx_tx_stats *stats);
};
// Records the owning transmitter (null: none); ops must outlive the builder.
void rtp_packet_builder_set_transmitter(rtp_packet_builder *pb, void *transmitter,
                                        const rtp_packet_builder_transmitter_ops *ops);
void *rtp_packet_builder_get_transmitter(rtp_packet_builder *pb);
// Forwards feedback to the transmitter; false without one.
bool rtp_packet_builder_handle_rtx_feedback(rtp_packet_builder *pb, const uint8_t *message, size_t length);
// The transmitter's RTX statistics; false without a transmitter or buffer.
bool rtp_packet_builder_get_rtx_stats(rtp_packet_builder *pb, rtp_rtx_tx_stats *stats);

uint8_t rtp_packet_builder_get_payload_type(rtp_packet_builder *pb);
uint32_t rtp_packet_builder_get_ssrc(rtp_packet_builder *pb);
uint32_t rtp_packet_builder_get_timestamp(rtp_packet_builder *pb);
int rtp_packet_builder_get_pacing_stream_id(rtp_packet_builder *pb);
bool rtp_packet_builder_has_packet(rtp_packet_builder *pb);
uint64_t rtp_packet_builder_take_bytes_sent(rtp_packet_builder *pb);
void rtp_packet_builder_count_bytes_sent(rtp_packet_builder *pb, uint64_t n);

// Writing: a pointer to at least size_hint bytes of the open packet (opened
// on demand), the bytes written, the bytes left.
uint8_t *rtp_packet_data(rtp_packet_builder *pb, int size_hint);
void rtp_packet_bytes_written(rtp_packet_builder *pb, int n);
int rtp_packet_bytes_left(rtp_packet_builder *pb);
// Completes the open packet: appends trailing bytes (kept as its clear
// trailer), sets the marker, advances the sequence number when asked. A
// packet with nothing after its header is dropped and uses no number.
void rtp_packet_complete(rtp_packet_builder *pb, bool marker, bool advance_sequence, const uint8_t *trailing,
                         int trailing_length);
// Drops the open packet; true when it had no payload.
bool rtp_packet_builder_discard(rtp_packet_builder *pb);
void rtp_packet_builder_assert_no_packet(rtp_packet_builder *pb);
void rtp_packet_builder_set_fec_mask(rtp_packet_builder *pb, uint16_t mask);

int rtp_packet_builder_max_payload(rtp_packet_builder *pb);
int rtp_packet_builder_max_payload_reserved(rtp_packet_builder *pb);
int rtp_packet_builder_bytes_left_reserved(rtp_packet_builder *pb);
int rtp_packet_builder_header_size(rtp_packet_builder *pb);
int rtp_packet_builder_packet_overhead(rtp_packet_builder *pb);
int rtp_packet_builder_get_position(rtp_packet_builder *pb);
uint8_t *rtp_packet_builder_packet_data(rtp_packet_builder *pb);

// Deferring: completed packets wait until flush, then go to the send
// callback in completion order. patch writes byte at offset from the first
// occurrence of key in the first deferred packet (from its header on).
void rtp_packet_builder_start_deferring(rtp_packet_builder *pb);
void rtp_packet_builder_flush_deferred(rtp_packet_builder *pb);
void rtp_packet_builder_patch_deferred(rtp_packet_builder *pb, const uint8_t *key, int key_length, int offset,
                                       uint8_t byte);
