#pragma once

// The few signal primitives the DTMF detector and suppressor need, in
// place of the vendor kit's: a Goertzel filter at one frequency, a
// second-order IIR section run in place, and a running median.
//
// Threads: plain functions; a biquad state belongs to one caller.

#include <cstdint>

// |X(f)| of count samples, X(f) = sum x[n] e^(-j 2 pi f n), f in cycles per
// sample (frequency / sample rate).
double signal_goertzel_magnitude(const int16_t *x, int count, double f);

// One second-order section: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
// (a0 = 1), its delay line kept across calls.
struct signal_biquad {
    double b0, b1, b2, a1, a2;
    double z1, z2;
};

// A section with cleared delay line.
signal_biquad signal_biquad_make(double b0, double b1, double b2, double a0, double a1, double a2);

// Filters count samples in place (no scaling; results saturate to 16 bits).
void signal_biquad_run(signal_biquad *section, int16_t *x, int count);

// Running median of window samples (an even window is made odd by taking
// one less) in place; near the ends the window is clipped to the samples
// that exist. Windows of 1 or less change nothing; windows above 255 are
// taken as 255.
void signal_median_filter(int16_t *x, int count, int window);
