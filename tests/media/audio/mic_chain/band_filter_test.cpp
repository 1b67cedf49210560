// Band splitter and synthesiser: what a split and a synthesis do to a tone
// at every processing rate, mono and stereo, and the inputs they refuse.

#include <gtest/gtest.h>

#include <cstring>

#include "media/audio/audio_bands/audio_bands.h"
#include "media/audio/audio_bands/band_splitter.h"
#include "media/audio/audio_bands/band_synthesiser.h"
#include "media/media_common/media_environment/media_environment.h"
#include "tests/media/audio/mic_chain/mic_chain_kit.h"

namespace {

using mic_kit::Db;
using mic_kit::Rms;
using mic_kit::Tone;

// One round-trip case: the rate the splitter is created with (0 leaves it to each frame's own
// rate), the rate, channel count and frequency of the tone fed in, the band count and output rate
// expected back, and the output level in dB relative to the input tone.
struct RoundTrip {
    uint32_t configured;
    uint32_t input_rate;
    int channels;
    double hz;
    int bands;
    uint32_t output_rate;
    double level_db; // output against input
};

// Parameterised over RoundTrip; the media environment is initialised once for the whole suite,
// before any splitter or synthesiser is created in a test.
class BandFilterTest : public ::testing::TestWithParam<RoundTrip> {
  protected:
    static void SetUpTestSuite() { media_environment_initialise(-1); }
};

// Feeds 60 blocks of 10 ms, each split into bands and then synthesised straight back. Only blocks
// 20 onward are kept, so the first 200 ms of filter start-up stay out of the level and frequency
// checks.
TEST_P(BandFilterTest, ToneSurvivesSplitAndSynthesis)
{
    const RoundTrip &c = GetParam();
    audio_band_splitter *split = audio_band_splitter_create(nullptr, "test split", c.configured);
    audio_band_synthesiser *synth = audio_band_synthesiser_create(nullptr, "test synth");
    uint64_t position = 0;
    std::vector<int16_t> out;
    uint32_t out_type = 0;
    // position carries the phase from block to block, so the 60 tone blocks join into one
    // continuous sine.
    for (int block = 0; block < 60; ++block) {
        std::vector<int16_t> in = Tone(c.hz, c.input_rate, c.channels, 8000.0, &position);
        // A block holds rate/100 samples per channel, e.g. 441 at 44100 Hz. The rate is set on the
        // metadata after creation because the splitter reads it from there.
        audioframe *frame = audioframe_create_from_s16(audioframe_context_default(), in.data(),
                                                       static_cast<int32_t>(c.input_rate / 100), c.channels);
        frame->metadata.sample_rate = c.input_rate;
        audio_bands_s16 bands;
        audio_band_split(split, frame, &bands);
        audioframe_destroy(frame);
        ASSERT_EQ(c.bands, bands.num_bands);
        ASSERT_EQ(c.channels, bands.num_channels);
        // Whatever the input rate, each band holds 160 samples per channel: a 48000 Hz mono input
        // to a 16000 splitter still gives one band of 160.
        ASSERT_EQ(160, bands.samples_per_band);
        audioframe *result = audio_band_synthesise(synth, &bands);
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(c.output_rate, result->metadata.sample_rate);
        // The output holds rate/100 samples, e.g. 320 at 32000 Hz and 480 at 48000 Hz.
        ASSERT_EQ(static_cast<int32_t>(c.output_rate / 100), result->num_samples);
        out_type = result->sample_type;
        if (block >= 20) {
            const int16_t *s = static_cast<const int16_t *>(result->samples);
            out.insert(out.end(), s, s + result->num_samples * c.channels);
        }
        audioframe_destroy(result);
    }
    EXPECT_EQ(c.channels == 2 ? static_cast<uint32_t>(AS_S16_STEREO) : static_cast<uint32_t>(AS_S16), out_type);
    // Level within 1.5 dB of the expected (stereo comes back as centre and
    // difference halves, 6 dB down), frequency within 2 %.
    EXPECT_NEAR(c.level_db, Db(Rms(out.data(), out.size()) / (8000.0 / std::sqrt(2.0))), 1.5);
    // Frequency comes from the zero crossings of the first channel over the 40 kept blocks; with
    // the 2 % bound, a 1000 Hz tone must read within 20 Hz.
    EXPECT_NEAR(c.hz, mic_kit::ZeroCrossingHz(out, c.channels, c.output_rate), c.hz * 0.02);
    audio_band_splitter_destroy(split);
    audio_band_synthesiser_destroy(synth);
}

// Band counts follow the processing rate: 1 at 16000, 2 at 32000, 3 at 48000. Inputs at 48000 and
// 44100 are brought to the configured 16000 and 32000, and with configured rate 0 the frame's own
// rate decides.
INSTANTIATE_TEST_SUITE_P(Rates, BandFilterTest,
                         ::testing::Values(RoundTrip{16000, 16000, 1, 1000, 1, 16000, 0},
                                           RoundTrip{16000, 48000, 1, 3000, 1, 16000, 0},
                                           RoundTrip{32000, 32000, 1, 1000, 2, 32000, 0},
                                           // the upper band alone carries a 12 kHz tone
                                           RoundTrip{32000, 32000, 1, 12000, 2, 32000, 0},
                                           RoundTrip{32000, 44100, 2, 1000, 2, 32000, -6.02},
                                           RoundTrip{48000, 48000, 1, 1000, 3, 48000, 0},
                                           RoundTrip{48000, 48000, 1, 18000, 3, 48000, 0},
                                           RoundTrip{48000, 48000, 2, 5000, 3, 48000, -6.02},
                                           // no configured rate: the frame's own
                                           RoundTrip{0, 16000, 1, 1000, 1, 16000, 0},
                                           RoundTrip{0, 48000, 2, 1000, 3, 48000, -6.02}));

// Addressing in the band container: band b of channel c sits at samples[c * 4 * 160 + b * 160], so
// the channel stride is four bands of 160 whatever num_bands says. For band 1 of channel 1 that
// gives 640 + 160 = 800.
TEST(BandContainer, PointersAndBounds)
{
    audio_bands_s16 bands;
    audio_bands_s16_init(&bands);
    // A freshly initialised container has no bands, so even band 0 of channel 0 is out of range
    // and comes back null.
    EXPECT_EQ(nullptr, audio_bands_s16_get(&bands, 0, 0));
    bands.num_bands = 2;
    bands.num_channels = 2;
    EXPECT_EQ(&bands.samples[0], audio_bands_s16_get(&bands, 0, 0));
    EXPECT_EQ(&bands.samples[160], audio_bands_s16_get(&bands, 1, 0));
    EXPECT_EQ(&bands.samples[4 * 160 + 160], audio_bands_s16_get(&bands, 1, 1));
    // Band index 2 and channel index 2 each equal the counts just set, so both lookups are out of
    // range and give null.
    EXPECT_EQ(nullptr, audio_bands_s16_get(&bands, 2, 0));
    EXPECT_EQ(nullptr, audio_bands_s16_get(&bands, 0, 2));
    // bands[b] points at band b of channel 0 for each b below num_bands; bands[2] lies past
    // num_bands and stays null.
    audio_bands_s16_fill_pointers(&bands);
    EXPECT_EQ(&bands.samples[160], bands.bands[1]);
    EXPECT_EQ(nullptr, bands.bands[2]);

    // Conversion both ways keeps the values of every band and channel.
    for (int i = 0; i < 4 * 2 * 160; ++i)
        bands.samples[i] = static_cast<int16_t>(i * 7 - 3000);
    // The float copy keeps the same layout, so sample 5 of band 0 in channel 1 is samples[4 * 160
    // + 5] in both forms.
    audio_bands_float f;
    audio_bands_s16_to_float(&bands, &f);
    EXPECT_FLOAT_EQ(static_cast<float>(bands.samples[4 * 160 + 5]), audio_bands_float_get(&f, 0, 1)[5]);
    audio_bands_s16 back;
    audio_bands_float_to_s16(&f, &back);
    // 320 bytes are one band of 160 int16 samples, here band 1 of channel 1 after a round trip
    // through float.
    EXPECT_EQ(0, std::memcmp(audio_bands_s16_get(&bands, 1, 1), audio_bands_s16_get(&back, 1, 1), 320));

    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Converting a container with no bands trips an assertion whose message names
    // src->num_bands!=0. The threadsafe death-test style re-runs the test binary in a child
    // process to observe it.
    audio_bands_s16 empty;
    audio_bands_s16_init(&empty);
    EXPECT_DEATH(audio_bands_s16_to_float(&empty, &f), "src->num_bands!=0");
}

// Each refused split leaves num_bands at 0 in the output container: a null splitter, a null frame,
// or a frame that is not exactly one 10 ms block.
TEST(BandSplitter, RefusesWhatItCannotSplit)
{
    media_environment_initialise(-1);
    audio_band_splitter *split = audio_band_splitter_create(nullptr, "refuse", 32000);
    audio_bands_s16 bands;
    audio_band_split(nullptr, nullptr, &bands);
    EXPECT_EQ(0, bands.num_bands);
    audio_band_split(split, nullptr, &bands);
    EXPECT_EQ(0, bands.num_bands);
    // 20 ms is not one block.
    std::vector<int16_t> samples(640, 100);
    // 640 samples at 32000 Hz are 20 ms, twice the 320 samples of one block, so the split is
    // refused.
    audioframe *frame = audioframe_create_from_s16(audioframe_context_default(), samples.data(), 640, 1);
    frame->metadata.sample_rate = 32000;
    audio_band_split(split, frame, &bands);
    EXPECT_EQ(0, bands.num_bands);
    audioframe_destroy(frame);
    // Synthesis returns null both for a null synthesiser and for a container holding no bands.
    EXPECT_EQ(nullptr, audio_band_synthesise(nullptr, &bands));
    audio_band_synthesiser *synth = audio_band_synthesiser_create(nullptr, "refuse");
    EXPECT_EQ(nullptr, audio_band_synthesise(synth, &bands));
    audio_band_synthesiser_destroy(synth);
    audio_band_splitter_destroy(split);
}

} // namespace
