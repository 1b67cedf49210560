// The pane layout carried by every composed surface: where each pane's
// picture sits, what it shows and how it was scaled from its source.
#include <algorithm>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/compose/run_internal.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Builds the layout_info record attached to a composed surface: one entry per pane that has a
// picture and is not transparent, with its visible rectangle in the extent's frame, its flags, and
// optionally its logical rectangle and how its source was scaled and cropped.
// compose_build_layout_info reads the extent and the dx/dy row offsets held after placement and
// compose_finish_extent. It shifts each counted pane's rectangles and location record by the
// extent origin, then zeroes that origin. Every 32nd build may also dump the pane table once if
// two panes share a uid.
constexpr uint8_t kLayoutHintHonoured = 0x01;
constexpr uint8_t kLayoutServerEncoder = 0x02;
constexpr uint8_t kLayoutConsumerFlags = 0x10;
constexpr uint8_t kLayoutClientEncoder = 0x40;
constexpr uint32_t kPaneBorder = 0x04;
constexpr uint32_t kPaneLoudest = 0x08;
constexpr uint32_t kPaneFocus = 0x20;
constexpr uint32_t kPaneHighlight = 0x400;
// Duplicate checking runs only when layouts_built is a multiple of this; the count is raised
// before the check, so the first check falls on the 32nd build.
constexpr int kDuplicateCheckEvery = 32;

// Negatives clamp to zero before narrowing; values above 65535 still wrap in the cast.
uint16_t u16(int v) { return static_cast<uint16_t>(std::max(0, v)); }

void check_duplicate_uids(video_compose *comp, const layout_info *li)
{
    // Once a duplicate has been reported, nothing more is checked or dumped for this compose.
    if (comp->duplicate_uid_reported || comp->layouts_built % kDuplicateCheckEvery != 0)
        return;
    bool duplicate = false;
    // Two panes are compared only when both carry a uid, and the outer loop stops at the first
    // match.
    for (int i = 0; i < li->num_panes && !duplicate; i++)
        for (int j = i + 1; j < li->num_panes; j++)
            if ((li->panes[i].flags & LAYOUT_PANE_FLAG_UID) && (li->panes[j].flags & LAYOUT_PANE_FLAG_UID) &&
                li->panes[i].uid == li->panes[j].uid)
                duplicate = true;
    if (!duplicate)
        return;
    // Two panes claiming one uid confuse the far end's pane cutting; the
    // dump helps finding which controller message did it.
    comp->duplicate_uid_reported = 1;
    wq_debugout("comp", comp->hint_width, comp->hint_height);
    for (int s = 0; s < VIDEO_COMPOSE_MAX_PANES; s++) {
        const compose_pane *p = comp->panes[s];
        if (p == nullptr)
            continue;
        // Each pane's 16-bit placement fields are packed two to a word, the first in the low half.
        wq_debugout("pane 1", static_cast<uint32_t>(s),
                    static_cast<uint32_t>(static_cast<uint16_t>(p->x)) | (static_cast<uint32_t>(p->y) << 16),
                    static_cast<uint32_t>(static_cast<uint16_t>(p->width)) | (static_cast<uint32_t>(p->height) << 16),
                    static_cast<uint32_t>(static_cast<uint16_t>(p->xden)) | (static_cast<uint32_t>(p->yden) << 16));
        wq_debugout("pane 2",
                    static_cast<uint32_t>(p->significant) | (p->content << 1) | (p->has_uid << 2) | (p->border << 3),
                    p->uid);
    }
}

} // namespace

layout_info *compose_build_layout_info(video_compose *comp, compose_run_state *st)
{
    // This count must use the same filter as the filling loop below; the asserts there check that
    // both agree.
    int n = 0;
    for (compose_pane *p : comp->panes)
        if (p != nullptr && p->surf != nullptr && !p->transparent)
            n++;
    layout_info *li = layout_info_create(n);
    wq_media_assert(li != nullptr, "li");
    li->num_panes = static_cast<uint8_t>(n);
    li->size_hint_w = static_cast<uint16_t>(comp->hint_width);
    li->size_hint_h = static_cast<uint16_t>(comp->hint_height);
    li->preferred_tx_version = static_cast<uint8_t>(comp->consumer_version);
    // The hint-honoured flag needs both the consumer's hint mode and this run's decision to honour
    // the hint.
    if (comp->consumer_hint_mode && st->hint_honoured)
        li->flags |= kLayoutHintHonoured;
    if (comp->hints.server_encoder)
        li->flags |= kLayoutServerEncoder;
    if (comp->hints.client_encoder)
        li->flags |= kLayoutClientEncoder;
    if (comp->consumer_flags_valid && comp->consumer_version > 3)
        li->flags |= kLayoutConsumerFlags;

    const compose_rect e = comp->extent;
    bool logical = false;
    int lw = 0, lh = 0;
    // The logical size comes from the first case that applies: the display hint, then the crop
    // canvas (the whole extent), then an offset row of other panes. In that last case the height
    // leaves out dy, so an extent 902 high with dy 182 gives a logical height of 720.
    if (st->hint_geometry) {
        logical = true;
        lw = st->hint_w;
        lh = st->hint_h;
    } else if (st->crop_mode) {
        logical = true;
        lw = e.w;
        lh = e.h;
    } else if (st->dx != 0 || st->dy != 0) {
        logical = true;
        lw = e.w;
        lh = e.h - st->dy;
    }
    if (logical) {
        li->flags |= LAYOUT_FLAG_HAS_LOGICAL_INFO;
        li->lgl_w = u16(lw);
        li->lgl_h = u16(lh);
        // The dock runs from num/den of the logical height down to its bottom, with its top capped
        // at that height: lh 720 and a ratio of 3/4 give 540 to 720. A zero denominator skips the
        // dock instead of dividing.
        if (comp->dock_on && comp->dock_y_den != 0) {
            li->flags |= LAYOUT_FLAG_HAS_DOCK;
            li->dock_max_y = u16(lh);
            int64_t min_y = static_cast<int64_t>(lh) * comp->dock_y_num / comp->dock_y_den;
            li->dock_min_y = u16(static_cast<int>(std::min<int64_t>(min_y, lh)));
        }
    }

    int li_pane = 0;
    for (compose_pane *p : comp->panes) {
        if (p == nullptr || p->surf == nullptr || p->transparent)
            continue;
        wq_media_assert(li_pane < n, "li_pane<surf_count");
        // From here on the pane's rectangles are in the cropped frame.
        p->window.x -= e.x;
        p->window.y -= e.y;
        p->surface_rect.x -= e.x;
        p->surface_rect.y -= e.y;
        p->visible.x -= e.x;
        p->visible.y -= e.y;
        p->location.window_x = static_cast<int16_t>(p->location.window_x - e.x);
        p->location.window_y = static_cast<int16_t>(p->location.window_y - e.y);
        p->location.surface_x = static_cast<int16_t>(p->location.surface_x - e.x);
        p->location.surface_y = static_cast<int16_t>(p->location.surface_y - e.y);
        p->location.compose_width = static_cast<int16_t>(e.w);
        p->location.compose_height = static_cast<int16_t>(e.h);
        // Entries are filled in pane-slot order, skipping exactly the panes the count skipped.
        layout_pane &lp = li->panes[li_pane++];
        compose_rect v = p->visible;
        // A pane that was not placed this run still gets an entry, but with an empty rectangle.
        if (!p->render)
            v = compose_rect{0, 0, 0, 0};
        // Non-significant panes take the run's row offset, matching where compose_finish_extent
        // moved them.
        if (!p->significant) {
            v.x += st->dx;
            v.y += st->dy;
        }
        // Clipping at zero shortens the rectangle by what was cut: x -6 with width 100 becomes x 0
        // with width 94.
        int vx = std::max(0, v.x), vy = std::max(0, v.y);
        lp.x = u16(vx);
        lp.y = u16(vy);
        lp.w = u16(v.w - (vx - v.x));
        lp.h = u16(v.h - (vy - v.y));
        uint32_t f = 0;
        if (p->significant)
            f |= LAYOUT_PANE_FLAG_MAIN;
        if (p->has_uid) {
            f |= LAYOUT_PANE_FLAG_UID;
            lp.uid = p->uid;
        }
        if (p->border)
            f |= kPaneBorder;
        if (p->loudest_speaker)
            f |= kPaneLoudest;
        if (p->content)
            f |= LAYOUT_PANE_FLAG_FULL_SOURCE;
        if (p->focus)
            f |= kPaneFocus;
        if (p->highlight_border)
            f |= kPaneHighlight;
        // These are the same conditions as for the logical size above, and the logical rectangle
        // is the pane's display rectangle.
        if (st->hint_geometry || st->dx != 0 || st->dy != 0 || st->crop_mode) {
            f |= LAYOUT_PANE_FLAG_LOGICAL;
            lp.lgl_x = u16(p->display.x);
            lp.lgl_y = u16(p->display.y);
            lp.lgl_w = u16(p->display.w);
            lp.lgl_h = u16(p->display.h);
        }
        if (p->content || st->freeform_content) {
            f |= LAYOUT_PANE_FLAG_SOURCE_INFO;
            lp.orig_w = p->surf->metadata.source_width;
            lp.orig_h = p->surf->metadata.source_height;
            lp.scale_w = u16(p->surface_rect.w);
            lp.scale_h = u16(p->surface_rect.h);
            // The crop offsets are how far the scaled picture starts left of and above the window.
            // A picture starting right of or below its window gives a negative value, which u16
            // turns into 0.
            lp.crop_l = u16(p->window.x - p->surface_rect.x);
            lp.crop_t = u16(p->window.y - p->surface_rect.y);
            // For the crop pane, the canvas figures replace the placement ones. The offsets are
            // negated because crop_offset holds where the picture starts on the canvas.
            if (st->crop_mode && p == st->crop_pane) {
                lp.scale_w = u16(comp->crop_scaled_w);
                lp.scale_h = u16(comp->crop_scaled_h);
                lp.crop_l = u16(-comp->crop_offset_x);
                lp.crop_t = u16(-comp->crop_offset_y);
            }
        }
        lp.flags = f;
    }
    wq_media_assert(li_pane == n, "li_pane==surf_count");
    // With the origin zeroed, a repeat call in this run subtracts nothing further from the pane
    // rectangles.
    comp->extent.x = 0;
    comp->extent.y = 0;
    comp->layouts_built++;
    check_duplicate_uids(comp, li);
    return li;
}
