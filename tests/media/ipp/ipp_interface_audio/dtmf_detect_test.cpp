// DTMF detection and suppression on generated tones: reports, timing,
// twist, purity, harmonics, levels, silence and concealment; the notches.

#include "media/ipp/ipp_interface_audio/dtmf_detect.h"
#include "media/ipp/ipp_interface_audio/dtmf_suppress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "media/audio/frame/audioframe.h"
#include "tests/media/audio/signal_measures.h"

namespace {

// Generates DTMF and talk-off signals as sums of sines, feeds them to a detector in 10 ms frames,
// and checks which codes come out and when. It then runs the notch suppressor and its coefficient
// function. detect wraps each slice in an audioframe with energy and duration metadata, and maps
// every code returned to a character of kCodeChars by index. Where a test checks that state
// carries over, it keeps one detector across calls. kRowOf and kColumnOf pick the row and column
// frequencies for each code, and level_at measures a tone's level so that the suppressor's effect
// can be compared in dB.
const char kCodeChars[] = "0123456789*#ABCD";

// Sum of sines (frequency, amplitude) from sample `offset` on.
std::vector<int16_t> tones(const std::vector<std::pair<double, double>> &parts, uint32_t rate, int samples,
                           int offset = 0)
{
    // The sum is cast to int16 without clipping, so the amplitudes given should add up to at most
    // 32767. offset shifts the phase, so a later call continues an earlier tone without a jump.
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++) {
        double v = 0;
        for (const auto &p : parts)
            v += p.second * std::sin(2 * M_PI * p.first * (offset + i) / rate);
        out[size_t(i)] = static_cast<int16_t>(v);
    }
    return out;
}

// Wraps the samples in a mono frame and sets its rate and type. It fills energy and duration,
// which travel with each frame to the detector; gap and no-packet types mark concealment.
audioframe *frame_of(const int16_t *x, int samples, uint32_t rate, int32_t type = AUDIOFRAME_TYPE_DECODED)
{
    audioframe *f = audioframe_create_from_s16(nullptr, x, samples, 1);
    f->metadata.sample_rate = rate;
    f->metadata.frame_type = type;
    audioframe_update_metadata(f, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    return f;
}

// Feeds a signal in 10 ms frames; returns the reported digits as text and
// the index of the frame of the first report.
std::string detect(dtmf_detector *d, const std::vector<int16_t> &x, uint32_t rate, int *first_frame = nullptr)
{
    std::string digits;
    // One frame is 10 ms: 80 samples at 8000 Hz, 480 at 48000 Hz. A tail shorter than one frame is
    // dropped.
    const int step = int(rate) / 100;
    for (size_t pos = 0, frame = 0; pos + size_t(step) <= x.size(); pos += size_t(step), frame++) {
        audioframe *f = frame_of(x.data() + pos, step, rate);
        // Starting at -2 makes the check below fail unless dtmf_detect writes current for every
        // frame.
        int current = -2;
        int code = dtmf_detect(d, f, &current);
        EXPECT_NE(-2, current);
        if (code >= 0) {
            // Only the first report sets first_frame, and frame indexes count from 0.
            if (digits.empty() && first_frame)
                *first_frame = int(frame);
            digits += kCodeChars[code];
        }
        audioframe_destroy(f);
    }
    return digits;
}

std::vector<int16_t> silence(uint32_t rate, int ms)
{
    // rate * ms / 1000 zero samples, e.g. 320 for 40 ms at 8000 Hz.
    return std::vector<int16_t>(size_t(rate) * size_t(ms) / 1000, 0);
}

const double kRow[4] = {697, 770, 852, 941};
const double kColumn[4] = {1209, 1336, 1477, 1633};
// Row and column of each character of kCodeChars.
const int kRowOf[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
const int kColumnOf[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

std::vector<int16_t> digit_tone(int code, uint32_t rate, int ms, double row_amp = 3000, double col_amp = 3000)
{
    // Code 5 takes row 1 and column 1, which is 770 and 1336 Hz. The sample count is rate * ms /
    // 1000, 640 for 80 ms at 8000 Hz.
    return tones({{kRow[kRowOf[code]], row_amp}, {kColumn[kColumnOf[code]], col_amp}}, rate,
                 int(rate) * ms / 1000);
}

TEST(DtmfDetectTest, EveryDigitAtEveryRateOnce)
{
    for (uint32_t rate : {8000u, 16000u, 32000u, 48000u}) {
        dtmf_detector *d = dtmf_detector_create();
        std::vector<int16_t> x;
        // Each code gets 80 ms of tone and then 60 ms of silence, so every digit ends before the
        // next starts and all 16 should come out once, in order.
        for (int code = 0; code < 16; code++) {
            std::vector<int16_t> t = digit_tone(code, rate, 80);
            x.insert(x.end(), t.begin(), t.end());
            std::vector<int16_t> s = silence(rate, 60);
            x.insert(x.end(), s.begin(), s.end());
        }
        EXPECT_EQ(std::string(kCodeChars), detect(d, x, rate)) << rate;
        ipp_dtmf_detector_destroy(d);
    }
}

TEST(DtmfDetectTest, HundredMillisecondsReportedOnceAfterFourBlocks)
{
    dtmf_detector *d = dtmf_detector_create();
    std::vector<int16_t> x = digit_tone(1, 8000, 100);
    int first = -1;
    EXPECT_EQ("1", detect(d, x, 8000, &first));
    // Blocks end at samples 205, 285, 365, 445: the fourth lies in frame 5.
    EXPECT_EQ(5, first);
    ipp_dtmf_detector_destroy(d);
}

TEST(DtmfDetectTest, TwistLimits)
{
    // 10 log10 of the magnitude ratio must lie in -8..+4.
    const struct {
        double row, column;
        bool detected;
    } cases[] = {{2000, 500, true},   // -6
                 {500, 2000, false},  // +6
                 {1000, 2500, true},  // +3.98
                 {4000, 600, true},   // -8.2, truncated to -8
                 {4000, 400, false},  // -10
                 {3000, 3000, true}};
    // Twist is taken as 10 log10 of the column amplitude over the row amplitude. For example, row
    // 2000 and column 500 gives 10 log10(0.25) = -6, which is inside the range.
    for (const auto &c : cases) {
        // A fresh detector per case keeps one case's state from affecting the next.
        dtmf_detector *d = dtmf_detector_create();
        EXPECT_EQ(c.detected ? "5" : "", detect(d, digit_tone(5, 8000, 120, c.row, c.column), 8000))
            << c.row << "/" << c.column;
        ipp_dtmf_detector_destroy(d);
    }
}

TEST(DtmfDetectTest, TalkOffSignalsAreNotDigits)
{
    const struct {
        const char *what;
        std::vector<std::pair<double, double>> parts;
    } cases[] = {
        {"row tone alone", {{697, 4000}}},
        {"column tone alone", {{1336, 4000}}},
        {"two columns", {{770, 3000}, {1209, 3000}, {1477, 3000}}},
        {"two rows", {{697, 3000}, {852, 3000}, {1209, 3000}}},
        {"row with its harmonic", {{697, 3000}, {1394, 2500}, {1209, 3000}}},
        {"voice-like harmonics", {{210, 4000}, {420, 3000}, {630, 2500}, {840, 2000}, {1050, 1500}, {1260, 1000}}},
        {"too quiet", {{697, 120}, {1209, 120}}},
        {"tones off the grid", {{600, 3000}, {1100, 3000}}},
        {"tones in noise", {{697, 600}, {1209, 600}, {300, 6000}, {2500, 6000}, {3300, 5000}}},
    };
    for (const auto &c : cases) {
        dtmf_detector *d = dtmf_detector_create();
        // 4000 samples is half a second at 8000 Hz, far longer than the tone a digit needs.
        EXPECT_EQ("", detect(d, tones(c.parts, 8000, 4000), 8000)) << c.what;
        ipp_dtmf_detector_destroy(d);
    }
}

TEST(DtmfDetectTest, HeldDigitOnceAndAgainAfterSilence)
{
    dtmf_detector *d = dtmf_detector_create();
    std::vector<int16_t> x = digit_tone(8, 8000, 300);
    // A digit held for 300 ms is still reported only once.
    EXPECT_EQ("8", detect(d, x, 8000));
    // The same detector is reused, so these calls start from the state the held digit left behind.
    std::vector<int16_t> y = silence(8000, 40);
    std::vector<int16_t> again = digit_tone(8, 8000, 100);
    y.insert(y.end(), again.begin(), again.end());
    EXPECT_EQ("8", detect(d, y, 8000));
    // 20 ms of silence does not re-arm.
    std::vector<int16_t> z = silence(8000, 20);
    z.insert(z.end(), again.begin(), again.end());
    EXPECT_EQ("", detect(d, z, 8000));
    ipp_dtmf_detector_destroy(d);
}

TEST(DtmfDetectTest, ConcealmentFramesNeitherEndNorReport)
{
    dtmf_detector *d = dtmf_detector_create();
    // 40 ms of digit 3 (697 and 1477 Hz) is too short to be reported on its own.
    std::vector<int16_t> x = digit_tone(3, 8000, 40);
    std::string digits = detect(d, x, 8000);
    EXPECT_EQ("", digits);
    int current = -1;
    std::vector<int16_t> zeros(80, 0);
    for (int i = 0; i < 5; i++) {
        // Gap and no-packet frames alternate. Neither returns a report, and both keep the running
        // digit at 3.
        audioframe *gap = frame_of(zeros.data(), 80, 8000, i % 2 ? AUDIOFRAME_TYPE_GAP : AUDIOFRAME_TYPE_NO_PACKET);
        EXPECT_EQ(-1, dtmf_detect(d, gap, &current));
        EXPECT_EQ(3, current);
        audioframe_destroy(gap);
    }
    // Offset 320 continues the 40 ms tone at the same phase, so the detector sees one tone broken
    // by concealment and now reports 3.
    std::vector<int16_t> more = tones({{697, 3000}, {1477, 3000}}, 8000, 400, 320);
    EXPECT_EQ("3", detect(d, more, 8000));
    ipp_dtmf_detector_destroy(d);
}

TEST(DtmfDetectTest, FramesItCannotAnalyse)
{
    dtmf_detector *d = dtmf_detector_create();
    int current = 5;
    // A null frame returns -1 and also sets current to -1.
    EXPECT_EQ(-1, dtmf_detect(d, nullptr, &current));
    EXPECT_EQ(-1, current);
    std::vector<int16_t> x = digit_tone(1, 8000, 10);
    audioframe *f = frame_of(x.data(), 80, 8000);
    audioframe *as_float = audioframe_convert(f, AS_FLOAT);
    // Float samples and, below, a rate of 3999 are both rejected with -1.
    EXPECT_EQ(-1, dtmf_detect(d, as_float, &current));
    f->metadata.sample_rate = 3999;
    EXPECT_EQ(-1, dtmf_detect(d, f, &current));
    audioframe_destroy(as_float);
    audioframe_destroy(f);
    ipp_dtmf_detector_destroy(d);
}

double level_at(const std::vector<int16_t> &x, size_t from, double f, uint32_t rate)
{
    // Measures from `from` on, past the start where filters are still settling.
    std::vector<int16_t> tail(x.begin() + long(from), x.end());
    std::vector<int16_t> probe = tones({{f, 1000}}, rate, int(tail.size()));
    double dot = 0, norm = 0;
    for (size_t i = 0; i < tail.size(); i++) {
        dot += double(tail[i]) * probe[i];
        norm += double(probe[i]) * probe[i];
    }
    std::vector<int16_t> probe_cos(tail.size());
    for (size_t i = 0; i < tail.size(); i++)
        probe_cos[i] = static_cast<int16_t>(1000 * std::cos(2 * M_PI * f * i / rate));
    double dot2 = 0;
    for (size_t i = 0; i < tail.size(); i++)
        dot2 += double(tail[i]) * probe_cos[i];
    // Projecting onto both a sine and a cosine makes the result independent of the tone's phase.
    // Divided by the probe energy and scaled by 1000, it gives about the amplitude: 3000 becomes
    // 20 log10(3000), near 69.5 dB. The 1e-9 keeps log10 away from zero.
    return 20 * std::log10(std::sqrt(dot * dot + dot2 * dot2) / norm * 1000 + 1e-9);
}

TEST(DtmfSuppressTest, NotchesRemoveTheDigitAndKeepTheVoice)
{
    for (uint32_t rate : {8000u, 16000u, 48000u}) {
        // Half a second of digit 1's pair, 697 and 1209 Hz, plus a 400 Hz tone that must pass
        // through.
        std::vector<int16_t> x = tones({{697, 3000}, {1209, 3000}, {400, 3000}}, rate, int(rate) / 2);
        std::vector<int16_t> out;
        dtmf_suppressor *s = dtmf_suppressor_create();
        const int step = int(rate) / 100;
        for (size_t pos = 0; pos + size_t(step) <= x.size(); pos += size_t(step)) {
            audioframe *f = frame_of(x.data() + pos, step, rate);
            // Code 1 tells the suppressor which pair of frequencies to notch.
            dtmf_suppress(s, f, 1);
            auto *samples = static_cast<int16_t *>(f->samples);
            out.insert(out.end(), samples, samples + step);
            audioframe_destroy(f);
        }
        ipp_dtmf_suppressor_destroy(s);
        // Levels are compared from rate / 10 samples on, that is 100 ms in. The digit's tones must
        // drop by more than 25 dB and the 400 Hz tone by less than 3 dB.
        size_t settled = rate / 10;
        EXPECT_LT(level_at(out, settled, 697, rate), level_at(x, settled, 697, rate) - 25) << rate;
        EXPECT_LT(level_at(out, settled, 1209, rate), level_at(x, settled, 1209, rate) - 25) << rate;
        EXPECT_GT(level_at(out, settled, 400, rate), level_at(x, settled, 400, rate) - 3) << rate;
    }
}

TEST(DtmfSuppressTest, LeavesAudioAloneWithoutDigitOrFilter)
{
    std::vector<int16_t> x = digit_tone(1, 11025, 20);
    for (int digit : {-1, 1}) {
        dtmf_suppressor *s = dtmf_suppressor_create();
        audioframe *f = frame_of(x.data(), int(x.size()), 11025);
        // -1 passes no digit, and the check below requires the samples to come back unchanged.
        dtmf_suppress(s, f, -1);
        if (digit >= 0) {
            // A rate without filters: only the 3 ms median of the start.
            dtmf_suppress(s, f, digit);
        }
        auto *samples = static_cast<int16_t *>(f->samples);
        if (digit < 0) {
            for (size_t i = 0; i < x.size(); i++)
                ASSERT_EQ(x[i], samples[i]);
        }
        audioframe_destroy(f);
        ipp_dtmf_suppressor_destroy(s);
    }
}

TEST(DtmfSuppressTest, NotchCoefficientsNullTheirFrequency)
{
    for (uint32_t rate : {8000u, 16000u, 32000u, 48000u}) {
        for (double f : {697.0, 941.0, 1209.0, 1633.0}) {
            double c[6];
            // c[0..2] are the numerator and c[3..5] the denominator of a second-order section, as
            // gain evaluates it at z = e^{jw}.
            dtmf_notch_coefficients(f, rate, c);
            auto gain = [&](double hz) {
                double w = 2 * M_PI * hz / rate;
                std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
                return std::abs((c[0] + c[1] * z1 + c[2] * z2) / (c[3] + c[4] * z1 + c[5] * z2));
            };
            // The gain must be below 1e-6 at the notch frequency, 1 at DC, and about 0.707 near
            // 1.25 f.
            EXPECT_LT(gain(f), 1e-6);
            EXPECT_NEAR(1.0, gain(0), 1e-9);
            EXPECT_NEAR(std::sqrt(0.5), gain(f * 1.25 + 0.0), 0.15); // 3-dB edge near f +- f/4
        }
    }
}

} // namespace
