#pragma once
// The context record, shared by the packet code of this module.
#include <atomic>
#include <cstdint>

#include "common/wq_environment/wq_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_pacing.h"

class MemoryAllocatorProvider;
class MemoryAllocatorProviderBasic;
struct media_block_allocator;
struct media_clock;

struct rtp_pacing_stream {
    std::atomic<float> average_delay; // 90 kHz ticks from scheduling to sending
    float ticks_per_byte;
    uint64_t next_send_time;
    uint64_t open_time;
    uint64_t last_frame_end;
    uint16_t rate_kbps;
    uint16_t interval_ms;
    bool used;
    rtp_packet *held_head;
    rtp_packet *held_tail;
};

struct rtp_pacing_bucket {
    rtp_packet *head;
    rtp_packet *tail;
};

struct alignas(8) rtp_context {
    std::atomic<uint64_t> packets_in_use;
    std::atomic<uint64_t> peak_packets_in_use;
    MemoryAllocatorProvider *provider;
    MemoryAllocatorProviderBasic *own_provider; // made here for a null provider
    media_block_allocator *allocator;
    media_clock *clock;
    char name[64];

    // Pacing state.
    std::atomic<uint32_t> stream_id_counter;
    WqNativeMutex pacing_lock;  // buckets and wheel time
    WqNativeMutex interval_lock; // held lists
    uint64_t wheel_time;         // start of the next bucket to send
    std::atomic<uint64_t> last_run_time;
    std::atomic<int32_t> running;
    void *output_owner;
    rtp_pacing_output_fn output;
    rtp_pacing_stream streams[RTP_MAX_TX_STREAM];
    rtp_pacing_bucket buckets[RTP_PACING_BUCKETS];
};

// Set-up and teardown of the pacing state (rtp_packet_pacing.cpp).
void rtp_pacing_context_init(rtp_context *rtp);
void rtp_pacing_context_release(rtp_context *rtp);
