/*
 * Keeps current media problems in a lock-guarded singly linked list of per-object entries, keyed
 * by the pair (handle, id), each holding a fixed array of event slots. media_diagnostics_set finds
 * or appends the entry and picks a slot for the code; media_diagnostics_print formats every
 * non-empty slot, clears the expired ones after printing them, and unlinks entries untouched for
 * more than 10 s. The register is built by whichever thread first wins a compare-exchange, while
 * the others poll every millisecond until it is ready; it is never freed. The set_calls counter
 * only decides whether "no messages" is printed.
 */
#include "media/media_common/media_diagnostics/media_diagnostics.h"

#include <atomic>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/media_time.h"

namespace {

constexpr uint64_t kObjectLifetimeMs = 10000; // untouched objects are freed after this

// A slot is empty while code is 0. Level 0 makes it reusable by another code, but it keeps its
// code and is still printed until print sees its expiry pass and zeroes it.
struct Slot {
    int code; // 0: empty
    int level; // 0: inactive, may be reused
    uint32_t value;
    uint64_t start_ms;
    uint64_t expiry_ms;
};

struct ObjectEntry {
    ObjectEntry *next;
    uint32_t handle;
    uint32_t id;
    uint64_t touched_ms;
    Slot slots[MEDIA_DIAGNOSTICS_SLOTS];
};

// set_calls counts every set call, including level-0 calls that change no slot.
struct Register {
    WqNativeMutex lock;
    ObjectEntry *head;
    uint64_t set_calls;
};

enum { kNotBuilt = 0, kBuilding = 1, kReady = 2 };
std::atomic<int> g_state{kNotBuilt};
Register *g_register = nullptr;

// The first caller allocates the register and creates its lock; any concurrent caller sleeps 1 ms
// at a time until the state reads ready, so every caller gets the same register.
Register *get_register()
{
    int expected = kNotBuilt;
    if (g_state.compare_exchange_strong(expected, kBuilding)) {
        Register *r = static_cast<Register *>(wq_calloc(sizeof(Register), "media diagnostics"));
        r->lock = wq_native_mutex_create();
        wq_media_assert(r->lock != nullptr, "media diagnostics: no lock");
        g_register = r;
        g_state.store(kReady, std::memory_order_release);
    } else {
        while (g_state.load(std::memory_order_acquire) != kReady)
            wq_sleep(1);
    }
    return g_register;
}

struct Name {
    int code;
    const char *name;
};
const Name kNames[] = {
    {0, "none"},
    {1, "audio echo"},
    {2, "audio loss"},
    {3, "audio stopped"},
    {4, "audio device failed"},
    {10, "no microphone device found"},
    {11, "microphone too loud"},
    {12, "microphone muted"},
    {13, "microphone set to low volume"},
    {14, "microphone is noisy"},
    {15, "microphone volume changed"},
    {16, "microphone initialization failed"},
    {17, "microphone stopped"},
    {20, "no speaker device found"},
    {21, "speaker muted"},
    {22, "speaker set to low volume"},
    {23, "speaker initialization failed"},
    {24, "speaker stopped"},
    {30, "camera muted"},
    {31, "camera low framerate"},
    {32, "no camera device found"},
    {33, "camera run failed"},
    {34, "camera stop failed"},
    {35, "camera set format failed"},
    {36, "camera create failed"},
    {40, "low available CPU"},
    {50, "packet loss"},
    {52, "decryption failure"},
    {53, "network jitter"},
    {54, "recevied media packet reordering"},
    {60, "shared window obscured"},
    {61, "screen grabbing failure"},
    {70, "video loss"},
};

} // namespace

const char *media_diagnostics_event_name(int code)
{
    for (const Name &n : kNames) {
        if (n.code == code)
            return n.name;
    }
    return "unknown";
}

void media_diagnostics_set(uint32_t object_handle, uint32_t id, int code, int level, uint32_t value,
                           uint32_t duration_ms)
{
    Register *r = get_register();
    const uint64_t now = media_time_get_ms();
    wq_native_mutex_lock(r->lock);
    r->set_calls++;
    ObjectEntry **link = &r->head;
    // link points at the next field to follow, so a missing object is appended at the tail through
    // the same pointer.
    while (*link != nullptr && !((*link)->handle == object_handle && (*link)->id == id))
        link = &(*link)->next;
    // Even a level-0 call creates the entry, zero-filled so all its slots are empty; print frees
    // it once it has been untouched for 10 s.
    if (*link == nullptr) {
        ObjectEntry *entry = static_cast<ObjectEntry *>(wq_calloc(sizeof(ObjectEntry), "media diagnostics object"));
        entry->handle = object_handle;
        entry->id = id;
        *link = entry;
    }
    ObjectEntry *entry = *link;
    entry->touched_ms = now;
    Slot *slot = nullptr;
    // Code 0 never matches, so it is never refreshed in place.
    for (Slot &s : entry->slots) {
        if (s.code == code && code != 0) {
            slot = &s;
            break;
        }
    }
    // Only a raise looks for a new slot: the first one at level 0, which may still hold a
    // deactivated code. With all 8 slots active, the last slot is overwritten; a level-0 call for
    // an unknown code leaves slot null and changes nothing.
    if (slot == nullptr && level != 0) {
        for (Slot &s : entry->slots) {
            if (s.level == 0) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr)
            slot = &entry->slots[MEDIA_DIAGNOSTICS_SLOTS - 1];
    }
    // Deactivating an active slot rewrites it with level 0 and a new expiry. A slot already at
    // level 0 that gets level 0 again is left as it is, so its expiry is not extended.
    if (slot != nullptr && (slot->level != 0 || level != 0))
        *slot = {code, level, value, now, now + duration_ms};
    wq_native_mutex_unlock(r->lock);
}

size_t media_diagnostics_print(char *buffer, size_t size, bool with_names)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    Register *r = get_register();
    const uint64_t now = media_time_get_ms();
    size_t used = 0;
    // Clamps used to at most size - 1, keeping the terminator in the buffer; for example size 10,
    // used 6 and length 8 give used 9.
    auto append = [&](uint32_t length) { used += length < size - used ? length : size - used - 1; };
    bool printed = false;
    wq_native_mutex_lock(r->lock);
    ObjectEntry **link = &r->head;
    while (*link != nullptr) {
        ObjectEntry *entry = *link;
        for (Slot &s : entry->slots) {
            if (s.code == 0)
                continue;
            // The id goes in the high 32 bits and the handle in the low ones; id 2 with handle 5
            // gives 8589934597.
            const uint64_t key = (static_cast<uint64_t>(entry->id) << 32) | entry->handle;
            append(wq_snprintf(buffer + used, size - used, "%L64u %u %u %u %u %s\n", key,
                               static_cast<uint32_t>(now - s.start_ms), static_cast<uint32_t>(s.code),
                               static_cast<uint32_t>(s.level), s.value,
                               with_names ? media_diagnostics_event_name(s.code) : ""));
            printed = true;
            // An expired slot is printed one last time and then zeroed. An unexpired one keeps its
            // object alive by refreshing touched_ms.
            if (now > s.expiry_ms)
                s = Slot{};
            else
                entry->touched_ms = now;
        }
        // link advances only when the entry is kept, so unlinking one never skips its successor.
        if (now - entry->touched_ms > kObjectLifetimeMs) {
            *link = entry->next;
            wq_free(entry);
        } else {
            link = &entry->next;
        }
    }
    // Before any set call the result stays empty; afterwards an empty register reads "no
    // messages".
    if (!printed && r->set_calls > 0)
        append(wq_snprintf(buffer + used, size - used, "no messages\n"));
    wq_native_mutex_unlock(r->lock);
    return used;
}
