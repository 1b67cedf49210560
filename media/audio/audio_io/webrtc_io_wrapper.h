#pragma once

// The audio I/O wrapper: joins the local sound devices to the media
// pipeline. It owns the device buffer and the transport whose callbacks
// carry recorded and played blocks, two inputs (resync FIFOs) that carry
// far-end audio in, and one output for processed microphone frames. Its
// device thread (media/audio/device_thread) creates, selects, starts,
// restarts and watches the device. The media framework's audio I/O object
// creates one wrapper, routes its messages to the operations below and turns
// the readings into its reports.
//
// Every operation takes the wrapper first and does nothing for null unless
// said otherwise. Threads: the framework's worker thread calls these; the
// device thread and the device's own threads enter through the record.
// Destruction joins the device thread first, so nothing is freed while a
// thread still uses the device.

#include <cstdint>

#include "media/audio/device_thread/audio_io_record.h"
#include "media/audio/device_thread/device_thread.h"
#include "media/audio/mic_chain/levels.h"

struct audio_input;
struct audio_output;
struct media_environment;

// Null only when memory is exhausted.
webrtc_io_wrapper *webrtc_io_wrapper_create(media_environment *environment, webrtc_io_notify_fn notify, void *user);
void webrtc_io_wrapper_destroy(webrtc_io_wrapper *wrapper);

// Input number index (0 or 1; anything else is a fatal assertion).
audio_input *webrtc_io_wrapper_get_input(webrtc_io_wrapper *wrapper, int index);
audio_output *webrtc_io_wrapper_get_output(webrtc_io_wrapper *wrapper);

// Starts a device-creation attempt while there is no device.
void webrtc_io_wrapper_periodic_run(webrtc_io_wrapper *wrapper);

void webrtc_io_wrapper_set_effects(webrtc_io_wrapper *wrapper, bool aec, bool ns, bool agc);
void webrtc_io_wrapper_set_test_effects(webrtc_io_wrapper *wrapper, bool speaker_gain, bool flag);
void webrtc_io_wrapper_set_cpu_tradeoff(webrtc_io_wrapper *wrapper, int tradeoff);
void webrtc_io_wrapper_set_aec_delay(webrtc_io_wrapper *wrapper, int ms);
void webrtc_io_wrapper_set_pan(webrtc_io_wrapper *wrapper, int value);
void webrtc_io_wrapper_set_diagnostics(webrtc_io_wrapper *wrapper, bool enabled, uint32_t handle0, uint32_t handle1);
// Microphone mute.
void webrtc_audio_io_wrapper(webrtc_io_wrapper *wrapper, bool mute);
// Microphone volume 0..1 (clamped), while recording.
void webrtc_io_wrapper_set_volume(webrtc_io_wrapper *wrapper, float volume);
bool webrtc_io_wrapper_get_levels(webrtc_io_wrapper *wrapper, float *smoothed, float *peak, float *floor);
bool webrtc_io_wrapper_get_mic_state(webrtc_io_wrapper *wrapper, float *volume, uint8_t *muted);
void webrtc_io_wrapper_set_updown_interval(webrtc_io_wrapper *wrapper, uint32_t value);
void webrtc_io_wrapper_set_write_playback(webrtc_io_wrapper *wrapper, bool enabled, const char *prefix);
void webrtc_io_wrapper_start_echo_delay_test(webrtc_io_wrapper *wrapper);

// Run by the device thread on its passes.
void webrtc_io_wrapper_refresh_mic_volume_range(webrtc_io_wrapper *wrapper);
void webrtc_io_wrapper_read_mic_state(webrtc_io_wrapper *wrapper);
void webrtc_io_wrapper_status_report(webrtc_io_wrapper *wrapper);

