// The docv encoder: a bit budget earned at the bit rate from the pictures'
// time stamps and spent by each JPEG sent.
#include <algorithm>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/ipp/ipp_interface_image/surface_jpeg.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/docv/docv_codec.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// budget is in bits and goes negative after a large picture; pictures counts every picture
// offered, sent or skipped; previous_timestamp is the RTP time of the last one offered.
struct docv_encoder {
    rtp_packet_builder *builder;
    docv_output_fn output;
    void *output_argument;
    uint32_t rtp_timestamp;
    uint32_t bit_rate;
    int quality;
    uint32_t pictures;
    uint64_t previous_timestamp;
    int32_t budget;
    size_t last_bytes;
    uint8_t *jpeg;
};

docv_encoder *from(void *p) { return static_cast<docv_encoder *>(p); }

// Without a builder the whole JPEG goes to the output entry, or nowhere if none is set; with one
// it is cut into payloads of at most max_payload bytes (at least 1), the marker on the last: 3000
// bytes with room 1200 go as 1200, 1200 and 600.
void send(docv_encoder *e, const uint8_t *jpeg, size_t bytes)
{
    if (e->builder == nullptr) {
        if (e->output != nullptr)
            e->output(e->output_argument, jpeg, bytes);
        return;
    }
    rtp_packet_builder_set_timestamp(e->builder, e->rtp_timestamp, 0);
    const size_t room = static_cast<size_t>(std::max(1, rtp_packet_builder_max_payload(e->builder)));
    for (size_t at = 0; at < bytes;) {
        const size_t n = std::min(room, bytes - at);
        uint8_t *p = rtp_packet_data(e->builder, static_cast<int>(n));
        memcpy(p, jpeg + at, n);
        rtp_packet_bytes_written(e->builder, static_cast<int>(n));
        at += n;
        rtp_packet_complete(e->builder, at == bytes, true, nullptr, 0);
    }
}

} // namespace

// The budget starts at 0, so the first picture is always sent at a non-zero bit rate.
void *docv_encoder_create(const video_encoder_create_params *params)
{
    docv_encoder *e = static_cast<docv_encoder *>(wq_calloc(sizeof(docv_encoder), "docv encoder"));
    e->builder = params != nullptr ? params->builder : nullptr;
    e->bit_rate = DOCV_DEFAULT_BIT_RATE;
    e->quality = DOCV_DEFAULT_QUALITY;
    e->jpeg = static_cast<uint8_t *>(wq_malloc(DOCV_MAX_JPEG_BYTES, "docv jpeg"));
    if (e->jpeg == nullptr) {
        wq_free(e);
        return nullptr;
    }
    return e;
}

void docv_encoder_destroy(void *encoder)
{
    docv_encoder *e = from(encoder);
    if (e == nullptr)
        return;
    wq_free(e->jpeg);
    wq_free(e);
}

void docv_encoder_set_output(void *encoder, docv_output_fn output, void *argument)
{
    from(encoder)->output = output;
    from(encoder)->output_argument = argument;
}

void docv_encode(void *encoder, const video_encoder_encode_args *args)
{
    docv_encoder *e = from(encoder);
    videosurface *s = args->surface;
    wq_media_assert(s != nullptr, "surf!=0");
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    videosurface *yuv = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // Cleared first so that a skipped or failed picture reads as 0 in the state.
    e->last_bytes = 0;
    if (yuv == nullptr)
        return;
    const uint64_t ts = s->metadata.rtp_timestamp;
    // The first picture earns nothing because it has no earlier timestamp. At 384000 bit/s, a step
    // of 3000 ticks of the 90 kHz clock earns 3000 * 384000 / 90000 = 12800 bits.
    if (e->pictures > 0) {
        const uint64_t earned = (ts - e->previous_timestamp) * e->bit_rate / 90000;
        e->budget = static_cast<int32_t>(static_cast<uint32_t>(e->budget) + static_cast<uint32_t>(earned));
    }
    e->previous_timestamp = ts;
    e->pictures++;
    // At bit rate 0, pictures 32, 64 and so on are sent. Otherwise, after a 4000-byte first
    // picture (budget -32000), two more pictures earning 12800 each are skipped (-19200, -6400)
    // and the next is sent at +6400.
    const bool send_now = e->bit_rate == 0 ? e->pictures % DOCV_FIXED_INTERVAL == 0 : e->budget >= 0;
    if (!send_now) {
        videosurface_destroy(yuv);
        return;
    }
    const size_t bytes = videosurface_to_jpeg(yuv, e->jpeg, DOCV_MAX_JPEG_BYTES, e->quality);
    videosurface_destroy(yuv);
    wq_debugout("docv encode", e->pictures, static_cast<uint32_t>(bytes));
    // Zero bytes means the JPEG could not be made within the buffer; the budget is untouched and
    // nothing goes out.
    if (bytes == 0)
        return;
    e->budget -= static_cast<int32_t>(8 * bytes);
    e->last_bytes = bytes;
    // Kept so send stamps the packets with this picture's RTP time.
    e->rtp_timestamp = static_cast<uint32_t>(ts);
    send(e, e->jpeg, bytes);
}

void docv_encoder_set_params(void *encoder, const video_encoder_ratecontrol *rc)
{
    docv_encoder *e = from(encoder);
    // The ratecontrol command leaves its QP word 0 when it does not name
    // one; that keeps the quality rather than asking for the worst JPEG.
    if (rc->fixed_qp != 0)
        e->quality = static_cast<int>(std::min<uint32_t>(rc->fixed_qp, 100));
    // The budget is not reset, so a debt built at the old rate is paid back at the new one.
    e->bit_rate = rc->bit_rate;
}

void docv_encoder_get_state(void *encoder, docv_encoder_state *out)
{
    const docv_encoder *e = from(encoder);
    out->quality = e->quality;
    out->bit_rate = e->bit_rate;
    out->pictures = e->pictures;
    out->budget = e->budget;
    out->last_bytes = e->last_bytes;
}
