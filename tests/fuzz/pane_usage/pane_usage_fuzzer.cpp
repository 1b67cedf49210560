// Arbitrary bytes as a pane-usage payload: an accepted list is written again
// and must give the same bytes (with zero pad), and lookups stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "media/video/layout/lpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lpu usage{};
    lpu_deserialize(data, size, &usage);
    if (usage.num_panes > LPU_MAX_PANES)
        __builtin_trap();
    char text[4096];
    lpu_describe(&usage, text, sizeof text);
    lpu_find(&usage, size >= 6 ? static_cast<uint32_t>(data[2]) << 24 : 0);
    if (usage.num_panes > 0) {
        uint8_t out[2 + 9 * LPU_MAX_PANES + 4];
        const size_t n = lpu_serialize(&usage, out, sizeof out);
        const size_t body = 2 + 9 * static_cast<size_t>(usage.num_panes);
        if (n < body || memcmp(out, data, body) != 0)
            __builtin_trap();
        for (size_t i = body; i < n; i++)
            if (out[i] != 0)
                __builtin_trap();
    }
    return 0;
}
