#pragma once

// The audio I/O wrapper's device thread: it creates the sound device (the
// endpoint device first, the wave device as fall-back), applies capture and
// playback requests by name or GUID, starts and stops the directions,
// restarts one whose callbacks stopped, follows the system's default devices
// and runs the wrapper's periodic readings and status report. Requests from
// the media framework only store a name and wake the thread.
//
// Special names: "default" follows the system default device, "[null]" (or
// an empty request) means no device, "[unset]" means no request yet.
//
// Threads: the request and enumeration operations run on the framework's
// thread; everything else on the device thread. The record's threads are
// joined by webrtc_audio_io_join_device_threads before it is freed.

#include <cstdint>

#include "media/audio/device_thread/audio_io_record.h"

namespace webrtc {
class AudioDeviceGeneric;
}

// How devices are made; tests install their own.
struct webrtc_audio_io_device_factory {
    bool (*core_audio_is_supported)();
    webrtc::AudioDeviceGeneric *(*create_core_audio)(int32_t id);
    webrtc::AudioDeviceGeneric *(*create_wave)(int32_t id);
};
// Installs a factory (copied); null goes back to the real devices.
void webrtc_audio_io_set_device_factory(const webrtc_audio_io_device_factory *factory);

// The process-wide wait for a creation attempt (5000 ms at start; doubled
// by every superseded attempt).
uint32_t webrtc_audio_io_creation_wait_ms();
void webrtc_audio_io_set_creation_wait_ms(uint32_t ms);

// Starts a creation attempt when the wrapper has no device, and waits for it
// up to the creation wait.
void webrtc_audio_io_create_device(webrtc_io_wrapper *wrapper);
// Sets stop_thread, wakes the thread and joins every device thread of the
// wrapper; the device is destroyed when this returns.
void webrtc_audio_io_join_device_threads(webrtc_io_wrapper *wrapper);

// Requests: store the name or GUID (null = off) and wake the thread.
void webrtc_io_wrapper_set_capture_device(webrtc_io_wrapper *wrapper, const char *name);
void webrtc_io_wrapper_set_capture_guid(webrtc_io_wrapper *wrapper, const char *guid);
void webrtc_io_wrapper_set_playback_device(webrtc_io_wrapper *wrapper, const char *name);
void webrtc_io_wrapper_set_playback_guid(webrtc_io_wrapper *wrapper, const char *guid);

// One entry of the device enumeration.
struct webrtc_io_device_entry {
    char name[129];
    char guid[131];
    int32_t sample_rate;
    uint8_t is_playback;
    uint8_t is_default_playback;
    uint8_t is_capture;
    uint8_t is_default_capture;
    uint8_t reserved;
};
// Fills up to max entries (playback devices, then capture devices) and
// returns how many; with max 0 returns the number of devices.
int webrtc_io_wrapper_enumerate_devices(webrtc_io_wrapper *wrapper, webrtc_io_device_entry *entries, int max);

// The extra echo-canceller delay for a capture device: the first row of the
// table whose substring the name contains. The table has one configurable
// row (the media configuration key "device_extra_delay_match", or the
// setter) mapping to 40 ms, and the empty row mapping to 0.
int32_t webrtc_io_device_extra_delay_ms(const char *capture_name);
void webrtc_io_set_extra_delay_match(const char *substring);

// The steps of one pass, public so that tests can run them one by one.
void webrtc_audio_io(webrtc_io_wrapper *wrapper);
void webrtc_io_wrapper_select_capture(webrtc_io_wrapper *wrapper, const char *name);
void webrtc_io_wrapper_select_capture_by_guid(webrtc_io_wrapper *wrapper, const char *guid);
void webrtc_io_wrapper_select_playback(webrtc_io_wrapper *wrapper, const char *name);
void webrtc_io_wrapper_select_playback_by_guid(webrtc_io_wrapper *wrapper, const char *guid);
void webrtc_io_wrapper_stop_capture(webrtc_io_wrapper *wrapper);
void webrtc_io_wrapper_stop_playback(webrtc_io_wrapper *wrapper);
void webrtc_io_wrapper_restart_stalled(webrtc_io_wrapper *wrapper);
void webrtc_io_wrapper_refresh_default_devices(webrtc_io_wrapper *wrapper);

// The wrapper's micrologs, made once per process.
struct microlog;
enum webrtc_io_log { WEBRTC_IO_LOG_SPEAKER, WEBRTC_IO_LOG_MICROPHONE, WEBRTC_IO_LOG_AUDIO, WEBRTC_IO_LOG_INTERNAL };
void webrtc_io_logs_initialise();
microlog *webrtc_io_log_get(webrtc_io_log which);

// The wrapper's clock in microseconds (low word).
uint32_t webrtc_io_now_us(webrtc_io_wrapper *wrapper);

// Raises (level > 0) or clears diagnostics event code under the wrapper's
// diagnostics handle for duration_ms.
void webrtc_io_diagnostics_set(webrtc_io_wrapper *wrapper, int code, int level, uint32_t value,
                               uint32_t duration_ms);
