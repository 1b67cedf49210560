// The encoder's passthrough attempt inside the frame driver: the registry,
// the output onto the packetizer, and what a forwarded frame leaves behind
// (feature word, media-control flush, status report).

#include "media/video/h264/frame/h264_frame_passthrough.h"

#include <cstdio>
#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/encoder/h264_parameter_sets.h"
#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/packetise/h264_packet_output.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// The packetizer's permissions for forwarded units: neither aggregated nor
// fragmented again, so every unit (an FU-A fragment too) travels as the
// single payload of its own packet, byte for byte.
h264_packet_frame forward_frame(const h264_encoder *enc, const h264_frame_state *s, uint64_t timestamp)
{
    h264_packet_frame f;
    memset(&f, 0, sizeof(f));
    f.rtp_timestamp = (uint32_t)timestamp;
    f.capture_ntp = s->pt_input ? s->pt_input->capture_ntp : 0;
    f.loss_history = enc->loss_history;
    f.refresh_byte = enc->refresh_flag;
    return f;
}

// The unit the driver's router holds back goes out ahead of forwarded ones.
void flush_held(h264_frame_state *s)
{
    if (s->have_held)
        h264_packet_output_nal(s->po, s->held_header, s->held_nal, s->held_length, false, true);
    s->have_held = 0;
}

void out_forward(void *user, const uint8_t *unit, size_t length, uint64_t timestamp, bool last)
{
    h264_frame_state *s = (h264_frame_state *)user;
    if (length < 1)
        return;
    flush_held(s);
    h264_packet_frame f = forward_frame(s->pt_encoder, s, timestamp);
    h264_packet_output_begin_frame(s->po, &f);
    h264_packet_output_nal(s->po, unit[0], unit + 1, length - 1, last, false);
}

void out_end_packet(void *user)
{
    h264_frame_state *s = (h264_frame_state *)user;
    flush_held(s);
    h264_packet_output_end_packet(s->po, false);
}

void out_hello_ack(void *user, uint32_t features)
{
    h264_frame_state *s = (h264_frame_state *)user;
    h264_encoder *enc = s->pt_encoder;
    // the acknowledgement carries the reduced word the state stands for
    enc->local_features = features;
    h264_encoder_send_hello_ack(enc, 1);
}

void out_request_iframe(void *user) { ((h264_frame_state *)user)->pt_encoder->intra_request = 1; }

void out_log(void *user, const char *line)
{
    h264_encoder *enc = ((h264_frame_state *)user)->pt_encoder;
    wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s", line);
    if (enc->log_callback)
        enc->log_callback(enc->log_user, "%s", line);
}

// Ahead of each forwarded frame: the layout information on a key frame, on
// a change and every eighth frame, then whatever media-control messages
// wait, as one SEI.
void out_before_frame(void *user, uint64_t timestamp, bool key)
{
    h264_frame_state *s = (h264_frame_state *)user;
    h264_encoder *enc = s->pt_encoder;
    h264_packet_frame f = forward_frame(enc, s, timestamp);
    h264_packet_output_begin_frame(s->po, &f);
    const h264_layout *layout = s->pt_input ? s->pt_input->passthrough_layout : nullptr;
    s->pt_layout_counter = (uint8_t)((s->pt_layout_counter + 1) & 7);
    if (layout && layout->hash && (enc->remote_features & H264_FEATURE_LAYI)) {
        const uint32_t hash = layout->hash(layout->layout);
        if (key || hash != s->pt_layout_hash || s->pt_layout_counter == 6) {
            h264_encoder_send_layout(enc, layout);
            s->pt_layout_hash = hash;
            s->last.layout_sent = 1;
        }
    }
    if (!wq_media_control_container_is_empty(enc->mc_out)) {
        char line[96];
        snprintf(line, sizeof line, "%s empty media control container \n", enc->name);
        out_log(user, line);
        h264_encoder_write_media_control_sei(enc);
    }
}

const h264_passthrough_registry *registry_of(h264_frame_state *s)
{
    if (!s->pt_registry_set) {
        s->pt_registry = h264_passthrough_registry_default(media_environment_get_default_clock());
        s->pt_registry_set = 1;
    }
    return &s->pt_registry;
}

// The source position of the input's chain, kept for the frames the
// encoder codes itself.
uint64_t chain_position(const videosurface *surface)
{
    for (const videosurface *v = surface; v != nullptr; v = v->derived_from)
        if (v->passthrough_id != 0)
            return v->passthrough_timestamp;
    return 0;
}

// The largest frame and the shortest frame interval the input's receivers
// take, as the compose put them on the picture. Without a frame-size limit
// the input's own size stands in: a source larger than what this encoder
// is coding must not be joined, and a limit of zero would refuse every
// source.
void join_limits_from_metadata(const h264_encoder_input *in, h264_passthrough_limits *limits)
{
    const videosurface_metadata *m = in->surface ? &in->surface->metadata : nullptr;
    limits->frame_size = m ? m->max_framesize_in_macroblocks : 0;
    limits->frame_interval = m ? m->frame_period : 0;
    if (limits->frame_size == 0 && in->picture)
        limits->frame_size = (uint32_t)(((in->picture->width + 15) / 16) * ((in->picture->height + 15) / 16));
}

void report_forwarded(h264_encoder *enc)
{
    if (!enc->params.status_callback)
        return;
    h264_encoder_status status;
    memset(&status, 0, sizeof(status));
    status.local_features = enc->local_features;
    status.remote_features = enc->remote_features;
    status.reflected_features = enc->reflected_features;
    status.far_request = enc->far_request;
    status.passthrough_forwarding = 1;
    status.passthrough_reason = enc->frame_state ? enc->frame_state->pt.reason : 0;
    enc->params.status_callback(enc->params.status_user, &status);
}

} // namespace

void h264_encoder_set_passthrough_registry(h264_encoder *enc, const h264_passthrough_registry *registry)
{
    h264_frame_state *s = enc ? h264_frame_state_get(enc) : nullptr;
    if (!s)
        return;
    if (s->pt_ready && s->pt.entry_id != 0)
        h264_frame_passthrough_free(s);  // the held source belongs to the old registry
    s->pt_registry_set = 0;
    if (registry) {
        s->pt_registry = *registry;
        s->pt_registry_set = 1;
    }
}

bool h264_frame_passthrough_step(h264_encoder *enc, h264_frame_state *s, const h264_encoder_input *in)
{
    if (enc->is_tip)
        return false;
    if (!s->pt_ready) {
        h264_passthrough_init(&s->pt);
        s->pt_ready = 1;
    }
    s->pt_encoder = enc;
    s->pt_input = in;
    rtp_packet_builder *pb = enc->params.packet_builder ? enc->params.packet_builder->rtp : nullptr;

    h264_passthrough_input pin;
    memset(&pin, 0, sizeof(pin));
    pin.picture = in->surface;
    pin.timestamp = in->timestamp;
    pin.switch_on = h264_passthrough_enabled();
    pin.has_packet_builder = pb != nullptr && s->po != nullptr;
    pin.temporal_layers = enc->num_temporal_layers < 1 ? 1 : enc->num_temporal_layers;
    pin.multi_layer = enc->is_uc;
    pin.reflected_features = enc->reflected_features;
    pin.bit_buffer = enc->rc.bit_buffer;
    pin.limits.packet_size = pb ? (uint32_t)rtp_packet_builder_max_payload_reserved(pb) : 0;
    pin.limits.bit_rate = (uint32_t)(enc->rc.effective_bitrate * 11.0f * 0.1f);
    pin.limits.mbps = (uint32_t)((uint64_t)in->mb_rate[0] * 11 / 10);
    join_limits_from_metadata(in, &pin.limits);
    pin.limits.is_hp = enc->is_hp;
    pin.limits.loss_history = enc->loss_history;
    pin.limits.name = enc->name;

    const h264_passthrough_output out = {s,       out_forward, out_end_packet,  out_hello_ack, out_request_iframe,
                                         out_log, out_before_frame};
    const bool forwarded = h264_passthrough_attempt(&s->pt, &pin, registry_of(s), &out);
    enc->local_features = s->pt.local_features;
    s->last.passthrough_state = (uint8_t)s->pt.state;
    s->last.passthrough_reason = s->pt.reason;
    s->pt_input = nullptr;
    if (!forwarded) {
        // the encoder codes this input itself
        s->pt.last_pt_ts = in->timestamp;
        s->pt.pt_position = chain_position(in->surface);
        return false;
    }
    if (!wq_media_control_container_is_empty(enc->mc_out)) {
        // "passthrough flush container": what is left goes out now
        h264_encoder_write_media_control_sei(enc);
        flush_held(s);
        h264_packet_output_end_packet(s->po, false);
    }
    report_forwarded(enc);
    return true;
}

void h264_frame_passthrough_free(h264_frame_state *s)
{
    if (!s->pt_ready)
        return;
    h264_passthrough_free(&s->pt, registry_of(s));
    s->pt_ready = 0;
}
