#pragma once

// Test signals and measures for codec round trips: a two-tone test signal,
// RMS level, and the SNR of a decoded signal against its source at the lag
// that suits the codec's delay best.

#include <cmath>
#include <cstdint>
#include <vector>

namespace signal_measures {

inline std::vector<int16_t> two_tones(uint32_t rate, int samples, double f1 = 440.0, double f2 = 1000.0,
                                      double amplitude = 6000.0)
{
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++) {
        double t = double(i) / rate;
        out[static_cast<size_t>(i)] =
            static_cast<int16_t>(amplitude * (std::sin(2 * M_PI * f1 * t) + 0.7 * std::sin(2 * M_PI * f2 * t)));
    }
    return out;
}

inline double rms(const int16_t *x, size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / n);
}

inline double rms_db(const int16_t *x, size_t n)
{
    double r = rms(x, n);
    return r > 0 ? 20 * std::log10(r) : -200.0;
}

// SNR in dB of out against in, over out[lag + skip ...] vs in[skip ...],
// at the best lag in 0..max_lag.
inline double best_lag_snr(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int skip, int max_lag,
                           int *best_lag = nullptr)
{
    double best = -200.0;
    for (int lag = 0; lag <= max_lag; lag++) {
        double signal = 0, noise = 0;
        for (size_t i = static_cast<size_t>(skip); i + lag < out.size() && i < in.size(); i++) {
            double d = double(out[i + static_cast<size_t>(lag)]) - in[i];
            signal += double(in[i]) * in[i];
            noise += d * d;
        }
        double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200.0;
        if (snr > best) {
            best = snr;
            if (best_lag)
                *best_lag = lag;
        }
    }
    return best;
}

} // namespace signal_measures
