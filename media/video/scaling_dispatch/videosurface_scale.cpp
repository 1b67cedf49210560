/*
 * videosurface_scale tries, in order: a reference for an unchanged size, then a cached derivation
 * of that size. Next it rescales from a cached intermediate (find_better_source), and then it
 * halves first when the target is smaller than half the source. Only after that does it try
 * kScalers in order, recording the winner's result as a derivation of the source. A format none
 * accepts is converted to YUV420 and scaled at an aligned size. The keep-aspect and by-factor
 * entry points only work out a size, plus a black or cropped canvas, and call videosurface_scale.
 * Each decision increments a counter in g_counts, and recursive calls add their own.
 */
#include "media/video/scaling_dispatch/videosurface_scale.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/wq_debugout/wq_debugout.h"
#include "media/ipp/ipp_interface_video/ipp_scale.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/scaling/plain_scalers.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

struct counters {
    // The counters are atomic so concurrent scales can count without a lock. get_stats loads each
    // one separately, so the fields are not one consistent snapshot.
    std::atomic<uint32_t> same_size{0}, cached{0}, better_source{0}, step_down{0};
    std::atomic<uint32_t> half{0}, two_thirds{0}, fast{0}, kit{0}, bilinear{0}, nearest{0}, converted{0};
};
counters g_counts;

typedef videosurface *(*scaler_fn)(videosurface *, int, int);

struct scaler_entry {
    // A scaler returns nullptr to decline, and the dispatcher then moves to the next entry.
    scaler_fn scale;
    std::atomic<uint32_t> *count;
};

// In order of preference: the exact downscales, the general fixed-point
// scaler, the kit resize (which takes every format it knows), then the plain
// forms for what the kit declines.
const scaler_entry kScalers[] = {
    {scale_half, &g_counts.half},      {scale_two_thirds, &g_counts.two_thirds}, {scale_fast, &g_counts.fast},
    {ipp_scale, &g_counts.kit},        {scale_bilinear, &g_counts.bilinear},     {scale_nearest, &g_counts.nearest},
};

// Clearing the low bits works only for a power-of-two alignment. With 16, align_down(1283, 16) =
// 1280.
int align_down(int v, int alignment) { return v & ~(alignment - 1); }

// A cached scaling of the same picture at an intermediate size (the better
// source): the largest halving of the original size that still covers the
// target.
videosurface *find_better_source(videosurface *s, int width, int height)
{
    const int sw0 = s->metadata.source_width, sh0 = s->metadata.source_height;
    // A zero original size means the original picture is unknown, so no intermediate is searched
    // for.
    if (sw0 == 0 || sh0 == 0)
        return nullptr;
    const int alignment = videosurface_format_alignment(s->fmt);
    int bw = sw0, bh = sh0;
    // Take an original of 1920 x 1080, alignment 2 and target 400 x 200. The loop steps to 960 x
    // 540, then 480 x 270, and stops because 240 < 400, leaving 480 x 270.
    while (align_down(bw / 2, alignment) >= width && align_down(bh / 2, alignment) >= height) {
        bw = align_down(bw / 2, alignment);
        bh = align_down(bh / 2, alignment);
    }
    // This skips the case where the intermediate is s itself, or the exact target, which the
    // caller has already looked up.
    if ((bw == s->width && bh == s->height) || (bw == width && bh == height))
        return nullptr;
    if (!videosurface_validate_dimensions(s->fmt, bw, bh))
        return nullptr;
    videosurface *better = videosurface_find_derivation(s, bw, bh, s->fmt);
    if (better == nullptr)
        return nullptr;
    wq_debugout("scale new src", better->metadata.source_width, better->metadata.source_height);
    // Only a derivation of the same original picture is accepted. On a mismatch the reference just
    // found is released.
    if (better->metadata.source_width != sw0 || better->metadata.source_height != sh0) {
        videosurface_destroy(better);
        return nullptr;
    }
    return better;
}

} // namespace

videosurface *videosurface_scale(videosurface *s, int width, int height)
{
    if (s == nullptr)
        return nullptr;
    videosurface_validate(s);
    wq_debugout("scale", static_cast<uint32_t>(s->width), static_cast<uint32_t>(s->height), static_cast<uint32_t>(width),
                static_cast<uint32_t>(height));
    // A bad target size is caught here, before any cache lookup or scaling.
    wq_media_assert(videosurface_validate_dimensions(s->fmt, width, height), "scale failed dimension check %s %dx%d",
                    videosurface_format_name(s->fmt), width, height);
    if (width == s->width && height == s->height) {
        g_counts.same_size.fetch_add(1);
        // Even an unchanged size gives a new reference, which the caller must destroy like any
        // other result.
        return videosurface_reference(s);
    }
    if (videosurface *found = videosurface_find_derivation(s, width, height, s->fmt)) {
        g_counts.cached.fetch_add(1);
        return found;
    }
    if (videosurface *better = find_better_source(s, width, height)) {
        g_counts.better_source.fetch_add(1);
        // The recursion starts from the intermediate, so any new result is recorded as a
        // derivation of better, not of s. The local reference to better is then dropped.
        videosurface *result = videosurface_scale(better, width, height);
        videosurface_destroy(better);
        return result;
    }
    const int alignment = videosurface_format_alignment(s->fmt);
    const int half_w = align_down(s->width / 2, alignment), half_h = align_down(s->height / 2, alignment);
    // With no cache, 1920 x 1080 to 400 x 200 makes 960 x 540, then 480 x 270, then 400 x 200. The
    // exact-half case is excluded so that it reaches scale_half below rather than recursing
    // forever.
    if (half_w >= width && half_h >= height && !(half_w == width && half_h == height)) {
        wq_debugout("scale factor", static_cast<uint32_t>(half_w), static_cast<uint32_t>(half_h));
        g_counts.step_down.fetch_add(1);
        videosurface *half = videosurface_scale(s, half_w, half_h);
        videosurface *result = videosurface_scale(half, width, height);
        videosurface_destroy(half);
        return result;
    }
    // The first scaler that does not return nullptr wins. Its result is registered so a later
    // request for the same size returns early through the cache lookup.
    for (const scaler_entry &e : kScalers) {
        if (videosurface *result = e.scale(s, width, height)) {
            e.count->fetch_add(1);
            videosurface_add_derivation(result, s);
            return result;
        }
    }
    // A format no scaler takes: through YUV420, at the nearest size it holds.
    videosurface *converted = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (converted == nullptr)
        return nullptr;
    g_counts.converted.fetch_add(1);
    const int yuv_alignment = videosurface_format_alignment(VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // The requested size is aligned down but kept at least one alignment unit. With an alignment
    // of 4, width 10 becomes 8 and width 2 becomes 4, so the result can differ from the size asked
    // for.
    const int w = std::max(align_down(width, yuv_alignment), yuv_alignment);
    const int h = std::max(align_down(height, yuv_alignment), yuv_alignment);
    videosurface *result = videosurface_scale(converted, w, h);
    videosurface_destroy(converted);
    return result;
}

videosurface *videosurface_scale_keep_aspect(videosurface *s, int width, int height, bool keep_aspect, bool fill)
{
    if (s == nullptr)
        return nullptr;
    // Without keep_aspect, or with a non-positive size, no aspect handling is done.
    if (!keep_aspect || width <= 0 || height <= 0)
        return videosurface_scale(s, width, height);
    const double ratio = (static_cast<double>(s->width) / s->height) / (static_cast<double>(width) / height);
    // For 1920 x 1080 into 1280 x 704 the ratio is 1.7778 / 1.8182 = 0.978, so the picture is
    // simply stretched.
    if (ratio > 0.97 && ratio < 1.03)
        return videosurface_scale(s, width, height);
    // Either branch gives src a reference of its own, and that reference is released at the end.
    videosurface *src = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422
                            ? videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420)
                            : videosurface_reference(s);
    if (src == nullptr)
        return nullptr;
    const int alignment = videosurface_format_alignment(src->fmt);
    const int64_t sw = src->width, sh = src->height;
    // These are the width that keeps the source aspect at the target height, and vice versa. For
    // 1920 x 1080 into 640 x 640, fit_w = 1137 and fit_h = 360. Letterboxing takes the minima (640
    // x 360); fill takes the maxima, aligned down from 1137 x 640.
    const int fit_w = static_cast<int>(static_cast<int64_t>(height) * sw / sh);
    const int fit_h = static_cast<int>(static_cast<int64_t>(width) * sh / sw);
    const int scaled_w = align_down(fill ? std::max(width, fit_w) : std::min(width, fit_w), alignment);
    const int scaled_h = align_down(fill ? std::max(height, fit_h) : std::min(height, fit_h), alignment);
    videosurface *scaled = nullptr;
    // If the size is empty or invalid, scaled stays nullptr and the target is returned filled with
    // black.
    if (scaled_w > 0 && scaled_h > 0 && videosurface_validate_dimensions(src->fmt, scaled_w, scaled_h))
        scaled = videosurface_scale(src, scaled_w, scaled_h);
    // The canvas uses the scaled result's format, which can be YUV420 when the source's own format
    // went through conversion.
    const uint32_t target_fmt = scaled != nullptr ? scaled->fmt : src->fmt;
    videosurface *target = videosurface_create(target_fmt, width, height, false);
    if (target != nullptr) {
        videosurface_copy_metadata(src, target);
        videosurface_copy_pane_data(src, target);
        if (scaled != nullptr)
            videosurface_wait_rows(scaled, VIDEOSURFACE_ROWS_ALL);
        if (fill && scaled != nullptr) {
            // This crops the centre. With a scaled width of 1136 into 640, ox = (1136 - 640) / 2 =
            // 248, then aligned down.
            const int ox = align_down((scaled_w - width) / 2, alignment);
            const int oy = align_down((scaled_h - height) / 2, alignment);
            videosurface_blit(target, 0, 0, scaled, ox, oy, width, height);
        } else {
            videosurface_fill_black(target);
            if (scaled != nullptr) {
                // This centres the letterbox. 360 rows in 640 give oy = (640 - 360) / 2 = 140,
                // then aligned down.
                const int ox = align_down((width - scaled_w) / 2, alignment);
                const int oy = align_down((height - scaled_h) / 2, alignment);
                videosurface_blit(target, ox, oy, scaled, 0, 0, scaled_w, scaled_h);
            }
        }
    }
    videosurface_destroy(scaled);
    videosurface_destroy(src);
    return target;
}

videosurface *videosurface_scale_by_factor(videosurface *s, int width_limit, int height_limit, bool fit)
{
    if (s == nullptr || s->width <= 0 || s->height <= 0)
        return nullptr;
    // Only height_limit decides the factor unless fit is set; then the smaller of the two ratios
    // wins, so the result fits both limits.
    double factor = static_cast<double>(height_limit) / s->height;
    if (fit)
        factor = std::min(static_cast<double>(width_limit) / s->width, factor);
    const int alignment = videosurface_format_alignment(s->fmt);
    // Each size is rounded to nearest, then aligned down. For 1920 x 1080 with height_limit 720,
    // 1280.5 becomes 1280 and 720.5 becomes 720.
    const int w = align_down(static_cast<int>(s->width * factor + 0.5), alignment);
    const int h = align_down(static_cast<int>(s->height * factor + 0.5), alignment);
    if (!videosurface_validate_dimensions(s->fmt, w, h))
        return nullptr;
    return videosurface_scale(s, w, h);
}

void videosurface_scale_get_stats(videosurface_scale_stats *out)
{
    out->same_size = g_counts.same_size.load();
    out->cached = g_counts.cached.load();
    out->better_source = g_counts.better_source.load();
    out->step_down = g_counts.step_down.load();
    out->half = g_counts.half.load();
    out->two_thirds = g_counts.two_thirds.load();
    out->fast = g_counts.fast.load();
    out->kit = g_counts.kit.load();
    out->bilinear = g_counts.bilinear.load();
    out->nearest = g_counts.nearest.load();
    out->converted = g_counts.converted.load();
}
