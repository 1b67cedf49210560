// The wave audio device on the scripted waveform system: selection, names
// and IDs, opening and closing, the start handshake, the controls through
// the mixer manager, and streaming with the real module thread.

#include <cstring>

#include "tests/media/audio/wave_device/wave_device_fixture.h"

namespace {

using webrtc::AudioDeviceWindowsWave;

TEST_F(WaveDeviceTest, InitNeedsASelectedDevice)
{
    // Before any device is selected, both Init calls return -1. With the two scripted outputs the
    // valid indexes are 0 and 1, so index 2 is refused and the trace names that range.
    MakeDevice();
    EXPECT_EQ(-1, device->InitPlayout());
    EXPECT_EQ(-1, device->InitRecording());
    EXPECT_EQ(-1, device->SetPlayoutDevice(static_cast<uint16_t>(2)));
    EXPECT_TRUE(trace.contains("device index is out of range [0,1]"));
    EXPECT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(1)));
    EXPECT_EQ(0, device->InitPlayout());
    EXPECT_TRUE(device->PlayoutIsInitialized());
    // The fake records the ID passed to its open call, so 1 shows that the selected index reaches
    // the platform open unchanged.
    EXPECT_EQ(1u, waves.last_open_out_id());
    EXPECT_TRUE(trace.contains("opening output device corresponding to device ID 1"));
    EXPECT_TRUE(trace.contains("initial playout status: _playBufDelay=80, _minPlayBufDelay=25"));
    // Selection is refused while the device is open.
    EXPECT_EQ(-1, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    // StopPlayout after InitPlayout alone, with no StartPlayout, still closes the output handle.
    EXPECT_EQ(0, device->StopPlayout());
    EXPECT_EQ(nullptr, waves.open_out());
    EXPECT_TRUE(trace.contains("_hWaveOut is now set to NULL"));
}

TEST_F(WaveDeviceTest, NoIndexIsValidWithoutDevices)
{
    // Emptying both fake lists before MakeDevice leaves the device with zero devices, so even
    // index 0 is refused, with its own message rather than a range.
    waves.outputs.clear();
    waves.inputs.clear();
    MakeDevice();
    EXPECT_EQ(-1, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    EXPECT_TRUE(trace.contains("no waveform-audio output device to select"));
    EXPECT_EQ(-1, device->SetRecordingDevice(static_cast<uint16_t>(0)));
    EXPECT_TRUE(trace.contains("no waveform-audio input device to select"));
    EXPECT_EQ(-1, device->InitPlayout());
    EXPECT_EQ(-1, device->InitRecording());
}

TEST_F(WaveDeviceTest, CommunicationDeviceFallsBackToTheDefault)
{
    MakeDevice();
    // Selecting the communication device succeeds even with none present; the fallback happens at
    // InitPlayout, which opens WAVE_MAPPER with no flags.
    ASSERT_EQ(0, device->SetPlayoutDevice(webrtc::kDefaultCommunicationDevice));
    ASSERT_EQ(0, device->InitPlayout());
    EXPECT_TRUE(trace.contains("unable to open default communication device => using default instead"));
    EXPECT_EQ(WAVE_MAPPER, waves.last_open_out_id());
    EXPECT_EQ(0u, waves.last_open_out_flags());
    // Playout is closed so that the next InitPlayout opens afresh, this time with a communication
    // device present.
    device->StopPlayout();

    waves.has_communication_device = true;
    ASSERT_EQ(0, device->InitPlayout());
    EXPECT_TRUE(trace.contains("opening default communication device"));
    EXPECT_EQ(WAVE_OPEN_DEFAULT_COMMUNICATION, waves.last_open_out_flags());
}

TEST_F(WaveDeviceTest, FailedOpenIsReported)
{
    MakeDevice();
    // Every open from here on fails with this scripted result; the trace carries the numeric error
    // and its description.
    waves.open_result = WAVE_ALLOCATED;
    ASSERT_EQ(0, device->SetRecordingDevice(webrtc::kDefaultDevice));
    EXPECT_EQ(-1, device->InitRecording());
    EXPECT_TRUE(trace.contains("waveInOpen() failed (err=4)"));
    EXPECT_TRUE(trace.contains("Error details: The specified device is already in use."));
    EXPECT_FALSE(device->RecordingIsInitialized());
    bool available = true;
    // The query itself succeeds but reports the input as unavailable while opens fail.
    EXPECT_EQ(0, device->RecordingIsAvailable(available));
    EXPECT_FALSE(available);
}

TEST_F(WaveDeviceTest, StartWithoutTheModuleThreadTimesOut)
{
    MakeDevice();
    // Init is never called here, so nothing answers the start handshake; the 20 ms timeout keeps
    // the failure quick.
    device->SetStartTimeout(20);
    ASSERT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->InitPlayout());
    EXPECT_EQ(-1, device->StartPlayout());
    EXPECT_TRUE(trace.contains("failed to activate playout"));
    EXPECT_FALSE(device->IsPlaying());
    // A failed start also undoes InitPlayout: the device is no longer initialized and the output
    // handle is closed.
    EXPECT_FALSE(device->PlayoutIsInitialized());
    EXPECT_EQ(nullptr, waves.open_out());

    ASSERT_EQ(0, device->SetRecordingDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->InitRecording());
    EXPECT_EQ(-1, device->StartRecording());
    EXPECT_TRUE(trace.contains("failed to activate recording"));
    EXPECT_FALSE(device->RecordingIsInitialized());
}

TEST_F(WaveDeviceTest, NamesAndInstanceIds)
{
    // Output 1 fails the instance-ID size query and input 0 fails the instance-ID query itself; in
    // both cases the device name is returned as the GUID, as the later checks show.
    waves.outputs[1].instance_id_size_fails = true;
    waves.inputs[0].instance_id_fails = true;
    MakeDevice();
    EXPECT_EQ(2, device->PlayoutDeviceCount());
    EXPECT_EQ(1, device->RecordingDeviceCount());
    char name[webrtc::kAdmMaxDeviceNameSize];
    char guid[webrtc::kAdmMaxGuidSize];
    ASSERT_EQ(0, device->PlayoutDeviceName(0xFFFF, name, guid)); // the default index names device 0
    EXPECT_STREQ("Speakers (Fake)", name);
    EXPECT_STREQ("{0.0.0.00000000}.{speakers}", guid);
    ASSERT_EQ(0, device->PlayoutDeviceName(1, name, guid));
    EXPECT_STREQ("Headset (Fake)", guid);
    EXPECT_TRUE(trace.contains("waveOutMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=8)"));
    ASSERT_EQ(0, device->RecordingDeviceName(0, name, guid));
    EXPECT_STREQ("Microphone (Fake)", guid);
    EXPECT_TRUE(trace.contains("waveInMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=8)"));
    // A null GUID buffer is accepted, while a null name buffer is refused below.
    ASSERT_EQ(0, device->RecordingDeviceName(0, name, nullptr));
    EXPECT_EQ(-1, device->PlayoutDeviceName(2, name, guid));
    EXPECT_EQ(-1, device->RecordingDeviceName(0, nullptr, guid));
    waves.inputs.clear();
    // With no inputs left, even the default index fails because there is no device 0 to name.
    EXPECT_EQ(-1, device->RecordingDeviceName(0xFFFF, name, guid));
}

TEST_F(WaveDeviceTest, WaveOutVolumePacksRightIntoTheHighHalf)
{
    MakeDevice();
    ASSERT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->InitPlayout());
    // Left 0x8000 fills the low 16 bits and right 0x4000 the high 16 bits, giving 0x40008000;
    // GetWaveOutVolume unpacks the same two halves.
    ASSERT_EQ(0, device->SetWaveOutVolume(0x8000, 0x4000));
    uint32_t packed = 0;
    ASSERT_EQ(WAVE_OK, waves.open_out()->get_volume(&packed));
    EXPECT_EQ(0x40008000u, packed);
    uint16_t left = 0, right = 0;
    ASSERT_EQ(0, device->GetWaveOutVolume(left, right));
    EXPECT_EQ(0x8000, left);
    EXPECT_EQ(0x4000, right);

    // Clearing the capability bits after the open still makes the next set fail, so the capability
    // is checked on each call, not only at open.
    waves.outputs[0].caps.support = 0;
    EXPECT_EQ(-1, device->SetWaveOutVolume(1, 1));
    EXPECT_TRUE(trace.contains("device does not support volume control using the Wave API"));
}

TEST_F(WaveDeviceTest, AvailabilityQueriesCloseTheMixerLine)
{
    MakeDevice();
    ASSERT_EQ(0, device->SetRecordingDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->InitRecording());
    EXPECT_TRUE(device->MicrophoneIsInitialized());
    uint32_t maximum = 0, minimum = 7;
    // The microphone volume range reported through the mixer is 0 to 255.
    EXPECT_EQ(0, device->MaxMicrophoneVolume(maximum));
    EXPECT_EQ(255u, maximum);
    EXPECT_EQ(0, device->MinMicrophoneVolume(minimum));
    EXPECT_EQ(0u, minimum);
    EXPECT_EQ(0, device->SetMicrophoneMute(true));
    // The fake mixer's stored control for mixer 0 shows that the mute setting actually reached the
    // mixer.
    EXPECT_EQ(1u, mixers.value(0, kMicMute));

    bool available = false;
    // The availability query closes the input mixer line, so the next set fails until
    // InitMicrophone reopens it.
    EXPECT_EQ(0, device->MicrophoneMuteIsAvailable(available));
    EXPECT_TRUE(available);
    EXPECT_EQ(-1, device->SetMicrophoneMute(false));
    EXPECT_TRUE(trace.contains("no avaliable input mixer exists"));
    ASSERT_EQ(0, device->InitMicrophone());
    EXPECT_EQ(0, device->SetMicrophoneMute(false));
    EXPECT_EQ(0u, mixers.value(0, kMicMute));

    // Missing boost is reported as unavailable with a 0 return, not as an error.
    EXPECT_EQ(0, device->MicrophoneBoostIsAvailable(available));
    EXPECT_FALSE(available);
    EXPECT_EQ(0, device->SpeakerVolumeIsAvailable(available)); // no output selected: kind default
    EXPECT_TRUE(available);
    uint32_t volume = 0;
    // No speaker has been initialized, so reading its volume fails even though the query above
    // reported it available.
    EXPECT_EQ(-1, device->GetSpeakerVolume(volume));
}

TEST_F(WaveDeviceTest, SpeakerControlsGoThroughTheMixer)
{
    MakeDevice();
    ASSERT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    // InitSpeaker alone, without InitPlayout, is enough for the speaker volume and mute controls
    // below.
    ASSERT_EQ(0, device->InitSpeaker());
    EXPECT_TRUE(device->SpeakerIsInitialized());
    EXPECT_EQ(0, device->SetSpeakerVolume(4000));
    uint32_t volume = 0;
    EXPECT_EQ(0, device->GetSpeakerVolume(volume));
    EXPECT_EQ(4000u, volume);
    EXPECT_EQ(0, device->SetSpeakerMute(true));
    bool muted = false;
    EXPECT_EQ(0, device->GetSpeakerMute(muted));
    EXPECT_TRUE(muted);
    bool boost = false;
    // Boost is a microphone control and the microphone was never initialized here, so the read
    // fails.
    EXPECT_EQ(-1, device->GetMicrophoneBoost(boost));
}

TEST_F(WaveDeviceTest, StereoSettingsAndLayer)
{
    MakeDevice();
    int32_t layer = 0;
    EXPECT_EQ(0, device->GetAudioLayer(layer));
    EXPECT_EQ(webrtc::kWaveAudioLayer, layer);
    bool stereo = false;
    // Stereo playout is on by default; turning it off before InitPlayout makes the open use a
    // one-channel format.
    EXPECT_EQ(0, device->GetStereoPlayout(stereo));
    EXPECT_TRUE(stereo);
    EXPECT_EQ(0, device->SetStereoPlayout(false));
    EXPECT_EQ(0, device->GetStereoPlayout(stereo));
    EXPECT_FALSE(stereo);
    ASSERT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->InitPlayout());
    EXPECT_EQ(1, waves.open_out()->format().channels);
    EXPECT_EQ(96000u, waves.open_out()->format().avg_bytes_per_sec);
    webrtc::BufferType type = webrtc::kFixedBufferSize;
    uint16_t size = 0;
    EXPECT_EQ(0, device->GetPlayoutBuffer(type, size));
    // The default buffer is adaptive, and its 80 matches the initial _playBufDelay traced when
    // playout is initialized.
    EXPECT_EQ(webrtc::kAdaptiveBufferSize, type);
    EXPECT_EQ(80, size);
}

TEST_F(WaveDeviceTest, StreamsBothDirectionsOnTheModuleThread)
{
    MakeDevice();
    // With AGC on, the microphone level the transport asks for is written to the mixer by the
    // volume setter thread; the answers below make the transport ask for 123.
    device->SetAGC(true);
    transport.set_answers(0, 123); // the transport asks for microphone level 123
    // Init starts the threads that the start handshake and the volume getter and setter rely on;
    // without it StartPlayout times out, as shown earlier.
    ASSERT_EQ(0, device->Init());
    ASSERT_EQ(0, device->SetPlayoutDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->SetRecordingDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, device->InitPlayout());
    ASSERT_EQ(0, device->InitRecording());
    ASSERT_EQ(0, device->StartPlayout());
    ASSERT_EQ(0, device->StartRecording());
    FakeWaveOut *output = waves.open_out();
    FakeWaveIn *input = waves.open_in();
    ASSERT_NE(nullptr, output);
    ASSERT_NE(nullptr, input);

    // Ten milliseconds of virtual time per step; the device plays and
    // records in step with it.
    for (int i = 0; i < 300 && (transport.deliveries().size() < 20 || mixers.value(0, kMicVolume) != 123); ++i) {
        // The loop stops once 20 deliveries have arrived and mixer 0 holds 123, or after 300
        // steps. Each recorded block uses the step index as its sample value.
        waves.advance_ms(10);
        output->play(480);
        input->record(960, static_cast<int16_t>(i));
        // The real sleep gives the module thread time to service the buffers completed in this
        // step before the next one.
        platform_thread_sleep_ms(3);
    }
    EXPECT_GE(transport.deliveries().size(), 20u);
    EXPECT_GT(transport.play_requests(), 10);
    EXPECT_EQ(123u, mixers.value(0, kMicVolume)); // set by the volume setter thread

    // Stopping both directions and then calling Terminate closes both handles and shuts the volume
    // threads down, which the traces below confirm.
    EXPECT_EQ(0, device->StopRecording());
    EXPECT_EQ(0, device->StopPlayout());
    EXPECT_EQ(0, device->Terminate());
    EXPECT_FALSE(device->IsInitialized());
    EXPECT_TRUE(trace.contains("  volume getter thread is now closed"));
    EXPECT_TRUE(trace.contains("  volume setter thread is now closed"));
    EXPECT_EQ(nullptr, waves.open_out());
    EXPECT_EQ(nullptr, waves.open_in());
}

TEST_F(WaveDeviceTest, InitFailsWhenTheTimerCannotStart)
{
    // A scripted timer failure makes Init fail and leaves the device uninitialized.
    waves.wave_timer_fails = true;
    MakeDevice();
    EXPECT_EQ(-1, device->Init());
    EXPECT_TRUE(trace.contains("failed to start the timer event"));
    EXPECT_FALSE(device->IsInitialized());
}

} // namespace
