/*
 * Defines the emulator record and its queued datagrams, shared by the datagram path and the
 * command parser. Held datagrams form a singly linked FIFO from head to tail. Each is allocated
 * with room for its header and payload in bytes after the struct. Settings, loss and spike state,
 * the token bucket, the queue and the stats are all read and written under lock.
 */
#pragma once
// The emulator record, shared by its datagram path and its command parser.
#include <cstdint>

#include "common/wq_environment/wq_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/network_emulator/simple_network_emulator.h"

struct media_clock;

struct ne_datagram {
    ne_datagram *next;
    uint64_t arrival_ms;
    uint64_t due_ms;
    bool lost;
    bool corrupt;
    size_t header_length;
    size_t payload_length;
    uint8_t bytes[1]; // header part, then payload part
};

struct ne_id {
    uint32_t low;
    uint32_t high;
};

struct simple_network_emulator {
    rtp_context *rtp;
    media_clock *clock;
    simple_network_emulator_deliver_fn deliver;
    void *user;
    WqNativeMutex lock;
    bool enabled;
    bool verbose;
    bool ssrc_filter;
    uint32_t ssrc;
    uint32_t media_mask;
    ne_id ids[SIMPLE_NETWORK_EMULATOR_MAX_IDS];
    int id_count;
    uint32_t delay_ms;
    uint32_t jitter_ms;
    uint32_t loss_per_mille;
    uint32_t loss_after_loss_per_mille;
    uint32_t periodic_loss;
    uint32_t periodic_counter;
    bool previous_lost;
    uint32_t corruption_per_mille;
    uint32_t reorder_depth;
    uint32_t spike_ms;
    uint32_t spike_interval_ms;
    uint32_t next_spike_interval_ms;
    uint32_t current_spike_ms;
    uint64_t last_spike_ms;
    uint32_t rate_bps;
    uint32_t bucket_bits;
    bool bucket_explicit;
    // Signed because delivery may push it below zero; refills add back up to bucket_bits.
    int64_t fill_bits;
    uint64_t last_refill_ms;
    wq_random_state random;
    ne_datagram *head;
    ne_datagram *tail;
    int held;
    simple_network_emulator_stats stats;
};

// A random value below n (0 for n = 0), under the lock.
uint32_t ne_random_below(simple_network_emulator *ne, uint32_t n);
