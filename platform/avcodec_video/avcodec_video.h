#pragma once
// The picture codecs behind the H.263 and H.261 wrappers: open an encoder at
// a picture size, fill its input frame, encode one picture at a given QP
// (intra when asked) into the caller's buffer with a byte limit; open a
// decoder and decode one whole coded picture into planes.
//
// The encoders never skip or reorder pictures and never insert intra
// pictures of their own; H.263 pictures carry a GOB header at every GOB,
// byte-aligned, so that the caller can cut packets at GOB starts.
//
// Threads: one user per encoder or decoder.
#include <cstddef>
#include <cstdint>

enum avcv_codec {
    AVCV_H263 = 0,      // baseline: 128x96, 176x144, 352x288, 704x576, 1408x1152
    AVCV_H263_PLUS = 1, // custom picture sizes (multiples of 4 up to 2048x1152)
    AVCV_H261 = 2,      // 176x144 and 352x288
};

enum avcv_status {
    AVCV_OK = 0,
    AVCV_SKIPPED = 1,         // no bytes for this picture
    AVCV_BUFFER_OVERFLOW = 2, // the picture needed more than the limit
    AVCV_ERROR = 3,
};

struct avcv_encoder;
struct avcv_decoder;

struct avcv_encoder_params {
    int codec; // avcv_codec
    int width, height;
    int time_num, time_den; // seconds per pts step
    int sar_num, sar_den;   // pixel aspect ratio; 0 = 12:11
    int bit_rate;           // > 0: the codec's own rate control, the QP of encode unused
};

// NULL when the codec refuses the size or cannot be opened (logged).
avcv_encoder *avcv_encoder_open(const avcv_encoder_params *params);
void avcv_encoder_close(avcv_encoder *enc);
// The input frame's planes and row steps, valid until the next encode.
bool avcv_encoder_input(avcv_encoder *enc, uint8_t **y, uint8_t **u, uint8_t **v, int *stride_y, int *stride_c);
// Encodes the input frame with QP (clamped to 1..31) at pts (strictly increasing).
// AVCV_OK with *bytes written to out; AVCV_BUFFER_OVERFLOW when they would be
// more than limit (nothing is written).
int avcv_encode(avcv_encoder *enc, bool intra, int qp, int64_t pts, uint8_t *out, size_t limit, size_t *bytes);

struct avcv_picture {
    int width, height;
    const uint8_t *y, *u, *v;
    int stride_y, stride_u, stride_v;
    bool all_intra; // every macroblock intra-coded
};

avcv_decoder *avcv_decoder_open(int codec);
void avcv_decoder_close(avcv_decoder *dec);
// Decodes one coded picture (data need not be padded). AVCV_OK with the
// picture in *out (valid until the next call), AVCV_SKIPPED when the decoder
// gave no picture, AVCV_ERROR on a decoding error.
int avcv_decode(avcv_decoder *dec, const uint8_t *data, size_t length, avcv_picture *out);
