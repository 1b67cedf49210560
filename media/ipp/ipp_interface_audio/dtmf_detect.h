#pragma once

// DTMF detection on decoded audio: Goertzel filters on overlapping blocks
// (205 samples per 8 kHz, hop 80) decided by level, twist, purity, harmonic
// and duration tests. A digit is reported once until 30 ms without a digit
// re-arm the detector.
//
// Digit codes are the telephone-event numbers: 0..9, 10 '*', 11 '#',
// 12..15 'A'..'D'.
//
// Threads: a detector belongs to one decoder and runs on its thread.

#include <cstdint>

struct audioframe;
struct dtmf_detector;

constexpr int DTMF_DETECTOR_MAX_SAMPLES = 2500;

// A detector with nothing buffered and no digit; never NULL.
dtmf_detector *dtmf_detector_create();
void ipp_dtmf_detector_destroy(dtmf_detector *detector);

// Feeds one 16-bit mono frame. Returns a digit code to report now, or -1;
// *current gets the digit heard in the last analysed block (or -1). Frames
// that cannot be analysed (none, another sample type, empty, below 4 kHz)
// give -1; concealment frames neither end nor report a digit.
int dtmf_detect(dtmf_detector *detector, const audioframe *frame, int *current);

// Analysis of one block of count samples at rate (exposed for tests): the
// digit code or -1, and the share of the block's energy in the two tones.
int dtmf_analyse_block(const int16_t *x, int count, uint32_t rate, double *tone_fraction);
