/*
 * Creates, configures and destroys the encoder record and applies the caller's control and rate
 * settings to it. Creation zeroes a block, builds the record in place, copies the caller's
 * parameters and derives per-codec settings from the codec name. The tune layers then go over the
 * built-in tuning. Control and rate calls only set fields that later encoding reads. The destroy,
 * sink, rate and control entry points check the alive marker first. The clocks prefer the owner's
 * media clock and fall back to the platform counter.
 */
#include "media/video/h264/encoder/h264_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/video/h264/common/h264_block_allocator.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "platform/threads/platform_clock.h"

namespace {

void check_alive(const h264_encoder *enc)
{
    if (!enc || enc->marker != H264_ENCODER_MARKER_ALIVE) {
        fprintf(stderr, "assertion failed: H264_ENCODER_MARKER_ALIVE==enc->marker\n");
        abort();
    }
}

bool name_is(const char *name, const char *wanted)
{
    return name && strcmp(name, wanted) == 0;
}

} // namespace

uint64_t h264_encoder_now_90khz(const h264_encoder *enc)
{
    const h264_encoder_owner *owner = enc->params.owner;
    if (owner && owner->now_90khz)
        return owner->now_90khz(owner->user);
    // Multiplying before dividing keeps the fraction. For example, 10,000,000 ticks (one second)
    // give 90,000.
    return platform_clock_counter() * 9 / 1000;  // 10 MHz ticks to 90 kHz
}

uint64_t h264_encoder_now_us(const h264_encoder *enc)
{
    const h264_encoder_owner *owner = enc->params.owner;
    if (owner && owner->now_us)
        return owner->now_us(owner->user);
    return platform_clock_counter() / 10;
}

h264_encoder *h264_encoder_create(const h264_encoder_create_params *params)
{
    void *block = h264_block_alloc_zeroed(sizeof(h264_encoder));
    if (!block) {
        fprintf(stderr, "assertion failed: h!=0\n");
        abort();
    }
    h264_encoder *enc = new (block) h264_encoder();
    enc->params = *params;
    snprintf(enc->name, sizeof(enc->name), "%s", params->name ? params->name : "h264");
    // params.name is repointed at the record's own copy, cut to 63 characters, so log lines never
    // read the caller's string after create returns.
    enc->params.name = enc->name;
    h264_rc_init(&enc->rc);

    enc->is_uc = name_is(params->codec_name, "h264uc");
    enc->is_hp = name_is(params->codec_name, "h264hp");
    enc->is_tip = name_is(params->codec_name, "h264_tip");

    enc->max_mb_bits = 100.0f;
    enc->last_gdr_time_us = h264_encoder_now_us(enc);
    enc->periodic_gdr_ms = 0;
    enc->local_features = H264_LOCAL_FEATURES;
    enc->cost_fraction = 0;
    enc->marker = H264_ENCODER_MARKER_ALIVE;
    enc->last_hello_ack = enc->last_sent_ts = h264_encoder_now_90khz(enc);
    enc->periodic_iframe_ms = 0;
    enc->poc_type = enc->is_tip ? 0 : 2;
    enc->log2_max_poc_lsb_minus4 = 4;
    enc->tip_restricted = enc->is_tip && params->tip_restricted_media;
    enc->loss_history = 0xffff;
    enc->iframe_request_id = -1;
    enc->refresh_flag = params->tip_video_refresh;
    if (enc->refresh_flag && params->packet_builder && params->packet_builder->set_trailer_reserve)
        params->packet_builder->set_trailer_reserve(params->packet_builder->user, 1);

    // This runs after the copy into enc->params, so the caller's discardable-frame, frame-skipping
    // and packetization-mode choices are replaced by 0 for every later reader.
    if (enc->is_tip) {
        enc->params.use_discardable_frames = 0;
        enc->params.frame_skipping = 0;
        enc->params.packetization_mode = 0;
    }
    enc->num_temporal_layers = 1;
    enc->frame_num_bits = (enc->is_uc || enc->is_tip) ? 8 : 6;
    enc->min_frame_interval = enc->is_uc ? 3000 : 1000;
    snprintf(enc->rc.name, sizeof(enc->rc.name), "%s", enc->name);

    // Defaults come first and the process-wide tune text is applied over them, so any key in that
    // text wins. Text passed later through the control slot overrides again.
    h264_encoder_tuning_defaults(&enc->tune, enc->is_tip, enc->tip_restricted);
    char tune[256];
    h264_encoder_get_tune_string(tune, sizeof(tune));
    h264_encoder_apply_tune_text(&enc->tune, tune);
    return enc;
}

void h264_encoder_destroy(h264_encoder *enc)
{
    if (!enc)
        return;
    check_alive(enc);
    if (enc->frame_state && enc->frame_state_free)
        enc->frame_state_free(enc->frame_state);
    enc->frame_state = nullptr;
    wq_media_control_container_release(enc->mc_out);
    enc->mc_out = nullptr;
    h264_rc_free(&enc->rc);
    enc->marker = H264_ENCODER_MARKER_DEAD;
    enc->~h264_encoder();
    h264_block_free(enc);
}

void h264_encoder_set_nal_sink(h264_encoder *enc, const h264_nal_sink *sink)
{
    check_alive(enc);
    if (sink)
        enc->nal_sink = *sink;
    else
        memset(&enc->nal_sink, 0, sizeof(enc->nal_sink));
}

void h264_encoder_emit_nal(h264_encoder *enc, uint8_t header, const uint8_t *rbsp, size_t length)
{
    enc->nal_count++;
    // The count includes the header byte, so a 100-byte RBSP adds 101. Units are counted even when
    // no sink is set and the unit goes nowhere.
    enc->emitted_bytes += 1 + length;
    if (enc->nal_sink.emit)
        enc->nal_sink.emit(enc->nal_sink.user, header, rbsp, length);
}

void h264_encoder_ratecontrol(h264_encoder *enc, const h264_encoder_ratecontrol_params *params)
{
    check_alive(enc);
    // fixed_qp is taken on every call. A caller changing only the bit rate must pass the QP again,
    // or it falls back to 0 (adaptive).
    enc->rc.fixed_qp = (float)params->fixed_qp;
    if (params->bit_rate != 0) {
        // A negative rate from a caller is a contract slip, not a wish for 0.
        float rate = params->bit_rate < 0 ? 0.0f : (float)params->bit_rate;
        enc->rc.target_bitrate = rate;
        enc->rc.target_tenth = 0.1f * rate;
    }
}

int h264_uc_first_layer(const h264_encoder *enc, uint32_t low, uint32_t high)
{
    // Example with three layers: high:low = 0:0x00020000 has bit 17 set, so the result is 1. With
    // none of bits 16..18 set the result is -1. The bound of 48 keeps the shift below 64.
    uint64_t value = ((uint64_t)high << 32) | low;
    for (int i = 0; i < enc->num_temporal_layers && i < 48; i++)
        if (value & ((uint64_t)1 << (16 + i)))
            return i;
    return -1;
}

void h264_encoder_control(h264_encoder *enc, const h264_encoder_control_params *p)
{
    check_alive(enc);
    if (p->iframe) {
        bool wanted = true;
        // A request aimed only at layer 1 or 2 is dropped. Layer 0, or no matching bit (-1), keeps
        // it.
        if (p->iframe_sfr_valid) {
            int layer = h264_uc_first_layer(enc, (uint32_t)p->iframe_sfr, (uint32_t)(p->iframe_sfr >> 32));
            wanted = layer <= 0;  // layer 0, or no bit among the layers in use
        }
        if (p->iframe_request_id_valid) {
            wanted = wanted && p->iframe_request_id != enc->iframe_request_id;
            enc->iframe_request_id = p->iframe_request_id;
        }
        enc->intra_request |= wanted ? 1 : 0;
    }
    if (p->gdr && enc->gdr_step == 0)
        enc->gdr_step = 4;
    if (p->periodic_gdr_valid)
        enc->periodic_gdr_ms = p->periodic_gdr_ms;
    if (p->temporal_layers_valid) {
        // one to three layers; other counts are taken as the nearest
        enc->num_temporal_layers = p->temporal_layers < 1 ? 1 : p->temporal_layers > 3 ? 3 : p->temporal_layers;
        // Any layer-count update asks for an intra picture, even an unchanged count. For example,
        // 5 becomes 3.
        enc->intra_request = 1;
    }
    if (p->loss_report_valid)
        enc->loss_history = enc->loss_history * 2 + (p->loss_report == 0 ? 1 : 0);
    if (p->periodic_iframe_valid)
        enc->periodic_iframe_ms = p->periodic_iframe_ms;
    if (p->tune)
        h264_encoder_apply_tune_text(&enc->tune, p->tune);
    if (p->log_callback_valid) {
        memcpy(enc->log_user, p->log_user, sizeof(enc->log_user));
        enc->log_callback = p->log_callback;
    }
}

const char *h264_encoder_error_name(int code)
{
    static const char *const kNames[] = {"PT FU-A in STAP", "PT Too long STAP", "Correction of aggregation state",
                                         "Packetization",   "Layout serialization", "Enqueue media control",
                                         "Packet size",     "Packetization loop"};
    if (code < 0 || code >= (int)(sizeof(kNames) / sizeof(kNames[0])))
        return "Unknown";
    return kNames[code];
}

void h264_encoder_internal_error(h264_encoder *enc, int code)
{
    printf("h264_encoder %s internal error [%s]\n", enc->name, h264_encoder_error_name(code));
    // Each code owns one sticky bit, e.g. code 5 sets 0x20. Codes outside 0..31 are only printed.
    if (code >= 0 && code < 32)
        enc->error_flags |= 1u << code;
}

void h264_encoder_set_rpb_stress(h264_encoder *enc, int64_t value)
{
    // Clamping happens before the narrowing cast, so any 64-bit input lands in 0..20. For example,
    // 35 stores 20 and -4 stores 0.
    enc->rpb_stress = (int32_t)(value < 0 ? 0 : value > H264_MAX_RPB_STRESS ? H264_MAX_RPB_STRESS : value);
}
