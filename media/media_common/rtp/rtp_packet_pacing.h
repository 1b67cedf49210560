#pragma once
// Send pacing: every packet the process sends passes through one timing
// wheel per rtp_context, 1024 buckets of 128 ticks of the 90 kHz clock
// (about 1.46 s). A video packet is scheduled after its stream's previous
// packet by the time its bytes take at 80 % of the stream's rate, so a large
// frame leaves as a smooth train; audio goes to the next bucket. A stream
// running more than 0.2 s ahead (0.95 s for RTP_PACKET_LONG_LEAD packets)
// pays half cost, beyond twice that a quarter, beyond three times nothing.
// Packets are never placed more than one wheel span ahead: a schedule
// further out is clamped to the last bucket, so packets never wrap into near
// buckets. An optional frame interval holds a new frame's packets until its
// marker packet or until the interval since the last frame end has passed.
//
// Threads: rtp_scheduled_send on each stream's own thread (a stream's rate
// and schedule are written only there); rtp_pacing_run on any thread (one
// runs at a time, others return at once). The output callback runs without
// locks, except for held packets flushed under the frame-interval lock.
#include <cstdint>

struct rtp_context;
struct rtp_packet;

constexpr uint64_t RTP_PACING_BUCKET_TICKS = 128;
constexpr int RTP_PACING_BUCKETS = 1024;

// Called with each packet as it leaves; the pacer releases its reference
// afterwards (take one to keep the packet).
typedef void (*rtp_pacing_output_fn)(void *owner, rtp_packet *packet);

// The process-wide "packet_pacing" switch (on at start): off sends every
// packet unpaced.
void rtp_pacing_set_enabled(bool on);

void rtp_pacing_set_output(rtp_context *rtp, void *owner, rtp_pacing_output_fn output);
// A free stream identifier (from 30 on, wrapping, skipping open ones), or -1
// when all 2048 are open.
int rtp_pacing_allocate_stream_id(rtp_context *rtp);
// Opens and closes a stream (bad identifiers, double open or close are
// fatal). Closing releases held packets without sending them.
void rtp_pacing_stream_open(rtp_context *rtp, int id);
void rtp_pacing_stream_close(rtp_context *rtp, int id);
void rtp_pacing_stream_set_interval(rtp_context *rtp, int id, uint16_t interval_ms);
// Average scheduling-to-sending delay in ms.
int rtp_pacing_stream_delay_ms(rtp_context *rtp, int id);
// The stream's next nominal send time (90 kHz; for tests and reports).
uint64_t rtp_pacing_stream_next_send_time(rtp_context *rtp, int id);

// Schedules a finished packet of stream packet->pacing_stream_id at rate
// packet->pacing_rate_kbps (a new reference is taken). The packet must be
// audio or video (fatal otherwise). Runs the pacer when it last ran more than
// 250 ticks ago.
void rtp_scheduled_send(rtp_context *rtp, rtp_packet *packet);
// Sends every bucket that is due (at most 1024 per call).
void rtp_pacing_run(rtp_context *rtp);
// Hands a packet to the output callback when one is installed.
void rtp_pacing_output(rtp_context *rtp, rtp_packet *packet);
