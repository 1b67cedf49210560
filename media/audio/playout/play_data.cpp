#include "media/audio/playout/play_data.h"

#include <cstdio>
#include <cstring>

#include "media/audio/audio_bands/audio_bands.h"
#include "media/audio/audio_bands/band_splitter.h"
#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device_thread/device_thread.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_sample_type.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/mic_chain/processing.h"
#include "media/audio/playout/wav_taps.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_clock/media_clock.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> Guard;

microlog *GeneralLog() { return webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO); }

// Skips queued audio when the device has been taking blocks late: after
// three callbacks in a row more than 20 ms behind the clock, the inputs drop
// the lag (in whole 10 ms) so playout latency does not grow. A lag beyond
// 400 ms is not a drift but a restart: the measurement begins again.
void DriftCheck(webrtc_io_wrapper *w)
{
    const uint64_t now = static_cast<uint64_t>(media_clock_get_ms(w->clock));
    if (w->playout_ticks <= 10) {
        w->playout_base_ms = now;
        w->drift_run = 0;
    } else {
        const int64_t lag = static_cast<int64_t>(now - w->playout_base_ms) -
                            10 * static_cast<int64_t>(w->playout_ticks - 10);
        if (lag > 400) {
            w->playout_ticks = 0;
        } else if (lag <= 20) {
            w->drift_run = 0;
        } else if (++w->drift_run >= 3) {
            const uint32_t k = static_cast<uint32_t>(lag / 10);
            w->playout_ticks += k;
            for (audio_resync_fifo *fifo : w->inputs)
                if (fifo && audio_resync_fifo_has_producer(fifo))
                    audio_resync_fifo_skip(fifo, static_cast<float>(k) * 10.0f);
        }
    }
    w->playout_ticks++;
}

// The two inputs' 10 ms frames summed, or silence.
audioframe *Mix(webrtc_io_wrapper *w, uint32_t type, uint32_t rate)
{
    audioframe *mix = nullptr;
    for (audio_resync_fifo *fifo : w->inputs) {
        if (!fifo || !audio_resync_fifo_has_producer(fifo))
            continue;
        audioframe *frame = audio_resync_fifo_get_10ms(fifo, type, false);
        if (!frame)
            continue;
        if (!mix) {
            mix = audioframe_duplicate(frame); // ours alone, to change in place
        } else {
            audioframe_accumulate(mix, frame);
        }
        audioframe_destroy(frame);
    }
    if (!mix)
        mix = audioframe_create_silence(audioframe_context_default(), type, static_cast<int32_t>(rate / 100), rate);
    if (mix)
        mix->metadata.sample_rate = rate;
    return mix;
}

// The automatic speaker gain: applied with the 0.7 full-scale limit; when
// the limit did not bite it climbs by one step towards its maximum.
void SpeakerGain(webrtc_io_wrapper *w, audioframe *mix)
{
    float g = w->speaker_gain < 1.0f ? 1.0f : w->speaker_gain;
    const float wanted = g;
    audio_limit_gain(mix->samples, mix->sample_type, mix->num_samples, &g, WEBRTC_IO_SPEAKER_LIMIT);
    const bool limited = g != wanted;
    if (!limited) {
        g += WEBRTC_IO_SPEAKER_GAIN_STEP;
        if (g > w->speaker_gain_max)
            g = w->speaker_gain_max;
    }
    w->speaker_gain = g;
}

} // namespace

int32_t webrtc_io_playout_process(webrtc_io_wrapper *w, uint8_t bytes_per_sample, uint8_t num_channels,
                                  uint32_t samples_per_sec, void *samples, uint32_t &num_samples_out)
{
    // 1. Parameters.
    if (samples_per_sec == 0 || num_channels == 0 || num_channels > 2 || bytes_per_sample == 0 || !samples ||
        samples_per_sec > 96000) {
        microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_MICROPHONE), "NeedMorePlayData bad parameters %u %u %u\n",
                        samples_per_sec, static_cast<unsigned>(bytes_per_sample), static_cast<unsigned>(num_channels));
        return 0;
    }

    // 2, 3. Re-initialisation and the processing format.
    uint32_t rate = 0;
    {
        Guard guard(w->processing_lock);
        if (w->reinit_flags)
            webrtc_io_wrapper_init_audio_processing(w);
        rate = static_cast<uint32_t>(w->processing_sample_rate);
    }
    const uint32_t c = w->aec_enabled ? 1u : num_channels;
    const uint32_t type = c == 1 ? AS_S16 : AS_S16_STEREO;
    w->speaker_callbacks_total++;
    w->speaker_callbacks_since_restart++;
    w->last_speaker_time_us = webrtc_io_now_us(w);

    // The inputs deliver at the processing rate: after a re-initialisation
    // changed it, they are retuned here (this thread is their consumer) so
    // the mix is not read at the old rate.
    for (audio_resync_fifo *fifo : w->inputs) {
        if (fifo && audio_resync_fifo_get_rate(fifo) != rate) {
            audio_resync_fifo_set_sample_rate(fifo, rate);
            audio_resync_fifo_reset(fifo);
        }
    }

    // 4, 5. Drift and mix.
    DriftCheck(w);
    audioframe *mix = Mix(w, type, rate);
    if (!mix)
        return 0;
    int16_t *mixed = static_cast<int16_t *>(mix->samples);
    const int32_t n = mix->num_samples;

    // 6-9. Taps, the echo-delay test tones, the speaker gain.
    webrtc_io_wrapper_write_tap(mix->context, mixed, n, 1, rate, w, "1_pre_de");
    echo_delay_estimator_inject(w->echo_delay, mixed, n, static_cast<int>(c));
    if (w->speaker_gain_enabled)
        SpeakerGain(w, mix);
    webrtc_io_wrapper_write_tap(mix->context, mixed, n, 1, rate, w, "2_pre_split");

    // 10. Split for the far end.
    audio_bands_s16 bands;
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = w->processing;
        if (!p || !p->speaker_splitter) {
            audioframe_destroy(mix);
            return 0;
        }
        audio_band_split(p->speaker_splitter, mix, &bands);
    }

    // 11. The device buffer follows the device's format.
    if (samples_per_sec != w->playback_sample_rate) {
        w->playback_sample_rate = samples_per_sec;
        wq_media_assert(0 == w->buffer->SetPlayoutSampleRate(w->playback_sample_rate),
                        "0==audio_io->buffer->SetPlayoutSampleRate(audio_io->playback_sample_rate)");
    }
    if (num_channels != w->playback_num_channels) {
        w->playback_num_channels = num_channels;
        wq_media_assert(0 == w->buffer->SetPlayoutChannels(num_channels),
                        "0==audio_io->buffer->SetPlayoutChannels(nChannels)");
    }

    // 12. Band taps.
    for (int i = 0; i < bands.num_bands; ++i) {
        char tap[16];
        std::snprintf(tap, sizeof(tap), "3_split_%d", i);
        webrtc_io_wrapper_write_tap(mix->context, audio_bands_s16_get(&bands, i, 0), bands.samples_per_band,
                                    static_cast<uint32_t>(bands.num_channels), 16000, w, tap);
    }

    // 13, 14. Far end to the canceller and the gain control.
    audioframe_resampler *resampler = nullptr;
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = webrtc_io_processing_get(w);
        int16_t *band0 = audio_bands_s16_get(&bands, 0, 0);
        if (band0 && p->aec && w->aec_enabled && !w->reinit_flags) {
            w->aec_far_frames++;
            float far[SPLIT_AUDIO_SAMPLES_PER_BAND];
            audio_s16_to_float(band0, far, SPLIT_AUDIO_SAMPLES_PER_BAND);
            const int err = WebRtcAec_BufferFarend(p->aec, far, SPLIT_AUDIO_SAMPLES_PER_BAND);
            if (err != 0)
                microlog_printf(GeneralLog(), "WebRtcAec_BufferFarend failed (%d)\n", err);
        }
        if (band0 && p->agc && w->agc_enabled) {
            const int err = WebRtcAgc_AddFarend(p->agc, band0, SPLIT_AUDIO_SAMPLES_PER_BAND);
            if (err != 0)
                microlog_printf(GeneralLog(), "WebRtcAgc_AddFarend failed (%d)\n", err);
        }
        if (!p->speaker_resampler)
            p->speaker_resampler = audioframe_resampler_create(w->environment);
        resampler = p->speaker_resampler;
    }

    // 15, 16. To the device's rate and channel count (the mix, not the bands).
    const uint32_t m = samples_per_sec / 100;
    const uint32_t mix_channels = audio_sample_num_channels(mix->sample_type);
    int16_t resampled[96000 / 100 * 2];
    if (resampler && mix_channels == c && static_cast<uint32_t>(n) == rate / 100) {
        audioframe_resampler_resample_s16_10ms(resampler, mixed, rate, resampled, samples_per_sec, c);
    } else {
        std::memset(resampled, 0, sizeof(resampled));
    }
    int16_t *device = static_cast<int16_t *>(samples);
    if (num_channels == c)
        std::memcpy(device, resampled, sizeof(int16_t) * m * c);
    else
        audio_channels_s16(resampled, c, device, num_channels, static_cast<int>(m));

    // 17, 18.
    if (w->inputs[0] && audio_resync_fifo_has_producer(w->inputs[0]))
        webrtc_io_wrapper_write_tap(mix->context, device, static_cast<int32_t>(m), num_channels, samples_per_sec, w,
                                    "4_final");
    audioframe_destroy(mix);
    num_samples_out = m;
    return 0;
}
