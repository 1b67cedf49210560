#pragma once

// Stand-ins for the media common services that the audio modules need:
// the media assertion and marker words, named memory, a block source for
// frames, the media clock with one-shot timers (real time or manual), NTP
// fractions, the fill-level histogram, the media data folder and the trace
// file opener. They exist only until media/media_common provides the real
// modules; every name carries the prefix media_shim_ so that both can be
// linked side by side, and the audio code reaches these services only
// through this header, which keeps the later switch to one place.

#include <cstddef>
#include <cstdint>
#include <cstdio>

class MemoryAllocator;
struct media_environment; // the media environment; the audio modules accept NULL (the global one)

// --- assertions and markers -------------------------------------------------

// Formats the message, writes the trace entry "wq_media_assert" and ends the
// process (the message goes to standard error first). Never returns.
[[noreturn]] void media_shim_assert_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The fatal media assertion: nothing when cond holds.
#define media_shim_assert(cond, ...) ((cond) ? (void)0 : media_shim_assert_fail(__VA_ARGS__))

// Value of a live marker word: its own address XOR 0xdeadbeef.
uint32_t media_shim_marker_value(const void *word);
// Value of a retired marker word.
constexpr uint32_t MEDIA_SHIM_MARKER_DEAD = 0xdeadbeefu;
void media_shim_marker_set(uint32_t *word);
// Fatal "media marker check failed [%s; is %x expected %x]" when the word is
// not its live value.
void media_shim_marker_check(const uint32_t *word, const char *name);
// The same check with "media marker destroy check failed ...", then retires
// the word.
void media_shim_marker_destroy(uint32_t *word, const char *name);

// --- memory ---------------------------------------------------------------

// Zero-filled memory; fatal "p!=0" when exhausted. Free with media_shim_free.
void *media_shim_calloc(size_t size, const char *name);
// Memory, not zeroed; may be NULL.
void *media_shim_malloc(size_t size, const char *name);
void media_shim_free(void *pointer);

// Reads a whole file into a buffer from media_shim_malloc. False (and
// nothing allocated) when the file cannot be opened or read, or is empty.
bool media_shim_load_file(const char *path, uint8_t **buffer, size_t *length);

// A named source of fixed-purpose blocks. Blocks are 16-byte aligned.
struct media_shim_block_allocator;
media_shim_block_allocator *media_shim_block_allocator_create(MemoryAllocator *provider, const char *name);
// A block of at least len bytes, or NULL when the provider is exhausted or
// the test limit below is reached.
void *media_shim_block_alloc(media_shim_block_allocator *allocator, size_t len);
void media_shim_block_free(media_shim_block_allocator *allocator, void *block);
// Blocks in use.
int32_t media_shim_block_allocator_in_use(media_shim_block_allocator *allocator);
// Tests: makes allocations fail once `limit` blocks are in use (-1: no limit).
void media_shim_block_allocator_set_limit(media_shim_block_allocator *allocator, int32_t limit);

// --- media clock ------------------------------------------------------------

struct media_shim_clock;
typedef void (*media_shim_timer_callback)(void *user, uint64_t due_us);

// The process's real-time clock (monotonic, starts at one second). Its
// timers fire on one tick thread every 5 ms, started on first use.
media_shim_clock *media_shim_clock_default();
// A manual clock: reads 0 until advanced; timers fire inside advance.
media_shim_clock *media_shim_clock_create_manual();
void media_shim_clock_destroy(media_shim_clock *clock);
uint64_t media_shim_clock_get_us(media_shim_clock *clock);
uint64_t media_shim_clock_get_ms(media_shim_clock *clock);
// NTP 32.32 value: wall clock for the real-time clock, the clock's own time
// in NTP form for a manual one.
uint64_t media_shim_clock_get_ntp(media_shim_clock *clock);
// Manual clocks only: moves time on and fires every timer due before the new
// time (in due order), on the calling thread.
void media_shim_clock_advance(media_shim_clock *clock, uint64_t us);
// One-shot timer at due_us (clock microseconds). Due timers fire once the
// clock time has passed them.
void media_shim_clock_add_timer(media_shim_clock *clock, uint64_t due_us, void *user,
                                media_shim_timer_callback callback, const char *name);
// Cancels every pending timer of user and waits until a callback of user that
// is already running has returned, so the user may be freed afterwards. Must
// not be called from that user's own callback.
void media_shim_clock_cancel_timers(media_shim_clock *clock, void *user);

// The environment's clock: the default clock unless a test installed another.
media_shim_clock *media_shim_environment_clock(media_environment *environment);
// Tests: installs clock as the environment's clock (NULL restores the default).
void media_shim_set_environment_clock(media_shim_clock *clock);

// NTP fractions: signed 32.32 values of a span in milliseconds and back.
int64_t media_shim_ntp_from_ms(double ms);
double media_shim_ntp_to_ms(int64_t ntp);

// --- histogram ----------------------------------------------------------------

// Weighted histogram over [minimum, maximum] in buckets of `width`; bucket i
// stands for i * width + minimum.
struct media_shim_histogram;
media_shim_histogram *media_shim_histogram_create(float minimum, float maximum, float width);
void media_shim_histogram_destroy(media_shim_histogram *h);
void media_shim_histogram_add(media_shim_histogram *h, float value, float weight);
int media_shim_histogram_bucket_index(const media_shim_histogram *h, float value);
float media_shim_histogram_bucket_value(const media_shim_histogram *h, int index);
// Value of the first bucket at which the running weight reaches fraction of
// the total (one past the last bucket when it never does).
float media_shim_histogram_centile(const media_shim_histogram *h, float fraction);
void media_shim_histogram_normalise(media_shim_histogram *h);
void media_shim_histogram_clear(media_shim_histogram *h);
void media_shim_histogram_shift_down(media_shim_histogram *h, float amount);
void media_shim_histogram_shift_up(media_shim_histogram *h, float amount);
float media_shim_histogram_total(const media_shim_histogram *h);

// --- media data folder and trace files --------------------------------------

// The media data folder with a trailing '/': $XDG_DATA_HOME/halyard/ (or
// ~/.local/share/halyard/), or what media_shim_set_media_data_folder set.
// Copies into buffer (always terminated); false when it does not fit.
bool media_shim_media_data_folder(char *buffer, size_t size);
void media_shim_set_media_data_folder(const char *folder);
// Opens the trace file of a boolean configuration key. Configuration is not
// read yet, so every key is off: always NULL.
FILE *media_shim_open_trace(const char *key);
