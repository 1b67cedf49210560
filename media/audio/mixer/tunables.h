#pragma once

// Process-wide mixing tunables, set by the media framework's "audio" debug
// command. Plain values: set them before mixers run (any thread may read).

#include <cstdint>

struct mixer_tunables {
    int min_mix;            // places always mixed, 1..16 (4)
    int max_mix;            // candidate places, 1..16 (8)
    float cut_thr;          // a candidate this far below the second loudest drops out, 1..30 (12)
    bool subtract_self;     // outputs hear the mix without themselves (on)
    bool rolling_loudest;   // test mode: the loudest speaker rotates every 3 s (off)
};

mixer_tunables mixer_tunables_get();
// Values out of range are clamped into it.
void mixer_tunables_set(const mixer_tunables &tunables);
void mixer_tunables_restore_defaults();
