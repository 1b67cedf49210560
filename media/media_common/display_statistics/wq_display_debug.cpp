/*
 * Keeps statistics for up to MAX_DISPLAYS video windows in a fixed array of slots, each with its
 * own mutex, which start() creates the first time any entry point runs. Register claims a free
 * slot and event calls add counts and durations to one of six stages. Every event and every print
 * lets update_rates turn those sums into rates and averages once more than 2499 ms have passed.
 * Print formats each used slot under that slot's lock into a local buffer, then copies the result
 * into the shared g_text under g_text_lock and publishes it to the debug module. last_text reads
 * that copy back.
 */
#include "media/media_common/display_statistics/wq_display_debug.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/media_environment/media_time.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"

namespace {

// Must equal the number of entries in enum stage, because stage_of results index stages[]
// directly.
constexpr int STAGE_COUNT = 6;
constexpr size_t NAME_BYTES = 1024;
constexpr size_t CSC_BYTES = 8192;
constexpr size_t TEXT_BYTES = 8192;
constexpr uint64_t RATE_PERIOD_MS = 2499; // rates are recomputed once more than this has passed
// A present event longer than this is also printed to stdout when it is recorded.
constexpr uint64_t SLOW_PRESENT_US = 10000;

// Storage order of stages[]; print_slot lists them in a different order through its own table.
enum stage { MAIN_SOURCE, MAIN_UPLOAD, RENDER, PRESENT, SELF_SOURCE, SELF_UPLOAD };

// count and duration_sum_us grow between rate updates and are zeroed by update_rates; rate and
// average_us hold the last finished period; width and height are whatever the latest event
// reported.
struct stage_stats {
    uint32_t count;
    uint64_t duration_sum_us;
    uint32_t width, height;
    uint64_t last_ms; // 0: never
    float rate;       // frames per second over the last period
    float average_us;
};

// The lock is created once by start() and never destroyed; every other field is read and written
// only while holding it, and used marks the slot as claimed by register.
struct display_slot {
    PlatformMutex *lock;
    bool used;
    char name[NAME_BYTES];
    char csc[CSC_BYTES];
    stage_stats stages[STAGE_COUNT];
    uint32_t num_textures, max_textures;
    uint64_t texture_mem, max_texture_mem;
    bool running;
    uint32_t errors, new_errors;
    float throttle;
    uint64_t rate_time_ms;
};

display_slot g_slots[MAX_DISPLAYS];
// The compare-exchange from 0 to 1 lets exactly one thread create the locks; the release store of
// 2 publishes them to the acquire loads in start().
std::atomic<int> g_start_state{0}; // 0 none, 1 creating, 2 ready
std::atomic<int> g_registered{0};
PlatformMutex *g_text_lock = nullptr;
char g_text[TEXT_BYTES];

// The first caller creates every slot lock and the text lock; concurrent callers poll every 1 ms
// until state 2, so no caller uses a lock before it exists.
void start()
{
    if (g_start_state.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    if (g_start_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        for (display_slot &d : g_slots) {
            d.lock = platform_mutex_create();
            wq_media_assert(d.lock != nullptr, "display statistics: no slot lock");
        }
        g_text_lock = platform_mutex_create();
        wq_media_assert(g_text_lock != nullptr, "display statistics: no text lock");
        g_start_state.store(2, std::memory_order_release);
        return;
    }
    while (g_start_state.load(std::memory_order_acquire) != 2)
        platform_thread_sleep_ms(1);
}

// Scoped lock, so the early continue in register and print still unlocks the slot.
struct SlotLock {
    explicit SlotLock(display_slot &d) : m_slot(d) { platform_mutex_lock(d.lock, nullptr); }
    ~SlotLock() { platform_mutex_unlock(m_slot.lock); }
    SlotLock(const SlotLock &) = delete;
    SlotLock &operator=(const SlotLock &) = delete;
    display_slot &m_slot;
};

display_slot &checked_slot(int display_id)
{
    // The range is asserted before start() and the array access, so a bad id is fatal rather than
    // an out-of-bounds read.
    wq_media_assert(display_id >= 0 && display_id < MAX_DISPLAYS, "display_id>=0 && display_id<MAX_DISPLAYS");
    start();
    return g_slots[display_id];
}

// Null becomes an empty string; longer text is cut to size-1 bytes and always terminated.
void copy_text(char *dst, size_t size, const char *text)
{
    std::snprintf(dst, size, "%s", text != nullptr ? text : "");
}

// Texture, running and stopped codes, and any unknown code, give -1 and are handled apart from the
// per-stage counters.
int stage_of(int code)
{
    switch (code) {
    case WQ_DISPLAY_DEBUG_MAIN_SOURCE:
        return MAIN_SOURCE;
    case WQ_DISPLAY_DEBUG_MAIN_UPLOAD:
        return MAIN_UPLOAD;
    case WQ_DISPLAY_DEBUG_RENDER:
        return RENDER;
    case WQ_DISPLAY_DEBUG_PRESENT:
        return PRESENT;
    case WQ_DISPLAY_DEBUG_SELF_SOURCE:
        return SELF_SOURCE;
    case WQ_DISPLAY_DEBUG_SELF_UPLOAD:
        return SELF_UPLOAD;
    default:
        return -1;
    }
}

// Under the slot lock.
void update_rates(display_slot &d, uint64_t now)
{
    // Example: rate_time_ms 1000, now 3600 gives 2600 > 2499, so with 65 frames the rate becomes
    // 65*1000/2600 = 25 fps; at now 3400 nothing changes yet.
    if (now - d.rate_time_ms <= RATE_PERIOD_MS)
        return;
    // Always more than 2499 here, so the division cannot be by zero.
    const float elapsed = static_cast<float>(now - d.rate_time_ms);
    for (stage_stats &s : d.stages) {
        s.rate = static_cast<float>(s.count) * 1000.0f / elapsed;
        s.average_us = s.count ? static_cast<float>(s.duration_sum_us) / static_cast<float>(s.count) : 0.0f;
        s.count = 0;
        s.duration_sum_us = 0;
    }
    d.rate_time_ms = now;
}

// Appends formatted text to a fixed buffer; used stays at most size-1 so the buffer is always
// terminated, and once it is full later adds are skipped.
struct text_sink {
    char *buffer;
    size_t size;
    size_t used;
    void add(const char *format, ...)
    {
        if (used + 1 >= size)
            return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer + used, size - used, format, args);
        va_end(args);
        // vsnprintf reports the untruncated length, so used is clamped: with size 8192, used 8190
        // and n 20, used becomes 8191.
        if (n > 0)
            used = std::min(size - 1, used + static_cast<size_t>(n));
    }
};

void print_slot(text_sink &out, int i, display_slot &d, uint64_t now)
{
    static const struct {
        int stage;
        const char *name;
    } order[] = {{MAIN_SOURCE, "main source"}, {MAIN_UPLOAD, "main upload"}, {SELF_SOURCE, "self source"},
                 {SELF_UPLOAD, "self upload"}, {RENDER, "render"},           {PRESENT, "present"}};
    out.add("DPY %d: %s\n", i, d.name);
    out.add("DPY %d: %u tex (max %u) tex mem %.2fMB (max %.2fMB)\n", i, d.num_textures, d.max_textures,
            static_cast<double>(d.texture_mem) / 1048576.0, static_cast<double>(d.max_texture_mem) / 1048576.0);
    for (const auto &o : order) {
        const stage_stats &s = d.stages[o.stage];
        // A stage never seen (last_ms 0) shows -1 ms ago.
        const double ago = s.last_ms ? static_cast<double>(now - s.last_ms) : -1.0;
        out.add("DPY %d: %s \t%6.2ffps \t%6.2fms \t%4dx%4d \t%5.0fms ago\n", i, o.name, static_cast<double>(s.rate),
                static_cast<double>(s.average_us) / 1000.0, static_cast<int>(s.width), static_cast<int>(s.height),
                ago);
    }
    // The throttle is rounded to the nearest whole percent.
    out.add("DPY %d: throttle %d err %08x %08x running %d\n", i, static_cast<int>(d.throttle + 0.5f), d.errors,
            d.new_errors, d.running ? 1 : 0);
    out.add("DPY %d: CSC %s\n", i, d.csc);
    // Errors set since the last print appear once in the second column, then move into the first,
    // which keeps them until the slot is registered again.
    d.errors |= d.new_errors;
    d.new_errors = 0;
}

} // namespace

// Claims the first unused slot and resets its statistics under that slot's lock; the print runs
// after the block so the slot lock is released first, since print takes every slot lock itself.
int wq_display_debug_register(const char *name)
{
    start();
    for (int i = 0; i < MAX_DISPLAYS; ++i) {
        display_slot &d = g_slots[i];
        {
            SlotLock lock(d);
            if (d.used)
                continue;
            std::memset(d.stages, 0, sizeof d.stages);
            d.num_textures = d.max_textures = 0;
            d.texture_mem = d.max_texture_mem = 0;
            d.running = false;
            d.used = true;
            // The first rate period starts at registration.
            d.rate_time_ms = media_time_get_ms();
            d.throttle = 100.0f;
            d.errors = d.new_errors = 0;
            copy_text(d.name, sizeof d.name, name);
            d.csc[0] = '\0';
        }
        // Only the header line of the summary reads this count.
        g_registered.fetch_add(1, std::memory_order_acq_rel);
        wq_display_debug_print();
        return i;
    }
    return -1;
}

void wq_display_debug_unregister(int *display_id)
{
    // A null pointer or an id already at -1 is ignored, so unregistering twice does nothing.
    if (display_id == nullptr || *display_id == -1)
        return;
    display_slot &d = checked_slot(*display_id);
    {
        SlotLock lock(d);
        wq_media_assert(d.used, "d->used");
        wq_media_assert(0 == d.num_textures, "0==d->num_textures");
        wq_media_assert(0 == d.texture_mem, "0==d->texture_mem");
        d.used = false;
    }
    *display_id = -1;
    g_registered.fetch_sub(1, std::memory_order_acq_rel);
    wq_display_debug_print();
}

void wq_display_debug_event(int display_id, int code, uint32_t width_or_bytes, uint32_t height,
                            uint64_t duration_us)
{
    // -1 stands for a display that never got a slot and is ignored.
    if (display_id == -1)
        return;
    display_slot &d = checked_slot(display_id);
    SlotLock lock(d);
    wq_media_assert(d.used, "d->used");
    const uint64_t now = media_time_get_ms();
    const int stage = stage_of(code);
    if (stage >= 0) {
        stage_stats &s = d.stages[stage];
        ++s.count;
        // Size is overwritten by each event, not averaged.
        s.width = width_or_bytes;
        s.height = height;
        s.duration_sum_us += duration_us;
        s.last_ms = now;
        // Example: duration_us 15000 is above 10000 and prints "present took 15.0ms".
        if (stage == PRESENT && duration_us > SLOW_PRESENT_US)
            std::printf("present took %.1fms\n", static_cast<double>(duration_us) / 1000.0);
    } else if (code == WQ_DISPLAY_DEBUG_TEXTURE_ALLOCATED) {
        ++d.num_textures;
        // For texture events width_or_bytes carries the byte size; the maxima are high-water marks
        // kept until the slot is registered again.
        d.texture_mem += width_or_bytes;
        d.max_textures = std::max(d.max_textures, d.num_textures);
        d.max_texture_mem = std::max(d.max_texture_mem, d.texture_mem);
    } else if (code == WQ_DISPLAY_DEBUG_TEXTURE_FREED) {
        --d.num_textures;
        d.texture_mem -= width_or_bytes;
    } else if (code == WQ_DISPLAY_DEBUG_RUNNING) {
        d.running = true;
    } else if (code == WQ_DISPLAY_DEBUG_STOPPED) {
        d.running = false;
    }
    // Every event, including unknown codes, may close the rate period.
    update_rates(d, now);
}

void wq_display_debug_set_error(int display_id, uint32_t bits)
{
    if (display_id == -1)
        return;
    display_slot &d = checked_slot(display_id);
    SlotLock lock(d);
    wq_media_assert(d.used, "d->used");
    d.new_errors |= bits;
}

void wq_display_debug_set_csc(int display_id, const char *text)
{
    // Unlike the other setters, an out-of-range id or a free slot is silently ignored here rather
    // than asserted.
    if (display_id < 0 || display_id >= MAX_DISPLAYS)
        return;
    start();
    display_slot &d = g_slots[display_id];
    SlotLock lock(d);
    if (d.used)
        copy_text(d.csc, sizeof d.csc, text);
}

void wq_display_debug_set_name(int display_id, const char *text)
{
    if (display_id < 0 || display_id >= MAX_DISPLAYS)
        return;
    start();
    display_slot &d = g_slots[display_id];
    // Printing waits until the slot lock is released, because print locks every slot.
    bool renamed = false;
    {
        SlotLock lock(d);
        if (d.used) {
            copy_text(d.name, sizeof d.name, text);
            renamed = true;
        }
    }
    if (renamed)
        wq_display_debug_print();
}

int wq_display_debug_get_throttle(int display_id)
{
    if (display_id == -1)
        return 100;
    display_slot &d = checked_slot(display_id);
    SlotLock lock(d);
    wq_media_assert(d.used, "d->used");
    // Sums the average duration of all six stages as the cost of one frame.
    float frame_us = 0;
    for (const stage_stats &s : d.stages)
        frame_us += s.average_us;
    // Percent of full rate the measured frame time allows (a 12.5 ms frame
    // allows 100%), followed slowly so one slow frame does not halve it.
    const float allowed = std::min(120.0f, std::max(10.0f, 1250000.0f / std::max(frame_us, 1000.0f)));
    // Example: frame_us 25000 gives allowed 1250000/25000 = 50; from throttle 100 the new value is
    // (3100+50)/32 = 98.44, returned as 98. frame_us below 1000 is treated as 1000, and the result
    // is held in 10..100 even though allowed may reach 120.
    d.throttle = std::min(100.0f, std::max(10.0f, (31.0f * d.throttle + allowed) / 32.0f));
    return std::min(100, std::max(10, static_cast<int>(d.throttle + 0.5f)));
}

void wq_display_debug_print()
{
    start();
    // Formatting into a local buffer means g_text_lock is held only for the copy and the publish,
    // never together with a slot lock.
    std::vector<char> text(TEXT_BYTES);
    text_sink out{text.data(), text.size(), 0};
    text[0] = '\0';
    // The count is read without slot locks, so it can briefly differ from the number of slots
    // listed.
    out.add("DPY: %d display(s)\n", g_registered.load(std::memory_order_acquire));
    for (int i = 0; i < MAX_DISPLAYS; ++i) {
        display_slot &d = g_slots[i];
        SlotLock lock(d);
        if (!d.used)
            continue;
        // The rates are brought up to date (as an event without a stage
        // would) before they are shown; one lock, so a display going away
        // meanwhile is simply not listed.
        const uint64_t now = media_time_get_ms();
        update_rates(d, now);
        print_slot(out, i, d, now);
    }
    platform_mutex_lock(g_text_lock, nullptr);
    // used+1 includes the terminator; text_sink keeps used at most TEXT_BYTES-1, so the copy fits
    // g_text.
    std::memcpy(g_text, text.data(), out.used + 1);
    media_debug_module_set_text(MEDIA_DEBUG_MODULE_DISPLAY, g_text);
    platform_mutex_unlock(g_text_lock);
}

void wq_display_debug_last_text(char *buffer, int size)
{
    // A null buffer or non-positive size does nothing; a short buffer receives a truncated,
    // terminated copy.
    if (buffer == nullptr || size <= 0)
        return;
    start();
    platform_mutex_lock(g_text_lock, nullptr);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_text);
    platform_mutex_unlock(g_text_lock);
}
