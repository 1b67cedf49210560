#pragma once
// The simple network emulator impairs a stream of datagrams for tests of the
// media path: every datagram it takes is held and handed to the delivery
// function later, after a base delay, random jitter and periodic delay
// spikes, unless it is lost (random loss with a second rate after a loss,
// periodic loss, an empty token bucket); some are corrupted (one byte of the
// header part changed). A timer on the media clock (every 2 ms while
// enabled) releases what is due; due datagrams may overtake ones that are
// not yet due, up to the reorder depth. While disabled, or for datagrams
// its filters do not select, it delivers at once.
//
// Commands (words, numbers in decimal; identifier values also 0x hex):
//   packetloss A [B]   loss per mille A, B after a lost datagram (A when 0)
//   corruption N       per mille corrupted
//   periodicloss N     every N-th datagram lost
//   jitter N           extra delay 0 .. N-1 ms
//   reorder N          how many held datagrams a due one may overtake
//   delay N            base delay, ms
//   bandwidth N        token rate, bit/s (bucket N/5 unless "buffer" set it)
//   buffer N           bucket size N bytes
//   delayspike S [I]   spikes up to S ms, at most every I ms (2000, >= 100)
//   filter audio|video|all, filter id X.., filter +id X, filter -id X,
//   filter reset
//
// Faults mended: a full queue (2000 held datagrams) drops the datagram
// (counted) instead of ending the process, and the token bucket charges the
// whole datagram, header and payload.
//
// Threads: receive on a network thread, the timer on the media clock's
// thread, commands on a command thread: one lock guards the settings and
// the queue. Delivery runs on the timer thread outside the lock (or on the
// receiving thread for datagrams passed at once).
#include <cstddef>
#include <cstdint>

struct rtp_context;
struct simple_network_emulator;

typedef void (*simple_network_emulator_deliver_fn)(void *user, const uint8_t *header, size_t header_length,
                                                   const uint8_t *payload, size_t payload_length);

constexpr int SIMPLE_NETWORK_EMULATOR_MAX_HELD = 2000;
constexpr int SIMPLE_NETWORK_EMULATOR_MAX_IDS = 64;
// Media type bits of a datagram: bit 0 says the bits are known.
constexpr uint32_t SIMPLE_NETWORK_EMULATOR_MEDIA_KNOWN = 1;
constexpr uint32_t SIMPLE_NETWORK_EMULATOR_MEDIA_AUDIO = 2;
constexpr uint32_t SIMPLE_NETWORK_EMULATOR_MEDIA_VIDEO = 4;

// A disabled emulator on rtp's media clock (null: the default context); its
// timer runs from now on. Null when memory runs out.
simple_network_emulator *simple_network_emulator_create(rtp_context *rtp, simple_network_emulator_deliver_fn deliver,
                                                        void *user);
// Stops the timer (waiting for a running callback) and frees the held
// datagrams without delivering them.
void simple_network_emulator_destroy(simple_network_emulator *ne);
void simple_network_emulator_enable(simple_network_emulator *ne, bool on);
void simple_network_emulator_set_verbose(simple_network_emulator *ne, bool on);
void simple_network_emulator_set_ssrc_filter(simple_network_emulator *ne, bool on, uint32_t ssrc);
// Seeds the emulator's random numbers (tests).
void simple_network_emulator_seed(simple_network_emulator *ne, uint32_t seed);

// One datagram: header part (the RTP header; bytes 8-11 are the SSRC) and
// payload part, both copied; media type bits and an identifier pair for the
// filters.
void simple_network_emulator_receive(simple_network_emulator *ne, const uint8_t *header, size_t header_length,
                                     const uint8_t *payload, size_t payload_length, uint32_t media_bits,
                                     uint32_t id_low, uint32_t id_high);
// Applies one command; true when a parameter command or "filter audio",
// "filter video" or "filter all" changed a setting.
bool simple_network_emulator_command(simple_network_emulator *ne, int count, const char *const *words);

struct simple_network_emulator_stats {
    uint32_t received;  // taken for impairment
    uint32_t passed;    // delivered at once (disabled or not selected)
    uint32_t delivered; // delivered after holding
    uint32_t lost;      // random or periodic loss
    uint32_t bucket_lost;
    uint32_t corrupted;
    uint32_t dropped_full;
    uint32_t held;
    int64_t bucket_fill_bits;
    uint32_t bucket_size_bits;
};
void simple_network_emulator_get_stats(simple_network_emulator *ne, simple_network_emulator_stats *stats);
