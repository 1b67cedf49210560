#pragma once
// What the H.263 and H.261 decoders share: the output record they hand the
// node and the surface they make of a decoded picture.
#include <cstdint>

struct media_clock;
struct video_decoder_output;
struct videosurface;
struct avcv_picture;

typedef void (*video_decoder_output_fn)(void *argument, const video_decoder_output *output);

// A YUV420 copy of the decoded picture with the packet's time stamp (as its
// rtp_timestamp) and SSRC, its creation time now, and the intra flag.
videosurface *h26x_surface_of(const avcv_picture *picture, uint64_t x_timestamp, uint32_t ssrc, bool intra,
                              media_clock *clock);
// Calls output with status 1, no picture and error code.
void h26x_report_error(video_decoder_output_fn output, void *argument, uint32_t error_code);
