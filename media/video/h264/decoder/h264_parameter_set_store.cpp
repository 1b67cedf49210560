/*
 * Parses sequence and picture parameter set payloads from a bit reader into heap records, refusing
 * any set outside a narrow supported subset, and keeps up to H264_MAX_SPS and H264_MAX_PPS of them
 * in a per-decoder store. h264_read_sps and h264_read_pps allocate a zeroed record and run a
 * field-by-field parser. They free the record and return null on any out-of-range value,
 * unsupported feature or reader overrun. The store maps ids to records it owns, and it stamps a
 * slot with a millisecond time on every lookup and insert. An insert replaces the set with the
 * same id, else fills a free slot, else evicts the least recently used one.
 * h264_parameter_sets_init must run before any other store call.
 */
#include "media/video/h264/decoder/h264_parameter_set_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Seconds times 1000 plus nanoseconds divided by 10^6, so 3 s and 250,000,000 ns give 3250; the
// pointer argument is ignored and exists only to match h264_clock_ms_fn.
uint64_t monotonic_ms(void *)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// The store's injected clock takes precedence and is called with clock_user; a null clock, which
// init allows, falls back to CLOCK_MONOTONIC.
uint64_t now_ms(const h264_parameter_sets *store)
{
    return store->clock ? store->clock(store->clock_user) : monotonic_ms(nullptr);
}

// Reads ue(v) into *out when it is at most max.
bool read_ue_max(h264_bit_reader *r, uint32_t max, uint32_t *out)
{
    uint32_t v = h264_bits_read_ue(r);
    // On refusal *out is not written and the reader has already moved past the value; every caller
    // then abandons the whole set, so the position no longer matters.
    if (v > max)
        return false;
    *out = v;
    return true;
}

// Signed counterpart of read_ue_max with an inclusive range: lo -26 and hi 25 accept both -26 and
// 25 and refuse 26, leaving *out unwritten.
bool read_se_range(h264_bit_reader *r, int32_t lo, int32_t hi, int32_t *out)
{
    int32_t v = h264_bits_read_se(r);
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// hrd_parameters() (E.1.2); cpb_cnt_minus1 above 31 is refused.
bool read_hrd(h264_bit_reader *r)
{
    uint32_t cpb_cnt_minus1;
    // The cap of 31 bounds the loop below to at most 32 passes of two ue(v) reads each.
    if (!read_ue_max(r, 31, &cpb_cnt_minus1))
        return false;
    h264_bits_skip(r, 8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i <= cpb_cnt_minus1; i++) {
        uint32_t ignored;
        // bit_rate_value_minus1 and cpb_size_value_minus1 are read only to advance the reader and
        // are discarded; a value above 0xFFFFFFFE refuses the set.
        if (!read_ue_max(r, 0xFFFFFFFEu, &ignored) || !read_ue_max(r, 0xFFFFFFFEu, &ignored))
            return false;
        h264_bits_skip(r, 1);  // cbr_flag
    }
    h264_bits_skip(r, 20);  // four 5-bit delay and length fields
    // Overrun is checked once after all reads, so a truncated payload is refused here even though
    // the skips above ran past its end.
    return !h264_bits_overrun(r);
}

// Table E-1 sample aspect ratios for aspect_ratio_idc 1..16.
const uint16_t sar_table[17][2] = {
    {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

// Fills the VUI fields of s in stream order, each presence flag gating its group. Any ue(v) out of
// range, failing HRD block or overrun returns false. Groups that are absent keep the zeroed values
// calloc gave in h264_read_sps.
bool read_vui(h264_bit_reader *r, h264_sps *s)
{
    s->sar_present = (uint8_t)h264_bits_read1(r);
    if (s->sar_present) {
        uint32_t idc = h264_bits_read(r, 8);
        // idc 255 carries an explicit 16-bit numerator and denominator, and 1..16 index sar_table.
        // idc 0 reads row 0 and gives 0:0, while 17..254 leave sar_num and sar_denom untouched.
        if (idc == 255) {
            s->sar_num = h264_bits_read(r, 16);
            s->sar_denom = h264_bits_read(r, 16);
        } else if (idc <= 16) {
            s->sar_num = sar_table[idc][0];
            s->sar_denom = sar_table[idc][1];
        }
    }
    s->overscan_info_present = (uint8_t)h264_bits_read1(r);
    if (s->overscan_info_present)
        s->overscan_appropriate_flag = (uint8_t)h264_bits_read1(r);
    s->video_signal_type_present = (uint8_t)h264_bits_read1(r);
    if (s->video_signal_type_present) {
        s->video_format = (uint8_t)h264_bits_read(r, 3);
        s->video_full_range_flag = (uint8_t)h264_bits_read1(r);
        s->colour_description_present = (uint8_t)h264_bits_read1(r);
        if (s->colour_description_present) {
            s->colour_primaries = (uint8_t)h264_bits_read(r, 8);
            s->transfer_characteristics = (uint8_t)h264_bits_read(r, 8);
            s->matrix_coefficients = (uint8_t)h264_bits_read(r, 8);
        }
    }
    s->chroma_loc_info_present_flag = (uint8_t)h264_bits_read1(r);
    if (s->chroma_loc_info_present_flag) {
        uint32_t top, bottom;
        // A chroma_sample_loc_type above 5 refuses the whole set rather than being clamped.
        if (!read_ue_max(r, 5, &top) || !read_ue_max(r, 5, &bottom))
            return false;
        s->chroma_sample_loc_type_top = (uint8_t)top;
        s->chroma_sample_loc_type_bottom = (uint8_t)bottom;
    }
    s->timing_info_present_flag = (uint8_t)h264_bits_read1(r);
    if (s->timing_info_present_flag) {
        s->num_units_in_tick = h264_bits_read(r, 32);
        s->time_scale = h264_bits_read(r, 32);
        s->fixed_frame_rate_flag = (uint8_t)h264_bits_read1(r);
    }
    s->nal_hrd_present = (uint8_t)h264_bits_read1(r);
    // HRD blocks are parsed only to step over them; none of their values reach s.
    if (s->nal_hrd_present && !read_hrd(r))
        return false;
    s->vcl_hrd_present = (uint8_t)h264_bits_read1(r);
    if (s->vcl_hrd_present && !read_hrd(r))
        return false;
    // low_delay_hrd_flag exists only when at least one HRD block was present.
    if (s->nal_hrd_present || s->vcl_hrd_present)
        h264_bits_skip(r, 1);  // low_delay_hrd_flag
    s->pic_struct_present_flag = (uint8_t)h264_bits_read1(r);
    s->bitstream_restriction_flag = (uint8_t)h264_bits_read1(r);
    if (s->bitstream_restriction_flag) {
        uint32_t v;
        s->motion_vectors_over_pic_boundaries_flag = (uint8_t)h264_bits_read1(r);
        // Each of the six bitstream-restriction values is capped at 16, so the uint8_t casts below
        // cannot truncate.
        if (!read_ue_max(r, 16, &v))
            return false;
        s->max_bytes_per_pic_denom = v;
        if (!read_ue_max(r, 16, &v))
            return false;
        s->max_bits_per_mb_denom = v;
        if (!read_ue_max(r, 16, &v))
            return false;
        s->log2_max_mv_length_horizontal = (uint8_t)v;
        if (!read_ue_max(r, 16, &v))
            return false;
        s->log2_max_mv_length_vertical = (uint8_t)v;
        if (!read_ue_max(r, 16, &v))
            return false;
        s->num_reorder_frames = (uint8_t)v;
        if (!read_ue_max(r, 16, &v))
            return false;
        s->max_dec_frame_buffering = v;
    }
    return !h264_bits_overrun(r);
}

// Reads seq_parameter_set_data() into s, returning false the moment a field is out of range or
// names an unsupported feature. The return comes before the remaining fields are read, so a
// refused record is only partly filled and is freed by the caller.
bool parse_sps(h264_bit_reader *r, h264_sps *s)
{
    s->profile = (uint8_t)h264_bits_read(r, 8);
    uint32_t constraints = h264_bits_read(r, 8);
    // The high nibble holds constraint_set0..3. For example, a byte of 0xC0 becomes 0x0C, with
    // set0 in bit 3.
    s->constraint_flags = (uint8_t)(constraints >> 4);
    s->level = (uint8_t)h264_bits_read(r, 8);
    // Only these four profile_idc values are accepted; profile and level are read first so the
    // check costs no further parsing.
    if (s->profile != 66 && s->profile != 77 && s->profile != 88 && s->profile != 100)
        return false;
    if (constraints & 0x0F)  // constraint_set4/5 and the reserved bits
        return false;
    uint32_t v;
    if (!read_ue_max(r, 31, &v))
        return false;
    s->sps_id = v;
    // Only the profile_idc 100 branch carries these fields. Only chroma_format_idc 1, zero
    // bit-depth offsets and no transform bypass are accepted; any other value refuses the set.
    if (s->profile == 100) {
        uint32_t chroma_format, depth_luma, depth_chroma;
        if (!read_ue_max(r, 3, &chroma_format) || chroma_format != 1)
            return false;
        if (!read_ue_max(r, 6, &depth_luma) || !read_ue_max(r, 6, &depth_chroma) || depth_luma || depth_chroma)
            return false;
        if (h264_bits_read1(r))  // qpprime_y_zero_transform_bypass_flag
            return false;
        s->scaling_matrix_present_flag = (uint8_t)h264_bits_read1(r);
        if (s->scaling_matrix_present_flag) {
            // the lists themselves are never read: any present list refuses the set
            for (int i = 0; i < 8; i++) {
                s->scaling_list_present_flag[i] = (uint8_t)h264_bits_read1(r);
                if (s->scaling_list_present_flag[i])
                    return false;
            }
        }
    }
    if (!read_ue_max(r, 12, &v))
        return false;
    s->log2_max_frame_num_minus_4 = (uint8_t)v;
    if (!read_ue_max(r, 255, &v))
        return false;
    s->picture_order_cnt_type = (uint8_t)v;
    if (s->picture_order_cnt_type == 0) {
        if (!read_ue_max(r, 12, &v))
            return false;
        s->log2_max_pic_order_cnt_lsb_minus4 = (uint8_t)v;
    } else if (s->picture_order_cnt_type == 1) {
        s->delta_pic_order_always_zero_flag = (uint8_t)h264_bits_read1(r);
        // The two offsets and every cycle offset are read only to advance the reader; they are
        // neither range-checked nor stored.
        h264_bits_read_se(r);  // offset_for_non_ref_pic
        h264_bits_read_se(r);  // offset_for_top_to_bottom_field
        // Capping the cycle length at 16 bounds the loop below to 16 reads.
        if (!read_ue_max(r, 16, &v))
            return false;
        s->num_ref_frames_in_pic_order_cnt_cycle = (uint8_t)v;
        for (uint32_t i = 0; i < v; i++)
            h264_bits_read_se(r);
    }
    if (!read_ue_max(r, 16, &v))
        return false;
    s->num_ref_frames = (uint8_t)v;
    s->gaps_in_frame_num_value_allowed_flag = (uint8_t)h264_bits_read1(r);
    uint32_t w, h;
    // Width and height in macroblocks minus 1 must lie in 3..255. That gives 64 to 4096 luma
    // samples per side: w = 3 means 16 × 4 = 64.
    if (!read_ue_max(r, 255, &w) || !read_ue_max(r, 255, &h) || w < 3 || h < 3)
        return false;
    s->pic_width_in_mbs_minus1 = (uint16_t)w;
    s->pic_height_in_map_units_minus1 = (uint16_t)h;
    s->frame_mbs_only_flag = (uint8_t)h264_bits_read1(r);
    // Field coding is refused, so height in map units equals height in macroblocks for every
    // accepted set.
    if (!s->frame_mbs_only_flag)
        return false;
    s->direct_8x8_inference_flag = (uint8_t)h264_bits_read1(r);
    s->frame_cropping_flag = (uint8_t)h264_bits_read1(r);
    // Uncropped luma size, needed by the crop check below.
    int width = h264_sps_width(s), height = h264_sps_height(s);
    if (s->frame_cropping_flag) {
        uint32_t crop[4];
        for (int i = 0; i < 4; i++)
            if (!read_ue_max(r, 4096, &crop[i]))
                return false;
        // Each coded crop value is doubled into luma samples: a coded 4 becomes 8. The cap of 4096
        // keeps 8192 within uint16_t.
        s->crop_left = (uint16_t)(crop[0] * 2);
        s->crop_right = (uint16_t)(crop[1] * 2);
        s->crop_top = (uint16_t)(crop[2] * 2);
        s->crop_bottom = (uint16_t)(crop[3] * 2);
        // The crops must leave more than 16 samples per axis. With width 64 the limit is 64 − 16 =
        // 48, so crop_left + crop_right must be below 48.
        if (s->crop_left + s->crop_right >= width - 16 || s->crop_top + s->crop_bottom >= height - 16)
            return false;
    }
    s->vui_present_flag = (uint8_t)h264_bits_read1(r);
    if (s->vui_present_flag && !read_vui(r, s))
        return false;
    return !h264_bits_overrun(r);
}

// Reads pic_parameter_set_rbsp() into p, refusing slice groups, weighted prediction, explicit
// scaling lists and out-of-range values. It also refuses any payload that does not end in just the
// trailing bits.
bool parse_pps(h264_bit_reader *r, h264_pps *p)
{
    uint32_t v;
    // pps_id is at most 255 by the standard; the store keys on it
    if (!read_ue_max(r, 255, &v))
        return false;
    p->pps_id = v;
    // The referenced sps_id uses the same cap of 31 as the SPS's own id.
    if (!read_ue_max(r, 31, &v))
        return false;
    p->sps_id = v;
    p->entropy_coding_mode_flag = (uint8_t)h264_bits_read1(r);
    p->pic_order_present_flag = (uint8_t)h264_bits_read1(r);
    // num_slice_groups_minus1 is capped at 7 before the stricter check below.
    if (!read_ue_max(r, 7, &v))
        return false;
    p->num_slice_groups_minus_1 = (uint8_t)v;
    // Slice groups are not decoded, and their syntax would have to be read
    // to reach the fields behind it: such a set is refused whole.
    if (p->num_slice_groups_minus_1 > 0)
        return false;
    if (!read_ue_max(r, 31, &v))
        return false;
    p->num_ref_idx_l0_active_minus1 = (uint8_t)v;
    if (!read_ue_max(r, 31, &v))
        return false;
    p->num_ref_idx_l1_active_minus1 = (uint8_t)v;
    p->weighted_pred_flag = (uint8_t)h264_bits_read1(r);
    p->weighted_bipred_idc = (uint8_t)h264_bits_read(r, 2);
    // Explicit or implicit weighted prediction of any kind refuses the set.
    if (p->weighted_pred_flag || p->weighted_bipred_idc)
        return false;
    int32_t s;
    // Both initial values must lie in −26..25, which keeps 26 plus the value in 0..51.
    if (!read_se_range(r, -26, 25, &s))
        return false;
    p->pic_init_qp_minus26 = (int8_t)s;
    if (!read_se_range(r, -26, 25, &s))
        return false;
    p->pic_init_qs_minus26 = (int8_t)s;
    // The chroma QP offset is accepted only in −12..12; the same bound applies to the second
    // offset below.
    if (!read_se_range(r, -12, 12, &s))
        return false;
    p->chroma_qp_index_offset = (int8_t)s;
    p->deblocking_filter_control_present_flag = (uint8_t)h264_bits_read1(r);
    p->constrained_intra_pred_flag = (uint8_t)h264_bits_read1(r);
    p->redundant_pic_cnt_present_flag = (uint8_t)h264_bits_read1(r);
    // Overrun is checked before asking for trailing bits, so the optional-tail decision below is
    // made on a reader that still holds data.
    if (h264_bits_overrun(r))
        return false;
    // The optional tail exists only if more than the trailing bits remain. Without it the second
    // chroma offset copies the first.
    if (!h264_bits_only_trailing(r)) {
        p->transform_8x8_mode_flag = (uint8_t)h264_bits_read1(r);
        p->scaling_matrix_present_flag = (uint8_t)h264_bits_read1(r);
        if (p->scaling_matrix_present_flag) {
            // Six list flags without the 8x8 transform and eight with it. As in the SPS, any list
            // actually present refuses the set.
            int lists = p->transform_8x8_mode_flag ? 8 : 6;
            for (int i = 0; i < lists; i++) {
                p->scaling_list_present_flag[i] = (uint8_t)h264_bits_read1(r);
                if (p->scaling_list_present_flag[i])
                    return false;
            }
        }
        if (!read_se_range(r, -12, 12, &s))
            return false;
        p->second_chroma_qp_index_offset = (int8_t)s;
    } else {
        p->second_chroma_qp_index_offset = p->chroma_qp_index_offset;
    }
    if (h264_bits_overrun(r))
        return false;
    // exactly the stop bit and at most a few zero bits may follow
    if (h264_bits_left(r) > 16 || !h264_bits_only_trailing(r))
        return false;
    return true;
}

} // namespace

// Zeroes every slot pointer and stamp without freeing anything, so it must come before any find,
// store or clear; calling it on a filled store leaks its records.
void h264_parameter_sets_init(h264_parameter_sets *store, h264_clock_ms_fn clock, void *clock_user)
{
    memset(store, 0, sizeof(*store));
    store->clock = clock;
    store->clock_user = clock_user;
}

// Frees every held record and nulls its slot; clock and stamps are kept, and the store can be
// filled again.
void h264_parameter_sets_clear(h264_parameter_sets *store)
{
    for (int i = 0; i < H264_MAX_SPS; i++) {
        h264_sps_free(store->sps[i]);
        store->sps[i] = nullptr;
    }
    for (int i = 0; i < H264_MAX_PPS; i++) {
        h264_pps_free(store->pps[i]);
        store->pps[i] = nullptr;
    }
}

// Allocation failure aborts, so null from here always means a refused or truncated set. The alive
// marker is written before parsing, so the failure path frees a record like any other.
h264_sps *h264_read_sps(h264_bit_reader *r)
{
    h264_sps *s = (h264_sps *)calloc(1, sizeof(h264_sps));
    if (!s)
        abort();
    s->marker = H264_SPS_MARKER_ALIVE;
    if (!parse_sps(r, s)) {
        h264_sps_free(s);
        return nullptr;
    }
    return s;
}

h264_pps *h264_read_pps(h264_bit_reader *r)
{
    h264_pps *p = (h264_pps *)calloc(1, sizeof(h264_pps));
    if (!p)
        abort();
    p->marker = H264_PPS_MARKER_ALIVE;
    if (!parse_pps(r, p)) {
        h264_pps_free(p);
        return nullptr;
    }
    return p;
}

// Null is ignored. The marker is overwritten with the dead value before the memory is released.
void h264_sps_free(h264_sps *sps)
{
    if (!sps)
        return;
    sps->marker = H264_SPS_MARKER_DEAD;
    free(sps);
}

void h264_pps_free(h264_pps *pps)
{
    if (!pps)
        return;
    pps->marker = H264_PPS_MARKER_DEAD;
    free(pps);
}

// Compares the whole record byte by byte, marker included. Null on either side, even both,
// compares unequal. Records from h264_read_sps start zeroed, so fields a set never reached compare
// equal.
bool h264_sps_equal(const h264_sps *a, const h264_sps *b)
{
    return a && b && memcmp(a, b, sizeof(*a)) == 0;
}

bool h264_pps_equal(const h264_pps *a, const h264_pps *b)
{
    return a && b && memcmp(a, b, sizeof(*a)) == 0;
}

// Linear scan by sps_id over all slots. A hit refreshes the slot's stamp, which keeps it from
// eviction in choose_slot. The returned record stays owned by the store and is freed when a set
// with the same id is stored.
h264_sps *h264_parameter_sets_find_sps(h264_parameter_sets *store, uint32_t id)
{
    for (int i = 0; i < H264_MAX_SPS; i++)
        if (store->sps[i] && store->sps[i]->sps_id == id) {
            store->sps_used[i] = now_ms(store);
            return store->sps[i];
        }
    return nullptr;
}

h264_pps *h264_parameter_sets_find_pps(h264_parameter_sets *store, uint32_t id)
{
    for (int i = 0; i < H264_MAX_PPS; i++)
        if (store->pps[i] && store->pps[i]->pps_id == id) {
            store->pps_used[i] = now_ms(store);
            return store->pps[i];
        }
    return nullptr;
}

namespace {

// Same id: replace; else the first free slot; else the least recently
// used one (the lowest index among equally old ones).
template <typename T>
int choose_slot(T *const *slots, const uint64_t *used, int count, uint32_t id, uint64_t now,
                uint32_t (*id_of)(const T *))
{
    // An id match wins first, so storing a set with an existing id always replaces it, even when
    // free slots exist.
    for (int i = 0; i < count; i++)
        if (slots[i] && id_of(slots[i]) == id)
            return i;
    for (int i = 0; i < count; i++)
        if (!slots[i])
            return i;
    // Age is now minus the stamp read as signed, so a stamp later than now counts as younger. With
    // now 1000 and stamps 900, 400, 400, the result is slot 1, because slot 2 is not strictly
    // older.
    int oldest = 0;
    for (int i = 1; i < count; i++)
        if ((int64_t)(now - used[i]) > (int64_t)(now - used[oldest]))
            oldest = i;
    return oldest;
}

uint32_t sps_id_of(const h264_sps *s) { return s->sps_id; }
uint32_t pps_id_of(const h264_pps *p) { return p->pps_id; }

} // namespace

// Takes ownership of sps. The record previously in the chosen slot is freed, whether a same-id set
// or the least recently used one, so any pointer to it from an earlier find becomes invalid.
void h264_parameter_sets_store_sps(h264_parameter_sets *store, h264_sps *sps)
{
    uint64_t now = now_ms(store);
    int slot = choose_slot(store->sps, store->sps_used, H264_MAX_SPS, sps->sps_id, now, sps_id_of);
    // Storing a record that already sits in its slot does not free it.
    if (store->sps[slot] != sps)
        h264_sps_free(store->sps[slot]);
    store->sps[slot] = sps;
    store->sps_used[slot] = now;
}

void h264_parameter_sets_store_pps(h264_parameter_sets *store, h264_pps *pps)
{
    uint64_t now = now_ms(store);
    int slot = choose_slot(store->pps, store->pps_used, H264_MAX_PPS, pps->pps_id, now, pps_id_of);
    if (store->pps[slot] != pps)
        h264_pps_free(store->pps[slot]);
    store->pps[slot] = pps;
    store->pps_used[slot] = now;
}

// Dumps the fields to stdout for debugging. The VUI fields are printed only when vui_present_flag
// is set, and null prints a single line.
void h264_sps_print(const h264_sps *s)
{
    if (!s) {
        printf("null SPS\n");
        return;
    }
    printf("sps->sps_id=%d\n", (int)s->sps_id);
    printf("sps->profile=%d\n", s->profile);
    printf("sps->constraint_flags=%d\n", s->constraint_flags);
    printf("sps->level=%d\n", s->level);
    printf("sps->scaling_matrix_present_flag=%d\n", s->scaling_matrix_present_flag);
    if (s->scaling_matrix_present_flag)
        for (int i = 0; i < 8; i++)
            printf("sps->scaling_list_present_flag[%d]=%d\n", i, s->scaling_list_present_flag[i]);
    printf("sps->log2_max_frame_num_minus_4=%d\n", s->log2_max_frame_num_minus_4);
    printf("sps->picture_order_cnt_type=%d\n", s->picture_order_cnt_type);
    printf("sps->log2_max_pic_order_cnt_lsb_minus4=%d\n", s->log2_max_pic_order_cnt_lsb_minus4);
    printf("sps->delta_pic_order_always_zero_flag=%d\n", s->delta_pic_order_always_zero_flag);
    printf("sps->num_ref_frames_in_pic_order_cnt_cycle=%d\n", s->num_ref_frames_in_pic_order_cnt_cycle);
    printf("sps->num_ref_frames=%d\n", s->num_ref_frames);
    printf("sps->gaps_in_frame_num_value_allowed_flag=%d\n", s->gaps_in_frame_num_value_allowed_flag);
    printf("sps->frame_mbs_only_flag=%d\n", s->frame_mbs_only_flag);
    printf("sps->direct_8x8_inference_flag=%d\n", s->direct_8x8_inference_flag);
    printf("sps->pic_width_in_mbs_minus1=%d\n", s->pic_width_in_mbs_minus1);
    printf("sps->pic_height_in_map_units_minus1=%d\n", s->pic_height_in_map_units_minus1);
    printf("sps: size %d x %d\n", h264_sps_width(s), h264_sps_height(s));
    printf("sps->frame_cropping_flag=%d\n", s->frame_cropping_flag);
    if (s->frame_cropping_flag)
        printf("sps: crop %d %d %d %d\n", s->crop_left, s->crop_right, s->crop_top, s->crop_bottom);
    printf("sps->vui_present_flag=%d\n", s->vui_present_flag);
    if (s->vui_present_flag) {
        printf("sps->sar_present=%d\n", s->sar_present);
        printf("sps->sar.num=%u\n", s->sar_num);
        printf("sps->sar.denom=%u\n", s->sar_denom);
        printf("sps->timing_info_present_flag=%d\n", s->timing_info_present_flag);
        printf("sps->num_units_in_tick=%u\n", s->num_units_in_tick);
        printf("sps->time_scale=%u\n", s->time_scale);
        printf("sps->bitstream_restriction_flag=%d\n", s->bitstream_restriction_flag);
        printf("sps->num_reorder_frames=%d\n", s->num_reorder_frames);
        printf("sps->max_dec_frame_buffering=%u\n", s->max_dec_frame_buffering);
    }
}

void h264_pps_print(const h264_pps *p)
{
    if (!p) {
        printf("null PPS\n");
        return;
    }
    printf("pps->pps_id=%d\n", (int)p->pps_id);
    printf("pps->sps_id=%d\n", (int)p->sps_id);
    printf("pps->entropy_coding_mode_flag=%d\n", p->entropy_coding_mode_flag);
    printf("pps->pic_order_present_flag=%d\n", p->pic_order_present_flag);
    printf("pps->num_slice_groups_minus_1=%d\n", p->num_slice_groups_minus_1);
    printf("pps->num_ref_idx_l0_active_minus1=%d\n", p->num_ref_idx_l0_active_minus1);
    printf("pps->num_ref_idx_l1_active_minus=%d\n", p->num_ref_idx_l1_active_minus1);
    printf("pps->weighted_pred_flag=%d\n", p->weighted_pred_flag);
    printf("pps->weighted_bipred_idc=%d\n", p->weighted_bipred_idc);
    printf("pps->pic_init_qp_minus26=%d\n", p->pic_init_qp_minus26);
    printf("pps->pic_init_qs_minus26=%d\n", p->pic_init_qs_minus26);
    printf("pps->chroma_qp_index_offset=%d\n", p->chroma_qp_index_offset);
    printf("pps->deblocking_filter_control_present_flag=%d\n", p->deblocking_filter_control_present_flag);
    printf("pps->constrained_intra_pred_flag=%d\n", p->constrained_intra_pred_flag);
    printf("pps->transform_8x8_mode_flag=%d\n", p->transform_8x8_mode_flag);
    printf("pps->scaling_matrix_present_flag=%d\n", p->scaling_matrix_present_flag);
    printf("pps->second_chroma_qp_index_offset=%d\n", p->second_chroma_qp_index_offset);
}
