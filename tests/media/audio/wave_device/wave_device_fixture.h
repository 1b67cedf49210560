#pragma once

// A wave device over a scripted waveform system (two outputs, one input) and
// a scripted mixer with a speaker line and a microphone behind a wave-in
// line. Streaming can be started without the module thread: a helper thread
// asks for the start while the test runs the module thread's passes itself,
// so every later pass is the test's own, on the virtual clock.

#include <gtest/gtest.h>

#include <atomic>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/wave_device/wave_device.h"
#include "platform/audio_mixer/fake/mixer_fake.h"
#include "platform/threads/platform_thread.h"
#include "platform/wave_out_in/fake/wave_fake.h"
#include "tests/media/audio/device/recording_transport.h"
#include "tests/media/audio/device/trace_capture.h"

class WaveDeviceTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kMicVolume = 40;
    static constexpr uint32_t kMicMute = 41;

    WaveDeviceTest()
    {
        for (int i = 0; i < 2; ++i) {
            FakeWaveDevice out;
            out.caps.product_name = i == 0 ? "Speakers (Fake)" : "Headset (Fake)";
            out.caps.formats = WAVE_FORMAT_48K_STEREO_16 | WAVE_FORMAT_48K_MONO_16;
            out.caps.support = WAVE_SUPPORT_VOLUME | WAVE_SUPPORT_LRVOLUME;
            out.instance_id = i == 0 ? "{0.0.0.00000000}.{speakers}" : "{0.0.0.00000000}.{headset}";
            out.card = 0;
            waves.outputs.push_back(out);
        }
        FakeWaveDevice in;
        in.caps.product_name = "Microphone (Fake)";
        in.instance_id = "{0.0.1.00000000}.{microphone}";
        in.card = 0;
        waves.inputs.push_back(in);
        waves.set_time_ms(1000);

        FakeMixer mixer;
        mixer.caps.product_name = "Fake Mixer";
        FakeMixerDestination speakers;
        speakers.line = FakeMixerSystem::line(100, MIXER_LINE_DST_SPEAKERS, "Speakers");
        speakers.line.controls.push_back(FakeMixerSystem::control(11, MIXER_CONTROL_VOLUME, "Volume", 30000));
        speakers.line.controls.push_back(FakeMixerSystem::control(12, MIXER_CONTROL_MUTE, "Mute", 0, 1, 2));
        speakers.sources.push_back(FakeMixerSystem::line(101, MIXER_LINE_SRC_WAVEOUT, "Wave"));
        mixer.destinations.push_back(speakers);
        FakeMixerDestination wavein;
        wavein.line = FakeMixerSystem::line(200, MIXER_LINE_DST_WAVEIN, "Recording");
        FakeMixerLine mic = FakeMixerSystem::line(210, MIXER_LINE_SRC_MICROPHONE, "Mic");
        mic.controls.push_back(FakeMixerSystem::control(kMicVolume, MIXER_CONTROL_VOLUME, "Mic Volume", 100, 255));
        mic.controls.push_back(FakeMixerSystem::control(kMicMute, MIXER_CONTROL_MUTE, "Mic Mute", 0, 1, 2));
        wavein.sources.push_back(mic);
        mixer.destinations.push_back(wavein);
        mixers.mixers.push_back(mixer);

        buffer.RegisterAudioCallback(&transport);
        buffer.InitPlayout();
        buffer.InitRecording();
    }

    void MakeDevice()
    {
        device.reset(new webrtc::AudioDeviceWindowsWave(0, &waves, &mixers));
        device->AttachDeviceBuffer(&buffer);
    }

    // Runs module-thread passes (each with one scripted timer signal) until
    // done() or 2000 passes.
    template <typename Done> bool RunPasses(Done done)
    {
        for (int i = 0; i < 2000 && !done(); ++i) {
            waves.script_timer(WaveTimer::kSignaled, 1);
            device->ThreadProcess();
            platform_thread_sleep_ms(1);
        }
        return done();
    }

    // Starts playout (and recording) with the test running the passes.
    void StartWithoutThread(bool playout, bool recording)
    {
        std::atomic<int> result{1};
        PlatformJoinableThread *starter = platform_thread_start_joinable([&] {
            int32_t r = 0;
            if (playout)
                r |= device->StartPlayout();
            if (recording)
                r |= device->StartRecording();
            result = r;
        });
        ASSERT_NE(nullptr, starter);
        RunPasses([&] { return result.load() != 1; });
        platform_thread_join(starter);
        ASSERT_EQ(0, result.load());
    }

    // Opens and starts playout on output 0 with the passes in the test.
    void StartPlayout()
    {
        MakeDevice();
        ASSERT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
        ASSERT_EQ(0, device->InitPlayout());
        StartWithoutThread(true, false);
        ASSERT_TRUE(device->IsPlaying());
        out = waves.open_out();
        ASSERT_NE(nullptr, out);
    }

    void StartRecording()
    {
        MakeDevice();
        ASSERT_EQ(0, device->SetRecordingDevice(static_cast<uint16_t>(0)));
        ASSERT_EQ(0, device->InitRecording());
        StartWithoutThread(false, true);
        ASSERT_TRUE(device->IsRecording());
        in = waves.open_in();
        ASSERT_NE(nullptr, in);
    }

    // Queues blocks until `count` output headers are in the device.
    void FillHeaders(size_t count)
    {
        int8_t block[webrtc::AudioDeviceWindowsWave::BLOCK_BYTES] = {};
        device->Lock();
        while (out->queued() < count)
            device->Write(block, 480);
        device->Unlock();
    }

    // One playout step with msec queued per the position (the headers must
    // hold at least that much).
    int32_t PlayWithQueued(uint32_t msec)
    {
        const uint32_t written = device->GetPlayoutState().writtenSamples;
        const uint32_t played = written - msec * 48;
        device->SetWrittenSamples(written, written, played);
        out->set_played(played);
        int64_t consumed = 0;
        device->Lock();
        const int32_t result = device->PlayProc(consumed);
        device->Unlock();
        return result;
    }

    FakeWaveSystem waves;
    FakeMixerSystem mixers;
    RecordingTransport transport;
    webrtc::AudioDeviceBuffer buffer;
    TraceCapture trace;
    std::unique_ptr<webrtc::AudioDeviceWindowsWave> device;
    FakeWaveOut *out = nullptr;
    FakeWaveIn *in = nullptr;
};
