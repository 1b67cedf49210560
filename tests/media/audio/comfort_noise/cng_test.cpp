// Comfort-noise generator and the "cn" entry: SID parsing, levels, spectral
// shape, limits and the 48 kHz frame.

#include "media/audio/comfort_noise/cng_decoder.h"
#include "media/audio/comfort_noise/cng_spl.h"
#include "media/audio/comfort_noise/webrtc_cn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/media/audio/signal_measures.h"

namespace {

// Tests the comfort-noise decoder: create and init checks, the level table, how SID bytes set
// order, target energy and reflection coefficients, the level and spectral shape of the noise it
// makes, its fixed-point primitives, and the "cn" codec entry at 48 kHz. Generator owns one
// created and initialised decoder per test and frees it when it goes out of scope. Its noise
// method discards 50 frames before keeping output, so the level has reached the SID target.
// lag1_correlation serves as a measure of spectral tilt: near 0 for white noise, positive for a
// low-pass and negative for a high-pass.
struct Generator {
    Generator()
    {
        EXPECT_EQ(0, WebRtcCng_CreateDec(&state));
        EXPECT_EQ(0, WebRtcCng_InitDec(state));
    }
    ~Generator() { cng_free_dec(state); }
    // Level in dB of `frames` 20 ms frames at 8 kHz after a settling second.
    std::vector<int16_t> noise(int frames, bool first_new = true)
    {
        std::vector<int16_t> out;
        // 50 frames of 20 ms is the settling second, and their output is dropped.
        for (int i = 0; i < 50 + frames; i++) {
            int16_t frame[160];
            // Only the first call can pass true, and only when first_new is set.
            EXPECT_EQ(0, cng_generate(state, frame, 160, first_new && i == 0));
            if (i >= 50)
                out.insert(out.end(), frame, frame + 160);
        }
        return out;
    }
    cng_decoder *state = nullptr;
};

// The lag-1 autocorrelation divided by the energy gives a value between -1 and 1.
double lag1_correlation(const std::vector<int16_t> &x)
{
    double c0 = 0, c1 = 0;
    for (size_t i = 1; i < x.size(); i++) {
        c0 += double(x[i]) * x[i];
        c1 += double(x[i]) * x[i - 1];
    }
    return c1 / c0;
}

TEST(CngTest, StartStateAndErrors)
{
    cng_decoder *state = nullptr;
    // A null out-pointer is rejected with -1.
    EXPECT_EQ(-1, WebRtcCng_CreateDec(nullptr));
    ASSERT_EQ(0, WebRtcCng_CreateDec(&state));
    const uint8_t sid[] = {40};
    // A SID given before init fails and records CNG_ERROR_NOT_INITIALISED.
    EXPECT_EQ(-1, cng_update_sid(state, sid, 1));
    EXPECT_EQ(CNG_ERROR_NOT_INITIALISED, state->error_code);
    ASSERT_EQ(0, WebRtcCng_InitDec(state));
    EXPECT_EQ(7777u, state->seed);
    EXPECT_EQ(5, state->order);
    EXPECT_EQ(1, state->initialised);
    std::vector<int16_t> out(641, 0x5555);
    // 640 samples is the most one call accepts. At 641 the call fails before writing anything.
    EXPECT_EQ(-1, cng_generate(state, out.data(), 641, true));
    EXPECT_EQ(CNG_ERROR_TOO_MANY_SAMPLES, state->error_code);
    EXPECT_EQ(0x5555, out[0]); // nothing written
    EXPECT_EQ(0, cng_generate(state, out.data(), 640, true));
    cng_free_dec(state);
}

TEST(CngTest, LevelTableKeepsItsSpecialEntries)
{
    // These entries are pinned so that any edit to the table shows up. Entries 92 and 93 are both
    // 1.
    EXPECT_EQ(1081109975, cng_level_table[0]);
    EXPECT_EQ(541838517, cng_level_table[3]);
    EXPECT_EQ(108110997, cng_level_table[10]);
    EXPECT_EQ(10811100, cng_level_table[20]);
    EXPECT_EQ(1, cng_level_table[92]);
    EXPECT_EQ(1, cng_level_table[93]);
}

TEST(CngTest, SidSetsOrderEnergyAndCoefficients)
{
    struct Case {
        std::vector<uint8_t> sid;
        int order;
        int32_t energy;
        std::vector<int16_t> refl; // first coefficients
    };
    // The target energy is (x >> 1) + (x >> 3), which is 5/8 of the table entry.
    const int32_t e40 = (cng_level_table[40] >> 1) + ((cng_level_table[40] >> 1) >> 2);
    const int32_t e93 = (cng_level_table[93] >> 1) + ((cng_level_table[93] >> 1) >> 2);
    // A coefficient byte b becomes (b − 127) × 256. So 128 gives 256, 0 gives −32512, 2 gives
    // −32000, and 255 gives 32768, which is clipped to 32767.
    const Case cases[] = {
        {{40}, 0, e40, {0, 0}},
        {{120}, 0, e93, {}},                        // levels above 93 count as 93
        {{40, 127, 0, 255}, 3, e40, {0, -32512, 32767}}, // 255 is +1.0, kept below the wrap
        // Twelve coefficients keep the 127 offset too; longer SIDs stop at 12.
        {{40, 128, 129, 130, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 12, e40, {256, 512, 768}},
        {{40, 128, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 12, e40, {256, -32000}},
    };
    for (const Case &c : cases) {
        Generator g;
        ASSERT_EQ(0, cng_update_sid(g.state, c.sid.data(), int(c.sid.size())));
        EXPECT_EQ(c.order, g.state->order);
        EXPECT_EQ(c.energy, g.state->target_energy);
        for (size_t i = 0; i < c.refl.size(); i++)
            EXPECT_EQ(c.refl[i], g.state->target_refl[i]) << i;
        // Coefficients past the order must stay zero so that no earlier shape lingers.
        for (int i = c.order; i < CNG_MAX_ORDER; i++)
            EXPECT_EQ(0, g.state->target_refl[i]) << i;
    }
}

TEST(CngTest, OneByteSidGivesWhiteNoiseAtTheLevel)
{
    double previous_db = 1000;
    // At level 30 the expected output is 85.8 − 30 = 55.8 dB.
    for (uint8_t level : {30, 50, 70}) {
        // About 19400 x 10^(-level/20) RMS: 85.8 - level dB.
        Generator g;
        ASSERT_EQ(0, cng_update_sid(g.state, &level, 1));
        std::vector<int16_t> noise = g.noise(50);
        double db = signal_measures::rms_db(noise.data(), noise.size());
        // For white noise, neighbouring samples must be nearly uncorrelated.
        EXPECT_LT(std::fabs(lag1_correlation(noise)), 0.1) << int(level); // flat spectrum
        EXPECT_NEAR(85.8 - level, db, 1.0) << int(level);
        if (previous_db < 1000) { // 20 dB lower per 20 steps of level
            EXPECT_NEAR(previous_db - 20.0, db, 1.5) << int(level);
        }
        previous_db = db;
    }
}

TEST(CngTest, CoefficientsShapeTheSpectrum)
{
    // A first reflection coefficient of about -0.9 makes a low-pass (the
    // filter is 1 / (1 + k z^-1)); +0.9 a high-pass.
    const struct {
        uint8_t k1;
        bool low_pass;
    } cases[] = {{12, true}, {242, false}};
    for (const auto &c : cases) {
        Generator g;
        // 12 gives (12 − 127) × 256 = −29440, about −0.9 in Q15, and 242 gives +29440, about +0.9.
        const uint8_t sid[] = {40, c.k1};
        ASSERT_EQ(0, cng_update_sid(g.state, sid, 2));
        std::vector<int16_t> noise = g.noise(20);
        double r = lag1_correlation(noise);
        if (c.low_pass)
            EXPECT_GT(r, 0.5);
        else
            EXPECT_LT(r, -0.5);
    }
}

TEST(CngTest, PrimitivesAgreeWithTheirDefinitions)
{
    // The inputs include the squares 0, 1, 4 and 16, their neighbours, 2147395600 = 46340², and
    // INT32_MAX. Each must match the floor of the real square root.
    for (int32_t v : {0, 1, 2, 3, 4, 15, 16, 17, 1000000, 2147395600, 2147483647})
        EXPECT_EQ(int32_t(std::floor(std::sqrt(double(v)))), cng_spl_sqrt(v)) << v;
    EXPECT_EQ(0, cng_spl_sqrt(-5));

    uint32_t seed = 7777;
    std::vector<int16_t> r(20000);
    // It uses the same seed that init sets. Over 20000 draws the mean must lie within 200 of 0 and
    // the RMS within 180 of 5793.
    cng_spl_randn(r.data(), int(r.size()), &seed);
    double mean = 0, var = 0;
    for (int16_t x : r)
        mean += x;
    mean /= r.size();
    for (int16_t x : r)
        var += (x - mean) * (x - mean);
    EXPECT_NEAR(0.0, mean, 200.0);
    EXPECT_NEAR(5793.0, std::sqrt(var / r.size()), 180.0);

    // One coefficient: a1 = k >> 3; two: a1 = k1/8 + k1 k2 / 8, a2 = k2/8.
    const int16_t refl[] = {16384, -8192};
    int16_t lpc[3];
    // 16384 / 8 = 2048 for a1 and 16384 × −8192 / 32768 / 8 = −512, giving 1536. a2 = −8192 / 8 =
    // −1024, and lpc[0] holds 4096.
    cng_spl_refl_to_lpc(refl, 2, lpc);
    EXPECT_EQ(4096, lpc[0]);
    EXPECT_EQ(2048 - 512, lpc[1]);
    EXPECT_EQ(-1024, lpc[2]);
}

TEST(CnEntryTest, Makes48kHzFramesInChunksAndKeepsThePreviousDescription)
{
    audio_codec_description d{};
    d.name = "cn";
    d.sample_rate = 48000;
    void *cn = cn_decoder_entry.create(&d);
    ASSERT_NE(nullptr, cn);
    d.name = "cn2";
    // Any name other than exactly "cn" is refused.
    EXPECT_EQ(nullptr, cn_decoder_entry.create(&d));

    const uint8_t sid[] = {40};
    std::vector<int16_t> out(960);
    uint32_t used = 0, bytes = 0;
    // One SID byte is consumed, and 960 samples, 20 ms at 48 kHz, are produced.
    ASSERT_EQ(0, cn_decoder_entry.process(cn, sid, 1, &used, out.data(), 960 * 2, &bytes));
    EXPECT_EQ(1u, used);
    EXPECT_EQ(960u * 2, bytes);
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(0, cn_decoder_entry.process(cn, nullptr, 0, &used, out.data(), 960 * 2, &bytes));
    // Because one generate call makes at most 640 samples, the entry must fill 960 samples in two
    // chunks of 640 and 320.
    double level = signal_measures::rms_db(out.data(), 960);
    EXPECT_GT(level, 20.0);
    // The last samples come from the second chunk, not left empty.
    EXPECT_GT(signal_measures::rms_db(out.data() + 640, 320), 20.0);

    // 0x90 is no level: the description stays, the level with it.
    const uint8_t not_sid[] = {0x90, 1, 2};
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(0, cn_decoder_entry.process(cn, not_sid, 3, &used, out.data(), 960 * 2, &bytes));
    EXPECT_NEAR(level, signal_measures::rms_db(out.data(), 960), 2.0);
    // No room: nothing made.
    EXPECT_EQ(0, cn_decoder_entry.process(cn, sid, 1, &used, out.data(), 0, &bytes));
    EXPECT_EQ(0u, bytes);
    cn_decoder_entry.destroy(cn);
}

} // namespace
