// The conversion dispatcher, the converters of its table and the two
// constructors that wrap caller pixels into surfaces.
#include <atomic>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colour_kernels.h"
#include "media/video/colourspace/colour_matrix.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/layout/layout_info.h"
#include "media/video/mhint/mhint.h"

namespace {

// Process-wide coefficient choice, stored as the int value of a colourspace_coefficients. Only the
// values 1 to 4 select an exact matrix in exact_matrix; 0 and any other value fall to its default
// branch and give the legacy formulas.
std::atomic<int> g_coefficients{COLOURSPACE_COEFFICIENTS_LEGACY};

// The exact matrix in force, or null for the legacy formulas.
const colour_matrix *exact_matrix()
{
    // The four matrices are function-local statics, so all four are built together on the first
    // call, and C++ guarantees that first initialisation runs once even when threads race. BT.709
    // uses Kr 0.2126 and Kb 0.0722, BT.601 uses 0.299 and 0.114, and the flag picks limited range
    // (luma offset 16) or full range.
    static const colour_matrix bt709_limited = colour_matrix_make(0.2126, 0.0722, true);
    static const colour_matrix bt709_full = colour_matrix_make(0.2126, 0.0722, false);
    static const colour_matrix bt601_limited = colour_matrix_make(0.299, 0.114, true);
    static const colour_matrix bt601_full = colour_matrix_make(0.299, 0.114, false);
    // A relaxed load is enough because only the value is read. Each converter calls this once and
    // keeps the pointer for the whole frame, so a switch made during a conversion cannot mix two
    // formulas inside one picture.
    switch (g_coefficients.load(std::memory_order_relaxed)) {
    case COLOURSPACE_COEFFICIENTS_BT709_LIMITED:
        return &bt709_limited;
    case COLOURSPACE_COEFFICIENTS_BT709_FULL:
        return &bt709_full;
    case COLOURSPACE_COEFFICIENTS_BT601_LIMITED:
        return &bt601_limited;
    case COLOURSPACE_COEFFICIENTS_BT601_FULL:
        return &bt601_full;
    default:
        return nullptr;
    }
}

// Saturates an int to a byte. For example, -3 gives 0 and 300 gives 255. Used by rgb_to_yuv_bt709
// after truncating its float results.
inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Returns a packed pixel; the exact path puts R in bits 16-23, G in bits 8-15 and B in bits 0-7.
inline uint32_t to_rgb(const colour_matrix *m, int y, int u, int v)
{
    return m != nullptr ? colour_matrix_rgb(*m, y, u, v) : colour_legacy_rgb(y, u, v);
}

// One pair of RGB32 rows to YUV (form A or the exact matrix).
void rgb_rows(const colour_matrix *m, const uint32_t *top, const uint32_t *bottom, uint8_t *y0, uint8_t *y1,
              uint8_t *u, uint8_t *v, int step, int width)
{
    // Without an exact matrix, the whole row pair goes to the legacy kernel chosen by
    // colour_kernels_get, which gives the established bytes.
    if (m == nullptr) {
        colour_kernels_get()->rgb32_to_yuv_rows(top, bottom, y0, y1, u, v, step, width);
        return;
    }
    // Channel extractors for 0xAARRGGBB words. The top byte is ignored here; only
    // convert_rgb32_to_yuv420 reads it, and only for its alpha plane.
    auto R = [](uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); };
    auto G = [](uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); };
    auto B = [](uint32_t p) { return static_cast<int>(p & 0xFF); };
    // Luma for every pixel of both rows, odd final column included.
    for (int x = 0; x < width; x++) {
        y0[x] = colour_matrix_luma(*m, R(top[x]), G(top[x]), B(top[x]));
        y1[x] = colour_matrix_luma(*m, R(bottom[x]), G(bottom[x]), B(bottom[x]));
    }
    // One chroma sample per 2x2 block, so an odd width leaves its last column out of the chroma.
    // The block sum is passed whole: colour_matrix_chroma4 shifts by 18, which divides by 65536
    // for the 16.16 scale and by 4 for the average. Writing at i * step serves planar targets
    // (step 1) and interleaved targets (step 2).
    for (int i = 0; i < width / 2; i++) {
        const uint32_t a = top[2 * i], b = top[2 * i + 1], c = bottom[2 * i], d = bottom[2 * i + 1];
        colour_matrix_chroma4(*m, R(a) + R(b) + R(c) + R(d), G(a) + G(b) + G(c) + G(d), B(a) + B(b) + B(c) + B(d),
                              &u[i * step], &v[i * step]);
    }
}

// A target of the source's size with its metadata and pane data; null when
// the target format cannot hold that size.
videosurface *make_target(const videosurface *s, uint32_t fmt, int width, int height, bool alpha)
{
    // Metadata and pane data are copied before any pixels are written. Macroblock hints and layout
    // are attached later by videosurface_convert, not here.
    videosurface *d = videosurface_create(fmt, width, height, alpha);
    if (d == nullptr)
        return nullptr;
    videosurface_copy_metadata(s, d);
    videosurface_copy_pane_data(s, d);
    return d;
}

// Stride is counted in elements of T: bytes for uint8_t planes, pixels for uint32_t and uint16_t
// rows. It is widened to ptrdiff_t before the multiply, so stride times row is computed in
// pointer-sized arithmetic rather than int.
template <typename T> T *row(T *base, int stride, int r) { return base + static_cast<ptrdiff_t>(stride) * r; }

// Reads RGB32 (or widened RGB565) pairs of rows into YUV420 or NV planes.
template <typename RowSource>
void rgb_source_to_yuv(const colour_matrix *m, RowSource source, videosurface *d, int width, int height)
{
    // Any target other than YUV420 is written as one interleaved chroma plane. Within that case,
    // only NV12 puts U first; every other format gets V first.
    const bool nv = d->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    // Rows are taken in pairs, so with an odd height the last source row is never read. The second
    // argument (0 or 1) lets a source that widens into scratch memory keep the top row intact
    // while it fills the bottom one.
    for (int r = 0; r + 1 < height; r += 2) {
        const uint32_t *top = source(r, 0);
        const uint32_t *bottom = source(r + 1, 1);
        uint8_t *y0 = row(d->y, d->stride_y, r), *y1 = row(d->y, d->stride_y, r + 1);
        if (!nv) {
            rgb_rows(m, top, bottom, y0, y1, row(d->u, d->stride_uv, r / 2), row(d->v, d->stride_uv, r / 2), 1, width);
        } else {
            uint8_t *uv = row(d->uv, d->stride_uv, r / 2);
            const bool nv12 = d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
            // NV12 writes U at even bytes and V at odd bytes; NV21 swaps the two pointers. Either
            // way the step is 2.
            rgb_rows(m, top, bottom, y0, y1, nv12 ? uv : uv + 1, nv12 ? uv + 1 : uv, 2, width);
        }
    }
}

// Packed 4:2:2 (YUV422 Y0 U Y1 V, or UYVY U Y0 V Y1) byte offsets.
struct packed_order {
    // Byte offsets, within each 4-byte group that carries two pixels, of the first luma, U, second
    // luma and V.
    int y0, u, y1, v;
};
packed_order order_of(uint32_t fmt)
{
    // Only UYVY gets the {1, 0, 3, 2} layout; every other format, YUV422 included, is read as {0,
    // 1, 2, 3}.
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_UYVY ? packed_order{1, 0, 3, 2} : packed_order{0, 1, 2, 3};
}

videosurface *packed_to_planar(videosurface *s, uint32_t target)
{
    // The target is YUV420, NV12 or NV21 at the source size and never carries alpha. A null from
    // make_target means that size does not fit the target format.
    videosurface *d = make_target(s, target, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    // All rows must be complete before the loop below reads both rows of each pair.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    const packed_order o = order_of(s->fmt);
    for (int r = 0; r + 1 < s->height; r += 2) {
        const uint8_t *a = row(s->yuv422, s->stride_yuv422, r), *b = row(s->yuv422, s->stride_yuv422, r + 1);
        uint8_t *y0 = row(d->y, d->stride_y, r), *y1 = row(d->y, d->stride_y, r + 1);
        for (int i = 0; i < s->width / 2; i++) {
            y0[2 * i] = a[4 * i + o.y0];
            y0[2 * i + 1] = a[4 * i + o.y1];
            y1[2 * i] = b[4 * i + o.y0];
            y1[2 * i + 1] = b[4 * i + o.y1];
            // The 4:2:2 chroma already has half the horizontal resolution, so only the two rows
            // are averaged, rounding halves up. For example, U samples 100 and 101 give (100 + 101
            // + 1) >> 1 = 101.
            const uint8_t u = static_cast<uint8_t>((a[4 * i + o.u] + b[4 * i + o.u] + 1) >> 1);
            const uint8_t v = static_cast<uint8_t>((a[4 * i + o.v] + b[4 * i + o.v] + 1) >> 1);
            // The averaged U and V go either to separate planes or to one interleaved pair. In the
            // interleaved case, only NV12 stores U first.
            if (target == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                row(d->u, d->stride_uv, r / 2)[i] = u;
                row(d->v, d->stride_uv, r / 2)[i] = v;
            } else {
                uint8_t *uv = row(d->uv, d->stride_uv, r / 2) + 2 * i;
                const bool nv12 = target == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
                uv[0] = nv12 ? u : v;
                uv[1] = nv12 ? v : u;
            }
        }
    }
    return d;
}

// Each field is widened by copying its top bits into the freed low bits, so full intensity maps to
// 255. For example, r5 = 31 gives 248 | 7 = 255, and g6 = 63 gives 252 | 3 = 255; zero stays 0.
// The result has a zero top byte.
uint32_t widen565(uint16_t p)
{
    const uint32_t r5 = p >> 11, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
    const uint32_t r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
    return r << 16 | g << 8 | b;
}

} // namespace

// A sequentially consistent store. Every conversion that starts afterwards on any thread reads the
// new value through exact_matrix.
void colourspace_set_coefficients(colourspace_coefficients coefficients) { g_coefficients.store(coefficients); }

colourspace_coefficients colourspace_get_coefficients()
{
    // Returns the stored value as given, including values outside the enum if one was stored.
    return static_cast<colourspace_coefficients>(g_coefficients.load());
}

// Does not depend on the coefficient switch. Adding 0.5 and then truncating rounds halves up for
// non-negative results. For example, white (255, 255, 255) gives Y = 16 + 0.859 * 255 + 0.5 =
// 235.545, so 235, and U = 128 - 0.255 + 0.5 = 128.245, so 128.
void rgb_to_yuv_bt709(int r, int g, int b, uint8_t *y, uint8_t *u, uint8_t *v)
{
    const float fy = 16.0f + 0.183f * r + 0.614f * g + 0.062f * b + 0.5f;
    const float fu = 128.0f - 0.101f * r - 0.339f * g + 0.439f * b + 0.5f;
    const float fv = 128.0f + 0.439f * r - 0.399f * g - 0.040f * b + 0.5f;
    *y = clamp255(static_cast<int>(fy));
    *u = clamp255(static_cast<int>(fu));
    *v = clamp255(static_cast<int>(fv));
}

videosurface *convert_rgb32_to_yuv420(videosurface *s)
{
    wq_debugout("convert_rgb32_to_yuv420");
    // This is the one pair the dispatcher lets through with alpha, so the target gets an alpha
    // plane only when the source has one.
    const bool alpha = videosurface_has_alpha(s);
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, s->width, s->height, alpha);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    // The matrix is read once, so the whole frame uses a single set of formulas.
    const colour_matrix *m = exact_matrix();
    rgb_source_to_yuv(
        m, [s](int r, int) { return row<const uint32_t>(s->rgb, s->stride_rgb, r); }, d, s->width, s->height);
    // Alpha is copied from the top byte of every pixel of every row, including the last row of an
    // odd height, which gets no luma.
    if (alpha)
        for (int r = 0; r < s->height; r++) {
            const uint32_t *src = row(s->rgb, s->stride_rgb, r);
            uint8_t *a = row(d->alpha, d->stride_alpha, r);
            for (int x = 0; x < s->width; x++)
                a[x] = static_cast<uint8_t>(src[x] >> 24);
        }
    return d;
}

videosurface *convert_rgb32_to_nv(videosurface *s, uint32_t fmt)
{
    wq_debugout("convert_rgb32_to_nv");
    // NV targets carry no alpha; the dispatcher has already rejected sources with alpha for this
    // pair.
    videosurface *d = make_target(s, fmt, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    rgb_source_to_yuv(
        exact_matrix(), [s](int r, int) { return row<const uint32_t>(s->rgb, s->stride_rgb, r); }, d, s->width,
        s->height);
    return d;
}

videosurface *convert_rgb565_to_yuv420(videosurface *s)
{
    wq_debugout("convert_rgb565_to_yuv420");
    // Both dimensions are rounded down to even, so the last odd column and row are dropped. For
    // example, 321x241 becomes 320x240; this is why an odd-sized RGB565 picture still converts,
    // while odd-sized RGB32 returns null.
    const int w = s->width & ~1, h = s->height & ~1;
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    // Two scratch rows, one per value of the row-source index, because rgb_source_to_yuv fetches
    // the top row and the bottom row before it converts either.
    uint32_t buffers[2][VIDEOSURFACE_MAX_DIMENSION];
    rgb_source_to_yuv(
        exact_matrix(),
        [s, w, &buffers](int r, int which) {
            // stride_rgb counts uint16_t elements for this format, because row scales it by the
            // pointee type.
            const uint16_t *src = row(s->rgb565, s->stride_rgb, r);
            for (int x = 0; x < w; x++)
                buffers[which][x] = widen565(src[x]);
            return static_cast<const uint32_t *>(buffers[which]);
        },
        d, w, h);
    return d;
}

videosurface *convert_yuv422_to_yuv420(videosurface *s)
{
    wq_debugout("convert_yuv422_to_yuv420");
    // YUV422 and UYVY share packed_to_planar, which reads the byte order from s->fmt.
    return packed_to_planar(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
}

videosurface *convert_uyvy_to_yuv420(videosurface *s)
{
    wq_debugout("convert_uyvy_to_yuv420");
    return packed_to_planar(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
}

videosurface *convert_yuv422_to_nv(videosurface *s, uint32_t fmt)
{
    wq_debugout("convert_yuv422_to_nv");
    return packed_to_planar(s, fmt);
}

videosurface *convert_nv_to_yuv420(videosurface *s)
{
    wq_debugout("convert_nv_to_yuv420");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    // Luma is waited for and copied first, so that copy does not also have to wait for the chroma
    // rows.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_LUMA);
    for (int r = 0; r < s->height; r++)
        memcpy(row(d->y, d->stride_y, r), row(s->y, s->stride_y, r), s->width);
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_CHROMA);
    // Offset of U inside each interleaved pair: 0 for NV12, 1 for NV21.
    const int first = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
    // Copies height / 2 chroma rows of width / 2 pairs each.
    for (int r = 0; r < s->height / 2; r++) {
        const uint8_t *uv = row(s->uv, s->stride_uv, r);
        uint8_t *u = row(d->u, d->stride_uv, r), *v = row(d->v, d->stride_uv, r);
        for (int i = 0; i < s->width / 2; i++) {
            u[i] = uv[2 * i + first];
            v[i] = uv[2 * i + 1 - first];
        }
    }
    return d;
}

videosurface *convert_yuv420_to_nv(videosurface *s, uint32_t fmt)
{
    wq_debugout("convert_yuv420_to_nv");
    videosurface *d = make_target(s, fmt, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_LUMA);
    for (int r = 0; r < s->height; r++)
        memcpy(row(d->y, d->stride_y, r), row(s->y, s->stride_y, r), s->width);
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_CHROMA);
    // Here the target format decides where U goes: byte 0 of each pair for NV12, byte 1 for NV21.
    const int first = fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
    for (int r = 0; r < s->height / 2; r++) {
        const uint8_t *u = row(s->u, s->stride_uv, r), *v = row(s->v, s->stride_uv, r);
        uint8_t *uv = row(d->uv, d->stride_uv, r);
        for (int i = 0; i < s->width / 2; i++) {
            uv[2 * i + first] = u[i];
            uv[2 * i + 1 - first] = v[i];
        }
    }
    return d;
}

videosurface *convert_nvxy_to_nvyx(videosurface *s, uint32_t fmt)
{
    wq_debugout("convert_nvxy_to_nvyx");
    // Only an NV12-to-NV21 or NV21-to-NV12 swap is allowed. A same-format request never reaches
    // here, because videosurface_convert returns a reference first.
    WQ_MEDIA_CHECK((s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 && fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21) ||
                   (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21 && fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12));
    videosurface *d = make_target(s, fmt, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_LUMA);
    for (int r = 0; r < s->height; r++)
        memcpy(row(d->y, d->stride_y, r), row(s->y, s->stride_y, r), s->width);
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_CHROMA);
    // Swaps the two bytes of each chroma pair. For example, the NV12 pair (U 90, V 240) becomes
    // (240, 90) in NV21. Luma is copied unchanged.
    for (int r = 0; r < s->height / 2; r++) {
        const uint8_t *a = row(s->uv, s->stride_uv, r);
        uint8_t *b = row(d->uv, d->stride_uv, r);
        for (int i = 0; i < s->width / 2; i++) {
            b[2 * i] = a[2 * i + 1];
            b[2 * i + 1] = a[2 * i];
        }
    }
    return d;
}

videosurface *convert_yuv420_to_yuv422(videosurface *s)
{
    wq_debugout("convert_yuv420_to_yuv422");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV422, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    // Each 4:2:0 chroma row serves two output rows (row r reads chroma row r / 2). The output is
    // written in YUV422 order: Y0 U Y1 V.
    for (int r = 0; r < s->height; r++) {
        const uint8_t *y = row(s->y, s->stride_y, r);
        const uint8_t *u = row(s->u, s->stride_uv, r / 2), *v = row(s->v, s->stride_uv, r / 2);
        uint8_t *out = row(d->yuv422, d->stride_yuv422, r);
        for (int i = 0; i < s->width / 2; i++) {
            out[4 * i] = y[2 * i];
            out[4 * i + 1] = u[i];
            out[4 * i + 2] = y[2 * i + 1];
            out[4 * i + 3] = v[i];
        }
    }
    return d;
}

namespace {

// Writes one row of RGB pixels from luma and chroma sample pointers; the
// chroma of pixel x is at u[(x / 2) * step], v[(x / 2) * step].
template <typename Put>
void yuv_row(const colour_matrix *m, const uint8_t *y, const uint8_t *u, const uint8_t *v, int step, int width,
             Put put)
{
    // The exact path converts pixel by pixel; pixels 2i and 2i + 1 share one chroma sample.
    if (m != nullptr) {
        for (int x = 0; x < width; x++)
            put(x, to_rgb(m, y[x], u[(x / 2) * step], v[(x / 2) * step]));
        return;
    }
    // The legacy form runs through the row kernel on planar chroma.
    uint8_t cu[VIDEOSURFACE_MAX_DIMENSION / 2 + 8], cv[VIDEOSURFACE_MAX_DIMENSION / 2 + 8];
    if (step != 1) {
        for (int i = 0; i < (width + 1) / 2; i++) {
            cu[i] = u[i * step];
            cv[i] = v[i * step];
        }
        u = cu;
        v = cv;
    }
    // The kernel writes whole words; put then repacks each one into the layout of the target.
    uint32_t words[VIDEOSURFACE_MAX_DIMENSION];
    colour_kernels_get()->yuv_to_rgb32_row(y, u, v, words, width);
    for (int x = 0; x < width; x++)
        put(x, words[x]);
}

// Rows written straight into RGB32 when the legacy kernel applies.
bool legacy_rgb32_row(const colour_matrix *m, const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t *out,
                      int width)
{
    // Returns false for the exact path, so the caller falls back to yuv_row. When it returns true,
    // the kernel output has already been copied into the destination row.
    if (m != nullptr)
        return false;
    uint32_t words[VIDEOSURFACE_MAX_DIMENSION];
    colour_kernels_get()->yuv_to_rgb32_row(y, u, v, words, width);
    memcpy(out, words, 4 * static_cast<size_t>(width));
    return true;
}

} // namespace

videosurface *convert_yuv420_to_rgb32(videosurface *s)
{
    wq_debugout("convert_yuv420_to_rgb32");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    const colour_matrix *m = exact_matrix();
    // Rows r and r + 1 read the same chroma row r / 2, which repeats each chroma row vertically.
    for (int r = 0; r < s->height; r++) {
        uint32_t *out = row(d->rgb, d->stride_rgb, r);
        const uint8_t *y = row(s->y, s->stride_y, r), *u = row(s->u, s->stride_uv, r / 2),
                      *v = row(s->v, s->stride_uv, r / 2);
        if (!legacy_rgb32_row(m, y, u, v, out, s->width))
            yuv_row(m, y, u, v, 1, s->width, [out](int x, uint32_t p) { out[x] = p; });
    }
    return d;
}

videosurface *convert_nv_to_rgb32(videosurface *s)
{
    wq_debugout("convert_nv_to_rgb32");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    const colour_matrix *m = exact_matrix();
    // Offset of U in each interleaved pair: 0 for NV12, 1 for NV21. The V pointer takes the other
    // byte.
    const int first = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
    for (int r = 0; r < s->height; r++) {
        uint32_t *out = row(d->rgb, d->stride_rgb, r);
        const uint8_t *uv = row(s->uv, s->stride_uv, r / 2);
        // Step 2 walks the pairs; on the legacy path yuv_row gathers them into planar buffers
        // first.
        yuv_row(m, row(s->y, s->stride_y, r), uv + first, uv + 1 - first, 2, s->width,
                [out](int x, uint32_t p) { out[x] = p; });
    }
    return d;
}

videosurface *convert_yuv422_to_rgb32(videosurface *s)
{
    wq_debugout("convert_yuv422_to_rgb32");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    const colour_matrix *m = exact_matrix();
    const packed_order o = order_of(s->fmt);
    // Scratch planes that hold one unpacked row, so the planar yuv_row can convert packed input.
    uint8_t ys[VIDEOSURFACE_MAX_DIMENSION], us[VIDEOSURFACE_MAX_DIMENSION / 2], vs[VIDEOSURFACE_MAX_DIMENSION / 2];
    for (int r = 0; r < s->height; r++) {
        const uint8_t *in = row(s->yuv422, s->stride_yuv422, r);
        uint32_t *out = row(d->rgb, d->stride_rgb, r);
        // Reads the luma and chroma of each two-pixel group using the byte order chosen for the
        // source format.
        for (int i = 0; i < s->width / 2; i++) {
            ys[2 * i] = in[4 * i + o.y0];
            ys[2 * i + 1] = in[4 * i + o.y1];
            us[i] = in[4 * i + o.u];
            vs[i] = in[4 * i + o.v];
        }
        yuv_row(m, ys, us, vs, 1, s->width, [out](int x, uint32_t p) { out[x] = p; });
    }
    return d;
}

videosurface *convert_rgb24_to_rgb32(videosurface *s)
{
    wq_debugout("convert_rgb24_to_rgb32");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    for (int r = 0; r < s->height; r++) {
        const uint8_t *in = row(s->rgb24, s->stride_rgb24, r);
        uint32_t *out = row(d->rgb, d->stride_rgb, r);
        for (int x = 0; x < s->width; x++)
            out[x] = static_cast<uint32_t>(in[3 * x]) << 16 | static_cast<uint32_t>(in[3 * x + 1]) << 8 | in[3 * x + 2];
    }
    return d;
}

videosurface *convert_rgb565_to_rgb32(videosurface *s)
{
    wq_debugout("convert_rgb565_to_rgb32");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    for (int r = 0; r < s->height; r++) {
        const uint16_t *in = row(s->rgb565, s->stride_rgb, r);
        uint32_t *out = row(d->rgb, d->stride_rgb, r);
        for (int x = 0; x < s->width; x++) {
            const uint32_t p = in[x];
            // Shifts each field into place without copying bits into the low positions, so full
            // red 0xF800 gives R 248 here, whereas widen565 would give 255.
            out[x] = (p >> 11) << 19 | ((p >> 5) & 0x3F) << 10 | (p & 0x1F) << 3;
        }
    }
    return d;
}

videosurface *convert_yuv420_to_rgb24(videosurface *s)
{
    wq_debugout("convert_yuv420_to_rgb24");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB24, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    const colour_matrix *m = exact_matrix();
    for (int r = 0; r < s->height; r++) {
        uint8_t *out = row(d->rgb24, d->stride_rgb24, r);
        yuv_row(m, row(s->y, s->stride_y, r), row(s->u, s->stride_uv, r / 2), row(s->v, s->stride_uv, r / 2), 1,
                s->width, [out](int x, uint32_t p) {
                    // Unpacks the word into three bytes, writing bits 16-23 first, then bits 8-15,
                    // then bits 0-7.
                    out[3 * x] = static_cast<uint8_t>(p >> 16);
                    out[3 * x + 1] = static_cast<uint8_t>(p >> 8);
                    out[3 * x + 2] = static_cast<uint8_t>(p);
                });
    }
    return d;
}

videosurface *convert_yuv420_to_rgb565(videosurface *s)
{
    wq_debugout("convert_yuv420_to_rgb565");
    videosurface *d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB565, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    const colour_matrix *m = exact_matrix();
    for (int r = 0; r < s->height; r++) {
        const uint8_t *y = row(s->y, s->stride_y, r);
        const uint8_t *u = row(s->u, s->stride_uv, r / 2), *v = row(s->v, s->stride_uv, r / 2);
        uint16_t *out = row(d->rgb565, d->stride_rgb, r);
        // The legacy path writes RGB565 straight from its own row kernel. The exact path builds an
        // RGB32 word and keeps its top 5, 6 and 5 bits; for example, (255, 128, 0) becomes 31 <<
        // 11 | 32 << 5 | 0.
        if (m == nullptr) {
            colour_kernels_get()->yuv_to_rgb565_row(y, u, v, out, s->width);
            continue;
        }
        yuv_row(m, y, u, v, 1, s->width, [out](int x, uint32_t p) {
            out[x] = static_cast<uint16_t>(((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 | ((p >> 3) & 0x1F));
        });
    }
    return d;
}

videosurface *videosurface_convert(videosurface *s, uint32_t fmt)
{
    // The order matters: validate, return a same-format reference, look for a cached derivation,
    // check alpha, convert, then attach hints and layout and register the result.
    wq_debugout("videosurface_convert", s != nullptr ? s->fmt : 0, fmt);
    videosurface_validate(s);
    // Same format: a new reference to s itself rather than a copy.
    if (fmt == s->fmt)
        return videosurface_reference(s);
    // The cache is keyed on source, size and format and is checked before any pixels are touched,
    // so repeating a request for the same frame returns the earlier result.
    if (videosurface *cached = videosurface_find_derivation(s, s->width, s->height, fmt))
        return cached;
    // Alpha is allowed only from RGB32 to YUV420. Any other pair with an alpha source fails this
    // assertion.
    if (!(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 && fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420))
        wq_media_assert(!videosurface_has_alpha(s), "!videosurface_has_alpha(surf)");
    // The kit's YUV420/NV21 -> RGB32 conversion is served by our own form B.
    videosurface *d = nullptr;
    const uint32_t from = s->fmt;
    // Looks up the target format first and then the source format. A pair not listed leaves d
    // null, so the call returns null.
    switch (fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        if (from == VIDEOSURFACE_PIXEL_FORMAT_RGB32)
            d = convert_rgb32_to_yuv420(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV422)
            d = convert_yuv422_to_yuv420(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || from == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
            d = convert_nv_to_yuv420(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_UYVY)
            d = convert_uyvy_to_yuv420(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_RGB565)
            d = convert_rgb565_to_yuv420(s);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV420)
            d = convert_yuv420_to_rgb32(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || from == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
            d = convert_nv_to_rgb32(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV422)
            d = convert_yuv422_to_rgb32(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_RGB24)
            d = convert_rgb24_to_rgb32(s);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_RGB565)
            d = convert_rgb565_to_rgb32(s);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
        if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV420)
            d = convert_yuv420_to_yuv422(s);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    // NV12 and NV21 share one table entry; the converters pick the byte order from fmt.
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
        if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || from == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
            d = convert_nvxy_to_nvyx(s, fmt);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_RGB32)
            d = convert_rgb32_to_nv(s, fmt);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV422)
            d = convert_yuv422_to_nv(s, fmt);
        else if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV420)
            d = convert_yuv420_to_nv(s, fmt);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
        if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV420)
            d = convert_yuv420_to_rgb24(s);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        if (from == VIDEOSURFACE_PIXEL_FORMAT_YUV420)
            d = convert_yuv420_to_rgb565(s);
        break;
    default:
        break;
    }
    // Covers both unsupported pairs and sizes make_target rejected. Nothing is added to the cache
    // in either case.
    if (d == nullptr)
        return nullptr;
    // Macroblock hints and layout are shared by reference, and only when the new surface has none
    // yet, so any it already carries are kept.
    if (s->mh != nullptr && d->mh == nullptr)
        d->mh = mhint_reference(s->mh);
    if (s->layout != nullptr && d->layout == nullptr)
        d->layout = layout_info_reference(s->layout);
    // Registering d as a derivation of s makes later videosurface_find_derivation calls for this
    // format and size return it.
    videosurface_add_derivation(d, s);
    return d;
}

videosurface *videosurface_from_yuv420(int width, int height, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                       int stride_y, int stride_u, int stride_v, const uint64_t *rtp_timestamp,
                                       const uint32_t *ssrc)
{
    // Any missing plane gives null before anything is allocated.
    if (y == nullptr || u == nullptr || v == nullptr)
        return nullptr;
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, false);
    if (d == nullptr)
        return nullptr;
    // Strides are in bytes and may differ per plane. Each row copies width luma bytes, and each of
    // the height / 2 chroma rows copies width / 2 bytes.
    for (int r = 0; r < height; r++)
        memcpy(row(d->y, d->stride_y, r), y + static_cast<ptrdiff_t>(stride_y) * r, width);
    for (int r = 0; r < height / 2; r++) {
        memcpy(row(d->u, d->stride_uv, r), u + static_cast<ptrdiff_t>(stride_u) * r, width / 2);
        memcpy(row(d->v, d->stride_uv, r), v + static_cast<ptrdiff_t>(stride_v) * r, width / 2);
    }
    // The time stamp and SSRC are set only when pointers are given; otherwise the fields keep
    // whatever videosurface_create left in them.
    if (rtp_timestamp != nullptr)
        d->metadata.rtp_timestamp = *rtp_timestamp;
    if (ssrc != nullptr)
        d->metadata.ssrc = *ssrc;
    return d;
}

videosurface *videosurface_from_rgb32(int width, int height, const uint32_t *pixels, int stride_pixels, bool alpha,
                                      const uint64_t *rtp_timestamp, const uint32_t *ssrc)
{
    if (pixels == nullptr)
        return nullptr;
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width, height, alpha);
    if (d == nullptr)
        return nullptr;
    // stride_pixels counts 4-byte pixels. Whole words are copied, top bytes included, which is
    // where the alpha comes from when alpha is set.
    for (int r = 0; r < height; r++)
        memcpy(row(d->rgb, d->stride_rgb, r), pixels + static_cast<ptrdiff_t>(stride_pixels) * r, 4 * static_cast<size_t>(width));
    if (rtp_timestamp != nullptr)
        d->metadata.rtp_timestamp = *rtp_timestamp;
    if (ssrc != nullptr)
        d->metadata.ssrc = *ssrc;
    return d;
}
