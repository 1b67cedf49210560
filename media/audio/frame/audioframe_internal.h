#pragma once

// The context record, shared by the frame sources of this folder only.

#include <atomic>
#include <cstdint>

class MemoryAllocatorProvider;
struct media_block_allocator;

struct audioframe_context {
    MemoryAllocatorProvider *provider;
    media_block_allocator *blocks; // "audio frames", 32 blocks per superblock
    std::atomic<int32_t> live_frames;
    std::atomic<int32_t> max_live_frames;
};
