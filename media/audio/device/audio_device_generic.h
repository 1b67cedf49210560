#pragma once

// The sound-device interface: what the audio I/O wrapper drives a device
// through. Operations return 0 on success and -1 on failure; truth-value
// queries return the value itself. Out-values are written through the
// reference parameters and left as they were on failure, unless an
// implementation says otherwise.
//
// The eleven operations with a body here are the defaults for features a
// device may lack: each writes the error log line
// "<qualified name>: Not supported on this platform" and returns -1 (or
// false).
//
// Threads: control operations on the wrapper's device thread; an
// implementation guards its own state.

#include <cstdint>

#include "media/audio/device/audio_device_defines.h"

namespace webrtc {

class AudioDeviceBuffer;

class AudioDeviceGeneric {
  public:
    virtual int32_t GetAudioLayer(int32_t &audio_layer) const = 0;

    virtual int32_t Init() = 0;
    virtual int32_t Terminate() = 0;
    virtual bool IsInitialized() const = 0;

    virtual int16_t PlayoutDeviceCount() = 0;
    virtual int16_t RecordingDeviceCount() = 0;
    virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
    virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                        char guid[kAdmMaxGuidSize]) = 0;

    virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
    virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
    virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;
    virtual int32_t SetRecordingDevice(uint16_t index) = 0;

    virtual int32_t PlayoutIsAvailable(bool &available) = 0;
    virtual int32_t InitPlayout() = 0;
    virtual bool PlayoutIsInitialized() const = 0;
    virtual int32_t RecordingIsAvailable(bool &available) = 0;
    virtual int32_t InitRecording() = 0;
    virtual bool RecordingIsInitialized() const = 0;

    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual bool IsPlaying() const = 0;
    virtual int32_t StartRecording() = 0;
    virtual int32_t StopRecording() = 0;
    virtual bool IsRecording() const = 0;

    virtual int32_t SetAGC(bool enable) = 0;
    virtual bool GetAGC() const = 0;

    virtual int32_t SetWaveOutVolume(uint16_t volume_left, uint16_t volume_right) = 0;
    virtual int32_t GetWaveOutVolume(uint16_t &volume_left, uint16_t &volume_right) const = 0;

    virtual int32_t InitSpeaker() = 0;
    virtual bool SpeakerIsInitialized() const = 0;
    virtual int32_t InitMicrophone() = 0;
    virtual bool MicrophoneIsInitialized() const = 0;

    virtual int32_t SpeakerVolumeIsAvailable(bool &available) = 0;
    virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
    virtual int32_t GetSpeakerVolume(uint32_t &volume) const = 0;
    virtual int32_t MaxSpeakerVolume(uint32_t &max_volume) const = 0;
    virtual int32_t MinSpeakerVolume(uint32_t &min_volume) const = 0;
    virtual int32_t SpeakerVolumeStepSize(uint16_t &step_size) const = 0;

    virtual int32_t MicrophoneVolumeIsAvailable(bool &available) = 0;
    virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
    virtual int32_t GetMicrophoneVolume(uint32_t &volume) const = 0;
    virtual int32_t MaxMicrophoneVolume(uint32_t &max_volume) const = 0;
    virtual int32_t MinMicrophoneVolume(uint32_t &min_volume) const = 0;
    virtual int32_t MicrophoneVolumeStepSize(uint16_t &step_size) const = 0;

    virtual int32_t SpeakerMuteIsAvailable(bool &available) = 0;
    virtual int32_t SetSpeakerMute(bool enable) = 0;
    virtual int32_t GetSpeakerMute(bool &enabled) const = 0;
    virtual int32_t MicrophoneMuteIsAvailable(bool &available) = 0;
    virtual int32_t SetMicrophoneMute(bool enable) = 0;
    virtual int32_t GetMicrophoneMute(bool &enabled) const = 0;

    virtual int32_t MicrophoneBoostIsAvailable(bool &available) = 0;
    virtual int32_t SetMicrophoneBoost(bool enable) = 0;
    virtual int32_t GetMicrophoneBoost(bool &enabled) const = 0;

    virtual int32_t StereoPlayoutIsAvailable(bool &available) = 0;
    virtual int32_t SetStereoPlayout(bool enable) = 0;
    virtual int32_t GetStereoPlayout(bool &enabled) const = 0;
    virtual int32_t StereoRecordingIsAvailable(bool &available) = 0;
    virtual int32_t SetStereoRecording(bool enable) = 0;
    virtual int32_t GetStereoRecording(bool &enabled) const = 0;

    virtual int32_t SetPlayoutBuffer(BufferType type, uint16_t size_ms) = 0;
    virtual int32_t GetPlayoutBuffer(BufferType &type, uint16_t &size_ms) const = 0;
    virtual int32_t GetPlayoutDelay(uint16_t &delay_ms) const = 0;
    virtual int32_t GetRecordingDelay(uint16_t &delay_ms) const = 0;
    virtual int32_t GetCPULoad(uint16_t &load) const = 0;

    // Defaults: "Not supported on this platform".
    virtual int32_t SetRecordingSampleRate(uint32_t samples_per_sec);
    virtual int32_t SetPlayoutSampleRate(uint32_t samples_per_sec);
    virtual int32_t SetLoudspeakerStatus(bool enable);
    virtual int32_t GetLoudspeakerStatus(bool &enable) const;
    virtual int32_t ResetAudioDevice();
    virtual int32_t SoundDeviceControl(uint32_t par1, uint32_t par2, uint32_t par3, uint32_t par4);
    virtual bool BuiltInAECIsAvailable() const;
    virtual int32_t EnableBuiltInAEC(bool enable);
    virtual bool BuiltInAECIsEnabled() const;
    virtual int32_t GetPlayoutAudioParameters(AudioParameters *params) const;
    virtual int32_t GetRecordAudioParameters(AudioParameters *params) const;

    virtual bool HasPlayoutWarning() const = 0;
    virtual bool HasPlayoutError() const = 0;
    virtual bool HasRecordingWarning() const = 0;
    virtual bool HasRecordingError() const = 0;
    virtual void ClearPlayoutWarning() = 0;
    virtual void ClearPlayoutError() = 0;
    virtual void ClearRecordingWarning() = 0;
    virtual void ClearRecordingError() = 0;

    // The buffer the device feeds; owned by the caller, which keeps it
    // alive while the device exists.
    virtual void AttachDeviceBuffer(AudioDeviceBuffer *audio_buffer) = 0;

    virtual ~AudioDeviceGeneric() = default;
};

} // namespace webrtc
