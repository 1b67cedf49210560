/*
 * Helpers for band-split audio buffers in 16-bit and float forms that share one layout: a fixed
 * samples array with room for SPLIT_AUDIO_MAX_BANDS bands per channel, plus counts of bands,
 * channels and samples per band. Get computes where a band starts, the fill functions cache
 * channel-0 band pointers, and the conversion and copy functions first give the destination the
 * source's counts, then handle every band of every channel.
 */
#include "media/audio/audio_bands/audio_bands.h"

#include <cstring>

#include "media/audio/kernels/audio_util.h"
#include "media/media_common/assert/wq_media_assert.h"

namespace {

// Starts with no bands and one channel, and with all band pointers null.
template <typename Bands> void Init(Bands *b)
{
    b->num_bands = 0;
    b->num_channels = 1;
    b->samples_per_band = SPLIT_AUDIO_SAMPLES_PER_BAND;
    for (auto &p : b->bands)
        p = nullptr;
}

template <typename Bands> auto Get(Bands *b, int band, int channel) -> decltype(&b->samples[0])
{
    wq_media_assert(b->samples_per_band <= SPLIT_AUDIO_MAX_SAMPLES_PER_BAND,
                    "split->samples_per_band<=SPLIT_AUDIO_MAX_SAMPLES_PER_BAND");
    // Null outside the current counts, so callers can detect a band or channel that does not
    // exist.
    if (band < 0 || channel < 0 || band >= b->num_bands || channel >= b->num_channels)
        return nullptr;
    // Channels stay SPLIT_AUDIO_MAX_BANDS band slots apart whatever num_bands is; with 160 samples
    // per band, band 1 of channel 1 starts at (1 + SPLIT_AUDIO_MAX_BANDS) * 160.
    return &b->samples[(band + SPLIT_AUDIO_MAX_BANDS * channel) * b->samples_per_band];
}

template <typename Bands> void Fill(Bands *b)
{
    // Slots at or past num_bands become null because Get rejects them; call again after the counts
    // change.
    for (int i = 0; i < SPLIT_AUDIO_MAX_BANDS; ++i)
        b->bands[i] = Get(b, i, 0);
}

template <typename Src, typename Dst> void CopyCounts(const Src *src, Dst *dst)
{
    wq_media_assert(src->num_bands != 0, "src->num_bands!=0");
    wq_media_assert(src->samples_per_band <= SPLIT_AUDIO_MAX_SAMPLES_PER_BAND,
                    "split->samples_per_band<=SPLIT_AUDIO_MAX_SAMPLES_PER_BAND");
    dst->num_bands = src->num_bands;
    dst->num_channels = src->num_channels;
    dst->samples_per_band = src->samples_per_band;
    // Destination pointers are cleared because its shape may have changed; fill_pointers rebuilds
    // them.
    for (auto &p : dst->bands)
        p = nullptr;
}

} // namespace

void audio_bands_s16_init(audio_bands_s16 *b) { Init(b); }
void audio_bands_float_init(audio_bands_float *b) { Init(b); }
int16_t *audio_bands_s16_get(audio_bands_s16 *b, int band, int channel) { return Get(b, band, channel); }
float *audio_bands_float_get(audio_bands_float *b, int band, int channel) { return Get(b, band, channel); }
void audio_bands_s16_fill_pointers(audio_bands_s16 *b) { Fill(b); }
void audio_bands_float_fill_pointers(audio_bands_float *b) { Fill(b); }

void audio_bands_s16_to_float(const audio_bands_s16 *src, audio_bands_float *dst)
{
    CopyCounts(src, dst);
    // The getters take non-const pointers; the source is only read.
    audio_bands_s16 *s = const_cast<audio_bands_s16 *>(src);
    for (int c = 0; c < src->num_channels; ++c)
        for (int b = 0; b < src->num_bands; ++b)
            audio_s16_to_float(audio_bands_s16_get(s, b, c), audio_bands_float_get(dst, b, c), src->samples_per_band);
}

void audio_bands_float_to_s16(const audio_bands_float *src, audio_bands_s16 *dst)
{
    CopyCounts(src, dst);
    audio_bands_float *s = const_cast<audio_bands_float *>(src);
    for (int c = 0; c < src->num_channels; ++c)
        for (int b = 0; b < src->num_bands; ++b)
            audio_float_to_s16(audio_bands_float_get(s, b, c), audio_bands_s16_get(dst, b, c), src->samples_per_band);
}

void audio_bands_float_copy(const audio_bands_float *src, audio_bands_float *dst)
{
    CopyCounts(src, dst);
    audio_bands_float *s = const_cast<audio_bands_float *>(src);
    for (int c = 0; c < src->num_channels; ++c)
        for (int b = 0; b < src->num_bands; ++b)
            std::memcpy(audio_bands_float_get(dst, b, c), audio_bands_float_get(s, b, c),
                        sizeof(float) * static_cast<size_t>(src->samples_per_band));
}
