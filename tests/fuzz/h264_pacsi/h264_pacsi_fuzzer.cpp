// The PACSI reader over arbitrary sequences of units. The input is a list
// of units, each a 2-byte big-endian length, an SSRC selector byte (low
// two bits: one of four SSRCs) and the bytes after the PACSI header. One
// state learns from all of them, as a decoder's does; after each unit the
// layer map is asked for every SSRC and the stateless summary is read.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/video/h264/pacsi/h264_pacsi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        // the reader's lines about unknown SEIs and unmapped SSRCs
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    h264_uc_state state = {};
    size_t at = 0;
    while (size - at >= 3) {
        size_t length = ((size_t)data[at] << 8) | data[at + 1];
        uint32_t ssrc = 0x100 + (data[at + 2] & 3);
        at += 3;
        if (length > size - at)
            length = size - at;
        h264_decode_pacsi_nal(&state, data + at, length, ssrc, at);
        h264_pacsi_summary summary = {};
        h264_decode_pacsi(data + at, length, ssrc, at, nullptr, &summary);
        for (uint32_t s = 0x100; s < 0x105; s++) {
            int layer = h264_decode_uc_ssrc_to_layer(&state, s);
            if (layer < -1 || layer > 3)
                __builtin_trap();
        }
        (void)h264_uc_single_layer(&state);
        at += length;
    }
    return 0;
}
