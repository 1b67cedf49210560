// The loopback grab against a PulseAudio daemon of the test's own: a 1 kHz
// tone played into the default (null) sink comes back from its monitor as
// 10 ms mono frames at the sink's 48 kHz mix rate.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "media/audio/loopback_grab/audio_grab.h"
#include "media/media_common/media_environment/media_environment.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/audio/endpoint_device/pulse_daemon.h"
#include "tests/media/audio/loopback_grab/grab_consumer.h"

namespace {

// Plays a raw 48 kHz stereo file into the test sink; the child's pid.
pid_t PlayFile(const std::string &path)
{
    // The child replaces itself with pacat; _exit(127) keeps it from running the test body if the
    // exec fails.
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
               "--latency-msec=20", (std::string("--device=") + PulseDaemon::kSinkName).c_str(), path.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

TEST(LoopbackGrabPulse, ToneFromTheDefaultSinkMonitor)
{
    // Without a daemon or player binary the test reports the missing peer instead of failing.
    if (!PeerKit::commandExists("pulseaudio"))
        PEER_MISSING("pulseaudio", "pulseaudio");
    if (!PeerKit::commandExists("pacat"))
        PEER_MISSING("pacat", "pulseaudio-utils");
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.log();
    // Keeping the sink running means its monitor carries the tone rather than nothing once
    // playback starts.
    ASSERT_TRUE(daemon.keep_sink_running());

    char pattern[] = "/tmp/halyard-grab-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string tone_path = std::string(pattern) + "/tone.raw";
    {
        std::ofstream tone(tone_path, std::ios::binary);
        // 20 s of a 1 kHz sine at amplitude 8000, each sample written twice for interleaved left
        // and right.
        for (int i = 0; i < 48000 * 20; ++i) {
            const int16_t v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
            tone.write(reinterpret_cast<const char *>(&v), 2);
            tone.write(reinterpret_cast<const char *>(&v), 2);
        }
    }
    const pid_t player = PlayFile(tone_path);
    ASSERT_GT(player, 0);

    media_environment *environment = nullptr;
    // The grab reads the environment's default block allocator, so it must be initialised before
    // the grab is created.
    media_environment_initialise(0);
    media_environment_get(&environment);
    GrabConsumer consumer;
    audio_grab_windows *grab = audio_grab_windows_create(environment->default_block_allocator);
    ASSERT_NE(nullptr, grab);
    audio_connect(audio_grab_windows_get_output(grab), &consumer.input);

    // 200 frames that carry the tone.
    auto loud_frames = [&] {
        std::lock_guard<std::mutex> guard(consumer.lock);
        int loud = 0;
        for (audioframe *f : consumer.frames)
            if (f->metadata.energy > -20.0f)
                loud++;
        return loud;
    };
    // 200 loud frames are 2 s of tone; a finished grab thread ends the wait early so the failure
    // shows at once.
    const bool heard = GrabConsumer::WaitFor([&] { return loud_frames() >= 200 || grab->finished.load(); });
    audio_disconnect(audio_grab_windows_get_output(grab));
    EXPECT_FALSE(grab->finished.load()) << daemon.log();
    EXPECT_TRUE(heard);
    EXPECT_EQ(48000u, grab->sample_rate.load());
    {
        std::lock_guard<std::mutex> guard(consumer.lock);
        int crossings = 0;
        int samples = 0;
        double sum = 0;
        for (audioframe *f : consumer.frames) {
            // 480 samples are 10 ms at the 48 kHz mix rate.
            EXPECT_EQ(480, f->num_samples);
            EXPECT_EQ(static_cast<uint32_t>(AS_S16), f->sample_type);
            if (f->metadata.energy <= -20.0f)
                continue;
            const int16_t *s = static_cast<const int16_t *>(f->samples);
            for (int k = 1; k < f->num_samples; ++k)
                if ((s[k - 1] < 0) != (s[k] < 0))
                    crossings++;
            for (int k = 0; k < f->num_samples; ++k)
                sum += static_cast<double>(s[k]) * s[k];
            samples += f->num_samples;
        }
        ASSERT_GT(samples, 0);
        // Frequency from the crossings of whole loud frames (a frame edge may
        // hide one crossing), level of the 8000 tone within 3 dB.
        const double hz = crossings * 0.5 * 48000.0 / samples;
        EXPECT_NEAR(1000.0, hz, 60.0);
        // A sine of peak 8000 has RMS 8000 / sqrt 2, about 5657; the tolerance is 30% of that.
        EXPECT_NEAR(8000.0 / std::sqrt(2.0), std::sqrt(sum / samples), 8000.0 / std::sqrt(2.0) * 0.3);
        ASSERT_FALSE(consumer.formats.empty());
        EXPECT_EQ(std::make_pair(48000u, 1u), consumer.formats.back());
    }
    audio_grab_windows_free(grab);
    kill(player, SIGTERM);
    int status = 0;
    // Reaping the player after SIGTERM leaves no zombie behind the test.
    waitpid(player, &status, 0);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

} // namespace
