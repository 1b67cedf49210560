/*
 * Resizes 8-bit planes, packed 32-bit pixels and NV12 pictures with libswscale, keeping the pixel
 * format unchanged. A per-thread cache holds up to four scaler contexts keyed by format and both
 * sizes. context_for looks them up and evicts the least recently used entry on a miss; the filter
 * follows from the sizes, so it needs no key of its own. Every resize scales into a padded
 * per-thread scratch buffer and then copies exactly the requested row widths to the caller, so a
 * failure leaves the destination unwritten. rgb32 splits pixels into four planes and resizes each
 * one through platform_resize_plane.
 */
#include "platform/image_resize/image_resize.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// A few contexts per thread: one frame's planes use up to three size pairs
// (luma, chroma, alpha is luma's), so four keep a steady stream from
// rebuilding them.
constexpr int kCachedContexts = 4;

// One cached scaler; last_use holds the thread's use counter from the last time this entry was
// returned, and is 0 for a slot never filled.
struct cached_context {
    SwsContext *context = nullptr;
    int sw = 0, sh = 0, dw = 0, dh = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    uint64_t last_use = 0;
};

struct thread_cache {
    cached_context entries[kCachedContexts];
    // Counts context lookups on this thread; its values order the entries from least to most
    // recently used.
    uint64_t uses = 0;
    std::vector<uint8_t> out;     // destination rows before they are copied out
    std::vector<uint8_t> planes;  // deinterleaved channels of 32-bit pixels
    // Runs at thread exit and frees every context the thread built; empty slots pass null.
    ~thread_cache()
    {
        for (cached_context &e : entries)
            sws_freeContext(e.context);
    }
};

// Thread-local, so no locking is needed, and two threads never share a context or a scratch
// buffer.
thread_local thread_cache t_cache;

int swscale_flags(int sw, int sh, int dw, int dh)
{
    const int base = SWS_ACCURATE_RND | SWS_BITEXACT;
    // For example, 1920 x 1080 to 640 x 360 shrinks both ways and gets area averaging, while 1920
    // x 1080 to 2000 x 500 gets Lanczos because the width grows.
    return base | (platform_resize_choose(sw, sh, dw, dh) == PLATFORM_RESIZE_AREA ? SWS_AREA : SWS_LANCZOS);
}

SwsContext *context_for(AVPixelFormat format, int sw, int sh, int dw, int dh)
{
    thread_cache &c = t_cache;
    c.uses++;
    // Starts at slot 0 and moves to any slot with a smaller last_use, so empty slots (last_use 0)
    // are filled before a live context is evicted.
    cached_context *victim = &c.entries[0];
    for (cached_context &e : c.entries) {
        if (e.context != nullptr && e.format == format && e.sw == sw && e.sh == sh && e.dw == dw && e.dh == dh) {
            e.last_use = c.uses;
            return e.context;
        }
        if (e.last_use < victim->last_use)
            victim = &e;
    }
    // The victim is cleared before the new context is made, so if creation fails the slot is left
    // empty rather than holding a freed pointer.
    sws_freeContext(victim->context);
    *victim = cached_context{};
    SwsContext *made =
        sws_getContext(sw, sh, format, dw, dh, format, swscale_flags(sw, sh, dw, dh), nullptr, nullptr, nullptr);
    if (made == nullptr)
        return nullptr;
    *victim = cached_context{made, sw, sh, dw, dh, format, c.uses};
    return made;
}

bool sizes_ok(int sw, int sh, int dw, int dh) { return sw > 0 && sh > 0 && dw > 0 && dh > 0; }

// Rows of at least width bytes, padded so the library's vector stores past
// the row end stay inside our block.
int padded_step(int width) { return (width + 63) & ~31; }

uint8_t *scratch(std::vector<uint8_t> &v, size_t bytes)
{
    // Only grows, always with 64 spare bytes; the vector is reused across calls, so it still holds
    // data from earlier calls.
    if (v.size() < bytes + 64)
        v.resize(bytes + 64);
    return v.data();
}

void copy_rows(const uint8_t *src, int src_step, uint8_t *dst, int dst_step, int width, int rows)
{
    for (int r = 0; r < rows; r++)
        memcpy(dst + static_cast<ptrdiff_t>(r) * dst_step, src + static_cast<ptrdiff_t>(r) * src_step,
               static_cast<size_t>(width));
}

} // namespace

platform_resize_filter platform_resize_choose(int sw, int sh, int dw, int dh)
{
    return (dw < sw && dh < sh) ? PLATFORM_RESIZE_AREA : PLATFORM_RESIZE_LANCZOS;
}

bool platform_resize_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                           int dh)
{
    if (src == nullptr || dst == nullptr || !sizes_ok(sw, sh, dw, dh) || src_step < sw || dst_step < dw)
        return false;
    SwsContext *ctx = context_for(AV_PIX_FMT_GRAY8, sw, sh, dw, dh);
    if (ctx == nullptr)
        return false;
    const int out_step = padded_step(dw);
    // The scale lands in the thread's out buffer; copy_rows then takes dw bytes per row, keeping
    // writes inside the caller's rows.
    uint8_t *out = scratch(t_cache.out, static_cast<size_t>(out_step) * static_cast<size_t>(dh));
    const uint8_t *const in_planes[4] = {src, nullptr, nullptr, nullptr};
    const int in_steps[4] = {src_step, 0, 0, 0};
    uint8_t *const out_planes[4] = {out, nullptr, nullptr, nullptr};
    const int out_steps[4] = {out_step, 0, 0, 0};
    if (sws_scale(ctx, in_planes, in_steps, 0, sh, out_planes, out_steps) != dh)
        return false;
    copy_rows(out, out_step, dst, dst_step, dw, dh);
    return true;
}

bool platform_resize_rgb32(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                           int dh)
{
    // Steps are in bytes, so each row must hold 4 bytes per pixel.
    if (src == nullptr || dst == nullptr || !sizes_ok(sw, sh, dw, dh) || src_step < sw * 4 || dst_step < dw * 4)
        return false;
    // The library would resize packed RGB through a YUV form, which is not
    // lossless; each channel is resized as a plane of its own instead.
    const int in_step = padded_step(sw), out_step = padded_step(dw);
    // The thread's planes vector holds four padded input planes followed by four output planes;
    // for sw 3 the padded step is (3 + 63) & ~31 = 64.
    const size_t in_plane = static_cast<size_t>(in_step) * static_cast<size_t>(sh);
    const size_t out_plane = static_cast<size_t>(out_step) * static_cast<size_t>(dh);
    uint8_t *planes = scratch(t_cache.planes, 4 * (in_plane + out_plane));
    // Deinterleaves the pixels: byte ch of each pixel goes to plane ch, whatever the channel
    // order.
    for (int r = 0; r < sh; r++) {
        const uint8_t *p = src + static_cast<ptrdiff_t>(r) * src_step;
        for (int ch = 0; ch < 4; ch++) {
            uint8_t *row = planes + ch * in_plane + static_cast<size_t>(r) * static_cast<size_t>(in_step);
            for (int x = 0; x < sw; x++)
                row[x] = p[4 * x + ch];
        }
    }
    uint8_t *outs = planes + 4 * in_plane;
    // platform_resize_plane uses the out vector, not planes, so its scratch never overlaps these
    // planes; all four calls use the same cached GRAY8 context.
    for (int ch = 0; ch < 4; ch++)
        if (!platform_resize_plane(planes + ch * in_plane, in_step, sw, sh, outs + ch * out_plane, out_step, dw, dh))
            return false;
    // Reinterleaves only after all four channels have succeeded, writing 4 * dw bytes per caller
    // row.
    for (int r = 0; r < dh; r++) {
        uint8_t *q = dst + static_cast<ptrdiff_t>(r) * dst_step;
        for (int ch = 0; ch < 4; ch++) {
            const uint8_t *row = outs + ch * out_plane + static_cast<size_t>(r) * static_cast<size_t>(out_step);
            for (int x = 0; x < dw; x++)
                q[4 * x + ch] = row[x];
        }
    }
    return true;
}

bool platform_resize_nv12(const uint8_t *src_y, int src_y_step, const uint8_t *src_uv, int src_uv_step, int sw,
                          int sh, uint8_t *dst_y, int dst_y_step, uint8_t *dst_uv, int dst_uv_step, int dw, int dh)
{
    // Odd sizes are refused because the chroma plane is half the size each way; its interleaved
    // rows are as wide as luma, so the same step bounds apply.
    if (src_y == nullptr || src_uv == nullptr || dst_y == nullptr || dst_uv == nullptr || !sizes_ok(sw, sh, dw, dh) ||
        ((sw | sh | dw | dh) & 1) || src_y_step < sw || src_uv_step < sw || dst_y_step < dw || dst_uv_step < dw)
        return false;
    SwsContext *ctx = context_for(AV_PIX_FMT_NV12, sw, sh, dw, dh);
    if (ctx == nullptr)
        return false;
    const int out_step = padded_step(dw);
    const size_t luma = static_cast<size_t>(out_step) * static_cast<size_t>(dh);
    // Luma takes dh rows and the chroma plane dh / 2 rows of the same step, which is luma / 2; one
    // more row is kept spare.
    uint8_t *out = scratch(t_cache.out, luma + luma / 2 + static_cast<size_t>(out_step));
    const uint8_t *const in_planes[4] = {src_y, src_uv, nullptr, nullptr};
    const int in_steps[4] = {src_y_step, src_uv_step, 0, 0};
    // Both planes share out_step, since an interleaved chroma row is dw bytes.
    uint8_t *const out_planes[4] = {out, out + luma, nullptr, nullptr};
    const int out_steps[4] = {out_step, out_step, 0, 0};
    if (sws_scale(ctx, in_planes, in_steps, 0, sh, out_planes, out_steps) != dh)
        return false;
    copy_rows(out, out_step, dst_y, dst_y_step, dw, dh);
    copy_rows(out + luma, out_step, dst_uv, dst_uv_step, dw, dh / 2);
    return true;
}
