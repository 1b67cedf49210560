#pragma once
// The media stack's fatal consistency checks and marker words.
//
// A broken invariant of a media record (a bad marker, an impossible size, a
// wrong index) is never recovered: wq_media_assert reports it once and ends
// the process through the crash handling of the base layer. Recoverable
// failures are status returns, never these checks.
//
// Marker words: a record keeps one 32-bit word equal to the word's own
// address XOR 0xdeadbeef while it is alive and 0xdeadbeef once destroyed, so
// a stale pointer and a record copied to another address both fail.
#include <cstdint>

constexpr uint32_t WQ_MEDIA_MARKER_DEAD = 0xdeadbeefu; // value after destroy

// Ends the process with the formatted message (the program's printf engine,
// at most 511 characters). Only the first failing thread reports; any later
// one parks for good so the first report reaches the crash log intact. The
// text goes to standard error as "wq_media_assert: <message>". Any thread.
[[noreturn]] void wq_media_assert_fail(const char *format, ...);

// The same, first printing "wq_media_assert [<file>, line <line>] <message>"
// on standard output.
[[noreturn]] void wq_media_assert_fail_fl(const char *file, int line, const char *format, ...);

// wq_media_assert(condition, format, ...): nothing when the condition holds,
// otherwise wq_media_assert_fail(format, ...). The arguments are evaluated
// only on failure.
#define wq_media_assert(condition, ...) ((condition) ? (void)0 : wq_media_assert_fail(__VA_ARGS__))
#define wq_media_assert_fl(condition, file, line, ...)                                                 \
    ((condition) ? (void)0 : wq_media_assert_fail_fl((file), (line), __VA_ARGS__))

// A plain active assertion with the expression text, source path and line.
#define WQ_MEDIA_CHECK(expr) ((expr) ? (void)0 : wq_media_assert_fail("%s [%s:%d]", #expr, __FILE__, __LINE__))

// The live value of a marker stored at address.
inline uint32_t wq_media_marker_value(const void *address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)) ^ WQ_MEDIA_MARKER_DEAD;
}

// Makes *word a live marker.
inline void wq_media_marker_set(uint32_t *word) { *word = wq_media_marker_value(word); }

// True when *word is the live marker of its address.
inline bool wq_media_marker_ok(const uint32_t *word) { return *word == wq_media_marker_value(word); }

// Fatal unless *word is live: "media marker check failed [<name>; is <found>
// expected <expected>]".
void wq_media_marker_check(const uint32_t *word, const char *name);

// The same check ("media marker destroy check failed [...]"), then stores
// WQ_MEDIA_MARKER_DEAD.
void wq_media_marker_destroy(uint32_t *word, const char *name);
