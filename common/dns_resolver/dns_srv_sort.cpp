/*
 * Orders SRV records into connection-attempt order. Pointers to the records are collected and
 * stable-sorted by priority. weighted_order then walks each run of equal priority and fills one
 * position at a time with a weighted random draw among the records not yet placed. The typed entry
 * points map a weight of 0 to 1. The accessor-based entry point uses weights as given and falls
 * back to wq_random_32 when no random source is passed.
 */
#include "common/dns_resolver/dns_srv_sort.h"

#include <algorithm>

#include "common/wq_random/wq_random.h"

namespace {

// Adapts wq_random_32 to DnsRandomFunction; the user pointer is ignored.
uint32_t system_random(void *) { return wq_random_32(); }

// The weighted walk of RFC 2782 over pointers already sorted by priority.
// weightOf answers the weight to use for one record.
template <typename Pointer, typename PriorityOf, typename WeightOf>
void weighted_order(Pointer *items, uint32_t count, PriorityOf priorityOf, WeightOf weightOf, DnsRandomFunction random,
                    void *user)
{
    // Each pass fixes items[i]; the run is recomputed from i, so it holds only the same-priority
    // records not yet placed. Example: weights 1 and 3 give sum 4 and r in 0..3; r 0 picks the
    // first (0-1 < 0), r 1 to 3 the second, so the second leads three times in four.
    uint32_t i = 0;
    while (i < count) {
        uint32_t runEnd = i;
        while (runEnd < count && priorityOf(items[runEnd]) == priorityOf(items[i]))
            runEnd++;
        uint64_t sum = 0;
        for (uint32_t k = i; k < runEnd; k++)
            sum += weightOf(items[k]);
        uint32_t chosen = i;
        // A run whose weights sum to 0 leaves items[i] in place, so such a run keeps the order the
        // stable sort gave it.
        if (sum != 0) {
            int64_t r = static_cast<int64_t>(random(user) % sum);
            for (uint32_t k = i; k < runEnd; k++) {
                r -= weightOf(items[k]);
                if (r < 0) {
                    chosen = k;
                    break;
                }
            }
        }
        std::swap(items[i], items[chosen]);
        i++;
    }
}

} // namespace

uint32_t dns_sort_srv_results_with(const DnsSrvResult *records, uint32_t count, const DnsSrvResult **ordered,
                                   DnsRandomFunction random, void *user)
{
    for (uint32_t i = 0; i < count; i++)
        ordered[i] = &records[i];
    std::stable_sort(ordered, ordered + count,
                     [](const DnsSrvResult *a, const DnsSrvResult *b) { return a->priority < b->priority; });
    weighted_order(
        ordered, count, [](const DnsSrvResult *r) { return r->priority; },
        [](const DnsSrvResult *r) { return r->weight == 0 ? 1u : static_cast<uint32_t>(r->weight); }, random, user);
    return count;
}

uint32_t dns_sort_srv_results(const DnsSrvResult *records, uint32_t count, const DnsSrvResult **ordered)
{
    return dns_sort_srv_results_with(records, count, ordered, system_random, nullptr);
}

uint32_t dns_sort_srv_records(const void *first, const DnsSrvAccessors *accessors, const void **ordered,
                              uint32_t capacity, DnsRandomFunction random, void *user)
{
    uint32_t count = 0;
    for (const void *record = first; record != nullptr && count < capacity; record = accessors->next(record))
        ordered[count++] = record;
    std::stable_sort(ordered, ordered + count,
                     [accessors](const void *a, const void *b) { return accessors->compare(a, b) < 0; });
    weighted_order(
        ordered, count, [accessors](const void *r) { return accessors->priority(r); },
        [accessors](const void *r) { return static_cast<uint32_t>(accessors->weight(r)); },
        random != nullptr ? random : system_random, user);
    return count;
}
