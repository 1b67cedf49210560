#pragma once

// The context record, shared by the frame sources of this folder only.

#include <atomic>
#include <cstdint>

#include "media/audio/shim/media_shim.h"

class MemoryAllocator;

struct audioframe_context {
    MemoryAllocator *provider;
    media_shim_block_allocator *blocks; // "audio frames"
    std::atomic<int32_t> live_frames;
    std::atomic<int32_t> max_live_frames;
};
