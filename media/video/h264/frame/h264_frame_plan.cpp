#include "media/video/h264/frame/h264_frame_plan.h"

#include <cstdio>
#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/video/h264/frame/h264_frame_passthrough.h"
#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/frame/h264_reference_protocol.h"

namespace {

bool both_have(const h264_encoder *enc, uint32_t feature)
{
    return (enc->local_features & feature) && (enc->remote_features & feature);
}

int max_int(int a, int b) { return a > b ? a : b; }
int min_int(int a, int b) { return a < b ? a : b; }

// The rate control learns the interval and what was sent since the last
// input; a far-end or input cap lowers the target.
void account_rate(h264_encoder *enc, h264_frame_state *s, const h264_encoder_input *in, float interval)
{
    // Through the packet builder each unit was charged as it was queued:
    // only what the builder sent besides (retransmissions) is taken here.
    uint64_t sent = enc->emitted_bytes - s->last_emitted_bytes;
    s->last_emitted_bytes = enc->emitted_bytes;
    if (s->po)
        sent = rtp_packet_builder_take_bytes_sent(enc->params.packet_builder->rtp);
    h264_rc_bits_sent(&enc->rc, (float)sent * 8.0f);
    int cap_valid = enc->far_request.bitrate_limit_valid || in->bitrate_cap_valid;
    float cap = 20000000.0f;
    if (enc->far_request.bitrate_limit_valid && enc->far_request.max_bit_rate > 64000)
        cap = (float)enc->far_request.max_bit_rate;
    if (in->bitrate_cap_valid && (float)in->bitrate_cap < cap)
        cap = (float)in->bitrate_cap;
    h264_rc_set_target(&enc->rc, interval, 0, cap_valid, cap);
}

// Reads the builder's retransmission buffer: sets the QP adjustment and
// asks for an I-frame when a retransmission request came too late; true
// when this frame should be skipped.
bool rtx_rules(h264_encoder *enc, h264_frame_state *s, const h264_encoder_input *in, bool skipping_allowed)
{
    rtp_packet_builder *b = enc->params.packet_builder ? enc->params.packet_builder->rtp : nullptr;
    s->rtx_enabled = b && rtp_packet_builder_rtx_enabled(b);
    rtp_rtx_tx_stats st{};
    if (!s->rtx_enabled || !rtp_packet_builder_get_rtx_stats(b, &st) || !st.valid)
        return false;
    bool skip = false;
    if (st.probe_sent) {
        printf("**RTX nack IFrame\n");
        enc->intra_request = 1;
    }
    if (st.span_ms > st.span_limit_ms) {
        printf("**RTX skip buffer ms %u %u\n", st.span_ms, st.span_limit_ms);
        s->rtx_qp_adjust = 0;
        if (skipping_allowed) {
            wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s H264E RTX buffer skip frame\n", enc->name);
            skip = true;
        }
    } else {
        s->rtx_qp_adjust = (int8_t)(!in->content ? 0 : st.span_ms > st.span_limit_ms / 2 ? 0
                                                   : st.span_ms > st.span_limit_ms / 4 ? 4 : 8);
    }
    if (st.held > st.limit * 3 / 4) {
        s->rtx_qp_adjust = (int8_t)(st.held > st.limit ? -8 : -4);
        printf("**RTX skip buffered packets %u/%u acks %u\n", st.held, st.limit, st.feedback_total);
        if (skipping_allowed) {
            wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s H264E RTX buffer skip frame (packets)\n",
                         enc->name);
            skip = true;
        }
    }
    return skip;
}

} // namespace

int h264_frame_batch_length(int superblock_size, int mb_cols)
{
    for (int length : {24, 22, 20})
        if (superblock_size >= length && mb_cols % length == 0)
            return length;
    return superblock_size > 0 ? superblock_size : 8;
}

void h264_frame_qp_limits(int mbs, int intra, int content, int skipping_allowed, int rtx_adjust, int *min_qp,
                          int *max_qp)
{
    int low = content ? 8 : mbs <= 576 ? 8 : mbs <= 1590 ? 12 : mbs <= 3600 ? 16 : 20;
    if (intra && !content)
        low += 8;
    int high = 50;
    if (skipping_allowed) {
        high = mbs <= 576 ? 32 : mbs <= 1590 ? 34 : mbs <= 3600 ? 36 : 38;
        if (content)
            high += 12;
        high = min_int(50, intra ? high + 6 - rtx_adjust : high - rtx_adjust);
    }
    *min_qp = low;
    *max_qp = max_int(low, high);
}

int h264_frame_plan_decide(h264_encoder *enc, h264_frame_state *s, const h264_encoder_input *in, h264_frame_plan *p)
{
    memset(p, 0, sizeof(*p));
    const uint64_t ts = in->timestamp;
    // input pacing
    uint64_t delta = s->had_input ? ts - s->last_input_ts : 3003;
    if (s->had_input && delta < enc->min_frame_interval)
        return H264_ENCODE_DROPPED;
    if (delta >= 180001)
        delta = 180000;
    p->interval = (float)delta / 90000.0f;
    s->had_input = 1;
    s->last_input_ts = ts;
    enc->rtp_timestamp = (uint32_t)ts;
    account_rate(enc, s, in, p->interval);
    if (h264_frame_passthrough_step(enc, s, in))
        return H264_ENCODE_FORWARDED;

    // stream and size changes
    bool ssrc_changed = s->ssrc_valid && s->ssrc != in->ssrc;
    if (ssrc_changed) {
        // a new stream starts a new reference exchange
        h264_encoder_wq_rpb_drop(s);
        h264_encoder_set_rpb_stress(enc, 0);
    }
    if (enc->width != in->picture->width || enc->height != in->picture->height)
        h264_encoder_wq_rpb_drop(s);  // held pictures of another size are of no use
    s->ssrc = in->ssrc;
    s->ssrc_valid = 1;

    // macroblock-rate limit: the frame's cost decides how soon it may follow
    if (in->mb_rate[0] && in->mb_rate[1]) {
        p->mb_rate_limited = 1;
        double inverse = (1.0 - enc->cost_fraction) / in->mb_rate[0] + enc->cost_fraction / in->mb_rate[1];
        double needed = (double)in->picture->width * in->picture->height / 256.0 * 90000.0 * inverse;
        if ((double)(ts - enc->last_sent_ts) < needed) {
            s->last_was_ref = 0;
            return H264_ENCODE_RATE_LIMITED;
        }
    }

    // rate-control skip (the bit buffer is spent)
    const bool skipping_allowed = enc->rc.fixed_qp == 0.0f && enc->params.frame_skipping;
    // While a source is held without a hint map the encoder codes only to
    // bridge until it can forward again, so it keeps half a tenth of a
    // second's bits in reserve for the source's frames.
    const bool source_held = s->pt_ready && s->pt.entry_held && s->pt.mh == nullptr;
    const float skip_threshold = source_held ? 0.5f * enc->rc.effective_tenth : 0.0f;
    if (skipping_allowed && enc->rc.bit_buffer < skip_threshold && s->have_ref && !ssrc_changed &&
        s->ref_width == in->picture->width && s->ref_height == in->picture->height) {
        s->skip_next = 1;
        s->last_was_ref = 0;
        // After a non-reference picture the all-skip picture (itself not a
        // reference) would share its picture order count when the count is
        // derived from frame_num (type 2); it is left out then.
        bool poc_clash = enc->poc_type == 2 && s->last_was_discardable;
        if (ts - enc->last_sent_ts >= 22001 && !enc->is_uc && !poc_clash) {
            enc->last_sent_ts = ts;
            wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s H264E skip frame [%f %f]\n", enc->name,
                         (double)enc->rc.bit_buffer, (double)skip_threshold);
            // the skip picture is a non-reference picture like a discardable one
            s->last_was_discardable = 1;
            return H264_ENCODE_SKIP_PICTURE;
        }
        return H264_ENCODE_SKIPPED;
    }

    // retransmission buffer: a full one lowers quality and skips frames,
    // but never for more than 2 s
    if (rtx_rules(enc, s, in, skipping_allowed) && ts - enc->last_sent_ts < 180000) {
        s->skip_next = 1;
        s->last_was_ref = 0;
        s->last.rtx_skip = 1;
        return H264_ENCODE_SKIPPED;
    }
    enc->last_sent_ts = ts;

    h264_encoder_set_picture_size(enc, in->picture->width, in->picture->height);
    p->mb_cols = enc->width16 / 16;
    p->mb_rows = enc->height16 / 16;

    // periodic gradual refresh: columns of intra macroblocks sweep the picture
    uint64_t now_us = h264_encoder_now_us(enc);
    if (enc->periodic_gdr_ms && enc->gdr_step == 0 &&
        now_us - enc->last_gdr_time_us > (uint64_t)enc->periodic_gdr_ms * 1000u) {
        enc->gdr_step = (uint16_t)(enc->width >= 1280 ? 4 : enc->width >= 640 ? 3 : 2);
        enc->gdr_position = 0;
        enc->last_gdr_time_us = now_us;
    }

    // I-frame decision
    uint32_t reasons = 0;
    if (ssrc_changed)
        reasons |= H264_INTRA_SSRC_CHANGE;
    if (!s->have_ref)
        reasons |= H264_INTRA_NO_REFERENCE;
    else if (s->ref_width != enc->width || s->ref_height != enc->height) {
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s H264E bad ref size %dx%d->%dx%d\n", enc->name,
                     s->ref_width, s->ref_height, enc->width, enc->height);
        reasons |= H264_INTRA_BAD_REFERENCE_SIZE;
    }
    uint64_t now = h264_encoder_now_90khz(enc);
    if (enc->intra_request && (uint32_t)now != (uint32_t)enc->last_intra_time)
        reasons |= H264_INTRA_REQUESTED;
    if (enc->periodic_iframe_ms && (uint32_t)(now - enc->last_intra_time) > enc->periodic_iframe_ms * 90u)
        reasons |= H264_INTRA_REQUESTED;
    if (enc->intra_request_limited && (uint32_t)(now - enc->last_intra_time) > 40000u)
        reasons |= H264_INTRA_LIMITED_REQUEST;

    // entropy and discardable modes
    uint8_t cabac = both_have(enc, H264_FEATURE_CABC) || enc->params.use_cabac;
    if (cabac != enc->cabac) {
        enc->cabac = cabac;
        reasons |= H264_INTRA_CABAC_CHANGE;
    }
    uint8_t discardable_mode = (enc->params.use_discardable_frames || both_have(enc, H264_FEATURE_DSCF)) &&
                               !in->content && !enc->is_tip;
    if (discardable_mode != enc->discardable) {
        enc->discardable = discardable_mode;
        reasons |= H264_INTRA_DISCARDABLE_CHANGE;
    }
    p->intra = reasons != 0;
    p->intra_reasons = reasons;
    if (p->intra)
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s H264E I=%d SP=%d IR=%d\n", enc->name, 1, 0,
                     (int)reasons);
    p->qp_bump = p->intra ? max_int(0, (enc->rpb_stress - 4) / 2) : 0;
    p->discardable = enc->discardable && !p->intra && s->last_was_ref && !enc->is_uc;
    if (s->skip_next && !in->has_mhint && p->discardable)
        p->discardable = 0;  // the previous input was skipped: keep this one
    if (p->mb_rate_limited)
        p->discardable = 0;
    p->deblock = enc->tune.dbf && !enc->tip_restricted;
    if (enc->gdr_step && !p->intra) {
        p->gdr_start = enc->gdr_position == 0;
        p->refresh_first_column = enc->gdr_position;
        p->refresh_columns = enc->gdr_step;
    }

    // slice size and batch length
    int32_t slice_bytes = enc->tune.max_slice_size_bytes;
    if (slice_bytes < 64)
        slice_bytes = 64;
    p->slice_buffer_bytes = (size_t)max_int(slice_bytes + 1024, 3200);
    if (p->slice_buffer_bytes >= 64 * 1024)
        p->slice_buffer_bytes = 64 * 1024 - 16;
    p->slice_bits = slice_bytes * 8 - 160;
    p->batch_length = h264_frame_batch_length(enc->tune.superblock_size, p->mb_cols);
    h264_frame_qp_limits(p->mb_cols * p->mb_rows, p->intra, in->content, skipping_allowed,
                         s->rtx_enabled ? s->rtx_qp_adjust : 0, &p->min_qp, &p->max_qp);
    return -1;
}
