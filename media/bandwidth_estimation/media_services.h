#pragma once

// The media-common services this module reads: the media clock and the
// media configuration file's trace switch. They are reached through these
// few functions so that the module does not depend on how media common
// stores them, and tests can drive them.

#include <cstdint>
#include <cstdio>

// The media clock in milliseconds and microseconds. Any thread.
uint64_t bwe_media_time_ms();
uint64_t bwe_media_time_us();

// Replaces the media clock with a function returning microseconds (null:
// the real clock again). Install before other threads read the clock.
void bwe_media_time_set_override(uint64_t (*nowUs)());

// The trace file named key, opened for binary writing when the media
// configuration switches that key on; null otherwise. Callers try again on
// every trace line until a file is open. Any thread.
FILE *bwe_configfile_open_trace(const char *key);

// Replaces the trace opener (null: the configuration file's again), so that
// tests can capture traces.
void bwe_configfile_set_trace_opener(FILE *(*opener)(const char *key));
