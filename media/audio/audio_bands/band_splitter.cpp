/*
 * Splits each 10 ms frame into 160-sample bands. audio_band_split checks the frame, converts it to
 * 16-bit, resamples it to the splitter's internal rate, and passes each channel to Analyse.
 * Analyse runs either one QMF stage or a cascade of three, and the filter state stays in the
 * splitter's qmf array between calls. The internal rate is chosen again whenever the frame rate
 * differs from the last one seen. Because the splitter is value-initialised, input_rate starts at
 * 0, so the first valid frame always chooses the rate.
 */
#include "media/audio/audio_bands/band_splitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/audio_bands/audio_bands.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_sample_type.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

// One band is 10 ms at 16 kHz, so internal_rate / 16000 gives the number of filter bands.
constexpr int kBand = SPLIT_AUDIO_SAMPLES_PER_BAND;

// One channel of internal-rate samples into its bands.
void Analyse(audio_band_splitter *s, int channel, const int16_t *in, int filter_bands, audio_bands_s16 *bands)
{
    // st[0] serves the 2-band split and the low half of the 4-band split, st[1] the high half, and
    // st[2] the first 4-band stage; each holds that QMF's pair of filter states.
    int32_t(*st)[2][AUDIO_QMF_STATE_WORDS] = s->qmf[channel];
    // Channel c begins 4c bands into samples, so channel 1's band 0 starts at sample 640.
    int16_t *b0 = &bands->samples[(0 + SPLIT_AUDIO_MAX_BANDS * channel) * kBand];
    int16_t *b1 = b0 + kBand;
    int16_t *b2 = b1 + kBand;
    int16_t *b3 = b2 + kBand;
    if (filter_bands == 1) {
        std::memcpy(b0, in, sizeof(int16_t) * kBand);
    } else if (filter_bands == 2) {
        WebRtcSpl_AnalysisQMF(in, 2 * kBand, b0, b1, st[0][0], st[0][1]);
    } else {
        int16_t low[2 * kBand];
        int16_t high[2 * kBand];
        // The 640 samples at 64 kHz become two 320-sample halves, and each half is split again
        // into two 160-sample bands.
        WebRtcSpl_AnalysisQMF(in, 4 * kBand, low, high, st[2][0], st[2][1]);
        WebRtcSpl_AnalysisQMF(low, 2 * kBand, b0, b1, st[0][0], st[0][1]);
        // The QMF's high output is mirrored in frequency: the high half's low
        // output holds 24-32 kHz and its high output 16-24 kHz. Band 2 must be
        // 16-24 kHz (band 3, the part above a 48 kHz input's content, is
        // dropped).
        WebRtcSpl_AnalysisQMF(high, 2 * kBand, b3, b2, st[1][0], st[1][1]);
    }
}

} // namespace

audio_band_splitter *audio_band_splitter_create(media_environment *environment, const char *name,
                                                uint32_t configured_rate)
{
    media_environment_get(&environment);
    audio_band_splitter *s = new (std::nothrow) audio_band_splitter();
    if (!s)
        return nullptr;
    s->environment = environment;
    s->context = audioframe_context_default();
    std::snprintf(s->name, sizeof(s->name), "%s", name ? name : "");
    s->configured_rate = configured_rate;
    s->resampler = audioframe_resampler_create(environment);
    return s;
}

void audio_band_splitter_destroy(audio_band_splitter *s)
{
    if (!s)
        return;
    audioframe_resampler_free(s->resampler);
    delete s;
}

void audio_band_split(audio_band_splitter *s, audioframe *frame, audio_bands_s16 *bands)
{
    // Initialised first so that every early return leaves num_bands at 0.
    audio_bands_s16_init(bands);
    if (!s || !frame)
        return;
    const uint32_t rate = frame->metadata.sample_rate;
    // Example: with no configured rate, a 48000 Hz frame gives r = 48000, which is above 32000, so
    // internal_rate is 64000 with four filter bands; 22050 gives 32000 and 8000 gives 16000.
    if (rate != s->input_rate) {
        wq_debugout("split_reconfig", rate, s->configured_rate);
        const uint32_t r = s->configured_rate ? s->configured_rate : rate;
        s->internal_rate = r <= 16000 ? 16000 : r <= 32000 ? 32000 : 64000;
        s->input_rate = rate;
    }
    const int channels = audio_sample_num_channels(frame->sample_type) >= 2 ? 2 : 1;
    const int filter_bands = static_cast<int>(s->internal_rate / 16000);
    const int expected = filter_bands * kBand;
    // The frame must hold exactly rate/100 samples per channel, at most 960, in one of the four
    // accepted types; these limits keep the fixed stack buffers below large enough.
    if (rate == 0 || rate % 100 != 0 || frame->num_samples != static_cast<int32_t>(rate / 100) ||
        frame->num_samples > 96000 / 100 || (frame->sample_type != AS_S16 && frame->sample_type != AS_FLOAT &&
                                             frame->sample_type != AS_S16_STEREO &&
                                             frame->sample_type != AS_FLOAT_STEREO)) {
        std::printf("audio_band_split %s: bad num samples %d %d\n", s->name, frame->num_samples, expected);
        return;
    }

    // To 16-bit at the frame's rate, then to the internal rate.
    int16_t input[96000 / 100 * 2];
    audio_convert_samples(frame->samples, frame->sample_type, input, channels == 2 ? AS_S16_STEREO : AS_S16,
                          frame->num_samples);
    int16_t internal[64000 / 100 * 2];
    const int produced = audioframe_resampler_resample_s16_10ms(s->resampler, input, rate, internal,
                                                                s->internal_rate, static_cast<uint32_t>(channels));
    // The resampler must return exactly filter_bands x 160 samples per channel; any other count
    // ends the call with num_bands still 0.
    if (produced != expected) {
        std::printf("audio_band_split %s: bad num samples %d %d\n", s->name, produced, expected);
        return;
    }

    bands->num_channels = static_cast<int16_t>(channels);
    bands->samples_per_band = kBand;
    if (channels == 2) {
        int16_t centre[64000 / 100];
        int16_t diff[64000 / 100];
        audio_split_centre_diff(internal, centre, diff, expected);
        wq_debugout("stereo split sub", filter_bands);
        Analyse(s, 0, centre, filter_bands, bands);
        Analyse(s, 1, diff, filter_bands, bands);
    } else {
        wq_debugout("split_sub bands", filter_bands);
        Analyse(s, 0, internal, filter_bands, bands);
    }
    // Four filter bands are reported as three, because band 3 is not kept.
    bands->num_bands = static_cast<int16_t>(std::min(filter_bands, 3));
    wq_debugout("split ok", bands->num_bands);
}
