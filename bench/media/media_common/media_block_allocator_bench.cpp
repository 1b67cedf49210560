// Alloc/free pairs of the media size classes (a 40-byte timer node, a
// 1500-byte packet, a 12 KB audio block) through the block allocator, glibc
// malloc and the base layer's Basic and Advanced providers, on 1 and 4
// threads. Each iteration allocates a batch of 64 blocks and frees them, the
// pattern of packet bursts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "common/memory_allocator/provider_advanced.h"
#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"

namespace {

constexpr int kBatch = 64;

MemoryAllocatorProviderBasic *basic()
{
    static MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
    return provider;
}

MemoryAllocatorProviderAdvanced *advanced()
{
    static MemoryAllocatorProviderAdvanced *provider = MemoryAllocatorProviderAdvanced::create(basic(), "bench");
    return provider;
}

media_block_allocator *blocks()
{
    static media_block_allocator *allocator = media_block_allocator_create(advanced(), "bench blocks", 32);
    return allocator;
}

template <typename Alloc, typename Free>
void run(benchmark::State &state, Alloc alloc, Free release)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void *held[kBatch];
    for (auto _ : state) {
        for (void *&p : held) {
            p = alloc(size);
            benchmark::DoNotOptimize(p);
        }
        for (void *p : held)
            release(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MediaBlockAllocator(benchmark::State &state)
{
    run(state, [](size_t n) { return media_block_alloc(blocks(), n); },
        [](void *p) { media_block_free(blocks(), p); });
}

void BM_GlibcMalloc(benchmark::State &state)
{
    run(state, [](size_t n) { return malloc(n); }, [](void *p) { free(p); });
}

void BM_BasicProvider(benchmark::State &state)
{
    run(state, [](size_t n) { return basic()->allocate(n, "bench"); }, [](void *p) { basic()->free(p); });
}

void BM_AdvancedProvider(benchmark::State &state)
{
    run(state, [](size_t n) { return advanced()->allocate(n, "bench"); }, [](void *p) { advanced()->free(p); });
}

#define MEDIA_SIZES Arg(40)->Arg(1500)->Arg(12000)->Threads(1)->Threads(4)->UseRealTime()
BENCHMARK(BM_MediaBlockAllocator)->MEDIA_SIZES;
BENCHMARK(BM_GlibcMalloc)->MEDIA_SIZES;
BENCHMARK(BM_BasicProvider)->MEDIA_SIZES;
BENCHMARK(BM_AdvancedProvider)->MEDIA_SIZES;

} // namespace

BENCHMARK_MAIN();
