#pragma once

// The media-common services this module reads: the media time and the
// media configuration file's trace switch, reached through these few
// functions so that tests can drive them.

#include <cstdint>
#include <cstdio>

// The media time (media_time_get_ms/us) in milliseconds and microseconds.
// Any thread.
uint64_t bwe_media_time_ms();
uint64_t bwe_media_time_us();

// Replaces the media time with a function returning microseconds (null:
// the counter again), through media_time_set_override. Install before other
// threads read the time.
void bwe_media_time_set_override(uint64_t (*nowUs)());

// The trace file named key under the media trace prefix, opened for writing
// when the media configuration file switches that key on
// (configfile_open_trace); null otherwise. Callers try again on every trace
// line until a file is open. Any thread.
FILE *bwe_configfile_open_trace(const char *key);

// Replaces the trace opener (null: the configuration file's again), so that
// tests can capture traces.
void bwe_configfile_set_trace_opener(FILE *(*opener)(const char *key));
