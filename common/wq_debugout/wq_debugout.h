#pragma once

// Per-thread trace rings: a cheap, always-on record of what a thread was
// doing shortly before a failure, printed into the crash log by the crash
// handler and never read while the program runs normally.
//
// A thread registers once and gets a ring of a power-of-two number of
// entries; each wq_debugout() call then stores a time stamp, a pointer to a
// constant text and four 32-bit values into the next slot, overwriting the
// oldest. Writing takes no lock, allocates nothing and formats nothing.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/wq_environment.h"

class MemoryAllocator;

// Marker word of a valid ring header.
constexpr uint32_t WQ_DEBUGOUT_MARKER_VALUE = 0x12345678u;

// One trace entry (32 bytes on a 64-bit target).
struct WqDebugoutEntry {
    uint64_t time;    // performance-counter ticks when written
    const char *text; // constant text; null while the slot was never written
    uint32_t v0;
    uint32_t v1;
    uint32_t v2;
    uint32_t v3;
};

// Header of one thread's ring; its `size` entries follow it in the same
// block. Rings are allocated once and never freed.
struct WqDebugoutState {
    const char *name;                    // constant text naming the thread
    uint32_t marker;                     // WQ_DEBUGOUT_MARKER_VALUE while valid
    MemoryAllocator *allocator;          // where the ring came from
    std::atomic<uint32_t> count;         // entries ever written
    uint32_t size;                       // number of entries, a power of two
    std::atomic<WqDebugoutState *> next; // next ring of the process, or null

    WqDebugoutEntry *entries() { return reinterpret_cast<WqDebugoutEntry *>(this + 1); }
};

// Print callback of the dumps: formats like wq_printf, writes the text to
// the crash log (file) and, when echo is not 0, also to standard output.
typedef void (*WqDebugoutPrintFunction)(FILE *file, int echo, const char *format, ...);

// Creates the thread-local key that holds each thread's ring, once; later
// calls do nothing. Any thread (wq_debugout_register_thread calls it too).
void wq_debugout_initialise();

// Gives the calling thread a ring of `entries` slots named `name` (a
// constant text that must live until exit), taken from the allocator's
// static memory under the name "debugout state". `entries` must be a power
// of two (assertion "is_power_of_two"); running out of memory is an
// assertion failure ("state!=0"). A thread that already has a ring keeps it.
// The ring is appended to the process-wide list without a lock.
void wq_debugout_register_thread(const char *name, MemoryAllocator *allocator, uint32_t entries);

// Prints every registered ring through print (see WqDebugoutPrintFunction):
// the other threads' rings into the crash log only, then the calling
// thread's ring and the closing notes (with exit_message) also on standard
// output. Every ring is probed for readable memory and its marker before it
// is printed; the walk stops at the first bad one. Only the first call of
// the process prints anything; later calls return at once. Meant for the
// crash handler; any thread.
void wq_debugout_dump(const char *exit_message, WqDebugoutPrintFunction print, FILE *file);

// Shows the fatal-error box (platform/message_box) with text and the buttons
// Retry and Cancel. Cancel ends the process with exit code 0; Retry returns.
// code and tag are not shown. Blocks until answered; the thread that owns
// the GUI, or any thread before a GUI exists.
void wq_debugout_fatal_message_box(const char *text, uint32_t code, uint32_t tag);

// Sets the caption of the fatal-error box (copied, at most 127 characters);
// null or empty restores the default "TLQ Fatal Error". Call during start-up,
// before other threads use the box.
void wq_debugout_set_fatal_caption(const char *caption);

// --- writer (inline in every user) -----------------------------------------

namespace wq_debugout_detail {
// The key and whether it exists; read by the inline writer.
extern std::atomic<uint32_t> g_keyCreated;
extern WqThreadLocalStorageKey g_key;

inline WqDebugoutState *currentState()
{
    if (g_keyCreated.load(std::memory_order_acquire) == 0)
        return nullptr;
    return static_cast<WqDebugoutState *>(wq_thread_local_storage_get_value(g_key));
}
} // namespace wq_debugout_detail

// Adds one entry to the calling thread's ring: the performance counter now,
// text (a constant string that must live until exit) and four values. A
// thread without a ring writes nothing; a ring whose marker was overwritten
// fails the assertion "dbg_state->marker==WQ_DEBUGOUT_MARKER_VALUE". Only
// the owning thread writes its ring.
inline void wq_debugout(const char *text, uint32_t v0 = 0, uint32_t v1 = 0, uint32_t v2 = 0,
                        uint32_t v3 = 0)
{
    WqDebugoutState *dbg_state = wq_debugout_detail::currentState();
    if (dbg_state == nullptr)
        return;
    WQ_ASSERT_TEXT(dbg_state->marker == WQ_DEBUGOUT_MARKER_VALUE,
                   "dbg_state->marker==WQ_DEBUGOUT_MARKER_VALUE");
    const uint32_t index = dbg_state->count.fetch_add(1, std::memory_order_acq_rel);
    WqDebugoutEntry &entry = dbg_state->entries()[index & (dbg_state->size - 1)];
    entry.time = wq_get_performance_counter();
    entry.text = text;
    entry.v0 = v0;
    entry.v1 = v1;
    entry.v2 = v2;
    entry.v3 = v3;
}

// The same entry with two 64-bit values, stored low word first (v0, v1 the
// first value; v2, v3 the second).
inline void wq_debugout64(const char *text, uint64_t a, uint64_t b)
{
    wq_debugout(text, static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(b),
                static_cast<uint32_t>(b >> 32));
}

// wq_debugout that returns its last value, so that a trace can wrap an
// expression: x = wq_debugout_value("ret", a, b, c, f(c)).
inline uint32_t wq_debugout_value(const char *text, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3)
{
    wq_debugout(text, v0, v1, v2, v3);
    return v3;
}
