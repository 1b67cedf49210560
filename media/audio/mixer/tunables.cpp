// The process-wide mixing tunables.

#include "media/audio/mixer/tunables.h"

#include <algorithm>
#include <atomic>

namespace {

// In field order the defaults are min_mix 4, max_mix 8, cut_thr 12, subtract_self on and
// rolling_loudest off.
constexpr mixer_tunables kDefaults = {4, 8, 12.0f, true, false};

std::atomic<int> g_min_mix{kDefaults.min_mix};
std::atomic<int> g_max_mix{kDefaults.max_mix};
std::atomic<float> g_cut_thr{kDefaults.cut_thr};
std::atomic<bool> g_subtract_self{kDefaults.subtract_self};
std::atomic<bool> g_rolling_loudest{kDefaults.rolling_loudest};

} // namespace

mixer_tunables mixer_tunables_get()
{
    // Each field is loaded separately, so a concurrent set can yield a mix of old and new values.
    return {g_min_mix.load(), g_max_mix.load(), g_cut_thr.load(), g_subtract_self.load(), g_rolling_loudest.load()};
}

void mixer_tunables_set(const mixer_tunables &t)
{
    // Each value is clamped on its own, so max_mix 20 is stored as 16, and min_mix may end up
    // above max_mix.
    g_min_mix = std::clamp(t.min_mix, 1, 16);
    g_max_mix = std::clamp(t.max_mix, 1, 16);
    g_cut_thr = std::clamp(t.cut_thr, 1.0f, 30.0f);
    g_subtract_self = t.subtract_self;
    g_rolling_loudest = t.rolling_loudest;
}

void mixer_tunables_restore_defaults() { mixer_tunables_set(kDefaults); }
