// The audio I/O wrapper: creation, destruction and the control operations.

#include "media/audio/audio_io/webrtc_io_wrapper.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/audio/audio_io/io_transport.h"
#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_generic.h"
#include "media/audio/mic_chain/processing.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_wait_object.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> Guard;

} // namespace

// Builds the wrapper in order: logs and environment, defaults and configured values, level meters
// and input FIFOs, output and names, filter and estimator, then the device buffer and transport,
// the report hooks, and the device last. Each buffer setup step is a fatal assertion; only a
// failed wrapper allocation returns NULL.
webrtc_io_wrapper *webrtc_io_wrapper_create(media_environment *environment, webrtc_io_notify_fn notify, void *user)
{
    webrtc_io_logs_initialise();
    media_environment_get(&environment);

    webrtc_io_wrapper *w = new (std::nothrow) webrtc_io_wrapper();
    if (!w)
        return nullptr;
    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO), "audio io create\n");
    w->environment = environment;
    w->clock = environment->default_clock;
    w->notify = notify;
    w->notify_user = user;
    // -5 dB as a power ratio: 10^(-0.5), about 0.316.
    w->fixed_gain = std::pow(10.0f, -5.0f / 10.0f);
    w->speaker_gain = w->speaker_gain_max;

    // Defaults to 32000 unless audio_io_sample_rate is configured; the input FIFOs below are
    // created at this rate.
    int rate = 32000;
    configfile_get_int("audio_io_sample_rate", &rate);
    w->processing_sample_rate = rate;
    // The high-pass filter stays on unless mic_high_pass_filter is configured false.
    unsigned char high_pass = 1;
    configfile_get_bool("mic_high_pass_filter", &high_pass);
    w->high_pass_enabled = high_pass != 0;

    const uint32_t now = webrtc_io_now_us(w);
    w->last_mic_time_us = now;
    w->last_speaker_time_us = now;
    w->playout_base_ms = media_clock_get_ms(w->clock);
    w->wake = platform_semaphore_create(0, 10000);
    audio_signal_monitor_init(&w->level_meters[0], "raw");
    audio_signal_monitor_init(&w->level_meters[1], "pre_agc");
    audio_signal_monitor_init(&w->level_meters[2], "post_agc");
    for (int i = 0; i < MAX_AUDIO_INPUTS; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "webrtcio_input_%d", i);
        // Creates one resync FIFO per input at the processing rate, each with its limiter enabled
        // at 27852.8.
        w->inputs[i] = audio_resync_fifo_create(environment, static_cast<uint32_t>(w->processing_sample_rate), name);
        audio_resync_fifo_set_limiter(w->inputs[i], true, 27852.8f);
    }

    audio_output_init(&w->mic_output);
    webrtc_io_copy_text(w->capture_request, "[unset]");
    webrtc_io_copy_text(w->playback_request, "[unset]");
    webrtc_io_copy_text(w->default_capture_name, "[unset default]");
    webrtc_io_copy_text(w->default_playback_name, "[unset default]");
    webrtc_high_pass_filter_init(&w->high_pass, 16000);
    w->echo_delay = echo_delay_estimator_create(environment->default_block_allocator);

    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO), "create audio buffer\n");
    w->buffer = new webrtc::AudioDeviceBuffer();
    wq_media_assert(w->buffer != nullptr, "audio_io->buffer!=0");
    w->transport = webrtc_io_transport_create(w);
    wq_media_assert(w->transport != nullptr, "audio_io->transport!=0");
    // The buffer's rates and channel counts come from the wrapper's fields as they stand at this
    // point.
    wq_media_assert(0 == w->buffer->InitPlayout(), "0==audio_io->buffer->InitPlayout()");
    wq_media_assert(0 == w->buffer->InitRecording(), "0==audio_io->buffer->InitRecording()");
    wq_media_assert(0 == w->buffer->SetRecordingSampleRate(w->recording_sample_rate),
                    "0==audio_io->buffer->SetRecordingSampleRate(audio_io->recording_sample_rate)");
    wq_media_assert(0 == w->buffer->SetPlayoutSampleRate(w->playback_sample_rate),
                    "0==audio_io->buffer->SetPlayoutSampleRate(audio_io->playback_sample_rate)");
    wq_media_assert(0 == w->buffer->SetRecordingChannels(static_cast<uint8_t>(w->recording_num_channels)),
                    "0==audio_io->buffer->SetRecordingChannels(audio_io->recording_num_channels)");
    wq_media_assert(0 == w->buffer->SetPlayoutChannels(static_cast<uint8_t>(w->playback_num_channels)),
                    "0==audio_io->buffer->SetPlayoutChannels(audio_io->playback_num_channels)");
    wq_media_assert(0 == w->buffer->RegisterAudioCallback(w->transport),
                    "0==audio_io->buffer->RegisterAudioCallback(audio_io->transport)");

    w->hooks.status_report = webrtc_io_wrapper_status_report;
    w->hooks.read_mic_state = webrtc_io_wrapper_read_mic_state;
    w->hooks.refresh_mic_volume_range = webrtc_io_wrapper_refresh_mic_volume_range;

    webrtc_audio_io_create_device(w);
    return w;
}

void webrtc_io_wrapper_destroy(webrtc_io_wrapper *w)
{
    if (!w)
        return;
    // The device thread stops the device, destroys it and is joined before
    // anything it uses is freed (no time limit: a record released under a
    // running thread would be a use after free).
    webrtc_audio_io_join_device_threads(w);
    // After the join, the FIFOs and the output are freed first. The callback is then unregistered
    // before the transport it points to is deleted, followed by the buffer, the processing, the
    // estimator and the semaphore.
    for (int i = 0; i < MAX_AUDIO_INPUTS; ++i)
        audio_resync_fifo_destroy(w->inputs[i]);
    audio_output_destroy(&w->mic_output);
    w->buffer->RegisterAudioCallback(nullptr);
    delete w->transport;
    delete w->buffer;
    webrtc_io_processing_destroy(w);
    echo_delay_estimator_destroy(w->echo_delay);
    platform_wait_object_destroy(w->wake);
    delete w;
}

audio_input *webrtc_io_wrapper_get_input(webrtc_io_wrapper *w, int index)
{
    // An index out of range is a fatal assertion even when the wrapper is NULL.
    wq_media_assert((index >= 0) && (index < MAX_AUDIO_INPUTS), "(index>=0)&&(index<MAX_AUDIO_INPUTS)");
    return w ? audio_resync_fifo_get_resampler(w->inputs[index]) : nullptr;
}

audio_output *webrtc_io_wrapper_get_output(webrtc_io_wrapper *w) { return w ? &w->mic_output : nullptr; }

void webrtc_io_wrapper_periodic_run(webrtc_io_wrapper *w)
{
    if (!w)
        return;
    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_INTERNAL), "webrtc audio io periodic run");
    // The device is created only when none exists, so each periodic run retries a creation that
    // failed, including the one in webrtc_io_wrapper_create.
    if (!w->device.load())
        webrtc_audio_io_create_device(w);
}

void webrtc_io_wrapper_set_effects(webrtc_io_wrapper *w, bool aec, bool ns, bool agc)
{
    if (!w)
        return;
    // Only turning AEC on raises a reinit flag; turning it off just clears aec_enabled.
    if (aec != w->aec_enabled) {
        w->aec_enabled = aec;
        if (aec)
            w->reinit_flags |= WEBRTC_IO_REINIT_AEC_ON;
    }
    w->agc_enabled = agc;
    {
        // AGC reaches the device under state_lock; with no device yet, only agc_enabled is stored.
        Guard guard(w->state_lock);
        if (webrtc::AudioDeviceGeneric *device = w->device.load())
            device->SetAGC(agc);
    }
    w->ns_enabled = ns;
}

void webrtc_io_wrapper_set_test_effects(webrtc_io_wrapper *w, bool speaker_gain, bool flag)
{
    if (!w)
        return;
    w->speaker_gain_enabled = speaker_gain;
    w->test_flag = flag ? 1 : 0;
}

void webrtc_io_wrapper_set_cpu_tradeoff(webrtc_io_wrapper *w, int tradeoff)
{
    if (!w || tradeoff == w->cpu_tradeoff)
        return;
    // Stereo needs a non-wave device and a tradeoff of zero or more, so -1 gives mono on any
    // device. A tradeoff equal to the current one has already returned above.
    const bool stereo = !w->wave_device && tradeoff >= 0;
    if (stereo != w->stereo)
        w->reinit_devices = true; // the thread restarts both directions
    w->stereo = stereo;
    w->cpu_tradeoff = tradeoff;
    // Every accepted change raises this flag, even when stereo stays the same.
    w->reinit_flags |= WEBRTC_IO_REINIT_CPU_TRADEOFF;
}

void webrtc_io_wrapper_set_aec_delay(webrtc_io_wrapper *w, int ms)
{
    if (w)
        w->aec_delay = ms;
}

void webrtc_io_wrapper_set_pan(webrtc_io_wrapper *w, int value)
{
    if (w)
        w->pan = value;
}

void webrtc_io_wrapper_set_diagnostics(webrtc_io_wrapper *w, bool enabled, uint32_t handle0, uint32_t handle1)
{
    if (!w)
        return;
    Guard guard(w->state_lock);
    w->diagnostics_enabled = enabled;
    w->diagnostics_handle[0] = handle0;
    w->diagnostics_handle[1] = handle1;
}

// With no device, nothing is set and wake is not signalled. muted changes only when the final set
// returns 0, and wake is signalled after the lock has been released.
void webrtc_audio_io_wrapper(webrtc_io_wrapper *w, bool mute)
{
    if (!w)
        return;
    {
        Guard guard(w->state_lock);
        webrtc::AudioDeviceGeneric *device = w->device.load();
        if (!device)
            return;
        // Set, flip and set again: some drivers ignore a mute that repeats
        // their current state.
        device->SetMicrophoneMute(mute);
        device->SetMicrophoneMute(!mute);
        if (device->SetMicrophoneMute(mute) == 0)
            w->muted = mute;
    }
    platform_wait_object_signal(w->wake);
    // The echo canceller's echo check belongs with the processing chain; no
    // canceller exists yet, so there is nothing to re-initialise here.
}

// Needs a recording device that offers volume control. The volume is clamped to 0..1 and scaled to
// the device maximum with truncation, so 0.5 of 255 gives 127.
void webrtc_io_wrapper_set_volume(webrtc_io_wrapper *w, float volume)
{
    if (!w)
        return;
    Guard guard(w->state_lock);
    webrtc::AudioDeviceGeneric *device = w->device.load();
    if (!device || !w->recording)
        return;
    bool available = false;
    device->MicrophoneVolumeIsAvailable(available);
    if (!available)
        return;
    if (volume < 0.0f)
        volume = 0.0f;
    if (volume > 1.0f)
        volume = 1.0f;
    uint32_t maximum = 0;
    if (device->MaxMicrophoneVolume(maximum) != 0)
        return;
    device->SetMicrophoneVolume(static_cast<uint32_t>(static_cast<float>(maximum) * volume));
}

bool webrtc_io_wrapper_get_levels(webrtc_io_wrapper *w, float *smoothed, float *peak, float *floor)
{
    if (!w)
        return false;
    // Reads all three values under levels_lock; the out-pointers must not be NULL.
    std::lock_guard<std::mutex> guard(w->levels_lock);
    *smoothed = w->smoothed_level;
    *peak = w->peak_level;
    *floor = w->floor_level;
    return true;
}

bool webrtc_io_wrapper_get_mic_state(webrtc_io_wrapper *w, float *volume, uint8_t *muted)
{
    if (!w)
        return false;
    Guard guard(w->state_lock);
    // Returns false until a mute read in webrtc_io_wrapper_read_mic_state succeeds, and again
    // after a later one fails.
    if (!w->mic_state_valid)
        return false;
    *volume = w->mic_volume_reading;
    *muted = w->mic_muted_reading ? 1 : 0;
    return true;
}

void webrtc_io_wrapper_set_updown_interval(webrtc_io_wrapper *w, uint32_t value)
{
    if (!w)
        return;
    // Writes each FIFO's updown_interval field directly, without taking a lock.
    for (int i = 0; i < MAX_AUDIO_INPUTS; ++i)
        w->inputs[i]->updown_interval = value;
}

void webrtc_io_wrapper_set_write_playback(webrtc_io_wrapper *w, bool enabled, const char *prefix)
{
    if (!w)
        return;
    Guard guard(w->state_lock);
    w->write_playback_enabled = enabled ? 1 : 0;
    // A NULL prefix becomes empty, and a longer one is cut to the field's size.
    std::snprintf(w->write_playback_prefix, sizeof(w->write_playback_prefix), "%s", prefix ? prefix : "");
}

void webrtc_io_wrapper_start_echo_delay_test(webrtc_io_wrapper *w)
{
    // Does nothing when the estimator was not created.
    if (w && w->echo_delay)
        echo_delay_estimator_start(w->echo_delay);
}
