/*
 * Each test starts from a fresh scripted factory state and installs a device factory whose three
 * callbacks (support check, endpoint maker, wave maker) read that state. The test then builds the
 * wrapper on demand, and TearDown destroys it. FakeFactoryState is one process-wide object shared
 * with the wrapper's device thread. MakeFake copies the current script into each new device and
 * records it as the newest, which Device() returns. The helpers read wrapper fields under its
 * state lock, nudge the device thread through the wake object, step the manual clock and parse the
 * diagnostics printout for one event's level.
 */
#pragma once

// An audio I/O wrapper whose device thread makes scripted devices: the
// factory hands out FakeAudioDevices (as the endpoint or the wave device),
// counts creations and destructions, and can report the endpoint device as
// unsupported or make no wave device. The media environment runs on a
// manual clock (microsecond ticks), so stalls are clock steps, not waits;
// the media configuration file lives in a temporary folder of the test's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "media/audio/audio_io/webrtc_io_wrapper.h"
#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"
#include "tests/media/audio/device_thread/fake_audio_device.h"

// The test thread and the device thread both touch this; script and last go under lock, and the
// counters are atomics read without it.
struct FakeFactoryState {
    std::mutex lock;
    FakeAudioDevice::Script script;
    bool core_supported = true;
    bool wave_available = true;
    std::atomic<int> core_created{0};
    std::atomic<int> wave_created{0};
    std::atomic<int> support_checks{0};
    // The newest device made; earlier ones are not tracked here.
    FakeAudioDevice *last = nullptr;
};

inline FakeFactoryState &Factory()
{
    // A function-local static, built on first use and shared by every test in the process.
    static FakeFactoryState state;
    return state;
}

inline webrtc::AudioDeviceGeneric *MakeFake(bool wave)
{
    FakeFactoryState &f = Factory();
    std::lock_guard<std::mutex> guard(f.lock);
    // Null here makes the wave path find no device.
    if (wave && !f.wave_available)
        return nullptr;
    // Copies the script, so later edits to the shared one affect only devices made afterwards; the
    // layer tag lets each device report its kind.
    FakeAudioDevice::Script script = f.script;
    script.layer = wave ? webrtc::kWaveAudioLayer : webrtc::kCoreAudioLayer;
    f.last = new FakeAudioDevice(script);
    (wave ? f.wave_created : f.core_created)++;
    return f.last;
}

class DeviceThreadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        media_environment_initialise(-1);
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/halyard-audio-io-XXXXXX";
        static std::string folder = std::string(mkdtemp(pattern)) + "/";
        s_folder = folder;
        wq_media_set_data_folder(s_folder.c_str());
        wq_media_set_app_name("");
    }

    static void TearDownTestSuite()
    {
        // Removes the config file first, because std::remove deletes a directory only when it is
        // empty.
        std::remove((s_folder + "config.txt").c_str());
        std::remove(s_folder.c_str());
    }

    void SetUp() override
    {
        // An empty configuration each test keeps one test's settings from reaching the next.
        WriteConfig("");
        FakeFactoryState &f = Factory();
        {
            std::lock_guard<std::mutex> guard(f.lock);
            f.script = FakeAudioDevice::Script();
            f.script.playback = {{"Speaker A", "{spk-a}"}, {"Speaker B", "{spk-b}"}};
            f.script.capture = {{"Mic A", "{mic-a}"}, {"Mic B", "{mic-b}"}};
            f.core_supported = true;
            f.wave_available = true;
            f.core_created = 0;
            f.wave_created = 0;
            f.support_checks = 0;
            f.last = nullptr;
        }
        // Static so the address passed below stays valid after SetUp returns; the lambdas capture
        // nothing and reach the state through Factory().
        static const webrtc_audio_io_device_factory factory = {
            [] {
                Factory().support_checks++;
                return Factory().core_supported;
            },
            [](int32_t) { return MakeFake(false); },
            [](int32_t) { return MakeFake(true); },
        };
        webrtc_audio_io_set_device_factory(&factory);
        // The long wait lets creation finish inside Create on a slow machine; one test shortens
        // it.
        webrtc_audio_io_set_creation_wait_ms(5000);
        FakeAudioDevice::reset_counts();
        clock = media_environment_get_default_clock();
        // A new handle per test (1001 for the first, since s_handle starts at 1000), so EventLevel
        // never reads events of an earlier test's object.
        handle = ++s_handle;
    }

    void TearDown() override
    {
        // wrapper is already null when a test destroyed it itself; the factory stays installed
        // until the wrapper is gone.
        webrtc_io_wrapper_destroy(wrapper);
        wrapper = nullptr;
        webrtc_audio_io_set_device_factory(nullptr);
    }

    static void WriteConfig(const std::string &text)
    {
        std::ofstream file(s_folder + "config.txt");
        file << text;
    }

    void Create()
    {
        wrapper = webrtc_io_wrapper_create(nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, wrapper);
        // Names this test's object with group 7 and its handle; EventLevel looks events up by that
        // same pair.
        webrtc_io_wrapper_set_diagnostics(wrapper, true, handle, 7);
    }

    FakeAudioDevice *Device()
    {
        std::lock_guard<std::mutex> guard(Factory().lock);
        return Factory().last;
    }

    // Wakes the device thread until done() holds (at most 10 s).
    template <typename Done> bool WaitFor(Done done)
    {
        // 1000 rounds of 10 ms give the 10 s bound; each round signals wake so the device thread
        // runs another pass.
        for (int i = 0; i < 1000; ++i) {
            if (done())
                return true;
            platform_wait_object_signal(wrapper->wake);
            platform_thread_sleep_ms(10);
        }
        // One last check after the final sleep.
        return done();
    }

    std::string Status(bool capture)
    {
        // The device thread writes the status strings, so they are copied out under the wrapper's
        // lock.
        std::lock_guard<std::recursive_mutex> guard(wrapper->state_lock);
        return capture ? wrapper->capture_status : wrapper->playback_status;
    }

    // The device thread sees the new time only on its next pass.
    void AdvanceUs(uint64_t us) { media_clock_advance(clock, us); }

    // The level of diagnostics event code of this test's object (-1 when
    // not listed: an event switched off before it was ever raised is not
    // created at all).
    int EventLevel(int code)
    {
        // The static buffer keeps 64 KiB off the stack; strtok edits it in place, so this is not
        // reentrant.
        static char text[65536];
        media_diagnostics_print(text, sizeof(text), false);
        // Example: handle 1001 gives 7 × 4294967296 + 1001 = 30064772073.
        const unsigned long long id = (7ull << 32) | handle;
        int level = -1;
        for (char *line = std::strtok(text, "\n"); line; line = std::strtok(nullptr, "\n")) {
            unsigned long long object = 0;
            unsigned ms = 0, value = 0;
            int c = 0, l = 0;
            // Lines that do not parse as five numbers are skipped; when several match, the last
            // one wins.
            if (std::sscanf(line, "%llu %u %d %d %u", &object, &ms, &c, &l, &value) == 5 && object == id && c == code)
                level = l;
        }
        return level;
    }

    static std::string s_folder;
    static uint32_t s_handle;
    webrtc_io_wrapper *wrapper = nullptr;
    media_clock *clock = nullptr;
    uint32_t handle = 0;
};

inline std::string DeviceThreadTest::s_folder;
inline uint32_t DeviceThreadTest::s_handle = 1000;
