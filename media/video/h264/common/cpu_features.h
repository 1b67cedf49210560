#pragma once

#include <cstdint>

// The processor features the codec's kernel choice looks at, taken from
// the media layer's CPU information.
#define H264_CPU_SSE2 0x10u   // 16-byte vector code
#define H264_CPU_SSSE3 0x200u // vector code with sign and byte-shuffle instructions

// The features of the running processor (0 on other architectures).
uint32_t h264_cpu_feature_flags(void);
