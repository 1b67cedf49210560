/*
 * Mixes in-band DTMF tones into a copy of an audio frame. dtmf_generate makes a 16-bit scratch
 * frame as long as the input and walks the string's timeline from position in runs of tone or
 * silence. It fills tone runs through dtmf_tone, which finds the frequency pair through
 * dtmf_digit_index, and then adds the scratch frame into a duplicate of the input. The caller
 * carries position from frame to frame and stops once done is set.
 */
#include "media/audio/dtmf/dtmf_generate.h"

#include <cmath>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"

namespace {

struct tone_pair {
    int low_hz;
    int high_hz;
};

// Rows follow the index order of dtmf_digit_index: row 0 is '0' (941/1336 Hz), rows 10..13 are
// A..D, and rows 14 and 15 are '*' and '#'.
const tone_pair kTones[16] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
    {852, 1336}, {852, 1477}, {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}, {941, 1209}, {941, 1477},
};

constexpr double kTwoPi = 6.283185307179586476925286766559;

} // namespace

int dtmf_digit_index(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'D')
        return 10 + (c - 'A');
    if (c >= 'a' && c <= 'd')
        return 10 + (c - 'a');
    if (c == '*')
        return 14;
    if (c == '#')
        return 15;
    return -1;
}

size_t dtmf_filter_digits(const char *digits, size_t length, char *out, size_t out_size)
{
    size_t kept = 0;
    // Stops at the first NUL even when length is larger, and also when out is full; out gets no
    // terminator.
    for (size_t i = 0; i < length && digits[i] && kept < out_size; i++) {
        char c = digits[i];
        if (c == ',' || dtmf_digit_index(c) >= 0)
            out[kept++] = c;
    }
    return kept;
}

void dtmf_tone(char character, int offset, int16_t *out, int count, uint32_t sample_rate, int peak_low,
               int peak_high, int modifier_low, int modifier_high)
{
    int index = dtmf_digit_index(character);
    // ',' maps to -1, so a pause gives silence here; a zero rate is also turned away, because the
    // time computed below divides by it.
    if (index < 0 || sample_rate == 0) {
        std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(count > 0 ? count : 0));
        return;
    }
    // The frequency is scaled by the modifier in thousandths: with modifier_low 1010 the 697 Hz
    // row plays at about 704 Hz.
    double low = kTwoPi * kTones[index].low_hz * (modifier_low / 1000.0);
    double high = kTwoPi * kTones[index].high_hz * (modifier_high / 1000.0);
    for (int i = 0; i < count; i++) {
        // Time counts from the tone's own start (offset + i), so a tone split across frames keeps
        // its phase.
        double s = double(offset + i) / double(sample_rate);
        // The two peaks add, so a sum of peaks above 32767 clips; the value is clamped and then
        // truncated toward zero.
        double v = peak_low * std::sin(low * s) + peak_high * std::cos(high * s);
        if (v > 32767.0)
            v = 32767.0;
        if (v < -32768.0)
            v = -32768.0;
        out[i] = static_cast<int16_t>(v);
    }
}

audioframe *dtmf_generate(audioframe *frame, const char *digits, int length, int tone_ms, int gap_ms,
                          int64_t position, int peak_low, int peak_high, int modifier_low, int modifier_high,
                          bool *done)
{
    *done = false;
    if (!frame)
        return nullptr;
    uint32_t r = frame->metadata.sample_rate;
    int n = frame->num_samples;
    audioframe *t = audioframe_create(frame->context, AS_S16, n);
    if (!t)
        return nullptr;
    t->metadata.sample_rate = r;
    auto *samples = static_cast<int16_t *>(t->samples);
    // Samples per digit: at 8000 Hz with tone_ms 100 and gap_ms 50, on is 800 and period is 1200.
    int64_t on = int64_t(tone_ms) * r / 1000;
    int64_t period = on + int64_t(gap_ms) * r / 1000;
    if (position < 0)
        position = 0; // a string has no samples before its start
    int64_t m = position;
    int64_t end = position + n;
    if (period <= 0) {
        // Nothing to play: the string is over at once.
        std::memset(samples, 0, sizeof(int16_t) * static_cast<size_t>(n));
        *done = true;
    }
    // Each pass covers one run, up to the next tone or gap edge or the frame's end. With the
    // numbers above, position 1000 and n 320: phase 1000 is in digit 0's gap, giving 200 zeros;
    // then m 1200 starts digit 1 at phase 0, giving 120 tone samples.
    while (period > 0 && m < end) {
        int64_t phase = m % period;
        int64_t i = m / period;
        int64_t written = m - position;
        int64_t remaining = end - m;
        // Past the last digit the rest of the frame is silent and done is set; digits[i] is read
        // only while i is below length.
        if (i >= length) {
            std::memset(samples + written, 0, sizeof(int16_t) * static_cast<size_t>(remaining));
            *done = true;
            break;
        }
        int64_t count;
        if (phase < on) {
            count = on - phase < remaining ? on - phase : remaining;
            dtmf_tone(digits[i], static_cast<int>(phase), samples + written, static_cast<int>(count), r, peak_low,
                      peak_high, modifier_low, modifier_high);
        } else {
            count = period - phase < remaining ? period - phase : remaining;
            std::memset(samples + written, 0, sizeof(int16_t) * static_cast<size_t>(count));
        }
        m += count;
    }
    wq_debugout("dtmf gen", frame->metadata.sample_rate, t->metadata.sample_rate);
    // The input frame is left as it is. Its duplicate gets the tones, and its energy and
    // shared-encode flags are cleared because its samples changed.
    audioframe *result = audioframe_duplicate(frame);
    if (result) {
        audioframe_accumulate(result, t);
        result->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_SHARED_ENCODE);
    }
    audioframe_destroy(t);
    return result;
}
