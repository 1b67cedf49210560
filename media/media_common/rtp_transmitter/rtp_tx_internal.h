#pragma once
// The transmitter record, shared by the send path and the report.
#include <atomic>
#include <cstdint>

#include "common/wq_environment/wq_environment.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"

struct media_block_allocator;
struct rtp_file_writer;
struct rtp_rtx_tx;
struct wq_srtp;

constexpr int RTP_TX_FEC_WINDOW = 16;
constexpr int RTP_TX_FEC_PREFIX_BYTES = 5;

struct rtp_tx {
    uint32_t marker;
    media_environment *environment;
    media_block_allocator *allocator;
    rtp_context *rtp;
    WqNativeMutex lock; // RTX buffer pointer, dump writer
    rtp_packet_builder *builder;
    uint16_t turn_channel;
    std::atomic<uint32_t> encryption_failures; // written by the sender, read and reset by reports
    wq_srtp *srtp;
    uint32_t ssrc;
    bool fec_window_active;
    bool skew_target;
    uint16_t fec_interval;
    uint16_t fec_counter;
    uint16_t fec_count;
    rtp_packet *fec_window[RTP_TX_FEC_WINDOW]; // newest first
    void *send_owner;
    rtp_tx_send_fn send;
    rtp_file_writer *dump;
    rtp_rtx_tx *rtx;
    char name[64];
    uint8_t fec_prefix[RTP_TX_FEC_PREFIX_BYTES];
    // Lip sync as of the last packet, taken on the sending thread (the
    // builder belongs to it) for reports on other threads; under lock.
    uint32_t lipsync_timestamp;
    uint64_t lipsync_ntp;
    std::atomic<uint32_t> packets_sent;
    std::atomic<uint32_t> fec_packets_sent;
};

// On the sending thread, under tx->lock: creates or destroys the RTX buffer
// to follow the builder's RTX mode.
void rtp_tx_check_rtx_locked(rtp_tx *tx);
