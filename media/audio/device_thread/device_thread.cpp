// The device thread: creation attempts and the loop of one pass every
// 500 ms (or when woken).

#include "media/audio/device_thread/device_thread.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_generic.h"
#include "media/audio/endpoint_device/core_audio_device.h"
#include "media/audio/wave_device/wave_device.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"

namespace {

// Creates the audio device on its own thread, which then loops every 500 ms or when woken to
// refresh defaults, check for stalls, apply selections and call the wrapper's hooks.
// webrtc_audio_io_create_device starts the thread and waits up to g_creationWaitMs for a
// CreationAttempt signal. An attempt overtaken by a newer one discards its device and doubles that
// wait. Core Audio is tried before the wave device, through a replaceable factory. Requests from
// other threads are stored as pending under state_lock and wake the loop, and join stops and joins
// every thread started.
bool RealCoreAudioIsSupported() { return webrtc::AudioDeviceWindowsCore::CoreAudioIsSupported(); }
webrtc::AudioDeviceGeneric *RealCoreAudio(int32_t id) { return new webrtc::AudioDeviceWindowsCore(id); }
webrtc::AudioDeviceGeneric *RealWave(int32_t id) { return new webrtc::AudioDeviceWindowsWave(id); }

const webrtc_audio_io_device_factory kRealFactory = {RealCoreAudioIsSupported, RealCoreAudio, RealWave};

std::mutex g_factoryLock;
webrtc_audio_io_device_factory g_factory = kRealFactory;

// g_attempts counts attempts begun. g_creationWaitMs is how long a starter waits for one and
// doubles each time an attempt is superseded.
std::atomic<int32_t> g_attempts{0};
std::atomic<uint32_t> g_creationWaitMs{5000};

// Set by webrtc_io_set_extra_delay_match. Until it is set, the config file's value is used.
std::mutex g_extraDelayLock;
std::string g_extraDelayMatch;
bool g_extraDelaySet = false;

// Returns a copy taken under the lock, so a replacement made during an attempt does not change the
// functions that attempt uses.
webrtc_audio_io_device_factory Factory()
{
    std::lock_guard<std::mutex> guard(g_factoryLock);
    return g_factory;
}

// The creation attempt: shared between the starter, who waits for it a
// limited time, and the thread, which may outlive that wait.
struct CreationAttempt {
    PlatformWaitObject *done = nullptr;
    webrtc_io_wrapper *wrapper = nullptr;
    ~CreationAttempt()
    {
        if (done)
            platform_wait_object_destroy(done);
    }
};

// True when this attempt made the device and its thread goes on to run the
// loop; a superseded or failed attempt ends its thread.
bool AttemptDeviceCreate(webrtc_io_wrapper *wrapper)
{
    microlog *log = webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO);
    // fetch_add returns the count before this attempt, so the attempt is current while the counter
    // equals old + 1. For example, A reads old 0 and the counter becomes 1. Its starter times out
    // and B starts, making the counter 2. A then sees 2, not 1, deletes its device and doubles the
    // wait from 5000 to 10000 ms.
    const int32_t old = g_attempts.fetch_add(1);
    microlog_printf(log, "webrtc_audio_io_attempt_device_create [attempt %d %d TO %d]\n", g_attempts.load(), old,
                    static_cast<int>(g_creationWaitMs.load()));

    wrapper->device = nullptr;
    wrapper->wave_device = false;
    unsigned char force_wave = 0;
    unsigned char force_core = 0;
    configfile_get_bool("force_wave_audio", &force_wave);
    configfile_get_bool("force_core_audio", &force_core);
    if (force_wave)
        microlog_printf(log, "forcing WAVE audio\n");

    const webrtc_audio_io_device_factory factory = Factory();
    webrtc::AudioDeviceGeneric *device = nullptr;
    // force_wave skips Core Audio, and force_core creates it even when support is not reported.
    // Without a Core Audio device, the wave device is the fallback.
    if (!force_wave) {
        microlog_printf(log, "webrtc_audio_io_attempt_device_create checking core audio\n");
        if (force_core || factory.core_audio_is_supported()) {
            device = factory.create_core_audio(0);
            microlog_printf(log, "core audio is supported\n");
        } else {
            microlog_printf(log, "core audio is NOT supported\n");
        }
        microlog_printf(log, "webrtc_audio_io_attempt_device_create core audio check done\n");
    }

    if (g_attempts.load() != old + 1) {
        // A newer attempt has begun: this one gives up and later ones wait
        // longer.
        microlog_printf(log, "aborting (1) as not current instance %d %d\n", g_attempts.load(), old);
        g_creationWaitMs = g_creationWaitMs.load() * 2;
        delete device;
        return false;
    }

    bool wave = false;
    if (!device) {
        microlog_printf(log, "attempting to create WAVE device\n");
        device = factory.create_wave(0);
        wave = true;
        if (!device) {
            microlog_printf(log, "failed to create WAVE device\n");
            microlog_printf(log, "webrtc_audio_io_attempt_device_create: no device\n");
            return false;
        }
        microlog_printf(log, "created WAVE device\n");
    }

    // The buffer is attached before Init. A failed Init terminates and deletes the device, and no
    // device is published.
    device->AttachDeviceBuffer(wrapper->buffer);
    const int32_t err = device->Init();
    if (err != 0) {
        microlog_printf(log, "webrtc_audio_io_attempt_device_create: device init err %d\n", err);
        device->Terminate();
        delete device;
        return false;
    }
    const int32_t agc = device->SetAGC(true);
    if (agc != 0)
        microlog_printf(log, "webrtc_audio_io_attempt_device_create: SetAGC err %d\n", agc);
    // Wave devices run in mono.
    if (wave) {
        wrapper->wave_device = true;
        wrapper->stereo = false;
    }
    // refresh_defaults makes the first loop pass read the default names. The device pointer is
    // published last, after setup.
    wrapper->refresh_defaults = true;
    wrapper->reinit_flags |= WEBRTC_IO_REINIT_DEVICE_CREATED;
    wrapper->device = device;
    microlog_printf(log, "webrtc_audio_io_attempt_device_create: OK; device=%p\n", static_cast<void *>(device));
    return true;
}

void DeviceThreadLoop(webrtc_io_wrapper *wrapper)
{
    // pass starts at 1, so (pass & 7) == 7 on passes 7, 15, 23 and so on, giving a status report
    // every 8 passes, about 4 s at the 500 ms wait. The 8-bit wrap keeps that spacing because 256
    // is a multiple of 8.
    uint8_t pass = 1;
    while (!wrapper->stop_thread) {
        if (wrapper->refresh_defaults)
            webrtc_io_wrapper_refresh_default_devices(wrapper);
        if (!wrapper->mic_range_known && wrapper->hooks.refresh_mic_volume_range)
            wrapper->hooks.refresh_mic_volume_range(wrapper);
        if ((pass & 7) == 7 && wrapper->hooks.status_report)
            wrapper->hooks.status_report(wrapper);
        webrtc_io_wrapper_restart_stalled(wrapper);
        // Reinit only stops both directions. The webrtc_audio_io call that follows restarts them
        // from the stored requests.
        if (wrapper->reinit_devices) {
            microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO), "reinit devices - stop");
            webrtc_io_wrapper_stop_capture(wrapper);
            webrtc_io_wrapper_stop_playback(wrapper);
            wrapper->reinit_devices = false;
        }
        webrtc_audio_io(wrapper);
        if (wrapper->hooks.read_mic_state)
            wrapper->hooks.read_mic_state(wrapper);
        if (wrapper->stop_thread)
            break;
        PlatformError error = PLATFORM_ERROR_NONE;
        platform_wait_object_wait(wrapper->wake, 500, &error);
        ++pass;
    }

    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO), "destroy device thread");
    // The pointer and flags are cleared under state_lock so selection calls see no device.
    // Terminate and delete run after the lock is released.
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (device) {
        if (device->IsPlaying())
            device->StopPlayout();
        if (device->IsRecording())
            device->StopRecording();
        std::lock_guard<std::recursive_mutex> guard(wrapper->state_lock);
        wrapper->device = nullptr;
        wrapper->recording = false;
        wrapper->playing = false;
    }
    if (device) {
        device->Terminate();
        delete device;
    }
    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO), "device thread exiting");
}

void DeviceThread(std::shared_ptr<CreationAttempt> attempt)
{
    webrtc_io_wrapper *wrapper = attempt->wrapper;
    // Only the attempt that made the device runs the loop: a superseded one
    // finds the newer attempt's device in the record and must leave it alone.
    const bool owns_device = AttemptDeviceCreate(wrapper);
    // The starter is signalled whether or not a device was made, and then this thread drops its
    // reference. The wait object is destroyed when the last holder lets go.
    platform_wait_object_signal(attempt->done);
    attempt.reset();
    if (!owns_device)
        return;
    DeviceThreadLoop(wrapper);
}

} // namespace

// Truncates to WEBRTC_IO_TEXT_SIZE including the terminator, and null becomes an empty string.
void webrtc_io_copy_text(char *field, const char *text)
{
    std::snprintf(field, WEBRTC_IO_TEXT_SIZE, "%s", text ? text : "");
}

// Media clock in microseconds, truncated to 32 bits. Callers take differences, which survive the
// wrap.
uint32_t webrtc_io_now_us(webrtc_io_wrapper *wrapper)
{
    return static_cast<uint32_t>(media_clock_get_us(wrapper->clock));
}

void webrtc_io_diagnostics_set(webrtc_io_wrapper *wrapper, int code, int level, uint32_t value,
                               uint32_t duration_ms)
{
    media_diagnostics_set(wrapper->diagnostics_handle[0], wrapper->diagnostics_handle[1], code, level, value,
                          duration_ms);
}

// A null factory restores the real Core Audio and wave factory.
void webrtc_audio_io_set_device_factory(const webrtc_audio_io_device_factory *factory)
{
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factory = factory ? *factory : kRealFactory;
}

uint32_t webrtc_audio_io_creation_wait_ms() { return g_creationWaitMs.load(); }
void webrtc_audio_io_set_creation_wait_ms(uint32_t ms) { g_creationWaitMs = ms; }

// Returns at once if a device exists or another creation holds creation_lock. Otherwise it starts
// a device thread and waits at most g_creationWaitMs for its signal. On timeout the thread keeps
// running and may still publish a device later. The diagnostic reflects whether a device exists
// when the wait ends.
void webrtc_audio_io_create_device(webrtc_io_wrapper *wrapper)
{
    if (!wrapper || wrapper->device.load())
        return;
    microlog *log = webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO);
    if (!wrapper->creation_lock.try_lock()) {
        microlog_printf(log, "webrtc_audio_io_create_device return-locked\n");
        return;
    }
    auto attempt = std::make_shared<CreationAttempt>();
    attempt->done = platform_semaphore_create(0, 1);
    attempt->wrapper = wrapper;
    if (attempt->done) {
        // Each thread holds its own copy of the shared attempt, and each thread is recorded for
        // joining even if its attempt is later superseded.
        PlatformJoinableThread *thread = platform_thread_start_joinable([attempt] { DeviceThread(attempt); });
        if (thread) {
            {
                std::lock_guard<std::mutex> guard(wrapper->threads_lock);
                wrapper->device_threads.push_back(thread);
            }
            PlatformError error = PLATFORM_ERROR_NONE;
            platform_wait_object_wait(attempt->done, g_creationWaitMs.load(), &error);
        }
    }
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    microlog_printf(log, "webrtc_audio_io_attempt_device_create: %p\n", static_cast<void *>(device));
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_AUDIO_DEVICE_FAILED, device ? 0 : 3, 0, 10000);
    wrapper->creation_lock.unlock();
}

void webrtc_audio_io_join_device_threads(webrtc_io_wrapper *wrapper)
{
    // The list is swapped out under threads_lock, and wake is signalled before each join so a
    // thread in its 500 ms wait returns at once. stop_thread is reset afterwards so threads
    // created later can run.
    wrapper->stop_thread = true;
    std::vector<PlatformJoinableThread *> threads;
    {
        std::lock_guard<std::mutex> guard(wrapper->threads_lock);
        threads.swap(wrapper->device_threads);
    }
    for (PlatformJoinableThread *thread : threads) {
        platform_wait_object_signal(wrapper->wake);
        platform_thread_join(thread);
    }
    wrapper->stop_thread = false;
}

// --- requests ---------------------------------------------------------------

namespace {

// Stores the latest request for one direction, replacing any pending one not yet taken. It then
// wakes the device thread so webrtc_audio_io applies the request without waiting out the 500 ms.
void StoreRequest(webrtc_io_wrapper *wrapper, bool capture, const char *text, bool by_guid)
{
    {
        std::lock_guard<std::recursive_mutex> guard(wrapper->state_lock);
        if (capture) {
            webrtc_io_copy_text(wrapper->pending_capture_name, text);
            wrapper->pending_capture = true;
            wrapper->pending_capture_by_guid = by_guid;
        } else {
            webrtc_io_copy_text(wrapper->pending_playback_name, text);
            wrapper->pending_playback = true;
            wrapper->pending_playback_by_guid = by_guid;
        }
    }
    platform_wait_object_signal(wrapper->wake);
}

} // namespace

void webrtc_io_wrapper_set_capture_device(webrtc_io_wrapper *wrapper, const char *name)
{
    if (wrapper)
        StoreRequest(wrapper, true, name, false);
}

void webrtc_io_wrapper_set_capture_guid(webrtc_io_wrapper *wrapper, const char *guid)
{
    if (wrapper)
        StoreRequest(wrapper, true, guid, true);
}

void webrtc_io_wrapper_set_playback_device(webrtc_io_wrapper *wrapper, const char *name)
{
    if (wrapper)
        StoreRequest(wrapper, false, name, false);
}

void webrtc_io_wrapper_set_playback_guid(webrtc_io_wrapper *wrapper, const char *guid)
{
    if (wrapper)
        StoreRequest(wrapper, false, guid, true);
}

// --- extra delay ------------------------------------------------------------

void webrtc_io_set_extra_delay_match(const char *substring)
{
    // A non-null substring, even an empty one, overrides the config file, and null goes back to
    // it.
    std::lock_guard<std::mutex> guard(g_extraDelayLock);
    g_extraDelayMatch = substring ? substring : "";
    g_extraDelaySet = substring != nullptr;
}

int32_t webrtc_io_device_extra_delay_ms(const char *capture_name)
{
    std::string match;
    {
        std::lock_guard<std::mutex> guard(g_extraDelayLock);
        match = g_extraDelayMatch;
        if (!g_extraDelaySet) {
            char value[WEBRTC_IO_TEXT_SIZE] = {};
            if (configfile_get_string("device_extra_delay_match", value, sizeof(value)))
                match = value;
        }
    }
    struct Row {
        const char *substring;
        int32_t delay_ms;
    };
    // Rows are tried in order. An empty configurable match is skipped, and the last row's empty
    // substring is found in any name, giving 0. For example, match "USB" with name "USB Headset"
    // gives 40.
    const Row table[] = {{match.c_str(), 40}, {"", 0}};
    const char *name = capture_name ? capture_name : "";
    for (const Row &row : table) {
        // The configurable row only counts when it names something.
        if (row.delay_ms != 0 && row.substring[0] == '\0')
            continue;
        if (std::strstr(name, row.substring))
            return row.delay_ms;
    }
    return 0;
}
