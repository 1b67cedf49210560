/*
 * Turns (m, n) pairs into context states at a slice QP, either for one context, for a given list,
 * or for every context of a slice, split over the macroblock and residual arrays.
 */
#include "media/video/h264/cabac/h264_cabac.h"

void h264_cabac_init_context(int qp, h264_cabac_context *context, int m, int n)
{
    // (9-5): preCtxState = Clip3(1, 126, ((m * Clip3(0, 51, SliceQPY)) >> 4) + n)
    int pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    // preCtxState 1 and 126 both map to state 62. For example, m 20, n -15 and qp 26 give 32 - 15
    // = 17, so the state is 46 and the MPS is 0.
    if (pre <= 63) {
        context->state = (uint8_t)(63 - pre);
        context->mps = 0;
    } else {
        context->state = (uint8_t)(pre - 64);
        context->mps = 1;
    }
}

void h264_cabac_init_contexts(int qp, int count, h264_cabac_context *contexts, const int8_t (*pairs)[2])
{
    for (int i = 0; i < count; i++)
        h264_cabac_init_context(qp, &contexts[i], pairs[i][0], pairs[i][1]);
}

void h264_cabac_init_slice_contexts(h264_cabac_context *mb, h264_cabac_context *residual, int is_intra_slice,
                                    int qp, int cabac_init_idc)
{
    qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;
    // A P slice with cabac_init_idc 1 reads column 2. Out-of-range idc values are clamped, not
    // rejected.
    int column = is_intra_slice ? 0 : 1 + (cabac_init_idc < 0 ? 0 : cabac_init_idc > 2 ? 2 : cabac_init_idc);
    for (int i = 0; i < H264_CABAC_CONTEXT_COUNT; i++) {
        h264_cabac_context *c = i < H264_CABAC_MB_CONTEXTS ? &mb[i] : &residual[i - H264_CABAC_MB_CONTEXTS];
        h264_cabac_init_context(qp, c, h264_cabac_init_mn[i][column][0], h264_cabac_init_mn[i][column][1]);
    }
}
