/*
 * Rebuilds a 16-bit frame from 160-sample bands. audio_band_synthesise checks the bands, derives
 * its layout again and zeroes the QMF states whenever the channel or band count changes, then runs
 * Synthesise once per channel. It wraps the samples in a newly created frame, resampling 64 kHz
 * down to 48 kHz when three bands were given. Synthesise mirrors the splitter's stages with its
 * own filter state, which carries over between calls.
 */
#include "media/audio/audio_bands/band_synthesiser.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "media/audio/audio_bands/audio_bands.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

constexpr int kBand = SPLIT_AUDIO_SAMPLES_PER_BAND;

// One channel's bands into filter_bands x 160 samples.
void Synthesise(audio_band_synthesiser *s, int channel, audio_bands_s16 *bands, int16_t *out)
{
    // Same layout as the splitter: index 0 for the 2-band pair and the low half, 1 for the high
    // half, and 2 for the final stage.
    int32_t(*st)[2][AUDIO_QMF_STATE_WORDS] = s->qmf[channel];
    // Bands past num_bands come back NULL, but each path below reads only the bands that the
    // checked count provides.
    const int16_t *b0 = audio_bands_s16_get(bands, 0, channel);
    const int16_t *b1 = audio_bands_s16_get(bands, 1, channel);
    const int16_t *b2 = audio_bands_s16_get(bands, 2, channel);
    if (s->filter_bands == 1) {
        std::memcpy(out, b0, sizeof(int16_t) * kBand);
    } else if (s->filter_bands == 2) {
        WebRtcSpl_SynthesisQMF(b0, b1, kBand, out, st[0][0], st[0][1]);
    } else {
        // The 24-32 kHz band was dropped by the splitter: silence in its
        // place, on the mirrored side of the high half (see the splitter).
        static const int16_t silent[kBand] = {};
        int16_t low[2 * kBand];
        int16_t high[2 * kBand];
        // Bands 0 and 1 give 320 samples covering 0-16 kHz, silence plus band 2 give the 16-32 kHz
        // half, and the last stage gives 640 samples at 64 kHz.
        WebRtcSpl_SynthesisQMF(b0, b1, kBand, low, st[0][0], st[0][1]);
        WebRtcSpl_SynthesisQMF(silent, b2, kBand, high, st[1][0], st[1][1]);
        WebRtcSpl_SynthesisQMF(low, high, 2 * kBand, out, st[2][0], st[2][1]);
    }
}

} // namespace

audio_band_synthesiser *audio_band_synthesiser_create(media_environment *environment, const char *name)
{
    media_environment_get(&environment);
    audio_band_synthesiser *s = new (std::nothrow) audio_band_synthesiser();
    if (!s)
        return nullptr;
    s->environment = environment;
    s->context = audioframe_context_default();
    std::snprintf(s->name, sizeof(s->name), "%s", name ? name : "");
    s->resampler = audioframe_resampler_create(environment);
    return s;
}

void audio_band_synthesiser_destroy(audio_band_synthesiser *s)
{
    if (!s)
        return;
    audioframe_resampler_free(s->resampler);
    delete s;
}

audioframe *audio_band_synthesise(audio_band_synthesiser *s, audio_bands_s16 *bands)
{
    if (!s || !bands || bands->num_bands <= 0 || bands->num_bands > 3 || bands->num_channels < 1 ||
        bands->num_channels > 2 || bands->samples_per_band != kBand)
        return nullptr;
    // channels and bands start at 0, so the first call always sets the layout. Example: three
    // bands give filter_bands 4, internal_rate 64000 and output_rate 48000; two bands give 2,
    // 32000 and 32000.
    if (bands->num_channels != s->channels || bands->num_bands != s->bands) {
        s->channels = bands->num_channels;
        s->bands = bands->num_bands;
        s->filter_bands = static_cast<int16_t>(s->bands == 3 ? 4 : s->bands);
        s->internal_rate = static_cast<uint32_t>(s->filter_bands) * 16000;
        s->output_rate = static_cast<uint32_t>(s->bands) * 16000;
        std::memset(s->qmf, 0, sizeof(s->qmf));
    }
    const int n = s->filter_bands * kBand;
    audioframe *frame = nullptr;
    if (s->channels == 2) {
        int16_t centre[4 * kBand];
        int16_t diff[4 * kBand];
        Synthesise(s, 0, bands, centre);
        Synthesise(s, 1, bands, diff);
        frame = audioframe_create_from_centre_diff(s->context, centre, diff, n);
    } else {
        int16_t mono[4 * kBand];
        Synthesise(s, 0, bands, mono);
        frame = audioframe_create_from_s16(s->context, mono, n, 1);
    }
    if (!frame)
        return nullptr;
    frame->metadata.sample_rate = s->internal_rate;
    // With one or two bands the frame is already at its output rate.
    if (s->internal_rate == s->output_rate)
        return frame;
    // 64 kHz -> 48 kHz for three bands.
    int16_t in[4 * kBand * 2];
    int16_t out[3 * kBand * 2];
    const uint32_t channels = static_cast<uint32_t>(s->channels);
    // The samples are copied out so that the intermediate frame can be destroyed before
    // resampling.
    std::memcpy(in, frame->samples, sizeof(int16_t) * static_cast<size_t>(n) * channels);
    audioframe_destroy(frame);
    const int m = audioframe_resampler_resample_s16_10ms(s->resampler, in, s->internal_rate, out, s->output_rate,
                                                         channels);
    // The result is sized by the resampler's count m; 10 ms at 48 kHz is 480 samples per channel.
    audioframe *result = audioframe_create_from_s16(s->context, out, m, channels);
    if (result)
        result->metadata.sample_rate = s->output_rate;
    return result;
}
