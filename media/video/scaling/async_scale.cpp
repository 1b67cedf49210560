/*
 * Starts asynchronous YUV420 scaling jobs and runs them on work-queue threads. scale_async_start
 * makes the destination, takes one extra reference each on source and destination for the job,
 * submits run_scale_job and returns the destination at once. Each run scales the source planes
 * that are ready, in the order luma, chroma, alpha. It records finished planes in the job, so a
 * requeued run resumes where it stopped, and it ends in finish. Four atomic counters shared by all
 * jobs feed scale_async_get_stats.
 */
#include "media/video/scaling/async_scale.h"

#include <atomic>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/videosurface/videosurface.h"

namespace {

struct scale_job {
    // These done flags survive between runs of the same job, so a plane that was already scaled is
    // never scaled twice.
    uint8_t luma_done;
    uint8_t chroma_done;
    uint8_t alpha_done;
    const scale_async_kind *kind;
    videosurface *src; // one reference held by the job
    videosurface *dst; // one reference held by the job
};
static_assert(sizeof(scale_job) <= WORK_QUEUE_MAX_DATA_LENGTH, "a scaling job fits a work block");

std::atomic<uint32_t> g_started{0}, g_completed{0}, g_aborted{0}, g_requeued{0};

// Size of a 4:2:0 chroma plane, rounding up: a width of 5 gives 3, and a width of 4 gives 2.
int chroma_size(int n) { return (n + 1) / 2; }

// Marks every row written before dropping both references. This releases readers waiting on any
// plane, including alpha, which the job never marks on its own. It does so even when the
// destination is abandoned unfilled.
void finish(scale_job *job)
{
    videosurface_rows_written(job->dst, VIDEOSURFACE_ROWS_ALL);
    videosurface_destroy(job->dst);
    videosurface_destroy(job->src);
}

int run_scale_job(void *data, int length)
{
    WQ_MEDIA_CHECK(length == static_cast<int>(sizeof(scale_job)));
    scale_job *job = static_cast<scale_job *>(data);
    const scale_async_kind *kind = job->kind;
    videosurface *s = job->src, *d = job->dst;
    wq_debugout(kind->job_label, static_cast<uint32_t>(d->width), static_cast<uint32_t>(d->height));
    videosurface_validate(s);
    WQ_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 && d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // A destination that no one else still holds is finished without scaling any plane.
    if (videosurface_abandon_if_exclusive(d)) {
        wq_debugout(kind->abort_label);
        finish(job);
        g_aborted.fetch_add(1);
        return WORK_RESULT_FINISHED;
    }
    bool worked = false;
    if (!job->luma_done) {
        if (!videosurface_rows_complete(s, VIDEOSURFACE_ROWS_LUMA)) {
            g_requeued.fetch_add(1);
            return WORK_RESULT_AGAIN;
        }
        kind->plane(s->y, s->stride_y, s->width, s->height, d->y, d->stride_y, d->width, d->height);
        videosurface_rows_written(d, VIDEOSURFACE_ROWS_LUMA);
        job->luma_done = 1;
        worked = true;
    }
    if (!job->chroma_done) {
        if (!videosurface_rows_complete(s, VIDEOSURFACE_ROWS_CHROMA)) {
            g_requeued.fetch_add(1);
            // If this run already wrote a plane, it reports RETRY instead of AGAIN. The done flags
            // keep later runs from redoing that plane.
            return worked ? WORK_RESULT_RETRY : WORK_RESULT_AGAIN;
        }
        // Chroma planes are scaled at their own rounded-up sizes, not at half the luma size
        // truncated.
        const int sw = chroma_size(s->width), sh = chroma_size(s->height);
        const int dw = chroma_size(d->width), dh = chroma_size(d->height);
        kind->plane(s->u, s->stride_uv, sw, sh, d->u, d->stride_uv, dw, dh);
        kind->plane(s->v, s->stride_uv, sw, sh, d->v, d->stride_uv, dw, dh);
        videosurface_rows_written(d, VIDEOSURFACE_ROWS_CHROMA);
        job->chroma_done = 1;
        worked = true;
    }
    // A plane is only scaled and waited on when the destination has it.
    if (videosurface_has_alpha(d) && !job->alpha_done) {
        if (!videosurface_rows_complete(s, VIDEOSURFACE_ROWS_ALPHA)) {
            g_requeued.fetch_add(1);
            return worked ? WORK_RESULT_RETRY : WORK_RESULT_AGAIN;
        }
        kind->plane(s->alpha, s->stride_alpha, s->width, s->height, d->alpha, d->stride_alpha, d->width, d->height);
        job->alpha_done = 1;
    }
    if (kind->done_label != nullptr)
        wq_debugout(kind->done_label);
    finish(job);
    g_completed.fetch_add(1);
    return WORK_RESULT_DONE;
}

} // namespace

videosurface *scale_async_start(videosurface *src, int width, int height, const scale_async_kind *kind)
{
    if (src == nullptr || src->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 ||
        !videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height))
        return nullptr;
    const bool alpha = videosurface_has_alpha(src);
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, alpha);
    if (d == nullptr)
        return nullptr;
    videosurface_copy_metadata(src, d);
    videosurface_copy_pane_data(src, d);
    videosurface_make_asynchronous(d);
    videosurface_add_derivation(d, src);
    scale_job job{};
    job.kind = kind;
    // These job references are released only in finish.
    job.src = videosurface_reference(src);
    job.dst = videosurface_reference(d);
    g_started.fetch_add(1);
    work_queue_submit(run_scale_job, &job, sizeof job);
    return d;
}

void scale_async_get_stats(scale_async_stats *out)
{
    // Each counter is read separately, so the totals are not one consistent snapshot.
    out->started = g_started.load();
    out->completed = g_completed.load();
    out->aborted = g_aborted.load();
    out->requeued = g_requeued.load();
}
