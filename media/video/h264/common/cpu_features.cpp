/*
 * Translates the media layer's CPU flags into the codec's SSE2 and SSSE3 bits. Every other flag is
 * dropped.
 */
#include "media/video/h264/common/cpu_features.h"

#include "media/media_common/cpu_info/wq_cpu_info.h"

uint32_t h264_cpu_feature_flags(void)
{
    wq_cpu_info_get(nullptr);  // gathers once per process
    uint32_t media = wq_cpu_info_get_flags();
    uint32_t flags = 0;
    if (media & WQ_CPU_SSE2)
        flags |= H264_CPU_SSE2;
    if (media & WQ_CPU_SSSE3)
        flags |= H264_CPU_SSSE3;
    return flags;
}
