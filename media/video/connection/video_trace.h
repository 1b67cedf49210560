#pragma once
// The trace subscription a framework object gives its video nodes: text
// lines of the node's notable events go to the callback with the object's
// identity.
#include <cstdint>

typedef void (*video_trace_fn)(void *instance, uint64_t handle, uint32_t mask, const char *text);

struct video_trace_subscription {
    void *instance;
    uint64_t handle;
    uint32_t mask;
    video_trace_fn callback;
};

// Formats and sends one line when a callback is set.
void video_trace_printf(const video_trace_subscription *trace, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
