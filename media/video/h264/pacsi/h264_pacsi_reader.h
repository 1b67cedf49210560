#pragma once

#include <cstddef>
#include <cstdint>

// The receiving side of the multi-layer stream: each temporal layer comes
// on its own SSRC and every access unit is led by a PACSI NAL unit whose
// SVC extension names the layer (priority and temporal id) and whose SEI
// messages carry the stream layout (the layers the sender announces) and
// the bitstream info (a counter of reference frames). The reader keeps
// what the PACSI units taught in an h264_uc_state and maps the SSRC of a
// slice to its temporal layer. Short or inconsistent content ends the
// reading at that point; what was read stays. One caller at a time.

#define H264_UC_MAX_LAYERS 8

struct h264_uc_layer {
    uint8_t seen;       // a PACSI with this priority id arrived since the layer was described
    uint8_t described;  // named by the last stream-layout SEI
    uint8_t present;    // its bit in the layer-presence bytes
    uint32_t ssrc, prid, tid;
};

// One per decoder, zeroed at creation and never reset with the decoder.
struct h264_uc_state {
    uint8_t stream_layout_seen;
    uint8_t counter_gap;          // the reference-frame counter skipped; the decoder clears it
    uint32_t num_temporal_layers; // highest temporal id seen + 1
    uint32_t last_ssrc, last_prid, last_tid;
    uint32_t base_prid;           // priority id of the last PACSI with temporal id 0
    uint32_t last_frame_counter;
    uint64_t last_timestamp;
    uint8_t bitstream_info_seen, num_of_nal_unit, spare;
    h264_uc_layer layers[H264_UC_MAX_LAYERS];
};

// What the RTP receiver learns of one packet.
struct h264_pacsi_summary {
    uint8_t has_pacsi;
    uint8_t idr;          // the I bit
    uint8_t base;         // dependency, quality and temporal id all 0
    uint8_t layout_seen;  // a stream-layout SEI was in this PACSI
    uint8_t present;      // the layer-presence bit of this priority id
    uint8_t prid;
};

// The common reader: bytes after the PACSI header byte. state and summary
// may each be null.
void h264_decode_pacsi(const uint8_t *bytes, size_t length, uint32_t ssrc, uint64_t timestamp, h264_uc_state *state,
                       h264_pacsi_summary *summary);
// A received PACSI unit (bytes after its header byte) into the state.
void h264_decode_pacsi_nal(h264_uc_state *state, const uint8_t *bytes, size_t length, uint32_t ssrc,
                           uint64_t timestamp);
// The temporal layer (0..3) of the layer seen on this SSRC. Without one:
// -1 once a stream layout was read (the slice must be dropped), else 0
// (single-layer streams, and multi-layer ones before their first layout).
int h264_decode_uc_ssrc_to_layer(h264_uc_state *state, uint32_t ssrc);
// True with fewer than two temporal layers seen, or without a state.
bool h264_uc_single_layer(const h264_uc_state *state);
