#pragma once

// The echo-delay test: for 120 playout frames (1.2 s) the far-end audio is
// replaced by five short tones, each tone is looked for in the microphone
// signal, and the median of the five delays is the acoustic delay from
// speaker to microphone. Results appear in the status report only.
//
// Threads: inject runs on the render thread, detect on the capture thread,
// start on the media framework's thread; the fields are shared without a
// lock (a test may begin between two callbacks).

#include <cstddef>
#include <cstdint>

struct media_block_allocator;

constexpr int ECHO_DELAY_TONES = 5;
constexpr uint32_t ECHO_DELAY_TEST_CALLS = 120;      // playout callbacks of one test
constexpr uint32_t ECHO_DELAY_PLAYOUT_RATE = 32000;  // the processing rate of the playout side
constexpr uint32_t ECHO_DELAY_BAND_RATE = 16000;     // the rate of the microphone band the tones are found in
constexpr uint32_t ECHO_DELAY_TONE_MS = 40;          // each tone's length
// Samples of one tone at the playout rate (1280 at 32 kHz).
constexpr uint32_t ECHO_DELAY_TONE_SAMPLES = ECHO_DELAY_PLAYOUT_RATE * ECHO_DELAY_TONE_MS / 1000;
// Samples of a detection table at the band rate.
constexpr uint32_t ECHO_DELAY_DETECT_SAMPLES = ECHO_DELAY_BAND_RATE * ECHO_DELAY_TONE_MS / 1000;

struct echo_delay_tone {
    uint32_t start_position;
    uint32_t index;
    float magnitude_sum;
    uint32_t detection_count;
    uint32_t start_call;
    uint32_t inject_offset;   // samples of the tone already played
    uint32_t inject_position; // `position` when the tone began
    uint8_t detect_armed;
    uint8_t inject_active;
    uint8_t spare;
    uint32_t bits; // above-threshold decisions, newest in bit 0
    float delay_ms;
    float max_magnitude;
    uint32_t max_bits;
    uint32_t max_position;
};

struct echo_delay_estimator {
    media_block_allocator *allocator;
    uint32_t playout_calls;
    uint32_t microphone_calls;
    uint32_t sample_rate; // of the playout side
    uint32_t position;    // far-end samples produced since the test began
    int32_t state;        // -1 idle, else playout callbacks since the test began
    float delay_ms;
    float sum_ms;
    float min_ms;
    float max_ms;
    uint32_t tests;
    echo_delay_tone tones[ECHO_DELAY_TONES];
    // The tones as played (playout rate).
    int16_t inject_tables[ECHO_DELAY_TONES][ECHO_DELAY_TONE_SAMPLES];
    // Per tone its sine (2k) and cosine (2k + 1) at the band rate, where the
    // microphone side looks for them.
    int16_t detect_tables[2 * ECHO_DELAY_TONES][ECHO_DELAY_DETECT_SAMPLES];
};

// A zeroed, idle estimator from allocator (never null: the allocator ends
// the process when it runs out).
echo_delay_estimator *echo_delay_estimator_create(media_block_allocator *allocator);
void echo_delay_estimator_destroy(echo_delay_estimator *estimator);

// The next playout callback begins a test.
void echo_delay_estimator_start(echo_delay_estimator *estimator);
// Playout side, once per 10 ms frame of count samples per channel
// (interleaved, channels 1 or 2) at the playout rate: during a test the
// frame is replaced by silence and the tones.
void echo_delay_estimator_inject(echo_delay_estimator *estimator, int16_t *samples, int count, int channels);
// Microphone side, once per 10 ms frame of the lowest band (count samples
// at the band rate).
void echo_delay_estimator_detect(echo_delay_estimator *estimator, const int16_t *samples, int count);
// "DE: tests %d delay %f\n" and, after a test, "DE: min %f max %f avg %f\n";
// the characters written (at most size - 1, terminated).
int echo_delay_estimator_report(echo_delay_estimator *estimator, char *text, size_t size);
