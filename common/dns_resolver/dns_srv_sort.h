#pragma once

#include <cstdint>

#include "common/dns_resolver/dns_client.h"

// The order of connection attempts over SRV records (RFC 2782): ascending
// priority; within one priority a weighted random choice, one position at a
// time, where a weight of 0 counts as 1 (so such records are still chosen,
// only rarely next to heavy ones).

// Source of 32-bit random numbers for the weighted choice.
typedef uint32_t (*DnsRandomFunction)(void *user);

// Writes pointers to the count records into ordered (count entries) in
// attempt order, drawing from wq_random_32. Returns count. Any thread.
uint32_t dns_sort_srv_results(const DnsSrvResult *records, uint32_t count, const DnsSrvResult **ordered);

// The same with a given random source (tests seed their own).
uint32_t dns_sort_srv_results_with(const DnsSrvResult *records, uint32_t count, const DnsSrvResult **ordered,
                                   DnsRandomFunction random, void *user);

// The generic variant over records of any type reached through accessors:
// first record, next (null after the last), priority, weight (used as given:
// a run whose weights sum to 0 keeps its order) and a comparison that orders
// by priority. Writes at most capacity pointers into ordered and returns how
// many it wrote.
struct DnsSrvAccessors {
    const void *(*next)(const void *record);
    uint16_t (*priority)(const void *record);
    uint16_t (*weight)(const void *record);
    int (*compare)(const void *a, const void *b);
};
uint32_t dns_sort_srv_records(const void *first, const DnsSrvAccessors *accessors, const void **ordered,
                              uint32_t capacity, DnsRandomFunction random, void *user);
