/*
 * Turns a numeric decoder error code into a short readable name. Codes 0 to 47 and 97 to 100 have
 * names, and every other value yields "unknown".
 */
#include "media/video/h264/decoder_status/h264_error_codes.h"

// Returns string literals that live for the whole program, so callers may keep the pointer and
// must not free it.
const char *h264_decoder_error_name(uint32_t code)
{
    switch (code) {
    case 0: return "ok";
    case 1: return "bad pps";
    case 2: return "bad sps";
    case 3: return "unsupported poc";
    case 4: return "unsupported feature";
    case 5: return "coefficient error";
    case 6: return "missing macroblocks";
    case 7: return "wrong frame";
    case 8: return "dropped packet";
    case 9: return "bad mba start";
    case 10: return "bad reference frame";
    case 11: return "parameter set mid-frame";
    case 12: return "bad fu-a start";
    case 13: return "fu-a buffer overflow";
    case 14: return "unknown type";
    case 15: return "unterminated fu-a";
    case 16: return "stap-a overrun";
    case 17: return "out of sync";
    case 18: return "bad payload header";
    case 19: return "frame num gap";
    case 20: return "bad packet";
    case 21: return "bad resolution";
    case 22: return "fu-a dropped packet";
    case 23: return "unsupported slice type";
    case 24: return "bad b8mode";
    case 25: return "gpu decode error";
    case 26: return "reset";
    case 27: return "wq rpb bad history hash";
    case 28: return "wq rpb bad ltr timestamp";
    case 29: return "missing macroblocks at end";
    case 30: return "bitbuffer overflow";
    case 31: return "bad sequence header";
    case 32: return "bad entry point header";
    case 33: return "bad frame header";
    case 34: return "unhandled start code";
    case 35: return "wq rpb bad operation";
    case 36: return "passthrough encoder out of sync";
    case 37: return "unsupported feature b8";
    case 38: return "unsupported feature multi ref";
    case 39: return "unsupported feature cabac";
    case 40: return "unsupported feature pic reordering";
    case 41: return "unsupported feature tr8x8";
    case 42: return "bad cbp";
    case 43: return "bad chroma ipredmode";
    case 44: return "fu-a error";
    case 45: return "bad temporal layer";
    case 46: return "missing pacsi";
    case 47: return "missing nalu";
    // Codes 97 to 100 form a separate block; values 48 to 96 fall through to the default.
    case 97: return "can't start sequence";
    case 98: return "bad picture header";
    case 99: return "no start code";
    case 100: return "unspecified error";
    // Reached by any code without its own case, including values above 100.
    default: return "unknown";
    }
}
