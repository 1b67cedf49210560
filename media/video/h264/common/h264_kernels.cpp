/*
 * Fills the codec's kernel table: plain C functions go in first, then SSE2 replacements as the CPU
 * flags allow. The file also keeps the process-wide switch that forces plain C.
 */
#include "media/video/h264/common/h264_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_residual.h"
#include "media/video/h264/common/h264_sad.h"
#include "media/video/h264/common/h264_mc.h"
#include "media/video/h264/common/x86/h264_loop_filter_sse2.h"
#include "media/video/h264/common/x86/h264_mc_sse2.h"
#include "media/video/h264/common/x86/h264_sad_sse2.h"

namespace {
std::atomic<bool> g_force_plain_c{false};
}

bool h264_kit_usable(void)
{
    return false;
}

void h264_kernels_force_plain_c(bool on)
{
    g_force_plain_c.store(on);
}

// The flag set by h264_kernels_force_plain_c wins. Otherwise the variable forces plain C whenever
// it is non-empty and not exactly "0", so "00" or "false" force it too.
bool h264_kernels_plain_c_forced(void)
{
    if (g_force_plain_c.load())
        return true;
    const char *value = getenv("HALYARD_H264_FORCE_PLAIN_C");
    return value && *value && strcmp(value, "0") != 0;
}

void h264_kernels_init(h264_kernels *table, uint32_t cpu_flags)
{
    // After the clear, all ten slots are written: seven by h264_recon_table_init and three here.
    // On x86 with SSE2, five of them are then replaced.
    memset(table, 0, sizeof(*table));
    h264_recon_table_init(table);
    table->inverse_transform = h264_inverse_transform_c;
    table->sad16x16_quarters_x4 = h264_sad16x16_quarters_x4_c;
    table->mc_chroma = h264_mc_chroma_c;
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_flags & H264_CPU_SSE2) {
        table->sad16x16_quarters_x4 = h264_sad16x16_quarters_x4_sse2;
        table->loop_filter_luma = h264_loop_filter_luma_sse2;
        table->loop_filter_chroma = h264_loop_filter_chroma_sse2;
        table->mc_luma = h264_mc_luma_sse2;
        table->luma_positions = h264_luma_positions_sse2;
    }
#endif
    (void)cpu_flags;
}

#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_loop_filter.h"

void h264_recon_table_init(h264_kernels *table)
{
    table->mc_luma = h264_mc_luma_c;
    table->luma_positions = h264_luma_positions_c;
    table->add_residual_4x4 = h264_add_residual_4x4_c;
    table->intra16x16_predict = h264_intra16x16_predict_c;
    table->intra4x4_predict = h264_intra4x4_predict_c;
    table->loop_filter_luma = h264_loop_filter_luma_c;
    table->loop_filter_chroma = h264_loop_filter_chroma_c;
}
