/*
 * Finds the 16x16 P vector of the current macroblock and keeps the running best in the decision
 * through take. Each measurement yields four 8x8 SADs, which append stores with the vector in the
 * slice's history ring. A cost is the SAD sum plus a table cost of the difference from
 * mv_prediction. The search measures P_Skip first, then deduplicated whole-sample candidates four
 * at a time, then a pattern search with shrinking steps, and for poor blocks a quarter-sample
 * refinement. set_mv_window must run for the macroblock first, because addresses use cur_mb_x and
 * cur_mb_y and vectors are clamped to its window.
 */
#include "media/video/h264/analysis/h264_motion_search.h"

#include <cstdlib>

#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_tables.h"

namespace {

// Starting best cost and SAD in motion_search, so any measured sum below it is taken.
const int kNoCost = 268435455;

inline int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline uint32_t pack(int x, int y)
{
    return h264_mv_pack(x, y, 0);
}

// The vector without its reference index.
inline uint32_t strip_ref(uint32_t v)
{
    return pack(h264_mv_x(v), h264_mv_y(v));
}

inline int sad_max(const uint32_t s[4])
{
    uint32_t m = s[0];
    for (int i = 1; i < 4; i++)
        m = s[i] > m ? s[i] : m;
    return (int)m;
}

inline int sad_sum(const uint32_t s[4])
{
    return (int)(s[0] + s[1] + s[2] + s[3]);
}

// The whole-sample part comes from an arithmetic shift that floors, so -5 quarters give -2
// samples. The fraction is left to the kernel that measure selects.
const uint8_t *reference_at(const h264_encoder_slice *s, uint32_t v)
{
    const h264_picture *r = s->reference;
    int x = 16 * s->cur_mb_x + (h264_mv_x(v) >> 2), y = 16 * s->cur_mb_y + (h264_mv_y(v) >> 2);
    return r->planes[0] + y * r->strides[0] + x;
}

// Index wraps at H264_HISTORY_SIZE, so new entries overwrite the oldest. SADs are capped at 32767
// to fit the 16-bit fields.
int append(h264_encoder_slice *s, uint32_t v, const uint32_t sads[4])
{
    int index = s->history_count % H264_HISTORY_SIZE;
    h264_search_entry &e = s->history[index];
    for (int i = 0; i < 4; i++)
        e.sads[i] = (uint16_t)(sads[i] > 32767 ? 32767 : sads[i]);
    e.mv = v;
    e.reserved = e.reserved2 = 0;
    s->history_count++;
    return index;
}

// The kernel is picked from both components, so this one call serves whole and fractional vectors.
void measure(const h264_encoder_slice *s, uint32_t v, uint32_t sads[4])
{
    const h264_search_kernels *k = h264_search_kernels_get();
    h264_sad16x16_select(k, h264_mv_x(v), h264_mv_y(v))(reference_at(s, v), s->reference->strides[0], s->src_luma,
                                                        s->src_luma_stride, sads);
}

void take(h264_mb_decision *d, uint32_t v, int sad, int cost, int index)
{
    d->best_mv = v;
    d->best_inter_sad = sad;
    d->best_inter_cost = cost;
    d->history_index = (int16_t)index;
}

} // namespace

// Window in quarter samples from the macroblock position; mb_x 0 in a 100-wide picture (w16 112)
// gives -76 to 456. Vertical bounds are further clamped to -2048..2047.
void h264_encoder_set_mv_window(h264_encoder_slice *s, int mb_x, int mb_y)
{
    // Picture size rounded up to whole macroblocks, e.g. 100 becomes 112.
    int w16 = (s->width + 15) & ~15, h16 = (s->height + 15) & ~15;
    s->cur_mb_x = (int16_t)mb_x;
    s->cur_mb_y = (int16_t)mb_y;
    s->mv_window[0] = (int16_t)clamp(-(64 * mb_x + 76), -32768, 32767);
    s->mv_window[1] = (int16_t)clamp(4 * w16 - 64 * mb_x + 8, -32768, 32767);
    s->mv_window[2] = (int16_t)clamp(-(64 * mb_y + 76), -2048, 2047);
    s->mv_window[3] = (int16_t)clamp(4 * h16 - 64 * mb_y + 8, -2048, 2047);
}

void h264_encoder_set_search_range(h264_encoder_slice *s)
{
    bool wide = s->frame && s->frame->pan_valid && s->frame->remote_hello;
    s->mv_range[0] = (int16_t)(wide ? -1024 : -256);
    s->mv_range[1] = (int16_t)(wide ? 1024 : 256);
    s->mv_range[2] = (int16_t)(wide ? -1024 : -128);
    s->mv_range[3] = (int16_t)(wide ? 1024 : 128);
}

// Each difference is wrapped to 16 bits, made absolute and capped at 255 before the lookup, so a
// difference of 300 costs the same as 255.
int h264_encoder_mv_cost(const h264_encoder_slice *s, uint32_t v, uint32_t p)
{
    int dx = abs((int16_t)(h264_mv_x(v) - h264_mv_x(p)));
    int dy = abs((int16_t)(h264_mv_y(v) - h264_mv_y(p)));
    return s->mv_cost[dx > 255 ? 255 : dx] + s->mv_cost[dy > 255 ? 255 : dy];
}

uint32_t h264_encoder_clamp_to_window(const h264_encoder_slice *s, uint32_t v)
{
    return pack(clamp(h264_mv_x(v), s->mv_window[0], s->mv_window[1]),
                clamp(h264_mv_y(v), s->mv_window[2], s->mv_window[3]));
}

// One bit per vector, picked by a 6-bit hash. Different vectors can share a bit, and then the
// later one is reported as already seen.
int h264_candidate_set_insert(uint64_t *set, uint32_t v)
{
    uint64_t bit = 1ull << (((v >> 2) ^ (v >> 16)) & 63);
    int fresh = (*set & bit) == 0;
    *set |= bit;
    return fresh;
}

// Bit from the low four bits of x and low three bits of y; x 5 and y 2 give bit 5 ^ 16 = 21.
int h264_refinement_set_insert(uint64_t *set, uint32_t v)
{
    int x = h264_mv_x(v), y = h264_mv_y(v);
    uint64_t bit = 1ull << ((x & 15) ^ ((y & 7) << 3));
    int fresh = (*set & bit) == 0;
    *set |= bit;
    return fresh;
}

// Clamped to the window only, unlike eval_candidates_x4, which applies the range first. A win
// stores the largest 8x8 SAD as best_inter_sad and the sum plus vector cost as best_inter_cost.
int h264_encoder_eval_candidate(h264_encoder_slice *s, h264_mb_decision *d, uint32_t v)
{
    v = h264_encoder_clamp_to_window(s, v);
    uint32_t sads[4];
    measure(s, v, sads);
    int index = append(s, v, sads);
    int cost = sad_sum(sads) + h264_encoder_mv_cost(s, v, d->mv_prediction);
    if (cost < d->best_inter_cost) {
        take(d, v, sad_max(sads), cost, index);
        return 1;
    }
    return 0;
}

// The clamped vectors are written back into v, so the caller's centre and later offsets use what
// was actually measured.
int h264_encoder_eval_candidates_x4(h264_encoder_slice *s, h264_mb_decision *d, uint32_t v[4])
{
    const uint8_t *refs[4];
    for (int i = 0; i < 4; i++) {
        int x = clamp(clamp(h264_mv_x(v[i]), s->mv_range[0], s->mv_range[1]), s->mv_window[0], s->mv_window[1]);
        int y = clamp(clamp(h264_mv_y(v[i]), s->mv_range[2], s->mv_range[3]), s->mv_window[2], s->mv_window[3]);
        v[i] = pack(x, y);
        refs[i] = reference_at(s, v[i]);
    }
    uint32_t sads[4][4];
    h264_search_kernels_get()->sad16x16_quarters_x4(refs, s->reference->strides[0], s->src_luma, s->src_luma_stride, sads);
    int taken = -1;
    for (int i = 0; i < 4; i++) {
        int index = append(s, v[i], sads[i]);
        int total = sad_sum(sads[i]);
        // When the SAD sum alone is not below the best, no vector cost is looked up, though the
        // entry stays in the history.
        if (total >= d->best_inter_cost)
            continue;
        int cost = total + h264_encoder_mv_cost(s, v[i], d->mv_prediction);
        if (cost < d->best_inter_cost) {
            take(d, v[i], sad_max(sads[i]), cost, index);
            taken = i;
        }
    }
    // With several wins in one batch the last index is returned, and that one is also what d
    // holds.
    return taken;
}

// P_Skip is measured and recorded but not compared with the best; the caller prices it.
int h264_encoder_eval_skip(h264_encoder_slice *s, h264_mb_decision *d, int *max_out, int *sum_out)
{
    uint32_t v = h264_encoder_clamp_to_window(s, d->pskip_mv);
    uint32_t sads[4];
    measure(s, v, sads);
    *max_out = sad_max(sads);
    *sum_out = sad_sum(sads);
    return append(s, v, sads);
}

namespace {

// The global motion candidate, or false.
bool global_vector(const h264_encoder_slice *s, uint32_t *out)
{
    const h264_encoder_frame *f = s->frame;
    if (!f)
        return false;
    // Maps the macroblock centre into the reference in whole samples and multiplies by 4 to get
    // quarter samples. Offsets beyond 255 samples either way drop the candidate.
    if (f->scale_valid) {
        float cx = 16.0f * s->cur_mb_x + 8, cy = 16.0f * s->cur_mb_y + 8;
        int dx = (int)(((cx - f->in_offset_x) * f->scale_x + f->ref_offset_x) - cx);
        int dy = (int)(((cy - f->in_offset_y) * f->scale_y + f->ref_offset_y) - cy);
        if (dx < -255 || dx > 255 || dy < -255 || dy > 255)
            return false;
        *out = pack(4 * dx, 4 * dy);
        return true;
    }
    if (f->pan_valid) {
        *out = pack(4 * f->pan_dx, 4 * f->pan_dy);
        return true;
    }
    return false;
}

// m is a factor over 256, so c 40 with m 128 gives (5120+128)>>8 = 20.
inline int scale_component(int c, int m)
{
    int v = (c * m + 128) >> 8;
    return clamp(v, -32768, 32767);
}

uint32_t scaled(uint32_t v, int m)
{
    return pack(scale_component(h264_mv_x(v), m), scale_component(h264_mv_y(v), m));
}

// Candidates of step 3, in order.
int candidate_list(const h264_encoder_slice *s, const h264_mb_decision *d, uint32_t list[16])
{
    // At most 11 candidates: zero, global, P_Skip, prediction, two spatial and five temporal.
    int n = 0;
    int x = s->cur_mb_x, y = s->cur_mb_y;
    list[n++] = 0;
    uint32_t g;
    if (global_vector(s, &g))
        list[n++] = g;
    list[n++] = d->pskip_mv;
    list[n++] = d->mv_prediction;
    // mv_rows[1] at 4*x-4 gives the left macroblock's vector and mv_rows[0] at 4*x the upper
    // one's, each without its reference index.
    if (x > 0)
        list[n++] = strip_ref(s->mv_rows[1][4 * x - 4]);
    if (y > 0)
        list[n++] = strip_ref(s->mv_rows[0][4 * x]);
    const h264_encoder_frame *f = s->frame;
    if (f && f->prev_mv_field) {
        int w = s->mb_width, h = s->mb_height;
        int m = f->mv_scale ? f->mv_scale : 256;
        int t = s->tune.temporal_mv_threshold;
        const uint32_t *field = f->prev_mv_field;
        list[n++] = scaled(field[y * w + x], m);
        // A temporal neighbour joins only when its component passes the tuning threshold t with
        // the sign tested.
        if (x + 1 < w && h264_mv_x(field[y * w + x + 1]) > t)
            list[n++] = scaled(field[y * w + x + 1], m);
        if (x > 0 && h264_mv_x(field[y * w + x - 1]) < -t)
            list[n++] = scaled(field[y * w + x - 1], m);
        if (y + 1 < h && h264_mv_y(field[(y + 1) * w + x]) > t)
            list[n++] = scaled(field[(y + 1) * w + x], m);
        if (y > 0 && h264_mv_y(field[(y - 1) * w + x]) < -t)
            list[n++] = scaled(field[(y - 1) * w + x], m);
    }
    return n;
}

inline uint32_t round_to_whole(uint32_t v)
{
    // Nearest whole sample with halves rounded up: 5 gives 4, 6 gives 8 and -2 gives 0.
    return pack((h264_mv_x(v) + 2) & ~3, (h264_mv_y(v) + 2) & ~3);
}

inline uint32_t offset(uint32_t v, int dx, int dy)
{
    return pack(h264_mv_x(v) + dx, h264_mv_y(v) + dy);
}

} // namespace

void h264_encoder_motion_search(h264_encoder_slice *s, h264_mb_decision *d)
{
    // 1. the P_Skip vector
    int skip_max, skip_sum;
    int skip_index = h264_encoder_eval_skip(s, d, &skip_max, &skip_sum);
    // skip_bias makes P_Skip cheaper in proportion to lambda.
    int skip_cost = skip_sum - ((s->tune.skip_bias * s->lambda) >> 12);
    d->best_inter_sad = kNoCost;
    d->best_inter_cost = kNoCost;
    d->best_mv = 0;
    // 2. early skip
    if (skip_max < s->early_skip_threshold) {
        // Even an early skip records its bias-reduced cost, so later stages compare against it.
        take(d, d->pskip_mv, skip_max, skip_cost, skip_index);
        return;
    }
    // 3.-5. candidates, rounded to whole samples and deduplicated
    uint32_t list[16];
    int listed = candidate_list(s, d, list);
    uint64_t visited = 0;
    // A whole-sample P_Skip vector is marked visited and taken at its bare SAD sum as the first
    // best that candidates must beat.
    if ((h264_mv_x(d->pskip_mv) & 3) == 0 && (h264_mv_y(d->pskip_mv) & 3) == 0) {
        h264_candidate_set_insert(&visited, d->pskip_mv);
        take(d, d->pskip_mv, skip_max, skip_sum, skip_index);
    }
    uint32_t accepted[6], unrounded[6];
    int count = 0;
    // At most six new rounded vectors are kept; unrounded keeps each one's original for step 11.
    for (int i = 0; i < listed && count < 6; i++) {
        uint32_t r = round_to_whole(list[i]);
        if (h264_candidate_set_insert(&visited, r)) {
            unrounded[count] = list[i];
            accepted[count++] = r;
        }
    }
    // 6. nothing new and a good P_Skip vector: no search
    if (count == 0 && skip_max < s->search_threshold) {
        // This return happens only when every candidate rounded to an already-visited vector.
        take(d, d->pskip_mv, skip_max, skip_cost, skip_index);
        return;
    }
    // 7. at least four: one sample right, left, down, up
    static const int kUnit[4][2] = {{4, 0}, {-4, 0}, {0, 4}, {0, -4}};
    int measured = count;
    // Pads with unit steps only when fewer than four were accepted; with five or six the loop does
    // nothing.
    for (int i = 0; measured < 4; i++) {
        unrounded[measured] = accepted[measured] = pack(kUnit[i][0], kUnit[i][1]);
        measured++;
    }
    // 8. measure them
    uint32_t first4[4] = {accepted[0], accepted[1], accepted[2], accepted[3]};
    int r0 = h264_encoder_eval_candidates_x4(s, d, first4);
    bool improved = r0 != -1;
    for (int i = 4; i < measured; i++)
        improved |= h264_encoder_eval_candidate(s, d, accepted[i]) != 0;
    // 9. the step from the distance to the prediction
    int dx = h264_mv_x(d->best_mv) - h264_mv_x(d->mv_prediction);
    int dy = h264_mv_y(d->best_mv) - h264_mv_y(d->mv_prediction);
    int d2 = dx * dx + dy * dy;
    // d2 is in squared quarter samples: 16 (one sample) gives step 4, 64 gives 8 and 100 or more
    // gives 16.
    int step = d2 < 20 ? 4 : d2 < 100 ? 8 : 16;
    // 10. pattern search
    bool pattern_improved = false;
    // Skipped only when just the first four were measured, none improved and the best lies near
    // the prediction.
    if (improved || measured != 4 || step != 4) {
        static const int kDir[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        static const int kOpposite[4] = {1, 0, 3, 2};
        for (;;) {
            int last = -1;
            for (;;) {
                uint32_t points[4];
                for (int i = 0; i < 4; i++)
                    points[i] = offset(d->best_mv, kDir[i][0] * step, kDir[i][1] * step);
                // After a move in direction last, the slot pointing back at the previous centre is
                // moved three steps further on instead.
                if (last >= 0)
                    points[kOpposite[last]] = offset(d->best_mv, 3 * kDir[last][0] * step, 3 * kDir[last][1] * step);
                int k = h264_encoder_eval_candidates_x4(s, d, points);
                if (k < 0)
                    break;
                // When the taken point is that far one, the direction stays last; otherwise it
                // becomes the taken slot.
                pattern_improved = true;
                // which direction the taken point went: the replaced one keeps its slot's direction
                last = k == (last >= 0 ? kOpposite[last] : -1) ? last : k;
            }
            // Steps halve, e.g. 16, 8, 4, and each step size runs until a batch brings no
            // improvement.
            if (step <= 4)
                break;
            step >>= 1;
        }
    }
    // 11. the unrounded vector of the first round's winner
    if (!pattern_improved && r0 != -1 &&
        ((h264_mv_x(unrounded[r0]) & 3) != 0 || (h264_mv_y(unrounded[r0]) & 3) != 0)) {
        // Tried only when step 8's first batch won with a rounded vector and the pattern search
        // found nothing. If the original wins with a small enough SAD, P_Skip is not compared.
        if (h264_encoder_eval_candidate(s, d, unrounded[r0]) && d->best_inter_sad < s->tune.subpel_threshold)
            return;
    }
    // 12. P_Skip when cheaper
    if (skip_cost < d->best_inter_cost)
        take(d, d->pskip_mv, skip_max, skip_cost, skip_index);
    // 13. quarter-sample refinement for poor blocks
    if (d->best_inter_sad >= s->tune.subpel_threshold) {
        // Rounds of four offsets around the current best repeat until none improves; the refined
        // set stops repeats, except where hash bits collide.
        uint64_t refined = 0;
        h264_refinement_set_insert(&refined, d->best_mv);
        for (bool again = true; again;) {
            again = false;
            uint32_t centre = d->best_mv;
            for (int i = 0; i < 4; i++) {
                uint32_t v = offset(centre, h264_refinement_offsets[i][0], h264_refinement_offsets[i][1]);
                if (h264_refinement_set_insert(&refined, v) && h264_encoder_eval_candidate(s, d, v))
                    again = true;
            }
        }
    }
}
