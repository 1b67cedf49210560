/*
 * Three independent helpers over 16-bit samples: a Goertzel single-frequency magnitude, a biquad
 * section run in transposed direct form II, and a median filter whose window shrinks at the ends.
 * Only the biquad keeps state, in z1 and z2 of the caller's struct.
 */
#include "platform/signal_kit/signal_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

double signal_goertzel_magnitude(const int16_t *x, int count, double f)
{
    const double w = 2.0 * M_PI * f;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int n = 0; n < count; n++) {
        // The recurrence is s[n] = x[n] + 2cos(w) s[n-1] - s[n-2], with s1 and s2 holding the last
        // two values.
        double s = x[n] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // X = s1 - e^(-jw) s2 up to a phase factor that leaves the magnitude.
    double re = s1 - std::cos(w) * s2;
    double im = std::sin(w) * s2;
    return std::sqrt(re * re + im * im);
}

signal_biquad signal_biquad_make(double b0, double b1, double b2, double a0, double a1, double a2)
{
    signal_biquad s{};
    // Every coefficient is divided by a0 so the run loop can assume a0 = 1, which requires a
    // nonzero a0.
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
    return s;
}

void signal_biquad_run(signal_biquad *s, int16_t *x, int count)
{
    for (int n = 0; n < count; n++) {
        double in = x[n];
        // Each output needs only the two state values. These are then updated from the same input
        // and the new output.
        double y = s->b0 * in + s->z1;
        s->z1 = s->b1 * in - s->a1 * y + s->z2;
        s->z2 = s->b2 * in - s->a2 * y;
        double r = std::lround(y);
        // The result is rounded, then clamped to 16 bits, so y = 40000.4 becomes 32767.
        x[n] = static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
    }
}

void signal_median_filter(int16_t *x, int count, int window)
{
    if (window > 255)
        window = 255;
    if (window % 2 == 0)
        window--;
    if (window <= 1 || count <= 1)
        return;
    const int half = window / 2;
    // Windows read from this copy, so outputs already written do not feed later windows.
    std::vector<int16_t> in(x, x + count);
    int16_t sorted[255];
    for (int n = 0; n < count; n++) {
        // At the ends the window shrinks. With window 5 at n = 0, samples 0 to 2 are used, k = 3,
        // and the median is at index 1.
        int first = std::max(0, n - half);
        int last = std::min(count - 1, n + half);
        int k = last - first + 1;
        std::memcpy(sorted, in.data() + first, sizeof(int16_t) * static_cast<size_t>(k));
        std::nth_element(sorted, sorted + k / 2, sorted + k);
        x[n] = sorted[k / 2];
    }
}
