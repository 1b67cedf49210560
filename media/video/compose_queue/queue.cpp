/*
 * Records the operations of one frame into the byte buffer described in queue_internal.h, clipping
 * each as it arrives, and keeps what the flush needs: the drawn extent, the referenced source
 * surfaces, the passthrough candidate and the reasons a passthrough was refused. begin_frame sets
 * size, format, flags, clip and an empty extent; solid and copy append operations; end_frame hands
 * the queue to compose_queue_flush, which performs it and resets it. Every public entry first
 * checks the record's marker. Source references sit in a deduplicated table and are released by
 * compose_queue_reset, which also drops the candidate.
 */
#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/compose_queue/queue_internal.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Cuts (x, y, w, h) to the box, moving a cut left or top edge inwards.
void clip_rect(int *x, int *y, int *w, int *h, int bx, int by, int bw, int bh)
{
    if (*x < bx) {
        *w -= bx - *x;
        *x = bx;
    }
    if (*y < by) {
        *h -= by - *y;
        *y = by;
    }
    // Right and bottom are cut after left and top so they use the moved edge; an empty or disjoint
    // rectangle ends at zero width or height.
    if (*x + *w > bx + bw)
        *w = bx + bw - *x;
    if (*y + *h > by + bh)
        *h = by + bh - *y;
    if (*w < 0)
        *w = 0;
    if (*h < 0)
        *h = 0;
}

// Cuts a copy so that its destination stays in the box; a cut on the
// destination side moves the source side by the same amount.
void clip_copy(int *sx, int *sy, int *dx, int *dy, int *w, int *h, int bx, int by, int bw, int bh, bool on_source)
{
    // on_source picks which side is tested against the box, the source for the source-surface pass
    // and the destination for the frame and clip passes, while every cut moves both sides.
    // Example: sx -5, dx 20, w 50 against a source box gives sx 0, dx 25, w 45.
    int *px = on_source ? sx : dx;
    int *py = on_source ? sy : dy;
    if (*px < bx) {
        int c = bx - *px;
        *sx += c;
        *dx += c;
        *w -= c;
    }
    if (*py < by) {
        int c = by - *py;
        *sy += c;
        *dy += c;
        *h -= c;
    }
    if (*px + *w > bx + bw)
        *w = bx + bw - *px;
    if (*py + *h > by + bh)
        *h = by + bh - *py;
    if (*w < 0)
        *w = 0;
    if (*h < 0)
        *h = 0;
}

// Unions the rectangle into q->extent. begin_frame sets the extent at x=width, y=height with
// negative sizes, so right and bottom start at 0 and the first grow yields exactly the rectangle:
// in a 640x480 frame, growing by 100x50 at 10,20 gives 100x50 at 10,20.
void grow_extent(compose_queue *q, int x, int y, int w, int h)
{
    int right = q->extent.x + q->extent.width;
    int bottom = q->extent.y + q->extent.height;
    int nx = x < q->extent.x ? x : q->extent.x;
    int ny = y < q->extent.y ? y : q->extent.y;
    int nr = x + w > right ? x + w : right;
    int nb = y + h > bottom ? y + h : bottom;
    q->extent.x = static_cast<int16_t>(nx);
    q->extent.y = static_cast<int16_t>(ny);
    q->extent.width = static_cast<int16_t>(nr - nx);
    q->extent.height = static_cast<int16_t>(nb - ny);
}

// Releases the candidate's reference; each recorded operation calls this, so only the last
// recorded copy can remain a candidate.
void drop_parent(compose_queue *q)
{
    if (q->passthrough_parent != nullptr)
        videosurface_destroy(q->passthrough_parent);
    q->passthrough_parent = nullptr;
}

// Room for an operation of body_size bytes; returns the code byte's offset.
int reserve(compose_queue *q, int body_size)
{
    // The code byte goes at the current used offset and the body at the next multiple of 8 above
    // it. With 250 bytes used, a copy puts its code at 250 and its body at 256, ending at 272;
    // with 256 bytes allocated the buffer grows in 256-byte steps to 512.
    int code = q->buf_used;
    int end = cq_body_offset(code) + body_size;
    if (end > q->buf_size) {
        int new_buf_size = q->buf_size;
        while (new_buf_size < end)
            new_buf_size += COMPOSE_QUEUE_BUF_STEP;
        wq_media_assert(new_buf_size <= (int)(1024 * 1024 * sizeof(compose_queue_op_surface_copy_t)),
                        "new_buf_size<=(int)(1024*1024*sizeof(compose_queue_op_surface_copy_t))");
        uint8_t *nb = static_cast<uint8_t *>(wq_calloc(static_cast<size_t>(new_buf_size), "compose queue"));
        wq_media_assert(nb != nullptr, "compose queue");
        if (q->buf != nullptr) {
            std::memcpy(nb, q->buf, static_cast<size_t>(q->buf_used));
            wq_free(q->buf);
        }
        q->buf = nb;
        q->buf_size = new_buf_size;
    }
    q->buf_used = end;
    wq_media_assert(q->buf_used <= q->buf_size, "q->buf_used<=q->buf_size");
    return code;
}

// Returns the table index of s, adding it with a new reference when absent, so a surface copied
// several times in one frame holds one entry and one reference. The table grows by 16 entries at a
// time, and indices stay valid until compose_queue_reset empties it.
int add_source(compose_queue *q, videosurface *s)
{
    wq_debugout("cq copy add surf");
    for (int i = 0; i < q->num_src; i++)
        if (q->src[i] == s)
            return i;
    wq_debugout("cq new src");
    if (q->num_src >= q->max_src) {
        wq_debugout("cq new max src");
        int new_max_src = q->max_src + COMPOSE_QUEUE_SRC_STEP;
        wq_media_assert(new_max_src <= 1024 * 1024, "new_max_src<=1024*1024");
        videosurface **new_src = static_cast<videosurface **>(
            wq_calloc(sizeof(videosurface *) * static_cast<size_t>(new_max_src), "compose queue surface"));
        wq_media_assert(new_src != nullptr, "new_src");
        if (q->src != nullptr) {
            std::memcpy(new_src, q->src, sizeof(videosurface *) * static_cast<size_t>(q->num_src));
            wq_free(q->src);
        }
        q->src = new_src;
        q->max_src = new_max_src;
    }
    wq_media_assert(q->num_src < q->max_src, "q->num_src<q->max_src");
    q->src[q->num_src] = videosurface_reference(s);
    return q->num_src++;
}

} // namespace

// Each public function starts here; it asserts on a null queue or on any marker other than the
// alive one, which destroy replaces before freeing.
void compose_queue_check(const compose_queue *q)
{
    wq_media_assert(q != nullptr, "q");
    wq_media_assert(q->marker == COMPOSE_QUEUE_MARKER_ALIVE, "bad compose queue marker %x", q->marker);
}

compose_queue *compose_queue_create()
{
    wq_debugout("cq create");
    // The record starts zeroed: no buffers, no sources, no frame started and no flags; reserve and
    // add_source allocate on first need.
    compose_queue *q = static_cast<compose_queue *>(wq_calloc(sizeof(compose_queue), "compose queue"));
    wq_media_assert(q != nullptr, "q");
    q->marker = COMPOSE_QUEUE_MARKER_ALIVE;
    wq_debugout("cq create ok");
    return q;
}

void compose_queue_destroy(compose_queue *q)
{
    compose_queue_check(q);
    wq_media_assert(!q->started_frame, "!q->started_frame");
    wq_debugout("cq destroy");
    compose_queue_reset(q);
    wq_free(q->buf);
    wq_free(q->src);
    q->buf = nullptr;
    q->src = nullptr;
    wq_media_assert(0 == q->num_src, "0==q->num_src");
    wq_media_assert(0 == q->passthrough_parent, "0==q->passthrough_parent");
    q->marker = COMPOSE_QUEUE_MARKER_DEAD;
    wq_free(q);
}

void compose_queue_begin_frame(compose_queue *q, videosurface *dst, uint32_t fmt, int width, int height,
                               uint32_t flags)
{
    compose_queue_check(q);
    wq_debugout("cq frame 1");
    wq_media_assert(!q->started_frame, "!q->started_frame");
    // With a destination, its own size and format replace the arguments, which must be zero, and
    // passthrough and auto-crop are refused, since both act only on a surface made at the end.
    if (dst != nullptr) {
        wq_media_assert(!(flags & COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH), "!(flags&COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH)");
        wq_media_assert(!(flags & COMPOSE_QUEUE_FLAG_AUTO_CROP), "!(flags&COMPOSE_QUEUE_FLAG_AUTO_CROP)");
        wq_media_assert(width == 0, "width==0");
        wq_media_assert(height == 0, "height==0");
        q->dst = videosurface_reference(dst);
        width = dst->width;
        height = dst->height;
        fmt = dst->fmt;
    } else {
        wq_media_assert(videosurface_validate_dimensions(fmt, width, height),
                        "videosurface_validate_dimensions(fmt, width, height)");
    }
    q->fmt = fmt;
    q->width = width;
    q->height = height;
    // Reasons are cleared here rather than at the end, so compose_queue_passthrough_reasons still
    // reports the last frame after end_frame.
    drop_parent(q);
    q->reasons = 0;
    q->flags = flags;
    q->flush_start = 0;
    // Must follow the setting of width and height, since the default clip is the whole frame.
    compose_queue_reset_clip(q);
    // An empty extent placed at the far corner with negative size, so the first grow_extent
    // replaces it outright.
    q->extent = cq_rect{static_cast<int16_t>(width), static_cast<int16_t>(height), static_cast<int16_t>(-width),
                        static_cast<int16_t>(-height)};
    q->started_frame = 1;
    wq_debugout("cq frame 2");
}

void compose_queue_begin_frame_on_surface(compose_queue *q, videosurface *dst)
{
    compose_queue_begin_frame(q, dst, 0, 0, 0, 0);
}

void compose_queue_begin_frame_new(compose_queue *q, uint32_t fmt, int width, int height, uint32_t flags)
{
    compose_queue_begin_frame(q, nullptr, fmt, width, height, flags);
}

void compose_queue_set_clip(compose_queue *q, int x, int y, int width, int height)
{
    compose_queue_check(q);
    wq_debugout("cq set clip 1");
    // Stored as given, narrowed to int16; solid and copy clip to the frame before clipping to this
    // rectangle, so any part of it outside the frame has no effect.
    q->clip = cq_rect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
                      static_cast<int16_t>(height)};
    wq_debugout("cq set clip 2");
}

void compose_queue_reset_clip(compose_queue *q)
{
    compose_queue_check(q);
    wq_debugout("cq reset clip");
    q->clip = cq_rect{0, 0, static_cast<int16_t>(q->width), static_cast<int16_t>(q->height)};
}

void compose_queue_solid(compose_queue *q, int x, int y, int width, int height, uint32_t colour, bool no_extent)
{
    compose_queue_check(q);
    wq_debugout("cq solid 1");
    // Frame first, then the clip; an operation cut to nothing records nothing and leaves the
    // extent and the candidate untouched.
    clip_rect(&x, &y, &width, &height, 0, 0, q->width, q->height);
    clip_rect(&x, &y, &width, &height, q->clip.x, q->clip.y, q->clip.width, q->clip.height);
    if (width <= 0 || height <= 0)
        return;
    // A no_extent fill is still drawn but does not widen the auto-crop area.
    if (!no_extent)
        grow_extent(q, x, y, width, height);
    int code = reserve(q, static_cast<int>(sizeof(compose_queue_op_solid_t)));
    q->buf[code] = COMPOSE_QUEUE_OP_SOLID;
    compose_queue_op_solid_t op{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
                                static_cast<int16_t>(height), colour};
    std::memcpy(q->buf + cq_body_offset(code), &op, sizeof op);
    // Any fill means the frame is no longer one untouched input.
    drop_parent(q);
    wq_debugout("cq solid 2");
}

void compose_queue_copy(compose_queue *q, int sx, int sy, int dx, int dy, int w, int h, videosurface *src,
                        uint8_t alpha, bool no_extent)
{
    compose_queue_check(q);
    wq_media_assert(src != nullptr, "src");
    wq_debugout("cq copy 1");
    // Source bounds first, then the frame, then the clip; each pass keeps source and destination
    // paired.
    clip_copy(&sx, &sy, &dx, &dy, &w, &h, 0, 0, src->width, src->height, true);
    clip_copy(&sx, &sy, &dx, &dy, &w, &h, 0, 0, q->width, q->height, false);
    clip_copy(&sx, &sy, &dx, &dy, &w, &h, q->clip.x, q->clip.y, q->clip.width, q->clip.height, false);
    if (w <= 0 || h <= 0)
        return;
    if (!no_extent)
        grow_extent(q, dx, dy, w, h);
    bool src_alpha = videosurface_has_alpha(src);
    // An opaque copy of a source without alpha that covers the whole frame hides everything
    // recorded so far; the reset drops those operations and their source references before this
    // copy is appended, so it becomes the first operation. The extent stays as grown.
    if (alpha == 255 && !src_alpha && dx == 0 && dy == 0 && w == q->width && h == q->height) {
        // Everything recorded so far is hidden under this copy.
        compose_queue_reset(q);
    }
    wq_debugout("cq copy 2");
    int code = reserve(q, static_cast<int>(sizeof(compose_queue_op_surface_copy_t)));
    q->buf[code] = COMPOSE_QUEUE_OP_COPY;
    // Called after any reset above, so the index refers to the table as it now stands.
    int index = add_source(q, src);
    compose_queue_op_surface_copy_t op{static_cast<int16_t>(sx), static_cast<int16_t>(sy), static_cast<int16_t>(w),
                                       static_cast<int16_t>(h),  static_cast<int16_t>(dx), static_cast<int16_t>(dy),
                                       static_cast<int16_t>(index), alpha, 0};
    std::memcpy(q->buf + cq_body_offset(code), &op, sizeof op);
    drop_parent(q);

    // A copy that crops, blends or carries an alpha plane can never be handed out as its source,
    // so it only adds reasons.
    if (sx != 0 || sy != 0 || w != src->width || h != src->height || alpha != 255 || src_alpha) {
        q->reasons |= COMPOSE_QUEUE_REASON_SOURCE | COMPOSE_QUEUE_REASON_NO_PARENT;
        if (src_alpha)
            q->reasons |= COMPOSE_QUEUE_REASON_SOURCE_ALPHA;
    } else {
        bool candidate;
        // Without auto-crop a candidate must cover the whole frame at 0,0; with auto-crop it must
        // equal the extent grown so far. For example a full 320x240 source copied to 100,50 in an
        // otherwise untouched frame grows the extent to exactly that rectangle and becomes a
        // candidate with offset 100,50.
        if (!(q->flags & COMPOSE_QUEUE_FLAG_AUTO_CROP)) {
            candidate = dx == 0 && dy == 0 && w == q->width && h == q->height;
            if (candidate)
                wq_debugout("cq passthrough_parent no crop");
        } else {
            candidate = dx == q->extent.x && dy == q->extent.y && w == q->extent.width && h == q->extent.height;
            if (candidate)
                wq_debugout("cq passthrough_parent crop");
        }
        if (candidate) {
            wq_debugout("cq copy set passthrough");
            // A reference separate from the one in the source table; drop_parent releases it, both
            // on the next operation and in compose_queue_reset.
            q->passthrough_parent = videosurface_reference(src);
            q->passthrough_x = dx;
            q->passthrough_y = dy;
        } else {
            q->reasons |= COMPOSE_QUEUE_REASON_NO_PARENT;
        }
    }
    wq_debugout("cq copy 3");
}

videosurface *compose_queue_end_frame(compose_queue *q, int *out_x, int *out_y)
{
    compose_queue_check(q);
    wq_media_assert(q->started_frame, "q->started_frame");
    wq_debugout("cq end");
    videosurface *s = compose_queue_flush(q, out_x, out_y);
    // Cleared only after flush returns, and flush has already reset the queue.
    q->started_frame = 0;
    return s;
}

// Clears operations, sources and candidate but keeps the buffer allocations, destination, frame
// size, flags, clip, extent and reasons, which lets compose_queue_copy call it in the middle of a
// frame.
void compose_queue_reset(compose_queue *q)
{
    compose_queue_check(q);
    wq_debugout("cq reset 1");
    q->buf_used = 0;
    q->flush_start = 0;
    for (int i = 0; i < q->num_src; i++)
        videosurface_destroy(q->src[i]);
    q->num_src = 0;
    drop_parent(q);
    wq_debugout("cq reset 2");
}

uint32_t compose_queue_passthrough_reasons(const compose_queue *q)
{
    compose_queue_check(q);
    return q->reasons;
}

void compose_queue_get_extent(const compose_queue *q, int *x, int *y, int *width, int *height)
{
    compose_queue_check(q);
    *x = q->extent.x;
    *y = q->extent.y;
    *width = q->extent.width;
    *height = q->extent.height;
}

// Walks with the same step as body_size in flush.cpp; the disabled bit is set by the filter pass
// in compose_queue_flush.
int compose_queue_operation_count(const compose_queue *q)
{
    compose_queue_check(q);
    int n = 0;
    for (int off = 0; off < q->buf_used;) {
        uint8_t code = q->buf[off];
        if (!(code & COMPOSE_QUEUE_OP_DISABLED))
            n++;
        int body = (code & COMPOSE_QUEUE_OP_CODE_MASK) == COMPOSE_QUEUE_OP_SOLID
                       ? static_cast<int>(sizeof(compose_queue_op_solid_t))
                       : static_cast<int>(sizeof(compose_queue_op_surface_copy_t));
        off = cq_body_offset(off) + body;
    }
    return n;
}

// Prints to stdout the record, the source table and each operation with its offset and disabled
// bit.
void compose_queue_dump(const compose_queue *q)
{
    compose_queue_check(q);
    std::printf("----------------------- compose_queue_dump -----------------------\n");
    std::printf("cq %p %dx%d fmt %s marker 0x%08x\n", static_cast<const void *>(q), q->width, q->height,
                videosurface_format_name(q->fmt), q->marker);
    std::printf("extent %dx%d at %d,%d\n", q->extent.width, q->extent.height, q->extent.x, q->extent.y);
    std::printf("passthrough %p offset %d,%d\n", static_cast<void *>(q->passthrough_parent), q->passthrough_x,
                q->passthrough_y);
    std::printf("buf %p size %d used %d start %d\n", static_cast<void *>(q->buf), q->buf_size, q->buf_used,
                q->flush_start);
    for (int i = 0; i < q->num_src; i++)
        std::printf("src %d %p %4dx%4d fmt %s\n", i, static_cast<void *>(q->src[i]), q->src[i]->width,
                    q->src[i]->height, videosurface_format_name(q->src[i]->fmt));
    for (int off = 0; off < q->buf_used;) {
        uint8_t code = q->buf[off];
        int body = cq_body_offset(off);
        int dis = (code & COMPOSE_QUEUE_OP_DISABLED) ? 1 : 0;
        switch (code & COMPOSE_QUEUE_OP_CODE_MASK) {
        case COMPOSE_QUEUE_OP_SOLID: {
            compose_queue_op_solid_t op;
            std::memcpy(&op, q->buf + body, sizeof op);
            std::printf("solid off %3d dis %d %4dx%4d at %4d,%4d col 0x%08x\n", off, dis, op.width, op.height, op.x,
                        op.y, op.colour);
            off = body + static_cast<int>(sizeof op);
            break;
        }
        case COMPOSE_QUEUE_OP_COPY: {
            compose_queue_op_surface_copy_t op;
            std::memcpy(&op, q->buf + body, sizeof op);
            std::printf("copy off %3d d %d src %2d alpha 0x%02x %4dx%4d %4d,%4d->%4d,%4d\n", off, dis, op.src_index,
                        op.alpha, op.width, op.height, op.src_x, op.src_y, op.dst_x, op.dst_y);
            off = body + static_cast<int>(sizeof op);
            break;
        }
        default:
            // An unknown code ends the listing, since its body length is not known.
            std::printf("unknown compose_queue op %d", code & COMPOSE_QUEUE_OP_CODE_MASK);
            off = q->buf_used;
            break;
        }
    }
    std::printf("------------------------------------------------------------------\n");
}
