#pragma once
// The encode-decode loop analyser: source frames and decoded frames, each
// carrying a frame number stamped into the picture, are paired by that
// number; every pair adds PSNR per plane, latency, coded size and frame
// type to the statistics, and source frames the loop skipped count in a
// histogram.
//
// Threads: one user at a time (the framework's analysis object).
#include <cstddef>
#include <cstdint>

struct media_clock;
struct videosurface;
struct video_analysis;

constexpr int VIDEO_ANALYSIS_FIFOS = 2; // 0 source, 1 decoded
constexpr int VIDEO_ANALYSIS_FIFO_DEPTH = 32;
constexpr int VIDEO_ANALYSIS_SKIP_BINS = 8;

struct video_analysis_statistics {
    float minimum, maximum, mean, deviation, sum, h5, h95;
    int32_t count;
};

struct video_analysis_summary {
    // all-frames PSNR Y U V, encoded PSNR Y U V, frame bits, latency
    video_analysis_statistics series[8];
    float skip_percent[VIDEO_ANALYSIS_SKIP_BINS];
    float bit_rate;
    float duration_ms;
    int32_t samples, encoded_samples;
    int32_t discardable, intra, skipped, long_term, sp, frame_number_errors;
};

video_analysis *video_analysis_create(media_clock *clock, int capacity);
void video_analysis_reset(video_analysis *va);
void video_analysis_destroy(video_analysis *va);
// A surface of input 0 (source) or 1 (decoded); NULL is ignored.
void video_analysis_add(video_analysis *va, int index, videosurface *s);
void video_analysis_get_summary(video_analysis *va, video_analysis_summary *out);
// The printed summary; returns the bytes written.
int video_analysis_print(char *buffer, size_t size, const video_analysis_summary *summary);
