#pragma once
// The font service behind the compose's captions: asynchronous jobs that
// first measure a text at a size (its extent) and then render it (a glyph
// mask). The text decider holds a handle: a table of operations and the
// user pointer handed back on every call. All operations are called on the
// compose's run.
#include <cstdint>

struct videosurface;
struct wq_font_job;

enum wq_font_job_data : int {
    WQ_FONT_JOB_DATA_NONE = 0,
    WQ_FONT_JOB_DATA_EXTENT = 1,
    WQ_FONT_JOB_DATA_BITMAP = 2,
};

struct wq_font_service_fns {
    // A new job, or null when none can be made now.
    wq_font_job *(*create_job)(void *user);
    // Ask for the extent, then the bitmap, of count code points in font
    // (second_font 255: none) at scaled_size (horizontal) and size (vertical)
    // pixels. False: refused for now (asked again on a later run).
    bool (*request_extent)(void *user, uint8_t font, uint8_t second_font, const uint32_t *code_points, int count,
                           int scaled_size, int size, wq_font_job *job);
    bool (*request_bitmap)(void *user, uint8_t font, uint8_t second_font, const uint32_t *code_points, int count,
                           int scaled_size, int size, wq_font_job *job);
    bool (*data_ready)(void *user, wq_font_job *job, int kind);
    void (*release_job)(void *user, wq_font_job *job);
    // With the extent ready: the text's width in pixels.
    int (*extent_width)(void *user, wq_font_job *job);
    // With the bitmap ready: a new reference to the glyph mask (YUV420 with
    // alpha: white where the glyphs are, coverage in alpha) and the text's
    // height in its two parts, ascent and line gap.
    videosurface *(*bitmap)(void *user, wq_font_job *job, int *ascent, int *line_gap);
};

struct wq_font_service {
    const wq_font_service_fns *fns;
    void *user;
};

// The service of a system without fonts: no job is ever made, every request
// is accepted and nothing becomes ready, so no caption is drawn.
const wq_font_service *wq_font_service_empty();

// A service rendering the pixel font (printable ASCII; other code points
// show as '?'), scaled to the size asked for. Jobs finish at once.
const wq_font_service *wq_font_service_pixel_font();
