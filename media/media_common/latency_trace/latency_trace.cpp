/*
 * Keeps each trace as a reference-counted block holding a marker and an array of up to 128
 * time-stamped entries. The three creation paths (create, sample and from_serialised) return null
 * unless the global switch is on, and every other operation accepts null and does nothing with it.
 * Entries are appended through an atomic counter, so several threads can add events to one trace
 * at once. The release that drops the last reference prints the entries, marks the block and frees
 * it. Serialising and rebuilding use the same little-endian byte helpers: a one-byte count
 * followed by 16 bytes per entry.
 */
#include "media/media_common/latency_trace/latency_trace.h"

#include <atomic>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/media_time.h"

namespace {

// Written at creation and checked by every add; the last release replaces it with kDeadMarker just
// before the block is freed.
constexpr uint32_t kMarker = 0xBEEF7654u;
constexpr uint32_t kDeadMarker = 0xDEADu;
// A new sample needs now - last > 999999 µs. For example, with the last sample at 5000000, a call
// at 5999999 is refused and a call at 6000000 is taken.
constexpr uint64_t kSampleIntervalUs = 999999;

std::atomic<bool> g_enabled{false};
std::atomic<uint64_t> g_lastSampleUs{0};
// Tells whether any sample has been taken yet, so that the first call is not measured against the
// initial zero time in g_lastSampleUs.
std::atomic<bool> g_sampled{false};

struct Entry {
    uint64_t time_us;
    uint32_t kind;
    uint32_t value;
};

// Writes the lowest byte first, whatever the host byte order. For example, 0x01020304 becomes the
// bytes 04 03 02 01.
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The inverse of put32: it reassembles four bytes that were stored lowest byte first.
uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

struct latency_trace {
    std::atomic<int32_t> references;
    uint32_t marker;
    // The index of the next free entry, advanced atomically by latency_trace_add; readers clamp it
    // to LATENCY_TRACE_MAX_ENTRIES through latency_trace_count.
    std::atomic<int32_t> count;
    Entry entries[LATENCY_TRACE_MAX_ENTRIES];
};

void latency_trace_set_enabled(bool on) { g_enabled.store(on); }
bool latency_trace_enabled() { return g_enabled.load(); }

const char *latency_trace_event_name(int kind)
{
    // Kinds 10 to 15, and anything above 21, fall through to "unknown".
    switch (kind) {
    case 1: return "create";
    case 2: return "propogate";
    case 3: return "h264 enc start";
    case 4: return "h264 enc output slice";
    case 5: return "video i/o camera output";
    case 6: return "display start";
    case 7: return "rtp receive";
    case 8: return "decoder output";
    case 9: return "compose";
    case 16: return "bitmapifier in";
    case 17: return "bitmapifier out";
    case 18: return "h264 decode packet";
    case 19: return "h264 decode slice";
    case 20: return "h264 create surface";
    case 21: return "test";
    default: return "unknown";
    }
}

latency_trace *latency_trace_create()
{
    if (!g_enabled.load())
        return nullptr;
    // wq_calloc zeroes the block and placement new value-initialises it, so the count starts at 0;
    // the reference count and the marker are set afterwards.
    void *memory = wq_calloc(sizeof(latency_trace), "latency trace");
    latency_trace *t = new (memory) latency_trace();
    t->references.store(1);
    t->marker = kMarker;
    return t;
}

latency_trace *latency_trace_sample()
{
    if (!g_enabled.load())
        return nullptr;
    const uint64_t now = media_time_get_us();
    uint64_t last = g_lastSampleUs.load();
    // Only the first caller of all sees g_sampled still false; that caller skips the interval test
    // and just records its time.
    const bool first = !g_sampled.exchange(true);
    if (!first && now - last <= kSampleIntervalUs)
        return nullptr;
    // The compare-exchange moves the last-sample time from the value read to now, so when several
    // threads pass the interval test together, only the one whose exchange succeeds creates the
    // trace.
    if (!first && !g_lastSampleUs.compare_exchange_strong(last, now))
        return nullptr; // another thread took this second's sample
    if (first)
        g_lastSampleUs.store(now);
    latency_trace *t = latency_trace_create();
    // If tracing was switched off between the checks, create returns null and this add does
    // nothing, so the caller simply gets null back.
    latency_trace_add(t, LATENCY_TRACE_CREATE, 0);
    return t;
}

latency_trace *latency_trace_from_serialised(const uint8_t *record, size_t length)
{
    if (!g_enabled.load() || record == nullptr || length < 1)
        return nullptr;
    const int n = record[0];
    // Network input: room must stay for the receive event, and every entry
    // the count announces must be there.
    if (n > LATENCY_TRACE_MAX_SERIALISED_ENTRIES || length < 1 + LATENCY_TRACE_ENTRY_BYTES * static_cast<size_t>(n))
        return nullptr;
    latency_trace *t = latency_trace_create();
    for (int i = 0; i < n; i++) {
        const uint8_t *p = record + 1 + LATENCY_TRACE_ENTRY_BYTES * static_cast<size_t>(i);
        Entry &e = t->entries[i];
        // The 64-bit time is stored as two 32-bit halves, the low half first.
        e.time_us = static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
        e.kind = get32(p + 8);
        e.value = get32(p + 12);
    }
    // The count is set only after the entries are filled; the receive event then becomes entry n,
    // so the count reaches at most 128.
    t->count.store(n);
    latency_trace_add(t, LATENCY_TRACE_RTP_RECEIVE, 0);
    return t;
}

void latency_trace_add(latency_trace *t, int kind, uint32_t value)
{
    if (t == nullptr)
        return;
    wq_media_assert(t->marker == kMarker, "l->marker==MARKER");
    // Each caller reserves its own slot with fetch_add, so concurrent adds never write the same
    // entry; the assertion checks the reserved index before anything is written.
    const int32_t n = t->count.fetch_add(1);
    wq_media_assert(n < LATENCY_TRACE_MAX_ENTRIES, "n<MAX_ENTRIES");
    t->entries[n] = {media_time_get_us(), static_cast<uint32_t>(kind), value};
}

int latency_trace_count(const latency_trace *t)
{
    if (t == nullptr)
        return 0;
    const int32_t n = t->count.load();
    return n < LATENCY_TRACE_MAX_ENTRIES ? n : LATENCY_TRACE_MAX_ENTRIES;
}

// Only increments the count; the caller must already hold a reference.
void latency_trace_add_ref(latency_trace *t)
{
    if (t != nullptr)
        t->references.fetch_add(1, std::memory_order_relaxed);
}

// The first column is the time since entry 0 and the second the time since the previous entry;
// because previous starts at 0, entry 0 shows its own time truncated to 32 bits.
static void print_trace(const latency_trace *t)
{
    const int n = latency_trace_count(t);
    wq_printf("latency tracer with %d entries\n", n);
    uint64_t previous = 0;
    for (int i = 0; i < n; i++) {
        const Entry &e = t->entries[i];
        wq_printf("%2d) %32s %010u %010u [%08x]\n", i, latency_trace_event_name(static_cast<int>(e.kind)),
                  static_cast<uint32_t>(e.time_us - t->entries[0].time_us), static_cast<uint32_t>(e.time_us - previous),
                  e.value);
        previous = e.time_us;
    }
}

void latency_trace_release(latency_trace *t)
{
    if (t == nullptr)
        return;
    // fetch_sub returns the count before the decrement, so only the caller that takes it from 1 to
    // 0 goes on to print, mark, destroy and free the trace.
    if (t->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    print_trace(t);
    t->marker = kDeadMarker;
    t->~latency_trace();
    wq_free(t);
}

void latency_trace_release_ptr(latency_trace **pointer)
{
    if (pointer == nullptr)
        return;
    // The holder's pointer is cleared after the release, so a later release_ptr on the same holder
    // passes null and does nothing.
    latency_trace_release(*pointer);
    *pointer = nullptr;
}

size_t latency_trace_serialise(const latency_trace *t, uint8_t *out, size_t size)
{
    if (t == nullptr || out == nullptr)
        return 0;
    const int n = latency_trace_count(t);
    // For example, 2 entries need 1 + 32 = 33 bytes; with size 32 nothing is written and 0 is
    // returned.
    const size_t length = 1 + LATENCY_TRACE_ENTRY_BYTES * static_cast<size_t>(n);
    if (size < length)
        return 0;
    // The count fits in the single byte because latency_trace_count returns at most 128.
    out[0] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; i++) {
        uint8_t *p = out + 1 + LATENCY_TRACE_ENTRY_BYTES * static_cast<size_t>(i);
        const Entry &e = t->entries[i];
        put32(p, static_cast<uint32_t>(e.time_us));
        put32(p + 4, static_cast<uint32_t>(e.time_us >> 32));
        put32(p + 8, e.kind);
        put32(p + 12, e.value);
    }
    return length;
}
