// The wrapper's readings on the device thread: the microphone volume range,
// the microphone state, and the status report written into the media debug
// module slots with its diagnostics events.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/audio/audio_io/webrtc_io_wrapper.h"
#include "media/audio/device/audio_device_generic.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "media/audio/mic_chain/processing.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> Guard;

// A slot holds at most 3839 characters plus the terminator; Store cuts anything longer.
constexpr size_t kSlotTextSize = 3840;

void Appendf(std::string *text, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Each call formats at most 511 characters into line; vsnprintf truncates longer output before it
// is appended to text.
void Appendf(std::string *text, const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    *text += line;
}

void Store(int slot, const std::string &text)
{
    media_debug_module_set_text(slot, text.substr(0, kSlotTextSize - 1).c_str());
}

} // namespace

// Retries on each call until one read succeeds; after that, mic_range_known makes the function
// return at once. No device, not recording, or a failed Max or Min read leaves the range unknown,
// and mic_range_attempts counts every call until then. A range that differs from the stored one
// raises WEBRTC_IO_REINIT_MIC_RANGE.
void webrtc_io_wrapper_refresh_mic_volume_range(webrtc_io_wrapper *w)
{
    if (w->mic_range_known)
        return;
    w->mic_range_attempts++;
    Guard guard(w->state_lock);
    // The device pointer is atomic, but here it is used only while state_lock is held.
    webrtc::AudioDeviceGeneric *device = w->device.load();
    if (!device || !w->recording)
        return;
    uint32_t maximum = 0;
    uint32_t minimum = 0;
    if (device->MaxMicrophoneVolume(maximum) != 0 || device->MinMicrophoneVolume(minimum) != 0)
        return;
    if (minimum != w->mic_volume_min || maximum != w->mic_volume_max) {
        w->mic_volume_min = minimum;
        w->mic_volume_max = maximum;
        w->reinit_flags |= WEBRTC_IO_REINIT_MIC_RANGE;
    }
    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_MICROPHONE), "got mic volume range %u->%u (%u attempts)\n",
                    minimum, maximum, w->mic_range_attempts);
    w->mic_range_known = true;
}

void webrtc_io_wrapper_read_mic_state(webrtc_io_wrapper *w)
{
    Guard guard(w->state_lock);
    bool muted_reading = false;
    float volume = 0.0f;
    bool valid = false;
    webrtc::AudioDeviceGeneric *device = w->device.load();
    if (device && w->recording) {
        if (w->mic_range_known && w->mic_volume_max != 0) {
            // current starts at 50 and keeps that value if the read fails; the reading is current
            // divided by the maximum, so 80 out of 100 gives 0.8.
            uint32_t current = 50;
            device->GetMicrophoneVolume(current);
            volume = static_cast<float>(current) / static_cast<float>(w->mic_volume_max);
        }
        // Only a successful mute read makes the readings valid; a pending mute sync copies the
        // device's mute into muted once and then clears the pending flag.
        if (w->mic_mute_available) {
            bool muted = false;
            if (device->GetMicrophoneMute(muted) == 0) {
                valid = true;
                muted_reading = muted;
                if (w->mute_sync_pending) {
                    w->muted = muted;
                    w->mute_sync_pending = false;
                }
            }
        }
        // A microphone that delivers near-silence for long reads as muted.
        std::lock_guard<std::mutex> levels(w->levels_lock);
        // levels_lock is taken while state_lock is already held. More than 20 silent blocks on the
        // raw meter force a muted reading.
        if (w->level_meters[0].silent_count > 20)
            muted_reading = true;
    }
    // A failed mute read marks the state invalid but leaves the previous volume and mute readings
    // in place.
    w->mic_state_valid = valid;
    if (valid) {
        w->mic_volume_reading = volume;
        w->mic_muted_reading = muted_reading;
    }
}

void webrtc_io_wrapper_status_report(webrtc_io_wrapper *w)
{
    // report_count counts every report and appears in the AUD line.
    w->report_count++;
    // 1. Speaker loss from input 0.
    const float loss = audio_resync_fifo_get_loss(w->inputs[0]);
    // Loss is in thousandths: 0.25 gives 250, which is loss level 2 (200-399). Five reports in a
    // row at 990 or above mark audio stopped at level 3, and any lower report resets the run.
    const uint32_t per_mille = static_cast<uint32_t>(loss * 1000.0f);
    if (per_mille >= 990)
        w->loss_run++;
    else
        w->loss_run = 0;
    webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_AUDIO_STOPPED, w->loss_run > 4 ? 3 : 0, per_mille, 10000);
    const int loss_level = per_mille >= 400 ? 3 : per_mille >= 200 ? 2 : per_mille >= 100 ? 1 : 0;
    webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_AUDIO_LOSS, loss_level, per_mille, 10000);

    // The loss diagnostics above are set before state_lock is taken; the rest of the report reads
    // device and wrapper fields under it.
    Guard guard(w->state_lock);
    webrtc::AudioDeviceGeneric *device = w->device.load();

    // 2. Audio I/O.
    std::string text;
    Appendf(&text, "AUD: using WAVE I/O %d ISR: %d CNT: %u/%u ster %d\n", w->wave_device ? 1 : 0,
            w->processing_sample_rate, w->report_count, 0u, w->stereo ? 1 : 0);
    Appendf(&text, "AUD: dev %p enum %u/%u/%u \n", static_cast<void *>(device), w->enumeration_calls.load(),
            w->enumerations_completed.load(), w->devices_found.load());
    Store(MEDIA_DEBUG_MODULE_AUDIO_IO, text);
    // The WebRTC slot is emptied on every report.
    Store(MEDIA_DEBUG_MODULE_WEBRTC, "");

    // 3. Speaker.
    text.clear();
    Appendf(&text, "SPK: cfg %s (G %d R %d)\n", w->playback_request, w->playback_by_guid ? 1 : 0, w->playing ? 1 : 0);
    Appendf(&text, "SPK: def %s\n", w->default_playback_name);
    Appendf(&text, "SPK: sel %s\n", w->playback_status);
    Appendf(&text, "SPK: sample rate %d channels %d pan %d gain %f\n", static_cast<int>(w->playback_sample_rate),
            static_cast<int>(w->playback_num_channels), w->pan.load(), static_cast<double>(w->speaker_gain));
    Appendf(&text, "SPK: frames %d / %d dropped_lock %d\n", static_cast<int>(w->speaker_callbacks_total.load()),
            static_cast<int>(w->speaker_callbacks_since_restart.load()), static_cast<int>(w->speaker_lock_drops.load()));
    Appendf(&text, "SPK: lostframes %f\n", static_cast<double>(loss));
    char fifo_report[1024] = {};
    audio_resync_fifo_report(w->inputs[0], fifo_report, sizeof(fifo_report));
    text += fifo_report;
    text += "\n";
    audio_resync_fifo_reset_report(w->inputs[0], false);
    // Speaker volume and mute are checked only while a device is playing. Unmuted and below 10% of
    // maximum sets low volume with the percentage, so 5 out of 100 gives 5. At 10% or more, both
    // low volume and muted are cleared. A successful mute read that reports muted sets muted
    // whatever the volume.
    if (device && w->playing) {
        bool muted = false;
        const bool mute_known = device->GetSpeakerMute(muted) == 0;
        if (mute_known)
            Appendf(&text, "SPK: muted %d\n", muted ? 1 : 0);
        bool available = false;
        device->SpeakerVolumeIsAvailable(available);
        uint32_t volume = 0;
        uint32_t maximum = 0;
        if (available && device->GetSpeakerVolume(volume) == 0 && device->MaxSpeakerVolume(maximum) == 0 &&
            maximum != 0) {
            const float ratio = static_cast<float>(volume) / static_cast<float>(maximum);
            Appendf(&text, "SPK: vol %d / %d = %f\n", static_cast<int>(volume), static_cast<int>(maximum),
                    static_cast<double>(ratio));
            if (!muted) {
                if (ratio < 0.1f) {
                    webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_SPEAKER_LOW_VOLUME, 1,
                                              static_cast<uint32_t>(ratio * 100), 10000);
                } else {
                    webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_SPEAKER_MUTED, 0, 0, 100);
                    webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_SPEAKER_LOW_VOLUME, 0, 0, 100);
                }
            }
        }
        if (mute_known && muted)
            webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_SPEAKER_MUTED, 1, 0, 10000);
    }
    Store(MEDIA_DEBUG_MODULE_SPEAKER, text);

    // 4. Microphone.
    text.clear();
    Appendf(&text, "MIC: cfg %s (G %d R %d)\n", w->capture_request, w->capture_by_guid ? 1 : 0, w->recording ? 1 : 0);
    Appendf(&text, "MIC: def %s\n", w->default_capture_name);
    Appendf(&text, "MIC: sel %s\n", w->capture_status);
    Appendf(&text, "MIC: sample rate %d channels %d\n", static_cast<int>(w->recording_sample_rate),
            static_cast<int>(w->recording_num_channels));
    Appendf(&text, "MIC: frames %u / %u dropped_lock %d\n", w->mic_callbacks_total.load(),
            w->mic_callbacks_since_restart.load(), static_cast<int>(w->mic_lock_drops.load()));
    Appendf(&text, "MIC: output samples dropped %d\n", static_cast<int>(w->mic_samples_dropped.load()));
    {
        std::lock_guard<std::mutex> levels(w->levels_lock);
        // Meters 0, 1 and 2 were created as raw, pre_agc and post_agc; the current and peak levels
        // are printed in thousandths.
        Appendf(&text, "MIC: vol raw %d pre AGC %d post %d\n", static_cast<int>(w->level_meters[0].last_rms),
                static_cast<int>(w->level_meters[1].last_rms), static_cast<int>(w->level_meters[2].last_rms));
        Appendf(&text, "MIC: measured level curr=%d peak=%d\n", static_cast<int>(w->current_level * 1000),
                static_cast<int>(w->peak_level * 1000));
    }
    Appendf(&text, "MIC: fixed gain %f dB\n", static_cast<double>(w->fixed_gain_db));
    // Uses the last readings from webrtc_io_wrapper_read_mic_state, and only while recording with
    // a valid state. Unmuted and below 0.1 sets low volume, so 0.04 gives 4. A volume of 0.1 or
    // more clears low volume and muted, and a muted reading sets muted.
    if (w->recording && w->mic_state_valid) {
        Appendf(&text, "MIC: muted %d\n", w->mic_muted_reading ? 1 : 0);
        Appendf(&text, "MIC: vol %f\n", static_cast<double>(w->mic_volume_reading));
        if (!w->mic_muted_reading) {
            if (w->mic_volume_reading < 0.1f) {
                webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_MICROPHONE_LOW_VOLUME, 1,
                                          static_cast<uint32_t>(w->mic_volume_reading * 100), 10000);
            } else {
                webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_MICROPHONE_MUTED, 0, 0, 100);
                webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_MICROPHONE_LOW_VOLUME, 0, 0, 100);
            }
        } else {
            webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_MICROPHONE_MUTED, 1, 0, 10000);
        }
    }
    Store(MEDIA_DEBUG_MODULE_MICROPHONE, text);

    // 5. Echo cancellation (the canceller's own figures come with it).
    text.clear();
    Appendf(&text, "AEC: enabled %d\n", w->aec_enabled ? 1 : 0);
    Appendf(&text, "AEC: strong %d\n", w->aec_strong ? 1 : 0);
    Appendf(&text, "AEC: skewmode %d\n", w->aec_skewmode);
    Appendf(&text, "AEC: metricsmode %d\n", w->aec_metricsmode);
    Appendf(&text, "AEC: totaldelayMs %f extra %f debug %d\n", static_cast<double>(w->aec_delay_smoothed_ms),
            static_cast<double>(w->aec_extra_delay_ms), w->aec_delay.load());
    const uint32_t far = w->aec_far_frames.load();
    const uint32_t near = w->aec_near_frames.load();
    // The difference is computed in unsigned arithmetic and then cast, so it prints as negative
    // when near exceeds far.
    Appendf(&text, "AEC: micf %d spkf %d delta %d\n", static_cast<int>(far), static_cast<int>(near),
            static_cast<int>(far - near));
    {
        char canceller[512] = {};
        webrtc_io_processing_report_aec(w, canceller, sizeof(canceller));
        text += canceller;
    }
    // There is no estimator section if its creation returned NULL.
    if (w->echo_delay) {
        char estimator[512] = {};
        echo_delay_estimator_report(w->echo_delay, estimator, sizeof(estimator));
        text += estimator;
    }
    Store(MEDIA_DEBUG_MODULE_ECHO_CANCELLATION, text);

    // 6. Noise suppression: only with a suppressor or gain control present.
    char suppressor[256] = {};
    // The buffer starts zeroed, so a report that writes nothing stores an empty slot.
    webrtc_io_processing_report_ns(w, suppressor, sizeof(suppressor));
    Store(MEDIA_DEBUG_MODULE_NOISE_SUPPRESSION, suppressor);
}
