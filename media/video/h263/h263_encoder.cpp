// The H.263 encoder wrapper: fits pictures to the coded size, runs the bit
// bucket rate control, handles buffer overflows by raising the QP and, in
// the worst case, by a stretch of pictures at a fixed overload size, and
// cuts the coded pictures into RTP packets at GOB starts.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/h263/rtp_payload.h"
#include "media/video/h263/start_codes.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/avcodec_video/avcodec_video.h"

namespace {

// Size of the coded-picture buffer. It is larger than the 131072 that buffer_limit can return, so
// the limit passed to avcv_encode always fits in it.
constexpr size_t kOutputBytes = 147456;
// How many pictures each forced overload level lasts in coded_size before it drops to the next
// level.
constexpr int kForcedSizeFrames = 60;
// The gobs array in send has one extra slot, because a span list is n start bit offsets followed
// by an end offset. The fallback there writes exactly that shape: gobs[0]=0 and gobs[1]=total
// bits.
constexpr int kMaxGobs = 64;
// Capacity of the pieces vector, which is sized once at create. It is also the limit handed to
// h263_plan_pieces.
constexpr int kMaxPieces = 1024;

// Shared by all encoders. Each create pre-increments it, so the first encoder gets identity 1, and
// the atomic keeps concurrent creates distinct.
std::atomic<uint32_t> g_identity{0};

// One instance lies behind each void* handle, and every entry point below reaches it through
// from().
struct h263_encoder {
    // codec parameters
    int width = 352, height = 288;
    // start recomputes frame_increment as max(1, product/1000)*1001. ipp_h263_encode then advances
    // pts by frame_increment/1001 per coded picture.
    int time_resolution = 30000, frame_increment = 1001;
    // Aspect ratio defaults to 12:11 and is replaced in start only when both of the surface's SAR
    // fields are positive.
    int sar_num = 12, sar_den = 11;
    // Chosen from the builder's payload type at create. It is checked again on every encode, and a
    // change forces a codec restart.
    bool rfc2190 = false;

    // Used only when there is no packet builder; send then hands it the whole picture.
    h26x_output_fn output = nullptr;
    void *output_argument = nullptr;
    rtp_packet_builder *builder = nullptr;
    media_clock *clock = nullptr;

    // The codec handle. start closes it and opens a new one, and destroy closes it.
    avcv_encoder *kit = nullptr;
    std::vector<uint8_t> out;
    std::vector<h263_piece> pieces;
    bool started = false; // the codec holds references of width x height
    // The size the codec was opened at. A surface of any other size makes encode call start again.
    int started_width = 0, started_height = 0;
    uint32_t identity = 0;

    // Copied from each surface before it is encoded. send stamps the same values on every packet
    // of that picture.
    uint32_t rtp_timestamp = 0;
    uint64_t ntp_time = 0;
    int64_t pts = 0;

    // rate control
    uint32_t bit_rate = 384000;
    // Bucket level in bits. It rises by bit_rate*dt per picture, falls by the coded bits and is
    // capped at ceiling. The defaults follow from ipp_h263_set_rate at 384000 b/s: 384000/15 =
    // 25600 and 384000/8 = 48000.
    double fill = 25600, start_level = 25600, ceiling = 48000;
    // Running average of the seconds between pictures, updated with weight 0.1 in choose_qp.
    double interval = 0.04;
    // Running average of qp*bits/pixel per picture type. choose_qp turns it into a QP, and an
    // overflow doubles both entries.
    double complexity[2] = {0.04, 0.04}; // predicted, intra
    // A non-zero fixed_qp bypasses the bucket. last_qp sets the lowest QP the next picture may
    // take, and qp is the last value chosen, reported by ipp_h263_encoder_state.
    int fixed_qp = 0, last_qp = 16, qp = 0;
    // resolution_byte*frame_period of the surface the codec was opened with. A different product
    // forces start.
    uint32_t interval_product = 3003;
    // Set by a super overflow and counted down in coded_size, one picture at a time.
    int forced_frames = 0, forced_level = 0;
    // RTP timestamp of the previous surface, which choose_qp uses to measure dt.
    bool have_previous = false;
    uint64_t previous_timestamp = 0;

    // restart is set when the payload type switches. next_intra is the request for the coming
    // picture, and intra is latched from it when a picture is coded.
    bool restart = false, next_intra = true, intra = false;
    int source_format = 0;
    // Outcome of the latest encode call. skipped starts true and is cleared only when bytes are
    // sent.
    bool skipped = false, overflow = false;

    // pictures counts successful encodes, and zero forces start on the first one. starts counts
    // codec opens.
    uint32_t pictures = 0, starts = 0;
    // Bytes coded since window_start_us; the window restarts once more than one second of media
    // clock has passed.
    uint64_t window_bytes = 0, window_start_us = 0;
};

h263_encoder *from(void *p) { return static_cast<h263_encoder *>(p); }

// The size a picture is coded at, and its RFC 2190 source format.
void coded_size(h263_encoder *e, int w, int h, int *cw, int *ch)
{
    // Reset first, so that payload types other than RFC 2190 report 0.
    e->source_format = 0;
    *cw = w;
    *ch = h;
    // RFC 2190 takes only the largest CIF-family size that fits within the input. For example,
    // 640x480 is at least 352x288 but not 704x576, so it is coded at 352x288 with format 3.
    if (e->rfc2190) {
        if (w >= 704 && h >= 576) {
            *cw = 704, *ch = 576, e->source_format = 4;
        } else if (w >= 352 && h >= 288) {
            *cw = 352, *ch = 288, e->source_format = 3;
        } else {
            *cw = 176, *ch = 144, e->source_format = 2;
        }
        // The forced overload sizes and the rounding to 16 below are not applied in RFC 2190 mode.
        return;
    }
    // Level 1 or below codes at 1024x768, level 2 at 704x576 and level 3 or higher at 352x288,
    // each size held for kForcedSizeFrames pictures.
    if (e->forced_frames > 0) {
        if (e->forced_level <= 1)
            *cw = 1024, *ch = 768;
        else if (e->forced_level == 2)
            *cw = 704, *ch = 576;
        else
            *cw = 352, *ch = 288;
        // When the count runs out, the level drops by one, and a further 60 pictures run at the
        // new level unless the old level was 1. For example, from level 2 there are 60 pictures at
        // 704x576, then 60 at 1024x768, and then normal sizing resumes.
        if (--e->forced_frames == 0) {
            const int level = e->forced_level--;
            if (level != 1)
                e->forced_frames = kForcedSizeFrames;
        }
        return;
    }
    // Sizes are rounded up to whole macroblocks. For example, 350x290 becomes (365&~15)x(305&~15)
    // = 352x304.
    if (w % 16 || h % 16) {
        wq_debugout("h263 scal", static_cast<uint32_t>(w), static_cast<uint32_t>(h));
        *cw = (w + 15) & ~15;
        *ch = (h + 15) & ~15;
    }
}

// Closes any open codec and reopens it at the surface's size and interval product. It returns
// false if the open fails, which leaves started false so the next encode tries again.
bool start(h263_encoder *e, const videosurface *s, uint32_t product)
{
    wq_debugout("h263 enc changeres/reinit", static_cast<uint32_t>(s->width), static_cast<uint32_t>(s->height));
    wq_media_assert((s->width > 16) && (s->height > 16), "(surf->width>16)&&(surf->height>16)");
    avcv_encoder_close(e->kit);
    e->kit = nullptr;
    // Cleared before the open, so a failed open does not leave the old size marked as started.
    e->started = false;
    e->width = s->width;
    e->height = s->height;
    if (s->metadata.sar_num > 0 && s->metadata.sar_den > 0) {
        e->sar_num = static_cast<int>(s->metadata.sar_num);
        e->sar_den = static_cast<int>(s->metadata.sar_den);
    }
    e->interval_product = product;
    // For example, product 3003 gives 3*1001 = 3003, and any product below 2000 gives max(1,
    // product/1000)*1001, which is 1001 for products under 1000.
    e->frame_increment = static_cast<int>(std::max<uint32_t>(1, product / 1000) * 1001);
    // Baseline H.263 is used for RFC 2190 and H.263+ otherwise, which is why a payload-type switch
    // needs a restart.
    const avcv_encoder_params params = {e->rfc2190 ? AVCV_H263 : AVCV_H263_PLUS,
                                        e->width,
                                        e->height,
                                        1001,
                                        e->time_resolution,
                                        e->sar_num,
                                        e->sar_den,
                                        0};
    e->kit = avcv_encoder_open(&params);
    if (e->kit == nullptr) {
        printf("h263_encoder: cannot start at %dx%d\n", e->width, e->height);
        return false;
    }
    // A freshly opened codec has no reference picture, so the first picture it codes must be
    // intra.
    e->next_intra = true;
    e->started = true;
    e->started_width = e->width;
    e->started_height = e->height;
    e->restart = false;
    e->starts++;
    return true;
}

// The thresholds are the areas of 176x144 (25344), 352x288 (101376) and 704x576 (405504). For
// example, 640x480 = 307200 gets 65536 bytes.
size_t buffer_limit(int w, int h)
{
    const long area = static_cast<long>(w) * h;
    if (area <= 25344)
        return 8192;
    if (area <= 101376)
        return 32768;
    if (area <= 405504)
        return 65536;
    return 131072;
}

// Copies width bytes per luma row, then width/2 bytes for each of height/2 rows of each chroma
// plane (4:2:0). The codec's input strides are used on the destination side and the surface's
// strides on the source side.
void copy_planes(avcv_encoder *kit, const videosurface *s)
{
    uint8_t *y, *u, *v;
    int sy, sc;
    WQ_MEDIA_CHECK(avcv_encoder_input(kit, &y, &u, &v, &sy, &sc));
    for (int r = 0; r < s->height; r++)
        memcpy(y + static_cast<size_t>(r) * sy, s->y + static_cast<ptrdiff_t>(r) * s->stride_y, static_cast<size_t>(s->width));
    for (int r = 0; r < s->height / 2; r++) {
        memcpy(u + static_cast<size_t>(r) * sc, s->u + static_cast<ptrdiff_t>(r) * s->stride_uv, static_cast<size_t>(s->width / 2));
        memcpy(v + static_cast<size_t>(r) * sc, s->v + static_cast<ptrdiff_t>(r) * s->stride_uv, static_cast<size_t>(s->width / 2));
    }
}

// The QP of this picture, or 0 when the bucket says skip.
int choose_qp(h263_encoder *e, const videosurface *s)
{
    // dt stays at 0.07 s for the first picture, when the timestamp goes backwards, and for gaps
    // over one second. For example, a step of 3003 ticks at 90 kHz gives 0.0334 s.
    double dt = 0.07;
    const uint64_t ts = s->metadata.rtp_timestamp;
    if (e->have_previous && ts >= e->previous_timestamp) {
        const double d = static_cast<double>(ts - e->previous_timestamp) / 90000.0;
        if (d <= 1.0)
            dt = d;
    }
    e->have_previous = true;
    e->previous_timestamp = ts;
    e->interval += 0.1 * (dt - e->interval);
    // A fixed QP still updates the interval average but leaves the bucket untouched.
    if (e->fixed_qp != 0)
        return e->fixed_qp;
    e->fill += e->bit_rate * dt;
    // The bucket goes negative when coded bits have outrun the refill. The picture is then skipped
    // without coding, which ipp_h263_encode sees as QP 0.
    if (e->fill < 0)
        return 0;
    const double target = e->bit_rate * e->interval;
    // The budget is the per-picture target plus half the bucket's excess over start_level, clamped
    // to 0.25 to 4 times the target.
    double t = (e->fill - e->start_level) * 0.5 + target;
    t = std::min(std::max(t, 0.25 * target), 4.0 * target);
    // Traced with the defaults at CIF: target = 384000*0.04 = 15360, and q = 101376*0.04/15360 ≈
    // 0.26, which is clamped to 2. The floor of 16-2-1 = 13 from last_qp = 16 then wins, so the QP
    // falls by about an eighth per picture at most.
    double q = static_cast<double>(e->width) * e->height * e->complexity[e->intra ? 1 : 0] / t;
    q = std::min(std::max(q, 2.0), 31.0);
    const int floor_qp = e->last_qp - e->last_qp / 8 - 1;
    q = std::max(q, static_cast<double>(floor_qp));
    return static_cast<int>(q);
}

void send(h263_encoder *e, const uint8_t *data, size_t bytes)
{
    if (e->builder == nullptr) {
        if (e->output != nullptr)
            e->output(e->output_argument, data, bytes);
        return;
    }
    uint32_t gobs[kMaxGobs + 1];
    // Bit offsets of the GOB starts in the coded picture.
    int n = h26x_gob_list(H26X_STREAM_H263, data, bytes * 8, gobs, kMaxGobs);
    if (n == 0) {
        gobs[0] = 0;
        gobs[1] = static_cast<uint32_t>(bytes * 8);
        n = 1;
    }
    const int limit = rtp_packet_builder_max_payload(e->builder);
    h263_piece *pieces = e->pieces.data();
    // Splits the GOB spans into byte ranges that fit the builder's payload limit, and marks those
    // that begin at a GOB.
    const int count = h263_plan_pieces(gobs, n, limit, pieces, kMaxPieces);
    rtp_packet_builder_set_timestamp(e->builder, e->rtp_timestamp, e->ntp_time);
    for (int i = 0; i < count; i++) {
        const h263_piece &pc = pieces[i];
        const uint8_t *src = data + pc.start_byte;
        size_t len = pc.end_byte - pc.start_byte;
        wq_debugout("dispatch h263", pc.start_byte, static_cast<uint32_t>(len), pc.at_gob);
        // Any piece whose length plus two reaches within 8 bytes of the payload limit is left out
        // of the packets.
        if (static_cast<long>(len) + 2 >= limit - 8)
            continue;
        // Sized for mode B, the largest of the three header forms written here.
        uint8_t header[RFC2190_MODE_B_BYTES];
        int header_bytes;
        if (e->rfc2190) {
            // A piece that starts at a GOB gets the short mode A header; a piece split inside a
            // GOB gets mode B.
            if (pc.at_gob) {
                rfc2190_write_mode_a(header, e->source_format, e->intra);
                header_bytes = RFC2190_MODE_A_BYTES;
            } else {
                wq_debugout("dispatch h263 - not a GOB", pc.start_byte);
                rfc2190_write_mode_b(header, e->source_format, e->intra);
                header_bytes = RFC2190_MODE_B_BYTES;
            }
        } else {
            // In RFC 4629 the two zero bytes that open a GOB start code are not sent; the header's
            // P bit signals them instead.
            const bool strip = pc.at_gob && len > 2 && src[0] == 0 && src[1] == 0;
            rfc4629_write_header(header, strip);
            header_bytes = RFC4629_HEADER_BYTES;
            if (strip) {
                src += 2;
                len -= 2;
            }
        }
        const int total = header_bytes + static_cast<int>(len);
        uint8_t *p = rtp_packet_data(e->builder, total);
        memcpy(p, header, static_cast<size_t>(header_bytes));
        memcpy(p + header_bytes, src, len);
        rtp_packet_bytes_written(e->builder, total);
        // The marker is set only on the last piece of the picture.
        rtp_packet_complete(e->builder, i + 1 == count, true, nullptr, 0);
    }
}

} // namespace

// Returns null if allocation fails. params may be null, which leaves no builder and the
// environment's default clock.
void *ipp_h263_encoder_create(const video_encoder_create_params *params)
{
    h263_encoder *e = new (std::nothrow) h263_encoder();
    if (e == nullptr)
        return nullptr;
    // Both buffers are sized once here, so encode and send do not allocate.
    e->out.resize(kOutputBytes);
    e->pieces.resize(kMaxPieces);
    e->builder = params != nullptr ? params->builder : nullptr;
    e->clock = params != nullptr && params->environment != nullptr ? params->environment->default_clock : nullptr;
    if (e->clock == nullptr)
        e->clock = media_environment_get_default_clock();
    e->identity = ++g_identity;
    // Without a builder, rfc2190 stays false and send falls through to the output callback.
    if (e->builder != nullptr)
        e->rfc2190 = rtp_packet_builder_get_payload_type(e->builder) == RFC2190_PAYLOAD_TYPE;
    return e;
}

void ipp_h263_encoder_destroy(void *encoder)
{
    h263_encoder *e = from(encoder);
    // A null handle is accepted and ignored.
    if (e == nullptr)
        return;
    avcv_encoder_close(e->kit);
    delete e;
}

void ipp_h263_set_output(void *encoder, h26x_output_fn output, void *argument)
{
    from(encoder)->output = output;
    from(encoder)->output_argument = argument;
}

// A picture goes through these steps in order: payload-type check, size fitting, start if needed,
// plane copy, QP choice, encode, and then either the overflow handling or the bucket and
// complexity update followed by send.
void ipp_h263_encode(void *encoder, const video_encoder_encode_args *args)
{
    h263_encoder *e = from(encoder);
    videosurface *in = args->surface;
    wq_media_assert(in != nullptr && in->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                    "surf->fmt==VIDEOSURFACE_PIXEL_FORMAT_YUV420");
    videosurface_validate(in);
    e->skipped = true;
    e->overflow = false;

    // The payload type is read again for each picture because the builder's type can change
    // between calls.
    const bool rfc2190 =
        e->builder != nullptr && rtp_packet_builder_get_payload_type(e->builder) == RFC2190_PAYLOAD_TYPE;
    if (rfc2190 != e->rfc2190) {
        e->rfc2190 = rfc2190;
        e->restart = true;
    }
    int cw, ch;
    coded_size(e, in->width, in->height, &cw, &ch);
    // A picture that already has the coded size is referenced; any other is scaled to the coded
    // size with its aspect kept.
    videosurface *s = cw == in->width && ch == in->height ? videosurface_reference(in)
                                                           : videosurface_scale_keep_aspect(in, cw, ch, true, false);
    // If no surface can be made, nothing is coded and skipped stays true.
    if (s == nullptr)
        return;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    if (e->builder != nullptr)
        rtp_packet_builder_set_flag_0x20(e->builder, (s->metadata.flags & VIDEOSURFACE_FLAG_RTX_ALLOWED) != 0);

    const uint32_t product = static_cast<uint32_t>(s->metadata.resolution_byte) * s->metadata.frame_period;
    // The codec is reopened on the first picture, on a payload-type switch, after a failed start,
    // and on any change of size or interval product.
    if (e->pictures == 0 || e->restart || !e->started || e->started_width != s->width ||
        e->started_height != s->height || product != e->interval_product) {
        if (!start(e, s, product)) {
            videosurface_destroy(s);
            return;
        }
    }

    e->rtp_timestamp = static_cast<uint32_t>(s->metadata.rtp_timestamp);
    e->ntp_time = s->metadata.ntp_time;
    const size_t limit = buffer_limit(s->width, s->height);
    // Planes are copied before the QP is chosen, so a bucket skip still fills the codec's input.
    copy_planes(e->kit, s);

    wq_debugout("do h263 enc", e->pictures);
    e->intra = e->next_intra;
    const int qp = choose_qp(e, s);
    e->qp = qp;
    // On a bucket skip, pts is not advanced and next_intra is kept for the next picture.
    if (qp == 0) {
        videosurface_destroy(s);
        return;
    }
    e->pts += std::max(1, e->frame_increment / 1001);
    size_t bytes = 0;
    const int sts = avcv_encode(e->kit, e->intra, qp, e->pts, e->out.data(), limit, &bytes);
    wq_media_assert((sts == AVCV_OK) || (sts == AVCV_SKIPPED) || (sts == AVCV_BUFFER_OVERFLOW),
                    "(sts==H263_STS_NOERR)||(sts==H263_STS_SKIPPED_FRAME)||(sts == H263_STS_ERR_BUFOVER)");
    if (sts == AVCV_BUFFER_OVERFLOW) {
        printf("h263_encoder overflow: qp=%d, I=%d bufsize=%d sz %dx%d\n", qp, e->intra ? 1 : 0,
               static_cast<int>(limit), s->width, s->height);
        e->overflow = true;
        // At QP 31 there is no room to raise the QP further, so the picture size is forced down a
        // level instead. Below 31, doubling both complexities roughly doubles the next QP
        // choose_qp computes.
        if (qp > 30) {
            printf("h263_encoder super overflow: qp=%d, I=%d\n", qp, e->intra ? 1 : 0);
            e->forced_frames = kForcedSizeFrames;
            e->forced_level++;
        } else {
            e->complexity[0] *= 2;
            e->complexity[1] *= 2;
        }
        // The codec has taken the dropped picture as its reference; the
        // receiver never sees it, so the next one must not predict from it.
        e->next_intra = true;
        videosurface_destroy(s);
        return;
    }
    wq_debugout("h263 enc ok", static_cast<uint32_t>(sts), static_cast<uint32_t>(bytes));
    // Each picture moves the complexity 10% of the way toward qp*bits/pixel. For example, QP 10
    // with 20000 bytes at CIF gives 10*160000/101376 ≈ 15.8.
    const double bits = static_cast<double>(bytes) * 8;
    double &c = e->complexity[e->intra ? 1 : 0];
    c += 0.1 * (qp * bits / (static_cast<double>(s->width) * s->height) - c);
    e->next_intra = false;
    e->last_qp = qp;
    // Capping at ceiling keeps a run of cheap pictures from building up credit without limit.
    e->fill = std::min(e->fill - bits, e->ceiling);
    e->pictures++;
    const uint64_t now = media_clock_get_us(e->clock);
    if (now - e->window_start_us > 1000000) {
        e->window_start_us = now;
        e->window_bytes = 0;
    }
    e->window_bytes += bytes;
    // A zero-byte result still counts as a picture and updates the bucket, but nothing is sent and
    // skipped stays true.
    if (bytes > 0) {
        e->skipped = false;
        send(e, e->out.data(), bytes);
    }
    videosurface_destroy(s);
}

void ipp_h263_set_rate(void *encoder, const video_encoder_ratecontrol *rc)
{
    h263_encoder *e = from(encoder);
    // A non-zero bit rate resets the bucket using integer division. For example, 384000 gives a
    // start level of 25600 and a ceiling of 48000.
    if (rc->bit_rate != 0) {
        e->fixed_qp = 0;
        e->bit_rate = rc->bit_rate;
        e->start_level = e->fill = static_cast<double>(rc->bit_rate / 15);
        e->ceiling = static_cast<double>(rc->bit_rate / 8);
        return;
    }
    // Both fields zero leaves the settings as they are.
    if (rc->fixed_qp == 0)
        return;
    // A QP the codec cannot take is brought into range rather than fatal.
    e->fixed_qp = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(rc->fixed_qp, 1), 31));
}

// The request only sets next_intra; it takes effect on the next picture that is actually coded.
void ipp_h263_request_intra(void *encoder, const video_encoder_control *control)
{
    if (control != nullptr && control->iframe_request != 0)
        from(encoder)->next_intra = true;
}

void ipp_h263_encoder_state(void *encoder, h263_encoder_state *out)
{
    const h263_encoder *e = from(encoder);
    *out = h263_encoder_state{};
    out->width = e->width;
    out->height = e->height;
    out->source_format = e->source_format;
    out->intra = e->intra;
    out->skipped = e->skipped;
    out->overflow = e->overflow;
    out->qp = e->qp;
    out->last_qp = e->last_qp;
    out->fixed_qp = e->fixed_qp;
    out->bit_rate = e->bit_rate;
    out->fill = e->fill;
    out->start_level = e->start_level;
    out->ceiling = e->ceiling;
    out->complexity_intra = e->complexity[1];
    out->complexity_predicted = e->complexity[0];
    out->forced_frames = e->forced_frames;
    out->forced_level = e->forced_level;
    out->pictures = e->pictures;
    out->starts = e->starts;
    out->identity = e->identity;
    out->next_intra = e->next_intra;
}
