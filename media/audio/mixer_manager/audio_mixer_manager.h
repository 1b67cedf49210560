#pragma once

// Speaker volume and mute, and microphone volume, mute and boost of the wave
// audio device, through the mixer layer. Mixers are unrelated to wave device
// numbers, so the manager first scans every mixer for the lines it can
// control (a speaker or headphone destination; a wave-in destination and the
// microphone behind it), then opens a wave device briefly to learn which
// mixer belongs to it, and opens that mixer.
//
// Threads: the wave device's control thread and its volume threads. The lock
// serialises open, close, the setters and the microphone volume reader; the
// other readers take none.

#include <cstdint>
#include <mutex>

#include "media/audio/device/audio_device_defines.h"
#include "platform/audio_mixer/mixer_api.h"
#include "platform/wave_out_in/wave_api.h"

namespace webrtc {

class AudioMixerManager {
  public:
    static constexpr uint32_t kMaxNumberMixers = 40;
    static constexpr uint32_t kMaxNumberOfMultipleItems = 20;

    struct SpeakerLineState {
        uint32_t dwLineID = 0;
        bool speakerIsValid = false;
        uint32_t dwVolumeControlID = 0;
        bool volumeControlIsValid = false;
        uint32_t dwMuteControlID = 0;
        bool muteControlIsValid = false;
    };
    struct MicrophoneLineState {
        uint32_t dwLineID = 0;
        bool microphoneIsValid = false;
        uint32_t dwVolumeControlID = 0;
        bool volumeControlIsValid = false;
        uint32_t dwMuteControlID = 0;
        bool muteControlIsValid = false;
        uint32_t dwOnOffControlID = 0;
        bool onOffControlIsValid = false;
    };

    AudioMixerManager(int32_t id, AudioMixerSystem *mixers, WaveSystem *waves);
    ~AudioMixerManager();

    int32_t Close();
    int32_t CloseSpeaker();
    int32_t CloseMicrophone();

    int32_t EnumerateAll();
    int32_t EnumerateSpeakers();
    int32_t EnumerateMicrophones();

    int32_t OpenSpeaker(uint16_t index);
    int32_t OpenSpeaker(WindowsDeviceType device);
    int32_t OpenMicrophone(uint16_t index);
    int32_t OpenMicrophone(WindowsDeviceType device);

    bool SpeakerIsInitialized() const;
    bool MicrophoneIsInitialized() const;

    int32_t SetSpeakerVolume(uint32_t volume);
    int32_t GetSpeakerVolume(uint32_t &volume) const;
    int32_t MaxSpeakerVolume(uint32_t &max_volume) const;
    int32_t MinSpeakerVolume(uint32_t &min_volume) const;
    int32_t SpeakerVolumeStepSize(uint16_t &step_size) const;
    int32_t SpeakerVolumeIsAvailable(bool &available);
    int32_t SetSpeakerMute(bool enable);
    int32_t GetSpeakerMute(bool &enabled) const;
    int32_t SpeakerMuteIsAvailable(bool &available);

    int32_t SetMicrophoneVolume(uint32_t volume);
    int32_t GetMicrophoneVolume(uint32_t &volume) const;
    int32_t MaxMicrophoneVolume(uint32_t &max_volume) const;
    int32_t MinMicrophoneVolume(uint32_t &min_volume) const;
    int32_t MicrophoneVolumeStepSize(uint16_t &step_size) const;
    int32_t MicrophoneVolumeIsAvailable(bool &available);
    int32_t SetMicrophoneMute(bool enable);
    int32_t GetMicrophoneMute(bool &enabled) const;
    int32_t MicrophoneMuteIsAvailable(bool &available);
    int32_t SetMicrophoneBoost(bool enable);
    int32_t GetMicrophoneBoost(bool &enabled) const;
    int32_t MicrophoneBoostIsAvailable(bool &available);

    bool SetUnsignedControlValue(uint32_t mixId, uint32_t dwControlID, uint32_t dwValue);
    // Writes 1 when value is exactly 1, else 0.
    bool SetBooleanControlValue(uint32_t mixId, uint32_t dwControlID, uint32_t value);
    bool GetUnsignedControlValue(uint32_t mixId, uint32_t dwControlID, uint32_t &dwValue) const;
    bool GetBooleanControlValue(uint32_t mixId, uint32_t dwControlID, bool &value) const;
    bool GetLineControl(uint32_t mixId, uint32_t dwControlID, MixerControl &control) const;

    // The line tables and open mixers, for tests and diagnostics.
    const SpeakerLineState &SpeakerState(uint32_t mixId) const { return _speakerState[mixId]; }
    const MicrophoneLineState &MicrophoneState(uint32_t mixId) const { return _microphoneState[mixId]; }
    uint32_t OutputMixerID() const { return _outputMixerID; }
    uint32_t InputMixerID() const { return _inputMixerID; }

  private:
    void ClearSpeakerState();
    void ClearSpeakerState(uint32_t idx);
    void ClearMicrophoneState();
    void ClearMicrophoneState(uint32_t idx);
    bool SpeakerIsValid(uint32_t idx) const;
    uint32_t ValidSpeakers() const;
    bool MicrophoneIsValid(uint32_t idx) const;
    uint32_t ValidMicrophones() const;
    bool GetSelectedMuxSource(uint32_t mixId, uint32_t dwControlID, uint32_t cMultipleItems, uint32_t &index) const;
    void TakeMicrophoneControls(uint32_t mixId, const MixerLine &line, bool boolean_is_onoff);
    // Opens the wave device of the direction only to learn its mixer.
    bool MixerIdOfOutput(uint32_t device_id, uint32_t flags, uint32_t *mixId);
    bool MixerIdOfInput(uint32_t device_id, uint32_t flags, uint32_t *mixId);
    int32_t OpenSpeakerMixer(uint32_t mixId);
    int32_t OpenMicrophoneMixer(uint32_t mixId);
    void TraceWaveOutError(WaveResult error) const;
    void TraceWaveInError(WaveResult error) const;
    void TraceLine(const MixerLine &line, bool destination) const;
    void TraceControls(uint32_t mixId, uint32_t line_id) const;
    // What the speaker's and the microphone's controls share once the
    // mixer is known to be open: the volume value, the volume control's
    // range and steps (each output may be null), and an on/off switch
    // (mute, boost), where missing is the warning traced when the line has
    // no such control. Each returns 0, or -1 when the line lacks the
    // control or the mixer does not answer.
    int32_t ReadLineVolume(uint32_t mixId, uint32_t dwControlID, uint32_t &volume) const;
    int32_t ReadVolumeRange(uint32_t mixId, uint32_t dwControlID, uint32_t *maximum, uint32_t *minimum,
                            uint16_t *steps) const;
    int32_t WriteLineSwitch(uint32_t mixId, bool valid, uint32_t dwControlID, bool enable,
                            const char *missing);
    int32_t ReadLineSwitch(uint32_t mixId, bool valid, uint32_t dwControlID, bool &enabled,
                           const char *missing) const;

    mutable std::recursive_mutex _critSect;
    int32_t _id;
    AudioMixerSystem *_mixers;
    WaveSystem *_waves;
    uintptr_t _outputMixerHandle = 0;
    uint32_t _outputMixerID = 0;
    uintptr_t _inputMixerHandle = 0;
    uint32_t _inputMixerID = 0;
    SpeakerLineState _speakerState[kMaxNumberMixers];
    MicrophoneLineState _microphoneState[kMaxNumberMixers];
};

} // namespace webrtc
