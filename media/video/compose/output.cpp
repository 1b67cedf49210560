// The consumer's feedback, and the stamping of a composed surface with its
// timing, layout and passthrough information.
#include <algorithm>
#include <cstring>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/compose/run_internal.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/layout/layout_info.h"
#include "media/video/resolution_chooser/resolution_chooser.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Reads what the output's consumer reports back, and writes the metadata of each composed surface.
// compose_read_consumer_feedback copies the backchannel answer into the consumer_* fields and the
// usage record. From an extension record whose checksum holds, it also takes the consumer version
// and flags, or a crop request that turns crop_mode on. compose_stamp_output combines the run
// state, the chooser's result and the compose's fields into aspect, timing, passthrough, main-pane
// and RTP fields. It also stores the output size and latency statistics back on the compose.
constexpr uint32_t kContentFlag = 0x80; // the surface shows shared content
// These are set together on crop-mode surfaces, which also carry the crop geometry in
// compose_shorts.
constexpr uint32_t kCropFlags = 0x1000 | 0x2000;
// This and the three values after it are the reasons stored in passthrough_block when no pane is
// marked large.
constexpr uint32_t kNoLarge = 0x8000;
constexpr uint32_t kNotShared = 0x10000;
constexpr uint32_t kNotOnePane = 0x20000;
constexpr uint32_t kDecor = 0x40000;

// The far end's extension record, as its encoder passes it on:
//   offset  size  field
//   0       8     (not read here)
//   8       1     type: 1 consumer version and flags, 2 crop request
//   9       1     length: 16 for type 1, 48 for type 2
//   10      2     check: h ^ (h >> 16) of wq_data_hash over the first
//                 length bytes with this field zeroed (little-endian)
//   12      1     type 1: consumer version
//   13      1     type 1: consumer flags
//   12..47  4 each type 2: crop uid, source width, source height, target
//                 width, target height, crop left, right, top, bottom
//                 (1/256 pixels), little-endian
constexpr size_t kExtTypeAt = 8, kExtLengthAt = 9, kExtCheckAt = 10;
constexpr uint8_t kExtVersion = 1, kExtCrop = 2;
constexpr uint8_t kExtVersionLength = 16, kExtCropLength = 48;

// Reads four bytes as an unsigned little-endian word: bytes 1, 2, 0, 0 give 513.
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool extension_ok(const uint8_t *ext, size_t size)
{
    uint8_t type = ext[kExtTypeAt], length = ext[kExtLengthAt];
    // The length names how much is hashed: it must be the type's own and fit
    // the record, whatever the far end wrote there.
    if (!((type == kExtVersion && length == kExtVersionLength) || (type == kExtCrop && length == kExtCropLength)))
        return false;
    if (length > size)
        return false;
    // The hash is taken over a copy, so the check bytes can be zeroed without touching the
    // caller's record.
    alignas(4) uint8_t copy[VIDEO_BACKCHANNEL_EXTENSION_SIZE];
    std::memcpy(copy, ext, length);
    copy[kExtCheckAt] = 0;
    copy[kExtCheckAt + 1] = 0;
    uint32_t h = wq_data_hash(copy, length);
    // The 32-bit hash is folded to 16 bits by XORing its halves: 0x12345678 gives 0x1234 ^ 0x5678
    // = 0x444C.
    uint16_t check = static_cast<uint16_t>((h ^ (h >> 16)) & 0xFFFF);
    uint16_t given = static_cast<uint16_t>(ext[kExtCheckAt] | (ext[kExtCheckAt + 1] << 8));
    return check == given;
}

} // namespace

void compose_read_consumer_feedback(video_compose *comp)
{
    // With no connected consumer or no query function nothing changes, so every consumer field
    // keeps its value from the last successful read. The same holds when the query fails.
    if (comp->output.connected_to == nullptr || comp->output.query == nullptr)
        return;
    video_backchannel bc;
    if (!video_output_connection_query(&comp->output, &bc))
        return;
    // The raw size is always stored when flagged valid, but it counts as set by the consumer only
    // when both sides are non-zero.
    if (bc.size_valid) {
        comp->consumer_hint_width = bc.wanted_width;
        comp->consumer_hint_height = bc.wanted_height;
        comp->hint_set_by_consumer = bc.wanted_width != 0 && bc.wanted_height != 0;
    }
    comp->consumer_count_valid = bc.consumer_count_valid;
    comp->consumer_zero_delay = bc.zero_delay;
    comp->consumer_count = bc.consumer_count;
    comp->consumer_min_throttle = bc.min_throttle_level;
    comp->consumer_hint_mode = bc.hint_mode;
    comp->consumer_flag = bc.consumer_flag;
    // Usage data is taken only when flagged, with its pane count capped at LPU_MAX_PANES.
    // Otherwise the record is cleared.
    if (bc.pane_usage.flags & LPU_FLAG_DATA) {
        comp->consumer_usage = bc.pane_usage;
        if (comp->consumer_usage.num_panes > LPU_MAX_PANES)
            comp->consumer_usage.num_panes = LPU_MAX_PANES;
    } else {
        comp->consumer_usage = lpu{};
    }
    // A record whose type, length or checksum fails is ignored whole, leaving the earlier version,
    // flags and crop values in place.
    if (bc.extension_present && extension_ok(bc.extension, sizeof bc.extension)) {
        const uint8_t *e = bc.extension;
        if (e[kExtTypeAt] == kExtVersion) {
            comp->consumer_version = e[12];
            comp->consumer_flags = e[13];
            comp->consumer_flags_valid = 1;
        }
        if (e[kExtTypeAt] == kExtCrop) {
            comp->crop.uid = le32(e + 12);
            comp->crop.source_w = static_cast<int32_t>(le32(e + 16));
            comp->crop.source_h = static_cast<int32_t>(le32(e + 20));
            comp->crop.target_w = static_cast<int32_t>(le32(e + 24));
            comp->crop.target_h = static_cast<int32_t>(le32(e + 28));
            // The crop edges are signed 1/256-pixel values: 640 becomes 2.5 pixels and -256
            // becomes -1.
            comp->crop.left = static_cast<float>(static_cast<int32_t>(le32(e + 32))) / 256.0f;
            comp->crop.right = static_cast<float>(static_cast<int32_t>(le32(e + 36))) / 256.0f;
            comp->crop.top = static_cast<float>(static_cast<int32_t>(le32(e + 40))) / 256.0f;
            comp->crop.bottom = static_cast<float>(static_cast<int32_t>(le32(e + 44))) / 256.0f;
            // This function turns crop_mode on, and nothing in it turns crop_mode off.
            comp->crop_mode = 1;
        }
    }
    // With bit 0 of resolution_flags set, the chooser gets no feedback; the same bit also gates
    // the border inset in compose_pane_rect.
    if (!(comp->resolution_flags & 1))
        video_compose_chooser_set_feedback(comp->chooser, &bc);
}

void compose_stamp_output(video_compose *comp, videosurface *surf, layout_info *li, compose_run_state *st,
                          const video_compose_chooser_result *res, wq_media_control_container *run_names)
{
    videosurface_metadata &m = surf->metadata;
    uint64_t now = media_clock_get_90khz(comp->clock);
    // The surface carries the run's pixel aspect, plus a flag that is set or cleared according to
    // aspect_made_up.
    m.sar_num = st->par_num;
    m.sar_den = st->par_den;
    if (comp->aspect_made_up)
        m.flags |= VIDEOSURFACE_FLAG_SAR_FROM_SIZE;
    else
        m.flags &= ~VIDEOSURFACE_FLAG_SAR_FROM_SIZE;
    surf->layout = li;
    // Pane names are attached by reference only when the surface has none yet.
    if (surf->pane_data == nullptr && run_names != nullptr)
        surf->pane_data = wq_media_control_container_add_ref(run_names);
    // When new input surfaces arrived this run, the output inherits the oldest of their creation
    // times; otherwise it is stamped with the current time.
    m.creation_time = st->new_surfaces > 0 ? st->oldest_creation : now;
    m.ntp_time = media_clock_get_ntp(comp->clock);
    m.frame_period = static_cast<uint32_t>(res->fp_base);
    m.resolution_byte = res->fp_multiple;
    m.max_macroblocks_per_second = static_cast<uint32_t>(res->maxmbps);
    m.max_static_macroblocks_per_second = static_cast<uint32_t>(res->static_maxmbps);
    m.max_framesize_in_macroblocks = static_cast<uint32_t>(res->maxfs);
    if (st->contains_content)
        m.flags |= kContentFlag;
    // The lipsync-pair flag is always set, with pair 0 when the run has no valid pair.
    m.flags |= VIDEOSURFACE_FLAG_LIPSYNC_PAIR_VALID;
    m.lipsync_pair = st->lipsync_pair_valid ? st->lipsync_pair : 0;
    if (comp->bitrate_hint != 0)
        m.source_bitrate = static_cast<uint32_t>(comp->bitrate_hint);
    // compose_shorts holds the crop size, the offset, and the offset negated.
    if (st->crop_mode) {
        m.flags |= kCropFlags;
        m.compose_shorts[0] = static_cast<int16_t>(comp->crop_scaled_w);
        m.compose_shorts[1] = static_cast<int16_t>(comp->crop_scaled_h);
        m.compose_shorts[2] = static_cast<int16_t>(comp->crop_offset_x);
        m.compose_shorts[3] = static_cast<int16_t>(comp->crop_offset_y);
        m.compose_shorts[4] = static_cast<int16_t>(-comp->crop_offset_x);
        m.compose_shorts[5] = static_cast<int16_t>(-comp->crop_offset_y);
    }
    // The optional value is the optimised bandwidth while bandwidth optimisation is on, and 0
    // otherwise.
    m.optional_value = comp->bandwidth_optimisation ? comp->optimised_bandwidth : 0;
    m.optional_value_present = comp->bandwidth_optimisation;
    if (st->new_surfaces > 0) {
        // Latency clamps at zero if the clock reads earlier than the oldest creation time, so the
        // unsigned difference cannot wrap.
        uint64_t latency = now > st->oldest_creation ? now - st->oldest_creation : 0;
        comp->latency_max = std::max(comp->latency_max, latency);
        comp->latency_sum += latency;
        comp->latency_count++;
    }

    bool shared = surf->shared_derived_from != nullptr;
    compose_pane *large = nullptr;
    // The first pane slot marked large that has a picture is the passthrough source.
    for (compose_pane *p : comp->panes)
        if (large == nullptr && p != nullptr && p->large && p->surf != nullptr)
            large = p;
    uint32_t block;
    if (large != nullptr) {
        block = 0;
        // The last argument is true only when the surface is shared, there is exactly one pane and
        // the run drew no decorations.
        videosurface_copy_passthrough_source(large->surf, surf, shared && comp->pane_count == 1 && !st->decorations);
    } else {
        // Without a large pane, the block value collects each condition that applies. The queue's
        // own reasons are ORed in either way.
        block = kNoLarge;
        if (!shared)
            block |= kNotShared;
        if (comp->pane_count != 1)
            block |= kNotOnePane;
        if (st->decorations)
            block |= kDecor;
    }
    surf->passthrough_block = block | compose_queue_passthrough_reasons(comp->queue);

    std::memset(m.pane_bytes, 0, sizeof m.pane_bytes);
    std::memset(m.pane_shorts, 0, sizeof m.pane_shorts);
    // This is where the row of other panes starts once offset: dy 482 with a row top of 600 gives
    // 1082. It is 0 when no row was moved.
    m.pane_shorts[0] = static_cast<int16_t>(st->others_offsets ? st->dy + st->others_min_top : 0);
    if (st->main_pane != nullptr) {
        compose_pane *p = st->main_pane;
        m.pane_bytes[0] = 1;
        m.pane_bytes[1] = p->new_source;
        // min_top starts at the output height, which is the value sent when no non-significant
        // pane rendered.
        int min_top = st->height;
        for (compose_pane *o : comp->panes)
            if (o != nullptr && !o->significant && o->render)
                min_top = std::min(min_top, o->window.y);
        m.pane_shorts[1] = static_cast<int16_t>(min_top);
        m.pane_shorts[2] = static_cast<int16_t>(p->surface_rect.x);
        m.pane_shorts[3] = static_cast<int16_t>(p->surface_rect.y);
        m.pane_shorts[4] = static_cast<int16_t>(p->surface_rect.w);
        m.pane_shorts[5] = static_cast<int16_t>(p->surface_rect.h);
        m.pane_shorts[6] = static_cast<int16_t>(p->window.x);
        m.pane_shorts[7] = static_cast<int16_t>(p->window.y);
        m.pane_shorts[8] = static_cast<int16_t>(p->window.w);
        m.pane_shorts[9] = static_cast<int16_t>(p->window.h);
        // For the crop pane, the canvas at the origin replaces the window, the scaled crop
        // replaces the picture rectangle, and pane_bytes[1] is forced to 1.
        if (st->crop_mode && p == st->crop_pane) {
            m.pane_bytes[1] = 1;
            m.pane_shorts[2] = static_cast<int16_t>(comp->crop_offset_x);
            m.pane_shorts[3] = static_cast<int16_t>(comp->crop_offset_y);
            m.pane_shorts[4] = static_cast<int16_t>(comp->crop_scaled_w);
            m.pane_shorts[5] = static_cast<int16_t>(comp->crop_scaled_h);
            m.pane_shorts[6] = 0;
            m.pane_shorts[7] = 0;
            m.pane_shorts[8] = static_cast<int16_t>(comp->canvas_w);
            m.pane_shorts[9] = static_cast<int16_t>(comp->canvas_h);
        }
    }
    // The output size and aspect of this surface are kept on the compose.
    comp->out_width = static_cast<uint16_t>(st->width);
    comp->out_height = static_cast<uint16_t>(st->height);
    comp->out_par_num = st->par_num;
    comp->out_par_den = st->par_den;

    // The RTP timestamp advances by the time-base step, capped at 180000: a step of 3000 stays
    // 3000, while 500000 becomes 180000. A time base that went backwards wraps the unsigned
    // difference and hits the same cap. When the SSRC changed since the last stamp, the step is
    // one frame period instead.
    uint64_t delta = comp->time_base - comp->previous_time_base;
    if (delta > 180000)
        delta = 180000;
    if (comp->output_ssrc != comp->previous_output_ssrc)
        delta = static_cast<uint64_t>(comp->frame_period);
    comp->output_timestamp += delta;
    comp->previous_time_base = comp->time_base;
    comp->previous_output_ssrc = comp->output_ssrc;
    m.rtp_timestamp = comp->output_timestamp;
    m.ssrc = comp->output_ssrc;
    // The display-hint size is written only while a hint is active; otherwise those metadata
    // fields are not touched here.
    if (comp->hint_active) {
        m.display_hint_width = static_cast<int16_t>(comp->hint_width);
        m.display_hint_height = static_cast<int16_t>(comp->hint_height);
    }
}
