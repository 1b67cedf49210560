// The decoder row: one h264_decoder per instance; its output records become
// the node's, with each picture copied into a video surface of its shown
// window.

#include <cstdint>
#include <new>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/node_codecs/h264_node_codecs.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Stored in every live record so from can reject pointers that are not node_decoder records;
// destroy clears it.
constexpr uint32_t kMarker = 0x264dec0du;

struct node_decoder {
    uint32_t marker;
    h264_decoder *dec;
    video_decoder_output_fn output;
    void *output_argument;
    video_decoder_send_message_fn send_message;
    void *send_message_argument;
    video_decoder_codec_message_fn codec_message;
    void *codec_message_argument;
};

// Returns null for a null pointer or a record whose marker does not match.
node_decoder *from(void *instance)
{
    node_decoder *d = static_cast<node_decoder *>(instance);
    return d != nullptr && d->marker == kMarker ? d : nullptr;
}

// Returns null when the crop window is empty or reaches outside the decoded view. Chroma offsets
// halve the crop origin for the 4:2:0 planes, and the surface size is rounded down to even, so a
// 101x75 crop gives a 100x74 surface.
videosurface *surface_of(const h264_decoder_output *o)
{
    const h264_picture &v = o->picture->view;
    if (o->crop_width <= 0 || o->crop_height <= 0 || o->crop_x < 0 || o->crop_y < 0 ||
        o->crop_x + o->crop_width > v.width || o->crop_y + o->crop_height > v.height)
        return nullptr;
    const uint8_t *y = v.planes[0] + (ptrdiff_t)o->crop_y * v.strides[0] + o->crop_x;
    const uint8_t *u = v.planes[1] + (ptrdiff_t)(o->crop_y / 2) * v.strides[1] + o->crop_x / 2;
    const uint8_t *w = v.planes[2] + (ptrdiff_t)(o->crop_y / 2) * v.strides[2] + o->crop_x / 2;
    uint64_t timestamp = o->timestamp;
    uint32_t ssrc = o->picture->ssrc;
    videosurface *s = videosurface_from_yuv420(o->crop_width & ~1, o->crop_height & ~1, y, u, w, v.strides[0],
                                               v.strides[1], v.strides[2], &timestamp, &ssrc);
    if (s != nullptr && o->intra)
        s->metadata.flags |= VIDEOSURFACE_FLAG_INTRA;
    return s;
}

// Status is 1 for an output record that carries no picture; the remaining fields are copied across
// one to one.
void on_output(void *user, const h264_decoder_output *o)
{
    node_decoder *d = static_cast<node_decoder *>(user);
    video_decoder_output out{};
    out.status = o->no_picture ? 1 : 0;
    out.surface = o->picture != nullptr ? surface_of(o) : nullptr;
    out.error_code = o->error;
    out.gained_sync = o->resync;
    out.iframe = o->intra;
    out.local_features = o->advertised_caps;
    out.remote_features = o->peer_caps;
    out.acknowledged_local = o->reflected_caps;
    out.passthrough_consumers = o->consumers;
    out.passthrough_exact_consumers = o->reduced_consumers;
    if (d->output != nullptr)
        d->output(d->output_argument, &out);
    // The surface and the decoded picture are released as soon as the node's callback returns, so
    // the callback must copy anything it keeps.
    videosurface_destroy(out.surface);
    h264_decoded_picture_release(o->picture);
}

void on_send(void *user, const uint8_t *message, size_t length, uint32_t ssrc)
{
    node_decoder *d = static_cast<node_decoder *>(user);
    if (d->send_message != nullptr)
        d->send_message(d->send_message_argument, message, length, ssrc);
}

// A media-control message the decoder does not handle itself: its 8-byte
// header (type in byte 1) then the payload, for the node.
void on_media_control(void *user, int type, const uint8_t *message, size_t length)
{
    node_decoder *d = static_cast<node_decoder *>(user);
    // Messages shorter than the 8-byte header are dropped; the node receives only the bytes after
    // the header, with the type passed on its own.
    if (d->codec_message == nullptr || message == nullptr || length < 8)
        return;
    d->codec_message(d->codec_message_argument, (uint8_t)type, message + 8, length - 8);
}

void *decoder_create(const video_decoder_create_params *params)
{
    if (params == nullptr)
        return nullptr;
    // nothrow allocation, so a failure returns null instead of throwing.
    node_decoder *d = new (std::nothrow) node_decoder();
    if (d == nullptr)
        return nullptr;
    d->marker = kMarker;
    d->output = params->output;
    d->output_argument = params->output_argument;
    d->send_message = params->send_message;
    d->send_message_argument = params->send_message_argument;
    d->codec_message = params->codec_message;
    d->codec_message_argument = params->codec_message_argument;
    h264_decoder_create_params p{};
    p.output = on_output;
    p.output_user = d;
    p.flags = 1;
    p.send = on_send;
    p.send_user = d;
    p.media_control = on_media_control;
    p.media_control_user = d;
    p.codec_name = params->codec_name;
    p.name = params->node_name;
    d->dec = h264_decoder_create(&p);
    // If the decoder cannot be created, the record is freed and creation fails with null.
    if (d->dec == nullptr) {
        delete d;
        return nullptr;
    }
    return d;
}

void decoder_destroy(void *instance)
{
    node_decoder *d = from(instance);
    if (d == nullptr)
        return;
    h264_decoder_destroy(d->dec);
    // The marker is cleared before the memory is freed.
    d->marker = 0;
    delete d;
}

void decoder_decode(void *instance, const video_decoder_decode_args *args)
{
    node_decoder *d = from(instance);
    if (d == nullptr || args == nullptr || args->packet == nullptr)
        return;
    // Each RTP packet is handed straight to the decoder; pictures come back through on_output, not
    // as a return value.
    h264_decoder_decode_rtp(d->dec, args->packet);
}

// Entries in the order create, destroy, decode; the fourth entry is null.
const video_decoder_fns kDecoder = {decoder_create, decoder_destroy, decoder_decode, nullptr};

} // namespace

const video_decoder_fns *h264_node_decoder_fns() { return &kDecoder; }
