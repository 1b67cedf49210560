#pragma once
// The compose record, its panes and blobs, shared by the files of the
// compose: settings (compose.cpp), blobs, placement, the layout
// description, the run and its rendering and output stamping.
#include <cstdint>
#include <mutex>

#include "media/video/compose/video_compose.h"
#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_connection.h"
#include "media/video/connection/video_trace.h"
#include "media/video/layout/lpu.h"

struct media_block_allocator;
struct media_clock;
struct compose_queue;
struct layout_info;
struct surface_retiming_fifo;
struct video_compose_chooser;
struct video_compose_text_decider;
struct wq_media_control_container;

struct compose_blob {
    uint32_t marker; // own address XOR 0xDEADBEEF
    compose_blob *next;
    uint32_t handle_low, handle_high;
    int16_t x, y, z;
    int16_t width, height; // the frame x and y refer to
    int16_t failed_fetches;
};

struct compose_rect {
    int x, y, w, h;
};

struct compose_pane {
    int32_t input_index;
    int16_t xden, yden, x, y, width, height;
    int16_t layer;
    int16_t spacing_crop_x, spacing_crop_y;
    float mismatch;
    video_input_connection input;
    video_compose *comp;
    surface_retiming_fifo *fifo;
    videosurface *surf;
    int16_t text_x, text_y;
    videosurface *text_bitmap;
    text_element *text;
    uint8_t location_report, location_changed, significant, content, blanked, border, highlight_border,
        transparent, has_uid, focus, loudest_speaker, large, new_source, render, usage_applied;
    uint16_t runs_since_report;
    uint32_t location_hash;
    uint32_t blanking_timeout; // 90 kHz; 0 none
    uint32_t uid;
    uint64_t last_new_surface;
    compose_blob *input_blobs;
    compose_blob *pane_blobs;
    video_backchannel backchannel; // to the producer, under the compose lock
    video_compose_location location;
    uint32_t marker;
    float scaled_width, scaled_height;
    uint16_t usage_width, usage_height;
    uint8_t invisible_count;
    uint8_t usage;
    // Results of placement for this run.
    compose_rect window;        // the pane rectangle in the output
    compose_rect surface_rect;  // where the scaled picture goes (may reach outside the window)
    compose_rect visible;       // the visible part of the picture
    compose_rect display;       // in display-hint coordinates, or the window
};

struct video_compose {
    media_environment *environment;
    media_block_allocator *allocator;
    media_clock *clock;
    std::mutex lock; // the per-pane backchannel records
    uint32_t marker;
    int32_t run_counter;
    video_compose_chooser *chooser;
    compose_pane *panes[VIDEO_COMPOSE_MAX_PANES];
    video_output_connection output;
    int32_t pane_count;
    uint32_t format_mask;
    uint64_t time_base, previous_time_base;
    uint64_t output_timestamp;
    uint32_t output_ssrc, previous_output_ssrc;
    uint16_t out_width, out_height, out_par_num, out_par_den;
    uint16_t resolution_changes;
    int32_t last_output_period;
    int32_t frames_output;
    video_compose_text_decider *text_decider;
    uint64_t hold_start;
    uint32_t hold_ssrc;
    uint8_t resolution_flags;
    uint64_t latency_max, latency_sum, latency_count;
    int32_t throttle_in_use;
    uint32_t lateness;
    int32_t frame_period;
    int border_colour, highlight_colour;
    int32_t bitrate_threshold_60fps;
    int32_t min_frame_period;
    int background_colour;
    uint32_t repeat_count;
    uint32_t active_pixels;
    int32_t zero_delay_main;
    uint64_t last_zero_delay_time_base;
    uint8_t throttling_disabled, aspect_made_up, zero_delay, suspended, consumer_hint_mode, consumer_flag,
        consumer_count_valid, consumer_zero_delay, hold_output, hint_layout_mode, active_pixels_from_hint,
        bandwidth_optimisation;
    uint16_t consumer_min_throttle;
    uint32_t optimised_bandwidth;
    uint64_t resume_time;
    int32_t resume_delay;
    video_compose_usage_hints hints;
    video_compose_snapshot snapshot;
    uint64_t report_period_start_ms;
    compose_blob *compose_blobs;
    void *blob_user;
    uint8_t bitrate_hint_given, stable_bitrate_given;
    int32_t bitrate_hint, stable_bitrate;
    video_compose_blob_fetch_fn blob_fetch;
    compose_queue *queue;
    compose_rect extent;
    int32_t consumer_version;
    uint8_t consumer_flags_valid, consumer_flags;
    uint8_t dock_on;
    uint32_t dock_y_den, dock_y_num;
    int dock_colour;
    uint16_t highlight_style, highlight_thickness_1080, highlight_thickness;
    uint8_t hint_active, hint_set_by_message, hint_set_by_consumer;
    uint16_t hint_width, hint_height;
    uint16_t consumer_hint_width, consumer_hint_height;
    uint16_t message_hint_width, message_hint_height;
    uint16_t consumer_count;
    int32_t hud_blink;
    uint8_t duplicate_uid_reported;
    int32_t layouts_built;
    videosurface *previous_output;
    lpu consumer_usage;
    wq_media_control_container *server_names;
    video_trace_subscription trace;
    int32_t not_rendering_prints;
    // The far end's request to show a content pane cropped and zoomed on a
    // canvas of its display's size.
    uint8_t crop_mode;
    struct {
        uint32_t uid;
        int32_t source_w, source_h, target_w, target_h;
        float left, right, top, bottom; // pixels
    } crop;
    int32_t crop_scaled_w, crop_scaled_h, crop_offset_x, crop_offset_y, canvas_w, canvas_h;
    char name[64];
};

// Globals of all composes.
bool video_compose_auto_crop_switch();
bool video_compose_hud_switch();

compose_pane *compose_find_pane(video_compose *comp, int input_index, bool remove);
compose_pane *compose_pane_or_assert(video_compose *comp, int input_index);
void compose_check(const video_compose *comp);

// Blob lists.
void compose_blob_set(video_compose *comp, compose_blob **list, int x, int y, int z, int w, int h, uint32_t lo,
                      uint32_t hi);
void compose_blob_remove(video_compose *comp, compose_blob **list, uint32_t lo, uint32_t hi);
void compose_blob_free_all(video_compose *comp, compose_blob **list);

// Random non-zero 32-bit word.
uint32_t compose_random_ssrc();
