#pragma once

// DTMF suppression: notches out the two tones of the digit currently heard
// (one notch per frequency with a 3-dB bandwidth of f / 2) and
// smooths the start and end of a digit with a 3 ms running median.
// Filters exist at 8, 16, 32 and 48 kHz; at other rates the audio passes
// unfiltered.
//
// Threads: a suppressor belongs to one decoder and runs on its thread.

#include <cstdint>

struct audioframe;
struct dtmf_suppressor;

// Notch coefficients (b0, b1, b2, a0, a1, a2) for frequency f at rate:
// k = tan(pi f / (2 rate)), a2 = (1 - k) / (1 + k),
// a1 = -(1 + a2) cos(2 pi f / rate), b0 = b2 = (1 + a2) / 2, b1 = a1.
void dtmf_notch_coefficients(double f, uint32_t rate, double coefficients[6]);

// Never NULL.
dtmf_suppressor *dtmf_suppressor_create();
// Releases the held previous frame and the filters.
void ipp_dtmf_suppressor_destroy(dtmf_suppressor *suppressor);

// Filters the frame's samples in place for the digit heard (-1 none). The
// frame must be 16-bit mono and owned by the caller alone; others are left
// as they are.
void dtmf_suppress(dtmf_suppressor *suppressor, audioframe *frame, int digit);
