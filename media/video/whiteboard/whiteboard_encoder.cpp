// The sending side of the whiteboard codec.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/whiteboard/whiteboard_codec.h"
#include "media/video/whiteboard/whiteboard_json.h"

namespace {

// Holds the packet builder given at creation; with a null builder encode does nothing.
struct whiteboard_encoder {
    rtp_packet_builder *builder;
};

// Writes v as a big-endian 16-bit header field, the inverse of the decoder's get16.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void *encoder_create(const video_encoder_create_params *p)
{
    whiteboard_encoder *e = new whiteboard_encoder();
    e->builder = p->builder;
    return e;
}

void encoder_destroy(void *instance) { delete static_cast<whiteboard_encoder *>(instance); }

void encoder_encode(void *instance, const video_encoder_encode_args *args)
{
    whiteboard_encoder *e = static_cast<whiteboard_encoder *>(instance);
    videosurface *s = args->surface;
    wq_media_assert(s != nullptr, "surf!=0");
    // Surfaces of any other format are ignored.
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD || e->builder == nullptr)
        return;
    std::string text;
    whiteboard::messagesToJsonText(*static_cast<videosurface_whiteboard_list *>(s->raw), text);
    // Each packet carries the 6-byte part header, so that much is taken off the builder's maximum
    // payload.
    const int payload = rtp_packet_builder_max_payload(e->builder) - WHITEBOARD_PART_HEADER;
    wq_media_assert(payload > 0, "payload_bytes > 0");
    // Ceiling division: with 1000 bytes per part, 2500 bytes of text make 3 parts of 1000, 1000
    // and 500 bytes, numbered 0 to 2.
    const size_t parts = (text.size() + static_cast<size_t>(payload) - 1) / static_cast<size_t>(payload);
    // Part numbers must fit 0..1023, so a batch needing more than 1024 parts is dropped with a
    // printed message.
    if (parts == 0 || parts - 1 > WHITEBOARD_MAX_PART) {
        printf("whiteboard encoder: batch of %zu bytes does not fit %u parts\n", text.size(), WHITEBOARD_MAX_PART + 1);
        return;
    }
    size_t offset = 0;
    for (size_t i = 0; i < parts; i++) {
        const size_t len = std::min(static_cast<size_t>(payload), text.size() - offset);
        uint8_t *p = rtp_packet_data(e->builder, static_cast<int>(len) + WHITEBOARD_PART_HEADER);
        put16(p, static_cast<uint32_t>(len));
        put16(p + 2, static_cast<uint32_t>(i));
        // Every part carries the last part's number, which the decoder checks against the message
        // under way and compares with the part number to know when to deliver.
        put16(p + 4, static_cast<uint32_t>(parts - 1));
        memcpy(p + WHITEBOARD_PART_HEADER, text.data() + offset, len);
        rtp_packet_bytes_written(e->builder, static_cast<int>(len) + WHITEBOARD_PART_HEADER);
        // Only the final part is completed with the first flag true.
        rtp_packet_complete(e->builder, i + 1 == parts, true, nullptr, 0);
        offset += len;
    }
}

// Rate and encoder control requests are accepted and ignored.
void encoder_ratecontrol(void *, const video_encoder_ratecontrol *) {}
void encoder_control(void *, const video_encoder_control *) {}

void encoder_media_control(void *instance, const uint8_t *data, size_t length)
{
    whiteboard_encoder *e = static_cast<whiteboard_encoder *>(instance);
    wq_debugout("WB encoder media control");
    size_t at = 0;
    // Walks consecutive media-control messages, each a header plus its payload length. The walk
    // stops at a wrong version, at a message running past the buffer, or at an unknown type.
    while (at + WQ_MEDIA_CONTROL_HEADER_BYTES <= length) {
        const uint8_t *m = data + at;
        if (m[0] != WQ_MEDIA_CONTROL_VERSION)
            break;
        const size_t total = wq_media_control_payload_length(m) + WQ_MEDIA_CONTROL_HEADER_BYTES;
        if (at + total > length)
            break;
        wq_debugout("WB enc media control", m[1]);
        if (m[1] == 4) {
            // A type 4 message goes to the builder's RTX feedback handling only when it is 32
            // bytes long; other sizes are skipped and the walk continues.
            if (total == 32 && e->builder != nullptr)
                rtp_packet_builder_handle_rtx_feedback(e->builder, m, total);
        } else {
            printf("received unknown media control message %d\n", m[1]);
            break;
        }
        at += total;
    }
}

const video_encoder_fns kEncoder = {encoder_create,  encoder_destroy,       encoder_encode, encoder_ratecontrol,
                                    encoder_control, encoder_media_control, nullptr,        nullptr};

} // namespace

const video_encoder_fns *whiteboard_encoder_fns() { return &kEncoder; }

void whiteboard_codec_register()
{
    video_encoder_codec_register("z-wb", whiteboard_encoder_fns());
    video_decoder_codec_register("z-wb", whiteboard_decoder_fns());
}
