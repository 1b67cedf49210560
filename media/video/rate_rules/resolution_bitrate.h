#pragma once
// Pure rules that tie picture sizes, frame rates and bit rates together: the
// least bit rate a size needs, the size a bit rate affords, estimates from a
// pixel rate, the throttle levels' caps and the capture-resolution score.
// Every threshold is part of the behaviour. Threads: any.
#include <cstdint>

// Least bit rate (bit/s) for width x height pixels.
uint32_t video_bitrate_for_resolution(int width, int height);
// Shrinks *width x *height (keeping the aspect) to the reference area of the
// bit rate, when the bit rate is below what the size needs.
void video_resolution_for_bitrate(int *width, int *height, uint32_t bitrate);
// width x height x 0.00625 x fps / 30.
float video_estimate_bitrate(int width, int height, float fps);
// The bit rate a compose asks for at this pixel rate.
uint32_t video_bitrate_for_pixel_rate(float pixels_per_second);
// Caps of throttle level 0..6 (negative: 0; above 6: level 6); 0 = no cap.
uint32_t video_throttle_mbps_cap(int level);
uint32_t video_throttle_bitrate_cap(int level);
// Score of a capture resolution; lower is better.
float video_resolution_penalty(int width, int height, uint32_t bitrate, float frame_rate, float reference_frame_rate,
                               uint32_t target_bitrate, float target_frame_rate);
