// The capture side of the endpoint audio device: opening the capture
// endpoint, the format search, and the capture and volume threads.

#include <cstring>
#include <vector>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_trace.h"
#include "media/audio/endpoint_device/core_audio_device.h"

namespace webrtc {
namespace {

// SearchFormat tries these rates in this order, testing both channel counts at each rate before it
// moves on to the next rate.
const uint32_t kSampleRates[] = {48000, 44100, 16000, 96000, 32000, 8000};
// Times in milliseconds: the wait for the capture thread to start, the join limit for each thread,
// the capture loop's wait for a packet event, and the volume getter's poll period.
constexpr uint32_t kStartWaitMs = 1000;
constexpr uint32_t kStopWaitMs = 2000;
constexpr uint32_t kCaptureWaitMs = 500;
constexpr uint32_t kVolumePollMs = 1000;

// 16-bit PCM with derived sizes: 2 channels at 48000 Hz give block_align 4 bytes per frame and
// avg_bytes_per_sec 192000.
EndpointFormat pcm16(uint16_t channels, uint32_t rate)
{
    EndpointFormat format;
    format.format_tag = ENDPOINT_FORMAT_PCM;
    format.bits_per_sample = 16;
    format.extra_size = 0;
    format.channels = channels;
    format.samples_per_sec = rate;
    format.block_align = static_cast<uint16_t>(channels * 2);
    format.avg_bytes_per_sec = rate * format.block_align;
    return format;
}

} // namespace

// With selected_labels true only the title is traced.
void AudioDeviceWindowsCore::TraceFormat(const char *title, const EndpointFormat &format, bool selected_labels)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", title);
    if (!selected_labels) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "wFormatTag     : 0x%X (%u)", format.format_tag, format.format_tag);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "nChannels      : %d", format.channels);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "nSamplesPerSec : %d", static_cast<int>(format.samples_per_sec));
        Trace(kTraceInfo, kTraceAudioDevice, _id, "nAvgBytesPerSec: %d", static_cast<int>(format.avg_bytes_per_sec));
        Trace(kTraceInfo, kTraceAudioDevice, _id, "nBlockAlign    : %d", format.block_align);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "wBitsPerSample : %d", format.bits_per_sample);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "cbSize         : %d", format.extra_size);
    }
}

// Returns true at the first format the client accepts exactly, with *format holding it, and
// discards the closest suggestion. On false, *format keeps the last format tried (the last rate
// with channel_list[1]), and InitRecording still passes that format on.
bool AudioDeviceWindowsCore::SearchFormat(AudioEndpointClient *client, const uint16_t channel_list[2],
                                          EndpointFormat *format)
{
    for (uint32_t rate : kSampleRates) {
        for (int c = 0; c < 2; ++c) {
            *format = pcm16(channel_list[c], rate);
            EndpointFormat closest;
            bool hasClosest = false;
            if (client->is_format_supported(*format, &closest, &hasClosest) == ENDPOINT_OK)
                return true;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nChannels=%d, nSamplesPerSec=%d is not supported",
                  format->channels, static_cast<int>(rate));
        }
    }
    return false;
}

void AudioDeviceWindowsCore::TraceInitializeFailure(bool has_closest, const EndpointFormat &closest)
{
    Trace(kTraceError, kTraceAudioDevice, _id, "IAudioClient::Initialize() failed:");
    if (has_closest)
        Trace(kTraceError, kTraceAudioDevice, _id, "closest mix format: #channels=%d, samples/sec=%d, bits/sample=%d",
              closest.channels, static_cast<int>(closest.samples_per_sec), closest.bits_per_sample);
    else
        Trace(kTraceError, kTraceAudioDevice, _id, "no format suggested");
}

// Needs a selected capture device and no running recording. Opens the device and activates a fresh
// capture endpoint volume, which the microphone volume calls later copy; on failure that pointer
// is left empty.
int32_t AudioDeviceWindowsCore::InitMicrophone()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_recording || !_ptrDeviceIn)
        return -1;
    if (OpenSelectedDevice(ENDPOINT_CAPTURE, "failed to initialize the capturing enpoint device") != 0)
        return -1;
    _ptrCaptureVolume.reset();
    EndpointResult activated = _ptrDeviceIn->activate_endpoint_volume(&_ptrCaptureVolume);
    if (endpoint_failed(activated)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to initialize the capture volume");
        _ptrCaptureVolume.reset();
        return -1;
    }
    _microphoneIsInitialized = true;
    return 0;
}

// Returns 0 at once when already initialized and -1 while recording. The setup calls run in order
// inside a do-while(false), so any failing call breaks out to one cleanup that traces the error
// and drops both clients.
int32_t AudioDeviceWindowsCore::InitRecording()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_recording)
        return -1;
    if (_recIsInitialized)
        return 0;
    _perfCounterFreq = static_cast<int64_t>(_system->counter_frequency());
    if (_perfCounterFreq <= 0 || !_ptrDeviceIn)
        return -1;
    // The factor turns performance-counter ticks into 100 ns units, which RunCaptureLoop compares
    // with packet timestamps; with a 10 MHz counter it is 1.0.
    _perfCounterFactor = 10000000.0 / static_cast<double>(_perfCounterFreq);
    // A failed microphone setup only warns, so the stream can still open without volume control.
    if (InitMicrophone() == -1)
        Trace(kTraceWarning, kTraceAudioDevice, _id, "InitMicrophone() failed");
    if (!_ptrDeviceIn)
        return -1;
    // With built-in AEC, InitRecordingDMO does the stream setup instead.
    if (_builtInAecEnabled)
        return InitRecordingDMO();

    EndpointResult result = ENDPOINT_OK;
    EndpointFormat mixFormat;
    EndpointFormat closest;
    bool hasClosest = false;
    do {
        _ptrClientIn.reset();
        result = _ptrDeviceIn->activate_client(&_ptrClientIn);
        if (endpoint_failed(result))
            break;
        result = _ptrClientIn->get_mix_format(&mixFormat);
        if (endpoint_failed(result))
            break;
        TraceFormat("Audio Engine's current capturing mix format:", mixFormat, false);

        EndpointFormat format;
        if (SearchFormat(_ptrClientIn.get(), _recChannelsPrioList, &format)) {
            // The frame size is bytes per frame and the block is 10 ms of frames: 48000 Hz stereo
            // gives 4 bytes and 480 frames.
            _recAudioFrameSize = format.block_align;
            _recSampleRate = format.samples_per_sec;
            _recBlockSize = format.samples_per_sec / 100;
            _recChannels = format.channels;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "VoE selected this capturing format:");
            Trace(kTraceInfo, kTraceAudioDevice, _id, "wFormatTag        : 0x%X (%u)", format.format_tag,
                  format.format_tag);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nChannels         : %d", format.channels);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nSamplesPerSec    : %d",
                  static_cast<int>(format.samples_per_sec));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nAvgBytesPerSec   : %d",
                  static_cast<int>(format.avg_bytes_per_sec));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nBlockAlign       : %d", format.block_align);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "wBitsPerSample    : %d", format.bits_per_sample);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "cbSize            : %d", format.extra_size);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "Additional settings:");
            Trace(kTraceInfo, kTraceAudioDevice, _id, "_recAudioFrameSize: %d", static_cast<int>(_recAudioFrameSize));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "_recBlockSize     : %d", static_cast<int>(_recBlockSize));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "_recChannels      : %d", static_cast<int>(_recChannels));
        }
        // Without an accepted format the last one tried goes to the
        // stream, which then refuses it.
        _ptrClientIn->is_format_supported(format, &closest, &hasClosest);
        // closest and hasClosest, filled by the query just above, are used only by the failure
        // trace. A success code other than ENDPOINT_OK is traced but does not abort the setup.
        result = _ptrClientIn->initialize(ENDPOINT_STREAM_EVENT_CALLBACK | ENDPOINT_STREAM_NO_PERSIST, 0, 0, format);
        if (result != ENDPOINT_OK)
            TraceInitializeFailure(hasClosest, closest);
        if (endpoint_failed(result))
            break;

        // The audio buffer learns the rate and channel count only if it is already attached;
        // otherwise a message is traced and setup goes on.
        if (_ptrAudioBuffer) {
            _ptrAudioBuffer->SetRecordingSampleRate(_recSampleRate);
            _ptrAudioBuffer->SetRecordingChannels(static_cast<uint8_t>(_recChannels));
        } else {
            Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioDeviceBuffer must be attached before streaming can start");
        }

        uint32_t bufferFrames = 0;
        result = _ptrClientIn->get_buffer_size(&bufferFrames);
        if (endpoint_failed(result))
            break;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "IAudioClient::GetBufferSize() => %u (<=> %u bytes)", bufferFrames,
              bufferFrames * _recAudioFrameSize);
        // The capture loop waits on this event as its samples-ready signal.
        result = _ptrClientIn->set_event_handle(&_hCaptureSamplesReadyEvent);
        if (endpoint_failed(result))
            break;
        _ptrCaptureClient.reset();
        result = _ptrClientIn->get_capture_service(&_ptrCaptureClient);
        if (endpoint_failed(result))
            break;

        _recIsInitialized = true;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "capture side is now initialized");
        return 0;
    } while (false);

    _TraceCOMError(result);
    _ptrClientIn.reset();
    _ptrCaptureClient.reset();
    return -1;
}

// Returns -1 when recording is not initialized, and returns 0 without doing anything when a
// capture thread exists or recording is on. Otherwise it starts three threads under _critSect and
// then waits for the capture thread to report that the stream started.
int32_t AudioDeviceWindowsCore::StartRecording()
{
    if (!_recIsInitialized)
        return -1;
    {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (_hRecThread.thread || _recording)
            return 0;
        if (_builtInAecEnabled) {
            // Never reached: the voice-capture object does not exist here.
            if (!_playing) {
                Trace(kTraceError, kTraceAudioDevice, _id,
                      "Playout must be started before recording when using the built-in AEC");
                return -1;
            }
            return -1;
        }
        if (!StartThread(_hRecThread, &AudioDeviceWindowsCore::DoCaptureThread)) {
            Trace(kTraceError, kTraceAudioDevice, _id, "failed to create the recording thread");
            return -1;
        }
        if (_hGetCaptureVolumeThread.thread) {
            ReportAssertion(_id, "_hGetCaptureVolumeThread == NULL");
            return -1;
        }
        if (!StartThread(_hGetCaptureVolumeThread, &AudioDeviceWindowsCore::DoGetCaptureVolumeThread)) {
            Trace(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume getter thread");
            return -1;
        }
        if (_hSetCaptureVolumeThread.thread) {
            ReportAssertion(_id, "_hSetCaptureVolumeThread == NULL");
            return -1;
        }
        if (!StartThread(_hSetCaptureVolumeThread, &AudioDeviceWindowsCore::DoSetCaptureVolumeThread)) {
            Trace(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume setter thread");
            return -1;
        }
    }
    // The wait comes after the lock scope closes because the capture thread takes _critSect before
    // it starts the stream and signals. A timeout returns -1 and leaves the threads running.
    if (!_hCaptureStartedEvent.wait(kStartWaitMs)) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "capturing did not start up properly");
        return -1;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "capture audio stream has now started...");
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // The load statistics restart only once capture is confirmed.
    _avgCPULoad = 0.0f;
    _playAcc = 0;
    _recording = true;
    return 0;
}

// One signal of the shutdown event reaches all three capture threads. Each thread is then joined
// with its own 2000 ms limit, and the state is cleared; the method returns -1 if any join fails.
int32_t AudioDeviceWindowsCore::StopRecording()
{
    int32_t err = 0;
    if (!_recIsInitialized)
        return 0;
    std::unique_lock<std::recursive_mutex> lock(_critSect);
    // Without a capture thread, only the clients are released.
    if (!_hRecThread.thread) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "no capturing stream is active => close down WASAPI only");
        _ptrClientIn.reset();
        _ptrCaptureClient.reset();
        _recIsInitialized = false;
        _recording = false;
        return 0;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "closing down the webrtc_core_audio_capture_thread...");
    _hShutdownCaptureEvent.signal();
    // The lock is dropped for the joins because the capture loop and the volume threads take
    // _critSect before they can finish.
    lock.unlock();
    if (!WaitThread(_hRecThread, kStopWaitMs)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "failed to close down webrtc_core_audio_capture_thread");
        err = -1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "webrtc_core_audio_capture_thread is now closed");
    }
    if (!WaitThread(_hGetCaptureVolumeThread, kStopWaitMs)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to close down volume getter thread");
        err = -1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "  volume getter thread is now closed");
    }
    if (!WaitThread(_hSetCaptureVolumeThread, kStopWaitMs)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to close down volume setter thread");
        err = -1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "  volume setter thread is now closed");
    }
    lock.lock();
    // A thread that did not end keeps the shutdown signal, so it still
    // stops when it wakes.
    if (err == 0)
        _hShutdownCaptureEvent.reset();
    // The capture thread releases both clients as its last step, so after clean joins both
    // pointers must be empty.
    if (err == 0 && _ptrClientIn)
        ReportAssertion(_id, "err == -1 || _ptrClientIn == NULL");
    if (err == 0 && _ptrCaptureClient)
        ReportAssertion(_id, "err == -1 || _ptrCaptureClient == NULL");
    _recIsInitialized = false;
    _recording = false;
    CloseThread(_hRecThread);
    CloseThread(_hGetCaptureVolumeThread);
    CloseThread(_hSetCaptureVolumeThread);
    _sndCardRecDelay = 0;
    return err;
}

// Names the thread and, when MMCSS is available, raises its priority. The handle stays in _hMmTask
// so that DoCaptureThread can revert it. Failures are only traced, and the method always returns
// 0.
int32_t AudioDeviceWindowsCore::SetCaptureThreadPriority()
{
    _hMmTask = 0;
    _system->name_current_thread("webrtc_core_audio_capture_thread");
    if (_mmcssAvailable) {
        uint32_t error = 0;
        _hMmTask = _system->raise_thread_priority(&error);
        if (_hMmTask) {
            if (!_system->set_priority_critical(_hMmTask))
                Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to boost rec-thread using MMCSS");
            Trace(kTraceInfo, kTraceAudioDevice, _id, "capture thread is now registered with MMCSS (taskIndex=%d)",
                  0);
        } else {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to enable MMCSS on capture thread (err=%d)",
                  static_cast<int>(error));
            _TraceCOMError(ENDPOINT_E_ACCESS_DENIED);
        }
    }
    return 0;
}

// The pressed-key flag would need the system-wide keyboard state, which no
// program should poll; nothing downstream uses the flag.
bool AudioDeviceWindowsCore::KeyPressed() const { return false; }

// Runs the capture loop on its own thread. Any end other than a shutdown request (a timeout, a
// wait error, lost clients or a failed call) stops and resets the client and sets _recError. Once
// the loop has run, both clients are released at the end.
void AudioDeviceWindowsCore::DoCaptureThread()
{
    _readSamples = 0;
    SetCaptureThreadPriority();

    std::unique_lock<std::recursive_mutex> lock(_critSect);
    if (!_ptrClientIn) {
        Trace(kTraceError, kTraceAudioDevice, _id, "input state has been modified before capture loop starts.");
        return;
    }
    bool stopOrdered = false;
    EndpointResult result = RunCaptureLoop(&stopOrdered);
    // RunCaptureLoop returns with the lock held.
    if (endpoint_failed(result)) {
        if (_ptrClientIn)
            _ptrClientIn->stop();
        // The lock is released while the error is traced and taken back before the cleanup below.
        lock.unlock();
        _TraceCOMError(result);
        lock.lock();
    }
    if (_hMmTask) {
        _system->revert_thread_priority(_hMmTask);
        _hMmTask = 0;
    }
    if (!stopOrdered) {
        if (_ptrClientIn) {
            EndpointResult stopped = _ptrClientIn->stop();
            if (endpoint_failed(stopped))
                _TraceCOMError(stopped);
            EndpointResult reset = _ptrClientIn->reset();
            if (endpoint_failed(reset))
                _TraceCOMError(reset);
        }
        Trace(kTraceError, kTraceVoice, _id, "kRecordingError message posted: capturing thread has ended pre-maturely");
        _recError = 1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "_Capturing thread is now terminated properly");
    }
    _ptrClientIn.reset();
    _ptrCaptureClient.reset();
}

// The capture loop, entered and left with the device lock held (the lock is
// the caller's unique_lock, reached through _critSect's recursion count of
// one: every inner unlock below is matched by a lock before returning).
EndpointResult AudioDeviceWindowsCore::RunCaptureLoop(bool *stop_ordered)
{
    uint32_t bufferFrames = 0;
    EndpointResult result = _ptrClientIn->get_buffer_size(&bufferFrames);
    if (endpoint_failed(result))
        return result;
    Trace(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] size of buffer       : %u", bufferFrames);
    // The sync buffer holds two endpoint buffers of frames: 480 frames of 4 bytes give 3840 bytes.
    const size_t syncBufferSize = 2 * static_cast<size_t>(bufferFrames) * _recAudioFrameSize;
    std::vector<uint8_t> syncBuffer(syncBufferSize);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] size of sync buffer  : %u [bytes]",
          static_cast<unsigned>(syncBufferSize));
    EndpointTime100ns latency = 0, defaultPeriod = 0, minimumPeriod = 0;
    _ptrClientIn->get_stream_latency(&latency);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] max stream latency   : %u (%3.2f ms)",
          static_cast<unsigned>(latency), latency * 0.0001);
    _ptrClientIn->get_device_period(&defaultPeriod, &minimumPeriod);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] device period        : %u (%3.2f ms)",
          static_cast<unsigned>(defaultPeriod), defaultPeriod * 0.0001);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] extraDelayMS         : %3.2f", (defaultPeriod + latency) * 0.0001);
    // Frames times 10 over the 10 ms block: 960 frames with a block of 480 give 20 ms.
    Trace(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] endpointBufferSizeMS : %3.2f",
          _recBlockSize ? 10.0 * bufferFrames / _recBlockSize : 0.0);
    result = _ptrClientIn->start();
    if (endpoint_failed(result))
        return result;
    // The mutex is unlocked directly while the caller's unique_lock still counts as its owner, so
    // every return path below locks it again first.
    _critSect.unlock();
    _hCaptureStartedEvent.signal();

    uint32_t syncBufIndex = 0; // frames in the sync buffer
    EndpointEvent *waitArray[2] = {&_hShutdownCaptureEvent, &_hCaptureSamplesReadyEvent};
    for (;;) {
        // wait_any returns the index of the signalled event: 0 for shutdown, 1 for samples ready.
        int waited = EndpointEvent::wait_any(waitArray, 2, kCaptureWaitMs);
        // Only this path sets stop_ordered. The client is stopped here, and DoCaptureThread then
        // skips its own stop, reset and error flag.
        if (waited == 0) {
            *stop_ordered = true;
            _critSect.lock();
            if (_ptrClientIn)
                _ptrClientIn->stop();
            return ENDPOINT_OK;
        }
        // 500 ms with no packet ends capture as a failure would: stop_ordered stays false, so
        // DoCaptureThread flags _recError.
        if (waited == EndpointEvent::ENDPOINT_WAIT_TIMEOUT) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "capture event timed out after 0.5 seconds");
            _critSect.lock();
            return ENDPOINT_OK;
        }
        if (waited != 1) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "unknown wait termination on capture side");
            _critSect.lock();
            return ENDPOINT_OK;
        }
        // Drain every pending packet.
        for (;;) {
            // Each pass takes the lock, fetches one packet and frees the lock at its end;
            // ENDPOINT_S_BUFFER_EMPTY ends the drain with the lock free.
            _critSect.lock();
            // Clients cleared while the lock was free end the loop without stop_ordered.
            if (!_ptrCaptureClient || !_ptrClientIn) {
                _critSect.unlock();
                Trace(kTraceCritical, kTraceAudioDevice, _id, "input state has been modified during unlocked period");
                _critSect.lock();
                return ENDPOINT_OK;
            }
            const uint8_t *data = nullptr;
            uint32_t framesAvailable = 0, flags = 0;
            uint64_t devicePosition = 0, packetTime100ns = 0;
            result = _ptrCaptureClient->get_buffer(&data, &framesAvailable, &flags, &devicePosition,
                                                   &packetTime100ns);
            if (endpoint_failed(result)) {
                Trace(kTraceError, kTraceAudioDevice, _id,
                      "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = 0x%08X",
                      static_cast<unsigned>(result));
                return result;
            }
            if (result == ENDPOINT_S_BUFFER_EMPTY) {
                _critSect.unlock();
                break;
            }
            if (framesAvailable == 0) {
                ReportAssertion(_id, "framesAvailable != 0");
            }
            // A silent packet is stored as zeros instead of being copied.
            if (flags & ENDPOINT_BUFFER_SILENT) {
                Trace(kTraceWarning, kTraceAudioDevice, _id, "AUDCLNT_BUFFERFLAGS_SILENT");
                data = nullptr;
            }
            // The append is bounded by the sync buffer: a packet longer than
            // the room left (the endpoint promises never to send one) loses
            // its excess frames rather than overrunning the buffer.
            const size_t used = static_cast<size_t>(syncBufIndex) * _recAudioFrameSize;
            const uint32_t roomFrames =
                _recAudioFrameSize ? static_cast<uint32_t>((syncBufferSize - used) / _recAudioFrameSize) : 0;
            const uint32_t keptFrames = framesAvailable < roomFrames ? framesAvailable : roomFrames;
            if (keptFrames < framesAvailable)
                Trace(kTraceWarning, kTraceAudioDevice, _id, "capture packet of %u frames exceeds the sync buffer, %u dropped",
                      framesAvailable, framesAvailable - keptFrames);
            const size_t keptBytes = static_cast<size_t>(keptFrames) * _recAudioFrameSize;
            if (data)
                std::memcpy(&syncBuffer[used], data, keptBytes);
            else if (keptBytes)
                std::memset(&syncBuffer[used], 0, keptBytes);
            // The whole packet is released and counted in _readSamples even when frames were
            // dropped; syncBufIndex counts only the frames kept.
            result = _ptrCaptureClient->release_buffer(framesAvailable);
            if (endpoint_failed(result))
                return result;
            _readSamples += framesAvailable;
            syncBufIndex += keptFrames;

            // Recording delay: the packet's age plus the audio waiting in
            // the sync buffer, less the block about to go. A packet stamped
            // after the counter reading (clock skew) counts as age 0.
            const double now100ns = static_cast<double>(_system->counter_now()) * _perfCounterFactor;
            // Example: a packet 5 ms old with 960 frames buffered and a block of 480 gives 5 + 20
            // - 10 = 15 ms.
            double delayMs = (now100ns - static_cast<double>(packetTime100ns)) * 0.0001;
            delayMs += static_cast<double>(_recBlockSize ? (syncBufIndex * 10) / _recBlockSize : 0) - 10.0;
            _sndCardRecDelay = delayMs > 0 ? static_cast<int32_t>(static_cast<uint32_t>(delayMs)) : 0;

            // Every full 10 ms block is delivered; fewer than _recBlockSize frames stay behind for
            // the next packet.
            while (_recBlockSize && syncBufIndex >= _recBlockSize) {
                if (_ptrAudioBuffer) {
                    _ptrAudioBuffer->SetRecordedSamples(syncBuffer.data(), _recBlockSize);
                    _ptrAudioBuffer->SetDelayInfo(_sndCardPlayDelay, _sndCardRecDelay, 0);
                    _ptrAudioBuffer->SetKeyPressed(KeyPressed());
                    const uint64_t t1 = _system->counter_now();
                    // The pointer is copied before unlocking, so the call goes to the same buffer
                    // even if _ptrAudioBuffer changes while the lock is free.
                    AudioDeviceBuffer *buffer = _ptrAudioBuffer;
                    _critSect.unlock();
                    // Delivering without the lock lets the volume threads and control calls take
                    // _critSect in the meantime.
                    buffer->DeliverRecordedSamples();
                    _critSect.lock();
                    const uint64_t t2 = _system->counter_now();
                    // Load is the delivery time in seconds plus _playAcc ticks, added to 0.99 of
                    // the previous value; a steady 1 ms delivery settles near 0.1.
                    const float load = static_cast<float>(static_cast<double>(static_cast<int64_t>(t2 - t1) + _playAcc) /
                                                          static_cast<double>(_perfCounterFreq));
                    _playAcc = 0;
                    _avgCPULoad = load + _avgCPULoad * 0.99f;
                    if (!_ptrCaptureClient || !_ptrClientIn) {
                        _critSect.unlock();
                        Trace(kTraceCritical, kTraceAudioDevice, _id,
                              "input state has been modified during unlocked period");
                        _critSect.lock();
                        return ENDPOINT_OK;
                    }
                }
                // The remaining frames move to the front: 1000 frames with a block of 480 leave
                // 520, and the delay drops 10 ms for the block sent.
                const size_t blockBytes = static_cast<size_t>(_recBlockSize) * _recAudioFrameSize;
                const size_t remaining = static_cast<size_t>(syncBufIndex - _recBlockSize) * _recAudioFrameSize;
                std::memmove(syncBuffer.data(), syncBuffer.data() + blockBytes, remaining);
                _sndCardRecDelay -= 10;
                syncBufIndex -= _recBlockSize;
            }
            // A nonzero level from the buffer becomes the setter thread's next target.
            if (_AGC && _ptrAudioBuffer) {
                const uint32_t newMicLevel = _ptrAudioBuffer->GetNewMicLevel();
                if (newMicLevel != 0) {
                    Trace(kTraceStream, kTraceAudioDevice, _id, "AGC change of volume: new=%u", newMicLevel);
                    _newMicLevel = static_cast<uint16_t>(newMicLevel);
                    _hSetCaptureVolumeEvent.signal();
                }
            }
            _critSect.unlock();
        }
    }
}

// While AGC is on, polls the microphone level every second and passes it to the audio buffer. The
// shutdown event stays set until StopRecording resets it, so a wait that returns true ends this
// thread along with the others.
void AudioDeviceWindowsCore::DoGetCaptureVolumeThread()
{
    for (;;) {
        uint32_t level = 0;
        if (GetAGC() && GetMicrophoneVolume(level) == 0) {
            std::lock_guard<std::recursive_mutex> lock(_critSect);
            if (_ptrAudioBuffer)
                _ptrAudioBuffer->SetMicLevel(level);
        }
        if (_hShutdownCaptureEvent.wait(kVolumePollMs))
            return;
    }
}

// Sleeps until shutdown or a new AGC level. The level is read under the lock and applied outside
// it, since SetMicrophoneVolume takes its own locks.
void AudioDeviceWindowsCore::DoSetCaptureVolumeThread()
{
    EndpointEvent *waitArray[2] = {&_hShutdownCaptureEvent, &_hSetCaptureVolumeEvent};
    for (;;) {
        int waited = EndpointEvent::wait_any(waitArray, 2, EndpointEvent::ENDPOINT_WAIT_FOREVER);
        if (waited == 0)
            return;
        if (waited != 1) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "  unknown wait termination on set volume thread");
            return;
        }
        uint16_t level;
        {
            std::lock_guard<std::recursive_mutex> lock(_critSect);
            level = _newMicLevel;
        }
        // A failed set is only traced, and the thread goes back to waiting.
        if (SetMicrophoneVolume(level) == -1)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "  the required modification of the microphone volume failed");
    }
}

} // namespace webrtc
