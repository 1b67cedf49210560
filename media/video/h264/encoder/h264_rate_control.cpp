/*
 * Turns a target bit rate into per-frame budgets and per-block QP choices, learning a
 * QP-independent cost for each picture block and frame type. The expected order is h264_rc_init,
 * h264_rc_set_target per input, then per frame h264_rc_frame_start, per slice h264_rc_slice_start
 * (with an optional slice budget) and repeated h264_rc_block_qp, and finally h264_rc_frame_end;
 * h264_rc_bits_sent drains the bit buffer as data leaves. The block table persists between frames
 * while the picture size stays the same, and the per-type sums written at frame end set the next
 * frame's block shares and starting QP. A nonzero fixed_qp bypasses the learning and frees the
 * table.
 */
#include "media/video/h264/encoder/h264_rate_control.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/video/h264/common/h264_block_allocator.h"

namespace {

// Frame-budget multipliers by layer count and frame type; an I-frame's is
// the table's 2.0 plus 3.0.
const float kMultipliers[3][4] = {
    {2.0f + 3.0f, 1.0f, 0.0f, 0.0f},
    {2.0f + 3.0f, 1.3f, 0.7f, 0.0f},
    {2.0f + 3.0f, 1.5f, 0.7f, 0.3f},
};

// Bounds are inclusive; NaN falls through and is returned unchanged.
float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Zeroing the stored size makes the next adaptive h264_rc_frame_start allocate a fresh table.
void free_blocks(h264_rate_control *rc)
{
    h264_block_free(rc->blocks);
    rc->blocks = nullptr;
    rc->num_blocks = 0;
    rc->table_width = rc->table_height = 0;
}

} // namespace

// Levels above 6 share the level-6 cap: level 9 gives 750000 bit/s.
int h264_throttle_level_bitrate(int level)
{
    static const int kCaps[7] = {0, 4000000, 2000000, 1500000, 1200000, 1000000, 750000};
    if (level <= 0)
        return 0;
    return kCaps[level > 6 ? 6 : level];
}

void h264_rc_init(h264_rate_control *rc)
{
    memset(rc, 0, sizeof(*rc));
    rc->avg_interval = 0.0333f;
    rc->frame_qp = 42.0f;
    rc->target_bitrate = 64000.0f;
    rc->target_tenth = 6400.0f;
    rc->effective_bitrate = rc->target_bitrate;
    rc->effective_tenth = rc->target_tenth;
    rc->num_layers = 1;
    rc->qp_min_seen = 55.0f;
    rc->last_avg_qp = 42.0f;
    float p = 1.0f;
    // pow112[q] is 1.12^q for QPs 0 to 55, turning bits spent at QP q into normalized cost.
    for (int i = 0; i < 56; i++) {
        rc->pow112[i] = p;
        p *= 1.12f;
    }
}

void h264_rc_set_target(h264_rate_control *rc, float interval_s, int throttle_level, int cap_valid, float cap_bps)
{
    // A long gap counts as at most five average intervals: after 0.0333 s frames, a 1 s pause
    // credits only 0.1665 s.
    float x = interval_s < 5.0f * rc->avg_interval ? interval_s : 5.0f * rc->avg_interval;
    rc->effective_bitrate = rc->target_bitrate;
    rc->effective_tenth = rc->target_tenth;
    // Each input moves the average interval a tenth of the way towards the clamped interval.
    rc->avg_interval = (float)(0.9 * (double)rc->avg_interval + 0.1 * (double)x);
    int cap = h264_throttle_level_bitrate(throttle_level);
    // Each cap only lowers the rate, so the smallest of target, throttle cap and external cap
    // wins.
    if (cap && rc->effective_bitrate > (float)cap) {
        rc->effective_bitrate = (float)cap;
        rc->effective_tenth = 0.1f * (float)cap;
    }
    if (cap_valid && rc->effective_bitrate > cap_bps) {
        rc->effective_bitrate = cap_bps;
        rc->effective_tenth = 0.1f * cap_bps;
    }
    rc->frame_target_bits = rc->effective_bitrate * rc->avg_interval;
    rc->bit_buffer += rc->effective_bitrate * x;
    // The buffer holds at most five frames' worth, with the interval floored at 0.033 s: 1 Mbit/s
    // at 0.0333 s caps it at 166500 bits.
    float ceiling = rc->effective_bitrate * 5.0f * (rc->avg_interval > 0.033f ? rc->avg_interval : 0.033f);
    if (rc->bit_buffer > ceiling)
        rc->bit_buffer = ceiling;
}

void h264_rc_bits_sent(h264_rate_control *rc, float bits)
{
    rc->bit_buffer -= bits;
    // Overspending is remembered only down to half a second of the target rate.
    float floor_bits = -0.5f * rc->target_bitrate;
    if (rc->bit_buffer < floor_bits)
        rc->bit_buffer = floor_bits;
}

void h264_rc_set_layers(h264_rate_control *rc, int count)
{
    rc->num_layers = count < 1 ? 1 : count > 3 ? 3 : count;
}

void h264_rc_frame_start(h264_rate_control *rc, int width, int height, int intra, int repair, int content,
                         int layer_index, int last_frame_discardable, int batch_length, int rtx_enabled)
{
    (void)repair;
    rc->mb_cols = (width + 15) / 16;
    rc->qp_sum = 0;
    rc->qp_count = 0;
    rc->emitted_bits = 0;
    rc->slice_budget_bits = 0;
    rc->rtx_enabled = rtx_enabled;
    rc->frame_type = intra ? 0 : layer_index + 1;
    if (rc->frame_type >= H264_RC_FRAME_TYPES)
        rc->frame_type = H264_RC_FRAME_TYPES - 1;

    // Fixed QP: intra frames get 2 less, enhancement layers 4 more, and a base-layer frame after a
    // discardable one gets 1 more, clamped to 2..50.
    if (rc->fixed_qp != 0.0f) {
        free_blocks(rc);
        float qp = rc->fixed_qp;
        if (intra)
            qp -= 2.0f;
        if (last_frame_discardable && layer_index == 0)
            qp += 1.0f;
        else if (layer_index > 0)
            qp += 4.0f;
        rc->frame_qp = clampf(qp, 2.0f, 50.0f);
        rc->current_qp = rc->frame_qp;
        return;
    }

    if (rc->bit_buffer > rc->effective_bitrate / 6.0f)
        rc->bit_buffer = rc->effective_bitrate / 6.0f;
    // The frame gets its share plus a quarter of the buffer above a tenth of a second, floored at
    // a quarter share. At 1 Mbit/s and 0.0333 s: 33300 + 0.25 x (166667 - 100000) gives about
    // 49967 bits.
    float budget = rc->frame_target_bits + 0.25f * (rc->bit_buffer - rc->effective_tenth);
    if (budget < 0.25f * rc->frame_target_bits)
        budget = 0.25f * rc->frame_target_bits;
    int layers = rc->num_layers < 1 ? 1 : rc->num_layers > 3 ? 3 : rc->num_layers;
    int column = rc->frame_type > 3 ? 3 : rc->frame_type;
    // The row is the layer count and the column the frame type capped at 3: with two layers, an
    // I-frame gets 5.0 times and layer index 1 gets 0.7 times.
    budget *= kMultipliers[layers - 1][column];
    // A frame may never exceed one second of rate, or half a second when content is 0.
    float cap = content ? rc->effective_bitrate : 0.5f * rc->effective_bitrate;
    rc->frame_budget = budget < cap ? budget : cap;

    int seen = rc->type_count[rc->frame_type];
    // Early frames of a type move the learned costs strongly; from the sixth on, each moves them
    // by a tenth.
    rc->learn_weight = seen == 0 ? 1.0f : seen == 1 ? 0.5f : seen <= 4 ? 0.25f : 0.1f;

    int mb_rows = (height + 15) / 16;
    int block_width = batch_length < 8 ? 8 : batch_length;
    if (rc->blocks && (rc->table_width != width || rc->table_height != height))
        free_blocks(rc);
    if (!rc->blocks) {
        if (!(width >= 16 && height >= 16)) {
            fprintf(stderr, "assertion failed: (w>=16)&&(h>=16)\n");
            abort();
        }
        // Blocks are block_width macroblocks wide and one row high: 1280x720 with a batch of 8
        // gives 10 x 45 = 450 blocks.
        int num = ((rc->mb_cols + block_width - 1) / block_width) * mb_rows;
        rc->blocks = (float(*)[6])h264_block_alloc(sizeof(float) * 6 * (size_t)num);
        if (!rc->blocks) {
            fprintf(stderr, "assertion failed: rate-control block table\n");
            abort();
        }
        rc->num_blocks = num;
        rc->table_width = width;
        rc->table_height = height;
        for (int i = 0; i < num; i++) {
            rc->blocks[i][0] = 1.0f / (float)num;
            for (int t = 1; t < 6; t++)
                rc->blocks[i][t] = 1.0f;
        }
    }
    int type = rc->frame_type;
    // Each block's share of the budget is its learned cost over the cost sum of that type, so the
    // shares add up to 1; a type not seen yet shares equally.
    if (seen > 0 && rc->type_bits[type] >= 1.0f) {
        for (int i = 0; i < rc->num_blocks; i++)
            rc->blocks[i][0] = rc->blocks[i][1 + type] / rc->type_bits[type];
    } else {
        for (int i = 0; i < rc->num_blocks; i++)
            rc->blocks[i][0] = 1.0f / (float)rc->num_blocks;
    }
    rc->qp_min_seen = 55.0f;
    rc->qp_max_seen = 0.0f;
    rc->block_count = 0;
    rc->mbs_since_update = 0;
    rc->bits_since_update = 0;
    rc->frame_bits = 0;
    rc->overrun_sum = rc->expected_sum = rc->spent_sum = 0;
    if (seen > 0)
        rc->frame_qp = logf(rc->type_bits[type] / rc->frame_budget) / logf(1.12f);
    rc->frame_qp = clampf(rc->frame_qp, 15.0f, 50.0f);
    rc->current_qp = rc->frame_qp;
}

void h264_rc_set_slice_budget(h264_rate_control *rc, float bits)
{
    rc->slice_budget_bits = bits;
}

void h264_rc_slice_start(h264_rate_control *rc, float min_qp, float max_qp)
{
    rc->slice_mbs = 0;
    rc->slice_bits = 0;
    rc->min_qp = min_qp;
    rc->max_qp = max_qp;
}

bool h264_rc_block_qp(h264_rate_control *rc, int n, float b, int current_qp, float *out_qp)
{
    rc->slice_mbs += n;
    rc->slice_bits += b;
    float f = 0.0f;
    if (rc->slice_budget_bits != 0.0f && rc->slice_mbs > 0 && rc->mb_cols > 0) {
        // 50 times the share of the slice budget spent, divided by the macroblock rows covered:
        // 6000 of 24000 bits over one 80-macroblock row gives 12.5. It only ever raises the QP.
        f = 50.0f * (rc->slice_bits / rc->slice_budget_bits) / ((float)rc->slice_mbs / (float)rc->mb_cols);
        if (f > 50.0f)
            f = 50.0f;
    }
    if (rc->fixed_qp != 0.0f) {
        if (f != 0.0f) {
            *out_qp = rc->fixed_qp > f ? rc->fixed_qp : f;
            return true;
        }
        return false;
    }
    rc->bits_since_update += b;
    rc->mbs_since_update += n;
    rc->frame_bits += b;
    // The model updates after at least 8 macroblocks; smaller steps only accumulate.
    if (rc->mbs_since_update < 8)
        return false;
    int q = current_qp < 0 ? 0 : current_qp > 55 ? 55 : current_qp;
    float norm = rc->bits_since_update * rc->pow112[q];
    // Normalized cost is floored at half a bit per macroblock, so blocks that cost almost nothing
    // keep a nonzero cost.
    if (norm < 0.5f * (float)rc->mbs_since_update)
        norm = 0.5f * (float)rc->mbs_since_update;
    // Updates past the table's end reuse its last block for the expected share.
    int index = rc->block_count < rc->num_blocks ? rc->block_count : rc->num_blocks - 1;
    int type = rc->frame_type;
    float expected = rc->blocks ? rc->blocks[index][0] * rc->frame_budget : 0.0f;
    float over = rc->bits_since_update - expected;
    rc->overrun_avg[type] += 0.3f * (over - rc->overrun_avg[type]);
    rc->expected_avg[type] += 0.3f * (expected - rc->expected_avg[type]);
    rc->overrun_sum += over;
    rc->spent_sum += rc->bits_since_update;
    rc->expected_sum += expected;
    if (rc->blocks)
        rc->blocks[index][1 + type] += rc->learn_weight * (norm - rc->blocks[index][1 + type]);
    // Corrects by the frame's cumulative overrun against 1.2 budgets: overspending 0.6 budgets
    // gives a ratio of 1.5 and about 3.6 QP steps more.
    float r1 = (1.2f * rc->frame_budget + rc->overrun_sum) / (1.2f * rc->frame_budget);
    r1 = clampf(r1, 0.5f, 7.0f);
    float d1 = logf(r1) / logf(1.12f);
    float d2 = 0.0f;
    // The second correction, from the smoothed overrun of this frame type, applies only when
    // rtx_enabled is 0.
    if (!rc->rtx_enabled) {
        float r2 = rc->overrun_avg[type] / (rc->expected_avg[type] + 1.0f) + 1.0f;
        if ((double)r2 < 0.7)
            r2 = 0.7f;
        if (r2 > 7.0f)
            r2 = 7.0f;
        d2 = logf(r2) / logf(1.12f);
    }
    float qp = rc->frame_qp + d1 + d2;
    if (qp < rc->min_qp)
        qp = rc->min_qp;
    if (qp > rc->max_qp)
        qp = rc->max_qp;
    if (f != 0.0f && f > qp)
        qp = f;
    if (qp < rc->qp_min_seen)
        rc->qp_min_seen = qp;
    if (qp > rc->qp_max_seen)
        rc->qp_max_seen = qp;
    rc->qp_sum += qp;
    rc->qp_count++;
    rc->current_qp = qp;
    rc->block_count++;
    // Each update uses one block slot; more updates than blocks in a frame stop the process.
    if (rc->block_count > rc->num_blocks) {
        fprintf(stderr, "assertion failed: (int)rc->block_count<=(int)rc->num_blocks\n");
        abort();
    }
    rc->bits_since_update = 0;
    rc->mbs_since_update = 0;
    *out_qp = qp;
    return true;
}

float h264_rc_current_qp(const h264_rate_control *rc)
{
    // Under fixed QP the frame's fixed value is reported, not the per-block one.
    return rc->fixed_qp != 0.0f ? rc->frame_qp : rc->current_qp;
}

void h264_rc_frame_end(h264_rate_control *rc)
{
    if (rc->fixed_qp != 0.0f)
        return;
    int type = rc->frame_type;
    float sum = 0;
    for (int i = 0; i < rc->num_blocks; i++)
        sum += rc->blocks[i][1 + type];
    // The summed cost becomes this type's total, which sets the next frame's shares and starting
    // QP.
    rc->type_bits[type] = sum;
    float avg = rc->qp_count ? rc->qp_sum / (float)rc->qp_count : 42.0f;
    rc->type_count[type]++;
    // Logged when a frame used more than half a second of the effective rate.
    if ((int)rc->frame_bits > (int)rc->effective_bitrate / 2) {
        printf("%s rc: large frame %f ms (targ %f tot %f l %d nf %d bl %d) aqp %f %f->%f init %f r %f->%f\n",
               rc->name, 1000.0 * rc->frame_bits / rc->target_bitrate, rc->frame_budget, rc->frame_bits,
               rc->frame_type, rc->type_count[type], rc->num_blocks, avg, rc->qp_min_seen, rc->qp_max_seen,
               rc->frame_qp, rc->min_qp, rc->max_qp);
    }
    rc->last_frame_bits = rc->frame_bits;
    rc->last_avg_qp = avg;
    // The average QP stays the next starting QP only until a frame of a type already seen
    // recomputes it from the learned cost.
    rc->frame_qp = avg;
}

void h264_rc_free(h264_rate_control *rc)
{
    free_blocks(rc);
}
