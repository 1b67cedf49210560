/*
 * Queues surfaces handed in through the input connection's add callback, then drains them oldest
 * first on each run, scaling each to the configured size and delivering it on the output. The
 * queue, its count and the lock are shared between producer threads in scaler_add and the run
 * thread; the lock covers only queue operations, so scaling and delivery happen unlocked. Each
 * queued entry owns one reference, taken on add and dropped once the surface is handled or the
 * scaler is destroyed. Rate limiting compares each surface's RTP timestamp with the last one let
 * through.
 */
#include "media/video/video_scaler/video_scaler.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/video/connection/video_connection.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"

struct video_scaler {
    media_block_allocator *allocator;
    videosurface *queue[VIDEO_SCALER_QUEUE_SIZE];
    int count;
    int width, height;
    uint32_t min_frame_period;
    uint8_t preserve_aspect;
    uint8_t crop;
    std::mutex lock;
    // Timestamp of the last surface that passed the rate check; dropped surfaces leave it
    // unchanged, so each gap is measured from the last one let through.
    uint64_t last_output_timestamp;
    video_input_connection input;
    video_output_connection output;
};

namespace {

// A null surface only reports the queue depth. With all 8 slots full the new surface is dropped
// without taking a reference, so the caller keeps sole ownership.
int scaler_add(void *owner, videosurface *surface)
{
    video_scaler *v = static_cast<video_scaler *>(owner);
    if (surface == nullptr)
        return v->count;
    std::lock_guard<std::mutex> guard(v->lock);
    if (v->count < VIDEO_SCALER_QUEUE_SIZE)
        v->queue[v->count++] = videosurface_reference(surface);
    else
        printf("video scaler: dropped surface as fifo full\n");
    return v->count;
}

videosurface *take_oldest(video_scaler *v)
{
    std::lock_guard<std::mutex> guard(v->lock);
    // Nothing is taken while the output has no connection, so surfaces wait in the queue and later
    // ones are dropped once it fills.
    if (v->count == 0 || !video_output_connection_is_connected(&v->output))
        return nullptr;
    // Shifting keeps the queue oldest first; the reference taken in scaler_add passes to the
    // caller.
    videosurface *s = v->queue[0];
    for (int i = 1; i < v->count; i++)
        v->queue[i - 1] = v->queue[i];
    v->count--;
    return s;
}

} // namespace

video_scaler *video_scaler_create(media_block_allocator *allocator)
{
    wq_media_assert(allocator != nullptr, "block_allocator!=0");
    video_scaler *v = new (media_block_alloc(allocator, sizeof(video_scaler))) video_scaler();
    v->allocator = allocator;
    v->width = 352;
    v->height = 288;
    video_input_connection_init(&v->input, v, scaler_add, nullptr, nullptr);
    video_output_connection_init(&v->output, v, nullptr);
    return v;
}

void video_scaler_destroy(video_scaler *v)
{
    if (v == nullptr)
        return;
    for (int i = 0; i < v->count; i++)
        videosurface_destroy(v->queue[i]);
    v->count = 0;
    video_input_connection_destroy(&v->input);
    video_output_connection_destroy(&v->output);
    media_block_allocator *allocator = v->allocator;
    v->~video_scaler();
    media_block_free(allocator, v);
}

video_input_connection *video_scaler_get_input(video_scaler *v) { return &v->input; }
video_output_connection *video_scaler_get_output(video_scaler *v) { return &v->output; }

bool video_scaler_configure(video_scaler *v, int width, int height, int mode, uint32_t min_frame_period)
{
    // With either dimension 0 the previous size (352x288 at first) stays, but the mode and period
    // still change; modes other than 1 and 2 stretch.
    const bool sized = width != 0 && height != 0;
    if (sized) {
        v->width = width;
        v->height = height;
    }
    v->preserve_aspect = mode == VIDEO_SCALER_PRESERVE_ASPECT || mode == VIDEO_SCALER_PRESERVE_ASPECT_CROP;
    v->crop = mode == VIDEO_SCALER_PRESERVE_ASPECT_CROP;
    v->min_frame_period = min_frame_period;
    return sized;
}

void video_scaler_run(video_scaler *v)
{
    while (videosurface *s = take_oldest(v)) {
        // Signed difference of the low 32 bits, so a wrapped timestamp still gives a small
        // positive gap. With a period of 3000 ticks (30 fps), a gap of 2960 passes thanks to the
        // 50-tick tolerance, 1500 is dropped, and a gap of 0 or a step backwards (d < 1) always
        // passes.
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(s->metadata.rtp_timestamp) -
                                               static_cast<uint32_t>(v->last_output_timestamp));
        const int64_t period = v->min_frame_period;
        if (period == 0 || d < 1 || d >= period - 50) {
            videosurface *scaled =
                videosurface_scale_keep_aspect(s, v->width, v->height, v->preserve_aspect != 0, v->crop != 0);
            if (scaled != nullptr) {
                if (period != 0)
                    scaled->metadata.frame_period = v->min_frame_period;
                video_output_connection_deliver(&v->output, scaled);
                // Ends the reference the scale call returned, after the output has had the
                // surface.
                videosurface_destroy(scaled);
            }
            // Updated even when scaling gave nothing, so a surface that failed to scale still
            // counts toward the period.
            v->last_output_timestamp = s->metadata.rtp_timestamp;
        }
        videosurface_destroy(s);
    }
}

int video_scaler_queued(video_scaler *v)
{
    std::lock_guard<std::mutex> guard(v->lock);
    return v->count;
}
