#include <gtest/gtest.h>

#include "media/video/h264/cabac/h264_cabac.h"

namespace {

// Clause 9.3.1.1 as written: preCtxState = Clip3(1, 126, ((m * Clip3(0, 51,
// SliceQPY)) >> 4) + n); valMPS = preCtxState > 63.
void standard_state(int m, int n, int qp, int *state, int *mps)
{
    int pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    // With pre = 17 the state is 46 and the MPS is 0, as in the first hand-worked case below.
    if (pre <= 63) {
        *state = 63 - pre;
        *mps = 0;
    } else {
        *state = pre - 64;
        *mps = 1;
    }
}

TEST(H264CabacContextsTest, SliceInitialisationAtQp0And51FollowsTheFormulaForEveryContext)
{
    for (int qp : {0, 51}) {
        // Column 0 is the intra table; columns 1 to 3 pass cabac_init_idc 0 to 2 with the intra
        // flag off.
        for (int column = 0; column < 4; column++) {
            h264_cabac_contexts c;
            h264_cabac_init_slice_contexts(c.mb, c.residual, column == 0, qp, column == 0 ? 0 : column - 1);
            for (int i = 0; i < H264_CABAC_CONTEXT_COUNT; i++) {
                int state, mps;
                // standard_state does not clip QP, so only 0 and 51 are passed here.
                standard_state(h264_cabac_init_mn[i][column][0], h264_cabac_init_mn[i][column][1], qp, &state, &mps);
                const h264_cabac_context *ctx = h264_cabac_context_at(&c, i);
                // ASSERT stops the test at the first context that differs, naming QP, column and
                // index.
                ASSERT_EQ(state, ctx->state) << "qp " << qp << " column " << column << " ctxIdx " << i;
                ASSERT_EQ(mps, ctx->mps) << "qp " << qp << " column " << column << " ctxIdx " << i;
            }
        }
    }
}

TEST(H264CabacContextsTest, KnownEntriesAndClipping)
{
    struct Case {
        int ctx_idx, column, qp, state, mps;
    };
    const Case cases[] = {
        {0, 0, 26, 46, 0},   // (20, -15): pre 17
        {0, 0, 51, 15, 0},   // pre 48
        {6, 0, 0, 62, 1},    // (-28, 127): pre 127 clipped to 126
        {178, 2, 0, 62, 0},  // (102, -94) with cabac_init_idc 1: pre -94 clipped to 1
        {11, 1, 26, 6, 1},   // mb_skip_flag (23, 33) with cabac_init_idc 0: pre 37 + 33 = 70
        {275, 0, 30, 6, 1},  // (-14, 97): (-420 >> 4) = -27, pre 70
    };
    for (const Case &k : cases) {
        h264_cabac_contexts c;
        h264_cabac_init_slice_contexts(c.mb, c.residual, k.column == 0, k.qp, k.column == 0 ? 0 : k.column - 1);
        const h264_cabac_context *ctx = h264_cabac_context_at(&c, k.ctx_idx);
        EXPECT_EQ(k.state, ctx->state) << k.ctx_idx;
        EXPECT_EQ(k.mps, ctx->mps) << k.ctx_idx;
    }
}

} // namespace
