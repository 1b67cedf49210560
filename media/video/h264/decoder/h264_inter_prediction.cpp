// Macroblock neighbours, motion-vector prediction (clause 8.4.1) and the
// motion-compensated prediction of one partition (clause 8.4.2).

#include <cstddef>
#include <cstring>

#include "media/video/h264/common/h264_mc.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/decoder/h264_decoder_internal.h"

// Returns null both past the picture edge and for a macroblock whose slice number differs from
// this slice's. That covers one from an earlier slice and one not yet finished, which still holds
// -1 from h264_macroblock_begin.
h264_mb_state *h264_mb_neighbour(h264_slice *s, int dx, int dy)
{
    int x = s->mb_x + dx, y = s->mb_y + dy;
    if (x < 0 || y < 0 || x >= s->width_in_mbs || y >= s->height_in_mbs)
        return nullptr;
    // Raster address of the neighbour; with width_in_mbs 20, (x 3, y 2) is entry 43.
    h264_mb_state *m = &s->frame->mbs[(size_t)(y * s->width_in_mbs + x)];
    return m->slice == s->slice_number ? m : nullptr;
}

// Sets the bit of each of the four neighbours that h264_mb_neighbour finds. Under
// constrained_intra_pred_flag an inter neighbour is left out even when it is present.
uint32_t h264_intra_availability(h264_slice *s)
{
    bool constrained = s->pps->constrained_intra_pred_flag;
    uint32_t bits = 0;
    struct {
        int dx, dy;
        uint32_t bit;
    } const around[4] = {{-1, 0, H264_NEIGHBOUR_LEFT},
                         {0, -1, H264_NEIGHBOUR_UP},
                         {1, -1, H264_NEIGHBOUR_UP_RIGHT},
                         {-1, -1, H264_NEIGHBOUR_UP_LEFT}};
    for (const auto &a : around) {
        h264_mb_state *m = h264_mb_neighbour(s, a.dx, a.dy);
        if (m && (!constrained || m->intra))
            bits |= a.bit;
    }
    return bits;
}

namespace {

// available false means the block may not be used. An intra neighbour is available but has ref -1,
// so it never matches a reference index but still enters the median as a zero vector.
struct neighbour_motion {
    bool available;
    int ref;
    int mvx, mvy;
};

// The motion of the 4x4 block at (x4, y4) relative to the current
// macroblock; done marks the current macroblock's blocks already predicted.
neighbour_motion fetch(h264_slice *s, uint16_t done, int x4, int y4)
{
    neighbour_motion none = {false, -1, 0, 0};
    // Inside the current macroblock a block counts only if its bit in done is set. ref_idx is per
    // 8x8: block (3, 1) reads ref_idx[1].
    if (x4 >= 0 && x4 < 4 && y4 >= 0 && y4 < 4) {
        int index = y4 * 4 + x4;
        if (!(done & (1u << index)))
            return none;
        h264_mb_state *cur = h264_mb_current(s);
        return {true, cur->ref_idx[(y4 / 2) * 2 + x4 / 2], cur->mv[index][0], cur->mv[index][1]};
    }
    // Rows below the macroblock are not decoded yet.
    if (y4 > 3)
        return none;
    // x4 runs -1..4 and y4 -1..3, so dx and dy pick the left, upper, upper-right or upper-left
    // macroblock.
    int dx = x4 < 0 ? -1 : x4 > 3 ? 1 : 0, dy = y4 < 0 ? -1 : 0;
    // A block right of the current macroblock in its own rows (x4 4, y4 >= 0) is not decoded yet.
    if (dy == 0 && dx == 1)
        return none;
    h264_mb_state *m = h264_mb_neighbour(s, dx, dy);
    if (!m)
        return none;
    if (m->intra)
        return {true, -1, 0, 0};
    // The & 3 wraps into the neighbour: x4 -1, y4 2 reads the left macroblock's block (3, 2),
    // vector index 11.
    int lx = x4 & 3, ly = y4 & 3;
    return {true, m->ref_idx[(ly / 2) * 2 + lx / 2], m->mv[ly * 4 + lx][0], m->mv[ly * 4 + lx][1]};
}

// Clamps c between the smaller and larger of a and b; (4, -2, 7) gives 4.
int median3(int a, int b, int c)
{
    int mx = a > b ? a : b, mn = a < b ? a : b;
    return c > mx ? mx : c < mn ? mn : c;
}

inline int clamp_int(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Chroma prediction (clause 8.4.2.2.2) of one component.
void chroma_block(const uint8_t *src, int src_stride, int fx, int fy, uint8_t *dst, int dst_stride, int w, int h)
{
    // Bilinear weights of the eighth-sample fraction, summing to 64: fx 2, fy 0 gives 48 and 16.
    // Each output reads one sample right and one row below.
    int wa = (8 - fx) * (8 - fy), wb = fx * (8 - fy), wc = (8 - fx) * fy, wd = fx * fy;
    for (int j = 0; j < h; j++) {
        const uint8_t *a = src + (ptrdiff_t)j * src_stride;
        const uint8_t *c = a + src_stride;
        uint8_t *out = dst + (ptrdiff_t)j * dst_stride;
        for (int i = 0; i < w; i++)
            out[i] = (uint8_t)((wa * a[i] + wb * a[i + 1] + wc * c[i] + wd * c[i + 1] + 32) >> 6);
    }
}

void fill(uint8_t *dst, int stride, int w, int h, uint8_t value)
{
    for (int j = 0; j < h; j++)
        memset(dst + (ptrdiff_t)j * stride, value, (size_t)w);
}

} // namespace

// A is left of the partition, B above it and C above-right at x4 + w4, with the upper-left block D
// used in place of an unavailable C. Shapes 1 (16x8) and 2 (8x16) first try their directional
// neighbour. Otherwise the order is: A alone, then a single matching reference, then the median.
void h264_mv_predict(h264_slice *s, uint16_t done, int x4, int y4, int w4, int h4, int ref, int shape, int *mvx,
                     int *mvy)
{
    (void)h4;
    neighbour_motion a = fetch(s, done, x4 - 1, y4);
    neighbour_motion b = fetch(s, done, x4, y4 - 1);
    neighbour_motion c = fetch(s, done, x4 + w4, y4 - 1);
    if (!c.available)
        c = fetch(s, done, x4 - 1, y4 - 1);
    if (shape == 1) {  // 16x8
        // The upper 16x8 half takes B and the lower one takes A, but only when that neighbour's
        // reference equals ref.
        const neighbour_motion &n = y4 == 0 ? b : a;
        if (n.ref == ref) {
            *mvx = n.mvx;
            *mvy = n.mvy;
            return;
        }
    } else if (shape == 2) {  // 8x16
        // The left 8x16 half takes A and the right one takes C (or D).
        const neighbour_motion &n = x4 == 0 ? a : c;
        if (n.ref == ref) {
            *mvx = n.mvx;
            *mvy = n.mvy;
            return;
        }
    }
    // When only A is available its vector is used whatever its reference.
    if (!b.available && !c.available && a.available) {
        *mvx = a.mvx;
        *mvy = a.mvy;
        return;
    }
    // Unavailable and intra neighbours have ref -1, so they never match. References 0, 1, 0
    // against ref 0 give 2 matches and fall to the median.
    int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
    if (matches == 1) {
        const neighbour_motion &n = a.ref == ref ? a : b.ref == ref ? b : c;
        *mvx = n.mvx;
        *mvy = n.mvy;
        return;
    }
    *mvx = median3(a.mvx, b.mvx, c.mvx);
    *mvy = median3(a.mvy, b.mvy, c.mvy);
}

// P_Skip gives a zero vector when A or B is unavailable, or when either uses reference 0 with a
// zero vector. Otherwise it takes the 16x16 prediction for reference 0, with done 0 because no
// block of this macroblock is set yet.
void h264_mv_predict_skip(h264_slice *s, int *mvx, int *mvy)
{
    *mvx = *mvy = 0;
    neighbour_motion a = fetch(s, 0, -1, 0);
    neighbour_motion b = fetch(s, 0, 0, -1);
    if (!a.available || !b.available)
        return;
    if ((a.ref == 0 && a.mvx == 0 && a.mvy == 0) || (b.ref == 0 && b.mvx == 0 && b.mvy == 0))
        return;
    h264_mv_predict(s, 0, 0, 0, 4, 4, 0, 0, mvx, mvy);
}

// Writes the vector to each 4x4 block and the reference to each 8x8 block the partition covers,
// then predicts luma and both chroma planes into the reconstruction.
void h264_inter_partition(h264_slice *s, int x4, int y4, int w4, int h4, int ref, int mvx, int mvy)
{
    h264_mb_state *cur = h264_mb_current(s);
    for (int y = y4; y < y4 + h4; y++)
        for (int x = x4; x < x4 + w4; x++) {
            cur->mv[y * 4 + x][0] = (int16_t)mvx;
            cur->mv[y * 4 + x][1] = (int16_t)mvy;
        }
    // Reads the vector back after the int16_t store, so prediction uses exactly the value
    // neighbours will see.
    mvx = cur->mv[y4 * 4 + x4][0];
    mvy = cur->mv[y4 * 4 + x4][1];
    // The 8x8 span covered: x4 2, w4 2 gives column 1 only.
    for (int y = y4 / 2; y <= (y4 + h4 - 1) / 2; y++)
        for (int x = x4 / 2; x <= (x4 + w4 - 1) / 2; x++)
            cur->ref_idx[y * 2 + x] = (int8_t)ref;
    if (!s->frame->recon)
        return;  // parsing only: the vector and reference are all that is kept

    const h264_picture *pic = &s->frame->recon->view;
    int w = w4 * 4, h = h4 * 4;
    int bx = s->mb_x * 16 + x4 * 4, by = s->mb_y * 16 + y4 * 4;
    uint8_t *dst_y = pic->planes[0] + (ptrdiff_t)by * pic->strides[0] + bx;
    uint8_t *dst_u = pic->planes[1] + (ptrdiff_t)(by / 2) * pic->strides[1] + bx / 2;
    uint8_t *dst_v = pic->planes[2] + (ptrdiff_t)(by / 2) * pic->strides[2] + bx / 2;
    // An index past the slice list, or a null view, takes the grey path.
    const h264_picture *r = ref < H264_MAX_SLICE_REFS ? s->ref_views[ref] : nullptr;
    if (!r) {
        // a missing reference (or one of another size) predicts grey
        h264_error_record(&s->error_status, H264_ERR_BAD_REFERENCE);
        fill(dst_y, pic->strides[0], w, h, 128);
        fill(dst_u, pic->strides[1], w / 2, h / 2, 128);
        fill(dst_v, pic->strides[2], w / 2, h / 2, 128);
        return;
    }
    // Positions beyond the replicated border read only edge samples, so a
    // vector that points further out is drawn in without changing the result.
    int X = bx + (mvx >> 2), Y = by + (mvy >> 2), fx = mvx & 3, fy = mvy & 3;
    // The >> floors, so mvx -5 gives integer -2 with quarter phase 3. For a 16-wide block X is
    // kept within -19..width+2.
    if (X < -(w + 3) || X > pic->width + 2) {
        X = clamp_int(X, -(w + 3), pic->width + 2);
        fx = 0;
    }
    if (Y < -(h + 3) || Y > pic->height + 2) {
        Y = clamp_int(Y, -(h + 3), pic->height + 2);
        fy = 0;
    }
    const uint8_t *src = r->planes[0] + (ptrdiff_t)Y * r->strides[0] + X;
    // One kernel per quarter-sample phase pair, indexed fy * 4 + fx.
    h264_kernels_get()->luma_positions[fy * 4 + fx](src, r->strides[0], dst_y, pic->strides[0], w, h);

    int cw = w / 2, ch = h / 2, cwidth = pic->width / 2, cheight = pic->height / 2;
    // Chroma is at half resolution, so the vector is in eighth samples: mvx 13 gives an offset of
    // 1 and phase 5.
    int CX = bx / 2 + (mvx >> 3), CY = by / 2 + (mvy >> 3), cfx = mvx & 7, cfy = mvy & 7;
    // The range is narrower than luma's because the bilinear filter reads only one extra sample.
    if (CX < -cw || CX > cwidth - 1) {
        CX = clamp_int(CX, -cw, cwidth - 1);
        cfx = 0;
    }
    if (CY < -ch || CY > cheight - 1) {
        CY = clamp_int(CY, -ch, cheight - 1);
        cfy = 0;
    }
    // Cb and Cr share position and phase.
    chroma_block(r->planes[1] + (ptrdiff_t)CY * r->strides[1] + CX, r->strides[1], cfx, cfy, dst_u, pic->strides[1],
                 cw, ch);
    chroma_block(r->planes[2] + (ptrdiff_t)CY * r->strides[2] + CX, r->strides[2], cfx, cfy, dst_v, pic->strides[2],
                 cw, ch);
}
