#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/common/h264_bit_writer.h"
#include "media/video/h264/encoder/encoder_services.h"

// The non-slice NAL units of the encoder's stream: sequence and picture
// parameter sets, the recovery-point SEI of a gradual refresh and the SEI
// (user data unregistered) that carries the media-control messages in band.
// Every unit goes out through the encoder's NAL emission.

struct h264_encoder;

#define H264_NAL_SPS 0x67  // nal_ref_idc 3
#define H264_NAL_PPS 0x68
#define H264_NAL_SEI 0x66

#define H264_SEI_USER_DATA_UNREGISTERED 5
#define H264_SEI_RECOVERY_POINT 6

// level_idc for a picture size, a target bit rate (bit/s) and a macroblock
// rate (macroblocks per second; 0 when unknown): the first level of Table
// A-1 whose frame size, bit rate and macroblock rate limits all hold, 51
// for anything larger.
int h264_encoder_sps_level(int width, int height, float bitrate, uint32_t mb_per_second);

// Writes and emits the sequence parameter set; sar_width:sar_height is the
// source's sample aspect ratio (0:0 when unknown).
void h264_encoder_write_sps(h264_encoder *enc, int sar_width, int sar_height);
void h264_encoder_write_pps(h264_encoder *enc);
void h264_encoder_write_recovery_point(h264_encoder *enc);
// Closes the payload in payload_writer (a 1 and zeros, even when aligned),
// wraps it as one SEI message of payload_type and emits the NAL unit.
void h264_encoder_write_sei(h264_encoder *enc, h264_bit_writer *payload_writer, int payload_type);
// Moves whole messages from the front of the outgoing media-control queue
// into one SEI; nothing when the queue is empty or the first does not fit.
void h264_encoder_write_media_control_sei(h264_encoder *enc);
// Queues a layout info message (type 0x20); returns the layout's hash, or
// the error flag of an internal error (4 or 5) when it was not queued.
uint32_t h264_encoder_send_layout(h264_encoder *enc, const h264_layout *layout);
// Queues a usage info message (type 0x0A) for the source picture.
void h264_encoder_send_usage(h264_encoder *enc, const h264_usage_source *source);

// The first four bytes of a media-control message: version 0x12, type and
// the payload length big-endian; a length of 1000 or more stops the process.
void wq_media_control_write_header(uint8_t *buffer, uint8_t type, size_t length);

// aspect_ratio_idc of Table E-1 for a sample aspect ratio: 1..16 when one
// matches, 255 otherwise, 0 when sar_height is 0.
int h264_aspect_ratio_idc(int sar_width, int sar_height);
