// Feeds arbitrary bytes to the serialised latency-trace reader; an accepted
// record is serialised again and must come back with the receive event.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/media_common/latency_trace/latency_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool enabled = [] {
        latency_trace_set_enabled(true);
        // The last release prints each trace; keep the fuzzer's output quiet.
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)enabled;
    latency_trace *trace = latency_trace_from_serialised(data, size);
    if (trace == nullptr)
        return 0;
    uint8_t out[LATENCY_TRACE_MAX_SERIALISED_BYTES];
    const size_t length = latency_trace_serialise(trace, out, sizeof out);
    if (length != 1 + 16 * static_cast<size_t>(data[0] + 1))
        __builtin_trap();
    latency_trace_add(trace, LATENCY_TRACE_DECODER_OUTPUT, 1);
    latency_trace_release(trace);
    return 0;
}
