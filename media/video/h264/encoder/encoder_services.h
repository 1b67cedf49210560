#pragma once

#include <cstddef>
#include <cstdint>

// Stand-ins for the services the encoder takes from the media layer and
// the video pipeline until those modules exist: the owner's media clock,
// the RTP packet builder, the outgoing NAL units, the source picture's
// usage fields and the layout record. Each is a small table of functions
// with a user pointer; a null table means "not present".

// The owner whose media clock gives 90 kHz and microsecond time. Without
// one the encoder reads the platform's monotonic counter.
struct h264_encoder_owner {
    uint64_t (*now_90khz)(void *user);
    uint64_t (*now_us)(void *user);
    void *user;
};

struct rtp_packet_builder;

// What the encoder asks of its RTP packet builder.
struct h264_packet_builder {
    void (*set_reserve)(void *user, int bytes);          // extra bytes kept free per packet
    void (*set_trailer_reserve)(void *user, int bytes);  // trailing bytes kept free per packet
    int (*max_payload_reserved)(void *user);             // payload of an empty packet after reserves
    // true and the retransmission header-extension id when retransmission is on
    bool (*rtx_info)(void *user, uint8_t *extension_id);
    uint32_t (*ssrc)(void *user);
    void (*handle_rtx_feedback)(void *user, const uint8_t *message, size_t length);  // 32-byte type-4 message
    void *user;
    // The builder itself, when the encoder's frames go out as its RTP
    // packets (the frame driver's packetizer fills them; its retransmission
    // buffer state steers skips and QP); null: NAL units only reach the sink.
    rtp_packet_builder *rtp;
};

// Receives every NAL unit the encoder emits: the header byte, then the RBSP
// (no emulation prevention; the packetizer adds it).
struct h264_nal_sink {
    void (*emit)(void *user, uint8_t header, const uint8_t *rbsp, size_t length);
    void *user;
};

// The usage fields of a source picture.
struct h264_usage_source {
    uint16_t usage_width;
    uint16_t usage_height;
    uint32_t usage_value;
};

// A pane layout of a composed picture: its serialised bit-packed form and
// its identity hash.
struct h264_layout {
    // writes at most capacity bytes; returns the length, 0 or less on failure
    int (*serialize)(const void *layout, uint8_t *buffer, int capacity, const char *log_name);
    uint32_t (*hash)(const void *layout);
    const void *layout;
};
