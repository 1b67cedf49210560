// One allocate/free pair through the providers against malloc/free, for a
// small, a medium and a page-sized block.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/memory_allocator/provider_advanced.h"
#include "common/memory_allocator/provider_basic.h"

namespace {

void BM_Malloc(benchmark::State &state)
{
    // Block size from Arg: 16, 256 and 4096 bytes.
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *block = std::malloc(size);
        // Keeps the compiler from removing the allocate/free pair as unused.
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_Malloc)->Arg(16)->Arg(256)->Arg(4096);

void BM_Basic(benchmark::State &state)
{
    size_t size = static_cast<size_t>(state.range(0));
    // The provider is created before the timed loop, so only the allocate/free pair is measured.
    MemoryAllocatorProviderBasic *basic = MemoryAllocatorProviderBasic::create(16);
    for (auto _ : state) {
        void *block = basic->allocate(size, "bench");
        benchmark::DoNotOptimize(block);
        basic->free(block);
    }
    MemoryAllocatorProviderBasic::destroy(basic);
}
BENCHMARK(BM_Basic)->Arg(16)->Arg(256)->Arg(4096);

void BM_Advanced(benchmark::State &state)
{
    size_t size = static_cast<size_t>(state.range(0));
    MemoryAllocatorProviderBasic *basic = MemoryAllocatorProviderBasic::create(16);
    // The advanced provider is built on the basic one and is destroyed first, before the provider
    // beneath it.
    MemoryAllocatorProviderAdvanced *advanced = MemoryAllocatorProviderAdvanced::create(basic, "bench");
    for (auto _ : state) {
        void *block = advanced->allocate(size, "bench");
        benchmark::DoNotOptimize(block);
        advanced->free(block);
    }
    MemoryAllocatorProviderAdvanced::destroy(advanced);
    MemoryAllocatorProviderBasic::destroy(basic);
}
BENCHMARK(BM_Advanced)->Arg(16)->Arg(256)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
