#pragma once

#include <cstddef>
#include <cstdint>

// The reference picture buffer: encoder and far-end decoder keep up to
// eight reconstructed pictures each, labelled with RTP timestamp and
// history hash, and agree through type-3 media-control messages on which
// of them both hold without error. After a loss the encoder predicts the
// next picture from one the decoder acknowledged instead of sending an
// I-frame. The record serves both ends; it holds no lock and is used only
// by the codec instance that owns it.
//
// The buffer does not know the picture type of its owner: it keeps
// opaque surfaces through a reference/release table and records their
// timestamp, hash, flags and repair-use count next to them.

#define H264_WQ_RPB_MARKER 0x1263ACABu
#define H264_WQ_RPB_MARKER_DEAD 0xDEADDEADu
#define H264_WQ_RPB_SLOTS 8
#define H264_WQ_RPB_CAPACITY 7

// Surface flags the buffer reads and writes.
#define H264_RPB_ACKNOWLEDGED 0x2u
#define H264_RPB_CLEAN 0x4u
#define H264_RPB_HELD 0x10u
#define H264_RPB_REPAIR 0x100u

// Message flags (type 3).
#define H264_RPB_MSG_ACK 0x1u
#define H264_RPB_MSG_NACK 0x2u
#define H264_RPB_MSG_ACK_REQUEST 0x4u
#define H264_RPB_MSG_REPAIR 0x8u
#define H264_RPB_MSG_REPAIR_FAILED 0x10u
#define H264_RPB_MSG_ACKED_REFERENCE 0x20u
#define H264_RPB_MSG_HASH 0x40u
#define H264_RPB_MSG_RESET_REQUEST 0x80u
#define H264_RPB_MSG_REPAIR_REQUEST 0x100u

#define H264_RPB_MESSAGE_BYTES 24
#define H264_RPB_FEATURE 0x4u  // bit 2 of the media-control feature word

struct h264_rpb_surface_ops {
    void *(*reference)(void *surface);  // one more reference; returns surface
    void (*release)(void *surface);
};

struct h264_rpb_clock {
    uint64_t (*now_us)(void *user);
    void *user;
};

struct h264_rpb_entry {
    void *surface;  // null: empty slot
    uint32_t timestamp;
    uint32_t hash;
    uint32_t flags;
    uint8_t repair_uses;
};

struct h264_wq_rpb {
    uint32_t marker;
    int32_t count;
    int32_t capacity;
    uint32_t newest_ts;
    uint32_t expected_ts;     // decoder: timestamp of the pending acknowledgement request
    uint32_t expected_hash;   // decoder: its history hash, 0 = not given
    uint32_t rtt;             // encoder: round trip in 90 kHz ticks
    uint32_t last_ack_request_ts;
    uint32_t last_repair_ts;
    uint32_t refresh_interval;
    uint16_t width, height;
    uint32_t bad_events;
    uint8_t pending;          // decoder: a request waits for the end of its picture
    uint8_t repair_needed;    // encoder
    uint8_t force_reset;      // encoder
    uint8_t reset_request;    // decoder
    int32_t last_acked_ts;    // decoder
    int32_t last_acked_hash;  // decoder, 0 = none
    uint32_t reack_count;
    uint32_t protected_ts;    // decoder: acknowledged picture the encoder says it keeps
    float ack_ratio;          // encoder: smoothed share of repairs acknowledged
    uint32_t rtt_samples;
    int32_t repairs_sent, repairs_acked, repairs_released;
    uint64_t last_good_time;  // decoder, microseconds
    uint64_t created_time;    // microseconds
    uint64_t last_reset_time; // 90 kHz
    h264_rpb_clock clock;
    const h264_rpb_surface_ops *ops;
    h264_rpb_entry surf[H264_WQ_RPB_SLOTS];
};

h264_wq_rpb *h264_wq_rpb_create(const h264_rpb_clock *clock, const h264_rpb_surface_ops *ops);
void h264_wq_rpb_destroy(h264_wq_rpb *rpb);  // accepts null
void h264_wq_rpb_reset(h264_wq_rpb *rpb);
int h264_wq_rpb_find(const h264_wq_rpb *rpb, uint32_t ts);
int h264_wq_rpb_find_acknowledged(const h264_wq_rpb *rpb);
void h264_wq_rpb_release(h264_wq_rpb *rpb, int slot);
int h264_wq_rpb_prune(h264_wq_rpb *rpb, uint32_t ts, bool drop_acknowledged);
// Takes a reference to surface when it enters the buffer.
bool h264_wq_rpb_add_surface(h264_wq_rpb *rpb, void *surface, uint32_t ts, uint32_t hash, uint32_t flags);
int h264_wq_rpb_free_slots(h264_wq_rpb *rpb, uint32_t now_ts, uint32_t rtt);
float h264_wq_rpb_ack_ratio(const h264_wq_rpb *rpb);  // 1.0 without a buffer

uint64_t h264_wq_rpb_now_us(const h264_wq_rpb *rpb);
uint64_t h264_wq_rpb_now_90khz(const h264_wq_rpb *rpb);

// Stops the process when the record is not alive (a use after destroy).
void h264_wq_rpb_check_marker(const h264_wq_rpb *rpb);

// The reference history hash of a picture predicted from one with hash
// previous (0 for an I-frame); encoder and decoder derive it alike from
// the low 24 bits of the RTP timestamp.
uint32_t h264_rpb_history_hash(uint32_t previous, uint32_t timestamp, const char *label);

// One 24-byte type-3 message.
struct h264_rpb_message {
    uint32_t flags;
    uint32_t timestamp;
    uint32_t value1;
    uint32_t value2;
};
void h264_rpb_message_write(uint8_t out[H264_RPB_MESSAGE_BYTES], const h264_rpb_message *message);
// False unless version 0x12, type 3 and payload length 16.
bool h264_rpb_message_read(const uint8_t *bytes, size_t length, h264_rpb_message *message);

// The decoder's side. slot is the decoder's buffer pointer (created and
// destroyed here as the feature words say); output sends the feedback to
// the far end's encoder.
typedef void (*h264_rpb_output_fn)(void *user, const uint8_t *bytes, size_t length, uint32_t ssrc);
struct h264_rpb_decoder_env {
    h264_rpb_output_fn output;  // may be null
    void *output_user;
    uint32_t advertised_caps, peer_caps;
    h264_rpb_clock clock;
    const h264_rpb_surface_ops *ops;
    uint32_t ssrc;
};
// The decoded picture as the buffer sees it.
struct h264_rpb_picture {
    void *surface;
    uint32_t timestamp;
    uint32_t hash;
    bool clean;
};

// An in-band message from the encoder. A repair replaces *repair_reference
// (released first) by a new reference to the named held surface and sets
// *repair_id to the timestamp of the picture it serves. False: the decoder
// records a bad operation.
bool h264_decoder_wq_rpb_message(h264_wq_rpb **slot, const h264_rpb_decoder_env *env, void **repair_reference,
                                 uint32_t *repair_id, const uint8_t *message, size_t length);
// The step at the end of every decoded picture (picture may be null).
// Returns true when the picture entered the buffer.
bool h264_decoder_wq_rpb(h264_wq_rpb **slot, const h264_rpb_decoder_env *env, const h264_rpb_picture *picture,
                         bool synced);
// 0, or 28 when a pending request names another timestamp, 27 when it
// names another history hash (then, with set_reset_request, the next
// feedback asks the encoder to start over).
int h264_decoder_wq_rpb_check(h264_wq_rpb *slot, const h264_rpb_picture *picture, bool set_reset_request);
