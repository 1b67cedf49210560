/*
 * Feeds the CPU fact gatherer a fake processor built from a FakeCpu row. The tests check the power
 * figure it derives, virtual-machine detection, feature flags and the brand and feature texts.
 * fakeCpuid answers leaves 0, 1, 4 and 7, plus 0x80000008 and 0x40000000 from that row, and
 * returns false for any other leaf. fakeMhz and fakeTopology supply the speed and the core and
 * thread counts. The last two tests read the process-wide record, which wq_cpu_info_limit_features
 * then narrows.
 */
#include "media/media_common/cpu_info/wq_cpu_info.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// A processor described by its CPUID leaves, MHz and topology.
struct FakeCpu {
    const char *vendor;
    uint32_t leaf1[4];
    uint32_t leaf4_eax;
    uint32_t leaf7_ebx;
    uint32_t amd_ecx;
    int32_t mhz;
    int32_t cores;
    int32_t threads;
};

bool fakeCpuid(void *user, uint32_t leaf, uint32_t, uint32_t regs[4])
{
    const FakeCpu *cpu = static_cast<const FakeCpu *>(user);
    memset(regs, 0, 16);
    switch (leaf) {
    case 0:
        // Leaf 0 returns the vendor string in ebx, edx, ecx order, the standard CPUID layout.
        memcpy(&regs[1], cpu->vendor, 4);
        memcpy(&regs[3], cpu->vendor + 4, 4);
        memcpy(&regs[2], cpu->vendor + 8, 4);
        return true;
    case 1:
        memcpy(regs, cpu->leaf1, 16);
        return true;
    case 4:
        regs[0] = cpu->leaf4_eax;
        return true;
    case 7:
        regs[1] = cpu->leaf7_ebx;
        return true;
    case 0x80000008u:
        regs[2] = cpu->amd_ecx;
        return true;
    case 0x40000000u:
        // The hypervisor leaf always answers here. The table still expects a VM only for the row
        // whose leaf 1 ecx sets kHypervisor.
        memcpy(&regs[1], "KVMKVMKVM\0\0\0", 12);
        return true;
    default:
        return false;
    }
}

int32_t fakeMhz(void *user) { return static_cast<const FakeCpu *>(user)->mhz; }

bool fakeTopology(void *user, int32_t *cores, int32_t *threads)
{
    const FakeCpu *cpu = static_cast<const FakeCpu *>(user);
    // Zero cores means no topology, so the gatherer must fall back to the core counts from CPUID.
    if (cpu->cores == 0)
        return false;
    *cores = cpu->cores;
    *threads = cpu->threads;
    return true;
}

// The first three are bits of leaf 1 ecx. kHt is bit 28 of leaf 1 edx, which has the same value as
// kAvx.
constexpr uint32_t kSse42 = 1u << 20, kAvx = 1u << 28, kHypervisor = 1u << 31, kHt = 1u << 28;

wq_cpu_info gather(const FakeCpu &cpu, char *brand, char *features, char *hyper)
{
    const wq_cpu_facts_provider provider = {fakeCpuid, fakeMhz, fakeTopology, const_cast<FakeCpu *>(&cpu)};
    wq_cpu_info info;
    // The gatherer prints to stdout, so the output is captured and thrown away to keep the test
    // log quiet.
    testing::internal::CaptureStdout();
    wq_cpu_info_gather_from(&provider, &info, brand, features, hyper);
    testing::internal::GetCapturedStdout();
    return info;
}

TEST(WqCpuInfo, PowerFigureTable)
{
    struct Case {
        const char *name;
        FakeCpu cpu;
        float power;
        bool vm;
    } cases[] = {
        {"4 cores 8 threads, AVX, SSE4.2",
         {"GenuineIntel", {0, 8u << 16, kSse42 | kAvx, kHt}, 3u << 26, 0, 0, 3000, 4, 8}, 3000 * 4 * 1.3f * 1.2f, false},
        {"same in a VM without SSE4.2",
         {"GenuineIntel", {0, 8u << 16, kAvx | kHypervisor, kHt}, 3u << 26, 0, 0, 3000, 4, 8},
         3000 * 4 * 1.3f * 1.2f * 0.8f * 0.75f, true},
        {"no topology: CPUID counts, no HT", {"GenuineIntel", {0, 0, kSse42, 0}, 1u << 26, 0, 0, 2000, 0, 0}, 2000 * 2, false},
        {"AMD cores from 0x80000008", {"AuthenticAMD", {0, 0, kSse42, 0}, 0, 0, 5, 1000, 0, 0}, 1000 * 6, false},
        {"unknown vendor: 4 cores", {"SomethingElse", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0}, 1000 * 4 * 0.8f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char brand[1024], features[1024], hyper[16];
        const wq_cpu_info info = gather(c.cpu, brand, features, hyper);
        EXPECT_FLOAT_EQ(info.power, c.power);
        EXPECT_FLOAT_EQ(info.power_copy, c.power);
        EXPECT_EQ(info.virtual_machine, c.vm);
        if (c.vm)
            EXPECT_STREQ(info.hypervisor_vendor, "KVMKVMKVM");
        else
            EXPECT_EQ(info.hypervisor_vendor, nullptr);
    }
}

TEST(WqCpuInfo, FeatureFlagsAndTexts)
{
    // Leaf 1 eax 0x000906EA is split into the stepping, model, family and extended fields that the
    // brand text below expects, for example stepping 10 and model 14.
    FakeCpu cpu = {"GenuineIntel",
                   {0x000906EA, 0, (1u << 0) | (1u << 9) | (1u << 19) | kSse42 | (1u << 25) | kAvx | (1u << 30),
                    (1u << 23) | (1u << 25) | (1u << 26) | kHt},
                   0, 1u << 5, 0, 3600, 6, 12};
    char brand[1024], features[1024], hyper[16];
    const wq_cpu_info info = gather(cpu, brand, features, hyper);
    EXPECT_EQ(info.flags, 0x5FFu);
    EXPECT_STREQ(info.features, "MMX SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AES AVX RDRAND HT AVX2 ");
    EXPECT_STREQ(info.brand, "Intel Stepping 10 Model 14 Family 6 Type 0 XModel 9 XFamily 0 ");
    EXPECT_EQ(info.cores, 6);
    EXPECT_EQ(info.threads, 12);
    EXPECT_EQ(info.mhz, 3600);
}

TEST(WqCpuInfo, ProcessRecordAndFeatureLimits)
{
    wq_cpu_info copy;
    const wq_cpu_info *info = wq_cpu_info_get(&copy);
    EXPECT_GE(info->cores, 1);
    EXPECT_GE(info->threads, info->cores);
    EXPECT_GT(info->power, 0.0f);
    // The copy filled by wq_cpu_info_get must agree with the separate flag and VM getters.
    EXPECT_EQ(copy.flags, wq_cpu_info_get_flags());
    EXPECT_EQ(copy.virtual_machine, wq_cpu_info_is_virtual_machine());
    const uint32_t before = wq_cpu_info_get_flags();
    // A null limit leaves the flags unchanged.
    wq_cpu_info_limit_features(nullptr);
    EXPECT_EQ(wq_cpu_info_get_flags(), before);
    wq_cpu_info_limit_features("sse4");
    EXPECT_EQ(wq_cpu_info_get_flags(), before & ~0x500u); // SSE4.1 and SSE4.2 stay
    wq_cpu_info_limit_features("sse2");
    // Limiting to sse2 clears everything sse4 cleared, plus the 0x78 bits.
    EXPECT_EQ(wq_cpu_info_get_flags(), before & ~0x578u);
}

TEST(WqCpuInfoDeathTest, UnknownLimitEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A level name the limiter does not know ends the process, naming that level.
    EXPECT_DEATH(wq_cpu_info_limit_features("mmx"), "unknown level mmx");
}

} // namespace
