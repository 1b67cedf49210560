#pragma once

// The audio I/O wrapper's record: what the wrapper (media/audio/audio_io)
// and its device thread (this module) share. The wrapper owns it; the device
// thread works on it from creation until the wrapper joins it.
//
// Locks: state_lock guards the device pointer's use for control calls, the
// texts, pending requests, start/stop flags and the microphone readings;
// processing_lock guards the signal-processing objects; creation_lock keeps
// creation attempts from waiting in parallel. Flags and counters that
// several threads touch without a lock are atomic.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/signal_blocks/high_pass_filter.h"

struct audio_resync_fifo;
struct echo_delay_estimator;
struct media_environment;
struct media_clock;
struct PlatformWaitObject;
struct PlatformJoinableThread;
struct webrtc_io_wrapper;
struct webrtc_io_processing;

namespace webrtc {
class AudioDeviceGeneric;
class AudioDeviceBuffer;
class AudioTransport;
} // namespace webrtc

constexpr int MAX_AUDIO_INPUTS = 2;
constexpr size_t WEBRTC_IO_TEXT_SIZE = 128;

// Reasons for re-initialising the processing chain at the next callback.
constexpr uint8_t WEBRTC_IO_REINIT_CAPTURE_RATE = 0x01;
constexpr uint8_t WEBRTC_IO_REINIT_CAPTURE_STARTED = 0x02;
constexpr uint8_t WEBRTC_IO_REINIT_PLAYOUT_STARTED = 0x04;
constexpr uint8_t WEBRTC_IO_REINIT_DEVICE_CREATED = 0x08;
constexpr uint8_t WEBRTC_IO_REINIT_ECHO_AT_MUTE = 0x10;
constexpr uint8_t WEBRTC_IO_REINIT_AEC_ON = 0x20;
constexpr uint8_t WEBRTC_IO_REINIT_MIC_RANGE = 0x40;
constexpr uint8_t WEBRTC_IO_REINIT_CPU_TRADEOFF = 0x80;

// Wrapper operations the device thread runs on its passes.
struct webrtc_io_wrapper_hooks {
    void (*status_report)(webrtc_io_wrapper *wrapper);
    void (*read_mic_state)(webrtc_io_wrapper *wrapper);
    void (*refresh_mic_volume_range)(webrtc_io_wrapper *wrapper);
};

typedef void (*webrtc_io_notify_fn)(void *user);

struct webrtc_io_wrapper {
    media_environment *environment = nullptr;
    media_clock *clock = nullptr;

    std::recursive_mutex state_lock;
    std::recursive_mutex processing_lock;
    std::mutex creation_lock;

    echo_delay_estimator *echo_delay = nullptr;
    // Band filters, canceller, suppressor, gain control and the speaker
    // resampler (media/audio/mic_chain), under processing_lock.
    webrtc_io_processing *processing = nullptr;

    std::atomic<webrtc::AudioDeviceGeneric *> device{nullptr};
    webrtc::AudioDeviceBuffer *buffer = nullptr;
    webrtc::AudioTransport *transport = nullptr;

    uint32_t recording_sample_rate = 44000;
    uint32_t recording_num_channels = 1;
    uint32_t playback_sample_rate = 44000;
    uint32_t playback_num_channels = 1;
    int32_t processing_sample_rate = 32000;
    int32_t cpu_tradeoff = 0;
    uint32_t aec_device_rate = 44000;

    uint32_t report_count = 0;
    uint32_t loss_run = 0;
    uint32_t mic_volume_min = 0;
    uint32_t mic_volume_max = 100;
    uint32_t mic_range_attempts = 0;

    std::atomic<uint32_t> last_mic_time_us{0};
    std::atomic<uint32_t> last_speaker_time_us{0};
    std::atomic<uint32_t> mic_samples_dropped{0};
    std::atomic<uint8_t> reinit_flags{0};

    // Device choice.
    std::atomic<bool> capture_follows_default{false};
    std::atomic<bool> playback_follows_default{false};
    std::atomic<bool> default_playback_changed{false};
    std::atomic<bool> default_capture_changed{false};
    std::atomic<bool> refresh_defaults{false};
    std::atomic<bool> stereo{true};
    std::atomic<bool> reinit_devices{false};
    std::atomic<bool> capture_by_guid{false};
    std::atomic<bool> playback_by_guid{false};
    std::atomic<bool> pending_playback{false};
    std::atomic<bool> pending_playback_by_guid{false};
    std::atomic<bool> pending_capture{false};
    std::atomic<bool> pending_capture_by_guid{false};
    std::atomic<bool> stop_thread{false};
    std::atomic<bool> mute_sync_pending{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> mic_range_known{false};
    std::atomic<bool> playing{false};

    // Effect switches.
    std::atomic<bool> aec_enabled{true};
    std::atomic<bool> agc_enabled{true};
    std::atomic<bool> ns_enabled{true};
    std::atomic<bool> aec_strong{false};
    std::atomic<bool> high_pass_enabled{true};
    std::atomic<bool> speaker_gain_enabled{true};
    std::atomic<bool> wave_device{false};
    uint8_t test_flag = 0;

    std::atomic<int32_t> device_extra_delay_ms{0};
    int32_t agc_target_level = 6;

    // Level statistics, in the frame energy scale (-44..0; -100 not measured),
    // under levels_lock (the callbacks never take state_lock).
    std::mutex levels_lock;
    float peak_level = -100.0f;
    float floor_level = -100.0f;
    float current_level = -100.0f;
    float smoothed_level = -20.0f;

    float fixed_gain_db = -5.0f;
    float fixed_gain = 0.0f;
    float aec_delay_smoothed_ms = 0.0f;
    float aec_extra_delay_ms = 0.0f;
    float speaker_gain = 6.0f;
    float speaker_gain_max = 6.0f;
    std::atomic<int32_t> aec_delay{0};
    std::atomic<int32_t> pan{0};

    audio_signal_monitor level_meters[3]; // "raw", "pre_agc", "post_agc"

    uint8_t aec_skewmode = 1;
    uint8_t aec_metricsmode = 1;
    uint8_t aec_delay_correction = 1;
    std::atomic<bool> mic_mute_available{false};

    std::atomic<bool> diagnostics_enabled{false};
    int32_t ns_policy = 1;
    uint32_t diagnostics_handle[2] = {0, 0};

    uint32_t playout_ticks = 0;
    uint32_t drift_run = 0;
    uint64_t playout_base_ms = 0;

    std::atomic<uint32_t> mic_callbacks_total{0};
    std::atomic<uint32_t> mic_callbacks_since_restart{0};
    std::atomic<uint32_t> mic_lock_drops{0};
    std::atomic<uint32_t> speaker_lock_drops{0};
    std::atomic<uint32_t> speaker_callbacks_total{0};
    std::atomic<uint32_t> speaker_callbacks_since_restart{0};
    std::atomic<uint32_t> aec_far_frames{0};
    std::atomic<uint32_t> aec_near_frames{0};
    std::atomic<uint32_t> enumeration_calls{0};
    std::atomic<uint32_t> enumerations_completed{0};
    std::atomic<uint32_t> devices_found{0};

    std::atomic<bool> muted{false};
    bool mic_state_valid = false;
    bool mic_muted_reading = false;
    float mic_volume_reading = 0.0f;

    PlatformWaitObject *wake = nullptr;

    webrtc_high_pass_filter high_pass;

    char capture_request[WEBRTC_IO_TEXT_SIZE] = {};
    char playback_request[WEBRTC_IO_TEXT_SIZE] = {};
    char default_capture_name[WEBRTC_IO_TEXT_SIZE] = {};
    char default_playback_name[WEBRTC_IO_TEXT_SIZE] = {};
    char capture_status[WEBRTC_IO_TEXT_SIZE] = {};
    char playback_status[WEBRTC_IO_TEXT_SIZE] = {};
    char pending_capture_name[WEBRTC_IO_TEXT_SIZE] = {};
    char pending_playback_name[WEBRTC_IO_TEXT_SIZE] = {};

    webrtc_io_notify_fn notify = nullptr;
    void *notify_user = nullptr;

    audio_resync_fifo *inputs[MAX_AUDIO_INPUTS] = {nullptr, nullptr};
    audio_output mic_output;

    uint8_t write_playback_enabled = 0;
    char write_playback_prefix[128] = {};

    // Every device thread started for this wrapper, joined at destruction
    // (a superseded creation attempt ends by itself; the live one when
    // stop_thread is set). Guarded by threads_lock.
    std::mutex threads_lock;
    std::vector<PlatformJoinableThread *> device_threads;

    webrtc_io_wrapper_hooks hooks = {nullptr, nullptr, nullptr};
};

// Copies text into a record text field (127 characters at most; null reads
// as empty).
void webrtc_io_copy_text(char *field, const char *text);
