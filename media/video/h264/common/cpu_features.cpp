#include "media/video/h264/common/cpu_features.h"

uint32_t h264_cpu_feature_flags(void)
{
    uint32_t flags = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        flags |= H264_CPU_SSE2;
    if (__builtin_cpu_supports("ssse3"))
        flags |= H264_CPU_SSSE3;
#endif
    return flags;
}
