// The wave device's speaker and microphone controls: each goes to the mixer
// manager. The availability queries open the mixer line of their direction,
// read the flag and close it again, so a later volume or mute call on that
// direction fails until InitSpeaker/InitMicrophone runs again.

#include "media/audio/device/audio_device_trace.h"
#include "media/audio/wave_device/wave_device.h"

namespace webrtc {

// Forwards the wave device's speaker and microphone controls to the mixer manager. Only
// InitSpeaker and InitMicrophone take the device lock; they refuse while their direction streams,
// and InitMicrophone also caches the microphone's volume range, which the Max/Min getters then
// return without asking the mixer. The getters copy into a local and write the caller's output
// only when the mixer call succeeded, so on -1 the caller's variable keeps its old value.
typedef std::lock_guard<std::recursive_mutex> Guard;

// Opens the output's mixer line by index when the output was chosen by index, otherwise by device
// type; -1 while playing or when enumeration or opening fails.
int32_t AudioDeviceWindowsWave::InitSpeaker()
{
    Guard lock(_critSect);
    // Because of this check, SpeakerVolumeIsAvailable and SpeakerMuteIsAvailable report false
    // during playout.
    if (_playing)
        return -1;
    if (_mixerManager.EnumerateSpeakers() == -1)
        return -1;
    if (_usingOutputDeviceIndex) {
        if (_mixerManager.OpenSpeaker(_outputDeviceIndex) == -1)
            return -1;
    } else if (_mixerManager.OpenSpeaker(_outputDevice) == -1) {
        return -1;
    }
    return 0;
}

// Opens the input's mixer line as InitSpeaker does for output, then caches the volume range for
// MaxMicrophoneVolume and MinMicrophoneVolume.
int32_t AudioDeviceWindowsWave::InitMicrophone()
{
    Guard lock(_critSect);
    if (_recording)
        return -1;
    if (_mixerManager.EnumerateMicrophones() == -1)
        return -1;
    if (_usingInputDeviceIndex) {
        if (_mixerManager.OpenMicrophone(_inputDeviceIndex) == -1)
            return -1;
    } else if (_mixerManager.OpenMicrophone(_inputDevice) == -1) {
        return -1;
    }

    uint32_t maxVol = 0;
    // A failed read stores 0 rather than failing the whole init, and a cached maximum of 0 makes
    // MaxMicrophoneVolume return -1.
    if (_mixerManager.MaxMicrophoneVolume(maxVol) == -1) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "  unable to retrieve max microphone volume");
        maxVol = 0;
    }
    _maxMicVolume = maxVol;
    uint32_t minVol = 0;
    if (_mixerManager.MinMicrophoneVolume(minVol) == -1) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "  unable to retrieve min microphone volume");
        minVol = 0;
    }
    _minMicVolume = minVol;
    return 0;
}

// These report the mixer manager's own state, not a flag kept by this device.
bool AudioDeviceWindowsWave::SpeakerIsInitialized() const { return _mixerManager.SpeakerIsInitialized(); }
bool AudioDeviceWindowsWave::MicrophoneIsInitialized() const { return _mixerManager.MicrophoneIsInitialized(); }

// A line that cannot be opened reports unavailable with a return of 0, not an error; isAvailable
// starts false and the mixer's return value is ignored, so a query that leaves it untouched also
// reports false.
int32_t AudioDeviceWindowsWave::SpeakerVolumeIsAvailable(bool &available)
{
    if (InitSpeaker() == -1) {
        available = false;
        return 0;
    }
    bool isAvailable = false;
    _mixerManager.SpeakerVolumeIsAvailable(isAvailable);
    available = isAvailable;
    _mixerManager.CloseSpeaker();
    return 0;
}

int32_t AudioDeviceWindowsWave::SpeakerMuteIsAvailable(bool &available)
{
    if (InitSpeaker() == -1) {
        available = false;
        return 0;
    }
    bool isAvailable = false;
    _mixerManager.SpeakerMuteIsAvailable(isAvailable);
    available = isAvailable;
    _mixerManager.CloseSpeaker();
    return 0;
}

// Besides the query, InitMicrophone refreshes the cached volume range as a side effect.
int32_t AudioDeviceWindowsWave::MicrophoneVolumeIsAvailable(bool &available)
{
    if (InitMicrophone() == -1) {
        available = false;
        return 0;
    }
    bool isAvailable = false;
    _mixerManager.MicrophoneVolumeIsAvailable(isAvailable);
    available = isAvailable;
    _mixerManager.CloseMicrophone();
    return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneMuteIsAvailable(bool &available)
{
    if (InitMicrophone() == -1) {
        available = false;
        return 0;
    }
    bool isAvailable = false;
    _mixerManager.MicrophoneMuteIsAvailable(isAvailable);
    available = isAvailable;
    _mixerManager.CloseMicrophone();
    return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneBoostIsAvailable(bool &available)
{
    if (InitMicrophone() == -1) {
        available = false;
        return 0;
    }
    bool isAvailable = false;
    _mixerManager.MicrophoneBoostIsAvailable(isAvailable);
    available = isAvailable;
    _mixerManager.CloseMicrophone();
    return 0;
}

// Goes straight to the mixer without the device lock and returns the mixer's result unchanged; the
// mute and boost setters below do the same.
int32_t AudioDeviceWindowsWave::SetSpeakerVolume(uint32_t volume) { return _mixerManager.SetSpeakerVolume(volume); }

int32_t AudioDeviceWindowsWave::GetSpeakerVolume(uint32_t &volume) const
{
    uint32_t level = 0;
    if (_mixerManager.GetSpeakerVolume(level) == -1)
        return -1;
    volume = level;
    return 0;
}

int32_t AudioDeviceWindowsWave::MaxSpeakerVolume(uint32_t &max_volume) const
{
    uint32_t maxVol = 0;
    if (_mixerManager.MaxSpeakerVolume(maxVol) == -1)
        return -1;
    max_volume = maxVol;
    return 0;
}

int32_t AudioDeviceWindowsWave::MinSpeakerVolume(uint32_t &min_volume) const
{
    uint32_t minVol = 0;
    if (_mixerManager.MinSpeakerVolume(minVol) == -1)
        return -1;
    min_volume = minVol;
    return 0;
}

int32_t AudioDeviceWindowsWave::SpeakerVolumeStepSize(uint16_t &step_size) const
{
    uint16_t delta = 0;
    if (_mixerManager.SpeakerVolumeStepSize(delta) == -1)
        return -1;
    step_size = delta;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetSpeakerMute(bool enable) { return _mixerManager.SetSpeakerMute(enable); }

int32_t AudioDeviceWindowsWave::GetSpeakerMute(bool &enabled) const
{
    bool muted = false;
    if (_mixerManager.GetSpeakerMute(muted) == -1)
        return -1;
    enabled = muted;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetMicrophoneVolume(uint32_t volume)
{
    return _mixerManager.SetMicrophoneVolume(volume);
}

// Unlike the speaker getter, this one traces a warning before returning -1.
int32_t AudioDeviceWindowsWave::GetMicrophoneVolume(uint32_t &volume) const
{
    uint32_t level = 0;
    if (_mixerManager.GetMicrophoneVolume(level) == -1) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to retrive current microphone level");
        return -1;
    }
    volume = level;
    return 0;
}

// Reads the range cached by InitMicrophone instead of the mixer, so it fails until an
// InitMicrophone has read a nonzero maximum.
int32_t AudioDeviceWindowsWave::MaxMicrophoneVolume(uint32_t &max_volume) const
{
    // The range was cached by InitMicrophone.
    if (_maxMicVolume == 0)
        return -1;
    max_volume = _maxMicVolume;
    return 0;
}

// Always returns 0, giving the cached minimum, which is 0 until InitMicrophone has read one.
int32_t AudioDeviceWindowsWave::MinMicrophoneVolume(uint32_t &min_volume) const
{
    min_volume = _minMicVolume;
    return 0;
}

// The step size, unlike the range, is read from the mixer on each call.
int32_t AudioDeviceWindowsWave::MicrophoneVolumeStepSize(uint16_t &step_size) const
{
    uint16_t delta = 0;
    if (_mixerManager.MicrophoneVolumeStepSize(delta) == -1)
        return -1;
    step_size = delta;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetMicrophoneMute(bool enable) { return _mixerManager.SetMicrophoneMute(enable); }

int32_t AudioDeviceWindowsWave::GetMicrophoneMute(bool &enabled) const
{
    bool muted = false;
    if (_mixerManager.GetMicrophoneMute(muted) == -1)
        return -1;
    enabled = muted;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetMicrophoneBoost(bool enable) { return _mixerManager.SetMicrophoneBoost(enable); }

int32_t AudioDeviceWindowsWave::GetMicrophoneBoost(bool &enabled) const
{
    bool on = false;
    if (_mixerManager.GetMicrophoneBoost(on) == -1)
        return -1;
    enabled = on;
    return 0;
}

} // namespace webrtc
