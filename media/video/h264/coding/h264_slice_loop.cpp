/*
 * Drives one slice. It sets the QP and writes the slice header, then codes macroblocks in batches
 * that never cross a row end. Each batch gets a chroma pass and goes to the batch writer, which
 * reports how many of its macroblocks fit. Rate control may move the QP between batches.
 * Afterwards the slice is closed and the picture-end hooks run if the last macroblock was reached.
 * A slice with any macroblock is emitted as one NAL unit.
 */
#include "media/video/h264/coding/h264_slice_loop.h"

#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/video/h264/analysis/h264_coding.h"
#include "media/video/h264/analysis/h264_mode_decision.h"
#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/encoder/h264_rate_control.h"
#include "media/video/h264/entropy/h264_entropy.h"
#include "media/video/h264/macroblock/h264_mv_prediction.h"
#include "media/video/h264/macroblock/h264_source_mb.h"

namespace {

// n counts the macroblocks already coded in this slice, so a neighbour is flagged only if it lies
// in the slice. For example, with width 10 and a slice from address 13, address 22 has n 9 = w -
// 1, and its up-right neighbour is address 13.
uint32_t neighbour_flags(const h264_encoder_slice *s, int x, int n)
{
    int w = s->mb_width;
    uint32_t f = 0;
    if (x > 0 && n >= 1)
        f |= H264_MBF_LEFT;
    if (n >= w)
        f |= H264_MBF_UP;
    if (n >= w + 1 && x > 0)
        f |= H264_MBF_UP_LEFT;
    if (n >= w - 1 && x < w - 1)
        f |= H264_MBF_UP_RIGHT;
    return f;
}

void run_qp_setup(h264_encoder_slice *s, float qp)
{
    const h264_encoder_frame *f = s->frame;
    // Without a frame, the slice's own discardable flag is used and rate limiting is off.
    h264_encoder_set_qp(s, qp, f ? f->discardable : s->discardable, f ? f->mb_rate_limited : 0);
}

// Decides and codes one macroblock; its descriptor is appended.
void code_macroblock(h264_encoder_slice *s, int x, int y, uint32_t flags)
{
    h264_source_mb_fetch_luma(s->source, x, y, s);
    h264_encoder_set_mb_pointers(s, x, y);
    h264_encoder_frame *f = s->frame;
    int w = s->mb_width;
    // When both fields exist, this macroblock's motion field entry starts from the previous
    // field's entry at the same position.
    if (f && f->mv_field && f->prev_mv_field)
        f->mv_field[y * w + x] = f->prev_mv_field[y * w + x];
    h264_mb_decision d{};
    d.mb_x = (uint16_t)x;
    d.mb_y = (uint16_t)y;
    d.flags = (uint16_t)flags;
    d.inside_region = 1;
    if (!s->intra_slice) {
        // P slices get the skip vector and the 16x16 prediction before h264_encoder_decide_mb
        // runs.
        d.pskip_mv = h264_mv_pskip(s, x, flags);
        d.mv_prediction = h264_mv_predict(s, x, flags, H264_MB_P16X16, 0);
    }
    int try_i4 = s->allow_i4;
    h264_encoder_decide_mb(s, &d, s->intra_slice, &try_i4);
    // The decision may clear try_i4. h264_encoder_code_mb runs only when the I4x4 search was not
    // tried or did not succeed.
    bool i4 = try_i4 && h264_encoder_should_try_i4(s, &d) && h264_encoder_search_i4(s, &d);
    if (!i4)
        h264_encoder_code_mb(s, &d);
    if (f) {
        // Intra macroblocks count in high_motion_b. Inter ones count in high_motion_a when the
        // squared length of the best vector exceeds tune.high_motion_mv.
        if (d.type == H264_MB_I16X16 || d.type == H264_MB_I4X4) {
            f->high_motion_b++;
        } else {
            int mx = h264_mv_x(d.best_mv), my = h264_mv_y(d.best_mv);
            if (mx * mx + my * my > s->tune.high_motion_mv)
                f->high_motion_a++;
        }
    }
    // the unfiltered last row, for intra prediction of the row below
    const int stride = s->recon->strides[0];
    // pixel_rows[1] keeps 32 bytes per macroblock column: 16 luma bytes, then 8 Cb bytes at offset
    // 16 and 8 Cr bytes at offset 24.
    memcpy(s->pixel_rows[1] + 32 * x, s->recon_luma + 15 * stride, 16);
    memcpy(s->pixel_rows[1] + 32 * x + 16, s->recon_cb + 7 * s->recon->strides[1], 8);
    memcpy(s->pixel_rows[1] + 32 * x + 24, s->recon_cr + 7 * s->recon->strides[2], 8);
}

} // namespace

uint8_t h264_slice_nal_header(const h264_encoder_slice *s)
{
    const h264_encoder *enc = s->encoder;
    // The NAL type is 5 for an intra slice and 1 otherwise. For example, a non-discardable P slice
    // with is_uc gives (2 << 5) | 1 = 0x41.
    int type = s->intra_slice ? 5 : 1;
    int ref_idc = s->discardable ? 0 : (enc->is_uc && !s->intra_slice) ? 2 : 3;
    return (uint8_t)((ref_idc << 5) | type);
}

int h264_encoder_encode_slice(h264_encoder_slice *s, int first_mb, h264_cabac_encoder *cabac_state)
{
    h264_encoder *enc = s->encoder;
    const int w = s->mb_width, h = s->mb_height;
    int x = first_mb % w, y = first_mb / w;
    if (enc->tip_restricted && x != 0)
        printf("h264 encoder %s: tip restricted media slice bad start (%d,%d)\n", enc->name, x, y);
    float qp_bump = s->frame ? (float)s->frame->qp_bump : 0.0f;
    run_qp_setup(s, qp_bump + h264_rc_current_qp(&enc->rc));
    h264_encoder_write_slice_header(s, first_mb, cabac_state);
    if (s->frame)
        s->frame->uc_nal_count++;
    // The slice header is already written, but a failure here returns 0 without emitting anything.
    if (!s->row_storage && !h264_encoder_slice_rows_init(s))
        return 0;
    h264_encoder_set_search_range(s);
    const int batch_length = s->batch_length > 0 ? s->batch_length : 8;

    int coded = 0;           // macroblocks in the slice
    int address = first_mb;
    int count = w * h;
    bool first_batch = true;
    int mbs_since = 0;
    size_t bits_at_batch = h264_encoder_slice_bits(s);
    bool done = false;
    while (!done && address < count) {
        // batch start: what a batch that does not fit at all goes back to
        int batch_first = address;
        int coded_before = coded;
        if (!first_batch) {
            float new_qp;
            size_t bits = h264_encoder_slice_bits(s);
            // Rate control is given mbs_since + 1 macroblocks and the bits spent since the last
            // check.
            if (h264_rc_block_qp(&enc->rc, mbs_since + 1, (float)(bits - bits_at_batch), s->qp, &new_qp))
                run_qp_setup(s, new_qp + qp_bump);
            bits_at_batch = bits;
            mbs_since = 0;
        }
        first_batch = false;
        int in_batch = 0;
        // A batch ends after batch_length macroblocks or at the row end, so with width 10 and
        // length 8 a row splits into batches of 8 and 2.
        for (;;) {
            x = address % w;
            y = address / w;
            code_macroblock(s, x, y, neighbour_flags(s, x, coded + in_batch));
            in_batch++;
            address++;
            if (in_batch == batch_length || x + 1 == w)
                break;
        }
        const int row_end = x + 1 == w;
        h264_encoder_chroma_pass(s);
        int answer = h264_encoder_write_batch(s, row_end);
        if (answer == 0) {
            // nothing of the batch fitted (the batch writer has already taken
            // back what it wrote): the slice ends before it
            address = batch_first;
            coded = coded_before;
            break;
        }
        // When only part of the batch fitted, the slice ends after those macroblocks. Any other
        // non-zero answer counts the whole batch.
        if (answer > 0 && answer < in_batch) {
            address = batch_first + answer;
            coded = coded_before + answer;
            break;
        }
        coded += in_batch;
        mbs_since += in_batch;
        if (row_end) {
            // A tip-restricted slice stops at its first row end.
            if (enc->tip_restricted || address >= count)
                done = true;
            else
                h264_encoder_slice_next_row(s);
        }
        if (s->slice_full)
            done = true;
    }

    h264_encoder_close_slice(s);
    size_t bits = h264_bit_writer_bits_written(&s->writer);
    // An overflow is only logged, and the slice is still emitted.
    if ((int64_t)bits > s->bit_budget)
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "H.264 encoder slice bits overflow %d / %d\n",
                     (int)bits, (int)s->bit_budget);
    bool picture_done = address >= count;
    if (picture_done) {
        wq_debugout("h264 enc end frame", (uint32_t)enc->frame_count);
        if (s->deblock_hooks.flush)
            s->deblock_hooks.flush(s->deblock_hooks.user);
        if (s->frame && s->frame->picture_done)
            s->frame->picture_done(s->frame->picture_done_user, s);
    }
    // A slice of 0 macroblocks emits no NAL unit, so the next slice starts at the same address.
    if (coded > 0) {
        h264_bit_writer_flush(&s->writer);
        h264_encoder_emit_nal(enc, h264_slice_nal_header(s), h264_bit_writer_data(&s->writer),
                              h264_bit_writer_bytes(&s->writer));
    }
    h264_encoder_slice_rows_free(s);
    return coded;
}
