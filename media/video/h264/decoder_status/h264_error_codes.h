#pragma once

#include <cstdint>

// Decoder error codes: one 32-bit word per slice, picture, decoder and FU-A
// state; the first error recorded in a word is kept.
enum h264_decoder_error_code {
    H264_ERR_OK = 0,
    H264_ERR_BAD_PPS = 1,
    H264_ERR_BAD_SPS = 2,
    H264_ERR_UNSUPPORTED_POC = 3,
    H264_ERR_UNSUPPORTED_FEATURE = 4,
    H264_ERR_COEFFICIENT = 5,
    H264_ERR_MISSING_MBS = 6,
    H264_ERR_WRONG_FRAME = 7,
    H264_ERR_DROPPED_PACKET = 8,
    H264_ERR_BAD_MBA_START = 9,
    H264_ERR_BAD_REFERENCE = 10,
    H264_ERR_PARAMETER_SET_MID_FRAME = 11,
    H264_ERR_BAD_FU_A_START = 12,
    H264_ERR_FU_A_OVERFLOW = 13,
    H264_ERR_UNKNOWN_TYPE = 14,
    H264_ERR_UNTERMINATED_FU_A = 15,
    H264_ERR_STAP_A_OVERRUN = 16,
    H264_ERR_OUT_OF_SYNC = 17,
    H264_ERR_BAD_PAYLOAD_HEADER = 18,
    H264_ERR_FRAME_NUM_GAP = 19,
    H264_ERR_BAD_PACKET = 20,
    H264_ERR_BAD_RESOLUTION = 21,
    H264_ERR_FU_A_DROPPED_PACKET = 22,
    H264_ERR_UNSUPPORTED_SLICE_TYPE = 23,
    H264_ERR_BAD_B8MODE = 24,
    H264_ERR_MISSING_MBS_AT_END = 29,
    H264_ERR_BITBUFFER_OVERFLOW = 30,
    H264_ERR_RPB_BAD_OPERATION = 35,
    H264_ERR_UNSUPPORTED_B8 = 37,
    H264_ERR_UNSUPPORTED_MULTI_REF = 38,
    H264_ERR_UNSUPPORTED_CABAC = 39,
    H264_ERR_UNSUPPORTED_REORDERING = 40,
    H264_ERR_UNSUPPORTED_TR8X8 = 41,
    H264_ERR_BAD_CBP = 42,
    H264_ERR_BAD_CHROMA_PRED_MODE = 43,
    H264_ERR_FU_A = 44,
    H264_ERR_BAD_TEMPORAL_LAYER = 45,
    H264_ERR_UNSPECIFIED = 100,
};

// Records code in *word unless an earlier error is already there.
static inline void h264_error_record(uint32_t *word, uint32_t code)
{
    if (*word == 0)
        *word = code;
}

// The name of a code ("unknown" for codes without one).
const char *h264_decoder_error_name(uint32_t code);
