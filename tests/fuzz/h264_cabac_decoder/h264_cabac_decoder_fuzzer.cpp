#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video/h264/cabac/h264_cabac.h"

// Input: byte 0 the slice QP, byte 1 the slice kind (I or cabac_init_idc),
// bytes 2..17 a schedule of routines, the rest the slice data. The engine
// must never read outside the data, whatever it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 18)
        return 0;
    int qp = data[0] % 52;
    int kind = data[1] % 4;
    const uint8_t *schedule = data + 2;
    std::vector<uint8_t> slice(data + 18, data + size);  // exact-size copy: reads past it are caught
    h264_cabac_decoder dec;
    size_t position = 0;
    h264_cabac_decode_init(&dec, slice.size(), slice.data(), 0, &position);
    h264_cabac_init_slice_contexts(dec.contexts.mb, dec.contexts.residual, kind == 0, qp, kind - 1);
    for (int i = 0; i < 4096; i++) {
        uint8_t step = schedule[i % 16];
        h264_cabac_context *ctx = h264_cabac_context_at(&dec.contexts, (step * 7 + i) % H264_CABAC_CONTEXT_COUNT);
        switch (step & 7) {
        case 0: h264_cabac_decode_decision(&dec, ctx); break;
        case 1: h264_cabac_decode_bypass(&dec); break;
        case 2: if (h264_cabac_decode_terminate(&dec)) return 0; break;
        case 3: h264_cabac_decode_unary(&dec, &dec.contexts.mb[62]); break;
        case 4: h264_cabac_decode_truncated_unary(&dec, &dec.contexts.mb[67], 2); break;
        case 5: h264_cabac_decode_abs_level(&dec, ctx); break;
        case 6: h264_cabac_decode_mvd(&dec, &dec.contexts.mb[40]); break;
        default: h264_cabac_decode_eg_suffix(&dec, step >> 5); break;
        }
    }
    return 0;
}
