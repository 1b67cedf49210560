/*
 * Decides each macroblock's mode in a fixed order. The decision is reset first. In P slices it
 * then runs the motion search, or measures only the zero vector outside the region of interest,
 * and may follow with the partition search. Intra 16x16 is tried last, when the chosen SAD is
 * still at or above intra_threshold. Each Intra 16x16 candidate goes through consider, which
 * replaces the decision only on a strictly lower cost, so earlier candidates win ties.
 */
#include "media/video/h264/analysis/h264_mode_decision.h"

#include <cstdlib>

#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_kernels.h"

namespace {

int sad16x16_flat(const uint8_t *src, int stride, int value)
{
    int s = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            s += abs(src[y * stride + x] - value);
    return s;
}

void consider(h264_mb_decision *d, int cost, int mode, int chroma_mode)
{
    if (cost < d->chosen_cost) {
        d->type = H264_MB_I16X16;
        d->i16_mode = (uint8_t)mode;
        d->chroma_mode = (uint8_t)chroma_mode;
        d->chosen_sad = cost;
        d->chosen_cost = cost;
    }
}

// Needs the tuning switch; under CABAC the 0x800 bit must also be set in both the local and the
// remote feature words.
bool partition_search_allowed(const h264_encoder_slice *s)
{
    if (!s->tune.partition_search)
        return false;
    const h264_encoder *enc = s->encoder;
    if (enc && enc->cabac)
        return (enc->local_features & 0x800u) && (enc->remote_features & 0x800u);
    return true;
}

} // namespace

void h264_encoder_try_i16(h264_encoder_slice *s, h264_mb_decision *d)
{
    // Added to every Intra 16x16 cost, growing with lambda and never negative; i16_bias 100, slope
    // 512 and lambda 4096 give 612.
    int bias = s->tune.i16_bias + (s->lambda * s->tune.i16_bias_slope) / 4096;
    bias = bias < 0 ? 0 : bias;
    const uint8_t *src = s->src_luma;
    const int ss = s->src_luma_stride;
    uint8_t *rec = s->recon_luma;
    const int rs = s->recon->strides[0];
    bool left = d->flags & H264_MBF_LEFT, up = d->flags & H264_MBF_UP, corner = d->flags & H264_MBF_UP_LEFT;
    int sum_top = 0, sum_left = 0;
    for (int i = 0; i < 16; i++) {
        sum_top += up ? rec[-rs + i] : 0;
        sum_left += left ? rec[i * rs - 1] : 0;
    }
    // DC from whichever edges exist: both edges' 32 samples use +16 and >>5, one edge's 16 use +8
    // and >>4, and none gives 128.
    int dc = up && left ? (sum_top + sum_left + 16) >> 5 : left ? (sum_left + 8) >> 4 : up ? (sum_top + 8) >> 4 : 128;
    consider(d, sad16x16_flat(src, ss, dc) + bias, H264_I16_DC, H264_CHROMA_DC);
    if (left) {
        int sad = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                sad += abs(src[y * ss + x] - rec[y * rs - 1]);
        consider(d, sad + bias, H264_I16_HORIZONTAL, H264_CHROMA_HORIZONTAL);
    }
    if (up) {
        int sad = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                sad += abs(src[y * ss + x] - rec[-rs + x]);
        consider(d, sad + bias, H264_I16_VERTICAL, H264_CHROMA_VERTICAL);
    }
    // Plane is tried only with all three neighbours and only while Intra 16x16 already leads. The
    // kernel writes its prediction into the reconstruction area, which is then measured in place.
    if (left && up && corner && d->type == H264_MB_I16X16) {
        h264_kernels_get()->intra16x16_predict(rec, rs, H264_I16_PLANE, 1, 1, 1);
        int sad = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                sad += abs(src[y * ss + x] - rec[y * rs + x]);
        consider(d, sad + bias, H264_I16_PLANE, H264_CHROMA_PLANE);
    }
}

void h264_encoder_decide_mb(h264_encoder_slice *s, h264_mb_decision *d, int intra_slice, int *try_i4)
{
    (void)try_i4;
    d->type = H264_MB_I16X16;
    d->i16_mode = H264_I16_DC;
    d->chroma_mode = H264_CHROMA_DC;
    d->chosen_sad = d->chosen_cost = H264_COST_NONE;
    d->best_inter_sad = d->best_inter_cost = H264_COST_NONE;
    d->history_index = -1;
    d->best_mv = 0;
    // Clearing the history means the partition search sees only this macroblock's measurements.
    s->history_count = 0;
    if (!intra_slice) {
        // Refresh columns skip the motion search, and their cost is then set to H264_COST_NONE, so
        // any cheaper intra choice takes over.
        bool refresh = !s->discardable && d->mb_x >= s->refresh_first_column &&
                       d->mb_x < s->refresh_first_column + s->refresh_columns;
        if (!refresh) {
            if (!d->inside_region)
                h264_encoder_eval_candidate(s, d, 0);
            else
                h264_encoder_motion_search(s, d);
        }
        if (s->frame && s->frame->mv_field)
            s->frame->mv_field[d->mb_y * s->mb_width + d->mb_x] = d->best_mv;
        d->type = H264_MB_P16X16;
        d->chosen_sad = d->best_inter_sad;
        d->chosen_cost = d->best_inter_cost;
        if (refresh) {
            d->chosen_sad = d->chosen_cost = H264_COST_NONE;
        } else if (partition_search_allowed(s) && s->history_count > 5 && d->inside_region) {
            // Needs more than five measured vectors and a macroblock inside the region.
            h264_encoder_partition_search(s, d);
        }
    }
    if ((d->inside_region || intra_slice) && d->chosen_sad >= s->intra_threshold)
        h264_encoder_try_i16(s, d);
}

int h264_encoder_should_try_i4(const h264_encoder_slice *s, const h264_mb_decision *d)
{
    if (!s->allow_i4 || !d->inside_region)
        return 0;
    // Thresholds are lambda times a tuning factor over 64; lambda 128 and factor 32 give 64.
    if (d->type == H264_MB_I16X16)
        return d->chosen_cost > ((s->lambda * s->tune.i4_try_i16) >> 6);
    return d->chosen_cost > ((s->lambda * s->tune.i4_try_inter) >> 6);
}
