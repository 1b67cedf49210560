// The CPU facts of this machine: the CPUID instruction, "cpu MHz" of
// /proc/cpuinfo and the sysfs topology (one core per distinct package and
// core id pair, one thread per listed CPU).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "media/media_common/cpu_info/wq_cpu_info.h"

namespace {

// Runs CPUID for leaf and subleaf on x86 builds. __get_cpuid_count returns 0 when the leaf is
// above the highest one the processor reports, and that becomes false. On other architectures this
// always fails, so the gatherer reads every leaf as zero.
bool system_cpuid(void *, uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) == 0)
        return false;
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    (void)subleaf;
    (void)regs;
    return false;
#endif
}

int32_t system_mhz(void *)
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    int32_t mhz = 0;
    // Only the first "cpu MHz" line is used, which is the first listed CPU. atof reads the number
    // after the colon and the cast drops the fraction, so "2394.456" gives 2394. With no such line
    // the result stays 0.
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "cpu MHz", 7) == 0) {
            const char *colon = strchr(line, ':');
            if (colon != nullptr)
                mhz = static_cast<int32_t>(atof(colon + 1));
            break;
        }
    }
    fclose(f);
    return mhz;
}

bool read_int(const char *path, long *value)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return false;
    const bool ok = fscanf(f, "%ld", value) == 1;
    fclose(f);
    return ok;
}

// Walks cpu0 upward and stops at the first CPU whose package or core id can't be read. Each
// counted CPU is a thread and each distinct (package, core) pair is a core. For example, 2
// packages of 4 cores with 2 threads each list 16 CPUs but only 8 pairs, giving cores 8 and
// threads 16.
bool system_topology(void *, int32_t *cores, int32_t *threads)
{
    std::set<std::pair<long, long>> unique_cores;
    int32_t count = 0;
    for (int cpu = 0; cpu < 4096; cpu++) {
        char path[128];
        long package = 0;
        long core = 0;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
        if (!read_int(path, &package))
            break;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
        if (!read_int(path, &core))
            break;
        unique_cores.insert({package, core});
        count++;
    }
    // With no readable CPU, the caller's values are left untouched.
    if (count == 0)
        return false;
    *cores = static_cast<int32_t>(unique_cores.size());
    *threads = count;
    return true;
}

// user is null, and none of these functions reads it.
const wq_cpu_facts_provider kSystem = {system_cpuid, system_mhz, system_topology, nullptr};

} // namespace

const wq_cpu_facts_provider *wq_cpu_facts_system() { return &kSystem; }
