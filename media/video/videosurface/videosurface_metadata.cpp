// Metadata copies and setters, and the asynchronous-row protocol between a
// producer that fills a surface and the consumers that wait for its rows.
#include <cstring>
#include <mutex>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videosurface/videosurface_internal.h"

// Copies each listed metadata field from src to dst one by one, then the passthrough source, which
// is stored on the surface's root rather than in metadata. A null src or dst does nothing. Any
// metadata field not assigned here keeps dst's value.
void videosurface_copy_metadata(const videosurface *src, videosurface *dst)
{
    if (src == nullptr || dst == nullptr)
        return;
    const videosurface_metadata &s = src->metadata;
    videosurface_metadata &d = dst->metadata;
    d.rtp_timestamp = s.rtp_timestamp;
    d.ntp_time = s.ntp_time;
    d.creation_time = s.creation_time;
    d.sar_num = s.sar_num;
    d.sar_den = s.sar_den;
    d.ssrc = s.ssrc;
    d.flags = s.flags;
    d.word_before_frame_period = s.word_before_frame_period;
    d.frame_period = s.frame_period;
    d.max_macroblocks_per_second = s.max_macroblocks_per_second;
    d.max_static_macroblocks_per_second = s.max_static_macroblocks_per_second;
    d.max_framesize_in_macroblocks = s.max_framesize_in_macroblocks;
    d.resolution_byte = s.resolution_byte;
    d.history_hash = s.history_hash;
    d.source_width = s.source_width;
    d.source_height = s.source_height;
    d.source_sar_num = s.source_sar_num;
    d.source_sar_den = s.source_sar_den;
    d.source_bitrate = s.source_bitrate;
    d.lipsync_link_time = s.lipsync_link_time;
    d.lipsync_pair = s.lipsync_pair;
    d.lipsync_link_value = s.lipsync_link_value;
    d.optional_value = s.optional_value;
    d.optional_value_present = s.optional_value_present;
    d.compose_time = s.compose_time;
    d.compose_short = s.compose_short;
    d.display_hint_width = s.display_hint_width;
    d.display_hint_height = s.display_hint_height;
    // keep_valid is true, so dst's root inherits src's valid bit as it is. The const_cast is
    // needed because the passthrough getter takes a non-const pointer.
    videosurface_copy_passthrough_source(const_cast<videosurface *>(src), dst, true);
}

// Shares src's pane data by taking a new reference on its container. The assertion requires that
// dst holds no pane data yet, so dst's pane data is set at most once.
void videosurface_copy_pane_data(const videosurface *src, videosurface *dst)
{
    if (src == nullptr || dst == nullptr)
        return;
    wq_media_assert(dst->pane_data == nullptr, "d->pane_data==0");
    dst->pane_data = wq_media_control_container_add_ref(src->pane_data);
}

// Records the current picture size as the source size only when no source width is set yet, so a
// size set earlier, such as a pane's original size, survives. The source aspect ratio is always
// overwritten from sar_num and sar_den.
void videosurface_init_source_info(videosurface *s)
{
    if (s == nullptr)
        return;
    if (s->metadata.source_width == 0) {
        s->metadata.source_width = static_cast<uint16_t>(s->width);
        s->metadata.source_height = static_cast<uint16_t>(s->height);
    }
    s->metadata.source_sar_num = s->metadata.sar_num;
    s->metadata.source_sar_den = s->metadata.sar_den;
}

// Stamps creation_time with the clock's 90 kHz reading and sets
// VIDEOSURFACE_SOURCE_CREATION_TIME_SET with it. Both setters change the time and the flag
// together.
void videosurface_set_creation_time_now(videosurface *s, media_clock *clock)
{
    if (s == nullptr)
        return;
    s->metadata.creation_time = media_clock_get_90khz(clock);
    s->metadata.flags |= VIDEOSURFACE_SOURCE_CREATION_TIME_SET;
}

// Same as the clock-based setter, but with a caller-supplied time written to the same field.
void videosurface_set_source_creation_time(videosurface *s, uint64_t time)
{
    if (s == nullptr)
        return;
    s->metadata.creation_time = time;
    s->metadata.flags |= VIDEOSURFACE_SOURCE_CREATION_TIME_SET;
}

// Turns a surface into one whose rows a producer publishes later. The switch happens under the
// global surface lock, and only for a live surface with exactly one strong reference, no weak
// references and no shared owner. The three counters are zeroed before asynchronous is stored with
// release order. A reader that sees asynchronous set through an acquire load therefore also sees
// zero counters, and waits instead of reading unwritten rows.
void videosurface_make_asynchronous(videosurface *s)
{
    std::lock_guard<std::mutex> lock(videosurface_lock());
    videosurface_check_live(s);
    WQ_MEDIA_CHECK(s->strong_reference_count == 1 && s->weak_reference_count == 0);
    WQ_MEDIA_CHECK(s->shared_derived_from == nullptr);
    __atomic_store_n(&s->rows_written_luma, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&s->rows_written_chroma, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&s->rows_written_alpha, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&s->asynchronous, 1, __ATOMIC_RELEASE);
}

// Producer side. Marks whole planes as written by storing the surface height into each selected
// counter, then wakes waiters so they recheck. The alpha counter is set only when the surface has
// alpha, matching readers that skip alpha otherwise. It must be called on the pixel owner itself,
// and it takes no lock.
void videosurface_rows_written(videosurface *s, int planes)
{
    WQ_MEDIA_CHECK(s->marker == VIDEOSURFACE_MARKER_VALUE);
    WQ_MEDIA_CHECK(s->asynchronous);
    WQ_MEDIA_CHECK(s->shared_derived_from == nullptr);
    if (planes & VIDEOSURFACE_ROWS_LUMA)
        __atomic_store_n(&s->rows_written_luma, s->height, __ATOMIC_RELEASE);
    if (planes & VIDEOSURFACE_ROWS_CHROMA)
        __atomic_store_n(&s->rows_written_chroma, s->height, __ATOMIC_RELEASE);
    if ((planes & VIDEOSURFACE_ROWS_ALPHA) && videosurface_has_alpha(s))
        __atomic_store_n(&s->rows_written_alpha, s->height, __ATOMIC_RELEASE);
    work_queue_wake_waiters();
}

namespace {

// Follows shared_derived_from to the surface that owns the pixel buffers. Consumers check that
// surface's counters and height.
const videosurface *pixel_owner(const videosurface *s)
{
    while (s->shared_derived_from != nullptr)
        s = s->shared_derived_from;
    return s;
}

// A plane counts as done once its counter reaches height. The acquire load pairs with the
// producer's release store, so the plane's rows are visible once this returns true.
bool plane_done(const int32_t *counter, int32_t height) { return __atomic_load_n(counter, __ATOMIC_ACQUIRE) >= height; }

} // namespace

// Answers for the pixel owner. For example, a 1280x100 crop of an asynchronous 1280x720 surface
// reports complete only when all 720 owner rows are written. A null surface, or an owner that is
// not asynchronous, counts as complete.
bool videosurface_rows_complete(const videosurface *s, int planes)
{
    if (s == nullptr)
        return true;
    // Derived copies and crops read their owner's rows.
    const videosurface *o = pixel_owner(s);
    if (!__atomic_load_n(&o->asynchronous, __ATOMIC_ACQUIRE))
        return true;
    if ((planes & VIDEOSURFACE_ROWS_LUMA) && !plane_done(&o->rows_written_luma, o->height))
        return false;
    if ((planes & VIDEOSURFACE_ROWS_CHROMA) && !plane_done(&o->rows_written_chroma, o->height))
        return false;
    if ((planes & VIDEOSURFACE_ROWS_ALPHA) && videosurface_has_alpha(o) &&
        !plane_done(&o->rows_written_alpha, o->height))
        return false;
    return true;
}

// Consumer side. Returns at once when the rows are already complete. Otherwise it hands each
// requested counter and the owner's height to work_queue_help_until, in luma, chroma, alpha order.
void videosurface_wait_rows(const videosurface *s, int planes)
{
    if (s == nullptr || videosurface_rows_complete(s, planes))
        return;
    videosurface *o = const_cast<videosurface *>(pixel_owner(s));
    if (planes & VIDEOSURFACE_ROWS_LUMA)
        work_queue_help_until(&o->rows_written_luma, o->height);
    if (planes & VIDEOSURFACE_ROWS_CHROMA)
        work_queue_help_until(&o->rows_written_chroma, o->height);
    if ((planes & VIDEOSURFACE_ROWS_ALPHA) && videosurface_has_alpha(o))
        work_queue_help_until(&o->rows_written_alpha, o->height);
}

// Checks that no plane of s itself has been marked written; it does not look at the pixel owner.
void videosurface_assert_no_rows_written(const videosurface *s)
{
    WQ_MEDIA_CHECK(s->rows_written_luma == 0 && s->rows_written_chroma == 0 && s->rows_written_alpha == 0);
}
