#pragma once

// The endpoint audio device: shared-mode, event-driven capture and render
// through the audio endpoint layer (platform/audio_endpoint), with device
// lists, names and IDs, endpoint and session volume, mute, and the capture
// thread (format search, sync buffer, 10 ms delivery, delay estimate, AGC
// volume threads) and render thread (padding, whole 10 ms blocks, clock
// delay, draining stop). The system's voice-capture object does not exist
// here, so the built-in echo canceller can never be enabled.
//
// Threads: control operations on the caller's (the audio I/O wrapper's
// device) thread; the capture, volume getter, volume setter and render
// threads run inside. The device lock guards all state; the volume lock
// serialises volume calls and is never taken with the device lock held.
// Streams must be stopped before the device is destroyed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/device/audio_device_generic.h"
#include "platform/audio_endpoint/endpoint_api.h"

struct PlatformJoinableThread;

namespace webrtc {

class AudioDeviceBuffer;

class AudioDeviceWindowsCore : public AudioDeviceGeneric {
  public:
    // A device over the process's sound server (PulseAudio).
    explicit AudioDeviceWindowsCore(int32_t id);
    // A device over the given endpoint system, which must outlive it.
    AudioDeviceWindowsCore(int32_t id, AudioEndpointSystem *system);
    ~AudioDeviceWindowsCore() override;

    // Whether every endpoint of the system can be opened by this device.
    static bool CoreAudioIsSupported();
    static bool CoreAudioIsSupported(AudioEndpointSystem *system);

    // The endpoint system of the process's sound server.
    static AudioEndpointSystem *DefaultEndpointSystem();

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

    int32_t EnableBuiltInAEC(bool enable) override;
    bool BuiltInAECIsEnabled() const override;

    bool HasPlayoutWarning() const override;
    bool HasPlayoutError() const override;
    bool HasRecordingWarning() const override;
    bool HasRecordingError() const override;
    void ClearPlayoutWarning() override;
    void ClearPlayoutError() override;
    void ClearRecordingWarning() override;
    void ClearRecordingError() override;

    void AttachDeviceBuffer(AudioDeviceBuffer *audio_buffer) override;

  private:
    // A device thread: started joinable, with an event it signals when its
    // body returned, so a stop can wait for it with a time limit.
    struct DeviceThread {
        PlatformJoinableThread *thread = nullptr;
        std::shared_ptr<EndpointEvent> ended;
    };
    bool StartThread(DeviceThread &thread, void (AudioDeviceWindowsCore::*body)());
    // Waits up to timeout_ms; true (and joined) when the thread ended.
    bool WaitThread(DeviceThread &thread, uint32_t timeout_ms);
    // Forgets a handle: an ended thread is joined, a stuck one is kept to
    // be joined by the destructor.
    void CloseThread(DeviceThread &thread);

    int32_t _RefreshDeviceList(EndpointDirection direction);
    int16_t _DeviceListCount(EndpointDirection direction);
    int32_t _GetListDeviceName(EndpointDirection direction, int index, std::string *name);
    int32_t _GetDefaultDeviceName(EndpointDirection direction, EndpointRole role, std::string *name);
    int32_t _GetListDeviceID(EndpointDirection direction, int index, std::string *id);
    int32_t _GetDefaultDeviceID(EndpointDirection direction, EndpointRole role, std::string *id);
    int32_t _GetDeviceName(AudioEndpointDevice *device, std::string *name);
    int32_t _GetDeviceID(AudioEndpointDevice *device, std::string *id);
    int32_t _GetDefaultDevice(EndpointDirection direction, EndpointRole role,
                              std::shared_ptr<AudioEndpointDevice> *device);
    int32_t _GetListDevice(EndpointDirection direction, int index, std::shared_ptr<AudioEndpointDevice> *device);
    int32_t _EnumerateEndpointDevicesAll(EndpointDirection direction);
    int32_t DeviceName(EndpointDirection direction, uint16_t index, char *name, char *guid);
    void TraceFormat(const char *title, const EndpointFormat &format, bool selected_labels);
    // Format search of InitPlayout/InitRecording: the first accepted
    // (rate, channels) pair, or false with *format holding the last tried.
    bool SearchFormat(AudioEndpointClient *client, const uint16_t channel_list[2], EndpointFormat *format);
    void TraceInitializeFailure(bool has_closest, const EndpointFormat &closest);
    void _TraceCOMError(EndpointResult result) const;

    // One direction's device selection, so that render and capture share
    // the code that picks and opens their endpoint.
    struct EndpointSide {
        std::shared_ptr<AudioEndpointDevice> &device;
        std::shared_ptr<AudioEndpointCollection> &collection;
        const char *collection_check; // assertion text when the list is missing
        bool &using_index;
        uint16_t &index;
        WindowsDeviceType &device_type;
    };
    EndpointSide Side(EndpointDirection direction);
    int16_t DeviceCount(EndpointDirection direction);
    int32_t SelectListDevice(EndpointDirection direction, uint16_t index);
    int32_t SelectDefaultDevice(EndpointDirection direction, WindowsDeviceType device);
    // Opens the selected endpoint of one direction; `failure` is traced when
    // none can be opened.
    int32_t OpenSelectedDevice(EndpointDirection direction, const char *failure);
    int32_t SetEndpointMute(AudioEndpointDevice *device, bool initialized, bool enable);
    int32_t GetEndpointMute(AudioEndpointDevice *device, bool initialized, bool *enabled) const;

    int32_t InitRecordingDMO();
    int32_t SetCaptureThreadPriority(); // also the voice-capture thread's
    bool KeyPressed() const;

    void DoCaptureThread();
    void DoGetCaptureVolumeThread();
    void DoSetCaptureVolumeThread();
    void DoRenderThread();
    EndpointResult RunCaptureLoop(bool *stop_ordered);
    EndpointResult RunRenderLoop(bool *stop_ordered, AudioStreamClock *clock, double endpoint_buffer_ms);

    AudioEndpointSystem *_system;
    bool _mmcssAvailable = false;
    AudioDeviceBuffer *_ptrAudioBuffer = nullptr;
    mutable std::recursive_mutex _critSect;
    mutable std::recursive_mutex _volumeMutex;
    int32_t _id;

    std::shared_ptr<AudioEndpointEnumerator> _ptrEnumerator;
    std::shared_ptr<AudioEndpointCollection> _ptrRenderCollection;
    std::shared_ptr<AudioEndpointCollection> _ptrCaptureCollection;
    std::shared_ptr<AudioEndpointDevice> _ptrDeviceOut;
    std::shared_ptr<AudioEndpointDevice> _ptrDeviceIn;
    std::shared_ptr<AudioEndpointClient> _ptrClientOut;
    std::shared_ptr<AudioEndpointClient> _ptrClientIn;
    std::shared_ptr<AudioRenderService> _ptrRenderClient;
    std::shared_ptr<AudioCaptureService> _ptrCaptureClient;
    std::shared_ptr<AudioEndpointVolume> _ptrCaptureVolume;
    std::shared_ptr<AudioSessionVolume> _ptrRenderSimpleVolume;

    // The voice-capture object is never found on this system.
    void *_dmo = nullptr;
    bool _builtInAecEnabled = false;

    EndpointEvent _hRenderSamplesReadyEvent{false};
    DeviceThread _hPlayThread;
    EndpointEvent _hRenderStartedEvent{false};
    EndpointEvent _hShutdownRenderEvent{false};
    EndpointEvent _hCaptureSamplesReadyEvent{false};
    DeviceThread _hRecThread;
    EndpointEvent _hCaptureStartedEvent{false};
    EndpointEvent _hShutdownCaptureEvent{true};
    DeviceThread _hGetCaptureVolumeThread;
    DeviceThread _hSetCaptureVolumeThread;
    EndpointEvent _hSetCaptureVolumeEvent{false};
    EndpointPriorityHandle _hMmTask = 0;
    std::vector<DeviceThread> _strayThreads;

    uint32_t _playAudioFrameSize = 0;
    uint32_t _playSampleRate = 0;
    uint32_t _devicePlaySampleRate = 0;
    uint32_t _playBlockSize = 0;
    uint32_t _devicePlayBlockSize = 0;
    uint32_t _playChannels = 2;
    int32_t _sndCardPlayDelay = 0;
    uint64_t _writtenSamples = 0;
    int64_t _playAcc = 0;

    uint32_t _recAudioFrameSize = 0;
    uint32_t _recSampleRate = 0;
    uint32_t _recBlockSize = 0;
    uint32_t _recChannels = 2;
    uint64_t _readSamples = 0;
    int32_t _sndCardRecDelay = 0;

    uint16_t _recChannelsPrioList[2] = {2, 1};
    uint16_t _playChannelsPrioList[2] = {2, 1};

    int64_t _perfCounterFreq = 1;
    double _perfCounterFactor = 0.0;
    float _avgCPULoad = 0.0f;

    bool _initialized = false;
    std::atomic<bool> _recording{false};
    std::atomic<bool> _playing{false};
    std::atomic<bool> _recIsInitialized{false};
    std::atomic<bool> _playIsInitialized{false};
    bool _speakerIsInitialized = false;
    bool _microphoneIsInitialized = false;
    bool _usingInputDeviceIndex = false;
    bool _usingOutputDeviceIndex = false;
    WindowsDeviceType _inputDevice = kDefaultCommunicationDevice;
    WindowsDeviceType _outputDevice = kDefaultCommunicationDevice;
    uint16_t _inputDeviceIndex = 0;
    uint16_t _outputDeviceIndex = 0;

    bool _AGC = false;
    uint16_t _playWarning = 0;
    uint16_t _playError = 0;
    uint16_t _recWarning = 0;
    uint16_t _recError = 0;

    BufferType _playBufType = kAdaptiveBufferSize;
    uint16_t _playBufDelayFixed = 80;
    uint16_t _newMicLevel = 0;
};

} // namespace webrtc
