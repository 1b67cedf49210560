// The render side of the endpoint audio device: opening the render
// endpoint and its session volume, the format search, and the render
// thread that keeps the endpoint buffer filled in whole 10 ms blocks.

#include <cmath>
#include <cstring>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_trace.h"
#include "media/audio/endpoint_device/core_audio_device.h"

namespace webrtc {
namespace {

// How long StartPlayout waits for the render thread to signal that the stream has started before
// it returns -1.
constexpr uint32_t kStartWaitMs = 1000;
// How long StopPlayout waits for the render thread to end after the shutdown event. The stop path
// first sleeps for the length of the endpoint buffer, so a drain longer than this makes
// StopPlayout report failure.
constexpr uint32_t kStopWaitMs = 2000;
// The longest wait for either render event. On timeout the loop ends without an ordered stop, so
// DoRenderThread stops and resets the client and sets _playError.
constexpr uint32_t kRenderWaitMs = 500;
// 44.1 kHz endpoints get a 30 ms shared buffer; every other rate the default.
constexpr EndpointTime100ns kBufferDuration44100 = 300000;

} // namespace

// Needs _ptrDeviceOut to be set already and playout to be stopped. It opens the selected render
// endpoint and then its session volume, all under the device lock.
int32_t AudioDeviceWindowsCore::InitSpeaker()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_playing || !_ptrDeviceOut)
        return -1;
    if (OpenSelectedDevice(ENDPOINT_RENDER, "failed to initialize the rendering enpoint device") != 0)
        return -1;
    // Dropping the old session volume first means a failed activation leaves none behind rather
    // than a stale one.
    _ptrRenderSimpleVolume.reset();
    EndpointResult activated = _ptrDeviceOut->activate_session_volume(&_ptrRenderSimpleVolume);
    if (endpoint_failed(activated)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "  failed to initialize the render manager");
        _ptrRenderSimpleVolume.reset();
        return -1;
    }
    _speakerIsInitialized = true;
    return 0;
}

// Refused while playing, and returns 0 without doing anything once _playIsInitialized is set. The
// do/while(false) sends every failed step to one cleanup, which traces the result and drops both
// the client and the render service.
int32_t AudioDeviceWindowsCore::InitPlayout()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_playing)
        return -1;
    if (_playIsInitialized)
        return 0;
    if (!_ptrDeviceOut)
        return -1;
    // A failed InitSpeaker only warns: playout goes on without session volume.
    if (InitSpeaker() == -1)
        Trace(kTraceWarning, kTraceAudioDevice, _id, "InitSpeaker() failed");
    if (!_ptrDeviceOut)
        return -1;
    // (With the built-in echo canceller the voice-capture object would be
    // told the render device here; it cannot be enabled on this system.)

    EndpointResult result = ENDPOINT_OK;
    EndpointFormat mixFormat;
    EndpointFormat closest;
    bool hasClosest = false;
    do {
        // A client left from an earlier attempt is dropped before a new one is activated.
        _ptrClientOut.reset();
        result = _ptrDeviceOut->activate_client(&_ptrClientOut);
        if (endpoint_failed(result))
            break;
        result = _ptrClientOut->get_mix_format(&mixFormat);
        if (endpoint_failed(result))
            break;
        TraceFormat("Audio Engine's current rendering mix format:", mixFormat, false);

        EndpointFormat format;
        // On success the _play fields follow the chosen format. For example, 48000 Hz with 2
        // channels and block_align 4 gives _playBlockSize = 48000/100 = 480 frames, which is 1920
        // bytes per 10 ms block. A 44100 Hz format gives 441 frames.
        if (SearchFormat(_ptrClientOut.get(), _playChannelsPrioList, &format)) {
            _playAudioFrameSize = format.block_align;
            _playSampleRate = _devicePlaySampleRate = format.samples_per_sec;
            _playBlockSize = _devicePlayBlockSize = format.samples_per_sec / 100;
            _playChannels = format.channels;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "VoE selected this rendering format:");
            Trace(kTraceInfo, kTraceAudioDevice, _id, "wFormatTag         : 0x%X (%u)", format.format_tag,
                  format.format_tag);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nChannels          : %d", format.channels);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nSamplesPerSec     : %d",
                  static_cast<int>(format.samples_per_sec));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nAvgBytesPerSec    : %d",
                  static_cast<int>(format.avg_bytes_per_sec));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "nBlockAlign        : %d", format.block_align);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "wBitsPerSample     : %d", format.bits_per_sample);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "cbSize             : %d", format.extra_size);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "Additional settings:");
            Trace(kTraceInfo, kTraceAudioDevice, _id, "_playAudioFrameSize: %d", static_cast<int>(_playAudioFrameSize));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "_playBlockSize     : %d", static_cast<int>(_playBlockSize));
            Trace(kTraceInfo, kTraceAudioDevice, _id, "_playChannels      : %d", static_cast<int>(_playChannels));
        }
        // The closest match is used only in the trace that TraceInitializeFailure writes if
        // initialize fails.
        _ptrClientOut->is_format_supported(format, &closest, &hasClosest);
        // 300000 units of 100 ns is 30 ms, used only at 44100 Hz. A duration of 0 keeps the
        // endpoint's default buffer size.
        const EndpointTime100ns duration = _devicePlaySampleRate == 44100 ? kBufferDuration44100 : 0;
        result = _ptrClientOut->initialize(ENDPOINT_STREAM_EVENT_CALLBACK, duration, 0, format);
        if (endpoint_failed(result)) {
            TraceInitializeFailure(hasClosest, closest);
            break;
        }
        // The buffer learns the rate and channel count, so that RequestPlayoutSamples in the
        // render loop delivers blocks in this format.
        if (_ptrAudioBuffer) {
            _ptrAudioBuffer->SetPlayoutSampleRate(_playSampleRate);
            _ptrAudioBuffer->SetPlayoutChannels(static_cast<uint8_t>(_playChannels));
        } else {
            Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioDeviceBuffer must be attached before streaming can start");
        }
        uint32_t bufferFrames = 0;
        result = _ptrClientOut->get_buffer_size(&bufferFrames);
        if (endpoint_failed(result))
            break;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "IAudioClient::GetBufferSize() => %u (<=> %u bytes)", bufferFrames,
              bufferFrames * _playAudioFrameSize);
        // The render loop sleeps on this event, so it must be registered before DoRenderThread
        // calls start.
        result = _ptrClientOut->set_event_handle(&_hRenderSamplesReadyEvent);
        if (endpoint_failed(result))
            break;
        _ptrRenderClient.reset();
        result = _ptrClientOut->get_render_service(&_ptrRenderClient);
        if (endpoint_failed(result))
            break;
        _playIsInitialized = true;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "render side is now initialized");
        return 0;
    } while (false);

    _TraceCOMError(result);
    _ptrClientOut.reset();
    _ptrRenderClient.reset();
    return -1;
}

// Spawns the render thread and waits up to kStartWaitMs for it to signal that the stream has
// started. _playing is set only after that signal. If a thread already exists, it returns 0. On
// timeout it returns -1 but the handle stays in _hPlayThread, so StopPlayout still has to end that
// thread.
int32_t AudioDeviceWindowsCore::StartPlayout()
{
    if (!_playIsInitialized)
        return -1;
    {
        // The lock covers only thread creation. DoRenderThread takes the same lock for its setup
        // before it signals, so waiting while holding the lock would stall it until kStartWaitMs
        // ran out.
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (_hPlayThread.thread || _playing)
            return 0;
        if (!StartThread(_hPlayThread, &AudioDeviceWindowsCore::DoRenderThread)) {
            Trace(kTraceError, kTraceAudioDevice, _id, "failed to create the playout thread");
            return -1;
        }
    }
    if (!_hRenderStartedEvent.wait(kStartWaitMs)) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "rendering did not start up properly");
        return -1;
    }
    _playing = true;
    Trace(kTraceInfo, kTraceAudioDevice, _id, "rendering audio stream has now started...");
    return 0;
}

// If no thread is running, it only drops the client and the render service. Otherwise it signals
// shutdown and waits for the thread with the lock released.
int32_t AudioDeviceWindowsCore::StopPlayout()
{
    if (!_playIsInitialized)
        return 0;
    std::unique_lock<std::recursive_mutex> lock(_critSect);
    if (!_hPlayThread.thread) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "no rendering stream is active => close down WASAPI only");
        _ptrClientOut.reset();
        _ptrRenderClient.reset();
        _playIsInitialized = false;
        _playing = false;
        return 0;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "closing down the webrtc_core_audio_render_thread...");
    _hShutdownRenderEvent.signal();
    // RunRenderLoop relocks _critSect on its stop path before it returns. Holding the lock here
    // would keep the thread from ending until kStopWaitMs expired.
    lock.unlock();
    if (!WaitThread(_hPlayThread, kStopWaitMs)) {
        Trace(kTraceError, kTraceAudioDevice, _id, "failed to close down webrtc_core_audio_render_thread");
        // A thread that did not end goes to CloseThread, which keeps it to be joined by the
        // destructor. The flags are still cleared so that a later InitPlayout can run.
        lock.lock();
        CloseThread(_hPlayThread);
        _playIsInitialized = false;
        _playing = false;
        return -1;
    }
    lock.lock();
    Trace(kTraceInfo, kTraceAudioDevice, _id, "webrtc_core_audio_render_thread is now closed");
    // Without this reset, the next render thread would see shutdown still signalled and end at
    // once.
    _hShutdownRenderEvent.reset();
    _ptrClientOut.reset();
    _ptrRenderClient.reset();
    _playIsInitialized = false;
    _playing = false;
    CloseThread(_hPlayThread);
    if (_builtInAecEnabled && _recording)
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "Recording should be stopped before playout when using the built-in AEC");
    // The next render thread recomputes the delay from its own buffer, so no value is carried over
    // from the stopped stream.
    _sndCardPlayDelay = 0;
    return 0;
}

// Sets the thread name and, if available, raises its priority. It then does setup under the device
// lock: prefilling silence, fetching the optional clock and starting the stream. After that it
// runs RunRenderLoop. Any exit that is not an ordered stop stops and resets the client and sets
// _playError.
void AudioDeviceWindowsCore::DoRenderThread()
{
    _system->name_current_thread("webrtc_core_audio_render_thread");
    EndpointPriorityHandle task = 0;
    if (_mmcssAvailable) {
        uint32_t error = 0;
        task = _system->raise_thread_priority(&error);
        if (task) {
            if (!_system->set_priority_critical(task))
                Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to boost play-thread using MMCSS");
            Trace(kTraceInfo, kTraceAudioDevice, _id, "render thread is now registered with MMCSS (taskIndex=%d)", 0);
        } else {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to enable MMCSS on render thread (err=%d)",
                  static_cast<int>(error));
            _TraceCOMError(ENDPOINT_E_ACCESS_DENIED);
        }
    }

    // The lock is held through setup, so control calls cannot replace the client or the render
    // service while the stream is being prepared.
    std::unique_lock<std::recursive_mutex> lock(_critSect);
    bool stopOrdered = false;
    std::shared_ptr<AudioStreamClock> clock;
    EndpointResult result = ENDPOINT_OK;
    do {
        if (!_ptrClientOut || !_ptrRenderClient) {
            result = ENDPOINT_E_POINTER;
            break;
        }
        uint32_t bufferFrames = 0;
        result = _ptrClientOut->get_buffer_size(&bufferFrames);
        if (endpoint_failed(result))
            break;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[REND] size of buffer       : %u", bufferFrames);
        EndpointTime100ns latency = 0, defaultPeriod = 0, minimumPeriod = 0;
        _ptrClientOut->get_stream_latency(&latency);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[REND] max stream latency   : %u (%3.2f ms)",
              static_cast<unsigned>(latency), latency * 0.0001);
        _ptrClientOut->get_device_period(&defaultPeriod, &minimumPeriod);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[REND] device period        : %u (%3.2f ms)",
              static_cast<unsigned>(defaultPeriod), defaultPeriod * 0.0001);

        // Integer estimate in ms: whole 10 ms blocks in the buffer, plus latency and period
        // converted from 100 ns units. For example, 1000 frames / 480 = 2 blocks, giving 20 ms.
        // Adding (100000 + 100000) / 10000 = 20 ms makes 40 ms.
        _sndCardPlayDelay = static_cast<int32_t>(10 * (bufferFrames / _playBlockSize) +
                                                 (latency + defaultPeriod) / 10000);
        _writtenSamples = 0;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[REND] initial delay        : %u",
              static_cast<unsigned>(_sndCardPlayDelay));
        // The same buffer size in ms but without truncation: 1000 / 480 * 10 = 20.83 ms.
        // RunRenderLoop sleeps this long on stop, rounded to 21 ms.
        const double endpointBufferSizeMS = 10.0 * (static_cast<double>(bufferFrames) / _devicePlayBlockSize);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[REND] endpointBufferSizeMS : %3.2f", endpointBufferSizeMS);

        // The whole endpoint buffer starts as silence.
        uint8_t *data = nullptr;
        // The whole buffer is released as silence before start. Those frames count in
        // _writtenSamples, so the clock-based delay includes them.
        result = _ptrRenderClient->get_buffer(bufferFrames, &data);
        if (endpoint_failed(result))
            break;
        result = _ptrRenderClient->release_buffer(bufferFrames, ENDPOINT_BUFFER_SILENT);
        if (endpoint_failed(result))
            break;
        _writtenSamples += bufferFrames;

        // The clock is optional. Without it, RunRenderLoop keeps the initial delay estimate.
        if (endpoint_failed(_ptrClientOut->get_clock(&clock))) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to get IAudioClock interface from the IAudioClient");
            clock.reset();
        }
        result = _ptrClientOut->start();
        if (endpoint_failed(result))
            break;
        // Released before signalling because RunRenderLoop must be entered without the lock.
        // StartPlayout wakes on the event.
        lock.unlock();
        _hRenderStartedEvent.signal();
        result = RunRenderLoop(&stopOrdered, clock.get(), endpointBufferSizeMS);
        // RunRenderLoop returns with the lock held: the guard owns it again.
        lock = std::unique_lock<std::recursive_mutex>(_critSect, std::adopt_lock);
    } while (false);

    clock.reset();
    // After a failure the stream is stopped while the lock is still held. Only the error trace
    // runs unlocked.
    if (endpoint_failed(result)) {
        if (_ptrClientOut)
            _ptrClientOut->stop();
        lock.unlock();
        _TraceCOMError(result);
        lock.lock();
    }
    if (task)
        _system->revert_thread_priority(task);
    // Timeouts, unknown wait results, vanished client state, a failed playout request and endpoint
    // errors all arrive here without stopOrdered. Each of them leaves the client stopped and reset
    // and sets _playError to 1.
    if (!stopOrdered) {
        if (_ptrClientOut) {
            EndpointResult stopped = _ptrClientOut->stop();
            if (endpoint_failed(stopped))
                _TraceCOMError(stopped);
            EndpointResult reset = _ptrClientOut->reset();
            if (endpoint_failed(reset))
                _TraceCOMError(reset);
        }
        Trace(kTraceError, kTraceVoice, _id, "kPlayoutError message posted: rendering thread has ended pre-maturely");
        _playError = 1;
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "_Rendering thread is now terminated properly");
    }
}

// The render loop, entered without and left with the device lock held.
EndpointResult AudioDeviceWindowsCore::RunRenderLoop(bool *stop_ordered, AudioStreamClock *clock,
                                                     double endpoint_buffer_ms)
{
    // Index 0 is the shutdown event and index 1 is samples-ready, which matches the checks on
    // waited below.
    EndpointEvent *waitArray[2] = {&_hShutdownRenderEvent, &_hRenderSamplesReadyEvent};
    for (;;) {
        int waited = EndpointEvent::wait_any(waitArray, 2, kRenderWaitMs);
        if (waited == 0) {
            *stop_ordered = true;
            // Let what is queued play out before the stream stops.
            _system->sleep_ms(static_cast<uint32_t>(endpoint_buffer_ms + 0.5));
            // The caller adopts the lock, so every return from this loop leaves with _critSect
            // held.
            _critSect.lock();
            if (_ptrClientOut)
                _ptrClientOut->stop();
            return ENDPOINT_OK;
        }
        if (waited == EndpointEvent::ENDPOINT_WAIT_TIMEOUT) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "render event timed out after 0.5 seconds");
            _critSect.lock();
            return ENDPOINT_OK;
        }
        if (waited != 1) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "unknown wait termination on render side");
            _critSect.lock();
            return ENDPOINT_OK;
        }
        // Each pass writes as many whole blocks as fit, then measures the padding again. When less
        // than one block is free, it goes back to waiting for the event.
        for (;;) {
            _critSect.lock();
            // The lock was released between passes and during the playout request, so the client
            // may have been reset in the meantime.
            if (!_ptrRenderClient || !_ptrClientOut) {
                _critSect.unlock();
                Trace(kTraceCritical, kTraceAudioDevice, _id, "output state has been modified during unlocked period");
                _critSect.lock();
                return ENDPOINT_OK;
            }
            uint32_t bufferFrames = 0, padding = 0;
            EndpointResult result = _ptrClientOut->get_buffer_size(&bufferFrames);
            if (!endpoint_failed(result))
                result = _ptrClientOut->get_current_padding(&padding);
            // The error returns keep the lock held, as DoRenderThread expects.
            if (endpoint_failed(result))
                return result;
            // For example, a buffer of 1000 frames with padding 300 leaves 700 free. With
            // 480-frame blocks one block is written and 220 frames wait for the next event. If
            // padding exceeds the buffer size, the count is 0.
            const uint32_t framesAvailable = bufferFrames > padding ? bufferFrames - padding : 0;
            if (framesAvailable < _playBlockSize) {
                _critSect.unlock();
                break;
            }
            const uint32_t blocks = framesAvailable / _playBlockSize;
            for (uint32_t n = 0; n < blocks; ++n) {
                uint8_t *data = nullptr;
                result = _ptrRenderClient->get_buffer(_playBlockSize, &data);
                if (endpoint_failed(result))
                    return result;
                const uint64_t t1 = _system->counter_now();
                if (_ptrAudioBuffer) {
                    AudioDeviceBuffer *buffer = _ptrAudioBuffer;
                    _critSect.unlock();
                    // The playout request runs without the device lock. The pointer was copied
                    // first, and the client state is checked again after relocking.
                    const int32_t samples = buffer->RequestPlayoutSamples(_playBlockSize);
                    _critSect.lock();
                    if (samples == -1) {
                        _critSect.unlock();
                        Trace(kTraceCritical, kTraceAudioDevice, _id, "failed to read data from render client");
                        _critSect.lock();
                        return ENDPOINT_OK;
                    }
                    if (!_ptrRenderClient || !_ptrClientOut) {
                        _critSect.unlock();
                        Trace(kTraceCritical, kTraceAudioDevice, _id,
                              "output state has been modified during unlocked period");
                        _critSect.lock();
                        return ENDPOINT_OK;
                    }
                    // A short or long count only warns; GetPlayoutData still fills the block.
                    if (samples != static_cast<int32_t>(_playBlockSize))
                        Trace(kTraceWarning, kTraceAudioDevice, _id, "nSamples(%d) != _playBlockSize(%d)", samples,
                              static_cast<int>(_playBlockSize));
                    buffer->GetPlayoutData(data);
                } else {
                    // Nothing to play from: the block stays silent.
                    std::memset(data, 0, static_cast<size_t>(_playBlockSize) * _playAudioFrameSize);
                }
                // Counter ticks spent producing each block add up in _playAcc.
                const uint64_t t2 = _system->counter_now();
                _playAcc += static_cast<int64_t>(t2 - t1);
                result = _ptrRenderClient->release_buffer(_playBlockSize, 0);
                if (endpoint_failed(result))
                    return result;
                _writtenSamples += _playBlockSize;
            }
            // The delay is written frames in seconds minus the played position in seconds. For
            // example, 48960/48000 = 1.02 s and 48000/48000 = 1.0 s give 20 ms. The update is
            // skipped when the frequency or the rate is 0.
            if (clock) {
                uint64_t position = 0, frequency = 0;
                if (!endpoint_failed(clock->get_frequency(&frequency)) &&
                    !endpoint_failed(clock->get_position(&position, nullptr)) && frequency && _devicePlaySampleRate) {
                    const double delay = (static_cast<double>(_writtenSamples) / _devicePlaySampleRate -
                                          static_cast<double>(position) / frequency) *
                                         1000.0;
                    _sndCardPlayDelay = static_cast<int32_t>(std::round(delay));
                }
            }
            // Released after each pass so that control calls can take the lock between passes.
            _critSect.unlock();
        }
    }
}

} // namespace webrtc
