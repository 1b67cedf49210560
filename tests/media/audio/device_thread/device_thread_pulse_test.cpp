// The device thread on the endpoint device against a PulseAudio daemon of
// the test's own: playback requested as "default" follows a change of the
// daemon's default sink.

#include <gtest/gtest.h>

#include <string>

#include "media/audio/audio_io/webrtc_io_wrapper.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/audio/endpoint_device/pulse_daemon.h"

namespace {

// Copied under the wrapper's lock, since the device thread updates it.
std::string PlaybackStatus(webrtc_io_wrapper *wrapper)
{
    std::lock_guard<std::recursive_mutex> guard(wrapper->state_lock);
    return wrapper->playback_status;
}

template <typename Done> bool WaitFor(webrtc_io_wrapper *wrapper, Done done)
{
    // 1500 rounds of 10 ms, about 15 s; each round signals wake so the device thread runs another
    // pass.
    for (int i = 0; i < 1500; ++i) {
        if (done())
            return true;
        platform_wait_object_signal(wrapper->wake);
        platform_thread_sleep_ms(10);
    }
    return done();
}

TEST(DeviceThreadPulse, DefaultPlaybackFollowsTheDefaultSink)
{
    if (!PeerKit::commandExists("pulseaudio"))
        PEER_MISSING("pulseaudio", "pulseaudio");
    if (!PeerKit::commandExists("pactl"))
        PEER_MISSING("pactl", "pulseaudio-utils");
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.log();
    // keeping the sink running needs pacat, hence that tool and package name.
    if (!daemon.keep_sink_running())
        PEER_MISSING("pacat", "pulseaudio-utils");
    // A second null sink described as Second gives the default somewhere to move.
    ASSERT_TRUE(PeerKit::commandSucceeds("pactl load-module module-null-sink sink_name=halyard_second "
                                         "sink_properties=device.description=Second"));
    // Makes the daemon's own sink the default first, so "default" playback starts there.
    ASSERT_TRUE(PeerKit::commandSucceeds(std::string("pactl set-default-sink ") + PulseDaemon::kSinkName));

    media_environment_initialise(0);
    webrtc_io_wrapper *wrapper = webrtc_io_wrapper_create(nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, wrapper);
    // Creation must have succeeded against the daemon; the daemon log is printed otherwise.
    ASSERT_NE(nullptr, wrapper->device.load()) << daemon.log();
    // Against the daemon the endpoint device is expected, not the wave one.
    EXPECT_FALSE(wrapper->wave_device);

    webrtc_io_wrapper_set_playback_device(wrapper, "default");
    EXPECT_TRUE(WaitFor(wrapper, [&] { return wrapper->playing.load(); }));
    EXPECT_EQ(PulseDaemon::kSinkDescription, PlaybackStatus(wrapper));

    ASSERT_TRUE(PeerKit::commandSucceeds("pactl set-default-sink halyard_second"));
    // The framework enumerates when the system reports a device change; that
    // refreshes the default names and the next pass follows.
    webrtc_io_device_entry entries[16];
    const int found = webrtc_io_wrapper_enumerate_devices(wrapper, entries, 16);
    EXPECT_GE(found, 3);
    EXPECT_TRUE(WaitFor(wrapper, [&] { return PlaybackStatus(wrapper) == "Second" && wrapper->playing.load(); }))
        << PlaybackStatus(wrapper);
    // The last playback entry named Second decides whether it was listed as the default.
    bool listed = false;
    for (int i = 0; i < found; ++i)
        if (entries[i].is_playback && std::string(entries[i].name) == "Second")
            listed = entries[i].is_default_playback == 1;
    EXPECT_TRUE(listed);

    webrtc_io_wrapper_destroy(wrapper);
}

} // namespace
