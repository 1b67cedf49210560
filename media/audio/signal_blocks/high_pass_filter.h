#pragma once

// The fixed-point two-pole high-pass filter of the microphone's lowest
// band: removes DC and low-frequency rumble before echo cancellation.

#include <cstdint>

struct webrtc_high_pass_filter {
    int16_t y[4]; // output high part, output low part, previous high part, previous low part
    int16_t x[2]; // previous input, the one before
    const int16_t *coefficients; // b0, b1, b2, -a1, -a2
};

// rate: 8000 or 16000 (anything else is fatal). Clears the state and picks
// the rate's coefficients.
void webrtc_high_pass_filter_init(webrtc_high_pass_filter *state, int sampling_rate);

// Filters count samples in place.
void webrtc_high_pass_filter_process(webrtc_high_pass_filter *state, int16_t *samples, int count);
