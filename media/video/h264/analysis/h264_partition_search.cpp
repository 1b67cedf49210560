#include "media/video/h264/analysis/h264_mode_decision.h"

#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/macroblock/h264_mv_prediction.h"

// Partition search: 16x8, 8x16 and 8x8 estimates from the SADs the motion
// search already measured (each history entry holds its four 8x8 SADs),
// then per partition the history vector with the best SAD plus vector cost.

namespace {

// The SAD of an entry over a partition (the 8x8 quarters it covers).
int partition_sad(const h264_search_entry &e, const h264_partition &p)
{
    int s = 0;
    for (int q = 0; q < 4; q++)
        if (p.quarters[q])
            s += e.sads[q];
    return s;
}

} // namespace

void h264_encoder_partition_search(h264_encoder_slice *s, h264_mb_decision *d)
{
    int entries = s->history_count < H264_HISTORY_SIZE ? s->history_count : H264_HISTORY_SIZE;
    if (entries == 0 || d->history_index < 0)
        return;
    // 1. the best half and quarter SADs over the whole history
    int upper = 1 << 30, lower = 1 << 30, left = 1 << 30, right = 1 << 30;
    int quarters[4] = {1 << 30, 1 << 30, 1 << 30, 1 << 30};
    for (int i = 0; i < entries; i++) {
        const uint16_t *q = s->history[i].sads;  // lower-left, lower-right, upper-left, upper-right
        upper = q[2] + q[3] < upper ? q[2] + q[3] : upper;
        lower = q[0] + q[1] < lower ? q[0] + q[1] : lower;
        left = q[0] + q[2] < left ? q[0] + q[2] : left;
        right = q[1] + q[3] < right ? q[1] + q[3] : right;
        for (int k = 0; k < 4; k++)
            quarters[k] = q[k] < quarters[k] ? q[k] : quarters[k];
    }
    // 2.-3. estimates; 16x16 stays unless one is strictly cheaper
    int half_bias = (s->lambda * s->tune.p16x8_bias) >> 8;
    int estimates[5] = {0, d->best_inter_cost, upper + lower + half_bias, left + right + half_bias,
                        quarters[0] + quarters[1] + quarters[2] + quarters[3] +
                            ((s->lambda * s->tune.p8x8_bias) >> 8)};
    int type = H264_MB_P16X16;
    for (int t = H264_MB_P16X8; t <= H264_MB_P8X8; t++)
        if (estimates[t] < estimates[type])
            type = t;
    if (type == H264_MB_P16X16)
        return;
    // 4. a vector per partition from the history
    const h264_partition_geometry &g = h264_partition_geometries[type];
    const h264_search_entry &best16 = s->history[d->history_index];
    int total = 0;
    int chosen[4] = {0, 0, 0, 0};
    for (int p = 0; p < g.count; p++) {
        const h264_partition &pp = g.parts[p];
        uint32_t prediction = h264_mv_predict(s, d->mb_x, d->flags, type, p);
        int limit = partition_sad(best16, pp) + (s->lambda >> 7);
        int best_cost = 1 << 30, best = d->history_index;
        for (int i = 0; i < entries; i++) {
            int sad = partition_sad(s->history[i], pp);
            if (sad >= limit && i != d->history_index)
                continue;
            int cost = sad + h264_encoder_mv_cost(s, s->history[i].mv, prediction);
            if (cost < best_cost) {
                best_cost = cost;
                best = i;
            }
        }
        chosen[p] = best;
        d->partition_mvs[p] = s->history[best].mv;
        d->partition_predictions[p] = prediction;
        h264_mv_store(s, d->mb_x, type, p, s->history[best].mv);
        total += best_cost;
    }
    // 5. keep 16x16 unless the partitions with their extra bits are cheaper
    int bias = type == H264_MB_P8X8 ? s->tune.p8x8_mv_bias : s->tune.p16x8_mv_bias;
    total += (s->lambda * bias) >> 8;
    if (d->best_inter_cost < total) {
        h264_mv_store_all(s, d->mb_x, d->best_mv);
        return;
    }
    int largest = 0;
    for (int p = 0; p < g.count; p++)
        for (int q = 0; q < 4; q++)
            if (g.parts[p].quarters[q] && s->history[chosen[p]].sads[q] > largest)
                largest = s->history[chosen[p]].sads[q];
    d->type = (uint8_t)type;
    d->chosen_cost = total;
    d->chosen_sad = largest;
}
