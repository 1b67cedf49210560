#pragma once
// rtp_tx: the sending end of one RTP stream. It owns the stream's packet
// builder and receives every packet the builder completes; for each one it
//   1. writes it to the RTP dump file, when one runs;
//   2. stamps the retransmission element and, after protection, keeps the
//      protected copy for retransmission (while the builder is in RTX mode);
//   3. protects it with SRTP (a failure drops and counts the packet);
//   4. adds it to the FEC window and, every n-th packet, sends a FEC packet
//      over the last n packets behind a 5-byte prefix (0xC0 and the value
//      of header-extension element 1);
//   5. prefixes a TURN ChannelData header while the media goes through a
//      TURN channel;
// and hands the results to the owner's send callback. On the wire:
//   media:  [channel(2) length(2)] SRTP packet
//   FEC:    [channel(2) length(2)] C0 e1 e2 e3 e4  FEC packet
// where length counts every byte behind the 4-byte header.
//
// Threads: the send path runs on the thread that completes the builder's
// packets (the encoder's); RTX feedback may arrive on a receiving thread and
// reports on a report thread: the transmitter's lock guards the RTX buffer
// and the dump writer, the SRTP context and the RTX buffer have their own.
#include <cstddef>
#include <cstdint>

struct media_environment;
struct rtp_context;
struct rtp_packet;
struct rtp_packet_builder;
struct rtp_rtx_tx_stats;
struct rtp_tx;

// Called with each packet to send; bytes go out from data -
// used_prefix_bytes, used_prefix_bytes + length of them. The transmitter
// releases its reference afterwards (take one to keep it).
typedef void (*rtp_tx_send_fn)(void *owner, rtp_packet *packet);

constexpr int RTP_TX_MAX_FEC_INTERVAL = 16;
constexpr uint16_t RTP_TX_TURN_CHANNEL_MIN = 0x4000;
constexpr uint16_t RTP_TX_TURN_CHANNEL_MAX = 0x7FFF;
constexpr int RTP_TX_TURN_PREFIX_BYTES = 4;

// A transmitter in environment (null: the global one) whose packets live in
// rtp (null: the default context); the SSRC is random, the FEC prefix
// C0 00 00 00 00. name is copied (shown in messages).
rtp_tx *rtp_tx_create(media_environment *environment, const char *name);
rtp_tx *rtp_tx_create_in(media_environment *environment, rtp_context *rtp, const char *name);
void rtp_tx_destroy(rtp_tx *tx);

rtp_packet_builder *rtp_tx_get_packet_builder(rtp_tx *tx);
// Only with no packet open in the builder.
void rtp_tx_set_ssrc(rtp_tx *tx, uint32_t ssrc);
uint32_t rtp_tx_get_ssrc(rtp_tx *tx);
void rtp_tx_set_send_callback(rtp_tx *tx, void *owner, rtp_tx_send_fn send);

// One-byte header-extension element id 1..14 with at most 16 bytes (0
// removes it); false (nothing changed) otherwise, since ids come from
// negotiation. Element 1 of 4 bytes also fills the FEC prefix.
bool rtp_tx_set_header_extension(rtp_tx *tx, int id, const uint8_t *data, int length);
// Every n-th packet carries the FEC mask of the last n packets; 0 = off,
// larger than 16 is taken as 16 (the window and the 16-bit mask hold 16).
void rtp_tx_set_fec_interval(rtp_tx *tx, int n);
// A TURN channel number 0x4000..0x7FFF starts or replaces the ChannelData
// prefix; any other value removes it (and does nothing without one).
void rtp_tx_set_turn_channel(rtp_tx *tx, uint32_t channel);
uint16_t rtp_tx_get_turn_channel(rtp_tx *tx);

// SRTP: a key for ssrc (or any with wildcard) with a libsrtp profile, as
// wq_srtp_add_key; the builder then reserves the trailer.
bool rtp_tx_srtp_add_key(rtp_tx *tx, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                         size_t key_length);
bool rtp_tx_srtp_set_roc(rtp_tx *tx, uint32_t ssrc, uint32_t roc);
// Drops every key; no trailer is reserved any more.
void rtp_tx_srtp_reset(rtp_tx *tx);

// Closes a running dump; a non-empty plain file name starts a new one in the
// media data folder (false when refused or not created); null or "" stops.
bool rtp_tx_set_dump_file(rtp_tx *tx, const char *name);

void rtp_tx_set_pacing_interval(rtp_tx *tx, uint16_t ms);
int rtp_tx_get_pacing_delay_ms(rtp_tx *tx);
// A skew target takes a positive process-wide skew onto its lip-sync NTP
// value; other transmitters take a negative one (its magnitude).
void rtp_tx_set_skew_target(rtp_tx *tx, bool on);
// The process-wide additional skew (NTP units), set by the media framework.
void rtp_tx_set_additional_skew(int64_t skew_ntp);
int64_t rtp_tx_get_additional_skew();

// The statistics lines ("EncryptionFailed", "SrtpROC", "LipSyncRTP",
// "LipSyncNTP", then the RTX buffer's); with reset the failure count starts
// again. Returns the length written (always terminated).
size_t rtp_tx_get_report(rtp_tx *tx, char *buffer, size_t size, bool reset);
bool rtp_tx_get_rtx_stats(rtp_tx *tx, rtp_rtx_tx_stats *stats);
// A 32-byte type-4 RTX feedback message from the receiver (see
// rtp_retransmission.h); ignored without an RTX buffer.
void rtp_tx_handle_rtx_feedback(rtp_tx *tx, const uint8_t *message, size_t length);

struct rtp_tx_counters {
    uint32_t packets_sent;
    uint32_t fec_packets_sent;
    uint32_t encryption_failures;
    uint8_t fec_window_count;
    bool fec_window_active;
    bool rtx_buffer;
};
void rtp_tx_get_counters(rtp_tx *tx, rtp_tx_counters *out);
