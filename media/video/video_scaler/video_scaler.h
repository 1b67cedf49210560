#pragma once
// The video scaler node: surfaces arriving on its input connection are
// queued (up to 8), and each run scales them to the configured size (keeping
// the aspect ratio by letterbox or crop when asked) and delivers them on its
// output connection, at most one per minimum frame period.
//
// Threads: producers add on their threads; configure, run and destroy on the
// framework's object thread.
#include <cstdint>

struct media_block_allocator;
struct video_input_connection;
struct video_output_connection;
struct video_scaler;

constexpr int VIDEO_SCALER_QUEUE_SIZE = 8;
// The framework's report when configure gets no size.
constexpr const char *VIDEO_SCALER_NO_SIZE_MESSAGE = "Width and height not set in scaler configure";

enum video_scaler_mode {
    VIDEO_SCALER_STRETCH = 0,
    VIDEO_SCALER_PRESERVE_ASPECT = 1,      // letterbox
    VIDEO_SCALER_PRESERVE_ASPECT_CROP = 2, // cover and cut
};

// Target 352x288 until configured. A NULL allocator is fatal.
video_scaler *video_scaler_create(media_block_allocator *allocator);
// Both connections must be free.
void video_scaler_destroy(video_scaler *scaler);
video_input_connection *video_scaler_get_input(video_scaler *scaler);
video_output_connection *video_scaler_get_output(video_scaler *scaler);
// False (nothing changed but the mode and period) when width or height is 0.
// min_frame_period in 90 kHz ticks, 0 = every surface.
bool video_scaler_configure(video_scaler *scaler, int width, int height, int mode, uint32_t min_frame_period);
void video_scaler_run(video_scaler *scaler);
int video_scaler_queued(video_scaler *scaler);
