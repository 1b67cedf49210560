// The audio I/O wrapper's device thread with scripted devices: creation and
// forced device kinds, requests by name and GUID, "default" following, stall
// restarts on the manual clock, enumeration entries and events, and the
// extra-delay table.

#include "tests/media/audio/device_thread/device_thread_fixture.h"

namespace {

TEST_F(DeviceThreadTest, CreatesTheEndpointDeviceFirst)
{
    Create();
    EXPECT_EQ(1, Factory().core_created.load());
    EXPECT_EQ(0, Factory().wave_created.load());
    EXPECT_FALSE(wrapper->wave_device);
    EXPECT_TRUE(wrapper->stereo);
    EXPECT_TRUE(Device()->agc());
    EXPECT_GE(0, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_DEVICE_FAILED));
}

TEST_F(DeviceThreadTest, ForcedDeviceKinds)
{
    struct Case {
        const char *config;
        bool core_supported;
        int core, wave;
        bool checked;
    } cases[] = {
        {"force_wave_audio=yes\n", true, 0, 1, false},
        {"force_core_audio=yes\n", false, 1, 0, false},
        {"", false, 0, 1, true},
    };
    for (const Case &c : cases) {
        WriteConfig(c.config);
        Factory().core_supported = c.core_supported;
        Factory().core_created = 0;
        Factory().wave_created = 0;
        Factory().support_checks = 0;
        Create();
        EXPECT_EQ(c.core, Factory().core_created.load()) << c.config;
        EXPECT_EQ(c.wave, Factory().wave_created.load()) << c.config;
        EXPECT_EQ(c.checked, Factory().support_checks.load() > 0) << c.config;
        EXPECT_EQ(c.wave == 1, wrapper->wave_device.load()) << c.config;
        EXPECT_EQ(c.wave == 0, wrapper->stereo.load()) << c.config;
        webrtc_io_wrapper_destroy(wrapper);
        wrapper = nullptr;
    }
}

TEST_F(DeviceThreadTest, NoDeviceRaisesEventsAndRetriesOnPeriodicRun)
{
    Factory().core_supported = false;
    Factory().wave_available = false;
    Create();
    EXPECT_EQ(nullptr, wrapper->device.load());
    // (Creation raised the event before the test named its object.)
    webrtc_io_wrapper_periodic_run(wrapper);
    EXPECT_EQ(nullptr, wrapper->device.load());
    EXPECT_EQ(3, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_DEVICE_FAILED));
    webrtc_io_device_entry entries[4];
    EXPECT_EQ(0, webrtc_io_wrapper_enumerate_devices(wrapper, entries, 4));
    EXPECT_EQ(2, EventLevel(MEDIA_DIAGNOSTICS_NO_SPEAKER));
    EXPECT_EQ(2, EventLevel(MEDIA_DIAGNOSTICS_NO_MICROPHONE));
    // The status report shows no device and the enumeration counters.
    webrtc_io_wrapper_status_report(wrapper);
    char text[8192];
    media_debug_modules_print(text, sizeof(text));
    EXPECT_NE(nullptr, std::strstr(text, "enum 1/0/0"));

    Factory().wave_available = true;
    webrtc_io_wrapper_periodic_run(wrapper);
    EXPECT_NE(nullptr, wrapper->device.load());
    EXPECT_GE(0, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_DEVICE_FAILED));
}

TEST_F(DeviceThreadTest, CaptureByNameStartsAndRepeatingItDoesNothing)
{
    Create();
    webrtc_io_wrapper_set_capture_device(wrapper, "Mic B");
    ASSERT_TRUE(WaitFor([&] { return wrapper->recording.load(); }));
    EXPECT_EQ(1, Device()->recording_index());
    EXPECT_EQ("Mic B", Status(true));
    EXPECT_EQ(1, Device()->recording_starts());
    EXPECT_TRUE(wrapper->reinit_flags & WEBRTC_IO_REINIT_CAPTURE_STARTED);

    webrtc_io_wrapper_set_capture_device(wrapper, "Mic B");
    ASSERT_TRUE(WaitFor([&] { return !wrapper->pending_capture.load(); }));
    platform_thread_sleep_ms(50);
    EXPECT_EQ(1, Device()->recording_starts());

    webrtc_io_wrapper_set_capture_device(wrapper, "Mic A");
    ASSERT_TRUE(WaitFor([&] { return Device()->recording_starts() == 2; }));
    EXPECT_EQ(0, Device()->recording_index());
}

TEST_F(DeviceThreadTest, UnknownCaptureNameIsRetriedEveryPass)
{
    Create();
    webrtc_io_wrapper_set_capture_device(wrapper, "Mic Z");
    ASSERT_TRUE(WaitFor([&] { return Status(true) == "Device not found"; }));
    EXPECT_EQ(3, EventLevel(MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED));
    EXPECT_FALSE(wrapper->recording);
    webrtc_io_wrapper_set_capture_device(wrapper, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Status(true) == "[null]"; }));
}

TEST_F(DeviceThreadTest, DefaultCaptureFollowsTheSystemDefault)
{
    Create();
    webrtc_io_wrapper_set_capture_device(wrapper, "default");
    ASSERT_TRUE(WaitFor([&] { return wrapper->recording.load(); }));
    EXPECT_EQ("Mic A", Status(true));
    EXPECT_TRUE(wrapper->capture_follows_default);

    // Repeating "default" while the default stays does nothing.
    webrtc_io_wrapper_set_capture_device(wrapper, "default");
    ASSERT_TRUE(WaitFor([&] { return !wrapper->pending_capture.load(); }));
    platform_thread_sleep_ms(50);
    EXPECT_EQ(1, Device()->recording_starts());

    // The system default moves; an enumeration notices it and the next pass
    // restarts capture on the new default.
    Device()->set_default_capture(1);
    webrtc_io_device_entry entries[8];
    EXPECT_EQ(4, webrtc_io_wrapper_enumerate_devices(wrapper, entries, 8));
    ASSERT_TRUE(WaitFor([&] { return Status(true) == "Mic B"; }));
    EXPECT_EQ(2, Device()->recording_starts());
    EXPECT_EQ(1, Device()->recording_index());
}

TEST_F(DeviceThreadTest, PlaybackByGuidAndDefault)
{
    Create();
    webrtc_io_wrapper_set_playback_guid(wrapper, "{spk-b}");
    ASSERT_TRUE(WaitFor([&] { return wrapper->playing.load(); }));
    EXPECT_EQ("Speaker B", Status(false));
    EXPECT_TRUE(wrapper->playback_by_guid);

    webrtc_io_wrapper_set_playback_device(wrapper, "default");
    ASSERT_TRUE(WaitFor([&] { return Status(false) == "Speaker A"; }));
    Device()->set_default_playback(1);
    webrtc_io_device_entry entries[8];
    webrtc_io_wrapper_enumerate_devices(wrapper, entries, 8);
    ASSERT_TRUE(WaitFor([&] { return Status(false) == "Speaker B" && wrapper->playing.load(); }));
}

TEST_F(DeviceThreadTest, StalledMicrophoneIsRestartedAfterFiveSeconds)
{
    Create();
    webrtc_io_wrapper_set_capture_device(wrapper, "Mic A");
    ASSERT_TRUE(WaitFor([&] { return wrapper->recording.load(); }));
    Device()->deliver_recorded(1000);
    EXPECT_EQ(1u, wrapper->mic_callbacks_since_restart.load());

    // 4.9 s without a block is no stall.
    AdvanceUs(4900000);
    platform_wait_object_signal(wrapper->wake);
    platform_thread_sleep_ms(50);
    EXPECT_EQ(1, Device()->recording_starts());

    AdvanceUs(200000);
    ASSERT_TRUE(WaitFor([&] { return Device()->recording_starts() == 2; }));
    EXPECT_TRUE(wrapper->recording);
    char text[16384];
    media_debug_modules_print(text, sizeof(text));
    EXPECT_NE(nullptr, std::strstr(text, "restart microphone; last samples 5100000 us; 1 since restart"));
}

TEST_F(DeviceThreadTest, StalledSpeakerIsRestarted)
{
    Create();
    webrtc_io_wrapper_set_playback_device(wrapper, "Speaker A");
    ASSERT_TRUE(WaitFor([&] { return wrapper->playing.load(); }));
    AdvanceUs(5000001);
    ASSERT_TRUE(WaitFor([&] { return Device()->playout_starts() == 2; }));
    EXPECT_EQ(3, EventLevel(MEDIA_DIAGNOSTICS_SPEAKER_STOPPED));
}

TEST_F(DeviceThreadTest, EnumerationEntries)
{
    Create();
    webrtc_io_device_entry entries[8];
    EXPECT_EQ(4, webrtc_io_wrapper_enumerate_devices(wrapper, nullptr, 0));
    ASSERT_EQ(3, webrtc_io_wrapper_enumerate_devices(wrapper, entries, 3));
    EXPECT_STREQ("Speaker A", entries[0].name);
    EXPECT_STREQ("{spk-a}", entries[0].guid);
    EXPECT_EQ(1, entries[0].is_playback);
    EXPECT_EQ(1, entries[0].is_default_playback);
    EXPECT_EQ(0, entries[1].is_default_playback);
    EXPECT_STREQ("Mic A", entries[2].name);
    EXPECT_EQ(1, entries[2].is_capture);
    EXPECT_EQ(1, entries[2].is_default_capture);
    EXPECT_EQ(16000, entries[2].sample_rate);
    EXPECT_EQ(0, entries[2].reserved);
    EXPECT_GE(0, EventLevel(MEDIA_DIAGNOSTICS_NO_SPEAKER));
    EXPECT_EQ(1u, wrapper->enumerations_completed.load());
    EXPECT_EQ(3u, wrapper->devices_found.load());
}

TEST_F(DeviceThreadTest, ExtraDelayTable)
{
    webrtc_io_set_extra_delay_match("Brandname");
    EXPECT_EQ(40, webrtc_io_device_extra_delay_ms("Microphone (Brandname USB)"));
    EXPECT_EQ(0, webrtc_io_device_extra_delay_ms("Microphone (Other)"));
    webrtc_io_set_extra_delay_match("");
    EXPECT_EQ(0, webrtc_io_device_extra_delay_ms("Microphone (Brandname USB)"));
    webrtc_io_set_extra_delay_match(nullptr);
    WriteConfig("device_extra_delay_match=Headset\n");
    EXPECT_EQ(40, webrtc_io_device_extra_delay_ms("Headset Mic"));

    Create();
    webrtc_io_wrapper_set_capture_device(wrapper, "Mic A");
    ASSERT_TRUE(WaitFor([&] { return wrapper->recording.load(); }));
    EXPECT_EQ(0, wrapper->device_extra_delay_ms.load());
}

TEST_F(DeviceThreadTest, CpuTradeoffChangeRestartsBothDirections)
{
    Create();
    webrtc_io_wrapper_set_capture_device(wrapper, "Mic A");
    webrtc_io_wrapper_set_playback_device(wrapper, "Speaker A");
    ASSERT_TRUE(WaitFor([&] { return wrapper->recording.load() && wrapper->playing.load(); }));
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, -1);
    EXPECT_FALSE(wrapper->stereo);
    ASSERT_TRUE(WaitFor([&] { return Device()->recording_starts() == 2 && Device()->playout_starts() == 2; }));
    EXPECT_TRUE(wrapper->reinit_flags & WEBRTC_IO_REINIT_CPU_TRADEOFF);
}

TEST_F(DeviceThreadTest, SupersededCreationGivesUpAndLengthensTheWait)
{
    // The first support check blocks until released; the starter gives up
    // waiting after 20 ms and a second attempt begins.
    static std::atomic<bool> release{false};
    static std::atomic<int> calls{0};
    release = false;
    calls = 0;
    static const webrtc_audio_io_device_factory blocking = {
        [] {
            if (calls++ == 0)
                while (!release)
                    platform_thread_sleep_ms(1);
            return true;
        },
        [](int32_t) { return MakeFake(false); },
        [](int32_t) { return MakeFake(true); },
    };
    webrtc_audio_io_set_device_factory(&blocking);
    webrtc_audio_io_set_creation_wait_ms(20);
    Create();
    EXPECT_EQ(nullptr, wrapper->device.load());
    // The first attempt's thread may start after Create gave up waiting; the
    // second attempt must not begin before it is in the check, or the second
    // one would be the blocked one.
    for (int i = 0; i < 2500 && calls.load() == 0; ++i)
        platform_thread_sleep_ms(2);
    if (calls.load() != 1)
        release = true;
    ASSERT_EQ(1, calls.load());
    webrtc_io_wrapper_periodic_run(wrapper);
    // The second attempt finds the check free and makes the device while the
    // first is still blocked. On a loaded machine it may take longer than the
    // 20 ms wait itself (it then finishes as a late attempt), so wait for the
    // device rather than expecting it when periodic_run returns.
    const bool made = WaitFor([&] { return wrapper->device.load() != nullptr; });
    release = true;
    ASSERT_TRUE(made);
    for (int i = 0; i < 2500 && webrtc_audio_io_creation_wait_ms() == 20; ++i)
        platform_thread_sleep_ms(2);
    EXPECT_EQ(40u, webrtc_audio_io_creation_wait_ms());
    EXPECT_EQ(2, Factory().core_created.load()); // the first one was discarded
    for (int i = 0; i < 2500 && FakeAudioDevice::destroyed() == 0; ++i)
        platform_thread_sleep_ms(2);
    EXPECT_EQ(1, FakeAudioDevice::destroyed());
    // The superseded thread ended; only the live one runs and is joined, and
    // the live device is destroyed once.
    webrtc_io_wrapper_destroy(wrapper);
    wrapper = nullptr;
    EXPECT_EQ(2, FakeAudioDevice::destroyed());
}

} // namespace
