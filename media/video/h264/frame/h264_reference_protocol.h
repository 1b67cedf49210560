#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_picture_buffer.h"

struct h264_frame_state;

// The encoder's side of the reference picture buffer exchange with the
// far-end decoder (see h264_wq_rpb.h). The frame driver calls the steps
// around each picture; far-end feedback arrives through the encoder's
// media-control slot. Both run on the encoder's own slots, one at a time.

// Before the slices: may make the picture a repair picture (s->repair_ref
// set to the acknowledged reference it must predict from) and sets
// s->rpb_repair_pending when the picture is offered to the far end as a
// reference candidate (it must then be a reference picture).
void h264_encoder_wq_rpb_before_encode(h264_encoder *enc, h264_frame_state *s, h264_recon_picture *recon, bool intra,
                                       bool keyframe_requested, bool refresh_allowed);
// Once recon's history hash is set, before the slices, so that the
// acknowledgement request travels ahead of them in the access unit.
void h264_encoder_wq_rpb_add_reconstruction(h264_encoder *enc, h264_frame_state *s, h264_recon_picture *recon);
// After the slices; reference is null for an I-frame.
void h264_encoder_wq_rpb_after_slices(h264_encoder *enc, h264_frame_state *s, const h264_recon_picture *reference);
// One 24-byte type-3 message from the far end.
void h264_encoder_wq_rpb_feedback(h264_encoder *enc, const uint8_t *message, size_t length);
// A protocol failure (ignored within a second of a reset).
void h264_encoder_wq_rpb_bad_event(h264_encoder *enc, h264_frame_state *s);
// Destroys the buffer and any repair reference (stream or size change,
// encoder destroy).
void h264_encoder_wq_rpb_drop(h264_frame_state *s);
