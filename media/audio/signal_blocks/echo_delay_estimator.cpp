/*
 * Runs the echo-delay test. Inject overwrites playout frames with silence plus staggered tone
 * bursts taken from precomputed tables. Detect correlates each microphone band frame against
 * per-tone sine and cosine tables and remembers the loudest frame and its above-threshold history.
 * After the test's last playout callback the five per-tone delays are reduced to a median and
 * folded into running statistics. The state field drives the sequence: start sets it to 0, the
 * next inject re-arms every tone, and finishTest returns it to -1. Position, the playout sample
 * count, is the shared time base stamped by both sides.
 */
#include "media/audio/signal_blocks/echo_delay_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/media_common/block_allocator/media_block_allocator.h"

namespace {

const uint32_t TONE_HZ[ECHO_DELAY_TONES] = {900, 1650, 700, 3000, 430};
// Playout callback (since the test began) at which each tone starts.
const uint32_t TONE_START_CALL[ECHO_DELAY_TONES] = {10, 15, 20, 30, 50};
constexpr double TONE_AMPLITUDE = 16000.0;
constexpr float DETECT_THRESHOLD = 4.0f; // times the mean magnitude
constexpr double PI = 3.14159265358979323846;

int16_t toneSample(double value)
{
    // Truncated toward zero and limited to 16 bits.
    if (value > 32767.0)
        return 32767;
    if (value < -32768.0)
        return -32768;
    return static_cast<int16_t>(value);
}

// The correlation of x with table over n samples: the sum of the products
// of both shifted right by 3, divided by n. The sum is kept in 64 bits: a
// loud frame of a whole table's length would overflow 32.
float correlate(const int16_t *x, const int16_t *table, int n)
{
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<int32_t>(x[i] >> 3) * static_cast<int32_t>(table[i] >> 3);
    return n > 0 ? static_cast<float>(sum) / static_cast<float>(n) : 0.0f;
}

void finishTone(echo_delay_estimator *e, int k)
{
    echo_delay_tone &tone = e->tones[k];
    // One 10 ms playout frame: 320 samples at the 32 kHz default.
    const uint32_t frame = e->sample_rate / 100;
    uint32_t p = tone.max_position;
    uint32_t b = tone.max_bits;
    // The loudest frame may be the last of a run of frames above the
    // threshold: the tone arrived at the run's first frame.
    while ((b & 1) != 0) {
        // Steps back one frame per trailing set bit, never below zero. For example, max_bits
        // 0b0111 moves p back three frames and leaves b at 0.
        p = p >= frame ? p - frame : 0;
        b >>= 1;
    }
    tone.max_position = p;
    tone.max_bits = b;
    // The delay is the detection position less two frames less the injection position. For
    // example, with p 6400, frame 320 and inject_position 3200: 6400 - 640 - 3200 = 2560 samples,
    // and 2560 / 32000 * 1000 = 80 ms.
    const double samples = static_cast<double>(p) - 2.0 * frame - static_cast<double>(tone.inject_position);
    tone.delay_ms = static_cast<float>(samples / e->sample_rate * 1000.0);
    std::printf("delay estimator: tone %d detected; %d %d delay %f ms\n", k, static_cast<int>(p),
                static_cast<int>(tone.inject_position), tone.delay_ms);
}

// Called from inject on the test's last playout callback. Resetting state to -1 makes later inject
// calls leave the far-end audio untouched.
void finishTest(echo_delay_estimator *e)
{
    float delays[ECHO_DELAY_TONES];
    for (int k = 0; k < ECHO_DELAY_TONES; ++k) {
        finishTone(e, k);
        delays[k] = e->tones[k].delay_ms;
    }
    e->position = 0;
    e->state = -1;
    std::sort(delays, delays + ECHO_DELAY_TONES);
    // After sorting, the middle of the five delays (index 2) is the median, so a single missed or
    // false detection does not move the result.
    e->delay_ms = delays[ECHO_DELAY_TONES / 2];
    // The first test seeds min and max directly, because their zeroed start values would otherwise
    // win the comparisons.
    if (e->tests == 0) {
        e->min_ms = e->delay_ms;
        e->max_ms = e->delay_ms;
    } else {
        e->min_ms = std::min(e->min_ms, e->delay_ms);
        e->max_ms = std::max(e->max_ms, e->delay_ms);
    }
    e->sum_ms += e->delay_ms;
    e->tests += 1;
}

} // namespace

echo_delay_estimator *echo_delay_estimator_create(media_block_allocator *allocator)
{
    echo_delay_estimator *e =
        static_cast<echo_delay_estimator *>(media_block_alloc(allocator, sizeof(echo_delay_estimator)));
    if (e == nullptr)
        return nullptr;
    std::memset(e, 0, sizeof *e);
    e->allocator = allocator;
    e->sample_rate = ECHO_DELAY_PLAYOUT_RATE;
    // Idle until echo_delay_estimator_start, so playout passes through unchanged.
    e->state = -1;
    for (int k = 0; k < ECHO_DELAY_TONES; ++k) {
        // The inject tables hold 1280 samples of a sine at the playout rate, and inject steps
        // through them one frame at a time.
        for (uint32_t i = 0; i < ECHO_DELAY_TONE_SAMPLES; ++i)
            e->inject_tables[k][i] = toneSample(TONE_AMPLITUDE * std::sin(2.0 * PI * TONE_HZ[k] * i / ECHO_DELAY_PLAYOUT_RATE));
        // The microphone side runs on the lowest band, at half the playout
        // rate: its tables are built at that rate, so that they hold the
        // tone's frequency and not twice it.
        for (uint32_t i = 0; i < ECHO_DELAY_DETECT_SAMPLES; ++i) {
            const double phase = 2.0 * PI * TONE_HZ[k] * i / ECHO_DELAY_BAND_RATE;
            e->detect_tables[2 * k][i] = toneSample(TONE_AMPLITUDE * std::sin(phase));
            e->detect_tables[2 * k + 1][i] = toneSample(TONE_AMPLITUDE * std::cos(phase));
        }
    }
    return e;
}

void echo_delay_estimator_destroy(echo_delay_estimator *estimator)
{
    if (estimator != nullptr)
        media_block_free(estimator->allocator, estimator);
}

void echo_delay_estimator_start(echo_delay_estimator *estimator)
{
    estimator->state = 0;
}

void echo_delay_estimator_inject(echo_delay_estimator *e, int16_t *samples, int count, int channels)
{
    // An idle estimator or an empty frame leaves the samples as they are.
    if (e->state == -1 || count <= 0)
        return;
    ++e->playout_calls;
    // The first callback of a test clears every tone's detection history and arms detection, so
    // results from an earlier test cannot leak in.
    if (e->state == 0) {
        for (int k = 0; k < ECHO_DELAY_TONES; ++k) {
            echo_delay_tone &tone = e->tones[k];
            tone.start_position = e->position;
            tone.index = 0;
            tone.start_call = static_cast<uint32_t>(e->state);
            tone.magnitude_sum = 0.0f;
            tone.detection_count = 0;
            tone.inject_offset = 0;
            tone.bits = 0;
            tone.max_magnitude = 0.0f;
            tone.max_bits = 0;
            tone.max_position = 0;
            tone.detect_armed = 1;
            tone.inject_active = 0;
        }
    }
    for (int k = 0; k < ECHO_DELAY_TONES; ++k) {
        // State still counts the callbacks before this one, so tone 0 (start call 10) begins on
        // the eleventh callback of the test.
        if (static_cast<uint32_t>(e->state) == TONE_START_CALL[k]) {
            e->tones[k].inject_active = 1;
            e->tones[k].inject_offset = 0;
            e->tones[k].inject_position = e->position;
        }
    }
    const int stereo = channels == 2 ? 1 : 0;
    // During a test the whole frame is silenced, so only the tones reach the speaker.
    std::memset(samples, 0, sizeof(int16_t) * static_cast<size_t>(count) * (stereo ? 2 : 1));
    for (int k = 0; k < ECHO_DELAY_TONES; ++k) {
        echo_delay_tone &tone = e->tones[k];
        if (!tone.inject_active)
            continue;
        // A tone stops once a whole frame no longer fits in its table. With 320-sample frames that
        // happens after four frames (offsets 0 to 960), and a partial remainder is never played.
        if (tone.inject_offset + static_cast<uint32_t>(count) > ECHO_DELAY_TONE_SAMPLES) {
            tone.inject_active = 0;
            continue;
        }
        const int16_t *table = e->inject_tables[k] + tone.inject_offset;
        for (int i = 0; i < count; ++i) {
            // In stereo, even tones go to the left channel and odd tones to the right. In mono,
            // tones that overlap are summed and clamped by toneSample.
            int16_t &out = stereo ? samples[2 * i + (k & 1)] : samples[i];
            out = toneSample(static_cast<double>(out) + table[i]);
        }
        tone.inject_offset += static_cast<uint32_t>(count);
    }
    e->position += static_cast<uint32_t>(count);
    e->state += 1;
    if (static_cast<uint32_t>(e->state) == ECHO_DELAY_TEST_CALLS)
        finishTest(e);
}

void echo_delay_estimator_detect(echo_delay_estimator *e, const int16_t *samples, int count)
{
    ++e->microphone_calls;
    // The tables hold one tone's length: a longer frame is looked at only
    // that far.
    const int n = std::min(count, static_cast<int>(ECHO_DELAY_DETECT_SAMPLES));
    // With 10 ms at 16 kHz, n is normally 160, so only the start of each table is used.
    if (n <= 0)
        return;
    for (int k = 0; k < ECHO_DELAY_TONES; ++k) {
        echo_delay_tone &tone = e->tones[k];
        if (!tone.detect_armed)
            continue;
        const float s = correlate(samples, e->detect_tables[2 * k], n);
        const float c = correlate(samples, e->detect_tables[2 * k + 1], n);
        // The sine and cosine correlations together give a magnitude that does not depend on the
        // tone's phase on arrival.
        const float m = std::sqrt(s * s + c * c);
        tone.detection_count += 1;
        tone.magnitude_sum += m;
        // The running mean includes this frame's own magnitude. A frame counts as a hit when it
        // exceeds four times that mean, and the hit is shifted into bits.
        tone.bits = (tone.bits << 1) | (m > DETECT_THRESHOLD * tone.magnitude_sum / tone.detection_count ? 1u : 0u);
        // The loudest frame is stamped with the playout position current at that moment, and its
        // bit history is kept for finishTone.
        if (m > tone.max_magnitude) {
            tone.max_magnitude = m;
            tone.max_bits = tone.bits;
            tone.max_position = e->position;
        }
    }
}

int echo_delay_estimator_report(echo_delay_estimator *e, char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return 0;
    // When the first line is truncated, the result is size - 1, which is the number of characters
    // snprintf actually stored.
    int written = std::snprintf(text, size, "DE: tests %d delay %f\n", static_cast<int>(e->tests), e->delay_ms);
    if (written < 0)
        written = 0;
    if (static_cast<size_t>(written) >= size)
        return static_cast<int>(size - 1);
    // The average is the sum of the delays divided by the number of finished tests, which is
    // nonzero here.
    if (e->tests > 0) {
        const int more = std::snprintf(text + written, size - written, "DE: min %f max %f avg %f\n", e->min_ms,
                                       e->max_ms, e->sum_ms / e->tests);
        if (more > 0)
            written += more;
        if (static_cast<size_t>(written) >= size)
            written = static_cast<int>(size - 1);
    }
    return written;
}
