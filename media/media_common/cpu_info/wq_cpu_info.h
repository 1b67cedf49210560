#pragma once
// What the media stack knows of the processor: vendor and family text,
// cores and hardware threads, clock speed, SIMD feature flags, one CPU power
// figure and whether it runs under a hypervisor. Gathered once per process
// from CPUID, /proc/cpuinfo and the sysfs CPU topology; the facts come
// through a provider so that tests can give any processor.
//
// Threads: any; gathering is once-only, afterwards reads take no lock.
#include <cstdint>

enum wq_cpu_feature : uint32_t {
    WQ_CPU_MMX = 0x1,
    WQ_CPU_SSE = 0x2,
    WQ_CPU_SSE2 = 0x4,
    WQ_CPU_SSE3 = 0x8,
    WQ_CPU_SSSE3 = 0x10,
    WQ_CPU_SSE41 = 0x20,
    WQ_CPU_SSE42 = 0x40,
    WQ_CPU_AES = 0x80,
    WQ_CPU_AVX = 0x100,
    WQ_CPU_AVX2 = 0x400,
};

struct wq_cpu_info {
    const char *brand;    // vendor word then "Stepping %d Model %d Family %d Type %d XModel %d XFamily %d "
    const char *features; // names of the features found, each followed by a blank
    int32_t cores;        // default 1
    int32_t threads;      // default 1
    uint32_t flags;       // wq_cpu_feature bits
    int32_t mhz;          // default 1000
    float power;          // MHz x cores, x1.3 with more threads than cores, x1.2 with AVX,
    float power_copy;     //   x0.8 without SSE4.2, x0.75 in a virtual machine (both fields equal)
    bool virtual_machine;
    const char *hypervisor_vendor; // 12 characters, or null
};

// The facts a gathering needs. Any entry may be null: that source is then
// missing (CPUID leaves read as zero, MHz and topology keep the defaults).
struct wq_cpu_facts_provider {
    // Fills regs (EAX, EBX, ECX, EDX) for leaf and subleaf; false when the
    // leaf is not supported.
    bool (*cpuid)(void *user, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
    // Clock speed in MHz, or 0 when unknown.
    int32_t (*mhz)(void *user);
    // Physical cores and hardware threads; false when unknown.
    bool (*topology)(void *user, int32_t *cores, int32_t *threads);
    void *user;
};

// The provider over this machine.
const wq_cpu_facts_provider *wq_cpu_facts_system();

// Gathers a record from a provider; the texts are written into the two
// buffers (1024 bytes each), which must outlive the record. Pure: no
// process-wide state.
void wq_cpu_info_gather_from(const wq_cpu_facts_provider *facts, wq_cpu_info *out, char *brand_text,
                             char *feature_text, char *hypervisor_text);

// The process's record (gathered from the system once), copied into out
// when given.
const wq_cpu_info *wq_cpu_info_get(wq_cpu_info *out);
// The feature flags (0 until gathered).
uint32_t wq_cpu_info_get_flags();
bool wq_cpu_info_is_virtual_machine();
// Clears every feature above the named level for the rest of the process:
// "sse2", "sse3", "ssse3", "sse4" (keeps SSE4.1 and 4.2), "avx". Any other
// name is fatal; null does nothing.
void wq_cpu_info_limit_features(const char *level);
