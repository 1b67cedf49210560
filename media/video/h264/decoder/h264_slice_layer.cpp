// Slice header (clause 7.3.3), the checks that tie a slice to the open
// picture, the slice's reference list and the hand-over to the macroblock
// layer.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/decoder/h264_decoder_internal.h"

namespace {

struct reordering_command {
    uint32_t idc;
    uint32_t value;
};

struct slice_marking {
    bool adaptive;
    int count;
    uint32_t unused_differences[H264_MAX_MARKING_OPS];  // difference_of_pic_nums_minus1 of operation 1
};

struct slice_header_extra {
    uint32_t poc_lsb;
    int redundant_pic_cnt;
    int reorder_count;
    reordering_command reorder[H264_MAX_SLICE_REFS + 1];
    bool reorder_overflow;
    slice_marking marking;
};

// The value is consumed from the stream even when it exceeds max; it is rejected without touching
// *out, and the caller fails the slice.
bool read_ue(h264_bit_reader *r, uint32_t max, uint32_t *out)
{
    uint32_t v = h264_bits_read_ue(r);
    if (v > max)
        return false;
    *out = v;
    return true;
}

// dec_ref_pic_marking (clause 7.3.3.3). The decoder keeps a sliding
// window of short-term references: operation 1 (a short-term picture no
// longer used) is applied to it at the picture's end; long-term marking and
// the other operations are read (at most 66) and reported as unsupported.
bool read_ref_pic_marking(h264_slice *s, slice_marking *marking)
{
    h264_bit_reader *r = &s->br;
    // IDR slices (NAL type 5) carry only the two flags and no operation list.
    if (s->nal_unit_type == 5) {
        h264_bits_skip(r, 1);  // no_output_of_prior_pics_flag
        if (h264_bits_read1(r))  // long_term_reference_flag
            h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_FEATURE);
        return true;
    }
    if (!h264_bits_read1(r))  // adaptive_ref_pic_marking_mode_flag
        return true;
    marking->adaptive = true;
    // A list that reaches 66 operations without the terminating operation 0 falls out of the loop
    // and fails the slice.
    for (int i = 0; i < 66; i++) {
        uint32_t op;
        if (!read_ue(r, 6, &op))
            return false;
        if (op == 0)
            return true;
        uint32_t value;
        if (op == 1) {
            if (!read_ue(r, 0xFFFFFFFEu, &value))
                return false;
            // Operations past H264_MAX_MARKING_OPS are still read but dropped.
            if (marking->count < H264_MAX_MARKING_OPS)
                marking->unused_differences[marking->count++] = value;
            continue;
        }
        h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_FEATURE);
        // Operations 2, 3, 4 and 6 carry one ue value, operation 3 carries a second, and 5 carries
        // none. They are read only to keep the bit position right for the fields that follow.
        if ((op == 2 || op == 3 || op == 6 || op == 4) && !read_ue(r, 0xFFFFFFFEu, &value))
            return false;
        if (op == 3 && !read_ue(r, 0xFFFFFFFEu, &value))
            return false;
    }
    return false;
}

// The slice's list: the layer's window of references (newest first, only
// those of the picture's size), reordered by the short-term commands.
void build_reference_list(h264_slice *s, const slice_header_extra *x)
{
    h264_decoder *dec = s->dec;
    h264_frame *f = s->frame;
    memset(s->ref_list, 0, sizeof(s->ref_list));
    int n = s->num_ref_idx_active;
    h264_decoded_picture *initial[H264_MAX_SLICE_REFS + 1] = {};
    uint32_t frame_nums[H264_MAX_SLICE_REFS + 1] = {};
    int available = 0;
    // Packs the non-empty window slots in order, each paired with the frame_num the decoder stored
    // for the same slot of this temporal layer.
    for (int i = 0; i < H264_MAX_REFERENCES; i++)
        if (f->references[i]) {
            initial[available] = f->references[i];
            frame_nums[available] = dec->reference_frame_nums[f->temporal_layer][i];
            available++;
        }
    h264_decoded_picture *list[H264_MAX_SLICE_REFS + 1] = {};
    for (int i = 0; i < n && i < available; i++)
        list[i] = initial[i];
    if (x->reorder_count > 0) {
        // For example, log2_max_frame_num_minus_4 = 0 gives max_frame_num 16.
        uint32_t max_frame_num = 1u << (s->sps->log2_max_frame_num_minus_4 + 4);
        int64_t pred = s->frame_num;
        for (int k = 0; k < x->reorder_count && k < n; k++) {
            const reordering_command &c = x->reorder[k];
            if (c.idc > 1) {
                // long-term references do not exist in this decoder
                h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_REORDERING);
                continue;
            }
            // Worked trace with frame_num 5, max 16, idc 0 and value 6: abs_diff is 7 and no_wrap
            // is -2, which wraps to 14. The next command predicts from 14.
            int64_t abs_diff = (int64_t)c.value + 1;
            int64_t no_wrap = c.idc == 0 ? pred - abs_diff : pred + abs_diff;
            if (no_wrap < 0)
                no_wrap += max_frame_num;
            if (no_wrap >= max_frame_num)
                no_wrap -= max_frame_num;
            pred = no_wrap;
            // Frame numbers above the current one belong to the previous wrap cycle, so they
            // become negative. For example, 14 becomes -2 when the current frame_num is 5, and a
            // reference stored with frame_num 14 matches.
            int64_t pic_num = no_wrap > s->frame_num ? no_wrap - max_frame_num : no_wrap;
            h264_decoded_picture *chosen = nullptr;
            // If several window entries map to the same number, the last one wins.
            for (int i = 0; i < available; i++) {
                int64_t wrap = frame_nums[i] > s->frame_num ? (int64_t)frame_nums[i] - max_frame_num : frame_nums[i];
                if (wrap == pic_num)
                    chosen = initial[i];
            }
            // When nothing matches, the error is recorded and a null entry is still inserted at k.
            if (!chosen)
                h264_error_record(&s->error_status, H264_ERR_BAD_REFERENCE);
            // shift up, insert at k, remove the later duplicate
            for (int i = n; i > k; i--)
                list[i] = list[i - 1];
            list[k] = chosen;
            // The list has n+1 slots, so the shift into index n stays in bounds. Compaction
            // removes the later copy of the chosen picture; with a null choice nothing is removed,
            // and anything pushed past n is not copied out.
            int out = k + 1;
            for (int i = k + 1; i <= n; i++)
                if (!chosen || list[i] != chosen)
                    list[out++] = list[i];
            for (; out <= n; out++)
                list[out] = nullptr;
        }
    }
    // Only the first n entries reach the slice. Empty slots get the serials -2, -3 and so on, one
    // distinct value per slot.
    for (int i = 0; i < n && i < H264_MAX_SLICE_REFS; i++) {
        s->ref_list[i] = list[i];
        s->ref_views[i] = list[i] ? &list[i]->view : nullptr;
        s->ref_serials[i] = list[i] ? (int32_t)list[i]->serial : -2 - i;
    }
}

// A slice starts another picture when its frame_num, picture size, reference status, IDR status or
// (for IDR) idr_pic_id differs from the open frame. With POC type 0, a different POC LSB also
// starts one.
bool is_new_picture(const h264_frame *f, const h264_slice *s, const slice_header_extra *x)
{
    if (f->frame_num != s->frame_num || f->width != h264_sps_width(s->sps) || f->height != h264_sps_height(s->sps))
        return true;
    if (f->is_reference != (s->nal_ref_idc != 0))
        return true;
    if (f->is_idr != (s->nal_unit_type == 5))
        return true;
    if (f->is_idr && f->idr_pic_id != s->idr_pic_id)
        return true;
    return s->sps->picture_order_cnt_type == 0 && f->poc_lsb != x->poc_lsb;
}

} // namespace

// Wraps the luma QP into 0..51; for example, 50 with delta +5 gives 3, and 2 with delta -5 gives
// 49. The chroma index is clamped to 0..51 before the table lookup.
void h264_slice_set_qp(h264_slice *s, int delta)
{
    int a = s->qp + delta;
    s->qp = ((a % 52) + 52) % 52;
    int c = s->qp + s->pps->chroma_qp_index_offset;
    c = c < 0 ? 0 : c > 51 ? 51 : c;
    s->qpc = h264_chroma_qp[c];
}

// The slice object is heap-allocated and deleted on every return path. Errors found before a frame
// is open go to the decoder's status word; after that they go to the frame's or the slice's.
void h264_decoder_decode_slice(h264_decoder *dec, const uint8_t *rbsp, size_t length, int nal_unit_type,
                               int nal_ref_idc)
{
    h264_slice *s = new h264_slice();
    s->dec = dec;
    h264_bit_reader_init(&s->br, rbsp, length);
    s->nal_unit_type = nal_unit_type;
    s->nal_ref_idc = nal_ref_idc;
    h264_bit_reader *r = &s->br;
    slice_header_extra x = {};
    uint32_t v = 0;
    bool ok = true;

    // 1. addresses and parameter sets
    uint32_t first_mb = h264_bits_read_ue(r);
    uint32_t slice_type = h264_bits_read_ue(r);
    // Slice types 5 to 9 fold onto 0 to 4 through the % 5 below.
    if (slice_type > 9 || !read_ue(r, 255, &s->pps_id)) {
        h264_error_record(&dec->error_status, H264_ERR_BAD_MBA_START);
        delete s;
        return;
    }
    s->slice_type = (int)(slice_type % 5);
    s->pps = h264_parameter_sets_find_pps(&dec->parameter_sets, s->pps_id);
    s->sps = s->pps ? h264_parameter_sets_find_sps(&dec->parameter_sets, s->pps->sps_id) : nullptr;
    if (!s->pps || !s->sps) {
        uint32_t *word = dec->frame ? &dec->frame->error_status : &dec->error_status;
        h264_error_record(word, H264_ERR_BAD_PPS);
        delete s;
        return;
    }
    if (s->slice_type != 0 && s->slice_type != 2) {
        // B, SP and SI slices carry syntax this decoder does not read: the
        // slice is dropped and reported, its macroblocks concealed
        uint32_t *word = dec->frame ? &dec->frame->error_status : &dec->error_status;
        h264_error_record(word, H264_ERR_UNSUPPORTED_SLICE_TYPE);
        delete s;
        return;
    }
    s->is_intra = s->slice_type == 2;
    // 2. frame_num, idr_pic_id
    s->frame_num = h264_bits_read(r, s->sps->log2_max_frame_num_minus_4 + 4);
    if (nal_unit_type == 5)
        ok = ok && read_ue(r, 65535, &s->idr_pic_id);
    // 3. picture order count (parsed, output is in decoding order)
    if (s->sps->picture_order_cnt_type == 0) {
        x.poc_lsb = h264_bits_read(r, s->sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (s->pps->pic_order_present_flag)
            h264_bits_read_se(r);
    } else if (s->sps->picture_order_cnt_type == 1) {
        if (!s->sps->delta_pic_order_always_zero_flag) {
            h264_bits_read_se(r);
            if (s->pps->pic_order_present_flag)
                h264_bits_read_se(r);
        }
    } else if (s->sps->picture_order_cnt_type != 2) {
        h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_POC);
    }
    if (s->pps->redundant_pic_cnt_present_flag) {
        ok = ok && read_ue(r, 127, &v);
        x.redundant_pic_cnt = (int)v;
    }
    if (x.redundant_pic_cnt > 0) {
        // a redundant copy of a picture already received: not decoded
        delete s;
        return;
    }
    // 4. active references
    s->num_ref_idx_active = s->pps->num_ref_idx_l0_active_minus1 + 1;
    if (!s->is_intra) {
        if (h264_bits_read1(r)) {
            ok = ok && read_ue(r, H264_MAX_SLICE_REFS - 1, &v);
            s->num_ref_idx_active = (int)v + 1;
        }
        if (s->num_ref_idx_active > H264_MAX_SLICE_REFS)
            ok = false;
        // 5. reordering commands, applied to the window
        if (h264_bits_read1(r)) {
            // idc 3 ends the list, and values up to 5 pass the read. Commands beyond the array's
            // capacity only set reorder_overflow, and idc above 1 is reported when the list is
            // built.
            for (int i = 0; i < 100; i++) {
                uint32_t idc;
                if (!read_ue(r, 5, &idc)) {
                    ok = false;
                    break;
                }
                if (idc == 3)
                    break;
                uint32_t value = h264_bits_read_ue(r);
                if (x.reorder_count < H264_MAX_SLICE_REFS + 1)
                    x.reorder[x.reorder_count++] = {idc, value};
                else
                    x.reorder_overflow = true;
            }
        }
    }
    // 6. reference marking
    if (nal_ref_idc)
        ok = ok && read_ref_pic_marking(s, &x.marking);
    // 7. CABAC tables, QP
    s->cabac_init_idc = 0;
    // cabac_init_idc is present only for CABAC slices that are not intra.
    if (s->pps->entropy_coding_mode_flag && !s->is_intra) {
        ok = ok && read_ue(r, 2, &v);
        s->cabac_init_idc = (int)v;
    }
    int32_t qp_delta = h264_bits_read_se(r);
    if (qp_delta < -51 || qp_delta > 51)
        ok = false;
    // 8. loop filter
    s->disable_deblocking_filter_idc = 0;
    if (s->pps->deblocking_filter_control_present_flag) {
        ok = ok && read_ue(r, 2, &v);
        s->disable_deblocking_filter_idc = (int)v;
        // idc 1 turns the filter off and carries no offsets, so the previous offsets stay in the
        // slice.
        if (v != 1) {
            int32_t a = h264_bits_read_se(r), b = h264_bits_read_se(r);
            if (a < -6 || a > 6 || b < -6 || b > 6)
                ok = false;
            s->alpha_offset_div2 = a;
            s->beta_offset_div2 = b;
        }
    }
    // Any out-of-range field or a read past the end of the RBSP abandons the slice before it can
    // touch a frame.
    if (!ok || h264_bits_overrun(r)) {
        uint32_t *word = dec->frame ? &dec->frame->error_status : &dec->error_status;
        h264_error_record(word, H264_ERR_BAD_MBA_START);
        delete s;
        return;
    }
    // 9. 8x8 transform
    if (s->pps->transform_8x8_mode_flag)
        h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_TR8X8);

    // 10. picture checks
    int width_in_mbs = s->sps->pic_width_in_mbs_minus1 + 1, height_in_mbs = s->sps->pic_height_in_map_units_minus1 + 1;
    int pic_size = width_in_mbs * height_in_mbs;
    // A slice that does not fit the open frame closes that frame, recording WRONG_FRAME, and then
    // opens its own.
    if (dec->frame && is_new_picture(dec->frame, s, &x)) {
        h264_error_record(&dec->frame->error_status, H264_ERR_WRONG_FRAME);
        h264_decoder_end_frame(dec);
    }
    // 11. first macroblock
    if ((int)first_mb >= pic_size || (dec->frame && (int)first_mb < dec->frame->next_mb)) {
        uint32_t *word = dec->frame ? &dec->frame->error_status : &dec->error_status;
        h264_error_record(word, H264_ERR_BAD_MBA_START);
        delete s;
        return;
    }
    if (!dec->frame) {
        if (first_mb != 0)
            h264_error_record(&s->error_status, H264_ERR_BAD_MBA_START);
        if (!h264_decoder_start_frame(dec, s->sps, s->pps, s->frame_num, nal_ref_idc != 0, nal_unit_type == 5)) {
            h264_error_record(&dec->error_status, H264_ERR_UNSPECIFIED);
            delete s;
            return;
        }
        // These are stored for is_new_picture to compare against later slices of the same frame.
        dec->frame->poc_lsb = x.poc_lsb;
        dec->frame->idr_pic_id = s->idr_pic_id;
    }
    h264_frame *f = dec->frame;
    s->frame = f;
    // A pending frame_num gap is charged once, to the first frame that receives a slice, and then
    // cleared.
    if (dec->uc_gap_pending) {
        h264_error_record(&f->error_status, H264_ERR_FRAME_NUM_GAP);
        dec->uc_gap_pending = 0;
    }
    // Each slice carrying adaptive marking overwrites the frame's copy, so the last such slice's
    // operations apply at picture end.
    if (x.marking.adaptive) {
        f->adaptive_marking = 1;
        f->unused_count = x.marking.count;
        memcpy(f->unused_differences, x.marking.unused_differences, sizeof(f->unused_differences));
    }
    s->first_mb = (int)first_mb;
    s->width_in_mbs = width_in_mbs;
    s->height_in_mbs = height_in_mbs;
    if (x.reorder_overflow)
        h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_REORDERING);
    // 12. references, gap, QP
    if (dec->parse_only) {
        // Without references a reordered list cannot be followed, and the
        // vectors of such a picture would point into unknown pictures. Only
        // commands that each step one picture back restate the default
        // order of consecutive reference pictures.
        for (int k = 0; k < x.reorder_count; k++)
            if (x.reorder[k].idc != 0 || x.reorder[k].value != 0)
                h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_REORDERING);
    } else if (!s->is_intra) {
        build_reference_list(s, &x);
        // A missing or unclean first reference clears the clean flag of the picture being
        // reconstructed, and the reference buffer later reads that flag.
        if (!s->ref_list[0] || !(s->ref_list[0]->flags & H264_PICTURE_FLAG_CLEAN))
            f->recon->flags &= ~H264_PICTURE_FLAG_CLEAN;
    }
    // Macroblocks between the previous slice's end and this slice's start are concealed.
    if (s->first_mb != f->next_mb) {
        h264_error_record(&s->error_status, H264_ERR_MISSING_MBS);
        h264_decoder_conceal(dec, f->next_mb, s->first_mb, "slice start");
    }
    s->qp = 26 + s->pps->pic_init_qp_minus26;
    h264_slice_set_qp(s, qp_delta);
    // 13. slice set-up
    s->slice_number = f->slice_count++;
    // Offsets are kept doubled from the div2 syntax values. One entry is pushed per slice,
    // alongside the slice_count increment.
    h264_slice_filter filter;
    filter.disable_idc = (uint8_t)s->disable_deblocking_filter_idc;
    filter.alpha_offset = (int8_t)(s->alpha_offset_div2 * 2);
    filter.beta_offset = (int8_t)(s->beta_offset_div2 * 2);
    filter.chroma_qp_offset = s->pps->chroma_qp_index_offset;
    f->slice_filters.push_back(filter);
    s->mb_skip_run = -1;
    s->skip_run_done = false;
    // Any inter slice clears all_intra for the whole frame.
    f->all_intra &= s->is_intra ? 1 : 0;
    // Header errors move to the frame now, and the slice word is reset, so only the slice data's
    // own errors are merged after decoding.
    h264_error_record(&f->error_status, s->error_status);
    s->error_status = 0;
    // 14. slice data
    int next = s->pps->entropy_coding_mode_flag ? h264_cabac_decode_slice_data(s) : h264_cavlc_decode_slice_data(s);
    // The process is aborted if the frame's marker no longer reads open after slice data decoding.
    if (f->marker0 != H264_FRAME_MARKER_OPEN)
        abort();
    // 15. picture end
    f->next_mb = next;
    h264_error_record(&f->error_status, s->error_status);
    // The frame ends once the returned address covers every macroblock of the picture.
    if (next >= pic_size)
        h264_decoder_end_frame(dec);
    delete s;
}
