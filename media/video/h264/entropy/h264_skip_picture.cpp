#include "media/video/h264/entropy/h264_entropy.h"

#include <vector>

// A P picture in which every macroblock is P_Skip: one non-reference slice
// at QP 26 without deblocking. Its decoded picture is the reference.

void h264_encoder_write_skip_picture(h264_encoder *enc)
{
    int columns = enc->width16 / 16, rows = enc->height16 / 16;
    int count = columns * rows;
    // CAVLC needs a few bytes; CABAC well under a bit per macroblock
    std::vector<uint8_t> buffer(1024 + (size_t)count / 4);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer.data(), buffer.size());
    h264_bit_writer_put_ue(&w, 0);  // first_mb_in_slice
    h264_bit_writer_put_ue(&w, 5);  // slice_type P
    h264_bit_writer_put_ue(&w, enc->param_set_id);
    h264_bit_writer_put(&w, (uint32_t)enc->frame_num_count & ((1u << enc->frame_num_bits) - 1), enc->frame_num_bits);
    if (enc->poc_type == 0) {
        // Frame skipping is off where picture order counts are sent; should a
        // skip picture still come, its slice header must carry one.
        int bits = enc->log2_max_poc_lsb_minus4 + 4;
        h264_bit_writer_put(&w, (uint32_t)enc->poc & ((1u << bits) - 1), bits);
    }
    h264_bit_writer_put(&w, 0, 1);  // num_ref_idx_active_override_flag
    h264_bit_writer_put(&w, 0, 1);  // ref_pic_list_modification_flag_l0
    // nal_ref_idc 0: no dec_ref_pic_marking
    if (enc->cabac)
        h264_bit_writer_put_ue(&w, 0);  // cabac_init_idc
    h264_bit_writer_put_se(&w, 0);      // slice_qp_delta
    h264_bit_writer_put_ue(&w, 1);      // disable_deblocking_filter_idc
    if (!enc->cabac) {
        h264_bit_writer_put_ue(&w, (uint32_t)count);  // mb_skip_run
        h264_bit_writer_trailing_bits(&w);
    } else {
        h264_bit_writer_align(&w, 1);
        h264_bit_writer_flush(&w);
        h264_cabac_encoder e;
        h264_cabac_init_slice_contexts(e.contexts.mb, e.contexts.residual, 0, 26, 0);
        h264_cabac_encode_init(&e, &w);
        // every neighbour is skipped, so mb_skip_flag always takes ctxIdxInc 0
        h264_cabac_context *skip = h264_cabac_context_at(&e.contexts, 11);
        for (int i = 0; i < count; i++) {
            h264_cabac_encode_decision(&e, 1, skip);
            h264_cabac_encode_terminate(&e, i == count - 1);
        }
        h264_cabac_encode_finish(&e);
    }
    h264_bit_writer_flush(&w);
    h264_encoder_emit_nal(enc, 0x01, h264_bit_writer_data(&w), h264_bit_writer_bytes(&w));
}
