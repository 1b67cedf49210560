/*
 * Keeps a ring of recent short lines for each log in one static structure and prints the rings for
 * a crash dump. Every entry point first runs initialiseOnce, which fills the structure exactly
 * once. wq_media_log_enable sets bits in the per-level masks, and wq_media_log checks those masks.
 * It then formats the line outside the lock and stores it in the ring slot chosen by that log's
 * running count. wq_media_log_dump sets frozen and then reads the rings without the lock. Writers
 * test frozen before formatting and again under the lock, so no slot changes once a dump has
 * begun.
 */
#include "common/wq_media_log/wq_media_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "common/text_utils/wq_printf.h"

namespace {

constexpr int kLevelCount = 4;
constexpr int32_t kEmptySlot = -1;
constexpr size_t kFormatBytes = 1024; // formatted line, terminator included
// One bit per log; with ten logs this is 0x3ff, the set WQ_MEDIA_LOG_ALL enables.
constexpr uint32_t kAllLogs = (1u << WQ_MEDIA_NUM_LOGS) - 1;
// With 32 lines the mask is 31, so count & kSlotMask is count modulo 32. The order stays correct
// even when a count passes its 32-bit range, since 2^32 is a multiple of 32.
constexpr uint32_t kSlotMask = WQ_MEDIA_LOG_LINES - 1;
constexpr uint64_t kMillisecondsPerSecond = 1000;

static_assert((WQ_MEDIA_LOG_LINES & (WQ_MEDIA_LOG_LINES - 1)) == 0, "slot index uses a mask");

struct Slot {
    int32_t level;
    uint64_t time;
    // One byte beyond WQ_MEDIA_LOG_MAX_STORED for the terminator.
    char text[WQ_MEDIA_LOG_MAX_STORED + 1];
};

struct MediaLogs {
    uint32_t marker;
    // Bit n of levelMask[level] set means log n stores and echoes lines of that level.
    std::atomic<uint32_t> levelMask[kLevelCount];
    // Lines ever stored per log. The next write goes to count & kSlotMask, which in a full ring is
    // also the oldest line.
    uint32_t count[WQ_MEDIA_NUM_LOGS];
    Slot slots[WQ_MEDIA_NUM_LOGS][WQ_MEDIA_LOG_LINES];
    WqNativeMutex lock;
    // 0 until one thread claims initialisation by swapping in 1; ready then tells every thread
    // that the fields are set.
    std::atomic<uint32_t> initState;
    std::atomic<bool> ready;
    std::atomic<bool> frozen;
};

MediaLogs g_log; // zero-initialised static storage: nothing allocated

const char *const kLogNames[WQ_MEDIA_NUM_LOGS] = {"GENERAL", "PIPE", "H264", "MF",     "VIDEO",
                                                  "GPU",     "AUDIO", "RTP", "CAMERA", "RDP"};
const char *const kLevelNames[kLevelCount] = {"DEBUG", "INFO", "WARNING", "ERROR"};
const char *const kLevelShortNames[kLevelCount] = {"d", "i", "w", "E"};

// Only the thread that wins the swap from 0 to 1 fills the structure. The others spin until it
// publishes ready with release order, so every caller returns with the lock, marker and masks in
// place.
void initialiseOnce()
{
    if (g_log.ready.load(std::memory_order_acquire))
        return;
    uint32_t expected = 0;
    if (g_log.initState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        g_log.lock = wq_native_mutex_create();
        WQ_ASSERT_TEXT(g_log.lock != nullptr, "wq_media_log lock");
        g_log.marker = WQ_MEDIA_LOG_MARKER;
        g_log.levelMask[WQ_MEDIA_LOG_LEVEL_DEBUG].store(0);
        // Every level above DEBUG starts enabled for all logs.
        for (int level = WQ_MEDIA_LOG_LEVEL_INFO; level < kLevelCount; ++level)
            g_log.levelMask[level].store(~0u);
        for (int log = 0; log < WQ_MEDIA_NUM_LOGS; ++log) {
            g_log.count[log] = 0;
            for (Slot &slot : g_log.slots[log]) {
                // kEmptySlot marks a slot never written, which the dump skips.
                slot.level = kEmptySlot;
                slot.time = 0;
                slot.text[0] = '\0';
            }
        }
        g_log.ready.store(true, std::memory_order_release);
        return;
    }
    while (!g_log.ready.load(std::memory_order_acquire)) {
    }
}

// Clamps a level into 0..3 so it can index the mask and name tables; -2 becomes DEBUG and 7
// becomes ERROR.
int limitLevel(int level)
{
    if (level < WQ_MEDIA_LOG_LEVEL_DEBUG)
        return WQ_MEDIA_LOG_LEVEL_DEBUG;
    if (level > WQ_MEDIA_LOG_LEVEL_ERROR)
        return WQ_MEDIA_LOG_LEVEL_ERROR;
    return level;
}

} // namespace

const char *wq_media_log_name(int log)
{
    return log >= 0 && log < WQ_MEDIA_NUM_LOGS ? kLogNames[log] : "UNKNOWN";
}

const char *wq_media_log_level_name(int level)
{
    return level >= 0 && level < kLevelCount ? kLevelNames[level] : "UNKNOWN";
}

// Enabling is cumulative downwards. wq_media_log_enable(WQ_MEDIA_LOG_H264,
// WQ_MEDIA_LOG_LEVEL_INFO) ORs bit 4 (1 << 2) into the DEBUG and INFO masks and leaves WARNING and
// ERROR untouched. fetch_or never clears a bit.
void wq_media_log_enable(int log, int level)
{
    initialiseOnce();
    uint32_t bits;
    if (log == WQ_MEDIA_LOG_ALL)
        bits = kAllLogs;
    else if (log >= 0 && log < WQ_MEDIA_NUM_LOGS)
        bits = 1u << log;
    else
        return;
    const int top = limitLevel(level);
    for (int l = WQ_MEDIA_LOG_LEVEL_DEBUG; l <= top; ++l)
        g_log.levelMask[l].fetch_or(bits, std::memory_order_acq_rel);
}

void wq_media_log(int log, int level, const char *format, ...)
{
    initialiseOnce();
    WQ_ASSERT_TEXT(log >= 0 && log < WQ_MEDIA_NUM_LOGS, "log>=0 && log<WQ_MEDIA_NUM_LOGS");
    // An early exit that skips formatting; the test is repeated under the lock because a dump can
    // start in between.
    if (g_log.frozen.load(std::memory_order_acquire))
        return;
    level = limitLevel(level);
    if ((g_log.levelMask[level].load(std::memory_order_acquire) & (1u << log)) == 0)
        return;

    // Only the first WQ_MEDIA_LOG_MAX_STORED characters are stored, but the echo prints this whole
    // buffer.
    char text[kFormatBytes];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = std::strlen(text);
    // Strips every trailing line feed, so "x\n\n" is stored as "x" and the echo adds exactly one.
    while (length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';

    WQ_ASSERT_TEXT(WQ_MEDIA_LOG_MARKER == g_log.marker, "WQ_MEDIA_LOG_MARKER==g_log.marker");
    wq_native_mutex_lock(g_log.lock);
    if (g_log.frozen.load(std::memory_order_acquire)) {
        // The dump started while this line was being formatted.
        wq_native_mutex_unlock(g_log.lock);
        return;
    }
    // With count 33 the new line lands in slot 33 & 31 = 1, replacing the line stored when the
    // count was 1.
    Slot &slot = g_log.slots[log][g_log.count[log] & kSlotMask];
    const size_t stored = length < size_t(WQ_MEDIA_LOG_MAX_STORED) ? length : size_t(WQ_MEDIA_LOG_MAX_STORED);
    std::memcpy(slot.text, text, stored);
    slot.text[stored] = '\0';
    slot.level = level;
    slot.time = wq_get_performance_counter();
    ++g_log.count[log];
    wq_native_mutex_unlock(g_log.lock);

    // The echo runs after the unlock, so slow output does not hold up other writers.
    wq_printf("wq_media_log [%s %s]: %s\n", kLogNames[log], kLevelNames[level], text);
}

// Sets frozen before anything else so that running writers stop storing. The marker test then
// refuses to print from a structure that was never set up or was overwritten.
void wq_media_log_dump(WqDebugoutPrintFunction print, FILE *file)
{
    if (!g_log.ready.load(std::memory_order_acquire))
        return;
    g_log.frozen.store(true, std::memory_order_release);
    if (g_log.marker != WQ_MEDIA_LOG_MARKER) {
        print(file, 1, "wq_media_log marker corrupt (%x)\n", g_log.marker);
        return;
    }
    print(file, 1, "wq_media_log_dump: start\n");
    const uint64_t now = wq_get_performance_counter();
    // Ticks per millisecond, used to print each line's age in milliseconds at the time of the
    // dump.
    uint64_t ticksPerMs = wq_get_performance_frequency() / kMillisecondsPerSecond;
    if (ticksPerMs == 0)
        ticksPerMs = 1; // clock never set up: print raw ticks rather than divide by zero

    static const char kSeparator[] =
        "==============================================================================\n";
    // The logs are frozen, so no writer can change a slot any more: the dump
    // runs without the lock, which a crashed thread might be holding.
    for (int log = 0; log < WQ_MEDIA_NUM_LOGS; ++log) {
        print(file, 1, kSeparator);
        print(file, 1, "wq_media_log '%s':\n", kLogNames[log]);
        const uint32_t count = g_log.count[log];
        for (uint32_t k = 0; k < uint32_t(WQ_MEDIA_LOG_LINES); ++k) {
            // Walks the 32 positions oldest first. With count 5, i starts at 5 - 32 (wrapping) and
            // i & 31 gives slots 5..31, then 0..4. Slots 5..31 are still empty and skipped,
            // leaving the five lines in order. With count 40 the walk gives slots 8..31, then
            // 0..7.
            const uint32_t i = count - WQ_MEDIA_LOG_LINES + k;
            const Slot &slot = g_log.slots[log][i & kSlotMask];
            if (slot.level == kEmptySlot)
                continue;
            const int shortLevel = slot.level;
            const char *shortName =
                shortLevel >= 0 && shortLevel < kLevelCount ? kLevelShortNames[shortLevel] : "?";
            // Age of the line at dump time in milliseconds, as eight hexadecimal digits.
            print(file, 1, "%08x %s %s\n", uint32_t((now - slot.time) / ticksPerMs), shortName, slot.text);
        }
    }
    print(file, 1, kSeparator);
}
