// Arbitrary bytes as an in-band layout: read with and without the check
// word; whatever the writer accepts is written again, must read back equal
// with its check word, and is printed, classified and converted for
// passthrough. The check word would stop the fuzzer, so the unchecked read is
// what reaches the pane decoding and the writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/video/layout/layout_info.h"
#include "media/video/layout/layout_serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    layout_info_destroy(layout_info_deserialize(data, size, false));
    layout_info *li = layout_info_deserialize(data, size, true);
    if (li == nullptr)
        return 0;
    char text[8192];
    layout_info_print(text, sizeof text, li);
    uint32_t uid = 0;
    bool valid = false;
    layout_info_classify(li, &uid, &valid);
    if (layout_info_is_writable(li)) {
        uint8_t buf[8192];
        const uint8_t supplement[3] = {1, 2, 3};
        const size_t n = layout_info_serialize(li, buf, sizeof buf, supplement, size % 2 ? sizeof supplement : 0,
                                               size % 3 == 0, "fuzz");
        if (n != 0) {
            layout_info *back = layout_info_deserialize(buf, n, false);
            if (back == nullptr || (size % 3 != 0 && !layout_info_equal(li, back)))
                __builtin_trap();
            layout_info_destroy(back);
        }
        layout_info *pt = layout_info_passthrough_convert(li, 1280, 720, size % 2 == 0);
        // Version 3 cannot say sizes of 32767 and more (4-bit widths).
        const size_t written = layout_info_serialize(pt, buf, sizeof buf, nullptr, 0, false, "pt");
        if (!layout_info_is_writable(pt) || (written == 0 && pt->preferred_tx_version != 3))
            __builtin_trap();
        layout_info_destroy(pt);
    }
    layout_info_destroy(li);
    return 0;
}
