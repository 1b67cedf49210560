#pragma once
// Small printing aids of the media stack's diagnostics.
#include <cstdint>

// Prints "dump_block_s16 <title> [<pointer>]\n", then rows of "%4d " values
// (stride in elements between rows) each ending in "\n", then "\n".
void dump_block_s16(const char *title, const int16_t *values, int stride, int columns, int rows);

// The same for bytes with "dump_block_u8_t %s [%p]\n" and "%2.2x " values.
void dump_block_u8_t(const char *title, const uint8_t *bytes, int stride, int width, int height);

// Object counts as the framework reports them.
struct media_object_stats {
    int32_t num_objects;
    int32_t rtp_packets_in_use;
    int32_t max_rtp_packets_in_use;
    int32_t audio_frames_in_use;
    int32_t max_audio_frames_in_use;
    int32_t video_surfaces_in_use;
    int32_t max_video_surfaces_in_use;
    int32_t gpu_video_surfaces_in_use;
    int32_t gpu_max_video_surfaces_in_use;
};

// Reads "NumObjects %d", "RtpPacketsInUse %d", ... lines of a report into
// stats (zeroed first). A text longer than 4096 characters is ignored and
// stats left untouched.
void media_stats_parse(const char *text, media_object_stats *stats);
