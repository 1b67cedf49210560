#pragma once
// The media trace file media_trace.txt in the media data folder, switched on
// by the configuration keys "media_trace_enabled" and
// "media_trace_print_enabled" (the latter also echoes every line to standard
// output). Also reads "recording" into wq_media_recording. Threads: any; one
// lock, so lines never interleave.

// Reads the keys and opens (empties) the file, once per process; every other
// function calls it first.
void media_trace_initialise();
bool media_trace_is_enabled();
// Formats into 512 bytes and writes it (below).
void media_trace_printf(const char *format, ...);
// "%08x: " with the milliseconds since the trace started, then text (which
// carries its own line end), flushed.
void media_trace_write(const char *text);
// True when the configuration key "recording" is true.
bool wq_media_recording();
