#pragma once
// Retransmission between this system's own senders and receivers (not
// RFC 4588: no separate payload type or SSRC). Every media packet carries a
// 4-byte one-byte header-extension element:
//   byte  meaning
//   0-1   window base: oldest sequence number the sender still holds
//         (its own number when it holds none), low byte first
//   2     retransmission count (0 in a first transmission)
//   3     flags: 1 retransmission, 2 NACK, 4 reset (0 in a first transmission)
// The sender protects the first transmission with bytes 2-3 zero and
// retransmits copies of the protected packet with only bytes 2-3 changed;
// the receiver zeroes them again before SRTP authentication
// (rtp_rtx_element_clear) and restores them afterwards.
//
// Feedback (receiver to sender): a media-control message of type 4, 32
// bytes, multi-byte values low byte first after the 8-byte header: feedback
// counter (2), output base (2), 0 (4), SSRC (4), 0 (4), missing map (8: bit
// i set when output base + i is missing).
//
// Safety: a receive window told that keys are in use acts on no packet that
// was not authenticated (RTP_PACKET_SRTP_DONE), so forged flags cannot move
// it; a reset or NACK releases at most the ring's 512 packets.
//
// Threads: rtp_rtx_tx has its own lock (stamp and add on the sending
// thread, feedback on the control thread, report on the report thread);
// rtp_rtx_rx belongs to its receiver's thread.
#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct rtp_rtx_tx;
struct rtp_rtx_rx;

constexpr int RTP_RTX_ELEMENT_BYTES = 4;
constexpr uint8_t RTP_RTX_FLAG_RETRANSMISSION = 1;
constexpr uint8_t RTP_RTX_FLAG_NACK = 2;
constexpr uint8_t RTP_RTX_FLAG_RESET = 4;
constexpr size_t RTP_RTX_FEEDBACK_BYTES = 32;
constexpr uint8_t RTP_RTX_FEEDBACK_TYPE = 4;
constexpr int RTP_RTX_TX_LIMIT = 500;
constexpr int RTP_RTX_RX_RING = 512;

typedef void (*rtp_rtx_send_fn)(void *user, rtp_packet *packet);
// (user, output base, SSRC, missing map low 32 bits, high 32 bits).
typedef void (*rtp_rtx_feedback_fn)(void *user, uint16_t output_base, uint32_t ssrc, uint32_t missing_low,
                                    uint32_t missing_high);

// Saves bytes 2-3 of the element into saved and zeroes them (before SRTP
// authentication); false when the packet has no such element.
bool rtp_rtx_element_clear(rtp_packet *packet, int id, uint8_t saved[2]);
void rtp_rtx_element_restore(rtp_packet *packet, int id, const uint8_t saved[2]);
// Writes the 32-byte feedback message into out.
void rtp_rtx_feedback_write(uint8_t out[RTP_RTX_FEEDBACK_BYTES], uint16_t counter, uint16_t output_base,
                            uint32_t ssrc, uint64_t missing_map);

// ---- transmit buffer --------------------------------------------------------

struct rtp_rtx_tx_stats {
    uint8_t valid;
    uint8_t probe_sent;
    uint32_t held;
    uint32_t limit;
    uint32_t span_ms;
    uint32_t span_limit_ms;
    uint32_t feedback_total;
};

rtp_rtx_tx *rtp_rtx_tx_create(rtp_context *rtp, int extension_id, const char *name);
void rtp_rtx_tx_destroy(rtp_rtx_tx *tx);
void rtp_rtx_tx_set_send_function(rtp_rtx_tx *tx, void *user, rtp_rtx_send_fn send);
// Writes {window base, 0, 0} into a packet about to be protected.
void rtp_rtx_tx_stamp(rtp_rtx_tx *tx, rtp_packet *packet);
// Holds a protected packet for retransmission (takes a reference).
void rtp_rtx_tx_add(rtp_rtx_tx *tx, rtp_packet *packet);
uint64_t rtp_rtx_tx_take_bytes(rtp_rtx_tx *tx);
bool rtp_rtx_tx_get_stats(rtp_rtx_tx *tx, rtp_rtx_tx_stats *stats);
// Acknowledges and retransmits from a feedback message; malformed messages
// (wrong length, type or version) are ignored and return false.
bool rtp_rtx_tx_handle_feedback(rtp_rtx_tx *tx, const uint8_t *message, size_t length);
// "RtxBuffered", "RtxPackets", "RtxFailed", "RtxAcksRx", "RtxRtt" lines; may
// probe. Returns the length written. RtxRtt is the round-trip estimate in
// milliseconds.
size_t rtp_rtx_tx_report(rtp_rtx_tx *tx, char *buffer, size_t size);
// The round-trip estimate in microseconds (tests and reports).
float rtp_rtx_tx_rtt_us(rtp_rtx_tx *tx);

// ---- receive window ---------------------------------------------------------

// Null when feedback is null.
rtp_rtx_rx *rtp_rtx_rx_create(rtp_context *rtp, int extension_id, rtp_rtx_feedback_fn feedback, void *user,
                              const char *name);
void rtp_rtx_rx_destroy(rtp_rtx_rx *rx);
void rtp_rtx_rx_reset(rtp_rtx_rx *rx);
// With keys in use, only authenticated packets are taken.
void rtp_rtx_rx_set_require_authenticated(rtp_rtx_rx *rx, bool on);
// Takes a received packet (a reference is taken when it is kept).
void rtp_rtx_rx_put(rtp_rtx_rx *rx, rtp_packet *packet);
// The next packet in order (the caller owns the reference), or null.
rtp_packet *rtp_rtx_rx_get(rtp_rtx_rx *rx);
void rtp_rtx_rx_feedback(rtp_rtx_rx *rx);
uint32_t rtp_rtx_rx_held(const rtp_rtx_rx *rx);
