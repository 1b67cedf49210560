#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/cabac/h264_cabac_tables.h"
#include "media/video/h264/common/h264_bit_writer.h"

// The CABAC engines of clause 9.3. Same bins in the same contexts give the
// same bits as the standard's reference flowcharts. Neither engine has
// threads or locks; one slice uses one engine at a time.

// One context variable.
struct h264_cabac_context {
    uint8_t state;  // pStateIdx 0..63
    uint8_t mps;    // valMPS 0 or 1
};

// A slice's contexts, by ctxIdx: macroblock-level syntax elements
// (mb_type, mb_skip_flag, sub_mb_type, mvd, ref_idx, mb_qp_delta,
// intra_chroma_pred_mode, the intra 4x4 mode flags, coded_block_pattern:
// ctxIdx 0..84) and the residual (coded_block_flag, significance maps and
// levels: ctxIdx 85..275).
#define H264_CABAC_MB_CONTEXTS 85
#define H264_CABAC_RESIDUAL_CONTEXTS (H264_CABAC_CONTEXT_COUNT - H264_CABAC_MB_CONTEXTS)
struct h264_cabac_contexts {
    h264_cabac_context mb[H264_CABAC_MB_CONTEXTS];
    h264_cabac_context residual[H264_CABAC_RESIDUAL_CONTEXTS];
};

// The context of ctxIdx 0..275.
static inline h264_cabac_context *h264_cabac_context_at(h264_cabac_contexts *c, int ctx_idx)
{
    return ctx_idx < H264_CABAC_MB_CONTEXTS ? &c->mb[ctx_idx] : &c->residual[ctx_idx - H264_CABAC_MB_CONTEXTS];
}

// Context initialisation (clause 9.3.1.1).
void h264_cabac_init_context(int qp, h264_cabac_context *context, int m, int n);
// count contexts from count (m, n) pairs.
void h264_cabac_init_contexts(int qp, int count, h264_cabac_context *contexts, const int8_t (*pairs)[2]);
// Every context of a slice: the I column for an intra slice, else the
// column of cabac_init_idc (0..2). qp is the slice QP, clipped to 0..51.
void h264_cabac_init_slice_contexts(h264_cabac_context *mb, h264_cabac_context *residual, int is_intra_slice,
                                    int qp, int cabac_init_idc);

// ---- Encoding engine ---------------------------------------------------

// The register state is plain data: a caller may copy the whole record
// (with the bit writer's record) at a macroblock start and copy it back to
// take the macroblock's bits away again.
struct h264_cabac_encoder {
    h264_bit_writer *writer;
    uint32_t low;       // codILow in a 26-bit window (shifted left by bits_left)
    uint32_t range;     // codIRange
    uint32_t pending;   // up to four output bytes not yet written, newest lowest
    int32_t bits_left;  // bit positions left before 16 bits must be output
    uint32_t outstanding;  // 0xFFFF chunks held back for a possible carry
    int32_t buffered;   // bytes in pending minus one (-1: none)
    h264_cabac_contexts contexts;
};

// Starts the engine on a byte-aligned writer.
void h264_cabac_encode_init(h264_cabac_encoder *e, h264_bit_writer *writer);
void h264_cabac_encode_decision(h264_cabac_encoder *e, int bin, h264_cabac_context *context);
void h264_cabac_encode_bypass(h264_cabac_encoder *e, int bin);
void h264_cabac_encode_terminate(h264_cabac_encoder *e, int bin);
// UEGk suffix (clause 9.3.2.3) of value in bypass bins.
void h264_cabac_encode_eg_suffix(h264_cabac_encoder *e, uint32_t value, int k);
// Unary: value ones then a zero; the first bin in first, the second in
// second, all later ones in second + 1 (mb_qp_delta: 60 + inc, 62, 63).
void h264_cabac_encode_unary(h264_cabac_encoder *e, uint32_t value, h264_cabac_context *first,
                             h264_cabac_context *second);
// Truncated unary with cMax max: the first bin in first, the rest in rest
// (intra_chroma_pred_mode: 64 + inc, 67, max 3).
void h264_cabac_encode_truncated_unary(h264_cabac_encoder *e, uint32_t value, int max, h264_cabac_context *first,
                                       h264_cabac_context *rest);
// coeff_abs_level_minus1: a prefix of at most 14 bins (the first in first,
// the rest in rest) and a UEG0 suffix.
void h264_cabac_encode_abs_level(h264_cabac_encoder *e, uint32_t value, h264_cabac_context *first,
                                 h264_cabac_context *rest);
// mvd (signed): a prefix of at most 9 bins, the first in base[first_inc],
// the next in base[3], base[4], base[5] and then base[6], a UEG3 suffix and
// the sign (base: ctxIdx 40 or 47).
void h264_cabac_encode_mvd(h264_cabac_encoder *e, int32_t value, h264_cabac_context *base, int first_inc);
// The flush after the last end_of_slice_flag (which must have been a
// terminate bin 1): writes the remaining bits, the rbsp stop bit and zeros
// up to the byte boundary, so that nothing else closes a CABAC slice.
void h264_cabac_encode_finish(h264_cabac_encoder *e);

// ---- Decoding engine ---------------------------------------------------

#define H264_CABAC_DECODER_MARKER 0xBEEFu

struct h264_cabac_decoder {
    uint32_t value;   // bits not yet consumed; codIOffset = value >> bits
    uint32_t range;   // codIRange
    uint32_t marker;  // H264_CABAC_DECODER_MARKER
    int32_t bits;     // bits of value below codIOffset
    uint32_t end;     // bytes of slice data
    const uint8_t *data;
    size_t *position;  // the caller's byte position in data; the engine advances it
    h264_cabac_contexts contexts;
};

// Starts decoding at data[start] (*position = start; value from the next
// three bytes). Reads never leave data[0 .. length - 1]: a single byte at
// position p is read only when p < length (else 0x77); a 16-bit read at p
// advances the position by 2 and reads data only when p + 2 < length (else
// 0x7777). Callers pass the payload length plus a little and keep padding
// bytes after the payload, so every payload byte is read and a truncated
// slice decodes on harmlessly.
void h264_cabac_decode_init(h264_cabac_decoder *d, size_t length, const uint8_t *data, size_t start,
                            size_t *position);
int h264_cabac_decode_decision(h264_cabac_decoder *d, h264_cabac_context *context);
int h264_cabac_decode_bypass(h264_cabac_decoder *d);
int h264_cabac_decode_terminate(h264_cabac_decoder *d);
// UEGk suffix in bypass bins (at most 32 prefix bins).
uint32_t h264_cabac_decode_eg_suffix(h264_cabac_decoder *d, int k);
// The multi-bin routines decode the bins after the first one, which the
// caller decoded (as 1) with the context increment it derived:
// unary bins, the first in first, the later ones in first + 1, until a 0
// (at most 128 bins); returns the number of 1 bins.
uint32_t h264_cabac_decode_unary(h264_cabac_decoder *d, h264_cabac_context *first);
// truncated unary in one context with at most max bins; returns the 1 bins.
uint32_t h264_cabac_decode_truncated_unary(h264_cabac_decoder *d, h264_cabac_context *context, int max);
// coeff_abs_level_minus1 after its first bin: at most 13 bins in context,
// then a UEG0 suffix when all are 1; returns the value (at least 1).
uint32_t h264_cabac_decode_abs_level(h264_cabac_decoder *d, h264_cabac_context *context);
// mvd after its first bin: bins in base[3], base[4], base[5], then base[6]
// (at most 8), a UEG3 suffix when all are 1, then the sign.
int32_t h264_cabac_decode_mvd(h264_cabac_decoder *d, h264_cabac_context *base);
