#pragma once
// The chooser's record, its candidates and the standard-size table.
#include <vector>

#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_trace.h"
#include "media/video/resolution_chooser/resolution_chooser.h"

struct video_compose_candidate {
    video_compose_choice c;
    int display_width, display_height; // the size as the far end shows it (pixel aspect applied)
};

struct video_compose_standard_size {
    uint16_t width, height, par_num, par_den;
    uint8_t standard, match_1x1;
};
extern const video_compose_standard_size video_compose_standard_sizes[];
extern const int video_compose_standard_size_count;

struct video_compose_chooser {
    std::vector<video_compose_choice> choices;
    std::vector<video_compose_candidate> candidates;
    uint64_t signature;
    uint8_t sharpness;
    uint8_t choices_changed;
    uint8_t reevaluate;
    uint8_t strict_aspect;
    uint8_t aspect_preference;
    uint8_t prefer_16_9;
    int32_t call_counter;
    int32_t throttle_in_use;
    int message_limit_w, message_limit_h;
    int display_aspect_num, display_aspect_den;
    int32_t bitrate_hint;
    int consumer_limit_w, consumer_limit_h;
    int limit_w, limit_h;
    uint8_t limited;
    video_backchannel feedback;
    media_block_allocator *allocator;
    video_compose_chooser_result result;
    video_trace_subscription trace;
    char name[32];
    int evaluations;
};

void chooser_display_size(video_compose_candidate *k);
int32_t chooser_max_frame_period(const video_compose_choice *c);
// Rebuilds the candidates from the choices at the throttle level in use.
void chooser_expand(video_compose_chooser *r);
