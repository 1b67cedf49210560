#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

// A 4:2:0 picture the frame driver owns (reconstructions and references):
// the coded size (multiples of 16) with a replicated border of 48 luma
// samples, wide enough for every motion vector the search window allows.

#define H264_RECON_BORDER 48

struct h264_picture_buffer {
    h264_picture view;   // planes at the first coded sample
    uint8_t *memory[3];
    int coded_width, coded_height;
};

// (Re)allocates for a coded size; false when memory is short.
bool h264_picture_buffer_init(h264_picture_buffer *buffer, int coded_width, int coded_height);
void h264_picture_buffer_free(h264_picture_buffer *buffer);
// Replicates the outermost coded samples into the border.
void h264_picture_buffer_extend(h264_picture_buffer *buffer);

// A reconstruction shared by the frame driver (as reference or last
// output) and the reference picture buffer (as acknowledged or candidate
// reference): reference counted, freed with its last reference.
struct h264_recon_picture {
    int references;
    h264_picture_buffer buffer;
    int width, height;   // visible size
    uint32_t timestamp;  // low 32 bits of the RTP timestamp
    uint32_t hash;       // reference history hash
    uint32_t flags;      // H264_RPB_* surface flags given to the buffer
    // the input's pan and scaled-source values, for the next picture's
    // prediction against this one
    uint8_t pan_valid, scale_valid;
    int16_t pan_x, pan_y;
    uint16_t scaled_width, scaled_height, scaled_x, scaled_y;
};

// One reference held by the caller; null when memory is short.
h264_recon_picture *h264_recon_picture_create(int coded_width, int coded_height);
h264_recon_picture *h264_recon_picture_reference(h264_recon_picture *p);
void h264_recon_picture_release(h264_recon_picture *p);  // accepts null
