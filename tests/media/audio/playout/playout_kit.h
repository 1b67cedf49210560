#pragma once

// A wrapper with scripted devices whose inputs are fed by test producers
// and whose transport is driven block by block on the test's thread, the
// manual media clock stepping 10 ms per render block.

#include <string>

#include "media/audio/resync/audio_resync_fifo.h"
#include "tests/media/audio/device_thread/device_thread_fixture.h"
#include "tests/media/audio/mic_chain/mic_chain_kit.h"

class PlayoutFixture : public DeviceThreadTest {
  protected:
    void SetUp() override
    {
        DeviceThreadTest::SetUp();
        Create();
        for (audio_output &p : producers)
            audio_output_init(&p);
    }
    void TearDown() override
    {
        for (audio_output &p : producers) {
            if (audio_output_is_connected(&p))
                audio_disconnect(&p);
            audio_output_destroy(&p);
        }
        DeviceThreadTest::TearDown();
    }
    void Connect(int input) { audio_connect(&producers[input], webrtc_io_wrapper_get_input(wrapper, input)); }
    // Pushes blocks of a tone at rate into input (10 ms each).
    void Push(int input, int blocks, double hz, double amp, uint32_t rate = 32000)
    {
        for (int i = 0; i < blocks; ++i) {
            std::vector<int16_t> tone = mic_kit::Tone(hz, rate, 1, amp, &positions[input]);
            audioframe *frame = audioframe_create_from_s16(audioframe_context_default(), tone.data(),
                                                           static_cast<int32_t>(rate / 100), 1);
            frame->metadata.sample_rate = rate;
            audio_output_push_frame(&producers[input], frame);
            audioframe_destroy(frame);
        }
    }
    // One render block; the clock moves step_us first. Returns
    // num_samples_out (sentinel 12345 when untouched).
    uint32_t Play(std::vector<int16_t> *out, uint32_t rate = 48000, uint8_t channels = 2, uint64_t step_us = 10000)
    {
        AdvanceUs(step_us);
        out->assign(static_cast<size_t>(rate / 100) * (channels ? channels : 1) + 64, 0);
        uint32_t produced = 12345;
        wrapper->transport->NeedMorePlayData(rate / 100, 2, channels, rate, out->data(), produced, nullptr, nullptr);
        return produced;
    }
    std::string Log(webrtc_io_log which)
    {
        static char text[65536];
        microlog_print(text, sizeof(text), webrtc_io_log_get(which));
        return text;
    }

    audio_output producers[2];
    uint64_t positions[2] = {0, 0};
};
