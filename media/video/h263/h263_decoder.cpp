// The H.263 decoder wrapper: RFC 2190 and RFC 4629 payload bits gathered in
// a bit buffer until the marker, then every picture of the buffer checked
// against what we take (no optional modes, sizes within range) and decoded.
// Nothing is shown before the first intra picture.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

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

// Collects H.263 RTP payload bits, RFC 2190 or RFC 4629 by payload type, in a bit buffer and, at
// the marker, decodes every picture found in it; raw bitstreams can be decoded directly.
// decode_pictures walks the buffer from one picture start code to the next, parses each header,
// reopens the codec through restart when a usable picture changes size, and skips pictures
// h263_picture_usable refuses. Pictures not on a byte boundary are first copied to one by aligned.
// Each decoded picture goes to the output callback, with no surface before the first intra
// picture; errors go through h26x_report_error.
constexpr uint32_t kMarker = 0x1234567;
constexpr uint32_t kMarkerDead = 0xdeaddead;
constexpr size_t kBitBufferBytes = 393216;

struct h263_decoder {
    uint32_t marker;
    video_decoder_output_fn output;
    void *output_argument;
    media_clock *clock;
    bitbuffer *bb;
    avcv_decoder *kit;
    int width, height;
    bool started;
    bool intra_seen;
    uint64_t x_timestamp;
    uint32_t ssrc;
    std::vector<uint8_t> picture; // one picture moved to a byte boundary
};

h263_decoder *from(void *p)
{
    h263_decoder *d = static_cast<h263_decoder *>(p);
    // A handle whose marker is not kMarker, such as one destroy has marked with kMarkerDead, trips
    // the assert.
    wq_media_assert(d != nullptr && d->marker == kMarker, "h263 decoder marker %x", d ? d->marker : 0);
    return d;
}

// Copies bits [first, end) of data to d->picture from its first bit on.
const uint8_t *aligned(h263_decoder *d, const uint8_t *data, size_t first, size_t end, size_t *bytes)
{
    *bytes = (end - first + 7) / 8;
    // Byte-aligned pictures are decoded in place without a copy.
    if (first % 8 == 0)
        return data + first / 8;
    d->picture.assign(*bytes + 1, 0);
    const int shift = static_cast<int>(first % 8);
    // Reads stop at the byte holding bit end - 1; e.g. first 13, end 45 gives 4 bytes, shift 5,
    // reading bytes 1 to 5. picture keeps one extra zero byte after them.
    const size_t last = (end + 7) / 8;
    for (size_t i = 0; i < *bytes; i++) {
        const size_t at = first / 8 + i;
        const uint8_t hi = static_cast<uint8_t>(data[at] << shift);
        const uint8_t lo = at + 1 < last ? static_cast<uint8_t>(data[at + 1] >> (8 - shift)) : 0;
        d->picture[i] = hi | lo;
    }
    return d->picture.data();
}

bool restart(h263_decoder *d, int width, int height)
{
    // The old codec is closed and started cleared before the size is checked, so a refused size
    // leaves no codec open.
    avcv_decoder_close(d->kit);
    d->kit = nullptr;
    d->started = false;
    const int mbw = width / 16, mbh = height / 16;
    // Limits are 1 to 200 macroblocks each way after integer division, so e.g. 8 pixels wide gives
    // 0 and is refused.
    if (mbw < 1 || mbw > 200 || mbh < 1 || mbh > 200) {
        printf("Bad H.263 decoder frame size %d x %d MBs\n", mbw, mbh);
        return false;
    }
    d->kit = avcv_decoder_open(AVCV_H263);
    if (d->kit == nullptr)
        return false;
    d->width = width;
    d->height = height;
    d->started = true;
    return true;
}

void decode_pictures(h263_decoder *d, const uint8_t *data, size_t length)
{
    wq_debugout("ipp h263 dec", static_cast<uint32_t>(length));
    const size_t bits = length * 8;
    size_t at = 0;
    bool pending_error = false;
    // A tail of 32 bits or fewer is never searched.
    while (bits - at > 32) {
        const int64_t psc = h26x_find_picture_start(H26X_STREAM_H263, data, at, bits);
        if (psc < 0)
            return h26x_report_error(d->output, d->output_argument, 99);
        h263_picture_header h;
        // A header that will not parse also ends the whole call, with error 98.
        if (!h263_parse_picture_header(data, bits, static_cast<size_t>(psc), d->width, d->height, &h))
            return h26x_report_error(d->output, d->output_argument, 98);
        wq_debugout("ipp h263 dec 1", static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.height));
        // The search resumes past this picture's 22-bit start code; the picture runs to the next
        // start code or the buffer's end.
        const int64_t next = h26x_find_picture_start(H26X_STREAM_H263, data, static_cast<size_t>(psc) + 22, bits);
        const size_t end = next < 0 ? bits : static_cast<size_t>(next);
        // at moves on before any skip below, so each continue goes to the next picture.
        at = end;
        const bool usable = h263_picture_usable(&h);
        if (usable && (!d->started || h.width != d->width || h.height != d->height)) {
            wq_debugout("ipp h263 dec 2", static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.height));
            if (!restart(d, h.width, h.height))
                return h26x_report_error(d->output, d->output_argument, 97);
        }
        // An unusable picture, or one whose size does not match the open codec, is skipped and
        // flagged; the next decoded picture then carries error code 100 and no gained_sync.
        if (!d->started || !usable || h.width != d->width || h.height != d->height) {
            wq_debugout("ipp h263 dec 3", usable);
            pending_error = true;
            continue;
        }
        size_t bytes;
        const uint8_t *picture = aligned(d, data, static_cast<size_t>(psc), end, &bytes);
        avcv_picture pic{};
        const int sts = avcv_decode(d->kit, picture, bytes, &pic);
        wq_debugout("ipp h263 dec 4 ", static_cast<uint32_t>(sts));
        uint32_t error = pending_error ? 100 : 0;
        pending_error = false;
        // A codec error or size mismatch is reported on its own; the pending flag was already
        // cleared here, so it is not carried further.
        if (sts == AVCV_ERROR || (sts == AVCV_OK && (pic.width != h.width || pic.height != h.height))) {
            h26x_report_error(d->output, d->output_argument, 100);
            continue;
        }
        // Other codec statuses skip the picture quietly.
        if (sts != AVCV_OK)
            continue;
        const bool intra = h.coding_type == 0;
        videosurface *s = h26x_surface_of(&pic, d->x_timestamp, d->ssrc, intra, d->clock);
        if (intra)
            d->intra_seen = true;
        video_decoder_output out{};
        // Status 1 marks output without a surface: before the first intra picture, or when no
        // surface could be made.
        out.status = d->intra_seen && s != nullptr ? 0 : 1;
        out.surface = d->intra_seen ? s : nullptr;
        out.error_code = error;
        out.gained_sync = error == 0 && intra;
        out.iframe = intra;
        wq_debugout("ipp h263 dec ok", out.status);
        if (d->output != nullptr)
            d->output(d->output_argument, &out);
        if (s != nullptr)
            videosurface_destroy(s);
    }
}

} // namespace

void *ipp_h263_decoder_create(const video_decoder_create_params *params)
{
    // Value-initialised, so kit is null and started and intra_seen are false.
    h263_decoder *d = new (std::nothrow) h263_decoder();
    if (d == nullptr)
        return nullptr;
    d->marker = kMarker;
    if (!h26x_decoder_setup(params, kBitBufferBytes, &d->output, &d->output_argument, &d->clock, &d->bb)) {
        delete d;
        return nullptr;
    }
    return d;
}

void ipp_h263_decoder_destroy(void *decoder)
{
    // Null is accepted here, before from() would assert on it.
    if (decoder == nullptr)
        return;
    h263_decoder *d = from(decoder);
    avcv_decoder_close(d->kit);
    bitbuffer_destroy(d->bb);
    d->marker = kMarkerDead;
    delete d;
}

void ipp_h263_decode_packet(void *decoder, rtp_packet *p)
{
    h263_decoder *d = from(decoder);
    if (p == nullptr || p->length < p->header_length)
        return;
    // Timestamp and SSRC are taken even from packets whose payload is then ignored.
    d->x_timestamp = p->x_timestamp;
    d->ssrc = p->ssrc;
    const uint8_t *payload = p->data + p->header_length;
    const size_t length = static_cast<size_t>(p->length - p->header_length);
    if (length < 3)
        return;
    {
        // RFC 2190 payloads give a start and end bit; a payload whose header does not parse adds
        // nothing.
        if (p->payload_type == RFC2190_PAYLOAD_TYPE) {
            uint32_t first, end;
            if (rfc2190_payload_bits(payload, length, &first, &end))
                bitbuffer_append(d->bb, payload, first, end);
        } else {
            bool zero_prefix;
            size_t offset;
            if (rfc4629_payload(payload, length, &zero_prefix, &offset)) {
                static const uint8_t zeros[2] = {0, 0};
                // RFC 4629's P bit means the two zero bytes of a start code were left out of the
                // payload, so they are put back ahead of it.
                if (zero_prefix)
                    bitbuffer_append(d->bb, zeros, 0, 16);
                bitbuffer_append(d->bb, payload + offset, 0, static_cast<uint32_t>((length - offset) * 8));
            }
        }
    }
    // All pictures gathered since the last marker are decoded together, and the buffer is emptied
    // even on error.
    if (p->flags & RTP_PACKET_MARKER) {
        decode_pictures(d, bitbuffer_data(d->bb), bitbuffer_num_bytes(d->bb));
        bitbuffer_reset(d->bb);
    }
}

void ipp_h263_decode_data(void *decoder, const uint8_t *data, size_t length)
{
    h263_decoder *d = from(decoder);
    // Unlike the H.261 path, an empty buffer is ignored rather than reported.
    if (data != nullptr && length > 0)
        decode_pictures(d, data, length);
}
