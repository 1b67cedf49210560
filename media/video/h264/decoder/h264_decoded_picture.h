#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

// A decoded 4:2:0 picture as the decoder keeps it: reference-counted,
// planes with a replicated border wide enough for every motion
// compensation read (vectors are limited to it), plus the labels the
// decoder puts on it. It stands in for the video pipeline's surfaces,
// which the node converts it into.

#define H264_PICTURE_BORDER 32  // luma samples; chroma has half

#define H264_PICTURE_FLAG_CLEAN 0x4u
#define H264_PICTURE_FLAG_INTRA 0x8u
#define H264_PICTURE_FLAG_FROM_RECON 0x10u
#define H264_PICTURE_FLAG_REPAIR 0x20u
#define H264_PICTURE_FLAG_NO_SAR 0x40u
#define H264_PICTURE_FLAG_NON_REFERENCE 0x20000u

struct h264_decoded_picture {
    int references;
    h264_picture view;  // plane pointers at the first visible sample
    uint8_t *memory;
    uint32_t flags;
    uint32_t serial;  // unique per picture of the process, for reference comparisons
    uint64_t timestamp;  // RTP, 90 kHz
    uint64_t arrival;    // 90 kHz
    uint32_t ssrc;
    uint32_t history_hash;
    uint32_t frame_num;
    uint32_t sar_num, sar_den;
    uint16_t source_values16[2];
    uint32_t source_values32[2];
};

// A picture of width x height (multiples of 16, at most 4096), contents
// undefined, one reference held by the caller; null without memory.
h264_decoded_picture *h264_decoded_picture_create(int width, int height);
h264_decoded_picture *h264_decoded_picture_reference(h264_decoded_picture *p);
void h264_decoded_picture_release(h264_decoded_picture *p);
// Replicates the edge samples into the border.
void h264_decoded_picture_extend_borders(h264_decoded_picture *p);
// Copies the visible samples of src (same size) into dst.
void h264_decoded_picture_copy(h264_decoded_picture *dst, const h264_decoded_picture *src);
// Resamples src into dst of another size (nearest sample), for concealment
// and the reference of a changed size.
void h264_decoded_picture_resample(h264_decoded_picture *dst, const h264_decoded_picture *src);
