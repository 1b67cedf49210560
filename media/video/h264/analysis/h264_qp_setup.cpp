/*
 * Sets a slice's quantiser-dependent state from a fractional qp. The qp is rounded, clamped and
 * split into div/mod-6 parts for luma and for chroma. A base value taken from the table at that qp
 * is then scaled by the tuning factors into the no-residual, chroma, search, early-skip and intra
 * thresholds, a lambda, and a 256-entry motion-vector-difference cost table built from that
 * lambda. The work is skipped when the qp is unchanged and lambda is already non-zero.
 */
#include "media/video/h264/analysis/h264_mode_decision.h"

#include "media/video/h264/common/h264_tables.h"

const uint16_t h264_qp_threshold_base[52] = {
    42,   47,   53,   59,   67,   75,   85,   95,   106,  119,  135,  151,  170,  190,  214,  240,  270, 303,
    340,  382,  429,  481,  541,  606,  681,  765,  858,  964,  1082, 1214, 1364, 1531, 1718, 1929, 2165,
    2430, 2728, 3062, 3437, 3859, 4331, 4861, 5457, 6125, 6875, 7718, 8663, 9724, 10915, 12251, 13752, 15436,
};

namespace {

int clz32(uint32_t v)
{
    // __builtin_clz(0) is undefined, so zero maps to 32; the cost loop then gives magnitude 0 a
    // length of 65 - 64 = 1 bit, and magnitude 1 gives 65 - 62 = 3.
    return v ? __builtin_clz(v) : 32;
}

inline int16_t at_least_80(int v)
{
    return (int16_t)(v < 80 ? 80 : v);
}

} // namespace

void h264_encoder_set_qp(h264_encoder_slice *s, float qp_in, int discardable, int mb_rate_limited)
{
    // Rounds half up for non-negative input, e.g. 26.5 becomes 27; negative input ends at 4 after
    // the clamp.
    int qp = (int)(qp_in + 0.5f);
    // The range 4..50 keeps qp a valid index into the 52-entry threshold table and the chroma
    // table.
    qp = qp < 4 ? 4 : qp > 50 ? 50 : qp;
    // A zero lambda forces a full setup even for a matching qp. A change in discardable or
    // mb_rate_limited alone does not refresh the thresholds while qp stays the same.
    if (qp == s->qp && s->lambda != 0)
        return;
    s->qp = (uint8_t)qp;
    s->qp_div6 = (uint8_t)(qp / 6);
    s->qp_mod6 = (uint8_t)(qp % 6);
    int qpc = h264_chroma_qp[qp];
    s->qpc = (uint8_t)qpc;
    s->qpc_div6 = (uint8_t)(qpc / 6);
    s->qpc_mod6 = (uint8_t)(qpc % 6);
    const h264_encoder_tuning &t = s->tune;
    int scale = discardable ? t.threshold_scale_discardable : t.threshold_scale;
    int lambda_scale = discardable ? t.lambda_scale_discardable : t.lambda_scale;
    int base = h264_qp_threshold_base[qp];
    // The scales act as 16.16 fixed-point factors: with base 240 and scale 65536 this gives 240 *
    // 12 = 2880.
    s->no_residual_threshold = (int16_t)((base * scale * 12) >> 16);
    s->chroma_threshold = (int16_t)((h264_qp_threshold_base[qpc] * scale * 14) >> 16);
    // The floor of 80 is applied before the rate-limited boost, so the smallest boosted value is
    // 120.
    int search = at_least_80((base * scale * 40) >> 16);
    if (mb_rate_limited)
        search = (search * 3) >> 1;
    s->search_threshold = (int16_t)search;
    s->early_skip_threshold = at_least_80((base * scale * 36) >> 16);
    // Unlike the other thresholds, this one ignores the tuning scale and is 3/25 of the base.
    s->intra_threshold = at_least_80((3 * base) / 25);
    // lambda is base * lambda_scale / 128; every entry of lambda8 gets the same value.
    s->lambda = (int16_t)((base * lambda_scale) >> 7);
    for (int i = 0; i < 8; i++)
        s->lambda8[i] = s->lambda;
    // cost of a vector-difference component of magnitude i: the length of
    // its Exp-Golomb code, weighted, plus a slope against long vectors
    for (int i = 0; i < 256; i++)
        s->mv_cost[i] =
            (uint16_t)((((65 - 2 * clz32((uint32_t)i)) * s->lambda + 128) >> 8) + ((i * t.mv_cost_slope) >> 4));
}
