/*
 * Reports fatal failures and checks marker words. Both assert entry points format into a 512-byte
 * buffer, copy the text into a second local buffer and pass it to stop(). stop() lets only the
 * first failing thread print, then hands over to the base layer's wq_assert_fail. The marker
 * functions build their messages through wq_media_assert.
 */
#include "media/media_common/assert/wq_media_assert.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

constexpr size_t kMessageBytes = 512;

std::atomic<int> g_failureBeingHandled{0};

[[noreturn]] void stop(const char *message)
{
    // Only the first failure is reported: a second thread failing while the
    // first one writes the crash log would interleave with it.
    if (g_failureBeingHandled.exchange(1) != 0) {
        for (;;)
            wq_sleep(1000);
    }
    // The output is flushed before the handover so the message reaches standard error before the
    // process goes down.
    fprintf(stderr, "wq_media_assert: %s\n", message);
    fflush(stderr);
    wq_assert_fail("0", __FILE__, __LINE__);
}

} // namespace

void wq_media_assert_fail(const char *format, ...)
{
    char formatted[kMessageBytes];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    // A second copy keeps the text in this frame, where a crash dump shows it.
    char message[kMessageBytes];
    wq_snprintf(message, sizeof message, "%s", formatted);
    wq_debugout("wq_media_assert");
    stop(message);
}

void wq_media_assert_fail_fl(const char *file, int line, const char *format, ...)
{
    char formatted[kMessageBytes];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    char message[kMessageBytes];
    // File and line share the 512-byte buffer with the message, so a long path shortens the
    // message text that follows.
    wq_snprintf(message, sizeof message, "[%s, line %d] %s", file, line, formatted);
    wq_debugout("wq_media_assert_fl");
    wq_printf("wq_media_assert %s\n", message);
    stop(message);
}

void wq_media_marker_check(const uint32_t *word, const char *name)
{
    // The macro evaluates its arguments only on failure, so *word and the expected value are read
    // only to build the message.
    wq_media_assert(wq_media_marker_ok(word), "media marker check failed [%s; is %x expected %x]", name, *word,
                    wq_media_marker_value(word));
}

void wq_media_marker_destroy(uint32_t *word, const char *name)
{
    // After a passing check the word holds WQ_MEDIA_MARKER_DEAD, so a later check on the record
    // finds the dead value instead of its live marker.
    wq_media_assert(wq_media_marker_ok(word), "media marker destroy check failed [%s; is %x expected %x]", name,
                    *word, wq_media_marker_value(word));
    *word = WQ_MEDIA_MARKER_DEAD;
}
