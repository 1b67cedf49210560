#pragma once
// wq_srtp: the SRTP context of one RTP transmitter or receiver over
// libsrtp 2. It holds up to four key policies (a specific SSRC each, or a
// wildcard for any SSRC as the last one) and protects or unprotects packets
// by copy, leaving the given packet untouched.
//
// Clear trailer: a packet's clear_trailer_bytes last payload bytes stay
// unencrypted while authentication still covers the whole packet. libsrtp
// has no such mode; with its counter-mode ciphers the wrapper gets it by
// protecting once to learn the keystream over the tail, folding it into the
// plaintext tail and protecting again (the tail then comes out in clear),
// and on receipt by restoring the received tail after unprotecting.
//
// Safety: with wq_srtp_set_required, a context without keys drops (and
// counts) every packet instead of passing plaintext; key bytes are wiped on
// reset and destroy and never printed. Adding a key keeps the rollover
// counter of every stream already running, and for specific SSRCs also the
// replay window (the stream is added to the running session).
//
// Threads: one lock guards policies, session and counters; keys may be
// added on a configuring thread while media threads process packets.
#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct wq_srtp;

enum wq_srtp_direction {
    WQ_SRTP_TRANSMIT = 0,
    WQ_SRTP_RECEIVE = 1,
};

constexpr int WQ_SRTP_MAX_POLICIES = 4;
constexpr size_t WQ_SRTP_MAX_KEYLEN = 64;

// A new context copying packets in rtp (null: the default context); name is
// used in messages (copied). The first call initialises libsrtp once.
wq_srtp *wq_srtp_create(rtp_context *rtp, wq_srtp_direction direction, const char *name);
void wq_srtp_destroy(wq_srtp *srtp);

// Installs a key (master key followed by master salt) for ssrc (host
// order), or for any SSRC when wildcard, with a libsrtp profile (for
// example srtp_profile_aes128_cm_sha1_80). A key whose length does not match
// the profile, an unknown profile and a fifth key are refused (false).
// A wildcard key replaces an earlier wildcard key; a specific key after a
// wildcard one drops all keys first (logged).
bool wq_srtp_add_key(wq_srtp *srtp, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                     size_t key_length);

// A protected (transmit) or unprotected (receive) copy with
// RTP_PACKET_SRTP_DONE, owned by the caller; null when it failed or was
// dropped. Without keys (and not required) or for a packet already done, a
// new reference to the same packet, marked done.
rtp_packet *wq_srtp_process(wq_srtp *srtp, rtp_packet *packet);

bool wq_srtp_get_roc(wq_srtp *srtp, uint32_t ssrc, uint32_t *roc);
bool wq_srtp_set_roc(wq_srtp *srtp, uint32_t ssrc, uint32_t roc);

// Drops every policy and wipes the keys (the session stays until the next
// key).
void wq_srtp_reset(wq_srtp *srtp);
// Drop plaintext until a key exists (for streams negotiated as SRTP).
void wq_srtp_set_required(wq_srtp *srtp, bool required);
// Bytes the transmitter reserves behind a packet: the longest
// authentication tag of the installed profiles (0 without keys).
size_t wq_srtp_get_trailer_size(wq_srtp *srtp);

struct wq_srtp_stats {
    uint32_t policies;
    uint64_t packets_protected; // both directions: packets processed with success
    uint64_t failures;          // unprotect or protect failures
    uint64_t plaintext_dropped; // dropped for want of a key while required
    uint16_t successive_failures;
};
void wq_srtp_get_stats(wq_srtp *srtp, wq_srtp_stats *stats);
