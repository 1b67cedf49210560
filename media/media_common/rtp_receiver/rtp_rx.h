#pragma once
// rtp_rx turns the RTP packets of one received stream into an ordered,
// authenticated packet sequence for a decoder. The owner hands it every
// datagram of the stream (rtp_rx_receive) and pulls packets out in sequence
// order (rtp_rx_get_packets). On the way it resolves the payload type
// against a 16-entry table, follows a new SSRC after four packets in a row
// (or filters SSRCs), extends timestamps to 64 bits, estimates interarrival
// jitter (RFC 3550 A.8) and the reordering depth, feeds the RTX window, the
// FEC receiver, the bandwidth estimator and the packet capture, decides when
// a missing packet is given up, reports losses for NACK-style feedback and
// writes a statistics report with media diagnostics.
//
// Safety: once an SRTP key is installed (or SRTP is required), every packet
// is authenticated on arrival, before it can change any receiver state
// (probation, ring, jitter, estimator, capture); an authenticated packet is
// never replaced by a later copy of its sequence number, and packets rebuilt
// by FEC are authenticated (or built only from authenticated inputs) before
// they reach the ring. Counters derived from the network are 32-bit and
// saturate.
//
// Threads: no lock of its own; the owner makes every call (receive, pull,
// report, configuration) from one thread at a time. Callbacks run inside
// those calls.
#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct rtp_rx;

constexpr int RTP_RX_PAYLOAD_TYPES = 16;
constexpr int RTP_RX_RING = 256;
constexpr int RTP_RX_HELD = 128;
constexpr int RTP_RX_INFO_BYTES = 6;

enum rtp_rx_result {
    RTP_RX_ACCEPTED = 0,      // accepted, held, or consumed as FEC
    RTP_RX_UNLISTED_PT = 1,
    RTP_RX_DECRYPTION_FAILED = 2,
    RTP_RX_LATE = 3,
    RTP_RX_WRONG_SSRC = 4,    // also when an SSRC change was carried out
    RTP_RX_NOT_RTP = 5,       // null packet or not RTP
    RTP_RX_OVERFLOW = 6,
};

// Inspects every accepted packet of its payload type; info (6 bytes) is
// zeroed before the call; non-zero bytes 0, 2, 3 and 4 report a switch point.
typedef void (*rtp_rx_payload_fn)(rtp_packet *packet, uint8_t info[RTP_RX_INFO_BYTES]);
// A lost packet: its sequence number and a mask in which bit j stands for
// sequence - 1 - j (set: lost too).
typedef void (*rtp_rx_loss_fn)(void *user, uint16_t sequence, uint32_t mask);
// A delivered marker packet (and the first delivered packet).
typedef void (*rtp_rx_packet_fn)(void *user, uint16_t sequence, uint32_t timestamp);
// RTX feedback for the sender (see rtp_retransmission.h).
typedef void (*rtp_rx_rtx_feedback_fn)(void *user, uint16_t output_base, uint32_t ssrc, uint32_t missing_low,
                                       uint32_t missing_high);

struct rtp_rx_log_sink {
    void (*log)(void *context, const char *text);
    void *context;
};

// A receiver whose packet records come from rtp (null: the default context)
// and whose arrival times are 90 kHz times of arrival_rtp (null: rtp);
// name is copied. Null when memory runs out.
rtp_rx *rtp_rx_create(rtp_context *rtp, const char *name);
rtp_rx *rtp_rx_create_in(rtp_context *rtp, rtp_context *arrival_rtp, const char *name);
void rtp_rx_destroy(rtp_rx *rx);

// Updates the entry of payload_type or fills the first free one (ignored
// when all 16 are used). fec_payload_type 0xFF: none.
void rtp_rx_add_payload_type(rtp_rx *rx, uint8_t payload_type, uint8_t fec_payload_type, uint32_t clock_rate_hz,
                             bool video, uint8_t clear_trailer_bytes);
void rtp_rx_remove_payload_type(rtp_rx *rx, uint8_t payload_type);

// Every received datagram as a parsed packet (the caller keeps its
// reference); an rtp_rx_result.
int rtp_rx_receive(rtp_rx *rx, rtp_packet *packet);
// Up to n packets in sequence order into out (references the caller
// releases); their number.
int rtp_rx_get_packets(rtp_rx *rx, rtp_packet **out, int n);
// The statistics lines (below); with reset every period counter starts
// again. The length written (always terminated).
size_t rtp_rx_get_report(rtp_rx *rx, char *buffer, size_t size, bool reset);
// 2 once after an overflow, else 1 above 224 buffered packets, else 0.
int rtp_rx_get_buffer_state(rtp_rx *rx);
int rtp_rx_get_num_buffered(rtp_rx *rx);
uint32_t rtp_rx_get_measured_clock_rate(rtp_rx *rx);
// With an RTX window: sends its feedback and returns 9000; else 18000
// (90 kHz ticks). Note the side effect: owners poll this to drive feedback.
uint32_t rtp_rx_get_reorder_delay(rtp_rx *rx);
void rtp_rx_allow_discontinuity(rtp_rx *rx);
void rtp_rx_set_multistream(rtp_rx *rx, bool on);
void rtp_rx_set_ssrc_filter(rtp_rx *rx, bool on, uint32_t first_ssrc, uint32_t count);
void rtp_rx_set_payload_callback(rtp_rx *rx, uint8_t payload_type, rtp_rx_payload_fn callback);
void rtp_rx_set_loss_callback(rtp_rx *rx, rtp_rx_loss_fn callback, void *user);
void rtp_rx_set_packet_callback(rtp_rx *rx, rtp_rx_packet_fn callback, void *user);
void rtp_rx_set_rtx(rtp_rx *rx, bool on, int extension_id, int third);
void rtp_rx_set_rtx_callback(rtp_rx *rx, rtp_rx_rtx_feedback_fn callback, void *user);
// Diagnostics events of this stream go to object/id (media_diagnostics.h).
void rtp_rx_set_diagnostics(rtp_rx *rx, bool on, uint32_t object, uint32_t id);
void rtp_rx_set_log_sink(rtp_rx *rx, const rtp_rx_log_sink *sink);
// Creates (mode 0 plain, 1 RTP-encapsulated) or destroys the FEC receiver.
void rtp_rx_enable_fec(rtp_rx *rx, bool on, int mode);
// Abs-send-time element id of the receive-side bandwidth estimator.
void rtp_rx_enable_bandwidth_estimation(rtp_rx *rx, bool on, int extension_id);

// SRTP, as wq_srtp; adding a key switches authentication on arrival on.
bool rtp_rx_srtp_add_key(rtp_rx *rx, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                         size_t key_length);
bool rtp_rx_srtp_set_roc(rtp_rx *rx, uint32_t ssrc, uint32_t roc);
void rtp_rx_srtp_reset(rtp_rx *rx);
// For a stream negotiated as SRTP: drop plaintext until a key exists.
void rtp_rx_srtp_set_required(rtp_rx *rx, bool required);

// Period counters: 32-bit, saturating at INT32_MAX so that they print as %d.
struct rtp_rx_period {
    uint32_t packets_received;
    uint32_t octets_received;
    uint32_t dropped;
    uint32_t dropped_pre_rtx;
    uint32_t unknown_pt;
    uint32_t not_rtp;
    uint32_t wrong_ssrc;
    uint32_t late;
    uint32_t overflow;
    uint32_t decryption_failed;
    uint32_t fec_packets;
    uint32_t fec_rebuilt;
    uint32_t largest_packet;
    uint32_t no_payload;
};

// The period counters with the stream's state, for owners and tests.
struct rtp_rx_counters : rtp_rx_period {
    uint32_t ssrc;
    float jitter_90khz;
    uint32_t reorder_estimate;
};
void rtp_rx_get_counters(rtp_rx *rx, rtp_rx_counters *out);
