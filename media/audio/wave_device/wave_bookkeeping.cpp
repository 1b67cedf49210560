// What the wave device's module thread runs: the schedule of one pass, how
// many milliseconds of audio are still queued for playout (from the sample
// position with wrap handling, or from the queued headers once the position
// proves unreliable), the adaptive playout threshold, the recording delay
// and drift, the delayed requeuing of input headers, and the checks that
// raise warnings and errors when the device stalls or the timer misbehaves.
// All of it runs on the module thread under the device lock, 48 samples a
// millisecond throughout; counters keep their unsigned 32-bit arithmetic.

#include <cstdio>
#include <cstring>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_trace.h"
#include "media/audio/wave_device/wave_device.h"

namespace webrtc {

namespace {

// Half the 32-bit range. Old positions above it are treated as counters that use all 32 bits, and
// plain unsigned subtraction already handles their wrap.
constexpr uint32_t kPow2_31 = 0x80000000u;

// A position counter that jumped back by more than 64 000 samples from v is
// taken to have n + 1 bits, n the largest of 14..30 with 2^n < v (the search
// stops at 14). Only 15 <= n <= 30 counts as a wrap.
int WrapBits(uint32_t v)
{
    // Example: v = 70 000 stops at n = 16 because 2^16 = 65 536 < 70 000, so the counter is taken
    // to have 17 bits and a wrap size of 131 072. Any v of at most 2^14 still returns 14.
    int n = 30;
    while (n > 14 && !((uint32_t(1) << n) < v))
        --n;
    return n;
}

// Rejects 14, the value WrapBits falls back to when no smaller power fits.
bool CountsAsWrap(int n) { return n >= 15 && n <= 30; }

// The correction ClockDrift adds when a counter ran backwards: 2^(d+2) for
// the largest d <= 30 with 2^(d+1) < last, in 32 bits (0 above 2^31, where
// the unsigned difference is already right).
uint32_t DriftCorrection(uint32_t last)
{
    // Example: last = 130 000 from a 17-bit counter stops at d = 15, since 2^16 < 130 000, and
    // returns 2^17 = 131 072. A new value of 1 000 then gives 1 000 - 130 000 + 131 072 = 2 072
    // samples advanced. For last above 2^31, d = 30 and 2^32 masks to 0.
    int d = 30;
    while (d > 0 && !((uint64_t(1) << (d + 1)) < last))
        --d;
    return static_cast<uint32_t>((uint64_t(1) << (d + 2)) & 0xFFFFFFFFu);
}

} // namespace

// --- module thread ----------------------------------------------------------

bool AudioDeviceWindowsWave::ThreadProcess()
{
    // One pass per timer tick, and every path returns true. A wait error restarts the periodic
    // timer, and a timeout after a second without a tick just ends the pass.
    switch (_timeEvent->wait(1000)) {
    case WaveTimer::kSignaled:
        break;
    case WaveTimer::kError:
        Trace(kTraceWarning, kTraceAudioDevice, _id, "EventWrapper::Wait() failed => restarting timer");
        _timeEvent->stop();
        _timeEvent->start_periodic(TIMER_PERIOD_MS);
        return true;
    case WaveTimer::kTimeout:
        return true;
    }

    // One timestamp serves the whole pass. Later interval checks subtract earlier values of it in
    // unsigned 32 bits, so they survive the millisecond counter wrapping.
    const uint32_t time = _waves->time_ms();

    // Start requests are completed here. If preparation fails because there is no output handle,
    // _startPlay stays set and the next pass tries again. Only success sets _playing and signals
    // _playStartEvent.
    if (_startPlay) {
        if (PrepareStartPlayout() == 0) {
            _prevTimerCheckTime = time;
            _prevPlayTime = time;
            _startPlay = false;
            _playing = true;
            _playStartEvent.signal();
        }
    }
    // Same handshake for recording. The three timestamps are reset so the timer and stall checks
    // do not count time from before recording began.
    if (_startRec) {
        if (PrepareStartRecording() == 0) {
            _prevTimerCheckTime = time;
            _prevRecTime = time;
            _prevRecByteCheckTime = time;
            _startRec = false;
            _recording = true;
            _recStartEvent.signal();
        }
    }

    uint32_t playDiff = 0;
    uint32_t recDiff = 0;
    if (_playing)
        playDiff = time - _prevPlayTime;
    if (_recording)
        recDiff = time - _prevRecTime;

    // Timer health is checked only while a stream runs, so idle periods never count as late ticks.
    if (_playing || _recording)
        RestartTimerIfNeeded(time);

    // _dTcheckPlayBufDelay is the playout polling interval in ms that PlayProc chooses (2, 5 or
    // 10). _playing is tested again under the lock because another thread may stop playout in
    // between.
    if (_playing && playDiff >= _dTcheckPlayBufDelay) {
        {
            std::lock_guard<std::recursive_mutex> lock(_critSect);
            if (_playing) {
                int64_t consumedTime = 0;
                if (PlayProc(consumedTime) == -1)
                    Trace(kTraceError, kTraceAudioDevice, _id, "PlayProc() failed");
                _prevPlayTime = time;
                if (consumedTime != 0)
                    _playAcc += consumedTime;
            }
        }
        // One more block for every 10 ms the thread woke late.
        if (_playing && playDiff > 12) {
            // Example: playDiff = 35 runs k = 10, 20, 30, giving three extra blocks. The k < 2000
            // bound caps a long stall at 199 extra blocks. Each block takes the lock on its own,
            // so other threads can get in between.
            for (uint32_t k = 10; k < playDiff && k < 2000; k += 10) {
                std::lock_guard<std::recursive_mutex> lock(_critSect);
                if (!_playing)
                    break;
                int64_t consumedTime = 0;
                if (PlayProc(consumedTime) != 0)
                    Trace(kTraceError, kTraceAudioDevice, _id, "PlayProc() failed");
                _prevPlayTime = time;
                if (consumedTime != 0)
                    _playAcc += consumedTime;
            }
        }
    }

    // Recording is polled once more than 4 ms have passed. RecProc returns the bytes of one block,
    // 0 when none is ready or -1 on failure, and the loop keeps reading blocks until it gets 0 or
    // -1.
    if (_recording && recDiff > 4) {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        if (_recording) {
            int32_t nRecordedBytes = 0;
            // Counts down only for the message below, which is traced on the tenth block handled
            // in one pass; reading continues regardless.
            uint16_t maxIter = 10;
            int64_t consumedTime = 0;
            while ((nRecordedBytes = RecProc(consumedTime)) > 0) {
                maxIter--;
                _recordedBytes += nRecordedBytes;
                // _playAcc holds the counter ticks spent in the playout transport since the last
                // recorded block. They are divided by _perfFreq, which is skipped when _perfFreq
                // is zero, and then cleared.
                if (consumedTime && _perfFreq) {
                    const float load =
                        static_cast<float>(_playAcc + consumedTime) / static_cast<float>(_perfFreq);
                    _playAcc = 0;
                    _avgCPULoad = load + _avgCPULoad * 0.99f;
                }
                if (maxIter == 0)
                    Trace(kTraceInfo, kTraceAudioDevice, _id, "failed to compensate for reduced MM-timer resolution");
            }
            if (nRecordedBytes == -1)
                Trace(kTraceError, kTraceAudioDevice, _id, "RecProc() failed");
            _prevRecTime = time;
            // Runs only after a recording poll, with this pass's bytes already added to
            // _recordedBytes.
            MonitorRecording(time);
        }
    }

    // While not recording, the byte-check clock keeps moving. A stall check after a restart
    // therefore measures from the restart, not from the last recording.
    if (!_recording) {
        std::lock_guard<std::recursive_mutex> lock(_critSect);
        _prevRecByteCheckTime = time;
        _avgCPULoad = 0;
    }
    return true;
}

// --- playout ----------------------------------------------------------------

int32_t AudioDeviceWindowsWave::PrepareStartPlayout()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (!_hWaveOut)
        return -1;

    // 30 ms of silence before the first real block.
    int8_t zeroVec[4 * PLAY_BUF_SIZE_IN_SAMPLES];
    // Four bytes per sample covers two 16-bit channels, and Write copies nSamples * _playChannels
    // * 2 bytes from it. The three silent blocks are queued before PlayProc's first real block.
    std::memset(zeroVec, 0, sizeof(zeroVec));
    Write(zeroVec, PLAY_BUF_SIZE_IN_SAMPLES);
    Write(zeroVec, PLAY_BUF_SIZE_IN_SAMPLES);
    Write(zeroVec, PLAY_BUF_SIZE_IN_SAMPLES);

    // Resets the state that PlayProc and GetPlayoutBufferDelay build up. _dc_penalty_counter = 20
    // keeps the first 20 drift estimates out of _dc_diff_mean.
    _playAcc = 0;
    _playWarning = 0;
    _playError = 0;
    _dc_diff_mean = 0;
    _dc_y_prev = 0;
    _dc_penalty_counter = 20;
    _dc_prevtime = 0;
    _dc_prevplay = 0;
    return 0;
}

// Queues one block in the next header of a ring of N_BUFFERS_OUT output headers. Before playout is
// initialized it returns 0 without writing anything.
int32_t AudioDeviceWindowsWave::Write(int8_t *data, uint16_t nSamples)
{
    if (!_hWaveOut)
        return -1;
    if (!_playIsInitialized)
        return 0;

    const uint16_t bufCount = _playBufCount;
    // Copies 16-bit samples for every channel, nSamples * _playChannels * 2 bytes, into the
    // header's own buffer.
    std::memcpy(_waveHeaderOut[bufCount].data, data, static_cast<size_t>(nSamples) * _playChannels * 2);
    WaveResult res = _hWaveOut->write(&_waveHeaderOut[bufCount]);
    // A failed write leaves _playBufCount where it was, so the next block reuses the same header,
    // and _writtenSamples does not count the lost block. More than 10 failures in a row raise
    // _playError, and one success clears the run.
    if (res != WAVE_OK) {
        Trace(kTraceError, kTraceAudioDevice, _id, "waveOutWrite(%d) failed (err=%d)", bufCount, res);
        TraceWaveOutError(res);
        _writeErrors++;
        if (_writeErrors > 10) {
            if (_playError != 0)
                Trace(kTraceWarning, kTraceAudioDevice, _id, "pending playout error exists");
            _playError = 1;
            Trace(kTraceError, kTraceVoice, _id, "kPlayoutError message posted: _writeErrors=%u", _writeErrors);
        }
        return -1;
    }
    // _writtenSamples counts accepted samples in unsigned 32 bits and is compared with the device
    // position in GetPlayoutBufferDelay.
    _playBufCount = static_cast<uint16_t>((_playBufCount + 1) % N_BUFFERS_OUT);
    _writtenSamples += nSamples;
    _writeErrors = 0;
    return 0;
}

// Returns milliseconds still queued for playout. Each call updates wrap and drift state, and it is
// called from both PlayProc and RecProc, so both feed _dc_diff_mean. When not playing it returns 0
// and leaves writtenSamples untouched.
int32_t AudioDeviceWindowsWave::GetPlayoutBufferDelay(uint32_t &writtenSamples, uint32_t &playedSamples)
{
    if (!_playing) {
        playedSamples = 0;
        return 0;
    }

    uint32_t position = 0;
    // A failed or missing position is traced and leaves position at 0, which is still used below.
    WaveResult res = _hWaveOut ? _hWaveOut->get_position(&position) : WAVE_INVALID_HANDLE;
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetPosition() failed (err=%d)", res);
        TraceWaveOutError(res);
    }

    writtenSamples = _writtenSamples;
    playedSamples = position;
    // Example: 4 800 samples written and 3 840 played give 960 / 48 = 20 ms.
    uint32_t msecInPlayoutBuffer = (writtenSamples - playedSamples) / 48;

    // Example: a 17-bit counter goes from 131 000 back to 500, a signed jump of 130 500, which is
    // above 64 000. WrapBits gives n = 16, and 131 072 is taken off _writtenSamples. If 131 900
    // had been written, that leaves 828, and (828 - 500) / 48 = 6 ms.
    if (static_cast<int32_t>(_playedSamplesOld - playedSamples) > 64000) {
        // The position ran backwards: a counter narrower than 32 bits wrapped.
        if (_playedSamplesOld <= kPow2_31) {
            const int n = WrapBits(_playedSamplesOld);
            if (CountsAsWrap(n)) {
                Trace(kTraceDebug, kTraceVoice, _id, "msecleft() => wrap around occured: %d bits used by sound card)",
                      n + 1);
                _writtenSamples = _writtenSamples - (uint32_t(1) << (n + 1));
                writtenSamples = _writtenSamples;
                msecInPlayoutBuffer = (writtenSamples - playedSamples) / 48;
            }
        }
    } else if (_writtenSamplesOld > kPow2_31 && writtenSamples < 96000) {
        Trace(kTraceDebug, kTraceVoice, _id, "  msecleft() (wrap around occured after having used all 32 bits)");
    } else if (_writtenSamplesOld <= kPow2_31 && writtenSamples < 96000 && playedSamples > kPow2_31) {
        Trace(kTraceDebug, kTraceVoice, _id, "  msecleft() (wrap around occured: correction of output is done)");
    }

    _writtenSamplesOld = writtenSamples;
    _playedSamplesOld = playedSamples;

    // Does the device clock keep up with the system clock?
    const uint32_t time = _waves->time_ms();
    // A buffer under 20 ms, or more than 40 ms since the last call, marks timing as unreliable for
    // the next 100 calls. During that time y is recorded but not averaged.
    if (msecInPlayoutBuffer < 20 || (time - _dc_prevtime) > 40)
        _dc_penalty_counter = 100;
    if (playedSamples != 0) {
        // y is device milliseconds minus system milliseconds, so its change between calls shows
        // how far the device clock gained or lost. The mean keeps 99% of itself and adds ten times
        // each change. Example: losing 1 ms on every call drives it toward -1 000, and it passes
        // -200 after about 23 calls.
        const int32_t y = static_cast<int32_t>(playedSamples / 48 - time);
        if (_dc_y_prev != 0 && _dc_penalty_counter == 0)
            _dc_diff_mean = (990 * _dc_diff_mean) / 1000 + 10 * (y - _dc_y_prev);
        _dc_y_prev = y;
    }
    if (_dc_penalty_counter)
        _dc_penalty_counter--;

    // A lagging device clock switches the result to header counting for good, since _useHeader
    // only grows here. The minimum threshold goes to 80 ms on the first trigger and 100 ms on the
    // second, and the mean restarts from 0 each time.
    if (_dc_diff_mean < -200) {
        // The device clock falls behind: from now on count queued headers.
        _useHeader++;
        _dc_diff_mean = 0;
        if (_useHeader == 1) {
            _minPlayBufDelay = 80;
            _playWarning = 1;
            Trace(kTraceInfo, kTraceVoice, _id, "Modification #1: _useHeader = %d, _minPlayBufDelay = %d", _useHeader,
                  _minPlayBufDelay);
        } else if (_useHeader == 2) {
            _minPlayBufDelay = 100;
            Trace(kTraceInfo, kTraceVoice, _id, "Modification #2: _useHeader = %d, _minPlayBufDelay = %d", _useHeader,
                  _minPlayBufDelay);
        } else {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "further actions are required!");
        }
        if (_playWarning == 1)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "pending playout warning exists");
        _playWarning = 1;
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "kPlayoutWarning message posted: switching to alternative playout delay method");
    }
    _dc_prevtime = time;
    _dc_prevplay = playedSamples;

    // Each output header still queued holds one 10 ms block.
    uint32_t ms_Header = 0;
    for (uint32_t i = 0; i < N_BUFFERS_OUT; ++i)
        if (_waveHeaderOut[i].flags & WAVE_HEADER_INQUEUE)
            ms_Header += 10;

    // Warns when the queued headers exceed the position estimate by more than 50 ms. The shared
    // _no_of_msecleft_warnings counter limits this message to every 20th count and the one below
    // to every 100th.
    if (static_cast<int32_t>(ms_Header) - 50 > static_cast<int32_t>(msecInPlayoutBuffer)) {
        if (_no_of_msecleft_warnings % 20 == 0) {
            char text[256];
            std::snprintf(text, sizeof(text), "writtenSamples=%i, playedSamples=%i, msecInPlayoutBuffer=%i, ms_Header=%i",
                          static_cast<int>(writtenSamples), static_cast<int>(playedSamples),
                          static_cast<int>(msecInPlayoutBuffer), static_cast<int>(ms_Header));
            Trace(kTraceWarning, kTraceAudioDevice, _id, "%s", text);
        }
        _no_of_msecleft_warnings++;
    }

    // Header mode returns the header total. Otherwise the position estimate is returned unless it
    // exceeds what the headers hold, in which case headers minus 6 ms is used. Example: ms_Header
    // = 40 and msecInPlayoutBuffer = 70 return 34; with no queued header the result is 0.
    if (_useHeader > 0)
        return static_cast<int32_t>(ms_Header);
    if (ms_Header >= msecInPlayoutBuffer)
        return static_cast<int32_t>(msecInPlayoutBuffer);

    // The position claims more than the queued headers hold.
    if (_no_of_msecleft_warnings % 100 == 0) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "_no_of_msecleft_warnings=%i, msecInPlayoutBuffer=%i ms_Header=%i (minBuffer=%i buffersize=%i "
                      "writtenSamples=%i playedSamples=%i)",
                      _no_of_msecleft_warnings, static_cast<int>(msecInPlayoutBuffer), static_cast<int>(ms_Header),
                      _minPlayBufDelay, _playBufDelay, static_cast<int>(writtenSamples),
                      static_cast<int>(playedSamples));
        Trace(kTraceWarning, kTraceAudioDevice, _id, "%s", text);
    }
    _no_of_msecleft_warnings++;
    const int32_t fromHeaders = static_cast<int32_t>(ms_Header) - 6;
    return fromHeaders > 0 ? fromHeaders : 0;
}

// Writes at most one 10 ms block per call, when the queue is below the threshold. It also adapts
// _playBufDelay between _minPlayBufDelay and 150 ms, and _waitCounter counts calls to pace each
// adaptation.
int32_t AudioDeviceWindowsWave::PlayProc(int64_t &consumedTime)
{
    consumedTime = 0;
    _waitCounter++;

    uint32_t writtenSamples = 0;
    uint32_t playedSamples = 0;
    const int32_t msecInPlayoutBuffer = GetPlayoutBufferDelay(writtenSamples, playedSamples);
    const int32_t thresholdMs = _playBufType == kAdaptiveBufferSize ? _playBufDelay : _playBufDelayFixed;

    // Example with an 80 ms threshold: 88 ms queued writes a block and polls again in 5 ms. 90 ms
    // or more writes nothing and polls every 2 ms. Exactly 89 ms matches neither branch and keeps
    // the previous interval.
    if (msecInPlayoutBuffer < thresholdMs + 9) {
        _dTcheckPlayBufDelay = 5;

        // An empty queue after more than 30 calls escalates in three steps, raising
        // threshold/minimum by +15/+10, then +15/+20, then +30/+25 ms, 60 and 55 ms in total.
        // Setting _waitCounter to 50 lets the next step follow on the next empty call, and the
        // third step restarts the cycle.
        if (msecInPlayoutBuffer == 0) {
            Trace(kTraceInfo, kTraceVoice, _id, "playout buffer is empty => we must adapt...");
            if (_waitCounter > 30) {
                _erZeroCounter++;
                if (_erZeroCounter == 1) {
                    _minPlayBufDelay += 10;
                    _playBufDelay += 15;
                    _waitCounter = 50;
                    Trace(kTraceDebug, kTraceVoice, _id,
                          "New playout states (er=0, erZero=1): minPlayBufDelay=%u, playBufDelay=%u", _minPlayBufDelay,
                          _playBufDelay);
                } else if (_erZeroCounter == 2) {
                    _playBufDelay += 15;
                    _minPlayBufDelay += 20;
                    _waitCounter = 50;
                    Trace(kTraceDebug, kTraceVoice, _id,
                          "New playout states (er=0,erZero=2): minPlayBufDelay=%u, playBufDelay=%u", _minPlayBufDelay,
                          _playBufDelay);
                } else if (_erZeroCounter == 3) {
                    _playBufDelay += 30;
                    _minPlayBufDelay += 25;
                    _erZeroCounter = 0;
                    _waitCounter = 0;
                    Trace(kTraceDebug, kTraceVoice, _id,
                          "New playout states (er=0, erZero=3): minPlayBufDelay=%u, playBufDelay=%u", _minPlayBufDelay,
                          _playBufDelay);
                }
            }
        } else if (msecInPlayoutBuffer >= _minPlayBufDelay) {
            // A queue at or above the minimum ends the empty streak. Within 9 ms below the
            // threshold, polling slows to every 10 ms.
            _erZeroCounter = 0;
            if (msecInPlayoutBuffer >= thresholdMs - 9)
                _dTcheckPlayBufDelay = 10;
        } else {
            // Between empty and the minimum, the threshold rises 10 ms once more than 30 calls
            // have passed. During the intro _waitCounter is not reset, so it can rise on every
            // such call.
            if (_waitCounter > 30) {
                _playBufDelay += 10;
                if (_intro == 0)
                    _waitCounter = 0;
                Trace(kTraceDebug, kTraceVoice, _id, "Playout threshold is increased: playBufDelay=%u", _playBufDelay);
            }
        }

        // Write one 10 ms block; the transport runs without the device lock.
        int8_t playBuffer[4 * PLAY_BUF_SIZE_IN_SAMPLES];
        // Because the buffer is zeroed first, a missing transport or a short delivery plays
        // silence for the rest of the block.
        std::memset(playBuffer, 0, sizeof(playBuffer));
        const int64_t t1 = _waves->counter();
        AudioDeviceBuffer *buffer = _ptrAudioBuffer;
        // The transport runs after one release of the recursive lock, with the buffer pointer
        // copied first. After relocking, a cleared output handle ends the call with -1 and nothing
        // is written.
        _critSect.unlock();
        if (buffer)
            buffer->RequestPlayoutSamples(PLAY_BUF_SIZE_IN_SAMPLES);
        _critSect.lock();
        if (!_hWaveOut) {
            Trace(kTraceError, kTraceAudioDevice, _id, "output state has been modified during unlocked period");
            return -1;
        }
        // A wrong count is only traced, and the full block size is written regardless.
        // consumedTime is the counter ticks spent in the transport, later summed into _playAcc.
        const int32_t nSamples = buffer ? buffer->GetPlayoutData(playBuffer) : PLAY_BUF_SIZE_IN_SAMPLES;
        if (nSamples != static_cast<int32_t>(PLAY_BUF_SIZE_IN_SAMPLES))
            Trace(kTraceError, kTraceVoice, _id, "invalid number of output samples(%d)", nSamples);
        const int64_t t2 = _waves->counter();
        consumedTime = t2 - t1;
        Write(playBuffer, PLAY_BUF_SIZE_IN_SAMPLES);
    } else if (msecInPlayoutBuffer > thresholdMs + 9) {
        _erZeroCounter = 0;
        _dTcheckPlayBufDelay = 2;
        Trace(kTraceDebug, kTraceVoice, _id, "Need to check playout buffer more often (dT=%u, remTimeMS=%u)",
              _dTcheckPlayBufDelay, msecInPlayoutBuffer);
    }

    // Slowly move the threshold down again once the start is over.
    if (_waitCounter > 2000) {
        _intro = 0;
        _playBufDelay--;
        _waitCounter = 1990;
        Trace(kTraceDebug, kTraceVoice, _id, "Playout threshold is decreased: playBufDelay=%u", _playBufDelay);
    }
    // Clamps in order: the threshold is raised to the minimum, then capped at 150 ms. The minimum
    // is capped at _MAX_minBuffer only in position mode, so header mode keeps the minimum it set.
    if (_playBufDelay < _minPlayBufDelay) {
        _playBufDelay = _minPlayBufDelay;
        Trace(kTraceDebug, kTraceVoice, _id, "Playout threshold is limited to %u", _playBufDelay);
    }
    if (_playBufDelay > 150) {
        _playBufDelay = 150;
        Trace(kTraceDebug, kTraceVoice, _id, "Playout threshold is limited to %d", _playBufDelay);
    }
    if (_minPlayBufDelay > _MAX_minBuffer && _useHeader == 0) {
        _minPlayBufDelay = _MAX_minBuffer;
        Trace(kTraceDebug, kTraceVoice, _id, "Minimum playout threshold is limited to %d", _MAX_minBuffer);
    }
    return 0;
}

// --- recording --------------------------------------------------------------

int32_t AudioDeviceWindowsWave::PrepareStartRecording()
{
    // Arms capture: the position trackers start at the device's current position, and every input
    // header is handed to the device. Failures are only traced, so once an input handle exists the
    // result is 0.
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (!_hWaveIn)
        return -1;

    _playAcc = 0;
    // At first, each consumed header goes back to the device four blocks later. RecProc raises
    // this delay when requeueing fails.
    _recPutBackDelay = 4;
    _recordedBytes = 0;

    uint32_t position = 0;
    WaveResult res = _hWaveIn->get_position(&position);
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInGetPosition(TIME_SAMPLES) failed (err=%d)", res);
        TraceWaveInError(res);
    }
    _read_samples = position;
    _read_samples_old = position;
    _rec_samples_old = position;
    _wrapCounter = 0;

    for (uint32_t n = 0; n < N_BUFFERS_IN; ++n) {
        WaveHeader &header = _waveHeaderIn[n];
        header.data = reinterpret_cast<uint8_t *>(_recBuffer[n]);
        // 16-bit samples for every channel give a full block of _recChannels *
        // REC_BUF_SIZE_IN_SAMPLES * 2 bytes, the size RecProc treats as full.
        header.buffer_length = _recChannels * REC_BUF_SIZE_IN_SAMPLES * 2u;
        header.flags = 0;
        header.bytes_recorded = 0;
        header.user = 0;
        std::memset(_recBuffer[n], 0, header.buffer_length);
        res = _hWaveIn->prepare_header(&header);
        if (res != WAVE_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInPrepareHeader(%d) failed (err=%d)", n, res);
            TraceWaveInError(res);
        }
        res = _hWaveIn->add_buffer(&header);
        if (res != WAVE_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInAddBuffer(%d) failed (err=%d)", n, res);
            TraceWaveInError(res);
        }
    }
    res = _hWaveIn->start();
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInStart() failed (err=%d)", res);
        TraceWaveInError(res);
    }
    return 0;
}

// Returns milliseconds captured but not yet read: device position minus _read_samples. Wraps of
// counters narrower than 32 bits are taken off _read_samples, and the count is resynced when the
// value stops making sense.
int32_t AudioDeviceWindowsWave::GetRecordingBufferDelay(uint32_t &readSamples, uint32_t &recSamples)
{
    uint32_t position = 0;
    WaveResult res = _hWaveIn ? _hWaveIn->get_position(&position) : WAVE_INVALID_HANDLE;
    if (res != WAVE_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInGetPosition() failed (err=%d)", res);
        TraceWaveInError(res);
    }
    readSamples = _read_samples;
    recSamples = position;

    // Same backwards-jump test as on playout. Old positions above 2^31, or ones that give no valid
    // bit count, are only traced.
    if (static_cast<int32_t>(_rec_samples_old - recSamples) > 64000) {
        Trace(kTraceDebug, kTraceVoice, _id, "WRAP 1 (recDifference =%d)",
              static_cast<int32_t>(_rec_samples_old - recSamples));
        if (_rec_samples_old > kPow2_31) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "AEC (_rec_samples_old %d recSamples %d)",
                  static_cast<int32_t>(_rec_samples_old), static_cast<int32_t>(recSamples));
        } else {
            const int n = WrapBits(_rec_samples_old);
            if (CountsAsWrap(n)) {
                _read_samples = _read_samples - (uint32_t(1) << (n + 1));
                readSamples = _read_samples;
                _wrapCounter++;
            } else {
                Trace(kTraceWarning, kTraceAudioDevice, _id, "AEC (_rec_samples_old %d recSamples %d)",
                      static_cast<int32_t>(_rec_samples_old), static_cast<int32_t>(recSamples));
            }
        }
    }

    // _wrapCounter counts consecutive readings handled as wraps. WRAP 2 and 3 return early without
    // resetting it, and after more than 200 these checks are skipped and the resync below runs.
    if (_wrapCounter <= 200) {
        if (_rec_samples_old > kPow2_31 && recSamples < 96000) {
            Trace(kTraceDebug, kTraceVoice, _id, "WRAP 2 (_rec_samples_old %d recSamples %d)",
                  static_cast<int32_t>(_rec_samples_old), static_cast<int32_t>(recSamples));
            _read_samples_old = readSamples;
            _rec_samples_old = recSamples;
            _wrapCounter++;
            return static_cast<int32_t>((recSamples - readSamples) / 48);
        }
        if (_rec_samples_old <= kPow2_31 && recSamples < 96000 && readSamples > kPow2_31) {
            Trace(kTraceDebug, kTraceVoice, _id, "WRAP 3 (readSamples %d recSamples %d)",
                  static_cast<int32_t>(readSamples), static_cast<int32_t>(recSamples));
            _read_samples_old = readSamples;
            _rec_samples_old = recSamples;
            _wrapCounter++;
            return static_cast<int32_t>((recSamples - readSamples) / 48);
        }
    }

    _read_samples_old = _read_samples;
    _rec_samples_old = recSamples;
    int32_t res_ms = static_cast<int32_t>((recSamples - _read_samples) / 48);
    // Example: a _read_samples 100 samples ahead of the device makes the unsigned difference
    // nearly 2^32, about 89.5 million after dividing by 48, so the count resyncs. A resync
    // re-reads the position and reports 20 ms.
    if (res_ms > 2000 || _wrapCounter > 200) {
        // Lost track: start again from the device's position.
        Trace(kTraceWarning, kTraceAudioDevice, _id, "msec_read error (res %d wrapCounter %d)", res_ms, _wrapCounter);
        position = 0;
        res = _hWaveIn ? _hWaveIn->get_position(&position) : WAVE_INVALID_HANDLE;
        if (res != WAVE_OK)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInGetPosition failed (mmr=%d)", res);
        _read_samples = position;
        _read_samples_old = position;
        _rec_samples_old = position;
        res_ms = 20;
    }
    _wrapCounter = 0;
    return res_ms;
}

// Returns the difference, in samples, between how far the playout and capture positions advanced
// since the previous call. A backwards move adds DriftCorrection of the previous value, and both
// stored positions are updated on every call.
int32_t AudioDeviceWindowsWave::GetClockDrift(uint32_t plSamp, uint32_t rcSamp)
{
    uint32_t playDiff = plSamp - _plSampOld;
    if (plSamp < _plSampOld)
        playDiff += DriftCorrection(_plSampOld);
    uint32_t recDiff = rcSamp - _rcSampOld;
    if (rcSamp < _rcSampOld)
        recDiff += DriftCorrection(_rcSampOld);
    _plSampOld = plSamp;
    _rcSampOld = rcSamp;
    return static_cast<int32_t>(playDiff - recDiff);
}

// Handles the next input header in ring order. It returns that header's byte count, 0 while
// nothing is ready, or -1 when the input handle vanished during delivery or requeueing failed.
int32_t AudioDeviceWindowsWave::RecProc(int64_t &consumedTime)
{
    consumedTime = 0;
    // _recBufCount advances at the end of each handled block and is wrapped here.
    if (_recBufCount == N_BUFFERS_IN)
        _recBufCount = 0;

    const uint32_t fullSize = _recChannels * REC_BUF_SIZE_IN_SAMPLES * 2u;
    const uint32_t nBytesRecorded = _waveHeaderIn[_recBufCount].bytes_recorded;
    bool fullBuffer = true;
    if (nBytesRecorded == 0)
        return 0;
    // A short block is skipped for the first four polls. On the fifth its samples are still stored
    // and counted, but not delivered to the transport.
    if (nBytesRecorded < fullSize) {
        // A block the device returned early: give it a few polls to fill.
        _partialBufferCount++;
        if (_partialBufferCount < 5)
            return 0;
        Trace(kTraceDebug, kTraceAudioDevice, _id, "nBytesRecorded=%d => don't use", nBytesRecorded);
        fullBuffer = false;
    }
    _partialBufferCount = 0;

    // Example: 1 920 bytes in stereo are 480 samples, 10 ms at 48 samples per millisecond.
    const uint32_t nSamplesRecorded = nBytesRecorded / (_recChannels * 2u);
    if (_ptrAudioBuffer)
        _ptrAudioBuffer->SetRecordedSamples(_waveHeaderIn[_recBufCount].data, nSamplesRecorded);
    _read_samples += nSamplesRecorded;

    uint32_t writtenSamples = 0;
    uint32_t playedSamples = 0;
    uint32_t readSamples = 0;
    uint32_t recSamples = 0;
    const int32_t msecOnPlaySide = GetPlayoutBufferDelay(writtenSamples, playedSamples);
    const int32_t msecOnRecordSide = GetRecordingBufferDelay(readSamples, recSamples);
    // Drift is reported as 0 in header mode, where the output position is not used for the delay.
    const int32_t drift = _useHeader > 0 ? 0 : GetClockDrift(playedSamples, recSamples);
    if (_ptrAudioBuffer) {
        _ptrAudioBuffer->SetDelayInfo(msecOnPlaySide, msecOnRecordSide, drift);
        // The system-wide keyboard is not polled here.
        _ptrAudioBuffer->SetKeyPressed(false);
    }
    _sndCardPlayDelay = msecOnPlaySide;
    _sndCardRecDelay = msecOnRecordSide;

    int64_t t1 = 0;
    int64_t t2 = 0;
    // Delivery runs without the device lock, as on playout. The pointer is copied first, and a
    // cleared input handle after relocking ends the call with -1.
    if (fullBuffer) {
        t1 = _waves->counter();
        AudioDeviceBuffer *buffer = _ptrAudioBuffer;
        _critSect.unlock();
        if (buffer)
            buffer->DeliverRecordedSamples();
        _critSect.lock();
        t2 = _waves->counter();
        if (!_hWaveIn) {
            Trace(kTraceError, kTraceAudioDevice, _id, "input state has been modified during unlocked period");
            return -1;
        }
    }

    // A nonzero level from the buffer is a new capture volume. It is stored in _newMicLevel and
    // announced through _hSetCaptureVolumeEvent.
    if (_AGC && _ptrAudioBuffer) {
        const uint32_t newMicLevel = _ptrAudioBuffer->GetNewMicLevel();
        if (newMicLevel != 0) {
            Trace(kTraceStream, kTraceVoice, _id, "AGC change of volume: => new=%u", newMicLevel);
            _newMicLevel = newMicLevel;
            _hSetCaptureVolumeEvent.signal();
        }
    }

    // Give the header taken _recPutBackDelay calls ago back to the device.
    if (_recDelayCount > (_recPutBackDelay - 1)) {
        // Returns the header taken _recPutBackDelay blocks ago, once _recDelayCount has reached
        // that delay. Example: _recBufCount = 1 with a delay of 4 picks index N_BUFFERS_IN - 3;
        // adding N_BUFFERS_IN keeps the difference from going negative.
        const uint16_t writeIndex =
            static_cast<uint16_t>((_recBufCount - _recPutBackDelay + N_BUFFERS_IN) % N_BUFFERS_IN);
        WaveHeader &header = _waveHeaderIn[writeIndex];
        // Cleared so that RecProc sees this header as empty until the device fills it again.
        header.bytes_recorded = 0;
        WaveResult res = _hWaveIn->unprepare_header(&header);
        if (res != WAVE_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInUnprepareHeader(%d) failed (err=%d)", writeIndex, res);
            TraceWaveInError(res);
        }
        res = _hWaveIn->prepare_header(&header);
        if (res != WAVE_OK) {
            Trace(kTraceError, kTraceAudioDevice, _id, "waveInPrepareHeader(%d) failed (err=%d)", writeIndex, res);
            TraceWaveInError(res);
            return -1;
        }
        res = _hWaveIn->add_buffer(&header);
        if (res != WAVE_OK) {
            Trace(kTraceError, kTraceAudioDevice, _id, "waveInAddBuffer(%d) failed (err=%d)", writeIndex, res);
            TraceWaveInError(res);
            // Each add failure lengthens the put-back delay by one block, up to 50. Beyond that,
            // every failure raises _recError.
            if (_recPutBackDelay < 50) {
                _recPutBackDelay++;
                Trace(kTraceError, kTraceAudioDevice, _id, "_recPutBackDelay increased to %d", _recPutBackDelay);
            } else {
                if (_recError == 1)
                    Trace(kTraceWarning, kTraceAudioDevice, _id, "pending recording error exists");
                _recError = 1;
                Trace(kTraceError, kTraceVoice, _id, "kRecordingError message posted: _recPutBackDelay=%u",
                      _recPutBackDelay);
            }
        }
    }

    // _recDelayCount stops at _recPutBackDelay + 1, which keeps the requeue condition true from
    // then on.
    if (_recDelayCount < (_recPutBackDelay + 1))
        _recDelayCount++;
    _recBufCount++;

    // Only delivered blocks report time. A negative value, or one above _perfFreq ticks, is
    // reported as 0.
    if (fullBuffer) {
        consumedTime = t2 - t1;
        if (consumedTime < 0 || consumedTime > _perfFreq)
            consumedTime = 0;
    }
    return static_cast<int32_t>(nBytesRecorded);
}

// Checks the capture rate using _recordedBytes, which ThreadProcess adds to after each block.
int32_t AudioDeviceWindowsWave::MonitorRecording(uint32_t time)
{
    const uint16_t bytesPerSample = static_cast<uint16_t>(2 * _recChannels);
    const uint32_t nRecordedSamples = _recordedBytes / bytesPerSample;

    // Once more than five seconds of samples have arrived, a warning is raised if that took over
    // 5.7 s, and the count restarts. Separately, 8 s without such a restart sets _recError and
    // restarts the window.
    if (nRecordedSamples > 5 * N_REC_SAMPLES_PER_SEC) {
        // Five seconds of audio should arrive within 5.7 s.
        if ((time - _prevRecByteCheckTime) > 5700) {
            if (_recWarning == 1)
                Trace(kTraceWarning, kTraceAudioDevice, _id, "pending recording warning exists");
            _recWarning = 1;
            Trace(kTraceWarning, kTraceVoice, _id, "kRecordingWarning message posted: time-_prevRecByteCheckTime=%d",
                  time - _prevRecByteCheckTime);
        }
        _recordedBytes = 0;
        _prevRecByteCheckTime = time;
    }
    if ((time - _prevRecByteCheckTime) > 8000) {
        if (_recError == 1)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "pending recording error exists");
        _recError = 1;
        Trace(kTraceError, kTraceAudioDevice, _id, "kRecordingError message posted: time-_prevRecByteCheckTime=%d",
              time - _prevRecByteCheckTime);
        _prevRecByteCheckTime = time;
    }
    return 0;
}

// A pass 8 ms or more after the previous one counts as a timer fault, and any on-time pass clears
// both counters. After six faults in a row the timer restarts, at most twice per streak. Setting
// _timerFaults to -20 means 26 more late passes before the second restart.
int32_t AudioDeviceWindowsWave::RestartTimerIfNeeded(uint32_t time)
{
    const uint32_t diffMS = time - _prevTimerCheckTime;
    _prevTimerCheckTime = time;
    if (diffMS < 8) {
        _timerFaults = 0;
        _timerRestartAttempts = 0;
        return 0;
    }
    _timerFaults++;
    if (_timerFaults > 5 && _timerRestartAttempts < 2) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, " timer issue detected => timer is restarted");
        _timeEvent->stop();
        _timeEvent->start_periodic(TIMER_PERIOD_MS);
        _timerRestartAttempts++;
        _timerFaults = -20;
    }
    return 0;
}

// --- state for tests --------------------------------------------------------

AudioDeviceWindowsWave::PlayoutState AudioDeviceWindowsWave::GetPlayoutState() const
{
    // Copies under the device lock, so the snapshot reflects a single moment of the module thread.
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    PlayoutState state;
    state.dTcheckPlayBufDelay = _dTcheckPlayBufDelay;
    state.playBufDelay = _playBufDelay;
    state.minPlayBufDelay = _minPlayBufDelay;
    state.erZeroCounter = _erZeroCounter;
    state.intro = _intro;
    state.waitCounter = _waitCounter;
    state.useHeader = _useHeader;
    state.writtenSamples = _writtenSamples;
    state.playBufCount = _playBufCount;
    state.writeErrors = _writeErrors;
    state.dcDiffMean = _dc_diff_mean;
    return state;
}

// Puts the adaptive playout counters at chosen values under the lock, for example just below the 2
// 000-call decay point.
void AudioDeviceWindowsWave::SetPlayoutState(uint16_t playBufDelay, uint16_t minPlayBufDelay, int32_t waitCounter,
                                             int32_t intro)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _playBufDelay = playBufDelay;
    _minPlayBufDelay = minPlayBufDelay;
    _waitCounter = waitCounter;
    _intro = intro;
}

// Sets both the current count and the previous readings, so the next GetPlayoutBufferDelay call
// sees exactly the chosen jump.
void AudioDeviceWindowsWave::SetWrittenSamples(uint32_t writtenSamples, uint32_t writtenSamplesOld,
                                               uint32_t playedSamplesOld)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _writtenSamples = writtenSamples;
    _writtenSamplesOld = writtenSamplesOld;
    _playedSamplesOld = playedSamplesOld;
}

// _read_samples_old follows readSamples, as in PrepareStartRecording, while recSamplesOld sets up
// the next wrap test.
void AudioDeviceWindowsWave::SetRecordingPositions(uint32_t readSamples, uint32_t recSamplesOld)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _read_samples = readSamples;
    _read_samples_old = readSamples;
    _rec_samples_old = recSamplesOld;
}

} // namespace webrtc
