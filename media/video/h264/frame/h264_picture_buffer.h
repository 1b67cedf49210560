#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

// A 4:2:0 picture the frame driver owns (reconstructions and references):
// the coded size (multiples of 16) with a replicated border of 48 luma
// samples, wide enough for every motion vector the search window allows.

#define H264_PICTURE_BORDER 48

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
