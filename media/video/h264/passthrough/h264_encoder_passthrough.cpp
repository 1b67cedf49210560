// The encoder's passthrough attempt, its join and the forwarding of the
// source's NAL units.

#include "media/video/h264/passthrough/h264_encoder_passthrough.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/mhint/mhint.h"
#include "media/video/passthrough/video_passthrough.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// At most this many stored pictures are fetched and considered per attempt.
constexpr int kMaxFrames = 16;
constexpr int64_t kStrangeJump = 270000;  // 3 s
constexpr int64_t kLagLimit = 45000;      // 0.5 s

// Output is cut to 255 characters; nothing is formatted when there is no log callback.
void logf(const h264_passthrough_output *out, const char *format, ...)
{
    if (out->log == nullptr)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    out->log(out->user, line);
}

const char *name_of(const h264_passthrough_input *in) { return in->limits.name ? in->limits.name : ""; }

// Non-IDR slice, IDR slice, SPS and PPS; every other type is counted as dropped.
bool forwardable_type(int type) { return type == 1 || type == 5 || type == 7 || type == 8; }

// One bit per error code, so codes must stay below 32.
void record_error(h264_passthrough *pt, int code) { pt->internal_errors |= 1u << code; }

// Returns false when the rest of the enclosing payload is to be ignored
// (an SEI or PACSI unit).
bool forward_unit(h264_passthrough *pt, const h264_passthrough_output *out, const uint8_t *p, size_t n,
                  uint64_t timestamp, bool last, const char *name)
{
    if (n < 1)
        return true;
    const int type = p[0] & 0x1F;
    // SEI and PACSI units are dropped, and the false result tells an enclosing STAP-A to stop at
    // this point.
    if (type == 6 || type == 30) {
        pt->units_dropped++;
        return false;
    }
    if (type == 24) {
        size_t at = 1;
        while (at + 2 <= n) {
            const size_t unit = ((size_t)p[at] << 8) | p[at + 1];
            at += 2;
            // The byte after a size field is peeked as a NAL header; an FU-A there is forwarded as
            // if it were the whole rest of the payload.
            if (at < n && (p[at] & 0x1F) == 28) {
                // an FU-A inside an aggregate: the rest is a payload of its own
                logf(out, "%s passthrough found fu-a in stap\n", name);
                record_error(pt, H264_ENC_ERR_PT_FUA_IN_STAP);
                forward_unit(pt, out, p + at, n - at, timestamp, last, name);
                return true;
            }
            // An overrunning size ends the aggregate, so no unit is read from misaligned bytes.
            if (unit > n - at) {
                logf(out, "%s passthrough found too long STAP NALU\n", name);
                record_error(pt, H264_ENC_ERR_PT_TOO_LONG_STAP);
                return true;
            }
            // Units of 0 or 1 byte are skipped, because a header alone has nothing to forward.
            if (unit < 2) {
                at += unit;
                continue;
            }
            // Only a unit that reaches the end of the payload inherits last. For units of 5 and 4
            // bytes in 14 bytes, the first ends at 8 (not final) and the second at 14 (final).
            const bool final_unit = at + unit >= n;
            if (!forward_unit(pt, out, p + at, unit, timestamp, last && final_unit, name))
                return true;  // an SEI stops the aggregate
            at += unit;
        }
        return true;
    }
    if (type == 28) {
        // a fragment travels untouched, one per packet, so the packetiser
        // can neither aggregate nor split it again
        if (n < 2 || !forwardable_type(p[1] & 0x1F)) {
            pt->units_dropped++;
            return true;
        }
        out->forward(out->user, p, n, timestamp, last);
        out->end_packet(out->user);
        pt->units_forwarded++;
        return true;
    }
    if (!forwardable_type(type)) {
        pt->units_dropped++;
        return true;
    }
    // A single unit gets no end_packet, so the packetiser may still aggregate it with the units
    // that follow.
    out->forward(out->user, p, n, timestamp, last);
    pt->units_forwarded++;
    return true;
}

// Releases the slots from..count-1 and nulls them, so a later call over an overlapping range skips
// them.
void release_frames(const h264_passthrough_registry *reg, videosurface **frames, int from, int count)
{
    for (int i = from; i < count; i++)
        if (frames[i] != nullptr) {
            reg->release_frame(reg->user, frames[i]);
            frames[i] = nullptr;
        }
}

bool is_key_frame(const videosurface *frame)
{
    // A key frame needs both flags: complete and intra.
    const uint32_t need = VIDEOSURFACE_FLAG_COMPLETE_FRAME | VIDEOSURFACE_FLAG_INTRA;
    return (frame->metadata.flags & need) == need;
}

// One attempt against a held entry: fetch the stored pictures, check that joining is allowed, pick
// a key frame to start from, then forward each usable picture's packets. It returns true only when
// it reaches the end of the forwarding loop; every early return releases the fetched pictures.
bool sub_attempt(h264_passthrough *pt, const h264_passthrough_input *in, video_passthrough_entry *entry,
                 uint64_t position, bool source_flag, const h264_passthrough_registry *reg,
                 const h264_passthrough_output *out)
{
    const char *name = name_of(in);
    mhint_destroy_and_null(&pt->mh);
    videosurface *frames[kMaxFrames] = {};
    uint64_t positions[kMaxFrames] = {};
    bool inconsistent = false;
    // The count is clamped to 0..kMaxFrames, because the registry callback's result is not
    // otherwise trusted.
    int count = reg->get_frames(reg->user, entry, position, in->timestamp, frames, kMaxFrames, positions, &inconsistent);
    if (count < 0)
        count = 0;
    if (count > kMaxFrames)
        count = kMaxFrames;
    if (inconsistent) {
        release_frames(reg, frames, 0, count);
        pt->state = H264_PT_INCONSISTENT;
        return false;
    }
    // the source's key-frame rhythm and the hint map of the stored position
    for (int i = 0; i < count; i++) {
        // Only pictures carrying hints enter the key-frame history.
        if (frames[i]->mh == nullptr)
            continue;
        const bool key = is_key_frame(frames[i]);
        // key_frame_seen is set when a key frame arrives while the history already holds a non-key
        // bit.
        if (key && pt->keyframe_history != 0)
            pt->key_frame_seen = 1;
        // Shift register with one bit per picture: 1 for a non-key picture and 0 for a key
        // picture.
        pt->keyframe_history = (pt->keyframe_history << 1) | (key ? 0u : 1u);
        if (positions[i] == pt->pt_position) {
            mhint_destroy(pt->mh);
            // The hints of the picture at pt_position replace any earlier ones, and a reference is
            // kept.
            pt->mh = mhint_reference(frames[i]->mh);
        }
    }
    if (!reg->entry_can_join(reg->user, entry)) {
        release_frames(reg, frames, 0, count);
        // A refused join is split by whether the source itself is flagged, and then by whether
        // hints are available.
        if (source_flag) {
            pt->state = H264_PT_SOURCE_NOT_ALLOWED;
        } else if (pt->mh != nullptr) {
            pt->state = H264_PT_REFUSED_WITH_HINTS;
            pt->reason |= H264_PT_REASON_NEX | H264_PT_REASON_THINT;
        } else {
            pt->state = H264_PT_REFUSED;
            pt->reason |= H264_PT_REASON_NEX | H264_PT_REASON_TCODE;
        }
        return false;
    }
    // While the far end reflects the RPS feature, nothing is forwarded; a reduced feature word and
    // a key-frame request go out, and the state waits.
    if (in->reflected_features & H264_FEATURE_RPS) {
        // the far end must first take the reduced feature word
        out->send_hello_ack(out->user, H264_LOCAL_FEATURES_PASSTHROUGH);
        release_frames(reg, frames, 0, count);
        reg->request_key_frame(reg->user, entry);
        pt->state = H264_PT_WAIT_FEATURES;
        pt->reason |= H264_PT_REASON_CAPS;
        return false;
    }
    if (pt->state == H264_PT_WAIT_FEATURES)
        pt->reason |= H264_PT_REASON_IFR;
    // The newest usable key frame wins: its reserved_word may only use passthrough features, and
    // it must not be older than the last forwarded time. For example, with last_pt_ts 100000, a
    // key at 40000 is 60000 behind, which exceeds kLagLimit and sets lagging.
    int key = -1;
    for (int i = 0; i < count; i++) {
        if (!is_key_frame(frames[i]) || (frames[i]->reserved_word & ~H264_LOCAL_FEATURES_PASSTHROUGH) != 0)
            continue;
        if (pt->forwarded_before && positions[i] < pt->last_pt_ts) {
            if ((int64_t)(pt->last_pt_ts - positions[i]) > kLagLimit)
                pt->lagging = 1;
            continue;
        }
        key = i;
    }
    uint64_t start_ts = 0;
    // Joining needs a key frame; once forwarding, start_ts stays 0 and the later order checks
    // decide per picture.
    if (pt->state != H264_PT_FORWARDING) {
        if (key < 0) {
            release_frames(reg, frames, 0, count);
            reg->request_key_frame(reg->user, entry);
            pt->state = H264_PT_WAIT_KEY_FRAME;
            pt->reason |= H264_PT_REASON_IFR;
            return false;
        }
        start_ts = positions[key];
        pt->joins++;
        logf(out, "%s ---- passthrough moving to join state ----", name);
        pt->state = H264_PT_FORWARDING;
    }
    for (int i = 0; i < count; i++) {
        videosurface *f = frames[i];
        const uint64_t ts = positions[i];
        // Pictures before the chosen key frame are released unforwarded.
        if (ts < start_ts) {
            release_frames(reg, frames, i, i + 1);
            continue;
        }
        videosurface_rtp_list *list = videosurface_rtp_packets(f);
        if (list == nullptr || f->mh == nullptr) {
            // Not an RTP picture, or one the parser did not find clean under
            // the parameter sets in force: forwarding stops here and the
            // encoder starts again with an I-frame of its own.
            release_frames(reg, frames, i, count);
            reg->request_key_frame(reg->user, entry);
            pt->state = H264_PT_WAIT_KEY_FRAME;
            pt->reason |= H264_PT_REASON_IFR;
            return false;
        }
        if (pt->forwarded_before) {
            const int64_t delta = (int64_t)(ts - pt->last_pt_ts);
            // A jump of more than 3 s either way rebases last_pt_ts, so the stream is not held
            // back by a stale time.
            if (delta > kStrangeJump || delta < -kStrangeJump) {
                logf(out, "%s passthrough strange ts delta %d", name, (int)delta);
                pt->last_pt_ts = ts;
            }
        }
        // Pictures older than the last forwarded one are released, so output time never goes
        // backwards.
        if (pt->forwarded_before && ts < pt->last_pt_ts) {
            release_frames(reg, frames, i, i + 1);
            continue;
        }
        if (pt->forwarded_before) {
            const int64_t step = (int64_t)(ts - pt->last_pt_ts);
            if (step < 0 || step > kLagLimit)
                logf(out, "video passthrough %s: bad ts jump %d [%d->%d] i=%d/%d delta=%d joins=%d\n", name,
                     (int)step, (int)pt->last_pt_ts, (int)ts, i, count, (int)step, (int)pt->joins);
        }
        pt->last_pt_ts = ts;
        pt->rtp_timestamp = ts;
        if (out->before_frame)
            out->before_frame(out->user, ts, is_key_frame(f));
        // The RTP marker bit of each packet becomes the last flag for its units.
        for (uint32_t k = 0; k < list->num_packets && k < (uint32_t)MAX_RTP_SURFACE_PACKETS; k++) {
            const rtp_packet *packet = list->packets[k];
            if (packet == nullptr || packet->length < packet->header_length)
                continue;
            h264_passthrough_forward_payload(pt, out, packet->data + packet->header_length,
                                             (size_t)(packet->length - packet->header_length), ts,
                                             (packet->flags & RTP_PACKET_MARKER) != 0, name);
        }
        // Closes the picture for the packetiser after all its packets.
        out->end_packet(out->user);
        pt->forwarded_before = 1;
        pt->frames_forwarded++;
        release_frames(reg, frames, i, i + 1);
    }
    // A usable key frame satisfies a pending intra request; otherwise the request is passed to the
    // source once and then cleared.
    if (key >= 0) {
        pt->intra_request = 0;
    } else if (pt->intra_request) {
        logf(out, "%s passthrough i frame (joined=%d)", name, (int)pt->joins);
        reg->request_key_frame(reg->user, entry);
        pt->intra_request = 0;
    }
    return true;
}

} // namespace

namespace {
// Process-wide on/off, on by default; it is read with atomic loads because any thread may flip it.
std::atomic<bool> passthrough_switch{true};
}

void h264_passthrough_set_enabled(bool on) { passthrough_switch.store(on); }
bool h264_passthrough_enabled() { return passthrough_switch.load(); }

// Zeroes every field, then advertises the full local feature set.
void h264_passthrough_init(h264_passthrough *pt)
{
    *pt = h264_passthrough{};
    pt->local_features = H264_LOCAL_FEATURES;
}

void h264_passthrough_free(h264_passthrough *pt, const h264_passthrough_registry *registry)
{
    if (pt->entry_id != 0 && registry != nullptr) {
        // A call with join false drops the hold on the entry, and it must return null.
        video_passthrough_entry *pe = registry->check_join(registry->user, pt->entry_id, false, nullptr, nullptr);
        wq_media_assert(pe == nullptr, "pe==0");
    }
    pt->entry_id = 0;
    mhint_destroy_and_null(&pt->mh);
}

void h264_passthrough_forward_payload(h264_passthrough *pt, const h264_passthrough_output *output,
                                      const uint8_t *payload, size_t length, uint64_t timestamp, bool last,
                                      const char *name)
{
    forward_unit(pt, output, payload, length, timestamp, last, name ? name : "");
}

bool h264_passthrough_attempt(h264_passthrough *pt, const h264_passthrough_input *in,
                              const h264_passthrough_registry *reg, const h264_passthrough_output *out)
{
    // Kept so that leaving the forwarding state can be detected at the end.
    const uint32_t state_before = pt->state;
    // reason, key_frame_seen and entry_held describe only this attempt.
    pt->reason = 0;
    pt->key_frame_seen = 0;
    pt->entry_held = 0;
    bool forwarded = false;
    // Only the first failing precondition is recorded.
    if (!in->switch_on)
        pt->reason = H264_PT_REASON_DISABLED;
    else if (!in->has_packet_builder)
        pt->reason = H264_PT_REASON_PBUILD;
    else if (in->temporal_layers != 1)
        pt->reason = H264_PT_REASON_TLAYER;
    else if (in->multi_layer)
        pt->reason = H264_PT_REASON_H264UC;
    if (pt->reason != 0) {
        pt->state = H264_PT_NOT_POSSIBLE;
    } else {
        // the first picture of the input's chain that names a source
        uint64_t id = 0, position = 0;
        bool source_flag = false;
        uint32_t picture_reasons = 0;
        // The derived_from chain is walked, and block reasons from every picture are collected up
        // to and including the first one that names a source.
        for (videosurface *s = in->picture; s != nullptr; s = s->derived_from) {
            picture_reasons |= s->passthrough_block;
            if (s->passthrough_id != 0) {
                id = s->passthrough_id;
                position = s->passthrough_timestamp;
                source_flag = s->passthrough_valid != 0;
                break;
            }
        }
        pt->reason |= picture_reasons;
        // NO_ID is added only when no picture gave a block reason.
        if (id == 0)
            pt->reason |= picture_reasons != 0 ? 0u : (uint32_t)H264_PT_REASON_NO_ID;
        // A different source than the one held: the old hold is dropped before joining the new
        // one.
        if (pt->entry_id != 0 && pt->entry_id != id) {
            video_passthrough_entry *pe = reg->check_join(reg->user, pt->entry_id, false, nullptr, nullptr);
            wq_media_assert(pe == nullptr, "pe==0");
            pt->entry_id = 0;
            pt->state = H264_PT_NOT_POSSIBLE;
        }
        if (id != 0) {
            uint32_t flags = 0;
            // A join with the encoder's limits; the flags from the check are added to the reasons.
            video_passthrough_entry *entry = reg->check_join(reg->user, id, true, &in->limits, &flags);
            pt->reason |= flags;
            if (entry != nullptr) {
                pt->entry_id = id;
                pt->entry_held = 1;
                forwarded = sub_attempt(pt, in, entry, position, source_flag, reg, out);
                // The entry is released after every attempt, whatever sub_attempt decided.
                reg->release_entry(reg->user, entry);
            } else {
                pt->state = H264_PT_NOT_POSSIBLE;
            }
        } else {
            pt->state = H264_PT_NOT_POSSIBLE;
        }
    }
    // Refused or impossible states advertise the full feature set; waiting, inconsistent and
    // forwarding states advertise the reduced passthrough set.
    switch (pt->state) {
    case H264_PT_NOT_POSSIBLE:
    case H264_PT_SOURCE_NOT_ALLOWED:
    case H264_PT_REFUSED_WITH_HINTS:
    case H264_PT_REFUSED:
        pt->local_features = H264_LOCAL_FEATURES;
        break;
    default:
        pt->local_features = H264_LOCAL_FEATURES_PASSTHROUGH;
        break;
    }
    // When forwarding stops, the encoder must start its own stream with an I-frame.
    if (state_before == H264_PT_FORWARDING && pt->state != H264_PT_FORWARDING) {
        logf(out, "%s leave passthrough from state %d reason 0x%x fok %d bb=%f\n", name_of(in), 4, pt->reason,
             forwarded ? 1 : 0, (double)in->bit_buffer);
        out->request_iframe(out->user);
    }
    return forwarded;
}

// ---- the video passthrough as registry ----

namespace {

video_passthrough_entry *default_check_join(void *user, uint64_t id, bool join, const h264_passthrough_limits *l,
                                            uint32_t *flags)
{
    // The registry's user pointer is the encoder's media clock.
    media_clock *clock = static_cast<media_clock *>(user);
    if (!join || l == nullptr)
        return video_passthrough_check_join(id, clock, false, 0, 0, 0, 0, 0, nullptr, nullptr, false, "");
    const video_passthrough_encoder_record record{0, 3};
    return video_passthrough_check_join(id, clock, true, l->bit_rate, l->mbps, l->frame_size, l->frame_interval,
                                        l->packet_size, &record, flags, true, l->name ? l->name : "");
}
bool default_can_join(void *, video_passthrough_entry *entry) { return video_passthrough_entry_can_join(entry); }
int default_get_frames(void *, video_passthrough_entry *entry, uint64_t source_time, uint64_t target,
                       videosurface **frames, int count, uint64_t *positions, bool *inconsistent)
{
    return video_passthrough_get_surfaces(entry, source_time, target, frames, count, positions, inconsistent);
}
// Each fetched surface is destroyed on release.
void default_release_frame(void *, videosurface *frame) { videosurface_destroy(frame); }
void default_key_frame(void *, video_passthrough_entry *entry) { video_passthrough_entry_request_key_frame(entry); }
void default_release_entry(void *, video_passthrough_entry *entry) { video_passthrough_release_entry(entry); }

} // namespace

h264_passthrough_registry h264_passthrough_registry_default(media_clock *encoder_clock)
{
    // Binds the encoder clock as the user pointer passed to each default callback.
    return h264_passthrough_registry{encoder_clock,        default_check_join, default_can_join,  default_get_frames,
                                     default_release_frame, default_key_frame,  default_release_entry};
}
