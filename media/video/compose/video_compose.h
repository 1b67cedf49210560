#pragma once
// video_compose: up to 64 incoming video streams (panes) drawn into one
// picture stream. Each pane is a rectangle given as fractions of the output,
// fed by a producer through its input connection; the compose keeps per pane
// a retiming FIFO, the current surface, optional caption and overlay images
// (blobs). Each run samples the panes, asks the resolution chooser for the
// output size and frame period, places the panes, draws them through the
// compose queue into a new surface carrying a pane layout, and pushes it to
// the one consumer on its output connection. The consumer's backchannel
// tells what the far end wants; each pane's backchannel tells its producer
// the size and bit rate the picture really needs.
//
// Threads: the framework calls every operation and the run on one worker at
// a time. Producers push into pane inputs and query their backchannel from
// their own threads (the FIFO and the compose lock guard those paths).
#include <cstddef>
#include <cstdint>

struct media_environment;
struct videosurface;
struct video_input_connection;
struct video_output_connection;
struct video_trace_subscription;
struct wq_font_service;
struct text_element;
struct video_compose;

constexpr uint32_t VIDEO_COMPOSE_MARKER = 0xBA1DEEu;
constexpr uint32_t VIDEO_COMPOSE_MARKER_DEAD = 0xDEADu;
constexpr uint32_t VIDEO_COMPOSE_PANE_MARKER = 0xBA1DBA1Du;
constexpr uint32_t VIDEO_COMPOSE_PANE_MARKER_DEAD = 0xDEADBA1Du;
constexpr int VIDEO_COMPOSE_MAX_PANES = 64;
constexpr size_t VIDEO_COMPOSE_MAX_SERVER_NAME = 255; // bytes kept of a pane's server name

// Usage hints of the consumer side.
struct video_compose_usage_hints {
    uint8_t client_encoder, server_encoder, single_pane, no_overlay, auto_crop, fixed_framerate, freeform_layout;
    int32_t switch_up_delay; // 90 kHz
};

// The framework's snapshot request: each pushed output goes to the callback
// while active (a null surface when the request is cancelled).
struct video_compose_snapshot {
    void *user;
    uint8_t active;
    void (*callback)(void *user, videosurface *surface);
};

// Blob fetch: a new surface reference for the handle, or null.
typedef videosurface *(*video_compose_blob_fetch_fn)(void *user, uint32_t handle_low, uint32_t handle_high);

// A pane's location for the location report (nine 32-bit words).
struct video_compose_location {
    int32_t input_index;
    int16_t compose_width, compose_height;
    int16_t window_x, window_y, window_width, window_height;
    int16_t display_x, display_y, display_width, display_height;
    int16_t surface_x, surface_y, surface_width, surface_height;
    int16_t source_width, source_height;
};
static_assert(sizeof(video_compose_location) == 36, "nine words");

struct video_compose_usage {
    uint8_t active_pixels_from_hint;
    uint8_t consumer_count_valid;
    float pixels_per_second;
    uint16_t consumer_count;
};

// --- life cycle -------------------------------------------------------------
// format_mask: bit n for each VIDEOSURFACE_PIXEL_FORMAT n the output may take.
video_compose *video_compose_create(media_environment *environment, uint32_t format_mask, const char *name);
// Panes and output must be disconnected first.
void video_compose_destroy(video_compose *comp);
video_input_connection *video_compose_get_input(video_compose *comp, int input_index);
video_output_connection *video_compose_get_output(video_compose *comp);
// Kept for old callers: the output size comes from the chooser; prints an
// error and does nothing.
void video_compose_set_size(video_compose *comp, int width, int height);
// Messages from the consumer's far end: only logged.
void video_compose_backchannel_message(video_compose *comp, const uint8_t *data, int length);

// --- panes --------------------------------------------------------------------
// Nothing happens when all 64 slots are taken.
void video_compose_create_pane(video_compose *comp, int input_index);
void video_compose_destroy_pane(video_compose *comp, int input_index);
// Nothing when no pane has the index.
void video_compose_flush_pane(video_compose *comp, int input_index);
// The slot holding the pane of input_index (-1: none); for tests and reports.
int video_compose_pane_slot(video_compose *comp, int input_index);
int video_compose_pane_count(video_compose *comp);

void video_compose_set_pane_geometry(video_compose *comp, int input_index, int xden, int yden, int x, int y,
                                     int width, int height);
void video_compose_set_pane_mismatch(video_compose *comp, int input_index, int percent);
void video_compose_set_pane_type(video_compose *comp, int input_index, bool significant, bool content);
void video_compose_set_pane_transparent(video_compose *comp, int input_index, bool on);
void video_compose_set_pane_layer(video_compose *comp, int input_index, int layer);
void video_compose_set_pane_uid(video_compose *comp, int input_index, bool has_uid, uint32_t uid);
void video_compose_set_pane_border(video_compose *comp, int input_index, bool on);
void video_compose_set_pane_highlight_border(video_compose *comp, int input_index, bool on);
void video_compose_set_pane_focus(video_compose *comp, int input_index, bool on);
void video_compose_set_pane_loudest_speaker(video_compose *comp, int input_index, bool on);
void video_compose_set_pane_spacing_crop_x(video_compose *comp, int input_index, int crop);
void video_compose_set_pane_spacing_crop_y(video_compose *comp, int input_index, int crop);
void video_compose_set_pane_blanking_timeout(video_compose *comp, int input_index, int ms);
void video_compose_set_pane_location_report(video_compose *comp, int input_index, bool on);
void video_compose_set_pane_min_delay(video_compose *comp, int input_index, int ms);
void video_compose_set_pane_max_delay(video_compose *comp, int input_index, int ms);

// --- text -----------------------------------------------------------------------
text_element *video_compose_insert_text(video_compose *comp, int input_index, const uint32_t *code_points, int count,
                                        int vertical, int horizontal, uint32_t group, uint8_t font,
                                        uint8_t second_font, uint8_t background);
void video_compose_remove_text(video_compose *comp, int input_index);
void video_compose_set_text_fonts(video_compose *comp, const wq_font_service *fonts);

// --- blobs ------------------------------------------------------------------------
void video_compose_set_blob_source(video_compose *comp, void *user, video_compose_blob_fetch_fn fetch);
void video_compose_set_compose_blob(video_compose *comp, int x, int y, int z, int width, int height,
                                    uint32_t handle_low, uint32_t handle_high);
void video_compose_set_input_blob(video_compose *comp, int input_index, int x, int y, int z, int width, int height,
                                  uint32_t handle_low, uint32_t handle_high);
void video_compose_set_pane_blob(video_compose *comp, int input_index, int x, int y, int z, int width, int height,
                                 uint32_t handle_low, uint32_t handle_high);
// input_index -1: the compose list; else that pane's input list.
void video_compose_remove_blob(video_compose *comp, int input_index, uint32_t handle_low, uint32_t handle_high);

// --- output and rate settings (a null compose is ignored) ---------------------------
void video_compose_set_display_hint(video_compose *comp, int width, int height);
void video_compose_set_bitrate_hint(video_compose *comp, int32_t bps);
void video_compose_set_stable_bitrate(video_compose *comp, int32_t bps);
void video_compose_set_hint_flags(video_compose *comp, uint8_t flags);
void video_compose_set_max_fps(video_compose *comp, int fps);
void video_compose_set_bitrate_threshold_60fps(video_compose *comp, int32_t bps);
void video_compose_set_border_colour(video_compose *comp, int palette_index);
void video_compose_set_highlight_colour(video_compose *comp, int palette_index);
void video_compose_set_background_colour(video_compose *comp, int palette_index);
void video_compose_set_dock_colour(video_compose *comp, int palette_index);
void video_compose_set_dock(video_compose *comp, bool on, uint32_t y_den, uint32_t y_num);
void video_compose_set_highlight_style(video_compose *comp, int style, int thickness);
void video_compose_set_usage_hints(video_compose *comp, const video_compose_usage_hints *hints);
void video_compose_get_usage_hints(video_compose *comp, video_compose_usage_hints *hints);
void video_compose_set_timestamp(video_compose *comp, uint64_t timestamp);
void video_compose_set_throttling(video_compose *comp, bool enabled);
void video_compose_set_suspended(video_compose *comp, bool on);
void video_compose_set_resume_delay(video_compose *comp, int ms);
void video_compose_set_snapshot(video_compose *comp, const video_compose_snapshot *request);
void video_compose_set_trace(video_compose *comp, const video_trace_subscription *trace);
// The name's bytes (cut to 255) as a type-35 message of uid on every output.
void video_compose_set_pane_server_name(video_compose *comp, uint32_t uid, const uint8_t *bytes, size_t length);
void video_compose_set_optimized_bandwidth(video_compose *comp, bool on, uint32_t bps);
// The chooser of the compose (the controller adds its choices there).
struct video_compose_chooser *video_compose_get_chooser(video_compose *comp);
void video_compose_set_auto_cropping(bool on);
void video_compose_set_hud(bool on);

// --- reports ---------------------------------------------------------------------------
int video_compose_report(video_compose *comp, char *buffer, int size);
// -1 for a slot outside 0..63; 0 for an empty or unconnected slot.
int video_compose_pane_report(video_compose *comp, int slot, char *buffer, int size, int *input_index);
// 1 with *out pointing at the pane's own record when its location changed.
int video_compose_get_pane_location(video_compose *comp, int slot, const video_compose_location **out);
void video_compose_get_usage(video_compose *comp, video_compose_usage *out);

// --- run ---------------------------------------------------------------------------------
// One step: 1 when a surface was pushed. *next_period (90 kHz) is the time
// to the next periodic call (not written on the two zero-delay returns).
int video_compose_run(video_compose *comp, int throttle_level, bool periodic, int32_t *next_period,
                      uint64_t scheduled_time);
