// One compose step: gating, sampling the panes, the size the picture needs,
// the chooser, then placement, drawing, stamping and the push.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/video/compose/run_internal.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/layout/layout_info.h"
#include "media/video/layout/lpu.h"
#include "media/video/resolution_chooser/resolution_chooser.h"
#include "media/video/retiming_fifo/surface_retiming_fifo.h"
#include "media/video/text_decider/text_decider.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Periods here are in 90 kHz ticks, so 12000 asks for the next call 133 ms later.
constexpr int32_t kIdlePeriod = 12000;          // next call while nothing can be output
constexpr uint32_t kContentFlag = 0x80;
constexpr int32_t kStartMinPeriod = 14000;
constexpr int32_t kFastPeriod = 2400;           // panes faster than this count as fast (above 37.5 fps)
// Panes below this period, which is 30 frames per second, raise the output rate only when fast
// panes outnumber slow ones.
constexpr int32_t kNormalPeriod = 3000;
// A zero-delay frame may come up to this many ticks earlier than one frame period after the
// previous one.
constexpr int kZeroDelaySlack = 600;
// Floor of the size each pane asks for, and the fixed size asked for by caption-only panes.
constexpr int kMinPictureW = 128, kMinPictureH = 72;
constexpr int kTextPictureW = 160, kTextPictureH = 90;
constexpr uint64_t kMaxTimeBaseStep = 180000;
constexpr int kMaxRepeats = 3;
constexpr int kGreyBackground = 5;
constexpr int kNotRenderingPrintEvery = 32;
constexpr int kBlankingEvery = 8;
constexpr int kInvisibleRefresh = 4;
constexpr size_t kRunContainerBytes = 2048;

// Results of sampling the panes that only the run needs. min_period starts above any normal rate
// so the first real period replaces it.
struct sample_state {
    int32_t min_period = kStartMinPeriod;
    int fast = 0, slow = 0;
    uint64_t unscaled_pixels = 0, usage_pixels = 0;
};

// Picks the display hint in force. A message hint wins when consumer hint mode is on and the hint
// is honoured. Otherwise a consumer hint wins over a message hint, and the hint is active if
// either was set.
void resolve_display_hint(video_compose *comp, bool honoured)
{
    if (comp->consumer_hint_mode && honoured && comp->hint_set_by_message) {
        comp->hint_active = 1;
        comp->hint_width = comp->message_hint_width;
        comp->hint_height = comp->message_hint_height;
        return;
    }
    comp->hint_active = comp->hint_set_by_message || comp->hint_set_by_consumer;
    if (comp->hint_set_by_consumer) {
        comp->hint_width = comp->consumer_hint_width;
        comp->hint_height = comp->consumer_hint_height;
    } else {
        comp->hint_width = comp->message_hint_width;
        comp->hint_height = comp->message_hint_height;
    }
}

// Flushes each pane that has had no fresh surface for longer than its blanking_timeout, and marks
// it blanked. A timeout of 0 turns this off. The trace line is written only when the pane becomes
// blanked, not on every check.
void blank_stale_panes(video_compose *comp, uint64_t now)
{
    for (compose_pane *p : comp->panes) {
        if (p == nullptr || p->blanking_timeout == 0 || now - p->last_new_surface <= p->blanking_timeout)
            continue;
        video_compose_flush_pane(comp, p->input_index);
        if (!p->blanked)
            video_trace_printf(&comp->trace, "%s blanking timeout input %d", comp->name, p->input_index);
        p->blanked = 1;
    }
}

// Collects the surface's pane data into the run container, creating it on first need. If creation
// fails, the data is skipped.
void append_pane_data(wq_media_control_container **run, video_compose *comp, videosurface *s)
{
    if (s->pane_data == nullptr)
        return;
    if (*run == nullptr)
        *run = wq_media_control_container_create(comp->environment, comp->name, kRunContainerBytes);
    if (*run != nullptr)
        wq_media_control_container_append_container(*run, s->pane_data);
}

// Pulls the due surface for each pane from its retiming fifo. It applies the far end's per-pane
// usage and drops refreshes of hidden panes. It fills st and ss with the counts, pixel totals,
// periods and the oldest fresh creation time that the rest of the run uses.
void sample_panes(video_compose *comp, compose_run_state *st, sample_state *ss, wq_media_control_container **run,
                  uint64_t now)
{
    // The oldest creation time starts at now and only moves back for fresh surfaces.
    st->oldest_creation = now;
    for (int slot = 0; slot < VIDEO_COMPOSE_MAX_PANES; slot++) {
        compose_pane *p = comp->panes[slot];
        if (p == nullptr)
            continue;
        wq_media_assert(p->marker == VIDEO_COMPOSE_PANE_MARKER, "pane->marker==0xba1dba1d");
        if (p->text_bitmap != nullptr || p->text != nullptr || p->input_blobs != nullptr)
            st->decorations = true;
        // Usage comes from the consumer's list, matched by uid. A width of 0 there means the far
        // end does not show the pane, and invisible_count counts such runs in a row.
        if (comp->consumer_usage.num_panes > 0 && p->has_uid) {
            p->usage_applied = 1;
            const lpu_entry *e = lpu_find(&comp->consumer_usage, p->uid);
            p->usage_width = e->width;
            p->usage_height = e->height;
            p->usage = e->usage;
            if (e->width == 0)
                p->invisible_count++;
            else
                p->invisible_count = 0;
        } else {
            p->usage_applied = 0;
            p->usage_width = p->usage_height = 0;
        }
        uint8_t fresh = 0;
        videosurface *s = surface_retiming_fifo_get_due(p->fifo, comp->time_base, &fresh, comp->zero_delay);
        // A pane the far end does not show is refreshed only every 4th run.
        if (s != nullptr && p->invisible_count % kInvisibleRefresh != 0 && p->surf != nullptr &&
            s->metadata.ssrc == p->surf->metadata.ssrc) {
            if (comp->trace.mask & 4)
                video_trace_printf(&comp->trace, "%s input %d surface not visible (%d)", comp->name, p->input_index,
                                   p->invisible_count);
            videosurface_destroy(s);
            s = nullptr;
            fresh = 0;
        }
        if (s != nullptr) {
            if (comp->trace.mask & 2)
                video_trace_printf(&comp->trace, "%s got new surf %dx%d %d %d ssrc %x ip %d ipc %p", comp->name,
                                   s->width, s->height, fresh, p->input_index, s->metadata.ssrc, p->input_index,
                                   static_cast<void *>(&p->input));
            // new_source is set when the new surface carries a different rtp timestamp from the
            // one it replaces.
            p->new_source = p->surf != nullptr && p->surf->metadata.rtp_timestamp != s->metadata.rtp_timestamp;
            if (p->surf != nullptr)
                videosurface_destroy(p->surf);
            p->surf = s;
            append_pane_data(run, comp, s);
            // Only fresh surfaces count toward new_surfaces. A run with none outputs nothing
            // unless the frame rate is fixed.
            if (fresh) {
                st->oldest_creation = std::min(st->oldest_creation, s->metadata.creation_time);
                st->new_surfaces++;
                p->last_new_surface = now;
                p->blanked = 0;
            }
        } else {
            if (comp->trace.mask & 1)
                video_trace_printf(&comp->trace, "%s did not get new surface", comp->name);
            p->new_source = 0;
        }
        if (p->surf != nullptr) {
            uint64_t px = static_cast<uint64_t>(p->surf->metadata.source_width) * p->surf->metadata.source_height;
            ss->unscaled_pixels += px;
            if (p->usage_applied) {
                uint64_t ua = static_cast<uint64_t>(p->usage_width) * p->usage_height;
                // Usage pixels take the smaller of the source area and the area the far end uses.
                // When the source size is unknown (0), the usage area alone is taken.
                ss->usage_pixels += px != 0 ? std::min(px, ua) : ua;
            }
            if (p->surf->metadata.flags & kContentFlag)
                st->contains_content = true;
            st->panes_with_surface++;
            if (p->width > 0 && p->height > 0) {
                int32_t period = surface_retiming_fifo_frame_period(p->fifo);
                ss->min_period = std::min(ss->min_period, period);
                // Only significant panes faster than kFastPeriod count as fast. Every other sized
                // pane with a surface counts as slow.
                if (p->significant && period < kFastPeriod)
                    ss->fast++;
                else
                    ss->slow++;
            }
            // In zero delay, output timing follows the incoming surface's rtp timestamp. When the
            // slot driving it changes, the output gets a new random ssrc.
            if (comp->zero_delay && s != nullptr) {
                comp->time_base = s->metadata.rtp_timestamp;
                if (slot != comp->zero_delay_main) {
                    comp->output_ssrc = compose_random_ssrc();
                    comp->zero_delay_main = slot;
                }
                if (s->metadata.flags & VIDEOSURFACE_FLAG_LIPSYNC_PAIR_VALID) {
                    st->lipsync_pair = s->metadata.lipsync_pair;
                    st->lipsync_pair_valid = true;
                }
            }
        }
    }
}

// The output size the panes need, and the main pane's aspect.
void needed_size(video_compose *comp, compose_run_state *st, int *nw, int *nh, uint32_t *main_pn, uint32_t *main_pd)
{
    int64_t need_w = 0, need_h = 0;
    int significant = 0;
    compose_pane *main = nullptr;
    int main_w = 0, main_h = 0;
    *main_pn = 1;
    *main_pd = 1;
    for (compose_pane *p : comp->panes) {
        if (p == nullptr || p->width <= 0 || p->height <= 0 || p->surf == nullptr || p->surf->width <= 0 ||
            p->surf->height <= 0)
            continue;
        const videosurface_metadata &m = p->surf->metadata;
        int pw, ph;
        uint32_t pn, pd;
        if (p->significant) {
            // The source size is used unless it is unknown or the client encoder hint is set, in
            // which case the delivered size is used.
            if (m.source_width != 0 && m.source_height != 0 && !comp->hints.client_encoder) {
                pw = m.source_width;
                ph = m.source_height;
                pn = m.source_sar_num;
                pd = m.source_sar_den;
            } else {
                pw = p->surf->width;
                ph = p->surf->height;
                pn = m.sar_num;
                pd = m.sar_den;
            }
            // In freeform consumer-hint layout, a significant non-content pane asks for no more
            // than the far end uses.
            if (comp->hints.freeform_layout && comp->consumer_hint_mode && !p->content && p->usage_applied &&
                p->usage_width != 0 && p->usage_height != 0) {
                pw = std::min(pw, static_cast<int>(p->usage_width));
                ph = std::min(ph, static_cast<int>(p->usage_height));
            }
            pw = std::max(pw, kMinPictureW);
            ph = std::max(ph, kMinPictureH);
            main = p;
            main_w = pw;
            main_h = ph;
            *main_pn = pn != 0 ? pn : 1;
            *main_pd = pd != 0 ? pd : 1;
            significant++;
        } else if (p->text != nullptr) {
            pw = kTextPictureW;
            ph = kTextPictureH;
        } else {
            pw = kMinPictureW;
            ph = kMinPictureH;
        }
        need_w = std::max(need_w, static_cast<int64_t>(pw) * p->xden / p->width);
        need_h = std::max(need_h, static_cast<int64_t>(ph) * p->yden / p->height);
    }
    if (significant == 1 && main != nullptr) {
        // Keep the main picture's aspect when the pane layout stretches it.
        if (need_w > main_w)
            need_h = std::max(need_w * main_h / main_w, need_h);
        if (need_h > main_h)
            need_w = std::max(static_cast<int64_t>(main_w) * need_h / main_h, need_w);
    }
    if (comp->pane_count > 1 && comp->hints.server_encoder && comp->hint_active && comp->hint_width != 0 &&
        comp->hint_height != 0) {
        // Grows the shorter side to the hint's shape. For example, a need of 1280x720 with a
        // 1024x768 hint gives 1280*768 > 720*1024, so need_h becomes 960.
        if (need_w * comp->hint_height > need_h * comp->hint_width)
            need_h = need_w * comp->hint_height / comp->hint_width;
        else
            need_w = need_h * comp->hint_width / comp->hint_height;
    }
    // The main pane's aspect is passed on only when it is the single significant pane and the only
    // pane with a surface; otherwise 1:1.
    if (!(significant == 1 && st->panes_with_surface == 1)) {
        *main_pn = 1;
        *main_pd = 1;
    }
    *nw = static_cast<int>(std::min<int64_t>(need_w, 4096));
    *nh = static_cast<int>(std::min<int64_t>(need_h, 4096));
}

uint32_t gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void default_aspect(int w, int h, uint16_t *pn, uint16_t *pd)
{
    uint32_t a = 1, b = 1;
    double r = static_cast<double>(w) / h;
    if (w == 1280 && h == 768) {
        a = b = 1;
    } else if (r > 1.5 && r < 1.85) {
        // For example, 1024x576 gives 16*576 : 9*1024 = 9216:9216, which reduces to 1:1.
        a = 16u * static_cast<uint32_t>(h);
        b = 9u * static_cast<uint32_t>(w);
    } else if (r > 1.1 && r <= 1.5) {
        // For example, 720x576 gives 2304:2160, and gcd 144 reduces it to 16:15.
        a = 4u * static_cast<uint32_t>(h);
        b = 3u * static_cast<uint32_t>(w);
    }
    uint32_t g = gcd(a, b);
    *pn = static_cast<uint16_t>(a / g);
    *pd = static_cast<uint16_t>(b / g);
}

// Prefers YUV420, otherwise the lowest format bit set other than NV12_GPU. The mask must offer at
// least one such format.
uint32_t output_format(uint32_t mask)
{
    if (mask & (1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420))
        return VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    int i = 0;
    for (; i < 32; i++)
        if ((mask & (1u << i)) && i != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU)
            break;
    wq_media_assert(i != 32, "i!=32");
    return static_cast<uint32_t>(i);
}

// The crop request holds only while it still describes the first content
// pane and the far end's display.
void check_crop_mode(video_compose *comp, compose_run_state *st, bool honoured)
{
    st->crop_mode = false;
    st->crop_pane = nullptr;
    if (!comp->crop_mode)
        return;
    compose_pane *first = nullptr;
    for (compose_pane *p : comp->panes)
        if (first == nullptr && p != nullptr && !p->transparent && p->content && p->surf != nullptr)
            first = p;
    bool ok = first != nullptr && first->has_uid && first->uid == comp->crop.uid;
    if (ok) {
        const videosurface_metadata &m = first->surf->metadata;
        int sw = m.source_width != 0 ? m.source_width : first->surf->width;
        int sh = m.source_height != 0 ? m.source_height : first->surf->height;
        ok = sw == comp->crop.source_w && sh == comp->crop.source_h && comp->hint_width == comp->crop.target_w &&
             comp->hint_height == comp->crop.target_h && comp->crop.target_w >= 64 && comp->crop.target_w <= 3840 &&
             comp->crop.target_h >= 64 && comp->crop.target_h <= 3072 && honoured && comp->consumer_hint_mode &&
             comp->consumer_version > 3;
    }
    if (!ok) {
        comp->crop_mode = 0;
        return;
    }
    st->crop_mode = true;
    st->crop_pane = first;
    // The canvas is the smaller of source and target, aligned up, plus 8. For example, source
    // 1920x1080 and target 1280x720 at alignment 2 give 1288x728.
    comp->canvas_w = compose_align_up(std::min(comp->crop.source_w, comp->crop.target_w), st->align) + 8;
    comp->canvas_h = compose_align_up(std::min(comp->crop.source_h, comp->crop.target_h), st->align) + 8;
}

// Delivers the frame downstream, then to the snapshot callback if one is active, and counts it for
// the report.
void push(video_compose *comp, videosurface *s)
{
    video_output_connection_deliver(&comp->output, s);
    if (comp->snapshot.active && comp->snapshot.callback != nullptr)
        comp->snapshot.callback(comp->snapshot.user, s);
    comp->frames_output++;
}

} // namespace

// Runs one compose step and returns 1 if a frame was pushed, 0 if not. *next_period gets the delay
// until the next call in 90 kHz ticks. The order is fixed: gate, sample, size, choose, place,
// render, stamp, push. The time base advances only on frames that are pushed.
int video_compose_run(video_compose *comp, int throttle_level, bool periodic, int32_t *next_period,
                      uint64_t scheduled_time)
{
    wq_media_assert(comp != nullptr, "comp");
    wq_media_assert(0xba1dee == comp->marker, "0xba1dee==comp->marker");
    uint64_t now = media_clock_get_90khz(comp->clock);
    // The hint counts as honoured when resolution flag bit 0 is set and the consumer has not
    // signalled bit 0 in its own flags.
    bool honoured = (comp->resolution_flags & 1) && !(comp->consumer_flags_valid && (comp->consumer_flags & 1));
    resolve_display_hint(comp, honoured);

    if (comp->suspended) {
        if (now <= comp->resume_time) {
            if (next_period != nullptr)
                *next_period = kIdlePeriod;
            return 0;
        }
        comp->suspended = 0;
    }
    if (!video_output_connection_is_connected(&comp->output)) {
        if (next_period != nullptr)
            *next_period = kIdlePeriod;
        return 0;
    }
    comp->run_counter++;
    wq_debugout("compose run");
    bool zd_wanted = comp->pane_count < 2 && (comp->hints.client_encoder || comp->consumer_zero_delay) &&
                     !comp->hints.fixed_framerate;
    // A change in zero-delay mode only switches state and a new output ssrc this run. Output
    // resumes on the next call.
    if (zd_wanted != static_cast<bool>(comp->zero_delay)) {
        video_trace_printf(&comp->trace, "%s switching to zero-delay %d", comp->name, zd_wanted ? 1 : 0);
        comp->output_ssrc = compose_random_ssrc();
        comp->zero_delay = zd_wanted;
        comp->zero_delay_main = -1;
        wq_debugout("compose return zd1");
        return 0;
    }
    // Periodic calls smooth lateness as (63·old + 32 + late)/64. For example, 640 with on-time
    // calls decays to 630. Non-periodic calls go on only in zero delay.
    if (periodic) {
        uint64_t late = now > scheduled_time ? now - scheduled_time : 0;
        comp->lateness = static_cast<uint32_t>((static_cast<uint64_t>(comp->lateness) * 63 + 32 + late) / 64);
    } else if (!comp->zero_delay) {
        return 0;
    }
    comp->throttle_in_use = std::max<int32_t>(throttle_level, comp->consumer_min_throttle);
    if (comp->hints.client_encoder || comp->throttling_disabled)
        comp->throttle_in_use = 0;
    // Stale-pane blanking is checked on every 8th run, when the low three bits of the counter are
    // zero.
    if ((comp->run_counter & (kBlankingEvery - 1)) == 0)
        blank_stale_panes(comp, now);
    if (!comp->zero_delay && scheduled_time != 0)
        comp->time_base = scheduled_time;
    wq_debugout("compose pass 2");
    wq_media_control_container *run_names = nullptr;
    if (comp->server_names != nullptr && !wq_media_control_container_is_empty(comp->server_names)) {
        run_names = wq_media_control_container_create(comp->environment, comp->name, kRunContainerBytes);
        wq_media_control_container_append_container(run_names, comp->server_names);
    }

    compose_run_state st{};
    sample_state ss;
    sample_panes(comp, &st, &ss, &run_names, now);
    // Active pixels come from the consumer's usage when its flags' low two bits equal 1, else from
    // an active hint, else from the summed source pixels.
    if ((comp->consumer_usage.flags & 3) == 1) {
        comp->active_pixels = static_cast<uint32_t>(ss.usage_pixels);
        comp->active_pixels_from_hint = 1;
    } else if (comp->hint_active) {
        comp->active_pixels = static_cast<uint32_t>(comp->hint_width) * comp->hint_height;
        comp->active_pixels_from_hint = 1;
    } else {
        comp->active_pixels = static_cast<uint32_t>(ss.unscaled_pixels);
        comp->active_pixels_from_hint = 0;
    }
    comp->hint_layout_mode = (comp->consumer_hint_mode && honoured && comp->consumer_version > 3) ||
                             (comp->hints.freeform_layout && comp->consumer_hint_mode);
    int nw = 0, nh = 0;
    uint32_t main_pn = 1, main_pd = 1;
    needed_size(comp, &st, &nw, &nh, &main_pn, &main_pd);
    wq_debugout("compose decide run");

    if (st.new_surfaces == 0 && !comp->hints.fixed_framerate) {
        if (next_period != nullptr)
            *next_period = comp->frame_period != 0 ? comp->frame_period : kIdlePeriod;
        wq_media_control_container_release(run_names);
        wq_debugout("compose return no surf");
        return 0;
    }
    // A zero-delay frame is skipped when the time base has moved less than a frame period minus
    // 600 since the last one, unless the consumer flag is set. For example, a period of 3000 and a
    // step of 2000 give 2600 < 3000, so the frame is skipped.
    if (comp->zero_delay) {
        if (static_cast<int64_t>(comp->time_base - comp->last_zero_delay_time_base) + kZeroDelaySlack <
                comp->frame_period &&
            !comp->consumer_flag) {
            wq_media_control_container_release(run_names);
            wq_debugout("compose return zd2");
            return 0;
        }
        comp->last_zero_delay_time_base = comp->time_base;
    }
    wq_debugout("compose determine fr");
    int32_t period = ss.min_period;
    // A period below 3000 survives only when fast panes outnumber slow ones. For example, min 1500
    // with one fast and one slow pane becomes 3000.
    if (period < kNormalPeriod && !(ss.fast > ss.slow))
        period = kNormalPeriod;
    period = std::max(period, comp->min_frame_period);
    // The client encoder and zero delay never run slower than 30 frames per second.
    if ((comp->hints.client_encoder || comp->zero_delay) && period > kNormalPeriod)
        period = kNormalPeriod;
    compose_read_consumer_feedback(comp);
    const video_compose_chooser_result *res = video_compose_chooser_choose(
        comp->chooser, nw, nh, period, comp->throttle_in_use, comp->pane_count < 2, comp->hints.client_encoder,
        st.contains_content, static_cast<int>(main_pn), static_cast<int>(main_pd), comp->hints.fixed_framerate);
    wq_media_assert((res->width != 0) && (res->height != 0), "(res->width!=0)&&(res->height!=0)");

    // --- rendering ---------------------------------------------------------
    st.width = res->width;
    st.height = res->height;
    if (st.width != comp->out_width || st.height != comp->out_height)
        comp->resolution_changes++;
    st.fmt = output_format(comp->format_mask);
    st.align = videosurface_format_alignment(st.fmt);
    wq_debugout("comp res/fmts", static_cast<uint32_t>(st.width), static_cast<uint32_t>(st.height), st.fmt);
    if (res->par_den != 0) {
        st.par_num = res->par_num;
        st.par_den = res->par_den;
        comp->aspect_made_up = 0;
    } else {
        default_aspect(st.width, st.height, &st.par_num, &st.par_den);
        comp->aspect_made_up = 1;
    }
    st.hint_honoured = honoured;
    st.hint_w = comp->hint_width;
    st.hint_h = comp->hint_height;
    st.hint_geometry = comp->consumer_hint_mode && honoured && comp->consumer_version > 3 &&
                       st.panes_with_surface > 1 && comp->hint_active && comp->hint_width != 0 &&
                       comp->hint_height != 0;
    st.freeform_content = !st.hint_geometry && comp->hints.freeform_layout && comp->consumer_hint_mode;
    st.hint_coordinates = st.hint_geometry || st.freeform_content;
    // Hint-driven layouts draw on a grey background instead of the configured colour.
    int background = (st.hint_geometry || st.freeform_content) ? kGreyBackground : comp->background_colour;
    wq_debugout("comp geometry", st.hint_geometry, st.freeform_content);

    check_crop_mode(comp, &st, honoured);
    // The extent starts inverted, with x at the full width and w negative, so it holds no area
    // until compose_place_pane and compose_finish_extent set it. Transparent panes are placed
    // afterwards against the finished extent.
    comp->extent = compose_rect{st.width, st.height, -st.width, -st.height};
    for (compose_pane *p : comp->panes) {
        if (p == nullptr || p->transparent)
            continue;
        compose_place_pane(comp, p, &st);
        // This diagnostic prints on the 1st, 33rd, 65th and so on such occurrence.
        if (p->surf != nullptr && !p->render && (++comp->not_rendering_prints % kNotRenderingPrintEvery) == 1)
            std::printf("video_compose sh %dx%d res %dx%d pane %d,%d/%d %d,%d/%d has surf but not rendering\n",
                        p->surf->width, p->surf->height, st.width, st.height, p->x, p->width, p->xden, p->y,
                        p->height, p->yden);
    }
    compose_finish_extent(comp, &st);
    for (compose_pane *p : comp->panes)
        if (p != nullptr && p->transparent)
            compose_place_transparent_pane(comp, p, &st);
    compose_rect extent_before = comp->extent;
    int sig_rendering = 0;
    for (int slot = 0; slot < VIDEO_COMPOSE_MAX_PANES; slot++) {
        compose_pane *p = comp->panes[slot];
        if (p != nullptr && !p->transparent && p->render && p->significant) {
            sig_rendering++;
            st.main_pane = p;
            st.main_slot = slot;
        }
    }
    // A main pane is named only when exactly one significant pane renders.
    if (sig_rendering != 1)
        st.main_pane = nullptr;
    layout_info *li = compose_build_layout_info(comp, &st);
    for (compose_pane *p : comp->panes) {
        if (p == nullptr || p->text == nullptr || !p->render)
            continue;
        int max_h;
        int mx = 0, my = 0;
        if (p->transparent) {
            max_h = comp->extent.h / 12;
        } else {
            // Caption height is limited to a twelfth of the window and a twenty-fourth of the
            // output. Captions are offset by where the picture sits inside the window.
            max_h = std::min(p->window.h / 12, st.height / 24);
            mx = std::max(0, p->surface_rect.x - p->window.x);
            my = std::max(0, p->surface_rect.y - p->window.y);
        }
        decider_set_pane(p->text, p->window.w, p->window.h, mx, my, max_h);
    }
    // Highlight thickness scales with output height from its 1080-line value, never below 2. For
    // example, 6 at 1080 gives 4 at 720.
    comp->highlight_thickness =
        static_cast<uint16_t>(std::max(2, static_cast<int>(comp->highlight_thickness_1080) * st.height / 1080));
    wq_debugout("compose run render");
    text_decider_decide(comp->text_decider, st.par_num, st.par_den);

    compose_queue_begin_frame_new(comp->queue, st.fmt, comp->extent.w, comp->extent.h,
                                  COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    uint32_t bg = videoutils_colour(st.fmt, background);
    if (comp->dock_on && comp->dock_y_den != 0) {
        int split = static_cast<int>(static_cast<int64_t>(comp->extent.h) * comp->dock_y_num / comp->dock_y_den);
        // The dock split is clamped to the extent and made even. Rows above it get the background
        // colour, and rows below get the dock colour.
        split = std::min(comp->extent.h, std::max(0, split)) & ~1;
        compose_queue_solid(comp->queue, 0, 0, comp->extent.w, split, bg, false);
        compose_queue_solid(comp->queue, 0, split, comp->extent.w, comp->extent.h - split,
                            videoutils_colour(st.fmt, comp->dock_colour), false);
    } else {
        compose_queue_solid(comp->queue, 0, 0, comp->extent.w, comp->extent.h, bg, false);
    }
    wq_debugout("compose run render panes");
    // hold_output is cleared before the panes render, because compose_render_pane may set it again
    // during this frame.
    comp->hold_output = 0;
    // Layer 0 panes are drawn first, so layer 1 panes end up on top.
    for (int layer = 0; layer <= 1; layer++) {
        for (compose_pane *p : comp->panes) {
            if (p == nullptr || p->transparent || !p->render || p->layer != layer)
                continue;
            compose_render_pane(comp, p, &st);
            if (p->text != nullptr && p->text_bitmap == nullptr)
                st.text_pending = true;
            st.drawn_area += static_cast<int64_t>(p->window.w) * p->window.h;
        }
    }
    compose_queue_reset_clip(comp->queue);
    wq_debugout("compose run render transparent");
    // Transparent panes show only their caption, drawn after all opaque panes and clipped to their
    // window.
    for (compose_pane *p : comp->panes) {
        if (p == nullptr || !p->transparent || !p->render || p->text == nullptr)
            continue;
        if (p->text_bitmap != nullptr)
            videosurface_destroy(p->text_bitmap);
        int tx = 0, ty = 0;
        p->text_bitmap = video_compose_text_decider_get_bitmap(p->text, &tx, &ty);
        if (p->text_bitmap == nullptr) {
            st.text_pending = true;
            continue;
        }
        compose_queue_set_clip(comp->queue, p->window.x, p->window.y, p->window.w, p->window.h);
        compose_queue_copy(comp->queue, 0, 0, p->window.x + (tx & ~1), p->window.y + (ty & ~1), p->text_bitmap->width,
                           p->text_bitmap->height, p->text_bitmap, 255, false);
        compose_queue_reset_clip(comp->queue);
    }
    wq_debugout("compose run render blobs");
    // Compose-wide blobs cover the whole output, z 0 then z 1, on top of every pane.
    compose_render_blobs(comp, &comp->compose_blobs, st.width, st.height, 0, 0, 0, &st);
    compose_render_blobs(comp, &comp->compose_blobs, st.width, st.height, 0, 0, 1, &st);
    if (video_compose_hud_switch()) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "video_compose\nfmt %s res %dx%d par %d:%d%s\nextent x=%d y=%d w=%d h=%d\nhint %dx%d\nactpix %f",
                      videosurface_format_name(st.fmt), st.width, st.height, st.par_num, st.par_den,
                      comp->aspect_made_up ? " made up" : "", extent_before.x, extent_before.y, extent_before.w,
                      extent_before.h, comp->hint_width, comp->hint_height,
                      static_cast<double>(st.drawn_area) / 921600.0);
        compose_render_hud_text(comp, text, 8, 8, false);
        // The corner markers switch colour every 32 runs while the HUD is on.
        int colour = (comp->hud_blink++ / 32) % 2 == 0 ? 3 : 2;
        uint32_t c = videoutils_colour(st.fmt, colour);
        int w = comp->extent.w, h = comp->extent.h;
        compose_queue_solid(comp->queue, 0, 0, 4, 4, c, true);
        compose_queue_solid(comp->queue, w - 4, 0, 4, 4, c, true);
        compose_queue_solid(comp->queue, 0, h - 4, 4, 4, c, true);
        compose_queue_solid(comp->queue, w - 4, h - 4, 4, 4, c, true);
    }
    wq_debugout("compose run surf");
    videosurface *surf = compose_queue_end_frame(comp->queue, nullptr, nullptr);
    wq_media_assert(surf != nullptr, "surf");
    wq_media_assert(!surf->layout, "!surf->layout");
    compose_stamp_output(comp, surf, li, &st, res, run_names);
    wq_media_control_container_release(run_names);

    wq_debugout("compose run add");
    // The previous frame is pushed again while a caption is pending, for at most 3 repeats in a
    // row, or while a pane holds output. The repeat takes the new frame's rtp timestamp so timing
    // still advances.
    bool repeat = comp->previous_output != nullptr &&
                  ((st.text_pending && comp->repeat_count < kMaxRepeats) || comp->hold_output);
    videosurface *pushed;
    if (repeat) {
        comp->repeat_count++;
        pushed = videosurface_derived_copy(comp->previous_output);
        pushed->metadata.rtp_timestamp = surf->metadata.rtp_timestamp;
        videosurface_destroy(surf);
    } else {
        pushed = surf;
        if (comp->previous_output != nullptr)
            videosurface_destroy(comp->previous_output);
        // A reference to each newly built frame is kept as the source for later repeats, and the
        // repeat count restarts.
        comp->previous_output = videosurface_reference(surf);
        comp->repeat_count = 0;
    }
    push(comp, pushed);
    videosurface_destroy(pushed);
    // The output period is the chooser's fp_multiple × fp_base. A result of 0 leaves the time base
    // where it is and falls back to 3000 for scheduling.
    int32_t out_period = static_cast<int32_t>(res->fp_multiple) * res->fp_base;
    comp->time_base += static_cast<uint64_t>(out_period);
    comp->frame_period = out_period != 0 ? out_period : kNormalPeriod;
    comp->last_output_period = comp->frame_period;
    if (next_period != nullptr)
        *next_period = comp->frame_period;
    (void)kMaxTimeBaseStep;
    wq_debugout("compose run done");
    return 1;
}
