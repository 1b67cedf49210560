// Speaker and microphone volume and mute of the endpoint audio device.

#include "media/audio/device/audio_device_trace.h"
#include "media/audio/endpoint_device/core_audio_device.h"

namespace webrtc {
namespace {
// The public volume range is 0 to kMaxVolume with a step of 1, and the endpoint levels are scalars
// from 0.0 to 1.0.
constexpr uint32_t kMaxVolume = 255;
constexpr float kVolumeScale = 0.003921569f; // 1 / 255 in single precision
} // namespace

bool AudioDeviceWindowsCore::SpeakerIsInitialized() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _speakerIsInitialized;
}

bool AudioDeviceWindowsCore::MicrophoneIsInitialized() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _microphoneIsInitialized;
}

// Activates a new session volume on each call and probes it. Returns 0 whether or not the level
// can be read, and -1 only when there is no render device or activation fails.
int32_t AudioDeviceWindowsCore::SpeakerVolumeIsAvailable(bool &available)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (!_ptrDeviceOut)
        return -1;
    std::shared_ptr<AudioSessionVolume> volume;
    EndpointResult result = _ptrDeviceOut->activate_session_volume(&volume);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    float level = 0;
    available = !endpoint_failed(volume->get_master_volume(&level));
    return 0;
}

// The volume interface is copied under _critSect and called under _volumeMutex alone, so the
// endpoint call never runs with _critSect held. Values above 255 return -1, and 200 maps to about
// 0.784.
int32_t AudioDeviceWindowsCore::SetSpeakerVolume(uint32_t volume)
{
    std::shared_ptr<AudioSessionVolume> simpleVolume;
    {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (!_speakerIsInitialized || !_ptrDeviceOut)
            return -1;
        simpleVolume = _ptrRenderSimpleVolume;
    }
    if (volume > kMaxVolume || !simpleVolume)
        return -1;
    std::lock_guard<std::recursive_mutex> volumeLock(_volumeMutex);
    EndpointResult result = simpleVolume->set_master_volume(static_cast<float>(volume) * kVolumeScale);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsCore::GetSpeakerVolume(uint32_t &volume) const
{
    std::shared_ptr<AudioSessionVolume> simpleVolume;
    {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (!_speakerIsInitialized || !_ptrDeviceOut)
            return -1;
        simpleVolume = _ptrRenderSimpleVolume;
    }
    if (!simpleVolume)
        return -1;
    std::lock_guard<std::recursive_mutex> volumeLock(_volumeMutex);
    float level = 0;
    EndpointResult result = simpleVolume->get_master_volume(&level);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    // The level is truncated toward zero, so 0.5 reads back as 127.
    volume = static_cast<uint32_t>(level * kMaxVolume);
    return 0;
}

// The fixed range is reported only after speaker setup, and no device is queried.
int32_t AudioDeviceWindowsCore::MaxSpeakerVolume(uint32_t &max_volume) const
{
    if (!SpeakerIsInitialized())
        return -1;
    max_volume = kMaxVolume;
    return 0;
}

int32_t AudioDeviceWindowsCore::MinSpeakerVolume(uint32_t &min_volume) const
{
    if (!SpeakerIsInitialized())
        return -1;
    min_volume = 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::SpeakerVolumeStepSize(uint16_t &step_size) const
{
    if (!SpeakerIsInitialized())
        return -1;
    step_size = 1;
    return 0;
}

namespace {
// Mute availability of a device: its endpoint volume answers a mute query.
int32_t mute_available(AudioEndpointDevice *device, bool &available)
{
    if (!device)
        return -1;
    std::shared_ptr<AudioEndpointVolume> volume;
    // An activation failure returns -1 with no trace, unlike the volume queries in this file.
    if (endpoint_failed(device->activate_endpoint_volume(&volume)))
        return -1;
    bool mute = false;
    // Returns 0 even when the mute query fails; available carries the answer.
    available = !endpoint_failed(volume->get_mute(&mute));
    return 0;
}
} // namespace

int32_t AudioDeviceWindowsCore::SpeakerMuteIsAvailable(bool &available)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return mute_available(_ptrDeviceOut.get(), available);
}

int32_t AudioDeviceWindowsCore::SetSpeakerMute(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return SetEndpointMute(_ptrDeviceOut.get(), _speakerIsInitialized, enable);
}

int32_t AudioDeviceWindowsCore::GetSpeakerMute(bool &enabled) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return GetEndpointMute(_ptrDeviceOut.get(), _speakerIsInitialized, &enabled);
}

// The same probe as for the speaker, but on the scalar level of the capture endpoint volume.
int32_t AudioDeviceWindowsCore::MicrophoneVolumeIsAvailable(bool &available)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (!_ptrDeviceIn)
        return -1;
    std::shared_ptr<AudioEndpointVolume> volume;
    EndpointResult result = _ptrDeviceIn->activate_endpoint_volume(&volume);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    float level = 0;
    available = !endpoint_failed(volume->get_master_level_scalar(&level));
    return 0;
}

// Levels above kMaxVolume return -1. An endpoint refusal is traced but still returns 0, so callers
// such as the AGC setter thread see success.
int32_t AudioDeviceWindowsCore::SetMicrophoneVolume(uint32_t volume)
{
    Trace(kTraceStream, kTraceAudioDevice, _id, "AudioDeviceWindowsCore::SetMicrophoneVolume(volume=%u)", volume);
    std::shared_ptr<AudioEndpointVolume> endpointVolume;
    {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (!_microphoneIsInitialized || !_ptrDeviceIn)
            return -1;
        endpointVolume = _ptrCaptureVolume;
    }
    if (volume > kMaxVolume || !endpointVolume)
        return -1;
    std::lock_guard<std::recursive_mutex> volumeLock(_volumeMutex);
    EndpointResult result = endpointVolume->set_master_level_scalar(static_cast<float>(volume) * kVolumeScale);
    if (endpoint_failed(result))
        _TraceCOMError(result);
    // A refused level is reported and otherwise ignored.
    return 0;
}

int32_t AudioDeviceWindowsCore::GetMicrophoneVolume(uint32_t &volume) const
{
    std::shared_ptr<AudioEndpointVolume> endpointVolume;
    {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (!_microphoneIsInitialized || !_ptrDeviceIn)
            return -1;
        endpointVolume = _ptrCaptureVolume;
    }
    if (!endpointVolume)
        return -1;
    std::lock_guard<std::recursive_mutex> volumeLock(_volumeMutex);
    float level = 0;
    EndpointResult result = endpointVolume->get_master_level_scalar(&level);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    // The same truncation as the speaker read: a scalar of 0.5 gives 127.
    volume = static_cast<uint32_t>(level * kMaxVolume);
    return 0;
}

int32_t AudioDeviceWindowsCore::MaxMicrophoneVolume(uint32_t &max_volume) const
{
    Trace(kTraceStream, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::MaxMicrophoneVolume");
    if (!MicrophoneIsInitialized())
        return -1;
    max_volume = kMaxVolume;
    return 0;
}

int32_t AudioDeviceWindowsCore::MinMicrophoneVolume(uint32_t &min_volume) const
{
    if (!MicrophoneIsInitialized())
        return -1;
    min_volume = 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolumeStepSize(uint16_t &step_size) const
{
    if (!MicrophoneIsInitialized())
        return -1;
    step_size = 1;
    return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneMuteIsAvailable(bool &available)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return mute_available(_ptrDeviceIn.get(), available);
}

int32_t AudioDeviceWindowsCore::SetMicrophoneMute(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return SetEndpointMute(_ptrDeviceIn.get(), _microphoneIsInitialized, enable);
}

int32_t AudioDeviceWindowsCore::GetMicrophoneMute(bool &enabled) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return GetEndpointMute(_ptrDeviceIn.get(), _microphoneIsInitialized, &enabled);
}

// Mute of one side's endpoint volume; the caller holds _critSect.
int32_t AudioDeviceWindowsCore::SetEndpointMute(AudioEndpointDevice *device, bool initialized, bool enable)
{
    // Each call activates a fresh endpoint volume for the given device; an activation failure and
    // a set failure share one trace and the -1 result.
    if (!initialized || !device)
        return -1;
    std::shared_ptr<AudioEndpointVolume> volume;
    EndpointResult result = device->activate_endpoint_volume(&volume);
    if (!endpoint_failed(result))
        result = volume->set_mute(enable);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsCore::GetEndpointMute(AudioEndpointDevice *device, bool initialized, bool *enabled) const
{
    // Reads mute through a fresh endpoint volume, and *enabled is written only on success.
    if (!initialized || !device)
        return -1;
    std::shared_ptr<AudioEndpointVolume> volume;
    bool mute = false;
    EndpointResult result = device->activate_endpoint_volume(&volume);
    if (!endpoint_failed(result))
        result = volume->get_mute(&mute);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    *enabled = mute;
    return 0;
}

} // namespace webrtc
