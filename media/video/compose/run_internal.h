#pragma once
// What one compose run knows while it places, describes and draws the
// panes.
#include <cstdint>

#include "media/video/compose/compose_internal.h"

struct layout_info;

struct compose_run_state {
    int width, height;              // output size W x H
    uint16_t par_num, par_den;      // output pixel aspect
    int align;                      // 1 or 2: the output format's alignment
    uint32_t fmt;
    bool hint_honoured;
    bool hint_geometry;             // G: panes laid out in display-hint coordinates too
    bool hint_coordinates;          // M
    bool freeform_content;          // F
    int hint_w, hint_h;             // the display hint in use
    bool usage_list;                // the consumer's pane usage list has entries
    int dx, dy;                     // offsets of the panes that are not significant
    bool others_offsets;            // dx, dy were worked out
    int others_min_top;             // smallest top edge of the others' visible parts
    int64_t drawn_area;
    bool text_pending;
    bool decorations;
    bool contains_content;
    int panes_with_surface;
    int new_surfaces;
    uint64_t oldest_creation;
    int significant_rendering;
    compose_pane *main_pane;        // the single significant pane that renders, if any
    int main_slot;
    uint64_t lipsync_pair;
    bool lipsync_pair_valid;
    bool crop_mode;
    compose_pane *crop_pane;        // the content pane shown on the crop canvas
};

inline int compose_align_up(int v, int a)
{
    if (a <= 1)
        return v;
    if (v >= 0)
        return (v + a - 1) / a * a;
    return -((-v) / a * a);
}

// Placement (placement.cpp).
compose_rect compose_pane_rect(const video_compose *comp, const compose_pane *pane, int wr, int hr, int a, int mw,
                               int mh, bool d);
// Scales the pane's picture into r (which spacing crop or usage limits may
// change); *sw, *sh get the integer scaled size.
void compose_pane_scale(const video_compose *comp, compose_pane *pane, const compose_run_state *st, compose_rect *r,
                        int out_w, int out_h, int a, uint16_t pn, uint16_t pd, bool d, int *sw, int *sh);
void compose_place_pane(video_compose *comp, compose_pane *pane, compose_run_state *st);
void compose_place_transparent_pane(video_compose *comp, compose_pane *pane, compose_run_state *st);
// Extent, offsets and auto-crop after the non-transparent panes are placed.
void compose_finish_extent(video_compose *comp, compose_run_state *st);
uint32_t video_compose_location_hash(const video_compose_location *loc);

// The layout description (layout_description.cpp); moves pane rectangles
// to the extent origin.
layout_info *compose_build_layout_info(video_compose *comp, compose_run_state *st);

// Drawing (render.cpp).
void compose_render_pane(video_compose *comp, compose_pane *pane, compose_run_state *st);
void compose_render_blobs(video_compose *comp, compose_blob **list, int frame_w, int frame_h, int origin_x,
                          int origin_y, int z, const compose_run_state *st);
void compose_render_hud_text(video_compose *comp, const char *text, int x, int y, bool right_aligned);

// Output stamping and the consumer's feedback (output.cpp).
void compose_read_consumer_feedback(video_compose *comp);
void compose_stamp_output(video_compose *comp, videosurface *surf, layout_info *li, compose_run_state *st,
                          const struct video_compose_chooser_result *res, wq_media_control_container *run_names);
