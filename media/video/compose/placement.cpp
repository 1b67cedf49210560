// Pane rectangles, picture scaling into them, the backchannel record to each
// producer, location records and the compose extent.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/compose/run_internal.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Works out where each pane's picture goes in the composed frame, and what size each producer is
// asked for. compose_place_pane maps a pane's fractions to a window, scales the picture into it
// and fills the pane's backchannel. It then centres the picture, records the visible part and the
// location record, and grows the extent by what is visible. With display-hint geometry it also
// derives the display rectangle. In crop mode the crop pane goes onto its canvas instead.
// compose_finish_extent then settles the extent and the dx/dy row offsets, and transparent panes
// are placed against the extent's size.
constexpr int kMinScaled = 16;
constexpr float kMaxScaled = 4096.0f;
constexpr int kSnap = 2;                // a scaled side this close to the rectangle takes its size
constexpr int kMinRenderWidth = 16;     // pictures this narrow (or 8 high) are not worth drawing
constexpr int kMinRenderHeight = 8;
// A pane whose location hash has not changed is still marked changed once its run counter passes
// this.
constexpr int kLocationRepeatRuns = 120;
// Content panes ask for a share of this reference size when no display hint applies.
constexpr int kContentReferenceWidth = 1920;
constexpr int kContentReferenceHeight = 1200;
// This limit is sent to producers when no bitrate hint was given.
constexpr uint32_t kDefaultBitrateLimit = 20000000;
// An extent narrower or lower than this falls back to the whole frame.
constexpr int kMinExtentSide = 32;

// Euclid's algorithm: gcd(48, 18) is 6.
uint32_t gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Rotates right by seven bits; this is the step of the location hash.
uint32_t rotr7(uint32_t v) { return (v >> 7) | (v << 25); }

// Sets the extent to the bounding box of itself and r, so the extent's own earlier area always
// stays inside.
void grow(compose_rect *e, const compose_rect &r)
{
    int x0 = std::min(e->x, r.x), y0 = std::min(e->y, r.y);
    int x1 = std::max(e->x + e->w, r.x + r.w), y1 = std::max(e->y + e->h, r.y + r.h);
    *e = compose_rect{x0, y0, x1 - x0, y1 - y0};
}

bool usage_applies(const compose_pane *p) { return p->usage_applied != 0; }

void fill_backchannel(video_compose *comp, compose_pane *pane, const compose_run_state *st, const compose_rect &)
{
    // Zeroing first means any field not set below goes out as 0.
    std::lock_guard<std::mutex> guard(comp->lock);
    video_backchannel &bc = pane->backchannel;
    std::memset(&bc, 0, sizeof bc);
    bc.size_valid = 1;
    bc.bitrate_valid = comp->bitrate_hint_given || comp->bandwidth_optimisation;
    bc.stable_bitrate_valid = comp->stable_bitrate_given;
    bc.consumer_count_valid = comp->consumer_count_valid;
    bc.consumer_count = comp->consumer_count;
    bc.consumer_flag = comp->consumer_flag;
    // The wanted size comes from geometry unless the far end's usage applies to this pane; content
    // panes always take the geometry path.
    if (!usage_applies(pane) || pane->content) {
        int refw, refh;
        bool hint = comp->hint_active && comp->hint_width != 0 && comp->hint_height != 0;
        // In zero-delay mode with a usable hint, the producer is asked for the whole hint size,
        // not the pane's share of it.
        if (comp->zero_delay && hint) {
            bc.wanted_width = comp->hint_width;
            bc.wanted_height = comp->hint_height;
        } else {
            if (hint) {
                refw = comp->hint_width;
                refh = comp->hint_height;
            } else if (pane->content) {
                refw = kContentReferenceWidth;
                refh = kContentReferenceHeight;
            } else {
                refw = st->width;
                refh = st->height;
                // A non-square output aspect widens the reference rather than narrowing it: 720
                // wide at 4:3 becomes 960, and 576 high at 3:4 becomes 768.
                if (st->par_num > st->par_den && st->par_den != 0)
                    refw = st->width * st->par_num / st->par_den;
                else if (st->par_num < st->par_den && st->par_num != 0)
                    refh = st->height * st->par_den / st->par_num;
            }
            // The wanted size is the pane's share of the reference, with each edge aligned
            // separately. A pane from x 1 to 2 of 2 across 1920 spans 960 to 1920 before
            // alignment, asking for 960.
            int a = st->align;
            int ww = compose_align_up((pane->x + pane->width) * refw / pane->xden, a) -
                     compose_align_up(pane->x * refw / pane->xden, a);
            int wh = compose_align_up((pane->y + pane->height) * refh / pane->yden, a) -
                     compose_align_up(pane->y * refh / pane->yden, a);
            bc.wanted_width = static_cast<uint16_t>(std::max(0, ww));
            bc.wanted_height = static_cast<uint16_t>(std::max(0, wh));
        }
    } else {
        // With usage applied, the far end's figures go through unchanged, and the pane's usage
        // value replaces the consumer count.
        bc.wanted_width = pane->usage_width;
        bc.wanted_height = pane->usage_height;
        bc.consumer_count_valid = 1;
        bc.consumer_count = pane->usage;
    }
    // The limit is the bitrate hint when given, or the default otherwise, lowered to the optimised
    // bandwidth when that is smaller.
    uint32_t limit = comp->bitrate_hint_given ? static_cast<uint32_t>(comp->bitrate_hint) : kDefaultBitrateLimit;
    if (comp->bandwidth_optimisation && comp->optimised_bandwidth < limit)
        limit = comp->optimised_bandwidth;
    bc.bitrate_limit = limit;
    bc.stable_bitrate = static_cast<uint32_t>(comp->stable_bitrate);
}

void update_location_hash(compose_pane *pane)
{
    // Nothing here resets runs_since_report or clears location_changed; this function only counts
    // up and sets the flag.
    uint32_t h = video_compose_location_hash(&pane->location);
    pane->runs_since_report++;
    if (h != pane->location_hash || pane->runs_since_report > kLocationRepeatRuns)
        pane->location_changed = 1;
    pane->location_hash = h;
}

// The content pane on the crop canvas: the crop rectangle (in source
// pixels) scaled to fill the canvas, its offset keeping the canvas covered.
void place_crop_pane(video_compose *comp, compose_pane *pane, const compose_run_state *st)
{
    int a = st->align;
    // Each side of the crop rectangle counts as at least 64 source pixels.
    float cw = std::max(64.0f, comp->crop.right - comp->crop.left);
    float ch = std::max(64.0f, comp->crop.bottom - comp->crop.top);
    int sw = compose_align_up(static_cast<int>(cw), a), sh = compose_align_up(static_cast<int>(ch), a);
    // A size within 4 of the canvas snaps to the canvas size, and is then held to 64..4096.
    if (sw >= comp->canvas_w - 4)
        sw = comp->canvas_w;
    if (sh >= comp->canvas_h - 4)
        sh = comp->canvas_h;
    sw = std::min(4096, std::max(64, compose_align_up(sw, a)));
    sh = std::min(4096, std::max(64, compose_align_up(sh, a)));
    int ox = compose_align_up(-static_cast<int>(static_cast<float>(sw) * (-comp->crop.left / cw)), a);
    int oy = compose_align_up(-static_cast<int>(static_cast<float>(sh) * (-comp->crop.top / ch)), a);
    // The offset never goes above 0, so the picture starts at or before the canvas's left and top
    // edges.
    ox = std::min(0, ox);
    oy = std::min(0, oy);
    // If the picture would end more than 8 short of the canvas, it is moved to end exactly 8
    // short. With canvas 1920, width 2560 and offset -800, the offset becomes -648; the +4 below
    // then leaves the picture ending at 1916.
    if (ox + sw < comp->canvas_w - 8)
        ox = comp->canvas_w - sw - 8;
    if (oy + sh < comp->canvas_h - 8)
        oy = comp->canvas_h - sh - 8;
    comp->crop_scaled_w = sw;
    comp->crop_scaled_h = sh;
    comp->crop_offset_x = ox + 4;
    comp->crop_offset_y = oy + 4;
    {
        std::lock_guard<std::mutex> guard(comp->lock);
        video_backchannel &bc = pane->backchannel;
        std::memset(&bc, 0, sizeof bc);
        bc.size_valid = 1;
        bc.consumer_count_valid = comp->consumer_count_valid;
        bc.consumer_count = comp->consumer_count;
        bc.consumer_flag = comp->consumer_flag;
        bc.wanted_width = static_cast<uint16_t>(sw);
        bc.wanted_height = static_cast<uint16_t>(sh);
    }
    // The window, visible and display rectangles are all the whole canvas; only the surface
    // rectangle carries the offset.
    pane->window = compose_rect{0, 0, comp->canvas_w, comp->canvas_h};
    pane->surface_rect = compose_rect{comp->crop_offset_x, comp->crop_offset_y, sw, sh};
    pane->visible = pane->window;
    pane->display = pane->window;
    pane->scaled_width = static_cast<float>(sw);
    pane->scaled_height = static_cast<float>(sh);
    video_compose_location &loc = pane->location;
    loc.input_index = pane->input_index;
    loc.compose_width = static_cast<int16_t>(comp->canvas_w);
    loc.compose_height = static_cast<int16_t>(comp->canvas_h);
    loc.window_x = loc.window_y = 0;
    loc.window_width = static_cast<int16_t>(comp->canvas_w);
    loc.window_height = static_cast<int16_t>(comp->canvas_h);
    loc.display_x = loc.display_y = 0;
    loc.display_width = loc.window_width;
    loc.display_height = loc.window_height;
    loc.surface_x = static_cast<int16_t>(comp->crop_offset_x);
    loc.surface_y = static_cast<int16_t>(comp->crop_offset_y);
    loc.surface_width = static_cast<int16_t>(sw);
    loc.surface_height = static_cast<int16_t>(sh);
    loc.source_width = static_cast<int16_t>(pane->surf->width);
    loc.source_height = static_cast<int16_t>(pane->surf->height);
    update_location_hash(pane);
    // A crop pane is marked rendered without the minimum-size check that normal panes get.
    pane->render = 1;
}

} // namespace

// Hashes the first nine 32-bit words of the location record in one rotate-and-XOR chain, so each
// of them feeds the result.
uint32_t video_compose_location_hash(const video_compose_location *loc)
{
    uint32_t w[9];
    std::memcpy(w, loc, sizeof w);
    uint32_t v = rotr7(w[0]) ^ w[1];
    for (int i = 2; i <= 7; i++)
        v = rotr7(v) ^ w[i];
    return rotr7(v) ^ w[8];
}

// Maps the pane's fractions onto a wr by hr frame. Outside hint-layout mode, or when d is set,
// each far edge is aligned on its own so neighbouring panes share edges. In hint-layout mode the
// aligned width is added to the aligned left edge, so equal panes get equal sizes wherever they
// sit. The result is clipped to the frame and, when mw and mh are both non-zero, capped at their
// aligned values.
compose_rect compose_pane_rect(const video_compose *comp, const compose_pane *p, int wr, int hr, int a, int mw,
                               int mh, bool d)
{
    int64_t W = wr, H = hr;
    int x0 = compose_align_up(static_cast<int>(W * p->x / p->xden), a);
    int y0 = compose_align_up(static_cast<int>(H * p->y / p->yden), a);
    int x1, y1;
    if (!comp->hint_layout_mode || d) {
        x1 = compose_align_up(static_cast<int>(W * (p->x + p->width) / p->xden), a);
        y1 = compose_align_up(static_cast<int>(H * (p->y + p->height) / p->yden), a);
    } else {
        x1 = x0 + compose_align_up(static_cast<int>(W * p->width / p->xden), a);
        y1 = y0 + compose_align_up(static_cast<int>(H * p->height / p->yden), a);
    }
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    compose_rect r{x0, y0, std::min(x1, wr) - x0, std::min(y1, hr) - y0};
    if (mw != 0 && mh != 0) {
        r.w = std::min(r.w, compose_align_up(mw, a));
        r.h = std::min(r.h, compose_align_up(mh, a));
    }
    // The border inset needs bit 0 of resolution_flags, consumer flag bit 0 not reported, and the
    // consumer in hint mode.
    bool honoured = (comp->resolution_flags & 1) && !(comp->consumer_flags_valid && (comp->consumer_flags & 1));
    if (p->border && honoured && comp->consumer_hint_mode) {
        // Each edge is pushed out by A, aligned, then pulled in by C: 1 and 2 pixels, or 3 and 6
        // when d is set. An edge that would leave the frame is held C inside it, so a left edge at
        // 0 ends up at C.
        int A = d ? 3 : 1, C = d ? 6 : 2;
        int ax = compose_align_up(r.x - A, a), ay = compose_align_up(r.y - A, a);
        int nx0 = ax < 0 ? C : ax + C, ny0 = ay < 0 ? C : ay + C;
        int nx1 = std::min(wr, compose_align_up(r.x + r.w + A, a)) - C;
        int ny1 = std::min(hr, compose_align_up(r.y + r.h + A, a)) - C;
        r = compose_rect{nx0, ny0, nx1 - nx0, ny1 - ny0};
    }
    return r;
}

void compose_pane_scale(const video_compose *comp, compose_pane *pane, const compose_run_state *st, compose_rect *r,
                        int out_w, int out_h, int a, uint16_t pn, uint16_t pd, bool d, int *isw, int *ish)
{
    (void)comp;
    const videosurface *s = pane->surf;
    // A missing sample aspect counts as square.
    uint32_t sn = s->metadata.sar_num, sd = s->metadata.sar_den;
    if (sn == 0 || sd == 0)
        sn = sd = 1;
    // The picture width is rescaled by the source aspect over the output aspect. A 720-wide source
    // at 16:15 on a 1:1 output gives qa 15 and qb 16, so pw = 720 × 16 / 15 = 768.
    uint64_t qa = static_cast<uint64_t>(pn) * sd, qb = static_cast<uint64_t>(pd) * sn;
    float pw = static_cast<float>(s->width), ph = static_cast<float>(s->height);
    if (qa != 0 && qb != 0) {
        uint32_t g = gcd(static_cast<uint32_t>(qa), static_cast<uint32_t>(qb));
        float q = static_cast<float>(qa / g), rr = static_cast<float>(qb / g);
        pw = static_cast<float>(s->width) * rr / q;
    }
    float tu = static_cast<float>(r->w) / pw, tv = static_cast<float>(r->h) / ph;
    float m = pane->mismatch;
    // mismatch blends filling the rectangle (0: the larger scale, cropping the picture) with
    // fitting inside it (1: the smaller scale, leaving bars). A 768x576 picture in 640x360 scales
    // by 0.833 to 640x480 at 0, and by 0.625 to 480x360 at 1.
    float scale = (1.0f - m) * std::max(tu, tv) + m * std::min(tu, tv);
    float sw = pw * scale, sh = ph * scale;
    // Each side is held at 16 or more; then both shrink by 3/4 together until neither exceeds
    // 4096.
    if (sw < kMinScaled)
        sw = kMinScaled;
    if (sh < kMinScaled)
        sh = kMinScaled;
    while (sw > kMaxScaled || sh > kMaxScaled) {
        sw *= 0.75f;
        sh *= 0.75f;
    }
    int w = compose_align_up(static_cast<int>(sw), a), h = compose_align_up(static_cast<int>(sh), a);
    // A side within 2 of the rectangle's side takes its exact size.
    if (std::abs(w - r->w) <= kSnap)
        w = r->w;
    if (std::abs(h - r->h) <= kSnap)
        h = r->h;
    if (!d) {
        // Spacing crop shrinks the window on both sides by an amount given against 1920 by 1080
        // and scaled to the output: 30 on a 1280-wide output is 20 before alignment. The picture
        // size is already fixed, so more of it is cropped. Horizontally twice the amount must be
        // strictly below the width; vertically it may equal the height.
        if (pane->spacing_crop_x != 0) {
            int c = compose_align_up(out_w * pane->spacing_crop_x / 1920, a);
            if (2 * c < r->w) {
                r->x += c;
                r->w -= 2 * c;
            }
        }
        if (pane->spacing_crop_y != 0) {
            int c = compose_align_up(out_h * pane->spacing_crop_y / 1080, a);
            if (2 * c <= r->h) {
                r->y += c;
                r->h -= 2 * c;
            }
        }
    } else {
        // In display-hint coordinates a picture is never shown larger than
        // what its producer (or the far end's use of it) gives.
        float lw = static_cast<float>(s->width), lh = static_cast<float>(s->height);
        // A fully fitting (mismatch above 0.99) non-content pane under far-end usage is also
        // limited to the usage size.
        if (usage_applies(pane) && !pane->content && m > 0.99f && pane->usage_width != 0 && pane->usage_height != 0) {
            lw = std::min(lw, static_cast<float>(pane->usage_width));
            lh = std::min(lh, static_cast<float>(pane->usage_height));
        }
        float rw = static_cast<float>(r->w), rh = static_cast<float>(r->h);
        float fw = static_cast<float>(w), fh = static_cast<float>(h);
        // When the picture exceeds the limit, the window and picture shrink by the same factor: a
        // 640-wide picture limited to 480 scales both by 0.75. The height check then uses the
        // already reduced height.
        if (lw < fw) {
            float f = lw / fw;
            rw *= f;
            rh *= f;
            fh *= f;
            fw = lw;
        }
        if (lh < fh) {
            float f = lh / fh;
            rw *= f;
            rh *= f;
            fw *= f;
            fh = lh;
        }
        int nw = compose_align_up(static_cast<int>(rw), a), nh = compose_align_up(static_cast<int>(rh), a);
        w = compose_align_up(static_cast<int>(fw), a);
        h = compose_align_up(static_cast<int>(fh), a);
        // A pane starting in the left half has its left edge moved right by the lost width,
        // keeping its right edge; a pane in the right half keeps its left edge.
        int lost_w = r->w - nw, lost_h = r->h - nh;
        if (pane->x * 2 < pane->xden)
            r->x += lost_w;
        if (pane->y * 2 < pane->yden)
            r->y += lost_h;
        r->w = nw;
        r->h = nh;
        sw = fw;
        sh = fh;
    }
    (void)st;
    // The float sizes are stored on the pane, and the aligned integer sizes are returned to the
    // caller.
    pane->scaled_width = sw;
    pane->scaled_height = sh;
    *isw = w;
    *ish = h;
}

void compose_place_pane(video_compose *comp, compose_pane *pane, compose_run_state *st)
{
    wq_media_assert(!pane->transparent, "!pane->transparent");
    // render is cleared first, so every early return leaves the pane undrawn this run.
    pane->render = 0;
    if (pane->xden < 1 || pane->yden < 1 || pane->width < 1 || pane->height < 1)
        return;
    int mw = 0, mh = 0;
    compose_rect hint_rect{};
    // With display-hint geometry, the pane's unaligned rectangle in hint coordinates caps the
    // output rectangle's size.
    if (st->hint_geometry) {
        hint_rect = compose_pane_rect(comp, pane, st->hint_w, st->hint_h, 1, 0, 0, true);
        mw = hint_rect.w;
        mh = hint_rect.h;
    }
    compose_rect r = compose_pane_rect(comp, pane, st->width, st->height, st->align, mw, mh, false);
    if (r.w <= 0 || r.h <= 0 || pane->surf == nullptr)
        return;
    videosurface_validate(pane->surf);
    // The crop pane goes onto its canvas after the same validity checks, skipping normal scaling.
    if (st->crop_mode && pane == st->crop_pane) {
        place_crop_pane(comp, pane, st);
        return;
    }
    int isw = 0, ish = 0;
    compose_pane_scale(comp, pane, st, &r, st->width, st->height, st->align, st->par_num, st->par_den,
                       st->hint_coordinates, &isw, &ish);
    // The backchannel is filled before the size check, so a producer whose picture is too small to
    // draw is still asked for a size.
    fill_backchannel(comp, pane, st, r);
    pane->window = r;
    // A picture this small keeps its window, but render stays 0 and the location record is not
    // rewritten.
    if (isw <= kMinRenderWidth || ish <= kMinRenderHeight)
        return;
    int a = st->align;
    // The picture is centred in the window; a picture larger than the window gets a negative
    // offset and reaches outside it.
    int sx = compose_align_up(compose_align_up((r.w - isw) / 2, a) + r.x, a);
    int sy = compose_align_up(compose_align_up((r.h - ish) / 2, a) + r.y, a);
    pane->surface_rect = compose_rect{sx, sy, isw, ish};
    video_compose_location &loc = pane->location;
    loc.input_index = pane->input_index;
    loc.compose_width = static_cast<int16_t>(st->width);
    loc.compose_height = static_cast<int16_t>(st->height);
    loc.window_x = static_cast<int16_t>(r.x);
    loc.window_y = static_cast<int16_t>(r.y);
    loc.window_width = static_cast<int16_t>(r.w);
    loc.window_height = static_cast<int16_t>(r.h);
    loc.surface_x = static_cast<int16_t>(sx);
    loc.surface_y = static_cast<int16_t>(sy);
    loc.surface_width = static_cast<int16_t>(isw);
    loc.surface_height = static_cast<int16_t>(ish);
    loc.source_width = static_cast<int16_t>(pane->surf->width);
    loc.source_height = static_cast<int16_t>(pane->surf->height);

    // The visible part is the overlap of window and picture; only a non-empty overlap grows the
    // extent.
    int vx0 = std::max(r.x, sx), vx1 = std::min(r.x + r.w, sx + isw);
    int vy0 = std::max(r.y, sy), vy1 = std::min(r.y + r.h, sy + ish);
    pane->visible = compose_rect{vx0, vy0, vx1 - vx0, vy1 - vy0};
    if (vx1 > vx0 && vy1 > vy0)
        grow(&comp->extent, pane->visible);

    if (!st->hint_geometry) {
        pane->display = r;
    } else {
        compose_rect dr = hint_rect;
        int dsw = 0, dsh = 0;
        compose_pane_scale(comp, pane, st, &dr, st->hint_w, st->hint_h, 1, 1, 1, false, &dsw, &dsh);
        // The scale just above overwrote the output-scale floats.
        int px = dr.w - dsw >= 2 ? dr.x + (dr.w - dsw) / 2 : dr.x;
        int py = dr.h - dsh > 0 ? dr.y + (dr.h - dsh) / 2 : dr.y;
        int x0 = std::max(dr.x, px), x1 = std::min(dr.x + dr.w, px + dsw);
        int y0 = std::max(dr.y, py), y1 = std::min(dr.y + dr.h, py + dsh);
        pane->display = compose_rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
        // Scaling again on a copy of the window restores the output-scale floats without changing
        // r or the window; the integer sizes it returns are not used afterwards.
        compose_rect again = r;
        compose_pane_scale(comp, pane, st, &again, st->width, st->height, st->align, st->par_num, st->par_den,
                           st->hint_coordinates, &isw, &ish);
    }
    loc.display_x = static_cast<int16_t>(pane->display.x);
    loc.display_y = static_cast<int16_t>(pane->display.y);
    loc.display_width = static_cast<int16_t>(pane->display.w);
    loc.display_height = static_cast<int16_t>(pane->display.h);
    update_location_hash(pane);
    pane->render = 1;
}

// A transparent pane has no picture, only a window. The window is taken against the current
// extent's size rather than the output size, and only the window is filled into the location
// record.
void compose_place_transparent_pane(video_compose *comp, compose_pane *pane, compose_run_state *st)
{
    wq_media_assert(pane->transparent, "pane->transparent");
    wq_media_assert(!pane->surf, "!pane->surf");
    pane->render = 0;
    if (pane->xden < 1 || pane->yden < 1 || pane->width < 1 || pane->height < 1)
        return;
    compose_rect r = compose_pane_rect(comp, pane, comp->extent.w, comp->extent.h, st->align, 0, 0, false);
    if (r.w <= 0 || r.h <= 0)
        return;
    pane->window = r;
    video_compose_location &loc = pane->location;
    // The record is zeroed, so the surface and display fields read 0 for a pane without a picture.
    std::memset(&loc, 0, sizeof loc);
    loc.input_index = pane->input_index;
    loc.compose_width = static_cast<int16_t>(comp->extent.w);
    loc.compose_height = static_cast<int16_t>(comp->extent.h);
    loc.window_x = static_cast<int16_t>(r.x);
    loc.window_y = static_cast<int16_t>(r.y);
    loc.window_width = static_cast<int16_t>(r.w);
    loc.window_height = static_cast<int16_t>(r.h);
    update_location_hash(pane);
    pane->render = 1;
}

// Settles the extent and the dx/dy offsets for non-significant panes, resetting both offsets first
// so a run without a row carries none.
void compose_finish_extent(video_compose *comp, compose_run_state *st)
{
    compose_rect &e = comp->extent;
    st->dx = 0;
    st->dy = 0;
    st->others_offsets = false;
    if (st->crop_mode) {
        // The canvas on top, the other panes' pictures in a row below it.
        int others = 0, min_left = 1 << 30, min_top = 1 << 30, max_right = 0, max_bottom = 0;
        for (compose_pane *p : comp->panes) {
            if (p == nullptr || p->transparent || !p->render || p == st->crop_pane)
                continue;
            others++;
            min_left = std::min(min_left, p->visible.x);
            min_top = std::min(min_top, p->visible.y);
            max_right = std::max(max_right, p->visible.x + p->visible.w);
            max_bottom = std::max(max_bottom, p->visible.y + p->visible.h);
        }
        int w = comp->canvas_w, h = comp->canvas_h;
        if (others > 0) {
            w = std::max(w, max_right - min_left);
            st->dx = -min_left;
            st->dy = -min_top + 2 + comp->canvas_h;
            st->others_offsets = true;
            st->others_min_top = min_top;
            h = (max_bottom - min_top) + 2 + comp->canvas_h;
        }
        e = compose_rect{0, 0, std::min(4096, w), std::min(4096, h)};
        return;
    }
    // With exactly one significant pane and some others, the others become a row aligned with the
    // extent's left edge, starting 2 below the significant picture. A significant picture ending
    // at 720 with others topping at 540 gives dy 182, and the extent grows by that.
    if (comp->hint_layout_mode && comp->consumer_version > 3) {
        compose_pane *sig = nullptr;
        int sig_count = 0, others = 0, min_left = 1 << 30, min_top = 1 << 30;
        for (compose_pane *p : comp->panes) {
            if (p == nullptr || p->transparent || !p->render)
                continue;
            if (p->significant) {
                sig = p;
                sig_count++;
            } else {
                others++;
                min_left = std::min(min_left, p->visible.x);
                min_top = std::min(min_top, p->visible.y);
            }
        }
        if (sig_count == 1 && others > 0) {
            st->dx = e.x - min_left;
            st->dy = sig->visible.y + sig->visible.h - min_top + 2;
            st->others_offsets = true;
            st->others_min_top = min_top;
            e.h += st->dy;
        }
    }
    // Unless auto crop is on both for this compose and globally, the extent becomes the whole
    // frame, but any offsets found above stay.
    if (!(comp->hints.auto_crop && video_compose_auto_crop_switch()))
        e = compose_rect{0, 0, st->width, st->height};
    // An extent that is too small, starts left of or above the frame, or reaches past it (the
    // height allowing for the added row) falls back to the full frame and drops the offsets.
    if (e.w < kMinExtentSide || e.h < kMinExtentSide || e.x < 0 || e.y < 0 || e.x + e.w > st->width ||
        e.y + e.h > st->height + st->dy) {
        e = compose_rect{0, 0, st->width, st->height};
        st->dx = 0;
        st->dy = 0;
        st->others_offsets = false;
    }
    // Finally, each side is held between 2 and 4096.
    e.w = std::min(4096, std::max(2, e.w));
    e.h = std::min(4096, std::max(2, e.h));
}
