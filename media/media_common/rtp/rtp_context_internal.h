#pragma once
// The context record, shared by the packet code of this module.
#include <atomic>
#include <cstdint>

class MemoryAllocatorProvider;
class MemoryAllocatorProviderBasic;
struct media_block_allocator;
struct media_clock;

struct alignas(8) rtp_context {
    std::atomic<uint64_t> packets_in_use;
    std::atomic<uint64_t> peak_packets_in_use;
    MemoryAllocatorProvider *provider;
    MemoryAllocatorProviderBasic *own_provider; // made here for a null provider
    media_block_allocator *allocator;
    media_clock *clock;
    char name[64];
};
