// The microphone chain behind the wrapper's transport: output formats per
// device format, processing rate and canceller, muting, fixed gain, bad
// blocks, the gain control's level wish, a refusing consumer, and the
// re-initialisation on a trade-off change.

#include <cstring>
#include <string>

#include "media/audio/device/audio_device_defines.h"
#include "media/audio/mic_chain/processing.h"
#include "tests/media/audio/device_thread/device_thread_fixture.h"
#include "tests/media/audio/mic_chain/mic_chain_kit.h"

namespace {

using mic_kit::Consumer;
using mic_kit::Db;
using mic_kit::Rms;
using mic_kit::Tone;

// Fixture on top of the device-thread fixture. After the base set-up, Create() builds the wrapper
// and its output is connected to a Consumer, so every processed frame and format notice lands
// there. TearDown disconnects that output before the base tears down.
class MicChainTest : public DeviceThreadTest {
  protected:
    void SetUp() override
    {
        DeviceThreadTest::SetUp();
        Create();
        audio_connect(webrtc_io_wrapper_get_output(wrapper), &consumer.input);
    }
    void TearDown() override
    {
        audio_disconnect(webrtc_io_wrapper_get_output(wrapper));
        DeviceThreadTest::TearDown();
    }
    // Switches the canceller, the suppressor and the gain control, and turns the high-pass filter
    // on whenever any one of the three is on.
    void Effects(bool aec, bool ns, bool agc)
    {
        webrtc_io_wrapper_set_effects(wrapper, aec, ns, agc);
        wrapper->high_pass_enabled = aec || ns || agc;
    }
    // Feeds blocks of a tone; returns the last new_mic_level.
    uint32_t Feed(int blocks, uint32_t rate, int channels, double amp = 6000.0, double hz = 1000.0,
                  uint32_t mic_level = 100)
    {
        // level goes to each call by reference, so after the loop it holds whatever the last
        // block's call left in it; with blocks 0 it stays 0.
        uint32_t level = 0;
        for (int i = 0; i < blocks; ++i) {
            std::vector<int16_t> block = Tone(hz, rate, channels, amp, &m_position);
            // Per block: rate/100 samples per channel, 2 bytes per sample, the channel count and
            // the rate, followed by 20, 0, mic_level and false as given, and level to receive the
            // new microphone level.
            wrapper->transport->RecordedDataIsAvailable(block.data(), rate / 100, 2, static_cast<uint8_t>(channels),
                                                        rate, 20, 0, mic_level, false, level);
        }
        return level;
    }
    std::string MicLog()
    {
        // The static buffer keeps 64 KiB off the stack; each call overwrites it and returns a copy
        // as a string.
        static char text[65536];
        microlog_print(text, sizeof(text), webrtc_io_log_get(WEBRTC_IO_LOG_MICROPHONE));
        return text;
    }

    Consumer consumer;
    uint64_t m_position = 0;
};

// One format case: the device rate and channel count fed in, whether the canceller is on, the CPU
// trade-off set, and the rate and sample type expected on the output.
struct Format {
    uint32_t device_rate;
    int device_channels;
    bool aec;
    int tradeoff;
    uint32_t out_rate;
    uint32_t out_type;
};

class MicChainFormatTest : public MicChainTest, public ::testing::WithParamInterface<Format> {};

// With suppression and gain control always on, 30 blocks must give exactly 30 frames with no
// re-initialisation still pending, each 10 ms long at the expected output rate.
TEST_P(MicChainFormatTest, OneProcessedFrameEveryBlock)
{
    const Format &f = GetParam();
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, f.tradeoff);
    Effects(f.aec, true, true);
    Feed(30, f.device_rate, f.device_channels);
    ASSERT_EQ(30u, consumer.frames.size());
    EXPECT_EQ(0, wrapper->reinit_flags.load());
    EXPECT_EQ(static_cast<int32_t>(f.out_rate), wrapper->processing_sample_rate);
    for (audioframe *frame : consumer.frames) {
        EXPECT_EQ(f.out_type, frame->sample_type);
        EXPECT_EQ(static_cast<int32_t>(f.out_rate / 100), frame->num_samples);
        EXPECT_EQ(f.out_rate, frame->metadata.sample_rate);
        EXPECT_EQ(0x10Bu, frame->metadata.flags & 0x10Fu);
        EXPECT_FLOAT_EQ(10.0f, frame->metadata.duration_ms);
    }
    EXPECT_EQ(std::make_pair(f.out_rate, 1u), consumer.formats.back());
    // The wrapper keeps the device's own rate and channel count, not those of the output.
    EXPECT_EQ(f.device_rate, wrapper->recording_sample_rate);
    EXPECT_EQ(static_cast<uint32_t>(f.device_channels), wrapper->recording_num_channels);
    // The tone still reaches the output at a level the meters see.
    float smoothed = 0, peak = 0, floor = 0;
    ASSERT_TRUE(webrtc_io_wrapper_get_levels(wrapper, &smoothed, &peak, &floor));
    EXPECT_GT(peak, -20.0f);
    // Frames 20 onward leave out the start-up. The tone went in at 6000 / sqrt(2), about 4243 RMS,
    // so the bound of 300 leaves room for the processing to lower it.
    const std::vector<int16_t> out = consumer.Samples(20);
    EXPECT_GT(Rms(out.data(), out.size()), 300.0);
}

// Cases: 44100 stereo with the canceller at trade-off 0 comes out 32000 mono; 48000 at trade-off 1
// stays 48000; 16000 at trade-off -1 stays 16000; 48000 stereo without the canceller stays stereo
// at 32000; 8000 mono is raised to 32000.
INSTANTIATE_TEST_SUITE_P(
    Formats, MicChainFormatTest,
    ::testing::Values(Format{44100, 2, true, 0, 32000, AS_S16}, // centre only with the canceller
                      Format{48000, 1, true, 1, 48000, AS_S16}, // three bands, 48 kHz out
                      Format{16000, 1, true, -1, 16000, AS_S16},
                      Format{48000, 2, false, 0, 32000, AS_S16_STEREO}, // stereo kept without it
                      Format{8000, 1, false, 0, 32000, AS_S16}));

// Five unmuted blocks prime the chain first. After Clear only the five muted frames count: each
// has 320 silent samples and the energy -44.
TEST_F(MicChainTest, MutedFramesAreSilentWithTheirFlags)
{
    Feed(5, 48000, 1);
    // muted is set directly on the wrapper and takes effect from the next block fed.
    wrapper->muted = true;
    consumer.Clear();
    Feed(5, 48000, 1);
    ASSERT_EQ(5u, consumer.frames.size());
    for (audioframe *frame : consumer.frames) {
        const int16_t *s = static_cast<const int16_t *>(frame->samples);
        EXPECT_EQ(0.0, Rms(s, static_cast<size_t>(frame->num_samples)));
        EXPECT_EQ(320, frame->num_samples);
        EXPECT_FLOAT_EQ(-44.0f, frame->metadata.energy);
        EXPECT_EQ(0x10Fu, frame->metadata.flags & 0x10Fu);
    }
}

// With every effect off, the output RMS follows fixed_gain: 0.5 against 1.0 gives 20 log10(0.5) =
// -6.02 dB, within 0.2.
TEST_F(MicChainTest, FixedGainScalesTheOutput)
{
    Effects(false, false, false);
    wrapper->fixed_gain = 1.0f;
    Feed(30, 32000, 1);
    const std::vector<int16_t> unity = consumer.Samples(20);
    consumer.Clear();
    wrapper->fixed_gain = 0.5f;
    Feed(30, 32000, 1);
    const std::vector<int16_t> half = consumer.Samples(20);
    EXPECT_NEAR(-6.02, Db(Rms(half.data(), half.size()) / Rms(unity.data(), unity.size())), 0.2);
    // Without any effect the chain gives the tone back at its own level.
    EXPECT_NEAR(0.0, Db(Rms(unity.data(), unity.size()) / (6000.0 / std::sqrt(2.0))), 1.0);
}

// Each bad block returns 0, still adds one to mic_callbacks_total, and logs a line naming its
// rate, bytes per sample and channel count; no frame reaches the consumer.
TEST_F(MicChainTest, BadBlocksAreLoggedAndDropped)
{
    const mic_kit::BadBlock cases[] = {
        {48000, 2, 3, "RecordedDataIsAvailable error 48000 2 3"},
        {48000, 2, 0, "RecordedDataIsAvailable error 48000 2 0"},
        {0, 2, 1, "RecordedDataIsAvailable error 0 2 1"},
        {16000, 0, 1, "RecordedDataIsAvailable error 16000 0 1"},
    };
    // The buffer holds more than 480 samples at any channel count tried, so reading it stays in
    // bounds for each case.
    std::vector<int16_t> block(960 * 3, 1000);
    for (const mic_kit::BadBlock &c : cases) {
        const uint32_t before = wrapper->mic_callbacks_total;
        uint32_t level = 7;
        EXPECT_EQ(0, wrapper->transport->RecordedDataIsAvailable(block.data(), 480, c.bytes, c.channels, c.rate, 0, 0,
                                                                 55, false, level));
        EXPECT_EQ(before + 1, wrapper->mic_callbacks_total) << c.line;
        EXPECT_NE(std::string::npos, MicLog().find(c.line)) << c.line;
    }
    EXPECT_TRUE(consumer.frames.empty());
}

// With the gain control off, the level handed back equals the one handed in, checked for 0, 77 and
// 255. It is then switched on and fed a quiet 700 Hz tone at amplitude 300.
TEST_F(MicChainTest, GainControlLevelWish)
{
    Effects(true, true, false);
    for (uint32_t current : {0u, 77u, 255u})
        EXPECT_EQ(current, Feed(3, 32000, 1, 6000.0, 1000.0, current));
    // With the gain control on, the wish is 0 (no change) or a different level.
    Effects(true, true, true);
    // Each single quiet block at level 128 must hand back a level other than 128 and no higher
    // than mic_volume_max.
    for (int i = 0; i < 100; ++i) {
        const uint32_t wish = Feed(1, 32000, 1, 300.0, 700.0, 128);
        EXPECT_NE(128u, wish);
        EXPECT_LE(wish, wrapper->mic_volume_max);
    }
}

// Samples of refused frames are counted as dropped: four refused 320-sample frames give 1280. The
// accepted fifth adds nothing and is kept.
TEST_F(MicChainTest, RefusedFramesAreCountedAsDropped)
{
    consumer.refuse = true;
    Feed(4, 32000, 1);
    EXPECT_EQ(4u * 320u, wrapper->mic_samples_dropped.load());
    consumer.refuse = false;
    Feed(1, 32000, 1);
    EXPECT_EQ(4u * 320u, wrapper->mic_samples_dropped.load());
    EXPECT_EQ(1u, consumer.frames.size());
}

// A trade-off change only raises a flag; the next block carries out the re-initialisation and
// clears the flags, after which 48000 Hz input comes out as 480 samples instead of 320.
TEST_F(MicChainTest, TradeOffChangeReinitialisesAtTheNextBlock)
{
    Feed(2, 48000, 1);
    EXPECT_EQ(320, consumer.frames.back()->num_samples);
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, 1);
    EXPECT_TRUE(wrapper->reinit_flags & WEBRTC_IO_REINIT_CPU_TRADEOFF);
    Feed(1, 48000, 1);
    EXPECT_EQ(0, wrapper->reinit_flags.load());
    EXPECT_EQ(480, consumer.frames.back()->num_samples);
    // A capture rate change with the canceller on re-initialises too.
    Feed(1, 44100, 1);
    // A capture rate change with the canceller on is handled within that same block: the
    // canceller's device rate reads 44100 and no flag remains.
    EXPECT_EQ(44100u, wrapper->aec_device_rate);
    EXPECT_EQ(0, wrapper->reinit_flags.load());
    // Every object the report lines need is in place.
    char text[1024] = {};
    // The report lines show that the canceller, the suppressor and the gain control all exist
    // after both re-initialisations.
    webrtc_io_processing_report_aec(wrapper, text, sizeof(text));
    EXPECT_NE(nullptr, std::strstr(text, "AEC: erle ")) << text;
    EXPECT_NE(nullptr, std::strstr(text, "AEC: delay ")) << text;
    char ns[256] = {};
    webrtc_io_processing_report_ns(wrapper, ns, sizeof(ns));
    EXPECT_NE(nullptr, std::strstr(ns, "NS: policy 1")) << ns;
    EXPECT_NE(nullptr, std::strstr(ns, "AGC: target level 6")) << ns;
}

// The config file is read at re-initialisation and its keys land on the wrapper. Out-of-range
// values end up within range: ns_policy 7 becomes 2, and -3 becomes 0.
TEST_F(MicChainTest, ConfigurationKeysAtReinitialisation)
{
    WriteConfig("ns_policy=7\nagc_targetlevel=3\naec_strong=yes\naec_delay=35\npan=4\n");
    // Setting the trade-off marks a re-initialisation, which is what makes the next block read the
    // config just written.
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, -1);
    Feed(1, 16000, 1);
    EXPECT_EQ(0, wrapper->reinit_flags.load());
    EXPECT_EQ(2, wrapper->ns_policy);
    EXPECT_EQ(3, wrapper->agc_target_level);
    EXPECT_TRUE(wrapper->aec_strong);
    EXPECT_EQ(35, wrapper->aec_delay.load());
    EXPECT_EQ(4, wrapper->pan.load());
    WriteConfig("ns_policy=-3\nagc_targetlevel=0\n");
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, 0);
    Feed(1, 16000, 1);
    EXPECT_EQ(0, wrapper->ns_policy);
    EXPECT_EQ(0, wrapper->agc_target_level);
}

// A failing step leaves its re-initialisation flags set, so each following block tries again.
// agc_targetlevel 400 is stored as 100, which the gain control's set-up rejects.
TEST_F(MicChainTest, FailedStepKeepsTheReasonsForTheNextBlock)
{
    // The gain control takes targets up to 31 dB only: 100 makes its set-up
    // fail, and every block tries again.
    WriteConfig("agc_targetlevel=400\n");
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, 1);
    Feed(2, 48000, 1);
    EXPECT_EQ(100, wrapper->agc_target_level);
    EXPECT_NE(0, wrapper->reinit_flags.load());
    static char text[65536];
    microlog_print(text, sizeof(text), webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO));
    EXPECT_NE(nullptr, std::strstr(text, "WebRtcAgc_set_config failed")) << text;
    // The splitter exists, so the blocks still flow.
    EXPECT_EQ(2u, consumer.frames.size());
    // With a target the gain control accepts, the retry on the next block succeeds and clears the
    // flags.
    WriteConfig("agc_targetlevel=9\n");
    Feed(1, 48000, 1);
    EXPECT_EQ(0, wrapper->reinit_flags.load());
    EXPECT_EQ(9, wrapper->agc_target_level);
}

} // namespace
