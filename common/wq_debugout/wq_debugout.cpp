/*
 * Keeps a per-thread ring of recent debug entries and prints them all in one dump.
 * wq_debugout_register_thread carves a header plus a power-of-two entry array from an allocator,
 * stores it under a thread-local key made once by wq_debugout_initialise, and appends it lock-free
 * to a global list that nothing here removes from. wq_debugout_dump runs at most once, walks that
 * list checking each header through the memory probe before reading it, and prints the calling
 * thread's own ring last. The fatal caption is a fixed buffer read by
 * wq_debugout_fatal_message_box and replaced by wq_debugout_set_fatal_caption.
 */
#include "common/wq_debugout/wq_debugout.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/wq_printf.h"
#include "platform/memory_probe/memory_probe.h"
#include "platform/message_box/message_box.h"

namespace wq_debugout_detail {
// Set to 1 only after g_key holds a created key; readers load it with acquire before using g_key.
std::atomic<uint32_t> g_keyCreated{0};
WqThreadLocalStorageKey g_key = 0;
} // namespace wq_debugout_detail

namespace {

using wq_debugout_detail::g_key;
using wq_debugout_detail::g_keyCreated;

// The thread that moves this from 0 to 1 is the one that creates the key.
std::atomic<uint32_t> g_keyCreating{0};
// First registered state; the rest hang off each state's next pointer.
std::atomic<WqDebugoutState *> g_head{nullptr};
// Turned from 0 to 1 by the first dump, which makes every later call return at once.
std::atomic<uint64_t> g_dumped{0};

constexpr const char kSeparator[] =
    "==============================================================================\n";
// Name of the dumping thread is compared with this to pick the closing note about mf_init.
constexpr const char kMediaInitThreadName[] = "mf_init thing";

constexpr size_t kFatalCaptionBytes = 128;
constexpr const char kDefaultFatalCaption[] = "TLQ Fatal Error";
// Starts as the default text and is rewritten in place, always within its 128 bytes.
char g_fatalCaption[kFatalCaptionBytes] = "TLQ Fatal Error";

constexpr uint64_t kMicrosecondsPerSecond = 1000000;

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// (later - earlier) x 1000000 / frequency, split into whole seconds and the
// rest so that the product cannot overflow 64 bits however old the entry.
uint64_t microsecondsBetween(uint64_t earlier, uint64_t later, uint64_t frequency)
{
    const uint64_t ticks = later - earlier;
    // E.g. frequency 10,000,000 and 25,000,000 ticks: 2 x 1,000,000, plus 5,000,000 x 1,000,000 /
    // 10,000,000 = 500,000, gives 2,500,000.
    return ticks / frequency * kMicrosecondsPerSecond + ticks % frequency * kMicrosecondsPerSecond / frequency;
}

// The header and the first entry: what the dump reads before it trusts a
// ring's size.
bool headerReadable(const WqDebugoutState *state)
{
    return platform_memory_probe_readable(state, sizeof(WqDebugoutState) + sizeof(WqDebugoutEntry));
}

void printRing(WqDebugoutState *state, uint64_t now, WqDebugoutPrintFunction print, FILE *file, int echo)
{
    if (!headerReadable(state)) {
        print(file, echo, "dbgout buffer pointer corrupt (%p)\n", static_cast<void *>(state));
        return;
    }
    if (state->marker != WQ_DEBUGOUT_MARKER_VALUE) {
        print(file, echo, "dbgout marker corrupt (%x)\n", state->marker);
        return;
    }
    const uint32_t size = state->size;
    // A smashed size makes this range run into unmapped memory, which the
    // probe reports instead of the printing loop faulting on it.
    const size_t entryBytes = size_t(size) * sizeof(WqDebugoutEntry);
    if (!platform_memory_probe_readable(state->entries(), entryBytes)) {
        print(file, echo, "dbgout entries corrupt\n");
        return;
    }
    const uint32_t count = state->count.load(std::memory_order_acquire);
    // With size 8 and count 3, first is 0xFFFFFFFB (printed as -5); first & 7 is 3, so slots 3 to
    // 7, never written and skipped for their null text, come before slots 0, 1 and 2.
    const uint32_t first = count - size; // wraps below 0 while the ring is filling
    print(file, echo, "dbgout '%s' : printing entries %d->%d\n", state->name, int32_t(first), int32_t(count));
    print(file, echo, "%4s %8s | %26s %8s %8s %8s %8s \n", "num", "us ago", "string", "v0", "v1", "v2", "v3");

    uint64_t frequency = wq_get_performance_frequency();
    if (frequency == 0)
        frequency = 1; // clock never set up: print raw ticks rather than divide by zero
    // Masking works as modulo only because size is a power of two, which registration asserts.
    const uint32_t mask = size - 1;
    WqDebugoutEntry *entries = state->entries();
    // Oldest first; number 0 is the newest entry.
    for (uint32_t k = 0; k < size; ++k) {
        const uint32_t i = first + k;
        const WqDebugoutEntry &entry = entries[i & mask];
        if (entry.text == nullptr)
            continue;
        const uint64_t usAgo = microsecondsBetween(entry.time, now, frequency);
        // count - i - 1 numbers the newest entry 0; in the example above slot 2 gets 0 and slot 0
        // gets 2. The age is printed as the low 32 bits in hex.
        print(file, echo, "%4d %08x | %26s %08x %08x %08x %08x \n", int32_t(count - i - 1), uint32_t(usAgo),
              entry.text, entry.v0, entry.v1, entry.v2, entry.v3);
    }
}

} // namespace

void wq_debugout_initialise()
{
    if (g_keyCreated.load(std::memory_order_acquire) != 0)
        return;
    uint32_t expected = 0;
    // Only the thread that wins this exchange creates the key; the release store after it
    // publishes g_key to threads spinning below.
    if (g_keyCreating.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        g_key = wq_thread_local_storage_create_key();
        g_keyCreated.store(1, std::memory_order_release);
        return;
    }
    // Another thread is creating the key; it finishes in a few instructions.
    while (g_keyCreated.load(std::memory_order_acquire) == 0) {
    }
}

void wq_debugout_register_thread(const char *name, MemoryAllocator *allocator, uint32_t entries)
{
    WQ_ASSERT_TEXT(isPowerOfTwo(entries), "is_power_of_two");
    wq_debugout_initialise();
    // A thread that already has a state keeps it; a second registration does nothing, whatever its
    // name or size.
    if (wq_thread_local_storage_get_value(g_key) != nullptr)
        return;

    const size_t bytes = sizeof(WqDebugoutState) + size_t(entries) * sizeof(WqDebugoutEntry);
    void *memory = allocator != nullptr ? allocator->allocateStatic(bytes, "debugout state") : nullptr;
    WQ_ASSERT_TEXT(memory != nullptr, "state!=0");
    // Zeroing first leaves every unused entry with a null text, which printRing skips.
    std::memset(memory, 0, bytes);
    WqDebugoutState *state = new (memory) WqDebugoutState;
    state->name = name;
    state->marker = WQ_DEBUGOUT_MARKER_VALUE;
    state->allocator = allocator;
    state->count.store(0, std::memory_order_relaxed);
    state->size = entries;
    state->next.store(nullptr, std::memory_order_relaxed);
    WqDebugoutEntry *slots = state->entries();
    for (uint32_t i = 0; i < entries; ++i)
        new (&slots[i]) WqDebugoutEntry{0, nullptr, 0, 0, 0, 0};
    WQ_ASSERT_TEXT(true == wq_thread_local_storage_set_value(g_key, static_cast<void *>(state)),
                   "true==wq_thread_local_storage_set_value(debugout_key, (void*)state)");

    // Lock-free append: claim the head, else the first null next pointer.
    WqDebugoutState *expected = nullptr;
    if (g_head.compare_exchange_strong(expected, state, std::memory_order_acq_rel))
        return;
    WqDebugoutState *at = expected;
    for (;;) {
        WqDebugoutState *next = nullptr;
        // On failure the exchange loads the current successor into next, so the walk steps on and
        // tries again; states are never unlinked here, so each pointer followed stays valid.
        if (at->next.compare_exchange_strong(next, state, std::memory_order_acq_rel))
            return;
        at = next;
    }
}

void wq_debugout_dump(const char *exit_message, WqDebugoutPrintFunction print, FILE *file)
{
    uint64_t notDumped = 0;
    // Only the first caller dumps; later or concurrent calls return without printing.
    if (!g_dumped.compare_exchange_strong(notDumped, 1, std::memory_order_acq_rel))
        return;
    // Read once, so every age in every ring is measured from the same instant.
    const uint64_t now = wq_get_performance_counter();

    WqDebugoutState *mine = nullptr;
    bool mineInList = false;
    if (g_keyCreated.load(std::memory_order_acquire) == 0) {
        print(file, 0, "wq_debugout_dump: nothing to dump\n");
    } else {
        print(file, 0, "wq_debugout_dump: start\n");
        mine = static_cast<WqDebugoutState *>(wq_thread_local_storage_get_value(g_key));
        // A bad own pointer is dropped so that neither the exiting-thread section nor the name
        // check below reads through it.
        if (mine != nullptr && !headerReadable(mine)) {
            print(file, 0, "==================== my state pointer corrupt ================================\n");
            mine = nullptr;
        } else if (mine != nullptr && mine->marker != WQ_DEBUGOUT_MARKER_VALUE) {
            print(file, 0, "==================== my state bad marker! ====================================\n");
            mine = nullptr;
        }

        for (WqDebugoutState *state = g_head.load(std::memory_order_acquire); state != nullptr;) {
            if (!headerReadable(state)) {
                print(file, 0, "==================== dbg_state pointer corrupt ================================\n");
                // The walk stops because a bad header means its next pointer cannot be followed.
                break;
            }
            if (state->marker != WQ_DEBUGOUT_MARKER_VALUE) {
                print(file, 0, "======================== bad marker! =========================================\n");
                break;
            }
            if (state == mine) {
                mineInList = true;
            } else {
                print(file, 0, kSeparator);
                printRing(state, now, print, file, 0);
            }
            state = state->next.load(std::memory_order_acquire);
        }

        // The calling thread's ring is printed last, only when it was reached in the list, and
        // with echo set to 1.
        if (mineInList) {
            print(file, 0, kSeparator);
            print(file, 0, "========== This is the exiting thread=========================================\n");
            printRing(mine, now, print, file, 1);
        }
    }

    print(file, 1, kSeparator);
    print(file, 1, "wq_debugout_dump: exit message is:\n>>>%s<<<\n", exit_message);
    // The name test comes first, so a registered thread with that name gets this note instead of
    // the media-thread one.
    if (mine != nullptr && mine->name != nullptr && std::strcmp(mine->name, kMediaInitThreadName) == 0)
        print(file, 1,
              "wq_debugout_dump: NOTE looks was WAS NOT a media thread but WAS the thread that called mf_init\n");
    else if (mineInList)
        print(file, 1, "wq_debugout_dump: NOTE looks like the exiting thread WAS a media thread\n");
    else
        print(file, 1, "wq_debugout_dump: NOTE looks like the exiting thread WAS NOT a media thread\n");
    print(file, 1, "wq_debugout_dump: NOTE full thread dump supressed but written to crash.txt\n");
    print(file, 1, "wq_debugout_dump: done\n");
    print(file, 1, kSeparator);
    // No stdio here: the crash filter's print writes with write(2), and a
    // crashed thread may hold the lock of standard output.
}

void wq_debugout_set_fatal_caption(const char *caption)
{
    // Null or empty falls back to the default text, so the caption is never blank.
    if (caption == nullptr || caption[0] == '\0')
        caption = kDefaultFatalCaption;
    wq_snprintf(g_fatalCaption, sizeof g_fatalCaption, "%s", caption);
}

void wq_debugout_fatal_message_box(const char *text, uint32_t code, uint32_t tag)
{
    // Any answer but cancel returns to the caller; cancel ends the process with status 0.
    if (platform_message_box_fatal(g_fatalCaption, text) == PLATFORM_MESSAGE_BOX_CANCEL)
        std::exit(0);
}
