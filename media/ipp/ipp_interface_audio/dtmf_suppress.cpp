/*
 * Removes DTMF tones from decoded audio in place. For the digit given with each frame, it runs one
 * notch on the digit's row frequency and one on its column frequency, using coefficients computed
 * once for each supported rate. Filter state carries across frames while the digit and rate stay
 * the same. Frames where a digit starts or ends also get a running median. The held previous frame
 * is read here only for its rate.
 */
#include "media/ipp/ipp_interface_audio/dtmf_suppress.h"

#include <cmath>

#include "media/audio/frame/audioframe.h"
#include "media/ipp/ipp_stuff/ipp_stuff.h"
#include "platform/signal_kit/signal_kit.h"

struct dtmf_suppressor {
    signal_biquad row;
    signal_biquad column;
    bool row_built;
    bool column_built;
    int filter_digit;   // digit the filters are built for, -1 none
    int previous_digit;
    audioframe *previous; // one reference
};

namespace {

const uint32_t kRates[4] = {8000, 16000, 32000, 48000};
const double kFrequencies[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

// Row and column of each digit code (0..15).
const int kRowOf[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
const int kColumnOf[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

// 4 rates × 8 frequencies × 6 coefficients, filled once on the first call to table().
struct notch_table {
    double c[4][8][6];
    notch_table()
    {
        for (int r = 0; r < 4; r++)
            for (int f = 0; f < 8; f++)
                dtmf_notch_coefficients(kFrequencies[f], kRates[r], c[r][f]);
    }
};

const notch_table &table()
{
    static const notch_table t;
    return t;
}

int rate_index(uint32_t rate)
{
    for (int i = 0; i < 4; i++)
        if (kRates[i] == rate)
            return i;
    // Rates outside kRates give -1, which leaves the filters unbuilt.
    return -1;
}

signal_biquad build(int rate, int frequency)
{
    const double *c = table().c[rate][frequency];
    return signal_biquad_make(c[0], c[1], c[2], c[3], c[4], c[5]);
}

} // namespace

void dtmf_notch_coefficients(double f, uint32_t rate, double coefficients[6])
{
    double k = std::tan(M_PI * f / (2.0 * rate));
    double a2 = (1.0 - k) / (1.0 + k);
    double a1 = -(1.0 + a2) * std::cos(2.0 * M_PI * f / rate);
    coefficients[0] = (1.0 + a2) / 2.0;
    coefficients[1] = a1;
    coefficients[2] = (1.0 + a2) / 2.0;
    coefficients[3] = 1.0;
    coefficients[4] = a1;
    coefficients[5] = a2;
}

dtmf_suppressor *dtmf_suppressor_create()
{
    auto *s = static_cast<dtmf_suppressor *>(ipp_calloc(sizeof(dtmf_suppressor), "ipp dtmf suppressor"));
    s->filter_digit = -1;
    s->previous_digit = -1;
    return s;
}

void ipp_dtmf_suppressor_destroy(dtmf_suppressor *s)
{
    audioframe_destroy(s->previous);
    ipp_free(s);
}

void dtmf_suppress(dtmf_suppressor *s, audioframe *frame, int digit)
{
    // Codes outside -1..15 count as no digit.
    if (digit < -1 || digit > 15)
        digit = -1;
    // Nothing is done while no digit is heard now or on the last processed frame, so the frame
    // after a digit ends still gets the median.
    if ((digit == -1 && s->previous_digit == -1) || !frame || frame->sample_type != AS_S16 || frame->num_samples <= 0)
        return;
    const uint32_t rate = frame->metadata.sample_rate;
    bool rate_changed = s->previous && s->previous->metadata.sample_rate != rate;
    // Rebuilding resets the biquads, so a change of digit or rate starts them afresh; an unchanged
    // digit keeps their state running across frames.
    if (digit != s->filter_digit || rate_changed) {
        s->row_built = s->column_built = false;
        s->filter_digit = -1;
        int r = rate_index(rate);
        if (digit >= 0 && r >= 0) {
            s->row = build(r, kRowOf[digit]);
            s->column = build(r, 4 + kColumnOf[digit]);
            s->row_built = s->column_built = true;
            s->filter_digit = digit;
        }
    }
    auto *samples = static_cast<int16_t *>(frame->samples);
    if (s->row_built)
        signal_biquad_run(&s->row, samples, frame->num_samples);
    if (s->column_built)
        signal_biquad_run(&s->column, samples, frame->num_samples);
    if ((s->previous_digit == -1) != (digit == -1))
        signal_median_filter(samples, frame->num_samples, static_cast<int>(rate * 0.003));
    audioframe_destroy(s->previous);
    s->previous = audioframe_reference(frame);
    s->previous_digit = digit;
}
