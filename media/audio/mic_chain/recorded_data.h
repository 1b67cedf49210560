#pragma once

// The microphone chain: every recorded 10 ms block becomes one processed
// frame on the wrapper's microphone output. Band split, high-pass filter,
// gain control, echo cancellation and noise suppression on the bands, band
// synthesis, then the fixed gain (or silence while muted). Runs on the
// capture device's thread; takes processing_lock around each use of the
// processing objects and never across the frame delivery.

#include <cstdint>

struct webrtc_io_wrapper;

// The transport's RecordedDataIsAvailable: samples are 16-bit interleaved,
// num_samples per channel. new_mic_level receives the gain control's wish
// for the device volume (0: no change). Always 0.
int32_t webrtc_io_mic_chain_process(webrtc_io_wrapper *wrapper, const void *samples, uint32_t num_samples,
                                    uint8_t bytes_per_sample, uint8_t num_channels, uint32_t samples_per_sec,
                                    uint32_t total_delay_ms, int32_t clock_drift, uint32_t current_mic_level,
                                    uint32_t &new_mic_level);
