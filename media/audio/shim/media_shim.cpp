/*
 * Provides the runtime services the media code calls: a fatal assertion that prints and aborts,
 * marker words derived from their own address, allocation wrappers and a counting block allocator
 * with an optional limit, a microsecond clock with timers, a fixed-width bucket histogram for
 * centiles, and a lazily resolved data folder. The clock is either real, with a tick thread
 * started on the first timer that polls every 5 ms, or manual, firing due timers inside
 * media_shim_clock_advance. Timers stay sorted by due time and then insertion order, callbacks run
 * outside the clock lock, and cancelling waits for a running callback of that user to return.
 */
#include "media/audio/shim/media_shim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/wq_debugout/wq_debugout.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/wq_environment/wq_environment.h"
#include "platform/threads/platform_clock.h"
#include "platform/threads/platform_thread.h"

// --- assertions and markers -------------------------------------------------

void media_shim_assert_fail(const char *format, ...)
{
    // The message is clipped to 512 bytes by vsnprintf, and the process aborts once it reaches
    // stderr, so this never returns.
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    wq_debugout("wq_media_assert");
    std::fprintf(stderr, "wq_media_assert %s\n", message);
    std::fflush(stderr);
    std::abort();
}

uint32_t media_shim_marker_value(const void *word)
{
    // The expected marker depends on the word's own address, so a struct copied byte for byte to
    // another address fails the check.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word)) ^ 0xdeadbeefu;
}

void media_shim_marker_set(uint32_t *word)
{
    *word = media_shim_marker_value(word);
}

void media_shim_marker_check(const uint32_t *word, const char *name)
{
    const uint32_t expected = media_shim_marker_value(word);
    media_shim_assert(*word == expected, "media marker check failed [%s; is %x expected %x]", name, *word,
                      expected);
}

void media_shim_marker_destroy(uint32_t *word, const char *name)
{
    const uint32_t expected = media_shim_marker_value(word);
    // After a passing check the word is overwritten with MEDIA_SHIM_MARKER_DEAD, so later checks
    // compare that value, not the marker.
    media_shim_assert(*word == expected, "media marker destroy check failed [%s; is %x expected %x]", name,
                      *word, expected);
    *word = MEDIA_SHIM_MARKER_DEAD;
}

// --- memory ---------------------------------------------------------------

void *media_shim_calloc(size_t size, const char *name)
{
    // A zero-size request allocates one byte so a non-null pointer comes back; failure here is
    // fatal, while media_shim_malloc returns null instead.
    void *p = std::calloc(1, size == 0 ? 1 : size);
    media_shim_assert(p != nullptr, "p!=0");
    return p;
}

void *media_shim_malloc(size_t size, const char *name)
{
    return std::malloc(size == 0 ? 1 : size);
}

void media_shim_free(void *pointer)
{
    std::free(pointer);
}

// On success the buffer comes from media_shim_malloc and the caller frees it with media_shim_free;
// on any failure buffer stays null and length 0.
bool media_shim_load_file(const char *path, uint8_t **buffer, size_t *length)
{
    *buffer = nullptr;
    *length = 0;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        // end > 0 rejects both an empty file and an ftell error (-1), so an empty file reports
        // false.
        if (end > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            uint8_t *data = static_cast<uint8_t *>(media_shim_malloc(static_cast<size_t>(end), "wq_malloc"));
            if (data != nullptr && std::fread(data, 1, static_cast<size_t>(end), f) == static_cast<size_t>(end)) {
                *buffer = data;
                *length = static_cast<size_t>(end);
                ok = true;
            } else {
                // Also reached when the allocation failed; std::free of null does nothing.
                media_shim_free(data);
            }
        }
    }
    std::fclose(f);
    return ok;
}

// limit -1 means no limit; in_use counts blocks handed out and not yet freed.
struct media_shim_block_allocator {
    MemoryAllocator *provider;
    const char *name;
    std::atomic<int32_t> in_use;
    std::atomic<int32_t> limit;
};

media_shim_block_allocator *media_shim_block_allocator_create(MemoryAllocator *provider, const char *name)
{
    auto *a = new media_shim_block_allocator;
    a->provider = provider != nullptr ? provider : wq_environment_get_allocator();
    a->name = name;
    a->in_use = 0;
    a->limit = -1;
    return a;
}

void *media_shim_block_alloc(media_shim_block_allocator *allocator, size_t len)
{
    // With limit 3 and three blocks out, a fourth request returns null until one is freed; any
    // negative limit disables the check.
    const int32_t limit = allocator->limit.load();
    if (limit >= 0 && allocator->in_use.load() >= limit)
        return nullptr;
    void *p = nullptr;
    // Blocks are 16-byte aligned; a zero length becomes 16 bytes so a distinct pointer is returned
    // and counted.
    if (posix_memalign(&p, 16, len == 0 ? 16 : len) != 0)
        return nullptr;
    allocator->in_use.fetch_add(1);
    return p;
}

void media_shim_block_free(media_shim_block_allocator *allocator, void *block)
{
    // A null block is not counted, so freeing null never lowers in_use.
    if (block == nullptr)
        return;
    allocator->in_use.fetch_sub(1);
    std::free(block);
}

int32_t media_shim_block_allocator_in_use(media_shim_block_allocator *allocator)
{
    return allocator->in_use.load();
}

void media_shim_block_allocator_set_limit(media_shim_block_allocator *allocator, int32_t limit)
{
    allocator->limit = limit;
}

// --- media clock ------------------------------------------------------------

namespace {
struct Timer {
    uint64_t due_us;
    uint64_t sequence; // keeps equal due times in insertion order
    void *user;
    media_shim_timer_callback callback;
};
} // namespace

// Manual clocks read manual_us and fire timers only in advance; real clocks measure from
// origin_counter and fire timers on the tick thread. firing_user and firing_thread let cancel wait
// for a callback that is running.
struct media_shim_clock {
    bool manual;
    uint64_t manual_us;
    uint64_t origin_counter;
    std::mutex lock;
    std::condition_variable idle; // signalled when a callback returns
    std::vector<Timer> timers;    // sorted by (due, sequence)
    uint64_t next_sequence;
    void *firing_user;            // user of the callback running now, or NULL
    uint32_t firing_thread;
    bool tick_thread_started;
};

static uint64_t real_us(media_shim_clock *clock)
{
    // The counter is split into whole seconds and a remainder so counter * 1000000 cannot
    // overflow: frequency 10 MHz and counter 25000000 give 1000000 + 2000000 + 500000 = 3500000
    // us.
    const uint64_t counter = platform_clock_counter() - clock->origin_counter;
    const uint64_t frequency = platform_clock_frequency();
    // One second at creation, as the media clock reads.
    return 1000000u + counter / frequency * 1000000u + (counter % frequency) * 1000000u / frequency;
}

// Takes the first timer due before now and runs it outside the lock. The lock
// is held on entry and on return.
static bool run_one_due(media_shim_clock *clock, std::unique_lock<std::mutex> &held, uint64_t now_us)
{
    // Only timers due strictly before now fire; one due exactly now waits for the next pass.
    if (clock->timers.empty() || clock->timers.front().due_us >= now_us)
        return false;
    // The timer is copied and removed before unlocking, so the callback can add, re-arm or cancel
    // timers freely.
    const Timer t = clock->timers.front();
    clock->timers.erase(clock->timers.begin());
    clock->firing_user = t.user;
    clock->firing_thread = platform_thread_current_id();
    held.unlock();
    // The callback receives its scheduled time, not the current time, even when the tick is up to
    // 5 ms late.
    t.callback(t.user, t.due_us);
    held.lock();
    clock->firing_user = nullptr;
    clock->idle.notify_all();
    return true;
}

static void tick_thread(void *argument)
{
    auto *clock = static_cast<media_shim_clock *>(argument);
    for (;;) {
        // The 5 ms sleep bounds timer lateness; the inner loop drains every due timer, rereading
        // the time after each callback.
        platform_thread_sleep_ms(5);
        std::unique_lock<std::mutex> held(clock->lock);
        while (run_one_due(clock, held, real_us(clock))) {
        }
    }
}

media_shim_clock *media_shim_clock_default()
{
    // Built once and never destroyed: its tick thread runs until exit.
    static media_shim_clock *clock = [] {
        auto *c = new media_shim_clock();
        c->manual = false;
        c->origin_counter = platform_clock_counter();
        return c;
    }();
    return clock;
}

media_shim_clock *media_shim_clock_create_manual()
{
    // A manual clock starts at 0 us with no tick thread; its time moves only through
    // media_shim_clock_advance.
    auto *c = new media_shim_clock();
    c->manual = true;
    return c;
}

void media_shim_clock_destroy(media_shim_clock *clock)
{
    // Destroying the default clock is ignored, as its tick thread may still be using it.
    if (clock != nullptr && clock->manual)
        delete clock;
}

uint64_t media_shim_clock_get_us(media_shim_clock *clock)
{
    if (clock->manual) {
        std::lock_guard<std::mutex> held(clock->lock);
        return clock->manual_us;
    }
    return real_us(clock);
}

uint64_t media_shim_clock_get_ms(media_shim_clock *clock)
{
    return media_shim_clock_get_us(clock) / 1000u;
}

uint64_t media_shim_clock_get_ntp(media_shim_clock *clock)
{
    if (clock->manual)
        return static_cast<uint64_t>(media_shim_ntp_from_ms(static_cast<double>(media_shim_clock_get_us(clock)) / 1000.0));
    // Seconds since 1900 in the high word.
    // The system time counts from 1601; NTP seconds from 1900.
    const uint64_t since_1601 = platform_clock_system_time_100ns();
    const uint64_t unix_seconds = since_1601 / 10000000u - PLATFORM_SECONDS_1601_TO_1970;
    const uint64_t seconds = unix_seconds + 2208988800u;
    // The 100 ns remainder becomes a 32-bit fraction: 5000000 (half a second) gives 2^31.
    const uint64_t fraction = (since_1601 % 10000000u) * (1ull << 32) / 10000000u;
    return (seconds << 32) | fraction;
}

void media_shim_clock_advance(media_shim_clock *clock, uint64_t us)
{
    media_shim_assert(clock->manual, "advance of a clock that is not manual");
    std::unique_lock<std::mutex> held(clock->lock);
    clock->manual_us += us;
    // Timers fire on the advancing thread in due order, including ones callbacks add that fall
    // before the new time.
    while (run_one_due(clock, held, clock->manual_us)) {
    }
}

void media_shim_clock_add_timer(media_shim_clock *clock, uint64_t due_us, void *user,
                                media_shim_timer_callback callback, const char *name)
{
    std::lock_guard<std::mutex> held(clock->lock);
    const Timer t{due_us, clock->next_sequence++, user, callback};
    // Because sequence always grows, upper_bound places a new timer after every existing one with
    // the same due time.
    auto at = std::upper_bound(clock->timers.begin(), clock->timers.end(), t, [](const Timer &a, const Timer &b) {
        return a.due_us != b.due_us ? a.due_us < b.due_us : a.sequence < b.sequence;
    });
    clock->timers.insert(at, t);
    // The tick thread is started once, by the first timer on a real clock, and runs until exit.
    if (!clock->manual && !clock->tick_thread_started) {
        clock->tick_thread_started = true;
        media_shim_assert(platform_thread_start(tick_thread, clock), "media clock tick thread did not start");
    }
}

void media_shim_clock_cancel_timers(media_shim_clock *clock, void *user)
{
    std::unique_lock<std::mutex> held(clock->lock);
    clock->timers.erase(std::remove_if(clock->timers.begin(), clock->timers.end(),
                                       [user](const Timer &t) { return t.user == user; }),
                        clock->timers.end());
    const uint32_t self = platform_thread_current_id();
    // Waits until no callback for this user is running, unless the caller is on the thread running
    // it, which would otherwise wait on itself.
    clock->idle.wait(held, [&] { return clock->firing_user != user || clock->firing_thread == self; });
    // A callback that re-armed itself while we waited is gone too.
    clock->timers.erase(std::remove_if(clock->timers.begin(), clock->timers.end(),
                                       [user](const Timer &t) { return t.user == user; }),
                        clock->timers.end());
}

static std::atomic<media_shim_clock *> g_environment_clock{nullptr};

media_shim_clock *media_shim_environment_clock(media_environment *environment)
{
    // The environment argument does not select the clock: a clock set through
    // media_shim_set_environment_clock wins, else the default one.
    media_shim_clock *c = g_environment_clock.load();
    return c != nullptr ? c : media_shim_clock_default();
}

void media_shim_set_environment_clock(media_shim_clock *clock)
{
    g_environment_clock = clock;
}

int64_t media_shim_ntp_from_ms(double ms)
{
    // 4294967.296 is 2^32 / 1000, so 1000 ms gives 2^32, one second in the high word.
    return static_cast<int64_t>(ms * 4294967.296);
}

double media_shim_ntp_to_ms(int64_t ntp)
{
    return static_cast<double>(ntp) * 1000.0 / 4294967296.0;
}

// --- histogram ----------------------------------------------------------------

struct media_shim_histogram {
    int additions;
    int n;
    float inverse_width;
    float width;
    float half_width;
    float minimum;
    float maximum;
    float total;
    std::vector<float> buckets;
};

media_shim_histogram *media_shim_histogram_create(float minimum, float maximum, float width)
{
    auto *h = new media_shim_histogram();
    h->width = width;
    h->inverse_width = 1.0f / width;
    h->half_width = width * 0.5f;
    h->minimum = minimum;
    h->maximum = maximum;
    // The range divided by the width is rounded to the nearest count: -300..1000 with width 5
    // gives (1300 + 2.5) / 5 = 260 buckets.
    h->n = static_cast<int>((maximum - minimum + width * 0.5f) * (1.0f / width));
    media_shim_assert(h->n >= 1, "h!=0");
    h->buckets.assign(static_cast<size_t>(h->n), 0.0f);
    return h;
}

void media_shim_histogram_destroy(media_shim_histogram *h)
{
    delete h;
}

int media_shim_histogram_bucket_index(const media_shim_histogram *h, float value)
{
    // Values below minimum land in bucket 0, the index rounds to the nearest bucket, and values
    // past the last bucket or NaN go to the last: with minimum -300 and width 5, -293 gives (2.5 +
    // 7) / 5 = 1.9, bucket 1.
    const float offset = std::max(value - h->minimum, 0.0f);
    const float index = (h->half_width + offset) * h->inverse_width;
    if (!(index < static_cast<float>(h->n - 1)))
        return h->n - 1;
    return static_cast<int>(index);
}

float media_shim_histogram_bucket_value(const media_shim_histogram *h, int index)
{
    // Bucket 1 of a -300, width 5 histogram reads -295.
    return static_cast<float>(index) * h->width + h->minimum;
}

void media_shim_histogram_add(media_shim_histogram *h, float value, float weight)
{
    h->buckets[static_cast<size_t>(media_shim_histogram_bucket_index(h, value))] += weight;
    h->additions++;
    h->total += weight;
}

float media_shim_histogram_centile(const media_shim_histogram *h, float fraction)
{
    // Returns the first bucket whose running sum reaches fraction * total; on an empty histogram
    // the target is 0, so bucket 0 is returned.
    const float target = fraction * h->total;
    float sum = 0.0f;
    for (int i = 0; i < h->n; ++i) {
        sum += h->buckets[static_cast<size_t>(i)];
        if (sum >= target)
            return media_shim_histogram_bucket_value(h, i);
    }
    // Reached only when float rounding leaves the sum below the target; the value is one width
    // past the last bucket.
    return media_shim_histogram_bucket_value(h, h->n);
}

void media_shim_histogram_normalise(media_shim_histogram *h)
{
    // Empty histograms and ones already summing to 1 within 0.001 are left alone; total is
    // recomputed from the scaled buckets.
    if (!(h->total > 0.0f) || std::fabs(h->total - 1.0f) < 0.001f)
        return;
    const float scale = 1.0f / h->total;
    float sum = 0.0f;
    for (float &b : h->buckets) {
        b *= scale;
        sum += b;
    }
    h->total = sum;
}

void media_shim_histogram_clear(media_shim_histogram *h)
{
    std::fill(h->buckets.begin(), h->buckets.end(), 0.0f);
    h->total = 0.0f;
    h->additions = 0;
}

void media_shim_histogram_shift_down(media_shim_histogram *h, float amount)
{
    // The amount rounds up to whole buckets (7 ms at width 5 is two steps); bucket 0 is merged
    // into bucket 1 each step, so total weight is kept.
    const int steps = static_cast<int>(std::ceil(amount / h->width));
    for (int s = 0; s < steps && h->n > 1; ++s) {
        h->buckets[1] += h->buckets[0];
        h->buckets.erase(h->buckets.begin());
        h->buckets.push_back(0.0f);
    }
}

void media_shim_histogram_shift_up(media_shim_histogram *h, float amount)
{
    const int steps = static_cast<int>(std::ceil(amount / h->width));
    for (int s = 0; s < steps && h->n > 1; ++s) {
        // Mirror of shift_down: the top bucket merges into the one below and an empty bucket
        // enters at the bottom.
        h->buckets[static_cast<size_t>(h->n - 2)] += h->buckets[static_cast<size_t>(h->n - 1)];
        h->buckets.pop_back();
        h->buckets.insert(h->buckets.begin(), 0.0f);
    }
}

float media_shim_histogram_total(const media_shim_histogram *h)
{
    return h->total;
}

// --- media data folder and trace files --------------------------------------

static std::mutex g_folder_lock;
static char g_folder[512];

bool media_shim_media_data_folder(char *buffer, size_t size)
{
    std::lock_guard<std::mutex> held(g_folder_lock);
    // Resolved on first use; while neither variable holds an absolute path the folder stays empty,
    // the lookup repeats each call and the call returns false.
    if (g_folder[0] == 0) {
        const char *xdg = std::getenv("XDG_DATA_HOME");
        const char *home = std::getenv("HOME");
        if (xdg != nullptr && xdg[0] == '/')
            std::snprintf(g_folder, sizeof g_folder, "%s/halyard/", xdg);
        else if (home != nullptr && home[0] == '/')
            std::snprintf(g_folder, sizeof g_folder, "%s/.local/share/halyard/", home);
    }
    const int n = std::snprintf(buffer, size, "%s", g_folder);
    // False when the folder is empty or did not fit in size.
    return n > 0 && static_cast<size_t>(n) < size;
}

void media_shim_set_media_data_folder(const char *folder)
{
    std::lock_guard<std::mutex> held(g_folder_lock);
    // A null folder clears the setting, so the next query resolves it from the environment again.
    std::snprintf(g_folder, sizeof g_folder, "%s", folder != nullptr ? folder : "");
}

FILE *media_shim_open_trace(const char *key)
{
    // No trace file is opened for any key.
    return nullptr;
}
