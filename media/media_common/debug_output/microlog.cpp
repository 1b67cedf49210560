/*
 * Implements the microlog ring. Each log holds a name, its environment's default clock, a native
 * mutex and 16 fixed text slots indexed by a message counter. microlog_printf formats a message
 * and echoes it outside the lock, then stores it with its clock stamp under the lock.
 * microlog_print reads the latest entries under the same lock and ages them against the clock's
 * current time.
 */
#include "media/media_common/debug_output/microlog.h"

#include <cstdarg>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/debug_output/media_trace.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {
constexpr int kEntries = 16;
constexpr size_t kTextBytes = 192;
constexpr size_t kNameBytes = 64;
} // namespace

// count is the number of messages since create or the last clear. Message n lives in slot n % 16,
// so only the last min(count, 16) slots hold meaningful data.
struct microlog {
    char name[kNameBytes];
    media_environment *environment;
    media_clock *clock;
    WqNativeMutex lock;
    uint32_t count;
    bool print;
    uint32_t stamps[kEntries];
    char texts[kEntries][kTextBytes];
};

microlog *microlog_create(const char *name, media_environment *environment)
{
    media_environment_get(&environment);
    // Zeroed memory leaves count at 0 and printing off.
    microlog *log = static_cast<microlog *>(wq_calloc(sizeof(microlog), "microlog"));
    wq_string_copy(log->name, sizeof log->name, name != nullptr ? name : "noname");
    log->environment = environment;
    log->clock = environment->default_clock;
    log->lock = wq_native_mutex_create();
    wq_media_assert(log->lock != nullptr, "microlog: no lock");
    return log;
}

void microlog_destroy(microlog *log)
{
    // Takes no lock, so no other call on this log may be running.
    if (log == nullptr)
        return;
    wq_native_mutex_destroy(log->lock);
    wq_free(log);
}

void microlog_set_print(microlog *log, bool on)
{
    if (log != nullptr)
        log->print = on;
}

void microlog_clear(microlog *log)
{
    if (log == nullptr)
        return;
    wq_native_mutex_lock(log->lock);
    // Only the counter resets; old texts stay in place but become unreachable.
    log->count = 0;
    wq_native_mutex_unlock(log->lock);
}

void microlog_printf(microlog *log, const char *format, ...)
{
    if (log == nullptr)
        return;
    char text[kTextBytes];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (log->print)
        wq_printf("ul:[%12s] %s", log->name, text);
    if (media_trace_is_enabled())
        media_trace_printf("ul: [%s] %s", log->name, text);
    // The stamp is taken before the lock, so two concurrent messages can be stored in a different
    // order from their stamps.
    const uint32_t now = static_cast<uint32_t>(media_clock_get_ms(log->clock));
    wq_native_mutex_lock(log->lock);
    const uint32_t slot = log->count % kEntries;
    log->stamps[slot] = now;
    memcpy(log->texts[slot], text, sizeof text);
    log->count++;
    wq_native_mutex_unlock(log->lock);
}

size_t microlog_print(char *buffer, size_t size, microlog *log)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    if (log == nullptr)
        return 0;
    const uint32_t now = static_cast<uint32_t>(media_clock_get_ms(log->clock));
    wq_native_mutex_lock(log->lock);
    size_t used = 0;
    if (log->count > 0) {
        auto append = [&](uint32_t length) { used += length < size - used ? length : size - used - 1; };
        append(wq_snprintf(buffer, size, "%s\n", log->name));
        // For example, with count 20, shown is 16 and sequences 4..19 print from slots 4..15, then
        // 0..3, oldest first.
        const uint32_t shown = log->count < kEntries ? log->count : kEntries;
        for (uint32_t sequence = log->count - shown; sequence < log->count; sequence++) {
            const uint32_t slot = sequence % kEntries;
            // The age is now minus the stamp in unsigned 32-bit arithmetic, so it stays right
            // across a wrap of the millisecond value.
            append(wq_snprintf(buffer + used, size - used, "%08x %08x %s", sequence, now - log->stamps[slot],
                               log->texts[slot]));
        }
    }
    wq_native_mutex_unlock(log->lock);
    return used;
}
