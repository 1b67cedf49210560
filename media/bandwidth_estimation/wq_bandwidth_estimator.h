#pragma once

// The receive-side bandwidth estimator of one RTP receiver, behind four
// plain functions. The RTP receiver creates it when bandwidth estimation is
// switched on with the abs-send-time header-extension ID, feeds every
// received packet that carries the extension, and asks for the estimate when
// it writes its report ("WebrtcBandwidthEstimate %u\n").
//
// Packets and estimates may come from different threads: the estimator
// takes its own lock. Create and destroy belong to the receiver's owner.

#include <cstdint>

struct WqBandwidthEstimator;

// The smallest estimate reported, in bit/s.
constexpr uint32_t WQ_BWE_MIN_BITRATE_BPS = 500000;

// A new estimator over the media clock; null when memory runs out.
WqBandwidthEstimator *wq_bwe_create();

// Destroys the estimator; null is ignored.
void wq_bwe_destroy(WqBandwidthEstimator *holder);

// One received RTP packet: its SSRC and RTP timestamp, its arrival on the
// media clock (ms), the 24-bit abs-send-time value read big-endian from the
// extension's 3 bytes (higher bits are ignored) and its length in bytes.
void wq_bwe_add_packet(WqBandwidthEstimator *holder, uint32_t ssrc, uint32_t rtpTimestamp, uint64_t arrivalTimeMs,
                       uint32_t absSendTime24, uint32_t length);

// Lets the estimator run its periodic update when due, then returns the last
// estimate it reported, never below WQ_BWE_MIN_BITRATE_BPS.
uint32_t wq_bwe_estimate(WqBandwidthEstimator *holder);
