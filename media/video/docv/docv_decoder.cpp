// The docv decoder: the packets of one picture are held until the marker,
// then their payloads are joined in one heap buffer and decoded as a JPEG.
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/ipp/ipp_interface_image/surface_jpeg.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/docv/docv_codec.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Per-instance state: packets holds one reference to each packet of the current picture in arrival
// order, num_packets counts them, and jpeg is a DOCV_MAX_JPEG_BYTES buffer that the payloads are
// joined into when the marker arrives.
struct docv_decoder {
    video_decoder_output_fn output;
    void *output_argument;
    media_environment *environment;
    rtp_packet *packets[DOCV_MAX_PACKETS];
    uint32_t num_packets;
    bool dropping; // the picture outgrew the list: wait for its marker
    uint8_t *jpeg;
};

docv_decoder *from(void *p) { return static_cast<docv_decoder *>(p); }

// Drops the reference taken on each held packet and empties the list; called after joining, when a
// picture is abandoned, and on destroy.
void release_all(docv_decoder *d)
{
    for (uint32_t i = 0; i < d->num_packets; i++)
        rtp_packet_release(d->packets[i]);
    d->num_packets = 0;
}

// A null picture tells the output that a picture was lost; gained_sync is set on every call
// because each docv picture decodes on its own.
void report(docv_decoder *d, videosurface *picture)
{
    video_decoder_output out{};
    out.surface = picture;
    out.gained_sync = 1;
    if (d->output != nullptr)
        d->output(d->output_argument, &out);
}

// A packet no longer than its header gives 0 rather than a wrapped size.
size_t payload_length(const rtp_packet *p)
{
    return p->length > p->header_length ? static_cast<size_t>(p->length - p->header_length) : 0;
}

} // namespace

// The JPEG buffer is allocated once here, so decoding never allocates; with null params the output
// stays null and report delivers nothing.
void *docv_decoder_create(const video_decoder_create_params *params)
{
    docv_decoder *d = static_cast<docv_decoder *>(wq_calloc(sizeof(docv_decoder), "docv decoder"));
    d->jpeg = static_cast<uint8_t *>(wq_malloc(DOCV_MAX_JPEG_BYTES, "docv picture"));
    if (d->jpeg == nullptr) {
        wq_free(d);
        return nullptr;
    }
    if (params != nullptr) {
        d->output = params->output;
        d->output_argument = params->output_argument;
        d->environment = params->environment;
    }
    return d;
}

void docv_decoder_destroy(void *decoder)
{
    docv_decoder *d = from(decoder);
    if (d == nullptr)
        return;
    release_all(d);
    wq_free(d->jpeg);
    wq_free(d);
}

void docv_decode_packet(void *decoder, rtp_packet *p)
{
    docv_decoder *d = from(decoder);
    if (p == nullptr)
        return;
    const bool marker = (p->flags & RTP_PACKET_MARKER) != 0;
    if (!d->dropping) {
        // With 512 packets already held, the 513th is not kept either: everything is released and
        // dropping holds until the marker.
        if (d->num_packets == DOCV_MAX_PACKETS) {
            // No picture is this long: its marker was lost, or the sender
            // is broken. Drop what was held and the rest up to the marker.
            release_all(d);
            d->dropping = true;
        } else {
            d->packets[d->num_packets++] = rtp_packet_add_ref(p);
        }
    }
    // Packets without the marker only accumulate.
    if (!marker)
        return;
    if (d->dropping) {
        d->dropping = false;
        wq_debugout("docv drop long picture");
        report(d, nullptr);
        return;
    }
    // The total is summed before copying, so the copy runs only when it fits; three payloads of
    // 200000 bytes total 600000, above 491520, so they are released and a null picture is
    // reported.
    size_t total = 0;
    for (uint32_t i = 0; i < d->num_packets; i++)
        total += payload_length(d->packets[i]);
    videosurface *picture = nullptr;
    if (total <= DOCV_MAX_JPEG_BYTES) {
        size_t at = 0;
        for (uint32_t i = 0; i < d->num_packets; i++) {
            const size_t n = payload_length(d->packets[i]);
            memcpy(d->jpeg + at, d->packets[i]->data + d->packets[i]->header_length, n);
            at += n;
        }
        release_all(d);
        picture = videosurface_from_jpeg(d->environment, d->jpeg, total);
    } else {
        release_all(d);
    }
    wq_debugout("docv decode", static_cast<uint32_t>(total), picture != nullptr);
    // The picture is destroyed as soon as the output call returns, so the output may only use it
    // during the call.
    report(d, picture);
    if (picture != nullptr)
        videosurface_destroy(picture);
}
