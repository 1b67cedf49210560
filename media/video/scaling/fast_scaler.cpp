// The general scaler for factors from 1/2 (exclusive) to 4: four Catmull-Rom
// taps across, with the vertical blend of two rows folded into the weights,
// and a bilinear form for the four outputs at each end of a row.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/cpu_info/wq_cpu_info.h"
#include "media/video/scaling/async_scale.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/scaling/scaler_rules.h"
#include "media/video/videosurface/videosurface.h"

namespace {

constexpr int kPhases = 64;
constexpr uint32_t kMinStep = 1u << 14, kMaxStep = 1u << 17;

// One table per step class (step >> 10): for each of 64 horizontal phases the
// source byte index of every tap of four outputs, and for each of 64
// vertical weights the signed tap weights of those four outputs.
struct fast_table {
    uint8_t shuffle[kPhases][16];
    int8_t weights[kPhases][kPhases][16]; // [vertical weight v][phase p][output * 4 + tap]
};

std::atomic<fast_table *> g_tables[256];
float g_catmull_rom[kPhases][4];
std::once_flag g_catmull_rom_once;

std::atomic<int> g_ssse3_override{-1};

void make_catmull_rom()
{
    for (int i = 0; i < kPhases; i++) {
        const double f = i / 64.0, f2 = f * f, f3 = f2 * f;
        g_catmull_rom[i][0] = static_cast<float>((-f3 + 2 * f2 - f) / 2);
        g_catmull_rom[i][1] = static_cast<float>((3 * f3 - 5 * f2 + 2) / 2);
        g_catmull_rom[i][2] = static_cast<float>((-3 * f3 + 4 * f2 + f) / 2);
        g_catmull_rom[i][3] = static_cast<float>((f3 - f2) / 2);
    }
}

// Four taps of one output at vertical weight v / 63, in 1/64 units, their
// sum forced to round(64 v / 63) by nudging the taps that stay nearest to
// their exact values (the middle taps are preferred).
void quantise_taps(const float *cr, int v, int8_t *out)
{
    double exact[4];
    int r[4], sum = 0;
    for (int t = 0; t < 4; t++) {
        exact[t] = cr[t] * (v / 63.0) * 64.0;
        r[t] = static_cast<int>(std::floor(exact[t] + 0.5));
        sum += r[t];
    }
    const int target = static_cast<int>(std::floor(64.0 * v / 63.0 + 0.5));
    for (int round = 0; round < 4 && sum != target; round++) {
        const int dir = sum < target ? 1 : -1;
        int best = -1;
        double best_distance = 0;
        for (int t = 0; t < 4; t++) {
            const int candidate = r[t] + dir;
            if (candidate < -128 || candidate > 127)
                continue;
            double distance = std::fabs(candidate - exact[t]);
            if (t == 1 || t == 2)
                distance *= 0.75;
            if (best < 0 || distance < best_distance) {
                best = t;
                best_distance = distance;
            }
        }
        if (best < 0)
            break;
        r[best] += dir;
        sum += dir;
    }
    for (int t = 0; t < 4; t++)
        out[t] = static_cast<int8_t>(std::clamp(r[t], -128, 127));
}

fast_table *build_table(uint32_t hs)
{
    std::call_once(g_catmull_rom_once, make_catmull_rom);
    fast_table *table = new fast_table;
    for (int p = 0; p < kPhases; p++) {
        for (int k = 0; k < 4; k++) {
            // Output k of the group sits k steps past the group's first, whose
            // fraction is p / 64.
            const uint32_t pos = k * hs + static_cast<uint32_t>(p) * 1024u;
            const int offset = static_cast<int>(pos >> 16);
            const int phase = static_cast<int>((pos >> 10) & 63);
            for (int t = 0; t < 4; t++) {
                const int index = offset + t;
                WQ_MEDIA_CHECK(index >= 0 && index < 16);
                table->shuffle[p][4 * k + t] = static_cast<uint8_t>(index);
            }
            for (int v = 0; v < kPhases; v++)
                quantise_taps(g_catmull_rom[phase], v, &table->weights[v][p][4 * k]);
        }
    }
    return table;
}

// The table of a step class, made by the first caller of that class. Two
// threads may build one at the same time; one store wins and the other
// table is freed.
const fast_table *table_for(uint32_t hs)
{
    wq_media_assert(hs >= kMinStep, "xx_fact>=(1<<14)");
    wq_media_assert(hs < kMaxStep, "xx_fact<(1<<17)");
    std::atomic<fast_table *> &slot = g_tables[(hs >> 10) & 0xFF];
    fast_table *t = slot.load(std::memory_order_acquire);
    if (t != nullptr)
        return t;
    fast_table *made = build_table(hs);
    if (slot.compare_exchange_strong(t, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return t;
}

uint32_t step_of(int from, int to)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(from) << 16) / static_cast<uint64_t>(to));
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 16.16 floor that also holds for negative positions.
int floor16(int64_t v) { return static_cast<int>(v >> 16); }

void border_outputs(const uint8_t *src, int src_step, int sw, int sh, uint8_t *out, int y, uint32_t hs, uint32_t vs,
                    int from, int to)
{
    const int64_t e = static_cast<int64_t>(y) * vs - vs / 2;
    const int r0 = clampi(floor16(e), 0, sh - 1), r1 = clampi(floor16(e) + 1, 0, sh - 1);
    const int q = static_cast<int>((e >> 10) & 63);
    const uint8_t *a = src + static_cast<ptrdiff_t>(r0) * src_step;
    const uint8_t *b = src + static_cast<ptrdiff_t>(r1) * src_step;
    for (int j = from; j < to; j++) {
        const int64_t l = static_cast<int64_t>(j) * hs - hs / 2;
        const int c0 = clampi(floor16(l), 0, sw - 1), c1 = clampi(floor16(l) + 1, 0, sw - 1);
        const uint32_t o = static_cast<uint32_t>(l & 0xFFFF);
        const uint32_t top = (o * a[c1] + (65536 - o) * a[c0] + 32768) >> 16;
        const uint32_t bottom = (o * b[c1] + (65536 - o) * b[c0] + 32768) >> 16;
        out[j] = static_cast<uint8_t>((top * (64 - q) + bottom * q + 32) >> 6);
    }
}

} // namespace

bool scale_has_ssse3()
{
    const int mode = g_ssse3_override.load();
    if (mode >= 0)
        return mode == 1;
    return (wq_cpu_info_get_flags() & WQ_CPU_SSSE3) != 0;
}

void scale_set_ssse3_override(int mode) { g_ssse3_override.store(mode < 0 ? -1 : (mode ? 1 : 0)); }

void scale_fast_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw, int dh)
{
    wq_media_assert(((dw + 7) & ~7) <= dst_step, "dwr<=ds");
    const uint32_t hs = step_of(sw, dw), vs = step_of(sh, dh);
    const fast_table *table = table_for(hs);
    // The columns are the same for every row: each output's four source
    // columns (taps past the picture's edge repeat the edge pixel) and the
    // offset of its weights within a weight row of the table.
    std::vector<int32_t> taps(static_cast<size_t>(dw) * 4);
    std::vector<int32_t> weight_offset(static_cast<size_t>(dw));
    for (int j0 = 0; j0 < dw; j0 += 4) {
        const int64_t x = static_cast<int64_t>(j0) * hs + hs / 2 - 32768;
        const int base = floor16(x);
        const int p = static_cast<int>((x >> 10) & 63);
        for (int k = 0; k < 4 && j0 + k < dw; k++) {
            for (int t = 0; t < 4; t++)
                taps[4 * (j0 + k) + t] = clampi(base - 1 + table->shuffle[p][4 * k + t], 0, sw - 1);
            weight_offset[j0 + k] = p * 16 + 4 * k;
        }
    }
    for (int y = 0; y < dh; y++) {
        const int64_t m = static_cast<int64_t>(y) * vs + vs / 2 - 32768;
        const int top_row = clampi(floor16(m), 0, sh - 1), bottom_row = clampi(floor16(m) + 1, 0, sh - 1);
        const int phi = static_cast<int>((m >> 10) & 63);
        const uint8_t *top = src + static_cast<ptrdiff_t>(top_row) * src_step;
        const uint8_t *bottom = src + static_cast<ptrdiff_t>(bottom_row) * src_step;
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_step;
        const int8_t *wt = &table->weights[63 - phi][0][0];
        const int8_t *wb = &table->weights[phi][0][0];
        for (int j = 0; j < dw; j++) {
            const int32_t *c = &taps[4 * static_cast<size_t>(j)];
            const int8_t *a = wt + weight_offset[j], *b = wb + weight_offset[j];
            const int acc = 32 + top[c[0]] * a[0] + top[c[1]] * a[1] + top[c[2]] * a[2] + top[c[3]] * a[3] +
                            bottom[c[0]] * b[0] + bottom[c[1]] * b[1] + bottom[c[2]] * b[2] + bottom[c[3]] * b[3];
            out[j] = static_cast<uint8_t>(clampi(acc >> 6, 0, 255));
        }
        border_outputs(src, src_step, sw, sh, out, y, hs, vs, 0, std::min(4, dw));
        border_outputs(src, src_step, sw, sh, out, y, hs, vs, std::max(0, dw - 4), dw);
    }
}

namespace {
const scale_async_kind kFast = {"scale fast async", "scale fast abort", nullptr, scale_fast_plane};
}

videosurface *scale_fast(videosurface *s, int width, int height)
{
    if (s == nullptr || width <= 0 || height <= 0 || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 ||
        (s->metadata.flags & VIDEOSURFACE_FLAG_EXACT_RATIO) || !scale_has_ssse3())
        return nullptr;
    const uint32_t hs = step_of(s->width, width), vs = step_of(s->height, height);
    if (hs < kMinStep || hs >= kMaxStep || vs < kMinStep || vs >= kMaxStep)
        return nullptr;
    // The chroma planes' steps must fall in the same range.
    const uint32_t chs = step_of((s->width + 1) / 2, (width + 1) / 2);
    const uint32_t cvs = step_of((s->height + 1) / 2, (height + 1) / 2);
    if (chs < kMinStep || chs >= kMaxStep || cvs < kMinStep || cvs >= kMaxStep)
        return nullptr;
    return scale_async_start(s, width, height, &kFast);
}
