#pragma once
// A latency trace follows one video frame through capture, encoding,
// transport, decoding and display as time-stamped events; when its last
// holder lets go it prints the stages with their time differences. It can be
// serialised to travel with the frame and rebuilt on the receiving side.
//
// Tracing is off by default (latency_trace_set_enabled): then every creation
// returns null and every operation on null does nothing, so the stages cost
// nothing. Threads: events may be added and references dropped from any
// thread.
//
// Serialised form (all fields little-endian):
//   offset  size  field
//   0       1     n, the entry count (at most 127 accepted from the network)
//   1+16i   8     time of entry i, microseconds (media_time_get_us)
//   9+16i   4     event kind
//   13+16i  4     value
#include <cstddef>
#include <cstdint>

struct latency_trace;

constexpr int LATENCY_TRACE_MAX_ENTRIES = 128;
constexpr int LATENCY_TRACE_MAX_SERIALISED_ENTRIES = 127; // room for the "rtp receive" event
constexpr size_t LATENCY_TRACE_ENTRY_BYTES = 16;
constexpr size_t LATENCY_TRACE_MAX_SERIALISED_BYTES = 1 + LATENCY_TRACE_ENTRY_BYTES * LATENCY_TRACE_MAX_ENTRIES;

enum latency_trace_event {
    LATENCY_TRACE_CREATE = 1,
    LATENCY_TRACE_PROPAGATE = 2,
    LATENCY_TRACE_H264_ENC_START = 3,
    LATENCY_TRACE_H264_ENC_OUTPUT_SLICE = 4,
    LATENCY_TRACE_CAMERA_OUTPUT = 5,
    LATENCY_TRACE_DISPLAY_START = 6,
    LATENCY_TRACE_RTP_RECEIVE = 7,
    LATENCY_TRACE_DECODER_OUTPUT = 8,
    LATENCY_TRACE_COMPOSE = 9,
    LATENCY_TRACE_BITMAPIFIER_IN = 16,
    LATENCY_TRACE_BITMAPIFIER_OUT = 17,
    LATENCY_TRACE_H264_DECODE_PACKET = 18,
    LATENCY_TRACE_H264_DECODE_SLICE = 19,
    LATENCY_TRACE_H264_CREATE_SURFACE = 20,
    LATENCY_TRACE_TEST = 21,
};

// The process-wide switch (off at start).
void latency_trace_set_enabled(bool on);
bool latency_trace_enabled();

// A new trace with one reference (null when off). The caller owns the
// reference.
latency_trace *latency_trace_create();
// For camera frames: a new trace with a "create" event at most once per
// second (more than 999999 µs after the last one); null otherwise.
latency_trace *latency_trace_sample();
// A trace rebuilt from a serialised record received from the network,
// followed by a "rtp receive" event. Null (the record is dropped) when off,
// when the count exceeds 127 or the record is shorter than 1 + 16 x count.
latency_trace *latency_trace_from_serialised(const uint8_t *record, size_t length);

// Appends an event; a 129th event is fatal (a local programming error).
void latency_trace_add(latency_trace *trace, int kind, uint32_t value);
int latency_trace_count(const latency_trace *trace);
void latency_trace_add_ref(latency_trace *trace);
// Drops a reference; the last one prints the trace and frees it.
void latency_trace_release(latency_trace *trace);
// Releases the trace *pointer holds and clears the pointer.
void latency_trace_release_ptr(latency_trace **pointer);
// Writes the serialised form into out; returns its length (1 + 16 x count),
// or 0 when size is too small or the trace is null.
size_t latency_trace_serialise(const latency_trace *trace, uint8_t *out, size_t size);
// The printed name of an event kind ("unknown" for others).
const char *latency_trace_event_name(int kind);
