// The macroblock hint of each parsed macroblock: its kind, QP, intra modes
// and first motion vector, in the 8-byte entry the encoder reads to decide
// where a forwarded or re-encoded picture changed.

#include "media/video/h264/decoder/h264_decoder_internal.h"
#include "media/video/mhint/mhint.h"

namespace {

enum : uint8_t {
    HINT_PRESENT = 16,
    HINT_SKIP_STILL = 1,
    HINT_SKIP_MOVING = 2,
    HINT_P16X16 = 3,
    HINT_I_NXN = 4,
    HINT_I16X16 = 5,
    HINT_P8X16 = 6,
    HINT_P16X8 = 7,
    HINT_P8X8 = 8,
};

} // namespace

void h264_decoder_hint_entry(h264_slice *s, const h264_mb_syntax *m)
{
    mhint *mh = s->frame->hints;
    if (!mh)
        return;
    const h264_mb_state *cur = h264_mb_current(s);
    mhint_mb *e = mhint_entry(mh, s->mb_x, s->mb_y);
    e->flags = HINT_PRESENT;
    e->mode = 0;
    e->spare[0] = cur->qp;
    e->spare[1] = 0;
    e->mv_x = 0;
    e->mv_y = 0;
    switch (m->kind) {
    case H264_MB_P_SKIP:
        e->mode = (cur->mv[0][0] | cur->mv[0][1]) != 0 ? HINT_SKIP_MOVING : HINT_SKIP_STILL;
        break;
    case H264_MB_P_16X16:
        e->mode = HINT_P16X16;
        break;
    case H264_MB_P_16X8:
        e->mode = HINT_P16X8;
        break;
    case H264_MB_P_8X16:
        e->mode = HINT_P8X16;
        break;
    case H264_MB_P_8X8:
        e->mode = HINT_P8X8;
        break;
    case H264_MB_I_NXN:
        e->mode = HINT_I_NXN;
        e->spare[1] = (uint8_t)m->chroma_pred_mode;
        return;
    case H264_MB_I_16X16:
        e->mode = HINT_I16X16;
        e->spare[1] = (uint8_t)(m->i16_mode * 16 + m->chroma_pred_mode);
        return;
    default:  // I_PCM: present, no mode
        return;
    }
    e->mv_x = cur->mv[0][0];
    e->mv_y = cur->mv[0][1];
}
