// Performing a compose-queue frame: passthrough, the destination surface,
// the filter pass that moves and clips every operation to it and finds the
// last full-surface opaque copy, and the draw pass from there.
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/compose_queue/queue_internal.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Auto-crop uses the extent only when both of its sides reach this many pixels; otherwise
// make_destination falls back to a full-frame surface.
constexpr int kMinCroppedSide = 64; // smaller extents are not worth a surface of their own

// Cuts a rectangle to the box (0, 0, bw, bh); a negative x or y first shrinks the width or height
// by the overhang, then moves to 0, and a rectangle fully outside ends with zero width or height,
// which the filter pass then disables.
void clip_to(int *x, int *y, int *w, int *h, int bw, int bh)
{
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > bw)
        *w = bw - *x;
    if (*y + *h > bh)
        *h = bh - *y;
    if (*w < 0)
        *w = 0;
    if (*h < 0)
        *h = 0;
}

// Clips a copy that is already in output coordinates so that its destination lies in the bw x bh
// output and its source lies in src; each cut on a left or top edge moves source and destination
// together, so pixels stay paired. For example dst_x -10, src_x 0, width 50 becomes dst_x 0, src_x
// 10, width 40.
void clip_copy_to(compose_queue_op_surface_copy_t *op, const videosurface *src, int bw, int bh)
{
    int sx = op->src_x, sy = op->src_y, dx = op->dst_x, dy = op->dst_y, w = op->width, h = op->height;
    int cut = 0;
    if (dx < 0) {
        cut = -dx;
        dx += cut;
        sx += cut;
        w -= cut;
    }
    if (dy < 0) {
        cut = -dy;
        dy += cut;
        sy += cut;
        h -= cut;
    }
    if (sx < 0) {
        cut = -sx;
        dx += cut;
        sx += cut;
        w -= cut;
    }
    if (sy < 0) {
        cut = -sy;
        dy += cut;
        sy += cut;
        h -= cut;
    }
    if (dx + w > bw)
        w = bw - dx;
    if (dy + h > bh)
        h = bh - dy;
    if (sx + w > src->width)
        w = src->width - sx;
    if (sy + h > src->height)
        h = src->height - sy;
    if (w < 0)
        w = 0;
    if (h < 0)
        h = 0;
    op->src_x = static_cast<int16_t>(sx);
    op->src_y = static_cast<int16_t>(sy);
    op->dst_x = static_cast<int16_t>(dx);
    op->dst_y = static_cast<int16_t>(dy);
    op->width = static_cast<int16_t>(w);
    op->height = static_cast<int16_t>(h);
}

// Body length for a code byte with the disabled bit masked off: 12 for a solid and 16 for anything
// else, the same step compose_queue_operation_count uses.
int body_size(uint8_t code)
{
    return (code & COMPOSE_QUEUE_OP_CODE_MASK) == COMPOSE_QUEUE_OP_SOLID
               ? static_cast<int>(sizeof(compose_queue_op_solid_t))
               : static_cast<int>(sizeof(compose_queue_op_surface_copy_t));
}

// Makes the surface for a frame begun without a destination and reports its origin in frame
// coordinates through ox and oy.
videosurface *make_destination(compose_queue *q, int *ox, int *oy)
{
    wq_debugout("cq create dst surface");
    int align = videosurface_format_alignment(q->fmt);
    const cq_rect &e = q->extent;
    videosurface *out = nullptr;
    if ((q->flags & COMPOSE_QUEUE_FLAG_AUTO_CROP) && e.width >= kMinCroppedSide && e.height >= kMinCroppedSide) {
        // The surface must hold the format's alignment: an odd extent grows
        // outwards to it (still inside the frame).
        int x0 = e.x / align * align, y0 = e.y / align * align;
        // x0 and y0 round down and x1 and y1 round up, then right and bottom are held to the
        // frame. With alignment 2 and an extent of 100x70 at 3,5 the surface is 102x72 at 2,4.
        int x1 = (e.x + e.width + align - 1) / align * align, y1 = (e.y + e.height + align - 1) / align * align;
        if (x1 > q->width)
            x1 = q->width;
        if (y1 > q->height)
            y1 = q->height;
        out = videosurface_create(q->fmt, x1 - x0, y1 - y0, false);
        *ox = x0;
        *oy = y0;
    }
    // Both a failed cropped create and a frame without auto-crop end here, with a full-frame
    // surface at origin 0,0.
    if (out == nullptr) {
        out = videosurface_create(q->fmt, q->width, q->height, false);
        *ox = 0;
        *oy = 0;
    }
    wq_media_assert(out != nullptr, "out");
    return out;
}

} // namespace

// Runs the passthrough branch, or else the filter pass and then the draw pass; both paths end in
// compose_queue_reset, so the queue is left with no operations, sources or candidate, and the
// caller owns the returned surface.
videosurface *compose_queue_flush(compose_queue *q, int *out_x, int *out_y)
{
    wq_debugout("cq flush");
    int ox = 0, oy = 0;
    if ((q->flags & COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH) && q->passthrough_parent != nullptr) {
        wq_debugout("cq passthrough");
        wq_media_assert(q->dst == nullptr, "!(videosurface_t*)q->dst.videosurface");
        // The result is derived from the candidate input; the reset below then releases the
        // queue's own reference to that input.
        videosurface *result = videosurface_derived_copy(q->passthrough_parent);
        // The input's own pane description does not describe this frame.
        layout_info_destroy(result->layout);
        result->layout = nullptr;
        if (out_x != nullptr)
            *out_x = q->passthrough_x;
        if (out_y != nullptr)
            *out_y = q->passthrough_y;
        compose_queue_reset(q);
        return result;
    }
    // A frame that could have passed an input through but ended without a
    // candidate (a later operation dropped it) says so.
    if (q->flags & COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH)
        q->reasons |= COMPOSE_QUEUE_REASON_NO_PARENT;
    // A destination given at begin moves to the caller here; clearing the field keeps the reset
    // and the next frame from touching it.
    videosurface *out = q->dst;
    q->dst = nullptr;
    if (out == nullptr)
        out = make_destination(q, &ox, &oy);

    // Filter pass: moves each operation from frame to output coordinates by subtracting the crop
    // origin, clips it to the output, disables any that end empty and keeps the offset of the last
    // opaque copy that covers the whole output.
    q->flush_start = 0;
    for (int off = 0; off < q->buf_used;) {
        wq_debugout("cq filter op", static_cast<uint32_t>(off));
        uint8_t code = q->buf[off];
        uint8_t *body = q->buf + cq_body_offset(off);
        switch (code & COMPOSE_QUEUE_OP_CODE_MASK) {
        case COMPOSE_QUEUE_OP_SOLID: {
            compose_queue_op_solid_t op;
            std::memcpy(&op, body, sizeof op);
            int x = op.x - ox, y = op.y - oy, w = op.width, h = op.height;
            clip_to(&x, &y, &w, &h, out->width, out->height);
            op = compose_queue_op_solid_t{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                                          static_cast<int16_t>(h), op.colour};
            std::memcpy(body, &op, sizeof op);
            // A disabled operation keeps its place in the buffer so the offsets stay walkable;
            // only the draw pass skips it.
            if (w <= 0 || h <= 0)
                q->buf[off] |= COMPOSE_QUEUE_OP_DISABLED;
            break;
        }
        case COMPOSE_QUEUE_OP_COPY: {
            compose_queue_op_surface_copy_t op;
            std::memcpy(&op, body, sizeof op);
            wq_media_assert(op.src_index >= 0 && op.src_index < q->num_src, "op->src_index>=0&&op->src_index<q->num_src");
            videosurface *src = q->src[op.src_index];
            op.dst_x = static_cast<int16_t>(op.dst_x - ox);
            op.dst_y = static_cast<int16_t>(op.dst_y - oy);
            clip_copy_to(&op, src, out->width, out->height);
            std::memcpy(body, &op, sizeof op);
            if (op.width <= 0 || op.height <= 0) {
                q->buf[off] |= COMPOSE_QUEUE_OP_DISABLED;
            } else if (op.alpha == 255 && !videosurface_has_alpha(src) && op.dst_x == 0 && op.dst_y == 0 &&
                       op.width == out->width && op.height == out->height) {
                // A later match overwrites an earlier one, so flush_start ends at the last copy
                // that hides everything recorded before it.
                q->flush_start = off;
            }
            break;
        }
        default:
            wq_debugout("unknown compose_queue op", code);
            // An unknown code gives no body length to step by, so the scan stops here.
            off = q->buf_used;
            continue;
        }
        off = cq_body_offset(off) + body_size(code);
    }

    // Draw pass: starts at flush_start and draws the enabled operations in recorded order, so
    // later ones land on top of earlier ones.
    for (int off = q->flush_start; off < q->buf_used;) {
        wq_debugout("cq flush op", static_cast<uint32_t>(off));
        uint8_t code = q->buf[off];
        const uint8_t *body = q->buf + cq_body_offset(off);
        bool enabled = !(code & COMPOSE_QUEUE_OP_DISABLED);
        uint8_t kind = code & COMPOSE_QUEUE_OP_CODE_MASK;
        if (kind == COMPOSE_QUEUE_OP_SOLID) {
            compose_queue_op_solid_t op;
            std::memcpy(&op, body, sizeof op);
            if (enabled)
                videosurface_set_packed(out, videoutils_pack(op.x, op.y), videoutils_pack(op.width, op.height),
                                        op.colour);
        } else if (kind == COMPOSE_QUEUE_OP_COPY) {
            compose_queue_op_surface_copy_t op;
            std::memcpy(&op, body, sizeof op);
            if (enabled) {
                wq_media_assert(op.src_index >= 0 && op.src_index < q->num_src,
                                "op->src_index>=0&&op->src_index<q->num_src");
                videoutils_rect r{op.src_x, op.src_y, op.width, op.height};
                // An opaque copy uses the plain clipped copy; any lower alpha blends the source
                // over what is already drawn at that constant alpha.
                if (op.alpha == 255)
                    videosurface_clipped_copy(out, videoutils_pack(op.dst_x, op.dst_y), q->src[op.src_index], &r,
                                              nullptr);
                else
                    videosurface_clipped_copy_constant_alpha(out, videoutils_pack(op.dst_x, op.dst_y),
                                                             q->src[op.src_index], &r, nullptr, op.alpha);
            }
        } else {
            // An unknown code stops drawing for the same reason it stopped the filter pass.
            break;
        }
        off = cq_body_offset(off) + body_size(code);
    }
    wq_debugout("cq flush cleanup");
    compose_queue_reset(q);
    wq_debugout("cq flush done");
    if (out_x != nullptr)
        *out_x = ox;
    if (out_y != nullptr)
        *out_y = oy;
    return out;
}
