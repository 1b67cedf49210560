#pragma once

// Encoder passthrough: when the picture an H.264 encoder is asked to code is
// one received H.264 stream shown unchanged, the encoder forwards that
// stream's NAL units instead of encoding. Every frame the encoder makes an
// attempt: preconditions, the input's passthrough source, the registry's
// join, the far end's feature word, a key frame of the source to start on,
// then the source's RTP frames forwarded payload by payload.
//
// Forwarding is held to what the receiving side can check: a frame is sent
// only when the parse-only parser found it clean under the parameter sets
// in force (the registry's frame then carries a hint map), and only NAL
// units of types 1, 5, 7 and 8, single, from an STAP-A, or as FU-A
// fragments of those, which travel one per packet untouched. A frame that
// is not clean ends the forwarding; the encoder resumes with an I-frame of
// its own.
//
// The record belongs to one encoder and is used from its thread only.

#include <cstddef>
#include <cstdint>

struct mhint;
struct videosurface;
struct video_passthrough_entry;
struct media_clock;

enum h264_passthrough_state_value : uint32_t {
    H264_PT_NOT_POSSIBLE = 0,
    H264_PT_SOURCE_NOT_ALLOWED = 1,
    H264_PT_WAIT_FEATURES = 2,
    H264_PT_WAIT_KEY_FRAME = 3,
    H264_PT_FORWARDING = 4,
    H264_PT_REFUSED_WITH_HINTS = 5,
    H264_PT_REFUSED = 6,
    H264_PT_INCONSISTENT = 7,
};

// Reason bits of this side (the registry and the compose add others).
enum : uint32_t {
    H264_PT_REASON_DISABLED = 0x1,
    H264_PT_REASON_CAPS = 0x2,
    H264_PT_REASON_IFR = 0x4,
    H264_PT_REASON_PBUILD = 0x8,
    H264_PT_REASON_TLAYER = 0x10,
    H264_PT_REASON_H264UC = 0x20,
    H264_PT_REASON_NO_ID = 0x40,
    H264_PT_REASON_NEX = 0x1000,
    H264_PT_REASON_THINT = 0x2000,
    H264_PT_REASON_TCODE = 0x4000,
};

// The limits an encoder joins with.
struct h264_passthrough_limits {
    uint32_t packet_size;     // the packet builder's largest payload
    uint32_t bit_rate;        // 110 % of the effective target
    uint32_t mbps;            // 110 % of the input's macroblock rate
    uint32_t frame_size;      // macroblocks, from the input's metadata
    uint32_t frame_interval;  // 90 kHz ticks, from the input's metadata
    uint8_t is_hp;
    uint32_t loss_history;
    const char *name;
};

// The passthrough registry as the encoder sees it.
struct h264_passthrough_registry {
    void *user;
    // join true: the entry (held until release) or null, reasons ORed into
    // *flags; join false: leaves, returns null.
    video_passthrough_entry *(*check_join)(void *user, uint64_t id, bool join, const h264_passthrough_limits *limits,
                                           uint32_t *flags);
    bool (*entry_can_join)(void *user, video_passthrough_entry *entry);
    // Up to count RTP frames (one reference each) with their positions.
    int (*get_frames)(void *user, video_passthrough_entry *entry, uint64_t source_time, uint64_t target,
                      videosurface **frames, int count, uint64_t *positions, bool *inconsistent);
    void (*release_frame)(void *user, videosurface *frame);
    void (*request_key_frame)(void *user, video_passthrough_entry *entry);
    void (*release_entry)(void *user, video_passthrough_entry *entry);
};

// The video passthrough itself, for the encoder identified by its clock.
h264_passthrough_registry h264_passthrough_registry_default(media_clock *encoder_clock);

// Where forwarded units and the encoder's own requests go.
struct h264_passthrough_output {
    void *user;
    // One NAL unit or FU-A fragment, unchanged, as its own packet payload.
    void (*forward)(void *user, const uint8_t *unit, size_t length, uint64_t timestamp, bool last);
    void (*end_packet)(void *user);
    // The reduced hello acknowledgement carrying features.
    void (*send_hello_ack)(void *user, uint32_t features);
    // The encoder's next frame is an I-frame.
    void (*request_iframe)(void *user);
    void (*log)(void *user, const char *line);
    // Optional: a frame of the source is about to be forwarded (its
    // timestamp; key: it is a key frame), so the layout information and
    // pending media-control messages can go ahead of its units.
    void (*before_frame)(void *user, uint64_t timestamp, bool key);
};

// What the encoder knows when it makes an attempt.
struct h264_passthrough_input {
    videosurface *picture;  // the input picture (its source chain is walked)
    uint64_t timestamp;     // the input's RTP timestamp
    uint8_t switch_on;      // process-wide passthrough switch
    uint8_t has_packet_builder;
    uint32_t temporal_layers;
    uint8_t multi_layer;
    uint32_t reflected_features;  // the far end's reflection of our feature word
    float bit_buffer;             // the rate control's, for the leave line
    h264_passthrough_limits limits;
};

struct h264_passthrough {
    uint32_t state;
    uint32_t reason;
    uint32_t joins;
    uint64_t entry_id;      // source held; 0 = none
    uint64_t last_pt_ts;    // timestamp of the last frame forwarded or encoded
    uint64_t rtp_timestamp; // of the last frame forwarded
    uint64_t pt_position;   // source position of the frames the encoder coded itself
    uint32_t keyframe_history;
    uint8_t intra_request;
    uint8_t forwarded_before;
    uint8_t lagging;        // a key frame came too far behind the forwarded ones
    uint8_t key_frame_seen;
    uint8_t entry_held;     // the registry answered an entry at the last attempt
    uint32_t local_features;
    uint32_t frames_forwarded, units_forwarded, units_dropped;
    uint32_t internal_errors;  // H264_ENC_ERR_PT_* bits (1 << code)
    mhint *mh;                 // hint map of the stored position's frame
};

// The process-wide passthrough switch (on at start); any thread.
void h264_passthrough_set_enabled(bool on);
bool h264_passthrough_enabled();

void h264_passthrough_init(h264_passthrough *pt);
// Leaves a held entry and drops the hint map.
void h264_passthrough_free(h264_passthrough *pt, const h264_passthrough_registry *registry);

// One attempt; true when the frame was forwarded (the encoder then codes
// nothing for it).
bool h264_passthrough_attempt(h264_passthrough *pt, const h264_passthrough_input *input,
                              const h264_passthrough_registry *registry, const h264_passthrough_output *output);

// Forwards the NAL units of one RTP payload; last: the payload ends the frame.
void h264_passthrough_forward_payload(h264_passthrough *pt, const h264_passthrough_output *output,
                                      const uint8_t *payload, size_t length, uint64_t timestamp, bool last,
                                      const char *name);
