// The H.261 decoder wrapper: RFC 4587 payload bits (SBIT and EBIT honoured)
// gathered in a bit buffer until the marker, then decoded. Pictures are
// shown only once an error-free intra picture was seen, and never on the
// first decode call.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/bitbuffer/bitbuffer.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/h263/h26x_internal.h"
#include "media/video/h263/picture_header.h"
#include "media/video/h263/rtp_payload.h"
#include "media/video/h263/start_codes.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/avcodec_video/avcodec_video.h"

namespace {

// Collects H.261 RTP payload bits into a bit buffer and, on the packet carrying the marker,
// decodes the gathered picture with the avcodec kit; raw bitstreams can also be decoded directly.
// Both feeding paths end in decode_picture. The codec is opened on first use and reopened whenever
// the picture header gives a new size. Every outcome goes to the output callback, either as an
// error code through h26x_report_error or as a video_decoder_output whose surface stays null until
// showing is allowed.
constexpr size_t kBitBufferBytes = 163840;

struct h261_decoder {
    video_decoder_output_fn output;
    void *output_argument;
    media_clock *clock;
    bitbuffer *bb;
    avcv_decoder *kit;
    int width, height;
    // Set by the first decoded picture the codec reports as all intra and never cleared; until
    // then decoded pictures are passed on without a surface.
    bool intra_seen;
    // Timestamp and SSRC of the most recent packet; each decoded picture is stamped with them,
    // including pictures given through ipp_h261_decode_data.
    uint64_t x_timestamp;
    uint32_t ssrc;
    // Counts decode_picture calls with at least 4 bytes, whether or not they decode; a picture is
    // shown only once this exceeds 1.
    uint32_t decode_calls;
    uint32_t pictures_delivered;
};

h261_decoder *from(void *p) { return static_cast<h261_decoder *>(p); }

void decode_picture(h261_decoder *d, const uint8_t *data, size_t length)
{
    wq_debugout("ipp dec h261", static_cast<uint32_t>(length));
    if (length < 4)
        return h26x_report_error(d->output, d->output_argument, 0);
    d->decode_calls++;
    const size_t bits = length * 8;
    const int64_t psc = h26x_find_picture_start(H26X_STREAM_H261, data, 0, bits);
    h261_picture_header h;
    wq_debugout("ipp h261 dec getpic", static_cast<uint32_t>(psc));
    if (psc < 0 || !h261_parse_picture_header(data, bits, static_cast<size_t>(psc), &h))
        return h26x_report_error(d->output, d->output_argument, 98);
    // Sizes outside 32..704 by 32..576, or not whole macroblocks, are refused with code 21 before
    // the codec is touched.
    if (h.width < 32 || h.width > 704 || h.height < 32 || h.height > 576 || h.width % 16 || h.height % 16)
        return h26x_report_error(d->output, d->output_argument, 21);
    if (d->kit == nullptr || h.width != d->width || h.height != d->height) {
        avcv_decoder_close(d->kit);
        d->kit = avcv_decoder_open(AVCV_H261);
        if (d->kit == nullptr)
            return h26x_report_error(d->output, d->output_argument, 97);
        d->width = h.width;
        d->height = h.height;
    }
    wq_debugout("ipp dec", static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.height));
    // H.261 pictures need not start on a byte boundary; the codec is given
    // the buffer from the byte that holds the start code, whose leading bits
    // it skips as it searches for the code.
    // The zero bits closing the buffer are left out: the codec would read
    // them as a broken macroblock address after the last GOB.
    size_t used = length;
    // The loop always leaves at least 4 bytes from the start code's byte on. Example: with the
    // start code at bit 13 the codec gets the buffer from byte 1, however many zeros trail.
    while (used > static_cast<size_t>(psc / 8) + 4 && data[used - 1] == 0)
        used--;
    avcv_picture pic{};
    const int sts = avcv_decode(d->kit, data + psc / 8, used - static_cast<size_t>(psc / 8), &pic);
    if (sts != AVCV_OK || pic.width != h.width || pic.height != h.height)
        return h26x_report_error(d->output, d->output_argument, 100);
    const bool intra = pic.all_intra;
    videosurface *s = h26x_surface_of(&pic, d->x_timestamp, d->ssrc, intra, d->clock);
    if (intra)
        d->intra_seen = true;
    video_decoder_output out{};
    // Example: a clean intra picture on the first counted call sets intra_seen but is still
    // withheld because decode_calls is 1; the output still reports gained_sync and iframe.
    const bool show = d->intra_seen && d->decode_calls > 1 && s != nullptr;
    out.status = 0;
    out.surface = show ? s : nullptr;
    out.error_code = 0;
    out.gained_sync = intra;
    out.iframe = intra;
    if (show)
        d->pictures_delivered++;
    wq_debugout("ipp h261 return", show);
    if (d->output != nullptr)
        d->output(d->output_argument, &out);
    // The surface is released here once the callback has returned.
    if (s != nullptr)
        videosurface_destroy(s);
}

} // namespace

void *ipp_h261_decoder_create(const video_decoder_create_params *params)
{
    h261_decoder *d = new (std::nothrow) h261_decoder();
    if (d == nullptr)
        return nullptr;
    if (!h26x_decoder_setup(params, kBitBufferBytes, &d->output, &d->output_argument, &d->clock, &d->bb)) {
        delete d;
        return nullptr;
    }
    return d;
}

void ipp_h261_decoder_destroy(void *decoder)
{
    h261_decoder *d = from(decoder);
    if (d == nullptr)
        return;
    avcv_decoder_close(d->kit);
    bitbuffer_destroy(d->bb);
    delete d;
}

void ipp_h261_decode_packet(void *decoder, rtp_packet *p)
{
    h261_decoder *d = from(decoder);
    if (p == nullptr || p->length < p->header_length)
        return;
    const uint8_t *payload = p->data + p->header_length;
    const size_t length = static_cast<size_t>(p->length - p->header_length);
    wq_debugout("h261 decode packet", static_cast<uint32_t>(length));
    if (length <= 2)
        return;
    d->x_timestamp = p->x_timestamp;
    d->ssrc = p->ssrc;
    // SBIT is the top three bits of the first header byte and EBIT the next three. Example: 0xA4
    // gives SBIT 5 and EBIT 1, so the first 5 data bits and the payload's last bit are dropped.
    const uint32_t sbit = payload[0] >> 5, ebit = (payload[0] >> 2) & 7;
    const uint32_t first = RFC4587_HEADER_BYTES * 8 + sbit;
    const uint32_t end = static_cast<uint32_t>(length * 8) - ebit;
    // A payload with no data bits left is reported as error 20 and leaves the buffer as it is.
    if (end <= first)
        return h26x_report_error(d->output, d->output_argument, 20);
    wq_debugout("bbadd", first, end);
    bitbuffer_append(d->bb, payload, first, end);
    wq_debugout("bbadd ok", static_cast<uint32_t>(bitbuffer_num_bits(d->bb)));
    if (p->flags & RTP_PACKET_MARKER) {
        wq_debugout("decode frame");
        static const uint8_t zeros[4] = {0, 0, 0, 0};
        // These 32 zero bits close the picture; decode_picture strips trailing zero bytes again
        // before the codec sees them.
        bitbuffer_append(d->bb, zeros, 0, 32);
        decode_picture(d, bitbuffer_data(d->bb), bitbuffer_num_bytes(d->bb));
        // The buffer is emptied even when decoding failed, so a bad picture never runs into the
        // next.
        bitbuffer_reset(d->bb);
    }
}

void ipp_h261_decode_data(void *decoder, const uint8_t *data, size_t length)
{
    h261_decoder *d = from(decoder);
    // Bypasses the bit buffer; lengths under 4 are reported as error 0 by decode_picture.
    if (data != nullptr)
        decode_picture(d, data, length);
}
