/*
 * Plain per-row colour conversion kernels, plus the choice of a kernel table for a given CPU. The
 * RGB-to-YUV kernel handles two rows at once so that each 2x2 block yields one chroma pair; the
 * YUV-to-RGB kernels take chroma at x / 2 for each pixel. colour_kernels_for starts from the plain
 * entries and replaces them with x86 vector variants by CPU flag, and colour_kernels_get builds
 * that table once for the running CPU.
 */
#include "media/video/colourspace/colour_kernels.h"

#include <atomic>

#include "media/media_common/cpu_info/wq_cpu_info.h"

namespace {

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Channel extraction from 0x00RRGGBB words.
inline int red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int blue(uint32_t p) { return static_cast<int>(p & 0xFF); }

} // namespace

void rgb32_to_yuv_rows_c(const uint32_t *top, const uint32_t *bottom, uint8_t *y_top, uint8_t *y_bottom, uint8_t *u,
                         uint8_t *v, int chroma_step, int width)
{
    for (int x = 0; x < width; x++) {
        // The weights sum to 109 out of 128, scaling luma into the 16..235 range, and 2112 / 128 =
        // 16.5 adds the offset plus a half for rounding; black gives 16 and white gives 233.
        y_top[x] = clamp255((23 * red(top[x]) + 78 * green(top[x]) + 8 * blue(top[x]) + 2112) >> 7);
        y_bottom[x] = clamp255((23 * red(bottom[x]) + 78 * green(bottom[x]) + 8 * blue(bottom[x]) + 2112) >> 7);
    }
    // One chroma pair per two columns; with an odd width the last column adds to luma only.
    for (int i = 0; i < width / 2; i++) {
        int su = 0, sv = 0;
        for (int c = 2 * i; c < 2 * i + 2; c++) {
            // Rows first, then the two columns of the block.
            const int r = (red(top[c]) + red(bottom[c]) + 1) >> 1;
            const int g = (green(top[c]) + green(bottom[c]) + 1) >> 1;
            const int b = (blue(top[c]) + blue(bottom[c]) + 1) >> 1;
            su += 112 * b - 83 * g - 25 * r;
            sv += 112 * r - 101 * g - 9 * b;
        }
        // su is a sum over two columns, so shifting by 9 divides by 512, and 65792 / 512 = 128.5
        // adds the chroma offset with rounding; black input gives 128.
        u[i * chroma_step] = clamp255((su + 65792) >> 9);
        v[i * chroma_step] = clamp255((sv + 65792) >> 9);
    }
}

void yuv_to_rgb565_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint16_t *out, int width)
{
    for (int x = 0; x < width; x++) {
        const int Y = y[x], U = u[x / 2], V = v[x / 2];
        const int r = clamp255((74 * Y + 115 * V - 15654) >> 6);
        const int g = clamp255((74 * Y - 13 * U - 33 * V + 4980) >> 6);
        const int b = clamp255((37 * Y + 68 * U - 9121) >> 5);
        // Each channel is packed into 5-6-5 bits by dropping its low bits.
        out[x] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
}

void yuv_to_rgb32_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t *out, int width)
{
    for (int x = 0; x < width; x++)
        out[x] = colour_legacy_rgb(y[x], u[x / 2], v[x / 2]);
}

colour_kernels colour_kernels_for(uint32_t cpu_flags)
{
    // Plain kernels are the default, so on other architectures, or when a flag is missing, the
    // reference kernels are used.
    colour_kernels k{rgb32_to_yuv_rows_c, yuv_to_rgb565_row_c, yuv_to_rgb32_row_c};
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_flags & WQ_CPU_SSSE3)
        k.rgb32_to_yuv_rows = rgb32_to_yuv_rows_ssse3;
    if (cpu_flags & WQ_CPU_SSE2) {
        k.yuv_to_rgb565_row = yuv_to_rgb565_row_sse2;
        k.yuv_to_rgb32_row = yuv_to_rgb32_row_sse2;
    }
#endif
    return k;
}

const colour_kernels *colour_kernels_get()
{
    // A function-local static is initialised once even with concurrent first calls, so the CPU is
    // queried only on the first call.
    static const colour_kernels table = colour_kernels_for(wq_cpu_info_get(nullptr)->flags);
    return &table;
}
