// Derived copies and crops (surfaces sharing another's pixels), panes of a
// composed picture, the derivation cache and the passthrough-source walk.
#include <cstring>
#include <mutex>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/video/layout/layout_info.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videosurface/videosurface_internal.h"

// Makes a new record that points into the same pixel buffers as s instead of copying them. It
// takes its own references on the hint, the layout, the pane data and the pixel owner. Metadata is
// copied as a whole struct, unlike videosurface_copy_metadata, which also copies the passthrough
// source. Formats outside the switch fail the assertion.
videosurface *videosurface_derived_copy(videosurface *s)
{
    if (s == nullptr)
        return nullptr;
    wq_debugout("videosurface derived copy");
    switch (s->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        break;
    default:
        wq_media_assert(false, "videosurface_derived_copy: format %s", videosurface_format_name(s->fmt));
    }
    // A copy of a derived copy points straight at the pixel owner, so shared_derived_from chains
    // stay one link long, which the next check requires.
    videosurface *owner = s->shared_derived_from != nullptr ? s->shared_derived_from : s;
    WQ_MEDIA_CHECK(owner->shared_derived_from == nullptr);
    // The plane pointers below are read according to fmt, so the owner and s must agree on it.
    WQ_MEDIA_CHECK(owner->fmt == s->fmt);
    videosurface *d = videosurface_new_record(s->fmt, s->width, s->height);
    d->rgb = s->rgb;
    d->rgb565 = s->rgb565;
    d->stride_rgb = s->stride_rgb;
    d->rgb24 = s->rgb24;
    d->stride_rgb24 = s->stride_rgb24;
    d->yuv422 = s->yuv422;
    d->stride_yuv422 = s->stride_yuv422;
    d->y = s->y;
    d->u = s->u;
    d->v = s->v;
    d->stride_y = s->stride_y;
    d->stride_uv = s->stride_uv;
    d->uv = s->uv;
    d->alpha_present = s->alpha_present;
    d->alpha = s->alpha;
    d->stride_alpha = s->stride_alpha;
    d->metadata = s->metadata;
    d->mh = mhint_reference(s->mh);
    d->layout = layout_info_reference(s->layout);
    d->pane_data = wq_media_control_container_add_ref(s->pane_data);
    // d holds a reference to the owner whose buffers its copied pointers reach into.
    d->shared_derived_from = videosurface_reference(owner);
    return d;
}

// Returns a derived copy whose plane pointers are moved to the window's top-left corner. A window
// covering the whole picture gives back s with one more reference. x and y must be non-negative
// multiples of the format's alignment, and the window must lie inside s. NV12_GPU passes the
// format check but fails the window check.
videosurface *videosurface_crop(videosurface *s, int x, int y, int w, int h)
{
    wq_debugout("videosurface crop", static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
                static_cast<uint32_t>(h));
    videosurface_validate(s);
    if (x == 0 && y == 0 && w == s->width && h == s->height)
        return videosurface_reference(s);
    WQ_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422 ||
                   s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU ||
                   s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21);
    const int a = videosurface_format_alignment(s->fmt);
    const bool ok = s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU && videosurface_validate_dimensions(s->fmt, w, h) &&
                    x >= 0 && y >= 0 && x % a == 0 && y % a == 0 && x + w <= s->width && y + h <= s->height;
    wq_media_assert(ok, "videosurface_crop: bad window %dx%d at %d,%d for %s %dx%d surf %p", w, h, x, y,
                    videosurface_format_name(s->fmt), s->width, s->height, static_cast<void *>(s));
    videosurface *c = videosurface_derived_copy(s);
    switch (s->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        // Example for YUV420 at x=16, y=8: the luma pointer moves 16 + 8*stride_y bytes, and u and
        // v each move 8 + 4*stride_uv bytes, because chroma has half the rows and columns.
        c->y += x + y * c->stride_y;
        c->u += x / 2 + (y / 2) * c->stride_uv;
        c->v += x / 2 + (y / 2) * c->stride_uv;
        if (c->alpha != nullptr)
            c->alpha += x + y * c->stride_alpha;
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
        // Packed 4:2:2 stores two pixels in four bytes, so x=6 moves the pointer 12 bytes along
        // the row.
        c->yuv422 += y * c->stride_yuv422 + (x / 2) * 4;
        break;
    default: // NV12, NV21
        c->y += x + y * c->stride_y;
        // Interleaved chroma holds one U/V byte pair per two pixels. The byte offset is therefore
        // x rounded down to even, on row y/2: x=7 moves 6 bytes.
        c->uv += (x & ~1) + (y / 2) * c->stride_uv;
        break;
    }
    c->width = w;
    c->height = h;
    // A SAR derived from the size has to be recomputed for the new width and height.
    if (s->metadata.flags & VIDEOSURFACE_FLAG_SAR_FROM_SIZE)
        videosurface_set_sar_from_size(c);
    return c;
}

// Shrinks the window inward to even edges and to the picture, then crops. Left and top round up,
// while right and bottom round down. For example, x=-3, w=10 gives left=-2, clamped to 0, and
// right=7&~1=6, a 6-pixel window. Returns null for an empty result or an NV12_GPU surface. The
// exception is a whole-picture window, which returns a reference to s before the GPU check.
videosurface *videosurface_crop_clipped(videosurface *s, int x, int y, int w, int h)
{
    if (s == nullptr)
        return nullptr;
    if (x == 0 && y == 0 && w == s->width && h == s->height)
        return videosurface_reference(s);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU)
        return nullptr;
    int left = (x + 1) & ~1;
    int top = (y + 1) & ~1;
    int right = (x + w) & ~1;
    int bottom = (y + h) & ~1;
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    if (right > s->width)
        right = s->width;
    if (bottom > s->height)
        bottom = s->height;
    if (right - left <= 0 || bottom - top <= 0)
        return nullptr;
    return videosurface_crop(s, left, top, right - left, bottom - top);
}

// Finds the pane with the given uid in the surface's layout and returns the picture cut to it,
// clipped as in videosurface_crop_clipped. The first pane with a matching uid wins. pane_flags is
// written once a pane is found, even when the result is s itself or null.
videosurface *videosurface_get_pane(videosurface *s, uint32_t uid, uint32_t *pane_flags)
{
    if (s == nullptr || s->layout == nullptr)
        return nullptr;
    const layout_info *li = s->layout;
    const layout_pane *pane = nullptr;
    for (int i = 0; i < li->num_panes; i++)
        if (li->panes[i].uid == uid) {
            pane = &li->panes[i];
            break;
        }
    if (pane == nullptr)
        return nullptr;
    if (pane_flags != nullptr)
        *pane_flags = pane->flags;
    if (pane->x == 0 && pane->y == 0 && pane->w == s->width && pane->h == s->height)
        return videosurface_reference(s);
    videosurface *c = videosurface_crop_clipped(s, pane->x, pane->y, pane->w, pane->h);
    // A clipped window that became the whole picture is s itself: its
    // metadata and pane data are not this pane's to change.
    if (c == nullptr || c == s)
        return c;
    // Panes flagged LAYOUT_PANE_FLAG_SOURCE_INFO report their original size instead of the crop
    // size.
    if (pane->flags & LAYOUT_PANE_FLAG_SOURCE_INFO) {
        c->metadata.source_width = pane->orig_w;
        c->metadata.source_height = pane->orig_h;
    }
    // The crop came with a reference to the whole picture's pane data. That reference is dropped,
    // and c keeps what select_uid returns for this pane's uid.
    if (c->pane_data != nullptr) {
        wq_media_control_container *own = wq_media_control_container_select_uid(c->pane_data, uid);
        wq_media_control_container_release(c->pane_data);
        c->pane_data = own;
    }
    return c;
}

// Records derived as a cached derivation of source's owner, in the owner's first empty slot. The
// cache holds one extra strong reference on derived, and the owner counts one more weak reference.
// Nothing is recorded in these cases: either surface is null, they are the same, derived is
// already cached, derived is the owner, the owner's cache is disabled, or all
// VIDEOSURFACE_MAX_DERIVEES slots are full.
void videosurface_add_derivation(videosurface *derived, videosurface *source)
{
    if (derived == nullptr || derived == source || source == nullptr)
        return;
    std::lock_guard<std::mutex> lock(videosurface_lock());
    if (derived->derived_from != nullptr)
        return;
    WQ_MEDIA_CHECK(derived->strong_reference_count != 0);
    // Caches hang off a surface that is not itself derived. A derived source forwards to its
    // owner, so derived_from stays one link long, as the check below requires.
    videosurface *owner = source->derived_from != nullptr ? source->derived_from : source;
    WQ_MEDIA_CHECK(owner->derived_from == nullptr);
    if (derived == owner || !owner->derivation_cache_enabled)
        return;
    for (int i = 0; i < VIDEOSURFACE_MAX_DERIVEES; i++) {
        if (owner->derivees[i] != nullptr)
            continue;
        owner->derivees[i] = derived;
        owner->weak_reference_count++;
        derived->strong_reference_count++;
        derived->derived_from = owner;
        videosurface_count_cached_derivation();
        wq_debugout("setderiv", derived->width, derived->height, derived->fmt);
        return;
    }
}

namespace {
// Surfaces flagged SFLAG_INVALID_FOR_USE are skipped by the lookup.
bool matches(const videosurface *t, int width, int height, uint32_t fmt)
{
    return t->width == width && t->height == height && t->fmt == fmt && !(t->sflags & SFLAG_INVALID_FOR_USE);
}
} // namespace

// Searches s, then each derived_from ancestor; at each level the surface itself is tried before
// its cached derivees. The match gets one more strong reference, taken under the lock and owned by
// the caller. Null means nothing matched.
videosurface *videosurface_find_derivation(videosurface *s, int width, int height, uint32_t fmt)
{
    if (s == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(videosurface_lock());
    for (videosurface *t = s; t != nullptr; t = t->derived_from) {
        videosurface *found = nullptr;
        if (matches(t, width, height, fmt)) {
            found = t;
        } else {
            for (int i = 0; i < VIDEOSURFACE_MAX_DERIVEES && found == nullptr; i++)
                if (t->derivees[i] != nullptr && matches(t->derivees[i], width, height, fmt))
                    found = t->derivees[i];
        }
        if (found != nullptr) {
            WQ_MEDIA_CHECK(found->strong_reference_count > 0);
            found->strong_reference_count++;
            return found;
        }
    }
    return nullptr;
}

// Stops later videosurface_add_derivation calls from caching on s; entries already cached stay. It
// takes no lock.
void videosurface_disable_derivation_cache(videosurface *s)
{
    if (s != nullptr)
        s->derivation_cache_enabled = 0;
}

// Stores passthrough information on the root, reached through shared_derived_from first and
// derived_from otherwise, so a picture and the surfaces derived from it share one record. The
// first nonzero id wins: a different id later is ignored, and the same id only adds block flags.
// Passing id 0 to an unset root stores the timestamp, valid bit and flags but leaves the root
// unset, so a later id can still replace them.
void videosurface_set_passthrough_source(videosurface *s, uint64_t id, uint64_t timestamp, bool valid,
                                         uint32_t block_flags)
{
    if (s == nullptr)
        return;
    std::lock_guard<std::mutex> lock(videosurface_lock());
    videosurface *root = s;
    for (;;) {
        if (root->shared_derived_from != nullptr)
            root = root->shared_derived_from;
        else if (root->derived_from != nullptr)
            root = root->derived_from;
        else
            break;
    }
    if (root->passthrough_id == 0) {
        root->passthrough_id = id;
        root->passthrough_timestamp = timestamp;
        root->passthrough_valid = valid ? 1 : 0;
        root->passthrough_block |= block_flags;
    } else if (root->passthrough_id == id) {
        root->passthrough_block |= block_flags;
    }
}

// Walks from s towards the root, trying derived_from before shared_derived_from, and returns the
// first nonzero passthrough id with its timestamp and valid bit. A surface flagged
// VIDEOSURFACE_FLAG_PASSTHROUGH_STOP ends the walk with no id. The block flags of each visited
// surface are collected, including those of the surface that stops the walk.
uint64_t videosurface_get_passthrough_source(videosurface *s, uint64_t *timestamp, bool *valid,
                                             uint32_t *block_flags)
{
    if (s == nullptr)
        return 0;
    uint64_t id = 0;
    uint32_t collected = 0;
    {
        std::lock_guard<std::mutex> lock(videosurface_lock());
        collected = s->passthrough_block;
        for (videosurface *t = s; t != nullptr;) {
            if (t->metadata.flags & VIDEOSURFACE_FLAG_PASSTHROUGH_STOP)
                break;
            if (t->passthrough_id != 0) {
                id = t->passthrough_id;
                if (timestamp != nullptr)
                    *timestamp = t->passthrough_timestamp;
                if (valid != nullptr)
                    *valid = t->passthrough_valid != 0;
                break;
            }
            t = t->derived_from != nullptr ? t->derived_from : t->shared_derived_from;
            if (t != nullptr)
                collected |= t->passthrough_block;
        }
    }
    // Collected flags are ORed into *block_flags only when no id was found, with the fixed value
    // 64 used instead when none were collected. *block_flags is ORed rather than assigned, so the
    // caller must initialise it. timestamp and valid are left untouched when 0 is returned.
    if (id == 0 && block_flags != nullptr)
        *block_flags |= collected != 0 ? collected : 64;
    return id;
}

// Carries src's passthrough record to dst's root through the getter and the setter. The valid bit
// survives only when keep_valid is true and src's bit was valid. When src has no id, id 0 is
// passed on, and its collected block flags reach dst's root only if that root has no id yet.
void videosurface_copy_passthrough_source(videosurface *src, videosurface *dst, bool keep_valid)
{
    if (src == nullptr || dst == nullptr)
        return;
    uint64_t timestamp = 0;
    bool valid = false;
    uint32_t block = 0;
    const uint64_t id = videosurface_get_passthrough_source(src, &timestamp, &valid, &block);
    videosurface_set_passthrough_source(dst, id, timestamp, keep_valid && valid, block);
}
