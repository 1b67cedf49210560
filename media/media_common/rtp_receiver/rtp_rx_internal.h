#pragma once
// The receiver record, shared by the receive path, the output and the report.
#include <cstdint>

#include "media/media_common/rtp_receiver/rtp_rx.h"

struct WqBandwidthEstimator;
struct fec_receiver;
struct media_block_allocator;
struct rtp_rtx_rx;
struct wq_srtp;

constexpr uint32_t RTP_RX_MARKER_VAL = 0x17826ABC;
constexpr uint32_t RTP_RX_MARKER_DEAD = 0xDEAD;
constexpr uint8_t RTP_RX_FREE = 0xFF;
constexpr int RTP_RX_PROBATION = 4;
constexpr int RTP_RX_MAX_CSRC = 15;

struct rtp_rx_pt_entry {
    uint8_t payload_type;     // RTP_RX_FREE: unused
    uint8_t fec_payload_type; // RTP_RX_FREE: none
    uint8_t clear_trailer;
    uint8_t video;
    uint32_t clock_rate;
};

struct rtp_rx_state_counts {
    uint32_t slots;
    uint32_t losses;
    uint64_t time_90khz;
    uint32_t completed;
};

struct rtp_rx {
    uint32_t marker1;
    rtp_context *rtp;
    media_block_allocator *allocator;
    rtp_context *arrival_rtp;
    char name[64];

    rtp_rx_pt_entry table[RTP_RX_PAYLOAD_TYPES];
    int current;
    uint32_t clock_rate;
    bool video;
    uint8_t clear_trailer;

    rtp_packet *ring[RTP_RX_RING];
    uint16_t buffered;
    uint16_t next_seq;
    uint16_t highest_seq;
    uint16_t last_seq;
    uint16_t last_output_seq;
    uint16_t skips;
    bool armed; // the next packet is the first since a reset

    uint32_t ssrc;
    rtp_packet *probation[RTP_RX_PROBATION];

    bool filter_on;
    uint32_t filter_first;
    uint32_t filter_count;
    uint32_t lookahead_ssrc;

    bool multistream;
    uint16_t renumber;
    rtp_packet *held[RTP_RX_HELD];
    int held_count;
    uint32_t last_output_ts;

    uint32_t last_ts;
    uint64_t x_ts;

    int32_t last_transit;
    float jitter;
    uint32_t jitter_samples;

    uint32_t highest_ts_seen;
    uint32_t reorder_estimate;

    bool measuring;
    uint32_t measure_start_ts;
    uint64_t measure_start_arrival;
    uint32_t measured_rate;
    uint32_t last_inserted_ts;
    uint64_t last_arrival;

    rtp_rx_period period;
    uint64_t period_start_us;
    uint32_t accepted_since_reset;
    uint64_t first_accepted_us;
    // Arrivals since the reset, authenticated or not: with keys, a stream
    // whose every packet fails authentication still reports its failure.
    uint32_t arrivals_since_reset;
    uint64_t first_arrival_us;

    uint32_t history;
    uint16_t loss_mask;
    uint32_t slot_count;
    bool in_burst;
    rtp_rx_state_counts gap;
    rtp_rx_state_counts burst;
    uint64_t last_delivered_arrival;

    float smoothed_loss;
    float smoothed_jitter;
    bool diagnostics_on;
    uint32_t diagnostics_object;
    uint32_t diagnostics_id;

    uint32_t csrcs[RTP_RX_MAX_CSRC];
    int csrc_count;

    uint8_t payload_callback_pt;
    rtp_rx_payload_fn payload_callback;
    rtp_rx_loss_fn loss_callback;
    void *loss_user;
    rtp_rx_packet_fn packet_callback;
    void *packet_user;
    uint32_t packet_callback_calls;
    rtp_rx_rtx_feedback_fn rtx_callback;
    void *rtx_user;
    rtp_rx_log_sink log_sink;

    wq_srtp *srtp;
    bool keys;
    bool srtp_required;
    fec_receiver *fec;
    int fec_mode;
    rtp_rtx_rx *rtx;
    bool rtx_on;
    int rtx_id;
    int rtx_third;
    WqBandwidthEstimator *bwe;
    bool bwe_on;
    int bwe_id;
    bool overflow_flag;
    bool capture_applied;

    uint32_t marker2;
};

// Saturating add of a network-driven count.
inline void rtp_rx_count(uint32_t *counter, uint32_t n = 1)
{
    const uint64_t sum = static_cast<uint64_t>(*counter) + n;
    *counter = sum > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(sum);
}

void rtp_rx_check(const rtp_rx *rx);
// Re-arms the first-packet state and drops buffered packets (configuration,
// callbacks and counters stay).
void rtp_rx_reset(rtp_rx *rx, const char *reason);
// Extends the packet's timestamp and updates the jitter estimate.
void rtp_rx_extend_timestamp(rtp_rx *rx, rtp_packet *packet);
// SRTP is in force: packets are authenticated on arrival.
inline bool rtp_rx_keys_active(const rtp_rx *rx) { return rx->keys || rx->srtp_required; }
