/*
 * Detects DTMF digits by buffering 16-bit samples into overlapping blocks, judging each block with
 * dtmf_analyse_block, and tracking how long the same verdict has lasted. step_duration keeps the
 * current digit and its duration. The reported flag keeps a held digit from being returned twice
 * until a stretch without a digit clears it. Frames marked silent by their energy count as time
 * without a digit and discard the partial block.
 */
#include "media/ipp/ipp_interface_audio/dtmf_detect.h"

#include <cmath>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/ipp/ipp_stuff/ipp_stuff.h"
#include "platform/signal_kit/signal_kit.h"

struct dtmf_detector {
    // Samples already in buffer; after each analysed block it is n - hop, so consecutive blocks
    // share n - hop samples.
    int buffered;
    int digit;        // current digit, -1 none
    int duration_ms;  // of the current state (digit or none)
    bool reported;    // the current digit has been reported
    int16_t buffer[DTMF_DETECTOR_MAX_SAMPLES];
};

namespace {

const double kRows[4] = {697, 770, 852, 941};
const double kColumns[4] = {1209, 1336, 1477, 1633};
// Digit code at [row][column] of the peak frequencies; row 3, column 1 (941 and 1336 Hz) gives 0.
const int kDigits[4][4] = {{1, 2, 3, 12}, {4, 5, 6, 13}, {7, 8, 9, 14}, {10, 0, 11, 15}};

// Magnitudes between these are tones; above them clipping, below them noise.
constexpr double kMinMagnitude = 32767.0;
constexpr double kMaxMagnitude = 1000.0 * 32767.0;
constexpr double kMinFraction = 0.6;
constexpr double kReportFraction = 0.7;
constexpr int kReportMs = 39;        // with kReportFraction
constexpr int kReportAnywayMs = 79;
constexpr int kRearmMs = 29;
constexpr float kSilentEnergy = -30.0f;

int peak_of(const double *m)
{
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (m[i] > m[best])
            best = i;
    return best;
}

bool in_range(double m)
{
    return m >= kMinMagnitude && m <= kMaxMagnitude;
}

void step_duration(dtmf_detector *d, int digit, int ms)
{
    if (digit == d->digit) {
        d->duration_ms += ms;
    } else {
        // A new digit is not a new report by itself: only 30 ms without a
        // digit re-arm, so a block that misses inside a held tone does not
        // make it count twice.
        d->digit = digit;
        d->duration_ms = ms;
    }
}

} // namespace

int dtmf_analyse_block(const int16_t *x, int count, uint32_t rate, double *tone_fraction)
{
    *tone_fraction = 0.0;
    double energy = 0.0;
    for (int i = 0; i < count; i++)
        energy += double(x[i]) * x[i];
    double rows[4], columns[4];
    bool any = false;
    // Row magnitudes come first, and the column filters are skipped when no row lies between the
    // limits.
    for (int i = 0; i < 4; i++) {
        rows[i] = signal_goertzel_magnitude(x, count, kRows[i] / rate);
        if (rows[i] > kMinMagnitude && rows[i] < kMaxMagnitude)
            any = true;
    }
    if (!any || energy <= 0.0)
        return -1;
    for (int i = 0; i < 4; i++)
        columns[i] = signal_goertzel_magnitude(x, count, kColumns[i] / rate);
    int r = peak_of(rows);
    int c = peak_of(columns);
    if (!in_range(rows[r]) || !in_range(columns[c]))
        return -1;
    // Twist in dB of column over row: a column peak twice the row peak gives 3 (passes), and a row
    // peak ten times the column peak gives -10 (rejected).
    int twist = static_cast<int>(10.0 * std::log10(columns[c] / rows[r]));
    if (twist < -8 || twist > 4)
        return -1;
    // Every other row and column must be at most half its peak, so a block with two strong rows or
    // two strong columns is rejected.
    for (int i = 0; i < 4; i++) {
        if (i != r && rows[i] > rows[r] / 2)
            return -1;
        if (i != c && columns[i] > columns[c] / 2)
            return -1;
    }
    // Each peak must exceed twice the magnitude at double its frequency.
    if (rows[r] <= 2.0 * signal_goertzel_magnitude(x, count, 2.0 * kRows[r] / rate))
        return -1;
    if (columns[c] <= 2.0 * signal_goertzel_magnitude(x, count, 2.0 * kColumns[c] / rate))
        return -1;
    *tone_fraction = (columns[c] * columns[c] + rows[r] * rows[r]) * 2.0 / count / energy;
    return kDigits[r][c];
}

dtmf_detector *dtmf_detector_create()
{
    auto *d = static_cast<dtmf_detector *>(ipp_calloc(sizeof(dtmf_detector), "ipp dtmf detector"));
    d->digit = -1;
    return d;
}

void ipp_dtmf_detector_destroy(dtmf_detector *detector)
{
    ipp_free(detector);
}

int dtmf_detect(dtmf_detector *d, const audioframe *frame, int *current)
{
    *current = -1;
    if (!frame || frame->sample_type != AS_S16 || frame->num_samples <= 0 || frame->metadata.sample_rate < 4000)
        return -1;
    const uint32_t rate = frame->metadata.sample_rate;
    wq_debugout("dtmf_detect", rate, static_cast<uint32_t>(frame->num_samples));
    // Concealment frames leave the buffer and duration untouched; *current gives the digit being
    // held.
    if (frame->metadata.frame_type == AUDIOFRAME_TYPE_GAP || frame->metadata.frame_type == AUDIOFRAME_TYPE_NO_PACKET) {
        *current = d->digit;
        return -1;
    }
    const int frame_ms = static_cast<int>(int64_t(frame->num_samples) * 1000 / rate);
    if ((frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) && frame->metadata.energy < kSilentEnergy) {
        d->buffered = 0;
        step_duration(d, -1, frame_ms);
        if (d->duration_ms > kRearmMs)
            d->reported = false;
        return -1;
    }
    // Block and hop scale with the rate: 8 kHz gives n = 205, hop 80, 10 ms; 48 kHz gives 1230,
    // 480, 10 ms. Rates 4000–7999 give n = 0, and rates from 104 kHz give n over the buffer size,
    // so both are refused.
    const int n = static_cast<int>(rate / 8000) * 205;
    const int hop = static_cast<int>(rate / 8000) * 80;
    const int hop_ms = static_cast<int>(int64_t(hop) * 1000 / rate);
    if (n <= 0 || n > DTMF_DETECTOR_MAX_SAMPLES)
        return -1;
    wq_debugout("dtmd detect2", static_cast<uint32_t>(n), static_cast<uint32_t>(hop));
    const auto *samples = static_cast<const int16_t *>(frame->samples);
    int report = -1;
    // If no block completes in this frame, *current keeps the digit held on entry.
    int last_block = d->digit;
    int taken = 0;
    while (taken < frame->num_samples) {
        int room = n - d->buffered;
        int chunk = frame->num_samples - taken < room ? frame->num_samples - taken : room;
        std::memcpy(d->buffer + d->buffered, samples + taken, sizeof(int16_t) * static_cast<size_t>(chunk));
        d->buffered += chunk;
        taken += chunk;
        if (d->buffered < n)
            break;
        double fraction = 0.0;
        int digit = dtmf_analyse_block(d->buffer, n, rate, &fraction);
        wq_debugout("dtmf detect n", static_cast<uint32_t>(digit), static_cast<uint32_t>(fraction * 1000));
        // A block with less than 60% of its energy in the tones counts as no digit, even when the
        // analysis named one.
        if (fraction < kMinFraction)
            digit = -1;
        std::memmove(d->buffer, d->buffer + hop, sizeof(int16_t) * static_cast<size_t>(n - hop));
        d->buffered = n - hop;
        step_duration(d, digit, hop_ms);
        last_block = digit;
        // With 10 ms hops the first block of a digit sets 10 ms, so a strong tone (fraction 0.7 or
        // more) is reported on its fourth block (40 ms), and any tone on its eighth (80 ms).
        if (d->digit >= 0 && !d->reported &&
            ((d->duration_ms > kReportMs && fraction >= kReportFraction) || d->duration_ms > kReportAnywayMs)) {
            d->reported = true;
            // Only the first report in a frame is returned; a later one in the same frame is
            // marked reported but not returned.
            if (report < 0)
                report = d->digit;
            wq_debugout("dtmf detect ok", static_cast<uint32_t>(d->digit));
        }
        // At 10 ms hops the third block without a digit (30 ms) re-arms the detector.
        if (d->digit < 0 && d->duration_ms > kRearmMs)
            d->reported = false;
    }
    *current = last_block;
    return report;
}
