/*
 * Sums absolute differences between one 16x16 source block and four reference candidates, split
 * into 8x8 quarters and stored per reference as lower-left, lower-right, upper-left, upper-right,
 * the order of h264_partition::quarters.
 */
#include "media/video/h264/common/h264_sad.h"

#include <cstdlib>

void h264_sad16x16_quarters_x4_c(const uint8_t *const refs[4], int ref_stride, const uint8_t *src, int src_stride,
                                 uint32_t sads[4][4])
{
    for (int r = 0; r < 4; r++) {
        uint32_t quarter[2][2] = {{0, 0}, {0, 0}};  // [lower][right]
        for (int y = 0; y < 16; y++) {
            const uint8_t *a = src + y * src_stride;
            const uint8_t *b = refs[r] + y * ref_stride;
            for (int x = 0; x < 16; x++)
                quarter[y >> 3][x >> 3] += (uint32_t)abs(a[x] - b[x]);
        }
        sads[r][0] = quarter[1][0];
        sads[r][1] = quarter[1][1];
        sads[r][2] = quarter[0][0];
        sads[r][3] = quarter[0][1];
    }
}
