// The wave device's module-thread bookkeeping on the scripted waveform
// system: queued-playout arithmetic with counter wraps, the adaptive
// threshold, catch-up writes, the input ring's delayed requeue, partial
// blocks, drift, and the stall and error checks.

#include "tests/media/audio/wave_device/wave_device_fixture.h"

namespace {

// The value n steps before a 32-bit counter wraps; e.g. k2_32_minus(512) is 4294966784.
constexpr uint32_t k2_32_minus(uint32_t n) { return static_cast<uint32_t>(0x100000000ull - n); }

TEST_F(WaveDeviceTest, StartPrimesThirtyMillisecondsOfSilence)
{
    StartPlayout();
    // Start primes three blocks of 480 samples, 10 ms each at 48 samples per millisecond, and all
    // of them are silent.
    EXPECT_EQ(3u, out->writes());
    EXPECT_EQ(3u * 480, device->GetPlayoutState().writtenSamples);
    for (int16_t sample : out->written_block(0))
        EXPECT_EQ(0, sample);
    const webrtc::AudioDeviceWindowsWave::PlayoutState state = device->GetPlayoutState();
    EXPECT_EQ(80, state.playBufDelay);
    EXPECT_EQ(25, state.minPlayBufDelay);
    EXPECT_EQ(1700, state.waitCounter);
}

TEST_F(WaveDeviceTest, QueuedPlayoutAcrossAFull32BitWrap)
{
    StartPlayout();
    FillHeaders(5);
    device->SetWrittenSamples(1280, k2_32_minus(4096), k2_32_minus(1000));
    // The played position is 512 samples short of the wrap, while the written count has already
    // passed zero.
    out->set_played(k2_32_minus(512));
    uint32_t written = 0, played = 0;
    device->Lock();
    const int32_t msec = device->GetPlayoutBufferDelay(written, played);
    device->Unlock();
    // The 1280 samples past zero plus the 512 still before 2^32 make 1792 queued samples, which
    // truncates to 37 ms at 48 per millisecond.
    EXPECT_EQ((1280 + 512) / 48, msec); // 37
    EXPECT_EQ(1280u, written);
    EXPECT_EQ(k2_32_minus(512), played);
    EXPECT_EQ(1, trace.count("  msecleft() (wrap around occured after having used all 32 bits)"));
}

TEST_F(WaveDeviceTest, QueuedPlayoutAcrossA24BitCounterWrap)
{
    // This output's counter keeps only 24 bits, so the played position reads back modulo 2^24.
    waves.outputs[0].counter_bits = 24;
    StartPlayout();
    FillHeaders(10);
    const uint32_t kWrap24 = 1u << 24;
    // The counter went from 16 000 000 past 2^24 to 1 000; 100 ms are queued.
    device->SetWrittenSamples(kWrap24 + 1000 + 4800, kWrap24, 16000000);
    out->set_played(kWrap24 + 1000); // reads back as 1 000
    uint32_t written = 0, played = 0;
    device->Lock();
    const int32_t msec = device->GetPlayoutBufferDelay(written, played);
    device->Unlock();
    EXPECT_EQ(1000u, played);
    EXPECT_EQ(1000u + 4800, written);
    // Written 5800 minus played 1000 leaves 4800 samples, which is 100 ms at 48 per millisecond.
    EXPECT_EQ(100, msec);
    EXPECT_EQ(1, trace.count("msecleft() => wrap around occured: 24 bits used by sound card)"));
}

TEST_F(WaveDeviceTest, PositionBeyondTheQueuedHeadersFallsBackToTheHeaders)
{
    StartPlayout();
    // Three headers (30 ms) queued, but the position claims 60 ms.
    const uint32_t written = device->GetPlayoutState().writtenSamples;
    device->SetWrittenSamples(written + 1440, written, 0);
    out->set_played(0);
    uint32_t w = 0, p = 0;
    device->Lock();
    const int32_t msec = device->GetPlayoutBufferDelay(w, p);
    device->Unlock();
    // The result stays within the 30 ms that the three headers hold, not the 60 ms the position
    // implies.
    EXPECT_EQ(30 - 6, msec);
}

TEST_F(WaveDeviceTest, ThresholdDecidesWriteAndCheckInterval)
{
    StartPlayout();
    // Twelve headers hold 120 ms, which covers every queued amount in the table, as PlayWithQueued
    // requires.
    FillHeaders(12);
    struct Case {
        uint32_t msec;
        uint32_t blocks_written;
        uint16_t check_interval;
    } cases[] = {
        {88, 1, 10}, // within 9 ms of the threshold: one block, look again in 10 ms
        {89, 0, 10}, // exactly threshold + 9: nothing changes
        {90, 0, 2},  // above: no block, look more often
        {60, 1, 5},  // well below: one block, look again in 5 ms
    };
    // Each case runs one step with the given queued time. It checks how many blocks went out, the
    // next check interval, and that the 80 ms threshold is left unchanged.
    for (const Case &c : cases) {
        const uint32_t before = out->writes();
        ASSERT_EQ(0, PlayWithQueued(c.msec));
        EXPECT_EQ(c.blocks_written, out->writes() - before) << c.msec;
        EXPECT_EQ(c.check_interval, device->GetPlayoutState().dTcheckPlayBufDelay) << c.msec;
        EXPECT_EQ(80, device->GetPlayoutState().playBufDelay) << c.msec;
    }
}

TEST_F(WaveDeviceTest, ThreeEmptyBufferEventsRaiseBothThresholds)
{
    StartPlayout();
    struct Step {
        uint16_t playBufDelay;
        uint16_t minPlayBufDelay;
    } steps[] = {{95, 35}, {110, 55}, {140, 65}}; // the third 80 is capped to 65
    for (const Step &step : steps) {
        // Each step reports an empty buffer. playBufDelay rises by 15, 15 and then 30;
        // minPlayBufDelay rises by 10, 20 and then the capped 10.
        ASSERT_EQ(0, PlayWithQueued(0));
        EXPECT_EQ(step.playBufDelay, device->GetPlayoutState().playBufDelay);
        EXPECT_EQ(step.minPlayBufDelay, device->GetPlayoutState().minPlayBufDelay);
    }
    // Both counters read 0 after the three events, as these two expectations check.
    EXPECT_EQ(0, device->GetPlayoutState().erZeroCounter);
    EXPECT_EQ(0, device->GetPlayoutState().waitCounter);
    EXPECT_EQ(1, trace.count("Minimum playout threshold is limited to 65"));
    // Right after the third event an empty buffer does not count yet.
    ASSERT_EQ(0, PlayWithQueued(0));
    EXPECT_EQ(140, device->GetPlayoutState().playBufDelay);
}

TEST_F(WaveDeviceTest, ThresholdDecaysAfterTheIntroAndStaysWithinLimits)
{
    StartPlayout();
    FillHeaders(20);
    // Per the fields checked below, 150 ms queued is far above 80, so no block is written. The
    // threshold drops by one to 79, the wait counter falls back by 10 to 1990, and intro ends.
    device->SetPlayoutState(80, 25, 2000, 1);
    ASSERT_EQ(0, PlayWithQueued(150)); // no block; call counter passes 2000
    EXPECT_EQ(79, device->GetPlayoutState().playBufDelay);
    EXPECT_EQ(1990, device->GetPlayoutState().waitCounter);
    EXPECT_EQ(0, device->GetPlayoutState().intro);

    // After the intro a threshold of 200 is pulled down to the 150 ms queued, and a threshold of
    // 20 is raised to 40, the second value given.
    device->SetPlayoutState(200, 25, 100, 0);
    ASSERT_EQ(0, PlayWithQueued(150));
    EXPECT_EQ(150, device->GetPlayoutState().playBufDelay);
    device->SetPlayoutState(20, 40, 100, 0);
    ASSERT_EQ(0, PlayWithQueued(150));
    EXPECT_EQ(40, device->GetPlayoutState().playBufDelay);
}

TEST_F(WaveDeviceTest, LowBufferAfterTheIntroRaisesTheThresholdAndRestartsTheCount)
{
    StartPlayout();
    FillHeaders(5);
    device->SetPlayoutState(80, 25, 100, 0);
    // Only 10 ms queued after the intro raises the threshold by 10, to 90, and restarts the wait
    // counter at 0.
    ASSERT_EQ(0, PlayWithQueued(10));
    EXPECT_EQ(90, device->GetPlayoutState().playBufDelay);
    EXPECT_EQ(0, device->GetPlayoutState().waitCounter);
}

TEST_F(WaveDeviceTest, ModuleThreadWokenLateWritesOneBlockPerTenMilliseconds)
{
    StartPlayout();
    const uint32_t before = out->writes();
    // Nothing queued by position, so every step writes a block.
    const uint32_t written = device->GetPlayoutState().writtenSamples;
    // Setting all positions equal makes the queued time zero whatever the clock says.
    device->SetWrittenSamples(written, written, written);
    out->set_played(written);
    // 35 ms of virtual time pass before the single timer signal.
    waves.advance_ms(35);
    waves.script_timer(WaveTimer::kSignaled, 1);
    ASSERT_TRUE(device->ThreadProcess());
    // One regular step and catch-up steps for k = 10, 20, 30.
    EXPECT_EQ(4u, out->writes() - before);
    // Each of the four blocks was filled by its own transport request.
    EXPECT_EQ(4, transport.play_requests());
}

TEST_F(WaveDeviceTest, ModuleThreadWaitsForTheCheckInterval)
{
    StartPlayout();
    const uint32_t before = out->writes();
    waves.advance_ms(9); // the check interval after the start is 10 ms
    waves.script_timer(WaveTimer::kSignaled, 1);
    device->ThreadProcess();
    EXPECT_EQ(before, out->writes());
    // A timeout pass writes nothing even though 20 more ms have passed since the last check.
    waves.script_timer(WaveTimer::kTimeout, 1);
    waves.advance_ms(20);
    device->ThreadProcess(); // a timeout does nothing
    EXPECT_EQ(before, out->writes());
    // A wait error writes nothing; it only leads to the timer restart that the trace records.
    waves.script_timer(WaveTimer::kError, 1);
    device->ThreadProcess();
    EXPECT_TRUE(trace.contains("EventWrapper::Wait() failed => restarting timer"));
}

TEST_F(WaveDeviceTest, PlayoutBlocksComeFromTheTransport)
{
    StartPlayout();
    // The transport fills a ramp starting at 500, so block[i] is expected to be 500+i.
    transport.set_play(500, 0);
    ASSERT_EQ(0, PlayWithQueued(0));
    const std::vector<int16_t> block = out->written_block(out->writes() - 1);
    ASSERT_EQ(960u, block.size());
    EXPECT_EQ(500, block[0]);
    // The last value, 500+959, shows the ramp ran unbroken through all 960 values of the block.
    EXPECT_EQ(500 + 959, block[959]);
}

TEST_F(WaveDeviceTest, ElevenWriteFailuresRaiseThePlayoutError)
{
    StartPlayout();
    // Ten failed steps stay below the limit and the eleventh raises the error. The step after that
    // finds writeErrors back at 0.
    out->fail_writes(11);
    for (int i = 0; i < 10; ++i)
        PlayWithQueued(0);
    EXPECT_FALSE(device->HasPlayoutError());
    PlayWithQueued(0);
    EXPECT_TRUE(device->HasPlayoutError());
    EXPECT_TRUE(trace.contains("kPlayoutError message posted: _writeErrors=11"));
    PlayWithQueued(0);
    EXPECT_EQ(0, device->GetPlayoutState().writeErrors);
}

TEST_F(WaveDeviceTest, SlowDeviceClockSwitchesToHeaderCounting)
{
    StartPlayout();
    FillHeaders(12);
    // The position stands still while the system clock runs: the drift
    // average falls by 10 per millisecond of lag.
    const uint32_t written = device->GetPlayoutState().writtenSamples;
    // Played stays 2880 samples (60 ms) behind written while each call advances the clock 5 ms.
    // This runs for at most 140 calls, or 700 ms, until useHeader flips.
    device->SetWrittenSamples(written, written, written - 60 * 48);
    out->set_played(written - 60 * 48);
    uint32_t w = 0, p = 0;
    for (int i = 0; i < 140 && device->GetPlayoutState().useHeader == 0; ++i) {
        waves.advance_ms(5);
        device->Lock();
        device->GetPlayoutBufferDelay(w, p);
        device->Unlock();
    }
    EXPECT_EQ(1, device->GetPlayoutState().useHeader);
    EXPECT_EQ(80, device->GetPlayoutState().minPlayBufDelay);
    EXPECT_TRUE(device->HasPlayoutWarning());
    EXPECT_TRUE(trace.contains("Modification #1: _useHeader = 1, _minPlayBufDelay = 80"));
    EXPECT_TRUE(trace.contains("kPlayoutWarning message posted: switching to alternative playout delay method"));
    // From now on the queued headers are the answer.
    device->Lock();
    // Twelve headers of 10 ms each give the 120 ms answer.
    EXPECT_EQ(120, device->GetPlayoutBufferDelay(w, p));
    device->Unlock();
}

TEST_F(WaveDeviceTest, InputHeadersAreRequeuedFourTakesLater)
{
    StartRecording();
    // Start queues 200 input headers and starts the input.
    EXPECT_EQ(200u, in->adds());
    EXPECT_TRUE(in->started());
    EXPECT_EQ(4, device->RecPutBackDelay());
    int64_t consumed = 0;
    // Four takes fill the put-back delay of 4, so no header goes back and adds stay at 200.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(in->record(960, static_cast<int16_t>(i + 1)));
        device->Lock();
        EXPECT_EQ(960, device->RecProc(consumed));
        device->Unlock();
    }
    EXPECT_EQ(200u, in->adds());
    ASSERT_TRUE(in->record(960, 5));
    device->Lock();
    EXPECT_EQ(960, device->RecProc(consumed));
    device->Unlock();
    EXPECT_EQ(201u, in->adds()); // header 0 went back
    EXPECT_EQ(5u, transport.deliveries().size());
    // Deliveries keep the record order, and 960 recorded values arrive as 480 samples per channel.
    EXPECT_EQ(1, transport.deliveries()[0].samples[0]);
    EXPECT_EQ(480u, transport.deliveries()[4].samples_per_channel);
    // Nothing recorded: nothing taken.
    device->Lock();
    EXPECT_EQ(0, device->RecProc(consumed));
    device->Unlock();
}

TEST_F(WaveDeviceTest, FailedRequeueWidensThePutBackDelay)
{
    StartRecording();
    int64_t consumed = 0;
    for (int i = 0; i < 5; ++i) {
        // Only the fifth take's requeue fails; the delay widens from 4 to 5 and no recording error
        // is raised.
        if (i == 4)
            in->fail_adds(1);
        ASSERT_TRUE(in->record(960));
        device->Lock();
        device->RecProc(consumed);
        device->Unlock();
    }
    EXPECT_EQ(5, device->RecPutBackDelay());
    EXPECT_TRUE(trace.contains("_recPutBackDelay increased to 5"));
    EXPECT_FALSE(device->HasRecordingError());
}

TEST_F(WaveDeviceTest, PartialInputBlockIsTakenWithoutDeliveryAtTheFifthPoll)
{
    StartRecording();
    // Only half a block, 480 values, is recorded. Four polls take nothing; the fifth takes it
    // without delivery and moves on to header 1.
    ASSERT_TRUE(in->record(480));
    int64_t consumed = 0;
    for (int i = 0; i < 4; ++i) {
        device->Lock();
        EXPECT_EQ(0, device->RecProc(consumed)) << i;
        device->Unlock();
    }
    device->Lock();
    EXPECT_EQ(480, device->RecProc(consumed));
    device->Unlock();
    EXPECT_EQ(0u, transport.deliveries().size());
    EXPECT_EQ(1, device->NextInputHeader());
    EXPECT_TRUE(trace.contains("nBytesRecorded=480 => don't use"));
}

TEST_F(WaveDeviceTest, RecordingDelayFollowsTheInputPosition)
{
    StartRecording();
    // 100 ms recorded beyond what was taken.
    device->SetRecordingPositions(48000, 48000);
    // Recorded is 4800 samples beyond the 48000 already taken, which is 100 ms at 48 per
    // millisecond.
    in->set_recorded(48000 + 4800);
    uint32_t read = 0, recorded = 0;
    device->Lock();
    EXPECT_EQ(100, device->GetRecordingBufferDelay(read, recorded));
    device->Unlock();
    EXPECT_EQ(48000u + 4800, recorded);

    // A 24-bit input counter wrapping from 16 000 000 to 1 000.
    waves.inputs[0].counter_bits = 24;
    // Across the 24-bit wrap the two positions are 2400 samples apart, which is 50 ms. The traced
    // difference is 16000000 minus 1000.
    device->SetRecordingPositions((1u << 24) + 1000 - 2400, 16000000);
    in->set_recorded(1000);
    device->Lock();
    const int32_t msec = device->GetRecordingBufferDelay(read, recorded);
    device->Unlock();
    EXPECT_EQ(50, msec);
    EXPECT_TRUE(trace.contains("WRAP 1 (recDifference =15999000)"));

    // Far beyond two seconds: start again from the position with 20 ms.
    device->SetRecordingPositions(0, 0);
    // 144000 samples ahead is 3000 ms, which matches the res value in the expected trace.
    in->set_recorded(48000 * 3);
    device->Lock();
    EXPECT_EQ(20, device->GetRecordingBufferDelay(read, recorded));
    device->Unlock();
    EXPECT_TRUE(trace.contains("msec_read error (res 3000 wrapCounter 2)")); // two wrap passes before
}

TEST_F(WaveDeviceTest, ClockDriftCorrectsNarrowCounterWraps)
{
    MakeDevice();
    // The first call stores both counters and, being equal, reports zero drift.
    EXPECT_EQ(0, device->GetClockDrift(k2_32_minus(100), k2_32_minus(100)));
    // Full 32-bit wraps need no correction: 200 played against 150 recorded.
    EXPECT_EQ(50, device->GetClockDrift(100, 50));
    // Drift compares how far each counter moved since the previous call. Play moved 15999900
    // against record's 15999950, giving -50.
    EXPECT_EQ(-50, device->GetClockDrift(16000000, 16000000));
    // The play counter wrapped at 2^24, the record counter did not move.
    EXPECT_EQ(static_cast<int32_t>(1000 + (1u << 24) - 16000000), device->GetClockDrift(1000, 16000000));
}

TEST_F(WaveDeviceTest, RecordingStallAndSlowRateChecks)
{
    StartRecording();
    const uint32_t start = waves.time_ms();
    // 8000 ms without recorded data still passes; 8001 ms raises the recording error.
    device->MonitorRecording(start + 8000);
    EXPECT_FALSE(device->HasRecordingError());
    device->MonitorRecording(start + 8001);
    EXPECT_TRUE(device->HasRecordingError());
    EXPECT_TRUE(trace.contains("kRecordingError message posted: time-_prevRecByteCheckTime=8001"));
}

TEST_F(WaveDeviceTest, RecordingPassTakesEveryReadyBlock)
{
    StartRecording();
    // Three full blocks are ready before one pass, and that single pass delivers all three.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(in->record(960));
    waves.advance_ms(5);
    waves.script_timer(WaveTimer::kSignaled, 1);
    device->ThreadProcess();
    EXPECT_EQ(3u, transport.deliveries().size());
}

TEST_F(WaveDeviceTest, LateTimerIsRestartedAfterSixFaults)
{
    MakeDevice();
    uint32_t now = 1000;
    // The first call sets the reference time; six calls 10 ms apart then lead to exactly one
    // restart.
    device->RestartTimerIfNeeded(now);
    for (int i = 0; i < 6; ++i) {
        now += 10;
        device->RestartTimerIfNeeded(now);
    }
    EXPECT_EQ(1, trace.count(" timer issue detected => timer is restarted"));
    EXPECT_EQ(1, waves.timer_starts());
    now += 2;
    device->RestartTimerIfNeeded(now); // on time: counters cleared
    for (int i = 0; i < 6; ++i) {
        now += 10;
        device->RestartTimerIfNeeded(now);
    }
    // A second run of six late calls restarts the timer again, so the on-time call cleared the
    // count rather than carrying it over.
    EXPECT_EQ(2, trace.count(" timer issue detected => timer is restarted"));
}

} // namespace
