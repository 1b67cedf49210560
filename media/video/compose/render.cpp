// Drawing the panes of one run into the compose queue: pictures, overlay
// blobs, captions, borders and the diagnostic HUD.
#include <algorithm>
#include <cstdio>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/video/compose/run_internal.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/picofont/picofont.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/text_decider/text_decider.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Thickness in pixels of an ordinary pane border; highlight borders use comp->highlight_thickness
// instead.
constexpr int kPlainBorder = 2;
// A blob is dropped once its fetch has failed more times in a row than this, so on the third
// failure in a row.
constexpr int kMaxBlobFailures = 2;
// Each side of a HUD box is capped at this many pixels, whatever the measured text needs.
constexpr int kHudMaxSide = 1024;
// Alpha of the HUD box background out of 255, so the picture under it still shows through.
constexpr uint8_t kHudAlpha = 192;

// Queues the frame around a pane's window as solid bars. highlight_style 0 draws a full highlight
// frame in place of the plain border, and highlight_style 1 draws only a bottom bar. The frame
// straddles the window edge, with half the thickness outside and half inside, and is clamped to
// frame_w and frame_h.
void draw_borders(video_compose *comp, compose_pane *p, const compose_run_state *st, int frame_w, int frame_h)
{
    // Nothing is drawn in consumer hint mode when the hint was honoured or the layout is freeform.
    if ((comp->consumer_hint_mode && st->hint_honoured) || (comp->hints.freeform_layout && comp->consumer_hint_mode))
        return;
    int a = st->align;
    const compose_rect &w = p->window;
    bool highlight_full = p->highlight_border && comp->highlight_style == 0;
    if (p->border || highlight_full) {
        int t = highlight_full ? comp->highlight_thickness : kPlainBorder;
        uint32_t colour = videoutils_colour(st->fmt, highlight_full ? comp->highlight_colour : comp->border_colour);
        // The bars are centred on the window edge. For example, window x=100, w=200 and t=4 give
        // x0 from 98 and x1 from 302, both aligned up and clamped to the frame.
        int x0 = std::max(0, compose_align_up(w.x - t / 2, a));
        int x1 = std::min(frame_w, compose_align_up(w.x + w.w + t / 2, a));
        int y0 = std::max(0, compose_align_up(w.y - t / 2, a));
        int y1 = std::min(frame_h, compose_align_up(w.y + w.h + t / 2, a));
        // Top and bottom bars span the full width. The two side bars fill only the rows between
        // them, so no pixel is queued twice.
        compose_queue_solid(comp->queue, x0, y0, x1 - x0, t, colour, false);
        compose_queue_solid(comp->queue, x0, y1 - t, x1 - x0, t, colour, false);
        compose_queue_solid(comp->queue, x0, y0 + t, t, y1 - y0 - 2 * t, colour, false);
        compose_queue_solid(comp->queue, x1 - t, y0 + t, t, y1 - y0 - 2 * t, colour, false);
    }
    // With style 1 only the bottom bar is drawn, using the same geometry as the full frame's
    // bottom bar.
    if (p->highlight_border && comp->highlight_style == 1) {
        int t = comp->highlight_thickness;
        int x0 = std::max(0, compose_align_up(w.x - t / 2, a));
        int x1 = std::min(frame_w, compose_align_up(w.x + w.w + t / 2, a));
        int y1 = std::min(frame_h, compose_align_up(w.y + w.h + t / 2, a));
        compose_queue_solid(comp->queue, x0, y1 - t, x1 - x0, t, videoutils_colour(st->fmt, comp->highlight_colour),
                            false);
    }
}

// Rebuilds the pane's caption bitmap on every call, destroying the previous one first. The pane
// owns the new bitmap until the next call. When the text decider has nothing yet, text_bitmap is
// left null, which the run treats as a caption still pending.
void draw_text(video_compose *comp, compose_pane *p, int base_x, int base_y)
{
    if (p->text_bitmap != nullptr)
        videosurface_destroy(p->text_bitmap);
    p->text_bitmap = nullptr;
    if (p->text == nullptr)
        return;
    int tx = 0, ty = 0;
    // The decider also returns the caption's offset inside the pane through tx and ty.
    p->text_bitmap = video_compose_text_decider_get_bitmap(p->text, &tx, &ty);
    if (p->text_bitmap == nullptr)
        return;
    // Copies start on even pixels in the YUV formats.
    p->text_x = static_cast<int16_t>(tx & ~1);
    p->text_y = static_cast<int16_t>(ty & ~1);
    // The copy is relative to base_x and base_y, the window origin plus any shift, and lands under
    // the caller's clip.
    compose_queue_copy(comp->queue, 0, 0, base_x + p->text_x, base_y + p->text_y, p->text_bitmap->width,
                       p->text_bitmap->height, p->text_bitmap, 255, false);
}

} // namespace

// Draws multi-line diagnostic text on a half-transparent black box. When right_aligned is set, x
// is the box's right edge rather than its left.
void compose_render_hud_text(video_compose *comp, const char *text, int x, int y, bool right_aligned)
{
    int w = 0, h = 0;
    picofont_measure(text, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    // Adds 8 pixels of padding and rounds to even. For example, a measured width of 101 gives
    // (101+8)&~1 = 108.
    w = std::min(kHudMaxSide, (w + 7 + 1) & ~1);
    h = std::min(kHudMaxSide, (h + 7 + 1) & ~1);
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, true);
    // If the surface cannot be created, the text is skipped without error.
    if (s == nullptr)
        return;
    videosurface_set_creation_time_now(s, comp->clock);
    videosurface_fill(s, VIDEOUTILS_YUV_BLACK);
    videosurface_fill_alpha(s, kHudAlpha);
    // Text starts 3 pixels in, inside the padding added above.
    picofont_draw(s, text, 3, 3, 0);
    if (right_aligned)
        x -= w;
    // Both coordinates are forced even. The temporary surface is destroyed right after it is
    // queued.
    compose_queue_copy(comp->queue, 0, 0, x & ~1, y & ~1, w, h, s, 255, true);
    videosurface_destroy(s);
}

// Draws the overlay blobs in *list whose z equals z, scaled from each blob's own coordinate space
// onto the area of size a_w by b_h at c_x,d_y. Callers call it once with z 0 and once with z 1 to
// layer them.
void compose_render_blobs(video_compose *comp, compose_blob **list, int a_w, int b_h, int c_x, int d_y, int z,
                          const compose_run_state *st)
{
    if (comp->blob_fetch == nullptr)
        return;
    int al = st->align;
    compose_blob *doomed = nullptr;
    // A blob's picture comes from comp->blob_fetch on every run. Consecutive failures are counted
    // per blob, and any success resets the count.
    for (compose_blob *b = *list; b != nullptr; b = b->next) {
        wq_media_marker_check(&b->marker, "none");
        if (b->z != z)
            continue;
        wq_debugout("blob get");
        videosurface *s = comp->blob_fetch(comp->blob_user, b->handle_low, b->handle_high);
        if (s == nullptr) {
            if (++b->failed_fetches > kMaxBlobFailures)
                doomed = b;
            continue;
        }
        // A blob whose declared size is zero is fetched but not drawn, and its failure count is
        // still reset.
        if (b->width > 0 && b->height > 0) {
            // The picture is scaled by a_w / b->width. For example, an area 640 wide, a blob space
            // 1280 wide and a 320-wide picture give 160, aligned up and never below the alignment.
            int w = std::max(al, compose_align_up(a_w * s->width / b->width, al));
            int h = std::max(al, compose_align_up(b_h * s->height / b->height, al));
            videosurface *scaled = videosurface_scale(s, w, h);
            wq_media_assert(scaled != nullptr, "surf_scale!=0");
            // The position maps b->x and b->y from blob space the same way. For example, b->x=640
            // in a 1280 space on a 640 area puts the blob at c_x+320.
            int x = compose_align_up(c_x + a_w * b->x / b->width, al);
            int y = compose_align_up(d_y + b_h * b->y / b->height, al);
            compose_queue_copy(comp->queue, 0, 0, x, y, scaled->width, scaled->height, scaled, 255, false);
            videosurface_destroy(scaled);
        }
        videosurface_destroy(s);
        b->failed_fetches = 0;
    }
    // The removal happens after the loop so the list is not changed while it is being walked. Only
    // the last blob marked in this pass is removed.
    if (doomed != nullptr)
        compose_blob_remove(comp, list, doomed->handle_low, doomed->handle_high);
}

// Queues one visible pane: its picture centred in its window, its blobs, its caption, its border
// and an optional HUD. The crop pane is handled separately in crop mode. A pane can also set
// comp->hold_output, which makes the run repeat its previous frame.
void compose_render_pane(video_compose *comp, compose_pane *p, compose_run_state *st)
{
    wq_media_assert(!p->transparent, "!pane->transparent");
    wq_media_assert(p->render, "pane->render");
    // In crop mode the crop pane is scaled to the crop size and placed at the crop offset on the
    // whole canvas, with no window, border or caption.
    if (st->crop_mode && p == st->crop_pane) {
        videosurface *zoomed = videosurface_scale(p->surf, comp->crop_scaled_w, comp->crop_scaled_h);
        wq_media_assert(zoomed != nullptr, "surf_scale!=0");
        compose_queue_set_clip(comp->queue, 0, 0, comp->canvas_w, comp->canvas_h);
        compose_queue_copy(comp->queue, 0, 0, comp->crop_offset_x, comp->crop_offset_y, zoomed->width, zoomed->height,
                           zoomed, 255, false);
        compose_queue_reset_clip(comp->queue);
        videosurface_destroy(zoomed);
        return;
    }
    int a = st->align;
    const compose_rect w = p->window;
    int sw = p->surface_rect.w, sh = p->surface_rect.h;
    // Centring offsets are negative when the picture is bigger than the window. For example,
    // window 640 wide and picture 800 wide gives (640-800)/2 = -80 before alignment: 80 columns
    // are cut from the left and the copy starts at the window's left edge.
    int ox = compose_align_up((w.w - sw) / 2, a), oy = compose_align_up((w.h - sh) / 2, a);
    int cut_x = std::max(0, -ox), cut_y = std::max(0, -oy);
    int place_x = std::max(0, ox), place_y = std::max(0, oy);

    // A large pane whose producer is still sending a small picture after a
    // switch waits a little for the big one instead of showing it blurred.
    const videosurface *cur = p->surf;
    // The hold applies only to large panes whose delivered picture has fewer pixels than the
    // source reports.
    if (p->large && cur->metadata.source_width != 0 &&
        static_cast<int64_t>(cur->width) * cur->height <
            static_cast<int64_t>(cur->metadata.source_width) * cur->metadata.source_height) {
        uint64_t now = media_clock_get_90khz(comp->clock);
        // The hold timer restarts whenever the ssrc changes, so each new stream gets its own wait.
        if (cur->metadata.ssrc != comp->hold_ssrc) {
            comp->hold_start = now;
            comp->hold_ssrc = cur->metadata.ssrc;
        }
        // While less than switch_up_delay 90 kHz ticks have passed since the hold began,
        // hold_output is set. The run then pushes its previous output again.
        if (now - comp->hold_start < static_cast<uint64_t>(comp->hints.switch_up_delay))
            comp->hold_output = 1;
    }

    videosurface *scaled = videosurface_scale(p->surf, sw, sh);
    wq_media_assert(scaled != nullptr, "surf_scale!=0");
    // Panes that are not significant are shifted by st->dx and st->dy; the significant pane stays
    // put.
    int mx = p->significant ? 0 : st->dx, my = p->significant ? 0 : st->dy;
    compose_queue_set_clip(comp->queue, w.x + mx, w.y + my, w.w, w.h);
    compose_queue_copy(comp->queue, cut_x, cut_y, w.x + mx + place_x, w.y + my + place_y, sw - cut_x, sh - cut_y,
                       scaled, 255, false);
    videosurface_destroy(scaled);
    // Blobs are scaled against the pane's scaled size and placed at the picture's origin inside
    // the window, not at the window's origin.
    compose_render_blobs(comp, &p->input_blobs, static_cast<int>(p->scaled_width), static_cast<int>(p->scaled_height),
                         w.x + mx + ox, w.y + my + oy, 0, st);
    compose_render_blobs(comp, &p->input_blobs, static_cast<int>(p->scaled_width), static_cast<int>(p->scaled_height),
                         w.x + mx + ox, w.y + my + oy, 1, st);
    // The caption is drawn while the window clip is still set, so it cannot spill outside the
    // window.
    draw_text(comp, p, w.x + mx, w.y + my);
    compose_queue_reset_clip(comp->queue);
    // Borders are queued after the clip is reset because they extend half their thickness outside
    // the window.
    draw_borders(comp, p, st, comp->extent.w, comp->extent.h);

    if (video_compose_hud_switch()) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "pane %d\nfmt %s res %dx%d par %d:%d%s %s\norig %dx%d par %d:%d mf %08x\nscale->%dx%d\n"
                      "crop %dx%d at %d,%d\ncopy dst %d,%d\nlpu %d:%dx%d\npbch %dx%d\n%s",
                      p->input_index, videosurface_format_name(cur->fmt), cur->width, cur->height,
                      cur->metadata.sar_num, cur->metadata.sar_den, "", p->content ? "content" : "",
                      cur->metadata.source_width, cur->metadata.source_height, cur->metadata.source_sar_num,
                      cur->metadata.source_sar_den, cur->metadata.flags, sw, sh, w.w, w.h, cut_x, cut_y,
                      w.x + place_x, w.y + place_y, p->usage, p->usage_width, p->usage_height,
                      p->backchannel.wanted_width, p->backchannel.wanted_height, p->blanked ? "blanked" : "");
        // The pane HUD is right-aligned 8 pixels inside the top-right corner of the picture.
        compose_render_hud_text(comp, text, p->surface_rect.x + sw - 8, p->surface_rect.y + 8, true);
    }
}
