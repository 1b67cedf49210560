#pragma once

#include "media/video/h264/frame/h264_encode.h"

struct h264_frame_state;

// The frame driver's passthrough step, taken once the input's interval was
// accounted: the attempt over the encoder's registry with the packetizer as
// its output. Forwarded units reach the packet builder unchanged (no
// emulation prevention, each unit its own packet, the source packet's
// marker), led by the layout information and the pending media-control
// messages. True when the input was forwarded: the driver then codes
// nothing for it. Leaving the forwarding asks for an I-frame, which the
// frame plan that follows takes.
bool h264_frame_passthrough_step(h264_encoder *enc, h264_frame_state *state, const h264_encoder_input *input);

// Leaves a held source (the encoder is going away).
void h264_frame_passthrough_free(h264_frame_state *state);
