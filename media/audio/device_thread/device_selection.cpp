// The device thread's selections: pending requests and retries, selecting a
// capture or playback device by name or GUID, starting and stopping a
// direction, restarting a stalled one, following the default devices, and
// the device enumeration.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_generic.h"
#include "media/audio/device_thread/device_thread.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"

namespace {

// Handles the device thread's choice of capture and playback devices on a shared
// webrtc_io_wrapper, whose recursive state_lock guards the request, status and flag fields and
// lets these functions nest. webrtc_audio_io applies any pending request each pass, then reapplies
// the stored request for a direction that is not running or whose followed default changed, so a
// failed start is retried. Each select stops the stream, records the request, resolves "default"
// to the stored default name, finds the index and runs set, init and start. restart_stalled stops
// a direction silent for 5 s, and the next pass restarts it.
typedef std::lock_guard<std::recursive_mutex> StateGuard;

// Special request names: "default" follows the system default device, "[null]" selects no device
// and is also used for a null or empty request, and "[unset]" leaves the current selection
// untouched.
constexpr const char *kDefault = "default";
constexpr const char *kNull = "[null]";
constexpr const char *kUnset = "[unset]";
// Passed as the device index to the name queries in webrtc_io_wrapper_refresh_default_devices, in
// place of an enumerated index, to read the default devices' names.
constexpr uint16_t kDefaultDeviceIndex = 65535;

microlog *MicLog() { return webrtc_io_log_get(WEBRTC_IO_LOG_MICROPHONE); }
microlog *SpeakerLog() { return webrtc_io_log_get(WEBRTC_IO_LOG_SPEAKER); }

// Formats one int into a status field, truncated to WEBRTC_IO_TEXT_SIZE including the terminator.
void SetStatus(char *field, const char *format, int value)
{
    std::snprintf(field, WEBRTC_IO_TEXT_SIZE, format, value);
}

enum class Direction { Capture, Playback };
enum class Match { Name, Guid };

// The index of the first device of the direction whose name (or GUID) is
// wanted, -1 when none is. A device whose name cannot be read is passed
// over. print_checks prints each device read to the console.
int FindDevice(webrtc::AudioDeviceGeneric *device, Direction direction, Match match, const char *wanted,
               bool print_checks)
{
    const bool playback = direction == Direction::Playback;
    const int16_t count = playback ? device->PlayoutDeviceCount() : device->RecordingDeviceCount();
    for (int16_t i = 0; i < count; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        const int32_t read = playback ? device->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid)
                                      : device->RecordingDeviceName(static_cast<uint16_t>(i), name, guid);
        if (read != 0)
            continue;
        if (print_checks)
            std::printf("..check %d/%d : %s [%s]\n", i, count, name, guid);
        // Exact, case-sensitive comparison that returns on the first match, so among devices
        // sharing a name the lowest index is chosen.
        if (std::strcmp(match == Match::Guid ? guid : name, wanted) == 0)
            return i;
    }
    return -1;
}

// Starts capture on a device index; with state_lock held.
void StartCapture(webrtc_io_wrapper *wrapper, webrtc::AudioDeviceGeneric *device, uint16_t index)
{
    // The name is read first to check that the index still answers, and the same text labels the
    // status, the log and the extra-delay lookup.
    char name[webrtc::kAdmMaxDeviceNameSize] = {};
    char guid[webrtc::kAdmMaxGuidSize] = {};
    if (device->RecordingDeviceName(index, name, guid) != 0) {
        webrtc_io_copy_text(wrapper->capture_status, "StartCapture failed 1");
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 3, 2, 900000);
        return;
    }
    // Channel setup failures are only logged, and capture goes on with whatever the device and
    // buffer accept.
    const bool stereo = wrapper->stereo;
    if (device->SetStereoRecording(stereo) != 0)
        microlog_printf(SpeakerLog(), "SetStereoCapture failed\n");
    if (wrapper->buffer->SetRecordingChannels(stereo ? 2 : 1) != 0)
        microlog_printf(SpeakerLog(), "SetRecordingChannels failed\n");

    // The set device, init, start order is kept. Each failure returns with recording still false
    // and a status naming the step, so the next webrtc_audio_io pass tries the whole selection
    // again.
    int32_t err = device->SetRecordingDevice(index);
    if (err != 0) {
        microlog_printf(MicLog(), "setrecordingdevice failed (%d)\n", err);
        SetStatus(wrapper->capture_status, "SetRecordingDevice failed (%d)", err);
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 3, 4, 900000);
        microlog_printf(MicLog(), "set capture device to index %d failed\n", index);
        microlog_printf(MicLog(), "set capture device failed (%d)\n", err);
        return;
    }
    err = device->InitRecording();
    if (err != 0) {
        microlog_printf(MicLog(), "InitRecording failed (%d)\n", err);
        SetStatus(wrapper->capture_status, "InitRecording failed (%d)", err);
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 3, 3, 900000);
        return;
    }
    // The range is reset to 0..255 before starting. The refresh_mic_volume_range hook gets a
    // chance to replace it at the end of this function and again in the device loop while
    // mic_range_known stays false.
    wrapper->mic_volume_min = 0;
    wrapper->mic_volume_max = 255;
    bool mute_available = false;
    device->MicrophoneMuteIsAvailable(mute_available);
    wrapper->mic_mute_available = mute_available;

    err = device->StartRecording();
    if (err != 0) {
        microlog_printf(MicLog(), "StartRecording failed %d\n", err);
        SetStatus(wrapper->capture_status, "StartRecording failed (%d)", err);
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 3, 2, 900000);
        return;
    }
    microlog_printf(MicLog(), "StartRecording OK [%s]\n", name);
    // Starting the stall clock now keeps restart_stalled from measuring a 5 s gap against an old
    // timestamp and restarting the fresh stream at once.
    wrapper->last_mic_time_us = webrtc_io_now_us(wrapper);
    wrapper->recording = true;
    wrapper->mute_sync_pending = true;
    wrapper->mic_range_known = false;
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 0, 0, 500);
    webrtc_io_copy_text(wrapper->capture_status, name);
    {
        // Both level fields are reset to -100 together under levels_lock.
        std::lock_guard<std::mutex> levels(wrapper->levels_lock);
        wrapper->peak_level = -100.0f;
        wrapper->current_level = -100.0f;
    }
    {
        // The capture thread is already delivering into the meters.
        std::lock_guard<std::mutex> levels(wrapper->levels_lock);
        audio_signal_monitor_init(&wrapper->level_meters[0], "raw");
        audio_signal_monitor_init(&wrapper->level_meters[1], "pre_agc");
        audio_signal_monitor_init(&wrapper->level_meters[2], "post_agc");
    }
    wrapper->mic_callbacks_since_restart = 0;
    wrapper->mic_lock_drops = 0;
    int fixed_gain = 0;
    // mic_fixedgain counts in 1/256 steps. For example, 512 gives a gain of 2.0, and 10*log10(2.0)
    // is about 3.01 dB. Without the key, the previous gain values stay.
    if (configfile_get_int("mic_fixedgain", &fixed_gain)) {
        wrapper->fixed_gain = static_cast<float>(fixed_gain) / 256.0f;
        wrapper->fixed_gain_db = 10.0f * std::log10(wrapper->fixed_gain);
    }
    // 40 ms when the device name contains the configured match string, otherwise 0.
    wrapper->device_extra_delay_ms = webrtc_io_device_extra_delay_ms(name);
    if (wrapper->hooks.refresh_mic_volume_range)
        wrapper->hooks.refresh_mic_volume_range(wrapper);
    // Flags accumulate in reinit_flags and are not cleared here.
    wrapper->reinit_flags |= WEBRTC_IO_REINIT_CAPTURE_STARTED;
}

// Playout counterpart of StartCapture, called with state_lock held. On success the callback
// counters, lock drops and playout ticks restart from zero, and the gain is reset to
// speaker_gain_max.
void StartPlayback(webrtc_io_wrapper *wrapper, webrtc::AudioDeviceGeneric *device, uint16_t index)
{
    char name[webrtc::kAdmMaxDeviceNameSize] = {};
    char guid[webrtc::kAdmMaxGuidSize] = {};
    int32_t err = device->PlayoutDeviceName(index, name, guid);
    if (err != 0) {
        webrtc_io_copy_text(wrapper->playback_status, "StartPlayout failed 1");
        microlog_printf(SpeakerLog(), "PlayoutDeviceName failed (%d)\n", err);
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 3, 2, 900000);
        return;
    }
    const bool stereo = wrapper->stereo;
    if (device->SetStereoPlayout(stereo) != 0)
        microlog_printf(SpeakerLog(), "SetStereoPlayout failed\n");
    if (wrapper->buffer->SetPlayoutChannels(stereo ? 2 : 1) != 0)
        microlog_printf(SpeakerLog(), "SetPlayoutChannels failed\n");
    err = device->SetPlayoutDevice(index);
    if (err != 0) {
        webrtc_io_copy_text(wrapper->playback_status, "SetPlayoutDevice failed");
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 3, 4, 900000);
        microlog_printf(SpeakerLog(), "set playback device to index %d failed err %d\n", index, err);
        microlog_printf(SpeakerLog(), "set playback device failed (%d)\n", err);
        return;
    }
    err = device->InitPlayout();
    if (err != 0) {
        microlog_printf(SpeakerLog(), "InitPlayout failed (%d)\n", err);
        webrtc_io_copy_text(wrapper->playback_status, "InitPlayout failed");
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 3, 3, 900000);
        return;
    }
    err = device->StartPlayout();
    if (err != 0) {
        microlog_printf(SpeakerLog(), "StartPlayout failed (%d)\n", err);
        webrtc_io_copy_text(wrapper->playback_status, "StartPlayout failed");
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 3, 2, 900000);
        return;
    }
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 0, 0, 500);
    webrtc_io_copy_text(wrapper->playback_status, name);
    wrapper->speaker_callbacks_total = 0;
    wrapper->speaker_callbacks_since_restart = 0;
    wrapper->speaker_lock_drops = 0;
    wrapper->playout_ticks = 0;
    wrapper->speaker_gain = wrapper->speaker_gain_max;
    microlog_printf(SpeakerLog(), "StartPlayout ok [%s]\n", name);
    wrapper->last_speaker_time_us = webrtc_io_now_us(wrapper);
    wrapper->playing = true;
    wrapper->reinit_flags |= WEBRTC_IO_REINIT_PLAYOUT_STARTED;
}

// Stops capture when it is running or only initialized, so a device left initialized by a failed
// start is released too.
void StopCaptureLocked(webrtc_io_wrapper *wrapper, webrtc::AudioDeviceGeneric *device)
{
    if (device->IsRecording() || device->RecordingIsInitialized())
        device->StopRecording();
}

void StopPlaybackLocked(webrtc_io_wrapper *wrapper, webrtc::AudioDeviceGeneric *device)
{
    (void)wrapper;
    if (device->IsPlaying() || device->PlayoutIsInitialized())
        device->StopPlayout();
}

} // namespace

// Selects capture by name on the calling thread, taking state_lock itself. A running stream is
// kept when the same request arrives while recording, unless the request is "default" and the
// default device changed since it was resolved. For example, recording with request "default" and
// default_capture_changed set, another "default" call stops the stream and starts whatever
// default_capture_name now holds.
void webrtc_io_wrapper_select_capture(webrtc_io_wrapper *wrapper, const char *requested)
{
    // A null or empty request means no device. "[unset]" and a missing device return before the
    // lock is taken, changing nothing.
    const char *name = (!requested || !requested[0]) ? kNull : requested;
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device || std::strcmp(name, kUnset) == 0)
        return;
    StateGuard guard(wrapper->state_lock);
    // Resets the stall clock so the time spent switching does not count as a stall.
    wrapper->last_mic_time_us = webrtc_io_now_us(wrapper);
    if (device->IsRecording()) {
        const bool same = std::strcmp(name, wrapper->capture_request) == 0 && wrapper->recording;
        const bool default_moved = std::strcmp(name, kDefault) == 0 && wrapper->default_capture_changed;
        if (same && !default_moved)
            return;
        microlog_printf(MicLog(), "Stop capture device [%s->%s]\n", wrapper->capture_request, name);
        device->StopRecording();
    } else if (device->RecordingIsInitialized()) {
        device->StopRecording();
    }
    wrapper->recording = false;
    char wanted[WEBRTC_IO_TEXT_SIZE];
    webrtc_io_copy_text(wanted, name);
    // The request is stored as given, "default" included, so later passes know it follows the
    // default. Only the local copy is resolved to the actual device name.
    webrtc_io_copy_text(wrapper->capture_request, wanted);
    wrapper->capture_by_guid = false;
    wrapper->capture_follows_default = std::strcmp(wanted, kDefault) == 0;
    if (wrapper->capture_follows_default)
        webrtc_io_copy_text(wanted, wrapper->default_capture_name);
    // Clearing the flag marks the current default as taken up. refresh_default_devices sets it
    // again when the name changes.
    wrapper->default_capture_changed = false;

    // Selecting no device leaves capture stopped with status "[null]". The log line is written
    // only on the change into that state.
    if (std::strcmp(wanted, kNull) == 0) {
        if (std::strcmp(wrapper->capture_status, kNull) != 0)
            microlog_printf(MicLog(), "Capture device set to [null]\n");
        webrtc_io_copy_text(wrapper->capture_status, kNull);
        return;
    }
    const int index = FindDevice(device, Direction::Capture, Match::Name, wanted, false);
    if (index >= 0) {
        StartCapture(wrapper, device, static_cast<uint16_t>(index));
        return;
    }
    // Not found leaves recording false, so later webrtc_audio_io passes retry the lookup. For a
    // request other than "default", that happens only while not muted.
    microlog_printf(MicLog(), "Could not find capture device %s\n", wanted);
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 3, 1, 900000);
    webrtc_io_copy_text(wrapper->capture_status, "Device not found");
}

// GUID counterpart of select_capture. It matches the device GUID exactly, never follows the
// default, and keeps a running stream only when the same GUID is requested again. A null GUID
// returns with no change instead of meaning no device.
void webrtc_io_wrapper_select_capture_by_guid(webrtc_io_wrapper *wrapper, const char *guid_text)
{
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device || !guid_text)
        return;
    StateGuard guard(wrapper->state_lock);
    if (device->IsRecording() && std::strcmp(guid_text, wrapper->capture_request) == 0 && wrapper->recording)
        return;
    microlog_printf(MicLog(), "Stop capture device [guid]\n");
    wrapper->last_mic_time_us = webrtc_io_now_us(wrapper);
    StopCaptureLocked(wrapper, device);
    wrapper->recording = false;
    char wanted[WEBRTC_IO_TEXT_SIZE];
    webrtc_io_copy_text(wanted, guid_text);
    webrtc_io_copy_text(wrapper->capture_request, wanted);
    wrapper->capture_by_guid = true;
    wrapper->capture_follows_default = false;
    const int index = FindDevice(device, Direction::Capture, Match::Guid, wanted, false);
    if (index >= 0) {
        StartCapture(wrapper, device, static_cast<uint16_t>(index));
        return;
    }
    microlog_printf(MicLog(), "could not find capture device %s\n", wanted);
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED, 3, 1, 900000);
    webrtc_io_copy_text(wrapper->capture_status, "Device not found");
}

// Playback counterpart of select_capture, with the same same-request and default-moved check.
// StopPlaybackLocked runs whether or not playout is active, so an initialized but idle playout is
// also released, and each device checked is printed to the console.
void webrtc_io_wrapper_select_playback(webrtc_io_wrapper *wrapper, const char *requested)
{
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device)
        return;
    const char *name = (!requested || !requested[0]) ? kNull : requested;
    if (std::strcmp(name, kUnset) == 0)
        return;
    microlog_printf(SpeakerLog(), "set_playback_device %s\n", name);
    StateGuard guard(wrapper->state_lock);
    wrapper->last_speaker_time_us = webrtc_io_now_us(wrapper);
    if (device->IsPlaying()) {
        const bool same = std::strcmp(name, wrapper->playback_request) == 0 && wrapper->playing;
        const bool default_moved = std::strcmp(name, kDefault) == 0 && wrapper->default_playback_changed;
        if (same && !default_moved)
            return;
    }
    StopPlaybackLocked(wrapper, device);
    wrapper->playing = false;
    char wanted[WEBRTC_IO_TEXT_SIZE];
    webrtc_io_copy_text(wanted, name);
    webrtc_io_copy_text(wrapper->playback_request, wanted);
    wrapper->playback_by_guid = false;
    wrapper->playback_follows_default = std::strcmp(wanted, kDefault) == 0;
    if (wrapper->playback_follows_default)
        webrtc_io_copy_text(wanted, wrapper->default_playback_name);
    wrapper->default_playback_changed = false;

    if (std::strcmp(wanted, kNull) == 0) {
        if (std::strcmp(wrapper->playback_status, kNull) != 0)
            microlog_printf(SpeakerLog(), "Playback device set to [null]\n");
        webrtc_io_copy_text(wrapper->playback_status, kNull);
        return;
    }
    const int index = FindDevice(device, Direction::Playback, Match::Name, wanted, true);
    if (index >= 0) {
        StartPlayback(wrapper, device, static_cast<uint16_t>(index));
        return;
    }
    microlog_printf(SpeakerLog(), "could not find playback device %s\n", wanted);
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 3, 1, 900000);
    webrtc_io_copy_text(wrapper->playback_status, "Device not found");
}

// Selects playback by exact GUID and never follows the default. There is no same-request check, so
// each call stops and restarts playout. webrtc_audio_io only calls it again when playback is not
// running.
void webrtc_io_wrapper_select_playback_by_guid(webrtc_io_wrapper *wrapper, const char *guid_text)
{
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device || !guid_text)
        return;
    StateGuard guard(wrapper->state_lock);
    wrapper->last_speaker_time_us = webrtc_io_now_us(wrapper);
    StopPlaybackLocked(wrapper, device);
    wrapper->playing = false;
    char wanted[WEBRTC_IO_TEXT_SIZE];
    webrtc_io_copy_text(wanted, guid_text);
    webrtc_io_copy_text(wrapper->playback_request, wanted);
    wrapper->playback_by_guid = true;
    wrapper->playback_follows_default = false;
    const int index = FindDevice(device, Direction::Playback, Match::Guid, wanted, false);
    if (index >= 0) {
        StartPlayback(wrapper, device, static_cast<uint16_t>(index));
        return;
    }
    microlog_printf(SpeakerLog(), "could not find playback device %s\n", wanted);
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED, 3, 1, 900000);
    webrtc_io_copy_text(wrapper->playback_status, "Device not found");
}

// Because recording becomes false, the next webrtc_audio_io pass starts the requested device
// again, unless the request is not "default" and the wrapper is muted. restart_stalled and the
// reinit path rely on this.
void webrtc_io_wrapper_stop_capture(webrtc_io_wrapper *wrapper)
{
    StateGuard guard(wrapper->state_lock);
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device)
        return;
    StopCaptureLocked(wrapper, device);
    webrtc_io_copy_text(wrapper->capture_status, "Stopped");
    wrapper->recording = false;
}

// Clearing playing lets the next webrtc_audio_io pass restart playout from playback_request.
void webrtc_io_wrapper_stop_playback(webrtc_io_wrapper *wrapper)
{
    StateGuard guard(wrapper->state_lock);
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device)
        return;
    StopPlaybackLocked(wrapper, device);
    webrtc_io_copy_text(wrapper->playback_status, "Stopped");
    wrapper->playing = false;
}

// Runs one selection pass for both directions, capture first. A pending request is taken under
// state_lock and applied, then the stored request is reapplied when the direction is not running
// or its followed default changed. Since failures leave recording or playing false, this
// reapplication is what retries a failed or stopped device on every pass.
void webrtc_audio_io(webrtc_io_wrapper *wrapper)
{
    char name[WEBRTC_IO_TEXT_SIZE] = {};
    bool pending = false;
    bool by_guid = false;
    {
        StateGuard guard(wrapper->state_lock);
        // The flag is cleared and the text copied under the lock, and the selection runs after
        // release. A request stored meanwhile by StoreRequest sets the flag again and is applied
        // on the next pass.
        if (wrapper->pending_capture) {
            wrapper->pending_capture = false;
            by_guid = wrapper->pending_capture_by_guid;
            microlog_printf(MicLog(), "webrtc_audio_io: pending capture %s %d\n", wrapper->pending_capture_name,
                            by_guid ? 1 : 0);
            webrtc_io_copy_text(name, wrapper->pending_capture_name);
            pending = true;
        }
    }
    if (pending) {
        if (by_guid)
            webrtc_io_wrapper_select_capture_by_guid(wrapper, name);
        else
            webrtc_io_wrapper_select_capture(wrapper, name);
    }
    // Read after the pending selection, so it reflects the request just applied.
    char request[WEBRTC_IO_TEXT_SIZE];
    {
        StateGuard guard(wrapper->state_lock);
        webrtc_io_copy_text(request, wrapper->capture_request);
    }
    // A default-following request is reapplied when the default changed, even while recording.
    // select_capture then sees default_capture_changed and restarts.
    if (wrapper->capture_follows_default) {
        if (wrapper->default_capture_changed || !wrapper->recording)
            webrtc_io_wrapper_select_capture(wrapper, request);
    } else if (!wrapper->recording && !wrapper->muted) {
        if (wrapper->capture_by_guid)
            webrtc_io_wrapper_select_capture_by_guid(wrapper, request);
        else
            webrtc_io_wrapper_select_capture(wrapper, request);
    }

    pending = false;
    {
        StateGuard guard(wrapper->state_lock);
        if (wrapper->pending_playback) {
            wrapper->pending_playback = false;
            by_guid = wrapper->pending_playback_by_guid;
            microlog_printf(SpeakerLog(), "webrtc_audio_io: pending playout %s %d\n", wrapper->pending_playback_name,
                            by_guid ? 1 : 0);
            webrtc_io_copy_text(name, wrapper->pending_playback_name);
            pending = true;
        }
    }
    if (pending) {
        if (by_guid)
            webrtc_io_wrapper_select_playback_by_guid(wrapper, name);
        else
            webrtc_io_wrapper_select_playback(wrapper, name);
    }
    {
        StateGuard guard(wrapper->state_lock);
        webrtc_io_copy_text(request, wrapper->playback_request);
    }
    // Playback follows the same rules as capture, without the mute condition.
    if (wrapper->playback_follows_default) {
        if (wrapper->default_playback_changed || !wrapper->playing)
            webrtc_io_wrapper_select_playback(wrapper, request);
    } else if (!wrapper->playing) {
        if (wrapper->playback_by_guid)
            webrtc_io_wrapper_select_playback_by_guid(wrapper, request);
        else
            webrtc_io_wrapper_select_playback(wrapper, request);
    }
}

// Stops any running direction whose last callback time is more than 5,000,000 µs (5 s) old, which
// clears its running flag so the next webrtc_audio_io pass selects the device again. The
// diagnostic raised on restart is cleared with level 0 once more than 10 callbacks follow it.
void webrtc_io_wrapper_restart_stalled(webrtc_io_wrapper *wrapper)
{
    const uint32_t now = webrtc_io_now_us(wrapper);
    // Unsigned subtraction followed by the signed cast keeps the gap right across the 32-bit
    // microsecond wrap, about every 71.6 minutes. For example, now 100 and last 4294967200 give
    // 196 µs.
    const int32_t mic_gap = static_cast<int32_t>(now - wrapper->last_mic_time_us.load());
    if (mic_gap > 5000000 && wrapper->recording) {
        microlog_printf(MicLog(), "restart microphone; last samples %d us; %u since restart\n", mic_gap,
                        wrapper->mic_callbacks_since_restart.load());
        if (wrapper->diagnostics_enabled)
            webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_STOPPED, 3, 0, 600000);
        webrtc_io_wrapper_stop_capture(wrapper);
        // Restarting the count makes the clearing check below wait for more than 10 callbacks
        // after this restart.
        wrapper->mic_callbacks_since_restart = 0;
    }
    if (wrapper->diagnostics_enabled && wrapper->mic_callbacks_since_restart > 10)
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_MICROPHONE_STOPPED, 0, 0, 2000);

    const int32_t speaker_gap = static_cast<int32_t>(now - wrapper->last_speaker_time_us.load());
    if (speaker_gap > 5000000 && wrapper->playing) {
        microlog_printf(SpeakerLog(), "restart speaker; last samples %d us; %u since restart\n", speaker_gap,
                        wrapper->speaker_callbacks_since_restart.load());
        if (wrapper->diagnostics_enabled)
            webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_STOPPED, 3, 0, 600000);
        webrtc_io_wrapper_stop_playback(wrapper);
        wrapper->speaker_callbacks_since_restart = 0;
    }
    if (wrapper->diagnostics_enabled && wrapper->speaker_callbacks_since_restart > 10)
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_SPEAKER_STOPPED, 0, 0, 2000);
}

// Reads the default playback and capture names and sets the matching changed flag when a name
// differs from the stored one. A failed read keeps the stored name and flag. Only a selection that
// takes up the new default clears those flags, while refresh_defaults is cleared here even without
// a device.
void webrtc_io_wrapper_refresh_default_devices(webrtc_io_wrapper *wrapper)
{
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (device) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        StateGuard guard(wrapper->state_lock);
        if (device->PlayoutDeviceName(kDefaultDeviceIndex, name, guid) == 0) {
            if (std::strcmp(name, wrapper->default_playback_name) != 0)
                wrapper->default_playback_changed = true;
            webrtc_io_copy_text(wrapper->default_playback_name, name);
        }
        std::memset(name, 0, sizeof(name));
        if (device->RecordingDeviceName(kDefaultDeviceIndex, name, guid) == 0) {
            if (std::strcmp(name, wrapper->default_capture_name) != 0)
                wrapper->default_capture_changed = true;
            webrtc_io_copy_text(wrapper->default_capture_name, name);
        }
    }
    wrapper->refresh_defaults = false;
}

// Writes up to max entries, playback first then capture, and returns how many were written. With
// max 0 it writes nothing and returns the sum of both counts, with a negative count taken as 0.
// Unreadable devices are skipped, so the result can fall below the counts.
int webrtc_io_wrapper_enumerate_devices(webrtc_io_wrapper *wrapper, webrtc_io_device_entry *entries, int max)
{
    if (!wrapper)
        return 0;
    wrapper->enumeration_calls++;
    webrtc::AudioDeviceGeneric *device = wrapper->device.load();
    if (!device) {
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_NO_SPEAKER, 2, 0, 10000);
        webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_NO_MICROPHONE, 2, 0, 10000);
        return 0;
    }
    // state_lock is recursive, so refresh_default_devices can take it again below. The refresh
    // keeps the is_default flags current.
    StateGuard guard(wrapper->state_lock);
    const int16_t playback = device->PlayoutDeviceCount();
    const int16_t capture = device->RecordingDeviceCount();
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_NO_SPEAKER, playback <= 0 ? 2 : 0, 0,
                              playback <= 0 ? 10000 : 500);
    webrtc_io_diagnostics_set(wrapper, MEDIA_DIAGNOSTICS_NO_MICROPHONE, capture <= 0 ? 2 : 0, 0,
                              capture <= 0 ? 10000 : 500);
    webrtc_io_wrapper_refresh_default_devices(wrapper);
    if (max == 0)
        return (playback > 0 ? playback : 0) + (capture > 0 ? capture : 0);
    microlog_printf(webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO), "enumerate devices %d play %d record\n", playback,
                    capture);
    int n = 0;
    for (int16_t i = 0; i < playback && n < max; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        if (device->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid) != 0)
            continue;
        webrtc_io_device_entry &entry = entries[n++];
        std::memset(&entry, 0, sizeof(entry));
        std::snprintf(entry.name, sizeof(entry.name), "%s", name);
        std::snprintf(entry.guid, sizeof(entry.guid), "%s", guid);
        // Each entry reports 16000 as its sample rate, whatever the device.
        entry.sample_rate = 16000;
        entry.is_playback = 1;
        // The default flag compares names, so every device sharing the default's name is marked as
        // default.
        entry.is_default_playback = std::strcmp(name, wrapper->default_playback_name) == 0;
    }
    for (int16_t i = 0; i < capture && n < max; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        if (device->RecordingDeviceName(static_cast<uint16_t>(i), name, guid) != 0)
            continue;
        webrtc_io_device_entry &entry = entries[n++];
        std::memset(&entry, 0, sizeof(entry));
        std::snprintf(entry.name, sizeof(entry.name), "%s", name);
        std::snprintf(entry.guid, sizeof(entry.guid), "%s", guid);
        entry.sample_rate = 16000;
        entry.is_capture = 1;
        entry.is_default_capture = std::strcmp(name, wrapper->default_capture_name) == 0;
    }
    wrapper->enumerations_completed++;
    wrapper->devices_found = static_cast<uint32_t>(n);
    return n;
}
