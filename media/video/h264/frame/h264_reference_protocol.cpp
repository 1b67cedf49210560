/*
 * Runs the encoder's side of the reference picture exchange with the far-end decoder, with times
 * in 90 kHz RTP ticks. For each picture, before_encode decides whether the reconstruction is
 * offered as a candidate and whether a repair is coded from an acknowledged held picture.
 * add_reconstruction stores the candidate and sends an acknowledgement request carrying its hash.
 * after_slices treats a picture coded without a reference as a refresh. feedback parses far-end
 * messages: it marks or prunes entries, counts bad events, sets reset, repair and I-frame flags
 * and updates the RTT. The buffer is created lazily while the exchange is in force and is dropped
 * when it stops.
 */
#include "media/video/h264/frame/h264_reference_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"

namespace {

void *surface_reference(void *surface)
{
    return h264_recon_picture_reference((h264_recon_picture *)surface);
}

void surface_release(void *surface)
{
    h264_recon_picture_release((h264_recon_picture *)surface);
}

// The buffer holds its pictures through these operations, so a held entry keeps its reconstruction
// alive with its own reference.
const h264_rpb_surface_ops recon_ops = {surface_reference, surface_release};

uint64_t encoder_now_us(void *user)
{
    return h264_encoder_now_us((const h264_encoder *)user);
}

bool rps_in_force(const h264_encoder *enc)
{
    return (enc->local_features & H264_RPB_FEATURE) && (enc->remote_features & H264_RPB_FEATURE) &&
           !enc->reliable_rtx;
}

h264_wq_rpb *create_buffer(h264_encoder *enc)
{
    h264_rpb_clock clock = {encoder_now_us, enc};
    return h264_wq_rpb_create(&clock, &recon_ops);
}

void send(h264_encoder *enc, const h264_rpb_message &m)
{
    uint8_t bytes[H264_RPB_MESSAGE_BYTES];
    h264_rpb_message_write(bytes, &m);
    // A message that cannot be queued is not retried; it is reported as an internal error.
    if (!h264_encoder_enqueue_media_control(enc, bytes, sizeof(bytes)))
        h264_encoder_internal_error(enc, H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL);
}

void check_alive(const h264_wq_rpb *rpb)
{
    // A null or unmarked buffer ends the process.
    if (!rpb || rpb->marker != H264_WQ_RPB_MARKER) {
        fprintf(stderr, "assertion failed: enc->wq_rpb->marker==MARKER_VAL\n");
        abort();
    }
}

void release_repair_ref(h264_frame_state *s)
{
    h264_recon_picture_release(s->repair_ref);
    s->repair_ref = nullptr;
}

} // namespace

void h264_encoder_wq_rpb_drop(h264_frame_state *s)
{
    h264_wq_rpb_destroy(s->rpb);
    s->rpb = nullptr;
    release_repair_ref(s);
}

void h264_encoder_wq_rpb_bad_event(h264_encoder *enc, h264_frame_state *s)
{
    h264_wq_rpb *rpb = s->rpb;
    if (!rpb)
        return;
    // messages still in flight from before a reset do not count
    if ((uint32_t)(h264_wq_rpb_now_90khz(rpb) - rpb->last_reset_time) < 90000u)
        return;
    // After more than 20 counted events without a matching acknowledgement, the buffer is reset
    // and the encoder falls back to limited I-frame requests; every counted event asks for a
    // repair.
    rpb->bad_events++;
    if (rpb->bad_events > 20) {
        h264_wq_rpb_reset(rpb);
        enc->intra_request_limited = 1;
    }
    rpb->repair_needed = 1;
}

void h264_encoder_wq_rpb_before_encode(h264_encoder *enc, h264_frame_state *s, h264_recon_picture *recon, bool intra,
                                       bool keyframe_requested, bool refresh_allowed)
{
    // The candidate flag is cleared on every picture, so only this call can offer the
    // reconstruction.
    s->rpb_repair_pending = 0;
    if (!recon)
        return;
    const uint32_t now = enc->rtp_timestamp;
    if (!rps_in_force(enc)) {
        // Leaving the exchange drops every held picture, and an I-frame is requested because the
        // decoder can no longer rely on them.
        if (s->rpb) {
            h264_encoder_wq_rpb_drop(s);
            enc->intra_request = 1;
        }
        return;
    }
    if (!s->rpb) {
        s->rpb = create_buffer(enc);
        if (!s->rpb)
            return;
        // Backdated by 90000 ticks (1 s), so the 7500- and 6000-tick gaps below do not hold back
        // the first repair or request.
        s->rpb->last_ack_request_ts = s->rpb->last_repair_ts = now - 90000u;
    }
    h264_wq_rpb *rpb = s->rpb;
    check_alive(rpb);
    if (rpb->force_reset) {
        h264_wq_rpb_reset(rpb);
        enc->intra_request = 1;
    }
    if (recon->width != rpb->width || recon->height != rpb->height) {
        // a size change ends every held picture (this encoder never offers
        // reference resampling)
        h264_wq_rpb_reset(rpb);
        rpb->width = (uint16_t)recon->width;
        rpb->height = (uint16_t)recon->height;
    }
    bool repair_wanted = keyframe_requested || rpb->repair_needed;
    // Every five released repairs, the acknowledged share updates an average with weight 0.2.
    // Example: a ratio of 1.0 with 3 of 5 acknowledged becomes 0.92, which gives a refresh
    // interval of 45000 ticks (0.5 s).
    if (rpb->repairs_released >= 5) {
        float sample = (float)rpb->repairs_acked / (float)rpb->repairs_released;
        rpb->ack_ratio += 0.2f * (sample - rpb->ack_ratio);
        rpb->repairs_acked = rpb->repairs_released = rpb->repairs_sent = 0;
        float r = rpb->ack_ratio;
        rpb->refresh_interval = r > 0.99f ? 5400000u : r > 0.95f ? 90000u : r > 0.9f ? 45000u : r > 0.8f ? 22500u : 8000u;
    }
    int free_slots = h264_wq_rpb_free_slots(rpb, now, rpb->rtt);
    uint32_t since_repair = now - rpb->last_repair_ts;
    uint32_t since_request = now - rpb->last_ack_request_ts;
    // A repair is due when one is wanted or the refresh interval has passed, but never within 7500
    // ticks of the last repair.
    bool repair = (repair_wanted || since_repair > rpb->refresh_interval) && since_repair > 7500u;
    uint32_t request_gap = rpb->rtt / 4 < 45000u ? rpb->rtt / 4 : 45000u;
    // The picture is offered when at least 6000 ticks have passed since the last request and a
    // slot is free, and it is intra, a repair, or a permitted refresh after a quarter of the RTT
    // (at most 45000 ticks).
    s->rpb_repair_pending = since_request > 6000u && free_slots > 0 &&
                            (intra || repair || (since_request > request_gap && refresh_allowed));
    // The previous picture's repair reference is dropped every time; an I-frame needs none.
    release_repair_ref(s);
    if (!repair || intra)
        return;
    // Without an acknowledged picture no repair is possible, so a limited I-frame request is made
    // instead.
    int slot = h264_wq_rpb_find_acknowledged(rpb);
    if (slot < 0) {
        enc->intra_request_limited = 1;
        return;
    }
    h264_rpb_entry &held = rpb->surf[slot];
    if (++held.repair_uses >= 10) {
        // one reference serves nine repairs at most; then an I-frame
        enc->intra_request_limited = 1;
        held.repair_uses = 0;
        return;
    }
    send(enc, {H264_RPB_MSG_REPAIR, held.timestamp, now, 0});
    recon->flags |= H264_RPB_REPAIR;
    rpb->repairs_sent++;
    rpb->last_repair_ts = now;
    // This reference keeps the picture alive until the next call or a drop, even if the buffer
    // releases its entry.
    s->repair_ref = h264_recon_picture_reference((h264_recon_picture *)held.surface);
    rpb->repair_needed = 0;
}

void h264_encoder_wq_rpb_add_reconstruction(h264_encoder *enc, h264_frame_state *s, h264_recon_picture *recon)
{
    h264_wq_rpb *rpb = s->rpb;
    // Only pictures offered by before_encode are stored.
    if (!rpb || !recon || !s->rpb_repair_pending)
        return;
    if (!h264_wq_rpb_add_surface(rpb, recon, recon->timestamp, recon->hash, recon->flags))
        return;
    int slot = h264_wq_rpb_find(rpb, recon->timestamp);
    rpb->surf[slot].flags |= H264_RPB_HELD;
    recon->flags |= H264_RPB_HELD;
    // The candidate must belong to the current input; a mismatch ends the process.
    if (recon->timestamp != enc->rtp_timestamp) {
        fprintf(stderr, "assertion failed: ts2==enc->rtp_timestamp\n");
        abort();
    }
    h264_rpb_message request = {H264_RPB_MSG_ACK_REQUEST | H264_RPB_MSG_HASH, enc->rtp_timestamp, 0, recon->hash};
    // When an acknowledged picture is held, its timestamp rides along in value1.
    int acked = h264_wq_rpb_find_acknowledged(rpb);
    if (acked >= 0) {
        request.flags |= H264_RPB_MSG_ACKED_REFERENCE;
        request.value1 = rpb->surf[acked].timestamp;
    }
    send(enc, request);
    rpb->last_ack_request_ts = enc->rtp_timestamp;
}

void h264_encoder_wq_rpb_after_slices(h264_encoder *enc, h264_frame_state *s, const h264_recon_picture *reference)
{
    // A picture coded without a reference restarts the repair timer and clears a pending repair.
    if (s->rpb && !reference) {
        s->rpb->last_repair_ts = enc->rtp_timestamp;
        s->rpb->repair_needed = 0;
    }
}

void h264_encoder_wq_rpb_feedback(h264_encoder *enc, const uint8_t *bytes, size_t length)
{
    h264_rpb_message m;
    if (!h264_rpb_message_read(bytes, length, &m))
        return;
    // Outside the exchange, a repair request becomes a limited I-frame request.
    if (!rps_in_force(enc)) {
        if (m.flags & H264_RPB_MSG_REPAIR_REQUEST)
            enc->intra_request_limited = 1;
        return;
    }
    h264_frame_state *s = h264_frame_state_get(enc);
    if (!s)
        return;
    if (!s->rpb) {
        s->rpb = create_buffer(enc);
        if (!s->rpb)
            return;
    }
    h264_wq_rpb *rpb = s->rpb;
    check_alive(rpb);
    // A failed repair counts as a bad event and releases the entry at that timestamp.
    if (m.flags & H264_RPB_MSG_REPAIR_FAILED) {
        h264_encoder_wq_rpb_bad_event(enc, s);
        h264_wq_rpb_release(rpb, h264_wq_rpb_find(rpb, m.timestamp));
        return;
    }
    if (m.flags & H264_RPB_MSG_RESET_REQUEST)
        rpb->force_reset = 1;
    if ((m.flags & H264_RPB_MSG_REPAIR_REQUEST) && !enc->intra_request_limited)
        rpb->repair_needed = 1;
    // the age is the far end's 32-bit value: taken as unsigned and clamped
    int64_t age = (int64_t)m.value2;
    // The age is in milliseconds: 1400 gives a stress of (1400 − 500) / 300 = 3, and 500 or less
    // gives 0.
    h264_encoder_set_rpb_stress(enc, (age > 500 ? age - 500 : 0) / 300);
    if (age > 5000) {
        printf("h264 encoder %s: decoder reports out of sync for %d ms desp=%d\n", enc->name, (int)age,
               enc->rpb_stress);
        enc->intra_request_limited = 1;
    }
    if (age > 10000) {
        printf("h264 encoder: decoder reports out of sync for too long; forcing reset (age=%d ms flgs_local=%x "
               "flgs_remote=%x)\n",
               (int)((h264_wq_rpb_now_us(rpb) - rpb->created_time) / 1000), enc->local_features,
               enc->remote_features);
        rpb->force_reset = 1;
    }
    bool use_for_rtt = false;
    // An acknowledgement for an unknown timestamp is a bad event but still yields an RTT sample. A
    // matching hash marks the entry acknowledged and feeds the RTT only the first time. A
    // mismatched hash prunes, counts as a bad event and asks for a repair.
    if (m.flags & H264_RPB_MSG_ACK) {
        int slot = h264_wq_rpb_find(rpb, m.timestamp);
        if (slot < 0) {
            h264_encoder_wq_rpb_bad_event(enc, s);
            use_for_rtt = true;
        } else if (rpb->surf[slot].hash == m.value1) {
            h264_rpb_entry &e = rpb->surf[slot];
            use_for_rtt = !(e.flags & H264_RPB_ACKNOWLEDGED);
            if (use_for_rtt && (e.flags & H264_RPB_REPAIR))
                rpb->repairs_acked++;
            e.flags |= H264_RPB_ACKNOWLEDGED;
            h264_wq_rpb_prune(rpb, m.timestamp, true);
            rpb->bad_events = 0;
        } else {
            h264_encoder_wq_rpb_bad_event(enc, s);
            h264_wq_rpb_prune(rpb, m.timestamp, false);
            if (!enc->intra_request_limited)
                rpb->repair_needed = 1;
        }
    }
    // A NACK always yields a sample; any other message ends here unless its acknowledgement was
    // usable.
    if (m.flags & H264_RPB_MSG_NACK) {
        h264_wq_rpb_prune(rpb, m.timestamp, false);
        if (!enc->intra_request_limited)
            rpb->repair_needed = 1;
    } else if (!use_for_rtt) {
        return;
    }
    rpb->rtt_samples++;
    // The sample is the time since the acknowledged picture's timestamp, capped at 270000 ticks (3
    // s).
    uint32_t d = enc->rtp_timestamp - m.timestamp;
    if (d > 270000u)
        d = 270000u;
    // The first sample is taken as it is and the next two are blended 1:3 with rounding. After
    // that, a lower sample replaces the estimate at once and a higher one moves it by 1/32.
    // Example: an RTT of 9000 with d = 9320 gives 9010.
    if (rpb->rtt_samples == 1)
        rpb->rtt = d;
    else if (rpb->rtt_samples <= 3)
        rpb->rtt = (d + 3 * rpb->rtt + 2) >> 2;
    else if (d < rpb->rtt)
        rpb->rtt = d;
    else
        rpb->rtt = (31 * rpb->rtt + d + 16) >> 5;
}
