#pragma once
// What the H.263 and H.261 decoders share: the output record they hand the
// node and the surface they make of a decoded picture.
#include <cstddef>
#include <cstdint>

struct bitbuffer;
struct media_clock;
struct video_decoder_create_params;
struct video_decoder_output;
struct videosurface;
struct avcv_picture;

typedef void (*video_decoder_output_fn)(void *argument, const video_decoder_output *output);

// A YUV420 copy of the decoded picture with the packet's time stamp (as its
// rtp_timestamp) and SSRC, its creation time now, and the intra flag.
videosurface *h26x_surface_of(const avcv_picture *picture, uint64_t x_timestamp, uint32_t ssrc, bool intra,
                              media_clock *clock);
// Fills a new decoder record's owner fields from params (which may be null):
// output and its argument, and the clock (the environment's, else the
// process default); then creates its bit buffer of bit_buffer_bytes. False
// when the buffer cannot be made.
bool h26x_decoder_setup(const video_decoder_create_params *params, size_t bit_buffer_bytes,
                        video_decoder_output_fn *output, void **output_argument, media_clock **clock,
                        bitbuffer **bb);
// Calls output with status 1, no picture and error code.
void h26x_report_error(video_decoder_output_fn output, void *argument, uint32_t error_code);
