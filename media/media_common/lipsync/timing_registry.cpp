/*
 * Keeps timing records in one process-wide open-addressed table, guarded by a mutex and keyed by
 * two words, where keys (0, 0) mark a free slot. Every lookup probes all slots starting at key1
 * modulo the power-of-two size, so an entry is found wherever it sits. Publish overwrites the
 * matching entry or fills the first free slot seen, and doubles the table when no slot is free.
 * Remove zeroes the slot, which makes it free again.
 */
#include <cstring>
#include <mutex>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/lipsync/timing.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

struct entry {
    uint32_t key1;
    uint32_t key2;
    lipsync_timing record;
};

// Kept a power of two by doubling, so & (size - 1) acts as the modulo. For example, with size 16
// and key1 35, probing starts at slot 3.
constexpr size_t kStartSize = 16;

struct registry {
    std::mutex lock;
    entry *entries = nullptr;
    size_t size = 0;
};

registry &the_registry()
{
    // A function-local static, built on first use; C++ makes that initialisation thread-safe.
    static registry r;
    return r;
}

bool is_free(const entry &e)
{
    return e.key1 == 0 && e.key2 == 0;
}

// Index of the entry with these keys, or of the first free slot probed
// (found false), or size when neither exists.
size_t probe(const registry &r, uint32_t key1, uint32_t key2, bool *found)
{
    *found = false;
    size_t free_slot = r.size;
    // The scan continues past free slots, because a matching entry may lie beyond a hole left by a
    // removal. With size 0 it returns 0, which equals size.
    for (size_t i = 0; i < r.size; i++) {
        size_t slot = (key1 + i) & (r.size - 1);
        const entry &e = r.entries[slot];
        if (e.key1 == key1 && e.key2 == key2) {
            *found = true;
            return slot;
        }
        if (is_free(e) && free_slot == r.size)
            free_slot = slot;
    }
    return free_slot;
}

void grow(registry &r)
{
    size_t size = r.size ? r.size * 2 : kStartSize;
    // The new table is zeroed, so every slot beyond the copied entries is free.
    auto *entries = static_cast<entry *>(wq_calloc(sizeof(entry) * size, "lipsync registry"));
    // Old entries keep their indices: every lookup probes the whole table, so
    // they stay findable.
    if (r.entries)
        std::memcpy(entries, r.entries, sizeof(entry) * r.size);
    wq_free(r.entries);
    r.entries = entries;
    r.size = size;
}

} // namespace

void lipsync_publish(uint32_t key1, uint32_t key2, const lipsync_timing *record)
{
    if (key1 == 0 && key2 == 0)
        return;
    registry &r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The first publish allocates the 16 starting slots.
    if (!r.entries)
        grow(r);
    bool found = false;
    size_t slot = probe(r, key1, key2, &found);
    // When the table is full and has no match, the table is doubled; the second probe then finds a
    // free slot in the new half.
    if (slot == r.size) {
        grow(r);
        slot = probe(r, key1, key2, &found);
        wq_media_assert(slot < r.size, "lipsync registry insert");
    }
    r.entries[slot].key1 = key1;
    r.entries[slot].key2 = key2;
    r.entries[slot].record = *record;
}

bool lipsync_lookup(uint32_t key1, uint32_t key2, lipsync_timing *out)
{
    if (key1 == 0 && key2 == 0)
        return false;
    registry &r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    bool found = false;
    size_t slot = probe(r, key1, key2, &found);
    if (!found)
        return false;
    *out = r.entries[slot].record;
    return true;
}

void lipsync_remove(uint32_t key1, uint32_t key2)
{
    if (key1 == 0 && key2 == 0)
        return;
    registry &r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    bool found = false;
    size_t slot = probe(r, key1, key2, &found);
    // Zeroing the slot sets its keys to (0, 0), which makes it free for later inserts.
    if (found)
        std::memset(&r.entries[slot], 0, sizeof(entry));
}
