/*
 * Wraps libavcodec for H.261, H.263 and H.263+ pictures in planar YUV 4:2:0. An encoder is opened
 * with size, time base and rate settings; the caller fills the frame lent by avcv_encoder_input,
 * then avcv_encode sends that frame and copies at most one packet into the caller's buffer. A
 * decoder takes one compressed picture per avcv_decode call, copies it into a padded buffer it
 * owns, and returns plane pointers into its own frame. Both sides run single-threaded, and library
 * logging is lowered once per process to fatal messages only.
 */
#include "platform/avcodec_video/avcodec_video.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
#include <libavutil/opt.h>
}

// Owns all three library objects; avcv_encoder_close frees them even when only some were
// allocated.
struct avcv_encoder {
    AVCodecContext *ctx;
    AVFrame *frame;
    AVPacket *packet;
};

// codec keeps the caller's codec number, so H.263+ stays distinct from H.263 when all_intra is
// chosen; padded holds the current input plus zeroed padding.
struct avcv_decoder {
    int codec;
    AVCodecContext *ctx;
    AVFrame *frame;
    AVPacket *packet;
    std::vector<uint8_t> padded;
};

namespace {

// Unknown numbers map to AV_CODEC_ID_NONE, which the find calls do not match, so opening fails
// with nullptr.
AVCodecID codec_id(int codec)
{
    switch (codec) {
    case AVCV_H263:
        return AV_CODEC_ID_H263;
    case AVCV_H263_PLUS:
        return AV_CODEC_ID_H263P;
    case AVCV_H261:
        return AV_CODEC_ID_H261;
    default:
        return AV_CODEC_ID_NONE;
    }
}

void quiet_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged pictures from the network are reported by the callers'
        // error codes; the library's own lines would only flood the log.
        if (av_log_get_level() > AV_LOG_FATAL)
            av_log_set_level(AV_LOG_FATAL);
    });
}

} // namespace

avcv_encoder *avcv_encoder_open(const avcv_encoder_params *p)
{
    quiet_once();
    const AVCodec *codec = avcodec_find_encoder(codec_id(p->codec));
    if (codec == nullptr || p->width <= 0 || p->height <= 0 || p->time_num <= 0 || p->time_den <= 0) {
        printf("avcodec video: no encoder for codec %d at %dx%d\n", p->codec, p->width, p->height);
        return nullptr;
    }
    avcv_encoder *e = new avcv_encoder();
    e->ctx = avcodec_alloc_context3(codec);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    AVCodecContext *c = e->ctx;
    if (c == nullptr || e->frame == nullptr || e->packet == nullptr) {
        avcv_encoder_close(e);
        return nullptr;
    }
    c->width = p->width;
    c->height = p->height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{p->time_num, p->time_den};
    // The frame rate is the inverse of the time base: a time base of 1001/30000 gives 30000/1001
    // frames per second.
    c->framerate = AVRational{p->time_den, p->time_num};
    c->sample_aspect_ratio = p->sar_num > 0 && p->sar_den > 0 ? AVRational{p->sar_num, p->sar_den} : AVRational{12, 11};
    if (p->codec == AVCV_H263 || p->codec == AVCV_H261)
        c->sample_aspect_ratio = AVRational{12, 11}; // the only one these headers can say
    // The interval is so large that the encoder never inserts intra pictures on its own;
    // avcv_encode's intra flag decides.
    c->gop_size = 1 << 30; // intra pictures only when asked
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->qmin = 1;
    c->qmax = 31;
    // A positive bit rate uses the library's rate control; otherwise QSCALE makes each frame's
    // quality set by avcv_encode the quantizer.
    if (p->bit_rate > 0)
        c->bit_rate = p->bit_rate;
    else
        c->flags |= AV_CODEC_FLAG_QSCALE; // the caller's QP for every picture
    if (p->codec != AVCV_H261)
        av_opt_set_int(c->priv_data, "ps", 1, 0); // a GOB header at every GOB
    if (avcodec_open2(c, codec, nullptr) < 0) {
        printf("avcodec video: encoder %d refuses %dx%d\n", p->codec, p->width, p->height);
        avcv_encoder_close(e);
        return nullptr;
    }
    e->frame->format = AV_PIX_FMT_YUV420P;
    e->frame->width = p->width;
    e->frame->height = p->height;
    // The frame buffer is allocated only after avcodec_open2 succeeds, with 32-byte alignment for
    // its planes.
    if (av_frame_get_buffer(e->frame, 32) < 0) {
        avcv_encoder_close(e);
        return nullptr;
    }
    return e;
}

void avcv_encoder_close(avcv_encoder *e)
{
    if (e == nullptr)
        return;
    avcodec_free_context(&e->ctx);
    av_frame_free(&e->frame);
    av_packet_free(&e->packet);
    delete e;
}

// Call before each avcv_encode to fill the picture; strides can exceed the width, so rows must be
// written with them.
bool avcv_encoder_input(avcv_encoder *e, uint8_t **y, uint8_t **u, uint8_t **v, int *stride_y, int *stride_c)
{
    // The encoder may still hold the previous picture's buffer as its
    // reference: give the caller a frame of its own.
    if (av_frame_make_writable(e->frame) < 0)
        return false;
    *y = e->frame->data[0];
    *u = e->frame->data[1];
    *v = e->frame->data[2];
    *stride_y = e->frame->linesize[0];
    *stride_c = e->frame->linesize[1];
    return true;
}

// The QP is clamped to 1..31, so 0 becomes 1 and 40 becomes 31; it reaches the encoder as lambda
// only in QSCALE mode.
int avcv_encode(avcv_encoder *e, bool intra, int qp, int64_t pts, uint8_t *out, size_t limit, size_t *bytes)
{
    *bytes = 0;
    if (qp < 1)
        qp = 1;
    if (qp > 31)
        qp = 31;
    AVFrame *f = e->frame;
    f->pts = pts;
    f->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->quality = (e->ctx->flags & AV_CODEC_FLAG_QSCALE) ? FF_QP2LAMBDA * qp : 0;
    if (avcodec_send_frame(e->ctx, f) < 0)
        return AVCV_ERROR;
    const int r = avcodec_receive_packet(e->ctx, e->packet);
    if (r == AVERROR(EAGAIN))
        return AVCV_SKIPPED;
    if (r < 0)
        return AVCV_ERROR;
    // An oversized packet is dropped with bytes left at 0; in every case the packet is released so
    // it can be reused on the next call.
    int status = AVCV_OK;
    const size_t size = static_cast<size_t>(e->packet->size);
    if (size == 0)
        status = AVCV_SKIPPED;
    else if (size > limit)
        status = AVCV_BUFFER_OVERFLOW;
    else {
        memcpy(out, e->packet->data, size);
        *bytes = size;
    }
    av_packet_unref(e->packet);
    return status;
}

avcv_decoder *avcv_decoder_open(int codec)
{
    quiet_once();
    // H.263+ streams are decoded by the plain H.263 decoder.
    const AVCodec *c = avcodec_find_decoder(codec_id(codec == AVCV_H263_PLUS ? AVCV_H263 : codec));
    if (c == nullptr)
        return nullptr;
    avcv_decoder *d = new avcv_decoder();
    d->codec = codec;
    d->ctx = avcodec_alloc_context3(c);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (d->ctx == nullptr || d->frame == nullptr || d->packet == nullptr) {
        avcv_decoder_close(d);
        return nullptr;
    }
    d->ctx->thread_count = 1;
    d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // The exported motion vectors tell inter macroblocks from intra ones
    // (an H.261 picture header does not say).
    d->ctx->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
    if (avcodec_open2(d->ctx, c, nullptr) < 0) {
        avcv_decoder_close(d);
        return nullptr;
    }
    return d;
}

void avcv_decoder_close(avcv_decoder *d)
{
    if (d == nullptr)
        return;
    avcodec_free_context(&d->ctx);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    delete d;
}

int avcv_decode(avcv_decoder *d, const uint8_t *data, size_t length, avcv_picture *out)
{
    // Empty input and input above 1<<26 bytes (64 MiB) are refused before any copy.
    if (length == 0 || length > (1u << 26))
        return AVCV_ERROR;
    d->padded.assign(data, data + length);
    // The copy gets AV_INPUT_BUFFER_PADDING_SIZE zero bytes after the data, because libavcodec may
    // read past the packet's end.
    d->padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(d->packet);
    d->packet->data = d->padded.data();
    d->packet->size = static_cast<int>(length);
    if (avcodec_send_packet(d->ctx, d->packet) < 0)
        return AVCV_ERROR;
    // The packet only borrowed the vector's memory, so it is cleared once sent and no longer
    // refers to it.
    d->packet->data = nullptr;
    d->packet->size = 0;
    // Releasing the previous frame here means pictures returned by an earlier call stop being
    // valid.
    av_frame_unref(d->frame);
    const int r = avcodec_receive_frame(d->ctx, d->frame);
    if (r == AVERROR(EAGAIN))
        return AVCV_SKIPPED;
    if (r < 0)
        return AVCV_ERROR;
    const AVFrame *f = d->frame;
    // Only 4:2:0 planar output is accepted, in limited or full range.
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
        return AVCV_ERROR;
    out->width = f->width;
    out->height = f->height;
    out->y = f->data[0];
    out->u = f->data[1];
    out->v = f->data[2];
    out->stride_y = f->linesize[0];
    out->stride_u = f->linesize[1];
    out->stride_v = f->linesize[2];
    const AVFrameSideData *mvs = av_frame_get_side_data(f, AV_FRAME_DATA_MOTION_VECTORS);
    // For H.261, a picture with no exported motion vectors counts as all intra; the other codecs
    // use the picture type.
    if (d->codec == AVCV_H261)
        out->all_intra = mvs == nullptr || mvs->size == 0;
    else
        out->all_intra = f->pict_type == AV_PICTURE_TYPE_I;
    return AVCV_OK;
}
