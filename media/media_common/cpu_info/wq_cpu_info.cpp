/*
 * Builds the process-wide CPU record. wq_cpu_info_gather_from decodes CPUID leaves 0, 1 and 7 plus
 * a vendor leaf and a hypervisor leaf from any provider, lets the provider's clock speed and
 * topology replace the defaults, and derives the power figure. gather_once runs it once against
 * the system provider, into static storage whose texts stay valid for the whole process.
 * wq_cpu_info_limit_features clears bits only in the atomic g_flags copy, so copies made by
 * wq_cpu_info_get and the flags getter see the reduced set, while g_info itself keeps the gathered
 * flags.
 */
#include "media/media_common/cpu_info/wq_cpu_info.h"

#include <atomic>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"

namespace {

constexpr size_t kTextBytes = 1024;

// reg indexes a leaf's regs array, where index 0 is EAX. A zero flag means the feature appears
// only in the feature text.
struct FeatureBit {
    uint32_t leaf;
    int reg; // 1 EBX, 2 ECX, 3 EDX
    int bit;
    uint32_t flag;
    const char *text;
};

const FeatureBit kFeatures[] = {
    {1, 3, 23, WQ_CPU_MMX, "MMX "},    {1, 3, 25, WQ_CPU_SSE, "SSE "},      {1, 3, 26, WQ_CPU_SSE2, "SSE2 "},
    {1, 2, 0, WQ_CPU_SSE3, "SSE3 "},   {1, 2, 9, WQ_CPU_SSSE3, "SSSE3 "},   {1, 2, 19, WQ_CPU_SSE41, "SSE4.1 "},
    {1, 2, 20, WQ_CPU_SSE42, "SSE4.2 "}, {1, 2, 25, WQ_CPU_AES, "AES "},    {1, 2, 28, WQ_CPU_AVX, "AVX "},
    {1, 2, 30, 0, "RDRAND "},          {1, 2, 31, 0, "HYPERVISOR "},        {1, 3, 28, 0, "HT "},
    {7, 1, 5, WQ_CPU_AVX2, "AVX2 "},
};

// Zeroes regs first. A missing cpuid entry or an unsupported leaf then reads as all-zero
// registers, which set no feature bit and no count.
bool read_leaf(const wq_cpu_facts_provider *facts, uint32_t leaf, uint32_t regs[4])
{
    memset(regs, 0, 4 * sizeof(uint32_t));
    return facts->cpuid != nullptr && facts->cpuid(facts->user, leaf, 0, regs);
}

// Writes at the current end of text, clipped to kTextBytes; text must be a buffer of that size.
void append(char *text, const char *word)
{
    const size_t used = strlen(text);
    wq_snprintf(text + used, kTextBytes - used, "%s", word);
}

enum { kNotGathered = 0, kGathering = 1, kReady = 2 };
std::atomic<int> g_state{kNotGathered};
wq_cpu_info g_info;
std::atomic<uint32_t> g_flags{0};
char g_brand[kTextBytes] = "unknown";
char g_featureText[kTextBytes] = "unknown";
char g_hypervisor[16];

// The first caller moves the state from not-gathered to gathering and fills the record. g_flags is
// stored before the release store of ready, so any caller whose acquire load sees ready also sees
// the whole record. Every other caller polls every millisecond until then.
void gather_once()
{
    int expected = kNotGathered;
    if (g_state.compare_exchange_strong(expected, kGathering)) {
        wq_cpu_info_gather_from(wq_cpu_facts_system(), &g_info, g_brand, g_featureText, g_hypervisor);
        g_flags.store(g_info.flags);
        g_state.store(kReady, std::memory_order_release);
        return;
    }
    while (g_state.load(std::memory_order_acquire) != kReady)
        wq_sleep(1);
}

} // namespace

void wq_cpu_info_gather_from(const wq_cpu_facts_provider *facts, wq_cpu_info *out, char *brand_text,
                             char *feature_text, char *hypervisor_text)
{
    memset(out, 0, sizeof *out);
    out->cores = 1;
    out->threads = 1;
    out->mhz = 1000;
    brand_text[0] = '\0';
    feature_text[0] = '\0';
    out->brand = brand_text;
    out->features = feature_text;

    uint32_t r[4];
    read_leaf(facts, 0, r);
    char vendor[13];
    // The vendor word is EBX, then EDX, then ECX, twelve characters in all.
    memcpy(vendor, &r[1], 4);
    memcpy(vendor + 4, &r[3], 4);
    memcpy(vendor + 8, &r[2], 4);
    vendor[12] = '\0';
    uint32_t t[4];
    if (strcmp(vendor, "GenuineIntel") == 0) {
        append(brand_text, "Intel ");
        // Cores are leaf 4 EAX bits 31..26 plus one, so a value of 3 there gives 4. If the leaf
        // fails, cores stays 1.
        if (facts->cpuid != nullptr && facts->cpuid(facts->user, 4, 0, t))
            out->cores = static_cast<int32_t>(t[0] >> 26) + 1;
    } else if (strcmp(vendor, "AuthenticAMD") == 0) {
        append(brand_text, "AMD ");
        // Cores are the low byte of ECX plus one, so an unsupported leaf gives 1.
        read_leaf(facts, 0x80000008u, t);
        out->cores = static_cast<int32_t>(t[2] & 0xFFu) + 1;
    } else {
        append(brand_text, "Unknown ");
        out->cores = 4;
    }

    uint32_t leaf1[4];
    read_leaf(facts, 1, leaf1);
    // Threads are leaf-1 EBX bits 23..16. If leaf 1 reads as zero, the HT bit is clear too, so
    // threads is replaced by cores below.
    out->threads = static_cast<int32_t>((leaf1[1] >> 16) & 0xFFu);
    const uint32_t eax = leaf1[0];
    const size_t used = strlen(brand_text);
    // For example, EAX 0x000306C3 prints Stepping 3 Model 12 Family 6 Type 0 XModel 3 XFamily 0.
    wq_snprintf(brand_text + used, kTextBytes - used, "Stepping %d Model %d Family %d Type %d XModel %d XFamily %d ",
                static_cast<int>(eax & 0xF), static_cast<int>((eax >> 4) & 0xF), static_cast<int>((eax >> 8) & 0xF),
                static_cast<int>((eax >> 12) & 3), static_cast<int>((eax >> 16) & 0xF),
                static_cast<int>((eax >> 20) & 0xFF));

    uint32_t leaf7[4];
    read_leaf(facts, 7, leaf7);
    for (const FeatureBit &f : kFeatures) {
        const uint32_t *regs = f.leaf == 1 ? leaf1 : leaf7;
        if ((regs[f.reg] >> f.bit) & 1u) {
            out->flags |= f.flag;
            append(feature_text, f.text);
        }
    }
    const bool ht = (leaf1[3] >> 28) & 1u;
    if (!ht)
        out->threads = out->cores;
    // This tests leaf-1 ECX bit 31. The name comes from EBX, ECX and EDX of leaf 0x40000000, so
    // hypervisor_text needs at least 13 bytes.
    if ((leaf1[2] >> 31) & 1u) {
        out->virtual_machine = true;
        uint32_t h[4];
        read_leaf(facts, 0x40000000u, h);
        memcpy(hypervisor_text, &h[1], 4);
        memcpy(hypervisor_text + 4, &h[2], 4);
        memcpy(hypervisor_text + 8, &h[3], 4);
        hypervisor_text[12] = '\0';
        out->hypervisor_vendor = hypervisor_text;
    }

    if (facts->mhz != nullptr) {
        const int32_t mhz = facts->mhz(facts->user);
        if (mhz > 0)
            out->mhz = mhz;
    }
    int32_t cores = 0;
    int32_t threads = 0;
    // Both counts are replaced only when both are positive, which also discards the HT adjustment
    // made above.
    if (facts->topology != nullptr && facts->topology(facts->user, &cores, &threads) && cores > 0 && threads > 0) {
        wq_printf("wq_cpu_info: overriding #cpus/threads with %d/%d\n", cores, threads);
        out->cores = cores;
        out->threads = threads;
    }

    // For example, 2000 MHz times 4 cores is 8000. With 8 threads this becomes 10400, with AVX
    // 12480, and with SSE4.2 present and no hypervisor it stays 12480.
    float power = static_cast<float>(out->mhz) * static_cast<float>(out->cores);
    if (out->threads > out->cores)
        power *= 1.3f;
    if (out->flags & WQ_CPU_AVX)
        power *= 1.2f;
    if (!(out->flags & WQ_CPU_SSE42))
        power *= 0.8f;
    if (out->virtual_machine)
        power *= 0.75f;
    out->power = power;
    out->power_copy = power;
}

const wq_cpu_info *wq_cpu_info_get(wq_cpu_info *out)
{
    gather_once();
    if (out != nullptr) {
        *out = g_info;
        out->flags = g_flags.load();
    }
    return &g_info;
}

uint32_t wq_cpu_info_get_flags() { return g_flags.load(); }

bool wq_cpu_info_is_virtual_machine()
{
    gather_once();
    return g_info.virtual_machine;
}

void wq_cpu_info_limit_features(const char *level)
{
    if (level == nullptr)
        return;
    gather_once();
    uint32_t clear = 0;
    // The masks in wq_cpu_feature bits: "sse2" clears SSE3, SSSE3, SSE4.1, SSE4.2, AVX and AVX2
    // but keeps AES, and each later level keeps one more step. An unknown level leaves clear at 0.
    if (strcmp(level, "sse2") == 0)
        clear = 0x578;
    else if (strcmp(level, "sse3") == 0)
        clear = 0x570;
    else if (strcmp(level, "ssse3") == 0)
        clear = 0x560;
    else if (strcmp(level, "sse4") == 0)
        clear = 0x500;
    else if (strcmp(level, "avx") == 0)
        clear = 0x400;
    else
        wq_media_assert(0, "wq_cpu_info_limit_features: unknown level %s", level);
    g_flags.fetch_and(~clear);
}
