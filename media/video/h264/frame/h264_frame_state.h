#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/cabac/h264_cabac.h"
#include "media/video/h264/frame/h264_deblock.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/frame/h264_picture_buffer.h"
#include "media/video/h264/macroblock/h264_encoder_frame.h"
#include "media/video/h264/macroblock/h264_encoder_slice.h"
#include "media/video/h264/passthrough/h264_encoder_passthrough.h"

// What the frame driver keeps between pictures: the reference and the
// picture being reconstructed, the frame history and the work buffers of
// the slice loop (reallocated only when the size or batch length grows).
struct h264_frame_state {
    h264_recon_picture *ref;       // the reference (of layer 0 in multi-layer mode), or null
    h264_recon_picture *layer1_ref;  // multi-layer mode: the newest reference of layer 1, or null
    h264_recon_picture *shown;     // the last reconstruction (valid until the next call)
    h264_recon_picture *spare;     // a free picture kept for the next reconstruction
    uint8_t have_ref;
    int ref_width, ref_height;     // visible size of the reference

    uint64_t last_input_ts;
    uint8_t had_input;
    uint32_t ssrc;
    uint8_t ssrc_valid;
    uint8_t last_was_ref, prev_was_ref, last_was_discardable, skip_next;
    uint32_t frames_since_discardable;
    uint64_t last_emitted_bytes;   // the encoder's count at the last rate accounting

    uint8_t *slice_buffer;
    size_t slice_buffer_size;
    uint8_t *descriptors;
    size_t descriptors_size;
    uint16_t *chroma;
    size_t chroma_entries;
    uint8_t *source_memory;
    size_t source_size;
    uint32_t *mv_fields[2];        // [0] this picture's, [1] the reference's
    size_t mv_count;

    h264_cabac_encoder cabac;
    h264_encoder_slice slice;
    h264_encoder_frame frame;
    h264_deblock_state deblock;

    // the reference picture buffer exchange with the far-end decoder
    struct h264_wq_rpb *rpb;
    h264_recon_picture *repair_ref;  // acknowledged reference a repair picture predicts from
    uint8_t rpb_repair_pending;      // this picture is offered as a reference candidate

    // the packetizer in front of the encoder's RTP packet builder, and the
    // caller's NAL sink while the driver routes a frame's units through it
    struct h264_packet_output *po;
    h264_nal_sink user_sink;
    uint8_t *held_nal;             // the newest unit, sent once the next one shows it was not the last
    size_t held_length, held_capacity;
    uint8_t held_header, have_held;
    int8_t rtx_qp_adjust;
    uint8_t rtx_enabled;
    uint8_t uc_deferring;          // this frame's packets wait for its bitstream-info count

    // passthrough: the attempt's state, the registry it joins through and
    // what the driver's output callbacks need during one attempt
    h264_passthrough pt;
    uint8_t pt_ready;
    uint8_t pt_registry_set;
    uint8_t pt_layout_counter;
    uint32_t pt_layout_hash;
    h264_passthrough_registry pt_registry;
    struct h264_encoder *pt_encoder;
    const h264_encoder_input *pt_input;

    h264_picture recon_visible;
    uint8_t have_recon;
    h264_encoder_frame_info last;
};

// The encoder's state, created on first use; null when memory is short.
h264_frame_state *h264_frame_state_get(h264_encoder *enc);
// A reconstruction of the coded size, one reference held by the caller:
// the spare picture when nobody else holds it, else a new one.
h264_recon_picture *h264_frame_state_take_picture(h264_frame_state *state, int coded_width, int coded_height);
// Drops the caller's reference, keeping the picture as the spare when
// nobody else holds it.
void h264_frame_state_recycle(h264_frame_state *state, h264_recon_picture *picture);
// Work buffers for a coded size and batch length; false when memory is short.
bool h264_frame_state_buffers(h264_frame_state *state, int mb_cols, int mb_rows, int batch_length,
                              size_t slice_bytes);
