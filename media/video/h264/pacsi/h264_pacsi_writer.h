#pragma once

#include <cstddef>
#include <cstdint>

// Builds the PACSI NAL unit of one frame of the multi-layer stream: the
// SVC extension naming the temporal layer, the flags and decoding-order
// count, on layout frames the stream-layout SEI (one description per
// layer, with its share of the target bit rate) and the cropping SEI, and
// on every frame the bitstream-info SEI with the reference-frame counter
// and the frame's NAL-unit count. The unit is written as it goes on the
// wire: without emulation prevention, so it must never be put into an
// Annex B byte stream.

struct h264_pacsi_frame {
    int width, height;        // picture size, coded and displayed
    uint32_t target_bitrate;  // bit/s, shared out among the layers
    uint8_t intra;            // header NRI 3 instead of 2
    uint16_t don;             // decoding-order number count
    uint8_t write_layout;     // embed the stream-layout and cropping SEIs
    int layer, layers;        // 0 <= layer < layers <= 3
    uint8_t ref_count;        // the bitstream-info reference-frame counter
    uint8_t nal_count;        // NAL units behind the PACSI (patched later)
};

// Largest unit the writer produces (three layers with layout).
#define H264_PACSI_MAX_BYTES 160

// Percent of the target bit rate announced for a layer: 100; 70, 30;
// 50, 35, 15. 0 outside the supported counts.
int h264_pacsi_layer_share(int layers, int layer);

// Writes the unit, header byte first, into out; returns its length, or 0
// when the layer numbers are out of range or capacity is too small.
size_t h264_pacsi_write(const h264_pacsi_frame *frame, uint8_t *out, size_t capacity);
