#include "media/video/h264/entropy/h264_entropy.h"

// slice_header (clause 7.3.3) of the pictures this encoder writes: every I
// picture is an IDR picture with only I slices (slice_type 7), every other
// picture has only P slices (slice_type 5) predicting from one reference;
// no reordering, no memory management operations, cabac_init_idc 0.

void h264_encoder_write_slice_header(h264_encoder_slice *s, int first_mb, h264_cabac_encoder *cabac_state)
{
    const h264_encoder *enc = s->encoder;
    h264_bit_writer *w = &s->writer;
    h264_bit_writer_put_ue(w, (uint32_t)first_mb);
    h264_bit_writer_put_ue(w, s->intra_slice ? 7 : 5);
    h264_bit_writer_put_ue(w, enc->param_set_id);
    h264_bit_writer_put(w, (uint32_t)enc->frame_num_count & ((1u << enc->frame_num_bits) - 1), enc->frame_num_bits);
    int poc_bits = enc->log2_max_poc_lsb_minus4 + 4;
    if (s->intra_slice) {
        h264_bit_writer_put_ue(w, enc->is_uc ? (uint32_t)enc->uc_intra_count : 0);  // idr_pic_id
        if (enc->poc_type == 0)
            h264_bit_writer_put(w, (uint32_t)enc->poc & ((1u << poc_bits) - 1), poc_bits);
        if (!s->discardable) {
            h264_bit_writer_put(w, 0, 1);  // no_output_of_prior_pics_flag
            h264_bit_writer_put(w, 0, 1);  // long_term_reference_flag
        }
    } else {
        if (enc->poc_type == 0)
            h264_bit_writer_put(w, (uint32_t)enc->poc & ((1u << poc_bits) - 1), poc_bits);
        h264_bit_writer_put(w, 0, 1);  // num_ref_idx_active_override_flag
        h264_bit_writer_put(w, 0, 1);  // ref_pic_list_modification_flag_l0
        if (!s->discardable)
            h264_bit_writer_put(w, 0, 1);  // adaptive_ref_pic_marking_mode_flag
    }
    if (enc->cabac && !s->intra_slice)
        h264_bit_writer_put_ue(w, 0);  // cabac_init_idc
    h264_bit_writer_put_se(w, s->qp - 26);  // the picture parameter sets carry pic_init_qp 26
    s->last_qp = s->qp;
    s->last_dqp_nonzero = 0;
    s->cabac_end_pending = 0;
    s->mb_skip_run = 0;
    if (s->deblock) {
        h264_bit_writer_put_ue(w, 0);
        h264_bit_writer_put_se(w, s->alpha_offset_div2);
        h264_bit_writer_put_se(w, s->beta_offset_div2);
    } else {
        h264_bit_writer_put_ue(w, 1);
    }
    if (!enc->cabac) {
        s->cabac = nullptr;
        s->writers = &h264_cavlc_writers;
        return;
    }
    h264_bit_writer_align(w, 1);  // cabac_alignment_one_bit
    h264_bit_writer_flush(w);
    s->cabac = cabac_state;
    h264_cabac_init_slice_contexts(cabac_state->contexts.mb, cabac_state->contexts.residual, s->intra_slice, s->qp, 0);
    h264_cabac_encode_init(cabac_state, w);
    s->writers = &h264_cabac_writers;
}

void h264_encoder_close_slice(h264_encoder_slice *s)
{
    if (s->cabac) {
        // the last macroblock's end_of_slice_flag
        if (s->cabac_end_pending)
            h264_cabac_encode_terminate(s->cabac, 1);
        s->cabac_end_pending = 0;
        h264_cabac_encode_finish(s->cabac);
        return;
    }
    if (s->mb_skip_run) {
        h264_bit_writer_put_ue(&s->writer, s->mb_skip_run);
        s->mb_skip_run = 0;
    }
    h264_bit_writer_trailing_bits(&s->writer);
}
