// The wave audio device: lifecycle, device selection and names, opening and
// closing the wave handles, the start handshake and the threads.

#include "media/audio/wave_device/wave_device.h"

#include <cstring>
#include <string>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_trace.h"
#include "platform/threads/platform_thread.h"

namespace webrtc {

namespace {

// Drives a wave-style audio device through the injected WaveSystem and mixer manager, with a
// recursive mutex _critSect guarding the state that its threads share. Init starts a module
// thread, which calls ThreadProcess until that returns false or _threadStop is set, along with a
// periodic timer and two threads that read and write the capture volume. Terminate stops all of
// them. A device is chosen by index or by WindowsDeviceType. InitPlayout or InitRecording then
// opens a handle in 16-bit 48 kHz PCM. StartPlayout or StartRecording raises a start flag, wakes
// the module thread through the timer, and waits for its start event. Threads that do not end
// within the wait are kept in _strayThreads, and the destructor joins them.
typedef std::lock_guard<std::recursive_mutex> Guard;

// Separator line of 63 '=' characters, printed between the device blocks in TraceDevices.
const std::string kRule(63, '=');

// Zero-fills all size bytes and then copies at most size - 1 characters, so the last byte always
// stays zero and longer text is cut short. size must be at least 1. Callers pass
// kAdmMaxDeviceNameSize or kAdmMaxGuidSize.
void CopyName(char *destination, const std::string &text, size_t size)
{
    std::memset(destination, 0, size);
    // Example: with size 4 and the text "Speakers", destination holds "Spe" followed by a zero
    // byte.
    std::strncpy(destination, text.c_str(), size - 1);
}

} // namespace

// Delegates to the injecting constructor with the default wave and mixer systems.
AudioDeviceWindowsWave::AudioDeviceWindowsWave(int32_t id)
    : AudioDeviceWindowsWave(id, DefaultWaveSystem(), DefaultMixerSystem())
{
}

// The mixer manager receives both systems, so mixer enumeration and wave calls go through the same
// injected objects.
AudioDeviceWindowsWave::AudioDeviceWindowsWave(int32_t id, WaveSystem *waves, AudioMixerSystem *mixers)
    : _waves(waves), _mixers(mixers), _id(id), _mixerManager(id, mixers, waves)
{
    // The timer paces the module thread. Its set() is also used to wake that thread early, on
    // start requests and on shutdown.
    _timeEvent = _waves->create_timer();
    Trace(kTraceMemory, kTraceAudioDevice, _id, "%s created", "webrtc::AudioDeviceWindowsWave::AudioDeviceWindowsWave");
    std::memset(_recBuffer, 0, sizeof(_recBuffer));
    std::memset(_playBuffer, 0, sizeof(_playBuffer));
    // The performance counter frequency is read once here and kept for the lifetime of the object.
    _perfFreq = _waves->counter_frequency();
}

AudioDeviceWindowsWave::~AudioDeviceWindowsWave()
{
    Trace(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed",
          "webrtc::AudioDeviceWindowsWave::~AudioDeviceWindowsWave");
    // Terminate returns at once if Init never succeeded. Otherwise it stops the module thread and
    // the volume threads, and may leave stray threads that the loop below waits on.
    Terminate();
    // A thread that did not end in time still runs on this object: wait for
    // it here rather than free what it uses.
    for (DeviceThread &thread : _strayThreads)
        platform_thread_join(thread.thread);
    // The stray threads have all been joined by this point, so their handles can be dropped.
    _strayThreads.clear();
}

// Always reports the wave layer and always succeeds.
int32_t AudioDeviceWindowsWave::GetAudioLayer(int32_t &audio_layer) const
{
    audio_layer = kWaveAudioLayer;
    return 0;
}

// --- threads ----------------------------------------------------------------

bool AudioDeviceWindowsWave::StartThread(DeviceThread &thread, void (AudioDeviceWindowsWave::*body)())
{
    // The ended event is shared between the running lambda and the DeviceThread record. It
    // therefore stays alive while a stray thread still runs, even after that record has been
    // cleared.
    auto ended = std::make_shared<EndpointEvent>(true);
    PlatformJoinableThread *handle = platform_thread_start_joinable([this, body, ended] {
        (this->*body)();
        // Signalled only after the body returns, so WaitThread can tell that the thread has ended
        // without joining it.
        ended->signal();
    });
    // On failure the DeviceThread is left as it was, so its empty handle still reads as "not
    // started".
    if (!handle)
        return false;
    thread.thread = handle;
    thread.ended = ended;
    return true;
}

// A thread that was never started counts as ended. Otherwise this waits up to timeout_ms on the
// ended event and reports whether it fired. It never joins the thread.
bool AudioDeviceWindowsWave::WaitThread(DeviceThread &thread, uint32_t timeout_ms)
{
    if (!thread.thread)
        return true;
    return thread.ended->wait(timeout_ms);
}

// Joins the thread only if it has signalled that it ended. A thread that is still running moves to
// _strayThreads for the destructor to join, so shutdown never blocks here.
void AudioDeviceWindowsWave::CloseThread(DeviceThread &thread)
{
    if (!thread.thread)
        return;
    if (thread.ended->is_signalled())
        platform_thread_join(thread.thread);
    else
        _strayThreads.push_back(thread);
    // Clearing the record makes later WaitThread and CloseThread calls treat this slot as empty.
    thread = DeviceThread();
}

void AudioDeviceWindowsWave::ModuleThread()
{
    // _threadStop is set by Init's failure path and by Terminate, each followed by
    // _timeEvent->set() so the loop notices the flag promptly.
    while (!_threadStop.load())
        if (!ThreadProcess())
            break;
}

// Wakes every 1000 ms. Index 0, the shutdown event, ends the thread. A timeout triggers one poll
// of the microphone volume. Any other result is unexpected and also ends the thread.
void AudioDeviceWindowsWave::DoGetCaptureVolumeThread()
{
    for (;;) {
        EndpointEvent *events[] = {&_hShutdownGetVolumeEvent};
        const int waitResult = EndpointEvent::wait_any(events, 1, 1000);
        if (waitResult == 0)
            return;
        if (waitResult != EndpointEvent::ENDPOINT_WAIT_TIMEOUT) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "  unknown wait termination on get volume thread");
            return;
        }
        // The volume is read only while AGC is on. The result reaches the audio buffer only when
        // the read succeeds (returns 0).
        if (GetAGC()) {
            uint32_t currentMicLevel = 0;
            if (GetMicrophoneVolume(currentMicLevel) == 0) {
                // Only the buffer pointer access is locked, because AttachDeviceBuffer may replace
                // or clear that pointer at any time.
                Guard lock(_critSect);
                if (_ptrAudioBuffer)
                    _ptrAudioBuffer->SetMicLevel(currentMicLevel);
            }
        }
    }
}

// Blocks with no timeout. Index 0 (shutdown) ends the thread, and index 1 (a set request) applies
// the level most recently stored in _newMicLevel.
void AudioDeviceWindowsWave::DoSetCaptureVolumeThread()
{
    for (;;) {
        EndpointEvent *events[] = {&_hShutdownSetVolumeEvent, &_hSetCaptureVolumeEvent};
        const int waitResult = EndpointEvent::wait_any(events, 2, EndpointEvent::ENDPOINT_WAIT_FOREVER);
        if (waitResult == 0)
            return;
        if (waitResult != 1) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "  unknown wait termination on set volume thread");
            return;
        }
        uint32_t newMicLevel = 0;
        {
            // The level is copied under the lock, and SetMicrophoneVolume is called outside it.
            Guard lock(_critSect);
            newMicLevel = _newMicLevel;
        }
        if (SetMicrophoneVolume(newMicLevel) == -1)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "  the required modification of the microphone volume failed");
    }
}

// --- init and terminate -----------------------------------------------------

int32_t AudioDeviceWindowsWave::Init()
{
    Guard lock(_critSect);
    // Calling Init again after it has succeeded does nothing.
    if (_initialized)
        return 0;

    // All elapsed-time checks and warning/error counters restart from the moment of Init.
    const uint32_t nowTime = _waves->time_ms();
    _recordedBytes = 0;
    _prevRecByteCheckTime = nowTime;
    _prevRecTime = nowTime;
    _prevPlayTime = nowTime;
    _prevTimerCheckTime = nowTime;
    _playWarning = 0;
    _playError = 0;
    _recWarning = 0;
    _recError = 0;

    _mixerManager.EnumerateAll();

    // If the module thread already runs, this returns 0 without starting the timer or the volume
    // threads and without setting _initialized.
    if (_ptrThread.thread) {
        // thread is already created and active
        return 0;
    }
    // Cleared before the start, so the new loop does not exit on a stop flag left over from an
    // earlier shutdown.
    _threadStop = false;
    if (!StartThread(_ptrThread, &AudioDeviceWindowsWave::ModuleThread)) {
        Trace(kTraceCritical, kTraceAudioDevice, _id, "failed to start the audio thread");
        return -1;
    }
    // The module thread would run at time-critical priority (15); the
    // platform thread layer starts every thread at the normal one.

    if (!_timeEvent->start_periodic(TIMER_PERIOD_MS)) {
        Trace(kTraceCritical, kTraceAudioDevice, _id, "failed to start the timer event");
        // The thread takes the device lock in its pass: wait for it with the
        // lock released.
        DeviceThread thread = _ptrThread;
        // Clearing the slot first means a later Init starts a fresh thread instead of taking the
        // early return above.
        _ptrThread = DeviceThread();
        _threadStop = true;
        // Wakes the thread so that it sees _threadStop without waiting for a timer period.
        _timeEvent->set();
        // The Guard still owns one lock level. Relocking before the return keeps the release made
        // by the Guard balanced.
        _critSect.unlock();
        platform_thread_join(thread.thread);
        _critSect.lock();
        return -1;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "periodic timer (dT=%d) is now active", TIMER_PERIOD_MS);

    // The volume threads start only after the timer is running. A failure here returns -1 and
    // leaves _initialized false.
    if (!StartThread(_hGetCaptureVolumeThread, &AudioDeviceWindowsWave::DoGetCaptureVolumeThread)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume getter thread");
        return -1;
    }
    if (!StartThread(_hSetCaptureVolumeThread, &AudioDeviceWindowsWave::DoSetCaptureVolumeThread)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume setter thread");
        return -1;
    }

    _initialized = true;
    return 0;
}

int32_t AudioDeviceWindowsWave::Terminate()
{
    // A no-op unless Init completed. It is also safe to call a second time, as the destructor
    // does.
    if (!_initialized)
        return 0;

    // A manual lock, rather than a Guard, because the module thread must be joined with the lock
    // released.
    _critSect.lock();
    // The mixers are closed before any thread is stopped.
    _mixerManager.Close();
    if (_ptrThread.thread) {
        // The handle is taken and the slot cleared under the lock. Then the lock is released, the
        // stop flag is raised, the timer is set to wake the thread, and the thread is joined. The
        // lock is taken back only after the join.
        DeviceThread thread = _ptrThread;
        _ptrThread = DeviceThread();
        _critSect.unlock();
        _threadStop = true;
        _timeEvent->set();
        platform_thread_join(thread.thread);
        _critSect.lock();
    }

    int32_t result = 0;
    // Each volume thread gets its shutdown event and 2000 ms to end. One that does not end is
    // parked as a stray, and the result becomes -1.
    _hShutdownGetVolumeEvent.signal();
    if (!WaitThread(_hGetCaptureVolumeThread, 2000)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to close down volume getter thread");
        CloseThread(_hGetCaptureVolumeThread);
        result = -1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "  volume getter thread is now closed");
    }
    _hShutdownSetVolumeEvent.signal();
    if (!WaitThread(_hSetCaptureVolumeThread, 2000)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to close down volume setter thread");
        CloseThread(_hSetCaptureVolumeThread);
        result = -1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "  volume setter thread is now closed");
    }
    // After a successful wait these calls join the ended threads. For a thread already parked
    // above they do nothing, because its slot was cleared.
    CloseThread(_hGetCaptureVolumeThread);
    CloseThread(_hSetCaptureVolumeThread);
    // The shutdown events are reset so that volume threads started by a later Init do not exit at
    // once.
    _hShutdownGetVolumeEvent.reset();
    _hShutdownSetVolumeEvent.reset();

    _timeEvent->stop();
    _initialized = false;
    // After Terminate a device must be chosen again, since InitPlayout and InitRecording return -1
    // while no device is specified.
    _outputDeviceIsSpecified = false;
    _inputDeviceIsSpecified = false;
    _critSect.unlock();
    return result;
}

bool AudioDeviceWindowsWave::IsInitialized() const { return _initialized; }

// --- devices ----------------------------------------------------------------

int16_t AudioDeviceWindowsWave::PlayoutDeviceCount() { return static_cast<int16_t>(_waves->out_device_count()); }
// The device counts are narrowed to int16_t.
int16_t AudioDeviceWindowsWave::RecordingDeviceCount() { return static_cast<int16_t>(_waves->in_device_count()); }

// Validates index against nDevices and only then writes the three out-parameters. Example: with 3
// devices, index 2 is accepted and index 3 is rejected as outside [0,2].
int32_t AudioDeviceWindowsWave::ChooseDeviceIndex(uint32_t nDevices, const char *direction, uint16_t index,
                                                  bool &usingIndex, uint16_t &chosen, bool &specified)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "number of availiable waveform-audio %s devices is %u", direction,
          nDevices);
    // With no devices at all there is no valid index (nDevices - 1 would wrap).
    if (nDevices == 0) {
        Trace(kTraceError, kTraceAudioDevice, _id, "no waveform-audio %s device to select", direction);
        return -1;
    }
    if (index > nDevices - 1) {
        Trace(kTraceError, kTraceAudioDevice, _id, "device index is out of range [0,%u]", nDevices - 1);
        return -1;
    }
    usingIndex = true;
    chosen = index;
    specified = true;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(uint16_t index)
{
    // The device cannot change while a playout handle is prepared. StopPlayout clears
    // _playIsInitialized.
    if (_playIsInitialized)
        return -1;
    return ChooseDeviceIndex(_waves->out_device_count(), "output", index, _usingOutputDeviceIndex, _outputDeviceIndex, _outputDeviceIsSpecified);
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(WindowsDeviceType device)
{
    if (_playIsInitialized)
        return -1;
    // Selecting by type turns off index selection. OpenChosenDevice then uses the mapper path for
    // this type.
    _outputDevice = device;
    _usingOutputDeviceIndex = false;
    _outputDeviceIsSpecified = true;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(uint16_t index)
{
    // As with playout, the device is locked in once recording is initialized.
    if (_recIsInitialized)
        return -1;
    return ChooseDeviceIndex(_waves->in_device_count(), "input", index, _usingInputDeviceIndex, _inputDeviceIndex, _inputDeviceIsSpecified);
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(WindowsDeviceType device)
{
    if (_recIsInitialized)
        return -1;
    _inputDevice = device;
    _usingInputDeviceIndex = false;
    _inputDeviceIsSpecified = true;
    return 0;
}

// Fills name, and guid when it is given, for one device. kDefaultCommunicationDeviceIndex is read
// as device 0.
int32_t AudioDeviceWindowsWave::DeviceName(bool output, uint16_t index, char *name, char *guid)
{
    const int32_t nDevices = static_cast<int32_t>(output ? _waves->out_device_count() : _waves->in_device_count());
    if (index == kDefaultCommunicationDeviceIndex)
        index = 0;
    // The signed comparison means that with 0 devices every index fails, since nDevices - 1 is -1.
    // With 2 devices, index 2 fails because 2 > 1.
    if (static_cast<int32_t>(index) > nDevices - 1 || !name)
        return -1;
    // Both buffers are cleared first, so every failure below leaves empty strings rather than
    // stale text.
    std::memset(name, 0, kAdmMaxDeviceNameSize);
    if (guid)
        std::memset(guid, 0, kAdmMaxGuidSize);

    WaveCaps caps;
    WaveResult res = output ? _waves->out_caps(index, &caps) : _waves->in_caps(index, &caps);
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              output ? "waveOutGetDevCapsW() failed (err=%d)" : "waveInGetDevCapsW() failed (err=%d)", res);
        return -1;
    }
    CopyName(name, caps.product_name, kAdmMaxDeviceNameSize);
    if (!guid)
        return 0;

    // The driver's function instance ID names the device across sessions;
    // without one the product name stands in.
    uint32_t size = 0;
    // The size query acts as a gate. If the driver cannot answer it, the product name becomes the
    // guid and the call still succeeds.
    res = output ? _waves->out_instance_id_size(index, &size) : _waves->in_instance_id_size(index, &size);
    if (res != WAVE_OK) {
        Trace(kTraceInfo, kTraceAudioDevice, _id,
              output ? "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)"
                     : "waveInMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)",
              res);
        output ? TraceWaveOutError(res) : TraceWaveInError(res);
        CopyName(guid, caps.product_name, kAdmMaxGuidSize);
        return 0;
    }
    std::string id;
    res = output ? _waves->out_instance_id(index, &id) : _waves->in_instance_id(index, &id);
    if (res != WAVE_OK) {
        Trace(kTraceInfo, kTraceAudioDevice, _id,
              output ? "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=%d)"
                     : "waveInMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=%d)",
              res);
        output ? TraceWaveOutError(res) : TraceWaveInError(res);
        // The call returns 0 even when the ID query fails, with the product name as the guid.
        CopyName(guid, caps.product_name, kAdmMaxGuidSize);
    } else {
        CopyName(guid, id, kAdmMaxGuidSize);
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize])
{
    // Output lookup.
    return DeviceName(true, index, name, guid);
}

int32_t AudioDeviceWindowsWave::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize])
{
    // Input lookup.
    return DeviceName(false, index, name, guid);
}

// --- availability, init, start and stop ------------------------------------

int32_t AudioDeviceWindowsWave::PlayoutIsAvailable(bool &available)
{
    available = false;
    // Availability is probed by a real open followed by a teardown. Only an InitPlayout result of
    // -1 counts as unavailable, and the method itself always returns 0.
    int32_t res = InitPlayout();
    StopPlayout();
    if (res != -1)
        available = true;
    return 0;
}

int32_t AudioDeviceWindowsWave::RecordingIsAvailable(bool &available)
{
    available = false;
    // Same probe for capture: InitRecording followed by StopRecording.
    int32_t res = InitRecording();
    StopRecording();
    if (res != -1)
        available = true;
    return 0;
}

// 16-bit PCM at 48 kHz with the given channel count. Example: 2 channels give block_align 4 and
// avg_bytes_per_sec 2 × 96000 = 192000, that is, 48000 samples × 2 bytes × 2 channels.
WaveFormat AudioDeviceWindowsWave::MakeFormat(uint8_t channels) const
{
    WaveFormat format;
    format.format_tag = WAVE_FORMAT_TAG_PCM;
    format.channels = channels;
    format.samples_per_sec = 48000;
    format.avg_bytes_per_sec = channels * 96000u;
    format.block_align = static_cast<uint16_t>(channels * 2);
    format.bits_per_sample = 16;
    return format;
}

// Called at the end of each InitPlayout, so every playout starts from the same counters and delay
// values. _playBufDelay is what GetPlayoutBuffer reports in adaptive mode.
void AudioDeviceWindowsWave::ResetPlayoutState()
{
    _playBufCount = 0;
    _dTcheckPlayBufDelay = 10;
    _playBufDelay = 80;
    _minPlayBufDelay = 25;
    _MAX_minBuffer = 65;
    _waitCounter = 1700;
    _intro = 1;
    _erZeroCounter = 0;
    _useHeader = 0;
    _writtenSamples = 0;
    _writtenSamplesOld = 0;
    _playedSamplesOld = 0;
    _sndCardPlayDelay = 0;
    _sndCardRecDelay = 0;
}

// The device chosen by index, else the default communication device (the
// plain default when that one cannot be opened) or the default device. The
// format is tried first with a query open, as the device may refuse it.
template <typename Handle, typename Open>
std::unique_ptr<Handle> AudioDeviceWindowsWave::OpenChosenDevice(Open open, const char *direction, const char *api,
                                                                 bool usingIndex, uint32_t index,
                                                                 WindowsDeviceType device,
                                                                 const WaveFormat &format) const
{
    std::unique_ptr<Handle> handle;
    WaveResult res = WAVE_ERROR;
    // Query open first, then the real open with flags 0, done only if the query accepted the
    // format.
    if (usingIndex) {
        res = open(nullptr, index, format, WAVE_OPEN_QUERY);
        if (res == WAVE_OK)
            res = open(&handle, index, format, 0);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "opening %s device corresponding to device ID %u", direction, index);
    } else if (device == kDefaultCommunicationDevice) {
        // If the communication-device query is refused, the plain mapper is opened instead.
        // Otherwise the real open repeats the same flag.
        res = open(nullptr, WAVE_MAPPER, format, WAVE_OPEN_QUERY | WAVE_OPEN_DEFAULT_COMMUNICATION);
        if (res != WAVE_OK) {
            res = open(&handle, WAVE_MAPPER, format, 0);
            Trace(kTraceInfo, kTraceAudioDevice, _id,
                  "unable to open default communication device => using default instead");
        } else {
            res = open(&handle, WAVE_MAPPER, format, WAVE_OPEN_DEFAULT_COMMUNICATION);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "opening default communication device");
        }
    } else if (device == kDefaultDevice) {
        res = open(nullptr, WAVE_MAPPER, format, WAVE_OPEN_QUERY);
        if (res == WAVE_OK)
            res = open(&handle, WAVE_MAPPER, format, 0);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "opening default %s device", direction);
    }
    // A result of OK with no handle is turned into an error, so callers only ever get a usable
    // handle. A device type that matches no branch leaves res at WAVE_ERROR and ends here.
    if (res != WAVE_OK || !handle) {
        if (res == WAVE_OK)
            res = WAVE_ERROR;
        Trace(kTraceError, kTraceAudioDevice, _id, "wave%sOpen() failed (err=%d)", api, res);
        TraceWaveOutError(res);
        return nullptr;
    }

    // Failures of the caps and ID queries are only traced. The open handle is still returned, and
    // deviceID stays 0 in the trace.
    WaveCaps caps;
    res = handle->get_caps(&caps);
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "wave%sGetDevCaps() failed (err=%d)", api, res);
        TraceWaveOutError(res);
    }
    uint32_t deviceID = 0;
    res = handle->get_id(&deviceID);
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "wave%sGetID() failed (err=%d)", api, res);
        TraceWaveOutError(res);
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "utilized device ID : %u", deviceID);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "product name       : %s", caps.product_name.c_str());
    return handle;
}

int32_t AudioDeviceWindowsWave::InitPlayout()
{
    Guard lock(_critSect);
    // Refused while playing. Once initialized, a repeated call succeeds without reopening.
    if (_playing)
        return -1;
    if (!_outputDeviceIsSpecified)
        return -1;
    if (_playIsInitialized)
        return 0;

    // A speaker setup failure is traced, and the open goes ahead anyway.
    if (InitSpeaker() == -1)
        Trace(kTraceWarning, kTraceAudioDevice, _id, "InitSpeaker() failed");
    TraceDevices(true);

    if (_hWaveOut) {
        // The reset returns queued headers so that the close is allowed.
        _hWaveOut->reset();
        _hWaveOut.reset();
    }

    // The channel count is taken at this moment. SetStereoPlayout affects the device only at the
    // next InitPlayout.
    WaveFormat waveFormat = MakeFormat(_playChannels);
    std::unique_ptr<WaveOut> hWaveOut = OpenChosenDevice<WaveOut>(
        [this](std::unique_ptr<WaveOut> *handle, uint32_t device_id, const WaveFormat &format, uint32_t flags) {
            return _waves->out_open(handle, device_id, format, flags);
        },
        "output", "Out", _usingOutputDeviceIndex, _outputDeviceIndex, _outputDevice, waveFormat);
    if (!hWaveOut)
        return -1;

    // Members are replaced only after a successful open, so a failed open leaves _hWaveOut empty,
    // because any earlier handle was already closed above.
    _hWaveOut = std::move(hWaveOut);
    _waveFormatOut = waveFormat;

    // Example: stereo gives 4 bytes per sample frame, so each header covers 4 ×
    // PLAY_BUF_SIZE_IN_SAMPLES bytes of _playBuffer[n].
    const uint32_t bytesPerSample = 2 * _playChannels;
    for (uint32_t n = 0; n < N_BUFFERS_OUT; ++n) {
        WaveHeader &header = _waveHeaderOut[n];
        header.data = reinterpret_cast<uint8_t *>(_playBuffer[n]);
        header.buffer_length = bytesPerSample * PLAY_BUF_SIZE_IN_SAMPLES;
        header.flags = 0;
        header.loops = 0;
        // Zero-valued 16-bit PCM is silence, so a buffer written before it is filled plays nothing
        // audible.
        std::memset(_playBuffer[n], 0, bytesPerSample * PLAY_BUF_SIZE_IN_SAMPLES);
        const WaveResult res = _hWaveOut->prepare_header(&header);
        if (res != WAVE_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutPrepareHeader(%d) failed (err=%d)", n, res);
            TraceWaveOutError(res);
        }
        // The prepared flag is checked on its own, because a call that returns OK is still
        // reported when the flag is not exactly WAVE_HEADER_PREPARED.
        if (header.flags != WAVE_HEADER_PREPARED)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutPrepareHeader(%d) failed (dwFlags != WHDR_PREPARED)",
                  n);
    }

    _playIsInitialized = true;
    // Runs after the flag is set and while the lock is still held, so the module thread never sees
    // an initialized device with the previous session's counters.
    ResetPlayoutState();
    Trace(kTraceDebug, kTraceVoice, _id, "initial playout status: _playBufDelay=%d, _minPlayBufDelay=%d",
          _playBufDelay, _minPlayBufDelay);
    return 0;
}

int32_t AudioDeviceWindowsWave::InitRecording()
{
    Guard lock(_critSect);
    // Same rules as InitPlayout: refused while recording, needs a chosen device, and does nothing
    // once initialized.
    if (_recording)
        return -1;
    if (!_inputDeviceIsSpecified)
        return -1;
    if (_recIsInitialized)
        return 0;

    // The CPU-load average and _playAcc restart with each recording session.
    _avgCPULoad = 0;
    _playAcc = 0;

    if (InitMicrophone() == -1)
        Trace(kTraceWarning, kTraceAudioDevice, _id, "InitMicrophone() failed");
    TraceDevices(false);

    // Any earlier input handle is reset and closed before the new open.
    if (_hWaveIn) {
        _hWaveIn->reset();
        _hWaveIn.reset();
    }

    WaveFormat waveFormat = MakeFormat(_recChannels);
    std::unique_ptr<WaveIn> hWaveIn = OpenChosenDevice<WaveIn>(
        [this](std::unique_ptr<WaveIn> *handle, uint32_t device_id, const WaveFormat &format, uint32_t flags) {
            return _waves->in_open(handle, device_id, format, flags);
        },
        "input", "In", _usingInputDeviceIndex, _inputDeviceIndex, _inputDevice, waveFormat);
    if (!hWaveIn)
        return -1;

    _hWaveIn = std::move(hWaveIn);
    _waveFormatIn = waveFormat;
    _recIsInitialized = true;
    // The buffer counters restart because the headers are prepared again when recording starts.
    _recBufCount = 0;
    _recDelayCount = 0;
    return 0;
}

int32_t AudioDeviceWindowsWave::StartRecording()
{
    // Needs InitRecording first. A call while already recording succeeds and does nothing.
    if (!_recIsInitialized)
        return -1;
    if (_recording)
        return 0;

    // The module thread prepares the headers and starts the device.
    _startRec = true;
    // Wakes the module thread now rather than at its next timer period. No lock is held during the
    // wait, because the module thread takes the device lock in its pass.
    _timeEvent->set();
    // On a timeout the flag is dropped so that the module thread does not start the device later.
    // Then the device is torn down, and InitRecording is needed before another try.
    if (!_recStartEvent.wait(_startTimeoutMs)) {
        _startRec = false;
        StopRecording();
        Trace(kTraceError, kTraceAudioDevice, _id, "failed to activate recording");
        return -1;
    }
    // The event fired but the module thread did not reach the recording state. The device stays
    // initialized.
    if (!_recording) {
        Trace(kTraceError, kTraceAudioDevice, _id, "failed to activate recording");
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::StopRecording()
{
    Guard lock(_critSect);
    if (!_recIsInitialized)
        return 0;
    // Initialized with no handle is reported as -1, and the flags are left as they were.
    if (!_hWaveIn)
        return -1;

    // Headers exist only if recording was started, so this is read before the flags are cleared.
    const bool wasRecording = _recording;
    _recIsInitialized = false;
    _recording = false;

    // Stop, then reset to return any buffers still queued. The headers can be unprepared only
    // after that.
    WaveResult res = _hWaveIn->stop();
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInStop() failed (err=%d)", res);
        TraceWaveInError(res);
    }
    res = _hWaveIn->reset();
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInReset() failed (err=%d)", res);
        TraceWaveInError(res);
    }
    if (wasRecording) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "waveInUnprepareHeader() will be performed");
        for (uint32_t n = 0; n < N_BUFFERS_IN; ++n) {
            res = _hWaveIn->unprepare_header(&_waveHeaderIn[n]);
            if (res != WAVE_OK) {
                Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInUnprepareHeader() failed (err=%d)", res);
                TraceWaveInError(res);
            }
        }
    }
    // The handle is closed whether or not the stop or reset succeeded.
    _hWaveIn.reset();
    Trace(kTraceInfo, kTraceAudioDevice, _id, "_hWaveIn is now set to NULL");
    return 0;
}

bool AudioDeviceWindowsWave::RecordingIsInitialized() const { return _recIsInitialized; }
bool AudioDeviceWindowsWave::IsRecording() const { return _recording; }
bool AudioDeviceWindowsWave::PlayoutIsInitialized() const { return _playIsInitialized; }
bool AudioDeviceWindowsWave::IsPlaying() const { return _playing; }

int32_t AudioDeviceWindowsWave::StartPlayout()
{
    // Needs InitPlayout first. A call while already playing succeeds and does nothing.
    if (!_playIsInitialized)
        return -1;
    if (_playing)
        return 0;

    _startPlay = true;
    _timeEvent->set();
    // On a timeout the flag is dropped and the device is torn down. InitPlayout must run again
    // before another try.
    if (!_playStartEvent.wait(_startTimeoutMs)) {
        _startPlay = false;
        StopPlayout();
        Trace(kTraceError, kTraceAudioDevice, _id, "failed to activate playout");
        return -1;
    }
    // The event fired but playout did not begin. The device stays initialized.
    if (!_playing) {
        Trace(kTraceError, kTraceAudioDevice, _id, "failed to activate playing");
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::StopPlayout()
{
    Guard lock(_critSect);
    if (!_playIsInitialized)
        return 0;
    // Initialized with no handle is reported as -1, and the flags are left as they were.
    if (!_hWaveOut)
        return -1;

    _playIsInitialized = false;
    _playing = false;
    // Zeroed so that GetPlayoutDelay and GetRecordingDelay report 0 once playout stops.
    _sndCardPlayDelay = 0;
    _sndCardRecDelay = 0;

    // The reset returns every queued header. Each of the N_BUFFERS_OUT headers was prepared in
    // InitPlayout, so all of them are unprepared, with no start check.
    WaveResult res = _hWaveOut->reset();
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutReset() failed (err=%d)", res);
        TraceWaveOutError(res);
    }
    for (uint32_t n = 0; n < N_BUFFERS_OUT; ++n) {
        res = _hWaveOut->unprepare_header(&_waveHeaderOut[n]);
        if (res != WAVE_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutUnprepareHeader() failed (err=%d)", res);
            TraceWaveOutError(res);
        }
    }
    _hWaveOut.reset();
    Trace(kTraceInfo, kTraceAudioDevice, _id, "_hWaveOut is now set to NULL");
    return 0;
}

// --- simple settings --------------------------------------------------------

int32_t AudioDeviceWindowsWave::SetAGC(bool enable)
{
    // Read without a lock by the volume getter thread on each one-second wake.
    _AGC = enable;
    return 0;
}

bool AudioDeviceWindowsWave::GetAGC() const { return _AGC; }

int32_t AudioDeviceWindowsWave::SetWaveOutVolume(uint16_t volume_left, uint16_t volume_right)
{
    // Each channel's level is a 16-bit value packed into one 32-bit word.
    Guard lock(_critSect);
    WaveCaps caps;
    WaveResult res;
    // With no open device, the mapper's caps are used for the support checks only. The set below
    // then fails with WAVE_INVALID_HANDLE and returns -1.
    if (!_hWaveOut) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "no open playout device exists => using default");
        res = _waves->out_caps(WAVE_MAPPER, &caps);
    } else {
        res = _hWaveOut->get_caps(&caps);
    }
    // A caps failure is only traced, and the support checks still run on whatever caps holds.
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetDevCaps() failed (err=%d)", res);
        TraceWaveOutError(res);
    }
    if (!(caps.support & WAVE_SUPPORT_VOLUME)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "device does not support volume control using the Wave API");
        return -1;
    }
    if (!(caps.support & WAVE_SUPPORT_LRVOLUME))
        Trace(kTraceWarning, kTraceAudioDevice, _id, "device does not support volume control on both channels");

    // Right goes in the high half and left in the low half. Example: left 0x1000 and right 0xFFFF
    // give 0xFFFF1000.
    const uint32_t dwVolume = (static_cast<uint32_t>(volume_right) << 16) | volume_left;
    res = _hWaveOut ? _hWaveOut->set_volume(dwVolume) : WAVE_INVALID_HANDLE;
    if (res != WAVE_OK) {
        Trace(kTraceError, kTraceAudioDevice, _id, "waveOutSetVolume() failed (err=%d)", res);
        TraceWaveOutError(res);
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::GetWaveOutVolume(uint16_t &volume_left, uint16_t &volume_right) const
{
    // Mirrors SetWaveOutVolume: same caps checks, and -1 when no device is open.
    Guard lock(_critSect);
    WaveCaps caps;
    WaveResult res;
    if (!_hWaveOut) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "no open playout device exists => using default");
        res = _waves->out_caps(WAVE_MAPPER, &caps);
    } else {
        res = _hWaveOut->get_caps(&caps);
    }
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetDevCaps() failed (err=%d)", res);
        TraceWaveOutError(res);
    }
    if (!(caps.support & WAVE_SUPPORT_VOLUME)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "device does not support volume control using the Wave API");
        return -1;
    }
    if (!(caps.support & WAVE_SUPPORT_LRVOLUME))
        Trace(kTraceWarning, kTraceAudioDevice, _id, "device does not support volume control on both channels");

    uint32_t dwVolume = 0;
    res = _hWaveOut ? _hWaveOut->get_volume(&dwVolume) : WAVE_INVALID_HANDLE;
    if (res != WAVE_OK) {
        Trace(kTraceError, kTraceAudioDevice, _id, "waveOutGetVolume() failed (err=%d)", res);
        TraceWaveOutError(res);
        return -1;
    }
    // Unpacks the same layout. Example: 0xFFFF1000 gives left 0x1000 and right 0xFFFF.
    volume_left = static_cast<uint16_t>(dwVolume & 0xFFFF);
    volume_right = static_cast<uint16_t>(dwVolume >> 16);
    return 0;
}

int32_t AudioDeviceWindowsWave::StereoPlayoutIsAvailable(bool &available)
{
    // Always reported as available. The device itself may still refuse the format at open.
    available = true;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetStereoPlayout(bool enable)
{
    // Takes effect at the next InitPlayout, which builds its format from _playChannels.
    _playChannels = enable ? 2 : 1;
    return 0;
}

int32_t AudioDeviceWindowsWave::GetStereoPlayout(bool &enabled) const
{
    enabled = _playChannels == 2;
    return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecordingIsAvailable(bool &available)
{
    available = true;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetStereoRecording(bool enable)
{
    // Takes effect at the next InitRecording.
    _recChannels = enable ? 2 : 1;
    return 0;
}

int32_t AudioDeviceWindowsWave::GetStereoRecording(bool &enabled) const
{
    enabled = _recChannels == 2;
    return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutBuffer(BufferType type, uint16_t size_ms)
{
    Guard lock(_critSect);
    // size_ms is stored only for the fixed type. Choosing adaptive keeps the previous fixed value.
    _playBufType = type;
    if (type == kFixedBufferSize)
        _playBufDelayFixed = size_ms;
    return 0;
}

int32_t AudioDeviceWindowsWave::GetPlayoutBuffer(BufferType &type, uint16_t &size_ms) const
{
    Guard lock(_critSect);
    type = _playBufType;
    // In adaptive mode the reported size is the current _playBufDelay, which ResetPlayoutState
    // sets to 80 at InitPlayout.
    size_ms = type == kAdaptiveBufferSize ? _playBufDelay : _playBufDelayFixed;
    return 0;
}

int32_t AudioDeviceWindowsWave::GetPlayoutDelay(uint16_t &delay_ms) const
{
    Guard lock(_critSect);
    // The delay is narrowed to 16 bits.
    delay_ms = static_cast<uint16_t>(_sndCardPlayDelay);
    return 0;
}

int32_t AudioDeviceWindowsWave::GetRecordingDelay(uint16_t &delay_ms) const
{
    Guard lock(_critSect);
    delay_ms = static_cast<uint16_t>(_sndCardRecDelay);
    return 0;
}

int32_t AudioDeviceWindowsWave::GetCPULoad(uint16_t &load) const
{
    Guard lock(_critSect);
    // The load is scaled by 100 and narrowed to 16 bits. InitRecording resets it to 0.
    load = static_cast<uint16_t>(100 * _avgCPULoad);
    return 0;
}

bool AudioDeviceWindowsWave::HasPlayoutWarning() const
{
    Guard lock(_critSect);
    // Any positive count reads as a warning. The Clear methods reset the counts to 0, and so does
    // Init.
    return _playWarning > 0;
}

bool AudioDeviceWindowsWave::HasPlayoutError() const
{
    Guard lock(_critSect);
    return _playError > 0;
}

bool AudioDeviceWindowsWave::HasRecordingWarning() const
{
    Guard lock(_critSect);
    return _recWarning > 0;
}

bool AudioDeviceWindowsWave::HasRecordingError() const
{
    Guard lock(_critSect);
    return _recError > 0;
}

void AudioDeviceWindowsWave::ClearPlayoutWarning()
{
    Guard lock(_critSect);
    // Resets only the count. Nothing else about playout changes.
    _playWarning = 0;
}

void AudioDeviceWindowsWave::ClearPlayoutError()
{
    Guard lock(_critSect);
    _playError = 0;
}

void AudioDeviceWindowsWave::ClearRecordingWarning()
{
    Guard lock(_critSect);
    _recWarning = 0;
}

void AudioDeviceWindowsWave::ClearRecordingError()
{
    Guard lock(_critSect);
    _recError = 0;
}

void AudioDeviceWindowsWave::AttachDeviceBuffer(AudioDeviceBuffer *audio_buffer)
{
    Guard lock(_critSect);
    // Passing null detaches the buffer. The volume getter then skips its update, because it checks
    // the pointer under the same lock.
    _ptrAudioBuffer = audio_buffer;
    if (!audio_buffer)
        return;
    // The rates and channel counts are fixed here: recording mono and playout stereo, whatever
    // _recChannels and _playChannels hold.
    _ptrAudioBuffer->SetRecordingSampleRate(N_REC_SAMPLES_PER_SEC);
    _ptrAudioBuffer->SetPlayoutSampleRate(N_PLAY_SAMPLES_PER_SEC);
    _ptrAudioBuffer->SetRecordingChannels(1);
    _ptrAudioBuffer->SetPlayoutChannels(2);
}

// --- logs -------------------------------------------------------------------

void AudioDeviceWindowsWave::TraceWaveOutError(WaveResult error) const
{
    // The wave system's text for the error code follows a fixed prefix.
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", ("Error details: " + _waves->error_text(error)).c_str());
}

// Input errors use the same text lookup as output errors.
void AudioDeviceWindowsWave::TraceWaveInError(WaveResult error) const { TraceWaveOutError(error); }

void AudioDeviceWindowsWave::TraceSupportFlags(uint32_t dwSupport) const
{
    // The flags are printed in hex, and a label is added for each known bit that is set, for
    // example "0x... (VOLUME)(LRVOLUME)".
    std::string text = "support flags        : 0x" + [dwSupport] {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x ", dwSupport);
        return std::string(hex);
    }();
    if (dwSupport & WAVE_SUPPORT_PITCH)
        text += "(PITCH)";
    if (dwSupport & WAVE_SUPPORT_PLAYBACKRATE)
        text += "(PLAYBACKRATE)";
    if (dwSupport & WAVE_SUPPORT_VOLUME)
        text += "(VOLUME)";
    if (dwSupport & WAVE_SUPPORT_LRVOLUME)
        text += "(LRVOLUME)";
    if (dwSupport & WAVE_SUPPORT_SYNC)
        text += "(SYNC)";
    if (dwSupport & WAVE_SUPPORT_SAMPLEACCURATE)
        text += "(SAMPLEACCURATE)";
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", text.c_str());
}

void AudioDeviceWindowsWave::TraceDevices(bool output)
{
    // Prints one block per device. A device whose caps query fails is skipped with a warning, and
    // the rest are still listed.
    const uint32_t nDevices = output ? _waves->out_device_count() : _waves->in_device_count();
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", kRule.c_str());
    Trace(kTraceInfo, kTraceAudioDevice, _id, output ? "#output devices: %u" : "#input devices: %u", nDevices);
    for (uint32_t i = 0; i < nDevices; ++i) {
        WaveCaps caps;
        WaveResult res = output ? _waves->out_caps(i, &caps) : _waves->in_caps(i, &caps);
        if (res != WAVE_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id,
                  output ? "waveOutGetDevCaps() failed (err=%d)" : "waveInGetDevCaps() failed (err=%d)", res);
            continue;
        }
        Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", kRule.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "Device ID %u:", i);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "manufacturer ID      : %u", caps.manufacturer_id);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "product ID           : %u", caps.product_id);
        // The driver version is printed as high byte.low byte. Example: 0x0502 prints as "5.2".
        Trace(kTraceInfo, kTraceAudioDevice, _id, "version of driver    : %u.%u", (caps.driver_version >> 8) & 0xFF,
              caps.driver_version & 0xFF);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "product name         : %s", caps.product_name.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "dwFormats            : 0x%x", caps.formats);
        // The presence of each 48 kHz 16-bit format bit is traced, and a missing one is logged as
        // a warning.
        if (caps.formats & WAVE_FORMAT_48K_STEREO_16)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "  48kHz,stereo,16bit : SUPPORTED");
        else
            Trace(kTraceWarning, kTraceAudioDevice, _id, " 48kHz,stereo,16bit  : *NOT* SUPPORTED");
        if (caps.formats & WAVE_FORMAT_48K_MONO_16)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "  48kHz,mono,16bit   : SUPPORTED");
        else
            Trace(kTraceWarning, kTraceAudioDevice, _id, " 48kHz,mono,16bit    : *NOT* SUPPORTED");
        Trace(kTraceInfo, kTraceAudioDevice, _id, "wChannels            : %u", caps.channels);
        // Support flags are printed only for output devices.
        if (output)
            TraceSupportFlags(caps.support);
    }
}

} // namespace webrtc
