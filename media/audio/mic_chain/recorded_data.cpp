/*
 * Runs one microphone callback block through the processing chain and hands the result to the
 * microphone output. The block is checked, processing is rebuilt when reason flags are set, then
 * split into bands, metered, high-pass filtered, analysed by gain control, passed through
 * canceller, suppressor and gain control, resynthesised and delivered with its energy.
 * processing_lock is taken separately around each stage that uses the processing set and is not
 * held while delivering; levels_lock guards the meters and level statistics. Every path returns 0,
 * and new_mic_level carries the gain control's volume proposal.
 */
#include "media/audio/mic_chain/recorded_data.h"

#include <cstring>

#include "media/audio/audio_bands/audio_bands.h"
#include "media/audio/audio_bands/band_splitter.h"
#include "media/audio/audio_bands/band_synthesiser.h"
#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device_thread/device_thread.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_sample_type.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/mic_chain/levels.h"
#include "media/audio/mic_chain/processing.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/audio/signal_blocks/high_pass_filter.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_clock/media_clock.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> Guard;

microlog *GeneralLog() { return webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO); }

// Delivers the processed frame to the microphone output's consumer (only
// while one is connected). Takes the output's lock, never processing_lock.
void Deliver(webrtc_io_wrapper *w, audioframe *processed, float energy)
{
    audio_output *out = &w->mic_output;
    if (!audio_output_is_connected(out))
        return;
    // The synthesiser's rate is the processing rate of this block (the
    // record's field may change under processing_lock meanwhile).
    const uint32_t rate = processed->metadata.sample_rate;
    audio_output_send_format(out, rate, 1);
    const bool muted = w->muted;
    // A muted microphone sends a silent frame of rate/100 samples, e.g. 480 at 48000 Hz, instead
    // of the gained signal.
    audioframe *frame = muted ? audioframe_create_silence(processed->context, processed->sample_type,
                                                          static_cast<int32_t>(rate / 100), rate)
                              : audioframe_gain(processed, w->fixed_gain);
    // A frame that cannot be built is dropped without being counted.
    if (!frame)
        return;
    frame->metadata.sample_rate = rate;
    frame->metadata.energy = energy;
    frame->metadata.duration_ms = 10;
    frame->metadata.ntp_time = media_clock_get_ntp(w->clock);
    frame->metadata.flags |= AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET |
                             AUDIOFRAME_METADATA_LEVEL_FROM_SENDER | AUDIOFRAME_METADATA_NTP_TIME_SET;
    if (muted) {
        frame->metadata.flags |= AUDIOFRAME_METADATA_SILENT;
        // Muted frames report the bottom of the energy scale whatever was measured.
        frame->metadata.energy = -44.0f;
    }
    if (audio_output_push_frame(out, frame)) {
        if (w->notify)
            w->notify(w->notify_user);
    } else {
        // Counts the samples of every frame the output refused.
        w->mic_samples_dropped += static_cast<uint32_t>(frame->num_samples);
    }
    audioframe_destroy(frame);
}

} // namespace

// Early returns leave new_mic_level equal to current_mic_level; after gain control it holds the
// proposed level, or 0 when the level is unchanged.
int32_t webrtc_io_mic_chain_process(webrtc_io_wrapper *w, const void *samples, uint32_t num_samples,
                                    uint8_t bytes_per_sample, uint8_t num_channels, uint32_t samples_per_sec,
                                    uint32_t total_delay_ms, int32_t clock_drift, uint32_t current_mic_level,
                                    uint32_t &new_mic_level)
{
    // 1. Counted before anything else: the device thread's stall check
    // watches these.
    w->mic_callbacks_total++;
    w->mic_callbacks_since_restart++;
    w->last_mic_time_us = webrtc_io_now_us(w);
    // Set before the checks so an early return proposes the current level.
    new_mic_level = current_mic_level;

    // 2. Parameters.
    if (samples_per_sec == 0 || num_channels == 0 || num_channels > 2 || bytes_per_sample == 0 || !samples ||
        num_samples == 0 || num_samples > samples_per_sec / 50 + 1) {
        // The limit is 20 ms plus one sample, so at 48000 Hz a block may hold up to 961 samples;
        // larger, empty or three-channel blocks are logged and dropped.
        microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_MICROPHONE), "RecordedDataIsAvailable error %u %u %u\n",
                        samples_per_sec, static_cast<unsigned>(bytes_per_sample), static_cast<unsigned>(num_channels));
        return 0;
    }

    // 3, 4. Re-initialisation.
    if (w->aec_enabled && samples_per_sec != w->aec_device_rate)
        w->reinit_flags |= WEBRTC_IO_REINIT_CAPTURE_RATE;
    // The rate is stored under the lock before the rebuild because the canceller is initialised
    // with it.
    if (w->reinit_flags) {
        microlog_printf(GeneralLog(), "call init_audio_processing from speaker cb (%d)\n",
                        static_cast<int>(w->mic_callbacks_since_restart.load()));
        Guard guard(w->processing_lock);
        w->aec_device_rate = samples_per_sec;
        webrtc_io_wrapper_init_audio_processing(w);
    }

    // 5. The block as a frame.
    audioframe *input = audioframe_create_from_s16(audioframe_context_default(), static_cast<const int16_t *>(samples),
                                                   static_cast<int32_t>(num_samples), num_channels);
    if (!input)
        return 0;
    input->metadata.sample_rate = samples_per_sec;

    // 6. Split.
    audio_bands_s16 bands;
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = w->processing;
        // No set, or a splitter missing after a failed rebuild, drops the block.
        if (!p || !p->mic_splitter) {
            audioframe_destroy(input);
            return 0;
        }
        // Split under the lock because a rebuild may replace the splitter.
        audio_band_split(p->mic_splitter, input, &bands);
    }
    audioframe_destroy(input);
    // A split that yields no bands delivers nothing.
    if (bands.num_bands == 0)
        return 0;

    // 7. With the canceller only the centre of a stereo capture goes on.
    if (w->aec_enabled)
        bands.num_channels = 1;
    // Pointers are refilled after num_channels may have been cut to 1.
    audio_bands_s16_fill_pointers(&bands);
    const int n = bands.samples_per_band;
    int16_t *band0 = bands.bands[0];

    // 8. Meters, the echo-delay test, the high-pass filter.
    {
        std::lock_guard<std::mutex> guard(w->levels_lock);
        // Three meters track band 0: meter 0 the raw signal, meter 1 after the high-pass filter,
        // meter 2 after processing.
        audio_signal_monitor_update(&w->level_meters[0], band0, n, 16000);
    }
    echo_delay_estimator_detect(w->echo_delay, band0, n);
    if (w->high_pass_enabled)
        webrtc_high_pass_filter_process(&w->high_pass, band0, n);
    {
        std::lock_guard<std::mutex> guard(w->levels_lock);
        audio_signal_monitor_update(&w->level_meters[1], band0, n, 16000);
    }

    // 9. The gain control sees the microphone before the canceller.
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = w->processing;
        if (w->agc_enabled && p && p->agc) {
            // Analysis runs under the lock on the filtered signal, before the canceller changes
            // it.
            const int err = WebRtcAgc_AddMic(p->agc, bands.bands, static_cast<size_t>(bands.num_bands),
                                             static_cast<size_t>(n));
            if (err != 0)
                microlog_printf(GeneralLog(), "WebRtcAgc_AddMic failed (%d)\n", err);
        }
    }

    // 10, 11. Canceller and suppressor on float bands.
    audio_bands_float near_end;
    audio_bands_float processed;
    audio_bands_s16_to_float(&bands, &near_end);
    audio_bands_float_fill_pointers(&near_end);
    int echo = 0;
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = w->processing;
        if (w->ns_enabled && p && p->ns)
            WebRtcNs_Analyze(p->ns, near_end.bands[0]);
        if (w->aec_enabled && p && p->aec) {
            // Weighted 0.05 per block: a smoothed 100 ms and a reported 200 ms give 105.
            w->aec_delay_smoothed_ms = 0.05f * static_cast<float>(total_delay_ms) + 0.95f * w->aec_delay_smoothed_ms;
            w->aec_extra_delay_ms = static_cast<float>(w->device_extra_delay_ms.load());
            w->aec_near_frames++;
            audio_bands_float_copy(&near_end, &processed);
            audio_bands_float_fill_pointers(&processed);
            // Configured delay plus device extra delay plus reported delay, e.g. 0 + 20 + 60 = 80
            // ms, passed as a 16-bit value.
            const int32_t delay = w->aec_delay + w->device_extra_delay_ms + static_cast<int32_t>(total_delay_ms);
            const int err = WebRtcAec_Process(p->aec, near_end.bands, static_cast<size_t>(near_end.num_bands),
                                              processed.bands, static_cast<size_t>(n), static_cast<int16_t>(delay),
                                              clock_drift);
            if (err != 0)
                microlog_printf(GeneralLog(), "WebRtcAec_Process failed err %d\n", WebRtcAec_get_error_code(p->aec));
            // The echo status is later passed to gain control; a failed query counts as no echo.
            if (WebRtcAec_get_echo_status(p->aec, &echo) != 0)
                echo = 0;
        } else {
            // Copied anyway so the suppressor and later steps always read processed.
            audio_bands_float_copy(&near_end, &processed);
            audio_bands_float_fill_pointers(&processed);
        }
        if (w->ns_enabled && p && p->ns)
            WebRtcNs_Process(p->ns, processed.bands, static_cast<size_t>(processed.num_bands), processed.bands);
    }

    // 12. Back to 16-bit.
    audio_bands_float_to_s16(&processed, &bands);
    audio_bands_s16_fill_pointers(&bands);

    // 13. Gain control, which also proposes a new device volume.
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = w->processing;
        if (w->agc_enabled && p && p->agc) {
            int32_t level_out = static_cast<int32_t>(current_mic_level);
            uint8_t saturated = 0;
            const int err = WebRtcAgc_Process(p->agc, bands.bands, static_cast<size_t>(bands.num_bands),
                                              static_cast<size_t>(n), bands.bands,
                                              static_cast<int32_t>(current_mic_level), &level_out,
                                              static_cast<int16_t>(echo), &saturated);
            if (err != 0)
                microlog_printf(GeneralLog(), "WebRtcAgc_Process failed (%d)\n", err);
            // A current level of 120 with output 120 gives 0; with output 130 it gives 130.
            new_mic_level = static_cast<uint32_t>(level_out) != current_mic_level ? static_cast<uint32_t>(level_out) : 0;
        }
    }

    // 14, 15. Meter and synthesis.
    {
        std::lock_guard<std::mutex> guard(w->levels_lock);
        audio_signal_monitor_update(&w->level_meters[2], bands.bands[0], n, 16000);
    }
    audioframe *frame = nullptr;
    {
        Guard guard(w->processing_lock);
        webrtc_io_processing *p = w->processing;
        // Synthesised under the lock because a rebuild may replace the synthesiser; without a set
        // there is no frame.
        frame = p ? audio_band_synthesise(p->mic_synthesiser, &bands) : nullptr;
    }

    // 16. Level statistics from band 0.
    const float energy = audio_energy(bands.bands[0], AS_S16, n);
    webrtc_io_wrapper_update_levels(w, energy);

    // 17. The device buffer follows the device's format.
    if (samples_per_sec != w->recording_sample_rate) {
        // The record and the device buffer change together, and the buffer must accept the new
        // rate.
        w->recording_sample_rate = samples_per_sec;
        wq_media_assert(0 == w->buffer->SetRecordingSampleRate(w->recording_sample_rate),
                        "0==audio_io->buffer->SetRecordingSampleRate(audio_io->recording_sample_rate)");
    }
    if (num_channels != w->recording_num_channels) {
        w->recording_num_channels = num_channels;
        wq_media_assert(0 == w->buffer->SetRecordingChannels(num_channels),
                        "0==audio_io->buffer->SetRecordingChannels(nChannels)");
    }

    // 18, 19. Delivery.
    if (frame) {
        Deliver(w, frame, energy);
        // Destroyed after Deliver, which builds its own frame from this one.
        audioframe_destroy(frame);
    }
    return 0;
}
