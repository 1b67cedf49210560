// The encoder row: one h264_encoder per instance in front of the node's RTP
// packet builder. Each YUV420 picture is encoded with its surface, so that
// a picture showing a passthrough source can be forwarded instead; the
// encoder's status reports become the node's feedback.

#include <cstdint>
#include <cstring>
#include <new>

#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/node_codecs/h264_node_codecs.h"
#include "media/video/layout/layout_info.h"
#include "media/video/layout/layout_serialize.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Stored in every live record so from can reject pointers that are not node_encoder records;
// destroy clears it.
constexpr uint32_t kMarker = 0x264e0dedu;

// builder adapts the node's RTP packet builder to the encoder's callback table; it stays zeroed
// when no node builder is given.
struct node_encoder {
    uint32_t marker;
    h264_encoder *enc;
    h264_packet_builder builder;
    video_encoder_feedback_fn feedback;
    void *feedback_argument;
};

node_encoder *from(void *instance)
{
    node_encoder *e = static_cast<node_encoder *>(instance);
    return e != nullptr && e->marker == kMarker ? e : nullptr;
}

// Each adapter casts its user pointer back to the rtp_packet_builder stored in builder.user by
// encoder_create.
rtp_packet_builder *pb_of(void *user) { return static_cast<rtp_packet_builder *>(user); }
void set_reserve(void *user, int bytes) { rtp_packet_builder_set_reserve(pb_of(user), bytes); }
int max_payload_reserved(void *user) { return rtp_packet_builder_max_payload_reserved(pb_of(user)); }
uint32_t builder_ssrc(void *user) { return rtp_packet_builder_get_ssrc(pb_of(user)); }
void rtx_feedback(void *user, const uint8_t *message, size_t length)
{
    rtp_packet_builder_handle_rtx_feedback(pb_of(user), message, length);
}

// A surface's pane layout as the encoder's layout record.
int layout_serialize(const void *layout, uint8_t *buffer, int capacity, const char *log_name)
{
    // A non-positive capacity writes nothing and returns 0; otherwise it returns the result of
    // layout_info_serialize as an int.
    if (capacity <= 0)
        return 0;
    // The layout library takes non-const pointers, so the const is cast away here and in
    // layout_hash.
    layout_info *li = const_cast<layout_info *>(static_cast<const layout_info *>(layout));
    return (int)layout_info_serialize(li, buffer, (size_t)capacity, nullptr, 0, true, log_name);
}
uint32_t layout_hash(const void *layout)
{
    return layout_info_update_hash(const_cast<layout_info *>(static_cast<const layout_info *>(layout)), false);
}

// Metadata flag of a picture whose source is the main video.
constexpr uint32_t kMainVideoFlag = 1u << 18;

// Copies the encoder's status into the node's feedback record; nothing is reported when the node
// gave no feedback callback.
void on_status(void *node, const h264_encoder_status *status)
{
    node_encoder *e = static_cast<node_encoder *>(node);
    if (e->feedback == nullptr)
        return;
    video_encoder_feedback f{};
    f.local_features = status->local_features;
    f.remote_features = status->remote_features;
    f.passthrough = status->passthrough_forwarding;
    f.passthrough_failure = status->passthrough_reason;
    f.iframe_sent = status->intra;
    e->feedback(e->feedback_argument, &f);
}

void *encoder_create(const video_encoder_create_params *params)
{
    if (params == nullptr)
        return nullptr;
    node_encoder *e = new (std::nothrow) node_encoder();
    if (e == nullptr)
        return nullptr;
    e->marker = kMarker;
    e->feedback = params->feedback;
    e->feedback_argument = params->feedback_argument;
    // Without a node builder the adapter stays unset, and the encoder is given a null
    // packet_builder instead of the zeroed adapter.
    if (params->builder != nullptr) {
        e->builder.user = params->builder;
        e->builder.rtp = params->builder;
        e->builder.set_reserve = set_reserve;
        e->builder.max_payload_reserved = max_payload_reserved;
        e->builder.ssrc = builder_ssrc;
        e->builder.handle_rtx_feedback = rtx_feedback;
    }
    h264_encoder_create_params p{};
    p.status_callback = on_status;
    p.status_user = e;
    p.use_cabac = params->use_cabac;
    p.use_discardable_frames = params->use_discardable_frames;
    p.frame_skipping = params->frame_skipping;
    p.tip_restricted_media = params->restricted_media;
    p.tip_video_refresh = params->refresh;
    p.packetization_mode = params->packetization_mode;
    p.packet_builder = params->builder != nullptr ? &e->builder : nullptr;
    p.codec_name = params->codec_name;
    p.name = params->node_name;
    e->enc = h264_encoder_create(&p);
    // If the encoder cannot be created, the record is freed and creation fails with null.
    if (e->enc == nullptr) {
        delete e;
        return nullptr;
    }
    return e;
}

void encoder_destroy(void *instance)
{
    node_encoder *e = from(instance);
    if (e == nullptr)
        return;
    h264_encoder_destroy(e->enc);
    // The marker is cleared before the memory is freed.
    e->marker = 0;
    delete e;
}

void encoder_encode(void *instance, const video_encoder_encode_args *args)
{
    node_encoder *e = from(instance);
    if (e == nullptr || args == nullptr || args->surface == nullptr)
        return;
    videosurface *s = args->surface;
    // the node converts to a format of the codec's mask: YUV420 only
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || s->y == nullptr || s->u == nullptr || s->v == nullptr)
        return;
    // The picture borrows the surface's planes without copying; the surface has one chroma stride,
    // which serves both Cb and Cr.
    h264_picture picture{};
    picture.width = s->width;
    picture.height = s->height;
    picture.planes[0] = s->y;
    picture.planes[1] = s->u;
    picture.planes[2] = s->v;
    picture.strides[0] = s->stride_y;
    picture.strides[1] = picture.strides[2] = s->stride_uv;
    // The timestamp, SSRC and capture time come from the surface metadata, and the surface itself
    // goes along for passthrough decisions.
    h264_encoder_input in{};
    in.picture = &picture;
    in.timestamp = s->metadata.rtp_timestamp;
    in.ssrc = s->metadata.ssrc;
    in.capture_ntp = s->metadata.ntp_time;
    in.surface = s;
    // the composed picture's layout, and the single-pane form that goes
    // with a forwarded source's frames
    h264_layout layout{layout_serialize, layout_hash, s->layout};
    // forwarded is created here and destroyed right after h264_encoder_encode, so the encoder
    // cannot keep it beyond that call.
    layout_info *forwarded = nullptr;
    h264_layout forwarded_layout{layout_serialize, layout_hash, nullptr};
    // Without a surface layout, neither the composed layout nor a passthrough layout is passed.
    if (s->layout != nullptr) {
        in.layout = &layout;
        // The conversion takes the surface size and whether the main-video metadata bit is set; a
        // null result leaves passthrough_layout unset.
        forwarded = layout_info_passthrough_convert(s->layout, s->width, s->height,
                                                    (s->metadata.flags & kMainVideoFlag) != 0);
        if (forwarded != nullptr) {
            forwarded_layout.layout = forwarded;
            in.passthrough_layout = &forwarded_layout;
        }
    }
    h264_encoder_encode(e->enc, &in);
    layout_info_destroy(forwarded);
}

void encoder_ratecontrol(void *instance, const video_encoder_ratecontrol *rc)
{
    node_encoder *e = from(instance);
    if (e == nullptr || rc == nullptr)
        return;
    h264_encoder_ratecontrol_params p{};
    // Both values are narrowed to int32_t for the encoder's parameter record.
    p.fixed_qp = (int32_t)rc->fixed_qp;
    p.bit_rate = (int32_t)rc->bit_rate;
    h264_encoder_ratecontrol(e->enc, &p);
}

void encoder_control(void *instance, const video_encoder_control *control)
{
    node_encoder *e = from(instance);
    if (e == nullptr || control == nullptr)
        return;
    h264_encoder_control_params p{};
    // An I-frame request and the tune value are forwarded unchanged.
    p.iframe = control->iframe_request;
    p.tune = control->tune;
    h264_encoder_control(e->enc, &p);
}

void encoder_media_control(void *instance, const uint8_t *data, size_t length)
{
    // Incoming media-control data goes to the encoder; an unknown instance is ignored.
    if (node_encoder *e = from(instance))
        h264_encoder_media_control(e->enc, data, length);
}

void encoder_send_media_control(void *instance, const uint8_t *data, size_t length)
{
    // Outgoing media-control data is handed to h264_encoder_send_data; an unknown instance is
    // ignored.
    if (node_encoder *e = from(instance))
        h264_encoder_send_data(e->enc, data, length);
}

bool encoder_pending_message(void *instance, uint8_t *buffer, size_t size)
{
    node_encoder *e = from(instance);
    // False for an unknown instance; otherwise returns the encoder's result for filling buffer
    // with a pending message.
    return e != nullptr && h264_encoder_get_pending_message(e->enc, buffer, size);
}

// Entries in the order create, destroy, encode, rate control, control, media control, send media
// control, pending message.
const video_encoder_fns kEncoder = {encoder_create,        encoder_destroy,          encoder_encode,
                                    encoder_ratecontrol,   encoder_control,          encoder_media_control,
                                    encoder_send_media_control, encoder_pending_message};

} // namespace

const video_encoder_fns *h264_node_encoder_fns() { return &kEncoder; }
