// The H.261 encoder wrapper: QCIF or CIF pictures (others letterboxed to
// one of them), the codec's own rate control or a fixed QP, and RTP
// packets at GOB starts that begin and end at any bit (RFC 4587). A
// picture may start in the last partly used byte of the previous one; that
// byte is carried over and sent again at the head of the next picture.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/h263/rtp_payload.h"
#include "media/video/h263/start_codes.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/avcodec_video/avcodec_video.h"

namespace {

// Encodes YUV420 pictures to H.261 with the avcodec kit and either hands the whole bitstream to an
// output callback or splits it into RTP packets with RFC 4587 headers. Pictures other than CIF or
// QCIF are scaled to one of them, converted to YUV420 if needed, and copied plane by plane into
// the codec's input. The codec is reopened by start whenever size, skip factor or rate settings
// change; ipp_h261_set_rate and ipp_h261_request_intra only set flags that ipp_h261_encode acts on
// at the next picture. Packets break at GOB starts and are planned by h261_plan_pieces within the
// builder's payload limit.
constexpr size_t kOutputBytes = 163840;
// Capacity of the piece list, which h261_plan_pieces is told as its limit.
constexpr int kMaxPieces = 1024;

struct h261_encoder {
    int width = 352, height = 288;
    // Quantisers used when rate control is off; ipp_h261_set_rate sets both to one value clamped
    // to 31.
    int qp_intra = 7, qp_predicted = 7;
    bool rate_control = true;
    uint32_t bit_rate = 320000;
    // Timestamp step per picture; start records the value the codec was opened with, so a change
    // reopens it.
    int skip_factor = 1;
    std::vector<uint8_t> area;    // the carry byte, then the picture
    std::vector<uint8_t> scratch; // the codec's bytes before they join the carry
    std::vector<h261_piece> pieces;
    avcv_encoder *kit = nullptr;
    bool started = false;
    uint32_t rtp_timestamp = 0;
    uint64_t ntp_time = 0;
    // Set by ipp_h261_set_rate to make the next encode reopen the codec.
    bool restart = false;
    // Forces an intra picture; set by start, by an intra request and after an output overflow.
    bool next_intra = true;
    uint8_t carry_byte = 0;
    int carry_bits = 0;
    // Presentation time given to the codec, advanced by skip_factor per encoded picture.
    int64_t pts = 0;

    rtp_packet_builder *builder = nullptr;
    h26x_output_fn output = nullptr;
    void *output_argument = nullptr;
};

h261_encoder *from(void *p) { return static_cast<h261_encoder *>(p); }

bool start(h261_encoder *e, int w, int h, int skip)
{
    avcv_encoder_close(e->kit);
    e->width = w;
    e->height = h;
    e->skip_factor = skip;
    // The bit rate is 0 when rate control is off, leaving the quantisers passed by ipp_h261_encode
    // in charge.
    const avcv_encoder_params params = {AVCV_H261, w, h, 1001, 30000, 0, 0,
                                        e->rate_control ? static_cast<int>(e->bit_rate) : 0};
    e->kit = avcv_encoder_open(&params);
    // On failure started stays false, so each following encode tries to open again.
    e->started = e->kit != nullptr;
    e->restart = false;
    e->next_intra = true;
    return e->started;
}

// Copies bits bytes * 8 of src to dst starting at bit offset shift of dst[0]
// (whose top shift bits are kept).
void put_shifted(uint8_t *dst, const uint8_t *src, size_t bytes, int shift)
{
    if (shift == 0) {
        memcpy(dst, src, bytes);
        return;
    }
    // Example with shift 3: dst[0] 0xA0 keeps 0xA0, src[0] 0xFF gives dst[0] 0xBF and leaves 0xE0
    // for the next byte; dst receives bytes + 1 bytes in all.
    uint8_t keep = static_cast<uint8_t>(dst[0] & (0xff << (8 - shift)));
    for (size_t i = 0; i < bytes; i++) {
        dst[i] = static_cast<uint8_t>(keep | src[i] >> shift);
        keep = static_cast<uint8_t>(src[i] << (8 - shift));
    }
    dst[bytes] = keep;
}

void send_packets(h261_encoder *e, const uint8_t *data, const uint32_t *gobs, int gob_count)
{
    const int limit = rtp_packet_builder_max_payload(e->builder);
    const int count = h261_plan_pieces(gobs, gob_count, limit, e->pieces.data(), kMaxPieces);
    // All packets of one picture carry the same timestamp.
    rtp_packet_builder_set_timestamp(e->builder, e->rtp_timestamp, e->ntp_time);
    for (int i = 0; i < count; i++) {
        const h261_piece &pc = e->pieces[static_cast<size_t>(i)];
        // Pieces that meet inside a byte both take that byte. Example: end_bit 803 ends at byte
        // 101 with EBIT 5, and a piece from bit 803 starts at byte 100 with SBIT 3.
        const uint32_t from_byte = pc.start_bit / 8, to_byte = (pc.end_bit + 7) / 8;
        const int n = static_cast<int>(to_byte - from_byte);
        wq_debugout("dispatch h261", pc.start_bit, pc.end_bit, static_cast<uint32_t>(pc.gobn));
        uint8_t *p = rtp_packet_data(e->builder, n + RFC4587_HEADER_BYTES);
        rfc4587_write_header(p, static_cast<int>(pc.start_bit & 7), static_cast<int>((0u - pc.end_bit) & 7), pc.gobn);
        memcpy(p + RFC4587_HEADER_BYTES, data + from_byte, static_cast<size_t>(n));
        rtp_packet_bytes_written(e->builder, n + RFC4587_HEADER_BYTES);
        // Only the last piece of the picture gets the marker bit.
        rtp_packet_complete(e->builder, i + 1 == count, true, nullptr, 0);
    }
}

} // namespace

void *ipp_h261_encoder_create(const video_encoder_create_params *params)
{
    h261_encoder *e = new (std::nothrow) h261_encoder();
    if (e == nullptr)
        return nullptr;
    // One byte more than the codec's output so put_shifted has room for its spill byte.
    e->area.resize(kOutputBytes + 1);
    e->scratch.resize(kOutputBytes);
    e->pieces.resize(kMaxPieces);
    // Without a builder the bitstream goes whole to the output callback instead of being
    // packetised.
    e->builder = params != nullptr ? params->builder : nullptr;
    return e;
}

void ipp_h261_encoder_destroy(void *encoder)
{
    h261_encoder *e = from(encoder);
    if (e == nullptr)
        return;
    avcv_encoder_close(e->kit);
    delete e;
}

void ipp_h261_set_output(void *encoder, h26x_output_fn output, void *argument)
{
    from(encoder)->output = output;
    from(encoder)->output_argument = argument;
}

void ipp_h261_encode(void *encoder, const video_encoder_encode_args *args)
{
    h261_encoder *e = from(encoder);
    videosurface *in = args->surface;
    wq_media_assert(in != nullptr && (in->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ||
                                      in->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU),
                    "surf->fmt==VIDEOSURFACE_PIXEL_FORMAT_YUV420");
    videosurface *s;
    // Below 101376 samples (352 x 288) the picture is scaled to QCIF, else to CIF; e.g. 320 x 240
    // = 76800 goes to 176 x 144.
    if ((in->width == 352 && in->height == 288) || (in->width == 176 && in->height == 144))
        s = videosurface_reference(in);
    else if (static_cast<long>(in->width) * in->height < 101376)
        s = videosurface_scale_keep_aspect(in, 176, 144, true, false);
    else
        s = videosurface_scale_keep_aspect(in, 352, 288, true, false);
    if (s != nullptr && s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        videosurface *c = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        videosurface_destroy(s);
        s = c;
    }
    if (s == nullptr)
        return;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);

    // Example: resolution_byte 1 and frame_period 6000 give 1 * 2 = 2; any period under 3000 gives
    // 0 from the integer division, and max raises it to 1.
    const int skip = std::max(1, static_cast<int>(s->metadata.resolution_byte * (s->metadata.frame_period / 3000)));
    if (!e->started || e->restart || s->width != e->width || s->height != e->height || skip != e->skip_factor) {
        if (!start(e, s->width, s->height, skip)) {
            printf("h261_encoder: cannot start at %dx%d\n", s->width, s->height);
            videosurface_destroy(s);
            return;
        }
    }
    e->rtp_timestamp = static_cast<uint32_t>(s->metadata.rtp_timestamp);
    e->ntp_time = s->metadata.ntp_time;

    uint8_t *y, *u, *v;
    int sy, sc;
    WQ_MEDIA_CHECK(avcv_encoder_input(e->kit, &y, &u, &v, &sy, &sc));
    // Rows are copied one by one because the surface and codec strides may differ; the chroma
    // planes are half width and half height.
    for (int r = 0; r < s->height; r++)
        memcpy(y + static_cast<size_t>(r) * sy, s->y + static_cast<ptrdiff_t>(r) * s->stride_y, static_cast<size_t>(s->width));
    for (int r = 0; r < s->height / 2; r++) {
        memcpy(u + static_cast<size_t>(r) * sc, s->u + static_cast<ptrdiff_t>(r) * s->stride_uv, static_cast<size_t>(s->width / 2));
        memcpy(v + static_cast<size_t>(r) * sc, s->v + static_cast<ptrdiff_t>(r) * s->stride_uv, static_cast<size_t>(s->width / 2));
    }
    const bool intra = e->next_intra;
    e->pts += e->skip_factor;
    size_t bytes = 0;
    const int sts = avcv_encode(e->kit, intra, intra ? e->qp_intra : e->qp_predicted, e->pts, e->scratch.data(),
                                kOutputBytes - 1, &bytes);
    videosurface_destroy(s);
    // A full or overflowing output is dropped and the next picture is made intra, so the stream
    // resumes from an intra picture.
    if (sts == AVCV_BUFFER_OVERFLOW || bytes >= kOutputBytes - 1) {
        e->next_intra = true;
        return;
    }
    // Other failures and empty output drop the picture without forcing intra.
    if (sts != AVCV_OK || bytes == 0)
        return;
    e->next_intra = false;

    if (e->builder == nullptr) {
        e->carry_bits = 0;
        if (e->output != nullptr)
            e->output(e->output_argument, e->scratch.data(), bytes);
        return;
    }
    // The picture joins the carried bits of the previous one in area[0].
    e->area[0] = e->carry_byte;
    put_shifted(e->area.data(), e->scratch.data(), bytes, e->carry_bits);
    const uint32_t first_bit = static_cast<uint32_t>(e->carry_bits);
    const uint32_t end_bit = first_bit + static_cast<uint32_t>(bytes * 8);
    uint32_t gobs[13];
    // Example: CIF 352 x 288 gives 12 GOBs and QCIF 176 x 144 gives 3.
    const int num_gobs = e->width * e->height / 8448;
    wq_media_assert(num_gobs > 0 && num_gobs <= 12, "num_gobs>0 && num_gobs<=12");
    int found = h26x_gob_list(H26X_STREAM_H261, e->scratch.data(), bytes * 8, gobs, num_gobs);
    // With no GOB found the picture goes as one span ending at its last bit.
    if (found == 0) {
        gobs[1] = static_cast<uint32_t>(bytes * 8);
        found = 1;
    }
    // GOB positions are found in the unshifted scratch copy, so each is moved by first_bit to
    // match area.
    for (int i = 1; i <= found; i++)
        gobs[i] += first_bit;
    gobs[0] = first_bit;
    send_packets(e, e->area.data(), gobs, found);
    // The partial last byte and its count of used bits are kept for the next picture's area[0].
    e->carry_bits = static_cast<int>(end_bit & 7);
    e->carry_byte = e->carry_bits ? e->area[end_bit / 8] : 0;
}

void ipp_h261_set_rate(void *encoder, const video_encoder_ratecontrol *rc)
{
    h261_encoder *e = from(encoder);
    // A bit rate selects rate control and takes priority over fixed_qp; the codec is reopened, and
    // so the next picture made intra, only when the mode or rate changes.
    if (rc->bit_rate != 0) {
        if (!e->rate_control || e->bit_rate != rc->bit_rate)
            e->restart = true;
        e->rate_control = true;
        e->bit_rate = rc->bit_rate;
    } else if (rc->fixed_qp != 0) {
        const int qp = static_cast<int>(std::min<uint32_t>(rc->fixed_qp, 31));
        if (e->rate_control || e->qp_intra != qp || e->qp_predicted != qp)
            e->restart = true;
        e->rate_control = false;
        e->qp_intra = e->qp_predicted = qp;
    }
}

void ipp_h261_request_intra(void *encoder, const video_encoder_control *control)
{
    // Takes effect at the next ipp_h261_encode.
    if (control != nullptr && control->iframe_request != 0)
        from(encoder)->next_intra = true;
}
