#pragma once

// The wave audio device: the fall-back sound device over the waveform layer
// (platform/wave_out_in), used when the endpoint device cannot be used or the
// configuration forces it. There are no audio events: one module thread,
// woken every 2 ms by a periodic timer, polls both directions, keeps a ring
// of 200 output headers filled to an adaptive threshold and collects a ring
// of 200 input headers (the bookkeeping lives in wave_bookkeeping.cpp).
// Volume, mute and boost go through the mixer manager.
//
// Fixed format: 48000 Hz, 16-bit PCM, 10 ms blocks of 480 frames, playout
// stereo and recording mono by default.
//
// Threads: control operations on the caller's thread; the module thread
// (all streaming), the volume getter and the volume setter thread run
// inside. The device lock guards handles, headers, flags and counters; the
// module thread takes it for each playout step and each recording pass and
// releases it only around the device buffer calls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/audio/device/audio_device_generic.h"
#include "media/audio/mixer_manager/audio_mixer_manager.h"
#include "platform/audio_endpoint/endpoint_event.h"
#include "platform/audio_mixer/mixer_api.h"
#include "platform/wave_out_in/wave_api.h"

struct PlatformJoinableThread;

namespace webrtc {

class AudioDeviceBuffer;

class AudioDeviceWindowsWave : public AudioDeviceGeneric {
  public:
    static constexpr uint32_t N_REC_SAMPLES_PER_SEC = 48000;
    static constexpr uint32_t N_PLAY_SAMPLES_PER_SEC = 48000;
    static constexpr uint32_t N_BUFFERS_IN = 200;
    static constexpr uint32_t N_BUFFERS_OUT = 200;
    static constexpr uint32_t REC_BUF_SIZE_IN_SAMPLES = 480;
    static constexpr uint32_t PLAY_BUF_SIZE_IN_SAMPLES = 480;
    static constexpr uint32_t BLOCK_BYTES = 1920; // 10 ms of 48 kHz stereo 16-bit
    static constexpr uint32_t TIMER_PERIOD_MS = 2;
    static constexpr uint32_t kStartTimeoutMs = 10000;

    // A device over the process's waveform and mixer systems (ALSA).
    explicit AudioDeviceWindowsWave(int32_t id);
    // A device over the given systems, which must outlive it.
    AudioDeviceWindowsWave(int32_t id, WaveSystem *waves, AudioMixerSystem *mixers);
    ~AudioDeviceWindowsWave() override;

    // The process's waveform and mixer systems.
    static WaveSystem *DefaultWaveSystem();
    static AudioMixerSystem *DefaultMixerSystem();

    int32_t GetAudioLayer(int32_t &audio_layer) const override;

    int32_t Init() override;
    int32_t Terminate() override;
    bool IsInitialized() const override;

    int16_t PlayoutDeviceCount() override;
    int16_t RecordingDeviceCount() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                char guid[kAdmMaxGuidSize]) override;

    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetPlayoutDevice(WindowsDeviceType device) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t SetRecordingDevice(WindowsDeviceType device) override;

    int32_t PlayoutIsAvailable(bool &available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t RecordingIsAvailable(bool &available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override;

    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool IsPlaying() const override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool IsRecording() const override;

    int32_t SetAGC(bool enable) override;
    bool GetAGC() const override;

    int32_t SetWaveOutVolume(uint16_t volume_left, uint16_t volume_right) override;
    int32_t GetWaveOutVolume(uint16_t &volume_left, uint16_t &volume_right) const override;

    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;

    int32_t SpeakerVolumeIsAvailable(bool &available) override;
    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t GetSpeakerVolume(uint32_t &volume) const override;
    int32_t MaxSpeakerVolume(uint32_t &max_volume) const override;
    int32_t MinSpeakerVolume(uint32_t &min_volume) const override;
    int32_t SpeakerVolumeStepSize(uint16_t &step_size) const override;

    int32_t MicrophoneVolumeIsAvailable(bool &available) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t GetMicrophoneVolume(uint32_t &volume) const override;
    int32_t MaxMicrophoneVolume(uint32_t &max_volume) const override;
    int32_t MinMicrophoneVolume(uint32_t &min_volume) const override;
    int32_t MicrophoneVolumeStepSize(uint16_t &step_size) const override;

    int32_t SpeakerMuteIsAvailable(bool &available) override;
    int32_t SetSpeakerMute(bool enable) override;
    int32_t GetSpeakerMute(bool &enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool &available) override;
    int32_t SetMicrophoneMute(bool enable) override;
    int32_t GetMicrophoneMute(bool &enabled) const override;

    int32_t MicrophoneBoostIsAvailable(bool &available) override;
    int32_t SetMicrophoneBoost(bool enable) override;
    int32_t GetMicrophoneBoost(bool &enabled) const override;

    int32_t StereoPlayoutIsAvailable(bool &available) override;
    int32_t SetStereoPlayout(bool enable) override;
    int32_t GetStereoPlayout(bool &enabled) const override;
    int32_t StereoRecordingIsAvailable(bool &available) override;
    int32_t SetStereoRecording(bool enable) override;
    int32_t GetStereoRecording(bool &enabled) const override;

    int32_t SetPlayoutBuffer(BufferType type, uint16_t size_ms) override;
    int32_t GetPlayoutBuffer(BufferType &type, uint16_t &size_ms) const override;
    int32_t GetPlayoutDelay(uint16_t &delay_ms) const override;
    int32_t GetRecordingDelay(uint16_t &delay_ms) const override;
    int32_t GetCPULoad(uint16_t &load) const override;

    bool HasPlayoutWarning() const override;
    bool HasPlayoutError() const override;
    bool HasRecordingWarning() const override;
    bool HasRecordingError() const override;
    void ClearPlayoutWarning() override;
    void ClearPlayoutError() override;
    void ClearRecordingWarning() override;
    void ClearRecordingError() override;

    void AttachDeviceBuffer(AudioDeviceBuffer *audio_buffer) override;

    // How long StartPlayout/StartRecording wait for the module thread
    // (kStartTimeoutMs unless changed; tests shorten it).
    void SetStartTimeout(uint32_t timeout_ms) { _startTimeoutMs = timeout_ms; }

    // The module thread's steps. The thread calls them; they are public so
    // that the bookkeeping can be driven step by step on a scripted system.
    // ThreadProcess is one pass of the thread; the others expect the device
    // lock to be held (Lock()/Unlock()).
    bool ThreadProcess();
    int32_t PlayProc(int64_t &consumedTime);
    int32_t RecProc(int64_t &consumedTime);
    int32_t Write(int8_t *data, uint16_t nSamples);
    int32_t PrepareStartPlayout();
    int32_t PrepareStartRecording();
    int32_t GetPlayoutBufferDelay(uint32_t &writtenSamples, uint32_t &playedSamples);
    int32_t GetRecordingBufferDelay(uint32_t &readSamples, uint32_t &recSamples);
    int32_t GetClockDrift(uint32_t plSamp, uint32_t rcSamp);
    int32_t MonitorRecording(uint32_t time);
    int32_t RestartTimerIfNeeded(uint32_t time);
    void Lock() { _critSect.lock(); }
    void Unlock() { _critSect.unlock(); }

    // Bookkeeping state, for tests and diagnostics.
    struct PlayoutState {
        uint16_t dTcheckPlayBufDelay;
        uint16_t playBufDelay;
        uint16_t minPlayBufDelay;
        int32_t erZeroCounter;
        int32_t intro;
        int32_t waitCounter;
        int32_t useHeader;
        uint32_t writtenSamples;
        uint16_t playBufCount;
        int32_t writeErrors;
        int32_t dcDiffMean;
    };
    PlayoutState GetPlayoutState() const;
    // Sets the adaptive playout threshold state, for tests.
    void SetPlayoutState(uint16_t playBufDelay, uint16_t minPlayBufDelay, int32_t waitCounter, int32_t intro);
    void SetWrittenSamples(uint32_t writtenSamples, uint32_t writtenSamplesOld, uint32_t playedSamplesOld);
    void SetRecordingPositions(uint32_t readSamples, uint32_t recSamplesOld);
    uint16_t RecPutBackDelay() const { return _recPutBackDelay; }
    uint16_t NextInputHeader() const { return _recBufCount; }
    const AudioMixerManager &MixerManager() const { return _mixerManager; }

  private:
    // A thread started joinable, with an event it signals when its body
    // returned, so that a stop can wait for it with a time limit.
    struct DeviceThread {
        PlatformJoinableThread *thread = nullptr;
        std::shared_ptr<EndpointEvent> ended;
    };
    bool StartThread(DeviceThread &thread, void (AudioDeviceWindowsWave::*body)());
    bool WaitThread(DeviceThread &thread, uint32_t timeout_ms);
    void CloseThread(DeviceThread &thread);

    void ModuleThread();
    void DoGetCaptureVolumeThread();
    void DoSetCaptureVolumeThread();

    int32_t DeviceName(bool output, uint16_t index, char *name, char *guid);
    void TraceSupportFlags(uint32_t dwSupport) const;
    void TraceWaveInError(WaveResult error) const;
    void TraceWaveOutError(WaveResult error) const;
    void TraceDevices(bool output);
    WaveFormat MakeFormat(uint8_t channels) const;
    // Takes index (of nDevices in the direction, "output" or "input") as
    // the direction's device: -1, and the choice left as it was, when it is
    // out of range.
    int32_t ChooseDeviceIndex(uint32_t nDevices, const char *direction, uint16_t index, bool &usingIndex,
                              uint16_t &chosen, bool &specified);
    void ResetPlayoutState();
    // Opens the chosen output or input device (WaveOut or WaveIn through
    // open, the system's out_open or in_open) and traces what it got; null
    // when it could not be opened.
    template <typename Handle, typename Open>
    std::unique_ptr<Handle> OpenChosenDevice(Open open, const char *direction, const char *api, bool usingIndex,
                                             uint32_t index, WindowsDeviceType device, const WaveFormat &format) const;

    WaveSystem *_waves;
    AudioMixerSystem *_mixers;
    AudioDeviceBuffer *_ptrAudioBuffer = nullptr;
    mutable std::recursive_mutex _critSect;

    std::unique_ptr<WaveTimer> _timeEvent;
    EndpointEvent _recStartEvent{false};
    EndpointEvent _playStartEvent{false};
    DeviceThread _hGetCaptureVolumeThread;
    EndpointEvent _hShutdownGetVolumeEvent{false};
    DeviceThread _hSetCaptureVolumeThread;
    EndpointEvent _hShutdownSetVolumeEvent{false};
    EndpointEvent _hSetCaptureVolumeEvent{false};
    DeviceThread _ptrThread;
    std::atomic<bool> _threadStop{false};
    std::vector<DeviceThread> _strayThreads;
    int32_t _id;

    AudioMixerManager _mixerManager;

    bool _usingInputDeviceIndex = false;
    bool _usingOutputDeviceIndex = false;
    WindowsDeviceType _inputDevice = kDefaultDevice;
    WindowsDeviceType _outputDevice = kDefaultDevice;
    uint16_t _inputDeviceIndex = 0;
    uint16_t _outputDeviceIndex = 0;
    bool _inputDeviceIsSpecified = false;
    bool _outputDeviceIsSpecified = false;

    WaveFormat _waveFormatIn;
    WaveFormat _waveFormatOut;
    std::unique_ptr<WaveIn> _hWaveIn;
    std::unique_ptr<WaveOut> _hWaveOut;
    WaveHeader _waveHeaderIn[N_BUFFERS_IN];
    WaveHeader _waveHeaderOut[N_BUFFERS_OUT];

    uint8_t _recChannels = 1;
    uint8_t _playChannels = 2;
    uint16_t _recBufCount = 0;
    uint16_t _recDelayCount = 0;
    uint16_t _recPutBackDelay = 0;

    int8_t _recBuffer[N_BUFFERS_IN][BLOCK_BYTES];
    int8_t _playBuffer[N_BUFFERS_OUT][BLOCK_BYTES];

    BufferType _playBufType = kAdaptiveBufferSize;

    std::atomic<bool> _initialized{false};
    std::atomic<bool> _recording{false};
    std::atomic<bool> _playing{false};
    std::atomic<bool> _recIsInitialized{false};
    std::atomic<bool> _playIsInitialized{false};
    std::atomic<bool> _startRec{false};
    std::atomic<bool> _startPlay{false};
    std::atomic<bool> _AGC{false};

    uint32_t _prevPlayTime = 0;
    uint32_t _prevRecTime = 0;
    uint32_t _prevTimerCheckTime = 0;

    // Playout ring and adaptive threshold.
    uint16_t _playBufCount = 0;
    uint16_t _dTcheckPlayBufDelay = 10;
    uint16_t _playBufDelay = 80;
    uint16_t _playBufDelayFixed = 80;
    uint16_t _minPlayBufDelay = 20;
    uint16_t _MAX_minBuffer = 65;
    int32_t _erZeroCounter = 0;
    int32_t _intro = 0;
    int32_t _waitCounter = 0;
    uint32_t _writtenSamples = 0;
    uint32_t _writtenSamplesOld = 0;
    uint32_t _playedSamplesOld = 0;

    // Position quality.
    int32_t _dc_diff_mean = 0;
    int32_t _dc_y_prev = 0;
    int32_t _dc_penalty_counter = 20;
    uint32_t _dc_prevtime = 0;
    uint32_t _dc_prevplay = 0;
    int32_t _useHeader = 0;
    int32_t _no_of_msecleft_warnings = 0;

    // Delay estimates and drift.
    int32_t _sndCardPlayDelay = 0;
    int32_t _sndCardRecDelay = 0;
    uint32_t _plSampOld = 0;
    uint32_t _rcSampOld = 0;

    // Recording positions and checks.
    uint16_t _partialBufferCount = 0;
    uint32_t _read_samples = 0;
    uint32_t _read_samples_old = 0;
    uint32_t _rec_samples_old = 0;
    int32_t _wrapCounter = 0;
    uint32_t _recordedBytes = 0;
    uint32_t _prevRecByteCheckTime = 0;

    int32_t _writeErrors = 0;
    int32_t _timerFaults = 0;
    int32_t _timerRestartAttempts = 0;

    int64_t _perfFreq = 0;
    int64_t _playAcc = 0;
    float _avgCPULoad = 0.0f;

    uint16_t _playWarning = 0;
    uint16_t _playError = 0;
    uint16_t _recWarning = 0;
    uint16_t _recError = 0;

    uint32_t _newMicLevel = 0;
    uint32_t _minMicVolume = 0;
    uint32_t _maxMicVolume = 0;

    uint32_t _startTimeoutMs = kStartTimeoutMs;
};

} // namespace webrtc
