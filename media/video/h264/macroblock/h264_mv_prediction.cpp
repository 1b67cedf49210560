/*
 * Derives the predicted vector of a partition and the P_Skip vector from the 4x4-block vectors in
 * the slice's mv_rows, and stores chosen vectors back there. block() resolves each neighbour: A on
 * the left, B above, and C above-right, else above-left. Inside the current macroblock, only
 * blocks of earlier-decoded 8x8 quadrants count; outside it, the flag word's availability bits
 * decide. Predictions are packed with reference index 0, and stores mask the top four bits so a
 * stored inter vector never equals H264_MV_INTRA.
 */
#include "media/video/h264/macroblock/h264_mv_prediction.h"

#include "media/video/h264/common/h264_tables.h"

namespace {

struct Neighbour {
    bool available;  // the partition exists and is decoded
    bool ref0;       // inter with reference index 0
    int x, y;
};

// The 4x4 block (bx, by) relative to the macroblock's upper-left block;
// by = -1 is the row above, bx = -1 the left column, bx = 4 the upper-right
// macroblock (only with by = -1).
Neighbour block(const h264_encoder_slice *s, int mb_x, uint32_t flags, int bx, int by, int current_quadrant)
{
    Neighbour n{false, false, 0, 0};
    bool inside = bx >= 0 && bx < 4 && by >= 0;
    if (inside) {
        int quadrant = (bx >> 1) + 2 * (by >> 1);
        if (quadrant >= current_quadrant)
            return n;  // not decoded yet
    } else if (by >= 0 && bx >= 4) {
        return n;
    } else if (by < 0) {
        uint32_t need = bx < 0 ? H264_MBF_UP_LEFT : bx >= 4 ? H264_MBF_UP_RIGHT : H264_MBF_UP;
        if (!(flags & need))
            return n;
    } else if (!(flags & H264_MBF_LEFT)) {
        return n;
    }
    // Row 0 is the row above, so by = -1 selects it and by = 0..3 select this macroblock's rows.
    uint32_t v = s->mv_rows[1 + by][4 * mb_x + bx];
    n.available = true;
    // An intra or unavailable block counts as available but not as reference 0, so it adds (0, 0)
    // to the median.
    if (v == H264_MV_INTRA)
        return n;
    n.ref0 = true;
    n.x = h264_mv_x(v);
    n.y = h264_mv_y(v);
    return n;
}

inline int median(int a, int b, int c)
{
    int lo = a < b ? a : b, hi = a < b ? b : a;
    return c < lo ? lo : c > hi ? hi : c;
}

uint32_t pack(int x, int y)
{
    return h264_mv_pack(x, y, 0);
}

} // namespace

uint32_t h264_mv_predict(const h264_encoder_slice *s, int mb_x, uint32_t flags, int type, int partition)
{
    const h264_partition &p = h264_partition_geometries[type].parts[partition];
    int bx = p.x / 4, by = p.y / 4, bw = p.width / 4;
    // the first 8x8 quadrant the partition covers: blocks of lower ones are decoded
    int quadrant = (bx >> 1) + 2 * (by >> 1);
    Neighbour a = block(s, mb_x, flags, bx - 1, by, quadrant);
    Neighbour b = block(s, mb_x, flags, bx, by - 1, quadrant);
    Neighbour c = block(s, mb_x, flags, bx + bw, by - 1, quadrant);
    if (!c.available)
        c = block(s, mb_x, flags, bx - 1, by - 1, quadrant);
    // Type 2 uses B for the upper partition and A for the lower one; type 3 uses A for the left
    // partition and C for the right one. These apply only when that neighbour uses reference 0,
    // else the median rule applies.
    if (type == 2) {
        if (partition == 0 && b.ref0)
            return pack(b.x, b.y);
        if (partition == 1 && a.ref0)
            return pack(a.x, a.y);
    } else if (type == 3) {
        if (partition == 0 && a.ref0)
            return pack(a.x, a.y);
        if (partition == 1 && c.ref0)
            return pack(c.x, c.y);
    }
    // When only A exists, its vector is used directly, even a zero from an intra A.
    if (!b.available && !c.available && a.available)
        return pack(a.x, a.y);
    int matches = a.ref0 + b.ref0 + c.ref0;
    // Exactly one neighbour with reference 0 gives its vector unchanged.
    if (matches == 1) {
        const Neighbour &only = a.ref0 ? a : b.ref0 ? b : c;
        return pack(only.x, only.y);
    }
    // Example: A (4, 0), B (-2, 6) and C (10, 2) give (4, 2).
    return pack(median(a.x, b.x, c.x), median(a.y, b.y, c.y));
}

uint32_t h264_mv_pskip(const h264_encoder_slice *s, int mb_x, uint32_t flags)
{
    // A missing left or upper macroblock forces a zero P_Skip vector.
    if (!(flags & H264_MBF_LEFT) || !(flags & H264_MBF_UP))
        return 0;
    Neighbour a = block(s, mb_x, flags, -1, 0, 0);
    Neighbour b = block(s, mb_x, flags, 0, -1, 0);
    // A or B being an inter block with a zero vector also gives zero; otherwise the 16x16
    // prediction is used.
    if ((a.ref0 && a.x == 0 && a.y == 0) || (b.ref0 && b.x == 0 && b.y == 0))
        return 0;
    return h264_mv_predict(s, mb_x, flags, 1, 0);
}

void h264_mv_store(h264_encoder_slice *s, int mb_x, int type, int partition, uint32_t v)
{
    const h264_partition &p = h264_partition_geometries[type].parts[partition];
    for (int y = p.y / 4; y < (p.y + p.height) / 4; y++)
        for (int x = p.x / 4; x < (p.x + p.width) / 4; x++)
            s->mv_rows[1 + y][4 * mb_x + x] = v & 0x0FFFFFFFu;
}

void h264_mv_store_all(h264_encoder_slice *s, int mb_x, uint32_t v)
{
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            s->mv_rows[1 + y][4 * mb_x + x] = v == H264_MV_INTRA ? v : (v & 0x0FFFFFFFu);
}
