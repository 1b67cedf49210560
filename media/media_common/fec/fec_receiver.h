#pragma once
// The FEC side of an RTP receiver: keeps the last 16 media packets and the
// last 2 FEC packets of a stream, rebuilds a missing packet on request, and
// measures how long FEC packets trail the media they protect (so the
// receiver knows how long waiting for a repair is worth it).
//
// Threads: owned by one receiver, used from its thread only.
#include <cstdint>

struct media_block_allocator;
struct rtp_context;
struct rtp_packet;
struct fec_receiver;

// A receiver in allocator, stamping FEC arrivals with rtp's 90 kHz time, for
// a stream of clock_rate Hz. Mode starts plain.
fec_receiver *fec_receiver_create(media_block_allocator *allocator, rtp_context *rtp, uint32_t clock_rate);
void fec_receiver_destroy(fec_receiver *r);
// Releases both histories; FEC count and smoothed delay to 0.
void fec_receiver_clear(fec_receiver *r);
void fec_receiver_set_mode(fec_receiver *r, int mode);
// Takes a reference to a FEC packet (true) or stores a media packet (false).
bool fec_receiver_receive(fec_receiver *r, rtp_packet *packet);
// The packet of sequence_number rebuilt (flag RTP_PACKET_FEC_REBUILT, owned
// by the caller), or null.
rtp_packet *fec_receiver_rebuild(fec_receiver *r, uint16_t sequence_number);
// FEC delay in ticks of the stream's clock (0 for null).
uint32_t fec_receiver_get_delay(const fec_receiver *r);

struct fec_receiver_stats {
    uint32_t media_packets;
    uint32_t fec_packets;
    uint32_t measurements;
    uint32_t successful_measurements;
    uint32_t smoothed_delay_90khz;
};
void fec_receiver_get_stats(const fec_receiver *r, fec_receiver_stats *stats);
// One delay sample (90 kHz ticks) into the smoothing, as a successful
// measurement does: a larger value x 18 / 16 is taken at once, a smaller one
// moves the average 15/16 of the way.
void fec_receiver_add_delay_sample(fec_receiver *r, uint32_t sample_90khz);
